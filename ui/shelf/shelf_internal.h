#pragma once
// What the shelf frame and the section bodies share: the focus scope around
// a tool button, the tool-button pattern and the theme helpers.

#include <imgui.h>

#include <string>

#include "ui/settings/app_settings.h"
#include "ui/shelf/tool_shelf.h"

namespace vesk_uv::ToolShelf::detail {

ImVec4 Tok(const char* token);
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t);
ImVec4 Scaled(const ImVec4& c, float f);  // RGB scaled and clamped, alpha 1
float ShelfScale();                       // font size / 16 within [0.8, 2.25]
void Save(const AppSettings& settings);

// Set only while a docked section body is drawn.
extern bool s_focus_dimming_active;
extern unsigned s_cur_active_sel_mask;
extern bool s_cur_section_hovered;
extern MeshIOBridge s_mesh_io_bridge;

// Fades a tool button that does not fit the selection (only while focus
// dimming is active); `emphasize` outlines it in the accent colour.
class ScopedButtonFocus {
public:
    ScopedButtonFocus(const char* focus_id, unsigned relevance_mask, bool emphasize = false);
    ~ScopedButtonFocus();
    ScopedButtonFocus(const ScopedButtonFocus&) = delete;
    ScopedButtonFocus& operator=(const ScopedButtonFocus&) = delete;

private:
    bool active_ = false;
    bool emphasize_ = false;
    ImGuiID id_ = 0;
};

// One tool button of a section.
struct ToolButton {
    const char* label;
    const char* op_id;       // the registry row it runs, also its menu and tooltip
    const char* menu_label;
    const char* title;
    const char* body;
    const char* focus_id;
    unsigned mask;
    const char* fallback = nullptr;  // shortcut text when nothing is bound
};

// The tool-button pattern: focus scope, button, context menu, tooltip.
// A click runs the operator through the registry; `action` replaces that
// for the two shelf commands without a registry row. Returns the click.
bool DrawToolButton(const ToolButton& b, AppSettings& settings, ToolTargets& t, float width, float height,
                    bool active = false, void (*action)(ToolTargets&) = nullptr, bool emphasize = false);

void DispatchSectionBody(const std::string& id, AppSettings& settings, ToolTargets& t);

// The UV sets panel into the current window: the "uv_sets" section and the
// UV Set Editor window.
void RenderUVSetsSimpleUI(AppSettings& settings, ToolTargets& t);

}  // namespace vesk_uv::ToolShelf::detail
