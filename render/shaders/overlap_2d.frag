#version 450 core
// Diagonal stripes where the stencil counted two or more triangle layers.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(location = 0) out vec4 outColor;

#include "uv_overlap_stripes_2d.glsl"

void main() { outColor = OverlapStripes(gl_FragCoord.xy); }
