#version 450 core
// Halo marks: only the depth and stencil matter; the first fragment of each
// island at a pixel counts it.
in HaloOut2D { vec4 local; } hi;
layout(location = 0) out vec4 outColor;

void main() {
    float u = clamp(hi.local.x, 0.0, hi.local.z);
    float d = length(vec2(hi.local.x - u, hi.local.y));
    if (d > max(0.75, hi.local.w) + 0.65) discard;
    outColor = vec4(0.0);
}
