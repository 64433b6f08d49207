#version 450 core
// A capsule of half width h with round ends, antialiased.
in OverlayEdge2D {
    vec4 geo;
    flat vec4 color;
    flat float alpha;
} vi;
layout(location = 0) out vec4 outColor;

void main() {
    if (vi.alpha <= 0.002) discard;
    float h = vi.geo.w;
    float along = clamp(vi.geo.x, 0.0, vi.geo.z);
    float dist = length(vec2(vi.geo.x - along, vi.geo.y));
    float aa = min(0.5, max(0.30, 0.70 * h));
    float cov = 1.0 - smoothstep(max(0.0, h - aa), h + aa, dist);
    float a = vi.color.a * cov;
    if (a <= 0.002) discard;
    outColor = vec4(vi.color.rgb, a);
}
