#pragma once
// The "Auto-Seam Options" tool window: strategy, quick presets, the main
// parameters, seam and post-process options, an advanced block, and a
// footer that runs the auto-seam job, cancels a running one or resets the
// parameters. It edits the seam settings inside the live settings record,
// so the next auto-seam run from anywhere uses them. The rules the window
// applies are free functions so tests can check them without a frame.

#include <string>

#include "core/seams/auto_seam_config.h"

namespace vesk_uv {
struct AppSettings;
class OperatorCanvas;
}  // namespace vesk_uv

namespace vesk_uv::ToolShelf {

// The window, once a frame; nothing while the open flag is false (a null
// `open` means the settings' `show_autoseam_window`). Its close box clears
// the flag.
void RenderAutoSeamOptionsWindow(AppSettings& settings, OperatorCanvas& canvas, bool* open);

// A strategy button: the mode; Smart Auto and Hard-Surf also turn cylinder
// cutting back on, Organic leaves it as it is.
void ChooseAutoSeamStrategy(AutoSeamConfig& c, AutoSeamMode mode);

// The three quick presets (0 Character, 1 Sculpt/Rock, 2 Hard-Surf); fields
// a preset does not name keep their values.
void ApplyAutoSeamPreset(AutoSeamConfig& c, int preset);

// The placement slider: the value it shows (the effective placement), its
// text, and what moving it to `value` stores (the placement and both biases).
float ShownPlacement(const AutoSeamConfig& c);
std::string PlacementFormat(float shown);
void SetPlacementFromSlider(AutoSeamConfig& c, float value);

// Reset: clean defaults for the current strategy (the mode itself stays),
// with the loop-completion gap back at 12 edges.
void ResetAutoSeamOptions(AutoSeamConfig& c, int& complete_seam_max_gap);

// Where the window opens the first time: right of the shelf when it fits,
// else left of it; without a known shelf at (x0 + 356u, y0 + 52u); clamped
// into the work area. `shelf_known` is false when the shelf's rectangle is
// not known (or not wider than 20 px).
struct FirstPlacement {
    float x, y, width, height, max_height;
};
FirstPlacement AutoSeamWindowPlacement(float x0, float y0, float w, float h, float u, bool shelf_known,
                                       float shelf_min_x, float shelf_min_y, float shelf_max_x);

}  // namespace vesk_uv::ToolShelf
