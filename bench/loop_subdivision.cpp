/*
 * Splits every triangle into four and smooths the result in one pass over the sorted triangle
 * sides. Equal edges end up next to each other in the sort, so each run of sides yields one new
 * point and adds to per-vertex sums. Those sums then move the old points. All reads come from the
 * input positions, so the order of edges and vertices does not affect the weights.
 */
#include "bench/loop_subdivision.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "tests/support/mesh_builders.h"

namespace plyra::bench {

namespace {

using Tri = std::array<int32_t, 3>;

// A quad with corners 0 1 2 3 gives (0,1,2) and (0,2,3), keeping the winding. A polygon of fewer
// than three corners gives nothing, but its corners are still stepped over.
std::vector<Tri> FanTriangles(const SharedMesh& m) {
    std::vector<Tri> tris;
    tris.reserve(m.L);
    const std::vector<int32_t>& lv = *m.loop_verts;
    size_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        for (int32_t k = 1; k + 1 < n; ++k) tris.push_back({lv[loop], lv[loop + size_t(k)], lv[loop + size_t(k) + 1]});
        loop += size_t(n);
    }
    return tris;
}

struct Side {
    uint64_t key;   // the edge's ends, smaller first
    uint32_t side;  // 3 * triangle + corner of the side's start
};

}  // namespace

SharedMesh LoopSubdivide(const SharedMesh& mesh) {
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<Tri> tris = FanTriangles(mesh);
    const size_t V = mesh.V, T = tris.size();

    std::vector<Side> sides(3 * T);
    for (size_t t = 0; t < T; ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = uint32_t(tris[t][k]), b = uint32_t(tris[t][(k + 1) % 3]);
            // Edge 5 to 2 and edge 2 to 5 both get the key (2 << 32) | 5, so neighbours match
            // whatever their winding.
            sides[3 * t + k] = {(uint64_t(std::min(a, b)) << 32) | std::max(a, b), uint32_t(3 * t + k)};
        }
    std::sort(sides.begin(), sides.end(),
              [](const Side& x, const Side& y) { return x.key != y.key ? x.key < y.key : x.side < y.side; });

    // One new point per edge; the edge of every triangle side.
    std::vector<uint32_t> edgeOf(3 * T);
    std::vector<double> edgePoint;
    std::vector<double> ringSum(3 * V, 0.0), creaseSum(3 * V, 0.0);
    std::vector<uint32_t> valence(V, 0), creases(V, 0);
    auto P = [&](uint32_t v, int c) { return double(pos[3 * size_t(v) + c]); };
    for (size_t i = 0; i < sides.size();) {
        size_t j = i;
        while (j < sides.size() && sides[j].key == sides[i].key) ++j;
        // Three coordinates are pushed per edge, so the size before pushing gives this edge's
        // index.
        const uint32_t e = uint32_t(edgePoint.size() / 3);
        const uint32_t a = uint32_t(sides[i].key >> 32), b = uint32_t(sides[i].key & 0xFFFFFFFFu);
        const bool crease = j - i != 2;
        for (size_t s = i; s < j; ++s) edgeOf[sides[s].side] = e;
        for (int c = 0; c < 3; ++c) {
            double p = 0.5 * (P(a, c) + P(b, c));
            if (!crease) {
                const uint32_t s0 = sides[i].side, s1 = sides[i + 1].side;
                // The corner across from a side is two steps past its start: side 7 is triangle 2,
                // corner 1, so the opposite corner is 0.
                const uint32_t o0 = uint32_t(tris[s0 / 3][(s0 % 3 + 2) % 3]);
                const uint32_t o1 = uint32_t(tris[s1 / 3][(s1 % 3 + 2) % 3]);
                p = 0.375 * (P(a, c) + P(b, c)) + 0.125 * (P(o0, c) + P(o1, c));
            }
            edgePoint.push_back(p);
            ringSum[3 * a + c] += P(b, c);
            ringSum[3 * b + c] += P(a, c);
            if (crease) {
                creaseSum[3 * a + c] += P(b, c);
                creaseSum[3 * b + c] += P(a, c);
            }
        }
        ++valence[a];
        ++valence[b];
        if (crease) ++creases[a], ++creases[b];
        i = j;
    }

    auto t = std::make_shared<MeshTopology3D>();
    const size_t E = edgePoint.size() / 3;
    t->positions.resize(3 * (V + E));
    for (size_t v = 0; v < V; ++v)
        for (int c = 0; c < 3; ++c) {
            const double x = P(uint32_t(v), c);
            double y = x;
            if (valence[v] > 0 && creases[v] == 0) {
                const double n = valence[v];
                const double w = 0.375 + 0.25 * std::cos(2.0 * std::numbers::pi / n);
                // With six neighbours w is 0.5 and beta 0.0625, so the point keeps 0.625 of
                // itself.
                const double beta = (0.625 - w * w) / n;
                y = (1.0 - n * beta) * x + beta * ringSum[3 * v + c];
            } else if (creases[v] == 2) {
                y = 0.75 * x + 0.125 * creaseSum[3 * v + c];
            }
            t->positions[3 * v + c] = float(y);
        }
    for (size_t e = 0; e < E; ++e)
        for (int c = 0; c < 3; ++c) t->positions[3 * (V + e) + c] = float(edgePoint[3 * e + c]);

    t->poly_sizes.assign(4 * T, 3);
    t->loop_verts.reserve(12 * T);
    for (size_t k = 0; k < T; ++k) {
        const int32_t a = tris[k][0], b = tris[k][1], c = tris[k][2];
        // Edge points are stored after the V old points, hence the offset.
        const int32_t ab = int32_t(V + edgeOf[3 * k]), bc = int32_t(V + edgeOf[3 * k + 1]),
                      ca = int32_t(V + edgeOf[3 * k + 2]);
        // Three corner triangles, then the middle one, all wound like the parent.
        for (int32_t v : {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca}) t->loop_verts.push_back(v);
    }
    return plyra::test::SealTables(std::move(t));
}

}  // namespace plyra::bench
