#version 450 core
// Halo distance field: a quarter of the distance to the nearest border in
// radii, kept at its minimum over all primitives by MIN blending.
in HaloOut2D { vec4 local; } hi;
layout(location = 0) out vec4 outColor;

void main() {
    float u = clamp(hi.local.x, 0.0, hi.local.z);
    float d = length(vec2(hi.local.x - u, hi.local.y));
    float r = max(0.75, hi.local.w);
    if (d > r + 1.5) discard;
    outColor = vec4(clamp((d / r) * 0.25, 2.0 / 65535.0, 1.0), 0.0, 0.0, 1.0);
}
