// The solver commands that run on the UI thread (rectify, planar reset,
// seam-loop completion) and the interactive relax modes (Live SLIM,
// hold-Space relax with its warm start).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "editor/uv_canvas/document/canvas_document.h"
#include "editor/uv_canvas/jobs/relax_worker.h"
#include "editor/uv_canvas/jobs/uv_canvas_live_relax.h"
#include "render/raster_paths.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/rig_steps.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/editor/recording_renderer_3d.h"
#include "tube_meshes.h"
#include "ui/settings/app_settings.h"

using namespace plyra::test;

namespace {

struct UVBox {
    float u0 = 1e30f, v0 = 1e30f, u1 = -1e30f, v1 = -1e30f;
};
UVBox BoxOf(const SharedMesh& m, uint32_t firstLoop, uint32_t count) {
    UVBox b;
    for (uint32_t l = firstLoop; l < firstLoop + count; ++l) {
        b.u0 = std::min(b.u0, m.uvs[2 * l]);
        b.u1 = std::max(b.u1, m.uvs[2 * l]);
        b.v0 = std::min(b.v0, m.uvs[2 * l + 1]);
        b.v1 = std::max(b.v1, m.uvs[2 * l + 1]);
    }
    return b;
}

// The hold's calls made straight on a solver of one's own from `start`:
// the UVs they reach, and their accepted steps in `done`.
SharedMesh HoldCallsRunStraight(UVCanvas& c, const SharedMesh& start, int requested, int& done) {
    const int perCall = SpacebarRelaxIterationsPerCall(start.P);
    EXPECT_EQ(requested % perCall, 0);
    SharedMesh straight = start;
    SlimOptimizer slim;
    slim.params = JobsOf(c).relax.slim.params;
    slim.SetConstraintManager(&JobsOf(c).relax.spacebar_constraints);
    slim.Initialize(straight, JobsOf(c).relax.spacebar_targets);
    done = 0;
    for (int k = 0; k < requested / perCall; ++k) {
        slim.Iterate(straight, perCall, {}, SlimAxisMode(0), true);
        done += std::max(0, int(slim.lastAcceptedSteps));
    }
    return straight;
}

}  // namespace

// --- rectify, planar reset, seam-loop completion --------------------------

TEST(UVCanvasSolverCommands, RectifyNeedsASelectionAndReportsTheIslands) {
    EditorRig rig;
    rig.canvas->Rectify();
    EXPECT_STREQ(rig.canvas->StatusText(), "Rectify: Select an island or polygon patch first");
    EXPECT_EQ(Steps(rig), 0u);

    Distort(rig.Mesh());
    SelectAll(rig);
    rig.canvas->Rectify();
    EXPECT_STREQ(rig.canvas->StatusText(), "Rectified 2 island(s) to axis-aligned rectangle");
    EXPECT_EQ(Steps(rig), 1u);
    // Each island's corners now lie on its box: a rectangle again.
    const SharedMesh& m = rig.Mesh();
    const UVBox b = BoxOf(m, 0, 16);
    for (uint32_t outer : {0u, 5u, 11u, 14u}) {  // each quad's corner at the island's outer corner
        const uint32_t q = outer / 4;
        const float u = m.uvs[2 * outer], v = m.uvs[2 * outer + 1];
        EXPECT_TRUE(std::abs(u - b.u0) < 1e-4f || std::abs(u - b.u1) < 1e-4f) << q;
        EXPECT_TRUE(std::abs(v - b.v0) < 1e-4f || std::abs(v - b.v1) < 1e-4f) << q;
    }
    EXPECT_EQ(rig.LastAction(), uint32_t(PLYRA_ACTION_RELAX_FINISHED));
}

TEST(UVCanvasSolverCommands, ResetClearsSeamsConstraintsSelectionAndShelvesIslands) {
    IslandGridOptions o;
    o.islands_x = 4;
    EditorRig rig(o);
    SharedMesh& m = rig.Mesh();
    m.seams[0] = 1;
    rig.canvas->Constraints().SetHardPin(0, 0.1f, 0.1f);
    rig.canvas->Constraints().SetHorizontalSlide(5, 0.2f, 100.0f);
    rig.selection.SelectPoly(0, true);
    const std::vector<float> before = m.uvs;

    rig.canvas->ResetUV();
    EXPECT_STREQ(rig.canvas->StatusText(), "Reset UV: Planar projection without Relax");
    EXPECT_EQ(Steps(rig), 1u);
    EXPECT_TRUE(std::all_of(m.seams.begin(), m.seams.end(), [](uint8_t f) { return f == 0; }));
    EXPECT_EQ(rig.canvas->Constraints().GetLoopConstraint(0), nullptr);
    EXPECT_EQ(rig.canvas->Constraints().GetLoopConstraint(5), nullptr);
    EXPECT_EQ(rig.selection.selected_poly_count, 0u);
    // Four equal squares: two to a row (the row is sqrt(1.15 * 4) sides
    // wide); everything fills [0.02, 0.98] along the longer side.
    const UVBox all = BoxOf(m, 0, m.L);
    EXPECT_NEAR(all.u0, 0.02f, 1e-4f);
    EXPECT_NEAR(all.v0, 0.02f, 1e-4f);
    EXPECT_NEAR(std::max(all.u1, all.v1), 0.98f, 1e-4f);
    const UVBox a = BoxOf(m, 0, 16), b = BoxOf(m, 16, 16), c = BoxOf(m, 32, 16);
    EXPECT_NEAR(a.v0, b.v0, 1e-4f);
    EXPECT_GT(b.u0, a.u1);
    EXPECT_GT(c.v0, a.v1);
    EXPECT_NEAR(c.u0, 0.02f, 1e-4f);
    EXPECT_NEAR(a.u1 - a.u0, b.u1 - b.u0, 1e-4f);

    rig.canvas->Undo();
    EXPECT_EQ(m.uvs, before);
    EXPECT_EQ(m.seams[0], 1);
}

TEST(UVCanvasSolverCommands, ResetSplitsAQuadAlongItsStoredDiagonal) {
    // One skewed quad: either split projects the same plane, so the island
    // always fills the square from 0.02 to 0.98 along its longer side.
    SharedMesh quad = MakeMesh({0, 0, 0, 2, 0, 0, 3, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}}, {0, 0, 1, 0, 1, 1, 0, 1});
    quad.mesh_id = 7;
    for (uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
        SharedMesh copy = quad;
        copy.EditTopology()->quad_split.assign(1, flag);
        copy.SealTopology();
        EditorRig rig;
        rig.canvas->UpdateMesh(std::move(copy), true);
        rig.selection.BuildTopology(rig.Mesh(), false);
        rig.canvas->ResetUV();
        const UVBox box = BoxOf(rig.Mesh(), 0, 4);
        EXPECT_NEAR(box.u1 - box.u0, 0.96f, 1e-4f) << int(flag);
        EXPECT_NEAR(box.u0, 0.02f, 1e-4f);
        EXPECT_LT(box.v1 - box.v0, 0.96f * 0.5f);
    }
}

TEST(UVCanvasSolverCommands, CompleteSeamLoopsBridgesOpenEndsAsOneStep) {
    SharedMesh grid = MakeGrid(6, 6);
    grid.mesh_id = 9;
    EditorRig rig;
    rig.canvas->UpdateMesh(std::move(grid), true);
    SharedMesh& m = rig.Mesh();
    rig.selection.BuildTopology(m, false);
    rig.selection.RebuildUVIslands(m, false);

    rig.canvas->CompleteSeamLoops();
    EXPECT_STREQ(rig.canvas->StatusText(), "Complete Seam Loops: No open seam gaps found (all loops closed!)");
    EXPECT_EQ(Steps(rig), 0u);

    // A seam from the left border that stops inside the surface.
    for (uint32_t x = 0; x < 3; ++x) m.seams[GridHEdge(6, x, 3)] = 1;
    const std::vector<uint8_t> before = m.seams;
    rig.canvas->CompleteSeamLoops();
    EXPECT_TRUE(StartsWith(rig.canvas->StatusText(), "Completed ")) << rig.canvas->StatusText();
    EXPECT_EQ(Steps(rig), 1u);
    EXPECT_NE(m.seams, before);
    // The added edges are what is selected, in edge mode.
    EXPECT_EQ(rig.selection.element_mode, SelectionElement::Edge);
    size_t added = 0;
    for (uint32_t e = 0; e < m.E; ++e)
        if (m.seams[e] && !before[e]) {
            ++added;
            EXPECT_TRUE(rig.selection.edge_selected[e]) << e;
        }
    EXPECT_EQ(rig.selection.selected_edge_count, added);
    rig.canvas->Undo();
    EXPECT_EQ(m.seams, before);
}

// --- hashes -----------------------------------------------------------------

TEST(UVCanvasLiveRelax, HashesOfTheWarmStartKey) {
    EXPECT_EQ(HashBytesFast64(nullptr, 0), 0xcbf29ce484222325ull);
    const uint8_t none = 0;
    EXPECT_EQ(HashBytesFast64(&none, 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(HashBytesFast64(nullptr, 8), 0xcbf29ce484222325ull ^ 8u);
    // One flipped byte anywhere, in a word or in the tail, changes the hash.
    std::vector<uint8_t> bytes(13, 0);
    const uint64_t h0 = HashBytesFast64(bytes.data(), bytes.size());
    for (size_t i : {size_t{0}, size_t{7}, size_t{8}, size_t{12}}) {
        bytes[i] = 1;
        EXPECT_NE(HashBytesFast64(bytes.data(), bytes.size()), h0) << i;
        bytes[i] = 0;
    }
    // The value is the rule's: each eight bytes as a little-endian word,
    // then the tail byte by byte; past a mebibyte, each mebibyte's hash in
    // order; from any start address.
    const auto rule = [](const uint8_t* d, uint64_t n) {
        uint64_t h = 0xcbf29ce484222325ull ^ n;
        uint64_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t word = 0;
            for (int b = 7; b >= 0; --b) word = (word << 8) | d[i + uint64_t(b)];
            h = (h ^ word) * 0x100000001b3ull;
        }
        for (; i < n; ++i) h = (h ^ d[i]) * 0x100000001b3ull;
        return h ^ (h >> 33);
    };
    std::vector<uint8_t> pattern((size_t(1) << 20) * 3 + 21);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t((i * 131u + (i >> 9)) & 0xFFu);
    for (const size_t start : {size_t{0}, size_t{3}})
        for (const uint64_t n : {uint64_t{1}, uint64_t{13}, uint64_t{64}, uint64_t{1} << 20, (uint64_t{3} << 20) + 17}) {
            SCOPED_TRACE(testing::Message() << start << " " << n);
            const uint8_t* d = pattern.data() + start;
            uint64_t want = rule(d, n);
            if (n > (uint64_t{1} << 20)) {
                std::vector<uint64_t> parts;
                for (uint64_t at = 0; at < n; at += uint64_t{1} << 20)
                    parts.push_back(rule(d + at, std::min<uint64_t>(uint64_t{1} << 20, n - at)));
                // The block hashes as they lie in memory.
                std::vector<uint8_t> raw(8 * parts.size());
                std::memcpy(raw.data(), parts.data(), raw.size());
                want = rule(raw.data(), raw.size()) ^ n;
            }
            EXPECT_EQ(HashBytesFast64(d, n), want);
        }
    // The locked-island hash ignores the set's order but not its content.
    std::unordered_set<uint32_t> a{1, 2, 3, 40}, b;
    for (uint32_t x : {40u, 3u, 2u, 1u}) b.insert(x);
    b.rehash(64);
    EXPECT_EQ(LockedIslandHash(a), LockedIslandHash(b));
    b.erase(40);
    EXPECT_NE(LockedIslandHash(a), LockedIslandHash(b));
    EXPECT_EQ(LockedIslandHash({}), 0u);
    SharedMesh m = MakeIslandGrid({});
    const uint64_t visible = ObjectVisibilityHash(m);
    m.all_objects_visible = 0;
    EXPECT_NE(ObjectVisibilityHash(m), visible);
}

// --- hold-Space relax --------------------------------------------------------

TEST(UVCanvasLiveRelax, ASecondPressReusesTheSolverUntilSomethingRelevantChanges) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    const std::vector<float> before = rig.Mesh().uvs;
    // Nothing selected: every visible unlocked island relaxes.
    c.StartSpacebarRelaxCalls(3);
    ASSERT_TRUE(JobsOf(c).relax.spacebar_relax_active);
    EXPECT_STREQ(c.StatusText(), "Relaxing (Hold Spacebar)...");
    for (int i = 0; i < 3; ++i) c.StepSpacebarRelax();
    c.FinishSpacebarRelaxCalls();
    EXPECT_FALSE(c.SpacebarRelaxBusy());
    EXPECT_TRUE(StartsWith(c.StatusText(), "Relax Complete (")) << c.StatusText();
    EXPECT_GT(JobsOf(c).relax.spacebar_iterations_done, 0);
    EXPECT_NE(rig.Mesh().uvs, before);
    EXPECT_EQ(Steps(rig), 1u);
    EXPECT_EQ(JobsOf(c).relax.spacebar_targets.size(), rig.Mesh().P);
    const uint64_t built = JobsOf(c).relax.spacebar_constraints.version;
    ASSERT_TRUE(JobsOf(c).relax.slim_warm_key.valid);

    // The second press finds nothing changed: no rebuild of the relax set.
    c.RunSpacebarRelaxCalls(1);
    EXPECT_EQ(JobsOf(c).relax.spacebar_constraints.version, built);
    EXPECT_EQ(Steps(rig), 2u);

    // A seam edit rebuilds.
    rig.Mesh().seams[1] = 1;
    c.MarkSeamsChanged();
    c.RunSpacebarRelaxCalls(0);
    EXPECT_NE(JobsOf(c).relax.spacebar_constraints.version, built);

    // One undo takes back the whole hold.
    const std::vector<float> afterSecond = rig.Mesh().uvs;
    c.Undo();
    c.Undo();
    EXPECT_NE(rig.Mesh().uvs, afterSecond);
}

TEST(UVCanvasLiveRelax, HidingPolygonsBetweenPressesForcesARebuild) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    c.RunSpacebarRelaxCalls(1);
    const uint64_t built = JobsOf(c).relax.spacebar_constraints.version;
    rig.selection.SelectPoly(0, true);
    c.HideSelectedAction();
    rig.selection.DeselectAll();
    c.StartSpacebarRelaxCalls(0);
    EXPECT_EQ(JobsOf(c).relax.spacebar_targets.size(), rig.Mesh().P - 1);
    c.FinishSpacebarRelaxCalls();
    EXPECT_NE(JobsOf(c).relax.spacebar_constraints.version, built);
}

TEST(UVCanvasLiveRelax, NothingToRelaxPushesNoStep) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    DocOf(c).islands.locked_islands = {0, 1};
    c.StartSpacebarRelax();
    EXPECT_FALSE(JobsOf(c).relax.spacebar_relax_active);
    EXPECT_STREQ(c.StatusText(), "Relax (Spacebar): No visible unlocked geometry");
    EXPECT_EQ(Steps(rig), 0u);
    // A release without a press changes nothing.
    c.EndSpacebarRelax();
    EXPECT_FALSE(c.SpacebarRelaxBusy());
    EXPECT_STREQ(c.StatusText(), "Relax (Spacebar): No visible unlocked geometry");
}

TEST(UVCanvasLiveRelax, AReleaseWithoutIterationsLeavesTheMeshAlone) {
    // Released before the worker's first call: no step, the mesh keeps its
    // UVs.
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    const std::vector<float> before = rig.Mesh().uvs;
    const size_t writes = rig.Writes();
    c.StartSpacebarRelaxCalls(0);
    ASSERT_TRUE(JobsOf(c).relax.spacebar_relax_active);
    c.FinishSpacebarRelaxCalls();
    EXPECT_EQ(JobsOf(c).relax.spacebar_iterations_done, 0);
    EXPECT_EQ(rig.Mesh().uvs, before);
    EXPECT_EQ(rig.Writes(), writes);
    EXPECT_TRUE(StartsWith(c.StatusText(), "Relax Complete (0 iterations)")) << c.StatusText();
}


TEST(UVCanvasLiveRelax, AHoldLandsTheUVsOfItsCallsRunStraight) {
    // The worker makes the calls the UI thread made one a frame, back to
    // back: the landed UVs are those of the same calls on a solver of one's
    // own, bit for bit, however many frames showed iterates meanwhile.
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    const SharedMesh start = rig.Mesh();
    HoldSpace(c, 6);
    ASSERT_FALSE(c.SpacebarRelaxBusy());
    ASSERT_GT(JobsOf(c).relax.spacebar_iterations_done, 0);
    EXPECT_TRUE(StartsWith(c.StatusText(), "Relax Complete (")) << c.StatusText();
    EXPECT_EQ(Steps(rig), 1u);

    int done = 0;
    const SharedMesh straight = HoldCallsRunStraight(c, start, JobsOf(c).relax.spacebar_iterations_requested, done);
    EXPECT_EQ(done, JobsOf(c).relax.spacebar_iterations_done);
    EXPECT_EQ(straight.uvs, rig.Mesh().uvs);
}

TEST(UVCanvasLiveRelax, AHoldBesideASoftwareRasteriserPutsItsTeamBelowTheFrameAndLandsTheSameUVs) {
    // The window's renderer says whether its frames are drawn on the CPU
    // cores; only then, and on a mesh big enough for the view to draw its
    // iterates over several frames, does the hold's team step below them;
    // the UVs it lands are those of the same calls run straight either way.
    struct Case {
        const char* renderer;
        bool context;  // a render context at all
        bool big;      // the mesh counts as big (the bar lowered to its size)
        bool below;
    };
    const Case cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true, true, true},
                          {"llvmpipe (LLVM 15.0.6, 256 bits)", true, false, false},
                          {"NVIDIA GeForce RTX 4070/PCIe/SSE2", true, true, false},
                          {"", false, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.renderer);
        Render3DLog log;
        RecordingDevice device{&log};
        device.paths = vesk_uv::render::RasterPathsFor(k.renderer, 15);
        EditorRig rig;
        UVCanvas& c = *rig.canvas;
        WinOf(c).view.render_context = k.context ? &device : nullptr;
        EXPECT_GT(JobsOf(c).relax.spacebar_below_frames_from, rig.Mesh().P);
        if (k.big) JobsOf(c).relax.spacebar_below_frames_from = rig.Mesh().P;
        Distort(rig.Mesh());
        const SharedMesh start = rig.Mesh();
        HoldSpace(c, 4, [&] {
            ASSERT_TRUE(JobsOf(c).relax.relax_worker);
            EXPECT_EQ(JobsOf(c).relax.relax_worker->TeamBelowFrames(), k.below);
        });
        ASSERT_FALSE(c.SpacebarRelaxBusy());
        ASSERT_GT(JobsOf(c).relax.spacebar_iterations_done, 0);
        int done = 0;
        const SharedMesh straight = HoldCallsRunStraight(c, start, JobsOf(c).relax.spacebar_iterations_requested, done);
        EXPECT_EQ(done, JobsOf(c).relax.spacebar_iterations_done);
        EXPECT_EQ(straight.uvs, rig.Mesh().uvs);
        WinOf(c).view.render_context = nullptr;
        c.Cleanup();
    }
}

TEST(UVCanvasLiveRelax, AnIteratesFiguresFollowOneAPollAfterItAndAReleaseAsksForTheRest) {
    // Taking an iterate while Space is held leaves the fill, the selection's
    // coverage and the texel densities as they were; the poll after the
    // iterate's keeps them, each later one asks for one again in that order,
    // and the release asks for those still held.
    struct Case {
        const char* name;
        int polls;  // polls after the iterate's before the release
    };
    const Case cases[] = {{"released at once", 0}, {"one poll", 1}, {"two polls", 2}, {"four polls", 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EditorRig rig;
        UVCanvas& c = *rig.canvas;
        Distort(rig.Mesh());
        c.StartSpacebarRelaxCalls(1);
        ASSERT_TRUE(JobsOf(c).relax.relax_worker);
        auto& marks = DocOf(c).marks;
        const auto stale = [&] {
            return std::array<bool, 3>{marks.tile_coverage_dirty, marks.selected_coverage_dirty, marks.shell_td_dirty};
        };
        // As the frame's readers leave them.
        marks.tile_coverage_dirty = marks.selected_coverage_dirty = marks.shell_td_dirty = false;
        for (int i = 0; i < 60000 && !JobsOf(c).relax.spacebar_iterate_since_poll; ++i) {
            c.StepSpacebarRelax();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(JobsOf(c).relax.spacebar_iterate_since_poll);
        ASSERT_GT(c.RelaxFigures().hold_iterations_done, 0);
        EXPECT_EQ(stale(), (std::array<bool, 3>{false, false, false}));
        const std::array<bool, 3> afterPolls[] = {
            {false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}};
        for (int poll = 0; poll < k.polls; ++poll) {
            c.PollAsyncCompute();
            EXPECT_EQ(stale(), afterPolls[std::min(poll, 3)]) << "poll " << poll;
        }
        c.EndSpacebarRelax();
        EXPECT_EQ(stale(), (std::array<bool, 3>{true, true, true}));
        for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
            c.PollAsyncCompute();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(c.SpacebarRelaxBusy());
    }
}

TEST(UVCanvasLiveRelax, OneUndoTakesAHoldBackToTheUVsSeamsAndPinsOfThePress) {
    // The hold's step is filled from the worker's snapshot: it must be the
    // document as the press found it, not an iterate, and hold the seams
    // and pins too.
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    SharedMesh& mesh = rig.Mesh();
    mesh.pins.assign(mesh.L, 0);
    mesh.pins[1] = 1;
    c.MarkDirty();
    const std::vector<float> uvs = mesh.uvs;
    const std::vector<uint8_t> seams = mesh.seams, pins = mesh.pins;
    HoldSpace(c, 4);
    ASSERT_FALSE(c.SpacebarRelaxBusy());
    ASSERT_GT(JobsOf(c).relax.spacebar_iterations_done, 0);
    ASSERT_NE(mesh.uvs, uvs);
    EXPECT_EQ(Steps(rig), 1u);
    // What the step holds, not what the hold left, comes back.
    mesh.seams.assign(mesh.seams.size(), 1);
    mesh.pins.assign(mesh.L, 0);
    c.Undo();
    EXPECT_EQ(mesh.uvs, uvs);
    EXPECT_EQ(mesh.seams, seams);
    EXPECT_EQ(mesh.pins, pins);
    EXPECT_EQ(Steps(rig), 0u);
}

namespace {

// Logs the whole-UV refresh and the overlay refresh besides what the
// recording renderer logs.
class LandingRenderer2D : public RecordingRenderer2D {
public:
    using RecordingRenderer2D::RecordingRenderer2D;
    void Update2DOverlayBuffers(const SharedMesh&, const SelectionState*, const UVConstraintManager*, bool,
                                const float*) override {
        log->emplace_back("Overlays");
    }
    void UpdateUVsOnly(const SharedMesh&, const SelectionState*, const BorderEdges&, float, float, bool, bool, bool,
                       bool, bool, bool, uint32_t, uint32_t) override {
        log->emplace_back("UVsOnly");
    }
};

// One frame of the 2D view as the window runs it (the results, the shared
// selection, the feed): what the view's renderer was asked for in it.
std::vector<std::string> WindowFrame(EditorRig& rig) {
    rig.renderer_log.clear();
    rig.canvas->PollAsyncCompute();
    rig.canvas->FollowSharedSelection();
    FeedRenderer2D(*rig.canvas);
    return rig.renderer_log;
}

}  // namespace

// The landing's frame uploads the result as each iterate's frame did; the
// whole-UV refresh and the overlays follow in the next two frames, one each
// (at a million polygons each is a good part of a frame).
TEST(UVCanvasLiveRelax, TheLandingsFrameShowsTheResultAndTheRefreshesFollowOneAFrame) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    c.AdoptRenderer2D(std::make_unique<LandingRenderer2D>(&rig.renderer_log));
    Distort(rig.Mesh());
    c.MarkDirty();
    // As the window's frame: the results, the shared selection, the feed.
    auto frame = [&] { return WindowFrame(rig); };
    auto has = [](const std::vector<std::string>& log, const std::string& what) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& s) { return s.rfind(what, 0) == 0; });
    };
    frame();
    {
        const std::vector<std::string> settled = frame();
        ASSERT_FALSE(has(settled, "UVsOnly") || has(settled, "Overlays")) << "settled";
    }
    c.StartSpacebarRelaxCalls(2);
    ASSERT_TRUE(JobsOf(c).relax.spacebar_relax_active);
    for (int i = 0; i < 60000 && !c.RelaxFigures().hold_converged; ++i) {
        c.StepSpacebarRelax();
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(c.RelaxFigures().hold_iterations_done, 0);
    const std::vector<float> shown = rig.Mesh().uvs;
    c.EndSpacebarRelax();
    ASSERT_TRUE(c.RelaxFigures().hold_landed) << "landed at the release";
    const std::vector<std::string> landing = frame();
    EXPECT_TRUE(has(landing, "UpdateLiveRelaxOverlays upload=1"));
    EXPECT_FALSE(has(landing, "UVsOnly"));
    EXPECT_FALSE(has(landing, "Overlays"));
    const std::vector<std::string> second = frame();
    EXPECT_TRUE(has(second, "UVsOnly"));
    EXPECT_FALSE(has(second, "Overlays"));
    const std::vector<std::string> third = frame();
    EXPECT_TRUE(has(third, "Overlays"));
    EXPECT_FALSE(has(third, "UVsOnly"));
    for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(c.SpacebarRelaxBusy());
    EXPECT_EQ(rig.Mesh().uvs, shown);
    EXPECT_EQ(Steps(rig), 1u);
}

namespace {

// Logs the view's idle work besides what the recording renderer logs.
class IdleWorkRenderer2D : public RecordingRenderer2D {
public:
    using RecordingRenderer2D::RecordingRenderer2D;
    void AdvanceIdleWork(const SharedMesh&, const SelectionState*) override { log->emplace_back("IdleWork"); }
};

}  // namespace

// The view's idle work (made from the UVs at rest) waits in every frame
// while a hold's iterates still come, and is back once the hold has landed.
TEST(UVCanvasLiveRelax, TheViewsIdleWorkWaitsWhileAHoldsIteratesCome) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    c.AdoptRenderer2D(std::make_unique<IdleWorkRenderer2D>(&rig.renderer_log));
    Distort(rig.Mesh());
    c.MarkDirty();
    // As the window's frame; whether the view's idle work ran in it.
    auto frame = [&] {
        const std::vector<std::string> log = WindowFrame(rig);
        return std::count(log.begin(), log.end(), std::string("IdleWork")) != 0;
    };
    EXPECT_TRUE(frame());
    EXPECT_TRUE(frame());

    c.StartSpacebarRelaxCalls(2);
    ASSERT_TRUE(c.SpacebarRelaxBusy());
    int idleWhileBusy = 0, busyFrames = 0;
    for (int i = 0; i < 60000 && !c.RelaxFigures().hold_converged; ++i) {
        c.StepSpacebarRelax();
        const bool idle = frame();
        if (c.SpacebarRelaxBusy()) idleWhileBusy += idle ? 1 : 0, ++busyFrames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(c.RelaxFigures().hold_iterations_done, 0);
    c.EndSpacebarRelax();
    for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
        const bool idle = frame();
        if (c.SpacebarRelaxBusy()) idleWhileBusy += idle ? 1 : 0, ++busyFrames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(c.SpacebarRelaxBusy());
    EXPECT_GT(busyFrames, 0);
    EXPECT_EQ(idleWhileBusy, 0);
    EXPECT_TRUE(frame());
}

TEST(UVCanvasLiveRelax, TheHoldsUVsLandBeforeTheirMeasureWhichFollowsForTheSameUVs) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    const std::vector<float> start = rig.Mesh().uvs;
    c.StartSpacebarRelax();
    for (int i = 0; i < 60000 && c.RelaxFigures().hold_iterations_done < 2 && !c.RelaxFigures().hold_converged; ++i) {
        c.StepSpacebarRelax();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.EndSpacebarRelax();
    for (int i = 0; i < 60000 && !c.RelaxFigures().hold_landed && c.SpacebarRelaxBusy(); ++i) {
        c.PollAsyncCompute();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Landed, and the measure has not begun: it waits for the next frame.
    ASSERT_TRUE(c.RelaxFigures().hold_landed);
    ASSERT_TRUE(c.SpacebarRelaxBusy());
    const int done = JobsOf(c).relax.spacebar_iterations_done;
    ASSERT_GT(done, 0);
    EXPECT_NE(rig.Mesh().uvs, start);
    const std::vector<float> landed = rig.Mesh().uvs;
    EXPECT_EQ(std::string(c.StatusText()),
              "Relax Complete (" + std::to_string(done) + " iterations) | Measuring distortion...");
    // Edits still wait: the measure is of these UVs.
    EXPECT_TRUE(c.IsDocumentBusy());
    EXPECT_EQ(Steps(rig), 1u);
    DocOf(c).figures.flip_stats_valid = false;
    for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
        c.PollAsyncCompute();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(c.SpacebarRelaxBusy());
    EXPECT_FALSE(c.IsDocumentBusy());
    EXPECT_EQ(rig.Mesh().uvs, landed);
    EXPECT_TRUE(DocOf(c).figures.flip_stats_valid);
    // The figures are the landed UVs' own.
    const vesk_uv::FoldoverRepairResult r = vesk_uv::EvaluateMeshDistortionAndFlips(rig.Mesh(), nullptr);
    EXPECT_EQ(DocOf(c).figures.last_flipped_count, r.flips_after);
    EXPECT_NEAR(DocOf(c).figures.last_distortion, r.distortion_pct, 0.05f);
    char dist[64];
    SlimOptimizer::FormatDistortionStatus(dist, sizeof dist, DocOf(c).figures.last_distortion,
                                          DocOf(c).figures.last_flipped_count);
    EXPECT_EQ(std::string(c.StatusText()), "Relax Complete (" + std::to_string(done) + " iterations) | " + dist);
    EXPECT_EQ(Steps(rig), 1u);
}

TEST(UVCanvasLiveRelax, AReleaseLandsTheLastPublishedIterateAtOnceWithoutWaitingForTheCallInFlight) {
    // Whether the frames took the newest iterate, took none, or the worker
    // sat idle: the release lands the UVs in its own frame (no poll between),
    // they are those of the calls counted run straight, and the worker's end
    // (its cut call dropped, its measure) leaves them as they are.
    struct Case {
        const char* name;
        bool frames;     // frames take the iterates while Space is held
        bool untilIdle;  // the worker has no call left to make
    };
    const Case cases[] = {{"frames took them", true, false}, {"no frame took one", false, false},
                          {"worker idle", true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EditorRig rig;
        UVCanvas& c = *rig.canvas;
        Distort(rig.Mesh());
        const SharedMesh start = rig.Mesh();
        if (k.untilIdle) c.StartSpacebarRelaxCalls(2);
        else c.StartSpacebarRelax();
        ASSERT_TRUE(JobsOf(c).relax.relax_worker);
        RelaxWorker& worker = *JobsOf(c).relax.relax_worker;
        for (int i = 0; i < 60000 && worker.Latest().iterations_done < 1; ++i) {
            if (k.frames) c.StepSpacebarRelax();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(worker.Latest().iterations_done, 0);
        if (k.untilIdle) worker.WaitIdle();
        if (k.frames) c.StepSpacebarRelax();
        EXPECT_EQ(c.RelaxFigures().hold_iterations_done > 0, k.frames);
        c.EndSpacebarRelax();
        ASSERT_TRUE(c.RelaxFigures().hold_landed);
        const int done = JobsOf(c).relax.spacebar_iterations_done;
        const int requested = JobsOf(c).relax.spacebar_iterations_requested;
        ASSERT_GT(done, 0);
        EXPECT_EQ(std::string(c.StatusText()),
                  "Relax Complete (" + std::to_string(done) + " iterations) | Measuring distortion...");
        const std::vector<float> landed = rig.Mesh().uvs;
        for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
            c.PollAsyncCompute();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(c.SpacebarRelaxBusy());
        EXPECT_EQ(rig.Mesh().uvs, landed);
        EXPECT_EQ(JobsOf(c).relax.spacebar_iterations_done, done);
        EXPECT_EQ(Steps(rig), 1u);
        const vesk_uv::FoldoverRepairResult r = vesk_uv::EvaluateMeshDistortionAndFlips(rig.Mesh(), nullptr);
        EXPECT_EQ(DocOf(c).figures.last_flipped_count, r.flips_after);
        EXPECT_NEAR(DocOf(c).figures.last_distortion, r.distortion_pct, 0.05f);

        int straightDone = 0;
        const SharedMesh straight = HoldCallsRunStraight(c, start, requested, straightDone);
        EXPECT_EQ(straightDone, done);
        EXPECT_EQ(straight.uvs, landed);
    }
}

TEST(UVCanvasLiveRelax, TheEndMeasureTakesTheGraphBuiltDuringTheHoldWithAFreshMeasuresFigures) {
    // A hold builds its end measure's graph after its first call kept (or,
    // with nothing left to do, while it waits for the key) and measures each
    // kept iterate from then on: the end measures nothing, and its figures
    // are those of a measure made afresh, bit for bit.
    for (const int calls : {3, 1}) {
        SCOPED_TRACE(calls);
        EditorRig rig;
        UVCanvas& c = *rig.canvas;
        Distort(rig.Mesh());
        c.StartSpacebarRelaxCalls(calls);
        ASSERT_TRUE(JobsOf(c).relax.relax_worker);
        RelaxWorker& worker = *JobsOf(c).relax.relax_worker;
        worker.WaitIdle();
        ASSERT_EQ(worker.Latest().calls, calls);
        ASSERT_GT(worker.Latest().iterations_done, 0);
        c.EndSpacebarRelax();
        worker.Join();
        ASSERT_TRUE(worker.HasFinalMeasure());
        EXPECT_TRUE(worker.FinalMeasureWasPrepared());
        EXPECT_TRUE(worker.FinalMeasureWasKept());
        const vesk_uv::FoldoverRepairResult want = vesk_uv::EvaluateMeshDistortionAndFlips(worker.FinalMesh(), nullptr);
        const vesk_uv::FoldoverRepairResult& got = worker.FinalMeasure();
        EXPECT_EQ(std::memcmp(&got.distortion_pct, &want.distortion_pct, sizeof(float)), 0);
        EXPECT_EQ(got.flips_after, want.flips_after);
        EXPECT_EQ(got.total_tris, want.total_tris);
        EXPECT_EQ(got.pos_area_tris, want.pos_area_tris);
        EXPECT_EQ(got.neg_area_tris, want.neg_area_tris);
        EXPECT_EQ(got.inverted_islands, want.inverted_islands);
        EXPECT_EQ(got.island_count, want.island_count);
        EXPECT_EQ(got.flipped_polys, want.flipped_polys);
        for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
            c.PollAsyncCompute();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(c.SpacebarRelaxBusy());
        EXPECT_EQ(DocOf(c).figures.last_flipped_count, want.flips_after);
    }
}

TEST(UVCanvasLiveRelax, WhileAHoldRunsTheDocumentIsBusyAndAPressWaitsForTheLanding) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    c.StartSpacebarRelax();
    ASSERT_TRUE(c.SpacebarRelaxBusy());
    // Edits wait for the hold: they would change what the worker relaxes.
    EXPECT_TRUE(c.IsDocumentBusy());
    const uint64_t revision = c.DocumentRevision();
    c.PackDraft();
    EXPECT_EQ(c.DocumentRevision(), revision) << "no pack while the hold runs";
    c.PackFinal();
    EXPECT_FALSE(JobsOf(c).pack.pack_running.load()) << "nor a final pack";
    c.EndSpacebarRelax();
    EXPECT_FALSE(JobsOf(c).relax.spacebar_relax_active);
    // Space again before the landing: the new hold starts once the last has
    // landed, warm.
    c.StartSpacebarRelax();
    EXPECT_FALSE(JobsOf(c).relax.spacebar_relax_active);
    for (int i = 0; i < 60000 && !JobsOf(c).relax.spacebar_relax_active; ++i) {
        c.PollAsyncCompute();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(JobsOf(c).relax.spacebar_relax_active) << c.StatusText();
    c.EndSpacebarRelax();
    for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
        c.PollAsyncCompute();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(c.IsDocumentBusy());
    // (The step of a hold is pushed once its worker has copied the arrays,
    // before anything of the hold lands.)
    EXPECT_EQ(Steps(rig), 2u);
    // A job waits for the hold too; a new mesh (or the exit) drops it.
    c.StartSpacebarRelax();
    ASSERT_TRUE(c.SpacebarRelaxBusy());
    c.Unwrap();
    EXPECT_FALSE(JobsOf(c).job.job_running.load());
    c.CancelAndJoinAsyncCompute();
    EXPECT_FALSE(c.SpacebarRelaxBusy());
    EXPECT_FALSE(JobsOf(c).relax.spacebar_relax_active);
    EXPECT_FALSE(c.IsDocumentBusy());
}

// --- Live SLIM ---------------------------------------------------------------

TEST(UVCanvasLiveRelax, LiveSlimStartsStepsAndPausesAsOneStep) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    c.ToggleLiveSlim();
    EXPECT_STREQ(c.StatusText(), "Live SLIM: Select geometry first");
    EXPECT_FALSE(JobsOf(c).relax.live_slim_active);

    // A vertex of a locked island only.
    DocOf(c).islands.locked_islands = {0};
    rig.selection.SetElementMode(SelectionElement::Vertex, true);
    rig.selection.SelectVert(0, true);
    c.ToggleLiveSlim();
    EXPECT_STREQ(c.StatusText(), "Live SLIM: Selected geometry is hidden or locked");
    EXPECT_EQ(Steps(rig), 0u);
    DocOf(c).islands.locked_islands.clear();
    rig.selection.SetElementMode(SelectionElement::Face, true);

    Distort(rig.Mesh());
    const std::vector<float> before = rig.Mesh().uvs;
    SelectAll(rig);
    c.ToggleLiveSlim();
    ASSERT_TRUE(JobsOf(c).relax.live_slim_active);
    EXPECT_STREQ(c.StatusText(), "Live SLIM Active (Space to pause)");
    EXPECT_EQ(Steps(rig), 1u);
    for (int i = 0; i < 4; ++i) c.StepLiveSlimFrame();
    EXPECT_GT(JobsOf(c).relax.live_slim_iterations, 0);
    EXPECT_TRUE(StartsWith(c.StatusText(), "Live SLIM Active (Iter ")) << c.StatusText();
    c.ToggleLiveSlim();
    EXPECT_FALSE(JobsOf(c).relax.live_slim_active);
    EXPECT_TRUE(StartsWith(c.StatusText(), "Live SLIM Paused (Iter ")) << c.StatusText();
    EXPECT_NE(rig.Mesh().uvs, before);
    EXPECT_EQ(Steps(rig), 1u);
    EXPECT_TRUE(DocOf(c).figures.flip_stats_valid);
    c.Undo();
    EXPECT_EQ(rig.Mesh().uvs, before);
}

// Live SLIM on a big mesh runs its calls on a worker, each frame taking the
// newest iterate: the pause lands the UVs of the same calls run straight, as
// one undo step. An edit while it runs drops what the worker still makes and
// starts a new worker from the edited UVs.
TEST(UVCanvasLiveRelax, LiveSlimOnAWorkerLandsTheUVsOfItsCallsRunStraight) {
    const uint32_t saved = LiveSlimWorkerPolys();
    LiveSlimWorkerPolys() = 0;
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    Distort(rig.Mesh());
    SelectAll(rig);
    const SharedMesh start = rig.Mesh();
    const std::vector<uint32_t> targets = c.GetPolysToOptimize();
    const auto frames = [&](const std::function<bool()>& done) {
        const auto t0 = std::chrono::steady_clock::now();
        while (!done() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
            c.PollLiveSlim();
            c.StepLiveSlimFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    c.ToggleLiveSlim();
    ASSERT_TRUE(JobsOf(c).relax.live_slim_active);
    EXPECT_TRUE(c.LiveSlimBusy()) << "the worker prepares the solver";
    EXPECT_EQ(Steps(rig), 1u);
    ASSERT_TRUE(frames([&] { return JobsOf(c).relax.live_slim_iterations >= 3; }));
    EXPECT_TRUE(StartsWith(c.StatusText(), "Live SLIM Active (Iter ")) << c.StatusText();
    EXPECT_NE(rig.Mesh().uvs, start.uvs) << "frames show the iterates";
    c.ToggleLiveSlim();
    EXPECT_FALSE(JobsOf(c).relax.live_slim_active);
    ASSERT_TRUE(frames([&] { return !c.LiveSlimBusy(); }));
    EXPECT_TRUE(StartsWith(c.StatusText(), "Live SLIM Paused (Iter ")) << c.StatusText();
    EXPECT_TRUE(DocOf(c).figures.flip_stats_valid);
    EXPECT_EQ(Steps(rig), 1u);

    ASSERT_GT(JobsOf(c).relax.live_calls, 0);
    SharedMesh straight = start;
    SlimOptimizer slim;
    slim.params = JobsOf(c).relax.slim.params;
    slim.SetConstraintManager(&DocOf(c).constraints);
    slim.Initialize(straight, targets);
    int done = 0;
    for (int k = 0; k < JobsOf(c).relax.live_calls; ++k) {
        slim.Iterate(straight, JobsOf(c).relax.live_calls_per, {}, SlimAxisMode(0), false);
        done += std::max(0, int(slim.lastAcceptedSteps));
    }
    EXPECT_EQ(done, JobsOf(c).relax.live_slim_iterations);
    EXPECT_EQ(straight.uvs, rig.Mesh().uvs);

    // On again from distorted UVs; an edit drops the running worker's
    // iterates.
    Distort(rig.Mesh());
    const std::vector<float> second = rig.Mesh().uvs;
    c.ToggleLiveSlim();
    ASSERT_TRUE(frames([&] { return JobsOf(c).relax.live_slim_iterations > 0; }));
    c.ReinitLiveSlim();
    EXPECT_TRUE(JobsOf(c).relax.live_stale);
    ASSERT_TRUE(frames([&] { return !JobsOf(c).relax.live_stale && JobsOf(c).relax.live_worker != nullptr; }))
        << "a new worker starts once the old one stopped";
    c.ToggleLiveSlim();
    ASSERT_TRUE(frames([&] { return !c.LiveSlimBusy(); }));
    EXPECT_TRUE(StartsWith(c.StatusText(), "Live SLIM Paused (Iter ")) << c.StatusText();
    EXPECT_NE(rig.Mesh().uvs, second);
    c.Undo();
    EXPECT_EQ(rig.Mesh().uvs, second) << "the second session is one step";
    c.Undo();
    EXPECT_EQ(rig.Mesh().uvs, start.uvs);
    LiveSlimWorkerPolys() = saved;
}

TEST(UVCanvasLiveRelax, LiveSlimWithNothingSelectedOnlyMarksTheSolver) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    SelectAll(rig);
    c.ToggleLiveSlim();
    ASSERT_TRUE(JobsOf(c).relax.live_slim_active);
    rig.selection.DeselectAll();
    const std::vector<float> before = rig.Mesh().uvs;
    c.StepLiveSlimFrame();
    EXPECT_TRUE(JobsOf(c).relax.slim_invalidate_pending);
    EXPECT_EQ(rig.Mesh().uvs, before);
}

// --- relax brush --------------------------------------------------------------

namespace {

std::unique_ptr<EditorRig> JitteredIsland(uint32_t seed, bool mirrored = false) {
    auto rigp = std::make_unique<EditorRig>(SixBySixIsland());
    JitterSixBySix(*rigp, seed, mirrored);
    return rigp;
}

double FanArea(const SharedMesh& m, uint32_t a, uint32_t b, uint32_t c) {
    const float* u = m.uvs.data();
    return 0.5 * ((double(u[2 * b]) - u[2 * a]) * (double(u[2 * c + 1]) - u[2 * a + 1]) -
                  (double(u[2 * c]) - u[2 * a]) * (double(u[2 * b + 1]) - u[2 * a + 1]));
}

std::vector<double> TriangleAreas(const SharedMesh& m) {
    std::vector<double> a;
    for (uint32_t p = 0; p < m.P; ++p) {
        a.push_back(FanArea(m, 4 * p, 4 * p + 1, 4 * p + 2));
        a.push_back(FanArea(m, 4 * p, 4 * p + 2, 4 * p + 3));
    }
    return a;
}

}  // namespace

TEST(UVCanvasRelaxBrush, DabsNeverFlipNorMoveFarOrPinnedCorners) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        auto rigp = JitteredIsland(seed, seed % 3 == 0);
        EditorRig& rig = *rigp;
        SharedMesh& m = rig.Mesh();
        m.pins.assign(m.L, 0);
        m.pins[4 * 14 + 2] = 1;  // the vertex (3, 3) through one of its corners
        uint32_t s = seed;
        for (int dab = 0; dab < 12; ++dab) {
            s = s * 1664525u + 1013904223u;
            const float cu = 0.1f + 0.4f * float(s >> 8) / float(1u << 24);
            s = s * 1664525u + 1013904223u;
            const float cv = 0.1f + 0.4f * float(s >> 8) / float(1u << 24);
            const float radius = 0.08f + 0.002f * float(dab);
            const std::vector<float> before = m.uvs;
            const std::vector<double> areas = TriangleAreas(m);
            rig.canvas->ApplyRelaxBrush(cu, cv, radius, 1.0f, false);
            const std::vector<double> after = TriangleAreas(m);
            const double sign = seed % 3 == 0 ? -1.0 : 1.0;
            for (size_t t = 0; t < areas.size(); ++t)
                if (sign * areas[t] > 1e-12) {
                    EXPECT_GT(sign * after[t], 0.0) << seed << " " << dab << " " << t;
                }
            for (uint32_t l = 0; l < m.L; ++l) {
                const double d = std::hypot(double(before[2 * l]) - cu, double(before[2 * l + 1]) - cv);
                const bool moved = before[2 * l] != m.uvs[2 * l] || before[2 * l + 1] != m.uvs[2 * l + 1];
                if (d >= radius) {
                    EXPECT_FALSE(moved) << "outside the circle " << l;
                }
                // Three iterations of at most a quarter radius each.
                EXPECT_LE(std::hypot(double(m.uvs[2 * l]) - before[2 * l], double(m.uvs[2 * l + 1]) - before[2 * l + 1]),
                          0.75 * radius + 1e-6);
            }
            for (uint32_t l : {58u, 63u, 81u, 84u}) {  // the four corners of the pinned vertex
                EXPECT_EQ(before[2 * l], m.uvs[2 * l]);
                EXPECT_EQ(before[2 * l + 1], m.uvs[2 * l + 1]);
            }
        }
    }
}

TEST(UVCanvasRelaxBrush, GuardsLocksBordersAndSlides) {
    struct Case {
        const char* what;
        std::function<void(EditorRig&)> setup;
        float cu, cv, radius;
        bool hold;
        std::function<void(EditorRig&, const std::vector<float>&)> check;
    };
    const auto unchanged = [](EditorRig& rig, const std::vector<float>& before) {
        EXPECT_EQ(rig.Mesh().uvs, before);
        EXPECT_STREQ(rig.canvas->StatusText(), "Ready");
    };
    const std::vector<Case> cases = {
        {"no corner in the circle", nullptr, 2.0f, 2.0f, 0.05f, false, unchanged},
        {"a zero radius", nullptr, 0.3f, 0.3f, 0.0f, false, unchanged},
        {"over a locked island", [](EditorRig& r) { DocOf(*r.canvas).islands.locked_islands = {0}; }, 0.3f, 0.3f, 0.2f, false,
         unchanged},
        {"borders held",
         nullptr, 0.05f, 0.3f, 0.2f, true,
         [](EditorRig& rig, const std::vector<float>& before) {
             const SharedMesh& m = rig.Mesh();
             EXPECT_NE(m.uvs, before);
             for (uint32_t l = 0; l < m.L; ++l)
                 if (DocOf(*rig.canvas).caches.loop_on_border[l]) {
                     EXPECT_EQ(m.uvs[2 * l], before[2 * l]) << l;
                     EXPECT_EQ(m.uvs[2 * l + 1], before[2 * l + 1]) << l;
                 }
             const std::string status = rig.canvas->StatusText();
             EXPECT_EQ(status.rfind("Relax Brush: "), 0u);
             EXPECT_NE(status.find(" (Borders Held)"), std::string::npos);
         }},
        {"slides and soft pins",
         [](EditorRig& r) {
             // Vertex (3, 3) is corner 2 of quad 14: a horizontal slide on
             // it; vertex (2, 3) through corner 3 of quad 14: a soft pin.
             const SharedMesh& m = r.Mesh();
             r.canvas->Constraints().SetHorizontalSlide(4 * 14 + 2, m.uvs[2 * (4 * 14 + 2) + 1], 100.0f);
             r.canvas->Constraints().SetSoftPin(4 * 14 + 3, m.uvs[2 * (4 * 14 + 3)], m.uvs[2 * (4 * 14 + 3) + 1], 50.0f);
         },
         0.3f, 0.3f, 0.25f, false,
         [](EditorRig& rig, const std::vector<float>& before) {
             const SharedMesh& m = rig.Mesh();
             const uint32_t slide = 4 * 14 + 2, soft = 4 * 14 + 3;
             EXPECT_EQ(m.uvs[2 * slide + 1], before[2 * slide + 1]);
             EXPECT_NE(m.uvs[2 * slide], before[2 * slide]);
             EXPECT_TRUE(m.uvs[2 * soft] != before[2 * soft] || m.uvs[2 * soft + 1] != before[2 * soft + 1]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rigp = JitteredIsland(5);
        EditorRig& rig = *rigp;
        if (c.setup) c.setup(rig);
        rig.canvas->SetStatus("Ready");
        const std::vector<float> before = rig.Mesh().uvs;
        rig.canvas->ApplyRelaxBrush(c.cu, c.cv, c.radius, 1.0f, c.hold);
        c.check(rig, before);
    }
}

TEST(UVCanvasRelaxBrush, ASeamInsideAnIslandKeepsItsTwoSidesApart) {
    // Corners of vertex (3, 3) split into two UV vertices 0.01 apart: each
    // side moves as its own vertex, neither is merged into the other.
    auto rigp = JitteredIsland(2);
    EditorRig& rig = *rigp;
    SharedMesh& m = rig.Mesh();
    const uint32_t a = 4 * 14 + 2, b = 4 * 15 + 3;  // quads (2, 2) and (3, 2) at vertex (3, 3)
    m.uvs[2 * b] += 0.01f;
    m.uvs[2 * (4 * 21 + 0)] += 0.01f;  // quad (3, 3) corner 0
    rig.canvas->MarkUVsOnlyDirty(false, false);
    rig.canvas->ApplyRelaxBrush(m.uvs[2 * a], m.uvs[2 * a + 1], 0.2f, 1.0f, false);
    EXPECT_GT(std::abs(m.uvs[2 * b] - m.uvs[2 * a]), 1e-6f);
}

// --- cylinder cutting ---------------------------------------------------------

TEST(UVCanvasCylinders, CapsRingsAndOneStraightLineThenNothingMore) {
    EditorRig rig;
    TakeMesh(rig, CappedCylinder(8, 3));
    UVCanvas& c = *rig.canvas;
    c.CutCylindersAction(false);
    EXPECT_STREQ(c.StatusText(), "Cut Cylinders: 16 cap seams, 3 longitudinal seams marked");
    EXPECT_EQ(SeamCount(rig.Mesh()), 19u);
    EXPECT_EQ(Steps(rig), 1u);
    // The wall is one disc now: a second run adds nothing, yet records its step.
    c.CutCylindersAction(false);
    EXPECT_STREQ(c.StatusText(), "Cut Cylinders: 0 cap seams, 0 longitudinal seams marked");
    EXPECT_EQ(SeamCount(rig.Mesh()), 19u);
    c.Undo();
    c.Undo();
    EXPECT_EQ(SeamCount(rig.Mesh()), 0u);
}

TEST(UVCanvasCylinders, ATubeWithThreeEndsGetsItsLoopsJoinedByTwoPaths) {
    // An open tube with one wall quad left out of its middle row: three
    // boundary loops (both ends and the hole), as a T-shaped pipe has.
    EditorRig rig;
    TakeMesh(rig, Tube(TubeOptions{.around = 8, .rows = 3, .caps = false, .missing_quad = 8 + 2}));
    UVCanvas& c = *rig.canvas;
    c.CutCylindersAction(false);
    unsigned caps = 99, lines = 0;
    ASSERT_EQ(std::sscanf(c.StatusText(), "Cut Cylinders: %u cap seams, %u longitudinal seams marked", &caps, &lines),
              2)
        << c.StatusText();
    EXPECT_EQ(caps, 0u);
    // The hole is one edge from either end; a path from the first loop
    // reaches a second one, a second path the third.
    EXPECT_GE(lines, 2u);
    EXPECT_EQ(SeamCount(rig.Mesh()), size_t(lines));
    // Every seam edge lies on a path from one loop to another: each end of a
    // path sits on a boundary loop or on another seam edge.
    const SharedMesh& m = rig.Mesh();
    std::map<std::pair<int32_t, int32_t>, int> uses;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t first = (*m.poly_first_loop)[p], n = (*m.poly_first_loop)[p + 1] - first;
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t a = (*m.loop_verts)[first + k], b = (*m.loop_verts)[first + (k + 1) % n];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    std::vector<int> seamDegree(m.V, 0), borderDegree(m.V, 0);
    for (uint32_t e = 0; e < m.E; ++e) {
        const int32_t a = (*m.edges)[2 * e], b = (*m.edges)[2 * e + 1];
        if (m.seams[e]) ++seamDegree[a], ++seamDegree[b];
        if (uses[{std::min(a, b), std::max(a, b)}] == 1) ++borderDegree[a], ++borderDegree[b];
    }
    for (uint32_t v = 0; v < m.V; ++v) {
        if (seamDegree[v] == 1) {
            EXPECT_GT(borderDegree[v], 0) << "a path ends nowhere at vertex " << v;
        }
    }
    // All three loops are one border now: a second run finds no tube.
    c.CutCylindersAction(false);
    EXPECT_STREQ(c.StatusText(), "Cut Cylinders: 0 cap seams, 0 longitudinal seams marked");
    EXPECT_EQ(SeamCount(rig.Mesh()), size_t(lines));
}

TEST(UVCanvasCylinders, AFaceSelectionIsCutAlongItsBorder) {
    EditorRig rig;
    TakeMesh(rig, CappedCylinder(8, 3, false));
    // The lower two rows of the open tube.
    for (uint32_t p = 0; p < 16; ++p) rig.selection.SelectPoly(p, true);
    rig.canvas->CutCylindersAction(false);
    // The 8 edges between row 1 and row 2, plus a line of 2 along the tube.
    EXPECT_STREQ(rig.canvas->StatusText(), "Cut Cylinders: 8 cap seams, 2 longitudinal seams marked");
    EXPECT_EQ(rig.selection.selected_poly_count, 0u);
}

TEST(UVCanvasCylinders, AClosedTorusGetsOneClosedLoop) {
    EditorRig rig;
    SharedMesh torus = MakeTorus(12, 8);
    torus.uvs.assign(2ull * torus.L, 0.0f);
    torus.mesh_id = 22;
    TakeMesh(rig, std::move(torus));
    rig.canvas->CutCylindersAction(false);
    const std::string status = rig.canvas->StatusText();
    EXPECT_EQ(status.rfind("Cut Cylinders: 0 cap seams, "), 0u) << status;
    EXPECT_GT(SeamCount(rig.Mesh()), 0u);
}

TEST(UVCanvasCylinders, WithUnwrapOneStepCoversSeamsAndUnwrapAndACancelKeepsTheSeams) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "landed");
        EditorRig rig;
        TakeMesh(rig, CappedCylinder(8, 3));
        UVCanvas& c = *rig.canvas;
        const std::vector<float> uvsBefore = rig.Mesh().uvs;
        WorkerGate gate;
        gate.Install(c);
        c.CutCylindersAction(true);
        ASSERT_TRUE(JobsOf(c).job.job_running.load());
        EXPECT_EQ(JobsOf(c).job.job.label, "Unwrapping & Rectifying Cylinders...");
        EXPECT_EQ(JobsOf(c).job.job.kind, UVCanvas::AsyncJobKind::Unwrap);
        EXPECT_FALSE(JobsOf(c).job.job.capture_undo);
        EXPECT_EQ(JobsOf(c).job.job.bridge_action, int32_t(PLYRA_ACTION_CUT_SEAMS));
        EXPECT_EQ(JobsOf(c).job.job.rectify_polys.size(), 24u);
        EXPECT_EQ(JobsOf(c).job.job.iterations, 25);
        // The seams are in the live mesh before the job starts.
        EXPECT_EQ(SeamCount(rig.Mesh()), 19u);
        if (cancel) c.CancelAsyncCompute();
        gate.open = true;
        WaitJobDone(c);
        c.PollAsyncCompute();
        EXPECT_EQ(Steps(rig), 1u);
        EXPECT_EQ(SeamCount(rig.Mesh()), 19u);
        if (cancel) {
            EXPECT_EQ(rig.Mesh().uvs, uvsBefore);
        } else {
            EXPECT_STREQ(c.StatusText(),
                         "Cut Cylinders: 16 cap seams, 3 longitudinal seams (Tube Walls Unwrapped & Rectified)");
            EXPECT_NE(rig.Mesh().uvs, uvsBefore);
        }
        c.Undo();
        EXPECT_EQ(SeamCount(rig.Mesh()), 0u);
        EXPECT_EQ(rig.Mesh().uvs, uvsBefore);
    }
}
