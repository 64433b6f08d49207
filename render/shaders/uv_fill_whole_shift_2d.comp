#version 450 core
// The laid whole fill of a move that only translates, from words laid once
// at its start (see uv_fill_whole_laid_2d.glsl): the still triangles' words
// where they lie, and the moved triangles' words shifted by the whole
// pixels the move went on since. Each pixel gets the higher of the two
// triangle numbers and the sum of their layers, as laying them all again
// would leave them (the highest number and the count do not depend on the
// order in which triangles come), stamped with the frame's mark.
// A group a run of 64 pixels of a row (x), a row a group (y): no division
// per pixel. The kept words come as texels, which the software rasteriser
// fetches for all lanes in one step (it loads a storage buffer's words lane
// by lane).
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
layout(binding = 6) uniform usamplerBuffer uStillTop;
layout(binding = 7) uniform usamplerBuffer uStillMore;
layout(binding = 8) uniform usamplerBuffer uMovedTop;
layout(binding = 9) uniform usamplerBuffer uMovedMore;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(uWidth) || p.y >= int(uHeight)) return;
    int at = p.y * int(uWidth) + p.x;
    uint number = 0u, layers = 0u;
    uint still = texelFetch(uStillTop, at).x;
    if (still >= uKeptMark) {
        number = still & uNumberMask;
        layers = 1u + texelFetch(uStillMore, at).x;
    }
    ivec2 q = p - ivec2(uShiftX, uShiftY);
    // A pixel the shift brings in from beyond the view has no moved word.
    bool within = q.x >= 0 && q.y >= 0 && q.x < int(uWidth) && q.y < int(uHeight);
    int from = within ? q.y * int(uWidth) + q.x : 0;
    uint moved = texelFetch(uMovedTop, from).x;
    if (within && moved >= uKeptMark) {
        number = max(number, moved & uNumberMask);
        layers += 1u + texelFetch(uMovedMore, from).x;
    }
    laidTop[at] = layers == 0u ? 0u : (uLaidMark | number);
    laidMore[at] = layers == 0u ? 0u : layers - 1u;
}
