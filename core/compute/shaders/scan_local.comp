#version 450 core
// Exclusive scan of 512-element blocks (work-efficient up- and down-sweep in
// shared memory), optionally writing each block's total. Input and output
// may be the same buffer: a group reads its block before writing it.
layout(local_size_x = 256) in;
layout(std430, binding = 0) buffer In { uint inData[]; };
layout(std430, binding = 1) buffer Out { uint outData[]; };
layout(std430, binding = 2) buffer BlockSums { uint blockSums[]; };
uniform uint u_count;
uniform uint u_write_block_sums;
uniform uint u_grid_stride_x;
shared uint s[512];

void main() {
    uint wg = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    uint base = wg * 512u;
    if (base >= u_count) return;
    uint t = gl_LocalInvocationID.x;
    uint a = base + t;
    uint b = base + t + 256u;
    s[t] = (a < u_count) ? inData[a] : 0u;
    s[t + 256u] = (b < u_count) ? inData[b] : 0u;
    uint offset = 1u;
    for (uint d = 256u; d > 0u; d >>= 1u) {
        barrier();
        if (t < d) {
            uint ai = offset * (2u * t + 1u) - 1u;
            uint bi = offset * (2u * t + 2u) - 1u;
            s[bi] += s[ai];
        }
        offset <<= 1u;
    }
    barrier();
    if (t == 0u) {
        if (u_write_block_sums != 0u) blockSums[wg] = s[511];
        s[511] = 0u;
    }
    for (uint d = 1u; d < 512u; d <<= 1u) {
        offset >>= 1u;
        barrier();
        if (t < d) {
            uint ai = offset * (2u * t + 1u) - 1u;
            uint bi = offset * (2u * t + 2u) - 1u;
            uint tmp = s[ai];
            s[ai] = s[bi];
            s[bi] += tmp;
        }
    }
    barrier();
    if (a < u_count) outData[a] = s[t];
    if (b < u_count) outData[b] = s[t + 256u];
}
