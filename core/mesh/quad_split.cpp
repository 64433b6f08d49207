#include "core/mesh/quad_split.h"

#include <algorithm>
#include <atomic>

#include <omp.h>

#include "core/mesh/fresh_array.h"

namespace vesk_uv {

bool ShouldSplitQuad13ByGeometry(const float* positions, uint64_t float_count, int32_t a, int32_t b,
                                 int32_t c, int32_t d) {
    if (!positions) return false;
    const int32_t idx[4] = {a, b, c, d};
    for (int32_t i : idx) {
        if (i < 0 || 3ull * static_cast<uint64_t>(i) + 2ull >= float_count) return false;
    }
    auto sq = [&](int32_t p, int32_t q) {
        const float* pp = positions + 3ull * static_cast<uint64_t>(p);
        const float* qq = positions + 3ull * static_cast<uint64_t>(q);
        double dx = static_cast<double>(qq[0]) - static_cast<double>(pp[0]);
        double dy = static_cast<double>(qq[1]) - static_cast<double>(pp[1]);
        double dz = static_cast<double>(qq[2]) - static_cast<double>(pp[2]);
        return dx * dx + dy * dy + dz * dz;
    };
    const double d02 = sq(a, c);
    const double d13 = sq(b, d);
    return 0.98 * d02 > d13;
}

namespace {

// Vertex adjacency in compressed rows: the row of the smaller index of every
// admitted pair lists the larger index (duplicates kept; lookups only ask
// whether a pair is present).
struct Adjacency {
    FreshArray<uint32_t> offsets;
    FreshArray<uint32_t> targets;

    bool Joined(int32_t p, int32_t q, uint32_t V) const {
        if (p < 0 || q < 0 || p == q) return false;
        if (static_cast<uint32_t>(p) >= V || static_cast<uint32_t>(q) >= V) return false;
        if (offsets.empty()) return false;
        uint32_t lo = static_cast<uint32_t>(std::min(p, q));
        uint32_t hi = static_cast<uint32_t>(std::max(p, q));
        for (uint32_t k = offsets[lo]; k < offsets[lo + 1]; ++k) {
            if (targets[k] == hi) return true;
        }
        return false;
    }
};

template <typename PairFn>
void BuildAdjacency(uint32_t V, PairFn&& for_each_pair, Adjacency& adj) {
    auto admitted = [V](int32_t p, int32_t q) {
        return p >= 0 && q >= 0 && p != q && static_cast<uint32_t>(p) < V && static_cast<uint32_t>(q) < V;
    };
    adj.offsets.assign(static_cast<size_t>(V) + 1, 0);
    for_each_pair([&](int32_t p, int32_t q) {
        if (admitted(p, q)) adj.offsets[static_cast<size_t>(std::min(p, q)) + 1]++;
    });
    for (uint32_t v = 0; v < V; ++v) adj.offsets[v + 1] += adj.offsets[v];
    adj.targets.assign(adj.offsets[V], 0);
    std::vector<uint32_t> cursor(adj.offsets.begin(), adj.offsets.end() - 1);
    for_each_pair([&](int32_t p, int32_t q) {
        if (admitted(p, q)) adj.targets[cursor[std::min(p, q)]++] = static_cast<uint32_t>(std::max(p, q));
    });
}

// The same rows from the mesh's edge list, counted and placed by the team.
// The order inside a row then depends on which thread placed its pair
// first; the rows never leave this file and Joined only asks whether a pair
// is present, so its answers, and the flags, do not.
void BuildEdgeAdjacencyWithTeam(uint32_t V, const int32_t* edges, size_t pairs, Adjacency& adj) {
    auto admitted = [V](int32_t p, int32_t q) {
        return p >= 0 && q >= 0 && p != q && static_cast<uint32_t>(p) < V && static_cast<uint32_t>(q) < V;
    };
    const int64_t n = static_cast<int64_t>(pairs);
    const int64_t rows = static_cast<int64_t>(V) + 1;
    adj.offsets.resize(static_cast<size_t>(rows));
    uint32_t* offsets = adj.offsets.data();
    // The rows' fresh pages are first written on the team too. Slices rather
    // than one share a thread each: a thread held up elsewhere does not hold
    // the whole team.
#pragma omp parallel for schedule(dynamic, 65536)
    for (int64_t v = 0; v < rows; ++v) offsets[v] = 0;
#pragma omp parallel for schedule(dynamic, 65536)
    for (int64_t e = 0; e < n; ++e) {
        const int32_t p = edges[2 * e], q = edges[2 * e + 1];
        if (admitted(p, q))
            std::atomic_ref<uint32_t>(offsets[std::min(p, q) + 1]).fetch_add(1, std::memory_order_relaxed);
    }
    for (uint32_t v = 0; v < V; ++v) offsets[v + 1] += offsets[v];
    adj.targets.resize(offsets[V]);
    FreshArray<uint32_t> cursor(static_cast<size_t>(V));
    uint32_t* cur = cursor.data();
#pragma omp parallel for schedule(dynamic, 65536)
    for (int64_t v = 0; v < rows - 1; ++v) cur[v] = offsets[v];
    uint32_t* targets = adj.targets.data();
#pragma omp parallel for schedule(dynamic, 65536)
    for (int64_t e = 0; e < n; ++e) {
        const int32_t p = edges[2 * e], q = edges[2 * e + 1];
        if (!admitted(p, q)) continue;
        const uint32_t at = std::atomic_ref<uint32_t>(cur[size_t(std::min(p, q))]).fetch_add(1, std::memory_order_relaxed);
        targets[at] = static_cast<uint32_t>(std::max(p, q));
    }
}

// From this many edges on the team builds the adjacency, and from this many
// polygons on it decides the quads (the same flags for any thread count).
constexpr size_t kParallelCount = size_t(1) << 16;
// Polygons are decided in this many consecutive chunks, each starting at the
// loop the serial walk would reach there.
constexpr int64_t kQuadChunks = 256;

}  // namespace

void ComputeCanonicalQuadSplits(const std::vector<float>& positions, const std::vector<int32_t>& loop_verts,
                                const std::vector<int32_t>& poly_sizes, const std::vector<int32_t>& edges,
                                std::vector<uint8_t>& out_flags) {
    const size_t P = poly_sizes.size();
    out_flags.assign(P, 0);
    const uint64_t L = loop_verts.size();
    if (P == 0 || L == 0) return;
    if (std::find(poly_sizes.begin(), poly_sizes.end(), 4) == poly_sizes.end()) return;

    const uint64_t posCount = positions.size();
    const uint32_t V = static_cast<uint32_t>(std::min<uint64_t>(posCount / 3, 0xFFFFFFFFull));

    Adjacency adj;
    if (V >= 1) {
        const size_t pairs = edges.size() / 2;
        // One thread builds the rows faster without the atomic counts.
        if (pairs >= kParallelCount && pairs <= 0xFFFFFFFFull && omp_get_max_threads() > 1) {
            BuildEdgeAdjacencyWithTeam(V, edges.data(), pairs, adj);
        } else if (edges.size() >= 2) {
            BuildAdjacency(V, [&](auto&& emit) {
                for (size_t e = 0; e < pairs; ++e) emit(edges[2 * e], edges[2 * e + 1]);
            }, adj);
        } else {
            BuildAdjacency(V, [&](auto&& emit) {
                uint64_t first = 0;
                for (size_t i = 0; i < P; ++i) {
                    const int32_t n = poly_sizes[i];
                    if (n <= 0) continue;
                    if (n >= 3 && first + static_cast<uint64_t>(n) <= L) {
                        for (int32_t j = 0; j < n; ++j) {
                            emit(loop_verts[first + j], loop_verts[first + (j + 1) % n]);
                        }
                    }
                    first += static_cast<uint64_t>(n);
                }
            }, adj);
        }
    }

    // The polygons of one chunk, from the loop the serial walk reaches there.
    auto decide = [&](size_t begin, size_t end, uint64_t first) {
        for (size_t i = begin; i < end; ++i) {
            const int32_t n = poly_sizes[i];
            if (n == 4 && first + 4 <= L) {
                const int32_t a = loop_verts[first], b = loop_verts[first + 1];
                const int32_t c = loop_verts[first + 2], d = loop_verts[first + 3];
                const bool has02 = adj.Joined(a, c, V);
                const bool has13 = adj.Joined(b, d, V);
                if (has02 && !has13) {
                    out_flags[i] = 1;
                } else if (has13 && !has02) {
                    out_flags[i] = 0;
                } else {
                    out_flags[i] = ShouldSplitQuad13ByGeometry(positions.data(), posCount, a, b, c, d) ? 1 : 0;
                }
            }
            if (n >= 1) first += static_cast<uint64_t>(n);
        }
    };
    if (P < kParallelCount) {
        decide(0, P, 0);
        return;
    }
    auto chunk_begin = [P](int64_t k) { return static_cast<size_t>(uint64_t(P) * uint64_t(k) / uint64_t(kQuadChunks)); };
    std::vector<uint64_t> chunk_first(static_cast<size_t>(kQuadChunks) + 1, 0);
#pragma omp parallel for schedule(static)
    for (int64_t k = 0; k < kQuadChunks; ++k) {
        uint64_t loops = 0;
        for (size_t i = chunk_begin(k); i < chunk_begin(k + 1); ++i)
            if (poly_sizes[i] >= 1) loops += static_cast<uint64_t>(poly_sizes[i]);
        chunk_first[size_t(k) + 1] = loops;
    }
    for (int64_t k = 0; k < kQuadChunks; ++k) chunk_first[size_t(k) + 1] += chunk_first[size_t(k)];
#pragma omp parallel for schedule(dynamic, 4)
    for (int64_t k = 0; k < kQuadChunks; ++k) decide(chunk_begin(k), chunk_begin(k + 1), chunk_first[size_t(k)]);
}

}  // namespace vesk_uv
