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

#include "uv_fill_shade_2d.glsl"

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
    if ((int(floor(vi.lightAndFlags)) & 16) != 0) discard;
    outColor = FillColour(FillShadeOf(), vi.lightAndFlags, PixelTriangleFlipped(), gl_FragCoord.xy);
}
