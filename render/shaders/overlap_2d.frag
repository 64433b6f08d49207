#version 450 core
// Diagonal stripes where the stencil counted two or more triangle layers.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(location = 0) out vec4 outColor;

void main() {
    vec2 p = vec2(gl_FragCoord.x, CanvasSize.y - gl_FragCoord.y);
    float stripe = step(0.5, fract((p.x + p.y) * 0.12));
    vec3 c = mix(0.75 * ColOverlapError.rgb, ColOverlapError.rgb, stripe);
    outColor = vec4(c, clamp(OverlapGlowOpacity * ColOverlapError.a * 0.50, 0.0, 1.0));
}
