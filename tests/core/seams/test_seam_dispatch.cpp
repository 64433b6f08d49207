// The entry of seam generation: breadcrumbs, dispatch, placeholders,
// cancellation, progress and the selected-only restore.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/compute/compute_progress.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/seam_strategies.h"
#include "diag/crash_logger.h"
#include "diag/crash_logger_internal.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
namespace detail = vesk_uv::diag::detail;

// Walks the breadcrumb numbers from first up to the current cursor and keeps the SEAM messages in
// order. A number that ReadBreadcrumb cannot return is skipped, so the result may hold fewer
// entries than the range. Callers read the cursor just before a run, which keeps the crumbs of
// earlier cases out.
std::vector<std::string> SeamCrumbsSince(uint64_t first) {
    std::vector<std::string> out;
    for (uint64_t n = first; n < detail::BreadcrumbCursor(); ++n) {
        detail::BreadcrumbData b;
        if (detail::ReadBreadcrumb(n, &b) && std::strcmp(b.category, "SEAM") == 0) out.push_back(b.message);
    }
    return out;
}

// Everything a run may change, for bit-for-bit comparisons.
struct Snapshot {
    std::vector<uint8_t> seams;
    std::vector<float> uvs;
    std::vector<uint8_t> polySel, edgeSel, vertSel, loopSel;
    uint64_t selCount = 0;
    std::vector<uint32_t> polyIsland;
    std::vector<std::vector<uint32_t>> islands;
    // Copies each vector, so later changes to the mesh or the selection leave the snapshot as it
    // was taken.
    explicit Snapshot(const SharedMesh& m, const SelectionState& s)
        : seams(m.seams), uvs(m.uvs), polySel(s.poly_selected), edgeSel(s.edge_selected), vertSel(s.vert_selected),
          loopSel(s.loop_selected), selCount(s.selected_poly_count), polyIsland(s.poly_island), islands(s.island_polys) {}
    // Compares member by member, sizes included. A field added to the struct is compared without
    // further work, but the constructor must also fill it or its changes go unseen.
    bool operator==(const Snapshot&) const = default;
};

TEST(GenerateSeams, BreadcrumbsOnEveryPath) {
    struct Case {
        uint8_t algorithm;
        const char* name;
        bool cancel;
    };
    // Mode 7 has no strategy of its own and is logged as Legacy. The two cancelled cases show that
    // a run stopped from the start still logs both its start and its done line.
    const Case cases[] = {{0, "ZidarOZU", false}, {1, "RizovezAdiz", false}, {2, "Roduvo", false},
                          {3, "Legacy", false},   {7, "Legacy", false},      {3, "Legacy", true},
                          {0, "ZidarOZU", true}};
    for (const Case& c : cases) {
        SharedMesh mesh = Cube();
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        AutoSeamConfig cfg;
        cfg.algorithm = AlgorithmMode(c.algorithm);
        std::atomic<bool> cancel{c.cancel};
        const uint64_t first = detail::BreadcrumbCursor();
        const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, &cancel, nullptr);
        const auto crumbs = SeamCrumbsSince(first);
        // An assert, since front() and back() below need elements. Two at least, so that the start
        // and the done line are separate crumbs.
        ASSERT_GE(crumbs.size(), 2u) << int(c.algorithm);
        EXPECT_EQ(crumbs.front(), std::string("AutoSeam start mode=") + c.name + " V=8 P=6 E=12");
        // The expected text is built from the returned result, so the log and the result must
        // agree. Two ten-digit counts make 49 characters and the terminator, which fits in 64.
        char done[64];
        std::snprintf(done, sizeof done, "AutoSeam done seams=%u islands=%u", r.seamEdges, r.finalIslands);
        EXPECT_EQ(crumbs.back(), done);
    }
}

TEST(GenerateSeams, PlaceholdersAndCancelChangeNothing) {
    struct Case {
        uint8_t algorithm;
        bool cancel;
        const char* warning;  // expected SEAM warning, or null
    };
    // Modes 0 to 3, each with the flag raised before the run starts and no warning expected.
    const Case cases[] = {
        {1, true, nullptr},
        {2, true, nullptr},
        {3, true, nullptr},
        {0, true, nullptr},
    };
    for (const Case& c : cases) {
        SharedMesh mesh = Cube();  // closed: the post-pass would cut it if it ran
        mesh.uvs.resize(4);        // short on purpose: a placeholder must not grow it
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        // Gives the snapshot a selection that is not empty, so a run that cleared or rebuilt it
        // would show.
        sel.SelectPoly(2, true);
        const Snapshot before(mesh, sel);
        AutoSeamConfig cfg;
        cfg.algorithm = AlgorithmMode(c.algorithm);
        std::atomic<bool> cancel{c.cancel};
        // A starting value other than 0 or 1, so a reset or a finished bar would be noticed. The
        // exact comparison below holds because an untouched float reads back unchanged.
        std::atomic<float> progress{0.33f};
        // The logger drops a warning that repeats the previous one within
        // 500 ms; a different line in between keeps each case's own.
        vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Warn, "TEST", "case %d", int(&c - cases));
        // Read after the TEST line is logged, so the range starts with the run's own crumbs.
        const uint64_t first = detail::BreadcrumbCursor();
        const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, &cancel, &progress);
        EXPECT_TRUE(Snapshot(mesh, sel) == before) << int(c.algorithm);
        EXPECT_EQ(progress.load(), 0.33f);
        EXPECT_EQ(r.seamEdges + r.diskCuts + r.finalIslands + r.initialIslands, 0u);
        const auto crumbs = SeamCrumbsSince(first);
        const bool warned = std::find(crumbs.begin(), crumbs.end(), std::string(c.warning ? c.warning : "")) !=
                            crumbs.end();
        EXPECT_EQ(warned, c.warning != nullptr) << int(c.algorithm);
        EXPECT_TRUE(vadura_didaru::IsSeamAlgorithmAvailable(AlgorithmMode(c.algorithm)));
    }
}

// A cancel that comes once the strategy has written its seams (the bar at
// the post-pass) leaves the mesh as the run found it: a closed cube, whose
// post-pass would cut it, with its UVs.
TEST(GenerateSeams, ACancelLateInTheRunPutsBackTheSeamsAndUVs) {
    for (uint8_t algorithm : {uint8_t(0), uint8_t(3)}) {
        SharedMesh mesh = Cube();
        // Two floats for each corner, already at full size: both a resize and an overwrite of the
        // values would show up in the comparison.
        mesh.uvs.assign(2ull * mesh.L, 0.25f);
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        const std::vector<uint8_t> seams = mesh.seams;
        const std::vector<float> uvs = mesh.uvs;
        AutoSeamConfig cfg;
        cfg.algorithm = AlgorithmMode(algorithm);
        std::atomic<bool> cancel{false};
        // The progress sink raises the same flag that the run is given as its cancel. It is a
        // static function, so it gets its state through the context pointer. Reports below 0.9
        // leave the flag alone; later ones only store true again.
        struct Late {
            std::atomic<bool>* cancel;
            static void Sink(void* c, double v) {
                if (v >= 0.9) static_cast<Late*>(c)->cancel->store(true);
            }
        } late{&cancel};
        {
            // The span is in force for this block only, and late is declared outside it so that
            // the pointer stays valid for the whole run.
            const vesk_uv::compute::ScopedWorkSpan span(vesk_uv::compute::WorkSpan{&Late::Sink, &late, 0.0, 1.0});
            AutoSeamer::GenerateSeams(mesh, sel, cfg, &cancel, nullptr);
        }
        // Without this the test could pass on a run that was never cancelled and happened to leave
        // the same seams and UVs.
        ASSERT_TRUE(cancel.load()) << int(algorithm) << ": the run never reached its post-pass";
        EXPECT_EQ(mesh.seams, seams) << int(algorithm);
        EXPECT_EQ(mesh.uvs, uvs) << int(algorithm);
    }
}

TEST(GenerateSeams, UnknownAlgorithmRunsNothingButThePostPass) {
    SharedMesh mesh = Cube();
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode(7);
    std::atomic<float> progress{0.25f};
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, &progress);
    EXPECT_EQ(progress.load(), 0.25f);
    // No strategy ran, so nothing counted the islands before the post-pass.
    EXPECT_EQ(r.initialIslands, 0u);
    // The closed cube is still opened by the common post-pass.
    EXPECT_EQ(r.diskCuts, 1u);
    // The path aims at max(3, ceil(sqrt(polygons))) edges: for 6 polygons sqrt is about 2.45,
    // rounded up to 3.
    EXPECT_EQ(r.seamEdges, 3u);
}

TEST(GenerateSeams, LegacyProgressAndResult) {
    for (bool autoUnwrap : {true, false}) {
        SharedMesh mesh = Cube();
        // BuildTopology is not called here. The six islands found in the selection at the end
        // therefore come from the run itself.
        SelectionState sel;
        AutoSeamConfig cfg;
        cfg.algorithm = AlgorithmMode::Legacy;
        cfg.autoUnwrap = autoUnwrap;
        std::atomic<float> progress{0.0f};
        const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, &progress);
        // Both expected values are exact in binary, so the floats can be compared for equality.
        EXPECT_EQ(progress.load(), autoUnwrap ? 0.5f : 1.0f);
        EXPECT_EQ(r.initialIslands, 6u);
        EXPECT_EQ(r.seamEdges, 12u);
        EXPECT_EQ(r.finalIslands, 6u);
        // With all 12 edges cut each face is an island with a border, which leaves no closed
        // island for the post-pass to open.
        EXPECT_EQ(r.diskCuts, 0u);
        EXPECT_EQ(sel.island_polys.size(), 6u);
    }
}

TEST(GenerateSeams, SelectedOnlyKeepsSelectionAndOutsideSeams) {
    // Two closed cubes; only the first is selected. The second stays closed
    // and uncut: it is outside the run.
    SharedMesh a = Cube(1.0f, 0.0f);
    // The second cube's vertices are appended as 8 to 15, moved 3 along x, so the two cubes share
    // no vertex or edge.
    std::vector<float> pos = *a.positions;
    for (int v = 0; v < 8; ++v) {
        pos.push_back((*a.positions)[3 * v] + 3.0f);
        pos.push_back((*a.positions)[3 * v + 1]);
        pos.push_back((*a.positions)[3 * v + 2]);
    }
    PolyList polys;
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t p = 0; p < 6; ++p) {
            std::vector<int32_t> poly;
            // Each face has four corners, so corner c of face p sits at 4 * p + c. In the second
            // pass vertex 3 becomes 11.
            for (int c = 0; c < 4; ++c) poly.push_back((*a.loop_verts)[4 * p + c] + 8 * pass);
            polys.push_back(poly);
        }
    SharedMesh mesh = MakeMesh(pos, polys);
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    // Faces 0 to 5 were added in the first pass and so belong to the first cube.
    for (uint32_t p = 0; p < 6; ++p) sel.SelectPoly(p, true);
    // Taken after the selection is made and before the run, which must hand back all three arrays
    // as they are here.
    const std::vector<uint8_t> polySel = sel.poly_selected, edgeSel = sel.edge_selected, vertSel = sel.vert_selected;
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode::Legacy;
    cfg.selectedOnly = true;
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
    EXPECT_EQ(sel.poly_selected, polySel);
    EXPECT_EQ(sel.edge_selected, edgeSel);
    EXPECT_EQ(sel.vert_selected, vertSel);
    uint32_t inside = 0, outside = 0;
    // One end is enough to tell the cubes apart: an edge whose first vertex is below 8 lies wholly
    // in the first cube.
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (!mesh.seams[e]) continue;
        ((*mesh.edges)[2 * e] < 8 ? inside : outside) += 1;
    }
    EXPECT_EQ(inside, 12u);
    EXPECT_EQ(outside, 0u) << "the unselected closed cube must not be cut by the post-pass";
    EXPECT_EQ(r.diskCuts, 0u);
}

}  // namespace

// One vertex so far out that lengths overflow: every strategy (and stage 0
// on its own) refuses the mesh as degenerate at once and changes nothing.
TEST(GenerateSeams, CoordinatesThatOverflowLengthsAreRefused) {
    // Each value is still a finite float, whose limit is about 3.4e38, but its square is not: 1e20
    // squared is 1e40. A test of the coordinates alone would let them through.
    for (float far : {1e20f, 1e30f, 3e38f}) {
        for (uint8_t algorithm : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::to_string(far) + " algorithm " + std::to_string(algorithm));
            SharedMesh mesh = Sphere(16, 8);
            // Positions hold three floats for each vertex, so index 3 is the x of vertex 1. The
            // edit is sealed before BuildTopology reads the mesh.
            mesh.EditTopology()->positions[3] = far;
            mesh.SealTopology();
            SelectionState sel;
            sel.BuildTopology(mesh, true);
            const std::vector<uint8_t> seams = mesh.seams;
            AutoSeamConfig cfg;
            cfg.algorithm = AlgorithmMode(algorithm);
            const auto t0 = std::chrono::steady_clock::now();
            const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
            // A generous bound on wall time that tells an early refusal from a run that grinds on
            // with infinite lengths.
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
            EXPECT_EQ(r.degenerateInput, 1);
            EXPECT_EQ(r.seamEdges, 0u);
            EXPECT_EQ(mesh.seams, seams);
        }
        // A fresh mesh handed straight to stage 0, so the refusal cannot come from the checks
        // around it in GenerateSeams.
        SharedMesh mesh = Sphere(16, 8);
        mesh.EditTopology()->positions[3] = far;
        mesh.SealTopology();
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        vadura_didaru::PrecomputedHighMesh pre;
        vadura_didaru::RunStage0_Precompute(mesh, sel, AutoSeamConfig{}, pre, nullptr, nullptr);
        // Zero active polygons is also what a caller can test before it goes on to stage 1A.
        EXPECT_EQ(pre.active_poly_count, 0u);
        EXPECT_EQ(pre.degenerate_input, 1);
    }
}
