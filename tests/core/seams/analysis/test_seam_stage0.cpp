// Stage 0 of the seam analysis: counts, mask, polygon and edge measurements,
// shells and seam regions.

#include <gtest/gtest.h>

#include <atomic>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using vadura_didaru::kNoId;
using vadura_didaru::PrecomputedHighMesh;
namespace ef = vadura_didaru::edge_flags;

// Pins down what stage 0 writes into its record: the active polygon mask, areas, normals, bounds,
// edge flags, vertex-to-edge rows, shells and seam regions. The fixture builds topology once on
// construction and runs stage 0 only on request, so a test can first hide polygons, lock objects,
// mark seams or change settings, then run, and run again on the same record after further changes.
// Other tests compare results across thread counts, stop a run through a cancel flag, and feed the
// record to the step that computes exact polygon normals. Edge lookups by vertex pair read the
// flags of the latest run.
struct Stage0 {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    PrecomputedHighMesh pre;
    bool anyProtected = false;

    explicit Stage0(SharedMesh m) : mesh(std::move(m)) { sel.BuildTopology(mesh, true); }
    void Run(const std::vector<uint8_t>* saved = nullptr) {
        vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, saved, &anyProtected);
    }
    uint32_t Edge(int32_t a, int32_t b) const { return uint32_t(EdgeOf(mesh, a, b)); }
    uint8_t Flags(int32_t a, int32_t b) const { return pre.edge_flags[Edge(a, b)]; }
};

// Two unit quads side by side: vertices 0..5, shared edge 1-4.
SharedMesh TwoQuads() {
    // The quads walk the shared edge in opposite directions, 1 to 4 in the first and 4 to 1 in the
    // second, which is what consistent winding means in the flag tests.
    return MakeMesh({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0}, {{0, 1, 4, 3}, {1, 2, 5, 4}});
}

TEST(SeamStage0, FreshRecordDefaults) {
    const PrecomputedHighMesh pre;
    EXPECT_EQ(pre.bbox_diagonal, 1.0f);
    EXPECT_EQ(pre.active_area, 1.0);
    EXPECT_EQ(pre.mean_edge_length, 0.01f);
    EXPECT_EQ(pre.params.surface_class, 2);
    EXPECT_EQ(pre.params.hard_surface_flag, 0);
    // The crease default is the cosine of 45 degrees, the same angle that a stage 1A run with
    // default settings yields.
    EXPECT_FLOAT_EQ(pre.params.cos_crease, 0.7071f);
    EXPECT_FLOAT_EQ(pre.params.cos_planar, 0.9975f);
    EXPECT_FLOAT_EQ(pre.params.cos_cone, -0.866f);
    EXPECT_EQ(pre.params.valley_weight, 2.0f);
    EXPECT_EQ(pre.params.ridge_weight, 8.0f);
    EXPECT_EQ(pre.params.feature_weight, 4.0f);
    EXPECT_EQ(pre.params.active_area, 1.0f);
    EXPECT_FLOAT_EQ(pre.params.area_epsilon, 1e-12f);
    EXPECT_FLOAT_EQ(pre.params.length_epsilon, 1e-8f);
    EXPECT_TRUE(pre.active_poly.empty());
}

TEST(SeamStage0, EmptyMesh) {
    Stage0 s(SharedMesh{});
    s.Run();
    EXPECT_EQ(s.pre.num_polys, 0u);
    EXPECT_EQ(s.pre.active_poly_count, 0u);
    EXPECT_EQ(s.pre.shell_count, 0u);
    EXPECT_EQ(s.pre.seam_region_count, 0u);
    // With no active polygon the bounds fall back to a unit cube around the origin. Its diagonal
    // is sqrt(3), about 1.732, and the mean edge length becomes a hundredth of that, so neither
    // scale is zero.
    EXPECT_EQ(s.pre.bbox_min.x, -0.5f);
    EXPECT_EQ(s.pre.bbox_max.z, 0.5f);
    EXPECT_FLOAT_EQ(s.pre.bbox_diagonal, 1.7320508f);
    EXPECT_EQ(s.pre.active_area, 1.0);
    EXPECT_FLOAT_EQ(s.pre.mean_edge_length, 0.01f * 1.7320508f);
    // The offsets hold one entry more than there are vertices, so even an empty mesh has one.
    EXPECT_EQ(s.pre.vert_edge_offsets.size(), 1u);
}

TEST(SeamStage0, CubeMeasurements) {
    Stage0 s(Cube(2.0f));
    s.Run();
    const auto& pre = s.pre;
    EXPECT_EQ(pre.num_polys, 6u);
    EXPECT_EQ(pre.num_edges, 12u);
    EXPECT_EQ(pre.active_poly_count, 6u);
    // Each quad counts as two triangles, so six faces give 12.
    EXPECT_EQ(pre.active_tri_count, 12u);
    EXPECT_EQ(pre.shell_count, 1u);
    EXPECT_EQ(pre.seam_region_count, 1u);
    EXPECT_NEAR(pre.active_area, 24.0, 1e-9);
    // The cube spans 0 to 2 on each axis: sqrt(4 + 4 + 4) is about 3.46, and the length epsilon
    // below is that times 1e-7.
    EXPECT_FLOAT_EQ(pre.bbox_diagonal, std::sqrt(12.0f));
    EXPECT_FLOAT_EQ(pre.mean_edge_length, 2.0f);
    EXPECT_FLOAT_EQ(pre.params.length_epsilon, std::sqrt(12.0f) * 1e-7f);
    EXPECT_EQ(pre.bbox_center, (Vec3f{1, 1, 1}));
    for (uint32_t p = 0; p < 6; ++p) {
        EXPECT_EQ(pre.degenerate_poly[p], 0);
        EXPECT_FLOAT_EQ(pre.poly_area[p], 4.0f);
        // Outward normals: the centroid minus the centre points the same way.
        const Vec3f out = pre.poly_centroid[p] - Vec3f{1, 1, 1};
        // A face centroid lies one unit from the centre along the normal, so the product is 1; an
        // inward normal would give -1.
        EXPECT_NEAR(Dot(out, pre.poly_normal[p]), 1.0f, 1e-6f);
        // Stage 0 leaves neutral values here: the side faces also report +z, and the weight and
        // cut cost are 1. Stage 1A replaces them.
        EXPECT_EQ(pre.poly_normal_smooth[p], (Vec3f{0, 0, 1}));
        EXPECT_EQ(pre.poly_edge_weight_mean[p], 1.0f);
    }
    for (uint32_t e = 0; e < 12; ++e) {
        // The cube's 90 degree creases set no flag, because stage 0 flags describe connectivity,
        // activity and seams, not angles.
        EXPECT_EQ(pre.edge_flags[e], 0);
        EXPECT_NE(pre.edge_poly0[e], kNoId);
        EXPECT_NE(pre.edge_poly1[e], kNoId);
        EXPECT_EQ(pre.edge_cut_cost[e], 1.0f);
    }
    // Vertex -> edge rows: three edges each, ascending.
    ASSERT_EQ(pre.vert_edge_offsets.size(), 9u);
    for (uint32_t v = 0; v < 8; ++v) {
        // Row v runs from offset v up to, but not including, offset v + 1.
        EXPECT_EQ(pre.vert_edge_offsets[v + 1] - pre.vert_edge_offsets[v], 3u);
        for (uint32_t i = pre.vert_edge_offsets[v] + 1; i < pre.vert_edge_offsets[v + 1]; ++i)
            EXPECT_LT(pre.vert_edges[i - 1], pre.vert_edges[i]);
    }
    EXPECT_TRUE(pre.vert_normal_smooth.empty());
    EXPECT_TRUE(pre.edge_feature.empty());
}

TEST(SeamStage0, EdgeFlagCases) {
    // Open boundary and interior on two quads.
    {
        Stage0 s(TwoQuads());
        s.Run();
        EXPECT_EQ(s.Flags(1, 4), 0);
        EXPECT_EQ(s.Flags(0, 1), ef::kOpenBoundary);
        EXPECT_EQ(s.pre.edge_poly1[s.Edge(0, 1)], kNoId);
        // An open boundary alone does not make its ends feature vertices; the border in the next
        // case does.
        EXPECT_EQ(s.pre.feature_vert[0], 0);
    }
    // A hidden neighbour makes a border; the active polygon comes first.
    {
        Stage0 s(TwoQuads());
        s.sel.poly_hidden.assign(2, 0);
        s.sel.poly_hidden[0] = 1;
        // The count is kept in step with the flags by hand, here and wherever a test hides
        // polygons.
        s.sel.hidden_poly_count = 1;
        s.Run();
        EXPECT_TRUE(s.anyProtected);
        EXPECT_EQ(s.pre.active_poly_count, 1u);
        EXPECT_EQ(s.Flags(1, 4), ef::kBorder);
        // Polygon 0 is hidden, so polygon 1 moves into the first slot and the second stays empty.
        // A filled first slot therefore means that the edge has an active polygon.
        EXPECT_EQ(s.pre.edge_poly0[s.Edge(1, 4)], 1u);
        EXPECT_EQ(s.pre.edge_poly1[s.Edge(1, 4)], kNoId);
        EXPECT_EQ(s.Flags(0, 1), 0);  // no active polygon
        EXPECT_EQ(s.pre.feature_vert[1], 1);
        EXPECT_EQ(s.pre.feature_vert[4], 1);
        EXPECT_EQ(s.pre.feature_vert[0], 0);
        // Inactive polygons belong to no shell and no region; the two arrays mark this
        // differently, with kNoId and with -1.
        EXPECT_EQ(s.pre.poly_shell[0], kNoId);
        EXPECT_EQ(s.pre.poly_seam_region[0], -1);
    }
    // Flipped winding: both corners start at the same vertex; separate shells.
    {
        // The second quad also walks the shared edge from 1 to 4, so the windings disagree. The
        // edge is irregular and does not join the shells.
        Stage0 s(MakeMesh({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0}, {{0, 1, 4, 3}, {1, 4, 5, 2}}));
        s.Run();
        EXPECT_EQ(s.Flags(1, 4), ef::kIrregular);
        EXPECT_EQ(s.pre.shell_count, 2u);
    }
    // Three triangles on one edge.
    {
        Stage0 s(MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1},
                          {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}));
        s.Run();
        const uint32_t e = s.Edge(0, 1);
        EXPECT_EQ(s.pre.edge_flags[e], ef::kIrregular);
        // Only the first two polygons fit into the slots. Polygons 0 and 1 wind consistently, yet
        // the irregular edge does not join them either, hence three shells.
        EXPECT_EQ(s.pre.edge_poly0[e], 0u);
        EXPECT_EQ(s.pre.edge_poly1[e], 1u);
        EXPECT_EQ(s.pre.shell_count, 3u);
    }
    // A kept seam separates regions but not shells; without active polygons
    // the seam bit stands alone.
    {
        Stage0 s(TwoQuads());
        plyra::test::SetSeam(s.mesh, 1, 4);
        plyra::test::SetSeam(s.mesh, 0, 1);
        s.cfg.preserveSeams = true;
        s.Run();
        EXPECT_EQ(s.Flags(1, 4), ef::kKeptSeam);
        // Flags combine: an outer edge that carries a kept seam has both bits.
        EXPECT_EQ(s.Flags(0, 1), ef::kKeptSeam | ef::kOpenBoundary);
        EXPECT_EQ(s.pre.shell_count, 1u);
        EXPECT_EQ(s.pre.seam_region_count, 2u);
        EXPECT_EQ(s.pre.poly_seam_region[0], 0);
        EXPECT_EQ(s.pre.poly_seam_region[1], 1);

        // Everything is now hidden, and the second run must bring back the fallback values instead
        // of keeping those measured a moment ago.
        s.sel.poly_hidden.assign(2, 1);
        s.sel.hidden_poly_count = 2;
        s.Run();
        EXPECT_EQ(s.Flags(1, 4), ef::kKeptSeam);
        EXPECT_EQ(s.Flags(2, 5), 0);
        EXPECT_EQ(s.pre.active_poly_count, 0u);
        EXPECT_EQ(s.pre.active_area, 1.0);
        EXPECT_EQ(s.pre.params.active_area, 1.0f);
        EXPECT_FLOAT_EQ(s.pre.bbox_diagonal, 1.7320508f);
        // The floor of 1e-5 does not apply here, since a hundredth of the fallback diagonal is
        // about 0.0173.
        EXPECT_FLOAT_EQ(s.pre.mean_edge_length, std::max(1e-5f, 0.01f * 1.7320508f));
        // Seams are ignored while preserve_seams is off.
        s.cfg.preserveSeams = false;
        s.Run();
        EXPECT_EQ(s.Flags(1, 4), 0);
    }
}

TEST(SeamStage0, DegeneratePolygons) {
    // A two-corner polygon beside a triangle; a zero-area triangle with
    // three distinct corners.
    Stage0 s(MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1}, {{0, 1, 2}, {1, 0}, {0, 1, 3}, {0, 4, 2}}));
    s.Run();
    const auto& pre = s.pre;
    EXPECT_EQ(pre.degenerate_poly[1], 1);
    // A polygon with fewer than three corners gets a zero centroid, not the midpoint (0.5, 0, 0)
    // of its two corners.
    EXPECT_EQ(pre.poly_centroid[1], (Vec3f{0, 0, 0}));
    EXPECT_EQ(pre.poly_area[1], 0.0f);
    // Polygon 0 faces +z, so the two-corner polygon must report +z as well: a usable unit vector,
    // not zero.
    EXPECT_EQ(pre.poly_normal[1], pre.poly_normal[0]);
    EXPECT_EQ(pre.degenerate_poly[2], 1);  // collinear corners
    EXPECT_EQ(pre.poly_area[2], 0.0f);
    // Unlike the two-corner case, three collinear corners still get their average: (0 + 1 + 2) / 3
    // = 1.
    EXPECT_EQ(pre.poly_centroid[2], (Vec3f{1.0f, 0, 0}));
    EXPECT_EQ(pre.degenerate_poly[0], 0);
    EXPECT_EQ(pre.degenerate_poly[3], 0);
    // Triangles: 1 + 1 non-degenerate; the active area is the two sound ones.
    EXPECT_EQ(pre.active_tri_count, 2u);
    // Polygons 0 and 3 are right triangles with unit legs, 0.5 each.
    EXPECT_NEAR(pre.active_area, 1.0, 1e-6);
}

TEST(SeamStage0, DegenerateEdgeIsInNoRow) {
    // The explicit edge list adds edge 3, which runs from vertex 2 to itself. The three proper
    // edges appear once at each end, which gives the six entries expected below.
    std::vector<int32_t> edges = {0, 1, 1, 2, 2, 0, 2, 2};
    Stage0 s(MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}, {}, &edges));
    s.Run();
    EXPECT_EQ(s.pre.vert_edges.size(), 6u);
    for (uint32_t e : s.pre.vert_edges) EXPECT_NE(e, 3u);
}

TEST(SeamStage0, ActiveMaskRules) {
    // Objects: the second of two quads is in a locked object.
    {
        Stage0 s(TwoQuads());
        s.mesh.objects.resize(2);
        s.mesh.objects[0].poly_first = 0;
        s.mesh.objects[0].poly_count = 1;
        s.mesh.objects[1].poly_first = 1;
        // The range would cover polygons 1 to 5, but only polygon 1 exists.
        s.mesh.objects[1].poly_count = 5;  // clipped to P
        s.mesh.objects[1].locked = 1;
        s.Run();
        EXPECT_TRUE(s.anyProtected);
        EXPECT_EQ(s.pre.active_poly, (std::vector<uint8_t>{1, 0}));
        s.mesh.objects[1].locked = 0;
        // An invisible object protects its polygons just as a locked one does.
        s.mesh.objects[1].visible = 0;
        s.Run();
        EXPECT_EQ(s.pre.active_poly, (std::vector<uint8_t>{1, 0}));
    }
    // Selected only: the selection of an unprotected polygon counts; one of
    // only protected polygons falls back to every unprotected polygon; a
    // saved selection is ignored while selected-only is off.
    {
        Stage0 s(TwoQuads());
        s.sel.poly_hidden.assign(2, 0);
        s.sel.poly_hidden[1] = 1;
        s.sel.hidden_poly_count = 1;
        // The only selected polygon is the hidden one, so the selection leaves nothing to work on
        // and the fallback applies.
        s.sel.poly_selected = {0, 1};
        s.cfg.selectedOnly = true;
        s.Run();
        EXPECT_EQ(s.pre.active_poly, (std::vector<uint8_t>{1, 0}));
        // Once polygon 1 is visible again its selection counts, and polygon 0 drops out.
        s.sel.poly_hidden.assign(2, 0);
        s.sel.hidden_poly_count = 0;
        s.Run();
        EXPECT_EQ(s.pre.active_poly, (std::vector<uint8_t>{0, 1}));
        const std::vector<uint8_t> saved = {1, 0};
        // A saved selection takes the place of the current one: polygon 0 becomes active although
        // `sel` still selects polygon 1.
        s.Run(&saved);
        EXPECT_EQ(s.pre.active_poly, (std::vector<uint8_t>{1, 0}));
        s.cfg.selectedOnly = false;
        s.Run(&saved);
        EXPECT_EQ(s.pre.active_poly, (std::vector<uint8_t>{1, 1}));
        // The first run in this block had a hidden polygon, so this also shows that a later run
        // clears the flag.
        EXPECT_FALSE(s.anyProtected);
    }
}

TEST(SeamStage0, RerunOverwritesEverything) {
    Stage0 s(Sphere(24, 12));
    s.Run();
    PrecomputedHighMesh first = s.pre;
    // The three arrays are spoiled in different ways, one too short with wrong values, one empty
    // and one too long, so a rerun that reused old sizes or contents would show.
    s.pre.edge_flags.assign(3, 0x7F);
    s.pre.poly_shell.clear();
    s.pre.vert_edges.push_back(5);
    s.Run();
    EXPECT_EQ(s.pre.edge_flags, first.edge_flags);
    EXPECT_EQ(s.pre.poly_shell, first.poly_shell);
    EXPECT_EQ(s.pre.vert_edges, first.vert_edges);
}

TEST(SeamStage0, ARaisedCancelStopsBeforeTheEdgeAndRegionPasses) {
    // The run drops a record a cancel stopped; one left alone is complete.
    for (const bool raised : {false, true}) {
        SCOPED_TRACE(raised);
        Stage0 s(Sphere(24, 12));
        std::atomic<bool> cancel{raised};
        vadura_didaru::RunStage0_Precompute(s.mesh, s.sel, s.cfg, s.pre, nullptr, nullptr, &cancel);
        // The active mask is complete even when the flag was raised before the start; the edge
        // flags, shells and regions are not filled. Such a record is only partly valid.
        EXPECT_EQ(s.pre.active_poly_count, s.mesh.P);
        EXPECT_EQ(s.pre.edge_flags.empty(), raised);
        EXPECT_EQ(s.pre.seam_region_count, raised ? 0u : 1u);
        EXPECT_EQ(s.pre.shell_count, raised ? 0u : 1u);
    }
}

// Bitwise equality of every field stage 0 writes.
void ExpectSameStage0(const PrecomputedHighMesh& a, const PrecomputedHighMesh& b) {
    EXPECT_EQ(a.active_tri_count, b.active_tri_count);
    EXPECT_EQ(a.shell_count, b.shell_count);
    EXPECT_EQ(a.bbox_min, b.bbox_min);
    EXPECT_EQ(a.bbox_max, b.bbox_max);
    EXPECT_EQ(a.bbox_diagonal, b.bbox_diagonal);
    // Floating-point sums depend on the order of the additions. Comparing the bytes of this sum
    // catches even a last-bit change caused by a different split of the work.
    EXPECT_EQ(std::memcmp(&a.active_area, &b.active_area, sizeof(double)), 0);
    EXPECT_EQ(a.mean_edge_length, b.mean_edge_length);
    EXPECT_EQ(a.poly_normal, b.poly_normal);
    EXPECT_EQ(a.poly_area, b.poly_area);
    EXPECT_EQ(a.poly_centroid, b.poly_centroid);
    EXPECT_EQ(a.edge_flags, b.edge_flags);
    EXPECT_EQ(a.edge_length, b.edge_length);
    EXPECT_EQ(a.poly_seam_region, b.poly_seam_region);
    EXPECT_EQ(a.vert_edge_offsets, b.vert_edge_offsets);
    EXPECT_EQ(a.vert_edges, b.vert_edges);
}

TEST(SeamStage0, SameAtEveryThreadCount) {
    // Large enough for many blocks of polygons and edges.
    Stage0 s(Grid(120, 110, [](int i, int j) { return 0.3 * std::sin(0.37 * i) * std::cos(0.21 * j) + 1e-3 * i; }));
    // The thread count outlives the test, so it is saved here and restored after the loop.
    const int saved = omp_get_max_threads();
    PrecomputedHighMesh ref;
    // One thread must come first, because that run supplies the reference for the others.
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        s.Run();
        if (threads == 1)
            ref = s.pre;
        else
            ExpectSameStage0(ref, s.pre);
    }
    omp_set_num_threads(saved);
    // Every vertex's edges in ascending order, as a plain fill lists them.
    const std::vector<int32_t>& ends = *s.mesh.edges;
    std::vector<std::vector<uint32_t>> rows(s.mesh.V);
    // Edges are visited in rising order, so each row built here is sorted without a separate step.
    for (uint32_t e = 0; e < s.mesh.E; ++e) {
        const int32_t a = ends[2 * size_t(e)], b = ends[2 * size_t(e) + 1];
        rows[size_t(a)].push_back(e);
        rows[size_t(b)].push_back(e);
    }
    ASSERT_EQ(ref.vert_edge_offsets.size(), size_t(s.mesh.V) + 1);
    for (uint32_t v = 0; v < s.mesh.V; ++v)
        EXPECT_EQ(std::vector<uint32_t>(ref.vert_edges.begin() + ref.vert_edge_offsets[v],
                                        ref.vert_edges.begin() + ref.vert_edge_offsets[v + 1]),
                  rows[v])
            << v;
}

TEST(SeamStage0, RegionsAreNumberedByTheirLowestPolygonAtEveryThreadCount) {
    // Kept seams down three columns of a grid of many blocks of polygons,
    // and across the first stripe half-way up: the regions interleave in
    // polygon order, and the upper part of the first stripe comes last.
    const int nx = 100, ny = 90;
    Stage0 s(FlatGrid(nx, ny));
    for (int c : {10, 25, 31})
        for (int j = 0; j < ny; ++j) plyra::test::SetSeam(s.mesh, GridVertex(nx, c, j), GridVertex(nx, c, j + 1));
    for (int i = 0; i < 10; ++i) plyra::test::SetSeam(s.mesh, GridVertex(nx, i, 45), GridVertex(nx, i + 1, 45));
    s.cfg.preserveSeams = true;
    // Polygon numbers run along x first, so the stripes begin at polygons 0, 10, 25 and 31. The
    // upper part of the first stripe begins at 45 * 100 = 4500 and therefore gets the last number,
    // 4.
    auto expected = [](int x, int y) { return x < 10 ? (y < 45 ? 0 : 4) : x < 25 ? 1 : x < 31 ? 2 : 3; };
    const int saved = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        s.Run();
        EXPECT_EQ(s.pre.shell_count, 1u);
        EXPECT_EQ(s.pre.seam_region_count, 5u);
        // Mismatches among the 9000 polygons are summed, so a failure gives one message instead of
        // thousands.
        int wrong = 0;
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const uint32_t p = uint32_t(y * nx + x);
                wrong += s.pre.poly_seam_region[p] != expected(x, y) || s.pre.poly_shell[p] != 0u;
            }
        EXPECT_EQ(wrong, 0) << threads << " threads";
    }
    omp_set_num_threads(saved);
}

TEST(SeamExactNormals, SliverBentQuadAndShapeMeasures) {
    // 0: sliver triangle; 1: flat unit square; 2: quad bent well past 6.5
    // degrees; 3: quad bent by 3 degrees; 4: equilateral triangle.
    const float bend = std::tan(3.0f * 3.14159265f / 180.0f);
    Stage0 s(MakeMesh({0, 0, 0, 1000, 0, 0, 500, 0.001f, 0,             // sliver
                       10, 0, 0, 11, 0, 0, 11, 1, 0, 10, 1, 0,           // square
                       20, 0, 0, 21, 0, 0, 21, 1, 0.5f, 20, 1, 0,        // bent
                       30, 0, 0, 31, 0, 0, 31, 1, bend, 30, 1, 0,        // slightly bent
                       40, 0, 0, 41, 0, 0, 40.5f, std::sqrt(3.0f) / 2, 0},
                      {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10}, {11, 12, 13, 14}, {15, 16, 17}}));
    s.Run();
    vadura_didaru::HardSurfacePrepass hp;
    const uint32_t P = s.mesh.P;
    // The prepass arrays are given one entry per polygon before the call, which then writes its
    // results into them.
    hp.poly_normal_exact.assign(P, {0.0, 0.0, 1.0});
    hp.poly_compactness.assign(P, 0.0f);
    hp.poly_thickness.assign(P, 0.0f);
    hp.poly_nonplanar.assign(P, 0);
    vadura_didaru::ComputeExactConditionedNormals(s.mesh, s.sel, s.pre, hp);
    // The sliver is 1000 long and 0.001 high, so its long sides are almost parallel; the normal
    // must still be +z to within 1e-12.
    EXPECT_NEAR(hp.poly_normal_exact[0][2], 1.0, 1e-12);
    EXPECT_NEAR(hp.poly_normal_exact[0][0], 0.0, 1e-12);
    EXPECT_NEAR(hp.poly_normal_exact[1][2], 1.0, 1e-15);
    // Only polygon 2 is flagged. Its corner is lifted by 0.5, so the halves on either side of the
    // diagonal through that corner have normals about 37 degrees apart.
    EXPECT_EQ(hp.poly_nonplanar, (std::vector<uint8_t>{0, 0, 1, 0, 0}));
    // The value matches 4 pi area / perimeter squared: 4 pi / 16 for the unit square, and for the
    // equilateral triangle below 4 pi (sqrt(3) / 4) / 9, about 0.605.
    EXPECT_FLOAT_EQ(hp.poly_compactness[1], float(kPi / 4));
    // Both thickness values equal twice the area over the longest side: 2 * 1 / 1 here and 2 *
    // 0.433 / 1 = 0.866 for the triangle.
    EXPECT_FLOAT_EQ(hp.poly_thickness[1], 2.0f);
    EXPECT_NEAR(hp.poly_compactness[4], kPi * std::sqrt(3.0) / 9.0, 1e-6);
    EXPECT_NEAR(hp.poly_thickness[4], std::sqrt(3.0) / 2.0, 1e-6);
    for (uint32_t p = 0; p < P; ++p) {
        // The float normals in the stage 0 record must agree with the double ones after the call,
        // so later readers of either see the same direction.
        EXPECT_FLOAT_EQ(s.pre.poly_normal[p].x, float(hp.poly_normal_exact[p][0]));
        EXPECT_FLOAT_EQ(s.pre.poly_normal[p].z, float(hp.poly_normal_exact[p][2]));
    }
    // An inactive polygon keeps its stage 0 normal, widened.
    s.sel.poly_hidden.assign(P, 0);
    s.sel.poly_hidden[2] = 1;
    s.sel.hidden_poly_count = 1;
    // Stage 0 has to run again, because the active mask in the record still counts polygon 2.
    s.Run();
    // The flag of polygon 2 is still set from the first call and must be cleared for the next
    // check to mean anything.
    hp.poly_nonplanar.assign(P, 0);
    vadura_didaru::ComputeExactConditionedNormals(s.mesh, s.sel, s.pre, hp);
    EXPECT_EQ(hp.poly_nonplanar[2], 0);
    // Widening a float to double is exact, so plain equality is right here.
    EXPECT_EQ(hp.poly_normal_exact[2][1], double(s.pre.poly_normal[2].y));
}

}  // namespace
