// The island fill in its common case: shaded, no texture over the shells,
// no bounds warning, no object colours, no live transform. It computes what
// the full fill shader computes for that case, with the other features left
// out at compile time: the software rasteriser runs every branch of a
// shader for each pixel, so unused features would still cost.
#include "uv_view_constants_2d.glsl"

#ifdef KEPT_TRIANGLES
// Drawn from the centre pass's kept corners: each corner carries its
// triangle's flipped test, so no pixel looks its triangle up. (Reading the
// primitive number makes the software rasteriser copy every triangle's
// corners one by one before it sets them up.)
in KeptOut2D {
    flat float lightAndFlags;
    flat uint flipped;
    flat uint tri;
} vi;

// The widened wire of the triangle's sides that lie inside an island, drawn
// here instead of as quads over the fill: the corners in window coordinates
// and the sides drawn, from the centre pass. Each such side's line is in the
// wire list twice (once for each polygon) and both cover it whole; a pixel
// of this polygon takes both blends of its side, as it would from the two
// quads, and the polygon across takes them on its own pixels. The pixel as
// the plain fill left it goes to the second target, for the pixels the
// wire leaves alone (two layers or more).
layout(location = 7) uniform uint uFillWire;
layout(std430, binding = 17) readonly buffer KeptSides { vec4 keptSides[]; };
layout(location = 1) out vec4 outPlain;

float WireCoverage(float distance, float halfW) {
    float aaEdge = min(0.5, max(0.30, halfW * 0.70));
    return 1.0 - smoothstep(max(0.0, halfW - aaEdge), halfW + aaEdge, distance);
}

// The coverage of the side from a to b at window point p, times its fade,
// as the widened line's quad gives it (uv_wire_quads_2d.comp and the lean
// wire program): zero beyond the quad and where the quad would be dropped.
float SideCoverage(vec2 a, vec2 b, vec2 p) {
    vec2 d = b - a;
    float len = length(d);
    float fade = smoothstep(2.5, 11.0, len);
    if (fade <= 0.004) return 0.0;
    vec2 dir = len > 1e-4 ? d / len : vec2(1.0, 0.0);
    vec2 perp = vec2(-dir.y, dir.x);
    float zoomFactor = mix(0.35, 1.0, smoothstep(4.0, 24.0, len));
    float width = max(0.55, max(0.5, WireframeThicknessPx) * zoomFactor) * max(0.5, DpiScale);
    float half_ = width * 0.5;
    float outer = half_ + min(0.65, max(0.40, half_ * 0.70 + 0.15));
    float cap = min(outer * 0.45, max(0.15, len * 0.25));
    vec2 q = p - a;
    float x = dot(q, dir), y = dot(q, perp);
    if (x < -cap || x > len + cap || abs(y) > outer) return 0.0;
    float cov = WireCoverage(length(vec2(x - clamp(x, 0.0, len), y)), half_);
    return cov <= 0.002 ? 0.0 : fade * cov;
}
#else
layout(location = 0) uniform uint uStartTriOffset;

#include "tri_rest.glsl"
layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 2) readonly buffer TriRest { TriGpuRestData triRest[]; };
#include "uv_tri_flipped_2d.glsl"

in VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vi;
#endif

layout(location = 0) out vec4 outColor;

// The fill's flipped test for this pixel's triangle.
bool PixelTriangleFlipped() {
#ifdef KEPT_TRIANGLES
    return vi.flipped != 0u;
#else
    return TriangleFlipped(uStartTriOffset + uint(gl_PrimitiveID));
#endif
}

void main() {
    int flags = int(floor(vi.lightAndFlags));
    if ((flags & 16) != 0) discard;
    float light = Use3DRelief == 0 ? 0.96 : clamp(fract(vi.lightAndFlags) * 1.12, 0.35, 1.0);
    bool selected = (flags & 1) != 0;
    float selOp = clamp(ShellSelectionOpacity * ColIslandSelected.a, 0.0, 1.0);
    vec3 base = ColIslandFace.rgb;
    if (selected) base = mix(base, ColIslandSelected.rgb, selOp);
    if ((flags & 32) != 0) {
        vec2 topLeft = vec2(gl_FragCoord.x, CanvasSize.y - gl_FragCoord.y);
        float stripe = fract((topLeft.x + topLeft.y) * 0.05) > 0.45 ? 1.05 : 0.85;
        vec3 lockColor = selected ? mix(ColIslandSelected.rgb, vec3(0.90, 0.32, 0.38), 0.55) : vec3(0.32, 0.36, 0.44);
        base = mix(base, lockColor * stripe, 0.85);
    }
    vec3 final = base * light;
    float alpha = 1.0;
    float flipAlpha = clamp(ColFlippedShell.a, 0.0, 1.0);
    if (flipAlpha > 0.001 && PixelTriangleFlipped()) {
        vec3 tint = selected ? mix(ColFlippedShell.rgb, ColIslandSelected.rgb, selOp * 0.60) : ColFlippedShell.rgb;
        final = mix(final, tint, flipAlpha);
        alpha = max(alpha, clamp(flipAlpha + 0.15, 0.0, 0.95));
    }
#ifdef KEPT_TRIANGLES
    outPlain = vec4(final, alpha);
    if (uFillWire != 0u) {
        vec4 k0 = keptSides[2u * vi.tri], k1 = keptSides[2u * vi.tri + 1u];
        uint sides = floatBitsToUint(k1.z);
        // The lean wire program's colour for this polygon's lines.
        vec3 wireColor = ColWireframe.rgb;
        float wireAlpha = clamp(WireframeOpacity * ColWireframe.a, 0.0, 1.0);
        if ((flags & 32) != 0) {
            wireColor = selected ? vec3(0.96, 0.45, 0.35) : vec3(0.88, 0.30, 0.35);
            wireAlpha = clamp(WireframeOpacity + 0.45, 0.0, 1.0);
        } else if (selected) {
            wireColor = ColIslandSelected.rgb;
            wireAlpha = clamp(WireframeOpacity + 0.35, 0.0, 1.0);
        } else if ((flags & 2) != 0 && flipAlpha > 0.001) {
            wireColor = mix(ColWireframe.rgb, vec3(0.08), 0.75 * flipAlpha);
            wireAlpha = clamp(WireframeOpacity + 0.35 * flipAlpha, 0.0, 1.0);
        }
        vec2 p = gl_FragCoord.xy;
        // Each side's two blends, as the two quads give them: colour over,
        // alpha one plus what is left of the one below. (Written out: the
        // software rasteriser keeps an indexed array in memory.)
        float a0 = (sides & 1u) != 0u ? wireAlpha * SideCoverage(k0.xy, k0.zw, p) : 0.0;
        float a1 = (sides & 2u) != 0u ? wireAlpha * SideCoverage(k0.zw, k1.xy, p) : 0.0;
        float a2 = (sides & 4u) != 0u ? wireAlpha * SideCoverage(k1.xy, k0.xy, p) : 0.0;
        final = mix(mix(final, wireColor, a0), wireColor, a0);
        alpha = a0 + (a0 + alpha * (1.0 - a0)) * (1.0 - a0);
        final = mix(mix(final, wireColor, a1), wireColor, a1);
        alpha = a1 + (a1 + alpha * (1.0 - a1)) * (1.0 - a1);
        final = mix(mix(final, wireColor, a2), wireColor, a2);
        alpha = a2 + (a2 + alpha * (1.0 - a2)) * (1.0 - a2);
    }
#endif
    outColor = vec4(final, alpha);
}
