/*
 * Each body handles one index of a parallel launch, so results that several indices share go
 * through atomics, and the buffers behind them have to be zeroed or set to range starts
 * beforehand. Counting bodies are paired with filling bodies: an exclusive sum turns the counts
 * into offsets, which the filler uses as cursors. Upload runs from triangles to edge keys, rows,
 * colours and new numbers, and the vertex-triangle and boundary lists need the renumbered rows in
 * ascending column order. The hierarchy matches nodes within a group, numbers the aggregates, and
 * keeps a map from fine to coarse entries so that matrix values can be summed again without
 * rebuilding structure.
 */
#pragma once
// Kernel bodies of the mesh upload and the multigrid hierarchy: half-edge
// keys, compressed rows, speculative colouring, permutation, vertex-triangle
// lists, boundary edges, pairwise aggregation and Galerkin products.

#include <math.h>
#include <stdint.h>

#include "core/src/cuda/device_api.h"

namespace slimcuda {

// Stands for unmatched, unassigned and no coarse entry. As the largest uint32 it also fails a `<
// n` test, so one range check rejects it along with bad indices.
constexpr uint32_t kNone32 = 0xFFFFFFFFu;
constexpr uint64_t kNone64 = ~0ull;

// Both multipliers are odd and the xor-shifts are invertible, so distinct inputs give distinct
// outputs. Two nodes hashed with the same seed therefore never tie.
PLYRA_HD inline uint32_t Mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The row sits in the high half, so an ascending sort orders by row and then by column: (2, 5)
// becomes 0x0000000200000005. A self edge becomes kNone64, which sorts behind every real key.
PLYRA_HD inline uint64_t EdgeKey(uint32_t a, uint32_t b) {
    return a == b ? kNone64 : ((uint64_t(a) << 32) | uint64_t(b));
}

// Both directions are emitted so that the adjacency comes out symmetric. An edge shared by two
// triangles appears twice per direction, so the keys need sorting and deduplication before
// K_CountCSRRowsAndCols.
struct K_EmitDirectedHalfEdges {
    const U4* tris;
    uint64_t* keys;
    PLYRA_HD void operator()(uint32_t t) const {
        const U4 q = tris[t];
        // The 64-bit factor keeps the offset from wrapping; in 32 bits 6 * t would overflow from t
        // = 715827883 on.
        uint64_t* k = keys + 6ull * t;
        k[0] = EdgeKey(q.x, q.y);
        k[1] = EdgeKey(q.y, q.x);
        k[2] = EdgeKey(q.y, q.z);
        k[3] = EdgeKey(q.z, q.y);
        k[4] = EdgeKey(q.z, q.x);
        k[5] = EdgeKey(q.x, q.z);
    }
};

// Needs sorted, unique keys: only then are the columns of a row adjacent, and key i is also entry
// i. The counts start at zero and become row_ptr through an exclusive sum.
struct K_CountCSRRowsAndCols {
    const uint64_t* uniq;
    uint32_t num_nodes;
    uint32_t* col_idx;
    uint32_t* row_counts;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint64_t k = uniq[i];
        col_idx[i] = uint32_t(k & 0xFFFFFFFFu);
        const uint32_t row = uint32_t(k >> 32);
        // The kNone64 key has row 0xFFFFFFFF, so it is not counted. Its column is still written,
        // but at the tail, past the last row.
        if (row < num_nodes) AtomicAddU32(row_counts + row, 1u);
    }
};

// One colouring round. A node picks a colour only if its hash beats those of all uncoloured
// neighbours, so two neighbours cannot both pick in the same round. Choices go to `cand` and not
// to `colors`, so the whole round sees one unchanged state.
struct K_ColoringCandidate {
    uint32_t n;
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const int32_t* colors;
    int32_t* cand;
    uint32_t seed;
    PLYRA_HD void operator()(uint32_t v) const {
        if (colors[v] >= 0) {
            cand[v] = -1;
            return;
        }
        const uint32_t hv = Mix32(v ^ seed);
        uint32_t forb[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t k = row_ptr[v]; k < row_ptr[v + 1]; ++k) {
            const uint32_t u = col_idx[k];
            if (u == v || u >= n) continue;
            const int32_t cu = colors[u];
            if (cu >= 0) {
                // Colour 70 sets bit 6 of word 2. Colours from 256 up need no bit because the
                // search below never offers them.
                if (cu < 256) forb[cu >> 5] |= 1u << (cu & 31);
                continue;
            }
            const uint32_t hu = Mix32(u ^ seed);
            if (hu > hv || (hu == hv && u > v)) {
                cand[v] = -1;
                return;
            }
        }
        // Takes the lowest free colour: with colours 0, 1 and 3 forbidden, the first free bit is
        // 2. If all 256 are taken, c stays -1 and the node remains uncoloured.
        int32_t c = -1;
        for (int32_t w = 0; w < 8 && c < 0; ++w) {
            const uint32_t freeBits = ~forb[w];
            if (freeBits != 0) {
                int32_t b = 0;
                while (((freeBits >> b) & 1u) == 0) ++b;
                c = w * 32 + b;
            }
        }
        cand[v] = c;
    }
};

// Runs after the candidate pass has finished for all nodes. `remaining` has to be zero before each
// round; if it is still zero afterwards, every node has a colour.
struct K_ColoringMinAvailCommit {
    int32_t* colors;
    const int32_t* cand;
    uint32_t* remaining;
    PLYRA_HD void operator()(uint32_t v) const {
        if (cand[v] >= 0) colors[v] = cand[v];
        if (colors[v] < 0) AtomicAddU32(remaining, 1u);
    }
};

// Yields the highest colour index, so the number of colours is one more. Colour 0 is skipped
// because it cannot raise a result that starts at zero.
struct K_MaxColor {
    const int32_t* colors;
    uint32_t* out;
    PLYRA_HD void operator()(uint32_t v) const {
        const int32_t c = colors[v] > 0 ? colors[v] : 0;
        if (c > 0) AtomicMaxU32(out, uint32_t(c));
    }
};

// Requires a finished colouring, since a colour of -1 would address the word before `counts`.
struct K_CountColors {
    const int32_t* colors;
    uint32_t* counts;
    PLYRA_HD void operator()(uint32_t v) const { AtomicAddU32(counts + colors[v], 1u); }
};

// Cursors start at the exclusive sum of the colour counts. With counts 3 and 2 they start at 0 and
// 3, so colour 1 receives numbers 3 and 4. The order inside a colour follows thread timing and can
// differ between runs.
struct K_BuildColorPerm {
    const int32_t* colors;
    uint32_t* cursors;
    uint32_t* perm;
    uint32_t* inv_perm;
    PLYRA_HD void operator()(uint32_t v) const {
        const uint32_t p = AtomicAddU32(cursors + colors[v], 1u);
        perm[v] = p;
        inv_perm[p] = v;
    }
};

// The length moves to the row's new position; an exclusive sum over new_len then gives the new_rp
// that K_RemapCSRColsSorted reads.
struct K_RemapCSRRowLengths {
    const uint32_t* row_ptr;
    const uint32_t* perm;
    uint32_t* new_len;
    PLYRA_HD void operator()(uint32_t v) const { new_len[perm[v]] = row_ptr[v + 1] - row_ptr[v]; }
};

// Renumbering breaks the ascending order that the binary searches rely on, so each row is
// insertion-sorted while it is copied. Columns 1 and 4 that map to 9 and 2 come out as 2, 9. The
// output must not alias col_idx, as rows are written while others are still being read.
struct K_RemapCSRColsSorted {
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const uint32_t* perm;
    const uint32_t* new_rp;
    uint32_t* new_cols;
    PLYRA_HD void operator()(uint32_t v) const {
        const uint32_t b = row_ptr[v], e = row_ptr[v + 1];
        uint32_t* out = new_cols + new_rp[perm[v]];
        for (uint32_t k = b; k < e; ++k) {
            const uint32_t c = perm[col_idx[k]];
            uint32_t p = k - b;
            while (p > 0 && out[p - 1] > c) {
                out[p] = out[p - 1];
                --p;
            }
            out[p] = c;
        }
    }
};

struct K_MaxRowLength {
    const uint32_t* row_ptr;
    uint32_t* out;
    PLYRA_HD void operator()(uint32_t v) const { AtomicMaxU32(out, row_ptr[v + 1] - row_ptr[v]); }
};

// Does three unrelated jobs in one launch, which has to span the largest of nf, nw and ni.
// Triangles and anchors are rewritten in place, so a second run would apply the permutation twice.
struct K_PermuteTrisAndWedges {
    uint32_t nf, nw, ni;
    U4* tris;
    const uint32_t* perm;
    const float* u_raw;
    const float* v_raw;
    const uint32_t* isl_raw;
    D2* uv;
    uint32_t* w_isl;
    uint32_t* anchor;
    PLYRA_HD void operator()(uint32_t i) const {
        if (i < nf) {
            U4 q = tris[i];
            q.x = perm[q.x];
            q.y = perm[q.y];
            q.z = perm[q.z];
            tris[i] = q;
        }
        if (i < nw) {
            const uint32_t p = perm[i];
            uv[p] = D2{double(u_raw[i]), double(v_raw[i])};
            w_isl[p] = isl_raw[i];
        }
        if (i < ni) {
            const uint32_t a = anchor[i];
            // Anchors at or above nw are not node numbers and stay as they are.
            if (a < nw) anchor[i] = perm[a];
        }
    }
};

// Runs after K_PermuteTrisAndWedges, because w_isl is indexed by new numbers. The island comes
// from the first corner alone; the other two are not compared with it.
struct K_FillTriIslAndAccumArea {
    U4* tris;
    const uint32_t* w_isl;
    const float* area;
    uint32_t ni;
    double* isl_total;
    PLYRA_HD void operator()(uint32_t t) const {
        U4 q = tris[t];
        q.w = w_isl[q.x];
        tris[t] = q;
        const double a = double(area[t]);
        if (a != 0.0 && q.w < ni) AtomicAddF64(isl_total + q.w, a);
    }
};

// Skips the same degenerate triangles as K_FillVTriAndSlots. If the two tests differed, the
// cursors would run into the next vertex's range or leave gaps.
struct K_CountVTriDeg {
    const U4* tris;
    uint32_t* counts;
    PLYRA_HD void operator()(uint32_t t) const {
        const U4 q = tris[t];
        if (q.x == q.y || q.y == q.z || q.x == q.z) return;
        AtomicAddU32(counts + q.x, 1u);
        AtomicAddU32(counts + q.y, 1u);
        AtomicAddU32(counts + q.z, 1u);
    }
};

// Lower-bound search in an ascending row, returning the offset from the row start: key 7 in 3, 7,
// 9 gives 1. The miss value 65535 is chosen to fit a 16-bit half word.
PLYRA_HD inline uint32_t FindInRow(const uint32_t* cols, uint32_t b, uint32_t e, uint32_t key) {
    uint32_t lo = b, hi = e;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (cols[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (lo < e && cols[lo] == key) ? lo - b : 65535u;
}

struct K_FillVTriAndSlots {
    const U4* tris;
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    uint32_t* cursors;
    uint32_t* v_tri;
    uint32_t* v_tri_slot;
    PLYRA_HD void operator()(uint32_t t) const {
        const U4 q = tris[t];
        if (q.x == q.y || q.y == q.z || q.x == q.z) return;
        const uint32_t c[3] = {q.x, q.y, q.z};
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = c[k];
            // The other two corners are taken in index order, not in winding order: corner 1 gets
            // corners 0 and 2.
            const uint32_t o1 = c[k == 0 ? 1 : 0], o2 = c[k == 2 ? 1 : 2];
            const uint32_t b = row_ptr[v], e = row_ptr[v + 1];
            uint32_t p1 = FindInRow(col_idx, b, e, o1), p2 = FindInRow(col_idx, b, e, o2);
            // An offset wider than 16 bits would spill into the other half of the packed word, so
            // it turns into the miss value.
            if (p1 > 65535u) p1 = 65535u;
            if (p2 > 65535u) p2 = 65535u;
            const uint32_t slot = AtomicAddU32(cursors + v, 1u);
            v_tri[slot] = t;
            // The first corner's offset is in the low half: p1 = 2 and p2 = 5 give 0x00050002.
            v_tri_slot[slot] = (p2 << 16) | p1;
        }
    }
};

// Boundary edges: neighbour u of v whose edge is used by exactly one triangle
// around v and runs v -> u in it. Counting mode when `out` is null.
struct K_CountBoundaryEdges {
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const uint32_t* v_tri_off;
    const uint32_t* v_tri;
    const U4* tris;
    // Slots are drawn from this counter, so it has to return to zero between the counting launch
    // and the one that fills `out`.
    uint32_t* counter;
    U2* out;
    PLYRA_HD void operator()(uint32_t v) const {
        const uint32_t rb = row_ptr[v], re = row_ptr[v + 1];
        const uint32_t tb = v_tri_off[v], te = v_tri_off[v + 1];
        if (rb == re || tb == te) return;
        // Neighbours are handled 64 at a time so that the fixed local arrays serve rows of any
        // length. A row of 150 takes blocks of 64, 64 and 22, and each block walks the triangle
        // list again.
        for (uint32_t cb = rb; cb < re; cb += 64) {
            const uint32_t ce = (cb + 64 < re) ? cb + 64 : re;
            uint16_t use[64];
            bool fwd[64];
            for (int k = 0; k < 64; ++k) {
                use[k] = 0;
                fwd[k] = false;
            }
            for (uint32_t ti = tb; ti < te; ++ti) {
                const U4 q = tris[v_tri[ti]];
                uint32_t next, prev;
                if (q.x == v) {
                    next = q.y;
                    prev = q.z;
                } else if (q.y == v) {
                    next = q.z;
                    prev = q.x;
                } else {
                    next = q.x;
                    prev = q.y;
                }
                for (uint32_t k = cb; k < ce; ++k) {
                    const uint32_t u = col_idx[k];
                    if (u == next) {
                        ++use[k - cb];
                        fwd[k - cb] = true;
                    } else if (u == prev) {
                        ++use[k - cb];
                    }
                }
            }
            for (uint32_t k = cb; k < ce; ++k) {
                // An inner edge is seen as `next` in one triangle and as `prev` in the other,
                // which makes two uses. A boundary edge has one use and is reported only by its
                // start vertex, since the other end sees it as `prev`.
                if (use[k - cb] == 1 && fwd[k - cb]) {
                    const uint32_t slot = AtomicAddU32(counter, 1u);
                    if (out != nullptr) out[slot] = U2{v, col_idx[k]};
                }
            }
        }
    }
};

// ---- multigrid hierarchy -----------------------------------------------------

struct K_BuildMGGroupIds {
    const uint32_t* w_isl;
    const uint8_t* lmask;
    int32_t axis_mode;
    bool pins_as_class;
    uint32_t* group;
    PLYRA_HD void operator()(uint32_t v) const {
        uint32_t c;
        if (pins_as_class) {
            // Here any nonzero mask counts, including one with only bit 4 set, which the other
            // branch drops.
            c = lmask[v] != 0 ? 3u : 0u;
        } else {
            const uint32_t m = axis_mode == 1 ? 1u : (axis_mode == 2 ? 2u : 3u);
            c = uint32_t(lmask[v]) & m;
        }
        group[v] = w_isl[v] * 4u + c;
    }
};

// Ordering the two indices makes the value the same from both ends, so both nodes score their
// shared edge alike. In round 0 the factor stays within about 1 to 1.0001 and merely breaks ties.
// Later rounds use 0.55 to 1, so an edge of weight 0.9 can beat one of 1.0 and stalled matches get
// another chance.
PLYRA_HD inline float PairJitter(uint32_t v, uint32_t u, uint32_t seed, int round) {
    const uint32_t hi = v > u ? v : u, lo = v > u ? u : v;
    const uint32_t h = Mix32((hi * 0x85EBCA77u) ^ seed ^ (lo * 0x9E3779B1u));
    const uint32_t h16 = (h >> 16) ^ (h & 0xFFFFu);
    const float f = float(h16) / 65536.0f;
    return round == 0 ? 1.0f + f * 0.0001f : 0.55f + f * 0.45f;
}

// Each free node proposes to its best free neighbour of the same group, or to kNone32 if there is
// none. `partner` is only read here, so all proposals of a round rest on the same matching.
struct K_PairwisePropose {
    uint32_t n;
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const float* w;
    const uint32_t* group;
    const uint32_t* partner;
    uint32_t* proposal;
    uint32_t seed;
    int round;
    PLYRA_HD void operator()(uint32_t v) const {
        if (partner[v] != kNone32) {
            proposal[v] = kNone32;
            return;
        }
        uint32_t best = kNone32;
        float bestScore = -1.0f;
        for (uint32_t k = row_ptr[v]; k < row_ptr[v + 1]; ++k) {
            const uint32_t u = col_idx[k];
            if (u == v || u >= n || group[u] != group[v] || partner[u] != kNone32) continue;
            // A negative off-diagonal is a coupling and its size is the strength. Other entries
            // get a tiny positive score, so such a neighbour is still eligible.
            const float st = w[k] < 0.0f ? -w[k] : 1e-7f;
            const float sc = st * PairJitter(v, u, seed, round);
            if (sc > bestScore) {
                bestScore = sc;
                best = u;
            }
        }
        proposal[v] = best;
    }
};

// Pairs form only from mutual proposals: if 3 proposes 7 but 7 proposes 9, then 3 stays free. Each
// node writes just its own partner, and the test is symmetric, so both ends agree without atomics.
struct K_PairwiseHandshake {
    uint32_t n;
    const uint32_t* proposal;
    uint32_t* partner;
    PLYRA_HD void operator()(uint32_t v) const {
        if (partner[v] != kNone32) return;
        const uint32_t p = proposal[v];
        if (p < n && p != v && proposal[p] == v) partner[v] = p;
    }
};

// The lower index of a pair is its root. A lone node next to a paired node of its group is no root
// and waits to be absorbed; otherwise it founds an aggregate of its own.
struct K_MarkPairwiseRoots {
    uint32_t n;
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const uint32_t* group;
    const uint32_t* partner;
    uint32_t* is_root;
    PLYRA_HD void operator()(uint32_t v) const {
        const uint32_t p = partner[v];
        if (p != kNone32) {
            is_root[v] = v < p ? 1u : 0u;
            return;
        }
        for (uint32_t k = row_ptr[v]; k < row_ptr[v + 1]; ++k) {
            const uint32_t u = col_idx[k];
            if (u < n && u != v && group[u] == group[v] && partner[u] != kNone32) {
                is_root[v] = 0;
                return;
            }
        }
        is_root[v] = 1;
    }
};

// `scan` is the exclusive sum of is_root, which numbers the roots densely: flags 1, 0, 1 give 0,
// 1, 1, so node 2 becomes aggregate 1. Only the root writes agg_group.
struct K_AssignPairwiseAggId {
    const uint32_t* partner;
    const uint32_t* is_root;
    const uint32_t* scan;
    const uint32_t* group;
    uint32_t* agg;
    uint32_t* agg_group;
    PLYRA_HD void operator()(uint32_t v) const {
        const uint32_t p = partner[v];
        if (p != kNone32) {
            const uint32_t r = v < p ? v : p;
            agg[v] = scan[r];
            if (r == v) agg_group[scan[v]] = group[v];
        } else if (is_root[v]) {
            agg[v] = scan[v];
            agg_group[scan[v]] = group[v];
        } else {
            agg[v] = kNone32;
        }
    }
};

// A leftover node joins the aggregate of its most strongly coupled neighbour in the group.
// Separate input and output arrays keep the result independent of thread order and prevent chains
// through nodes absorbed in the same pass.
struct K_AbsorbSingletonsIntoPairs {
    uint32_t n;
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const float* w;
    const uint32_t* group;
    const uint32_t* partner;
    const uint32_t* is_root;
    const uint32_t* agg_in;
    uint32_t* agg_out;
    PLYRA_HD void operator()(uint32_t v) const {
        if (agg_in[v] != kNone32) {
            agg_out[v] = agg_in[v];
            return;
        }
        uint32_t best = kNone32;
        float bestS = -3.4e38f;
        for (uint32_t k = row_ptr[v]; k < row_ptr[v + 1]; ++k) {
            const uint32_t u = col_idx[k];
            if (u >= n || u == v || group[u] != group[v]) continue;
            if (!(partner[u] != kNone32 || is_root[u])) continue;
            if (agg_in[u] == kNone32) continue;
            const float s = -w[k];
            if (best == kNone32 || s > bestS) {
                bestS = s;
                best = agg_in[u];
            }
        }
        agg_out[v] = best;
    }
};

// Gives each node still without an aggregate one of its own. The counter has to start at the
// number of aggregates already assigned, so that new ids continue after them.
struct K_FixupUnabsorbedSingletons {
    const uint32_t* group;
    uint32_t* agg;
    uint32_t* counter;
    uint32_t* agg_group;
    PLYRA_HD void operator()(uint32_t v) const {
        if (agg[v] != kNone32) return;
        const uint32_t a = AtomicAddU32(counter, 1u);
        agg[v] = a;
        agg_group[a] = group[v];
    }
};

// Writes one key per fine entry, with the entry's index as the value, so that its origin survives
// the sort. Entries inside one aggregate get kNone64 and collect at the end.
struct K_EmitAggEdges {
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const uint32_t* agg;
    uint64_t* keys;
    uint32_t* vals;
    PLYRA_HD void operator()(uint32_t i) const {
        for (uint32_t k = row_ptr[i]; k < row_ptr[i + 1]; ++k) {
            const uint32_t a = agg[i], b = agg[col_idx[k]];
            keys[k] = a == b ? kNone64 : ((uint64_t(a) << 32) | b);
            vals[k] = k;
        }
    }
};

// Flags the first key of each run of equals: sorted keys A, A, B, kNone64 give 1, 0, 1, 0.
struct K_FlagNewKeys {
    const uint64_t* sorted;
    uint32_t* is_new;
    PLYRA_HD void operator()(uint32_t p) const {
        const uint64_t k = sorted[p];
        is_new[p] = (k != kNone64 && (p == 0 || sorted[p - 1] != k)) ? 1u : 0u;
    }
};

struct K_BuildCoarseEdgesAndBackmap {
    const uint64_t* sorted;
    const uint32_t* vals;
    const uint32_t* is_new;
    const uint32_t* scan;
    uint32_t n_c;
    uint32_t* backmap;
    uint32_t* cols;
    uint32_t* row_counts;
    PLYRA_HD void operator()(uint32_t p) const {
        const uint64_t k = sorted[p];
        const uint32_t entry = vals[p];
        if (k == kNone64) {
            backmap[entry] = kNone32;
            return;
        }
        // With an exclusive sum, a run's first key and its repeats land on the same index. For
        // flags 1, 0, 1 the sums are 0, 1, 1, and the results are 0, 0, 1.
        const uint32_t ci = scan[p] + is_new[p] - 1u;
        backmap[entry] = ci;
        if (is_new[p]) {
            cols[ci] = uint32_t(k & 0xFFFFFFFFu);
            const uint32_t row = uint32_t(k >> 32);
            if (row < n_c) AtomicAddU32(row_counts + row, 1u);
        }
    }
};

struct K_ComposeFineToCoarse {
    const uint32_t* to_mid;
    const uint32_t* mid_to_coarse;
    uint32_t* out;
    PLYRA_HD void operator()(uint32_t i) const { out[i] = mid_to_coarse[to_mid[i]]; }
};

// Renumbers the stored values, whereas K_GatherPermuteU32 moves values to new positions and leaves
// them unchanged. Each value must be a valid index into `perm`.
struct K_RemapVecU32 {
    const uint32_t* perm;
    uint32_t* vec;
    PLYRA_HD void operator()(uint32_t i) const { vec[i] = perm[vec[i]]; }
};

struct K_GatherPermuteU32 {
    const uint32_t* perm;
    const uint32_t* in;
    uint32_t* out;
    PLYRA_HD void operator()(uint32_t i) const { out[perm[i]] = in[i]; }
};

// Finds the entry map by search instead of sorting, which needs ascending coarse rows. Unlike
// FindInRow it returns the absolute entry index, so it can address the coarse values directly.
struct K_LookupEdgeToCoarseEdge {
    const uint32_t* row_ptr;
    const uint32_t* col_idx;
    const uint32_t* f2c;
    const uint32_t* c_row_ptr;
    const uint32_t* c_col_idx;
    uint32_t* out;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint32_t a = f2c[i];
        for (uint32_t k = row_ptr[i]; k < row_ptr[i + 1]; ++k) {
            const uint32_t b = f2c[col_idx[k]];
            if (a == b) {
                out[k] = kNone32;
                continue;
            }
            const uint32_t p = FindInRowFull(c_col_idx, c_row_ptr[a], c_row_ptr[a + 1], b);
            out[k] = p;
        }
    }
    PLYRA_HD static uint32_t FindInRowFull(const uint32_t* cols, uint32_t b, uint32_t e, uint32_t key) {
        uint32_t lo = b, hi = e;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (cols[mid] < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return (lo < e && cols[lo] == key) ? lo : kNone32;
    }
};

// Galerkin product for a piecewise-constant prolongation: every entry adds
// to its coarse entry, or to both diagonals when it stays inside one
// aggregate; each node's diagonal goes to its aggregate. The diagonal of the
// finer graph is the fine system's (double) or a level's (float).
template <class Diag>
struct K_GalerkinCoarsen {
    const uint32_t* rp;
    const float* off;
    const Diag* diag;
    const uint32_t* f2c;
    const uint32_t* e2c;
    float* cOff;
    F2* cDiag;
    PLYRA_HD void operator()(uint32_t i) const {
        // Sums the row in double and converts to float once, so rounding does not build up with
        // each entry.
        double ax = double(diag[i].x), ay = double(diag[i].y);
        for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
            const uint32_t c = e2c[k];
            if (c == 0xFFFFFFFFu) {
                // Entries inside an aggregate are met from both ends. Two nodes with diagonal 3
                // joined by -1 contribute 2 each, giving 4, the sum of their 2x2 block.
                ax += off[k];
                ay += off[k];
            } else {
                AtomicAddF32(cOff + c, off[k]);
            }
        }
        AtomicAddF32(&cDiag[f2c[i]].x, float(ax));
        AtomicAddF32(&cDiag[f2c[i]].y, float(ay));
    }
};

struct K_CountCoarseAggregateSizes {
    const uint32_t* f2c;
    uint32_t* counts;
    PLYRA_HD void operator()(uint32_t i) const { AtomicAddU32(counts + f2c[i], 1u); }
};

// Cursors start at the exclusive sum of the aggregate sizes. The order within a list follows
// thread timing, so it need not be ascending.
struct K_FillCoarseFineLists {
    const uint32_t* f2c;
    uint32_t* cursors;
    uint32_t* lists;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint32_t p = AtomicAddU32(cursors + f2c[i], 1u);
        lists[p] = i;
    }
};

struct K_DiagF64ToF32 {
    const D2* in;
    F2* out;
    PLYRA_HD void operator()(uint32_t i) const { out[i] = F2{float(in[i].x), float(in[i].y)}; }
};

}  // namespace slimcuda
