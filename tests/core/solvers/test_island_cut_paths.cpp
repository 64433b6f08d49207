// The guarantee's short cuts, each a path of welded edges between places of
// an island's border: a slit from the border to the most curved corner of
// some faces (the island stays one piece, its border one loop longer by the
// slit's two sides), and a path that joins a hole to the outer border.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// A 6 x 6 grid of quads whose vertex (cx, cy) rises into a cone, by
// default the middle one into a sharp cone.
SharedMesh ConeGrid(int cx = 3, int cy = 3, double height = 8.0) {
    Builder b;
    for (int y = 0; y <= 6; ++y)
        for (int x = 0; x <= 6; ++x) b.AddVertex(x, y, x == cx && y == cy ? height : 0.0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) b.polys.push_back({y * 7 + x, y * 7 + x + 1, (y + 1) * 7 + x + 1, (y + 1) * 7 + x});
    return Finish(b);
}

uint32_t SeamCount(const SharedMesh& m) {
    uint32_t n = 0;
    for (uint8_t s : m.seams) n += s != 0;
    return n;
}

TEST(IslandCutPaths, ASlitRunsFromTheBorderToTheConeAndKeepsOnePiece) {
    SharedMesh m = ConeGrid();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_EQ(vesk_uv::IslandBorderLoops(hem, 0).size(), 1u);
    // The four quads around the cone's apex (polygons 14, 15, 20, 21).
    const uint32_t set = vesk_uv::CutSlitToWorstCone(m, hem, 0, {14, 15, 20, 21});
    // The nearest border is three edges from the apex.
    EXPECT_EQ(set, 3u);
    EXPECT_EQ(SeamCount(m), 3u);
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    EXPECT_EQ(cut.islandCount, 1u);
    const auto loops = vesk_uv::IslandBorderLoops(cut, 0);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 24u + 2u * 3u);
}

TEST(IslandCutPaths, ADeepSlitRunsToTheGroundsCornerFarthestFromTheBorder) {
    // A 6 x 6 grid of quads with a cone one edge in from a corner: the slit
    // to the most curved corner is one edge long; the deep one runs three
    // edges to the middle vertex, the only corner three edges in.
    std::vector<uint32_t> all(36);
    for (uint32_t f = 0; f < 36; ++f) all[f] = f;
    for (const auto end : {vesk_uv::SlitEnd::MostCurved, vesk_uv::SlitEnd::Deepest}) {
        SharedMesh m = ConeGrid(1, 1, 1.5);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        const uint32_t set = vesk_uv::CutSlitsToWorstCones(m, hem, 0, {all}, 0.0, end);
        const int32_t apex = end == vesk_uv::SlitEnd::Deepest ? 3 * 7 + 3 : 1 * 7 + 1;
        EXPECT_EQ(set, end == vesk_uv::SlitEnd::Deepest ? 3u : 1u);
        uint32_t atApex = 0;
        for (uint32_t e = 0; e < m.E; ++e)
            if (m.seams[e] && ((*m.edges)[2 * e] == apex || (*m.edges)[2 * e + 1] == apex)) ++atApex;
        EXPECT_EQ(atApex, 1u);
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        EXPECT_EQ(cut.islandCount, 1u);
    }
}

TEST(IslandCutPaths, AHoleIsJoinedToTheBorderByItsShortestPath) {
    // A 7 x 7 grid without its middle quad: one hole, two border loops; the
    // hole lies three edges from the outer border.
    Builder b;
    for (int y = 0; y <= 7; ++y)
        for (int x = 0; x <= 7; ++x) b.AddVertex(x, y, 0.1 * std::sin(x + y));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            if (!(x == 3 && y == 3)) b.polys.push_back({y * 8 + x, y * 8 + x + 1, (y + 1) * 8 + x + 1, (y + 1) * 8 + x});
    SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(vesk_uv::IslandBorderLoops(hem, 0).size(), 2u);
    EXPECT_EQ(vesk_uv::CutHolesOpen(m, hem, 0), 3u);
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    EXPECT_EQ(cut.islandCount, 1u);
    EXPECT_EQ(vesk_uv::IslandBorderLoops(cut, 0).size(), 1u);
}

}  // namespace
