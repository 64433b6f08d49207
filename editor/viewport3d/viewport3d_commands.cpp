// The keyboard block of the 3D view: Escape cancels a running job or the
// live wire; the cut and weld keys edit seams on the shared mesh in one
// fixed order (undo step, edit, live-wire reset, batched refresh, editor and
// bridge notification), each inside one commit-profiled action.
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/selection/selection_state.h"
#include "diag/commit_profiler.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/settings/input_bindings.h"
#include "ui/settings/key_codes.h"

namespace {

bool KeyPressed(int key, bool repeat) { return ImGui::IsKeyPressed(vesk_uv::keys::KeyCodeToGlfwKey(key), repeat); }

class ProfiledAction {
public:
    explicit ProfiledAction(const char* name) { vesk_uv::CommitProfiler::BeginAction(name); }
    ~ProfiledAction() { vesk_uv::CommitProfiler::EndAction(); }
    ProfiledAction(const ProfiledAction&) = delete;
    ProfiledAction& operator=(const ProfiledAction&) = delete;
};

}  // namespace

bool Viewport3D::EditorShowsSameMesh() const {
    // The very object, not merely one of equal size: a different mesh of
    // the same vertex count must not reach the editor or the bridge.
    return canvas && canvas->MeshPtr() && canvas->MeshPtr().get() == mesh.get() && canvas->MeshPtr()->V == mesh->V;
}

void Viewport3D::ResetLiveWireForEdit() {
    if (!selection) return;
    const bool wire = selection->shape_tool == SelectionShape::Wire &&
                      (selection->element_mode == SelectionElement::Vertex ||
                       selection->element_mode == SelectionElement::Edge);
    if (!wire) return;
    selection->path_solver.ResetStart();
    liveWireHoverPathEdges.clear();
    liveWireHoverPathVerts.clear();
    liveWireEditWaypoints = false;
    selection->live_wire_edit_waypoints = 0;
}

void Viewport3D::RefreshAfterSeamEdit(bool weld) {
    const bool same = EditorShowsSameMesh();
    {
        vesk_uv::render::ScopedUploadBatch batch(graphicsContext);
        if (same) {
            canvas->OnExternalSeamOrUVEdit(weld);
            if (weld) uvMetricsDirty = true;
        }
        UpdateBordersVisuals();
        UpdateSelectionVisuals();
    }
    if (same && !weld) canvas->NotifyBridgeActionCommitted(PLYRA_ACTION_CUT_SEAMS);
}

bool Viewport3D::EditorRefusesEdits() const {
    // A final pack that runs or waits to land, a 2D drag or another view's
    // job holds the document: an edit now would be lost or overwritten.
    return canvas && canvas->IsEditBusy();
}

void Viewport3D::Cut3D() {
    if (EditorRefusesEdits()) return;
    SelectionState& s = *selection;
    const bool any = s.selected_poly_count > 0 || s.selected_vert_count > 0 || s.selected_edge_count > 0;
    int32_t target = -1;
    if (!any) {
        if (s.element_mode != SelectionElement::Edge || hoverEdge < 0 || uint32_t(hoverEdge) >= mesh->E) return;
        target = hoverEdge;
    }
    ProfiledAction action("Cut3D");
    Trace("Cut3D");
    if (canvas) canvas->PushUndo(false);
    if (!any) s.SelectEdge(uint32_t(target), true);
    s.CutSelection(*mesh);
    ResetLiveWireForEdit();
    s.DeselectAll();
    s.path_anchor_edge = SelectionState::kNone;
    s.path_anchor_poly = SelectionState::kNone;
    pathPreviewEdges.clear();
    pathPreviewFaces.clear();
    pathPreviewEdgeTarget = pathPreviewFaceTarget = -1;
    RefreshAfterSeamEdit(false);
}

void Viewport3D::Weld3D() {
    if (EditorRefusesEdits()) return;
    SelectionState& s = *selection;
    const ImGuiIO& io = ImGui::GetIO();
    const bool any = s.selected_poly_count > 0 || s.selected_vert_count > 0 || s.selected_edge_count > 0;
    int32_t edge = hoverEdge;
    int32_t hitPoly = -1;
    // One ray gives both the edge under the cursor and its polygon (the
    // polygon stays -1 when the hovered edge is taken).
    if (edge < 0) {
        const Viewport3DPickRay ray = CastPickRay(frameMouse);
        edge = PickEdgeWithRay(frameMouse, ray, mesh->E <= 250000u);
        hitPoly = ray.hit ? ray.poly : -1;
    }
    const bool edgeValid = edge >= 0 && uint32_t(edge) < mesh->E;
    const bool polyValid = hitPoly >= 0 && uint32_t(hitPoly) < mesh->P;
    const bool magnet = s.weld_mode == WeldMode::Magnet && !io.KeyShift;
    if (!magnet && !any && !edgeValid && !polyValid) return;

    ProfiledAction action("Weld3D");
    Trace("Weld3D");
    // The step is kept only when something was welded.
    std::optional<UndoState> before;
    if (canvas) before = canvas->CaptureUndoStep(false);
    std::vector<uint32_t> islands;
    bool relaxIslands = false;
    bool welded = false;
    auto selectHitIsland = [&] {
        const uint32_t island = s.GetPolyIsland(uint32_t(hitPoly));
        if (island != SelectionState::kNone) s.SelectIslandById(island, true);
    };
    if (magnet) {
        if (!any && polyValid) {
            selectHitIsland();
            welded = s.WeldMagnet(*mesh, &islands);
            s.DeselectAll();
        } else {
            welded = s.WeldMagnet(*mesh, &islands);
        }
    } else if (any) {
        const bool edgesSelected = s.selected_edge_count > 0;
        if (io.KeyShift || !edgesSelected) {
            const bool ok = s.WeldIslands(*mesh, &islands);
            relaxIslands = ok && !islands.empty();
            welded = ok || s.WeldSelection(*mesh);
        } else {
            welded = s.WeldSelection(*mesh);
        }
    } else if (edgeValid) {
        welded = s.WeldSingleEdge(*mesh, uint32_t(edge), -1);
    } else {
        selectHitIsland();
        welded = s.WeldIslands(*mesh, &islands);
        relaxIslands = welded && !islands.empty();
        s.DeselectAll();
    }
    if (!welded) {
        UpdateSelectionVisuals();
        if (canvas && EditorShowsSameMesh()) canvas->SetStatus("Nothing to weld");
        return;
    }
    if (canvas && before) canvas->PushCapturedUndoStep(std::move(*before));
    ResetLiveWireForEdit();
    RefreshAfterSeamEdit(true);
    if (!EditorShowsSameMesh()) return;
    if (relaxIslands) {
        // Relax the welded islands in the background; the job tells the
        // bridge when it lands.
        std::vector<uint32_t> polys;
        for (uint32_t island : islands)
            if (island < s.island_polys.size())
                polys.insert(polys.end(), s.island_polys[island].begin(), s.island_polys[island].end());
        canvas->MarkSlimDirty();
        canvas->OptimizeSLIMPolys(15, true, polys, false, true);
    } else {
        canvas->NotifyBridgeActionCommitted(PLYRA_ACTION_WELD_SEAMS);
    }
}

void Viewport3D::HandleCommandKeys(bool hovered) {
    if (!hovered) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool job = canvas && canvas->JobRunning();
    if (job) {
        if (!io.WantTextInput && KeyPressed(vesk_uv::keys::Escape, true)) {
            canvas->CancelAsyncCompute();
            escapeConsumed = true;
        }
        return;
    }
    if (io.WantTextInput || !selection) return;
    const bool wire = selection->shape_tool == SelectionShape::Wire &&
                      (selection->element_mode == SelectionElement::Vertex ||
                       selection->element_mode == SelectionElement::Edge);
    if (wire && KeyPressed(vesk_uv::keys::Escape, true)) LiveWireEscapeKey();
    // Shift+R relaxes on the editor: a fixed key, not a rebindable one.
    if (canvas && io.KeyShift && !io.KeyCtrl && !io.KeyAlt && KeyPressed(vesk_uv::keys::R, false))
        canvas->RelaxARAP(0);
    const bool capture = settings && (settings->rebinding_hotkey >= 0 || settings->rebinding_mouse_slot >= 0);
    if (capture) return;
    const vesk_uv::KeyBind cut = settings ? settings->hotkeys[vesk_uv::CutSeam] : vesk_uv::KeyBind{vesk_uv::keys::C};
    const vesk_uv::KeyBind weld =
        settings ? settings->hotkeys[vesk_uv::WeldSeam] : vesk_uv::KeyBind{vesk_uv::keys::W};
    if (cut.IsTriggered(io, false)) Cut3D();
    if (weld.IsTriggered(io, false)) Weld3D();
}
