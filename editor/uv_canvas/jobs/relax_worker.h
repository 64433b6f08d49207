#pragma once
// The iterations of an interactive relax (hold-Space, or Live SLIM on a big
// mesh) on a thread of their own, so that the UI thread's frame only takes
// the newest finished iterate. The worker
// makes the same calls the UI thread made one per frame (a fixed number of
// iterations each, back to back), so a hold that runs to convergence ends
// on the same UVs. Asked to stop, it cuts the call in flight short and
// drops it (the hand-back is the last call's iterate, without waiting for a
// call of seconds on a big mesh), hands those UVs back, and then measures
// their distortion and flips: the result lands before its measure, which
// takes a few hundred milliseconds on a big mesh unless its graph was built
// during the hold (after the first call kept); from then on each kept iterate
// is measured as it comes, so that the end has nothing left to measure.
// Every call it keeps is
// published and nothing is after the stop, so the UI thread may land the
// newest published iterate at the release itself (TakeFinalIterate).
//
// The worker relaxes the UVs of its own snapshot of the mesh and never
// touches the document; the solver it is given is its own until Join.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/history/undo_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/foldover/prepared_mesh_measure.h"

class SlimOptimizer;

class RelaxWorker {
public:
    struct Setup {
        SlimOptimizer* slim = nullptr;
        SharedMesh mesh;                // a snapshot; its UVs are relaxed
        std::vector<uint32_t> targets;  // for `initialize`
        bool initialize = false;        // prepare the solver first
        int per_call = 2;               // iterations per call
        int max_calls = 0;              // 0: until told to stop; < 0: none
        bool interactive = true;        // the solver's interactive mode
        bool measure_whole = false;     // the end measure over the whole mesh
        bool measure_when_asked = false; // the end measure waits for StartMeasure
        // An undo step whose arrays the worker fills from the snapshot
        // before its first call (the first `undo_uv_floats` UV floats, the
        // seams and the pins), so that the UI thread copies none of them.
        std::optional<UndoState> undo;
        size_t undo_uv_floats = 0;
        // The worker and every thread it starts (its team, the solver's
        // lanes) below the program's other threads for the worker's life:
        // beside a renderer that draws on the same cores, the frames
        // showing the iterates come first.
        bool team_below_frames = false;
    };
    // What the worker has done so far, as of the newest iterate.
    struct Progress {
        int32_t calls = 0;
        int32_t iterations_requested = 0;
        int32_t iterations_done = 0;  // accepted steps
        float distortion = 0.0f;
        uint32_t flipped = 0;
        double init_ms = 0.0, solve_ms = 0.0;
        bool initialized = false;
        // No call is left to make: converged, a call accepted no step, or
        // the calls asked for are made.
        bool idle = false;
        const char* stall_reason = "none";
    };

    RelaxWorker() = default;
    ~RelaxWorker();
    RelaxWorker(const RelaxWorker&) = delete;
    RelaxWorker& operator=(const RelaxWorker&) = delete;

    // False when no thread could be started (nothing runs then).
    bool Start(Setup&& setup);
    // The newest iterate not taken yet, swapped into `uvs` (same size), with
    // the figures that go with it; false when there is none.
    bool TakeLatest(std::vector<float>& uvs, Progress& progress);
    Progress Latest() const;
    // Waits until no call is left to make (or the loop ended).
    void WaitIdle();
    // The loop ends now: the call in flight is cut short and dropped (a
    // preparation in flight is finished); the end measure follows.
    void RequestStop();
    bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
    // Once RequestStop returned nothing more is published: the newest
    // published iterate is the hand-back's. If the caller took every one
    // before into `uvs`, this swaps in the newest not taken yet (same size)
    // and gives its figures: `uvs` then holds the final UVs, without waiting
    // for the call in flight to be cut. False before the stop, when nothing
    // was published, or when the sizes differ. The hand-back then copies
    // nothing.
    bool TakeFinalIterate(std::vector<float>& uvs, Progress& progress);
    // The loop has ended and the hand-back's UVs are final; the end measure
    // may still run.
    bool HandedBack() const { return handed_back_.load(std::memory_order_acquire); }
    // Once HandedBack: the hand-back's UVs swapped into `uvs` (same size, the
    // last iterate, as FinalMesh will hold); false before, or once taken.
    bool TakeHandBack(std::vector<float>& uvs);
    // The undo step of the setup, its arrays filled (once, before anything
    // is published); false before, once taken, or when none was given.
    bool TakeUndo(UndoState& undo);
    // With measure_when_asked, the end measure waits for this (or for Join)
    // once the UVs are handed back, so that it does not take the cores the
    // frame landing them needs.
    void StartMeasure();
    // The thread is done (loop and end measure); Join will not wait.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Waits for the end. Afterwards `FinalMesh()` holds the last iterate and
    // `FinalMeasure()` its figures (measured when an iteration was made).
    void Join();
    SharedMesh& FinalMesh() { return mesh_; }
    bool HasFinalMeasure() const { return measured_; }
    vesk_uv::FoldoverRepairResult& FinalMeasure() { return measure_; }
    // Once Finished: whether the end measure took the graph built during the
    // hold (else it built its own, or there was no measure).
    bool FinalMeasureWasPrepared() const { return measure_prepared_; }
    // Once Finished: the end measure's own time (after StartMeasure).
    double FinalMeasureMs() const { return measure_ms_; }
    // Once Finished: whether the hand-back's figures were measured during
    // the hold, as its iterate came (the end then measured nothing).
    bool FinalMeasureWasKept() const { return measure_kept_; }
    // Whether the setup asked for the worker below the other threads, and
    // how far below them the worker and its team went, the least of them
    // (-1 until the worker's thread has started).
    bool TeamBelowFrames() const { return team_below_frames_; }
    int StepsBelow() const { return steps_below_.load(std::memory_order_acquire); }

private:
    void Run();
    // False (nothing published) once the stop is asked for.
    bool Publish(const Progress& p);

    SlimOptimizer* slim_ = nullptr;
    SharedMesh mesh_;
    std::vector<uint32_t> targets_;
    bool initialize_ = false;
    int per_call_ = 2;
    int max_calls_ = 0;
    bool interactive_ = true, measure_whole_ = false, measure_when_asked_ = false;
    std::optional<UndoState> undo_;
    size_t undo_uv_floats_ = 0;
    bool undo_ready_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<float> published_, spare_;
    std::vector<float> call_start_;
    std::vector<float> hand_back_;
    bool hand_back_taken_ = false;
    bool ever_published_ = false;
    bool final_taken_ = false;
    bool refresh_solver_ = false;
    bool fresh_ = false;
    bool idle_ = false;
    Progress progress_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> handed_back_{false};
    bool measure_go_ = false;
    std::atomic<bool> finished_{false};
    bool measured_ = false;
    vesk_uv::FoldoverRepairResult measure_;
    vesk_uv::PreparedMeshMeasure prepared_;
    bool measure_prepared_ = false;
    double measure_ms_ = 0.0;
    // The newest kept iterate's figures and the call count they go with.
    vesk_uv::FoldoverRepairResult kept_measure_;
    bool kept_measure_prepared_ = false;
    int32_t kept_measure_calls_ = -1;
    bool measure_kept_ = false;
    bool team_below_frames_ = false;
    std::atomic<int> steps_below_{-1};
    std::thread thread_;
};
