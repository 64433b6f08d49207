// A slit cut into a kept layout leaves its two sides on one another; they
// are parted by a hair, each side into its own triangles, so that a relax
// sees a border that does not cross itself.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/slit_sides.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

struct SlitCase {
    int n;       // cells a side
    int column;  // the slit runs up this column line from the bottom side
    int length;  // edges long
    bool quads;  // cells as quads, else two triangles each
    float lean;  // each row's corners moved along x by this times its row (a sheared layout)
};

// An n x n grid laid out as itself (sheared by `lean`), with seams on the
// column line `column` from the bottom side up `length` edges.
SharedMesh SlitGrid(const SlitCase& c) {
    Builder b;
    const int n = c.n;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i, j, 0.1 * std::sin(0.7 * i + 0.3 * j));
    auto id = [n](int i, int j) { return int32_t(j * (n + 1) + i); };
    auto uv = [&](int32_t v) {
        const int i = v % (n + 1), j = v / (n + 1);
        b.uvs.push_back(float(i) + c.lean * float(j));
        b.uvs.push_back(float(j));
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = id(i, j), r = id(i + 1, j), t = id(i + 1, j + 1), l = id(i, j + 1);
            std::vector<std::vector<int32_t>> faces;
            if (c.quads) faces = {{a, r, t, l}};
            else faces = {{a, r, t}, {a, t, l}};
            for (const auto& f : faces) {
                b.polys.push_back(f);
                for (int32_t v : f) uv(v);
            }
        }
    for (int j = 0; j < c.length; ++j) b.seams.emplace_back(id(c.column, j), id(c.column, j + 1));
    return Finish(b);
}

// Twice the UV area of every corner's triangle (the corner and its two
// neighbours in its face), by loop.
std::vector<double> CornerAreas(const SharedMesh& m, const HalfEdgeMesh& hem) {
    std::vector<double> out(hem.halfEdges.size(), 0.0);
    for (uint32_t l = 0; l < hem.halfEdges.size(); ++l) {
        const uint32_t a = hem.halfEdges[l].next, b = hem.halfEdges[l].prev;
        const double pu = m.uvs[2 * l], pv = m.uvs[2 * l + 1];
        out[l] = (m.uvs[2 * a] - pu) * (m.uvs[2 * b + 1] - pv) - (m.uvs[2 * a + 1] - pv) * (m.uvs[2 * b] - pu);
    }
    return out;
}

}  // namespace

TEST(SlitSides, ASlitsSidesArePartedIntoTheirOwnTrianglesAndNothingElseMoves) {
    const SlitCase cases[] = {
        {8, 4, 3, false, 0.0f},
        {8, 4, 3, true, 0.0f},
        {10, 2, 7, false, 0.3f},
        {10, 7, 1, true, -0.2f},
    };
    for (const SlitCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " column " << c.column << " length " << c.length
                                          << (c.quads ? " quads" : " triangles"));
        SharedMesh m = SlitGrid(c);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        // The slit's sides lie on one another: the border meets itself.
        EXPECT_GT(vesk_uv::CheckStoredIsland(m, hem, 0).crossings, 0u);
        const std::vector<float> before = m.uvs;
        const std::vector<double> areas = CornerAreas(m, hem);

        // Each side's corners but the tip's: two a slit edge.
        EXPECT_EQ(vesk_uv::PartSidesLaidTogether(m, hem, 0, 0.02), uint32_t(2 * c.length));
        const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0);
        EXPECT_TRUE(v.Valid()) << "crossings " << v.crossings << " flipped " << v.flipped << " bent " << v.bentQuads;
        const std::vector<double> after = CornerAreas(m, hem);
        const int n = c.n;
        for (uint32_t l = 0; l < hem.halfEdges.size(); ++l) {
            EXPECT_GE(after[l], 0.5 * areas[l]) << l;
            const uint32_t vert = hem.halfEdges[l].vertex;
            const int i = int(vert) % (n + 1), j = int(vert) / (n + 1);
            const bool onSlit = i == c.column && j < c.length;
            if (!onSlit) {
                EXPECT_EQ(m.uvs[2 * l], before[2 * l]) << l;
                EXPECT_EQ(m.uvs[2 * l + 1], before[2 * l + 1]) << l;
            } else {
                // A hair, not a step: far under a cell.
                EXPECT_LT(std::hypot(m.uvs[2 * l] - before[2 * l], m.uvs[2 * l + 1] - before[2 * l + 1]), 0.05) << l;
            }
        }
        // Parted sides are no longer on one another: a second call moves
        // nothing.
        const std::vector<float> parted = m.uvs;
        EXPECT_EQ(vesk_uv::PartSidesLaidTogether(m, hem, 0, 0.02), 0u);
        EXPECT_EQ(m.uvs, parted);
    }
}

TEST(SlitSides, AnIslandWithoutASlitIsLeftAsItIs) {
    SharedMesh m = SlitGrid({6, 3, 0, false, 0.1f});
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    const std::vector<float> before = m.uvs;
    EXPECT_EQ(vesk_uv::PartSidesLaidTogether(m, hem, 0, 0.02), 0u);
    EXPECT_EQ(m.uvs, before);
}
