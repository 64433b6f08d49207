#pragma once
// Sliders whose value stays readable beside the grab. The GUI library draws
// the value centred over the frame in the text colour, after the grab: where
// the accent-coloured grab lies under it, the knob covers its first digits.
// These draw the same slider with the value left to them: centred where the
// grab leaves the middle free, else at the end of the frame away from the
// grab, and only where neither has room, centred over a halo of the frame's
// colour. Typing a value (Ctrl+click) is the library's own field, drawn as
// always.

#include <imgui.h>

namespace vesk_uv::ui {

// As ImGui::SliderFloat / SliderInt for an id without a visible label
// ("##name"); a visible label draws the library's slider unchanged.
bool LegibleSliderFloat(const char* id, float* v, float lo, float hi, const char* format = "%.3f",
                        ImGuiSliderFlags flags = 0);
bool LegibleSliderInt(const char* id, int* v, int lo, int hi, const char* format = "%d",
                      ImGuiSliderFlags flags = 0);

// The grab's span [*x0, *x1] of a horizontal slider over the frame
// [frame_x0, frame_x1] at fraction t of its range, as the library places it:
// 2 px inside the frame, at least `grab_min` wide, an integer slider's one
// step of its `steps` wide (steps 0 for a float slider).
void SliderGrabSpan(float frame_x0, float frame_x1, float t, float grab_min, int steps, float* x0, float* x1);

// Where a value `text_w` wide starts in the frame [frame_x0, frame_x1] with
// the grab at [grab_x0, grab_x1] and `pad` inside each end: the centre when
// it clears the grab, else the end of the frame with more room beside the
// grab. *clear tells whether the value clears the grab there (when neither
// end has room, it is centred over the grab).
float LegibleValueX(float frame_x0, float frame_x1, float grab_x0, float grab_x1, float text_w, float pad, bool* clear);

}  // namespace vesk_uv::ui
