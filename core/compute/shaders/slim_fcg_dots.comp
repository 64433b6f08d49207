#version 450 core
// Per-work-group partial dot products of the flexible conjugate gradients.
// Mode 0: z.Ap[j] for the history slots, z.r and r.r (6 per group);
// mode 1: p[s].Ap[s] and r.r (2 per group).
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer RBuf { double r[]; };
layout(std430, binding = 1) readonly buffer ZBuf { double z[]; };
layout(std430, binding = 2) readonly buffer PBuf { double pHist[]; };
layout(std430, binding = 3) readonly buffer ApBuf { double apHist[]; };
layout(std430, binding = 4) writeonly buffer PartialBuf { double partials[]; };
uniform uint u_mode;
uniform uint u_num_wedges;
uniform uint u_hist_count;
uniform uint u_hist_slot;
uniform uint u_grid_stride_x;
shared double s[6][128];

void main() {
    uint group = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    uint t = gl_LocalInvocationID.x;
    if (group * 128u >= u_num_wedges) return;
    uint w = group * 128u + t;
    uint n = u_num_wedges;
    double c[6] = double[6](0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    if (w < n) {
        if (u_mode == 0u) {
            for (uint j = 0u; j < u_hist_count && j < 4u; ++j) c[j] = z[w] * apHist[j * n + w];
            c[4] = z[w] * r[w];
            c[5] = r[w] * r[w];
        } else {
            c[0] = pHist[u_hist_slot * n + w] * apHist[u_hist_slot * n + w];
            c[1] = r[w] * r[w];
        }
    }
    for (uint k = 0u; k < 6u; ++k) s[k][t] = c[k];
    barrier();
    for (uint h = 64u; h > 0u; h >>= 1u) {
        if (t < h)
            for (uint k = 0u; k < 6u; ++k) s[k][t] += s[k][t + h];
        barrier();
    }
    if (t == 0u) {
        uint cnt = u_mode == 0u ? 6u : 2u;
        for (uint k = 0u; k < cnt; ++k) partials[group * cnt + k] = s[k][0];
    }
}
