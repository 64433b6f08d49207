// The full-mesh steps of the proxy path of stage 5 and the high-poly seam
// straightening: label borders straightened and smoothed, working cuts
// carried over, islands repaired into disks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/seams/working_mesh/direct_working_mesh.h"
#include "core/seams/stages/high_island_eval.h"
#include "core/seams/stages/high_poly_straighten.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/analysis/stage1a.h"
#include "core/seams/stages/stage5_context.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;

namespace {

// A mesh with its topology caches and analysis record.
struct Analysed {
    SharedMesh mesh;
    SelectionState sel;
    vd::PrecomputedHighMesh pre;
    vd::WorkingMesh work;
    AutoSeamConfig cfg;

    // The order matters: stage 0 takes the topology built just before it, and stage 1A takes the
    // record that stage 0 filled. The working mesh stays empty apart from its mean edge length,
    // which is copied from the full mesh so that the two lengths have the ratio 1. A test that
    // needs a real working mesh replaces `work` afterwards.
    explicit Analysed(SharedMesh m) : mesh(std::move(m)) {
        sel.BuildTopology(mesh, true);
        vd::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        vd::RunStage1A_TaubinAndFeatures(mesh, sel, cfg, pre);
        work.mean_edge_length = pre.mean_edge_length;
    }
    vd::Stage5Context Ctx() const { return vd::Stage5Context(mesh, sel, pre, work, cfg); }
};

// Labels of an n x n flat grid: chart 0 below a staircase border of step
// `step` quads, chart 1 above it.
std::vector<int32_t> Staircase(int n, int step) {
    // Labels are stored row by row, so quad (i, j) has the index j * n + i, the same order in
    // which the tests number the quads of a flat grid.
    std::vector<int32_t> labels(size_t(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The border height alternates between n / 2 - 1 and n / 2 + 1 from one block of
            // `step` columns to the next. For n = 24 and step = 3, columns 0 to 2 give 11, columns
            // 3 to 5 give 13, and so on, so the border jumps by two rows at each block change.
            const int h = n / 2 + ((i / step) % 2 ? 1 : -1);
            labels[size_t(j * n + i)] = j < h ? 0 : 1;
        }
    return labels;
}

// Counts the mesh edges that separate two labels, which serves as the length of the border in
// edges. An edge with a missing side has a polygon id out of range; the two range checks run
// first, so that id never indexes the labels.
uint32_t BorderEdges(const Analysed& a, const std::vector<int32_t>& labels) {
    uint32_t n = 0;
    for (uint32_t e = 0; e < a.pre.num_edges; ++e) {
        const uint32_t p = a.pre.edge_poly0[e], q = a.pre.edge_poly1[e];
        n += p < a.pre.num_polys && q < a.pre.num_polys && labels[p] != labels[q];
    }
    return n;
}

// Each label forms one piece joined across edges.
bool LabelsConnected(const Analysed& a, const std::vector<int32_t>& labels) {
    // Floods from each polygon not yet seen, across edges whose two sides share a label. One flood
    // takes in the whole piece around its start, so a later flood that starts with a label already
    // in `started` has found a second piece of it.
    std::vector<int> seen(labels.size(), 0);
    std::set<int32_t> started;
    for (uint32_t s = 0; s < labels.size(); ++s) {
        if (seen[s]) continue;
        if (!started.insert(labels[s]).second) return false;
        std::vector<uint32_t> queue{s};
        seen[s] = 1;
        // The queue grows while it is walked, so it is read by index again at each step; a
        // reference or iterator into it could dangle after push_back.
        for (size_t h = 0; h < queue.size(); ++h)
            for (uint32_t l = a.sel.poly_loop_offsets[queue[h]]; l < a.sel.poly_loop_offsets[queue[h] + 1]; ++l) {
                const uint32_t e = a.sel.loop_edge[l];
                // The polygon across the edge is whichever side is not the current one. On an open
                // border that id is out of range, and the size check below drops it before the
                // lookups.
                const uint32_t q = a.pre.edge_poly0[e] == queue[h] ? a.pre.edge_poly1[e] : a.pre.edge_poly0[e];
                if (q < labels.size() && !seen[q] && labels[q] == labels[s]) {
                    seen[q] = 1;
                    queue.push_back(q);
                }
            }
    }
    return true;
}

}  // namespace

TEST(Stage5BorderStraightening, SettingsFollowTheProxyRatio) {
    struct Case {
        float work, full;
        uint32_t rings, window, passes;
    };
    // The rows fit a rounded 0.65 times the edge ratio for the rings, held within 4 to 12, and a
    // rounded 3.5 times the ratio for the window, held within 36 to 72. For 40 these are 26 and
    // 140, so both end at their upper bounds. A second pass comes in above the ratio 2.
    const Case cases[] = {
        {1.0f, 1.0f, 4, 36, 1},   // as fine as the full mesh
        {0.5f, 1.0f, 4, 36, 1},   // finer counts as 1
        {3.0f, 1.0f, 4, 36, 2},   // 1.95 -> 2 -> 4 rings, 10.5 -> 11 -> 36
        {2.0f, 1.0f, 4, 36, 1},   // exactly 2: one pass
        {12.0f, 1.0f, 8, 42, 2},  // 7.8 -> 8, 42
        {40.0f, 1.0f, 12, 72, 2},  // clamped high
        {1.0f, 0.0f, 12, 72, 2},  // a zero full-mesh edge is floored, not divided by
    };
    for (const Case& c : cases) {
        const vd::BorderStraightenSettings s = vd::BorderStraightenSettingsFor(c.work, c.full);
        EXPECT_EQ(s.rings, c.rings) << c.work << "/" << c.full;
        EXPECT_EQ(s.window, c.window) << c.work << "/" << c.full;
        EXPECT_EQ(s.passes, c.passes) << c.work << "/" << c.full;
    }
    // A ratio that is not a number must end at the lower bound of the rings, since comparisons
    // with NaN are false and a careless clamp would let it through.
    EXPECT_EQ(vd::BorderStraightenSettingsFor(std::nanf(""), 1.0f).rings, 4u);
}

TEST(Stage5BorderStraightening, StaircaseBecomesStraighter) {
    Analysed a(seam_test::FlatGrid(24, 24));
    std::vector<int32_t> labels = Staircase(24, 3);
    // The staircase has 24 level edges, one for each column, and 7 jumps of two upright edges,
    // which makes 38. A straight border across the grid would have 24.
    const uint32_t before = BorderEdges(a, labels);
    const uint32_t accepted = vd::StraightenLabelBorders(a.Ctx(), labels);
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(BorderEdges(a, labels), before);
    // A shorter border alone could come from stray polygons that changed sides, so both charts
    // must also still be in one piece and no new label may appear.
    EXPECT_TRUE(LabelsConnected(a, labels));
    for (int32_t l : labels) EXPECT_TRUE(l == 0 || l == 1);
    // Deterministic and idempotent enough: the same input gives the same labels.
    std::vector<int32_t> again = Staircase(24, 3);
    // The second run starts from a new staircase and a new context, so a difference could only
    // come from the order of the work or from state kept between calls.
    vd::StraightenLabelBorders(a.Ctx(), again);
    EXPECT_EQ(labels, again);
}

TEST(Stage5BorderStraightening, StraightBorderStays) {
    Analysed a(seam_test::FlatGrid(20, 20));
    std::vector<int32_t> labels(400);
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) labels[size_t(j * 20 + i)] = j < 10 ? 0 : 1;
    const std::vector<int32_t> before = labels;
    // The border between rows 9 and 10 is already the shortest one, 20 edges. The returned count
    // must be 0 as well, so a move that leaves the labels equal may not be reported.
    EXPECT_EQ(vd::StraightenLabelBorders(a.Ctx(), labels), 0u);
    EXPECT_EQ(labels, before);
}

TEST(Stage5BorderSmoothing, JuttingPolygonJoinsItsNeighbour) {
    Analysed a(seam_test::FlatGrid(8, 8));
    struct Case {
        const char* name;
        std::function<void(std::vector<int32_t>&)> labels;
        // Index of the checked quad in row order: 4 * 8 + 3 = 35 is column 3 of row 4.
        uint32_t target;
        int32_t expect;
    };
    // Lower half 0, upper half 1; the cases that call this change single quads on top of it.
    auto base = [](std::vector<int32_t>& l) {
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) l[size_t(j * 8 + i)] = j < 4 ? 0 : 1;
    };
    const Case cases[] = {
        // Quad (3, 4) of chart 0 juts up into chart 1: three foreign sides.
        {"bump", [&](std::vector<int32_t>& l) { base(l); l[4 * 8 + 3] = 0; }, 4 * 8 + 3, 1},
        // Foreign neighbours on opposite sides: the foreign label is split.
        {"bar", [&](std::vector<int32_t>& l) {
             // Columns 3 and 4 end up with label 0, the other columns with 1, and quad (3, 3)
             // alone with 2. Its sides then meet label 0 on the right, above and below, and label
             // 1 on the left; it is expected to keep its own label.
             for (int j = 0; j < 8; ++j)
                 for (int i = 0; i < 8; ++i) l[size_t(j * 8 + i)] = i == 3 ? 0 : 1;
             for (int j = 0; j < 8; ++j) l[size_t(j * 8 + 4)] = 0;
             l[3 * 8 + 3] = 2;
         }, 3 * 8 + 3, 2},
        // Two different foreign labels around it.
        {"two labels", [&](std::vector<int32_t>& l) { base(l); l[4 * 8 + 3] = 0; l[4 * 8 + 4] = 2; l[5 * 8 + 3] = 2; },
         4 * 8 + 3, 0},
    };
    // In the first case quad 35 meets label 1 on the left, on the right and above, and its own
    // label below, so it changes to 1. In the last case the same three sides hold 1, 2 and 2, and
    // it stays 0.
    for (const Case& c : cases) {
        std::vector<int32_t> labels(64);
        c.labels(labels);
        vd::SmoothLabelBorders(a.Ctx(), labels);
        EXPECT_EQ(labels[c.target], c.expect) << c.name;
    }
}

TEST(Stage5BorderSmoothing, ThirteenSidedPolygonNeverMoves) {
    // A 13-gon whose sides all border another label except one.
    std::vector<float> pos;
    const int n = 13;
    for (int k = 0; k < n; ++k) {
        const float t = 6.2831853f * float(k) / float(n);
        pos.insert(pos.end(), {std::cos(t), std::sin(t), 0.0f});
    }
    // The outer ring is turned by half a step, so outer corner k lies over the middle of side k of
    // the inner polygon and the triangles on the sides do not overlap.
    for (int k = 0; k < n; ++k) {
        const float t = 6.2831853f * (float(k) + 0.5f) / float(n);
        pos.insert(pos.end(), {2.0f * std::cos(t), 2.0f * std::sin(t), 0.0f});
    }
    plyra::test::PolyList polys;
    std::vector<int32_t> centre;
    for (int k = 0; k < n; ++k) centre.push_back(k);
    polys.push_back(centre);
    // Triangle k becomes polygon k + 1 and shares side k with the centre, running along it in the
    // opposite direction, which keeps the winding consistent. Two triangles meet at a corner at
    // most, so the centre is the sole neighbour of each.
    for (int k = 0; k < n; ++k) polys.push_back({k, n + k, (k + 1) % n});
    Analysed a(plyra::test::MakeMesh(pos, polys));
    std::vector<int32_t> labels(size_t(1 + n), 1);
    labels[0] = 0;
    // The triangle on side 0 gets the centre's label, which leaves 12 of the 13 sides facing label
    // 1. By majority the centre would change, yet it must keep 0.
    labels[1] = 0;
    vd::SmoothLabelBorders(a.Ctx(), labels);
    EXPECT_EQ(labels[0], 0);
}

TEST(Stage5CutTransfer, WorkingCutsBecomeFullEdgePaths) {
    // Full mesh: a flat 30 x 25 grid. Working mesh: two 5 x 5 squares over
    // its middle, one chart, with their shared edge cut; its ends stand for
    // the full vertices (15, 10) and (15, 15), five full edges apart, and the
    // open border lies outside the search ball.
    Analysed a(seam_test::FlatGrid(30, 25));
    auto fullVertex = [](int i, int j) { return uint32_t(seam_test::GridVertex(30, i, j)); };
    std::vector<float> pos = {10, 10, 0, 15, 10, 0, 20, 10, 0, 10, 15, 0, 15, 15, 0, 20, 15, 0};
    const SharedMesh coarse = plyra::test::MakeMesh(pos, {{0, 1, 4, 3}, {1, 2, 5, 4}});
    a.work = seam_test::WorkingFromMesh(coarse);
    // Both squares lie in chart 0, so the marked edge between them is a cut inside a chart and not
    // a border between two charts.
    a.work.face_chart.assign(2, 0);
    const int32_t cut = seam_test::EdgeOf(coarse, 1, 4);
    ASSERT_GE(cut, 0);
    a.work.edge_seam[size_t(cut)] = 1;
    // Working vertex v owns the source entries from offset v up to offset v + 1. With one full
    // vertex for each of the six working vertices, the seven offsets simply count up.
    a.work.vert_source_offsets = {0, 1, 2, 3, 4, 5, 6};
    a.work.vert_source_verts = {fullVertex(10, 10), fullVertex(15, 10), fullVertex(20, 10),
                                fullVertex(10, 15), fullVertex(15, 15), fullVertex(20, 15)};
    std::vector<uint8_t> mask(a.pre.num_edges, 0);
    EXPECT_EQ(vd::TransferWorkingCuts(a.Ctx(), mask), 1u);  // one searched path
    uint32_t set = 0;
    for (uint8_t m : mask) set += m;
    // The sum is 5 and the loop below finds the five edges of column 15 set, so nothing besides
    // that straight path was marked.
    EXPECT_EQ(set, 5u);
    for (int j = 10; j < 15; ++j)
        EXPECT_TRUE(mask[size_t(seam_test::EdgeOf(a.mesh, int32_t(fullVertex(15, j)), int32_t(fullVertex(15, j + 1))))])
            << j;

    // Ends that snap onto the two ends of one full edge set it directly.
    a.work.vert_source_verts[4] = fullVertex(15, 11);
    // The mask is cleared because the transfer adds to what it is given; the five edges of the
    // first call would otherwise be counted again.
    std::fill(mask.begin(), mask.end(), 0);
    // The count covers searched paths, not cuts carried over. The two ends are now (15, 10) and
    // (15, 11), joined by a single edge, so the result is 0 although that edge gets marked.
    EXPECT_EQ(vd::TransferWorkingCuts(a.Ctx(), mask), 0u);
    EXPECT_TRUE(mask[size_t(seam_test::EdgeOf(a.mesh, int32_t(fullVertex(15, 10)), int32_t(fullVertex(15, 11))))]);
    set = 0;
    for (uint8_t m : mask) set += m;
    EXPECT_EQ(set, 1u);
}

TEST(Stage5IslandRepair, EveryIslandBecomesADisk) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        // Whether the surface has a handle, and so whether cuts of that kind are expected. The
        // sphere and the tube have none and must report 0 of them.
        bool handles;
    };
    std::vector<Case> cases;
    cases.push_back({"closed sphere", seam_test::Sphere(12, 8), false});
    cases.push_back({"torus", plyra::test::MakeTorus(16, 8), true});
    cases.push_back({"open tube", seam_test::Tube(12, 6), false});
    for (Case& c : cases) {
        // The mesh is moved out of the case, so from here on it may be read through `a` alone.
        Analysed a(std::move(c.mesh));
        // An empty mask makes the whole mesh one island, and none of the three is a disk at the
        // start: the sphere and the torus have no boundary loop, the tube has two.
        std::vector<uint8_t> mask(a.pre.num_edges, 0);
        const vd::IslandRepairCounts counts = vd::RepairIslands(a.Ctx(), mask);
        EXPECT_GT(counts.post_pass_cuts, 0u) << c.name;
        EXPECT_EQ(counts.handle_cuts > 0, c.handles) << c.name;
        std::vector<uint32_t> all;
        for (uint32_t p = 0; p < a.pre.num_polys; ++p) all.push_back(p);
        vd::HighIslandEval eval;
        eval.Init(a.pre.num_polys, a.pre.num_edges);
        // The polygons go in as a single island with the mask as its cuts. A cut that closed off a
        // part would therefore show up as an additional boundary loop.
        const vd::HighIslandStats s = eval.Evaluate(a.mesh, a.sel, a.pre, all, mask);
        EXPECT_EQ(s.num_boundary_loops, 1u) << c.name;
        // Twice the genus is 2 minus the loops minus the Euler number. A disk gives 2 - 1 - 1 = 0,
        // while an uncut torus gives 2 - 0 - 0 = 2.
        EXPECT_EQ(s.twice_genus, 0) << c.name;
        // A repaired mask repairs nothing more.
        std::vector<uint8_t> again = mask;
        const vd::IslandRepairCounts second = vd::RepairIslands(a.Ctx(), again);
        EXPECT_EQ(second.post_pass_cuts, 0u) << c.name;
        EXPECT_EQ(again, mask) << c.name;
    }
}

TEST(HighPolySeamStraightening, StaircaseStraightensAndOffSwitchesChangeNothing) {
    Analysed a(seam_test::FlatGrid(24, 24));
    const std::vector<int32_t> start = Staircase(24, 3);
    // Empty vectors are passed for both optional masks. The second one, when it is filled, has one
    // entry for each vertex and holds that vertex in place.
    const std::vector<uint8_t> none;
    {
        std::vector<int32_t> labels = start;
        const uint32_t accepted =
            vd::StraightenHighPolySeamsGeodesic(a.mesh, a.sel, a.pre, none, none, a.cfg, false, labels, nullptr);
        EXPECT_GT(accepted, 0u);
        EXPECT_LT(BorderEdges(a, labels), BorderEdges(a, start));
        EXPECT_TRUE(LabelsConnected(a, labels));
        // The run with the flag set may end at other labels than the first, so it is checked just
        // for charts that stay in one piece.
        std::vector<int32_t> wide = start;
        vd::StraightenHighPolySeamsGeodesic(a.mesh, a.sel, a.pre, none, none, a.cfg, true, wide, nullptr);
        EXPECT_TRUE(LabelsConnected(a, wide));
        std::vector<int32_t> again = start;
        vd::StraightenHighPolySeamsGeodesic(a.mesh, a.sel, a.pre, none, none, a.cfg, false, again, nullptr);
        EXPECT_EQ(labels, again);
    }
    {
        AutoSeamConfig off = a.cfg;
        // Both switches are cleared together; the call must then return 0 and leave the staircase
        // as it is.
        off.featureSnap = false;
        off.snapLoops = false;
        std::vector<int32_t> labels = start;
        EXPECT_EQ(vd::StraightenHighPolySeamsGeodesic(a.mesh, a.sel, a.pre, none, none, off, false, labels, nullptr), 0u);
        EXPECT_EQ(labels, start);
    }
    {
        // Every vertex fixed: no piece has more than one edge.
        std::vector<int32_t> labels = start;
        const std::vector<uint8_t> fixed(a.pre.num_verts, 1);
        EXPECT_EQ(vd::StraightenHighPolySeamsGeodesic(a.mesh, a.sel, a.pre, none, fixed, a.cfg, false, labels, nullptr),
                  0u);
        EXPECT_EQ(labels, start);
    }
    {
        // Three quads in a row with labels 0, 1, 0 have two borders of one edge each, running from
        // one open side to the other, so there is no longer chain to work on.
        Analysed tiny(seam_test::FlatGrid(1, 3));
        std::vector<int32_t> labels = {0, 1, 0};
        EXPECT_EQ(vd::StraightenHighPolySeamsGeodesic(tiny.mesh, tiny.sel, tiny.pre, none, none, tiny.cfg, false, labels,
                                                      nullptr),
                  0u);
    }
}

TEST(HighPolySeamStraightening, StraightSeamStays) {
    Analysed a(seam_test::FlatGrid(20, 20));
    std::vector<int32_t> labels(400);
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) labels[size_t(j * 20 + i)] = j < 10 ? 0 : 1;
    const std::vector<int32_t> before = labels;
    const std::vector<uint8_t> none;
    // The straight seam is tried with the flag set, which the staircase test above uses just for
    // its check of connected charts.
    EXPECT_EQ(vd::StraightenHighPolySeamsGeodesic(a.mesh, a.sel, a.pre, none, none, a.cfg, true, labels, nullptr), 0u);
    EXPECT_EQ(labels, before);
}

TEST(HighPolySeamStraightening, ShortChainsAndSmallLoopsNeverChange) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> island;  // quads of label 1 in a 12 x 12 grid of label 0
    };
    const Case cases[] = {
        {"corner quad: a chain of two edges", {{0, 0}}},
        {"one quad: a loop of four edges", {{5, 5}}},
    };
    const std::vector<uint8_t> none;
    for (const Case& c : cases) {
        Analysed a(seam_test::FlatGrid(12, 12));
        std::vector<int32_t> labels(144, 0);
        // Quad (5, 5) has the index 5 * 12 + 5 = 65 and is bordered on its four sides. Quad (0, 0)
        // lies in the corner of the grid, so just two of its sides face label 0.
        for (auto [i, j] : c.island) labels[size_t(j * 12 + i)] = 1;
        const std::vector<int32_t> before = labels;
        for (bool wide : {false, true}) {
            std::vector<int32_t> l = before;
            EXPECT_EQ(vd::StraightenHighPolySeamsGeodesic(a.mesh, a.sel, a.pre, none, none, a.cfg, wide, l, nullptr), 0u)
                << c.name;
            EXPECT_EQ(l, before) << c.name;
        }
        // The same small islands go through the stage 5 version as well, which has to leave them
        // alone in the same way.
        std::vector<int32_t> l = before;
        EXPECT_EQ(vd::StraightenLabelBorders(a.Ctx(), l), 0u) << c.name;
        EXPECT_EQ(l, before) << c.name;
    }
}
