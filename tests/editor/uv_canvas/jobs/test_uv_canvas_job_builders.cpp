// The solver commands that start background jobs: their guards, targets and
// the records they fill; the automatic-seam and unfold jobs end to end; the
// polygons a relax works on and the constraints it runs against; pins.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/editor/rig_steps.h"
#include "ui/settings/app_settings.h"

using namespace plyra::test;

namespace {

// Runs a builder with the worker held at its start, hands the record to
// `check`, then cancels and joins.
void InspectLaunchedJob(EditorRig& rig, const std::function<void()>& build,
                        const std::function<void(const UVCanvas::AsyncComputeJob&)>& check) {
    // The gate has to be in place before the builder runs, because launching starts the worker.
    // While it is held, the record can be read without the solver changing the canvas underneath
    // the checks.
    WorkerGate gate;
    gate.Install(*rig.canvas);
    build();
    ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load());
    check(JobsOf(*rig.canvas).job.job);
    // The cancel is raised while the worker is still held, so it is already set when the worker
    // moves on. The gate must then open before the join, or the join would wait for a worker that
    // never gets past its start.
    rig.canvas->CancelAsyncCompute();
    gate.open = true;
    rig.canvas->CancelAndJoinAsyncCompute();
}

}  // namespace

TEST(UVCanvasJobBuilders, RecordsCarryTheirKindLabelAndSettings) {
    struct Case {
        const char* what;
        std::function<void(EditorRig&)> prepare;
        std::function<void(UVCanvas&)> build;
        UVCanvas::AsyncJobKind kind;
        const char* label;
        int iterations;
        // This and prepare may be nullptr, which gives an empty std::function. Calling an empty
        // one throws std::bad_function_call, so the loop tests both before using them.
        std::function<void(const UVCanvas::AsyncComputeJob&)> more;
    };
    using K = UVCanvas::AsyncJobKind;
    // The SLIM rows fix how the requested iterations become the recorded ones: 5 on two polygons
    // is raised to 20, 40 on 350,001 entries is cut to 25, and 400 on 1,000,001 entries is cut to
    // 15. The long lists simply repeat polygon 0, so the length of the list drives the limit and
    // no large mesh is needed. The axis relax keeps its 30.
    const std::vector<Case> cases = {
        {"unwrap, all selected", SelectAll, [](UVCanvas& c) { c.Unwrap(); }, K::Unwrap, "Unwrapping & Packing UVs...",
         25, [](const UVCanvas::AsyncComputeJob& j) {
             EXPECT_FALSE(j.selected_only);
             EXPECT_TRUE(j.slim_params.autoUntangle);
             EXPECT_TRUE(j.slim_params.unmirror);
         }},
        {"unwrap, part selected", [](EditorRig& r) { r.selection.SelectPoly(0, true); },
         [](UVCanvas& c) { c.Unwrap(); }, K::Unwrap, "Unwrapping Selected Faces...", 25,
         [](const UVCanvas::AsyncComputeJob& j) { EXPECT_TRUE(j.selected_only); }},
        {"ARAP with 0 iterations", nullptr, [](UVCanvas& c) { c.RelaxARAP(0); }, K::ArapRelax,
         "Relaxing ARAP Conformal...", 1, [](const UVCanvas::AsyncComputeJob& j) {
             // The requested 0 stays in the ARAP field, while the general iteration count checked
             // by the loop is 1. Both islands are listed although nothing is selected, since
             // neither is locked.
             EXPECT_EQ(j.arap_iterations, 0);
             EXPECT_EQ(j.islands.size(), 2u);
         }},
        {"SLIM of a small selection", nullptr, [](UVCanvas& c) { c.OptimizeSLIMPolys(5, true, {0, 1}, true, true); },
         K::SlimRelax, "Relaxing SLIM (Hold Borders)...", 20, [](const UVCanvas::AsyncComputeJob& j) {
             EXPECT_TRUE(j.hold_borders);
             // Holding borders has to show in two places: the flag on the record and the held
             // loops in the constraints built for it. The flag alone would not show that the
             // constraints were built to match.
             EXPECT_TRUE(j.constraints.has_held_loops);
             EXPECT_FALSE(j.slim_params.autoUntangle);
         }},
        {"SLIM over 350,000 polygons", nullptr,
         [](UVCanvas& c) { c.OptimizeSLIMPolys(40, false, std::vector<uint32_t>(350001, 0u), false, false); },
         K::SlimRelax, "Relaxing SLIM...", 25, nullptr},
        {"SLIM over 1,000,000 polygons", nullptr,
         [](UVCanvas& c) { c.OptimizeSLIMPolys(400, false, std::vector<uint32_t>(1000001, 0u), false, false); },
         K::SlimRelax, "Relaxing SLIM...", 15, nullptr},
        {"SLIM on the V axis", SelectAll, [](UVCanvas& c) { c.OptimizeSLIMAxis(30, false, true); }, K::SlimRelax,
         "Relaxing SLIM Vertical (V)...", 30, [](const UVCanvas::AsyncComputeJob& j) { EXPECT_EQ(j.axis_mode, 2); }},
        {"untangle", nullptr, [](UVCanvas& c) { c.UntangleAndRelax(); }, K::PlanarOrBijectiveRelax,
         "Untangling & Relaxing [Bijective]...", 25, [](const UVCanvas::AsyncComputeJob& j) {
             EXPECT_TRUE(j.slim_params.forceUntangle);
             EXPECT_FALSE(j.slim_params.freshStart);
             // The record carries two option sets: the one the job solves with and the one put
             // back afterwards. The forced start belongs to the first only, otherwise one untangle
             // would leave it switched on for later relaxes.
             EXPECT_FALSE(j.slim_params_restore.forceUntangle);
             EXPECT_EQ(j.island_count, 2u);
             // With no selection the job covers the whole rig: two islands of 2 x 2 quads, so 8
             // polygons.
             EXPECT_EQ(j.active_polys.size(), 8u);
         }},
        {"planar reset", nullptr, [](UVCanvas& c) { c.PlanarResetAndRelax(); }, K::PlanarOrBijectiveRelax,
         "Planar Reset & Relaxing...", 25, [](const UVCanvas::AsyncComputeJob& j) {
             EXPECT_TRUE(j.planar_reset);
             EXPECT_TRUE(j.slim_params.freshStart);
             EXPECT_FALSE(j.slim_params.forceUntangle);
             EXPECT_FALSE(j.slim_params_restore.freshStart);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each row gets a fresh rig, so a selection made by one row's prepare step cannot change
        // which label or polygon set the next row produces.
        EditorRig rig;
        if (k.prepare) k.prepare(rig);
        InspectLaunchedJob(
            rig, [&] { k.build(*rig.canvas); },
            [&](const UVCanvas::AsyncComputeJob& j) {
                EXPECT_EQ(j.kind, k.kind);
                EXPECT_EQ(j.label, k.label);
                EXPECT_EQ(j.iterations, k.iterations);
                if (k.more) k.more(j);
            });
    }
}

TEST(UVCanvasJobBuilders, EachJobSetsItsSixSolverSwitches) {
    // The six switches a job overrides on its copy of the editor's solver
    // options: self-overlap guard, free borders and their repair, the two
    // flip-free starts and the automatic unflip. The rest of the copy, and
    // the switches a set leaves alone, are the editor's.
    struct Switches {
        // The order of these fields matters, because the sets below are written as positional
        // lists. They map in turn to strictInjectivity, autoUntangle, keepAnchoredLayouts,
        // forceUntangle, freshStart and unmirror; a reordering here must be repeated in the reader
        // below and in each set.
        bool strict, freeBorders, freeRepair, start, startExtra, unflip;
        bool operator==(const Switches&) const = default;
    };
    const auto of = [](const SlimHyperparameters& p) {
        return Switches{p.strictInjectivity, p.autoUntangle, p.keepAnchoredLayouts, p.forceUntangle, p.freshStart,
                        p.unmirror};
    };
    // The editor's own options before the build: every switch set apart
    // from what the sets write, so a switch left alone shows.
    const Switches editor{false, false, true, true, true, false};
    struct Setting {
        const char* what;
        // When linked is false the canvas gets no settings pointer, and the other two values only
        // fill the settings object that it never sees.
        bool linked, preventOverlaps, autoUnflip;
    };
    const Setting settingsCases[] = {
        {"no settings", false, true, false},
        {"overlaps allowed, unflip on", true, false, true},
        {"overlaps prevented, unflip off", true, true, false},
    };
    using Builder = std::function<void(UVCanvas&)>;
    for (const Setting& st : settingsCases) {
        // Without linked settings the builders fall back to preventing overlaps and leaving flips
        // alone. The expected sets are computed from these two values rather than from the raw
        // settings.
        const bool prevent = st.linked ? st.preventOverlaps : true;
        const bool unflip = st.linked ? st.autoUnflip : false;
        // Only some switches follow the settings. With overlaps allowed and unflip on, A expects
        // strict off and B expects strict off with unflip on, but C and D still expect strict on,
        // since they ignore the overlap setting. A and D also unflip whatever the setting says,
        // while B and C follow it.
        const Switches A{prevent, true, true, false, false, true};
        const Switches B{prevent, false, false, false, false, unflip};
        const Switches C{true, true, true, true, false, unflip};
        const Switches D{true, true, true, false, true, true};
        // The restore set is the editor's own options with both flip-free starts cleared. The
        // editor values above have both starts on, so a restore that merely copied them back would
        // fail here.
        const Switches E{editor.strict, editor.freeBorders, editor.freeRepair, false, false, editor.unflip};
        struct Case {
            const char* what;
            Builder build;
            Switches params;
            std::optional<Switches> restore;
        };
        const std::vector<Case> cases = {
            {"A: unwrap", [](UVCanvas& c) { c.Unwrap(); }, A, std::nullopt},
            {"A: automatic seams", [](UVCanvas& c) { c.AutoSeam(); }, A, std::nullopt},
            {"B: SLIM relax", [](UVCanvas& c) { c.OptimizeSLIMPolys(5, false, {0, 1}, true, true); }, B,
             std::nullopt},
            {"C and E: untangle", [](UVCanvas& c) { c.UntangleAndRelax(); }, C, E},
            {"D and E: planar reset", [](UVCanvas& c) { c.PlanarResetAndRelax(); }, D, E},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(st.what) + ", " + k.what);
            // The settings are declared before the rig so that they outlive it: the canvas holds a
            // plain pointer to them, and locals are destroyed in reverse order.
            vesk_uv::AppSettings settings;
            settings.prevent_self_overlaps = st.preventOverlaps;
            settings.relax_auto_unflip = st.autoUnflip;
            EditorRig rig;
            if (st.linked) DocOf(*rig.canvas).links.settings = &settings;
            SlimHyperparameters& p = JobsOf(*rig.canvas).relax.slim.params;
            p.strictInjectivity = editor.strict;
            p.autoUntangle = editor.freeBorders;
            p.keepAnchoredLayouts = editor.freeRepair;
            p.forceUntangle = editor.start;
            p.freshStart = editor.startExtra;
            p.unmirror = editor.unflip;
            p.maxLineSearchTrials = 77;  // a field no set touches
            InspectLaunchedJob(
                rig, [&] { k.build(*rig.canvas); },
                [&](const UVCanvas::AsyncComputeJob& j) {
                    EXPECT_TRUE(of(j.slim_params) == k.params);
                    // The 77 shows that the job's options start as a copy of the editor's. A
                    // builder that filled in a default-constructed set could get the six switches
                    // right and still lose this value.
                    EXPECT_EQ(j.slim_params.maxLineSearchTrials, 77);
                    if (k.restore) {
                        EXPECT_TRUE(of(j.slim_params_restore) == *k.restore);
                    }
                });
        }
    }
}

// The batch setting is used as it stands when it is large enough and raised to 20 when it is
// lower: 60 stays 60, 5 becomes 20. Without linked settings the same two commands record 25, as
// the table in the first test expects.
TEST(UVCanvasJobBuilders, UnfoldIterationsFollowTheBatchSetting) {
    vesk_uv::AppSettings settings;
    settings.slim_batch_iterations = 60;
    EditorRig rig;
    DocOf(*rig.canvas).links.settings = &settings;
    InspectLaunchedJob(
        rig, [&] { rig.canvas->UntangleAndRelax(); },
        [](const UVCanvas::AsyncComputeJob& j) { EXPECT_EQ(j.iterations, 60); });
    // The helper has already joined the first job, so the setting can change and a second job can
    // launch on the same rig. The new value counts because the builder reads it through the linked
    // pointer at launch.
    settings.slim_batch_iterations = 5;
    InspectLaunchedJob(
        rig, [&] { rig.canvas->PlanarResetAndRelax(); },
        [](const UVCanvas::AsyncComputeJob& j) { EXPECT_EQ(j.iterations, 20); });
}

TEST(UVCanvasJobBuilders, RefusalsWriteTheirLineAndStartNothing) {
    struct Case {
        const char* what;
        std::function<void(EditorRig&)> build;
        const char* status;
    };
    // There are two ways to refuse. Some commands explain themselves in the status line; others
    // return without a word, and for those the expected text is \"before\", the marker written
    // just ahead of the call.
    const std::vector<Case> cases = {
        {"ARAP with every island locked",
         [](EditorRig& r) {
             DocOf(*r.canvas).islands.locked_islands = {0, 1};
             r.canvas->RelaxARAP(5);
         },
         "ARAP Relax: No unlocked islands available"},
        {"untangle with every island locked",
         [](EditorRig& r) {
             DocOf(*r.canvas).islands.locked_islands = {0, 1};
             r.canvas->UntangleAndRelax();
         },
         "Untangle & Relax: No unlocked islands available"},
        {"axis relax without selection", [](EditorRig& r) { r.canvas->OptimizeSLIMAxis(10, true, false); },
         "SLIM Relax Axis: Select geometry first"},
        {"axis relax on neither axis", [](EditorRig& r) { r.canvas->OptimizeSLIMAxis(10, false, false); }, "before"},
        {"islands that are all locked",
         [](EditorRig& r) {
             DocOf(*r.canvas).islands.locked_islands = {0, 1};
             r.canvas->OptimizeSLIMForIslands({0, 1}, 10, true);
         },
         "before"},
        {"while a pack runs",
         [](EditorRig& r) {
             // The flag alone stands in for a running pack, with no pack thread behind it. It is
             // cleared again after the call so that the rig is torn down as idle.
             JobsOf(*r.canvas).pack.pack_running = true;
             r.canvas->Unwrap();
             JobsOf(*r.canvas).pack.pack_running = false;
         },
         "before"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EditorRig rig;
        rig.canvas->SetStatus("before");
        k.build(rig);
        EXPECT_FALSE(JobsOf(*rig.canvas).job.job_running.load());
        EXPECT_STREQ(rig.canvas->StatusText(), k.status);
    }
}

TEST(UVCanvasJobBuilders, AutoSeamJobsLandWithTheirHint) {
    struct Case {
        bool unwrap, pack, autoSync;
        // The hint follows what the job has already done: 1 after seams alone, 2 after seams and
        // unwrap, 3 when packing is added, and 0 when automatic sync is on. In the first row
        // packing is on but unwrapping is off, and the hint is still 1, so packing counts only
        // together with an unwrap.
        uint8_t hint;
    };
    for (const Case& k : {Case{false, true, false, 1}, Case{true, true, false, 3}, Case{true, true, true, 0},
                          Case{true, false, false, 2}}) {
        SCOPED_TRACE(std::to_string(k.unwrap) + std::to_string(k.pack) + std::to_string(k.autoSync));
        vesk_uv::AppSettings settings;
        settings.auto_seam.autoUnwrap = k.unwrap;
        settings.auto_seam.autoPack = k.pack;
        settings.bridge_auto_sync_enabled = k.autoSync;
        EditorRig rig;
        DocOf(*rig.canvas).links.settings = &settings;
        const std::vector<float> before = rig.Mesh().uvs;
        rig.canvas->AutoSeam();
        ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load());
        if (!k.unwrap) {
            EXPECT_TRUE(JobsOf(*rig.canvas).job.job.stack_groups.empty());
        }
        // Waiting only lets the worker finish; the result is landed by the poll on this thread.
        // The status, the hint and the undo step are therefore checked after both calls, in this
        // order.
        WaitJobDone(*rig.canvas);
        rig.canvas->PollAsyncCompute();
        EXPECT_TRUE(StartsWith(rig.canvas->StatusText(), "Auto-Seam: ")) << rig.canvas->StatusText();
        EXPECT_EQ(DocOf(*rig.canvas).workflow_hint, k.hint);
        // The reported action is the seam cut in all four rows, even where the same job also
        // unwraps and packs.
        EXPECT_EQ(rig.LastAction(), uint32_t(PLYRA_ACTION_CUT_SEAMS));
        rig.canvas->Undo();
        // The comparison is exact, not within a tolerance: one undo must bring back the stored
        // floats, even when the job cut, unwrapped and packed in one go.
        EXPECT_EQ(rig.Mesh().uvs, before);
    }
}

TEST(UVCanvasJobBuilders, UnfoldJobsLandAndRestoreTheSolverOptions) {
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar reset" : "untangle");
        EditorRig rig;
        Distort(rig.Mesh());
        // The copy is taken after the distortion, so the undo at the end must return to the
        // distorted layout and not to the clean grid the rig starts with.
        const std::vector<float> before = rig.Mesh().uvs;
        if (planar)
            rig.canvas->PlanarResetAndRelax();
        else
            rig.canvas->UntangleAndRelax();
        WaitJobDone(*rig.canvas);
        rig.canvas->PollAsyncCompute();
        EXPECT_TRUE(StartsWith(rig.canvas->StatusText(), planar ? "Planar Reset & Relaxed 2 island(s) ("
                                                                : "Untangled & Relaxed 2 island(s) ("))
            << rig.canvas->StatusText();
        EXPECT_FALSE(JobsOf(*rig.canvas).relax.slim.params.forceUntangle);
        EXPECT_FALSE(JobsOf(*rig.canvas).relax.slim.params.freshStart);
        // While it runs, the job works against constraints of its own. Afterwards the solver must
        // point at the set the canvas keeps, since a pointer left on the job's set would depend on
        // how long that record lives.
        EXPECT_EQ(JobsOf(*rig.canvas).relax.slim.constraints, &JobsOf(*rig.canvas).relax.relax_constraints);
        rig.canvas->Undo();
        EXPECT_EQ(rig.Mesh().uvs, before);
    }
}

// Three different values of one option tell the outcomes apart: the solver starts with 3, the
// job's own options keep their default, and the restore set holds 7. Ending on 7 shows that the
// restore also runs on the error path, where the solve never finished.
TEST(UVCanvasJobBuilders, UnfoldJobThatThrowsStillRestoresTheOptions) {
    EditorRig rig;
    JobsOf(*rig.canvas).relax.slim.params.maxLineSearchTrials = 3;
    JobsOf(*rig.canvas).job.job_worker_hook = [] { throw std::runtime_error("boom"); };
    // The record is filled by hand instead of by a command, so that the restore set can hold a
    // value no builder would write. The kind matters, because this is the one the untangle and
    // planar reset commands use with a restore set.
    UVCanvas::AsyncComputeJob job;
    job.kind = UVCanvas::AsyncJobKind::PlanarOrBijectiveRelax;
    job.active_polys = {0, 1};
    job.slim_params_restore.maxLineSearchTrials = 7;
    ASSERT_TRUE(rig.canvas->PrepareAsyncComputeJob(job));
    rig.canvas->LaunchPreparedAsyncComputeJob(std::move(job));
    WaitJobDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    EXPECT_STREQ(rig.canvas->StatusText(), "Compute error: boom");
    EXPECT_EQ(JobsOf(*rig.canvas).relax.slim.params.maxLineSearchTrials, 7);
}

// --- polygons to optimise and relax constraints ----------------------------------

TEST(UVCanvasRelaxTargets, PolysToOptimizeByMode) {
    // Three cells a side give 9 quads and 16 vertices per island, numbered row by row. Vertex 5 is
    // then (1, 1), and the quads around it are 0, 1, 3 and 4, which is the list the vertex row
    // expects.
    IslandGridOptions o;
    o.cells = 3;
    struct Case {
        const char* what;
        std::function<void(EditorRig&)> select;
        std::vector<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"nothing selected", [](EditorRig&) {}, {}},
        {"a locked island in island mode",
         [](EditorRig& r) {
             r.selection.SetElementMode(SelectionElement::Island, true);
             r.selection.island_selected.assign(r.selection.island_polys.size(), 0);
             r.selection.island_selected[0] = 1;
             r.selection.SelectPoly(0, true);
             // The polygon flags and their count are emptied again and one selected vertex is
             // recorded, so the island flag is what remains of the selection. That island is
             // locked, and the result must be empty rather than fall back to other polygons.
             r.selection.poly_selected.assign(r.Mesh().P, 0);
             r.selection.selected_poly_count = 0;
             r.selection.selected_vert_count = 1;
             DocOf(*r.canvas).islands.locked_islands = {0};
         },
         {}},
        {"one vertex in vertex mode",
         [](EditorRig& r) {
             r.selection.SetElementMode(SelectionElement::Vertex, true);
             r.selection.SelectVert(5, true);  // inner vertex (1, 1) of island 0
         },
         {0, 1, 3, 4}},
        {"faces with a hidden one",
         [](EditorRig& r) {
             r.selection.SetElementMode(SelectionElement::Face, true);
             for (uint32_t p : {0u, 1u, 2u}) r.selection.SelectPoly(p, true);
             r.selection.poly_hidden.assign(r.Mesh().P, 0);
             r.selection.poly_hidden[1] = 1;
             // The selection keeps the hidden flags and their total separately, so a test that
             // writes the flags directly has to keep the total in step.
             r.selection.hidden_poly_count = 1;
         },
         {0, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EditorRig rig(o);
        k.select(rig);
        EXPECT_EQ(rig.canvas->GetPolysToOptimize(), k.expected);
    }
}

// A big edge selection's polygons, gathered in chunks on the team, are the
// polygons a plain walk keeps (touched by a selected side, shown, outside a
// locked island), in order, at any thread count.
TEST(UVCanvasRelaxTargets, ABigEdgeSelectionsPolygonsAreTheWalksAtAnyThreadCount) {
#if defined(__SANITIZE_THREAD__)
    // The team's barriers are inside libgomp, which ThreadSanitizer does not
    // see: it would report the second pass's stores as races with the first.
    GTEST_SKIP() << "ThreadSanitizer cannot follow the OpenMP team's barriers";
#endif
    // This makes 1,600 islands of 64 quads, 102,400 in all, which clears the 98,304 asserted
    // below. The pitch and size shrink with the island count so that the grid still fits the unit
    // square.
    IslandGridOptions o;
    o.cells = 8;
    o.islands_x = 40;
    o.islands_y = 40;
    o.pitch = 1.0f / 40.0f;
    o.size = 0.8f / 40.0f;
    EditorRig rig(o);
    SelectionState& sel = rig.selection;
    const SharedMesh& m = rig.Mesh();
    ASSERT_GT(m.P, 3u * 65536u / 2u);
    sel.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t e = 0; e < m.E; e += 3) sel.SelectEdge(e, true);
    sel.poly_hidden.assign(m.P, 0);
    for (uint32_t p = 5; p < m.P; p += 97) sel.poly_hidden[p] = 1;
    sel.hidden_poly_count = 0;
    for (uint8_t h : sel.poly_hidden) sel.hidden_poly_count += h;
    DocOf(*rig.canvas).islands.locked_islands = {3, 700};
    // The reference list is built by the plainest serial loop, one polygon at a time in rising
    // order. Comparing whole vectors then checks the order as well as the members, which is where
    // chunks joined in the wrong sequence would show.
    std::vector<uint32_t> walk;
    for (uint32_t p = 0; p < m.P; ++p) {
        bool touched = false;
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
            touched = touched || sel.IsLoopEdgeSelected(l);
        const uint32_t island = sel.GetPolyIsland(p);
        if (touched && sel.poly_hidden[p] == 0 && island != 3 && island != 700) walk.push_back(p);
    }
    // These two bounds keep the test meaningful: the result must be large, and the filters must
    // really have dropped something.
    ASSERT_GT(walk.size(), 65536u);
    ASSERT_LT(walk.size(), size_t(m.P));
    // The thread count outlives the test, so it is saved here and put back at the end. The check
    // inside the loop is an EXPECT, not an ASSERT, so a mismatch still reaches the line that
    // restores it.
    const int saved = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        EXPECT_EQ(rig.canvas->GetPolysToOptimize(), walk) << threads << " threads";
    }
    omp_set_num_threads(saved);
}

TEST(UVCanvasRelaxTargets, SeamEdgesRelaxTheIslandsAlongThem) {
    EditorRig rig;
    rig.selection.SetElementMode(SelectionElement::Edge, true);
    // Mark the first island's outline edges as seams and select one of them.
    SharedMesh& m = rig.Mesh();
    m.seams.assign(m.E, 0);
    m.seams[0] = 1;
    rig.selection.SelectEdge(0, true);
    // Edge 0 is both the seam and the selection. The answer is the whole of island 0, quads 0 to
    // 3, and not just the quads that touch the edge.
    const std::vector<uint32_t> polys = rig.canvas->GetPolysToOptimize();
    EXPECT_EQ(polys, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(UVCanvasRelaxTargets, FaceSelectionPinsWhereItMeetsTheRestOfItsIsland) {
    IslandGridOptions o;
    o.cells = 3;
    EditorRig rig(o);
    rig.selection.SetElementMode(SelectionElement::Face, true);
    // The lower-left 2 x 2 block of island 0: its corners on x = 2 or y = 2
    // touch unselected quads (7 corners); the rest move.
    const std::vector<uint32_t> block = {0, 1, 3, 4};
    for (uint32_t p : block) rig.selection.SelectPoly(p, true);
    const UVConstraintManager c = rig.canvas->BuildRelaxConstraints(false, block);
    // Traced by quad: quad 0 has no corner on the boundary, quad 1 has two on x = 2, quad 3 has
    // two on y = 2, and quad 4 has three. That makes 7 pins among the block's 16 corners.
    EXPECT_EQ(c.constraints.size(), 7u);
    for (const auto& [loop, pin] : c.constraints) {
        EXPECT_EQ(pin.type, UVConstraintType::HardPin);
        // UVs are stored as u, v pairs per loop, so a loop's u sits at twice its index. Each pin
        // holds its corner where it already is.
        EXPECT_FLOAT_EQ(pin.u, rig.Mesh().uvs[2 * loop]);
    }
    // The constraints come back as a separate object; the user's own pins on the canvas must not
    // pick up these temporary ones.
    EXPECT_TRUE(rig.canvas->Constraints().constraints.empty());
}

TEST(UVCanvasRelaxTargets, VertexSelectionMovesOnlyTheSelectedVertex) {
    IslandGridOptions o;
    o.cells = 3;
    EditorRig rig(o);
    rig.selection.SetElementMode(SelectionElement::Vertex, true);
    rig.selection.SelectVert(5, true);
    const std::vector<uint32_t> polys = rig.canvas->GetPolysToOptimize();
    const UVConstraintManager c = rig.canvas->BuildRelaxConstraints(false, polys);
    // Four quads around the vertex, 16 corners, 4 of them on the vertex.
    EXPECT_EQ(c.constraints.size(), 12u);
}

TEST(UVCanvasRelaxTargets, HoldBordersOverTheWholeMeshHoldsEveryBorderCorner) {
    EditorRig rig;
    // An empty polygon list means the whole mesh here, not nothing to do.
    const UVConstraintManager c = rig.canvas->BuildRelaxConstraints(true, {});
    ASSERT_EQ(c.held_loop_mask.size(), rig.Mesh().L);
    EXPECT_TRUE(c.has_held_loops);
    // Without this check, an empty border cache would let the loop below pass without testing a
    // single corner.
    ASSERT_FALSE(DocOf(*rig.canvas).caches.border_edges.empty());
    for (const auto& e : DocOf(*rig.canvas).caches.border_edges) {
        EXPECT_TRUE(c.held_loop_mask[e.loopStart]);
        EXPECT_TRUE(c.held_loop_mask[e.loopEnd]);
    }
    // The centre corners of a 2 x 2 island are inside: quad 0's third corner.
    EXPECT_FALSE(c.held_loop_mask[2]);
    // The built set must not share a version with the canvas' own, so that the two can be told
    // apart by version alone.
    EXPECT_NE(c.version, rig.canvas->Constraints().version);
}

TEST(UVCanvasPins, CommandsRecordAStepAndReportTheTotal) {
    EditorRig rig;
    rig.canvas->ApplyHardPin();
    EXPECT_STREQ(rig.canvas->StatusText(), "Hard-Pinned Selected UV vertices (Total: 0)");
    // Pinning with nothing selected adds no pin but still records an undo step, which is why the
    // later count reaches 3 after the hard pin, the soft pin and the unpin.
    EXPECT_EQ(DocOf(*rig.canvas).undo.undo_states.size(), 1u);
    rig.selection.SetElementMode(SelectionElement::Face, true);
    rig.selection.SelectPoly(0, true);
    rig.canvas->ApplySoftPin();
    // The total counts loops, not vertices. In a 2 x 2 island quad 0 has one outer corner with 1
    // loop, two side midpoints with 2 each and the centre with 4: 1 + 2 + 2 + 4 = 9.
    EXPECT_STREQ(rig.canvas->StatusText(), "Soft-Pinned Selected UV vertices (W=50, Total: 9)");
    rig.canvas->ApplyUnpinSelected();
    EXPECT_STREQ(rig.canvas->StatusText(), "Unpinned Selected UV vertices (Remaining: 0)");
    // The corners of quad 0 with their welded twins in the island.
    EXPECT_EQ(DocOf(*rig.canvas).undo.undo_states.size(), 3u);
    rig.canvas->ApplySoftPin();
    // Clearing all pins must work with no selection linked, unlike the commands above that act on
    // selected vertices. The soft pins are set again first so that there is something to clear.
    DocOf(*rig.canvas).links.selection = nullptr;
    rig.canvas->ApplyClearAllPins();
    EXPECT_STREQ(rig.canvas->StatusText(), "Cleared all UV constraints");
    EXPECT_TRUE(rig.canvas->Constraints().constraints.empty());
}

TEST(UVCanvasPins, FlipWithoutSlidesLaunchesNothing) {
    EditorRig rig;
    rig.canvas->FlipConstraintOrientation();
    EXPECT_STREQ(rig.canvas->StatusText(), "No H/V edge constraints found to flip");
    EXPECT_FALSE(JobsOf(*rig.canvas).job.job_running.load());
}

// --- the canvas' solver between commands -----------------------------------------

namespace {

// Counts the two calls that bracket a write to the UV buffer from outside the renderer. Neither
// override forwards to the base, so the counters are the only trace they leave.
class CountingRenderer2D : public RecordingRenderer2D {
public:
    using RecordingRenderer2D::RecordingRenderer2D;
    int prepares = 0, completes = 0;
    uint64_t PrepareExternalUVWrite(bool) override {
        ++prepares;
        return 0;
    }
    void CompleteExternalUVWrite(uint64_t) override { ++completes; }
};

}  // namespace

TEST(UVCanvasSlimState, InvalidationWaitsForTheNextUser) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    std::vector<uint32_t> polys(rig.Mesh().P);
    for (uint32_t p = 0; p < rig.Mesh().P; ++p) polys[p] = p;
    JobsOf(c).relax.slim.Initialize(rig.Mesh(), polys);
    ASSERT_TRUE(JobsOf(c).relax.slim.initialized);
    // Marking only sets a pending flag, and marking twice is the same as once. The solver stays
    // initialised until the flush, which drops it and clears the flag.
    c.MarkSlimDirty();
    c.MarkSlimDirty();
    EXPECT_TRUE(JobsOf(c).relax.slim.initialized);
    // Pending: the solver's UVs never overwrite the newer mesh UVs.
    rig.Mesh().uvs[0] = 0.75f;
    c.SyncSlimUVsToMeshIfClean();
    EXPECT_FLOAT_EQ(rig.Mesh().uvs[0], 0.75f);
    c.FlushPendingSlimInvalidate();
    EXPECT_FALSE(JobsOf(c).relax.slim.initialized);
    EXPECT_FALSE(JobsOf(c).relax.slim_invalidate_pending);
    JobsOf(c).relax.slim.Initialize(rig.Mesh(), polys);
    c.FlushPendingSlimInvalidate();  // nothing pending: the solver stays
    EXPECT_TRUE(JobsOf(c).relax.slim.initialized);
}

TEST(UVCanvasSlimState, IterationsWithoutASharedBufferTouchNoRenderer) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    std::vector<std::string> log;
    auto renderer = std::make_unique<CountingRenderer2D>(&log);
    // Ownership moves into the canvas on the next line, so a plain pointer is kept to read the
    // counters afterwards.
    CountingRenderer2D* r = renderer.get();
    WinOf(c).view.renderer2d = std::move(renderer);
    std::vector<uint32_t> polys(rig.Mesh().P);
    for (uint32_t p = 0; p < rig.Mesh().P; ++p) polys[p] = p;
    c.InstallInteractiveSlimOptions(true);
    c.PointSlimAt(&DocOf(c).constraints);
    JobsOf(c).relax.slim.Initialize(rig.Mesh(), polys);
    // Starts as true so that the false expected below must have been written by the call.
    bool wrote = true;
    const float d = c.RunSlimIterateWithDx12(3, true, wrote, nullptr, SlimAxisMode::Both, true);
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_EQ(r->prepares, 0);
    EXPECT_EQ(r->completes, 0);
    EXPECT_FALSE(JobsOf(c).relax.slim.deferReadback);
    // Both values are planted by hand to show that the release resets the fence wait and the
    // warm-start key along with it.
    JobsOf(c).relax.slim.fenceWaitValue = 5;
    JobsOf(c).relax.slim_warm_key.valid = true;
    c.ReleaseSlimInteropOnMainThread();
    EXPECT_EQ(JobsOf(c).relax.slim.fenceWaitValue, 0u);
    EXPECT_FALSE(JobsOf(c).relax.slim_warm_key.valid);
}

TEST(UVCanvasSlimState, InteractiveOptionsFollowHoldBordersAndSettings) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    vesk_uv::AppSettings settings;
    // Both settings are the opposite of what the builders assume without settings, so the expected
    // switches can only come from the linked object.
    settings.prevent_self_overlaps = false;
    settings.relax_auto_unflip = true;
    DocOf(c).links.settings = &settings;
    JobsOf(c).relax.hold_borders = true;
    // Both starts are switched on first, so the two calls can be told apart: the call with false
    // clears forceUntangle but leaves freshStart, and the call with true clears freshStart as
    // well.
    JobsOf(c).relax.slim.params.forceUntangle = JobsOf(c).relax.slim.params.freshStart = true;
    c.InstallInteractiveSlimOptions(false);
    EXPECT_FALSE(JobsOf(c).relax.slim.params.strictInjectivity);
    EXPECT_FALSE(JobsOf(c).relax.slim.params.autoUntangle);
    EXPECT_FALSE(JobsOf(c).relax.slim.params.keepAnchoredLayouts);
    EXPECT_FALSE(JobsOf(c).relax.slim.params.forceUntangle);
    EXPECT_TRUE(JobsOf(c).relax.slim.params.freshStart);  // only hold-Space relax drops it
    EXPECT_TRUE(JobsOf(c).relax.slim.params.unmirror);
    c.InstallInteractiveSlimOptions(true);
    EXPECT_FALSE(JobsOf(c).relax.slim.params.freshStart);
}
