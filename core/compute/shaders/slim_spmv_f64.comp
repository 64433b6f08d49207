#version 450 core
// Double-precision product A x (or residual b - A x) of the prepared system,
// with the boundary area coupling of the conformal energy when
// u_curl_sign != 0.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer SysBuf { uint sys[]; };
layout(std430, binding = 1) readonly buffer DiagBuf { double diagSolve[]; };
layout(std430, binding = 2) readonly buffer ABuf { double aSolve[]; };
layout(std430, binding = 3) readonly buffer XBuf { double x[]; };
layout(std430, binding = 4) readonly buffer RhsBuf { double rhsSolve[]; };
layout(std430, binding = 5) readonly buffer OtherBuf { double xOther[]; };
layout(std430, binding = 6) readonly buffer BndBuf { uint bnd[]; };
layout(std430, binding = 7) writeonly buffer OutBuf { double outv[]; };
uniform uint u_num_wedges;
uniform uint u_sys_col_base;
uniform uint u_bnd_dat_base;
uniform uint u_meta_word_base;
uniform uint u_sub_from_rhs;
uniform int u_curl_sign;
uniform uint u_pin_mask;
uniform uint u_vec_offset;
uniform uint u_grid_stride_x;

void main() {
    uint w = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (w >= u_num_wedges) return;
    uint o = u_vec_offset;
    double ax = diagSolve[w] * x[o + w];
    for (uint e = sys[w]; e < sys[w + 1u]; ++e) ax += aSolve[e] * x[o + sys[u_sys_col_base + e]];
    if (u_curl_sign != 0) {
        uint mask = u_meta_word_base == 0u ? 0u : bnd[u_meta_word_base + w];
        if ((mask & u_pin_mask) == 0u) {
            uint otherBit = u_pin_mask == 1u ? 2u : 1u;
            double sum = 0.0;
            for (uint k = bnd[w]; k < bnd[w + 1u]; ++k) {
                uint entry = bnd[u_bnd_dat_base + k];
                uint nb = entry >> 1;
                if (u_sub_from_rhs == 0u && u_meta_word_base != 0u && (bnd[u_meta_word_base + nb] & otherBit) != 0u)
                    continue;
                sum += (entry & 1u) == 0u ? xOther[o + nb] : -xOther[o + nb];
            }
            ax += double(u_curl_sign) * 0.5 * sum;
        }
    }
    outv[o + w] = u_sub_from_rhs != 0u ? rhsSolve[w] - ax : ax;
}
