#pragma once
// What the shelf frame and the section bodies share: the focus scope around
// a tool button, the tool-button pattern and the theme helpers.

#include <imgui.h>

#include <string>
#include <string_view>

#include "ui/operators/operator_words.h"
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

// One tool button of a section. Its words (the label, the right-click
// menu's name, the tooltip) are those of the operator it runs.
struct ToolButton {
    const OperatorWords* op;
    const char* gui_id = "";         // appended to the label where the words alone would repeat an id
    const char* focus_id = nullptr;  // the focus scope's id; null: the label
    unsigned mask = 31;
    bool hint = false;               // the tooltip shows the shortcut hint while nothing is bound
    const char* label = nullptr;     // a state's label in place of the words' (with its own "##")
    const char* menu = nullptr;      // a right-click menu name in place of the words'
};

// The operator of a shelf button, looked up while compiling (an id without
// shelf words does not build).
consteval const OperatorWords* ShelfOp(std::string_view id) { return &ShelfWordsOf(id); }

// The tool-button pattern: focus scope, button, context menu, tooltip.
// A click runs the operator through the registry. Returns the click.
bool DrawToolButton(const ToolButton& b, AppSettings& settings, ToolTargets& t, float width, float height,
                    bool active = false, bool emphasize = false);

void DispatchSectionBody(const std::string& id, AppSettings& settings, ToolTargets& t);

// The UV sets panel into the current window: the "uv_sets" section and the
// UV Set Editor window.
void RenderUVSetsSimpleUI(AppSettings& settings, ToolTargets& t);

}  // namespace vesk_uv::ToolShelf::detail
