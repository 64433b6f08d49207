// The selection tools' helpers beyond plain picks: the box corners' seam
// snap, the shortest-path and Planar Angle previews under the pointer, and
// Target Weld (drag a seam edge onto its partner side and let go to weld).

#include <imgui.h>

#include <cmath>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"

namespace {

constexpr uint32_t kNone = SelectionState::kNone;
// How near the mouse must come to the target side for a Target Weld.
constexpr float kTargetWeldReachPx = 35.0f;

}  // namespace

// The shared visibility test for previews and highlights. An index past the mesh counts as not
// shown, but a flag array too short to hold the polygon counts as not hidden. The two flags are
// independent, and either one hides it.
bool PolyShown(const UVCanvas& canvas, uint32_t poly) {
    if (!canvas.Selection() || poly >= canvas.Mesh().P) return false;
    const SelectionState& sel = *canvas.Selection();
    if (poly < sel.poly_hidden.size() && sel.poly_hidden[poly]) return false;
    return !(poly < sel.poly_object_hidden.size() && sel.poly_object_hidden[poly]);
}

bool SnapBoxCornerToSeam(UVCanvas& canvas, const ImVec2& mouse, const ImVec2& origin) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    unsigned vertex = 0;
    ImVec2 uv;
    bool end = false;
    // On a miss only snap_valid changes and the other snap fields keep their older values, so read
    // them only while snap_valid is true.
    win.pointer.wire.snap_valid = canvas.FindBestSeamSnap2D(mouse, origin, 13.0f, true, vertex, uv, end);
    if (!win.pointer.wire.snap_valid) return false;
    win.pointer.wire.snap_uv = {uv.x, uv.y};
    win.pointer.wire.snap_end = end;
    win.pointer.wire.snap_vertex = vertex;
    return true;
}

void ClearPathPreviews(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.pointer.hover_preview_edges.clear();
    win.pointer.hover_preview_polys.clear();
    // The targets must be reset along with the lists. UpdatePathPreviews searches only when the
    // target changes, so a remembered target with an emptied list would leave the preview blank
    // while the pointer stays on that element.
    win.pointer.path_preview_edge_target = win.pointer.path_preview_poly_target = -1;
}

// Keeps at most one of the two previews alive: each branch empties the other's list and returns,
// and reaching the end clears both. The path search runs only when the hovered element changes,
// not on every call.
void UpdatePathPreviews(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (!canvas.Selection()) return;
    SelectionState& sel = *canvas.Selection();
    const ImGuiIO& io = ImGui::GetIO();
    // Without a settings record the path mode counts as on.
    const bool pathMode = canvas.Settings() ? canvas.Settings()->edge_shortest_path_mode : true;
    const bool blocked = sel.shape_tool == SelectionShape::Wire || win.pointer.pointer_dragged || win.transform.modal_transform_mode != 0 ||
                         win.transform.active_gizmo_handle != 0 || io.KeyCtrl || io.KeyAlt;
    const bool wanted = !blocked && sel.shape_tool == SelectionShape::Box && io.KeyShift && pathMode;
    const SharedMesh& mesh = canvas.Mesh();
    // A path needs a start as well as an end, so both an anchor and a live selection are required.
    if (wanted && sel.element_mode == SelectionElement::Edge && win.pointer.hover_edge >= 0 &&
        sel.path_anchor_edge != kNone && sel.selected_edge_count != 0) {
        win.pointer.hover_preview_polys.clear();
        win.pointer.path_preview_poly_target = -1;
        if (win.pointer.path_preview_edge_target != win.pointer.hover_edge) {
            win.pointer.path_preview_edge_target = win.pointer.hover_edge;
            // A failed search empties the list but keeps the target, so it is not tried again
            // while the pointer rests on the same edge.
            if (!sel.PreviewEdgeShortestPath(uint32_t(win.pointer.hover_edge), mesh, win.pointer.hover_preview_edges))
                win.pointer.hover_preview_edges.clear();
        }
        return;
    }
    if (wanted && sel.element_mode == SelectionElement::Face && win.pointer.hover_poly >= 0 &&
        sel.path_anchor_poly != kNone && sel.selected_poly_count != 0) {
        win.pointer.hover_preview_edges.clear();
        win.pointer.path_preview_edge_target = -1;
        if (win.pointer.path_preview_poly_target != win.pointer.hover_poly) {
            win.pointer.path_preview_poly_target = win.pointer.hover_poly;
            if (!sel.PreviewFaceShortestPath(uint32_t(win.pointer.hover_poly), mesh, win.pointer.hover_preview_polys))
                win.pointer.hover_preview_polys.clear();
        }
        return;
    }
    ClearPathPreviews(canvas);
}

void UpdateAnglePreview(UVCanvas& canvas, const ImVec2& pointerUV, bool gestureRunning) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (!canvas.Selection()) return;
    SelectionState& sel = *canvas.Selection();
    if (sel.shape_tool != SelectionShape::Angle) {
        win.pointer.angle_preview.clear();
        win.pointer.angle_preview_seed = -1;
        return;
    }
    // During a gesture the last preview stays exactly as it was, whatever the pointer passes over.
    if (gestureRunning) return;
    const SharedMesh& mesh = canvas.Mesh();
    const uint32_t seed = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, &sel);
    if (seed == kNone || seed >= mesh.P) {
        win.pointer.angle_preview.clear();
        win.pointer.angle_preview_seed = -1;
        return;
    }
    const float angle = canvas.Settings() ? canvas.Settings()->planar_angle_threshold : sel.angle_threshold_deg;
    const int fill = canvas.Settings() ? canvas.Settings()->angle_fill_holes_threshold : 15;
    // Recomputes only when the seed or one of the two settings changed. Exact float comparison
    // works because the remembered angle is a plain copy of the value used. An empty result never
    // counts as cached.
    if (int32_t(seed) == win.pointer.angle_preview_seed && angle == win.pointer.angle_preview_angle && fill == win.pointer.angle_preview_fill &&
        !win.pointer.angle_preview.empty())
        return;
    win.pointer.angle_preview = sel.GetPolysByAngle(seed, angle, mesh, fill);
    win.pointer.angle_preview_seed = int32_t(seed);
    win.pointer.angle_preview_angle = angle;
    win.pointer.angle_preview_fill = fill;
}

void ResetTargetWeld(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas); win.pointer.tweld = UVCanvas::TargetWeldState{}; }

void TargetWeldPress(UVCanvas& canvas, const ImVec2& pointerUV) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    // Reset comes before any early return, so a press that hits no edge cannot leave an earlier
    // drag's edge behind.
    ResetTargetWeld(canvas);
    if (!canvas.Selection()) return;
    const SelectionState& sel = *canvas.Selection();
    const SharedMesh& mesh = canvas.Mesh();
    uint32_t a = kNone, b = kNone;
    // The pick reach of 16 px is turned into UV units: at a zoom of 800 it is 0.02. The floor on
    // zoom prevents a division by zero.
    SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 16.0f / std::max(win.view.camera.zoom, 1e-4f), mesh, a, b, -1,
                                &sel);
    if (a == kNone || a >= mesh.L || a >= sel.loop_edge.size()) return;
    const uint32_t edge = sel.loop_edge[a];
    if (edge >= mesh.E) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    win.pointer.tweld.source_edge = int32_t(edge);
    win.pointer.tweld.press = {m.x, m.y};
    // Takes the first other face corner on the same edge as the partner side, then stops. If the
    // edge has corners 5 and 18 and 5 was picked, the target runs from 18 to loop_next[18]. An
    // edge with a single corner leaves the target as the reset set it.
    for (uint32_t c : sel.GetEdgeLoops(edge)) {
        if (c == a) continue;
        if (c < mesh.L && c < sel.loop_next.size() && sel.loop_next[c] < mesh.L) {
            win.pointer.tweld.target_a = int32_t(c);
            win.pointer.tweld.target_b = int32_t(sel.loop_next[c]);
        }
        break;
    }
}

void TargetWeldDrag(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (win.pointer.tweld.source_edge < 0 || win.pointer.tweld.target_a < 0 || win.pointer.tweld.target_b < 0) return;
    const SharedMesh& mesh = canvas.Mesh();
    const uint32_t a = uint32_t(win.pointer.tweld.target_a), b = uint32_t(win.pointer.tweld.target_b);
    if (2ull * std::max(a, b) + 1 >= mesh.uvs.size()) return;
    // Uses the origin stored in the window state, since the caller passes none; it must match the
    // one the canvas was drawn with for the distance to be right.
    const ImVec2 o(win.view.canvas_origin[0], win.view.canvas_origin[1]);
    const ImVec2 pa = win.view.camera.UVToScreen(mesh.uvs[2ull * a], mesh.uvs[2ull * a + 1], o);
    const ImVec2 pb = win.view.camera.UVToScreen(mesh.uvs[2ull * b], mesh.uvs[2ull * b + 1], o);
    const ImVec2 m = ImGui::GetIO().MousePos;
    // The distance is to the segment, not to its endless line, and the limit itself does not
    // count. For a target from (100,100) to (200,100), a mouse at (150,130) is 30 px away and
    // hits, while (150,135) misses.
    win.pointer.tweld.over_target = SelectionShapes::DistPointToSegment2D(m.x, m.y, pa.x, pa.y, pb.x, pb.y) < kTargetWeldReachPx;
}

void TargetWeldRelease(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    // Both values are copied out before the reset wipes them. A negative edge turns huge in the
    // cast, but weld is then false and the function returns before using it.
    const bool weld = win.pointer.tweld.over_target && win.pointer.tweld.source_edge >= 0;
    const uint32_t edge = uint32_t(win.pointer.tweld.source_edge);
    // Runs ahead of the checks, so a release ends the drag even when the weld is refused.
    ResetTargetWeld(canvas);
    // A pack running or waiting would lay its layout over the weld.
    if (!weld || !canvas.Selection() || canvas.IsEditBusy() || edge >= canvas.Mesh().E) return;
    CommitProfileScope profile("TargetWeld");
    // Must precede the weld, so that the undo step holds the layout as it was before.
    canvas.PushUndo(false);
    canvas.Selection()->TargetWeldEdge(canvas.Mesh(), edge, true);
    WeldTail(canvas);
    canvas.SetStatus("Target Welded Edge #%u", edge);
    canvas.NotifyBridgeActionCommitted(PLYRA_ACTION_WELD_SEAMS);
}
