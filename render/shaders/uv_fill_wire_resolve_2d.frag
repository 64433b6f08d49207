#version 450 core
// The fill's own wire, second pass, over the pixels the stencil test lets
// through: the colour of the triangle the first pass left on the pixel,
// with the wire of its sides inside islands where one layer lies (uPlain
// 0), plain where two or more meet (uPlain 1), where no wire shows. The
// kept triangle's record (from the centre pass): its corners in window
// coordinates, the sides whose wire the fill draws (bits 1, 2, 4) and its
// flipped test (bit 8), its polygon's flags and light.
#include "uv_view_constants_2d.glsl"
#include "uv_fill_shade_2d.glsl"

layout(location = 0) uniform uint uPlain;
// Read as an image: the software rasteriser's image load costs less than
// its texel fetch.
layout(binding = 1, r32ui) readonly uniform uimage2D uTriangles;
layout(std430, binding = 17) readonly buffer KeptSides { vec4 keptSides[]; };
layout(location = 0) out vec4 outColor;

void main() {
    FillShade k = FillShadeOf();
    uint tri = imageLoad(uTriangles, ivec2(gl_FragCoord.xy)).x;
    vec4 k0 = keptSides[2u * tri], k1 = keptSides[2u * tri + 1u];
    uint word = floatBitsToUint(k1.z);
    vec4 plain = FillColour(k, k1.w, (word & 8u) != 0u, gl_FragCoord.xy);
    outColor = uPlain != 0u ? plain : WithFillWire(k, plain, k1.w, word & 7u, k0.xy, k0.zw, k1.xy, gl_FragCoord.xy);
}
