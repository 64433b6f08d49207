#version 450 core
// Keyed scatters of the mesh upload; the bindings change meaning with the
// mode.
//  0 corner scatter, per triangle: (t << 2) | corner into the list of each
//    corner's wedge (0 triangles as words, 1 offsets, 2 cursors, 3 entries).
//  1 island count, per wedge (0 wedge records as words, 1 counters).
//  2 island scatter, per wedge (0 wedge records, 1 offsets, 2 cursors,
//    3 members).
//  3 boundary emission, per sorted half-edge (0 high keys, 1 low keys,
//    2 directions, 3 counter word, 4 vertices, 5 values): each side used
//    more often in one direction than the other is emitted from both ends.
//  4 keyed scatter (0 keys, 1 values, 2 offsets, 3 cursors, 4 out).
//  5 row sort, per row (0 offsets, 1 row data): ascending, so that lists
//    filled in arrival order read the same on every run.
layout(local_size_x = 256) in;
layout(std430, binding = 0) buffer B0 { uint b0[]; };
layout(std430, binding = 1) buffer B1 { uint b1[]; };
layout(std430, binding = 2) buffer B2 { uint b2[]; };
layout(std430, binding = 3) buffer B3 { uint b3[]; };
layout(std430, binding = 4) buffer B4 { uint b4[]; };
layout(std430, binding = 5) buffer B5 { uint b5[]; };
uniform uint u_mode;
uniform uint u_count;
uniform uint u_grid_stride_x;

const uint kNone = 0xFFFFFFFFu;

void main() {
    uint i = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (i >= u_count) return;
    if (u_mode == 0u) {
        for (uint c = 0u; c < 3u; ++c) {
            uint w = b0[8u * i + c];
            b3[b1[w] + atomicAdd(b2[w], 1u)] = (i << 2) | c;
        }
    } else if (u_mode == 1u) {
        atomicAdd(b1[b0[4u * i + 3u]], 1u);
    } else if (u_mode == 2u) {
        uint k = b0[4u * i + 3u];
        b3[b1[k] + atomicAdd(b2[k], 1u)] = i;
    } else if (u_mode == 3u) {
        uint p = b0[i], q = b1[i];
        if (p == kNone || q == kNone) return;
        if (i > 0u && b0[i - 1u] == p && b1[i - 1u] == q) return;
        int net = 0;
        for (uint j = i; j < u_count && b0[j] == p && b1[j] == q; ++j) {
            if (b2[j] == 0u) ++net;
            else if (b2[j] == 1u) --net;
        }
        if (net == 0) return;
        uint from = net > 0 ? p : q;
        uint to = net > 0 ? q : p;
        uint times = uint(abs(net));
        for (uint k = 0u; k < times; ++k) {
            uint slot = atomicAdd(b3[0], 2u);
            b4[slot] = from;
            b5[slot] = (to << 1);
            b4[slot + 1u] = to;
            b5[slot + 1u] = (from << 1) | 1u;
        }
    } else if (u_mode == 4u) {
        uint key = b0[i];
        b4[b2[key] + atomicAdd(b3[key], 1u)] = b1[i];
    } else {
        uint begin = b0[i], end = b0[i + 1u];
        for (uint k = begin + 1u; k < end; ++k) {
            uint x = b1[k];
            uint j = k;
            while (j > begin && b1[j - 1u] > x) {
                b1[j] = b1[j - 1u];
                --j;
            }
            b1[j] = x;
        }
    }
}
