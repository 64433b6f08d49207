#pragma once
// What the named commands act on: the UV editor, the 3D view and the shared
// selection, seen through three thin interfaces. The registry lives below the
// editor, so it cannot name `UVCanvas` or `Viewport3D`; the editor implements
// these by forwarding each call to the class and member of the same name, and
// tests implement them with a recorder. Nothing here adds a command of its
// own: every method is one existing operation or one field of the real class.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/history/selection_undo_snapshot.h"

class SharedMesh;
struct UVStackGroup;

namespace vesk_uv::io {
struct MaterialAsset;
}

namespace vesk_uv {

// The UV editor: its commands, its job flag and the display state that
// operators write directly.
class OperatorCanvas {
public:
    virtual ~OperatorCanvas() = default;

    // The compute-job running flag of the editor's job slot.
    virtual bool IsComputeJobRunning() const = 0;
    // Raises the running job's cancel request; does not wait.
    virtual void CancelAsyncCompute() = 0;

    // Unwrap, relax and pack.
    virtual void PackIslands() = 0;
    virtual void PackDraft() = 0;
    virtual void PackFinal() = 0;
    virtual void Unwrap() = 0;
    virtual void ResetUV() = 0;
    virtual void RelaxARAP(int iterations) = 0;
    virtual void UntangleAndRelax() = 0;
    virtual void PlanarResetAndRelax() = 0;
    virtual void OptimizeSLIM(int iterations, bool hold_borders) = 0;
    // The editor's own hold-borders setting (its relax and the plain Relax
    // widget keep borders in place while it is on).
    virtual bool HoldBorders() const = 0;
    virtual void OptimizeSLIMAxis(int iterations, bool relax_u, bool relax_v) = 0;
    virtual void ToggleLiveSlim() = 0;
    virtual bool LiveSlimActive() const = 0;
    virtual void Rectify() = 0;
    virtual void AutoAlignIslandBordersHV(float angle_threshold_deg) = 0;
    virtual void SelectOverlappedPolygons() = 0;

    // Seams and constraints.
    virtual void AutoSeam() = 0;
    virtual void CompleteSeamLoops() = 0;
    virtual void CutAction() = 0;
    virtual void SplitUVSelection() = 0;
    virtual void CutClosedLoopAction() = 0;
    virtual void WeldAction(bool islands) = 0;
    virtual void MagnetWeldAction() = 0;
    virtual void CutCylindersAction(bool unwrap_after) = 0;
    virtual void ApplyHardPin() = 0;
    virtual void ApplySoftPin() = 0;
    virtual void ApplyAlignHorizontal() = 0;
    virtual void ApplyAlignVertical() = 0;
    virtual void ApplyAlignAutoHV(bool cut_chain_first) = 0;
    virtual void FlipConstraintOrientation() = 0;
    virtual void ApplyUnpinSelected() = 0;
    virtual void ApplyClearAllPins() = 0;

    // Transforms. Side codes: 0 min U, 1 max U, 2 centre U, 3 min V, 4 max V,
    // 5 centre V.
    virtual void AlignShells(int side) = 0;
    virtual void AlignShellBySelectedEdges(bool horizontal) = 0;
    virtual void StackSelectedIslands() = 0;
    virtual void AlignElements(int side) = 0;
    virtual void FlipSelectedUV(bool flip_u, bool flip_v, bool mirror) = 0;
    virtual void FitSelectedUVTo01() = 0;
    virtual void RotateSelectedUV(float degrees) = 0;
    virtual void MoveSelectedUDIM(int du, int dv) = 0;
    virtual void ScaleNonSquareAspect(float scale_u, float scale_v, int pivot) = 0;

    // Similar islands, stacks and bake offsets.
    virtual void SelectSimilarIslands(float tolerance) = 0;
    virtual void StackSimilarIslands(float tolerance, bool make_group) = 0;
    virtual void MatchAndFoldMirroredGeometry(float tolerance, bool make_group) = 0;
    virtual void SnapTopologyPointEdge() = 0;
    virtual void SnapSharedEdgeModularStack() = 0;
    virtual void OffsetStackedDuplicates(int du, int dv) = 0;
    virtual void RestoreBakedOffsets() = 0;
    virtual void ShelveDuplicatesToUDIM(int tile) = 0;
    virtual void ToggleLockSelectedIslandsTransformTD() = 0;
    virtual void UnlockAllIslandsTransformTD() = 0;
    virtual void CreateStackGroupFromSelection(const char* name, bool linked_transforms,
                                               bool lock_transform_td) = 0;
    // The stack groups in list order, the isolated one's id (-1 none), and
    // the requests on one group by id.
    virtual const std::vector<UVStackGroup>& StackGroups() const = 0;
    virtual int32_t IsolatedStackGroup() const = 0;
    virtual void SelectStackGroup(int32_t id) = 0;
    virtual void ToggleGroupLockStack(int32_t id) = 0;
    virtual void ToggleGroupLockTransformTD(int32_t id) = 0;
    virtual void IsolateStackGroup(int32_t id) = 0;
    virtual void RemoveStackGroup(int32_t id) = 0;

    // Texel density.
    virtual float MeasureTexelDensity() = 0;
    virtual void ApplyTexelDensity(float target_tx_per_cm) = 0;
    virtual void SetTexelDensityReference(float tx_per_cm) = 0;
    // The reference texture size (64..16384 each; height 0 means square);
    // the editor stores it in the settings and refuses while a job runs.
    virtual void SetUVSetTextureResolution(uint32_t width, uint32_t height) = 0;
    // The 2D side of the Live Wire chain: drop its last waypoint (false
    // when none) or discard it.
    virtual bool UndoLastLiveWirePoint() = 0;
    virtual void CancelLiveWire() = 0;
    virtual void MarkUVsOnlyDirty(bool keep_pick_cache, bool allow_fast_path) = 0;

    // UV sets and objects; the two indices are the mesh's active ones now.
    virtual void AddNewEmptyUVChannel(const char* name) = 0;
    virtual void AddDuplicateUVChannel(const char* name) = 0;
    virtual void RemoveActiveUVChannel() = 0;
    virtual void MoveActiveUVChannel(int direction) = 0;
    virtual void ClearUVChannel(uint32_t index) = 0;
    virtual uint32_t ActiveUVSetIndex() const = 0;
    virtual void ShowAllObjects() = 0;
    virtual void IsolateObject(uint32_t index) = 0;
    virtual uint32_t ActiveObjectIndex() const = 0;
    // The UV sets panel: the editor's cached set names across the objects
    // and the active one, its mesh (objects, loop count), and the requests.
    virtual const std::vector<std::string>& GetCachedUniqueUVSetNames() const = 0;
    virtual const std::string& GetCachedActiveUVSetName() const = 0;
    virtual const SharedMesh& Mesh() const = 0;
    virtual void SwitchUVSetByName(const std::string& name) = 0;
    virtual void RenameGlobalUVSet(const std::string& old_name, const std::string& new_name) = 0;
    virtual void MoveGlobalUVSet(const std::string& name, bool up) = 0;
    virtual void DuplicateUVSetByName(const std::string& name) = 0;
    virtual void DeleteUVSetByName(const std::string& name) = 0;
    virtual void SwitchObjectUVChannel(size_t object, uint32_t set) = 0;
    virtual void SetObjectVisibility(size_t object, bool visible) = 0;
    virtual void SetObjectLocked(size_t object, bool locked) = 0;
    // The mesh's active object index (no undo step).
    virtual void SetActiveObject(uint32_t object) = 0;
    virtual void MarkDirty() = 0;

    // Selection bookkeeping and hiding.
    virtual void RecordSelectionStep(const SelectionUndoSnapshot& before) = 0;
    // The selection-stale flags and redraw request of SyncSelectionTo3D,
    // without its propagation over locked stack groups.
    virtual void MarkSelectionDirty() = 0;
    virtual void CollectSelectedUVLoops() = 0;
    virtual void ToggleIsolateAction() = 0;
    virtual void IsolateSelectedAction() = 0;
    virtual void HideSelectedAction() = 0;
    virtual void ShowAllHiddenAction() = 0;

    // View and history.
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual void FrameSelected() = 0;
    virtual void FrameAll() = 0;
    // The main 2D camera, with the editor's last viewport size.
    virtual void ZoomAtCenter(float factor) = 0;
    virtual void ResetView() = 0;

    // Display state written directly.
    virtual void SetUVOverlayMode(int mode) = 0;
    virtual int WireframeMode() const = 0;
    virtual void SetWireframeMode(int mode) = 0;
    virtual bool ShowIslandBorders() const = 0;
    virtual void SetShowIslandBorders(bool on) = 0;
    virtual bool InspectorOpen() const = 0;
    virtual void SetInspectorOpen(bool open) = 0;
    // The send-to-host request flag.
    virtual void RequestSendToHost() = 0;

    // What the tool shelf shows besides the registry's commands: the
    // next-step hint (1 unwrap, 2 pack), the bake-offset memory, the locked
    // islands and hidden polygons, and two commands that have a shelf button
    // but no registry row.
    virtual int NextStepHint() const = 0;
    virtual size_t BakeOffsetCount() const = 0;
    virtual size_t LockedIslandCount() const = 0;
    virtual bool HasHiddenGeometry() const = 0;
    virtual void StraightenSelectedShell() = 0;
    // The shelf's step move (the registry's rows move by whole tiles).
    virtual void MoveUDIMOffset(float du, float dv) = 0;
    virtual void PackSelectedToOthers() = 0;
};

// The 3D view and its orbit camera.
class OperatorView3D {
public:
    virtual ~OperatorView3D() = default;
    virtual void UpdateSelectionVisuals() = 0;
    virtual void UpdateUVMetrics(bool fast) = 0;
    virtual void FrameSelected() = 0;
    virtual void FrameAll() = 0;
    virtual void CenterOrbitOnMesh() = 0;
    virtual bool XRay() const = 0;
    virtual void SetXRay(bool on) = 0;
    // 0 none, 1 stretch, 2 texel density.
    virtual void SetOverlayMode(int mode) = 0;
    // Camera3D: 0 default, 1 front, 2 back, 3 left, 4 right, 5 top, 6 bottom.
    virtual void SetViewPreset(int preset) = 0;
    virtual void Zoom(float factor) = 0;
    // The 3D side of the Live Wire chain.
    virtual bool UndoLastLiveWirePoint() = 0;
    virtual void CancelLiveWire() = 0;

    // The view's 3D renderer as the material section reads it; without a
    // renderer there is nothing to show. A texture of 0 is none; a non-zero
    // one is a GUI image id.
    struct RendererTexture {
        uint64_t texture = 0;
        std::string name;
        uint32_t width = 0, height = 0;
    };
    virtual bool HasRenderer() const = 0;
    virtual RendererTexture AlbedoThumbnail() const = 0;
    virtual RendererTexture NormalMap() const = 0;
    // The material library's distinct GPU textures and its resolution cap
    // (0: none).
    virtual size_t UniqueMaterialTextureCount() const = 0;
    virtual uint32_t EffectiveMaterialMaxRes() const = 0;
    // Previews one imported material (base colour, albedo, normal map) in
    // both views.
    virtual void ApplyMaterialAsset(const io::MaterialAsset* material) = 0;
    virtual void RecomputeAndUploadTangents() = 0;
};

// The selection both views share; the mesh operations get the live mesh.
class OperatorSelection {
public:
    virtual ~OperatorSelection() = default;
    virtual SelectionUndoSnapshot Capture() const = 0;
    // Puts a captured selection back (its element mode too).
    virtual void Restore(const SelectionUndoSnapshot& snapshot) = 0;
    virtual void SetElementMode(SelectionElement mode, bool deselect) = 0;
    virtual void SetShapeTool(SelectionShape shape) = 0;
    virtual void SetBoxSelectMode(BoxSelectMode mode) = 0;
    virtual void SelectAll() = 0;
    virtual void DeselectAll() = 0;
    virtual void InvertSelection() = 0;
    virtual void ConvertSelectionToLoops(bool triangle_aware) = 0;
    virtual void ConvertSelectionToRings(bool triangle_aware) = 0;
};

}  // namespace vesk_uv
