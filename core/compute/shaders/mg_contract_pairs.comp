#version 450 core
// Contraction of a graph by an aggregation map, one thread per fine node.
// Mode 0: every entry (u, v) becomes the pair (map[u], map[v]) of two
// different aggregates, or the absent key. Mode 1: the composition of two
// pairwise passes, with a count per coarse node. Mode 2: the count only.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer OffBuf { uint off[]; };
layout(std430, binding = 1) readonly buffer ColBuf { uint cols[]; };
layout(std430, binding = 2) readonly buffer Map1Buf { uint map1[]; };
layout(std430, binding = 3) readonly buffer Map2Buf { uint map2[]; };
layout(std430, binding = 4) writeonly buffer OutBuf { uint composed[]; };
layout(std430, binding = 5) writeonly buffer HiBuf { uint hi[]; };
layout(std430, binding = 6) writeonly buffer LoBuf { uint lo[]; };
layout(std430, binding = 7) buffer CountBuf { uint counter[]; };
uniform uint u_mode;
uniform uint u_num_nodes;
uniform uint u_grid_stride_x;

void main() {
    uint u = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (u >= u_num_nodes) return;
    if (u_mode == 0u) {
        uint a = map1[u];
        for (uint e = off[u]; e < off[u + 1u]; ++e) {
            uint b = map1[cols[e]];
            hi[e] = a != b ? a : 0xFFFFFFFFu;
            lo[e] = a != b ? b : 0xFFFFFFFFu;
        }
    } else if (u_mode == 1u) {
        uint c = map2[map1[u]];
        composed[u] = c;
        atomicAdd(counter[c], 1u);
    } else {
        atomicAdd(counter[map1[u]], 1u);
    }
}
