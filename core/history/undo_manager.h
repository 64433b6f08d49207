#pragma once
// One linear undo timeline for a UV editor. It interleaves full editing
// states (UVs, seams, pins, the objects' UV sets, the selection and the
// constraints) with selection-only steps. The number of full states kept
// shrinks as the mesh grows so that a history of huge meshes stays within
// memory. Memory only; UI thread only.
//
// Every full state records the identity of the mesh it was taken from (mesh
// id, loop and edge counts). A state whose mesh is gone (a new import, a host
// mesh, a re-topologised mesh) is never written into the live mesh: Undo and
// Redo drop it and say so. The editor calls Clear() when it replaces the
// topology.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/history/selection_undo_snapshot.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"

enum class UndoTimelineKind : uint8_t {
    FullState = 0,
    SelectionStep = 1,
};

struct UndoObjectSetState {
    uint32_t active_uv_set = 0;
    uint32_t render_uv_set = 0;
    uint8_t stores_all_sets = 0;
    uint8_t stores_active_set = 0;
    uint8_t stores_active_uvs = 0;
    std::string active_set_name;
    uint8_t active_set_render_flag = 0;
    uint32_t active_set_resolution = 2048;
    std::vector<float> active_set_uvs;
    std::vector<UVChannelData> all_sets;
};

struct UndoState {
    std::vector<float> uvs;
    std::vector<uint8_t> seams;
    std::vector<uint8_t> pins;  // empty unless some pin flag was set
    uint8_t stores_all_uv_sets = 0;
    std::vector<UndoObjectSetState> objects;
    UVConstraintManager::ConstraintMap constraints;
    SelectionUndoSnapshot selection;
    // Identity of the mesh the state was captured from.
    uint32_t mesh_id = 0;
    uint32_t loop_count = 0;
    uint32_t edge_count = 0;
};

class UndoManager {
public:
    static constexpr int kMinHistory = 4;
    static constexpr int kMaxHistory = 200;
    static constexpr size_t kMaxSelectionSteps = 64;

    int32_t max_history = 40;
    std::deque<UndoState> undo_states;
    std::deque<UndoState> redo_states;
    std::deque<SelectionUndoSnapshot> undo_selection_steps;
    std::deque<SelectionUndoSnapshot> redo_selection_steps;
    std::deque<UndoTimelineKind> undo_timeline;
    std::deque<UndoTimelineKind> redo_timeline;

    // Touches no history: background jobs take their state at launch with it.
    static UndoState CaptureState(const SharedMesh& mesh, const SelectionState& sel,
                                  const UVConstraintManager* constraints, bool all_uv_sets);
    // The same, written into the arrays of `room` (see PreparedArrays).
    static UndoState CaptureState(const SharedMesh& mesh, const SelectionState& sel,
                                  const UVConstraintManager* constraints, bool all_uv_sets, UndoState&& room);
    // Sizes room's arrays for a later capture of uv_floats UV floats and
    // seam_bytes seam bytes, every page written: made on a worker ahead of
    // the capture, they spare it the first-touch faults of fresh memory, most
    // of a million-polygon capture's time. Reads nothing shared. Looks at
    // `stopped` between pieces of a few hundred kilobytes and gives up (false)
    // once it says so.
    static bool PrepareArrays(UndoState& room, size_t uv_floats, size_t seam_bytes,
                              const std::function<bool()>& stopped);
    // CaptureState in two halves, for work that copies the mesh arrays and the
    // selection anyway: the first takes the rest (identity, objects' sets,
    // constraints) from the live document; the second adds the UVs (their
    // first uv_floats floats), seams (first seam_bytes bytes), pins and the
    // selection from exact copies of the live ones, on any thread. Together
    // they give what CaptureState gives.
    static UndoState CaptureStateWithoutArrays(const SharedMesh& mesh, const UVConstraintManager* constraints,
                                               bool all_uv_sets);
    static void CaptureArraysInto(UndoState& state, const SharedMesh& copy, size_t uv_floats, size_t seam_bytes,
                                  const SelectionState& sel);
    // loop_count: loop count of the mesh the state belongs to.
    void PushCaptured(UndoState&& state, uint64_t loop_count);
    void Push(const SharedMesh& mesh, const SelectionState& sel,
              const UVConstraintManager* constraints, bool all_uv_sets);
    // Adds a step holding `before` unless the selection did not change.
    void PushSelectionStep(const SelectionUndoSnapshot& before, const SelectionState& current);

    // True when a step was undone (redone). *selection_only tells a selection
    // step from a full one. A full state of another mesh is dropped instead:
    // the result is false and *message (when given) says why.
    bool Undo(SharedMesh& mesh, SelectionState& sel, UVConstraintManager* constraints,
              bool* selection_only, std::string* message = nullptr);
    bool Redo(SharedMesh& mesh, SelectionState& sel, UVConstraintManager* constraints,
              bool* selection_only, std::string* message = nullptr);

    // Moves a stored state into the live objects. Refuses (false, nothing
    // changed) a state captured from another mesh.
    static bool ApplyState(UndoState&& state, SharedMesh& mesh, SelectionState& sel,
                           UVConstraintManager* constraints);
    static bool StateMatchesMesh(const UndoState& state, const SharedMesh& mesh);

    void SetMaxHistory(int n);
    // Forgets both sides; for when the mesh topology is replaced.
    void Clear();

    // Number of full states kept for a mesh of loop_count loops.
    static size_t EffectiveCap(int32_t max_history, uint64_t loop_count);

    // An edit that may still fail part-way (an allocation on the UI thread
    // that cannot be served). From OpenMark on, what the history would give
    // up for the edit (the redo side, the oldest steps beyond the cap) is
    // kept until CloseMark, so that RollBackToMark can take the edit's steps
    // off again and write the state before it back into the live objects:
    // the document and its history then stand as they did at the mark. An
    // undo, a redo, a Clear or a new cap since the mark leave nothing to roll
    // back to (RollBackToMark is false and only closes the mark). Opening a
    // mark closes an earlier one.
    void OpenMark();
    void CloseMark();
    bool RollBackToMark(SharedMesh& mesh, SelectionState& sel, UVConstraintManager* constraints);
    bool MarkOpen() const { return mark_.has_value(); }

private:
    struct Mark {
        size_t timeline_size = 0;
        size_t full_cap = 0;  // the cap of the last full state pushed since the mark (0: none)
        bool redo_kept = false;
        bool travelled = false;  // an undo, a redo, a Clear or a new cap since the mark
    };
    void DropOldestFullState();
    void DropOldestSelectionStep();
    void ClearRedo();
    void TrimToCaps(size_t full_cap);
    void DropKeptRedo();
    std::optional<Mark> mark_;
    // The redo side an open mark's edit gave up (kept here so that opening a
    // mark, once a frame, allocates nothing).
    std::deque<UndoState> kept_redo_states_;
    std::deque<SelectionUndoSnapshot> kept_redo_selection_steps_;
    std::deque<UndoTimelineKind> kept_redo_timeline_;
};
