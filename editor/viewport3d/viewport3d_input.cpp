// The input pass of one 3D frame, after the image and its input surface:
// camera navigation, then picking, selection, the live wire and commands,
// and the right-button rule that opens the quick-actions menu.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"

// Runs one frame of mouse and key handling for the 3D view and decides when the picking caches are
// worth preparing. RunInputPass prepares the caches, lets the camera take its input, then handles
// commands, hover and selection, in that order, because each step reads state the earlier ones
// set. The right button is settled last, once it is known whether the camera or a cancel has used
// it. This test says no during a camera drag, and otherwise yes for a hovered or active view, a
// running drag, or a tool that works outside the view.
bool Viewport3D::IsPickingNeeded(bool hovered, bool active) const {
    const ImGuiIO& io = ImGui::GetIO();
    if (cameraDragButton >= 0 || cameraLeftDrag) return false;
    if (hovered || active) return true;
    if (boxSelecting || lassoSelecting || selectionDragStarted) return true;
    if (liveWireDragWaypoint >= 0) return true;
    if (!selection) return false;
    const bool vertOrEdge = selection->element_mode == SelectionElement::Vertex ||
                            selection->element_mode == SelectionElement::Edge;
    if (selection->shape_tool == SelectionShape::Paint && vertOrEdge && io.MouseDown[0]) return true;
    return selection->shape_tool == SelectionShape::Wire && vertOrEdge;
}

void Viewport3D::RunInputPass(bool hovered, bool active) {
    const ImGuiIO& io = ImGui::GetIO();
    frameMouse = io.MousePos;
    PreparePickingCaches(IsPickingNeeded(hovered, active));
    // Comes before the hover pass so that a changed edit flag has already dropped the old drag
    // state when the live wire runs.
    MirrorLiveWireEditFlag();
    const bool capture = settings && (settings->rebinding_hotkey >= 0 || settings->rebinding_mouse_slot >= 0);
    // The brush takes Shift+wheel for its radius instead of the zoom.
    const bool brushWheel = selection && selection->shape_tool == SelectionShape::Paint && io.KeyShift &&
                            hovered && io.MouseWheel != 0.0f;
    if (brushWheel) {
        selection->brush_radius = std::min(250.0f, std::max(5.0f, selection->brush_radius + 5.0f * io.MouseWheel));
        // The wheel is zeroed before the camera reads it, otherwise one notch would both resize
        // the brush and zoom. The radius changes by 5 per notch and stays within 5 to 250, so 248
        // plus one notch gives 250.
        ImGui::GetIO().MouseWheel = 0.0f;
    }
    HandleCameraInput(hovered, io.WantTextInput, capture, frameHeight);
    // Remembers that the right button moved the camera at some point during the press, so that its
    // release is not taken for a click.
    if (cameraDragButton == 1 && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) rightButtonCameraUsed = true;

    HandleCommandKeys(hovered);
    // The selection step needs this frame's hover and snap results, so the hover pass has to come
    // first.
    RunHoverPass(hovered);
    HandleSelectionMouse(hovered);

    // Right button: a release that was no camera drag and no cancel opens
    // the quick actions.
    if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        bool cameraRight = rightButtonCameraUsed;
        // When the right button is bound to a camera action, motion of more than half a pixel this
        // frame or a drag past 3 pixels also rules out the menu.
        if (!cameraRight && settings && settings->IsCameraMouseButtonAnyAction(io, true, 1)) {
            const float mx = io.MouseDelta.x, my = io.MouseDelta.y;
            const ImVec2 drag = ImGui::GetMouseDragDelta(ImGuiMouseButton_Right, 3.0f);
            cameraRight = std::sqrt(mx * mx + my * my) > 0.5f || drag.x != 0.0f || drag.y != 0.0f;
        }
        // rightClickConsumed is needed besides the waypoint test below: the hover pass may have
        // cancelled the wire with this same release, after which the path no longer shows that
        // there was one.
        bool open = !cameraLeftDrag && !selectionDragStarted && !cameraRight && !rightClickConsumed;
        const bool wireTool = selection && selection->shape_tool == SelectionShape::Wire &&
                              (selection->element_mode == SelectionElement::Vertex ||
                               selection->element_mode == SelectionElement::Edge);
        if (open && wireTool)
            open = selection->path_solver.waypoints.empty() && liveWireDragWaypoint < 0;
        if (open) ImGui::OpenPopup("3DContextMenuPopup");
    }
    // Stands outside the hover test so that a release beyond the view also resets both flags for
    // the next press.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        rightButtonCameraUsed = false;
        rightClickConsumed = false;
    }

    interactionActive = boxSelecting || lassoSelecting || selectionDragStarted || cameraLeftDrag ||
                        cameraDragButton >= 0 || liveWireDragWaypoint >= 0 || liveWirePressedWaypoint >= 0;
}

