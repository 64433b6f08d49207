#version 450 core
// Edges of the triangles, one thread per triangle.
// Mode 0 (directed edges): six (high, low) pairs per triangle, both
// directions of every side; a side with two equal corners is written as
// the absent key, which sorts after every real one.
// Mode 1 (undirected half-edges): each corner counted once for its wedge,
// and the three sides as (smaller, larger) with the direction 0 when the
// winding runs from the smaller wedge, 1 when from the larger, 2 for a
// side with two equal corners (written as the absent key).
layout(local_size_x = 256) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
layout(std430, binding = 0) readonly buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) writeonly buffer HiBuf { uint hi[]; };
layout(std430, binding = 2) writeonly buffer LoBuf { uint lo[]; };
layout(std430, binding = 3) writeonly buffer DirBuf { uint dir[]; };
layout(std430, binding = 4) buffer CountBuf { uint corners[]; };
uniform uint u_mode;
uniform uint u_tri_count;
uniform uint u_grid_stride_x;

void Put(uint slot, uint a, uint b) {
    bool same = a == b;
    hi[slot] = same ? 0xFFFFFFFFu : a;
    lo[slot] = same ? 0xFFFFFFFFu : b;
}

void Side(uint slot, uint p, uint q) {
    if (p == q) {
        hi[slot] = 0xFFFFFFFFu;
        lo[slot] = 0xFFFFFFFFu;
        dir[slot] = 2u;
    } else {
        hi[slot] = min(p, q);
        lo[slot] = max(p, q);
        dir[slot] = p < q ? 0u : 1u;
    }
}

void main() {
    uint t = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (t >= u_tri_count) return;
    uint a = tris[t].v0, b = tris[t].v1, c = tris[t].v2;
    if (u_mode == 0u) {
        Put(6u * t, a, b);
        Put(6u * t + 1u, b, a);
        Put(6u * t + 2u, b, c);
        Put(6u * t + 3u, c, b);
        Put(6u * t + 4u, c, a);
        Put(6u * t + 5u, a, c);
    } else {
        atomicAdd(corners[a], 1u);
        atomicAdd(corners[b], 1u);
        atomicAdd(corners[c], 1u);
        Side(3u * t, a, b);
        Side(3u * t + 1u, b, c);
        Side(3u * t + 2u, c, a);
    }
}
