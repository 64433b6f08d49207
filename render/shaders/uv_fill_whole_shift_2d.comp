#version 450 core
// The laid whole fill of a move that only translates, from words laid once
// at its start (see uv_fill_whole_laid_2d.glsl): the still triangles' words
// where they lie, and the moved triangles' words shifted by the whole
// pixels the move went on since. Each pixel gets the higher of the two
// triangle numbers and the sum of their layers, as laying them all again
// would leave them (the highest number and the count do not depend on the
// order in which triangles come), stamped with the frame's mark.
layout(local_size_x = 64) in;

layout(location = 0) uniform uint uWidth;
layout(location = 1) uniform uint uHeight;
// The moved words' shift in pixels (x right, y up, as the words' rows).
layout(location = 2) uniform int uShiftX;
layout(location = 6) uniform int uShiftY;
layout(location = 3) uniform uint uLaidMark;
// The mark the kept words were laid with.
layout(location = 4) uniform uint uKeptMark;
layout(location = 5) uniform uint uNumberMask;

layout(std430, binding = 19) writeonly buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) writeonly buffer LaidMore { uint laidMore[]; };
layout(std430, binding = 24) readonly buffer StillTop { uint stillTop[]; };
layout(std430, binding = 25) readonly buffer StillMore { uint stillMore[]; };
layout(std430, binding = 26) readonly buffer MovedTop { uint movedTop[]; };
layout(std430, binding = 27) readonly buffer MovedMore { uint movedMore[]; };

void main() {
    uint at = (gl_WorkGroupID.x + 1024u * gl_WorkGroupID.y) * 64u + gl_LocalInvocationID.x;
    if (at >= uWidth * uHeight) return;
    ivec2 p = ivec2(int(at % uWidth), int(at / uWidth));
    uint number = 0u, layers = 0u;
    uint still = stillTop[at];
    if (still >= uKeptMark) {
        number = still & uNumberMask;
        layers = 1u + stillMore[at];
    }
    ivec2 q = p - ivec2(uShiftX, uShiftY);
    if (q.x >= 0 && q.y >= 0 && q.x < int(uWidth) && q.y < int(uHeight)) {
        uint from = uint(q.y) * uWidth + uint(q.x);
        uint moved = movedTop[from];
        if (moved >= uKeptMark) {
            number = max(number, moved & uNumberMask);
            layers += 1u + movedMore[from];
        }
    }
    laidTop[at] = layers == 0u ? 0u : (uLaidMark | number);
    laidMore[at] = layers == 0u ? 0u : layers - 1u;
}
