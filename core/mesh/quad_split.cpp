#include "core/mesh/quad_split.h"

#include <algorithm>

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
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> targets;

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
        if (edges.size() >= 2) {
            const size_t pairs = edges.size() / 2;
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

    uint64_t first = 0;
    for (size_t i = 0; i < P; ++i) {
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
}

}  // namespace vesk_uv
