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
} vi;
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
    outColor = vec4(final, alpha);
}
