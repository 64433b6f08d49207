#version 450 core
// Directed edges of the triangles (mode 0): six (high, low) pairs per
// triangle, both directions of every side; a side with two equal corners
// is written as the absent key, which sorts after every real one.
layout(local_size_x = 256) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
layout(std430, binding = 0) readonly buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) writeonly buffer HiBuf { uint hi[]; };
layout(std430, binding = 2) writeonly buffer LoBuf { uint lo[]; };
uniform uint u_mode;
uniform uint u_tri_count;
uniform uint u_grid_stride_x;

void Put(uint slot, uint a, uint b) {
    bool same = a == b;
    hi[slot] = same ? 0xFFFFFFFFu : a;
    lo[slot] = same ? 0xFFFFFFFFu : b;
}

void main() {
    uint t = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (t >= u_tri_count || u_mode != 0u) return;
    uint a = tris[t].v0, b = tris[t].v1, c = tris[t].v2;
    Put(6u * t, a, b);
    Put(6u * t + 1u, b, a);
    Put(6u * t + 2u, b, c);
    Put(6u * t + 3u, c, b);
    Put(6u * t + 4u, c, a);
    Put(6u * t + 5u, a, c);
}
