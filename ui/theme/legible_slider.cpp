#include "ui/theme/legible_slider.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace vesk_uv::ui {

void SliderGrabSpan(float frame_x0, float frame_x1, float t, float grab_min, int steps, float* x0, float* x1) {
    constexpr float kPadding = 2.0f;  // the library's gap between frame and grab
    const float track = frame_x1 - frame_x0 - 2.0f * kPadding;
    if (track < 1.0f) {
        *x0 = *x1 = frame_x0;
        return;
    }
    float grab = grab_min;
    if (steps > 0) grab = std::max(track / float(steps + 1), grab_min);
    grab = std::min(grab, track);
    const float lo = frame_x0 + kPadding + grab * 0.5f, hi = frame_x1 - kPadding - grab * 0.5f;
    const float at = lo + (hi - lo) * std::clamp(t, 0.0f, 1.0f);
    *x0 = at - grab * 0.5f;
    *x1 = at + grab * 0.5f;
}

float LegibleValueX(float frame_x0, float frame_x1, float grab_x0, float grab_x1, float text_w, float pad, bool* clear) {
    // A pixel or two between the value's ink and the grab's edge.
    constexpr float kGap = 3.0f;
    const auto clears = [&](float x) { return x + text_w + kGap <= grab_x0 || x >= grab_x1 + kGap; };
    const float centre = frame_x0 + (frame_x1 - frame_x0 - text_w) * 0.5f;
    *clear = true;
    if (clears(centre)) return centre;
    // The end away from the grab: fixed there while the grab stays on the
    // other side, so a drag does not carry the value along.
    const float left = frame_x0 + pad, right = frame_x1 - pad - text_w;
    const bool grab_right = (grab_x0 + grab_x1) * 0.5f > (frame_x0 + frame_x1) * 0.5f;
    const float ends[2] = {grab_right ? left : right, grab_right ? right : left};
    for (const float x : ends)
        if (x >= frame_x0 && clears(x)) return x;
    *clear = false;
    return centre;
}

namespace {

// The fraction of the range at v, as the library's linear scale gives it.
float RangeFraction(double v, double lo, double hi) {
    if (lo == hi) return 0.0f;
    const double a = std::min(lo, hi), b = std::max(lo, hi);
    const double t = (std::clamp(v, a, b) - lo) / (hi - lo);
    return float(t);
}

// Runs `slide` with the library's own value text hidden, then draws the
// value as `format` gives it beside the grab, over a halo of the frame's
// colour (which only shows where the value must lie over the grab).
// `fraction` gives the grab's place once the slide has taken its input.
template <class Slide, class Fraction>
bool WithLegibleValue(const char* id, ImGuiDataType type, const void* v, const char* format, Fraction&& fraction,
                      int steps, ImGuiSliderFlags flags, Slide&& slide) {
    if (ImGui::FindRenderedTextEnd(id) != id || ImGui::TempInputIsActive(ImGui::GetID(id))) return slide();
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    const bool changed = slide();
    ImGui::PopStyleColor();
    char text[64];
    ImGui::DataTypeFormatString(text, sizeof text, type, v, format);
    const ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImGuiCol back =
        ImGui::IsItemActive() ? ImGuiCol_FrameBgActive : ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg;
    const ImU32 halo = ImGui::GetColorU32(back), ink = ImGui::GetColorU32(ImGuiCol_Text);
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = frame.Min.x + (frame.GetWidth() - size.x) * 0.5f;
    // A logarithmic scale's grab is not where the linear sum puts it: its
    // value stays centred over the halo.
    bool clear = false;
    if ((flags & ImGuiSliderFlags_Logarithmic) == 0) {
        float g0 = 0, g1 = 0;
        SliderGrabSpan(frame.Min.x, frame.Max.x, fraction(), style.GrabMinSize, steps, &g0, &g1);
        x = LegibleValueX(frame.Min.x, frame.Max.x, g0, g1, size.x, style.FramePadding.x, &clear);
    }
    const ImVec2 at(x, frame.Min.y + (frame.GetHeight() - size.y) * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(frame.Min, frame.Max, true);
    if (!clear)
        for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)})
            dl->AddText(ImVec2(at.x + d.x, at.y + d.y), halo, text);
    dl->AddText(at, ink, text);
    dl->PopClipRect();
    return changed;
}

}  // namespace

bool LegibleSliderFloat(const char* id, float* v, float lo, float hi, const char* format, ImGuiSliderFlags flags) {
    return WithLegibleValue(id, ImGuiDataType_Float, v, format, [&] { return RangeFraction(*v, lo, hi); }, 0, flags,
                            [&] { return ImGui::SliderFloat(id, v, lo, hi, format, flags); });
}

bool LegibleSliderInt(const char* id, int* v, int lo, int hi, const char* format, ImGuiSliderFlags flags) {
    const long long range = lo < hi ? (long long)hi - lo : (long long)lo - hi;
    const int steps = int(std::min<long long>(range, 1 << 30));
    return WithLegibleValue(id, ImGuiDataType_S32, v, format, [&] { return RangeFraction(*v, lo, hi); }, steps, flags,
                            [&] { return ImGui::SliderInt(id, v, lo, hi, format, flags); });
}

}  // namespace vesk_uv::ui
