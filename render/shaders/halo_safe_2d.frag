#version 450 core
// The halo band of a lone island, with a line at its outer edge.
#include "uv_view_constants_2d.glsl"
layout(binding = 0) uniform sampler2D uHaloDistance;
layout(location = 0) out vec4 outColor;

void main() {
    float e = texelFetch(uHaloDistance, ivec2(gl_FragCoord.xy), 0).r;
    if (e <= 1.5 / 65535.0 || e >= 0.999) discard;
    float r = max(0.75, BleedMarginUV * Zoom);
    float fromOuter = (1.0 - 4.0 * e) * r;
    float w = max(1.0, BleedLineWidthPx);
    float band = smoothstep(-0.65, 0.55, fromOuter);
    float line = 1.0 - smoothstep(max(0.0, w - 0.65), w + 0.65, fromOuter);
    vec3 rgb = mix(0.94 * ColBleedLine.rgb, ColBleedLine.rgb, line);
    float a = max(clamp(BleedFillOpacity, 0.0, 1.0) * band * ColBleedLine.a, line * band * ColBleedLine.a);
    if (a <= 0.004) discard;
    outColor = vec4(rgb, a);
}
