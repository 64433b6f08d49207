/*
 * Puts a thin adapter between the operator registry and one UV editor, so that menu rows, keys and
 * shelf buttons can run canvas commands through the abstract OperatorCanvas. Commands go straight
 * to the canvas, which holds the mesh, the undo history and the stale marks; the adapter keeps
 * nothing but a reference to it and the send callback. A few calls do more than forward: view and
 * overlay changes are followed by a redraw request, the active object is checked against the mesh
 * before it is written, and a send without a callback ends in a status line.
 */
#pragma once
// The registry's view of the real UV editor: every call forwards to the
// `UVCanvas` operation or member of the same name. The editor does not have
// every command yet (the multi-channel inspector): those write a status line
// that says so, so a menu row, key or shelf button bound to one never fails
// silently. The send-to-host request is the shell's (its frame loop serves
// it), so it is given to the constructor; without one it reports the same way.

#include <functional>
#include <utility>

#include "core/mesh/shared_mesh.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/operators/operator_targets.h"

namespace vesk_uv {

// Left open for derivation, with its members protected, so a subclass can reach the canvas and
// report through Missing as the base does.
class CanvasOperatorTargets : public OperatorCanvas {
public:
    // The canvas is held by reference and not owned, so it must outlive this object. The callback
    // is taken by value and moved in; whatever it captures must stay valid just as long.
    explicit CanvasOperatorTargets(UVCanvas& canvas, std::function<void()> send_request = {})
        : c_(canvas), send_request_(std::move(send_request)) {}

    // The canvas calls this JobRunning, so a search for the interface's name does not lead to the
    // code behind it.
    bool IsComputeJobRunning() const override { return c_.JobRunning(); }
    void CancelAsyncCompute() override { c_.CancelAsyncCompute(); }

    void PackIslands() override { c_.PackIslands(); }
    void PackDraft() override { c_.PackDraft(); }
    void PackFinal() override { c_.PackFinal(); }
    void Unwrap() override { c_.Unwrap(); }
    void ResetUV() override { c_.ResetUV(); }
    void Rectify() override { c_.Rectify(); }
    void ToggleLiveSlim() override { c_.ToggleLiveSlim(); }
    bool LiveSlimActive() const override { return c_.LiveSlimActive(); }
    void RelaxARAP(int iterations) override { c_.RelaxARAP(iterations); }
    void UntangleAndRelax() override { c_.UntangleAndRelax(); }
    void PlanarResetAndRelax() override { c_.PlanarResetAndRelax(); }
    // The hold flag comes from the caller on each call; the adapter does not consult HoldBorders.
    // A command that should follow the editor's setting has to read HoldBorders and pass it in.
    void OptimizeSLIM(int iterations, bool hold) override { c_.OptimizeSLIM(iterations, hold); }
    bool HoldBorders() const override { return c_.HoldBorders(); }
    void OptimizeSLIMAxis(int iterations, bool u, bool v) override { c_.OptimizeSLIMAxis(iterations, u, v); }
    void AutoAlignIslandBordersHV(float deg) override { c_.AutoAlignIslandBordersHV(deg); }
    void SelectOverlappedPolygons() override { c_.SelectOverlappedPolygons(); }

    void AutoSeam() override { c_.AutoSeam(); }
    void CompleteSeamLoops() override { c_.CompleteSeamLoops(); }
    void CutCylindersAction(bool unwrap_after) override { c_.CutCylindersAction(unwrap_after); }
    void CutAction() override { c_.CutAction(); }
    void SplitUVSelection() override { c_.SplitUVSelection(); }
    void CutClosedLoopAction() override { c_.CutClosedLoopAction(); }
    void WeldAction(bool islands) override { c_.WeldAction(islands); }
    void MagnetWeldAction() override { c_.MagnetWeldAction(); }
    void ApplyHardPin() override { c_.ApplyHardPin(); }
    void ApplySoftPin() override { c_.ApplySoftPin(); }
    void ApplyAlignHorizontal() override { c_.ApplyAlignHorizontal(); }
    void ApplyAlignVertical() override { c_.ApplyAlignVertical(); }
    void ApplyAlignAutoHV(bool cut_first) override { c_.ApplyAlignAutoHV(cut_first); }
    void FlipConstraintOrientation() override { c_.FlipConstraintOrientation(); }
    void ApplyUnpinSelected() override { c_.ApplyUnpinSelected(); }
    void ApplyClearAllPins() override { c_.ApplyClearAllPins(); }

    void AlignShells(int side) override { c_.AlignShells(side); }
    void AlignShellBySelectedEdges(bool horizontal) override { c_.AlignShellBySelectedEdges(horizontal); }
    void StackSelectedIslands() override { c_.StackSelectedIslands(); }
    void AlignElements(int side) override { c_.AlignElements(side); }
    void FlipSelectedUV(bool u, bool v, bool mirror) override { c_.FlipSelectedUV(u, v, mirror); }
    void FitSelectedUVTo01() override { c_.FitSelectedUVTo01(); }
    void RotateSelectedUV(float degrees) override { c_.RotateSelectedUV(degrees); }
    // Takes whole tiles as integers, while MoveUDIMOffset further down takes floats and can
    // express part of a tile, such as 0.5.
    void MoveSelectedUDIM(int du, int dv) override { c_.MoveSelectedUDIM(du, dv); }
    void ScaleNonSquareAspect(float su, float sv, int pivot) override { c_.ScaleNonSquareAspect(su, sv, pivot); }

    void SelectSimilarIslands(float tol) override { c_.SelectSimilarIslands(tol); }
    void StackSimilarIslands(float tol, bool group) override { c_.StackSimilarIslands(tol, group); }
    void MatchAndFoldMirroredGeometry(float tol, bool group) override { c_.MatchAndFoldMirroredGeometry(tol, group); }
    void SnapTopologyPointEdge() override { c_.SnapTopologyPointEdge(); }
    void SnapSharedEdgeModularStack() override { c_.SnapSharedEdgeModularStack(); }
    void OffsetStackedDuplicates(int du, int dv) override { c_.OffsetStackedDuplicates(du, dv); }
    void RestoreBakedOffsets() override { c_.RestoreBakedOffsets(); }
    void ShelveDuplicatesToUDIM(int tile) override { c_.ShelveDuplicatesToUDIM(tile); }
    void ToggleLockSelectedIslandsTransformTD() override { c_.ToggleLockSelectedIslandsTransformTD(); }
    void UnlockAllIslandsTransformTD() override { c_.UnlockAllIslandsTransformTD(); }
    void CreateStackGroupFromSelection(const char* name, bool linked, bool lock_td) override {
        c_.CreateStackGroupFromSelection(name, linked, lock_td);
    }
    // Hands out a reference rather than a copy, so do not keep it, or pointers into it, across a
    // call that adds or removes groups.
    const std::vector<UVStackGroup>& StackGroups() const override { return c_.StackGroups(); }
    int32_t IsolatedStackGroup() const override { return c_.IsolatedStackGroup(); }
    // The group calls take a group's id, not its position in StackGroups. Ids start at 1 in the
    // document state, so the first group made sits at index 0 but has id 1, and removals widen the
    // gap.
    void SelectStackGroup(int32_t id) override { c_.SelectStackGroup(id); }
    void ToggleGroupLockStack(int32_t id) override { c_.ToggleGroupLockStack(id); }
    void ToggleGroupLockTransformTD(int32_t id) override { c_.ToggleGroupLockTransformTD(id); }
    void IsolateStackGroup(int32_t id) override { c_.IsolateStackGroup(id); }
    void RemoveStackGroup(int32_t id) override { c_.RemoveStackGroup(id); }

    float MeasureTexelDensity() override { return c_.MeasureTexelDensity(); }
    void ApplyTexelDensity(float target) override { c_.ApplyTexelDensity(target); }
    // The settings hold the target the editor copies each frame; the views
    // follow at once.
    void SetTexelDensityReference(float tx_per_cm) override { c_.SetTargetTexelDensity(tx_per_cm); }
    void SetUVSetTextureResolution(uint32_t w, uint32_t h) override { c_.SetUVSetTextureResolution(w, h); }
    bool UndoLastLiveWirePoint() override { return c_.UndoLastLiveWirePoint(); }
    void CancelLiveWire() override { c_.CancelLiveWire(); }
    // The narrower partner of MarkDirty, for edits that moved UVs and left the rest of the mesh as
    // it was. After a change of more than UVs, use MarkDirty, or what was built from the old
    // structure stays in use.
    void MarkUVsOnlyDirty(bool keep_pick_cache, bool fast) override { c_.MarkUVsOnlyDirty(keep_pick_cache, fast); }

    void AddNewEmptyUVChannel(const char* name) override { c_.AddNewEmptyUVChannel(name); }
    void AddDuplicateUVChannel(const char* name) override { c_.AddDuplicateUVChannel(name); }
    void RemoveActiveUVChannel() override { c_.RemoveActiveUVChannel(); }
    void MoveActiveUVChannel(int direction) override { c_.MoveActiveUVChannel(direction); }
    void ClearUVChannel(uint32_t index) override { c_.ClearUVChannel(index); }
    // Read from the live mesh at the time of the call, not from a copy in the adapter, so it
    // follows a switch made elsewhere on the same mesh.
    uint32_t ActiveUVSetIndex() const override { return c_.Mesh().active_uv_channel; }
    void ShowAllObjects() override { c_.ShowAllObjects(); }
    void IsolateObject(uint32_t index) override { c_.IsolateObject(index); }
    uint32_t ActiveObjectIndex() const override { return c_.Mesh().active_object; }
    const std::vector<std::string>& GetCachedUniqueUVSetNames() const override {
        return c_.GetCachedUniqueUVSetNames();
    }
    const std::string& GetCachedActiveUVSetName() const override { return c_.GetCachedActiveUVSetName(); }
    const SharedMesh& Mesh() const override { return c_.Mesh(); }
    void SwitchUVSetByName(const std::string& name) override { c_.SwitchUVSetByName(name); }
    void RenameGlobalUVSet(const std::string& from, const std::string& to) override { c_.RenameGlobalUVSet(from, to); }
    void MoveGlobalUVSet(const std::string& name, bool up) override { c_.MoveGlobalUVSet(name, up); }
    void DuplicateUVSetByName(const std::string& name) override { c_.DuplicateUVSetByName(name); }
    void DeleteUVSetByName(const std::string& name) override { c_.DeleteUVSetByName(name); }
    void SwitchObjectUVChannel(size_t object, uint32_t set) override { c_.SwitchObjectUVChannel(object, set); }
    void SetObjectVisibility(size_t object, bool visible) override { c_.SetObjectVisibility(object, visible); }
    void SetObjectLocked(size_t object, bool locked) override { c_.SetObjectLocked(object, locked); }
    void SetActiveObject(uint32_t object) override {
        // An index past the end is dropped without a message: with three objects 0 to 2 are taken
        // and 3 is ignored, and a mesh without objects ignores every index. This only writes the
        // field; it sets no mark and asks for no redraw.
        if (object < c_.Mesh().objects.size()) c_.Mesh().active_object = object;
    }
    void MarkDirty() override { c_.MarkDirty(); }

    // The snapshot must be captured before the selection is changed, since it is the state an undo
    // returns to. The order is capture, change, then record.
    void RecordSelectionStep(const SelectionUndoSnapshot& before) override { c_.RecordSelectionStep(before); }
    // The stale flags and redraw request of SyncSelectionTo3D, without its
    // propagation over locked stacks; the action tells the 3D view itself.
    void MarkSelectionDirty() override {
        c_.MarkSelectionChanged();
        c_.RequestRedraw();
    }
    void CollectSelectedUVLoops() override { c_.CollectSelectedUVLoops(); }
    void ToggleIsolateAction() override { c_.ToggleIsolateAction(); }
    void IsolateSelectedAction() override { c_.IsolateSelectedAction(); }
    void HideSelectedAction() override { c_.HideSelectedAction(); }
    void ShowAllHiddenAction() override { c_.ShowAllHiddenAction(); }

    // The history lives in the canvas' document state, so Undo and Redo step through what that
    // canvas recorded.
    void Undo() override { c_.Undo(); }
    void Redo() override { c_.Redo(); }
    void FrameSelected() override { c_.FrameSelected(); }
    void FrameAll() override { c_.FrameAll(); }
    void ZoomAtCenter(float factor) override {
        // The camera is handed only the factor and the canvas size, so the new view is followed by
        // an explicit redraw request. ResetView works the same way.
        c_.Camera().ZoomAtCenter(factor, c_.CanvasSize());
        c_.RequestRedraw();
    }
    void ResetView() override {
        c_.Camera().ResetView(c_.CanvasSize());
        c_.RequestRedraw();
    }

    void SetUVOverlayMode(int mode) override {
        // The mode is stored before the redraw is requested, so the frame that serves the request
        // draws with it. The border and wireframe setters keep this order.
        c_.SetOverlayMode(mode);
        c_.RequestRedraw();
    }
    bool ShowIslandBorders() const override { return c_.ShowBorders(); }
    void SetShowIslandBorders(bool on) override {
        c_.SetShowBorders(on);
        c_.RequestRedraw();
    }
    int WireframeMode() const override { return c_.WireframeMode(); }
    void SetWireframeMode(int mode) override {
        c_.SetWireframeMode(mode);
        c_.RequestRedraw();
    }
    bool InspectorOpen() const override { return c_.InspectorOpen(); }
    void SetInspectorOpen(bool open) override { c_.SetInspectorOpen(open); }
    void RequestSendToHost() override {
        // Calling an empty std::function throws std::bad_function_call, so it is tested first.
        // Without a callback the status reads "Sync to DCC is not available in this build."
        if (send_request_) send_request_();
        else Missing("Sync to DCC");
    }

    int NextStepHint() const override { return c_.WorkflowHint(); }
    size_t BakeOffsetCount() const override { return c_.BakedIslandOffsets().size(); }
    size_t LockedIslandCount() const override { return c_.LockedIslands().size(); }
    // False as well when the canvas has no selection linked, because the hidden polygon count is
    // kept there.
    bool HasHiddenGeometry() const override { return c_.HasHiddenGeometry(); }
    void StraightenSelectedShell() override { c_.StraightenSelectedShell(); }
    void MoveUDIMOffset(float du, float dv) override { c_.MoveUDIMOffset(du, dv); }
    void PackSelectedToOthers() override { c_.PackSelectedToOthers(); }

protected:
    // The name goes in as an argument and not as the format, so a percent sign in it is printed as
    // it stands. The text is cut to fit the status buffer, and the next status replaces it.
    void Missing(const char* what) { c_.SetStatus("%s is not available in this build.", what); }

    UVCanvas& c_;
    // May be empty, which is the constructor's default; test it before calling.
    std::function<void()> send_request_;
};

}  // namespace vesk_uv
