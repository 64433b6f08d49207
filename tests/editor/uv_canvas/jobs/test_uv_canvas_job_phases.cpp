// Where a background job can stop, and how far its progress bar stands on
// the way: every point where the worker looks for a cancel, in every job
// kind, leaves the document as it was before the launch; each solver of a
// job reports over its own span of the bar.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/jobs/job_checkpoints.h"
#include "editor/uv_canvas/jobs/job_progress.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/editor/rig_steps.h"
#include "tests/support/mesh_builders.h"
#include "tube_meshes.h"
#include "ui/settings/app_settings.h"

using namespace plyra::test;

namespace {

// Records the worker's cancel points with the bar's value at each, and
// raises the cancel at the first visit of one named point.
struct PhaseRecorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, float>> seen;
    std::string cancel_at;
    bool fired = false;

    PhaseRecorder() = default;
    PhaseRecorder(const PhaseRecorder&) = delete;
    PhaseRecorder& operator=(const PhaseRecorder&) = delete;
    ~PhaseRecorder() { JobCheckpointHookSlot() = nullptr; }
    void Install() {
        JobCheckpointHookSlot() = [this](UVCanvas& c, const char* where) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(where, JobsOf(c).job.job_progress.load(std::memory_order_relaxed));
            if (!fired && cancel_at == where) {
                fired = true;
                JobsOf(c).job.job_cancel.store(true);
            }
        };
    }
    // The points in the order first visited.
    std::vector<std::string> Points() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& s : seen)
            if (std::find(out.begin(), out.end(), s.first) == out.end()) out.push_back(s.first);
        return out;
    }
    std::vector<float> At(const std::string& point) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<float> out;
        for (const auto& s : seen)
            if (s.first == point) out.push_back(s.second);
        return out;
    }
};

// What a cancelled job must leave as it was.
struct DocumentState {
    std::vector<float> uvs;
    std::vector<uint8_t> seams;
    std::vector<uint8_t> selected;
    uint64_t selected_count = 0;
    size_t pins = 0;
    uint64_t constraints_version = 0;
    size_t undo = 0, redo = 0;

    static DocumentState Of(EditorRig& rig) {
        DocumentState s;
        s.uvs = rig.Mesh().uvs;
        s.seams = rig.Mesh().seams;
        s.selected = rig.selection.poly_selected;
        s.selected_count = rig.selection.selected_poly_count;
        s.pins = DocOf(*rig.canvas).constraints.constraints.size();
        s.constraints_version = DocOf(*rig.canvas).constraints.version;
        s.undo = DocOf(*rig.canvas).undo.undo_states.size();
        s.redo = DocOf(*rig.canvas).undo.redo_states.size();
        return s;
    }
    void ExpectSame(const DocumentState& o) const {
        EXPECT_EQ(uvs, o.uvs);
        EXPECT_EQ(seams, o.seams);
        EXPECT_EQ(selected, o.selected);
        EXPECT_EQ(selected_count, o.selected_count);
        EXPECT_EQ(pins, o.pins);
        EXPECT_EQ(constraints_version, o.constraints_version);
        EXPECT_EQ(undo, o.undo);
        EXPECT_EQ(redo, o.redo);
    }
};

struct KindCase {
    const char* what;
    // Fills the rig (mesh, selection, settings) before the start.
    std::function<void(EditorRig&, vesk_uv::AppSettings&)> setup;
    std::function<void(UVCanvas&)> start;
    const char* label;
    // The command itself edits the document before it launches (the
    // cylinder cut): "before launch" is then the state right after it.
    bool command_edits = false;
};

void PinFirstCorner(EditorRig& rig) {
    DocOf(*rig.canvas).constraints.SetHardPin(0, rig.Mesh().uvs[0], rig.Mesh().uvs[1]);
}

std::vector<KindCase> Kinds() {
    return {
        {"unwrap",
         [](EditorRig& r, vesk_uv::AppSettings&) {
             Distort(r.Mesh());
             SelectAll(r);
         },
         [](UVCanvas& c) { c.Unwrap(); }, "Unwrapping & Packing UVs..."},
        {"SLIM relax", [](EditorRig& r, vesk_uv::AppSettings&) { Distort(r.Mesh()); },
         [](UVCanvas& c) { c.OptimizeSLIMPolys(4, false, {0, 1, 2, 3, 4, 5, 6, 7}, true, true); },
         "Relaxing SLIM..."},
        {"automatic seams alone",
         [](EditorRig&, vesk_uv::AppSettings& s) { s.auto_seam.autoUnwrap = false; },
         [](UVCanvas& c) { c.AutoSeam(); }, "Generating Auto-Seams..."},
        {"automatic seams and unwrap",
         [](EditorRig&, vesk_uv::AppSettings& s) {
             s.auto_seam.autoUnwrap = true;
             s.auto_seam.autoPack = true;
         },
         [](UVCanvas& c) { c.AutoSeam(); }, "Auto-Seaming & Unwrapping..."},
        {"automatic seams, unwrap and draft pack of a part",
         [](EditorRig& r, vesk_uv::AppSettings& s) {
             s.auto_seam.autoUnwrap = true;
             s.auto_seam.autoPack = true;
             s.auto_seam.selectedOnly = true;
             for (uint32_t p = 0; p < 4; ++p) r.selection.SelectPoly(p, true);
         },
         [](UVCanvas& c) { c.AutoSeam(); }, "Auto-Seaming & Unwrapping..."},
        {"ARAP relax", [](EditorRig& r, vesk_uv::AppSettings&) { Distort(r.Mesh()); },
         [](UVCanvas& c) { c.RelaxARAP(4); }, "Relaxing ARAP Conformal..."},
        {"untangle", [](EditorRig& r, vesk_uv::AppSettings&) { Distort(r.Mesh()); },
         [](UVCanvas& c) { c.UntangleAndRelax(); }, "Untangling & Relaxing [Bijective]..."},
        {"planar reset", [](EditorRig& r, vesk_uv::AppSettings&) { Distort(r.Mesh()); },
         [](UVCanvas& c) { c.PlanarResetAndRelax(); }, "Planar Reset & Relaxing..."},
        {"cylinder cut with unwrap",
         [](EditorRig& r, vesk_uv::AppSettings&) { TakeMesh(r, CappedCylinder(8, 3)); },
         [](UVCanvas& c) { c.CutCylindersAction(true); }, "Unwrapping & Rectifying Cylinders...", true},
    };
}

// One run of a kind, cancelled at `cancelAt` (empty: never); the recorder
// keeps what the worker visited.
void RunKind(const KindCase& k, const std::string& cancelAt, PhaseRecorder& rec, DocumentState* before,
             EditorRig& rig) {
    rec.cancel_at = cancelAt;
    rec.Install();
    if (!k.command_edits) *before = DocumentState::Of(rig);
    WorkerGate gate;
    gate.Install(*rig.canvas);
    k.start(*rig.canvas);
    ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load()) << rig.canvas->StatusText();
    ASSERT_EQ(JobsOf(*rig.canvas).job.job.label, k.label);
    if (k.command_edits) *before = DocumentState::Of(rig);
    gate.open = true;
    WaitJobDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    JobCheckpointHookSlot() = nullptr;
}

}  // namespace

TEST(UVCanvasJobPhases, ACancelAtAnyPointOfAnyKindLeavesTheDocumentAsBeforeLaunch) {
    for (const KindCase& k : Kinds()) {
        SCOPED_TRACE(k.what);
        // A run to the end names the points this kind passes.
        std::vector<std::string> points;
        {
            vesk_uv::AppSettings settings;
            EditorRig rig;
            DocOf(*rig.canvas).links.settings = &settings;
            k.setup(rig, settings);
            PhaseRecorder rec;
            DocumentState before;
            ASSERT_NO_FATAL_FAILURE(RunKind(k, "", rec, &before, rig));
            EXPECT_FALSE(StartsWith(rig.canvas->StatusText(), "Cancelled")) << rig.canvas->StatusText();
            points = rec.Points();
            ASSERT_GE(points.size(), 2u);
        }
        for (const std::string& point : points) {
            SCOPED_TRACE("cancelled at " + point);
            vesk_uv::AppSettings settings;
            EditorRig rig;
            DocOf(*rig.canvas).links.settings = &settings;
            k.setup(rig, settings);
            PinFirstCorner(rig);
            PhaseRecorder rec;
            DocumentState before;
            const size_t writes = rig.Writes();
            ASSERT_NO_FATAL_FAILURE(RunKind(k, point, rec, &before, rig));
            ASSERT_TRUE(rec.fired);
            EXPECT_EQ(std::string(rig.canvas->StatusText()), std::string("Cancelled ") + k.label + " (Mesh untouched)");
            DocumentState::Of(rig).ExpectSame(before);
            EXPECT_EQ(rig.Writes(), writes);
            EXPECT_FALSE(rig.canvas->IsEditBusy());
            EXPECT_FALSE(rig.canvas->Document()->IsBusyFor(nullptr));
        }
    }
}

TEST(UVCanvasJobPhases, EachSolverReportsOverItsOwnSpanOfTheBar) {
    struct Span {
        const char* kind;
        float lo, hi;                                   // where the solvers' steps land
        std::vector<std::pair<const char*, float>> at;  // fixed values seen at named points
        // Points where the bar stands somewhere in a span: the seams move
        // it through theirs before the unwrap.
        std::vector<std::tuple<const char*, float, float>> within = {};
    };
    const std::vector<Span> spans = {
        {"unwrap", 0.02f, 0.98f, {{"unwrap: start", 0.01f}}},
        {"SLIM relax", 0.08f, 0.98f, {{"relax: start", 0.05f}}},
        {"automatic seams and unwrap", 0.4f, 0.98f, {{"autoseam: start", 0.05f}}, {{"autoseam: seams", 0.06f, 0.4f}}},
        {"automatic seams, unwrap and draft pack of a part", 0.4f, 0.9f,
         {{"autoseam: start", 0.05f}, {"autoseam: packed", 0.92f}}},
        {"ARAP relax", 0.03f, 0.98f, {{"arap: start", 0.01f}}},
        {"untangle", 0.08f, 0.98f, {{"untangle: start", 0.05f}}},
        {"planar reset", 0.08f, 0.98f, {{"untangle: start", 0.05f}}},
        // The rectify of the tube walls takes the bar from 0.88.
        {"cylinder cut with unwrap", 0.02f, 0.84f, {{"unwrap: rectify selected", 0.88f}}},
    };
    for (const Span& sp : spans) {
        SCOPED_TRACE(sp.kind);
        const std::vector<KindCase> kinds = Kinds();
        const auto k = std::find_if(kinds.begin(), kinds.end(), [&](const KindCase& c) { return c.what == std::string(sp.kind); });
        ASSERT_NE(k, kinds.end());
        vesk_uv::AppSettings settings;
        EditorRig rig;
        DocOf(*rig.canvas).links.settings = &settings;
        k->setup(rig, settings);
        PhaseRecorder rec;
        DocumentState before;
        ASSERT_NO_FATAL_FAILURE(RunKind(*k, "", rec, &before, rig));
        const std::vector<float> steps = rec.At("progress");
        EXPECT_FALSE(steps.empty());
        for (float v : steps) {
            EXPECT_GE(v, sp.lo - 1e-6f);
            EXPECT_LE(v, sp.hi + 1e-6f);
        }
        for (const auto& [point, value] : sp.at) {
            const std::vector<float> seen = rec.At(point);
            ASSERT_FALSE(seen.empty()) << point;
            EXPECT_FLOAT_EQ(seen.front(), value) << point;
        }
        for (const auto& [point, lo, hi] : sp.within) {
            const std::vector<float> seen = rec.At(point);
            ASSERT_FALSE(seen.empty()) << point;
            EXPECT_GE(seen.front(), lo) << point;
            EXPECT_LE(seen.front(), hi) << point;
        }
        EXPECT_FLOAT_EQ(JobsOf(*rig.canvas).job.job_progress.load(), 1.0f);
    }
}

TEST(UVCanvasJobPhases, StepsMapOntoTheSpan) {
    struct Case {
        JobProgressSpan span;
        int step, count;
        float value;
        int used;
    };
    const Case cases[] = {
        {{100, 0.02f, 0.96f}, 50, 100, 0.02f + 0.5f * 0.96f, 100},
        {{100, 0.02f, 0.96f}, 25, 0, 0.02f + 0.25f * 0.96f, 100},  // no count: the default
        {{0, 0.08f, 0.9f}, 0, 0, 0.08f, 1},                        // no default either: 1
        {{0, 0.08f, 0.9f}, 3, 0, 0.98f, 1},
        {{20, 0.08f, 0.9f}, 30, 20, 0.98f, 20},                    // beyond the count: the top
        {{20, 0.08f, 0.9f}, -4, 20, 0.08f, 20},                    // negative: the start
        {{100, 0.4f, 0.5f}, 100, 100, 0.9f, 100},
    };
    for (const Case& k : cases) {
        int used = -1;
        EXPECT_FLOAT_EQ(JobProgressAt(k.span, k.step, k.count, &used), k.value);
        EXPECT_EQ(used, k.used);
    }
}

// The bar of a job only moves forward, ends full, and the panel's title
// names the stage the job is in, in the order the stages run (the title
// used to carry the label alone). The bar is watched as the panel reads
// it, from another thread, besides at the worker's own points: the seams
// alone used to take it back from 0.05 to their own first value.
TEST(UVCanvasJobPhases, TheBarMovesForwardToTheEndAndTheTitleNamesTheStage) {
    struct Case {
        const char* kind;
        std::vector<std::string> stages;  // in order; each seen at least once
    };
    const std::vector<Case> cases = {
        {"unwrap", {"Flattening", "Relaxing", "Checking", "Packing"}},
        {"automatic seams and unwrap", {"Seams", "Flattening", "Relaxing", "Checking", "Packing"}},
        {"automatic seams alone", {}},
        {"SLIM relax", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::vector<KindCase> kinds = Kinds();
        const auto k = std::find_if(kinds.begin(), kinds.end(), [&](const KindCase& x) { return x.what == std::string(c.kind); });
        ASSERT_NE(k, kinds.end());
        vesk_uv::AppSettings settings;
        EditorRig rig;
        DocOf(*rig.canvas).links.settings = &settings;
        k->setup(rig, settings);
        std::mutex mutex;
        std::vector<float> bar;
        std::vector<std::string> titles;
        JobCheckpointHookSlot() = [&](UVCanvas& canvas, const char*) {
            std::lock_guard<std::mutex> lock(mutex);
            bar.push_back(JobsOf(canvas).job.job_progress.load(std::memory_order_relaxed));
            titles.push_back(canvas.ComputeHudTitle());
        };
        WorkerGate gate;
        gate.Install(*rig.canvas);
        k->start(*rig.canvas);
        ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load());
        std::atomic<bool> watching{true};
        std::vector<float> watched;
        std::thread watcher([&] {
            while (watching.load()) {
                const float v = JobsOf(*rig.canvas).job.job_progress.load(std::memory_order_relaxed);
                if (watched.empty() || watched.back() != v) watched.push_back(v);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
        gate.open = true;
        WaitJobDone(*rig.canvas);
        watching.store(false);
        watcher.join();
        rig.canvas->PollAsyncCompute();
        JobCheckpointHookSlot() = nullptr;
        ASSERT_FALSE(bar.empty());
        for (size_t i = 1; i < bar.size(); ++i) EXPECT_GE(bar[i], bar[i - 1]) << "at point " << i;
        for (size_t i = 1; i < watched.size(); ++i)
            EXPECT_GE(watched[i], watched[i - 1]) << "the panel saw the bar go back at " << i;
        EXPECT_FLOAT_EQ(JobsOf(*rig.canvas).job.job_progress.load(), 1.0f);
        // The stages in the titles, in order of first appearance.
        std::vector<std::string> seen;
        const std::string label = k->label;
        const std::string head = label.substr(0, label.find_last_not_of(". ") + 1) + ": ";
        for (const std::string& t : titles) {
            if (t.rfind(head, 0) != 0) continue;
            const std::string stage = t.substr(head.size());
            if (seen.empty() || seen.back() != stage) seen.push_back(stage);
        }
        EXPECT_EQ(seen, c.stages);
    }
}

// A cancel during each stage of a large automatic seams and unwrap (a torus
// of 11,760 quads) comes back soon, as a cancellation, and leaves the
// document as it was before the launch. The cancel is raised at the first
// progress report of a stage, or a moment after the start for the seams.
TEST(UVCanvasJobPhases, ACancelDuringEachStageOfALargeJobReturnsSoonAndLeavesTheDocument) {
    for (const char* stage : {"Seams", "Flattening", "Relaxing", "Checking", "Packing"}) {
        SCOPED_TRACE(stage);
        vesk_uv::AppSettings settings;
        settings.auto_seam.autoUnwrap = true;
        settings.auto_seam.autoPack = true;
        EditorRig rig;
        DocOf(*rig.canvas).links.settings = &settings;
        TakeMesh(rig, plyra::test::MakeTorus(140, 84));
        const DocumentState before = DocumentState::Of(rig);
        std::atomic<double> raisedAt{0.0};
        const auto now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        const std::string wanted = stage;
        JobCheckpointHookSlot() = [&](UVCanvas& c, const char*) {
            const char* s = JobsOf(c).job.job_stage.load();
            if (raisedAt.load() == 0.0 && s && wanted == s && wanted != "Seams") {
                raisedAt.store(now());
                JobsOf(c).job.job_cancel.store(true);
            }
        };
        WorkerGate gate;
        gate.Install(*rig.canvas);
        rig.canvas->AutoSeam();
        ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load());
        gate.open = true;
        if (wanted == "Seams") {
            // The worker names its first stage when it starts, which on a
            // busy machine can be well after the launch; the seams of this
            // torus take a few milliseconds, so the cancel follows the
            // stage's name at once rather than after a sleep that a loaded
            // machine stretches past them.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (JobsOf(*rig.canvas).job.job_stage.load() == nullptr && std::chrono::steady_clock::now() < give_up)
                std::this_thread::yield();
            raisedAt.store(now());
            JobsOf(*rig.canvas).job.job_cancel.store(true);
            const char* at_cancel = JobsOf(*rig.canvas).job.job_stage.load();
            ASSERT_NE(at_cancel, nullptr) << "the worker never named its stage";
            ASSERT_STREQ(at_cancel, "Seams") << "the seams ended before the cancel";
        }
        WaitJobDone(*rig.canvas);
        const double returnedAt = now();
        rig.canvas->PollAsyncCompute();
        JobCheckpointHookSlot() = nullptr;
        ASSERT_GT(raisedAt.load(), 0.0) << "the stage was never reported";
        // Bounded: well under a second on a quiet machine; the margin is for
        // a loaded one.
        EXPECT_LT(returnedAt - raisedAt.load(), 2.0);
        before.ExpectSame(DocumentState::Of(rig));
    }
}
