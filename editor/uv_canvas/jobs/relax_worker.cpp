// The interactive relax's worker: prepare (when asked), then calls of a
// fixed size until told to stop or until no call is left to make, each
// accepted iterate published for the UI thread; at the end the distortion
// and flips of the last iterate.
#include "editor/uv_canvas/jobs/relax_worker.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/compute/compute_cancel.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "editor/uv_canvas/jobs/job_thread_team.h"
#include "platform/platform_large_buffer.h"

namespace {

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RelaxWorker::~RelaxWorker() {
    RequestStop();
    StartMeasure();
    if (thread_.joinable()) thread_.join();
}

bool RelaxWorker::Start(Setup&& setup) {
    slim_ = setup.slim;
    mesh_ = std::move(setup.mesh);
    targets_ = std::move(setup.targets);
    initialize_ = setup.initialize;
    per_call_ = setup.per_call > 0 ? setup.per_call : 1;
    max_calls_ = setup.max_calls;
    interactive_ = setup.interactive;
    measure_whole_ = setup.measure_whole;
    measure_when_asked_ = setup.measure_when_asked;
    undo_ = std::move(setup.undo);
    undo_uv_floats_ = setup.undo_uv_floats;
    undo_ready_ = false;
    progress_ = Progress{};
    progress_.initialized = slim_ != nullptr && slim_->initialized && !initialize_;
    steps_below_.store(-1, std::memory_order_release);
    team_below_frames_ = setup.team_below_frames;
    try {
        thread_ = std::thread([this] {
            LeaveTheUiThreadItsCore();
            Run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool RelaxWorker::Publish(const Progress& p) {
    // The copy is made outside the lock; the UI thread only swaps.
    spare_.assign(mesh_.uvs.begin(), mesh_.uvs.end());
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the stop is asked for, the UI thread may already hold the last
    // published iterate as the result: nothing newer may follow it.
    if (stop_.load(std::memory_order_acquire)) return false;
    published_.swap(spare_);
    fresh_ = true;
    ever_published_ = true;
    progress_ = p;
    return true;
}

void RelaxWorker::Run() {
    if (undo_) {
        // The snapshot holds what the document held at the start: the undo
        // step's arrays are copied from it here rather than from the
        // document on the UI thread (tens of megabytes at a million
        // polygons, most of the press's frame).
        UndoState& u = *undo_;
        plyra::platform::CopyIntoLarge(u.uvs, mesh_.uvs, std::min(undo_uv_floats_, mesh_.uvs.size()),
                                       plyra::platform::kTeamTouchMinBytes);
        plyra::platform::CopyIntoLarge(u.seams, mesh_.seams, mesh_.seams.size(), plyra::platform::kTeamTouchMinBytes);
        if (std::any_of(mesh_.pins.begin(), mesh_.pins.end(), [](uint8_t b) { return b != 0; }))
            u.pins = mesh_.pins;
        else
            u.pins.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        undo_ready_ = true;
    }
    Progress p;
    if (slim_ != nullptr && initialize_) {
        const double t0 = NowMs();
        slim_->Initialize(mesh_, targets_);
        p.init_ms = NowMs() - t0;
    }
    p.initialized = slim_ != nullptr && slim_->initialized;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_ = p;
    }
    // The calls step below the frames that show them; the undo copy and
    // the preparation before them do not: while they run no frame draws
    // an iterate, and the first frames of a hold waited on page faults
    // behind them when they ran below (a 23 ms frame at the preparation's
    // end). Every thread the calls start follows. (A team not asked to step
    // down is not started here: a small mesh's calls never start it.)
    if (team_below_frames_) StepTheJobBelowTheFrame();
    steps_below_.store(team_below_frames_ ? JobStepsBelowTheFrame() : 0, std::memory_order_release);
    // The end measure's graph, built once while the hold goes on (after the
    // first call kept, which the first shown iterate does not wait for): the
    // end then only reads the UVs, unless the solver measures the mesh itself.
    const bool measureWholeMesh = p.initialized && (measure_whole_ || !slim_->tier3.active);
    const auto prepareEndMeasure = [&] {
        if (measureWholeMesh && !prepared_.Prepared() && !stop_.load(std::memory_order_acquire))
            prepared_.Prepare(mesh_);
    };
    // Once the graph serves, each kept iterate is measured as it comes (tens
    // of milliseconds a call at a million triangles, beside calls of
    // hundreds): the hand-back is the newest kept iterate, so the end has
    // nothing left to measure and the release's result does not wait for
    // it. Only for a hold (whose end is waited for), whose calls are of two
    // iterations or more at that size (Live SLIM's of one would pay twice
    // the share); not with the tier-3 system, whose UVs may still be on the
    // device.
    const auto measureKept = [&] {
        if (!measure_when_asked_ || !prepared_.Prepared() || slim_->tier3.active ||
            stop_.load(std::memory_order_acquire))
            return;
        kept_measure_ = prepared_.Measure(mesh_, &kept_measure_prepared_);
        kept_measure_calls_ = p.calls;
    };
    while (p.initialized && max_calls_ >= 0 && !stop_.load(std::memory_order_acquire)) {
        const double t0 = NowMs();
        float d = 0.0f;
        // The call's starting UVs: those of the last call made.
        call_start_.assign(mesh_.uvs.begin(), mesh_.uvs.end());
        {
            // The stop cancels the call in flight, so that the hand-back
            // comes at once, not after one more call of seconds.
            const vesk_uv::compute::ScopedComputeCancel cancel(&stop_);
            d = slim_->Iterate(mesh_, per_call_, {}, SlimAxisMode(0), interactive_);
        }
        p.solve_ms += NowMs() - t0;
        // A call the stop may have cut counts as not made: the hand-back is
        // the last call's iterate, the last one shown (a cut call may have
        // moved some islands and not others), and the solver takes it up
        // again (after the hand-back), or starts afresh next time.
        const auto drop = [&] {
            mesh_.uvs.swap(call_start_);
            refresh_solver_ = true;
        };
        if (stop_.load(std::memory_order_acquire)) {
            drop();
            break;
        }
        const Progress before = p;
        const int performed = slim_->lastAcceptedSteps > 0 ? int(slim_->lastAcceptedSteps) : 0;
        ++p.calls;
        p.iterations_requested += per_call_;
        p.iterations_done += performed;
        if (performed > 0) {
            p.distortion = d;
            p.flipped = slim_->lastFlippedCount;
            p.stall_reason = "none";
        } else if (p.iterations_done == 0) {
            p.stall_reason = slim_->stallReason ? slim_->stallReason : "none";
        }
        // A call that accepted no step leaves the solver as it was, so the
        // next one would do the same: nothing is left to do.
        p.idle = performed == 0 || slim_->lastConverged || (max_calls_ > 0 && p.calls >= max_calls_);
        // Every call kept is published (one that moved no UV need not be),
        // so that the last published iterate is the hand-back; one finished
        // after the stop is dropped like a cut one.
        const bool moved = performed > 0 || mesh_.uvs != call_start_;
        if (moved && !Publish(p)) {
            p = before;
            drop();
            break;
        }
        if (!moved) {
            std::lock_guard<std::mutex> lock(mutex_);
            progress_ = p;
        }
        if (p.idle) break;
        prepareEndMeasure();
        if (moved) measureKept();
    }
    std::vector<float>().swap(call_start_);
    // A hold with nothing left to do waits for the key: time for both.
    if (p.iterations_done > 0 && kept_measure_calls_ != p.calls) {
        prepareEndMeasure();
        measureKept();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.idle = true;
        idle_ = true;
    }
    wake_.notify_all();
    // Idle: wait for the stop (the hold ends when the key comes up).
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_.load(std::memory_order_acquire); });
        // (WaitIdle's waiters were woken when idle_ was set.)
    }
    if (p.iterations_done > 0) slim_->SyncCudaUVsToMesh(mesh_);
    // The UVs go back before they are measured (the copy outside the lock;
    // the UI thread only swaps), unless the UI thread landed them already
    // from the last published iterate.
    bool copy = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = measure_when_asked_ && p.iterations_done > 0 && !final_taken_;
    }
    if (copy) {
        spare_.assign(mesh_.uvs.begin(), mesh_.uvs.end());
        std::lock_guard<std::mutex> lock(mutex_);
        hand_back_.swap(spare_);
    }
    std::vector<float>().swap(spare_);
    handed_back_.store(true, std::memory_order_release);
    // The solver takes up the handed-back iterate (it measures it next).
    if (refresh_solver_ && !slim_->RefreshUVsFromMeshIfCompatible(mesh_)) slim_->Invalidate();
    if (p.iterations_done > 0) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return measure_go_ || !measure_when_asked_; });
        }
        const double t0 = NowMs();
        if (kept_measure_calls_ == p.calls) {
            // The hand-back is the iterate measured last (a cut call gives
            // back the UVs it started from).
            measure_ = std::move(kept_measure_);
            measure_prepared_ = kept_measure_prepared_;
            measure_kept_ = true;
        } else if (measure_whole_ ||
                   !slim_->EvaluateSyncedTier3MeshAndExtractRepairPatch(mesh_, measure_, nullptr, nullptr, false)) {
            measure_ = prepared_.Measure(mesh_, &measure_prepared_);
        }
        measure_ms_ = NowMs() - t0;
        measured_ = true;
    }
    prepared_.Clear();
    finished_.store(true, std::memory_order_release);
}

bool RelaxWorker::TakeLatest(std::vector<float>& uvs, Progress& progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress = progress_;
    if (!fresh_ || published_.size() != uvs.size()) return false;
    uvs.swap(published_);
    fresh_ = false;
    return true;
}

bool RelaxWorker::TakeFinalIterate(std::vector<float>& uvs, Progress& progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stop_.load(std::memory_order_acquire) || !ever_published_) return false;
    if (fresh_) {
        if (published_.size() != uvs.size()) return false;
        uvs.swap(published_);
        fresh_ = false;
    }
    progress = progress_;
    final_taken_ = true;
    return true;
}

bool RelaxWorker::TakeHandBack(std::vector<float>& uvs) {
    if (!HandedBack()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (hand_back_taken_ || hand_back_.size() != uvs.size()) return false;
    uvs.swap(hand_back_);
    hand_back_taken_ = true;
    std::vector<float>().swap(hand_back_);
    return true;
}

bool RelaxWorker::TakeUndo(UndoState& undo) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!undo_ready_ || !undo_) return false;
    undo = std::move(*undo_);
    undo_.reset();
    return true;
}

void RelaxWorker::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return idle_ || finished_.load(std::memory_order_acquire); });
}

RelaxWorker::Progress RelaxWorker::Latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

void RelaxWorker::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

void RelaxWorker::StartMeasure() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        measure_go_ = true;
    }
    wake_.notify_all();
}

void RelaxWorker::Join() {
    RequestStop();
    StartMeasure();
    if (thread_.joinable()) thread_.join();
}
