// A spot of an island laid out shrunk (a few triangles far smaller in UV
// than in 3D, their neighbours with them) is laid out anew, or relaxed with
// its share of the island's border free, where it lies: the check then
// finds no low triangle, and the corners outside the patch keep their bits.
// A spot on the border is the one a relay that holds the border leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_patch_relax.h"
#include "core/solvers/unwrap/island_patch_relayout.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

constexpr int kSide = 16;  // quads a side
constexpr int kMiddle = kSide / 2;
// Quads a side of a grid whose island the relax with the border free takes
// (more wedges than it leaves to a new layout).
constexpr int kRelaxedSide = 40;

// A flat grid of triangles, `side` quads a side, laid out as itself, but for
// the corners within one of the grid corner (sx, sy), drawn to it ten
// thousand times closer.
SharedMesh GridWithShrunkSpot(int sx = kMiddle, int sy = kMiddle, int side = kSide) {
    Builder b = Grid(GridPatch{.nx = side, .ny = side, .triangulate = true});
    size_t l = 0;
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            const double x = b.pos[3 * size_t(v)], y = b.pos[3 * size_t(v) + 1];
            if (std::abs(x - sx) <= 1 && std::abs(y - sy) <= 1) {
                b.uvs[2 * l] = float(0.1 * (sx + 1e-4 * (x - sx)));
                b.uvs[2 * l + 1] = float(0.1 * (sy + 1e-4 * (y - sy)));
            }
            ++l;
        }
    return Finish(b);
}

// The grid's single island and the verdict with the margin of its layout as
// it came: right, with low triangles and no flip.
vesk_uv::StoredIslandVerdict ShrunkAsItCame(SharedMesh& m, HalfEdgeMesh& hem) {
    EXPECT_TRUE(hem.Build(m, {}, true, 1e-6f));
    EXPECT_EQ(hem.islandCount, 1u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_GT(v.thin, 0u);
    EXPECT_EQ(v.flipped, 0u);
    return v;
}

// No low triangle left, and the corners farther than `far` from (sx, sy)
// (and, with `border`, the border of the grid of `side` quads a side) keep
// the bits of `before`.
void ExpectMendedWhereItLies(const SharedMesh& m, const HalfEdgeMesh& hem, const std::vector<float>& before, int sx,
                             int sy, int far, bool border, int side = kSide) {
    const vesk_uv::StoredIslandVerdict after = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_TRUE(after.Valid());
    EXPECT_EQ(after.thin, 0u);
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        const int x = int((*m.positions)[3 * size_t(v)]), y = int((*m.positions)[3 * size_t(v) + 1]);
        const bool onBorder = x == 0 || y == 0 || x == side || y == side;
        if (std::abs(x - sx) > far || std::abs(y - sy) > far || (border && onBorder)) {
            EXPECT_EQ(std::memcmp(&m.uvs[2 * l], &before[2 * l], 2 * sizeof(float)), 0);
        }
    }
}

}  // namespace

TEST(IslandPatchRelayout, ShrunkSpotLaidOutAnewWhereItLies) {
    for (const vesk_uv::PatchWeights weights : {vesk_uv::PatchWeights::Cotangent, vesk_uv::PatchWeights::Uniform}) {
        SCOPED_TRACE(int(weights));
        SharedMesh m = GridWithShrunkSpot();
        HalfEdgeMesh hem;
        const vesk_uv::StoredIslandVerdict before = ShrunkAsItCame(m, hem);
        const std::vector<float> uvsBefore = m.uvs;
        ASSERT_TRUE(vesk_uv::RelayPatchWhereItLies(m, hem, 0, before.badFaces, 4, weights));
        // Corners well away from the spot (beyond the patch's rings) and the
        // border keep their bits.
        ExpectMendedWhereItLies(m, hem, uvsBefore, kMiddle, kMiddle, 7, true);
    }
}

TEST(IslandPatchRelax, ShrunkSpotRelaxedWhereItLiesBorderFree) {
    struct Spot {
        const char* name;
        int x, y;  // the grid corner the spot is drawn to
    };
    constexpr int kHalf = kRelaxedSide / 2;
    const Spot spots[] = {
        {"inside", kHalf, kHalf},
        {"on the border", kHalf, 0},
        {"at a corner of the border", 0, 0},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.name);
        SharedMesh m = GridWithShrunkSpot(s.x, s.y, kRelaxedSide);
        HalfEdgeMesh hem;
        const vesk_uv::StoredIslandVerdict before = ShrunkAsItCame(m, hem);
        const std::vector<float> uvsBefore = m.uvs;
        ASSERT_TRUE(vesk_uv::RelaxPatchWhereItLies(m, hem, 0, before.badFaces, 2));
        // Corners beyond the patch's rings keep their bits; its share of
        // the border moves.
        ExpectMendedWhereItLies(m, hem, uvsBefore, s.x, s.y, 4, false, kRelaxedSide);
    }
    // A small island is left to a new layout: nothing moves.
    SharedMesh m = GridWithShrunkSpot(kMiddle, 0);
    HalfEdgeMesh hem;
    const vesk_uv::StoredIslandVerdict before = ShrunkAsItCame(m, hem);
    const std::vector<float> uvsBefore = m.uvs;
    EXPECT_FALSE(vesk_uv::RelaxPatchWhereItLies(m, hem, 0, before.badFaces, 2));
    EXPECT_EQ(m.uvs, uvsBefore);
}
