/*
 * Exercises the draft pack end to end on small synthetic grid meshes, and its box placer directly
 * on bare rectangles. A typical test builds a mesh with its island topology, snapshots some UVs,
 * runs the pack, which rewrites the mesh's UV array in place, and then measures the result through
 * bounding boxes. Snapshots therefore have to be taken after any manual UV edit and before the
 * pack. The plain tests use a local three-island scene; the table of edge cases and the later
 * tests use the shared scene builders, and each table row builds its own data so that no state
 * passes between cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "core/packing/uv_packer.h"
#include "core/selection/selection_state.h"
#include "core/packing/draft_placement.h"
#include "tests/core/packing/pack_test_scenes.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::packing;
using namespace plyra::test;

namespace {

// Shares its name with pack_test::Scene, which the later tests reach through an alias or a
// qualified name. The polygon ranges are pairs of first polygon and count, not first and last, and
// the selection's arrays are indexed by the polygons of this same mesh.
struct Scene {
    SharedMesh mesh;
    SelectionState sel;
    // Polygon ranges of the three islands.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// Islands are addressed by polygon number, so the ranges must follow the order and size of the
// grids: 2 x 2 gives polygons 0 to 3, 3 x 1 gives 4 to 6, and 1 x 1 gives 7. Changing a grid means
// changing the ranges and the literal polygon numbers in the tests. The topology is built last,
// from the finished mesh.
Scene MakeScene() {
    Builder b;
    AddGrid(b, {.nx = 2, .ny = 2, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = 0.0, .uvOffV = 0.0});
    AddGrid(b, {.nx = 3, .ny = 1, .ox = 10, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = 3.0, .uvOffV = 0.0});
    AddGrid(b, {.nx = 1, .ny = 1, .ox = 20, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = -4.0, .uvOffV = 2.0});
    Scene s;
    s.mesh = Finish(b);
    s.ranges = {{0, 4}, {4, 3}, {7, 1}};
    SetObjects(s.mesh, s.ranges);
    s.sel.BuildTopology(s.mesh, false);
    return s;
}

struct Bounds {
    // Inverted extremes, so that the first corner replaces all four. A range without polygons
    // keeps them, and Disjoint then reports it as apart from everything.
    float minU = 1e30f, minV = 1e30f, maxU = -1e30f, maxV = -1e30f;
};

// The offsets give each polygon's half-open run of corners, and UVs are interleaved, so corner l
// has u at 2 * l and v at 2 * l + 1. Reading off[p + 1] for the last polygon needs one offset more
// than there are polygons.
Bounds LoopBounds(const SharedMesh& m, uint32_t firstPoly, uint32_t count) {
    Bounds b;
    const auto off = PolyOffsets(m);
    for (uint32_t p = firstPoly; p < firstPoly + count; ++p)
        for (uint32_t l = off[p]; l < off[p + 1]; ++l) {
            b.minU = std::min(b.minU, m.uvs[2 * l]);
            b.maxU = std::max(b.maxU, m.uvs[2 * l]);
            b.minV = std::min(b.minV, m.uvs[2 * l + 1]);
            b.maxV = std::max(b.maxV, m.uvs[2 * l + 1]);
        }
    return b;
}

// Separation along one axis is enough. The 1e-5 absorbs float rounding: with a gap of 0.03125 and
// a.maxU = 0.4, a b.minU of 0.43 fails along u, since 0.43125 is more than 0.43001, and the boxes
// must then be apart along v.
bool Disjoint(const Bounds& a, const Bounds& b, float gap) {
    return a.maxU + gap <= b.minU + 1e-5f || b.maxU + gap <= a.minU + 1e-5f ||
           a.maxV + gap <= b.minV + 1e-5f || b.maxV + gap <= a.minV + 1e-5f;
}

// Lock lists take island ids while the scene knows polygon numbers; any polygon of an island
// serves for the lookup.
uint32_t IslandOfPoly(const SelectionState& s, uint32_t poly) { return s.poly_island[poly]; }

PackSettings Settings() {
    PackSettings st;
    st.resolutionX = st.resolutionY = 256;
    st.paddingPx = 8;  // 1/32 of the tile
    // The density comparisons need this: an island enlarged on its own would break the equal UV
    // length per unit that they assert.
    st.individualScaling = false;  // one common scale for every island
    return st;
}

}  // namespace

TEST(DraftPack, PacksAllIslandsIntoTheTileAtOneScale) {
    Scene s = MakeScene();
    ASSERT_EQ(s.sel.island_polys.size(), 3u);
    const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(r.success);
    // Ties the test to the wording of the status message, including the count and the tile number.
    EXPECT_NE(r.message.find("Draft Packed 3 island(s) into UDIM 1001"), std::string::npos);
    const float pad = 8.0f / 256.0f;
    std::vector<Bounds> b;
    // Measured after the pack; the bounds of the input layout would say nothing, as the pack
    // writes into the same array.
    for (auto& rg : s.ranges) b.push_back(LoopBounds(s.mesh, rg.first, rg.second));
    for (const Bounds& x : b) {
        EXPECT_GE(x.minU, 0.0f); EXPECT_GE(x.minV, 0.0f);
        EXPECT_LE(x.maxU, 1.0f); EXPECT_LE(x.maxV, 1.0f);
    }
    for (size_t i = 0; i < b.size(); ++i)
        for (size_t j = i + 1; j < b.size(); ++j) EXPECT_TRUE(Disjoint(b[i], b[j], pad)) << i << " " << j;
    // One common scale: UV extent per 3D unit is the same for every island.
    const float k0 = (b[0].maxU - b[0].minU) / 2.0f, k1 = (b[1].maxU - b[1].minU) / 3.0f,
                k2 = (b[2].maxU - b[2].minU) / 1.0f;
    // The factors divide the u extent by each grid's width in units, so they agree only while the
    // 3 x 1 island keeps lying along u. Turned upright, its u extent would span one unit and k1
    // would come out at a third of k0.
    EXPECT_NEAR(k0, k1, 1e-4f);
    EXPECT_NEAR(k0, k2, 1e-4f);
    // The grids start at 0.1 UV per unit, so the pack must have enlarged them: the 2-unit square
    // has to end up wider than 0.2.
    EXPECT_GT(k0, 0.1f);  // the tile is used, not left mostly empty
}

TEST(DraftPack, LockedHiddenAndInvisibleStayPut) {
    // Locked island: unchanged and an obstacle for the others.
    {
        Scene s = MakeScene();
        const std::vector<float> before = s.mesh.uvs;
        // Move the locked island into the tile so that it is an obstacle.
        const auto off = PolyOffsets(s.mesh);
        // Shifts the corners of polygons 4 to 6, the whole second island, by the same amount, so
        // its shape is kept.
        for (uint32_t l = off[4]; l < off[7]; ++l) { s.mesh.uvs[2 * l] -= 3.8f; s.mesh.uvs[2 * l + 1] += 0.3f; }
        // Taken after the shift, since the shifted position is the one that the lock must
        // preserve. Offsets count corners and each corner holds two floats, hence the factor 2.
        const std::vector<float> locked(s.mesh.uvs.begin() + 2 * off[4], s.mesh.uvs.begin() + 2 * off[7]);
        const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {IslandOfPoly(s.sel, 4)}, Settings(), nullptr);
        ASSERT_TRUE(r.success);
        // An exact comparison: a locked island may not even be rewritten with rounded values.
        EXPECT_TRUE(std::equal(locked.begin(), locked.end(), s.mesh.uvs.begin() + 2 * off[4]));
        const Bounds lb = LoopBounds(s.mesh, 4, 3);
        // A gap of zero asks for no overlap with the locked island, not for the full padding.
        EXPECT_TRUE(Disjoint(LoopBounds(s.mesh, 0, 4), lb, 0.0f));
        EXPECT_TRUE(Disjoint(LoopBounds(s.mesh, 7, 1), lb, 0.0f));
    }
    // Hidden polygon: its corners keep their UVs.
    {
        Scene s = MakeScene();
        s.sel.poly_hidden.assign(s.mesh.P, 0);
        s.sel.poly_hidden[1] = 1;
        // The flags and their count are separate fields, so setting one by hand means setting the
        // other to match.
        s.sel.hidden_poly_count = 1;
        const std::vector<float> before = s.mesh.uvs;
        ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Settings(), nullptr).success);
        const auto off = PolyOffsets(s.mesh);
        for (uint32_t l = off[1]; l < off[2]; ++l) EXPECT_EQ(s.mesh.uvs[2 * l], before[2 * l]);
        // Polygon 0 belongs to the same island as the hidden polygon 1. Its movement shows that
        // hiding holds back single polygons, not the island, and that the pack did run.
        EXPECT_NE(s.mesh.uvs[0], before[0]);
    }
    // Invisible object: untouched.
    {
        Scene s = MakeScene();
        s.mesh.objects[2].visible = 0;
        s.mesh.RefreshObjectCache();
        const std::vector<float> before = s.mesh.uvs;
        ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Settings(), nullptr).success);
        const auto off = PolyOffsets(s.mesh);
        for (uint32_t l = off[7]; l < off[8]; ++l) EXPECT_EQ(s.mesh.uvs[2 * l], before[2 * l]);
    }
}

// Two ways of having no target: a selection state without topology, and a lock on every island.
// The mesh is not rebuilt between the calls, so the final comparison covers both. The empty
// message separates this outcome from the one where islands exist but do not fit, which does carry
// a text.
TEST(DraftPack, NothingToPack) {
    Scene s = MakeScene();
    const std::vector<float> before = s.mesh.uvs;
    SelectionState empty;
    EXPECT_FALSE(UVPacker::DraftPack(s.mesh, empty, {}, {}, Settings(), nullptr).success);
    // Every island locked: no target.
    const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {0, 1, 2}, Settings(), nullptr);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(s.mesh.uvs, before);
}

// With no padding the tile border still keeps a margin of 0.0005, less 1e-6 for rounding. A scale
// search that did not end would show here as a test that never returns.
TEST(DraftPack, ZeroPaddingTerminatesAndKeepsTheBorderMargin) {
    Scene s = MakeScene();
    PackSettings st = Settings();
    st.paddingPx = 0;
    ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
    for (auto& rg : s.ranges) {
        const Bounds b = LoopBounds(s.mesh, rg.first, rg.second);
        EXPECT_GE(b.minU, 0.0005f - 1e-6f);
        EXPECT_LE(b.maxU, 1.0f - 0.0005f + 1e-6f);
    }
}

TEST(DraftPack, EqualisesTexelDensityAndTurnsTallIslands) {
    // A builder rather than one mesh, because the first pack overwrites the UVs and the second
    // must start from the same input. The selection is built once and serves both meshes, as they
    // have the same polygons.
    auto make = [] {
        Builder b;
        AddGrid(b, {.nx = 2, .ny = 2, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = 0.0, .uvOffV = 0.0});    // 0.1 UV per unit
        AddGrid(b, {.nx = 1, .ny = 4, .ox = 10, .oy = 0, .cell = 1.0, .uvScale = 0.02, .uvOffU = 0.5, .uvOffV = 0.0});  // 0.02 UV per unit, tall
        return Finish(b);
    };
    SharedMesh m = make();
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    ASSERT_TRUE(UVPacker::DraftPack(m, sel, {}, {}, Settings(), nullptr).success);
    const Bounds a = LoopBounds(m, 0, 4), t = LoopBounds(m, 4, 4);
    // Same UV length per 3D unit: the 2-unit square and the 4-unit strip.
    const float ka = (a.maxU - a.minU) / 2.0f;
    // Dividing the u extent by 4 presumes the strip was turned. The input is a 0.2 x 0.2 square
    // and a 0.02 x 0.08 strip; evening out 0.1 against 0.02 UV per unit makes the strip five times
    // larger against the square, 0.1 x 0.4. Left upright, kt would be a quarter of ka.
    const float kt = (t.maxU - t.minU) / 4.0f;
    EXPECT_NEAR(ka, kt, 1e-4f);
    EXPECT_GT(t.maxU - t.minU, t.maxV - t.minV) << "the tall strip lies along u";
    PackSettings fixed = Settings();
    fixed.rotationMode = kRotationNone;
    m = make();
    ASSERT_TRUE(UVPacker::DraftPack(m, sel, {}, {}, fixed, nullptr).success);
    const Bounds t2 = LoopBounds(m, 4, 4);
    EXPECT_LT(t2.maxU - t2.minU, t2.maxV - t2.minV) << "no turn in mode 3";
}

// ---- The draft pack's edge cases, one case per row. ----

namespace {

using pack_test::Build;
using pack_test::IslandOf;
using pack_test::IslandShape;
using pack_test::Rect;
using pack_test::LShape;
using pack_test::RangeBounds;
using pack_test::RangeUVs;

// A stack group with linked transforms over the islands.
UVStackGroup StackOf(std::vector<uint32_t> islands) {
    UVStackGroup g;
    g.island_ids = std::move(islands);
    g.lock_stack = true;
    return g;
}
using pack_test::Apart;
using PScene = pack_test::Scene;
using PBounds = pack_test::Bounds;

// Unlike Settings, this leaves individual scaling at its default, so the cases that use it check
// gaps, borders and unchanged UVs and do not compare scales between islands.
PackSettings Pad8() {
    PackSettings st;
    st.resolutionX = st.resolutionY = 256;
    st.paddingPx = 8;
    return st;
}

// The margin may be missed by 1e-5 on each side. Bounds holding a NaN fail, since each comparison
// with it is false.
bool InTile(const PBounds& b, float margin) {
    return b.minU >= margin - 1e-5f && b.minV >= margin - 1e-5f && b.maxU <= 1.0f - margin + 1e-5f &&
           b.maxV <= 1.0f - margin + 1e-5f;
}

// The ids index the scene's ranges and are not island ids. Each unordered pair is tested once and
// failures do not stop the loop, so one run names all the pairs that are too close. Fewer than two
// ids check nothing.
void ExpectApartAll(const PScene& s, const std::vector<size_t>& ids, float gap) {
    for (size_t a = 0; a < ids.size(); ++a)
        for (size_t b = a + 1; b < ids.size(); ++b)
            EXPECT_TRUE(Apart(RangeBounds(s.mesh, s.ranges[ids[a]]), RangeBounds(s.mesh, s.ranges[ids[b]]), gap))
                << ids[a] << " vs " << ids[b];
}

// Replaces any earlier selection: the flags are cleared for the whole mesh before the island's
// polygons are set, and the count is written to match them.
void SelectIsland(PScene& s, size_t k) {
    s.sel.poly_selected.assign(s.mesh.P, 0);
    for (uint32_t p = s.ranges[k].first; p < s.ranges[k].first + s.ranges[k].second; ++p) s.sel.poly_selected[p] = 1;
    s.sel.selected_poly_count = s.ranges[k].second;
}

// A plain function pointer, so a case has to be a lambda without captures. It must return void
// because the fatal ASSERT macros expand to a bare return, which ends that case and lets the table
// loop go on.
struct DraftCase {
    const char* name;
    void (*run)();
};

const DraftCase kDraftCases[] = {
    {"selection only with nothing selected packs every unlocked island",
     [] {
         PScene s = Build({Rect(2, 2, 0.1, 3, 3), Rect(3, 1, 0.1, 5, 3), Rect(1, 1, 0.1, -4, 2)});
         PackSettings st = Pad8();
         st.selectionOnly = true;
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
         for (auto& r : s.ranges) EXPECT_TRUE(InTile(RangeBounds(s.mesh, r), 0.0f));
     }},
    {"selected islands go into the free space around the others",
     [] {
         PScene s = Build({Rect(4, 4, 0.1, 0.05, 0.05), Rect(3, 2, 0.1, 0.55, 0.5), Rect(2, 1, 0.1, 4, 4)});
         SelectIsland(s, 2);
         PackSettings st = Pad8();
         // The case depends on both flags: the pack is limited to the selection, and the
         // unselected islands must hold their place and be avoided.
         st.selectionOnly = st.packSelectedToOthers = true;
         const auto keep0 = RangeUVs(s.mesh, s.ranges[0]), keep1 = RangeUVs(s.mesh, s.ranges[1]);
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
         EXPECT_EQ(RangeUVs(s.mesh, s.ranges[0]), keep0);
         EXPECT_EQ(RangeUVs(s.mesh, s.ranges[1]), keep1);
         EXPECT_TRUE(InTile(RangeBounds(s.mesh, s.ranges[2]), 0.0f));
         // The pair 0 and 1 is tested too although neither moves, so the input layout must itself
         // leave at least 8 / 256 between them.
         ExpectApartAll(s, {0, 1, 2}, 8.0f / 256.0f);
     }},
    {"a locked island outside the tile is no obstacle",
     [] {
         PScene a = Build({Rect(2, 2, 0.1, 1.5, 0.2), Rect(2, 2, 0.1, 3, 3), Rect(3, 1, 0.1, 5, 3)});
         PScene b = Build({Rect(2, 2, 0.1, 3, 3), Rect(3, 1, 0.1, 5, 3)});
         ASSERT_TRUE(UVPacker::DraftPack(a.mesh, a.sel, {}, {IslandOf(a, 0)}, Pad8(), nullptr).success);
         ASSERT_TRUE(UVPacker::DraftPack(b.mesh, b.sel, {}, {}, Pad8(), nullptr).success);
         // The second scene is the first without its locked island, so ranges are compared one
         // index apart. Exact equality means the outside island may influence neither the scale
         // nor the order of placement.
         EXPECT_EQ(RangeUVs(a.mesh, a.ranges[1]), RangeUVs(b.mesh, b.ranges[0]));
         EXPECT_EQ(RangeUVs(a.mesh, a.ranges[2]), RangeUVs(b.mesh, b.ranges[1]));
     }},
    {"rotation mode 3 turns no island",
     [] {
         PScene s = Build({Rect(1, 6, 0.1, 0, 0), Rect(1, 4, 0.1, 2, 0)});
         PackSettings st = Pad8();
         st.rotationMode = kRotationNone;
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
         for (auto& r : s.ranges) {
             const PBounds b = RangeBounds(s.mesh, r);
             EXPECT_LT(b.W(), b.H());
         }
     }},
    {"free pre-alignment in 45 degree steps lays a diamond square",
     [] {
         PScene s = Build({Rect(2, 1, 0.2, 0, 0)});
         // Turn the strip by 45 degrees about its centre.
         for (size_t l = 0; l < s.mesh.uvs.size(); l += 2) {
             // Both new coordinates need both old ones, so they are read before either is
             // overwritten. The strip is 0.4 x 0.2, hence the centre (0.2, 0.1). Turned, its half
             // extents are 0.7071 * (0.2 + 0.1) = 0.212 both ways, a square bounding box.
             const float u = s.mesh.uvs[l] - 0.2f, v = s.mesh.uvs[l + 1] - 0.1f;
             s.mesh.uvs[l] = 0.7071068f * (u - v);
             s.mesh.uvs[l + 1] = 0.7071068f * (u + v);
         }
         PackSettings st = Pad8();
         st.rotationMode = kRotation45;
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
         const PBounds b = RangeBounds(s.mesh, s.ranges[0]);
         // Left at 45 degrees the ratio would be 1; laid square again it is 0.4 / 0.2 = 2. Taking
         // the longer side over the shorter accepts the strip lying or standing.
         EXPECT_NEAR(std::max(b.W(), b.H()) / std::min(b.W(), b.H()), 2.0f, 1e-3f);
     }},
    {"a stack group led by a locked island follows its next unlocked id",
     [] {
         PScene s = Build({Rect(2, 2, 0.1, 0.1, 0.1), Rect(2, 1, 0.1, 3, 3), Rect(2, 1, 0.1, 5, 5),
                          Rect(1, 1, 0.1, 7, 7)});
         const std::vector<UVStackGroup> groups = {
             StackOf({IslandOf(s, 0), IslandOf(s, 1), IslandOf(s, 2)})};
         const auto keep0 = RangeUVs(s.mesh, s.ranges[0]);
         // With the first member locked, the second leads and the third follows it. Both are 2 x 1
         // rectangles of one scale, so following means that corner k of one lands on corner k of
         // the other.
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, groups, {IslandOf(s, 0)}, Pad8(), nullptr).success);
         EXPECT_EQ(RangeUVs(s.mesh, s.ranges[0]), keep0);
         const auto a = RangeUVs(s.mesh, s.ranges[1]), b = RangeUVs(s.mesh, s.ranges[2]);
         ASSERT_EQ(a.size(), b.size());
         for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-5f);
     }},
    {"followers of a leader that is not packed stay where they are",
     [] {
         PScene s = Build({Rect(2, 1, 0.1, 3, 3), Rect(2, 1, 0.1, 5, 5), Rect(1, 1, 0.1, 7, 7)});
         // Only the island outside the group is selected, so the group's leader is not a target
         // and its follower has nothing to follow.
         SelectIsland(s, 2);
         PackSettings st = Pad8();
         st.selectionOnly = true;
         const std::vector<UVStackGroup> groups = {StackOf({IslandOf(s, 0), IslandOf(s, 1)})};
         const auto keep0 = RangeUVs(s.mesh, s.ranges[0]), keep1 = RangeUVs(s.mesh, s.ranges[1]);
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, groups, {}, st, nullptr).success);
         EXPECT_EQ(RangeUVs(s.mesh, s.ranges[0]), keep0);
         EXPECT_EQ(RangeUVs(s.mesh, s.ranges[1]), keep1);
     }},
    {"zero padding keeps the border margin and a zero gap",
     [] {
         PScene s = Build({Rect(2, 2, 0.1, 3, 3), Rect(3, 1, 0.1, 5, 3), Rect(1, 1, 0.1, -4, 2)});
         PackSettings st = Pad8();
         st.paddingPx = 0;
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
         for (auto& r : s.ranges) EXPECT_TRUE(InTile(RangeBounds(s.mesh, r), 0.0005f));
         ExpectApartAll(s, {0, 1, 2}, 0.0f);
     }},
    {"padding is measured against the smaller resolution, at least 32",
     [] {
         PScene s = Build({Rect(2, 2, 0.1, 3, 3), Rect(3, 1, 0.1, 5, 3), Rect(1, 1, 0.1, -4, 2)});
         PackSettings st = Pad8();
         st.resolutionX = 4096;
         st.resolutionY = 1024;
         st.paddingPx = 16;
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
         // 16 pixels over the smaller side, 1024, give 0.0156. Measured against 4096 the gap could
         // shrink to 0.0039, which this bound rejects.
         ExpectApartAll(s, {0, 1, 2}, 16.0f / 1024.0f - 1e-5f);
         st.resolutionX = st.resolutionY = 16;
         st.paddingPx = 1;
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
         // A resolution of 16 is raised to 32, so one pixel counts as 1 / 32 of the tile. This
         // second pack starts from the result of the first.
         ExpectApartAll(s, {0, 1, 2}, 1.0f / 32.0f - 1e-5f);
     }},
    {"up to 256 boxes lie on a skyline, more in shelves",
     [] {
         for (size_t count : {size_t(256), size_t(257)}) {
             std::vector<DraftSize> sizes = {{0.1f, 0.5f}};
             // Keeps the tall first box and fills up with small ones, so the total is exactly the
             // count. The tall box decides the case: a shelf as high as it leaves the space above
             // the small boxes beside it empty, while a skyline stacks further rows there.
             sizes.resize(count, DraftSize{0.03f, 0.03f});
             DraftPlacer placer(sizes, {}, 0.01f, 0.005f, false);
             std::vector<Placement> pl;
             ASSERT_TRUE(placer.TryPlaceAtScale(1.0f, pl));
             bool aboveSmall = false;  // a box stacked on the first row of small boxes
             // Boxes of the first row start below 0.03, and a second shelf can start no lower than
             // the tall box's 0.5, so a y between 0.03 and 0.45 occurs only with stacking.
             for (const Placement& p : pl) aboveSmall |= p.y > 0.03f && p.y < 0.45f;
             EXPECT_EQ(aboveSmall, count <= kSkylineMaxBoxes) << count;
         }
     }},
    {"a square box is tried in one orientation; a wide one stays unturned",
     [] {
         DraftPlacer placer({{0.2f, 0.2f}, {0.3f, 0.1f}}, {}, 0.01f, 0.005f, true);
         std::vector<Placement> pl;
         ASSERT_TRUE(placer.TryPlaceAtScale(1.0f, pl));
         EXPECT_FALSE(pl[0].rotated);
         EXPECT_FALSE(pl[1].rotated);
     }},
    {"a box is lifted past a whole column of obstacles, never onto one",
     [] {
         std::vector<DraftBox> column;
         // Twelve bars, each 0.05 high and 0.06 apart from start to start, reach up to 0.71. The
         // slots of 0.01 between them cannot take a box 0.1 high, so lifting it past one bar only
         // brings it against the next.
         for (int k = 0; k < 12; ++k) column.push_back({0.0f, 0.06f * k, 0.5f, 0.06f * k + 0.05f});
         DraftPlacer placer({{0.4f, 0.1f}}, column, 0.0f, 0.005f, false);
         std::vector<Placement> pl;
         ASSERT_TRUE(placer.TryPlaceAtScale(1.0f, pl));
         for (const DraftBox& o : column)
             EXPECT_FALSE(pl[0].x < o.uMax && pl[0].x + pl[0].width > o.uMin && pl[0].y < o.vMax &&
                          pl[0].y + pl[0].height > o.vMin);
     }},
    {"enlargement: room to spare gives exactly 1.3, no room keeps 1, 1.005 or less is not applied",
     [] {
         const float hp = 0.005f, usable = 1.0f - 2 * hp;
         // The three sides cover the three outcomes: 0.1 has room for the full factor, the usable
         // width has none, and usable / 1.003 could grow by 0.3 %, which is under the 0.5 %
         // threshold and so stays at 1.
         for (auto [side, expected] : {std::pair{0.1f, 1.3f}, std::pair{usable, 1.0f}, std::pair{usable / 1.003f, 1.0f}}) {
             DraftPlacer placer({{side, side}}, {}, 0.01f, hp, false);
             std::vector<Placement> pl;
             ASSERT_TRUE(placer.TryPlaceAtScale(1.0f, pl));
             // Works in place on the placements of the preceding call, so a successful placement
             // has to come first.
             placer.EnlargeIndividually(pl, 1.3f);
             EXPECT_FLOAT_EQ(pl[0].scale, expected) << side;
         }
     }},
    {"nothing fits beside obstacles that fill the tile: no UV changes, failure said",
     [] {
         PScene s = Build({Rect(1, 1, 1.0, 0, 0), Rect(2, 1, 0.1, 3, 3)});
         const std::vector<float> before = s.mesh.uvs;
         // The locked island covers the whole tile. The failure is found before any UV is written,
         // as the comparison of the full array shows.
         const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {IslandOf(s, 0)}, Pad8(), nullptr);
         EXPECT_FALSE(r.success);
         EXPECT_NE(r.message.find("do not fit"), std::string::npos) << r.message;
         EXPECT_EQ(s.mesh.uvs, before);
     }},
    {"identical L-shaped islands of a linked stack coincide",
     [] {
         PScene s = Build({LShape(0.1, 0.2, 0.2), LShape(0.1, 3, 1), Rect(2, 1, 0.1, 5, 5)});
         const std::vector<UVStackGroup> groups = {StackOf({IslandOf(s, 0), IslandOf(s, 1)})};
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, groups, {}, Pad8(), nullptr).success);
         const auto a = RangeUVs(s.mesh, s.ranges[0]), b = RangeUVs(s.mesh, s.ranges[1]);
         // Compared corner by corner because bounds alone would not tell an L from the same L
         // given a half turn in the same box.
         for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-5f) << k;
     }},
    {"islands of a locked object stay and keep the others away",
     [] {
         PScene s = Build({Rect(2, 2, 0.1, 3, 3), Rect(3, 3, 0.1, 0.3, 0.3), Rect(1, 1, 0.1, -4, 2)});
         // The lock sits on the object here and the list of locked islands stays empty, so the
         // pack has to read the object's flag itself.
         s.mesh.objects[1].locked = 1;
         const auto keep = RangeUVs(s.mesh, s.ranges[1]);
         ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Pad8(), nullptr).success);
         EXPECT_EQ(RangeUVs(s.mesh, s.ranges[1]), keep);
         ExpectApartAll(s, {0, 1, 2}, 8.0f / 256.0f - 1e-5f);
     }},
    {"an island with non-finite UVs is left in place and counted",
     [] {
         PScene s = Build({Rect(2, 2, 0.1, 3, 3), Rect(2, 1, 0.1, 5, 3), Rect(1, 1, 0.1, -4, 2)});
         const auto off = plyra::test::PolyOffsets(s.mesh);
         // Spoils the v of a single corner; that is enough for the whole island to be left out.
         // The snapshot below is taken afterwards, and its NaN is skipped in the comparison
         // because NaN never equals itself.
         s.mesh.uvs[2 * off[s.ranges[1].first] + 1] = std::numeric_limits<float>::quiet_NaN();
         const auto keep = RangeUVs(s.mesh, s.ranges[1]);
         const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Pad8(), nullptr);
         ASSERT_TRUE(r.success);
         EXPECT_NE(r.message.find("1 island(s) with invalid UVs left in place"), std::string::npos) << r.message;
         const auto now = RangeUVs(s.mesh, s.ranges[1]);
         for (size_t k = 0; k < now.size(); ++k)
             if (!std::isnan(keep[k])) { EXPECT_EQ(now[k], keep[k]); }
         EXPECT_TRUE(InTile(RangeBounds(s.mesh, s.ranges[0]), 0.0f));
     }},
    {"telemetry: only progress is written, a null record changes nothing",
     [] {
         PScene a = Build({Rect(2, 2, 0.1, 3, 3), Rect(3, 1, 0.1, 5, 3)});
         // Copied before either pack, so both runs start from identical UVs and any difference
         // comes from the telemetry record.
         PScene b = a;
         std::atomic<float> progress{0.0f}, fill{-1.0f};
         PackTelemetry t;
         t.progress = &progress;
         t.fill = &fill;
         ASSERT_TRUE(UVPacker::DraftPack(a.mesh, a.sel, {}, {}, Pad8(), &t).success);
         ASSERT_TRUE(UVPacker::DraftPack(b.mesh, b.sel, {}, {}, Pad8(), nullptr).success);
         EXPECT_EQ(progress.load(), 0.05f);
         // The starting value of -1 is still there, which shows that the fill pointer was left
         // alone although it was set.
         EXPECT_EQ(fill.load(), -1.0f);
         EXPECT_EQ(a.mesh.uvs, b.mesh.uvs);
     }},
};

}  // namespace

TEST(DraftPack, EdgeCases) {
    for (const DraftCase& c : kDraftCases) {
        // Adds the case's name to each failure message; otherwise a failing row would be
        // identified by its source position alone.
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(DraftPack, ManyIslandsKeepPaddingAndTile) {
    std::vector<IslandShape> shapes;
    uint32_t seed = 7;
    // A small generator with a fixed seed instead of a random device, so repeated runs pack the
    // same shapes. The multiplication wraps in unsigned arithmetic, which is well defined, and the
    // top eight bits are used, giving 0 to 255; the first draw is 61.
    auto rnd = [&] { seed = seed * 1664525u + 1013904223u; return int(seed >> 24); };
    for (int k = 0; k < 60; ++k) shapes.push_back(Rect(1 + rnd() % 5, 1 + rnd() % 3, 0.05 + 0.01 * (rnd() % 5), k, 2));
    PScene s = Build(shapes);
    const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Pad8(), nullptr);
    ASSERT_TRUE(r.success);
    EXPECT_GT(r.fill, 0.3f);
    std::vector<size_t> ids(shapes.size());
    for (size_t k = 0; k < ids.size(); ++k) {
        ids[k] = k;
        // The border needs only half of the padding, 4 of 256 pixels, while two islands keep the
        // full 8 between them.
        EXPECT_TRUE(InTile(RangeBounds(s.mesh, s.ranges[k]), 4.0f / 256.0f));
    }
    ExpectApartAll(s, ids, 8.0f / 256.0f - 1e-5f);
}

TEST(DraftPack, ReportsTheCommonTexelDensityInTheBadgesUnitAndTheEnlargedIslands) {
    // A texture of 512 x 2048 texels: the badges count sqrt(512 x 2048) =
    // 1024 texels across the tile.
    for (const bool boost : {false, true}) {
        SCOPED_TRACE(boost);
        // Five long strips and a small patch beside them, as a pipe cut by
        // automatic seams.
        std::vector<pack_test::IslandShape> shapes(5, pack_test::Rect(16, 2, 0.1, 0, 0));
        shapes.push_back(pack_test::Rect(2, 2, 0.1, 3, 0));
        pack_test::Scene s = pack_test::Build(shapes);
        PackSettings st = Settings();
        // Replaces the square resolution from Settings. The unequal sides matter: a density
        // computed from one side alone would use 512 or 2048 instead of 1024.
        st.resolutionX = 512;
        st.resolutionY = 2048;
        st.individualScaling = boost;
        st.maxIndividualScale = 1.3f;
        const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr);
        ASSERT_TRUE(r.success) << r.message;
        // The boost flag is handed on because the expected report differs between a common scale
        // and islands enlarged on their own.
        pack_test::ExpectDensityReported(s, r.message, r.texelDensity, 1024.0, boost);
    }
}
