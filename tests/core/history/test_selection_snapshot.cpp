/*
 * Checks how a selection is captured into a SelectionUndoSnapshot, compared and restored. Tests
 * build a grid, select elements, capture, change the live selection and restore, then look at
 * counts and flags. A capture holds the selection either as index lists or as byte masks, with
 * uses_lists naming the form; lists are taken while four times the selected count stays below the
 * element count. Equality and Matches look at form and mode too, so the same elements in the other
 * form compare unequal.
 */
#include <gtest/gtest.h>

#include "core/history/selection_undo_snapshot.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {


// A w by h grid has w * h polygons and (w + 1) * (h + 1) vertices, so 40 x 25 gives 1000 and 41 *
// 26 = 1066. The mesh is built before the selection, which takes its topology from it.
struct Grid {
    SharedMesh mesh;
    SelectionState sel;
    Grid(uint32_t w, uint32_t h) {
        mesh = plyra::test::MakeGrid(w, h, {.uvScale = 0.1f, .meshId = 1000, .defaultObject = true});
        sel.BuildTopology(mesh, false);
    }
};

TEST(SelectionSnapshot, NothingSelected) {
    Grid g(3, 3);
    const SelectionUndoSnapshot s = SelectionUndoSnapshot::Capture(g.sel);
    // With nothing selected, 4 * 0 is below the 9 polygons of this grid, so the list form is
    // chosen with empty lists.
    EXPECT_EQ(s.uses_lists, 1);
    EXPECT_EQ(s.mode, static_cast<int32_t>(g.sel.element_mode));
    EXPECT_TRUE(s.poly_indices.empty() && s.edge_indices.empty() && s.vert_indices.empty());
    EXPECT_TRUE(s.poly_mask.empty() && s.edge_mask.empty() && s.vert_mask.empty());
    g.sel.SelectPoly(2, true);
    g.sel.SelectVert(5, true);
    // Restoring an empty snapshot has to clear what was picked since, not merely add nothing.
    s.Restore(g.sel, g.mesh, false);
    EXPECT_EQ(g.sel.selected_poly_count, 0u);
    EXPECT_EQ(g.sel.selected_vert_count, 0u);
}

TEST(SelectionSnapshot, FormChoice) {
    struct Case {
        uint32_t w, h, polys;  // first `polys` polygons selected
        uint8_t lists;
    };
    // The rows sit on both sides of a strict comparison: with <= instead of <, the 4 x 1 row and
    // the 250 polygon row would turn into lists.
    const Case cases[] = {
        {4, 1, 1, 0},      // 4 * 1 is not less than 4
        {5, 1, 1, 1},      // 4 * 1 < 5
        {40, 25, 249, 1},  // 996 < 1000
        {40, 25, 250, 0},
    };
    for (const Case& c : cases) {
        Grid g(c.w, c.h);
        for (uint32_t p = 0; p < c.polys; ++p) g.sel.SelectPoly(p, true);
        const SelectionUndoSnapshot s = SelectionUndoSnapshot::Capture(g.sel);
        EXPECT_EQ(s.uses_lists, c.lists) << c.w << "x" << c.h << " " << c.polys;
        if (c.lists) {
            EXPECT_EQ(s.poly_indices.size(), c.polys);
            EXPECT_TRUE(s.poly_mask.empty());
        } else {
            EXPECT_EQ(s.poly_mask, g.sel.poly_selected);
            EXPECT_TRUE(s.poly_indices.empty());
        }
    }
}

TEST(SelectionSnapshot, OneDenseKindSwitchesAllToMasks) {
    Grid g(40, 25);  // 1000 polygons, 1066 vertices
    // Ten vertices alone would fit lists, since 40 < 1066, but 300 polygons give 1200, which is
    // not below 1000. One flag covers all three kinds, so the vertices go into a mask as well.
    for (uint32_t v = 0; v < 10; ++v) g.sel.SelectVert(v * 7, true);
    for (uint32_t p = 0; p < 300; ++p) g.sel.SelectPoly(p * 3, true);
    const SelectionUndoSnapshot s = SelectionUndoSnapshot::Capture(g.sel);
    EXPECT_EQ(s.uses_lists, 0);
    EXPECT_EQ(s.poly_mask, g.sel.poly_selected);
    EXPECT_EQ(s.vert_mask, g.sel.vert_selected);
    // A kind with nothing selected keeps an empty mask, not one full of zeros. Restore must read
    // that as "no edges", which the edge added below puts to the test.
    EXPECT_TRUE(s.edge_mask.empty());
    EXPECT_TRUE(s.vert_indices.empty());

    // Mask form restores exactly.
    g.sel.SelectPoly(0, false);
    g.sel.SelectEdge(3, true);
    s.Restore(g.sel, g.mesh, false);
    EXPECT_TRUE(g.sel.IsPolySelected(0));
    EXPECT_EQ(g.sel.selected_poly_count, 300u);
    EXPECT_EQ(g.sel.selected_vert_count, 10u);
    EXPECT_EQ(g.sel.selected_edge_count, 0u);
    EXPECT_EQ(SelectionUndoSnapshot::Capture(g.sel), s);
}

TEST(SelectionSnapshot, ListRestoreOnSmallerMeshSkipsMissingIndices) {
    Grid big(6, 6);
    big.sel.SelectPoly(1, true);
    big.sel.SelectPoly(30, true);
    big.sel.SelectEdge(2, true);
    big.sel.SelectEdge(80, true);
    // The 6 x 6 grid has 36 polygons and 84 edges. Two of each give 8, below both, so the indices
    // are kept as lists.
    const SelectionUndoSnapshot s = SelectionUndoSnapshot::Capture(big.sel);
    ASSERT_EQ(s.uses_lists, 1);
    EXPECT_EQ(s.poly_indices, (std::vector<uint32_t>{1, 30}));

    Grid small(2, 2);  // 4 polygons, 12 edges
    s.Restore(small.sel, small.mesh, false);
    // Polygon 30 and edge 80 lie past the ends of the small mesh, so each count must be 1, not 2.
    EXPECT_TRUE(small.sel.IsPolySelected(1));
    EXPECT_EQ(small.sel.selected_poly_count, 1u);
    EXPECT_TRUE(small.sel.IsEdgeSelected(2));
    EXPECT_EQ(small.sel.selected_edge_count, 1u);
}

TEST(SelectionSnapshot, RestoreModeOnlyWhenAsked) {
    Grid g(3, 3);
    g.sel.SetElementMode(SelectionElement::Face, true);
    g.sel.SelectPoly(4, true);
    const SelectionUndoSnapshot s = SelectionUndoSnapshot::Capture(g.sel);
    g.sel.SetElementMode(SelectionElement::Vertex, true);
    // The last argument decides whether the mode comes along; the selected polygon comes back
    // either way.
    s.Restore(g.sel, g.mesh, false);
    EXPECT_EQ(g.sel.element_mode, SelectionElement::Vertex);
    EXPECT_TRUE(g.sel.IsPolySelected(4));
    s.Restore(g.sel, g.mesh, true);
    EXPECT_EQ(g.sel.element_mode, SelectionElement::Face);
}

// A snapshot matches a selection exactly when a capture of that selection
// equals it: every pair of a table of selections (both forms, empty and
// dense kinds, another mode), and forms changed by hand.
TEST(SelectionSnapshot, MatchesAsACaptureCompares) {
    using Select = void (*)(SelectionState&);
    // On 40 x 25, the 250 and 251 polygon rows both take masks, while the 300 edges take lists,
    // because 1200 is below the grid's 2065 edges. The last row ends up equal to the first.
    const Select selections[] = {
        [](SelectionState&) {},
        [](SelectionState& s) { s.SelectPoly(1, true); },
        [](SelectionState& s) { s.SelectPoly(2, true); },
        [](SelectionState& s) { s.SelectPoly(1, true), s.SelectVert(7, true); },
        [](SelectionState& s) { for (uint32_t p = 0; p < 250; ++p) s.SelectPoly(p, true); },
        [](SelectionState& s) { for (uint32_t p = 0; p < 251; ++p) s.SelectPoly(p, true); },
        [](SelectionState& s) { for (uint32_t e = 0; e < 600; e += 2) s.SelectEdge(e, true); },
        [](SelectionState& s) { s.SelectPoly(1, true), s.SetElementMode(SelectionElement::Island, false); },
        [](SelectionState& s) { s.SelectPoly(3, true), s.SelectPoly(3, false); },
    };
    std::vector<Grid> grids;
    grids.reserve(std::size(selections));
    for (const Select select : selections) {
        grids.emplace_back(40, 25);
        select(grids.back().sel);
    }
    size_t matched = 0;
    for (size_t i = 0; i < grids.size(); ++i) {
        const SelectionUndoSnapshot snap = SelectionUndoSnapshot::Capture(grids[i].sel);
        for (size_t j = 0; j < grids.size(); ++j) {
            const bool want = SelectionUndoSnapshot::Capture(grids[j].sel) == snap;
            EXPECT_EQ(snap.Matches(grids[j].sel), want) << "snapshot " << i << ", selection " << j;
            matched += want ? 1 : 0;
        }
        EXPECT_TRUE(snap.Matches(grids[i].sel));
        // The other form of the same selection does not match.
        SelectionUndoSnapshot other = snap;
        // Flips the flag and leaves the arrays alone. Even the empty snapshot, whose arrays would
        // fit both forms, must stop matching.
        other.uses_lists = snap.uses_lists ? 0 : 1;
        EXPECT_FALSE(other.Matches(grids[i].sel));
    }
    // Nine selections match themselves, and rows 0 and 8 match each other in both orders: 9 + 2 =
    // 11.
    EXPECT_EQ(matched, grids.size() + 2) << "each with itself, and the empty selection with one whose polygon was put back";
}

TEST(SelectionSnapshot, Equality) {
    Grid g(5, 1);
    g.sel.SelectPoly(1, true);
    const SelectionUndoSnapshot a = SelectionUndoSnapshot::Capture(g.sel);
    EXPECT_EQ(SelectionUndoSnapshot::Capture(g.sel), a);
    // Picking polygon 3 and dropping it again must leave no trace in the capture.
    g.sel.SelectPoly(3, true);
    g.sel.SelectPoly(3, false);
    EXPECT_EQ(SelectionUndoSnapshot::Capture(g.sel), a);
    // Two of five polygons give 8, not below 5, so this capture differs from the first in form as
    // well as in content.
    g.sel.SelectPoly(3, true);
    EXPECT_FALSE(SelectionUndoSnapshot::Capture(g.sel) == a);

    // One selection in two forms is unequal; a changed mode is unequal.
    SelectionUndoSnapshot masks = a;
    masks.uses_lists = 0;
    masks.poly_indices.clear();
    // Marks polygon 1, the same one that the list form holds as index 1.
    masks.poly_mask = {0, 1, 0, 0, 0};
    EXPECT_FALSE(masks == a);
    SelectionUndoSnapshot other_mode = a;
    other_mode.mode = static_cast<int32_t>(SelectionElement::Island);
    EXPECT_FALSE(other_mode == a);
}

}  // namespace
