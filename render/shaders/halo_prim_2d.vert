#version 450 core
// Halo capsules: a quad along each border segment and a round quad at its
// start (and at an open end), sized by the bleed margin in pixels.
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
layout(location = 0) in uint aLA;
layout(location = 1) in uint aLB;
layout(location = 2) in uint aLAdj;
layout(location = 3) in float aUCorner;
layout(location = 4) in float aVCorner;
layout(location = 5) in float aIslandZ;
layout(location = 6) in uint aPrimKind;

out HaloOut2D { vec4 local; } ho;

void Skip() {
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
    ho.local = vec4(0.0, 0.0, 0.0, 1.0);
}

bool OutsideView(vec2 lo, vec2 hi, vec2 view) { return hi.x < 0.0 || hi.y < 0.0 || lo.x > view.x || lo.y > view.y; }

void main() {
    int fa = FlagsOf(aLA), fb = FlagsOf(aLB);
    if (((fa | fb) & 16) != 0) { Skip(); return; }
    vec2 a = ToPx(UVOf(aLA, fa)), b = ToPx(UVOf(aLB, fb));
    float r = max(0.75, BleedMarginUV * Zoom);
    float pad = r + 1.75;
    vec2 view = max(vec2(1.0), CanvasSize);
    vec2 s = b - a;
    float sl = length(s);
    vec2 pos;
    if (aPrimKind == 0u) {
        if (sl < 0.005 || OutsideView(min(a, b) - pad, max(a, b) + pad, view)) { Skip(); return; }
        vec2 d = s / sl;
        vec2 n = vec2(-d.y, d.x);
        float along = aUCorner > 0.5 ? sl + 0.5 : -0.5;
        float across = aVCorner * pad;
        pos = a + d * along + n * across;
        ho.local = vec4(along, across, sl, r);
    } else {
        if (OutsideView(a - pad, a + pad, view)) { Skip(); return; }
        if (aLAdj != 0xFFFFFFFFu && sl >= 0.005) {
            int fj = FlagsOf(aLAdj);
            if ((fj & 16) == 0) {
                vec2 c = a - ToPx(UVOf(aLAdj, fj));
                float cl = length(c);
                if (cl >= 0.005) {
                    // A joint that barely turns is covered by the two segment quads.
                    float turn = clamp(dot(c / cl, s / sl), -1.0, 1.0);
                    if (r * sqrt(max(0.0, 2.0 * (1.0 - turn))) < 0.30) { Skip(); return; }
                }
            }
        }
        vec2 o = vec2(aUCorner * pad, aVCorner * pad);
        pos = a + o;
        ho.local = vec4(o, 0.0, r);
    }
    gl_Position = ToClip(pos, aIslandZ);
}
