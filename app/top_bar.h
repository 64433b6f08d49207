#pragma once
// The top command bar: a strip under the menu bar with the most used
// commands in nine sections (cards with a header that collapses them), which
// flow onto further rows when the window is narrow. Which sections show, in
// which order and expanded or not lives in the settings and is saved at
// once on every change. Buttons run the shell's commands by id.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_scene.h"

namespace vesk_uv {
struct AppSettings;
}

namespace plyra::app {

// The section titles, by group index 0..8.
extern const char* const kTbGroupNames[9];

// One button of a section, with what its tooltip and right-click menu say.
struct TopBarButton {
    const char* id;     // the GUI id ("##top_...")
    const char* label;
    const char* op_id;  // the command it runs
    int icon = 0;                      // UIIcons::IconType number
    const char* ctx_label = nullptr;   // label of its registry menu; null: no menu
    const char* tip_title = nullptr;   // smart tooltip title; null: `body` is a plain hover text
    int hotkey = -1;                   // HotkeyAction whose key the tooltip shows; -1 none
    const char* body = "";
    int diagram = 0;                   // AppSettings::TooltipDiagram
};
// The buttons of group g (0..8; the Custom section has none built in).
const std::vector<TopBarButton>& TopBarSectionButtons(int group);

// The sync button's label and the host's name in its tooltip, by the
// bridge's link: "Sync to DCC" / "connected DCC" while no host is connected,
// else by the host kind (1 Maya, 2 3ds Max, any other Blender).
struct SyncButtonTexts {
    const char* label;
    const char* host;
};
SyncButtonTexts SyncButtonTextsFor(bool connected, uint32_t host_kind);
// The buttons group g draws in this frame: the sync label by host, the
// ZBrush button only with GoZ SubTools, and "Cancel (Esc)" at the front of
// the Unwrap section while the main editor's job runs ("cancel_compute").
std::vector<TopBarButton> TopBarVisibleButtons(const ShellScene& scene, int group);

// Where the cards go: each card starts on the current row when it fits,
// else on a new row; a card wider than the bar gets a row of its own.
struct TopBarFlow {
    float s = 1;          // bar scale
    float left = 0, right = 0, top = 0;
    float cursor_x = 0, row_y = 0, row_bottom = 0;
    bool first = true;

    TopBarFlow(float scale, float left_edge, float right_edge, float top_edge);
    // The card's top-left corner for a card needing `needed` pixels whose
    // header alone is `header` pixels wide.
    void Place(float needed, float header, float& x, float& y);
    // After the card at (x, y) was measured.
    void Finish(float x, float y, float width, float height);
};

// The bar's height after a frame: the rows' extent plus 5s, at least one
// card row plus 10s.
float TopBarHeight(float row_bottom, float work_top, float s, float card_height);
// A button's width: icon only max(frame height + 4, 28 s), otherwise the
// label width + 2 frame padding + 2, plus icon size and gap in mode 0.
float TopBarButtonWidthFor(int icon_mode, float label_width, float frame_height, float frame_pad_x, float font_size,
                           float s);

// What the user asked of the layout in one frame; applied after the
// sections were drawn, so the change shows from the next frame. -1: none.
struct TopBarRequests {
    int drag_source = -1, drop_target = -1;  // reorder by drag and drop
    int move_left = -1, move_right = -1;     // swap with the nearest visible neighbour
    int remove = -1;                          // hide the section
    int toggle_visible = -1;                  // show/hide; showing also expands
    int widget_group = -1;                    // a tool dropped on a section: added to it
    std::string widget_id;                    // (normalised)
    bool reset = false;
    bool open_picker = false;                 // open the add-button picker (target kept aside)
};
// Applies the requests to the settings; true when something changed (the
// caller then saves at once).
bool ApplyTopBarRequests(vesk_uv::AppSettings& settings, const TopBarRequests& r);

// An operator's button label: its name without anything in parentheses
// (nesting counted, a stray ")" dropped), trimmed; the whole name when that
// leaves nothing. "Unwrap (LSCM)" gives "Unwrap".
std::string ShortOperatorLabel(std::string_view name);
// The picker's filter test: true for an empty needle, else whether it
// occurs in the text ignoring case.
bool ContainsIgnoreCase(std::string_view text, std::string_view needle);
// Whether a registry entry passes the picker's filter (name, category or
// description contains it).
bool PickerEntryPasses(std::string_view name, std::string_view category, std::string_view description,
                       std::string_view filter);

// A tool dropped on button i of the Custom list: an id already there swaps
// places with it, any other is inserted before it. True when the list changed.
bool DropOnCustomButton(std::vector<std::string>& list, size_t i, const std::string& id);

// The next-step glow of the bar's buttons: which of them lead towards the
// accent colour after a finished job (the editor's hint byte: 1 unwrap,
// 2 pack, 3 sync by hand).
struct NextStepGlow {
    bool unwrap = false, draft_pack = false, final_pack = false, sync = false;
};
NextStepGlow NextStepGlowFor(uint8_t hint, int pack_mode, bool pack_running, bool auto_sync);

// After a tool's options pod: whether the next tool button goes on a new
// line under it (the section's estimate is wider than the bar can hold)
// or beside it.
bool PodWrapsBelow(float section_estimate, float bar_left, float bar_right, float s);

// Draws the bar (when `show_top_bar` is on) and returns its new height;
// `height` is the height the previous frame left.
float DrawTopBar(ShellScene& scene, float height);

}  // namespace plyra::app
