#version 450 core
// Inside the islands the halo distance becomes 0: no band over any island.
in VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vi;
layout(location = 0) out vec4 outColor;

void main() {
    if ((int(floor(vi.lightAndFlags)) & 16) != 0) discard;
    outColor = vec4(0.0);
}
