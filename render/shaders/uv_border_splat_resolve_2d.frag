#version 450 core
// The borders and holes laid by uv_border_splat_2d.comp, blended over the
// view at once: the borders' colour over the holes', each at the alpha all
// of its segments leave together (the two meet at few pixels).
#include "uv_view_constants_2d.glsl"
layout(std430, binding = 19) readonly buffer Splat { uint splat[]; };
layout(location = 0) uniform uint uWidth;
layout(location = 1) uniform uint uPixels;

#include "overlay_edge_splat_2d.glsl"

layout(location = 0) out vec4 outColor;

void main() {
    uint at = uint(gl_FragCoord.y) * uWidth + uint(gl_FragCoord.x);
    if (at >= uPixels || at + uPixels >= uint(splat.length())) discard;
    uint borderWord = splat[at], holeWord = splat[at + uPixels];
    if ((borderWord | holeWord) == 0u) discard;
    float ab = SplatAlpha(borderWord), ah = SplatAlpha(holeWord);
    float a = ab + ah * (1.0 - ab);
    if (a <= 0.002) discard;
    vec3 c = ColIslandBorder.rgb * ab + ColMeshHoles.rgb * ah * (1.0 - ab);
    outColor = vec4(c / a, a);
}
