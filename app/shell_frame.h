#pragma once
// One GUI frame of the shell: menu bar, the workspace area between the top
// command bar and the status bar with the panel windows, the global
// shortcuts, the full-screen banner, the toasts and the status bar.
//
// The GUI library here has no docking: the workspace is our own fixed
// layout. A layout preset places the panel windows into the workspace area
// (side panels stacked in the side column); in between, the user may move
// and resize them freely and the GUI layout file keeps their places.

#include <string>
#include <vector>

#include "app/shell_scene.h"
#include "ui/settings_window.h"

namespace plyra::app {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// The toolbar scale: font size / 16 within [0.78, 2.25].
float BarScale(float font_size);
// 0 when hidden, else max(frame height + 10, 32 x bar scale).
float StatusBarHeight(bool shown, float frame_height, float bar_scale);
// The workspace: the work area below the top command bar, above the status bar.
Rect WorkspaceArea(const Rect& work_area, float top_bar_height, float status_bar_height);

// The panel windows the layouts place, by window name.
inline constexpr const char* kPanel2D = "2D UV Viewport";
inline constexpr const char* kPanel3D = "3D Viewport";
inline constexpr const char* kPanelShelf = "UV Tool Shelf";
inline constexpr const char* kPanelUVSets = "UV Set Editor";
inline constexpr const char* kPanelCustom = "Custom Shelf";

struct PanelPlacement {
    std::string name;
    Rect rect;
};
// The places of the five panels for a preset (1..5; anything else is 1):
// 3 splits the area 52/48 between the 2D and 3D views with the side panels
// in the 3D half; the others keep a 26 % side column on the right and split
// the rest 52/48 (1: 2D left), 46/54 (2: 3D left), or give it whole to one
// view with the other behind it (4: 2D in front, 5: 3D in front). Side
// panels share their column top to bottom.
std::vector<PanelPlacement> LayoutPresetPlacements(int preset, const Rect& area);

// Full-screen gate by name: true when full-screen mode is off, or when the
// name up to "###" equals the full-screen panel.
bool PanelPassesFullscreenGate(const std::string& name, const std::string& fullscreen_panel);

// Toasts stack upward from this bottom edge: the work area bottom less the
// status bar and 12 x toast scale (ui_scale within [0.75, 2.5]).
float ToastStackBottom(float work_bottom, float status_bar_height, float ui_scale);
// A toast's opacity with `remaining` seconds left: fades over the last 0.75 s.
float ToastAlpha(float remaining);

// The status bar's scene information text.
struct SceneInfoInput {
    bool cursor_valid = false;
    float u = 0, v = 0;
    float fill = 0;  // 0..1 of tile (0, 0)
    std::string channel;  // empty: "UVMap"
    uint32_t verts = 0, polys = 0;
    uint64_t sel_verts = 0, sel_edges = 0, sel_polys = 0;
    float selected_coverage = 0;  // 0..1
    size_t pins = 0;
    bool show_fps = false;
    float fps = 0;
};
std::string FormatSceneInfo(const SceneInfoInput& in);
// The key hints of the status bar, (key text, action) in order.
std::vector<std::pair<std::string, std::string>> StatusBarHints(const ShellScene& scene);

// Per-run state of the frame drawing.
struct ShellFrameState {
    bool first_frame = true;
    float top_bar_height = 38.0f;  // the top command bar's last height
    bool ui_animating = false;
    float status_bar_alpha = 1.0f;
    // The workspace of the last frame: when it changes (window resized, a
    // bar shown, hidden or grown) the panels are laid out again, as a dock
    // space follows its host.
    Rect last_workspace;
    // What the settings window calls in the shell, made once per run (and
    // again when the scene's bridge changes).
    vesk_uv::ui::SettingsBridgeHooks settings_hooks;
    const ShmServer* settings_hooks_bridge = nullptr;
    bool settings_hooks_made = false;
};

// Draws the whole GUI frame (between NewFrame and Render).
void DrawShellFrame(ShellScene& scene, ShellFrameState& state);

}  // namespace plyra::app
