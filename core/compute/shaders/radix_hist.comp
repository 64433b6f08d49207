#version 450 core
// Per-work-group histogram of one 2-bit digit of the keys (digit-major:
// entry digit * u_num_wgs + work group).
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer KeysHi { uint keysHi[]; };
layout(std430, binding = 1) readonly buffer KeysLo { uint keysLo[]; };
layout(std430, binding = 2) writeonly buffer Hist { uint hist[]; };
uniform uint u_count;
uniform uint u_shift;
uniform uint u_hi_pass;
uniform uint u_num_wgs;
uniform uint u_grid_stride_x;
shared uint s_count[4];

void main() {
    uint wg = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    if (wg >= u_num_wgs) return;
    uint t = gl_LocalInvocationID.x;
    if (t < 4u) s_count[t] = 0u;
    barrier();
    uint i = wg * 256u + t;
    if (i < u_count) {
        uint w = (u_hi_pass != 0u) ? keysHi[i] : keysLo[i];
        atomicAdd(s_count[(w >> u_shift) & 3u], 1u);
    }
    barrier();
    if (t < 4u) hist[t * u_num_wgs + wg] = s_count[t];
}
