#version 450 core
// One work group: maximum (mode 1) or minimum (mode 0) of u_count doubles,
// starting from u_init_val, written to out[u_out_slot].
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Partials { double partials[]; };
layout(std430, binding = 1) buffer Out { double outData[]; };
uniform uint u_count;
uniform uint u_out_slot;
uniform uint u_mode;
uniform double u_init_val;
shared double s[256];

void main() {
    uint t = gl_LocalInvocationID.x;
    double acc = u_init_val;
    for (uint i = t; i < u_count; i += 256u) acc = u_mode == 1u ? max(acc, partials[i]) : min(acc, partials[i]);
    s[t] = acc;
    barrier();
    for (uint h = 128u; h > 0u; h >>= 1u) {
        if (t < h) s[t] = u_mode == 1u ? max(s[t], s[t + h]) : min(s[t], s[t + h]);
        barrier();
    }
    if (t == 0u) outData[u_out_slot] = s[0];
}
