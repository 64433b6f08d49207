// The Rectify operation: target collection, early exits, the UV and
// constraint write-back, pins and slides, and the UV sets.
#include <gtest/gtest.h>

#include <cmath>

#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_state.h"
#include "core/solvers/rectify/rectify.h"
#include "core/solvers/rectify/rectify_operation.h"
#include "core/solvers/rectify/rectify_targets.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::rectify;
using namespace plyra::test;

namespace {

// The returned state has its topology built but nothing selected, which the "nothing selected" and
// "no selection" checks rely on. Tests add their selection afterwards.
SelectionState SelectionFor(const SharedMesh& m) {
    SelectionState s;
    s.BuildTopology(m, false);
    return s;
}

// Marks polygons 0 to P - 1 whether or not they are eligible, so a locked object, a two-corner
// polygon or a closed surface goes in too and the filtering is left to the code under test.
void SelectAllPolys(SelectionState& s, const SharedMesh& m) {
    for (uint32_t p = 0; p < m.P; ++p) s.SelectPoly(p, true);
}

// Loops of a vertex.
std::vector<uint32_t> LoopsOf(const SharedMesh& m, int32_t v) {
    // Scans all corners of the mesh, so the result is in ascending loop order. It is empty for a
    // vertex that no polygon uses, so a caller that takes element 0 must pass a vertex in use.
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l < m.L; ++l) {
        if ((*m.loop_verts)[l] == v) out.push_back(l);
    }
    return out;
}

// UVs are interleaved and stored per corner: loop 7 has u at index 14 and v at index 15. Two loops
// of one vertex can therefore hold different UVs, which is how a seam shows up.
float U(const SharedMesh& m, uint32_t l) { return m.uvs[2 * l]; }
float V(const SharedMesh& m, uint32_t l) { return m.uvs[2 * l + 1]; }

// Mesh a followed by mesh b.
Builder Join(Builder a, const Builder& b) {
    // The first builder is taken by value, so the caller's one is not changed. Its polygons and
    // loops keep their numbers and those of b follow: after a 2 by 2 grid with 16 loops, b starts
    // at loop 16.
    a.Append(b);
    return a;
}

}  // namespace

// --- target collection ------------------------------------------------------

TEST(RectifyTargets, SourcesInOrderAndFilters) {
    SharedMesh m = Finish(Grid({.nx = 3, .ny = 3}));
    // One layout serves all the blocks below, because they change only selection and hidden flags,
    // never the polygons or their corner counts.
    const ValidatedMeshPolys layout = BuildValidatedMeshPolys(m);
    {
        SelectionState s = SelectionFor(m);
        EXPECT_TRUE(CollectEditableSelectedPolys(m, s, layout).empty()) << "nothing selected";
        s.SelectPoly(5, true);
        s.SelectPoly(1, true);
        // Polygon 5 was selected before polygon 1, yet the result is in ascending index order, not
        // in the order of selection.
        EXPECT_EQ(CollectEditableSelectedPolys(m, s, layout), (std::vector<uint32_t>{1, 5}));
        s.poly_hidden.assign(m.P, 0);
        s.poly_hidden[5] = 1;
        EXPECT_EQ(CollectEditableSelectedPolys(m, s, layout), (std::vector<uint32_t>{1}));
    }
    {
        // A vertex shared by four quads targets all four (vertex source only).
        SelectionState s = SelectionFor(m);
        s.vert_selected.assign(m.V, 0);
        // The 3 by 3 grid has four vertices per row, so vertex 5 is column 1, row 1. The quads
        // around it are 0 and 1 in the first row and 3 and 4 in the second.
        s.vert_selected[5] = 1;
        // The flags are written directly here instead of through a select call, so the count has
        // to be kept in step by hand.
        s.selected_vert_count = 1;
        EXPECT_EQ(CollectEditableSelectedPolys(m, s, layout), (std::vector<uint32_t>{0, 1, 3, 4}));
    }
    {
        // Only a hidden polygon is selected: the next source (its island,
        // which the selection marks as selected with it) answers without it.
        SelectionState s = SelectionFor(m);
        s.SelectPoly(4, true);
        s.poly_hidden.assign(m.P, 0);
        s.poly_hidden[4] = 1;
        EXPECT_EQ(CollectEditableSelectedPolys(m, s, layout), (std::vector<uint32_t>{0, 1, 2, 3, 5, 6, 7, 8}));
        // With every polygon hidden, no source yields anything.
        s.poly_hidden.assign(m.P, 1);
        EXPECT_TRUE(CollectEditableSelectedPolys(m, s, layout).empty());
    }
}

TEST(RectifyTargets, LockedAndHiddenObjectsAndShortPolygons) {
    Builder desc = Join(Grid({.nx = 2, .ny = 1}), Grid({.nx = 2, .ny = 1, .z = 3.0}));
    desc.polys.push_back({0, 1});  // a two-corner polygon
    desc.uvs.insert(desc.uvs.end(), {0, 0, 1, 0});
    SharedMesh m = Finish(desc);
    m.objects.resize(2);
    m.objects[0].poly_first = 0;
    m.objects[0].poly_count = 2;
    m.objects[0].loop_first = 0;
    m.objects[0].loop_count = 8;
    m.objects[1].poly_first = 2;
    // Object 1 owns the second grid's two quads plus the two-corner polygon, so 3 polygons and 8 +
    // 2 = 10 loops. The ranges of both objects together cover the mesh without gaps.
    m.objects[1].poly_count = 3;
    m.objects[1].loop_first = 8;
    m.objects[1].loop_count = 10;
    m.RefreshObjectCache();
    const ValidatedMeshPolys layout = BuildValidatedMeshPolys(m);
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    // Polygon 4 is selected and its object is neither locked nor hidden here, so having fewer than
    // three corners is what keeps it out of the list.
    EXPECT_EQ(CollectEditableSelectedPolys(m, s, layout), (std::vector<uint32_t>{0, 1, 2, 3}));
    // The lock takes effect with no cache refresh in between, while the visibility change further
    // down is followed by RefreshObjectCache before the next collection.
    m.objects[1].locked = 1;
    EXPECT_EQ(CollectEditableSelectedPolys(m, s, layout), (std::vector<uint32_t>{0, 1}));
    m.objects[1].locked = 0;
    m.objects[0].visible = 0;
    m.RefreshObjectCache();
    EXPECT_EQ(CollectEditableSelectedPolys(m, s, layout), (std::vector<uint32_t>{2, 3}));
}

// --- the operation ------------------------------------------------------------

TEST(RectifyOperation, EarlyExitsLeaveTheMeshUnchanged) {
    // One constraint set is shared by all the blocks. It must still be empty after the last of
    // them, although each call asks for constraints to be kept.
    UVConstraintManager c;
    {
        SharedMesh empty;
        SelectionState s;
        EXPECT_EQ(UVRectifier::Rectify(empty, s, c, 0, true), 0u);
    }
    {
        SharedMesh m = Finish(Grid({.nx = 2, .ny = 2}));
        SelectionState s = SelectionFor(m);
        SelectAllPolys(s, m);
        // One float short of a full array: 16 loops need 32 values and 31 are left. The snapshot
        // is taken after the cut, so the comparison also shows that the array is not resized or
        // filled up.
        m.uvs.resize(2 * m.L - 1);
        const SharedMesh before = m;
        EXPECT_EQ(UVRectifier::Rectify(m, s, c, 0, true), 0u) << "UV array too short";
        EXPECT_EQ(m.uvs, before.uvs);
    }
    {
        SharedMesh m = Finish(Grid({.nx = 2, .ny = 2}));
        SelectionState s = SelectionFor(m);
        EXPECT_EQ(UVRectifier::Rectify(m, s, c, 0, true), 0u) << "no selection";
    }
    {
        // Closed surface: no boundary cycle.
        SharedMesh m = Finish(CubeBuilder());
        m.EnsureDefaultObjectInitialized();
        m.EnsurePerObjectUVSetsInitialized();
        SelectionState s = SelectionFor(m);
        SelectAllPolys(s, m);
        const SharedMesh before = m;
        // The version is compared as well as the contents, so a call that cleared or rewrote an
        // empty set would still be noticed if it raised the version.
        const uint64_t version = c.version;
        EXPECT_EQ(UVRectifier::Rectify(m, s, c, 18, true), 0u);
        EXPECT_EQ(m.uvs, before.uvs);
        EXPECT_EQ(m.objects[0].uv_sets[0].uvs, before.objects[0].uv_sets[0].uvs);
        EXPECT_EQ(c.version, version);
        EXPECT_TRUE(c.constraints.empty());
        // This overload reports a bool instead of a count: false here, where no island could be
        // rectified, and true for the open grid in the next test.
        EXPECT_FALSE(UVRectifier::Rectify(m, s, 18, nullptr, true));
    }
}

TEST(RectifyOperation, GridIslandIsWrittenOnItsLatticeAndUVSetsFollow) {
    SharedMesh m = Finish(Grid({.nx = 3, .ny = 5, .uvRotation = 0.1}));
    m.EnsureDefaultObjectInitialized();
    m.EnsurePerObjectUVSetsInitialized();
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    {
        // Works on a copy, so that the main call below still starts from the rotated layout and
        // not from one that is already rectified.
        SharedMesh copy = m;
        EXPECT_TRUE(UVRectifier::Rectify(copy, s, 0, nullptr, true));
    }
    UVConstraintManager c;
    const uint64_t version = c.version;
    ASSERT_EQ(UVRectifier::Rectify(m, s, c, 0, false), 1u);
    EXPECT_EQ(c.version, version) << "caller's set untouched without keepConstraints";
    EXPECT_TRUE(c.constraints.empty());
    // Every corner of a vertex got the same UV, and the lattice is axis-aligned.
    for (int32_t v = 0; v < static_cast<int32_t>(m.V); ++v) {
        const auto loops = LoopsOf(m, v);
        for (uint32_t l : loops) {
            EXPECT_EQ(U(m, l), U(m, loops[0]));
            EXPECT_EQ(V(m, l), V(m, loops[0]));
        }
    }
    // With four vertices per row, vertex 1 is one column to the right of vertex 0 and vertex 4 is
    // one row above it. Their differences give the lattice step in u and in v, from which the UVs
    // of all 24 vertices are predicted.
    const float u0 = U(m, LoopsOf(m, 0)[0]), u1 = U(m, LoopsOf(m, 1)[0]);
    const float v0 = V(m, LoopsOf(m, 0)[0]), v4 = V(m, LoopsOf(m, 4)[0]);
    for (int j = 0; j <= 5; ++j) {
        for (int i = 0; i <= 3; ++i) {
            const uint32_t l = LoopsOf(m, j * 4 + i)[0];
            EXPECT_NEAR(U(m, l), u0 + (u1 - u0) * i, 1e-6);
            EXPECT_NEAR(V(m, l), v0 + (v4 - v0) * j, 1e-6);
        }
    }
    // Three columns by five rows make 15 cells, so an area of 0.15 means 0.01 per cell. The
    // product is signed: a layout mirrored in just one axis would give -0.15 and fail.
    EXPECT_NEAR((u1 - u0) * 3 * (v4 - v0) * 5, 0.15, 1e-6) << "area of the old layout";
    ASSERT_EQ(m.objects[0].uv_sets.size(), 1u);
    // The single object covers the whole mesh, so its UV set must equal the mesh array element by
    // element. A write to m.uvs alone would leave the set with the old rotated layout.
    EXPECT_EQ(m.objects[0].uv_sets[0].uvs, m.uvs);
    ASSERT_FALSE(m.uv_channels.empty());
}

TEST(RectifyOperation, MeshWithoutObjectsWritesTheActiveChannel) {
    SharedMesh m = Finish(Grid({.nx = 2, .ny = 2}));
    // Neither of the object set-up calls from the test above is made here. The result then has to
    // show up in the channel that active_uv_channel selects as well as in m.uvs.
    m.uv_channels.resize(1);
    m.active_uv_channel = 0;
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    UVConstraintManager c;
    ASSERT_EQ(UVRectifier::Rectify(m, s, c, 0, false), 1u);
    EXPECT_EQ(m.uv_channels[0].uvs, m.uvs);
}

TEST(RectifyOperation, KeptConstraintsPinCornersAndSlideSides) {
    struct Case {
        int nx, ny;
        bool elongated;
    };
    for (Case k : {Case{3, 5, false}, Case{8, 2, true}}) {
        SharedMesh m = Finish(Grid({.nx = k.nx, .ny = k.ny}));
        SelectionState s = SelectionFor(m);
        SelectAllPolys(s, m);
        UVConstraintManager c;
        ASSERT_EQ(UVRectifier::Rectify(m, s, c, 0, true), 1u);
        // Corners: one loop each, hard pins at their UVs. Side wedges: two
        // loops each, slides on the side's line (also on an elongated island).
        size_t hard = 0, slides = 0;
        for (const auto& [loop, con] : c.constraints) {
            // A hard pin fixes both coordinates, so both are compared. A slide fixes one: v for a
            // horizontal slide and u for a vertical one, and the free coordinate is left
            // unchecked.
            if (con.type == UVConstraintType::HardPin) {
                ++hard;
                EXPECT_FLOAT_EQ(con.u, U(m, loop));
                EXPECT_FLOAT_EQ(con.v, V(m, loop));
            } else {
                ++slides;
                EXPECT_EQ(con.weight, 10000.0f);
                if (con.type == UVConstraintType::HorizontalSlide) {
                    EXPECT_FLOAT_EQ(con.v, V(m, loop));
                } else {
                    ASSERT_EQ(con.type, UVConstraintType::VerticalSlide);
                    EXPECT_FLOAT_EQ(con.u, U(m, loop));
                }
            }
        }
        EXPECT_EQ(hard, 4u) << k.nx;
        // A side with n quads has n - 1 vertices between its corners, each with two loops. For 3
        // by 5 that is 2 * (2 * 2 + 2 * 4) = 24 slides, for 8 by 2 it is 2 * (2 * 7 + 2 * 1) = 32.
        EXPECT_EQ(slides, 2u * (2 * (k.nx - 1) + 2 * (k.ny - 1))) << k.nx;
    }
}

TEST(RectifyOperation, UserPinnedCornerKeepsItsUVAndIsNotKept) {
    SharedMesh m = Finish(Grid({.nx = 4, .ny = 3, .triangulate = true}));
    const uint32_t pinned = LoopsOf(m, 0)[0];
    // Pins are stored per loop, so each loop of the vertex is marked. The loops also get one
    // common UV below, since corners whose UVs differ would not merge into one wedge.
    for (uint32_t l : LoopsOf(m, 0)) m.pins[l] = 1;
    m.uvs[2 * pinned] = 0.9f;  // off the grid's old layout
    m.uvs[2 * pinned + 1] = -0.3f;
    for (uint32_t l : LoopsOf(m, 0)) {
        m.uvs[2 * l] = 0.9f;
        m.uvs[2 * l + 1] = -0.3f;
    }
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    UVConstraintManager c;
    // Runs once without the relax and once with it. Each pass copies the mesh and uses a fresh
    // constraint set, so the second does not start from the first one's result.
    for (int iters : {0, 5}) {
        SharedMesh mm = m;
        UVConstraintManager cc;
        ASSERT_EQ(UVRectifier::Rectify(mm, s, cc, iters, true), 1u);
        for (uint32_t l : LoopsOf(mm, 0)) {
            // The comparison is exact, not within a tolerance: the user's value must come back bit
            // for bit, even though it lies far from where the grid had this corner.
            EXPECT_EQ(U(mm, l), 0.9f);
            EXPECT_EQ(V(mm, l), -0.3f);
            EXPECT_EQ(cc.GetLoopConstraint(l), nullptr);
        }
        // Guards the null checks above: they would also pass if no constraint had been kept at
        // all.
        EXPECT_FALSE(cc.constraints.empty());
    }
}

TEST(RectifyOperation, OnlyEligibleIslandsCountAndTheRestStaysUntouched) {
    // A grid, a closed cube and a disc in one selection.
    SharedMesh m = Finish(Join(Join(Grid({.nx = 2, .ny = 2}), CubeBuilder()), Disc({.rings = 3, .sectors = 6, .growingRings = true})));
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    const SharedMesh before = m;
    UVConstraintManager c;
    // The count is of islands rectified, not of polygons or of islands selected: the grid and the
    // disc make 2, while the closed cube has no boundary cycle and adds nothing.
    ASSERT_EQ(UVRectifier::Rectify(m, s, c, 10, false), 2u);
    // The cube's corners (loops 16 .. 39) are exactly as they were.
    for (uint32_t l = 16; l < 40; ++l) {
        EXPECT_EQ(U(m, l), U(before, l));
        EXPECT_EQ(V(m, l), V(before, l));
    }
    bool moved = false;
    for (uint32_t l = 40; l < m.L; ++l) moved = moved || U(m, l) != U(before, l);
    EXPECT_TRUE(moved) << "the disc was rectified";
}

TEST(RectifyOperation, CylinderStripAndLShape) {
    {
        SharedMesh m = Finish(Tube({.around = 12, .rows = 3, .unrolled = true}));
        SelectionState s = SelectionFor(m);
        SelectAllPolys(s, m);
        UVConstraintManager c;
        ASSERT_EQ(UVRectifier::Rectify(m, s, c, 0, false), 1u);
        // The two seam columns land on the left and right sides.
        for (int j = 0; j <= 3; ++j) {
            // Vertices 0, 12, 24 and 36 start the four rings of 12. The strip is closed in 3D but
            // open in UV, so the loops of such a vertex belong to two wedges, one at each end of
            // the strip.
            const auto loops = LoopsOf(m, j * 12);
            float lo = 1e9f, hi = -1e9f;
            for (uint32_t l : loops) {
                lo = std::min(lo, U(m, l));
                hi = std::max(hi, U(m, l));
            }
            EXPECT_GT(hi - lo, 0.5f) << "seam corners on opposite sides";
        }
    }
    {
        // Dropping quads 5, 7 and 8 leaves three in the first row, two in the second and one in
        // the third. The outline has more than four corners, so only success and finite UVs are
        // asked for, not a lattice.
        SharedMesh m = Finish(Grid({.nx = 3, .ny = 3, .skip = {5, 7, 8}}));
        SelectionState s = SelectionFor(m);
        SelectAllPolys(s, m);
        UVConstraintManager c;
        ASSERT_EQ(UVRectifier::Rectify(m, s, c, 0, false), 1u);
        for (float x : m.uvs) EXPECT_TRUE(std::isfinite(x));
    }
}

TEST(RectifyOperation, NonFiniteInputsNeverReachTheUVs) {
    Builder desc = Grid({.nx = 3, .ny = 3, .triangulate = true});
    // Positions take three floats per vertex, so index 15 is the x of vertex 5, an interior vertex
    // at column 1, row 1.
    desc.pos[3 * 5] = std::numeric_limits<float>::quiet_NaN();
    desc.uvs[2 * (3 * 2 + 1)] = std::numeric_limits<float>::infinity();  // polygon 2, corner 1, u
    SharedMesh m = Finish(desc);
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    UVConstraintManager c;
    EXPECT_EQ(UVRectifier::Rectify(m, s, c, 0, false), 1u);
    // The check covers the whole array, including the entry that was infinite on input, so that
    // value has to be replaced and not just left out of the sums.
    for (float x : m.uvs) EXPECT_TRUE(std::isfinite(x));
}

// --- the relax step: what it is given and what is put back -----------------

namespace {

struct RelaxRecord {
    int calls = 0;
    std::vector<uint32_t> polys;
    UVConstraintManager scratch;
    int iterations = 0;
};

// A relax that records its inputs and then moves every UV by (du, dv).
RelaxFn RecordingRelax(RelaxRecord& rec, float du, float dv) {
    return [&rec, du, dv](SharedMesh& m, const std::vector<uint32_t>& polys, UVConstraintManager& scratch,
                          int iterations) {
        ++rec.calls;
        rec.polys = polys;
        rec.scratch = scratch;
        rec.iterations = iterations;
        // Moves all UVs of the mesh and ignores the constraints on purpose. Any value that a test
        // finds unshifted afterwards was therefore put back by the operation, not spared by the
        // relax.
        for (size_t i = 0; i + 1 < m.uvs.size(); i += 2) {
            m.uvs[i] += du;
            m.uvs[i + 1] += dv;
        }
    };
}

size_t CountType(const UVConstraintManager& c, UVConstraintType t) {
    size_t n = 0;
    for (const auto& [loop, con] : c.constraints) n += con.type == t;
    return n;
}

bool OnBoundary(int i, int j, int nx, int ny) { return i == 0 || j == 0 || i == nx || j == ny; }
// Corners also count as boundary, so callers test for a corner first. On a 4 by 3 grid, i runs
// from 0 to 4 and j from 0 to 3: 14 of the 20 vertices are on the boundary and 4 of these are
// corners.
bool IsCorner(int i, int j, int nx, int ny) { return (i == 0 || i == nx) && (j == 0 || j == ny); }

}  // namespace

TEST(RectifyRelax, OnlyRectifiedIslandsAreRelaxedAndZeroIterationsSkipIt) {
    SharedMesh m = Finish(Join(Grid({.nx = 2, .ny = 2}), CubeBuilder()));
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    UVConstraintManager c;
    RelaxRecord rec;
    ASSERT_EQ(RectifyWithRelax(m, s, c, 7, false, RecordingRelax(rec, 0, 0)), 1u);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.iterations, 7);
    EXPECT_EQ(rec.polys, (std::vector<uint32_t>{0, 1, 2, 3})) << "the cube is not relaxed";

    RelaxRecord none;
    SharedMesh m2 = Finish(Grid({.nx = 2, .ny = 2}));
    SelectionState s2 = SelectionFor(m2);
    SelectAllPolys(s2, m2);
    // The island still counts as rectified with zero iterations. Only the relax call is left out.
    ASSERT_EQ(RectifyWithRelax(m2, s2, c, 0, false, RecordingRelax(none, 1, 1)), 1u);
    EXPECT_EQ(none.calls, 0);
}

TEST(RectifyRelax, GridIslandIsFullyHardPinnedForTheRelax) {
    SharedMesh m = Finish(Grid({.nx = 3, .ny = 5}));
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    UVConstraintManager c;
    RelaxRecord rec;
    ASSERT_EQ(RectifyWithRelax(m, s, c, 3, false, RecordingRelax(rec, 0.01f, -0.02f)), 1u);
    // The interior is pinned too: 15 quads give 60 loops and 60 hard pins. These go into the
    // scratch set alone, and the caller's set stays empty. The triangulated grids in the next test
    // leave their interior free.
    EXPECT_EQ(rec.scratch.constraints.size(), m.L);
    EXPECT_EQ(CountType(rec.scratch, UVConstraintType::HardPin), m.L);
    EXPECT_TRUE(c.constraints.empty());
}

TEST(RectifyRelax, CornersAndSidesAreRestoredElongatedIslandsWhole) {
    struct Case {
        int nx, ny;
        bool elongated;
    };
    for (Case k : {Case{4, 3, false}, Case{8, 2, true}}) {
        SharedMesh m = Finish(Grid({.nx = k.nx, .ny = k.ny, .triangulate = true}));
        SelectionState s = SelectionFor(m);
        SelectAllPolys(s, m);
        // The layout without a relax, for reference.
        SharedMesh laid = m;
        UVConstraintManager c0;
        // Zero iterations skip the relax, so this copy holds the pure layout. The differences
        // measured below then come only from the relax and from what is restored after it.
        ASSERT_EQ(UVRectifier::Rectify(laid, s, c0, 0, false), 1u);

        UVConstraintManager c;
        RelaxRecord rec;
        const float du = 0.01f, dv = -0.02f;
        ASSERT_EQ(RectifyWithRelax(m, s, c, 5, false, RecordingRelax(rec, du, dv)), 1u);
        size_t boundaryLoops = 0, cornerLoops = 0;
        for (int j = 0; j <= k.ny; ++j) {
            for (int i = 0; i <= k.nx; ++i) {
                const bool boundary = OnBoundary(i, j, k.nx, k.ny), corner = IsCorner(i, j, k.nx, k.ny);
                for (uint32_t l : LoopsOf(m, j * (k.nx + 1) + i)) {
                    const float lu = U(laid, l), lv = V(laid, l);
                    boundaryLoops += boundary;
                    cornerLoops += corner;
                    // On the elongated island the whole boundary is hard pinned and restored in
                    // both coordinates. This concerns the relax only: the constraints kept for the
                    // caller on a grid of the same size still use slides along the sides.
                    if (corner || (boundary && k.elongated)) {
                        EXPECT_EQ(U(m, l), lu) << i << "," << j;
                        EXPECT_EQ(V(m, l), lv) << i << "," << j;
                        EXPECT_EQ(rec.scratch.GetLoopConstraint(l)->type, UVConstraintType::HardPin);
                    } else if (boundary) {
                        // Corners were handled above, so a boundary vertex on the first or last
                        // row lies on a horizontal side only, and the remaining ones lie on the
                        // left or right side.
                        const bool horizontal = j == 0 || j == k.ny;
                        const UVVertexConstraint* con = rec.scratch.GetLoopConstraint(l);
                        ASSERT_NE(con, nullptr);
                        if (horizontal) {
                            EXPECT_EQ(con->type, UVConstraintType::HorizontalSlide);
                            EXPECT_EQ(V(m, l), lv) << "v held on the bottom and top";
                            // The free coordinate must carry the full shift. Restoring both
                            // coordinates of a side vertex would undo what the relax did along the
                            // side.
                            EXPECT_FLOAT_EQ(U(m, l), lu + du);
                        } else {
                            EXPECT_EQ(con->type, UVConstraintType::VerticalSlide);
                            EXPECT_EQ(U(m, l), lu) << "u held on the left and right";
                            EXPECT_FLOAT_EQ(V(m, l), lv + dv);
                        }
                    } else {
                        EXPECT_EQ(rec.scratch.GetLoopConstraint(l), nullptr);
                        EXPECT_FLOAT_EQ(U(m, l), lu + du) << "the interior keeps the relax";
                    }
                }
            }
        }
        // Equal counts show that no loop outside the boundary got a constraint.
        EXPECT_EQ(rec.scratch.constraints.size(), boundaryLoops);
        EXPECT_GT(cornerLoops, 0u);
    }
}

TEST(RectifyRelax, UserPinsStayExactThroughTheRelax) {
    SharedMesh m = Finish(Grid({.nx = 4, .ny = 3, .triangulate = true}));
    // With five vertices per row, vertex 6 is column 1, row 1. Nothing but the user's pin holds
    // it, since interior vertices of a triangulated grid get no constraint of their own.
    for (uint32_t l : LoopsOf(m, 6)) m.pins[l] = 1;  // an interior vertex
    const SharedMesh before = m;
    SelectionState s = SelectionFor(m);
    SelectAllPolys(s, m);
    UVConstraintManager c;
    RelaxRecord rec;
    ASSERT_EQ(RectifyWithRelax(m, s, c, 5, true, RecordingRelax(rec, 0.05f, 0.05f)), 1u);
    for (uint32_t l : LoopsOf(m, 6)) {
        // Compared with the input, not with a layout: the pin must hold through the layout step
        // and also through the relax, which shifted it by 0.05 in both axes.
        EXPECT_EQ(U(m, l), U(before, l));
        EXPECT_EQ(V(m, l), V(before, l));
        const UVVertexConstraint* con = rec.scratch.GetLoopConstraint(l);
        ASSERT_NE(con, nullptr);
        EXPECT_EQ(con->type, UVConstraintType::HardPin);
        EXPECT_EQ(c.GetLoopConstraint(l), nullptr) << "not turned into a kept constraint";
    }
}
