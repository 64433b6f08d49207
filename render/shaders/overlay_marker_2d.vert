#version 450 core
// Corner dots, selected corners, pins and slide markers: a screen-space
// square around the loop's current position.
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
layout(location = 0) in uint aLoopIdx;
layout(location = 1) in float aCornerX;
layout(location = 2) in float aCornerY;
layout(location = 3) in uint aStyleKind;
layout(location = 4) in float aRadiusPx;

out OverlayMarker2D {
    vec2 p;
    flat float r;
    flat float fade;
    flat uint style;
} vo;

void Hide() {
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
    vo.p = vec2(0.0);
    vo.r = 0.0;
    vo.fade = 0.0;
    vo.style = 0u;
}

void main() {
    int f = FlagsOf(aLoopIdx);
    if ((f & 16) != 0) { Hide(); return; }
    vec2 centre = ToPx(UVOf(aLoopIdx, f));
    float dpi = max(0.5, DpiScale);
    float r = mix(1.5, 4.2, smoothstep(40.0, 650.0, ModelSPx)) * dpi;
    float fade = 1.0;
    if (aStyleKind == 0u && aRadiusPx > 0.0) fade = smoothstep(4.0 * dpi, 8.0 * dpi, AvgEdgeLenUV * Zoom);
    if (fade <= 0.004) { Hide(); return; }
    // An unselected corner is a point: a third of a marker at most, and no
    // more than a sixth of an average edge on screen, so that a mesh's dots
    // mark its vertices without covering the islands between them.
    if (aStyleKind == 0u) r = min(0.35 * r, max(0.75 * dpi, AvgEdgeLenUV * Zoom / 6.0));
    vec2 ext = vec2(r + 1.4);
    float bar = max(1.55 * r, 3.0) + 1.4;
    if (aStyleKind == 4u) ext.x = bar;
    if (aStyleKind == 5u) ext.y = bar;
    vec2 off = vec2(aCornerX, aCornerY) * ext;
    gl_Position = ToClip(centre + off, 0.0);
    vo.p = off;
    vo.r = r;
    vo.fade = fade;
    vo.style = aStyleKind;
}
