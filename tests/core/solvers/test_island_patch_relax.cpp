// A spot of an island laid out shrunk (a few triangles far smaller in UV
// than in 3D, their neighbours with them) is relaxed where it lies, its
// share of the island's border free: the check then finds no low triangle,
// and the corners outside the patch keep their bits. A spot on the border
// is the one a relay that holds the border as it lies leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_patch_relax.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

constexpr int kSide = 16;  // quads a side

struct Spot {
    const char* name;
    int x, y;  // the grid corner the spot is drawn to
};

// A flat grid of triangles laid out as itself, but for the corners within
// one of (x, y), drawn to it ten thousand times closer.
SharedMesh GridWithShrunkSpot(const Spot& s) {
    Builder b = Grid(GridPatch{.nx = kSide, .ny = kSide, .triangulate = true});
    size_t l = 0;
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            const double x = b.pos[3 * size_t(v)], y = b.pos[3 * size_t(v) + 1];
            if (std::abs(x - s.x) <= 1 && std::abs(y - s.y) <= 1) {
                b.uvs[2 * l] = float(0.1 * (s.x + 1e-4 * (x - s.x)));
                b.uvs[2 * l + 1] = float(0.1 * (s.y + 1e-4 * (y - s.y)));
            }
            ++l;
        }
    return Finish(b);
}

}  // namespace

TEST(IslandPatchRelax, ShrunkSpotRelaxedWhereItLies) {
    const Spot spots[] = {
        {"inside", kSide / 2, kSide / 2},
        {"on the border", kSide / 2, 0},
        {"at a corner of the border", 0, 0},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.name);
        SharedMesh m = GridWithShrunkSpot(s);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
        const vesk_uv::StoredIslandVerdict before = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        ASSERT_GT(before.thin, 0u);
        ASSERT_EQ(before.flipped, 0u);
        const std::vector<float> uvsBefore = m.uvs;
        ASSERT_TRUE(vesk_uv::RelaxPatchWhereItLies(m, hem, 0, before.badFaces, 2));
        const vesk_uv::StoredIslandVerdict after = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        EXPECT_TRUE(after.Valid());
        EXPECT_EQ(after.thin, 0u);
        EXPECT_EQ(after.crossings, 0u);
        // Corners beyond the patch's rings keep their bits.
        for (uint32_t l = 0; l < m.L; ++l) {
            const int32_t v = (*m.loop_verts)[l];
            const int x = int((*m.positions)[3 * size_t(v)]), y = int((*m.positions)[3 * size_t(v) + 1]);
            if (std::abs(x - s.x) > 4 || std::abs(y - s.y) > 4) {
                EXPECT_EQ(std::memcmp(&m.uvs[2 * l], &uvsBefore[2 * l], 2 * sizeof(float)), 0);
            }
        }
    }
}
