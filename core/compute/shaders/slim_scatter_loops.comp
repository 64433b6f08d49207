#version 450 core
// Writes every wedge's UV, as float, into each render loop it owns.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer InvPermBuf { uint d_inv_perm[]; };
layout(std430, binding = 1) readonly buffer LoopOffBuf { uint d_loop_off[]; };
layout(std430, binding = 2) readonly buffer LoopIdxBuf { uint d_loop_idx[]; };
layout(std430, binding = 3) readonly buffer UVBuf { dvec2 d_uv[]; };
layout(std430, binding = 4) writeonly buffer OutBuf { vec2 d_out_loops[]; };
uniform uint u_num_wedges;
uniform uint u_loop_count;
uniform uint u_grid_stride_x;

void main() {
    uint w = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (w >= u_num_wedges) return;
    vec2 uv32 = vec2(d_uv[w]);
    uint orig = d_inv_perm[w];
    for (uint k = d_loop_off[orig]; k < d_loop_off[orig + 1u]; ++k) {
        uint lp = d_loop_idx[k];
        if (lp < u_loop_count) d_out_loops[lp] = uv32;
    }
}
