// Left-button selection in the 3D view: the gesture machine every tool
// shares (press, 4 px drag start, release), the single click per element
// mode with its modifiers, the double click and the Planar Angle click.
// Every change is one selection step on the timeline the UV editor shares.
#include <cmath>

#include <imgui.h>

#include "core/history/selection_undo_snapshot.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"

namespace {

// Turns left-button input over the 3D image into selection steps. HandleSelectionMouse runs press,
// drag and release in that order and keeps its state between calls in flags such as
// leftPressInImage and selectionDragStarted. A release is read as a consumed double click, a
// camera drag, a shape gesture or a click, in that precedence. Shape drags go to ShapeDragStep and
// FinishShapeGesture, plain clicks to ClickSelect. A click's changes lie between a snapshot
// captured before the first write and FinishSelectionChange after the last; a Paint stroke keeps
// its snapshot in pendingSelectionStep from press to release.
constexpr uint32_t kNone = SelectionState::kNone;

}  // namespace

// Matches the held modifiers exactly against the six slots: a slot bound to the left button with
// Alt answers true for Alt alone and not for Alt+Shift, which stays free for selection unless
// another slot takes it. Without settings, Alt in any combination counts.
bool Viewport3D::LeftButtonIsCameraGesture() const {
    const ImGuiIO& io = ImGui::GetIO();
    if (!settings) return io.KeyAlt;
    for (int slot = 0; slot < 6; ++slot) {
        const vesk_uv::MouseBind& mb = settings->cam_mouse[slot];
        if (mb.button == 0 && mb.ctrl == io.KeyCtrl && mb.shift == io.KeyShift && mb.alt == io.KeyAlt) return true;
    }
    return false;
}

// The caller captures the snapshot ahead of its first write, or the undo step would already
// contain the change. The visuals are refreshed even when there is no canvas to record on.
void Viewport3D::FinishSelectionChange(const SelectionUndoSnapshot& before) {
    if (canvas) canvas->RecordSelectionStep(before);
    UpdateSelectionVisuals();
}

void Viewport3D::HandleSelectionMouse(bool hovered) {
    if (!selection) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const bool camGesture = LeftButtonIsCameraGesture();
    const SelectionElement mode = selection->element_mode;
    const bool wireTool = selection->shape_tool == SelectionShape::Wire &&
                          (mode == SelectionElement::Vertex || mode == SelectionElement::Edge);

    bool pressed = false;
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        bool taken = false;
        const bool polyMode =
            mode == SelectionElement::Face || mode == SelectionElement::Island || mode == SelectionElement::Element;
        // ImGui reports the second press of a double click as a click too, so it arrives in this
        // branch. When the ray hits no polygon, taken stays false and the press is handled as an
        // ordinary one.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !camGesture && polyMode && !wireTool) {
            float t = 0.0f;
            int poly = -1, v = -1, a = -1, b = -1;
            if (CastPickRay(mouse, t, poly, v, a, b) && poly >= 0) {
                const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(*selection);
                if (mode == SelectionElement::Element)
                    selection->SelectElementByPoly(uint32_t(poly), !io.KeyCtrl, *mesh);
                else
                    selection->SelectIsland(uint32_t(poly), !io.KeyCtrl);
                FinishSelectionChange(before);
                // Blocks the drag step and makes the release return early; without it, letting go
                // of the button would run ClickSelect and replace the island or element just
                // taken.
                clickConsumed = true;
                leftPressInImage = true;
                taken = true;
            }
        }
        if (!taken) {
            pressed = true;
            leftPressInImage = true;
            boxSelecting = selectionDragStarted = cameraLeftDrag = lassoSelecting = false;
            pressPos = mouse;
            if (!camGesture && !wireTool) {
                if (selection->shape_tool == SelectionShape::Lasso) {
                    lassoPoints.clear();
                    lassoPoints.push_back(pressPos);
                } else if (selection->shape_tool == SelectionShape::Paint) {
                    // Paint writes to the selection while the button is down, so the state is kept
                    // from the press; the whole stroke then becomes one step at release.
                    pendingSelectionStep = SelectionUndoSnapshot::Capture(*selection);
                    pendingSelectionStepValid = true;
                }
            }
        }
    }

    if (!pressed && leftPressInImage && !clickConsumed && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        const float dx = mouse.x - pressPos.x, dy = mouse.y - pressPos.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (camGesture) {
            // A move of (3, 4) gives d = 5: enough for a selection drag, not for a camera drag. A
            // camera gesture that stays within 9 px still ends as a click, which lets Alt+click
            // reach the loop rules when Alt+drag is bound to the camera.
            if (d > 9.0f) cameraLeftDrag = true;
        } else if (d > 4.0f && !cameraLeftDrag) {
            // Latched until the release. Once cameraLeftDrag is set, letting go of the modifier
            // midway cannot turn the drag into a selection.
            selectionDragStarted = true;
            if (!wireTool) ShapeDragStep(hovered);
        }
    }

    if (!ImGui::IsMouseReleased(ImGuiMouseButton_Left)) return;
    const bool fromImage = leftPressInImage;
    leftPressInImage = false;
    if (pendingSelectionStepValid) {
        if (canvas) canvas->RecordSelectionStep(pendingSelectionStep);
        pendingSelectionStepValid = false;
    }
    if (clickConsumed) {
        boxSelecting = cameraLeftDrag = clickConsumed = lassoSelecting = selectionDragStarted = false;
        return;
    }
    if (cameraLeftDrag) {
        cameraLeftDrag = selectionDragStarted = false;
        return;
    }
    if (selectionDragStarted) {
        if (!wireTool) FinishShapeGesture();
        boxSelecting = lassoSelecting = selectionDragStarted = false;
        return;
    }
    // Drags may end outside the image, but a click needs both its press and its release in it.
    if (!fromImage || !hovered) return;
    if (wireTool) {
        LiveWireClick();
        return;
    }
    ClickSelect(mouse);
}

void Viewport3D::ClickSelect(ImVec2 mouse) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool shift = io.KeyShift, ctrl = io.KeyCtrl, alt = io.KeyAlt;
    const bool anyMod = shift || ctrl || alt;
    SelectionState& s = *selection;
    const SharedMesh& m = *mesh;
    // One ray for the whole click: the element picks below reuse it.
    const Viewport3DPickRay ray = CastPickRay(mouse);
    const int poly = ray.poly;
    const bool hit = ray.hit && poly >= 0;
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(s);
    const bool boxTool = s.shape_tool == SelectionShape::Box;
    const bool pathMode = settings ? settings->edge_shortest_path_mode : true;
    const bool ringMode = settings ? settings->edge_selection_ring_mode : false;
    const bool triAware = settings ? settings->edge_loop_triangle_aware : true;
    auto clearAnchors = [&] {
        s.path_anchor_edge = kNone;
        s.path_anchor_poly = kNone;
    };
    auto nothingSelected = [&] {
        return s.selected_poly_count == 0 && s.selected_vert_count == 0 && s.selected_edge_count == 0;
    };
    auto clearEdgePreview = [&] {
        pathPreviewEdges.clear();
        pathPreviewEdgeTarget = -1;
    };
    auto clearFacePreview = [&] {
        pathPreviewFaces.clear();
        pathPreviewFaceTarget = -1;
    };

    // Runs ahead of the mode switch, and moves any mode other than face or island to face mode
    // before polygons are selected. A group already held in angleGroupPolys is applied as it
    // stands; otherwise it is grown from the polygon hit.
    if (s.shape_tool == SelectionShape::Angle) {
        if (!shift && !ctrl) s.DeselectAll();
        if (s.element_mode != SelectionElement::Face && s.element_mode != SelectionElement::Island)
            s.SetElementMode(SelectionElement::Face, true);
        const bool select = !ctrl;
        if (!angleGroupPolys.empty()) {
            for (uint32_t p : angleGroupPolys) s.SelectPoly(p, select);
        } else if (hit) {
            const float angle = settings ? settings->planar_angle_threshold : s.angle_threshold_deg;
            const int32_t fill = settings ? settings->angle_fill_holes_threshold : 15;
            for (uint32_t p : s.GetPolysByAngle(uint32_t(poly), angle, m, fill)) s.SelectPoly(p, select);
        }
        FinishSelectionChange(before);
        return;
    }

    switch (s.element_mode) {
    case SelectionElement::Vertex: {
        int32_t v = (hoverVertex >= 0 && uint32_t(hoverVertex) < m.V) ? hoverVertex : PickVertexWithRay(mouse, ray);
        if (v < 0) {
            // A miss clears the selection only when no modifier is held, so a Shift or Ctrl click
            // that lands beside the mesh loses nothing.
            if (!anyMod) {
                s.DeselectAll();
                clearAnchors();
            }
        } else if (ctrl) {
            s.SelectVert(uint32_t(v), false);
        } else if (shift) {
            s.SelectVert(uint32_t(v), true);
        } else {
            s.DeselectAll();
            s.SelectVert(uint32_t(v), true);
        }
        break;
    }
    case SelectionElement::Edge: {
        const int32_t e = PickEdgeWithRay(mouse, ray, m.E <= 250000u);
        if (e < 0) {
            if (!anyMod) {
                s.DeselectAll();
                clearAnchors();
                clearEdgePreview();
            }
            break;
        }
        const uint32_t edge = uint32_t(e);
        auto ruleL = [&] {
            // Equality makes Ctrl swap the two: with ring mode off, the loop is taken without Ctrl
            // and the ring with it; with ring mode on it is the reverse.
            if (ctrl == ringMode)
                s.SelectEdgeLoop(edge, m, triAware);
            else
                s.SelectEdgeRing(edge, m, triAware);
        };
        auto ruleD = [&] {
            s.SelectEdge(edge, false);
            if (nothingSelected()) clearAnchors();
        };
        // The order of these tests decides the result: Shift+Alt and Shift+Ctrl must come before
        // the wider Shift tests, which would also match them.
        if (boxTool && shift && alt) {
            ruleL();
        } else if (boxTool && shift && ctrl) {
            ruleD();
        } else if (boxTool && shift && pathMode) {
            if (s.selected_edge_count == 0) s.DeselectAll();
            s.GrowEdgeShortestPath(edge, m, true, nullptr);
        } else if (boxTool && shift) {
            s.SelectEdge(edge, true);
            s.path_anchor_edge = edge;
        } else if (alt) {
            if (!shift) s.DeselectAll();
            ruleL();
        } else if (ctrl) {
            ruleD();
        } else {
            if (!shift) s.DeselectAll();
            s.SelectEdge(edge, true);
            s.path_anchor_edge = edge;
        }
        clearEdgePreview();
        break;
    }
    case SelectionElement::Face:
    case SelectionElement::Island:
    case SelectionElement::Element: {
        if (!hit) {
            if (!anyMod) {
                s.DeselectAll();
                clearAnchors();
            }
            clearEdgePreview();
            clearFacePreview();
            break;
        }
        const uint32_t p = uint32_t(poly);
        if (s.element_mode == SelectionElement::Island) {
            if (!shift && !ctrl) s.DeselectAll();
            s.SelectIsland(p, !ctrl);
            break;
        }
        if (s.element_mode == SelectionElement::Element) {
            if (!shift && !ctrl) s.DeselectAll();
            s.SelectElementByPoly(p, !ctrl, m);
            break;
        }
        auto ruleF = [&] {
            const int32_t dirEdge = (ray.edgeA >= 0 && ray.edgeB >= 0)
                                        ? static_cast<int32_t>(s.FindEdge(uint32_t(ray.edgeA), uint32_t(ray.edgeB)))
                                        : -1;
            if (ctrl == ringMode)
                s.SelectFaceLoop(p, dirEdge, m);
            else
                s.SelectFaceRing(p, dirEdge, m);
        };
        if (boxTool && shift && alt) {
            ruleF();
        } else if (boxTool && shift && ctrl) {
            s.SelectPoly(p, false);
            // A path needs a start: without an anchor or a selected face the click falls to the
            // next branch, which selects the face and makes it the anchor for a later one.
            if (nothingSelected()) clearAnchors();
        } else if (boxTool && shift && pathMode && s.path_anchor_poly != kNone && s.selected_poly_count > 0) {
            s.GrowFaceShortestPath(p, m, true, nullptr);
        } else if (boxTool && shift) {
            s.SelectPoly(p, true);
            s.path_anchor_poly = p;
        } else if (alt) {
            if (!shift) s.DeselectAll();
            ruleF();
        } else if (ctrl) {
            s.SelectPoly(p, false);
            if (nothingSelected()) clearAnchors();
        } else {
            if (!shift) s.DeselectAll();
            s.SelectPoly(p, true);
            s.path_anchor_poly = p;
        }
        clearFacePreview();
        break;
    }
    default:
        break;
    }
    FinishSelectionChange(before);
}
