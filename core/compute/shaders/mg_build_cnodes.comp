#version 450 core
// Member lists of the coarse nodes, one thread per fine node: each fine
// node is placed in the list of its coarse node (renumbered through the
// coarse permutation first when u_remap_agg is set). Lists come out in
// arrival order; the caller sorts them.
layout(local_size_x = 256) in;
layout(std430, binding = 0) buffer AggBuf { uint agg[]; };
layout(std430, binding = 1) readonly buffer PermBuf { uint perm[]; };
layout(std430, binding = 2) readonly buffer OffBuf { uint listOff[]; };
layout(std430, binding = 3) buffer CursorBuf { uint cursor[]; };
layout(std430, binding = 4) writeonly buffer ListBuf { uint lists[]; };
uniform uint u_num_fine_nodes;
uniform uint u_remap_agg;
uniform uint u_grid_stride_x;

void main() {
    uint f = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (f >= u_num_fine_nodes) return;
    uint c = agg[f];
    if (u_remap_agg != 0u) {
        c = perm[c];
        agg[f] = c;
    }
    lists[listOff[c] + atomicAdd(cursor[c], 1u)] = f;
}
