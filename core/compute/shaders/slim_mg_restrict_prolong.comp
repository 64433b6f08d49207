#version 450 core
// Transfers between two multigrid levels of the aggregation hierarchy.
// Mode 0 (restriction, one invocation per coarse node): the coarse
// right-hand side is the sum of the fine residuals of the node's members,
// and the coarse correction starts at zero. Mode 1 (prolongation, one
// invocation per fine node): the fine correction gains its aggregate's.
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer UBuf0 { uint u0[]; };
layout(std430, binding = 1) readonly buffer FBuf1 { float f1[]; };
layout(std430, binding = 2) readonly buffer FineB { float fb[]; };
layout(std430, binding = 3) buffer FineZ { float fz[]; };
layout(std430, binding = 4) readonly buffer COffBuf { uint coff[]; };
layout(std430, binding = 5) readonly buffer CIdxBuf { uint cidx[]; };
layout(std430, binding = 6) writeonly buffer CoarseB { float cb[]; };
layout(std430, binding = 7) writeonly buffer CoarseZ { float cz[]; };
uniform uint u_mode;
uniform uint u_count;
uniform uint u_f_col_base;
uniform uint u_f_nnz;
uniform uint u_grid_stride_x;

void main() {
    uint i = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 128u + gl_LocalInvocationID.x;
    if (i >= u_count) return;
    if (u_mode == 0u) {
        float acc = 0.0;
        for (uint k = coff[i]; k < coff[i + 1u]; ++k) {
            uint f = cidx[k];
            float ax = f1[u_f_nnz + f] * fz[f];
            for (uint e = u0[f]; e < u0[f + 1u]; ++e) ax += f1[e] * fz[u0[u_f_col_base + e]];
            acc += fb[f] - ax;
        }
        cb[i] = acc;
        cz[i] = 0.0;
    } else {
        // Binding 0 is the aggregation map, binding 1 the coarse correction.
        // A piecewise-constant correction from aggregates of three to four
        // nodes per level falls short of the smooth error it stands for
        // (its jumps cost energy the smooth error has not), so it is
        // scaled up; below 2 the cycle stays a positive definite
        // preconditioner.
        fz[i] += 1.8 * f1[u0[i]];
    }
}
