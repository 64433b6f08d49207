#version 450 core
// The overlap stripes over a fill the centre pass laid down: where its
// words count two or more layers, as the stencil counts them under a drawn
// fill.
#include "uv_view_constants_2d.glsl"
#include "uv_overlap_stripes_2d.glsl"
#include "uv_laid_layers_2d.glsl"

layout(location = 0) out vec4 outColor;

void main() {
    if (LaidLayersAt(ivec2(gl_FragCoord.xy)) < 2u) discard;
    outColor = OverlapStripes(gl_FragCoord.xy);
}
