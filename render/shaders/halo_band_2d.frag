#version 450 core
// The halo band over the halo distance texture, with a line at its outer
// edge: a lone island's band, or with uCollision set the band where the
// halos of two or more islands meet (wider line, collision colour, a fixed
// fill).
#include "uv_view_constants_2d.glsl"
layout(binding = 0) uniform sampler2D uHaloDistance;
uniform int uCollision;
layout(location = 0) out vec4 outColor;

void main() {
    float e = texelFetch(uHaloDistance, ivec2(gl_FragCoord.xy), 0).r;
    if (e <= 1.5 / 65535.0 || e >= 0.999) discard;
    bool collision = uCollision != 0;
    vec4 col = collision ? ColBleedCollision : ColBleedLine;
    float r = max(0.75, BleedMarginUV * Zoom);
    float fromOuter = (1.0 - 4.0 * e) * r;
    float w = max(1.0, collision ? BleedLineWidthPx * 1.15 : BleedLineWidthPx);
    float band = smoothstep(-0.65, 0.55, fromOuter);
    float line = 1.0 - smoothstep(max(0.0, w - 0.65), w + 0.65, fromOuter);
    vec3 rgb = mix((collision ? 0.88 : 0.94) * col.rgb, col.rgb, line);
    float fill = collision ? 0.82 : clamp(BleedFillOpacity, 0.0, 1.0) * col.a;
    float a = max(fill * band, line * band * col.a);
    if (a <= 0.004) discard;
    outColor = vec4(rgb, a);
}
