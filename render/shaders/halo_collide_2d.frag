#version 450 core
// The collision band where the halos of two or more islands meet.
#include "uv_view_constants_2d.glsl"
layout(binding = 0) uniform sampler2D uHaloDistance;
layout(location = 0) out vec4 outColor;

void main() {
    float e = texelFetch(uHaloDistance, ivec2(gl_FragCoord.xy), 0).r;
    if (e <= 1.5 / 65535.0 || e >= 0.999) discard;
    float r = max(0.75, BleedMarginUV * Zoom);
    float fromOuter = (1.0 - 4.0 * e) * r;
    float w = max(1.0, BleedLineWidthPx * 1.15);
    float band = smoothstep(-0.65, 0.55, fromOuter);
    float line = 1.0 - smoothstep(max(0.0, w - 0.65), w + 0.65, fromOuter);
    vec3 rgb = mix(0.88 * ColBleedCollision.rgb, ColBleedCollision.rgb, line);
    float a = max(0.82 * band, line * band * ColBleedCollision.a);
    if (a <= 0.004) discard;
    outColor = vec4(rgb, a);
}
