#pragma once
// One GUI frame of the shell: menu bar, the workspace area between the top
// command bar and the status bar with the panel windows, the global
// shortcuts, the full-screen banner, the toasts and the status bar.
//
// The GUI library here has no docking: the workspace is our own split tree
// (app/layout_tree.h) whose leaves pin the panel windows; presets build
// trees, splitters drag the ratios, and the GUI layout file keeps the tree.

#include <string>
#include <vector>

#include "app/shell_scene.h"
#include "ui/settings/settings_window.h"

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

// Where the last frame's status bar put its parts (screen rectangles; w 0
// when not drawn): the bridge pill, the right-aligned figures, and how many
// of the key hints fitted before them.
struct StatusBarLayout {
    Rect pill, figures;
    size_t hints = 0;
};
const StatusBarLayout& LastStatusBarLayout();

// Wall time of the last frame's tool shelf and detached shelf panels (their
// GUI calls, not their drawing), in microseconds.
double LastShelfGuiUs();

// Wall time of the last frame's main 2D and 3D views, in microseconds: their
// own work and their OpenGL drawing. A software rasteriser does all of its
// drawing inside these calls (vertices, binning, and the raster threads'
// work, waited for when a view's target is flushed).
double LastMainViewsUs();

// The panel windows the layouts place, by window name.
inline constexpr const char* kPanel2D = "2D UV Viewport";
inline constexpr const char* kPanel3D = "3D Viewport";
inline constexpr const char* kPanelShelf = "UV Tool Shelf";
inline constexpr const char* kPanelUVSets = "UV Set Editor";
inline constexpr const char* kPanelCustom = "Custom Shelf";

// Full-screen gate by name: true when full-screen mode is off, or when the
// name up to "###" equals the full-screen panel.
bool PanelPassesFullscreenGate(const std::string& name, const std::string& fullscreen_panel);

// Toasts stack upward from this bottom edge: the work area bottom less the
// status bar and 12 x toast scale (ui_scale within [0.75, 2.5]).
float ToastStackBottom(float work_bottom, float status_bar_height, float ui_scale);
// A toast's opacity with `remaining` seconds left: fades over the last 0.75 s.
float ToastAlpha(float remaining);

// The delivery confirmation after UVs went to the host application: the
// title names the host (kind 1 Maya, 2 3ds Max, any other Blender), the
// detail the polygons, UV islands and UV channels (at least 1) delivered.
struct DeliveryToastTexts {
    std::string title, detail;
};
DeliveryToastTexts DeliveryToast(uint32_t host_kind, uint32_t polys, size_t islands, size_t uv_channels);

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
// The status bar's distortion part: "Distortion: %.1f%%" (0 when not
// finite, clamped to [0, 100]) and, with flipped triangles, "(%zu flipped)";
// both empty when there are neither statistics nor flips.
struct DistortionTexts {
    std::string distortion;
    std::string flipped;
};
DistortionTexts FormatDistortion(bool valid, float percent, size_t flipped);
// The status bar's opacity: toward 0.38 while a view is dragged and the
// pointer is away from the bar, else toward 1; one frame's step of `dt`
// seconds (clamped to [0, 0.05]), rising faster than falling. `animating`
// is set while the value is still on its way.
float StatusBarTargetAlpha(bool dimming, bool bar_hovered);
float StepStatusBarAlpha(float v, float target, float dt, bool* animating);
// A drag in the main 3D view or editor, or in any duplicate.
bool ViewsDragging(const ShellScene& scene);
// The key hints of the status bar, (key text, action) in order.
std::vector<std::pair<std::string, std::string>> StatusBarHints(const ShellScene& scene);
// How many of the key hints (each `widths[i]` wide with its gap after it)
// fit from `x` so that the pill (`pill` wide, its gap included) still ends
// before the right-aligned figures at `figures_x`.
size_t StatusBarHintsThatFit(float x, const std::vector<float>& widths, float pill, float figures_x);

// Per-run state of the frame drawing.
struct ShellFrameState {
    bool first_frame = true;
    float top_bar_height = 38.0f;  // the top command bar's last height
    bool ui_animating = false;
    float status_bar_alpha = 1.0f;
    // The workspace of the last frame.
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
