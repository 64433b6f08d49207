// Pointer selection in the 2D view: hover picks, clicks by element mode and
// modifier, double-click islands, box, lasso and paint gestures, Alt loops
// and rings. Every gesture is one selection undo step and is handed to the
// 3D view.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"

namespace {

constexpr uint32_t kNone = SelectionState::kNone;

}  // namespace

bool UVCanvas::PressIsCameraClaimed() const {
    const ImGuiIO& io = ImGui::GetIO();
    if (!Settings()) return io.KeyAlt;
    for (int slot = 6; slot <= 9; ++slot) {
        const vesk_uv::MouseBind& b = Settings()->cam_mouse[slot];
        if (b.Enabled() && b.button == 0 && vesk_uv::ModifiersMatch(io, b.ctrl, b.shift, b.alt)) return true;
    }
    return false;
}

bool UVCanvas::SelectionGestureActive() const { return win_.pointer.box_active || win_.pointer.lasso_recording || win_.pointer.paint_pending; }

void UVCanvas::ClearHover() {
    win_.pointer.hover_poly = -1;
    win_.pointer.hover_edge = -1;
    win_.pointer.hover_loop = -1;
}

void UVCanvas::ClearPointerGestures() {
    win_.pointer.box_active = win_.pointer.lasso_recording = win_.pointer.pointer_dragged = win_.pointer.camera_dragged = false;
    win_.pointer.lasso_screen.clear();
    win_.pointer.lasso_uv.clear();
    ResetTargetWeld();
}

bool UVCanvas::UpdateHover(const ImVec2& pointerUV, bool hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    bool cameraNav = win_.pointer.camera_dragged || RememberedCameraButton() >= 0;
    if (Settings()) {
        for (int slot = 6; slot <= 9 && !cameraNav; ++slot)
            cameraNav = Settings()->cam_mouse[slot].IsDragging(io, -1.0f);
        if (io.MouseWheel != 0.0f && Settings()->cam_wheel_zoom_enabled) cameraNav = true;
    } else if (io.MouseWheel != 0.0f) {
        cameraNav = true;
    }
    if (cameraNav) {
        ClearHover();
        return false;
    }
    if (win_.pointer.pointer_dragged || win_.transform.modal_transform_mode != 0 || win_.transform.active_gizmo_handle != 0 || !hovered || !Selection()) {
        ClearHover();
        return true;
    }
    const SharedMesh& mesh = Mesh();
    const uint32_t p = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, Selection());
    win_.pointer.hover_poly = p == kNone ? -1 : int32_t(p);
    win_.pointer.hover_edge = win_.pointer.hover_loop = -1;
    if (Selection()->element_mode == SelectionElement::Edge && (mesh.P <= 999999 || win_.view.camera.zoom >= 150.0f)) {
        uint32_t a = kNone, b = kNone;
        SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 12.0f / std::max(win_.view.camera.zoom, 1e-4f), mesh, a, b,
                                    win_.pointer.hover_poly, Selection());
        if (a != kNone && a < Selection()->loop_edge.size()) {
            win_.pointer.hover_loop = int32_t(a);
            win_.pointer.hover_edge = int32_t(Selection()->loop_edge[a]);
        }
    }
    return true;
}

void UVCanvas::ClickSelect(const ImVec2& pointerUV) {
    SelectionState& sel = *Selection();
    const SharedMesh& mesh = Mesh();
    const ImGuiIO& io = ImGui::GetIO();
    const bool shift = io.KeyShift, ctrl = io.KeyCtrl, alt = io.KeyAlt;
    const bool add = !ctrl;
    const vesk_uv::AppSettings* s = Settings();
    const bool pathMode = s ? s->edge_shortest_path_mode : true;
    const bool ringMode = s ? s->edge_selection_ring_mode : false;
    const bool triAware = s ? s->edge_loop_triangle_aware : true;
    const SelectionShape tool = sel.shape_tool;
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
    const float zoom = std::max(win_.view.camera.zoom, 1e-4f);
    bool hit = false;
    auto resetAnchors = [&] { sel.path_anchor_edge = sel.path_anchor_poly = kNone; };
    auto removedAll = [&] {
        if (sel.selected_poly_count == 0 && sel.selected_vert_count == 0 && sel.selected_edge_count == 0)
            resetAnchors();
    };
    switch (sel.element_mode) {
        case SelectionElement::Vertex: {
            const uint32_t c = SelectionShapes::PickVertex2D(pointerUV.x, pointerUV.y, 14.0f / zoom, mesh, &sel);
            if (c == kNone || c >= mesh.L) break;
            hit = true;
            if (!shift && !ctrl) sel.DeselectAll();
            sel.SelectLoop(c, add);
            break;
        }
        case SelectionElement::Edge: {
            const uint32_t hint = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, &sel);
            uint32_t a = kNone, b = kNone;
            SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 12.0f / zoom, mesh, a, b,
                                        hint == kNone ? -1 : int(hint), &sel);
            if (a == kNone || a >= sel.loop_edge.size()) break;
            const uint32_t edge = sel.loop_edge[a];
            hit = true;
            if (alt) {
                if (!shift) sel.DeselectAll();
                if (ctrl == ringMode)
                    sel.SelectEdgeLoop(edge, mesh, triAware);
                else
                    sel.SelectEdgeRing(edge, mesh, triAware);
            } else if (ctrl) {
                sel.SelectLoopEdge(a, false);
                removedAll();
            } else if (shift && tool == SelectionShape::Box && pathMode) {
                if (sel.selected_edge_count == 0) {
                    sel.DeselectAll();
                    resetAnchors();
                    sel.SelectLoopEdge(a, true);
                    sel.path_anchor_edge = edge;
                } else {
                    sel.GrowEdgeShortestPath(edge, mesh, true, nullptr);
                }
            } else {
                if (!shift) sel.DeselectAll();
                sel.SelectLoopEdge(a, true);
                sel.path_anchor_edge = edge;
            }
            break;
        }
        case SelectionElement::Face:
        case SelectionElement::Island:
        case SelectionElement::Element: {
            const uint32_t p = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, &sel);
            if (p == kNone || p >= mesh.P) break;
            hit = true;
            const SelectionElement mode = sel.element_mode;
            if (tool == SelectionShape::Angle) {
                if (!shift && !ctrl) sel.DeselectAll();
                const float angle = s ? s->planar_angle_threshold : sel.angle_threshold_deg;
                const int fill = s ? s->angle_fill_holes_threshold : 15;
                // The polygons the preview showed, or a fresh query when
                // there was none.
                const std::vector<uint32_t> polys =
                    win_.pointer.angle_preview.empty() ? sel.GetPolysByAngle(p, angle, mesh, fill) : win_.pointer.angle_preview;
                for (uint32_t q : polys) sel.SelectPoly(q, add);
            } else if (mode == SelectionElement::Island) {
                if (!shift && !ctrl) sel.DeselectAll();
                sel.SelectIsland(p, add);
            } else if (mode == SelectionElement::Element) {
                if (!shift && !ctrl) sel.DeselectAll();
                sel.SelectObjectByPoly(p, add, mesh);
            } else if (alt) {
                if (!shift) sel.DeselectAll();
                uint32_t a = kNone, b = kNone;
                SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 18.0f / zoom, mesh, a, b, int(p), &sel);
                const int32_t edge = (a != kNone && a < sel.loop_edge.size()) ? int32_t(sel.loop_edge[a]) : -1;
                if (ctrl == ringMode)
                    sel.SelectFaceLoop(p, edge, mesh);
                else
                    sel.SelectFaceRing(p, edge, mesh);
            } else if (ctrl) {
                sel.SelectPoly(p, false);
                removedAll();
            } else if (shift && tool == SelectionShape::Box && pathMode && sel.path_anchor_poly != kNone &&
                       sel.selected_poly_count != 0) {
                sel.GrowFaceShortestPath(p, mesh, true, nullptr);
            } else {
                if (!shift) sel.DeselectAll();
                sel.SelectPoly(p, true);
                sel.path_anchor_poly = p;
            }
            break;
        }
    }
    // A click ends the preview it may have followed.
    if (sel.element_mode == SelectionElement::Edge) {
        win_.pointer.hover_preview_edges.clear();
        win_.pointer.path_preview_edge_target = -1;
    } else if (sel.element_mode == SelectionElement::Face) {
        win_.pointer.hover_preview_polys.clear();
        win_.pointer.path_preview_poly_target = -1;
    }
    if (!hit && !shift && !ctrl && !alt) {
        sel.DeselectAll();
        resetAnchors();
        ClearPathPreviews();
    }
    RecordSelectionStep(before);
    SyncSelectionTo3D();
}

void UVCanvas::EndBoxSelection(const ImVec2& origin) {
    SelectionState& sel = *Selection();
    const SharedMesh& mesh = Mesh();
    const ImGuiIO& io = ImGui::GetIO();
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
    const ImVec2 a = win_.view.camera.ScreenToUV(ImVec2(win_.pointer.box_start[0], win_.pointer.box_start[1]), origin);
    const float bu = win_.pointer.box_end_uv[0], bv = win_.pointer.box_end_uv[1];
    BoxSelectMode mode = sel.box_select_mode;
    if (io.KeyShift && io.KeyCtrl)
        mode = BoxSelectMode::Intersect;
    else if (io.KeyShift)
        mode = BoxSelectMode::Add;
    else if (io.KeyCtrl)
        mode = BoxSelectMode::Subtract;
    // One rule for every element kind: `ids` are the hits, `select` and
    // `selected` the kind's operations, `count` the kind's id range.
    auto apply = [&](const std::vector<uint32_t>& ids, auto select, auto selected, uint32_t count) {
        if (mode == BoxSelectMode::Intersect) {
            std::vector<uint8_t> in(count, 0);
            for (uint32_t i : ids)
                if (i < count) in[i] = 1;
            for (uint32_t i = 0; i < count; ++i)
                if (!in[i] && selected(i)) select(i, false);
            return;
        }
        if (mode == BoxSelectMode::Replace) sel.DeselectAll();
        const bool on = mode != BoxSelectMode::Subtract;
        for (uint32_t i : ids)
            if (i < count) select(i, on);
    };
    auto unique = [](std::vector<uint32_t> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    switch (sel.element_mode) {
        case SelectionElement::Vertex:
            apply(SelectionShapes::BoxSelectVertices2D(a.x, bu, a.y, bv, mesh, &sel),
                  [&](uint32_t c, bool on) { sel.SelectLoop(c, on); },
                  [&](uint32_t c) { return sel.IsLoopSelected(c); }, mesh.L);
            break;
        case SelectionElement::Edge: {
            std::vector<uint32_t> ids = SelectionShapes::BoxSelectEdges2D(a.x, bu, a.y, bv, mesh, &sel);
            if (mode == BoxSelectMode::Intersect) {
                apply(ids, [&](uint32_t c, bool on) { sel.SelectLoopEdge(c, on); },
                      [&](uint32_t c) { return sel.IsLoopEdgeSelected(c); }, mesh.L);
                break;
            }
            // The same as one call a corner, on several threads for a big box.
            std::erase_if(ids, [&](uint32_t c) { return c >= mesh.L; });
            if (mode == BoxSelectMode::Replace) sel.DeselectAll();
            sel.SelectLoopEdges(ids, mode != BoxSelectMode::Subtract);
            break;
        }
        case SelectionElement::Face:
            apply(SelectionShapes::BoxSelect2D(a.x, bu, a.y, bv, mesh, &sel),
                  [&](uint32_t p, bool on) { sel.SelectPoly(p, on); },
                  [&](uint32_t p) { return sel.IsPolySelected(p); }, mesh.P);
            break;
        case SelectionElement::Island: {
            std::vector<uint32_t> islands;
            for (uint32_t p : SelectionShapes::BoxSelect2D(a.x, bu, a.y, bv, mesh, &sel))
                islands.push_back(sel.GetPolyIsland(p));
            apply(unique(islands), [&](uint32_t i, bool on) { sel.SelectIslandById(i, on); },
                  [&](uint32_t i) { return sel.IsIslandSelected(i); }, uint32_t(sel.island_polys.size()));
            break;
        }
        case SelectionElement::Element: {
            std::vector<uint32_t> elements;
            for (uint32_t p : SelectionShapes::BoxSelect2D(a.x, bu, a.y, bv, mesh, &sel))
                elements.push_back(sel.GetPolyElement(p));
            apply(unique(elements), [&](uint32_t i, bool on) { sel.SelectElement(i, on); },
                  [&](uint32_t i) { return sel.IsElementSelected(i); }, uint32_t(sel.element_polys.size()));
            break;
        }
    }
    RecordSelectionStep(before);
    SyncSelectionTo3D();
}

void UVCanvas::EndLassoSelection() {
    SelectionState& sel = *Selection();
    const SharedMesh& mesh = Mesh();
    const ImGuiIO& io = ImGui::GetIO();
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
    if (!io.KeyShift && !io.KeyCtrl) sel.DeselectAll();
    const bool on = !io.KeyCtrl;
    switch (sel.element_mode) {
        case SelectionElement::Vertex:
            for (uint32_t c : SelectionShapes::LassoSelectVertices2D(win_.pointer.lasso_uv, mesh, &sel)) sel.SelectLoop(c, on);
            break;
        case SelectionElement::Edge:
            sel.SelectLoopEdges(SelectionShapes::LassoSelectEdges2D(win_.pointer.lasso_uv, mesh, &sel), on);
            break;
        case SelectionElement::Island:
        case SelectionElement::Element: {
            const bool islands = sel.element_mode == SelectionElement::Island;
            std::vector<uint8_t> marked(islands ? sel.island_polys.size() : sel.element_polys.size(), 0);
            for (uint32_t p : SelectionShapes::LassoSelect2D(win_.pointer.lasso_uv, mesh, &sel)) {
                const uint32_t id = islands ? sel.GetPolyIsland(p) : sel.GetPolyElement(p);
                if (id < marked.size()) marked[id] = 1;
            }
            for (uint32_t i = 0; i < marked.size(); ++i)
                if (marked[i]) {
                    if (islands)
                        sel.SelectIslandById(i, on);
                    else
                        sel.SelectElement(i, on);
                }
            break;
        }
        case SelectionElement::Face:
            for (uint32_t p : SelectionShapes::LassoSelect2D(win_.pointer.lasso_uv, mesh, &sel)) sel.SelectPoly(p, on);
            break;
    }
    RecordSelectionStep(before);
    SyncSelectionTo3D();
    win_.pointer.lasso_screen.clear();
    win_.pointer.lasso_uv.clear();
}

void UVCanvas::PaintSelect(const ImVec2& pointerUV) {
    SelectionState& sel = *Selection();
    const SharedMesh& mesh = Mesh();
    const bool on = !ImGui::GetIO().KeyCtrl;
    const float r = sel.brush_radius / std::max(win_.view.camera.zoom, 1e-4f);
    switch (sel.element_mode) {
        case SelectionElement::Vertex:
            for (uint32_t c : SelectionShapes::CircleSelectVertices2D(pointerUV.x, pointerUV.y, r, mesh, &sel))
                sel.SelectLoop(c, on);
            break;
        case SelectionElement::Edge:
            for (uint32_t c : SelectionShapes::CircleSelectEdges2D(pointerUV.x, pointerUV.y, r, mesh, &sel))
                sel.SelectLoopEdge(c, on);
            break;
        default:
            for (uint32_t p : SelectionShapes::CircleSelect2D(pointerUV.x, pointerUV.y, r, mesh, &sel)) {
                if (sel.element_mode == SelectionElement::Island)
                    sel.SelectIsland(p, on);
                else
                    sel.SelectPoly(p, on);
            }
            break;
    }
    SyncSelectionTo3D();
}

void UVCanvas::HandlePointerSelection(const ImVec2& origin, bool hovered) {
    if (!Selection()) return;
    SelectionState& sel = *Selection();
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 size = CanvasSize();
    const ImVec2 mouse(std::clamp(io.MousePos.x, origin.x, origin.x + size.x),
                       std::clamp(io.MousePos.y, origin.y, origin.y + size.y));
    const ImVec2 pointerUV = win_.view.camera.ScreenToUV(mouse, origin);
    const bool picking = UpdateHover(pointerUV, hovered);
    const bool wire = LiveWireToolActive();
    if (wire)
        StepLiveWire2D(origin, mouse, pointerUV, hovered);
    else
        LeaveLiveWireTool();
    if (picking) {
        // The box tool shares the live wire's snap result (and its marker).
        if (sel.shape_tool == SelectionShape::Box && win_.transform.modal_transform_mode == 0 && win_.transform.active_gizmo_handle == 0 &&
            (hovered || win_.pointer.box_active)) {
            SnapBoxCornerToSeam(io.MousePos, origin);
            if (win_.pointer.box_active)
                win_.pointer.box_end_uv = win_.pointer.wire.snap_valid ? win_.pointer.wire.snap_uv : std::array<float, 2>{pointerUV.x, pointerUV.y};
        }
        UpdatePathPreviews();
        UpdateAnglePreview(pointerUV,
                           win_.pointer.pointer_dragged || win_.transform.modal_transform_mode != 0 || win_.transform.active_gizmo_handle != 0);
    }
    if (!hovered && !win_.pointer.pointer_dragged && !win_.pointer.box_active && !win_.pointer.lasso_recording) return;
    const SelectionShape tool = sel.shape_tool;

    if (hovered && ImGui::IsMouseClicked(0) && !ImGui::IsMouseReleased(0) && TryStartGizmoDrag(origin)) return;
    if (hovered && ImGui::IsMouseClicked(0)) {
        win_.pointer.press_camera_claimed = PressIsCameraClaimed();
        const SelectionElement mode = sel.element_mode;
        if (ImGui::IsMouseDoubleClicked(0) && !win_.pointer.press_camera_claimed &&
            (mode == SelectionElement::Face || mode == SelectionElement::Island || mode == SelectionElement::Element)) {
            const uint32_t p = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, Mesh(), &sel);
            if (p != kNone) {
                const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
                if (mode == SelectionElement::Element)
                    sel.SelectElementByPoly(p, !io.KeyCtrl, Mesh());
                else
                    sel.SelectIsland(p, !io.KeyCtrl);
                RecordSelectionStep(before);
                SyncSelectionTo3D();
                win_.pointer.double_click_consumed = true;
            }
        }
        win_.pointer.press_pos = {io.MousePos.x, io.MousePos.y};
        win_.pointer.box_active = win_.pointer.pointer_dragged = win_.pointer.camera_dragged = win_.pointer.lasso_recording = false;
        if (wire && !win_.pointer.press_camera_claimed) LiveWirePress();
        if (!win_.pointer.double_click_consumed && !win_.pointer.press_camera_claimed) {
            if (tool == SelectionShape::Lasso) {
                win_.pointer.lasso_screen.assign(1, mouse);
                win_.pointer.lasso_uv.assign(1, pointerUV);
            } else if (tool == SelectionShape::Paint) {
                win_.pointer.paint_snapshot = SelectionUndoSnapshot::Capture(sel);
                win_.pointer.paint_pending = true;
            } else if (tool == SelectionShape::TargetWeld && !IsEditBusy()) {
                TargetWeldPress(pointerUV);
            }
        }
    }

    StepRelaxBrushStroke(pointerUV, hovered);

    if (io.MouseDown[0] && ImGui::IsMouseDragging(0)) {
        const float dx = io.MousePos.x - win_.pointer.press_pos[0], dy = io.MousePos.y - win_.pointer.press_pos[1];
        const float dist = std::sqrt(dx * dx + dy * dy);
        if (win_.pointer.press_camera_claimed) {
            if (dist > 9.0f) win_.pointer.camera_dragged = true;
        } else if (dist > 4.0f) {
            win_.pointer.pointer_dragged = true;
            if (tool == SelectionShape::Box) {
                if (!win_.pointer.box_active && win_.transform.modal_transform_mode == 0) {
                    win_.pointer.box_active = true;
                    win_.pointer.box_start = win_.pointer.press_pos;
                    // The start corner snaps to a seam near the press too.
                    unsigned v = 0;
                    ImVec2 snapUV;
                    bool end = false;
                    if (FindBestSeamSnap2D(ImVec2(win_.pointer.press_pos[0], win_.pointer.press_pos[1]), origin, 13.0f, true, v, snapUV,
                                           end)) {
                        const ImVec2 at = win_.view.camera.UVToScreen(snapUV.x, snapUV.y, origin);
                        win_.pointer.box_start = {at.x, at.y};
                    }
                }
                win_.pointer.box_end_uv = win_.pointer.wire.snap_valid ? win_.pointer.wire.snap_uv : std::array<float, 2>{pointerUV.x, pointerUV.y};
            } else if (tool == SelectionShape::TargetWeld) {
                TargetWeldDrag();
            } else if (tool == SelectionShape::Lasso) {
                win_.pointer.lasso_recording = true;
                const ImVec2 last = win_.pointer.lasso_screen.empty() ? ImVec2(-1e9f, -1e9f) : win_.pointer.lasso_screen.back();
                const float lx = mouse.x - last.x, ly = mouse.y - last.y;
                if (win_.pointer.lasso_screen.empty() || lx * lx + ly * ly > 36.0f) {
                    win_.pointer.lasso_screen.push_back(mouse);
                    win_.pointer.lasso_uv.push_back(pointerUV);
                }
            } else if (tool == SelectionShape::Paint && hovered) {
                PaintSelect(pointerUV);
            }
        }
    }

    if (ImGui::IsMouseReleased(0)) {
        EndRelaxBrushStroke();
        if (win_.pointer.click_committed_transform) {
            win_.pointer.click_committed_transform = win_.pointer.pointer_dragged = false;
            RequestRedraw();
            UpdateGizmoPivot();
            SyncSelectionTo3D();
            return;
        }
        if (tool == SelectionShape::TargetWeld && win_.pointer.tweld.source_edge >= 0) TargetWeldRelease();
        if (win_.pointer.paint_pending) {
            RecordSelectionStep(win_.pointer.paint_snapshot);
            win_.pointer.paint_pending = false;
        }
        if (win_.pointer.double_click_consumed) {
            win_.pointer.double_click_consumed = false;
            win_.pointer.box_active = win_.pointer.camera_dragged = win_.pointer.lasso_recording = false;
        } else if (win_.pointer.camera_dragged) {
            win_.pointer.camera_dragged = false;
        } else if (win_.pointer.pointer_dragged) {
            if (tool == SelectionShape::Lasso && win_.pointer.lasso_recording && win_.pointer.lasso_uv.size() >= 3)
                EndLassoSelection();
            else if (tool == SelectionShape::Box && win_.pointer.box_active)
                EndBoxSelection(origin);
            win_.pointer.box_active = win_.pointer.lasso_recording = false;
            win_.pointer.lasso_screen.clear();
            win_.pointer.lasso_uv.clear();
        } else if (hovered && wire) {
            LiveWireRelease(origin, mouse, pointerUV);
        } else if (hovered && tool != SelectionShape::RelaxBrush) {
            ClickSelect(pointerUV);
        }
        win_.pointer.pointer_dragged = false;
    }
}

void UVCanvas::ResetHover() {
    win_.pointer.hover_poly = -1;
    win_.pointer.hover_edge = -1;
    win_.pointer.hover_loop = -1;
}
