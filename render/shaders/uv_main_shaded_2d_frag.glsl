// The island fill in its common case: shaded, no texture over the shells,
// no bounds warning, no object colours, no live transform. It computes what
// the full fill shader computes for that case, with the other features left
// out at compile time: the software rasteriser runs every branch of a
// shader for each pixel, so unused features would still cost.
#include "uv_view_constants_2d.glsl"

#ifdef KEPT_TRIANGLES
// Drawn from the kept list of the centre pass: each primitive's triangle is
// read from that list instead of counted from a start offset.
layout(std430, binding = 12) readonly buffer KeptTriangles { uint keptTriangles[]; };
#else
layout(location = 0) uniform uint uStartTriOffset;
#endif

#include "tri_rest.glsl"
layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 2) readonly buffer TriRest { TriGpuRestData triRest[]; };

in VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vi;

layout(location = 0) out vec4 outColor;

vec2 LoopUVOf(uint l) { return l < uint(loopUVs.length()) ? loopUVs[l] : vec2(0.0); }

// The flipped test of the full fill shader; no transform applies here.
bool TriangleFlipped(uint tri) {
    if (tri >= uint(triRest.length())) return false;
    TriGpuRestData r = triRest[tri];
    vec2 uv0 = LoopUVOf(r.l0);
    vec2 d1 = LoopUVOf(r.l1) - uv0, d2 = LoopUVOf(r.l2) - uv0;
    float lenSq = dot(d1, d1) + dot(d2, d2);
    float det = d1.x * d2.y - d1.y * d2.x;
    return lenSq <= 1e-18 || det <= -1e-7 * lenSq || abs(det) <= 1e-10 * lenSq;
}

// Two programs rather than a switch: the software rasteriser would run both
// ways for every pixel.
uint TriangleIndex() {
#ifdef KEPT_TRIANGLES
    uint k = uint(gl_PrimitiveID);
    return k < uint(keptTriangles.length()) ? keptTriangles[k] : 0xFFFFFFFFu;
#else
    return uStartTriOffset + uint(gl_PrimitiveID);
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
    if (flipAlpha > 0.001 && TriangleFlipped(TriangleIndex())) {
        vec3 tint = selected ? mix(ColFlippedShell.rgb, ColIslandSelected.rgb, selOp * 0.60) : ColFlippedShell.rgb;
        final = mix(final, tint, flipAlpha);
        alpha = max(alpha, clamp(flipAlpha + 0.15, 0.0, 0.95));
    }
    outColor = vec4(final, alpha);
}
