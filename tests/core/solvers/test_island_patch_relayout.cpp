// A spot of an island laid out shrunk (a few triangles far smaller in UV
// than in 3D, their neighbours with them) is laid out anew where it lies:
// the check then finds no low triangle, and the corners outside the patch
// keep their bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_patch_relayout.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

constexpr int kSide = 16;  // quads a side
constexpr int kMiddle = kSide / 2;

// A flat grid of triangles laid out as itself, but for the corners about its
// middle, drawn to it ten thousand times closer.
SharedMesh GridWithShrunkSpot() {
    Builder b = Grid(GridPatch{.nx = kSide, .ny = kSide, .triangulate = true});
    size_t l = 0;
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            const double x = b.pos[3 * size_t(v)], y = b.pos[3 * size_t(v) + 1];
            if (std::abs(x - kMiddle) <= 1 && std::abs(y - kMiddle) <= 1) {
                b.uvs[2 * l] = float(0.1 * (kMiddle + 1e-4 * (x - kMiddle)));
                b.uvs[2 * l + 1] = float(0.1 * (kMiddle + 1e-4 * (y - kMiddle)));
            }
            ++l;
        }
    return Finish(b);
}

}  // namespace

TEST(IslandPatchRelayout, ShrunkSpotLaidOutAnewWhereItLies) {
    for (const vesk_uv::PatchWeights weights : {vesk_uv::PatchWeights::Cotangent, vesk_uv::PatchWeights::Uniform}) {
        SCOPED_TRACE(int(weights));
        SharedMesh m = GridWithShrunkSpot();
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
        const vesk_uv::StoredIslandVerdict before = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        ASSERT_GT(before.thin, 0u);
        ASSERT_EQ(before.flipped, 0u);
        const std::vector<float> uvsBefore = m.uvs;
        ASSERT_TRUE(vesk_uv::RelayPatchWhereItLies(m, hem, 0, before.badFaces, 4, weights));
        const vesk_uv::StoredIslandVerdict after = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        EXPECT_TRUE(after.Valid());
        EXPECT_EQ(after.thin, 0u);
        // Corners well away from the spot (beyond the patch's rings) and the
        // border keep their bits.
        for (uint32_t l = 0; l < m.L; ++l) {
            const int32_t v = (*m.loop_verts)[l];
            const int x = int((*m.positions)[3 * size_t(v)]), y = int((*m.positions)[3 * size_t(v) + 1]);
            if (std::abs(x - kMiddle) > 7 || std::abs(y - kMiddle) > 7 || x == 0 || y == 0 || x == kSide || y == kSide) {
                EXPECT_EQ(std::memcmp(&m.uvs[2 * l], &uvsBefore[2 * l], 2 * sizeof(float)), 0);
            }
        }
    }
}
