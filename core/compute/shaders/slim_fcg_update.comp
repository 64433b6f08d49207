#version 450 core
// Vector steps of the solver and the UV updates; the meaning of the eight
// generic bindings depends on u_mode (see the session's solver code).
layout(local_size_x = 256) in;
struct WedgeMeta { float tgu; float tgv; uint lmask; uint island; };
layout(std430, binding = 0) buffer B0 { double b0[]; };
layout(std430, binding = 1) buffer B1 { double b1[]; };
layout(std430, binding = 2) buffer B2 { double b2[]; };
layout(std430, binding = 3) buffer B3 { double b3[]; };
layout(std430, binding = 4) buffer B4 { float b4[]; };
layout(std430, binding = 5) buffer B5 { float b5[]; };
layout(std430, binding = 6) buffer B6 { WedgeMeta meta[]; };
layout(std430, binding = 7) buffer B7 { uint b7[]; };
uniform uint u_mode;
uniform uint u_submode;
uniform uint u_count;
uniform uint u_slot;
uniform uint u_hist_count;
uniform uvec4 u_hist_slots;
uniform double u_beta0;
uniform double u_beta1;
uniform double u_beta2;
uniform double u_beta3;
uniform double u_alpha;
uniform uint u_grid_stride_x;

void main() {
    uint i = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (i >= u_count) return;
    uint n = u_count;
    if (u_mode == 0u) {
        double betas[4] = double[4](u_beta0, u_beta1, u_beta2, u_beta3);
        double val = b0[i];
        for (uint j = 0u; j < u_hist_count && j < 4u; ++j) val -= betas[j] * b1[u_hist_slots[j] * n + i];
        b1[u_slot * n + i] = val;
    } else if (u_mode == 1u) {
        b0[i] += u_alpha * b2[u_slot * n + i];
        b1[i] -= u_alpha * b3[u_slot * n + i];
    } else if (u_mode == 2u) {
        if (u_submode == 0u) { b4[i] = float(b0[i]); b5[i] = 0.0; }
        else if (u_submode == 1u) b0[i] = double(b4[i]);
        else b4[u_slot + i] = float(max(b0[i], 1e-12));
    } else if (u_mode == 3u) {
        if (u_submode == 0u) {
            double du = u_slot == 2u ? 0.0 : b2[i];
            double dv = u_slot == 1u ? 0.0 : b3[i];
            if (u_hist_count != 0u) {
                if ((meta[i].lmask & 1u) != 0u) du = 0.0;
                if ((meta[i].lmask & 2u) != 0u) dv = 0.0;
            }
            b1[2u * i] = du;
            b1[2u * i + 1u] = dv;
        } else if (u_submode == 1u) {
            b0[2u * i] += u_alpha * b1[2u * i];
            b0[2u * i + 1u] += u_alpha * b1[2u * i + 1u];
        } else {
            b0[2u * i] = b0[2u * i] * u_alpha + u_beta0;
            b0[2u * i + 1u] = b0[2u * i + 1u] * u_alpha + u_beta1;
        }
    } else if (u_mode == 4u) {
        double m = b0[u_slot + i];
        if (u_submode == 0u) {
            b0[u_slot + i] = max(1.0, 0.5 * m);
        } else {
            double m2 = min(4096.0, max(4.0, 8.0 * m));
            b0[u_slot + i] = m2;
            if (m2 < 4096.0) atomicMax(b7[0], 1u);
        }
    } else if (u_mode == 5u) {
        b7[u_slot + i] = meta[i].lmask;
    }
}
