#version 450 core
// One work group per island: mean assembled diagonal and the OR of the
// island wedges' axis locks.
layout(local_size_x = 128) in;
struct WedgeMeta { float tgu; float tgv; uint lmask; uint island; };
layout(std430, binding = 0) readonly buffer IslBuf { uint isl[]; };
layout(std430, binding = 1) readonly buffer DiagBuf { double diagBase[]; };
layout(std430, binding = 2) readonly buffer MetaBuf { WedgeMeta meta[]; };
layout(std430, binding = 3) buffer StatsBuf { double stats[]; };
uniform uint u_num_islands;
uniform uint u_idx_base;
shared double s_sum[128];
shared uint s_or[128];

void main() {
    uint k = gl_WorkGroupID.x;
    if (k >= u_num_islands) return;
    uint t = gl_LocalInvocationID.x;
    uint beg = isl[k], end = isl[k + 1u];
    double sum = 0.0;
    uint bits = 0u;
    for (uint i = beg + t; i < end; i += 128u) {
        uint w = isl[u_idx_base + i];
        sum += diagBase[w];
        bits |= meta[w].lmask & 3u;
    }
    s_sum[t] = sum;
    s_or[t] = bits;
    barrier();
    for (uint h = 64u; h > 0u; h >>= 1u) {
        if (t < h) { s_sum[t] += s_sum[t + h]; s_or[t] |= s_or[t + h]; }
        barrier();
    }
    if (t == 0u) {
        uint cnt = end - beg;
        stats[k] = cnt == 0u ? 1.0 : max(s_sum[0] / double(cnt), 1e-12);
        stats[2u * u_num_islands + k] = double(s_or[0]);
    }
}
