// Developable sheets come back as they are: a flat strip, a quarter annulus,
// a flat sheet and a cylinder opened by one seam are each laid out as one
// island, uncut, isometric and valid, whichever flattening their size takes
// (the exact conformal solve, the iterative one from their plane, or from a
// convex embedding where their plane folds them). The large sizes are in
// the unwrap benchmark.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/sheet_meshes.h"

using plyra::test::Sheet;
using plyra::test::SheetShape;

TEST(UnwrapSheets, DevelopableSheetsComeBackIsometricInOnePiece) {
    struct Case {
        const char* name;
        SheetShape shape;
        int w, h;
    };
    const Case cases[] = {
        {"strip 2500 x 4", SheetShape::Flat, 2500, 4},
        {"quarter annulus 2500 x 4", SheetShape::QuarterAnnulus, 2500, 4},
        {"strip 6000 x 4", SheetShape::Flat, 6000, 4},
        {"sheet 170 x 170", SheetShape::Flat, 170, 170},
        {"cylinder 400 x 64 opened", SheetShape::OpenCylinder, 400, 64},
    };
    for (const Case& c : cases) {
        SharedMesh m = Sheet(c.shape, c.w, c.h);
        const std::vector<uint8_t> seams = m.seams;
        SelectionState sel;
        sel.BuildTopology(m, false);
        UnwrapReport report;
        ASSERT_TRUE(ConformalUnwrapper::Unwrap(m, sel, 32, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &report))
            << c.name;
        EXPECT_EQ(report.cutIslands, 0u) << c.name;
        EXPECT_EQ(report.cutEdges, 0u) << c.name;
        EXPECT_EQ(report.invalidIslands, 0u) << c.name;
        EXPECT_EQ(m.seams, seams) << c.name;
        const plyra::judge::LayoutVerdict v = plyra::judge::JudgeMeshLayout(m);
        EXPECT_EQ(v.islands, 1u) << c.name;
        EXPECT_TRUE(v.valid) << c.name;
        EXPECT_LE(v.symDirichletMean, 4.002) << c.name;
        EXPECT_LE(v.symDirichletP99, 4.01) << c.name;
    }
}

// The check's margin is a share of the island's size, which for a long
// strip is set by its area, not its length: a strip sixty thousand times
// longer than wide, laid out as it lies, passes with the margin, where a
// share of its diagonal would exceed its width. Two sides that meet still
// fail.
TEST(UnwrapSheets, ALongStripLaidOutAsItLiesPassesTheMargin) {
    SharedMesh m = Sheet(SheetShape::Flat, 60000, 1);
    const std::vector<float>& P = *m.positions;
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        m.uvs[2 * l] = P[3 * size_t(v)] * 1e-4f;
        m.uvs[2 * l + 1] = P[3 * size_t(v) + 1] * 1e-4f;
    }
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin);
    EXPECT_TRUE(v.Valid());
    EXPECT_GT(v.gap, 0.0);
    EXPECT_LT(v.gap, 1e-2 * 1e-4);

    // The far end's top corners pushed down onto the bottom side: the two
    // long sides meet.
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v2 = (*m.loop_verts)[l];
        if (P[3 * size_t(v2)] >= 59990.0f && P[3 * size_t(v2) + 1] > 0.5f) m.uvs[2 * l + 1] = 0.0f;
    }
    EXPECT_FALSE(vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
}
