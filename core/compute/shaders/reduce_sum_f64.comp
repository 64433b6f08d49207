#version 450 core
// One work group: sum of component u_component_idx of u_count strided
// doubles, written to out[u_out_slot]. The order of additions is fixed.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Partials { double partials[]; };
layout(std430, binding = 1) buffer Out { double outData[]; };
uniform uint u_count;
uniform uint u_out_slot;
uniform uint u_stride;
uniform uint u_component_idx;
shared double s[256];

void main() {
    uint t = gl_LocalInvocationID.x;
    double acc = 0.0;
    for (uint i = t; i < u_count; i += 256u) acc += partials[i * u_stride + u_component_idx];
    s[t] = acc;
    barrier();
    for (uint h = 128u; h > 0u; h >>= 1u) {
        if (t < h) s[t] += s[t + h];
        barrier();
    }
    if (t == 0u) outData[u_out_slot] = s[0];
}
