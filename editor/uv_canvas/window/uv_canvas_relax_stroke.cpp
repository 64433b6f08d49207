// The relax brush as the pointer drives it: a press of the R-Brush tool
// starts a stroke with one undo step, every frame the button is held over
// the view applies one dab at the pointer (also when it does not move), and
// the release (seen or lost) commits the stroke.

#include <imgui.h>

#include <algorithm>

#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"

void UVCanvas::StepRelaxBrushStroke(const ImVec2& pointerUV, bool hovered) {
    if (!Selection() || Selection()->shape_tool != SelectionShape::RelaxBrush) return;
    const ImGuiIO& io = ImGui::GetIO();
    // A pack running or waiting would lay its layout over the stroke.
    if (!hovered || !io.MouseDown[0] || IsDocumentBusy()) return;
    if (!win_.pointer.relax_stroke_active) {
        // Only a press on the view starts a stroke, never a drag entering it
        // or a press the camera took.
        if (!ImGui::IsMouseClicked(0) || win_.pointer.press_camera_claimed) return;
        PushUndo(false);
        win_.pointer.relax_stroke_active = true;
    }
    const float zoom = std::max(win_.view.camera.zoom, 1e-4f);
    ApplyRelaxBrush(pointerUV.x, pointerUV.y, Selection()->brush_radius / zoom, RelaxBrushStrength(),
                    HoldBorders() || io.KeyCtrl);
}

void UVCanvas::EndRelaxBrushStroke() {
    if (!win_.pointer.relax_stroke_active) return;
    win_.pointer.relax_stroke_active = false;
    Mesh().SaveActiveUVsToActiveSets(false);
    if (win_.view.renderer2d) win_.view.renderer2d->MarkBordersDirty();
    MarkUVsOnlyDirty(false, false);
    if (View3D()) View3D()->UpdateUVMetrics(true);
    NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED);
}
