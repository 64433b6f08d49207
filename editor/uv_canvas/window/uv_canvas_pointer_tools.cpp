// The selection tools' helpers beyond plain picks: the box corners' seam
// snap, the shortest-path and Planar Angle previews under the pointer, and
// Target Weld (drag a seam edge onto its partner side and let go to weld).

#include <imgui.h>

#include <cmath>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"

namespace {

constexpr uint32_t kNone = SelectionState::kNone;
// How near the mouse must come to the target side for a Target Weld.
constexpr float kTargetWeldReachPx = 35.0f;

}  // namespace

bool UVCanvas::PolyShown(uint32_t poly) const {
    if (!Selection() || poly >= Mesh().P) return false;
    const SelectionState& sel = *Selection();
    if (poly < sel.poly_hidden.size() && sel.poly_hidden[poly]) return false;
    return !(poly < sel.poly_object_hidden.size() && sel.poly_object_hidden[poly]);
}

bool UVCanvas::SnapBoxCornerToSeam(const ImVec2& mouse, const ImVec2& origin) {
    unsigned vertex = 0;
    ImVec2 uv;
    bool end = false;
    win_.pointer.wire.snap_valid = FindBestSeamSnap2D(mouse, origin, 13.0f, true, vertex, uv, end);
    if (!win_.pointer.wire.snap_valid) return false;
    win_.pointer.wire.snap_uv = {uv.x, uv.y};
    win_.pointer.wire.snap_end = end;
    win_.pointer.wire.snap_vertex = vertex;
    return true;
}

void UVCanvas::ClearPathPreviews() {
    win_.pointer.hover_preview_edges.clear();
    win_.pointer.hover_preview_polys.clear();
    win_.pointer.path_preview_edge_target = win_.pointer.path_preview_poly_target = -1;
}

void UVCanvas::UpdatePathPreviews() {
    if (!Selection()) return;
    SelectionState& sel = *Selection();
    const ImGuiIO& io = ImGui::GetIO();
    const bool pathMode = Settings() ? Settings()->edge_shortest_path_mode : true;
    const bool blocked = sel.shape_tool == SelectionShape::Wire || win_.pointer.pointer_dragged || win_.transform.modal_transform_mode != 0 ||
                         win_.transform.active_gizmo_handle != 0 || io.KeyCtrl || io.KeyAlt;
    const bool wanted = !blocked && sel.shape_tool == SelectionShape::Box && io.KeyShift && pathMode;
    const SharedMesh& mesh = Mesh();
    if (wanted && sel.element_mode == SelectionElement::Edge && win_.pointer.hover_edge >= 0 &&
        sel.path_anchor_edge != kNone && sel.selected_edge_count != 0) {
        win_.pointer.hover_preview_polys.clear();
        win_.pointer.path_preview_poly_target = -1;
        if (win_.pointer.path_preview_edge_target != win_.pointer.hover_edge) {
            win_.pointer.path_preview_edge_target = win_.pointer.hover_edge;
            if (!sel.PreviewEdgeShortestPath(uint32_t(win_.pointer.hover_edge), mesh, win_.pointer.hover_preview_edges))
                win_.pointer.hover_preview_edges.clear();
        }
        return;
    }
    if (wanted && sel.element_mode == SelectionElement::Face && win_.pointer.hover_poly >= 0 &&
        sel.path_anchor_poly != kNone && sel.selected_poly_count != 0) {
        win_.pointer.hover_preview_edges.clear();
        win_.pointer.path_preview_edge_target = -1;
        if (win_.pointer.path_preview_poly_target != win_.pointer.hover_poly) {
            win_.pointer.path_preview_poly_target = win_.pointer.hover_poly;
            if (!sel.PreviewFaceShortestPath(uint32_t(win_.pointer.hover_poly), mesh, win_.pointer.hover_preview_polys))
                win_.pointer.hover_preview_polys.clear();
        }
        return;
    }
    ClearPathPreviews();
}

void UVCanvas::UpdateAnglePreview(const ImVec2& pointerUV, bool gestureRunning) {
    if (!Selection()) return;
    SelectionState& sel = *Selection();
    if (sel.shape_tool != SelectionShape::Angle) {
        win_.pointer.angle_preview.clear();
        win_.pointer.angle_preview_seed = -1;
        return;
    }
    if (gestureRunning) return;
    const SharedMesh& mesh = Mesh();
    const uint32_t seed = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, &sel);
    if (seed == kNone || seed >= mesh.P) {
        win_.pointer.angle_preview.clear();
        win_.pointer.angle_preview_seed = -1;
        return;
    }
    const float angle = Settings() ? Settings()->planar_angle_threshold : sel.angle_threshold_deg;
    const int fill = Settings() ? Settings()->angle_fill_holes_threshold : 15;
    if (int32_t(seed) == win_.pointer.angle_preview_seed && angle == win_.pointer.angle_preview_angle && fill == win_.pointer.angle_preview_fill &&
        !win_.pointer.angle_preview.empty())
        return;
    win_.pointer.angle_preview = sel.GetPolysByAngle(seed, angle, mesh, fill);
    win_.pointer.angle_preview_seed = int32_t(seed);
    win_.pointer.angle_preview_angle = angle;
    win_.pointer.angle_preview_fill = fill;
}

void UVCanvas::ResetTargetWeld() { win_.pointer.tweld = TargetWeldState{}; }

void UVCanvas::TargetWeldPress(const ImVec2& pointerUV) {
    ResetTargetWeld();
    if (!Selection()) return;
    const SelectionState& sel = *Selection();
    const SharedMesh& mesh = Mesh();
    uint32_t a = kNone, b = kNone;
    SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 16.0f / std::max(win_.view.camera.zoom, 1e-4f), mesh, a, b, -1,
                                &sel);
    if (a == kNone || a >= mesh.L || a >= sel.loop_edge.size()) return;
    const uint32_t edge = sel.loop_edge[a];
    if (edge >= mesh.E) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    win_.pointer.tweld.source_edge = int32_t(edge);
    win_.pointer.tweld.press = {m.x, m.y};
    for (uint32_t c : sel.GetEdgeLoops(edge)) {
        if (c == a) continue;
        if (c < mesh.L && c < sel.loop_next.size() && sel.loop_next[c] < mesh.L) {
            win_.pointer.tweld.target_a = int32_t(c);
            win_.pointer.tweld.target_b = int32_t(sel.loop_next[c]);
        }
        break;
    }
}

void UVCanvas::TargetWeldDrag() {
    if (win_.pointer.tweld.source_edge < 0 || win_.pointer.tweld.target_a < 0 || win_.pointer.tweld.target_b < 0) return;
    const SharedMesh& mesh = Mesh();
    const uint32_t a = uint32_t(win_.pointer.tweld.target_a), b = uint32_t(win_.pointer.tweld.target_b);
    if (2ull * std::max(a, b) + 1 >= mesh.uvs.size()) return;
    const ImVec2 o(win_.view.canvas_origin[0], win_.view.canvas_origin[1]);
    const ImVec2 pa = win_.view.camera.UVToScreen(mesh.uvs[2ull * a], mesh.uvs[2ull * a + 1], o);
    const ImVec2 pb = win_.view.camera.UVToScreen(mesh.uvs[2ull * b], mesh.uvs[2ull * b + 1], o);
    const ImVec2 m = ImGui::GetIO().MousePos;
    win_.pointer.tweld.over_target = SelectionShapes::DistPointToSegment2D(m.x, m.y, pa.x, pa.y, pb.x, pb.y) < kTargetWeldReachPx;
}

void UVCanvas::TargetWeldRelease() {
    const bool weld = win_.pointer.tweld.over_target && win_.pointer.tweld.source_edge >= 0;
    const uint32_t edge = uint32_t(win_.pointer.tweld.source_edge);
    ResetTargetWeld();
    // A pack running or waiting would lay its layout over the weld.
    if (!weld || !Selection() || IsEditBusy() || edge >= Mesh().E) return;
    CommitProfileScope profile("TargetWeld");
    PushUndo(false);
    Selection()->TargetWeldEdge(Mesh(), edge, true);
    WeldTail();
    SetStatus("Target Welded Edge #%u", edge);
    NotifyBridgeActionCommitted(PLYRA_ACTION_WELD_SEAMS);
}
