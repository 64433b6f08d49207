// Rectify's patch topology: the validated polygon layout, the wedge merge by
// UV, interior and boundary sides, islands, and the boundary cycles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/solvers/rectify/rectify_topology.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::rectify;
using namespace plyra::test;

namespace {

size_t BoundaryCount(const RectifyTopology& t) {
    size_t c = 0;
    // Flags are 0 or 1 per polygon side, so the sum counts sides, not edges. An edge that is cut
    // between two polygons adds 2, one at the rim of the mesh adds 1.
    for (uint8_t b : t.sideBoundary) c += b;
    return c;
}

// Two triangles (0,1,2) and (2,1,3) sharing edge 1-2; the corners of vertex 2
// in the second triangle get their UV moved by `offset` along u.
Builder TwoTriangles(float offset) {
    Builder s;
    s.pos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    s.polys = {{0, 1, 2}, {2, 1, 3}};
    s.uvs = {0, 0, 1, 0, 0, 1, 0 + offset, 1, 1, 0, 1, 1};
    return s;
}

}  // namespace

TEST(RectifyLayoutPolys, SizesBeyondTheLoopCountStopTheLayout) {
    SharedMesh m = Finish(Grid({.nx = 3, .ny = 1}));
    MeshTopology3D* t = m.EditTopology();
    // The running total is 4, 4, 4, 8 and then 13, so the last polygon does not fit into the 12
    // loops and gets no corners. The zero and negative sizes take no loops either, which is why
    // polygon 3 starts at loop 4.
    t->poly_sizes = {4, 0, -2, 4, 5};  // 13 loops claimed, 12 exist
    // The grid had three polygons and the new size list has five entries, so the count is raised
    // to match before the topology is sealed.
    m.P = 5;
    m.SealTopology();
    ValidatedMeshPolys v = BuildValidatedMeshPolys(m);
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(v.cornerCount, (std::vector<uint32_t>{4, 0, 0, 4, 0}));
    EXPECT_EQ(v.firstLoop, (std::vector<int32_t>{0, 0, 0, 4, 0}));
    // Loops 8 to 11 are claimed by no accepted polygon and keep -1. The layout as a whole still
    // counts as valid.
    std::vector<int32_t> expectPoly(12, -1);
    for (int k = 0; k < 4; ++k) expectPoly[k] = 0;
    for (int k = 4; k < 8; ++k) expectPoly[k] = 3;
    EXPECT_EQ(v.loopPoly, expectPoly);
}

TEST(RectifyTopology, GetVert3DReadsNonFiniteAsZeroAndOutOfRangeAsOrigin) {
    SharedMesh m = Finish(Grid({.nx = 1, .ny = 1}));
    MeshTopology3D* t = m.EditTopology();
    // Index 3 is the x and index 5 the z of vertex 1. Its y is a finite 0, so the point reads as
    // the origin, while vertex 3 shows that finite coordinates pass through unchanged.
    t->positions[3] = std::numeric_limits<float>::quiet_NaN();
    t->positions[5] = std::numeric_limits<float>::infinity();
    m.SealTopology();
    EXPECT_EQ(GetVert3D(m, 1), (Vec3d{0.0, 0.0, 0.0}));
    EXPECT_EQ(GetVert3D(m, 3), (Vec3d{1.0, 1.0, 0.0}));
    // The mesh has vertices 0 to 3, so 4 is the first index out of range. The next check uses the
    // largest 32-bit value, which is what -1 becomes when cast to unsigned.
    EXPECT_EQ(GetVert3D(m, 4), (Vec3d{0.0, 0.0, 0.0}));
    EXPECT_EQ(GetVert3D(m, 0xFFFFFFFFu), (Vec3d{0.0, 0.0, 0.0}));
}

TEST(RectifyTopology, CornersWithinAThousandthShareAWedge) {
    struct Case {
        float offset;
        size_t wedges;
        size_t boundary;
        size_t islands;
    };
    // Below the limit, vertex 2 has one wedge and the shared edge is interior, leaving 4 boundary
    // sides. At 0.0011 it splits into two wedges, the edge's ends no longer match, and all 6 sides
    // become boundary with one island per triangle.
    for (Case c : {Case{0.0f, 4, 4, 1}, Case{0.0009f, 4, 4, 1}, Case{0.0011f, 5, 6, 2}}) {
        SharedMesh m = Finish(TwoTriangles(c.offset));
        ValidatedMeshPolys v = BuildValidatedMeshPolys(m);
        RectifyTopology t;
        const TopologyStatus st = BuildRectifyTopology(m, v, AllPolys(m), t);
        ASSERT_EQ(st, TopologyStatus::Ok) << c.offset;
        EXPECT_EQ(t.wedges.size(), c.wedges) << c.offset;
        EXPECT_EQ(BoundaryCount(t), c.boundary) << c.offset;
        EXPECT_EQ(t.islands.size(), c.islands) << c.offset;
    }
    // The merged wedge's UV is the running mean of its corners.
    SharedMesh m = Finish(TwoTriangles(0.0009f));
    ValidatedMeshPolys v = BuildValidatedMeshPolys(m);
    RectifyTopology t;
    ASSERT_EQ(BuildRectifyTopology(m, v, AllPolys(m), t), TopologyStatus::Ok);
    const TopoWedge& w2 = t.wedges[t.loopWedge[2]];
    EXPECT_EQ(w2.loops, (std::vector<uint32_t>{2, 3}));
    // Loop 2 has u = 0 and loop 3 has u = 0.0009, so the mean is 0.00045. Keeping the first
    // corner's UV would give 0 instead.
    EXPECT_FLOAT_EQ(w2.u, 0.00045f);
}

TEST(RectifyTopology, PinnedCornerMarksItsWedge) {
    SharedMesh m = Finish(TwoTriangles(0.0f));
    m.pins[3] = 1;  // second triangle's corner of vertex 2
    ValidatedMeshPolys v = BuildValidatedMeshPolys(m);
    RectifyTopology t;
    ASSERT_EQ(BuildRectifyTopology(m, v, AllPolys(m), t), TopologyStatus::Ok);
    // The wedge is looked up through loop 2, which is not pinned itself: one pinned corner is
    // enough to mark the wedge it shares.
    EXPECT_EQ(t.wedges[t.loopWedge[2]].pinned, 1);
    EXPECT_EQ(t.wedges[t.loopWedge[0]].pinned, 0);
}

TEST(RectifyTopology, SeamWithCoincidentUVsSplitsTheIsland) {
    Builder s = Grid({.nx = 2, .ny = 1});
    // The grid has three vertices per row, so 1-4 is the edge between the two quads.
    s.seams = {{1, 4}};
    SharedMesh m = Finish(s);
    ValidatedMeshPolys v = BuildValidatedMeshPolys(m);
    RectifyTopology t;
    ASSERT_EQ(BuildRectifyTopology(m, v, AllPolys(m), t), TopologyStatus::Ok);
    EXPECT_EQ(t.wedges.size(), 6u) << "the UVs coincide, so the seam's ends share wedges";
    // Six sides lie on the rim and the seam edge adds one from each quad. Its two wedges are
    // listed in both islands, which is how 6 wedges give 4 + 4 entries.
    EXPECT_EQ(BoundaryCount(t), 8u);
    ASSERT_EQ(t.islands.size(), 2u);
    EXPECT_EQ(t.islands[0].wedges.size(), 4u);
    EXPECT_EQ(t.islands[1].wedges.size(), 4u);
}

TEST(RectifyTopology, FoldedPolygonAndNonManifoldEdgesStayBoundary) {
    // A polygon that runs 1 -> 2 and back 2 -> 1.
    Builder fold;
    fold.pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    fold.polys = {{0, 1, 2, 1}, {0, 3, 2}};
    fold.uvs = {0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1};
    SharedMesh m = Finish(fold);
    RectifyTopology t;
    ASSERT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), AllPolys(m), t), TopologyStatus::Ok);
    // Sides 0 and 3 run along edge 0-1 in opposite directions, and sides 1 and 2 do the same along
    // edge 1-2. Pairing them would join the polygon to itself, so all four stay boundary.
    for (int s = 0; s < 4; ++s) EXPECT_EQ(t.sideBoundary[s], 1) << "both directions in one polygon";
    EXPECT_EQ(t.islands.size(), 2u) << "the folded polygon joins nothing";

    // Three triangles on edge 0-1.
    Builder fin;
    fin.pos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1};
    // The UVs at vertices 0 and 1 agree in all three triangles, so the wedges merge and only the
    // number of polygons on the edge keeps them apart. All 9 sides are boundary, and no two of the
    // three are paired.
    fin.polys = {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}};
    fin.uvs = {0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, -1, 1, 0, 0, 0, 0.5f, 0.5f};
    SharedMesh mf = Finish(fin);
    RectifyTopology tf;
    ASSERT_EQ(BuildRectifyTopology(mf, BuildValidatedMeshPolys(mf), AllPolys(mf), tf), TopologyStatus::Ok);
    EXPECT_EQ(BoundaryCount(tf), 9u);
    EXPECT_EQ(tf.islands.size(), 3u);
}

TEST(RectifyTopology, IslandsFollowTheTargetOrderAndBreadthFirst) {
    // Two separate strips; the target list starts with the second strip's
    // polygons only by index, so island 0 holds polygon 0.
    Builder a = Grid({.nx = 3, .ny = 1});
    Builder b = Grid({.nx = 2, .ny = 1, .z = 5.0});
    const int32_t off = static_cast<int32_t>(a.pos.size() / 3);
    a.pos.insert(a.pos.end(), b.pos.begin(), b.pos.end());
    for (size_t p = 0; p < b.polys.size(); ++p) {
        // The second strip's vertices were appended after the first strip's, so its indices are
        // shifted. Each quad is then inserted at the front together with its 8 UV floats, which
        // keeps polygons and UVs aligned.
        for (int32_t& v : b.polys[p]) v += off;
        a.polys.insert(a.polys.begin(), b.polys[p]);
        a.uvs.insert(a.uvs.begin(), b.uvs.begin() + 8 * p, b.uvs.begin() + 8 * p + 8);  // quads
    }
    // Polygons 0-1 are the second strip (reversed), 2-4 the first.
    SharedMesh m = Finish(a);
    RectifyTopology t;
    ASSERT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), {2, 3, 4, 0, 1}, t), TopologyStatus::Ok);
    ASSERT_EQ(t.islands.size(), 2u);
    // Islands are numbered as the target list reaches them: polygon 2 is the first target and
    // opens island 0, although polygon 0 has a lower index. Three quads in a row have 8 wedges and
    // 8 boundary sides.
    EXPECT_EQ(t.islands[0].polys, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(t.islands[1].polys, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(t.islands[0].wedges.size(), 8u);
    EXPECT_EQ(t.islands[0].boundaryEdges.size(), 8u);

    // Breadth-first from the middle of a strip.
    RectifyTopology t2;
    ASSERT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), {3, 2, 4}, t2), TopologyStatus::Ok);
    // The target list names 2 before 4, but the neighbours are visited in the order of polygon 3's
    // sides, and the side shared with 4 comes first.
    EXPECT_EQ(t2.islands[0].polys, (std::vector<uint32_t>{3, 4, 2})) << "neighbours in side order";
}

TEST(RectifyTopology, TinyAndInvalidTargets) {
    SharedMesh m = Finish(TwoTriangles(0.0f));
    RectifyTopology t;
    // One triangle has three wedges, which is too few, while the two joined triangles used above
    // have four and pass.
    EXPECT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), {0}, t), TopologyStatus::TooFewWedges);
    EXPECT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), {}, t), TopologyStatus::TooFewWedges);
    // Corners with vertex indices out of range get no wedge.
    MeshTopology3D* tp = m.EditTopology();
    tp->loop_verts[4] = -1;
    tp->loop_verts[5] = 99;
    m.SealTopology();
    // Loops 0 to 3 remain and cover vertices 0, 1 and 2, with loops 2 and 3 in one wedge, so again
    // there are three. The loop-to-wedge table is filled in even though the status is not Ok.
    EXPECT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), AllPolys(m), t), TopologyStatus::TooFewWedges);
    EXPECT_EQ(t.loopWedge[4], kNone);
}

TEST(RectifyTopology, CylinderStripOpensAlongItsSeam) {
    SharedMesh m = Finish(Tube({.around = 8, .rows = 3, .unrolled = true}));
    RectifyTopology t;
    ASSERT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), AllPolys(m), t), TopologyStatus::Ok);
    ASSERT_EQ(t.islands.size(), 1u);
    const TopoIsland& is = t.islands[0];
    EXPECT_EQ(is.wedges.size(), 36u);
    // Each of the 4 rows has 9 wedges, one more than its 8 vertices, because the seam counts
    // twice. The rim is 8 sides at the bottom, 8 at the top and 3 on each seam column: 22 in one
    // cycle.
    EXPECT_EQ(is.boundaryEdges.size(), 22u);
    std::vector<std::pair<uint32_t, uint32_t>> local;
    // Island edges use indices into the mesh-wide wedge list, but the cycle search expects
    // positions within the island. This table turns one into the other, and wedges outside the
    // island keep kNone.
    std::vector<uint32_t> localOf(t.wedges.size(), kNone);
    for (uint32_t i = 0; i < is.wedges.size(); ++i) localOf[is.wedges[i]] = i;
    for (auto [a, b] : is.boundaryEdges) local.emplace_back(localOf[a], localOf[b]);
    std::vector<std::vector<uint32_t>> cycles;
    ExtractBoundaryCyclesFromDirEdges(36, t.wedges, is.wedges, local, cycles);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].size(), 22u);
}

// --- boundary cycles --------------------------------------------------------

namespace {

std::vector<TopoWedge> WedgesAt(const std::vector<std::pair<float, float>>& uv) {
    std::vector<TopoWedge> w(uv.size());
    for (size_t i = 0; i < uv.size(); ++i) {
        w[i].u = uv[i].first;
        w[i].v = uv[i].second;
    }
    return w;
}

// Used where the test's wedge list is itself the whole island, so that local and global indices
// are the same.
std::vector<uint32_t> Identity(size_t n) {
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(i);
    return out;
}

}  // namespace

TEST(RectifyCycles, SquareGivesOneCycleFromTheFirstEdge) {
    auto w = WedgesAt({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    std::vector<std::vector<uint32_t>> out;
    // The edges are given out of order. The walk starts with the first one listed, 2 to 3, and
    // follows the ends from there, hence 2, 3, 0, 1 and not a cycle starting at 0.
    ExtractBoundaryCyclesFromDirEdges(4, w, Identity(4), {{2, 3}, {0, 1}, {3, 0}, {1, 2}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (std::vector<uint32_t>{2, 3, 0, 1}));
}

TEST(RectifyCycles, FigureEightSplitsAtThePinch) {
    // Two squares touching at wedge 2 (UV (1,1)): 0-1-2-3 and 2-4-5-6.
    auto w = WedgesAt({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 1}, {2, 2}, {1, 2}});
    const std::vector<std::pair<uint32_t, uint32_t>> edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0},
                                                              {2, 4}, {4, 5}, {5, 6}, {6, 2}};
    std::vector<std::vector<uint32_t>> out;
    ExtractBoundaryCyclesFromDirEdges(7, w, Identity(7), edges, out);
    // Wedge 2 has two outgoing edges, to 3 and to 4. A walk that only stopped on its return to the
    // start could use all 8 edges in one cycle and pass the pinch twice, so the sizes must be 4
    // and 4.
    ASSERT_EQ(out.size(), 2u);
    for (const auto& c : out) EXPECT_EQ(c.size(), 4u);
    // No cycle visits the pinch twice.
    for (const auto& c : out) EXPECT_EQ(std::count(c.begin(), c.end(), 2u), 1);

    // Non-finite UVs at the pinch read as 0: still deterministic and simple.
    auto wn = w;
    wn[2].u = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<uint32_t>> a, b;
    ExtractBoundaryCyclesFromDirEdges(7, wn, Identity(7), edges, a);
    ExtractBoundaryCyclesFromDirEdges(7, wn, Identity(7), edges, b);
    EXPECT_EQ(a, b);
    for (const auto& c : a) EXPECT_EQ(std::count(c.begin(), c.end(), 2u), 1);
}

TEST(RectifyCycles, DegenerateInputs) {
    auto w = WedgesAt({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // The list starts with a leftover entry, so the first check also shows that old contents are
    // cleared when no cycle is found.
    std::vector<std::vector<uint32_t>> out{{7}};
    ExtractBoundaryCyclesFromDirEdges(4, w, Identity(4), {{0, 1}, {1, 0}}, out);
    EXPECT_TRUE(out.empty()) << "two-wedge loop";
    ExtractBoundaryCyclesFromDirEdges(4, w, Identity(4), {{0, 1}, {1, 2}, {2, 3}}, out);
    EXPECT_TRUE(out.empty()) << "open chain";
    ExtractBoundaryCyclesFromDirEdges(2, w, Identity(4), {{0, 1}, {1, 0}}, out);
    EXPECT_TRUE(out.empty()) << "n <= 2";
    // Self-loops and out-of-range ends are neither started nor followed.
    ExtractBoundaryCyclesFromDirEdges(4, w, Identity(4), {{1, 1}, {0, 9}, {0, 1}, {1, 2}, {2, 0}, {9, 0}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (std::vector<uint32_t>{0, 1, 2}));
}

TEST(RectifyCycles, GridWithAHoleHasTwoCycles) {
    // Quad 4 is the centre of the 3 by 3 grid, so the remaining ring of 8 quads is one island with
    // an outer rim of 12 sides and a hole of 4.
    SharedMesh m = Finish(Grid({.nx = 3, .ny = 3, .skip = {4}}));
    RectifyTopology t;
    ASSERT_EQ(BuildRectifyTopology(m, BuildValidatedMeshPolys(m), AllPolys(m), t), TopologyStatus::Ok);
    ASSERT_EQ(t.islands.size(), 1u);
    const TopoIsland& is = t.islands[0];
    std::vector<uint32_t> localOf(t.wedges.size(), kNone);
    for (uint32_t i = 0; i < is.wedges.size(); ++i) localOf[is.wedges[i]] = i;
    std::vector<std::pair<uint32_t, uint32_t>> local;
    for (auto [a, b] : is.boundaryEdges) local.emplace_back(localOf[a], localOf[b]);
    std::vector<std::vector<uint32_t>> cycles;
    ExtractBoundaryCyclesFromDirEdges(static_cast<uint32_t>(is.wedges.size()), t.wedges, is.wedges, local, cycles);
    ASSERT_EQ(cycles.size(), 2u);
    std::vector<size_t> sizes{cycles[0].size(), cycles[1].size()};
    // Sorted first because the order in which the two cycles are reported is not part of what is
    // checked.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 12}));
}
