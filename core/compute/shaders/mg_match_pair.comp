#version 450 core
// One phase of the pairwise matching of the multigrid hierarchy, one
// thread per node. Sub-pass 0: an unmatched node proposes its best
// unmatched neighbour (largest weight, ties by a hash of the pair), or
// itself. Sub-pass 1: mutual proposals pair (both take the smaller index),
// a node without candidates stays alone; each thread writes only its own
// partner and reads only proposals, so the phase does not depend on thread
// order. Sub-pass 2: the rest become singletons and representatives are
// flagged. Sub-pass 3: each node takes the scanned rank of its
// representative as its aggregate.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer OffBuf { uint off[]; };
layout(std430, binding = 1) readonly buffer ColBuf { uint cols[]; };
layout(std430, binding = 2) readonly buffer WeightBuf { float weights[]; };
layout(std430, binding = 3) buffer PartnerBuf { uint partner[]; };
layout(std430, binding = 4) buffer ProposalBuf { uint proposal[]; };
layout(std430, binding = 5) buffer RepBuf { uint rep[]; };
layout(std430, binding = 6) writeonly buffer AggBuf { uint agg[]; };
uniform uint u_subpass;
uniform uint u_num_nodes;
uniform uint u_has_weights;
uniform uint u_grid_stride_x;

const uint kNone = 0xFFFFFFFFu;

uint H(uint h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

void main() {
    uint u = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (u >= u_num_nodes) return;
    if (u_subpass == 0u) {
        if (partner[u] != kNone) {
            proposal[u] = u;
            return;
        }
        uint best = kNone, bestHash = 0u;
        float bestW = 0.0;
        for (uint e = off[u]; e < off[u + 1u]; ++e) {
            uint v = cols[e];
            if (v >= u_num_nodes || v == u || partner[v] != kNone) continue;
            float w = u_has_weights != 0u ? abs(weights[e]) : 1.0;
            // The hash of the edge, the same seen from either end: both
            // ends then rank their edges alike, so a locally best edge is
            // proposed from both sides and pairs. A hash of the ordered pair
            // would make mutual proposals rare and coarsen by ~1.3 a pass.
            uint h = H(min(u, v) ^ (max(u, v) * 0x9E3779B9u));
            if (best == kNone || w > bestW + 1e-12 || (abs(w - bestW) <= 1e-12 && h > bestHash)) {
                best = v;
                bestW = w;
                bestHash = h;
            }
        }
        proposal[u] = best == kNone ? u : best;
    } else if (u_subpass == 1u) {
        if (partner[u] != kNone) return;
        uint p = proposal[u];
        if (p == u) partner[u] = u;
        else if (proposal[p] == u) partner[u] = min(u, p);
    } else if (u_subpass == 2u) {
        if (partner[u] == kNone) partner[u] = u;
        rep[u] = partner[u] == u ? 1u : 0u;
    } else {
        agg[u] = rep[partner[u]];
    }
}
