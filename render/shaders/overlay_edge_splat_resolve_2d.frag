#version 450 core
// The dense selected edges laid by overlay_edge_splat_2d.comp, blended over
// the view at once: colour C at the alpha all of them leave together.
layout(std430, binding = 19) readonly buffer Splat { uint splat[]; };
layout(location = 0) uniform uint uWidth;
layout(location = 1) uniform uint uColor;  // RGBA8, red in the lowest byte

#include "overlay_edge_splat_2d.glsl"

layout(location = 0) out vec4 outColor;

void main() {
    uint at = uint(gl_FragCoord.y) * uWidth + uint(gl_FragCoord.x);
    uint word = at < uint(splat.length()) ? splat[at] : 0u;
    if (word == 0u) discard;
    float a = SplatAlpha(word);
    if (a <= 0.002) discard;
    outColor = vec4(unpackUnorm4x8(uColor).rgb, a);
}
