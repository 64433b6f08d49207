// Heads-up drawing of the 2D window that sits over the canvas: the pulsing
// highlight of the focused flipped face and the guides and readout of a
// modal move, rotate or scale.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "editor/uv_canvas/uv_canvas.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"

namespace {

// A negative alpha keeps the theme colour's own opacity; zero or more replaces it, capped at 1.
uint32_t Token(const char* token, float alpha = -1.0f) {
    ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor(token);
    if (alpha >= 0.0f) c.w = std::clamp(alpha, 0.0f, 1.0f);
    return vesk_uv::ui::PackRGBA8(c);
}

}  // namespace

// The countdown runs here, before the polygon is checked, so a focus that cannot be drawn still
// expires.
void UVCanvas::DrawFlippedFaceFocus(const ImVec2& origin) {
    if (win_.focus.flipped_focus < 0 || win_.focus.flipped_focus_time_left <= 0.0f) return;
    // One long frame can use up at most 0.1 s of the highlight, so a stall does not swallow it
    // whole.
    const float dt = std::clamp(ImGui::GetIO().DeltaTime, 0.0f, 0.1f);
    win_.focus.flipped_focus_time_left = std::max(0.0f, win_.focus.flipped_focus_time_left - dt);
    if (win_.focus.flipped_focus_time_left <= 0.0f) {
        win_.focus.flipped_focus = -1;
        return;
    }
    const SharedMesh& mesh = Mesh();
    const uint32_t p = uint32_t(win_.focus.flipped_focus);
    if (!Selection() || p >= mesh.P || p + 1 >= Selection()->poly_loop_offsets.size()) return;
    const uint32_t first = Selection()->poly_loop_offsets[p], last = Selection()->poly_loop_offsets[p + 1];
    // Adding 3 to first avoids the unsigned wrap that last - first would give if the offsets ran
    // backwards.
    if (last < first + 3 || 2ull * last > mesh.uvs.size()) return;
    std::vector<ImVec2> pts;
    pts.reserve(last - first);
    for (uint32_t l = first; l < last; ++l) {
        // The mesh keeps its old UVs until a transform commits, so the corners pass through the
        // preview map to stay on the face as displayed.
        const ImVec2 uv = TransformPreviewUV(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1], l);
        const ImVec2 q = win_.view.camera.UVToScreen(uv.x, uv.y, origin);
        // Non-finite corners are dropped, which is why the count is tested again below.
        if (std::isfinite(q.x) && std::isfinite(q.y)) pts.push_back(q);
    }
    if (pts.size() < 3) return;
    ImVec2 c(0, 0);
    for (const ImVec2& q : pts) c.x += q.x, c.y += q.y;
    c.x /= float(pts.size()), c.y /= float(pts.size());
    float R = 0.0f;
    for (const ImVec2& q : pts) R = std::max(R, std::hypot(q.x - c.x, q.y - c.y));
    const float duration = win_.focus.flipped_focus_duration, left = win_.focus.flipped_focus_time_left;
    // The pulse swings between 0 and 1, starting from 0.5 at zero elapsed time, with a cycle of
    // about 0.84 s.
    const float pulse = 0.5f + 0.5f * std::sin(7.5f * (duration - left));
    // Opacity stays full until a third of the duration is left, then falls linearly: with 0.5 s
    // left of 3 s it is 0.5. The 0.25 floor also prevents division by zero.
    const float fade = std::min(1.0f, 3.0f * std::clamp(left / std::max(duration, 0.25f), 0.0f, 1.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const uint32_t fill = Token("status_error", fade * (0.28f + 0.24f * pulse));
    vesk_uv::ui::FillTriangleFan(dl, pts.data(), int(pts.size()), fill);
    dl->AddPolyline(pts.data(), int(pts.size()), Token("status_warning", fade * (0.82f + 0.18f * pulse)),
                    ImDrawFlags_Closed, 2.0f + pulse);
    // The ring clears the farthest corner yet stays visible around tiny faces: R = 20 gives 29 to
    // 37 pixels, R = 4 gives 14 to 22.
    const float r = std::max(14.0f, 1.45f * R) + 8.0f * pulse;
    dl->AddCircle(c, r, Token("status_error", fade * (0.72f + 0.28f * pulse)), 32, 2.0f);
    dl->AddCircle(c, r + 4.0f, Token("status_warning", fade * (0.28f + 0.22f * pulse)), 32, 3.0f);
}

void UVCanvas::DrawModalTransformHeadsUp(const ImVec2& origin, const ImVec2& size) {
    if (win_.transform.modal_transform_mode == 0) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pivot = win_.view.camera.UVToScreen(win_.transform.modal.pivot[0], win_.transform.modal.pivot[1], origin);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    dl->AddLine(pivot, mouse, Token("gizmo_center", 184.0f / 255.0f), 1.2f);
    dl->AddCircleFilled(pivot, 4.0f, Token("gizmo_snap_guide"));
    dl->AddCircle(pivot, 6.0f, Token("icon_active"), 16, 1.2f);
    // Each lock is tested separately, and its guide spans the whole canvas through the pivot.
    if (win_.transform.modal.lock_x)
        dl->AddLine(ImVec2(origin.x, pivot.y), ImVec2(origin.x + size.x, pivot.y), Token("gizmo_x", 219.0f / 255.0f),
                    1.8f);
    if (win_.transform.modal.lock_y)
        dl->AddLine(ImVec2(pivot.x, origin.y), ImVec2(pivot.x, origin.y + size.y), Token("gizmo_y", 219.0f / 255.0f),
                    1.8f);
    // An empty text drops only the readout; the guides are already drawn.
    if (!win_.transform.modal_hud[0]) return;
    const ImVec2 ts = ImGui::CalcTextSize(win_.transform.modal_hud);
    // The box grows by 18 by 10 pixels around the text, so its bottom edge sits 38 pixels above
    // the canvas bottom.
    const ImVec2 lo(origin.x + 16.0f, origin.y + size.y - ts.y - 48.0f);
    const ImVec2 hi(lo.x + ts.x + 18.0f, lo.y + ts.y + 10.0f);
    dl->AddRectFilled(lo, hi, Token("toast_bg"), 4.0f);
    dl->AddRect(lo, hi, Token("gizmo_snap_guide"), 4.0f, 0, 1.5f);
    dl->AddText(ImVec2(lo.x + 9.0f, lo.y + 5.0f), Token("text_primary"), win_.transform.modal_hud);
}
