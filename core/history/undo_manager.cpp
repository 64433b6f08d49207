/*
 * Captures editing states and selection steps, keeps them in order and moves them back into the
 * live mesh. Each side of the history has a timeline of kinds beside one deque per kind: the
 * timeline's last entry tells which deque's back comes next, so entry and record have to be added
 * and removed together. A push empties the redo side and trims the oldest steps, while Undo and
 * Redo both run through Travel, which captures the present for the other side before applying the
 * stored step. An open mark postpones the losses of a push, so that RollBackToMark can reverse it.
 */
#include "core/history/undo_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/platform_large_buffer.h"

namespace {

// UVs are two floats per loop: an object with loop_first 100 and loop_count 50 needs at least 300
// floats. The sum is made in 64 bits so that large 32-bit values cannot wrap.
bool UVsCoverObject(const std::vector<float>& uvs, const MeshObjectSlice& obj) {
    return static_cast<uint64_t>(uvs.size()) >=
           2 * (static_cast<uint64_t>(obj.loop_first) + obj.loop_count);
}

// Copies the object's loop range of the mesh UVs into one of its sets.
void CopyObjectUVsInto(const std::vector<float>& uvs, const MeshObjectSlice& obj,
                       UVChannelData& set) {
    // The caller has to check UVsCoverObject first, as the source range is not tested here. A set
    // of another length is resized to fit, and an object without loops skips the memcpy, whose
    // pointers could then be null.
    const size_t n = 2 * static_cast<size_t>(obj.loop_count);
    if (set.uvs.size() != n) set.uvs.resize(n, 0.0f);
    if (n) std::memcpy(set.uvs.data(), uvs.data() + 2 * static_cast<size_t>(obj.loop_first),
                       n * sizeof(float));
}

// The first timeline entry of a kind belongs to the front record of that kind's deque. Removing
// both keeps the remaining entries paired, whatever entries of the other kind lie between them.
template <typename Deque>
void EraseOldestOfKind(std::deque<UndoTimelineKind>& timeline, UndoTimelineKind kind,
                       Deque& records) {
    auto it = std::find(timeline.begin(), timeline.end(), kind);
    if (it != timeline.end()) timeline.erase(it);
    if (!records.empty()) records.pop_front();
}

}  // namespace

UndoState UndoManager::CaptureState(const SharedMesh& mesh, const SelectionState& sel,
                                    const UVConstraintManager* constraints, bool all_uv_sets) {
    UndoState s = CaptureStateWithoutArrays(mesh, constraints, all_uv_sets);
    CaptureArraysInto(s, mesh, mesh.uvs.size(), mesh.seams.size(), sel);
    return s;
}

// Only the storage of room's UVs and seams is used; their old contents are overwritten and its
// other fields are ignored.
UndoState UndoManager::CaptureState(const SharedMesh& mesh, const SelectionState& sel,
                                    const UVConstraintManager* constraints, bool all_uv_sets, UndoState&& room) {
    UndoState s = CaptureStateWithoutArrays(mesh, constraints, all_uv_sets);
    // The copies below reuse the room's storage where it is large enough.
    s.uvs = std::move(room.uvs);
    s.seams = std::move(room.seams);
    CaptureArraysInto(s, mesh, mesh.uvs.size(), mesh.seams.size(), sel);
    return s;
}

namespace {

// Grows v to n elements in pieces of 256 KiB and asks stopped before each. For 150000 floats the
// size goes 65536, 131072, 150000. A vector already that long is left as it is, and a stop leaves
// v partly grown.
template <class T>
bool GrowWritten(std::vector<T>& v, size_t n, const std::function<bool()>& stopped) {
    constexpr size_t kPieceBytes = size_t(256) << 10;
    const size_t piece = std::max<size_t>(1, kPieceBytes / sizeof(T));
    // Reserving the full length first keeps the resizes below from reallocating and copying what
    // is already written.
    v.reserve(n);
    while (v.size() < n) {
        if (stopped()) return false;
        v.resize(std::min(n, v.size() + piece));
    }
    return true;
}

}  // namespace

bool UndoManager::PrepareArrays(UndoState& room, size_t uv_floats, size_t seam_bytes,
                                const std::function<bool()>& stopped) {
    return GrowWritten(room.uvs, uv_floats, stopped) && GrowWritten(room.seams, seam_bytes, stopped);
}

void UndoManager::CaptureArraysInto(UndoState& s, const SharedMesh& copy, size_t uv_floats, size_t seam_bytes,
                                    const SelectionState& sel) {
    // The steps' blocks are team-touched only from the team's usual size:
    // touched (in small pages) from a megabyte, a step taken before a job
    // left the job's memory check short of what it had measured.
    plyra::platform::CopyIntoLarge(s.uvs, copy.uvs, uv_floats, plyra::platform::kTeamTouchMinBytes);
    plyra::platform::CopyIntoLarge(s.seams, copy.seams, seam_bytes, plyra::platform::kTeamTouchMinBytes);
    // Pins without a set flag are stored as an empty array to save memory, and ApplyState later
    // hands the mesh that empty array. The clear matters when s already held pins.
    if (std::any_of(copy.pins.begin(), copy.pins.end(), [](uint8_t b) { return b != 0; }))
        s.pins = copy.pins;
    else
        s.pins.clear();
    s.selection = SelectionUndoSnapshot::Capture(sel);
}

UndoState UndoManager::CaptureStateWithoutArrays(const SharedMesh& mesh, const UVConstraintManager* constraints,
                                                 bool all_uv_sets) {
    UndoState s;
    s.mesh_id = mesh.mesh_id;
    s.loop_count = mesh.L;
    s.edge_count = mesh.E;
    s.stores_all_uv_sets = all_uv_sets ? 1 : 0;
    s.objects.reserve(mesh.objects.size());
    for (const MeshObjectSlice& obj : mesh.objects) {
        UndoObjectSetState rec;
        rec.active_uv_set = obj.active_uv_set;
        rec.render_uv_set = obj.render_uv_set;
        // Storing all sets copies each set's UVs as well. Otherwise only the active set's name,
        // render flag and resolution are kept, and its UVs come from the mesh array.
        if (all_uv_sets) {
            rec.stores_all_sets = 1;
            rec.all_sets = obj.uv_sets;
        } else if (obj.active_uv_set < obj.uv_sets.size()) {
            const UVChannelData& set = obj.uv_sets[obj.active_uv_set];
            rec.stores_active_set = 1;
            rec.active_set_name = set.name;
            rec.active_set_render_flag = set.is_render_set;
            rec.active_set_resolution = set.texture_resolution;
            // The mesh UVs already hold the active set wherever they cover
            // the object; only an object they miss needs its own copy.
            if (!UVsCoverObject(mesh.uvs, obj) && !set.uvs.empty()) {
                rec.stores_active_uvs = 1;
                rec.active_set_uvs = set.uvs;
            }
        }
        s.objects.push_back(std::move(rec));
    }
    // A null manager and one without constraints both leave the map empty, and applying such a
    // state empties the live constraints.
    if (constraints && !constraints->constraints.empty()) s.constraints = constraints->constraints;
    return s;
}

size_t UndoManager::EffectiveCap(int32_t max_history, uint64_t loop_count) {
    size_t cap = 200, fallback = 40;
    if (loop_count > 9'999'999) {
        cap = fallback = 6;
    } else if (loop_count >= 2'000'000) {
        cap = fallback = 12;
    } else if (loop_count >= 500'000) {
        cap = fallback = 20;
    }
    // The mesh size limits the user's setting: with max_history 40, a mesh of 1,000,000 loops
    // keeps 20 states and one of 10,000,000 keeps 6. A setting of 3 stays 3 on any mesh. Zero or
    // less selects the fallback, which is 40 below 500,000 loops.
    if (max_history > 0) return std::min(static_cast<size_t>(max_history), cap);
    return fallback;
}

void UndoManager::DropOldestFullState() {
    EraseOldestOfKind(undo_timeline, UndoTimelineKind::FullState, undo_states);
}

void UndoManager::DropOldestSelectionStep() {
    EraseOldestOfKind(undo_timeline, UndoTimelineKind::SelectionStep, undo_selection_steps);
}

void UndoManager::ClearRedo() {
    // The first clearing under a mark sets the redo side aside instead of freeing it. The kept
    // deques are empty at that point, because closing a mark and rolling back both empty them, so
    // the swap leaves the redo side empty. Later clearings under the same mark really discard, or
    // they would overwrite what was kept.
    if (mark_ && !mark_->redo_kept) {
        mark_->redo_kept = true;
        kept_redo_states_.swap(redo_states);
        kept_redo_selection_steps_.swap(redo_selection_steps);
        kept_redo_timeline_.swap(redo_timeline);
        return;
    }
    redo_states.clear();
    redo_selection_steps.clear();
    redo_timeline.clear();
}

void UndoManager::PushCaptured(UndoState&& state, uint64_t loop_count) {
    const size_t cap = EffectiveCap(max_history, loop_count);
    // The timeline entry goes in first and is taken off again if storing the state throws, so the
    // two never disagree. The redo side is given up only after both have succeeded.
    undo_timeline.push_back(UndoTimelineKind::FullState);
    try {
        undo_states.push_back(std::move(state));
    } catch (...) {
        undo_timeline.pop_back();
        throw;
    }
    ClearRedo();
    // While a mark is open the oldest steps stay until it closes: a failed
    // edit puts them back where they were.
    if (mark_) {
        // CloseMark has no loop count from which to work out the cap, so the cap is left in the
        // mark for it.
        mark_->full_cap = cap;
        return;
    }
    TrimToCaps(cap);
}

// A full_cap of 0 leaves the full states alone. Selection steps pass it because they do not know
// the mesh size.
void UndoManager::TrimToCaps(size_t full_cap) {
    if (full_cap > 0)
        while (undo_states.size() > full_cap) DropOldestFullState();
    while (undo_selection_steps.size() > kMaxSelectionSteps) DropOldestSelectionStep();
}

void UndoManager::OpenMark() {
    // Closing an earlier mark may trim the timeline, so it has to happen before the size is
    // recorded below.
    CloseMark();
    mark_.emplace();
    mark_->timeline_size = undo_timeline.size();
}

void UndoManager::CloseMark() {
    if (!mark_) return;
    // The cap is read before the reset destroys the mark. It is still 0 if no full state was
    // pushed, and then only selection steps are trimmed.
    const size_t cap = mark_->full_cap;
    mark_.reset();
    DropKeptRedo();
    TrimToCaps(cap);
}

void UndoManager::DropKeptRedo() {
    kept_redo_states_.clear();
    kept_redo_selection_steps_.clear();
    kept_redo_timeline_.clear();
}

bool UndoManager::RollBackToMark(SharedMesh& mesh, SelectionState& sel, UVConstraintManager* constraints) {
    if (!mark_) return false;
    // The mark is copied and closed at once, so it is gone on every path out of here, including
    // the failing ones.
    const Mark mark = *mark_;
    mark_.reset();
    // After travel or a clearing, the entries above the recorded size are no longer just the
    // edit's own steps, so none are taken off.
    if (mark.travelled || undo_timeline.size() < mark.timeline_size) {
        DropKeptRedo();
        return false;
    }
    // The steps the edit pushed, newest first; the last taken off is the
    // oldest of its kind, the state just before the edit.
    std::optional<UndoState> before;
    std::optional<SelectionUndoSnapshot> selection_before;
    bool selection_first = false;
    // Each record taken off replaces the previous one of its kind, and selection_first ends up
    // telling the kind of the oldest. If the edit pushed a selection step and then a full state,
    // it ends true and the step's selection is written over that of the full state. In the reverse
    // order it ends false and the full state alone is applied.
    while (undo_timeline.size() > mark.timeline_size) {
        const UndoTimelineKind kind = undo_timeline.back();
        undo_timeline.pop_back();
        if (kind == UndoTimelineKind::FullState && !undo_states.empty()) {
            before = std::move(undo_states.back());
            undo_states.pop_back();
            selection_first = false;
        } else if (kind == UndoTimelineKind::SelectionStep && !undo_selection_steps.empty()) {
            selection_before = std::move(undo_selection_steps.back());
            undo_selection_steps.pop_back();
            selection_first = true;
        }
    }
    // The swap moves whatever reached the redo side since the mark into the kept deques, and
    // DropKeptRedo then frees it.
    if (mark.redo_kept) {
        redo_states.swap(kept_redo_states_);
        redo_selection_steps.swap(kept_redo_selection_steps_);
        redo_timeline.swap(kept_redo_timeline_);
    }
    DropKeptRedo();
    bool restored = false;
    if (before) restored = ApplyState(std::move(*before), mesh, sel, constraints);
    // A selection step before the edit's first full state: the selection
    // then is the one the step kept.
    if (selection_before && (selection_first || !before)) {
        selection_before->Restore(sel, mesh, true);
        restored = true;
    }
    return restored;
}

void UndoManager::Push(const SharedMesh& mesh, const SelectionState& sel,
                       const UVConstraintManager* constraints, bool all_uv_sets) {
    PushCaptured(CaptureState(mesh, sel, constraints, all_uv_sets), mesh.L);
}

void UndoManager::PushSelectionStep(const SelectionUndoSnapshot& before,
                                    const SelectionState& current) {
    // An unchanged selection adds no step and leaves the redo side intact.
    if (before.Matches(current)) return;
    undo_timeline.push_back(UndoTimelineKind::SelectionStep);
    try {
        undo_selection_steps.push_back(before);
    } catch (...) {
        undo_timeline.pop_back();
        throw;
    }
    ClearRedo();
    if (!mark_) TrimToCaps(0);
}

// The counts alone are not enough, since two meshes can have equal loop and edge counts; the id
// tells them apart.
bool UndoManager::StateMatchesMesh(const UndoState& state, const SharedMesh& mesh) {
    return state.mesh_id == mesh.mesh_id && state.loop_count == mesh.L &&
           state.edge_count == mesh.E;
}

namespace {

// One direction of travel: Undo takes from the undo side and records on the
// redo side, Redo the reverse.
struct Side {
    std::deque<UndoState>& states;
    std::deque<SelectionUndoSnapshot>& steps;
    std::deque<UndoTimelineKind>& timeline;
};

bool Travel(Side from, Side to, SharedMesh& mesh, SelectionState& sel,
            UVConstraintManager* constraints, bool* selection_only, std::string* message,
            const char* verb) {
    if (selection_only) *selection_only = false;
    if (from.timeline.empty()) return false;
    // What the step leaves is taken first: memory running out there leaves
    // both sides as they were.
    if (from.timeline.back() == UndoTimelineKind::SelectionStep && !from.steps.empty()) {
        SelectionUndoSnapshot current = SelectionUndoSnapshot::Capture(sel);
        to.steps.push_back(std::move(current));
        to.timeline.push_back(UndoTimelineKind::SelectionStep);
        from.timeline.pop_back();
        SelectionUndoSnapshot snap = std::move(from.steps.back());
        from.steps.pop_back();
        // A selection step brings its element mode back too, whereas ApplyState restores a full
        // state's selection without the mode.
        snap.Restore(sel, mesh, true);
        if (selection_only) *selection_only = true;
        return true;
    }
    if (from.states.empty()) return false;
    std::optional<UndoState> current;
    // The present is captured with the same scope as the state about to be applied. If that state
    // replaces all UV sets, the opposite step therefore holds all of them as well. No capture is
    // made for a state of another mesh, and the missing value marks it for dropping below.
    if (UndoManager::StateMatchesMesh(from.states.back(), mesh))
        current = UndoManager::CaptureState(mesh, sel, constraints, from.states.back().stores_all_uv_sets != 0);
    from.timeline.pop_back();
    UndoState state = std::move(from.states.back());
    from.states.pop_back();
    if (!current) {
        // Written into this mesh, its arrays would land on the wrong loops and
        // edges. The step is gone for good; the mesh stays as it is.
        if (message) {
            // Name what differs: with equal counts only the mesh id does.
            std::string what;
            if (state.loop_count != mesh.L || state.edge_count != mesh.E) {
                what = std::to_string(state.loop_count) + " loops, " + std::to_string(state.edge_count) +
                       " edges; the mesh has " + std::to_string(mesh.L) + " loops, " +
                       std::to_string(mesh.E) + " edges";
                if (state.mesh_id != mesh.mesh_id) what += "; ";
            }
            if (state.mesh_id != mesh.mesh_id)
                what += "mesh id " + std::to_string(state.mesh_id) + ", the mesh's is " +
                        std::to_string(mesh.mesh_id);
            *message = std::string(verb) + " step dropped: it was recorded for another mesh (" + what + ")";
        }
        return false;
    }
    to.states.push_back(std::move(*current));
    // The result can be ignored: current exists only if the state matched this mesh.
    UndoManager::ApplyState(std::move(state), mesh, sel, constraints);
    to.timeline.push_back(UndoTimelineKind::FullState);
    return true;
}

}  // namespace

bool UndoManager::Undo(SharedMesh& mesh, SelectionState& sel, UVConstraintManager* constraints,
                       bool* selection_only, std::string* message) {
    // Set even if there turns out to be nothing to undo, so any call to Undo ends the chance of
    // rolling back to an open mark.
    if (mark_) mark_->travelled = true;
    return Travel(Side{undo_states, undo_selection_steps, undo_timeline},
                  Side{redo_states, redo_selection_steps, redo_timeline}, mesh, sel, constraints,
                  selection_only, message, "Undo");
}

bool UndoManager::Redo(SharedMesh& mesh, SelectionState& sel, UVConstraintManager* constraints,
                       bool* selection_only, std::string* message) {
    if (mark_) mark_->travelled = true;
    return Travel(Side{redo_states, redo_selection_steps, redo_timeline},
                  Side{undo_states, undo_selection_steps, undo_timeline}, mesh, sel, constraints,
                  selection_only, message, "Redo");
}

bool UndoManager::ApplyState(UndoState&& state, SharedMesh& mesh, SelectionState& sel,
                             UVConstraintManager* constraints) {
    if (!StateMatchesMesh(state, mesh)) return false;
    // If the object counts differ, the records cannot be paired by index. The arrays are then
    // still restored, but the objects' sets stay as they are.
    const bool objects_match = !state.objects.empty() && state.objects.size() == mesh.objects.size();
    const bool single_simple =
        mesh.objects.size() == 1 && mesh.objects[0].uv_sets.size() <= 1;

    // 1. Keep the edits of UV sets that are about to be left.
    if (!mesh.objects.empty() && !single_simple && !state.stores_all_uv_sets && objects_match) {
        // The live edits of an active set are in the mesh UVs, which step 2 replaces. If an object
        // shows set 1 and the state has set 0 active, its range is first copied into set 1, or
        // those edits would be lost. An object staying on the same set needs no copy.
        for (size_t i = 0; i < mesh.objects.size(); ++i) {
            MeshObjectSlice& obj = mesh.objects[i];
            const uint32_t cur = obj.active_uv_set;
            if (cur == state.objects[i].active_uv_set || cur >= obj.uv_sets.size()) continue;
            if (!UVsCoverObject(mesh.uvs, obj)) continue;
            CopyObjectUVsInto(mesh.uvs, obj, obj.uv_sets[cur]);
        }
    }

    // 2. The per-loop and per-edge arrays, wholesale.
    mesh.uvs = std::move(state.uvs);
    mesh.seams = std::move(state.seams);
    mesh.pins = std::move(state.pins);

    // 3. The objects' UV sets.
    if (objects_match) {
        for (size_t i = 0; i < mesh.objects.size(); ++i) {
            MeshObjectSlice& obj = mesh.objects[i];
            UndoObjectSetState& rec = state.objects[i];
            obj.active_uv_set = rec.active_uv_set;
            obj.render_uv_set = rec.render_uv_set;
            if (rec.stores_all_sets) {
                obj.uv_sets = std::move(rec.all_sets);
                continue;
            }
            if (obj.uv_sets.empty()) continue;
            // The object may now have fewer sets than when the state was taken: a recorded index
            // of 2 with two sets left falls back to 0.
            if (obj.active_uv_set >= obj.uv_sets.size()) obj.active_uv_set = 0;
            if (obj.render_uv_set >= obj.uv_sets.size()) obj.render_uv_set = 0;
            for (size_t j = 0; j < obj.uv_sets.size(); ++j)
                obj.uv_sets[j].is_render_set = (j == obj.render_uv_set) ? 1 : 0;
            UVChannelData& active = obj.uv_sets[obj.active_uv_set];
            if (rec.stores_active_set) {
                active.name = std::move(rec.active_set_name);
                active.is_render_set = rec.active_set_render_flag;
                active.texture_resolution = rec.active_set_resolution;
            }
            // The recorded UVs are used where the mesh array did not cover the object. Elsewhere
            // the range just restored in step 2 is copied into the active set, so that the two
            // agree.
            if (rec.stores_active_uvs) {
                active.uvs = std::move(rec.active_set_uvs);
            } else if (!single_simple && obj.loop_count > 0 && UVsCoverObject(mesh.uvs, obj)) {
                CopyObjectUVsInto(mesh.uvs, obj, active);
            }
        }
    }

    // 4-7. Caches, constraints, islands and the selection.
    mesh.RebuildLegacyUVChannelsCache();
    if (constraints) {
        // A fresh version tells anyone comparing versions that the map was replaced. Without a
        // manager the state's constraints are discarded.
        constraints->constraints = std::move(state.constraints);
        constraints->version = UVConstraintManager::NextVersion();
    }
    sel.RebuildUVIslands(mesh, false);
    state.selection.Restore(sel, mesh, false);
    return true;
}

void UndoManager::SetMaxHistory(int n) {
    // A request for 1 becomes 4 and one for 500 becomes 200. Only this number is enforced here, as
    // the mesh size is not known; the tighter cap for large meshes comes with the next full state
    // pushed.
    max_history = std::clamp(n, kMinHistory, kMaxHistory);
    if (mark_) mark_->travelled = true;
    while (undo_states.size() > static_cast<size_t>(max_history)) DropOldestFullState();
}

void UndoManager::Clear() {
    // Under an open mark ClearRedo may only set the redo side aside, and its memory is then freed
    // when the mark closes.
    if (mark_) mark_->travelled = true;
    undo_states.clear();
    undo_selection_steps.clear();
    undo_timeline.clear();
    ClearRedo();
}
