#version 450 core
// Adds the scanned total of the earlier blocks to each element of a
// 512-element block.
layout(local_size_x = 256) in;
layout(std430, binding = 0) buffer Data { uint data[]; };
layout(std430, binding = 1) readonly buffer Sums { uint sums[]; };
uniform uint u_count;
uniform uint u_grid_stride_x;

void main() {
    uint wg = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    uint idx = wg * 256u + gl_LocalInvocationID.x;
    if (idx >= u_count) return;
    uint blk = idx / 512u;
    if (blk > 0u) data[idx] += sums[blk];
}
