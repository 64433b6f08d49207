#version 450 core
// First element of every run of equal keys in a sorted key list (1, else
// 0); with u_use_hi the absent key is never marked.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer HiBuf { uint hi[]; };
layout(std430, binding = 1) readonly buffer LoBuf { uint lo[]; };
layout(std430, binding = 2) writeonly buffer FlagBuf { uint flags[]; };
uniform uint u_count;
uniform uint u_use_hi;
uniform uint u_grid_stride_x;

void main() {
    uint i = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (i >= u_count) return;
    uint f;
    if (u_use_hi != 0u && hi[i] == 0xFFFFFFFFu) f = 0u;
    else if (i == 0u) f = 1u;
    else f = (lo[i] != lo[i - 1u] || (u_use_hi != 0u && hi[i] != hi[i - 1u])) ? 1u : 0u;
    flags[i] = f;
}
