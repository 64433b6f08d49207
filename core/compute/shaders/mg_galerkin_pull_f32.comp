#version 450 core
// Coarse operator P^T A P from a float fine level ([off-diagonals | diagonal]),
// one invocation per coarse row, as the double form does.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer CCsrBuf { uint ccsr[]; };
layout(std430, binding = 1) buffer CValBuf { float cval[]; };
layout(std430, binding = 2) readonly buffer COffBuf { uint coff[]; };
layout(std430, binding = 3) readonly buffer CIdxBuf { uint cidx[]; };
layout(std430, binding = 4) readonly buffer AggBuf { uint agg[]; };
layout(std430, binding = 5) readonly buffer FCsrBuf { uint fcsr[]; };
layout(std430, binding = 6) readonly buffer FValBuf { float fval[]; };
uniform uint u_num_coarse_nodes;
uniform uint u_c_col_base;
uniform uint u_c_nnz;
uniform uint u_f_col_base;
uniform uint u_f_nnz;
uniform uint u_grid_stride_x;

void main() {
    uint c = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (c >= u_num_coarse_nodes) return;
    uint cb = ccsr[c], ce = ccsr[c + 1u];
    for (uint e = cb; e < ce; ++e) cval[e] = 0.0;
    float sum = 0.0;
    for (uint k = coff[c]; k < coff[c + 1u]; ++k) {
        uint f = cidx[k];
        sum += fval[u_f_nnz + f];
        for (uint e = fcsr[f]; e < fcsr[f + 1u]; ++e) {
            uint g = fcsr[u_f_col_base + e];
            float a = fval[e];
            uint cg = agg[g];
            if (cg == c) { sum += a; continue; }
            uint lo = cb, hi = ce;
            while (lo < hi) {
                uint mid = (lo + hi) >> 1u;
                if (ccsr[u_c_col_base + mid] < cg) lo = mid + 1u; else hi = mid;
            }
            if (lo < ce && ccsr[u_c_col_base + lo] == cg) cval[lo] += a;
        }
    }
    cval[u_c_nnz + c] = max(sum, 1e-12);
}
