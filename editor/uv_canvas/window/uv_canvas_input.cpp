// Input of the 2D window's canvas: the canvas-interaction state, lost button
// releases, the canvas shortcuts, and the routing of the pointer to the
// modal transform or the selection tools.

#include <imgui.h>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/settings/key_codes.h"
#include "ui/theme/theme_manager.h"

namespace {

bool Plain(const ImGuiIO& io, int code) {
    return vesk_uv::KeyBind{code, false, false, false}.IsTriggered(io, false);
}

}  // namespace

bool CanvasInteractionActive(const UVCanvas& canvas, bool canvasActive) {
    const CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (win.pointer.box_active || win.pointer.lasso_recording || win.pointer.pointer_dragged || win.pointer.paint_pending || win.pointer.relax_stroke_active ||
        win.transform.active_gizmo_handle != 0 || win.transform.modal_transform_mode != 0)
        return true;
    if (UVCanvas::RememberedCameraButton() >= 0) return true;
    if (!canvasActive) return false;
    for (int b = 0; b < 3; ++b)
        if (ImGui::IsMouseDragging(b, 2.0f)) return true;
    return false;
}

void HandleLostRelease(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseDown[0] || ImGui::IsMouseReleased(0)) return;
    // A release never seen (outside the window) ends every gesture; a paint
    // stroke keeps its one undo step.
    if (win.pointer.paint_pending && canvas.Selection()) {
        canvas.RecordSelectionStep(win.pointer.paint_snapshot);
        win.pointer.paint_pending = false;
    }
    canvas.EndRelaxBrushStroke();
    ClearPointerGestures(canvas);
    // A gizmo drag whose release was lost puts its UVs back.
    canvas.CancelGizmoDrag(false);
}

void HandleCanvasShortcuts(UVCanvas& canvas, bool hovered) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (!hovered) return;
    const ImGuiIO& io = ImGui::GetIO();
    const vesk_uv::AppSettings* s = canvas.Settings();
    const bool capture = s && (s->rebinding_hotkey >= 0 || s->rebinding_mouse_slot >= 0 ||
                               s->rebind_hotkey_index >= 0 || s->rebind_mouse_slot >= 0);
    if (capture || io.WantTextInput) return;
    if (win.view.job_running_frame) {
        if (Plain(io, vesk_uv::keys::Escape)) {
            canvas.CancelAsyncCompute();
            win.pointer.escape_handled = true;
        }
        return;
    }
    const bool mods = io.KeyCtrl || io.KeyShift || io.KeyAlt;
    if (canvas.Selection() && win.transform.modal_transform_mode == 0 && !mods) {
        if (Plain(io, vesk_uv::keys::G)) canvas.StartModalTransform(1);
        if (Plain(io, vesk_uv::keys::R)) canvas.StartModalTransform(2);
        if (Plain(io, vesk_uv::keys::S)) canvas.StartModalTransform(3);
    }
    // Cut and weld change UVs and seams: while a transform, gizmo drag,
    // relax stroke, box, lasso or pack holds starting or incoming UVs, its
    // cancel or commit would overwrite part of the result.
    if (!canvas.UVEditingBlocked()) {
        if (s) {
            if (s->hotkeys[vesk_uv::CutSeam].IsTriggered(io)) canvas.CutAction();
            if (s->hotkeys[vesk_uv::WeldSeam].IsTriggered(io)) canvas.WeldAction(false);
        } else {
            if (Plain(io, vesk_uv::keys::C)) canvas.CutAction();
            if (Plain(io, vesk_uv::keys::W)) canvas.WeldAction(false);
        }
        // Fixed, not rebindable.
        if (io.KeyShift && !io.KeyCtrl && !io.KeyAlt &&
            vesk_uv::KeyBind{vesk_uv::keys::R, false, true, false}.IsTriggered(io, false))
            canvas.RelaxARAP(0);
    }
}

void HandleCanvasTools(UVCanvas& canvas, const ImVec2& origin, bool hovered, bool, bool clickTaken) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (win.transform.modal_transform_mode != 0) {
        canvas.UpdateModalTransform(origin);
        if (win.transform.modal_transform_mode != 0) return;
    }
    if (clickTaken) return;
    if (win.transform.active_gizmo_handle != 0) {
        const ImGuiIO& io = ImGui::GetIO();
        const bool escape = !io.WantTextInput && Plain(io, vesk_uv::keys::Escape);
        if (ImGui::IsMouseClicked(1) || escape) {
            if (escape) win.pointer.escape_handled = true;
            canvas.CancelGizmoDrag(true);
            return;
        }
        canvas.UpdateGizmoDrag(origin);
        if (!ImGui::IsMouseReleased(0)) return;
        // A still press inside the box falls through to the click selection.
        if (!canvas.EndGizmoDrag()) return;
    }
    HandlePointerSelection(canvas, origin, hovered);
}

void DrawCanvasToolFeedback(UVCanvas& canvas, const ImVec2& origin, const ImVec2&) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    DrawPointerFeedback(canvas, origin);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    canvas.DrawLiveWire2D(dl, origin);
    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    if (win.pointer.box_active) {
        const ImVec2 a(win.pointer.box_start[0], win.pointer.box_start[1]);
        const ImVec2 b = win.view.camera.UVToScreen(win.pointer.box_end_uv[0], win.pointer.box_end_uv[1], origin);
        const ImVec2 lo(std::min(a.x, b.x), std::min(a.y, b.y)), hi(std::max(a.x, b.x), std::max(a.y, b.y));
        const uint32_t fill = vesk_uv::ui::PackRGBA8(theme.GetColor("accent_primary"));
        const uint32_t edge = vesk_uv::ui::PackRGBA8(theme.GetColor("gizmo_snap_guide"));
        dl->AddRectFilled(lo, hi, (fill & 0x00FFFFFFu) | 0x2E000000u);
        dl->AddRect(lo, hi, (edge & 0x00FFFFFFu) | 0xE6000000u, 0.0f, 0, 1.5f);
    }
}
