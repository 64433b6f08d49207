#version 450 core
#extension GL_ARB_shader_stencil_export : require
// The fill's own wire shaded from the centre pass's own coverage: each
// pixel holds one more than the number of the last kept triangle over it,
// stamped with the frame's mark, and how many more than one cover it. One
// pass shades it as uv_fill_wire_resolve_2d.frag does (with the wire where
// one layer lies, plain where two or more meet) and leaves the layers in
// the stencil, as the drawn fill's counting would.
#include "uv_view_constants_2d.glsl"
#include "uv_fill_shade_2d.glsl"

// As uv_fill_centres_2d.comp keeps them; the count goes back to zero here.
layout(std430, binding = 19) readonly buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) buffer LaidMore { uint laidMore[]; };
layout(location = 1) uniform uint uWidth;
layout(location = 2) uniform uint uLaidMark;
layout(std430, binding = 17) readonly buffer KeptSides { vec4 keptSides[]; };
layout(location = 0) out vec4 outColor;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    uint at = uint(p.y) * uWidth + uint(p.x);
    uint top = laidTop[at];
    if (top < uLaidMark) discard;
    uint more = laidMore[at];
    if (more != 0u) laidMore[at] = 0u;
    uint tri = (top & 0x3FFFFFu) - 1u, layers = 1u + more;
    vec4 k0 = keptSides[2u * tri], k1 = keptSides[2u * tri + 1u];
    uint word = floatBitsToUint(k1.z);
    vec4 plain = FillColour(k1.w, (word & 8u) != 0u, gl_FragCoord.xy);
    outColor = layers >= 2u ? plain : WithFillWire(plain, k1.w, word & 7u, k0.xy, k0.zw, k1.xy, gl_FragCoord.xy);
    gl_FragStencilRefARB = int(min(layers, 255u));
}
