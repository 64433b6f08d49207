// Background compute jobs of the UV editor: prepare refusals, launch,
// progress, cancel, the worker's failures and the hand-back that lands a
// result only on the document it was computed from.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/jobs/job_checkpoints.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/editor/rig_steps.h"
#include "ui/settings/app_settings.h"

using namespace plyra::test;

namespace {

// Drives the background compute jobs of a UV canvas through prepare, launch, worker and poll, and
// checks what each stage leaves in the mesh, the status text and the undo history. A job is
// prepared and launched on the test thread, computes on a worker, and touches the document only
// when PollAsyncCompute runs back on the test thread. Most interleavings are fixed by a worker
// hook that holds the worker until an atomic flag is raised, so edits, cancels and mesh intakes
// happen at a known moment. A test then waits for job_done and polls, in that order, since the
// document stays held until the poll.
void WaitDone(UVCanvas& c) {
    for (int i = 0; i < 20000 && !JobsOf(c).job.job_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A fatal assertion returns only from this helper, not from the calling test, which goes on
    // with a failure recorded. The loop above sleeps at least 1 ms per round, so a stuck worker is
    // given 20 seconds or more before this reports it.
    ASSERT_TRUE(JobsOf(c).job.job_done.load());
}

// Builds a request over the whole mesh: active_polys gets 0 to P - 1, so P = 4 gives 0, 1, 2, 3.
// The 4 iterations come back as job_step_count once the job is launched. The job carries no mesh
// data yet; PrepareAsyncComputeJob fills that in.
UVCanvas::AsyncComputeJob RelaxJob(EditorRig& rig, bool captureUndo) {
    UVCanvas::AsyncComputeJob job;
    job.kind = UVCanvas::AsyncJobKind::SlimRelax;
    job.label = "Relaxing";
    job.iterations = 4;
    job.capture_undo = captureUndo;
    for (uint32_t p = 0; p < rig.Mesh().P; ++p) job.active_polys.push_back(p);
    return job;
}

// Sets only the kind, label and undo flag; iterations and active_polys keep their defaults. The
// label matters to the tests, because the cancel messages are built around it.
UVCanvas::AsyncComputeJob UnwrapJob(bool captureUndo) {
    UVCanvas::AsyncComputeJob job;
    job.kind = UVCanvas::AsyncJobKind::Unwrap;
    job.label = "Unwrapping";
    job.capture_undo = captureUndo;
    return job;
}

// Four islands, and a pack command that runs the background pack with a
// short time limit.
struct BackgroundWorkRig {
    // Declared before the rig so that it is destroyed after it: the canvas keeps a pointer to this
    // object. For the same reason the struct must stay where it was built, as a copy would have a
    // canvas pointing at the settings of the source.
    vesk_uv::AppSettings settings;
    EditorRig rig{FourIslands()};
    BackgroundWorkRig() {
        settings.pack_mode = 1;
        settings.pack_time_limit_sec = 0.3f;
        DocOf(*rig.canvas).links.settings = &settings;
    }
    // Static because it runs inside the initializer of rig, before the constructor body, and needs
    // no member. 2 by 2 gives the four islands.
    static IslandGridOptions FourIslands() {
        IslandGridOptions o;
        o.islands_x = 2;
        o.islands_y = 2;
        return o;
    }
};

// Prepare works on the local job and fills in its snapshot, so the very same object must then be
// moved into the launch. False means prepare refused and no worker was started; callers assert on
// the result before they wait for a worker.
bool Launch(UVCanvas& c, UVCanvas::AsyncComputeJob job) {
    if (!c.PrepareAsyncComputeJob(job)) return false;
    c.LaunchPreparedAsyncComputeJob(std::move(job));
    return true;
}

}  // namespace

TEST(UVCanvasJobs, PrepareRefusesAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<void(EditorRig&, UVCanvas& other)> make;
    };
    const std::vector<Case> cases = {
        {"no selection state", [](EditorRig& r, UVCanvas&) { DocOf(*r.canvas).links.selection = nullptr; }},
        {"pack running", [](EditorRig& r, UVCanvas&) { JobsOf(*r.canvas).pack.pack_running = true; }},
        {"job running", [](EditorRig& r, UVCanvas&) { JobsOf(*r.canvas).job.job_running = true; }},
        {"another canvas holds the document",
         [](EditorRig&, UVCanvas& other) { ASSERT_TRUE(other.Document()->TryAcquire(&other)); }},
        {"no loops", [](EditorRig& r, UVCanvas&) { r.Mesh().L = 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EditorRig rig;
        UVCanvas other{std::shared_ptr<SharedMesh>(rig.mesh)};
        k.make(rig, other);
        // A marker text: a refusal has to be silent, so any message written by prepare would
        // replace it and fail the comparison below.
        rig.canvas->SetStatus("before");
        const std::vector<float> uvs0 = rig.Mesh().uvs;
        UVCanvas::AsyncComputeJob job = RelaxJob(rig, true);
        EXPECT_FALSE(rig.canvas->PrepareAsyncComputeJob(job));
        EXPECT_FALSE(job.has_undo_state);
        // L is still 0, so a refused job has not received a copy of the mesh either.
        EXPECT_EQ(job.mesh.L, 0u);
        EXPECT_EQ(rig.Mesh().uvs, uvs0);
        EXPECT_STREQ(rig.canvas->StatusText(), "before");
        EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
        // Has force only in the "no loops" case, where strcmp gives 0: there the refusal must not
        // leave the document held against the other canvas. In the remaining cases the right side
        // is false and the check passes whatever IsBusyFor returns.
        EXPECT_FALSE(rig.canvas->Document()->IsBusyFor(&other) && std::strcmp(k.what, "no loops") == 0);
        // Takes back the flags raised by hand before the rig is torn down, since no worker exists
        // that would ever clear them.
        JobsOf(*rig.canvas).job.job_running = false;
        JobsOf(*rig.canvas).pack.pack_running = false;
    }
}

TEST(UVCanvasJobs, PrepareSnapshotsAndPadsShortArrays) {
    EditorRig rig;
    // Half the UVs and no seams at all stand for a mesh whose arrays lag behind its counts. The
    // snapshot must still hold two floats per loop and one seam entry per edge, so a worker can
    // index by L and E without checking lengths.
    rig.Mesh().uvs.resize(rig.Mesh().uvs.size() / 2);
    rig.Mesh().seams.clear();
    UVCanvas::AsyncComputeJob job = RelaxJob(rig, false);
    ASSERT_TRUE(rig.canvas->PrepareAsyncComputeJob(job));
    EXPECT_EQ(job.mesh.uvs.size(), size_t{2} * rig.Mesh().L);
    EXPECT_EQ(job.mesh.seams.size(), size_t{rig.Mesh().E});
    // The pointers are compared, not the contents: the job shares the topology object of the mesh
    // instead of copying it. Together with the revision and the mesh id below, this records which
    // document the job was computed from.
    EXPECT_EQ(job.topology_ref.get(), rig.Mesh().topology.get());
    EXPECT_EQ(job.document.revision, rig.canvas->DocumentRevision());
    EXPECT_EQ(job.document.mesh_id, rig.Mesh().mesh_id);
    rig.canvas->CancelAndJoinAsyncCompute();
}

TEST(UVCanvasJobs, LaunchShowsLabelAndHoldsTheDocumentUntilHandBack) {
    // The empty label covers the fallback name: with "" the status reads "Running UV Compute..."
    // and the compute label "UV Compute".
    for (const char* label : {"Relaxing", ""}) {
        SCOPED_TRACE(label);
        EditorRig rig;
        UVCanvas other{std::shared_ptr<SharedMesh>(rig.mesh)};
        // Captured by reference in the hook and destroyed before the rig, being declared after it.
        // The worker must therefore be past the hook before the scope ends, which raising the flag
        // and then calling WaitDone ensures.
        std::atomic<bool> go{false};
        JobsOf(*rig.canvas).job.job_worker_hook = [&go] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        UVCanvas::AsyncComputeJob job = RelaxJob(rig, false);
        job.label = label;
        ASSERT_TRUE(Launch(*rig.canvas, std::move(job)));
        // The worker is held in the hook, so these are the starting values and cannot move while
        // they are read. The step count of 4 is the iteration count set by RelaxJob.
        EXPECT_FLOAT_EQ(JobsOf(*rig.canvas).job.job_progress.load(), 0.01f);
        EXPECT_EQ(JobsOf(*rig.canvas).job.job_step.load(), 0);
        EXPECT_EQ(JobsOf(*rig.canvas).job.job_step_count.load(), 4);
        EXPECT_STREQ(rig.canvas->StatusText(), *label ? "Relaxing (Esc to cancel)" : "Running UV Compute... (Esc to cancel)");
        EXPECT_STREQ(rig.canvas->GetComputeLabel(), *label ? "Relaxing" : "UV Compute");
        EXPECT_GE(rig.canvas->GetComputeElapsed(), 0.0f);
        EXPECT_TRUE(rig.canvas->HasActiveWorkOrTimers());
        EXPECT_TRUE(other.IsEditBusy());
        UVCanvas::AsyncComputeJob second = RelaxJob(rig, false);
        // One job slot per canvas: a second request is refused while the first runs, and the first
        // is not disturbed by it.
        EXPECT_FALSE(rig.canvas->PrepareAsyncComputeJob(second));
        go = true;
        WaitDone(*rig.canvas);
        // The worker has finished, yet the document is still held. It is freed by the poll, so no
        // edit can slip in between the end of the computation and the landing of its result.
        EXPECT_TRUE(other.IsEditBusy());
        rig.canvas->PollAsyncCompute();
        EXPECT_FALSE(JobsOf(*rig.canvas).job.job_running.load());
        EXPECT_FALSE(other.IsEditBusy());
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the message is left open.
        EXPECT_EQ(std::string(rig.canvas->StatusText()).rfind("SLIM Relaxed (Free Borders, ", 0), 0u)
            << rig.canvas->StatusText();
        EXPECT_STREQ(rig.canvas->GetComputeLabel(), "UV Compute");
        EXPECT_EQ(rig.canvas->GetComputeElapsed(), 0.0f);
    }
}

// A job's OpenMP team leaves the UI thread a core: one thread fewer than a
// new thread of the program starts with (at least one).
TEST(UVCanvasJobs, TheJobsTeamLeavesTheUiThreadACore) {
    int fresh = 0;
    // Measured on a new thread because the OpenMP thread count is a per-thread setting: the test
    // thread may carry a value set earlier, a new one starts from the program's default.
    std::thread([&fresh] { fresh = omp_get_max_threads(); }).join();
    EditorRig rig;
    std::atomic<int> seen{0};
    // The hook runs on the worker, so this reads the limit that holds there. If it never ran, seen
    // would stay 0 and fail, as the expected value is at least 1. With 8 threads at the start the
    // worker must see 7, with 1 it must see 1.
    JobsOf(*rig.canvas).job.job_worker_hook = [&seen] { seen = omp_get_max_threads(); };
    ASSERT_TRUE(Launch(*rig.canvas, RelaxJob(rig, false)));
    WaitDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    EXPECT_EQ(seen.load(), fresh > 1 ? fresh - 1 : 1);
}

TEST(UVCanvasJobs, PollWithoutFinishedJobChangesNothing) {
    EditorRig rig;
    rig.canvas->SetStatus("before");
    const uint64_t rev = rig.canvas->DocumentRevision();
    rig.canvas->PollAsyncCompute();
    EXPECT_STREQ(rig.canvas->StatusText(), "before");
    EXPECT_EQ(rig.canvas->DocumentRevision(), rev);
}

TEST(UVCanvasJobs, FailuresReportAndLeaveTheDocumentAlone) {
    struct Case {
        const char* what;
        // Kept as a plain number so that values outside the usable kinds can be cast into the
        // enum. Here 0 and 6 lie on either side of the 1 to 5 that the cancel test runs.
        uint8_t kind;
        std::function<void()> hook;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"kind 0", 0, nullptr, "Invalid async compute job"},
        {"kind 6", 6, nullptr, "Invalid async compute job"},
        {"exception", 2, [] { throw std::runtime_error("boom"); }, "Compute error: boom"},
        {"foreign exception", 2, [] { throw 7; }, "Compute error (unexpected exception)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EditorRig rig;
        Distort(rig.Mesh());
        const std::vector<float> uvs0 = rig.Mesh().uvs;
        const std::vector<uint8_t> seams0 = rig.Mesh().seams;
        const uint64_t rev = rig.canvas->DocumentRevision();
        JobsOf(*rig.canvas).job.job_worker_hook = k.hook;
        UVCanvas::AsyncComputeJob job = RelaxJob(rig, true);
        job.kind = static_cast<UVCanvas::AsyncJobKind>(k.kind);
        // Even an invalid kind gets through prepare and launch; the refusal shows up only as a
        // status after the poll. The document must be released on this path too, hence the
        // IsEditBusy check at the end.
        ASSERT_TRUE(Launch(*rig.canvas, std::move(job)));
        WaitDone(*rig.canvas);
        // Still the value set at launch: a failed job must not look finished in the progress
        // display.
        EXPECT_FLOAT_EQ(JobsOf(*rig.canvas).job.job_progress.load(), 0.01f);
        rig.canvas->PollAsyncCompute();
        EXPECT_STREQ(rig.canvas->StatusText(), k.status);
        EXPECT_EQ(rig.Mesh().uvs, uvs0);
        EXPECT_EQ(rig.Mesh().seams, seams0);
        EXPECT_EQ(rig.canvas->DocumentRevision(), rev);
        EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
        EXPECT_FALSE(rig.canvas->IsEditBusy());
    }
}

TEST(UVCanvasJobs, CancelLeavesTheDocumentAsBeforeLaunch) {
    // Cancelled while the worker runs, and after it finished but before the
    // poll: both discard the result.
    for (bool afterDone : {false, true}) {
        for (uint8_t kind : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE(std::to_string(kind) + (afterDone ? " after done" : " while running"));
            EditorRig rig;
            Distort(rig.Mesh());
            // Everything is selected first so that a job that altered the selection would show up
            // in the polygon count compared below.
            SelectAll(rig);
            const std::vector<float> uvs0 = rig.Mesh().uvs;
            const std::vector<uint8_t> seams0 = rig.Mesh().seams;
            const auto polys0 = rig.selection.selected_poly_count;
            std::atomic<bool> go{false};
            JobsOf(*rig.canvas).job.job_worker_hook = [&go] {
                while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            // Only kind 1 takes the unwrap request; kinds 2 to 5 reuse the relax request with the
            // kind replaced. They keep its label, which is why they all report "Relaxing" in the
            // texts below.
            UVCanvas::AsyncComputeJob job = kind == 1 ? UnwrapJob(true) : RelaxJob(rig, true);
            job.kind = static_cast<UVCanvas::AsyncJobKind>(kind);
            job.islands = {0, 1};
            job.arap_iterations = 4;
            ASSERT_TRUE(Launch(*rig.canvas, std::move(job)));
            // The worker is still held in the hook here, so the request is certain to arrive
            // before it finishes. In the other order a complete result is already waiting, and the
            // poll must throw it away all the same.
            if (!afterDone) rig.canvas->CancelAsyncCompute();
            go = true;
            WaitDone(*rig.canvas);
            if (afterDone) rig.canvas->CancelAsyncCompute();
            // Cancelling is only a request: the status stays at "Cancelling" until the poll has
            // collected the worker, and turns to "Cancelled" only then.
            EXPECT_EQ(std::string(rig.canvas->StatusText()),
                      kind == 1 ? "Cancelling Unwrapping..." : "Cancelling Relaxing...");
            rig.canvas->PollAsyncCompute();
            EXPECT_STREQ(rig.canvas->StatusText(),
                         kind == 1 ? "Cancelled Unwrapping (Mesh untouched)" : "Cancelled Relaxing (Mesh untouched)");
            EXPECT_EQ(rig.Mesh().uvs, uvs0);
            EXPECT_EQ(rig.Mesh().seams, seams0);
            EXPECT_EQ(rig.selection.selected_poly_count, polys0);
            EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
            EXPECT_FALSE(rig.canvas->IsEditBusy());
        }
    }
}

TEST(UVCanvasJobs, CancelWithoutJobAndCancelAndJoinOnIdle) {
    EditorRig rig;
    // Lowered by hand so the two calls can be told apart: CancelAsyncCompute without a job must
    // leave it false, while CancelAndJoinAsyncCompute raises it even when idle and resets the
    // stored job to None.
    JobsOf(*rig.canvas).job.job_cancel = false;
    rig.canvas->SetStatus("before");
    rig.canvas->CancelAsyncCompute();
    EXPECT_STREQ(rig.canvas->StatusText(), "before");
    EXPECT_FALSE(JobsOf(*rig.canvas).job.job_cancel.load());
    rig.canvas->CancelAndJoinAsyncCompute();
    EXPECT_TRUE(JobsOf(*rig.canvas).job.job_cancel.load());
    EXPECT_EQ(JobsOf(*rig.canvas).job.job.kind, UVCanvas::AsyncJobKind::None);
}

TEST(UVCanvasJobs, StaleResultsAreDropped) {
    struct Case {
        const char* what;
        std::function<void(EditorRig&)> change;
    };
    // Each case upsets a different part of what prepare recorded: the revision, the mesh id or the
    // topology object. One mismatch is enough to drop the result.
    const std::vector<Case> cases = {
        {"document edited elsewhere", [](EditorRig& r) { r.canvas->Document()->Bump(); }},
        {"another mesh id", [](EditorRig& r) { r.Mesh().mesh_id += 7; }},
        {"geometry changed", [](EditorRig& r) {
             // No coordinate is altered; opening the topology for editing and sealing it again
             // already has to count as a change of geometry.
             r.Mesh().EditTopology();
             r.Mesh().SealTopology();
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EditorRig rig;
        Distort(rig.Mesh());
        std::atomic<bool> go{false};
        JobsOf(*rig.canvas).job.job_worker_hook = [&go] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_TRUE(Launch(*rig.canvas, RelaxJob(rig, true)));
        // The edit happens while the worker runs; it is kept.
        k.change(rig);
        // Taken after the change, so the comparison below shows that the edited document survives,
        // not that an older state was put back.
        const std::vector<float> uvs0 = rig.Mesh().uvs;
        go = true;
        WaitDone(*rig.canvas);
        rig.canvas->PollAsyncCompute();
        EXPECT_STREQ(rig.canvas->StatusText(), "UV Compute failed");
        EXPECT_EQ(rig.Mesh().uvs, uvs0);
        EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
        EXPECT_FALSE(rig.canvas->IsEditBusy());
    }
}

TEST(UVCanvasJobs, LandedUnwrapIsOneUndoStep) {
    EditorRig rig;
    Distort(rig.Mesh());
    SelectAll(rig);
    const std::vector<float> before = rig.Mesh().uvs;
    ASSERT_TRUE(Launch(*rig.canvas, UnwrapJob(true)));
    WaitDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    ASSERT_EQ(std::string(rig.canvas->StatusText()).rfind("Unwrapped & Packed (Bleed: 16px) | ", 0), 0u)
        << rig.canvas->StatusText();
    // Kept for the redo: one Undo must bring back the distorted UVs exactly and one Redo this
    // result exactly. Were unwrapping and packing separate steps, a single Undo would stop in
    // between.
    const std::vector<float> result = rig.Mesh().uvs;
    EXPECT_NE(result, before);
    EXPECT_EQ(DocOf(*rig.canvas).workflow_hint, 2);
    EXPECT_TRUE(DocOf(*rig.canvas).figures.flip_stats_valid);
    rig.canvas->Undo();
    EXPECT_EQ(rig.Mesh().uvs, before);
    rig.canvas->Redo();
    EXPECT_EQ(rig.Mesh().uvs, result);
}

TEST(UVCanvasJobs, LandedRelaxKeepsTheSolverAndSanitisesDistortion) {
    EditorRig rig;
    Distort(rig.Mesh());
    ASSERT_TRUE(Launch(*rig.canvas, RelaxJob(rig, false)));
    WaitDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    EXPECT_TRUE(JobsOf(*rig.canvas).relax.slim.initialized);
    // An address check: the solver outlives the job and refers to its constraints by pointer, so
    // it must point at the constraints the canvas keeps beside it and not at an object that goes
    // away with the job.
    EXPECT_EQ(JobsOf(*rig.canvas).relax.slim.constraints, &JobsOf(*rig.canvas).relax.relax_constraints);
    // The two bounds also reject NaN, for which both comparisons are false.
    EXPECT_GE(DocOf(*rig.canvas).figures.last_distortion, 0.0f);
    EXPECT_LE(DocOf(*rig.canvas).figures.last_distortion, 100.0f);
    // The result landed without an undo step because the job was built with captureUndo false.
    EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
}

TEST(UVCanvasJobs, ASecondCanvasOnTheMeshWaitsForTheJobAndItsIntakeDropsTheResult) {
    // A duplicate 2D view: another canvas on the same mesh and selection,
    // with its own job slot and history. While the first canvas' job holds
    // the document, the second's edits and undo are refused (nothing it
    // does is lost under the result); an intake cannot wait, so it is
    // taken and the job's result dropped.
    struct Case {
        const char* what;
        std::function<void(EditorRig&, UVCanvas&)> meanwhile;
        // True when the action on the second canvas must be refused and the job still lands; false
        // when the action is taken and the result must be dropped.
        bool lands;
        bool after_done = false;  // the worker finished, the poll not yet come
    };
    const std::vector<Case> cases = {
        {"an edit there", [](EditorRig&, UVCanvas& b) { b.RotateSelectedUV(90.0f); }, true},
        {"an edit there after the worker finished", [](EditorRig&, UVCanvas& b) { b.RotateSelectedUV(90.0f); }, true,
         true},
        {"its intake after the worker finished",
         [](EditorRig& r, UVCanvas& b) {
             SharedMesh m = r.Mesh();
             // The intake gets a copy with halved UVs, so 0.8 becomes 0.4. The copy differs from
             // both the current mesh and the job's result, which makes it clear afterwards whose
             // data was kept.
             for (float& x : m.uvs) x *= 0.5f;
             b.UpdateMesh(std::move(m), false);
         },
         false, true},
        {"an undo there", [](EditorRig&, UVCanvas& b) { b.Undo(); }, true},
        {"its intake of the mesh with new UVs",
         [](EditorRig& r, UVCanvas& b) {
             SharedMesh m = r.Mesh();
             for (float& x : m.uvs) x *= 0.5f;
             b.UpdateMesh(std::move(m), false);
         },
         false},
        {"its intake of another mesh", [](EditorRig&, UVCanvas& b) { b.UpdateMesh(AnotherMesh(), false); }, false},
        {"its intake of changed geometry",
         [](EditorRig& r, UVCanvas& b) { b.UpdateMesh(WithEditedGeometry(r.Mesh()), false); },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EditorRig rig;
        Distort(rig.Mesh());
        UVCanvas b{std::shared_ptr<SharedMesh>(rig.mesh)};
        // Both canvases use one selection object; prepare refuses a canvas that has none linked.
        DocOf(b).links.selection = &rig.selection;
        ASSERT_EQ(b.Document(), rig.canvas->Document());
        // The second view has a step of its own to take back (nothing is
        // selected: its commands act on every shown island).
        b.RotateSelectedUV(45.0f);
        ASSERT_EQ(DocOf(b).undo.undo_states.size(), 1u) << b.StatusText();
        // Recorded after the second canvas has rotated, so this is the state the job starts from
        // and the one a refused edit must leave untouched.
        const std::vector<float> before = rig.Mesh().uvs;
        std::atomic<bool> go{false};
        JobsOf(*rig.canvas).job.job_worker_hook = [&go] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_TRUE(Launch(*rig.canvas, RelaxJob(rig, true)));
        EXPECT_TRUE(b.IsEditBusy());
        // Releases the worker early to cover the gap between its end and the poll. Raising the
        // flag and waiting again further down is harmless, since both are already true.
        if (k.after_done) {
            go = true;
            WaitDone(*rig.canvas);
            EXPECT_TRUE(b.IsEditBusy());
        }
        k.meanwhile(rig, b);
        const std::vector<float> meanwhile = rig.Mesh().uvs;
        if (k.lands) {
            EXPECT_EQ(meanwhile, before);  // refused
            // Still the one rotation from the setup: an accepted rotate would have added a second
            // step, an accepted undo would have changed the UVs checked above.
            EXPECT_EQ(DocOf(b).undo.undo_states.size(), 1u);
        }
        go = true;
        WaitDone(*rig.canvas);
        rig.canvas->PollAsyncCompute();
        if (k.lands) {
            EXPECT_TRUE(StartsWith(rig.canvas->StatusText(), "SLIM Relaxed")) << rig.canvas->StatusText();
            EXPECT_NE(rig.Mesh().uvs, before);
            // Histories are per canvas: the landed job adds its single step here, while the
            // rotation stays with the second canvas.
            EXPECT_EQ(DocOf(*rig.canvas).undo.undo_states.size(), 1u);
        } else {
            EXPECT_STREQ(rig.canvas->StatusText(), "UV Compute failed");
            EXPECT_EQ(rig.Mesh().uvs, meanwhile);
            EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_states.empty());
        }
        EXPECT_FALSE(rig.canvas->IsEditBusy());
        EXPECT_FALSE(b.IsEditBusy());
    }
}

TEST(UVCanvasJobs, AThreadThatCannotStartLeavesTheEditorFree) {
    // The system refuses a new thread (what std::thread throws then): the
    // job or pack that would have run on it is dropped whole, the editor
    // and the document are free again, the status says why, and the next
    // try starts normally.
    struct Case {
        const char* which;
        std::function<void(UVCanvas&)> start;
        const char* status;
        std::function<bool(UVCanvas&)> running;
    };
    const std::vector<Case> cases = {
        {"job", [](UVCanvas& c) { c.Unwrap(); }, "Compute error: could not start worker (",
         [](UVCanvas& c) { return JobsOf(c).job.job_running.load(); }},
        {"pack", [](UVCanvas& c) { c.PackIslands(); }, "Pack error: could not start the pack thread (",
         [](UVCanvas& c) { return JobsOf(c).pack.pack_running.load(); }},
    };
    struct HookReset {
        // The hook slot outlives this test, so it is emptied on every way out, including a failed
        // ASSERT that returns early. Otherwise later tests could not start a thread.
        ~HookReset() { ThreadStartHookSlot() = nullptr; }
    } reset;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.which);
        BackgroundWorkRig w;
        EditorRig& rig = w.rig;
        Distort(rig.Mesh());
        SelectAll(rig);
        UVCanvas other{std::shared_ptr<SharedMesh>(rig.mesh)};
        const std::vector<float> uvs0 = rig.Mesh().uvs;
        // Besides the UV values the write count is compared, so that a write which happened to
        // store the same numbers would be noticed too.
        const size_t writes = rig.Writes();
        ThreadStartHookSlot() = [](const char*) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        k.start(*rig.canvas);
        // Cleared right after the refused start, because the second start below has to get a real
        // thread.
        ThreadStartHookSlot() = nullptr;
        EXPECT_TRUE(StartsWith(rig.canvas->StatusText(), k.status)) << rig.canvas->StatusText();
        EXPECT_FALSE(k.running(*rig.canvas));
        // The finished flags matter as much as the running ones: if one were left up, the next
        // poll could take a job that never ran for a finished one.
        EXPECT_FALSE(JobsOf(*rig.canvas).job.job_done.load());
        EXPECT_FALSE(JobsOf(*rig.canvas).pack.pack_finished.load());
        EXPECT_FALSE(JobsOf(*rig.canvas).job.job_thread.joinable());
        EXPECT_FALSE(JobsOf(*rig.canvas).pack.pack_thread.joinable());
        EXPECT_EQ(JobsOf(*rig.canvas).job.job.kind, UVCanvas::AsyncJobKind::None);
        EXPECT_EQ(JobsOf(*rig.canvas).job.job.mesh.L, 0u);
        EXPECT_FALSE(rig.canvas->IsEditBusy());
        EXPECT_FALSE(other.IsEditBusy());
        EXPECT_EQ(rig.Mesh().uvs, uvs0);
        EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_states.empty());
        EXPECT_EQ(rig.Writes(), writes);
        // Nothing is left half-started: the same command now runs and lands.
        k.start(*rig.canvas);
        // Fatal on purpose: if nothing is running, the waits below have nothing to wait for.
        ASSERT_TRUE(k.running(*rig.canvas)) << rig.canvas->StatusText();
        if (std::string(k.which) == "job") {
            WaitJobDone(*rig.canvas);
            rig.canvas->PollAsyncCompute();
        } else {
            RunPackFrames(*rig.canvas);
        }
        EXPECT_NE(rig.Mesh().uvs, uvs0) << rig.canvas->StatusText();
        EXPECT_EQ(DocOf(*rig.canvas).undo.undo_states.size(), 1u) << rig.canvas->StatusText();
        EXPECT_FALSE(rig.canvas->IsEditBusy());
    }
}

TEST(UVCanvasJobs, TheCanvasOwnUndoWaitsAndItsIntakeDropsItsJobOrPack) {
    // On the canvas that runs the work: Undo waits for it (refused, the
    // work lands on top); an intake cannot wait, so the work is stopped and
    // dropped at once: nothing of it lands later, no step of it is pushed,
    // and the history is forgotten only when another mesh came in.
    struct Work {
        const char* what;
        std::function<void(UVCanvas&)> start;
        std::function<void(UVCanvas&)> finish;  // frames until it landed or was dropped
    };
    const std::vector<Work> works = {
        {"job", [](UVCanvas& c) { c.Unwrap(); },
         [](UVCanvas& c) {
             // Waits only for a job that is still running. After an intake it has already been
             // stopped and dropped, and the poll that follows must find nothing to land.
             if (JobsOf(c).job.job_running.load()) WaitDone(c);
             c.PollAsyncCompute();
         }},
        {"pack", [](UVCanvas& c) { c.PackIslands(); }, [](UVCanvas& c) { RunPackFrames(c); }},
    };
    enum class Then { Undo, SameMeshAgain, AnotherMesh };
    for (const Work& w : works) {
        for (Then then : {Then::Undo, Then::SameMeshAgain, Then::AnotherMesh}) {
            SCOPED_TRACE(std::string(w.what) + (then == Then::Undo            ? ", undo"
                                                : then == Then::SameMeshAgain ? ", the same mesh read again"
                                                                              : ", another mesh"));
            BackgroundWorkRig bw;
            EditorRig& rig = bw.rig;
            UVCanvas& c = *rig.canvas;
            c.RotateSelectedUV(45.0f);  // a step of its own to take back
            ASSERT_EQ(DocOf(c).undo.undo_states.size(), 1u) << c.StatusText();
            SelectAll(rig);
            // Held at their start until released or told to stop (an intake
            // joins them).
            std::atomic<bool> go{false};
            // The loop has to watch the cancel flag as well as go: an intake joins the worker on
            // the test thread, which then cannot reach the line that raises go. Without the second
            // condition the two threads would wait for each other forever.
            JobsOf(c).job.job_worker_hook = [&go, &c] {
                while (!go.load() && !JobsOf(c).job.job_cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            JobsOf(c).pack.pack_worker_hook = [&go, &c] {
                while (!go.load() && !JobsOf(c).pack.pack_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            const std::vector<float> before = rig.Mesh().uvs;
            w.start(c);
            ASSERT_TRUE(c.IsEditBusy()) << c.StatusText();
            // What the mesh must hold if the work is dropped: the unchanged UVs after a re-read of
            // the same mesh, or the UVs of the incoming mesh, in which case it is replaced below.
            std::vector<float> expected = before;
            if (then == Then::Undo) {
                c.Undo();
                EXPECT_EQ(rig.Mesh().uvs, before);
                EXPECT_EQ(DocOf(c).undo.undo_states.size(), 1u);
            } else if (then == Then::SameMeshAgain) {
                c.SyncFromSharedMesh(false);
            } else {
                c.UpdateMesh(AnotherMesh(77), false);
                // The selection belongs to the rig and still describes the old mesh, so it is
                // rebuilt for the new one before frames run again.
                rig.selection.BuildTopology(rig.Mesh(), false);
                expected = rig.Mesh().uvs;
            }
            if (then != Then::Undo) {
                // Stopped at once, not at the next frame.
                EXPECT_FALSE(JobsOf(c).job.job_running.load());
                EXPECT_FALSE(JobsOf(c).pack.pack_running.load());
                EXPECT_FALSE(c.IsEditBusy());
            }
            go = true;
            w.finish(c);
            EXPECT_FALSE(c.IsEditBusy());
            if (then == Then::Undo) {
                EXPECT_NE(rig.Mesh().uvs, before) << c.StatusText();
                // Two steps: the rotation from the setup and the landed work on top of it.
                EXPECT_EQ(DocOf(c).undo.undo_states.size(), 2u) << c.StatusText();
            } else {
                EXPECT_EQ(rig.Mesh().uvs, expected) << c.StatusText();
                // Re-reading the same mesh keeps the rotation step, giving 1; another mesh clears
                // the history, giving 0. A step pushed by the dropped work would raise either
                // count by one.
                EXPECT_EQ(DocOf(c).undo.undo_states.size(), then == Then::SameMeshAgain ? 1u : 0u);
            }
        }
    }
}
