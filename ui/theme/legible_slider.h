#pragma once
// Sliders whose value stays readable over the grab. The GUI library draws
// the value centred over the frame in the text colour, after the grab: where
// the accent-coloured grab lies under it, light text on the light accent
// reads as covered by the knob. These draw the same slider with the value
// left to them, over a halo of the frame's colour. Typing a value (Ctrl+click)
// is the library's own field, drawn as always.

#include <imgui.h>

namespace vesk_uv::ui {

// As ImGui::SliderFloat / SliderInt for an id without a visible label
// ("##name"); a visible label draws the library's slider unchanged.
bool LegibleSliderFloat(const char* id, float* v, float lo, float hi, const char* format = "%.3f",
                        ImGuiSliderFlags flags = 0);
bool LegibleSliderInt(const char* id, int* v, int lo, int hi, const char* format = "%d",
                      ImGuiSliderFlags flags = 0);

}  // namespace vesk_uv::ui
