#version 450 core
// The vertex graph in solve order. Mode 0, per solve index s (the nodes
// sorted by colour, then index, in binding 1): the forward permutation
// and the row length of s. Mode 1, per solve index: the row's columns in
// solve numbering, ascending. Mode 2, per triangle: corners renumbered.
layout(local_size_x = 256) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
layout(std430, binding = 0) buffer PermBuf { uint perm[]; };
layout(std430, binding = 1) readonly buffer InvBuf { uint inv[]; };
layout(std430, binding = 2) readonly buffer OffBuf { uint off[]; };
layout(std430, binding = 3) readonly buffer ColBuf { uint cols[]; };
layout(std430, binding = 4) buffer NewOffBuf { uint newOff[]; };
layout(std430, binding = 5) buffer NewColBuf { uint newCols[]; };
layout(std430, binding = 6) buffer TriBuf { TriRest tris[]; };
uniform uint u_mode;
uniform uint u_count;
uniform uint u_grid_stride_x;

void main() {
    uint s = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (s >= u_count) return;
    if (u_mode == 0u) {
        uint u = inv[s];
        perm[u] = s;
        newOff[s] = off[u + 1u] - off[u];
    } else if (u_mode == 1u) {
        uint u = inv[s];
        uint base = newOff[s];
        uint n = off[u + 1u] - off[u];
        for (uint k = 0u; k < n; ++k) {
            // Insertion into the sorted prefix of the row.
            uint c = perm[cols[off[u] + k]];
            uint j = k;
            while (j > 0u && newCols[base + j - 1u] > c) {
                newCols[base + j] = newCols[base + j - 1u];
                --j;
            }
            newCols[base + j] = c;
        }
    } else {
        TriRest t = tris[s];
        t.v0 = perm[t.v0];
        t.v1 = perm[t.v1];
        t.v2 = perm[t.v2];
        tris[s] = t;
    }
}
