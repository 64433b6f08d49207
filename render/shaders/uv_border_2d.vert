#version 450 core
// Island border and mesh-hole quads: loop indices in, the current UVs read
// from the loop buffer, offset sideways by the line width with mitred joins.
#include "uv_view_constants_2d.glsl"
vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };

// A loop outside the buffers counts as hidden, so a stale index draws nothing.
int FlagsOf(uint l) {
    if (l >= uint(loopFlags.length())) return 16;
    return int(floor(loopFlags[l]));
}

vec2 UVOf(uint l, int flags) {
    vec2 uv = l < uint(loopUVs.length()) ? loopUVs[l] : vec2(0.0);
    return ApplyLiveTransformUV(uv, flags);
}

vec2 ToPx(vec2 uv) { return vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom); }

vec4 ToClip(vec2 px, float z) {
    vec2 vp = max(vec2(1.0), CanvasSize);
    return vec4(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0, z, 1.0);
}
layout(location = 0) in uint aLCurr;
layout(location = 1) in uint aLOther;
layout(location = 2) in uint aLAdj;
layout(location = 3) in float aSide;
layout(location = 4) in float aEndSign;
layout(location = 5) in float aLightAndFlags;
layout(location = 6) in float aIslandZ;

out VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vo;

void Collapse() {
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
    vo.uv = vec2(0.0);
    vo.lightAndFlags = 16.0;
    vo.tileOrigin = vec2(0.0);
    vo.edgeAlpha = 0.0;
    vo.line = vec4(0.0, 0.0, 0.0, -1.0);
}

void main() {
    int fc = FlagsOf(aLCurr), fo = FlagsOf(aLOther);
    if (((fc | fo) & 16) != 0) { Collapse(); return; }
    vec2 uc = UVOf(aLCurr, fc);
    vec2 pc = ToPx(uc), po = ToPx(UVOf(aLOther, fo));
    vec2 s = (po - pc) * aEndSign;
    float sl = length(s);
    if (sl < 0.01) { Collapse(); return; }
    vec2 d = s / sl;
    vec2 n = vec2(-d.y, d.x);
    vec2 m = n * aSide;
    if (aLAdj != 0xFFFFFFFFu) {
        vec2 q = ToPx(UVOf(aLAdj, FlagsOf(aLAdj)));
        vec2 a = (pc - q) * aEndSign;
        float al = length(a);
        if (al > 0.25) {
            vec2 da = a / al;
            vec2 b = n + vec2(-da.y, da.x);
            float bl = length(b);
            if (bl > 0.15) {
                vec2 e = b / bl;
                float c = dot(e, n);
                if (c > 0.30) {
                    float limit = min(1.75, max(1.0, min(sl, al) * 0.45));
                    m = e * min(limit, 1.0 / c) * aSide;
                }
            }
        }
    }
    float base = (int(floor(aLightAndFlags)) & 8) != 0 ? MeshHoleWidthPx : IslandBorderWidthPx;
    float t = smoothstep(40.0, 650.0, ModelSPx);
    float w = max(0.65, max(0.5, base) * mix(0.15, 1.0, t)) * max(0.5, DpiScale);
    float halfW = w * 0.5;
    float pad = min(0.65, max(0.40, halfW * 0.70 + 0.15));
    float outer = halfW + pad;
    gl_Position = ToClip(pc + m * outer, aIslandZ);
    vo.uv = uc;
    vo.lightAndFlags = aLightAndFlags;
    vo.tileOrigin = vec2(0.0);
    vo.edgeAlpha = mix(0.55, 1.0, t);
    vo.line = vec4(aSide * outer, halfW, 0.0, 1.0);
}
