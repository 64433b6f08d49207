// Packing from the UV editor: the settings the packer gets, the draft pack,
// the background final pack with Stop & Accept, and what a failed, dropped
// or stale pack leaves behind (nothing).

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "editor/uv_canvas/jobs/flip_measure.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/editor/rig_steps.h"
#include "ui/settings/app_settings.h"

using namespace plyra::test;

namespace {

IslandGridOptions FourIslands() {
    IslandGridOptions o;
    o.islands_x = 2;
    o.islands_y = 2;
    o.pitch = 0.3f;
    o.size = 0.2f;
    return o;
}

// UVs of every corner of island k (the grid keeps islands in polygon order).
std::vector<float> IslandUVs(EditorRig& rig, uint32_t island) {
    std::vector<float> out;
    for (uint32_t p : rig.selection.GetIslandPolys(island))
        for (uint32_t l = 4 * p; l < 4 * p + 4; ++l) {
            out.push_back(rig.Mesh().uvs[2 * l]);
            out.push_back(rig.Mesh().uvs[2 * l + 1]);
        }
    return out;
}

struct PackRig {
    vesk_uv::AppSettings settings;
    EditorRig rig{FourIslands()};
    PackRig() {
        settings.pack_time_limit_sec = 0.3f;
        DocOf(*rig.canvas).links.settings = &settings;
    }
    UVCanvas& canvas() { return *rig.canvas; }
};

}  // namespace

TEST(UVCanvasPack, SettingsComeFromTheSettingsRecord) {
    EditorRig rig;
    const auto plain = rig.canvas->BuildPackSettings(true, false);
    EXPECT_FLOAT_EQ(plain.maxIndividualScale, 1.3f);
    EXPECT_FLOAT_EQ(plain.timeLimitSec, 10.0f);
    EXPECT_TRUE(plain.selectionOnly);
    EXPECT_FALSE(plain.packSelectedToOthers);
    vesk_uv::AppSettings settings;
    DocOf(*rig.canvas).links.settings = &settings;
    for (auto [given, expected] : {std::pair{3.0f, 2.0f}, std::pair{0.5f, 1.0f}, std::pair{1.5f, 1.5f}}) {
        settings.pack_max_individual_scale = given;
        EXPECT_FLOAT_EQ(rig.canvas->BuildPackSettings(false, false).maxIndividualScale, expected);
    }
    settings.bleed_texture_res_y = 512;
    EXPECT_EQ(rig.canvas->BuildPackSettings(false, false).resolutionY, 512u);
}

TEST(UVCanvasPack, LockedIslandsStayBitExactThroughDraftAndFinalPacks) {
    for (bool final : {false, true}) {
        SCOPED_TRACE(final ? "final" : "draft");
        PackRig pr;
        DocOf(pr.canvas()).islands.locked_islands = {1};
        const std::vector<float> locked = IslandUVs(pr.rig, 1);
        const std::vector<float> before = pr.rig.Mesh().uvs;
        if (final) {
            pr.canvas().PackFinal();
            ASSERT_TRUE(JobsOf(pr.canvas()).pack.pack_running.load() || JobsOf(pr.canvas()).pack.pack_finished.load());
            RunPackFrames(pr.canvas());
        } else {
            pr.canvas().PackDraft();
        }
        EXPECT_NE(pr.rig.Mesh().uvs, before) << pr.canvas().StatusText();
        EXPECT_EQ(IslandUVs(pr.rig, 1), locked);
        EXPECT_EQ(pr.rig.LastAction(), uint32_t(PLYRA_ACTION_PACK_FINISHED));
        // One step back to the layout before the pack.
        pr.canvas().Undo();
        EXPECT_EQ(pr.rig.Mesh().uvs, before);
    }
}

TEST(UVCanvasPack, TheLandedLayoutIsMeasuredOffTheUIThread) {
    // Both packs hand the distortion and flip measure of what landed to a
    // thread of its own; a later poll shows it, with the figures of the same
    // measure made on the spot. A layout the document no longer has keeps
    // its figures to the log.
    for (bool final : {false, true}) {
        SCOPED_TRACE(final ? "final" : "draft");
        PackRig pr;
        UVCanvas& c = pr.canvas();
        // Fold one triangle over, so the measure has a flip to report.
        SharedMesh& m = pr.rig.Mesh();
        std::swap(m.uvs[0], m.uvs[4]);
        std::swap(m.uvs[1], m.uvs[5]);
        DocOf(c).figures.flip_stats_valid = false;
        if (final) {
            c.PackFinal();
            RunPackFrames(c);
        } else {
            c.PackDraft();
        }
        ASSERT_NE(JobsOf(c).pack.pack_measure.measure, nullptr) << "measured on its own thread";
        const vesk_uv::FoldoverRepairResult want = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
        for (int i = 0; i < 20000 && JobsOf(c).pack.pack_measure.measure; ++i) {
            c.PollAsyncCompute();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(JobsOf(c).pack.pack_measure.measure, nullptr);
        EXPECT_TRUE(DocOf(c).figures.flip_stats_valid);
        EXPECT_EQ(DocOf(c).figures.last_flipped_count, want.flips_after);
        EXPECT_EQ(DocOf(c).figures.flipped_polys, want.flipped_polys);
        EXPECT_GT(want.flips_after, 0u);

        // An edit before the measure is taken: its figures are not shown.
        c.PackDraft();
        ASSERT_NE(JobsOf(c).pack.pack_measure.measure, nullptr);
        DocOf(c).figures.flip_stats_valid = false;
        c.MarkUVsOnlyDirty(false, false);
        c.FinishPackMeasure();
        EXPECT_FALSE(DocOf(c).figures.flip_stats_valid);
    }
}

TEST(UVCanvasPack, ALandedFinalPackTakesTheUVPathWhileTheIslandsStand) {
    // The pack moves islands whole: the hand-over asks the views for the
    // new UVs only, not a rebuild of everything (a big mesh's frame would
    // stall), as long as rebuilding the islands gives the same islands.
    PackRig pr;
    UVCanvas& c = pr.canvas();
    DocOf(c).marks.gpu_rebuild_all = DocOf(c).marks.gpu_uvs_dirty = false;
    const std::vector<uint32_t> islands = pr.rig.selection.poly_island;
    const std::vector<float> before = pr.rig.Mesh().uvs;
    c.PackFinal();
    RunPackFrames(c);
    ASSERT_NE(pr.rig.Mesh().uvs, before) << "the pack landed";
    EXPECT_EQ(pr.rig.selection.poly_island, islands);
    EXPECT_FALSE(DocOf(c).marks.gpu_rebuild_all);
    EXPECT_TRUE(DocOf(c).marks.gpu_uvs_dirty);
    EXPECT_TRUE(DocOf(c).marks.island_area_dirty);
}

TEST(UVCanvasPack, PackModeOneRunsTheFinalPackAndStopAcceptKeepsTheBest) {
    {
        // Four islands pack within milliseconds, long before the limit: the
        // pack ends on its own and lands.
        PackRig pr;
        pr.settings.pack_mode = 1;
        pr.settings.pack_time_limit_sec = 60.0f;
        const std::vector<float> before = pr.rig.Mesh().uvs;
        const auto t0 = std::chrono::steady_clock::now();
        pr.canvas().PackIslands();
        ASSERT_TRUE(JobsOf(pr.canvas()).pack.pack_running.load());
        RunPackFrames(pr.canvas());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_NE(pr.rig.Mesh().uvs, before) << pr.canvas().StatusText();
        EXPECT_EQ(DocOf(pr.canvas()).undo.undo_states.size(), 1u) << pr.canvas().StatusText();
    }
    // A pack still searching: it has shown a layout and goes on until it is
    // stopped, then hands back the best one it found.
    PackRig pr;
    pr.settings.pack_mode = 1;
    pr.settings.pack_time_limit_sec = 60.0f;
    std::vector<float> best;
    JobsOf(pr.canvas()).pack.pack_runner = [&best](const SharedMesh& mesh, const SelectionState&, const std::vector<UVStackGroup>&,
                                        const std::unordered_set<uint32_t>&, const vesk_uv::packing::PackSettings&,
                                        vesk_uv::packing::PackTelemetry& t) {
        best = mesh.uvs;
        for (float& x : best) x = 0.5f * x + 0.25f;
        if (t.onResult) t.onResult(best, 0.4f, 1);
        t.fill->exchange(0.4f);
        while (!t.stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        vesk_uv::packing::PackResult r;
        r.success = true;
        r.fill = 0.4f;
        r.uvs = best;
        r.message = "Packed";
        return r;
    };
    pr.canvas().PackIslands();
    ASSERT_TRUE(JobsOf(pr.canvas()).pack.pack_running.load());
    EXPECT_TRUE(pr.canvas().IsEditBusy());
    UVCanvas other{std::shared_ptr<SharedMesh>(pr.rig.mesh)};
    EXPECT_TRUE(other.IsEditBusy());
    for (int i = 0; i < 20000 && JobsOf(pr.canvas()).pack.pack_best_fill.load() <= 0.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    pr.canvas().PackFinal();
    EXPECT_STREQ(pr.canvas().StatusText(), "Stopping Pack... accepting best discovered layout");
    EXPECT_TRUE(JobsOf(pr.canvas()).pack.pack_stop.load());
    RunPackFrames(pr.canvas());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(pr.rig.Mesh().uvs, best) << pr.canvas().StatusText();
    EXPECT_EQ(DocOf(pr.canvas()).undo.undo_states.size(), 1u) << pr.canvas().StatusText();
    EXPECT_FALSE(other.IsEditBusy());
}

TEST(UVCanvasPack, FailedDroppedOrStalePacksChangeNothing) {
    struct Case {
        const char* what;
        std::function<void()> hook;  // on the pack thread
        std::function<void(PackRig&)> meanwhile;
        const char* status;  // null: only the UVs and history are checked
    };
    const std::vector<Case> cases = {
        {"the packer throws", [] { throw std::runtime_error("out of canvas"); }, nullptr,
         "Pack failed: out of canvas"},
        {"the packer throws something else", [] { throw 3; }, nullptr, "Pack failed (unexpected exception)"},
        {"the document changes under it", nullptr, [](PackRig& p) { p.canvas().Document()->Bump(); },
         "Pack discarded: the mesh changed while packing"},
        {"a draft pack drops it", nullptr, [](PackRig& p) { p.canvas().PackDraft(); }, nullptr},
        {"the same mesh is read again", nullptr, [](PackRig& p) { p.canvas().SyncFromSharedMesh(false); }, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PackRig pr;
        std::atomic<bool> go{false};
        JobsOf(pr.canvas()).pack.pack_worker_hook = [&go, hook = k.hook] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (hook) hook();
        };
        const std::vector<float> before = pr.rig.Mesh().uvs;
        const size_t writes = pr.rig.Writes();
        pr.canvas().PackAllIslands();
        ASSERT_TRUE(JobsOf(pr.canvas()).pack.pack_running.load());
        std::vector<float> expected = before;
        if (k.meanwhile) {
            go = true;
            k.meanwhile(pr);
            expected = pr.rig.Mesh().uvs;  // what the change or the draft pack left
        }
        const size_t undoSteps = DocOf(pr.canvas()).undo.undo_states.size();
        go = true;
        RunPackFrames(pr.canvas());
        EXPECT_EQ(pr.rig.Mesh().uvs, expected);
        EXPECT_EQ(DocOf(pr.canvas()).undo.undo_states.size(), undoSteps);
        if (k.status) {
            EXPECT_STREQ(pr.canvas().StatusText(), k.status);
            EXPECT_EQ(pr.rig.Writes(), writes);
        }
        EXPECT_FALSE(pr.canvas().IsEditBusy());
    }
}

TEST(UVCanvasPack, ASecondCanvasWaitsForABackgroundPackAndItsIntakeDropsIt) {
    // A duplicate 2D view on the same mesh and selection: its edit and its
    // undo wait (refused) while the pack holds the document, so the pack
    // lands; its intake (new UVs, another mesh, changed geometry) is taken
    // and the pack dropped with no undo step, also when the pack had already
    // finished and only waited for the frame that takes it.
    struct Case {
        const char* what;
        std::function<void(PackRig&, UVCanvas&)> meanwhile;
        bool lands;
        bool after_finish = false;
    };
    const auto newUVs = [](PackRig& p, UVCanvas& b) {
        SharedMesh m = p.rig.Mesh();
        for (float& x : m.uvs) x = 0.5f * x + 0.25f;
        b.UpdateMesh(std::move(m), false);
    };
    const std::vector<Case> cases = {
        {"edit", [](PackRig&, UVCanvas& b) { b.RotateSelectedUV(90.0f); }, true},
        {"undo", [](PackRig&, UVCanvas& b) { b.Undo(); }, true},
        {"intake", newUVs, false},
        {"intake of another mesh", [](PackRig&, UVCanvas& b) { b.UpdateMesh(AnotherMesh(), false); }, false},
        {"intake of changed geometry",
         [](PackRig& p, UVCanvas& b) { b.UpdateMesh(WithEditedGeometry(p.rig.Mesh()), false); }, false},
        {"intake after the pack finished, before it was taken", newUVs, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PackRig pr;
        UVCanvas b{std::shared_ptr<SharedMesh>(pr.rig.mesh)};
        DocOf(b).links.selection = &pr.rig.selection;
        b.SyncFromSharedMesh(false);  // the view's first intake
        // The view has a step of its own to take back.
        b.RotateSelectedUV(45.0f);
        ASSERT_EQ(DocOf(b).undo.undo_states.size(), 1u) << b.StatusText();
        std::atomic<bool> go{false};
        JobsOf(pr.canvas()).pack.pack_worker_hook = [&go] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const std::vector<float> before = pr.rig.Mesh().uvs;
        pr.canvas().PackAllIslands();
        ASSERT_TRUE(JobsOf(pr.canvas()).pack.pack_running.load());
        EXPECT_TRUE(b.IsEditBusy());
        if (k.after_finish) {
            go = true;
            for (int i = 0; i < 60000 && !JobsOf(pr.canvas()).pack.pack_finished.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(JobsOf(pr.canvas()).pack.pack_finished.load());
        }
        k.meanwhile(pr, b);
        const std::vector<float> meanwhile = pr.rig.Mesh().uvs;
        if (k.lands) {
            EXPECT_EQ(meanwhile, before);  // refused
            EXPECT_EQ(DocOf(b).undo.undo_states.size(), 1u);
        }
        go = true;
        RunPackFrames(pr.canvas());
        if (k.lands) {
            EXPECT_NE(pr.rig.Mesh().uvs, before);
            EXPECT_EQ(DocOf(pr.canvas()).undo.undo_states.size(), 1u);
        } else {
            EXPECT_EQ(pr.rig.Mesh().uvs, meanwhile);
            EXPECT_TRUE(DocOf(pr.canvas()).undo.undo_states.empty());
        }
        EXPECT_FALSE(pr.canvas().IsEditBusy());
        EXPECT_FALSE(b.IsEditBusy());
    }
}

TEST(UVCanvasPack, FrameTimersExpireSoTheLoopCanIdle) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    DocOf(c).marks.gpu_rebuild_all = DocOf(c).marks.selection_upload_dirty = DocOf(c).marks.island_caches_dirty = DocOf(c).marks.overlay_buffers_dirty = false;
    DocOf(c).marks.uv_islands_dirty = DocOf(c).marks.gpu_uvs_dirty = false;
    ASSERT_FALSE(c.HasActiveWorkOrTimers());
    DocOf(c).sync_flash_seconds = 3.5f;
    DocOf(c).marks.redraw_requested = true;
    EXPECT_TRUE(c.HasActiveWorkOrTimers());
    c.AdvanceFrameTimers(1.0f / 60.0f);
    EXPECT_FALSE(DocOf(c).marks.redraw_requested);
    for (int frame = 0; frame < 60 * 4; ++frame) c.AdvanceFrameTimers(1.0f / 60.0f);
    EXPECT_FALSE(c.HasActiveWorkOrTimers());
}

// Islands of more polygons than one run of the sum (25,600 each) count whole
// in the tile's fill, the same at 1 and 4 threads, and an island moved out
// of the tile takes exactly its own area with it.
TEST(UVCanvasCoverage, BigIslandsCountWholeAtAnyThreadCount) {
#if defined(__SANITIZE_THREAD__)
    // The team's join is inside libgomp, which ThreadSanitizer does not see:
    // it would report the reads of the runs' sums after it as races.
    GTEST_SKIP() << "ThreadSanitizer cannot follow the OpenMP team's barriers";
#endif
    IslandGridOptions o;
    o.islands_x = 3;
    o.cells = 160;
    o.pitch = 0.33f;
    o.size = 0.3f;
    EditorRig rig(o);
    UVCanvas& c = *rig.canvas;
    ASSERT_GE(rig.Mesh().L, 65536u);
    const int threads = omp_get_max_threads();
    float first = -1.0f;
    for (const int t : {1, 4}) {
        omp_set_num_threads(t);
        DocOf(c).marks.tile_coverage_dirty = true;
        const float fill = c.GetLiveTileCoverage(0, 0);
        EXPECT_NEAR(fill, 3 * 0.09f, 1e-5f) << t;
        if (first < 0.0f) first = fill;
        EXPECT_EQ(fill, first) << t;
    }
    const uint32_t perIsland = 4 * o.cells * o.cells;
    for (uint32_t l = 2 * perIsland; l < 3 * perIsland; ++l) rig.Mesh().uvs[2 * size_t(l)] += 1.0f;
    DocOf(c).marks.tile_coverage_dirty = true;
    EXPECT_NEAR(c.GetLiveTileCoverage(0, 0), 2 * 0.09f, 1e-5f);
    omp_set_num_threads(threads);
}

TEST(UVCanvasCoverage, TileFillAndSelectedArea) {
    IslandGridOptions one;
    one.islands_x = 1;
    one.size = 1.0f;
    EditorRig rig(one);
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(0, 0), 1.0f);
    for (size_t i = 0; i < rig.Mesh().uvs.size(); i += 2) rig.Mesh().uvs[i] += 1.0f;
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(1, 0), 1.0f);
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(0, 0), 1.0f);  // cached until flagged stale
    DocOf(*rig.canvas).marks.tile_coverage_dirty = true;
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(0, 0), 0.0f);
    DocOf(*rig.canvas).marks.tile_coverage_dirty = true;
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(-999, 0), 1.0f);
    // The busiest tile's cached figure is not tile 1001's.
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(0, 0), 0.0f);
    // Vertices alone select no polygon area.
    rig.selection.SetElementMode(SelectionElement::Vertex, true);
    rig.selection.SelectVert(0, true);
    EXPECT_FLOAT_EQ(rig.canvas->GetSelectedCoverage(), 0.0f);
    EXPECT_FALSE(DocOf(*rig.canvas).marks.selected_coverage_dirty);
}

TEST(UVCanvasCoverage, ALinkedStackCountsOnce) {
    IslandGridOptions two;
    two.pitch = 0.0f;  // both islands on the same square
    two.size = 0.5f;
    EditorRig rig(two);
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(0, 0), 0.5f);
    UVStackGroup g;
    g.id = 1;
    g.island_ids = {0, 1};
    g.lock_stack = true;
    DocOf(*rig.canvas).islands.stack_groups.push_back(g);
    DocOf(*rig.canvas).marks.tile_coverage_dirty = true;
    EXPECT_FLOAT_EQ(rig.canvas->GetLiveTileCoverage(0, 0), 0.25f);
}
