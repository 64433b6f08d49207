#version 450 core
// Selected edges and straight-line constraints: a capsule of constant
// screen width between two loops.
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
// One record a segment: corner a, corner b, width scale, colour. Vertex
// 6 * i + k is corner k of segment i's quad: k 0, 3 and 5 stand at a, the
// others at b; k 0, 1 and 3 on the left side.
layout(std430, binding = 18) readonly buffer OverlayEdges { uvec4 overlayEdges[]; };

out OverlayEdge2D {
    vec4 geo;  // along, across, length, half width
    flat vec4 color;
    flat float alpha;
} vo;

void Hide() {
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
    vo.geo = vec4(0.0);
    vo.color = vec4(0.0);
    vo.alpha = 0.0;
}

void main() {
    uint segment = uint(gl_VertexID) / 6u, k = uint(gl_VertexID) % 6u;
    if (segment >= uint(overlayEdges.length())) { Hide(); return; }
    uvec4 rec = overlayEdges[segment];
    bool atA = k == 0u || k == 3u || k == 5u;
    uint aLCurr = atA ? rec.x : rec.y, aLOther = atA ? rec.y : rec.x;
    float aEndSign = atA ? 1.0 : -1.0;
    float aSide = (k == 0u || k == 1u || k == 3u) ? 1.0 : -1.0;
    float aWidthScale = uintBitsToFloat(rec.z);
    uint aColorRGBA8 = rec.w;
    int fc = FlagsOf(aLCurr), fo = FlagsOf(aLOther);
    if (((fc | fo) & 16) != 0) { Hide(); return; }
    vec2 pc = ToPx(UVOf(aLCurr, fc)), po = ToPx(UVOf(aLOther, fo));
    vec2 seg = (po - pc) * aEndSign;
    float len = length(seg);
    if (len < 0.01) { Hide(); return; }
    vec2 dir = seg / len;
    vec2 perp = vec2(-dir.y, dir.x);
    float dpi = max(0.5, DpiScale);
    float t = smoothstep(40.0, 650.0, ModelSPx);
    float baseW = max(0.5, SelectedEdgeWidthPx * aWidthScale);
    float w = max(0.85, baseW * mix(0.15, 1.0, t)) * dpi;
    float h = w * 0.5;
    float pad = min(0.65, max(0.40, 0.70 * h + 0.15));
    float o = h + pad;
    float e = 0.85 * o;
    gl_Position = ToClip(pc - dir * (e * aEndSign) + perp * (o * aSide), 0.0);
    vo.geo = vec4(aEndSign > 0.0 ? -e : len + e, aSide * o, len, h);
    vo.color = unpackUnorm4x8(aColorRGBA8);
    vo.alpha = 1.0;
}
