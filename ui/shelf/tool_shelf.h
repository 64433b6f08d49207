#pragma once
// The tool shelf: the "UV Tool Shelf" window of tool sections on four tabs,
// collapsible, reorderable, movable between tabs, filtered by a search text
// and detachable into windows of their own. The section layout is the
// settings record's list of shelf panels; every layout change is written to
// the settings file in the frame it happens. The shell draws it once a frame
// on the UI thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/operators/tool_targets.h"

namespace vesk_uv::io {
struct MeshAsset;
}

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::ToolShelf {

// The shell's mesh and texture commands (empty callbacks are skipped).
struct MeshIOBridge {
    const io::MeshAsset* asset = nullptr;
    void* context = nullptr;
    std::function<void()> on_import_mesh, on_export_mesh, on_export_mesh_as, on_load_albedo, on_clear_albedo,
        on_load_normal_map, on_clear_normal_map, on_recompute_tangents;
};
void SetMeshIOBridge(const MeshIOBridge& bridge);

// The window; nothing while `open` is given and false; its close box
// clears `*open`.
void RenderToolShelf(AppSettings& settings, ToolTargets& targets, bool* open);
// One window per detached section, every frame.
void RenderDetachedPanels(AppSettings& settings, ToolTargets& targets);
// The "UV Set Editor" window with the UV sets panel; its close box clears
// `*open` (the settings' `show_uv_set_manager`).
void RenderUVSetEditorWindow(AppSettings& settings, ToolTargets& targets, bool* open);
// The panel's header summary ("3 sets", "2 sets | 3 objs") and a row's
// badge ("#1 2/3" with several objects, else "#1 812L" or "#1 12.3k").
std::string UVSetSummary(size_t sets, size_t objects);
std::string UVSetBadge(size_t index, size_t holders, size_t objects, uint32_t loops);

// Whether the shelf's windows are drawn with fewer pixels shaded twice and
// cheaper triangles (the default), or exactly as the GUI library draws
// them. What is seen is the same either way; tests compare the two.
void SetCheapDrawing(bool on);

// The screen rectangle a docked section covered last frame (header and
// card), and the shelf window's; false when not drawn yet. For tests and
// benchmarks that aim the pointer.
bool LastSectionRect(const std::string& id, float& min_x, float& min_y, float& max_x, float& max_y);
bool LastShelfWindowRect(float& min_x, float& min_y, float& max_x, float& max_y);

// ---- Rules the frame follows (also used by tests) ---------------------------

// Selection context mask: 1 nothing selected, 2 vertices, 4 edges or a Live
// Wire path, 8 faces, 16 islands or elements.
unsigned SelectionContextMask(const SelectionState& selection);
struct SectionFocus {
    bool relevant = true;
    bool recommended = false;
};
SectionFocus FocusForSection(std::string_view id, unsigned mask, int next_step_hint);
// Case-insensitive substring test; an empty needle matches.
bool ShelfContainsCI(std::string_view haystack, std::string_view needle);
// The filter matches the title, the id or the section's keywords.
bool SectionMatchesFilter(std::string_view id, std::string_view title, std::string_view filter);
// The tab labels: full names from 300 px of width, short ones below.
const char* TabLabel(int index, float width);
// A dragged header released at `p` detaches when it lies more than 18 px
// outside the window rectangle.
bool ReleaseDetaches(float px, float py, float min_x, float min_y, float max_x, float max_y);
// Where a detached window appears: the release point moved by (-140, -16).
inline constexpr float kDetachOffsetX = -140.0f, kDetachOffsetY = -16.0f;
// The fade of a button by its relevance mask: 1 relevant (or hovered last
// frame), else 0.72 while its section is hovered, else 0.4.
float ButtonFadeTarget(unsigned relevance_mask, unsigned context_mask, bool hovered_before, bool section_hovered);

// An emptied tab: appends the default sections of that tab whose ids are
// nowhere in the list; true when any was added. Sections the user moved to
// another tab stay there, so ids stay unique.
bool RefillEmptyTab(AppSettings& settings, const std::string& tab);

// Layout actions on the list entry at `index` (all no-ops out of range).
void MoveWithinTab(AppSettings& settings, size_t index, int direction);  // -1 up, +1 down
void MoveToTabEdge(AppSettings& settings, size_t index, bool to_top);
// A header dropped onto another: the dragged entry takes the target's tab
// and place (after it when dragged down, before it when dragged up).
void DropSection(AppSettings& settings, size_t dragged, size_t target);

// The packing boost slider: stored scale factor <-> shown percentage.
float BoostPercent(float scale);
float BoostScale(float percent);
// The shelving target: 1002..1099 (the primary tile is excluded).
int ClampShelveTile(int tile);
// UDIM move steps: 0.01..100; the move buttons' labels ("-1 U", "+0.25 V").
float ClampUdimStep(float step);
std::string UdimMoveLabel(char sign, float step, const char* axis, const char* id);

// Texel density is stored in texels per centimetre (one world unit is a
// metre); the unit setting (0 tx/cm, 1 tx/m, 2 tx/in) only scales what is
// shown and entered.
struct TexelDensityUnit {
    float factor;
    const char* format;
};
TexelDensityUnit TexelDensityUnitFor(int unit_mode);
// A value entered in the shown unit as the stored target: 0.05..4096 tx/cm;
// a non-finite entry keeps `previous`.
float StoredTexelDensity(float shown, int unit_mode, float previous);
// The reference resolution combo: 0..4 the square presets 512..8192, 5
// "Custom" (a non-preset size, or "Custom" chosen and not left yet).
int ResolutionComboItem(uint32_t width, uint32_t height, bool custom_chosen);
inline constexpr uint32_t kResolutionPresets[5] = {512, 1024, 2048, 4096, 8192};

}  // namespace vesk_uv::ToolShelf
