// Completion of open seam loops on a regular quad grid.

#include <gtest/gtest.h>

#include "core/seams/auto_seamer.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;

constexpr int N = 12;

struct GridCase {
    SharedMesh mesh = FlatGrid(N, N);
    SelectionState sel;
    int32_t V(int i, int j) const { return GridVertex(N, i, j); }
    // Seam along row j from column i0 to i1 (either order).
    void Row(int j, int i0, int i1) {
        for (int i = std::min(i0, i1); i < std::max(i0, i1); ++i) plyra::test::SetSeam(mesh, V(i, j), V(i + 1, j));
    }
    void Column(int i, int j0, int j1) {
        for (int j = std::min(j0, j1); j < std::max(j0, j1); ++j) plyra::test::SetSeam(mesh, V(i, j), V(i, j + 1));
    }
    bool IsSeam(int i0, int j0, int i1, int j1) const { return mesh.seams[size_t(EdgeOf(mesh, V(i0, j0), V(i1, j1)))] != 0; }
    SeamLoopCompletion Run(int gap) {
        sel.BuildTopology(mesh, true);
        return AutoSeamer::CompleteSeamLoops(mesh, sel, gap);
    }
};

TEST(CompleteSeamLoops, BridgesAGapOfThreeAlongTheGridLine) {
    GridCase g;
    g.Row(6, 0, 4);
    g.Row(6, 12, 7);
    const SeamLoopCompletion c = g.Run(12);
    EXPECT_EQ(c.gapsCompleted, 1u);
    EXPECT_EQ(c.edgesAdded, 3u);
    EXPECT_EQ(c.openEndsFound, 2u);
    EXPECT_EQ(c.openEndsRemaining, 0u);
    ASSERT_EQ(c.addedEdges.size(), 3u);
    for (int i = 4; i < 7; ++i) EXPECT_TRUE(g.IsSeam(i, 6, i + 1, 6)) << i;
}

TEST(CompleteSeamLoops, SmallGapLimitsAndDegenerateInputs) {
    {  // Max gap 2: nothing within reach.
        GridCase g;
        g.Row(6, 0, 4);
        g.Row(6, 12, 7);
        const SeamLoopCompletion c = g.Run(2);
        EXPECT_EQ(c.gapsCompleted, 0u);
        EXPECT_EQ(c.edgesAdded, 0u);
        EXPECT_EQ(c.openEndsFound, 2u);
        EXPECT_EQ(c.openEndsRemaining, 2u);
    }
    {  // Max gap 0 behaves as 1 and 100 as 32.
        GridCase a, b;
        a.Row(6, 0, 4);
        a.Row(6, 12, 7);
        b.Row(6, 0, 4);
        b.Row(6, 12, 7);
        EXPECT_EQ(a.Run(0).edgesAdded, 0u);
        EXPECT_EQ(b.Run(100).edgesAdded, 3u);
    }
    {  // A chain from border to border has no open end.
        GridCase g;
        g.Row(6, 0, 12);
        const SeamLoopCompletion c = g.Run(12);
        EXPECT_EQ(c.openEndsFound, 0u);
        EXPECT_EQ(c.gapsCompleted, 0u);
    }
    {  // No seams at all.
        GridCase g;
        const SeamLoopCompletion c = g.Run(12);
        EXPECT_EQ(c.openEndsFound + c.gapsCompleted + c.edgesAdded + c.openEndsRemaining, 0u);
        EXPECT_TRUE(c.addedEdges.empty());
    }
    {  // Empty mesh.
        SharedMesh empty;
        SelectionState sel;
        EXPECT_EQ(AutoSeamer::CompleteSeamLoops(empty, sel, 12).openEndsFound, 0u);
    }
}

TEST(CompleteSeamLoops, HiddenPolygonsBlockBridges) {
    GridCase g;
    g.Row(6, 0, 4);
    g.Row(6, 12, 7);
    g.sel.BuildTopology(g.mesh, true);
    // Hide the two rows of quads on both sides of the gap.
    for (int j = 5; j <= 6; ++j)
        for (int i = 4; i <= 6; ++i) {
            g.sel.poly_hidden[size_t(j * N + i)] = 1;
            ++g.sel.hidden_poly_count;
        }
    const SeamLoopCompletion c = AutoSeamer::CompleteSeamLoops(g.mesh, g.sel, 12);
    for (int i = 4; i < 7; ++i) EXPECT_FALSE(g.IsSeam(i, 6, i + 1, 6)) << i;
    for (uint32_t e : c.addedEdges) {
        // Every added edge keeps a visible polygon.
        bool visible = false;
        for (uint32_t l : g.sel.GetEdgeLoops(e)) visible = visible || !g.sel.poly_hidden[g.sel.loop_poly[l]];
        EXPECT_TRUE(visible) << e;
    }
}

TEST(CompleteSeamLoops, TwoEndsOnOneThirdTheCheaperWins) {
    GridCase g;
    g.Row(6, 0, 4);      // end A at (4, 6), three edges from T
    g.Row(6, 12, 7);     // end T at (7, 6)
    g.Column(7, 12, 10); // end B at (7, 10), four edges above T
    const SeamLoopCompletion c = g.Run(12);
    EXPECT_EQ(c.openEndsFound, 3u);
    for (int i = 4; i < 7; ++i) EXPECT_TRUE(g.IsSeam(i, 6, i + 1, 6)) << i;
    // T took one bridge only: the column above it stays open.
    EXPECT_FALSE(g.IsSeam(7, 6, 7, 7));
    uint32_t degreeT = 0;
    for (uint32_t e = 0; e < g.mesh.E; ++e)
        if (g.mesh.seams[e] && ((*g.mesh.edges)[2 * e] == g.V(7, 6) || (*g.mesh.edges)[2 * e + 1] == g.V(7, 6)))
            ++degreeT;
    EXPECT_EQ(degreeT, 2u);
}

}  // namespace
