// The triangles of a few faces that the stored-layout check of their island
// counts turned over or flat: a mend that moved only those faces' corners
// is refused on that count without a check of the whole island, so it must
// count what the check counts there, and nothing the check lets pass (low
// but counter-clockwise triangles, a needle, a corner not finite).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

constexpr int kSide = 8;  // quads a side

// The corners of grid vertex (x, y) moved by (du, dv) in UV.
void MoveCorner(Builder& b, int x, int y, double du, double dv) {
    size_t l = 0;
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            if (int(std::lround(b.pos[3 * size_t(v)])) == x && int(std::lround(b.pos[3 * size_t(v) + 1])) == y) {
                b.uvs[2 * l] = float(double(b.uvs[2 * l]) + du);
                b.uvs[2 * l + 1] = float(double(b.uvs[2 * l + 1]) + dv);
            }
            ++l;
        }
}

// Every face of the island, and each alone.
std::vector<uint32_t> AllFaces(const HalfEdgeMesh& hem) { return hem.GetIslandFaces(0); }

// The count over the whole island equals the check's turned and flat
// triangles (without and with the margin alike), and so does the sum of
// the counts of each face alone.
void ExpectAsTheCheckCounts(const SharedMesh& m, const HalfEdgeMesh& hem, uint32_t expected) {
    const vesk_uv::StoredIslandVerdict plain = vesk_uv::CheckStoredIsland(m, hem, 0);
    const vesk_uv::StoredIslandVerdict margin = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_EQ(plain.flipped + plain.collapsed, expected);
    EXPECT_EQ(margin.flipped + margin.collapsed - margin.thin, expected);
    EXPECT_EQ(vesk_uv::CountTurnedStoredTriangles(m, hem, AllFaces(hem)), expected);
    uint32_t sum = 0;
    for (uint32_t f : AllFaces(hem)) sum += vesk_uv::CountTurnedStoredTriangles(m, hem, {f});
    EXPECT_EQ(sum, expected);
}

}  // namespace

// A grid of triangles, kSide quads a side, laid out as itself (0.1 a quad).
Builder FlatGrid() { return Grid(GridPatch{.nx = kSide, .ny = kSide, .triangulate = true}); }

HalfEdgeMesh Structure(const SharedMesh& m) {
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, true, 1e-6f));
    EXPECT_EQ(hem.islandCount, 1u);
    return hem;
}

TEST(TurnedStoredTriangles, AnIslandLaidOutRightHasNone) {
    const SharedMesh m = Finish(FlatGrid());
    const HalfEdgeMesh hem = Structure(m);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    ExpectAsTheCheckCounts(m, hem, 0);
}

TEST(TurnedStoredTriangles, ACornerPushedOverItsNeighboursTurnsTheTrianglesTheCheckCounts) {
    Builder b = FlatGrid();
    MoveCorner(b, 4, 4, 0.15, 0.05);
    const SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = Structure(m);
    const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    ASSERT_GT(v.flipped, 0u);
    ExpectAsTheCheckCounts(m, hem, v.flipped + v.collapsed);
    // The faces the check names hold them all; the others none.
    EXPECT_EQ(vesk_uv::CountTurnedStoredTriangles(m, hem, v.badFaces), v.flipped + v.collapsed);
    std::vector<uint32_t> others;
    for (uint32_t f : AllFaces(hem))
        if (!std::binary_search(v.badFaces.begin(), v.badFaces.end(), f)) others.push_back(f);
    EXPECT_EQ(vesk_uv::CountTurnedStoredTriangles(m, hem, others), 0u);
}

TEST(TurnedStoredTriangles, ACornerLaidOnItsNeighbourLeavesTrianglesFlatThatTheCheckCounts) {
    Builder b = FlatGrid();
    MoveCorner(b, 4, 4, 0.1, 0.0);  // onto the corner of (5, 4)
    const SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = Structure(m);
    const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    ASSERT_GT(v.collapsed, 0u);
    ExpectAsTheCheckCounts(m, hem, v.flipped + v.collapsed);
}

TEST(TurnedStoredTriangles, LowTrianglesLaidCounterClockwiseAreNotCounted) {
    Builder b = FlatGrid();
    // The corner of (4, 4) a ten-thousandth of a quad from the line through
    // (3, 4) and (5, 4): the triangles about it are far lower than the margin
    // asks, none turned.
    MoveCorner(b, 4, 4, 0.0, -0.1 + 1e-5);
    const SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = Structure(m);
    const vesk_uv::StoredIslandVerdict margin = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    ASSERT_GT(margin.thin, 0u);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    ExpectAsTheCheckCounts(m, hem, 0);
}

TEST(TurnedStoredTriangles, ATriangleWithACornerNotFiniteIsNotCounted) {
    Builder b = FlatGrid();
    MoveCorner(b, 4, 4, std::numeric_limits<double>::quiet_NaN(), 0.0);
    const SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = Structure(m);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).nonFinite);
    ExpectAsTheCheckCounts(m, hem, 0);
}
