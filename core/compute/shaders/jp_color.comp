#version 450 core
// One round of Jones-Plassmann colouring. An uncoloured node waits while an
// uncoloured neighbour has a higher priority (hash of the index, ties by
// index); otherwise it takes the lowest colour no neighbour has. Colours
// are read from the snapshot of the previous round (binding 5), so the
// result does not depend on the order in which threads run. A node that
// would need a colour of 256 or more stays uncoloured and raises bit 1 of
// the flag word: the smoother sweeps at most 256 classes.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer OffBuf { uint off[]; };
layout(std430, binding = 1) readonly buffer ColBuf { uint cols[]; };
layout(std430, binding = 2) writeonly buffer ColourBuf { uint colour[]; };
layout(std430, binding = 3) buffer CounterBuf { uint counter[]; };
layout(std430, binding = 4) buffer FlagBuf { uint flag[]; };
layout(std430, binding = 5) readonly buffer PrevBuf { uint prev[]; };
uniform uint u_num_nodes;
uniform uint u_seed;
uniform uint u_grid_stride_x;

uint H(uint h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

bool Taken(uint u, uint c) {
    for (uint e = off[u]; e < off[u + 1u]; ++e) {
        uint v = cols[e];
        if (v < u_num_nodes && v != u && prev[v] == c) return true;
    }
    return false;
}

void main() {
    uint u = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (u >= u_num_nodes || prev[u] != 0xFFFFFFFFu) return;
    uint hu = H(u ^ u_seed);
    uint m0 = 0u, m1 = 0u;
    for (uint e = off[u]; e < off[u + 1u]; ++e) {
        uint v = cols[e];
        if (v >= u_num_nodes || v == u) continue;
        uint cv = prev[v];
        if (cv == 0xFFFFFFFFu) {
            uint hv = H(v ^ u_seed);
            if (hv > hu || (hv == hu && v > u)) {
                atomicOr(flag[0], 1u);
                return;
            }
        } else if (cv < 32u) {
            m0 |= 1u << cv;
        } else if (cv < 64u) {
            m1 |= 1u << (cv - 32u);
        }
    }
    uint c;
    if (m0 != 0xFFFFFFFFu) c = findLSB(~m0);
    else if (m1 != 0xFFFFFFFFu) c = 32u + uint(findLSB(~m1));
    else {
        c = 64u;
        while (c < 256u && Taken(u, c)) ++c;
    }
    if (c >= 256u) {
        atomicOr(flag[0], 2u);
        return;
    }
    colour[u] = c;
    atomicAdd(counter[c], 1u);
}
