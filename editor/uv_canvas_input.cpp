// Input of the 2D window's canvas: the canvas-interaction state, lost button
// releases and the canvas shortcuts.

#include <imgui.h>

#include "editor/uv_canvas.h"
#include "ui/app_settings.h"
#include "ui/key_codes.h"

// A running drag, gizmo handle, modal transform or remembered camera button counts even when the
// canvas item is not active.
bool UVCanvas::CanvasInteractionActive(bool canvasActive) const {
    if (m_drag_mode != 0 || m_active_gizmo_handle != 0 || m_modal_transform_mode != 0) return true;
    if (RememberedCameraButton() >= 0) return true;
    if (!canvasActive) return false;
    // A press alone is not yet interaction; the mouse must move about two pixels first.
    for (int b = 0; b < 3; ++b)
        if (ImGui::IsMouseDragging(b, 2.0f)) return true;
    return false;
}

void UVCanvas::HandleLostRelease() {
    const ImGuiIO& io = ImGui::GetIO();
    // The frame of the release itself is left alone, so its handlers still see the drag mode; only
    // a later frame with the button up clears it.
    if (io.MouseDown[0] || ImGui::IsMouseReleased(0)) return;
    m_drag_mode = 0;
}

void UVCanvas::HandleCanvasShortcuts(bool hovered) {
    if (!hovered) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool capture = m_settings && (m_settings->rebinding_hotkey >= 0 || m_settings->rebinding_mouse_slot >= 0 ||
                                        m_settings->rebind_hotkey_index >= 0 || m_settings->rebind_mouse_slot >= 0);
    // While a key or mouse slot is being rebound, Escape must not also cancel the job.
    if (capture) return;
    if (vesk_uv::KeyBind{vesk_uv::keys::Escape, false, false, false}.IsTriggered(io) && m_job_running.load())
        CancelAsyncCompute();
}

void UVCanvas::HandleCanvasTools(const ImVec2&, bool, bool, bool) {}

void UVCanvas::DrawCanvasToolFeedback(const ImVec2&, const ImVec2&) {}

UVCanvas::PreviewMap UVCanvas::CurrentPreviewMap() const { return PreviewMap{}; }
