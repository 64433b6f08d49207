#include "ui/theme/legible_slider.h"

#include <imgui_internal.h>

#include <cstdio>
#include <initializer_list>

namespace vesk_uv::ui {

namespace {

// Runs `slide` with the library's own value text hidden, then draws the
// value as `format` gives it where the library puts it, over a halo of the
// frame's colour.
template <class Slide>
bool WithLegibleValue(const char* id, ImGuiDataType type, const void* v, const char* format, Slide&& slide) {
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
    const ImVec2 at(frame.Min.x + (frame.GetWidth() - size.x) * 0.5f, frame.Min.y + (frame.GetHeight() - size.y) * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(frame.Min, frame.Max, true);
    for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)})
        dl->AddText(ImVec2(at.x + d.x, at.y + d.y), halo, text);
    dl->AddText(at, ink, text);
    dl->PopClipRect();
    return changed;
}

}  // namespace

bool LegibleSliderFloat(const char* id, float* v, float lo, float hi, const char* format, ImGuiSliderFlags flags) {
    return WithLegibleValue(id, ImGuiDataType_Float, v, format,
                            [&] { return ImGui::SliderFloat(id, v, lo, hi, format, flags); });
}

bool LegibleSliderInt(const char* id, int* v, int lo, int hi, const char* format, ImGuiSliderFlags flags) {
    return WithLegibleValue(id, ImGuiDataType_S32, v, format,
                            [&] { return ImGui::SliderInt(id, v, lo, hi, format, flags); });
}

}  // namespace vesk_uv::ui
