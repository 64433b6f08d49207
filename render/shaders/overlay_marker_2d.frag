#version 450 core
// Marker shapes: square dot, rimmed disc, rounded square, slide bar.
#include "uv_view_constants_2d.glsl"
in OverlayMarker2D {
    vec2 p;
    flat float r;
    flat float fade;
    flat uint style;
} vi;
layout(location = 0) out vec4 outColor;

float BoxDistance(vec2 p, vec2 halfSize) {
    vec2 q = abs(p) - halfSize;
    return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0);
}

void main() {
    float r = vi.r;
    if (vi.fade <= 0.003 || r <= 0.1) discard;
    vec2 p = vi.p;
    float b = clamp(0.28 * r, 0.75, 1.25);
    vec3 rgb;
    float cov;
    float alpha;
    if (vi.style == 0u) {
        float d = max(abs(p.x), abs(p.y)) - r;
        cov = 1.0 - smoothstep(-0.6, 0.6, d);
        rgb = vec3(0.92, 0.94, 0.99);
        alpha = 0.90 * vi.fade * cov;
    } else if (vi.style == 1u || vi.style == 3u) {
        float l = length(p);
        cov = 1.0 - smoothstep(r - 0.55, r + 0.65, l);
        float rim = smoothstep(r - b - 0.5, r - b + 0.45, l);
        vec3 fill = vi.style == 1u ? ColVertSelected2D.rgb : ColPinSoft.rgb;
        vec3 rimColor = vi.style == 1u ? vec3(0.04, 0.04, 0.06) : vec3(1.0);
        rgb = mix(fill, rimColor, rim);
        alpha = cov * vi.fade;
    } else if (vi.style == 2u) {
        float rr = min(1.4, 0.35 * r);
        float d = BoxDistance(p, vec2(max(0.1, r - rr))) - rr;
        cov = 1.0 - smoothstep(-0.55, 0.65, d);
        float rim = smoothstep(-b - 0.5, -b + 0.45, d);
        rgb = mix(ColPinHard.rgb, vec3(1.0), rim);
        alpha = cov * vi.fade;
    } else {
        float hl = max(1.55 * r, 3.0), ht = max(0.70, 0.24 * r);
        vec2 halfSize = vi.style == 4u ? vec2(hl, ht) : vec2(ht, hl);
        float d = min(BoxDistance(p, halfSize), length(p) - 0.66 * r);
        cov = 1.0 - smoothstep(-0.55, 0.65, d);
        rgb = vi.style == 4u ? ColConstraintH.rgb : ColConstraintV.rgb;
        alpha = cov * vi.fade;
    }
    if (cov < 0.003 || alpha <= 0.003) discard;
    outColor = vec4(rgb, alpha);
}
