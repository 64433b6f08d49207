#version 450 core
// Whether the widened wire would show any line. The widening stage drops a
// line shorter than about 2.8 pixels on screen (it fades out entirely), so a
// dense layout seen whole draws no wire pixel at all, yet a software
// rasteriser still runs both vertex stages on every line. The first pass
// looks for one line long enough, with the same placement as the vertex
// stage and a margin; the second sets the instance count of the indirect
// draws to 1 when one was found and to 0 otherwise.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(local_size_x = 256) in;

layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
layout(std430, binding = 6) readonly buffer WireLines { uint wireIndices[]; };
layout(std430, binding = 7) coherent buffer Gate { uint anyLine; };
struct DrawCommand {
    uint count;
    uint instanceCount;
    uint firstIndex;
    int baseVertex;
    uint baseInstance;
};
layout(std430, binding = 8) buffer Commands { DrawCommand commands[]; };

uniform uint uPass;
uniform uint uLineCount;
uniform uint uCommandCount;

vec2 ScreenPx(uint loop) {
    int flags = int(floor(loopFlags[loop]));
    vec2 uv = ApplyLiveTransformUV(loopUVs[loop], flags);
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    vec2 clip = vec2(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0);
    return clip * vp * 0.5;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (uPass == 1u) {
        for (uint k = i; k < uCommandCount; k += gl_NumWorkGroups.x * 256u)
            commands[k].instanceCount = anyLine != 0u ? 1u : 0u;
        return;
    }
    if (i >= uLineCount || anyLine != 0u) return;
    uint a = wireIndices[2u * i], b = wireIndices[2u * i + 1u];
    if (a >= uint(loopUVs.length()) || b >= uint(loopUVs.length()) || a >= uint(loopFlags.length()) ||
        b >= uint(loopFlags.length())) {
        anyLine = 1u;
        return;
    }
    int fa = int(floor(loopFlags[a])), fb = int(floor(loopFlags[b]));
    if ((fa & 16) != 0 || (fb & 16) != 0) return;
    float len = length(ScreenPx(b) - ScreenPx(a));
    // Not below the margin (a non-finite length counts as shown).
    if (!(len < 2.25)) anyLine = 1u;
}
