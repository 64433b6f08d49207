// Hidden-polygon and hidden-corner masks.

#include <gtest/gtest.h>

#include <algorithm>

#include "pick_test_helpers.h"

using namespace plyra::test;
using plyra_selection_detail::BuildHiddenLoopMaskLocal;

namespace {

// Pins down which polygons and corners count as hidden, on a mesh of four polygons with 4, 4, 3
// and 4 corners. Polygons are hidden through the state's mask or through invisible objects, and
// the tests check the two sources alone and together. The corner mask is then checked to spread
// each hidden polygon over its corners. The builders return whether a mask was made, and an empty
// mask stands for everything being visible.
SharedMesh FourSquares() {
    return MakeUVMesh({Square(0, 0, 1), Square(1, 0, 1), {{0, 1}, {1, 1}, {0, 2}}, Square(2, 0, 1)});
}

// The range is stored unchecked, so cases can pass ranges beyond the mesh. The cache is refreshed
// after every object because the list is edited directly.
void AddObject(SharedMesh& m, uint32_t first, uint32_t count, bool visible) {
    MeshObjectSlice o;
    o.poly_first = first;
    o.poly_count = count;
    o.visible = visible ? 1 : 0;
    m.objects.push_back(o);
    m.RefreshObjectCache();
}

}  // namespace

TEST(HiddenPolyMask, Cases) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stateMask;
        uint64_t hiddenCount;
        bool useState;
        std::vector<std::tuple<uint32_t, uint32_t, bool>> objects;
        // True means a mask was built, not that something is hidden: the object past P gives true
        // with four zeros.
        bool expectBuilt;
        std::vector<uint8_t> expect;
    };
    const std::vector<Case> cases = {
        {"null state, all visible", {}, 0, false, {}, false, {}},
        {"hidden count 0 ignores the mask", {1, 1, 1, 1}, 0, true, {}, false, {}},
        {"state mask copied", {0, 7, 0, 1}, 2, true, {}, true, {0, 7, 0, 1}},
        {"short state mask: the rest visible", {1}, 1, true, {}, true, {1, 0, 0, 0}},
        {"long state mask cut at P", {0, 0, 0, 1, 1, 1}, 3, true, {}, true, {0, 0, 0, 1}},
        {"invisible object", {}, 0, false, {{0, 2, true}, {2, 2, false}}, true, {0, 0, 1, 1}},
        {"object past P changes nothing", {}, 0, false, {{9, 2, false}}, true, {0, 0, 0, 0}},
        {"object range clamped to P", {}, 0, false, {{3, 100, false}}, true, {0, 0, 0, 1}},
        {"state and object combined", {1, 0, 0, 0}, 1, true, {{3, 1, false}}, true, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = FourSquares();
        for (auto [f, n, vis] : c.objects) AddObject(m, f, n, vis);
        SelectionState s;
        s.poly_hidden = c.stateMask;
        s.hidden_poly_count = c.hiddenCount;
        // Starts with stale bytes, so a builder that returns false without clearing the output
        // fails the comparison.
        std::vector<uint8_t> out{9, 9};
        EXPECT_EQ(BuildHiddenPolyMask(m, c.useState ? &s : nullptr, out), c.expectBuilt);
        EXPECT_EQ(out, c.expect);
        // The one-polygon test says the same wherever the objects cover the
        // mesh (outside every range a polygon belongs to the first object).
        uint32_t covered = 0;
        // Counts the polygons inside object ranges, which do not overlap in these cases. The range
        // {3, 100} adds min(100, 4 - 3) = 1, so that case stops at the check below, while {0, 2}
        // and {2, 2} add up to 4 and go on.
        for (auto [f, n, vis] : c.objects) covered += f < m.P ? std::min(n, m.P - f) : 0;
        if (!c.objects.empty() && covered != m.P) continue;
        // An index beyond the mask counts as shown, which covers the cases where no mask was
        // built.
        for (uint32_t p = 0; p < m.P; ++p)
            EXPECT_EQ(IsPolyShown(m, c.useState ? &s : nullptr, p), p >= out.size() || out[p] == 0) << p;
    }
}

TEST(HasSelection, PolygonsVerticesOrEdgesCount) {
    EXPECT_FALSE(HasSelection(nullptr));
    SelectionState s;
    EXPECT_FALSE(HasSelection(&s));
    s.selected_loop_count = 3;
    EXPECT_FALSE(HasSelection(&s)) << "corner bytes alone";
    for (uint64_t SelectionState::*count :
         {&SelectionState::selected_poly_count, &SelectionState::selected_vert_count,
          &SelectionState::selected_edge_count}) {
        // A fresh state for each counter, so each has to be enough by itself.
        SelectionState t;
        t.*count = 1;
        EXPECT_TRUE(HasSelection(&t));
    }
}

TEST(HiddenPolyMask, AllVisibleFlagClearedGivesZeroMask) {
    SharedMesh m = FourSquares();
    AddObject(m, 0, 4, true);
    // Cleared after AddObject, whose refresh could set it again. The flag now disagrees with the
    // only object, which is visible; a mask is still built, with nothing hidden.
    m.all_objects_visible = 0;
    std::vector<uint8_t> out;
    EXPECT_TRUE(BuildHiddenPolyMask(m, nullptr, out));
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
}

TEST(HiddenLoopMask, FromTableAndFromWalk) {
    SharedMesh m = FourSquares();  // corners 4, 4, 3, 4
    SelectionState s = HidingState(4, {1, 3});
    std::vector<uint8_t> expect(15, 0);
    for (int l = 4; l < 8; ++l) expect[l] = 1;
    for (int l = 11; l < 15; ++l) expect[l] = 1;
    std::vector<uint8_t> out;
    // The table holds each polygon's first corner: polygon 1 covers 4 to 7 and polygon 3 covers 11
    // to 14. With the empty table below, the same starts have to come from adding up the sizes.
    EXPECT_TRUE(BuildHiddenLoopMaskLocal(m, &s, {0, 4, 8, 11}, out));
    EXPECT_EQ(out, expect);
    EXPECT_TRUE(BuildHiddenLoopMaskLocal(m, &s, {}, out));
    EXPECT_EQ(out, expect);
}

TEST(HiddenLoopMask, WalkSkipsEmptyPolygons) {
    // Sizes 3, 0, -2, 3: the empty ones take no corners.
    auto t = std::make_shared<MeshTopology3D>();
    t->positions.assign(18, 0.0f);
    t->loop_verts = {0, 1, 2, 3, 4, 5};
    // The negative size must count as 0. Added as it stands, it would start the last polygon at 3
    // + 0 - 2 = 1 instead of 3 and hide the wrong corners.
    t->poly_sizes = {3, 0, -2, 3};
    SharedMesh m;
    m.V = 6; m.L = 6; m.P = 4;
    m.SetTopology(t);
    m.uvs.assign(12, 0.0f);
    SelectionState s = HidingState(4, {3});
    std::vector<uint8_t> out;
    EXPECT_TRUE(BuildHiddenLoopMaskLocal(m, &s, {}, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1}));
}

TEST(HiddenLoopMask, NoLoopsGivesNoMask) {
    SharedMesh m = FourSquares();
    // Only the corner count is cleared; polygon 0 is still hidden, so the false result comes from
    // having no corners, and the old byte in the output must go.
    m.L = 0;
    SelectionState s = HidingState(4, {0});
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(BuildHiddenLoopMaskLocal(m, &s, {}, out));
    EXPECT_TRUE(out.empty());
}
