#pragma once
// The background work of a UV editor: the compute job and its thread, the
// final pack and its thread, and the interactive relax modes with the solver
// they share. Only the functions under jobs/ write it; the other parts ask
// through them.
//
// Thread contract: everything is UI-thread state except the job's and the
// pack's flags and figures, which are atomics, the pack preview and result
// under pack.pack_mutex, and the solver while a relax worker or the job
// worker uses it. The relax solver is declared before the workers that share
// it, so they are destroyed (and joined) first.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bridge/bridge_action.h"
#include "core/history/undo_manager.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "core/seams/auto_seam_config.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "editor/uv_canvas/document/edit_document.h"
#include "editor/uv_canvas/document/island_keys.h"
#include "editor/uv_canvas/document/stale_uv_figures.h"

class RelaxWorker;
class BackgroundFlipMeasure;

struct CanvasJobState {
    enum class AsyncJobKind : uint8_t {
        None = 0,
        Unwrap = 1,
        SlimRelax = 2,
        AutoSeamUnwrap = 3,
        ArapRelax = 4,
        PlanarOrBijectiveRelax = 5,
    };

    // The value record a background job works on: private copies of the
    // document and the job's settings and results.
    struct AsyncComputeJob {
        AsyncJobKind kind = AsyncJobKind::None;
        std::string label;
        std::shared_ptr<MeshTopology3D> topology_ref;
        SharedMesh mesh;
        SelectionState selection;
        UVConstraintManager constraints;
        UndoState undo_state;
        bool has_undo_state = false;
        // Prepare leaves the UVs, seams, pins and selection out of undo_state
        // (the UI thread would copy them twice): the worker adds them from
        // its own copies, which equal the live ones at prepare, before it
        // runs anything. undo_uv_floats and undo_seam_bytes are the live
        // sizes (the snapshot's arrays may be padded).
        bool undo_arrays_pending = false;
        size_t undo_uv_floats = 0;
        size_t undo_seam_bytes = 0;
        bool capture_undo = false;
        bool notify_bridge = false;
        int32_t bridge_action = PLYRA_ACTION_RELAX_FINISHED;
        SlimHyperparameters slim_params;
        SlimHyperparameters slim_params_restore;
        int32_t axis_mode = 0;
        bool hold_borders = false;
        bool planar_reset = false;
        bool selected_only = false;
        bool deselect_after = false;
        bool restrict_to_mask = false;
        bool auto_unflip = false;
        int32_t iterations = 0;
        int32_t arap_iterations = 0;
        int32_t rectify_slim_iterations = 18;
        bool rectify_keep_constraints = false;
        uint64_t island_count = 0;
        std::vector<uint32_t> active_polys;
        std::vector<uint32_t> islands;
        std::vector<uint32_t> rectify_polys;
        std::vector<uint8_t> poly_mask;
        std::vector<uint8_t> locked_poly_mask;
        std::vector<float> locked_uvs;
        AutoSeamConfig auto_seam;
        AutoSeamResult auto_seam_result;
        SmartBleedConfig bleed;
        std::vector<UVStackGroup> stack_groups;
        std::unordered_set<uint32_t> locked_islands;
        // The polygons behind stack_groups and locked_islands: the worker
        // numbers them again after it rebuilt the islands.
        IslandKeyAnchors island_keys;
        vesk_uv::packing::PackSettings pack_settings;
        // The document as prepare found it.
        DocumentStamp document;
        bool success = false;
        bool has_metrics = false;
        float distortion = 0.0f;
        uint32_t flipped_count = 0;
        std::vector<uint32_t> flipped_polys;
        uint32_t fixed_count = 0;
        std::string message;
        std::string error;
        // The job was refused or stopped for memory (`error` says how much):
        // its stop is no cancellation.
        bool ran_short_of_memory = false;
    };

    // The compute job.
    struct JobThread {
        std::thread job_thread;
        std::atomic<bool> job_running{false};
        std::atomic<bool> job_cancel{false};
        std::atomic<bool> job_done{false};
        std::atomic<float> job_progress{0.0f};
        std::atomic<float> job_distortion{0.0f};
        std::atomic<int32_t> job_step{0};
        std::atomic<int32_t> job_step_count{0};
        // The stage the running job is in ("Seams", "Flattening", ...), shown
        // beside its label; null when the job has one stage.
        std::atomic<const char*> job_stage{nullptr};
        // Steady-clock seconds at launch.
        double job_start_time = 0.0;
        AsyncComputeJob job;
        // Runs on the worker before the job's solvers (a test seam for faults
        // inside the thread body); empty in the program.
        std::function<void()> job_worker_hook;
    } job;

    // The background pack.
    struct PackThread {
        std::thread pack_thread;
        std::atomic<bool> pack_running{false};
        std::atomic<bool> pack_stop{false};
        std::atomic<bool> pack_finished{false};
        std::atomic<float> pack_progress{0.0f};
        std::atomic<float> pack_best_fill{0.0f};
        std::atomic<uint32_t> pack_iterations{0};
        std::atomic<float> pack_elapsed_sec{0.0f};
        float pack_time_limit_sec = 10.0f;
        std::mutex pack_mutex;
        std::vector<float> pack_preview_uvs;
        std::atomic<bool> pack_preview_ready{false};
        vesk_uv::packing::PackResult pack_result;
        bool pack_result_ready = false;
        // The state before the running final pack, recorded as its undo step
        // only when its result lands, and the document it started on.
        UndoState pack_undo_state;
        bool pack_has_undo_state = false;
        bool pack_preview_applied = false;
        DocumentStamp pack_document;
        // The same test seam as the job's, before the packer runs.
        std::function<void()> pack_worker_hook;
        // Runs on the pack thread in place of the final pack, with its
        // arguments (a test seam for a pack that is still searching when it
        // is stopped); empty in the program.
        std::function<vesk_uv::packing::PackResult(const SharedMesh&, const SelectionState&,
                                                   const std::vector<UVStackGroup>&,
                                                   const std::unordered_set<uint32_t>&,
                                                   const vesk_uv::packing::PackSettings&,
                                                   vesk_uv::packing::PackTelemetry&)>
            pack_runner;
        // The landed pack's distortion and flip measure, on its own thread;
        // polled by PollAsyncCompute, which logs it and shows its figures.
        struct PendingPackMeasure {
            std::unique_ptr<BackgroundFlipMeasure> measure;
            const char* op = "";
            double ms = 0.0;
            int iterations = 0;
            DocumentStamp document;
        } pack_measure;
        // The locked islands' polygons and UVs before a pack, put back after.
        std::vector<uint8_t> prepack_locked_polys;
        std::vector<float> prepack_uvs;
    } pack;

    // Live SLIM, hold-Space relax and the relax brush.
    struct InteractiveRelax {
        // What slim was last initialised for by hold-Space relax.
        struct SlimWarmKey {
            bool valid = false;
            uint32_t mesh_id = 0;
            uint32_t poly_count = 0, loop_count = 0, vertex_count = 0;
            uint64_t seam_hash = 0;
            uint64_t pin_hash = 0;
            uint64_t constraint_version = 0;
            uint64_t target_hash = 0;
            uint64_t target_count = 0;
            uint64_t revision = 0;
            bool hold_borders = false;
            bool auto_unflip = false;
        };
        // The mesh a hold (or a Live SLIM worker) started on.
        struct SpacebarMeshKey {
            uint32_t mesh_id = 0;
            const void* topology = nullptr;
            uint64_t topology_revision = 0;
        };

        SlimOptimizer slim;
        bool slim_invalidate_pending = false;
        bool live_slim_active = false;
        int32_t live_slim_iterations = 0;
        // Solver calls since Live SLIM started, and their iterations each.
        int32_t live_calls = 0, live_calls_per = 0;
        bool hold_borders = false;
        float relax_brush_strength = 0.55f;

        bool spacebar_relax_active = false;
        // What the hold knows of its worker: converged or out of steps.
        bool spacebar_converged = false;
        bool spacebar_restart_pending = false;
        int spacebar_call_limit = 0;     // for RunSpacebarRelaxCalls
        // From this many polygons, beside a renderer that draws on the CPU
        // cores, the hold's team steps below the frames (RelaxWorker::Setup):
        // the view then draws each iterate over several frames of its
        // triangle budget, on the cores the team holds. A smaller mesh's
        // iterate is drawn in a frame, and its solver calls run on one
        // thread: its team is never started.
        uint32_t spacebar_below_frames_from = 80000;
        double spacebar_press_ms = 0.0;  // the press frame's own preparation
        double spacebar_held_ms = 0.0;
        SpacebarMeshKey spacebar_mesh;
        SlimWarmKey slim_warm_key;
        int32_t spacebar_iterations_done = 0;
        int32_t spacebar_iterations_requested = 0;
        double spacebar_init_ms = 0.0;
        double spacebar_solve_ms = 0.0;
        double spacebar_start_time = 0.0;  // steady-clock seconds
        const char* spacebar_stall_reason = "none";
        UVConstraintManager spacebar_constraints;
        std::vector<uint32_t> spacebar_targets;
        UVConstraintManager relax_constraints;

        // The hold-Space relax's worker; it uses slim until it is joined, so
        // it is declared after it (destroyed, and joined, first).
        std::unique_ptr<RelaxWorker> relax_worker;
        // The worker handed its UVs back (hand_back_seen) and they landed
        // (uvs_landed, at the canvas revision landed_revision) before its
        // end measure was done.
        bool spacebar_hand_back_seen = false, spacebar_uvs_landed = false;
        uint64_t spacebar_landed_revision = 0;
        // The landing's whole-UV refresh (held_uvs) and overlay refresh
        // (held_overlays) wait for the polls after it (refresh_polls left),
        // one a frame: see StageSpacebarLandingRefresh.
        int spacebar_refresh_polls = 0;
        bool spacebar_held_uvs = false, spacebar_held_overlays = false;
        // The figures read from the UVs that the iterates taken while Space is
        // held made stale, given back one a frame once the view shows the
        // newest whole (see StepHeldIterateFigures); an iterate taken since
        // the last poll keeps them held.
        StaleUVFigures spacebar_held_figures;
        bool spacebar_iterate_since_poll = false;
        // Live SLIM on a mesh too big for a frame's iterations: its iterations
        // on a worker (declared after slim, like relax_worker), each frame
        // showing the newest finished iterate. stale: an edit replaced the UVs
        // the worker relaxes, so what it still makes is dropped; restart: a new
        // worker starts from the mesh once the old one is done; pausing: the
        // pause lands once the worker, or the measure of a stale one's mesh, is
        // done.
        std::unique_ptr<RelaxWorker> live_worker;
        std::unique_ptr<BackgroundFlipMeasure> live_measure;
        bool live_stale = false, live_restart = false, live_pausing = false;
        int32_t live_base_iterations = 0, live_base_calls = 0;
        SpacebarMeshKey live_mesh;
    } relax;
};
