/*
 * Turns the requests operators make into lines of text, so a test can compare everything an action
 * did with one string. Recorder plays the canvas and the selection at once and owns the single
 * log; View3DRecorder plays the 3D view and writes into that same log through a reference, which
 * makes the order of calls across all three targets visible. Plain getters answer from public
 * fields that a test fills beforehand and leave no entry, while some setters also store their
 * value so that a later getter returns it. The Recorder has to outlive the View3DRecorder bound to
 * it.
 */
#pragma once
// A stand-in for the editor, the 3D view and the selection behind the
// operator registry: every call is logged as "c.Name(args)", "v.Name(args)"
// or "s.Name(args)", and the display state the actions read back is kept.

#include <cstdio>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "io/mesh_asset.h"
#include "ui/operators/operator_targets.h"

namespace vesk_uv::test {

// Six significant digits without trailing zeros: 15.0f gives "15", and 0.05f, which is slightly
// off once widened to double, still gives "0.05". From a million up the text turns to exponent
// form, 1000000 becoming "1e+06", so larger values lose digits in the log.
inline std::string Num(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}
// Spelled out because the expected strings of the tests contain the words, as in
// "c.OptimizeSLIM(30, true)".
inline std::string B(bool value) { return value ? "true" : "false"; }
// A null pointer is logged as null without quotes, so it differs from an empty name, logged as "",
// and from the text "null" in quotes. The test for null comes first because building a std::string
// from a null pointer is undefined.
inline std::string Str(const char* text) { return text ? std::string("\"") + text + "\"" : "null"; }

// Logs every call as "c.Name(args)", "v.Name(args)" or "s.Name(args)" and
// keeps the display state the actions read back.
class Recorder : public OperatorCanvas, public OperatorSelection {
public:
    // Entries stand in call order. Tests clear this vector between steps, which leaves the other
    // fields as they are; assigning a new Recorder resets both.
    std::vector<std::string> log;
    // Set by the tests alone: no call here starts or ends a job, and CancelAsyncCompute leaves the
    // flag untouched.
    bool job_running = false;
    float measured_td = 0.0f;
    // Starts as shown, so the first toggle on a fresh recorder logs "c.SetWireframeMode(0)".
    int wireframe = 1;
    bool borders = true;
    bool inspector = false;
    // State of the 3D view, kept here and not in View3DRecorder, so that assigning a fresh
    // Recorder resets it too.
    bool xray = false;
    uint32_t active_set = 0;
    uint32_t active_object = 0;
    // Counts the same calls the log lists, but survives a log.clear().
    int record_steps = 0;
    std::vector<UVStackGroup> groups;
    // Changed by tests only; IsolateStackGroup logs its id and leaves this value alone.
    int32_t isolated_group = -1;
    bool live_slim = false;
    bool hold_borders = false;

    // The arguments arrive as one finished text: "c", "OptimizeSLIM" and "30, false" become
    // "c.OptimizeSLIM(30, false)", and without arguments the brackets stay, as in "c.Redo()".
    void Log(const char* who, const char* name, const std::string& args = "") {
        log.push_back(std::string(who) + "." + name + "(" + args + ")");
    }

    // OperatorCanvas
    bool IsComputeJobRunning() const override { return job_running; }
    void CancelAsyncCompute() override { Log("c", "CancelAsyncCompute"); }
    void PackIslands() override { Log("c", "PackIslands"); }
    void PackDraft() override { Log("c", "PackDraft"); }
    void PackFinal() override { Log("c", "PackFinal"); }
    void Unwrap() override { Log("c", "Unwrap"); }
    void ResetUV() override { Log("c", "ResetUV"); }
    void RelaxARAP(int it) override { Log("c", "RelaxARAP", Num(it)); }
    void UntangleAndRelax() override { Log("c", "UntangleAndRelax"); }
    void PlanarResetAndRelax() override { Log("c", "PlanarResetAndRelax"); }
    void OptimizeSLIM(int it, bool hold) override { Log("c", "OptimizeSLIM", Num(it) + ", " + B(hold)); }
    bool HoldBorders() const override { return hold_borders; }
    // The two flags keep their order, u before v, so "(30, true, false)" frees U and "(30, false,
    // true)" frees V, as the catalogue rows relax_u and relax_v expect.
    void OptimizeSLIMAxis(int it, bool u, bool v) override {
        Log("c", "OptimizeSLIMAxis", Num(it) + ", " + B(u) + ", " + B(v));
    }
    // Logs only; live_slim keeps its value, so LiveSlimActive does not follow a toggle unless the
    // test changes the field.
    void ToggleLiveSlim() override { Log("c", "ToggleLiveSlim"); }
    bool LiveSlimActive() const override { return live_slim; }
    void Rectify() override { Log("c", "Rectify"); }
    void AutoAlignIslandBordersHV(float a) override { Log("c", "AutoAlignIslandBordersHV", Num(a)); }
    void SelectOverlappedPolygons() override { Log("c", "SelectOverlappedPolygons"); }
    void AutoSeam() override { Log("c", "AutoSeam"); }
    void CompleteSeamLoops() override { Log("c", "CompleteSeamLoops"); }
    void CutAction() override { Log("c", "CutAction"); }
    void SplitUVSelection() override { Log("c", "SplitUVSelection"); }
    void CutClosedLoopAction() override { Log("c", "CutClosedLoopAction"); }
    void WeldAction(bool islands) override { Log("c", "WeldAction", B(islands)); }
    void MagnetWeldAction() override { Log("c", "MagnetWeldAction"); }
    void CutCylindersAction(bool u) override { Log("c", "CutCylindersAction", B(u)); }
    void ApplyHardPin() override { Log("c", "ApplyHardPin"); }
    void ApplySoftPin() override { Log("c", "ApplySoftPin"); }
    void ApplyAlignHorizontal() override { Log("c", "ApplyAlignHorizontal"); }
    void ApplyAlignVertical() override { Log("c", "ApplyAlignVertical"); }
    void ApplyAlignAutoHV(bool cut) override { Log("c", "ApplyAlignAutoHV", B(cut)); }
    void FlipConstraintOrientation() override { Log("c", "FlipConstraintOrientation"); }
    void ApplyUnpinSelected() override { Log("c", "ApplyUnpinSelected"); }
    void ApplyClearAllPins() override { Log("c", "ApplyClearAllPins"); }
    // The side is logged as the bare number. By the catalogue rows 0, 1 and 2 are left, right and
    // centre in U, and 3, 4 and 5 are bottom, top and centre in V.
    void AlignShells(int side) override { Log("c", "AlignShells", Num(side)); }
    void AlignShellBySelectedEdges(bool h) override { Log("c", "AlignShellBySelectedEdges", B(h)); }
    void StackSelectedIslands() override { Log("c", "StackSelectedIslands"); }
    void AlignElements(int side) override { Log("c", "AlignElements", Num(side)); }
    void FlipSelectedUV(bool u, bool v, bool m) override {
        Log("c", "FlipSelectedUV", B(u) + ", " + B(v) + ", " + B(m));
    }
    void FitSelectedUVTo01() override { Log("c", "FitSelectedUVTo01"); }
    void RotateSelectedUV(float deg) override { Log("c", "RotateSelectedUV", Num(deg)); }
    void MoveSelectedUDIM(int du, int dv) override { Log("c", "MoveSelectedUDIM", Num(du) + ", " + Num(dv)); }
    void ScaleNonSquareAspect(float su, float sv, int pivot) override {
        Log("c", "ScaleNonSquareAspect", Num(su) + ", " + Num(sv) + ", " + Num(pivot));
    }
    void SelectSimilarIslands(float tol) override { Log("c", "SelectSimilarIslands", Num(tol)); }
    void StackSimilarIslands(float tol, bool g) override { Log("c", "StackSimilarIslands", Num(tol) + ", " + B(g)); }
    void MatchAndFoldMirroredGeometry(float tol, bool g) override {
        Log("c", "MatchAndFoldMirroredGeometry", Num(tol) + ", " + B(g));
    }
    void SnapTopologyPointEdge() override { Log("c", "SnapTopologyPointEdge"); }
    void SnapSharedEdgeModularStack() override { Log("c", "SnapSharedEdgeModularStack"); }
    void OffsetStackedDuplicates(int du, int dv) override {
        Log("c", "OffsetStackedDuplicates", Num(du) + ", " + Num(dv));
    }
    void RestoreBakedOffsets() override { Log("c", "RestoreBakedOffsets"); }
    void ShelveDuplicatesToUDIM(int tile) override { Log("c", "ShelveDuplicatesToUDIM", Num(tile)); }
    void ToggleLockSelectedIslandsTransformTD() override { Log("c", "ToggleLockSelectedIslandsTransformTD"); }
    void UnlockAllIslandsTransformTD() override { Log("c", "UnlockAllIslandsTransformTD"); }
    void CreateStackGroupFromSelection(const char* name, bool linked, bool lock) override {
        Log("c", "CreateStackGroupFromSelection", Str(name) + ", " + B(linked) + ", " + B(lock));
    }
    // Hands out the live vector, so references to its elements taken before RemoveStackGroup may
    // no longer be valid after it.
    const std::vector<UVStackGroup>& StackGroups() const override { return groups; }
    int32_t IsolatedStackGroup() const override { return isolated_group; }
    void SelectStackGroup(int32_t id) override { Log("c", "SelectStackGroup", Num(id)); }
    void ToggleGroupLockStack(int32_t id) override { Log("c", "ToggleGroupLockStack", Num(id)); }
    void ToggleGroupLockTransformTD(int32_t id) override { Log("c", "ToggleGroupLockTransformTD", Num(id)); }
    void IsolateStackGroup(int32_t id) override { Log("c", "IsolateStackGroup", Num(id)); }
    // Besides logging, this takes the group out of the list, so a caller that walks StackGroups
    // afterwards sees it gone. An id that is not in the list changes nothing but still leaves an
    // entry.
    void RemoveStackGroup(int32_t id) override {
        Log("c", "RemoveStackGroup", Num(id));
        std::erase_if(groups, [id](const UVStackGroup& g) { return g.id == id; });
    }
    // Logged before the answer is given, so a measurement of 0 or NaN is still visible as a call.
    float MeasureTexelDensity() override {
        Log("c", "MeasureTexelDensity");
        return measured_td;
    }
    void ApplyTexelDensity(float t) override { Log("c", "ApplyTexelDensity", Num(t)); }
    void SetTexelDensityReference(float t) override { Log("c", "SetTexelDensityReference", Num(t)); }
    // No live-wire path: a point to take back only when a case sets one.
    bool live_wire_point = false;
    // The answer decides how far an undo goes: with false, the undo operator asks the 3D view next
    // and then calls Undo, which is the sequence its catalogue row expects.
    bool UndoLastLiveWirePoint() override {
        Log("c", "UndoLastLiveWirePoint");
        return live_wire_point;
    }
    void CancelLiveWire() override { Log("c", "CancelLiveWire"); }
    // std::to_string keeps all digits here, where Num would shorten 1048576 to "1.04858e+06".
    void SetUVSetTextureResolution(uint32_t w, uint32_t h) override {
        Log("c", "SetUVSetTextureResolution", std::to_string(w) + ", " + std::to_string(h));
    }
    void MarkUVsOnlyDirty(bool keep, bool fast) override { Log("c", "MarkUVsOnlyDirty", B(keep) + ", " + B(fast)); }
    void AddNewEmptyUVChannel(const char* name) override { Log("c", "AddNewEmptyUVChannel", Str(name)); }
    void AddDuplicateUVChannel(const char* name) override { Log("c", "AddDuplicateUVChannel", Str(name)); }
    void RemoveActiveUVChannel() override { Log("c", "RemoveActiveUVChannel"); }
    void MoveActiveUVChannel(int d) override { Log("c", "MoveActiveUVChannel", Num(d)); }
    void ClearUVChannel(uint32_t i) override { Log("c", "ClearUVChannel", Num(i)); }
    uint32_t ActiveUVSetIndex() const override { return active_set; }
    void ShowAllObjects() override { Log("c", "ShowAllObjects"); }
    void IsolateObject(uint32_t i) override { Log("c", "IsolateObject", Num(i)); }
    uint32_t ActiveObjectIndex() const override { return active_object; }
    // The UV sets panel reads these; tests fill them.
    std::vector<std::string> set_names{"UVMap"};
    // Independent of active_set and set_names: SwitchUVSetByName and RenameGlobalUVSet only log,
    // so a test that needs the three to agree sets them itself.
    std::string active_set_name = "UVMap";
    SharedMesh mesh;
    const std::vector<std::string>& GetCachedUniqueUVSetNames() const override { return set_names; }
    const std::string& GetCachedActiveUVSetName() const override { return active_set_name; }
    const SharedMesh& Mesh() const override { return mesh; }
    // Names given as std::string are logged bare, without the quotes that Str puts around the
    // const char* ones.
    void SwitchUVSetByName(const std::string& n) override { Log("c", "SwitchUVSetByName", n); }
    void RenameGlobalUVSet(const std::string& a, const std::string& b) override {
        Log("c", "RenameGlobalUVSet", a + ", " + b);
    }
    void MoveGlobalUVSet(const std::string& n, bool up) override { Log("c", "MoveGlobalUVSet", n + ", " + B(up)); }
    void DuplicateUVSetByName(const std::string& n) override { Log("c", "DuplicateUVSetByName", n); }
    void DeleteUVSetByName(const std::string& n) override { Log("c", "DeleteUVSetByName", n); }
    // The cast makes the conversion from size_t to double explicit; small indices print as plain
    // integers.
    void SwitchObjectUVChannel(size_t o, uint32_t set) override {
        Log("c", "SwitchObjectUVChannel", Num(static_cast<double>(o)) + ", " + Num(set));
    }
    void SetObjectVisibility(size_t o, bool v) override {
        Log("c", "SetObjectVisibility", Num(static_cast<double>(o)) + ", " + B(v));
    }
    void SetObjectLocked(size_t o, bool l) override {
        Log("c", "SetObjectLocked", Num(static_cast<double>(o)) + ", " + B(l));
    }
    void SetActiveObject(uint32_t o) override { Log("c", "SetActiveObject", Num(o)); }
    void MarkDirty() override { Log("c", "MarkDirty"); }
    // The snapshot itself is dropped, so tests can check that a step was recorded and when, but
    // not what it held.
    void RecordSelectionStep(const SelectionUndoSnapshot&) override {
        ++record_steps;
        Log("c", "RecordSelectionStep");
    }
    void MarkSelectionDirty() override { Log("c", "MarkSelectionDirty"); }
    void CollectSelectedUVLoops() override { Log("c", "CollectSelectedUVLoops"); }
    void ToggleIsolateAction() override { Log("c", "ToggleIsolateAction"); }
    void IsolateSelectedAction() override { Log("c", "IsolateSelectedAction"); }
    void HideSelectedAction() override { Log("c", "HideSelectedAction"); }
    void ShowAllHiddenAction() override { Log("c", "ShowAllHiddenAction"); }
    void Undo() override { Log("c", "Undo"); }
    void Redo() override { Log("c", "Redo"); }
    void FrameSelected() override { Log("c", "FrameSelected"); }
    void FrameAll() override { Log("c", "FrameAll"); }
    void ZoomAtCenter(float f) override { Log("c", "ZoomAtCenter", Num(f)); }
    void ResetView() override { Log("c", "ResetView"); }
    void SetUVOverlayMode(int m) override { Log("c", "SetUVOverlayMode", Num(m)); }
    int WireframeMode() const override { return wireframe; }
    // The mode is stored as well as logged, because the toggle reads WireframeMode to pick the
    // next one; without the store a second toggle would repeat the first.
    void SetWireframeMode(int m) override {
        wireframe = m;
        Log("c", "SetWireframeMode", Num(m));
    }
    bool ShowIslandBorders() const override { return borders; }
    void SetShowIslandBorders(bool on) override {
        borders = on;
        Log("c", "SetShowIslandBorders", B(on));
    }
    bool InspectorOpen() const override { return inspector; }
    // Stored for the same reason as the wireframe mode: two runs of uv_inspector must end closed
    // again.
    void SetInspectorOpen(bool open) override {
        inspector = open;
        Log("c", "SetInspectorOpen", B(open));
    }
    void RequestSendToHost() override { Log("c", "RequestSendToHost"); }
    int hint = 0;
    size_t bake_offsets = 0;
    size_t locked_islands = 0;
    bool hidden = false;
    int NextStepHint() const override { return hint; }
    size_t BakeOffsetCount() const override { return bake_offsets; }
    size_t LockedIslandCount() const override { return locked_islands; }
    bool HasHiddenGeometry() const override { return hidden; }
    void StraightenSelectedShell() override { Log("c", "StraightenSelectedShell"); }
    void MoveUDIMOffset(float du, float dv) override { Log("c", "MoveUDIMOffset", Num(du) + ", " + Num(dv)); }
    void PackSelectedToOthers() override { Log("c", "PackSelectedToOthers"); }

    // The 3D view's calls, reached through View3DRecorder (its framing
    // calls share the canvas' names).
    void UpdateSelectionVisuals() { Log("v", "UpdateSelectionVisuals"); }
    // Not an override: the 3D view's methods live here under their own names and View3DRecorder
    // forwards to them.
    void UpdateUVMetrics(bool fast) { Log("v", "UpdateUVMetrics", B(fast)); }
    void CenterOrbitOnMesh() { Log("v", "CenterOrbitOnMesh"); }
    bool XRay() const { return xray; }
    void SetXRay(bool on) {
        xray = on;
        Log("v", "SetXRay", B(on));
    }
    void SetOverlayMode(int m) { Log("v", "SetOverlayMode", Num(m)); }
    void SetViewPreset(int p) { Log("v", "SetViewPreset", Num(p)); }
    void Zoom(float f) { Log("v", "Zoom", Num(f)); }

    // OperatorSelection
    SelectionUndoSnapshot Capture() const override {
        // Capture is const in the interface but has to append to the log, hence the cast. It is
        // defined behaviour only while the Recorder object itself is not declared const.
        const_cast<Recorder*>(this)->Log("s", "Capture");
        return {};
    }
    void Restore(const SelectionUndoSnapshot&) override { Log("s", "Restore"); }
    // Enum values are logged as their integers, so vertex mode reads "s.SetElementMode(1, true)";
    // renumbering the enum changes the expected texts.
    void SetElementMode(SelectionElement m, bool d) override {
        Log("s", "SetElementMode", Num(static_cast<int>(m)) + ", " + B(d));
    }
    void SetShapeTool(SelectionShape sh) override { Log("s", "SetShapeTool", Num(static_cast<int>(sh))); }
    void SetBoxSelectMode(BoxSelectMode m) override { Log("s", "SetBoxSelectMode", Num(static_cast<int>(m))); }
    void SelectAll() override { Log("s", "SelectAll"); }
    void DeselectAll() override { Log("s", "DeselectAll"); }
    void InvertSelection() override { Log("s", "InvertSelection"); }
    void ConvertSelectionToLoops(bool t) override { Log("s", "ConvertSelectionToLoops", B(t)); }
    void ConvertSelectionToRings(bool t) override { Log("s", "ConvertSelectionToRings", B(t)); }
};

// The 3D view, logged under "v" by the recorder.
class View3DRecorder : public OperatorView3D {
public:
    // Keeps a reference and no copy, so the recorder must be constructed first.
    explicit View3DRecorder(Recorder& r) : r_(r) {}
    void UpdateSelectionVisuals() override { r_.UpdateSelectionVisuals(); }
    void UpdateUVMetrics(bool fast) override { r_.UpdateUVMetrics(fast); }
    // Logs directly under "v": calling the recorder's own FrameSelected would write
    // "c.FrameSelected()" and hide which target was asked.
    void FrameSelected() override { r_.Log("v", "FrameSelected"); }
    void FrameAll() override { r_.Log("v", "FrameAll"); }
    void CenterOrbitOnMesh() override { r_.CenterOrbitOnMesh(); }
    bool XRay() const override { return r_.XRay(); }
    void SetXRay(bool on) override { r_.SetXRay(on); }
    void SetOverlayMode(int m) override { r_.SetOverlayMode(m); }
    void SetViewPreset(int p) override { r_.SetViewPreset(p); }
    void Zoom(float f) override { r_.Zoom(f); }
    // The 3D view never has a point to take back here, so an undo passes on to the canvas.
    bool UndoLastLiveWirePoint() override {
        r_.Log("v", "UndoLastLiveWirePoint");
        return false;
    }
    void CancelLiveWire() override { r_.Log("v", "CancelLiveWire"); }
    // The renderer queries answer from these fields.
    bool has_renderer = true;
    // These answers belong to this object, so assigning a fresh Recorder does not reset them.
    RendererTexture albedo, normal;
    size_t unique_textures = 0;
    uint32_t max_res = 0;
    bool HasRenderer() const override { return has_renderer; }
    RendererTexture AlbedoThumbnail() const override { return albedo; }
    RendererTexture NormalMap() const override { return normal; }
    size_t UniqueMaterialTextureCount() const override { return unique_textures; }
    uint32_t EffectiveMaterialMaxRes() const override { return max_res; }
    // The null check guards the read of the name; clearing the material is logged as
    // "v.ApplyMaterialAsset(null)".
    void ApplyMaterialAsset(const io::MaterialAsset* m) override {
        r_.Log("v", "ApplyMaterialAsset", m != nullptr ? m->name : "null");
    }
    void RecomputeAndUploadTangents() override { r_.Log("v", "RecomputeAndUploadTangents"); }

private:
    // Stays bound to the same object when a test assigns a new Recorder to it, since assignment
    // replaces the contents and not the address.
    Recorder& r_;
};

}  // namespace vesk_uv::test
