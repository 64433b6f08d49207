#pragma once
// The top command bar: a strip under the menu bar with the most used
// commands in nine sections (cards with a header that collapses them), which
// flow onto further rows when the window is narrow. Which sections show, in
// which order and expanded or not lives in the settings and is saved at
// once on every change. Buttons run the shell's commands by id.

#include <cstdint>
#include <vector>

#include "app/shell_scene.h"

namespace vesk_uv {
struct AppSettings;
}

namespace plyra::app {

// The section titles, by group index 0..8.
extern const char* const kTbGroupNames[9];

// One button of a section.
struct TopBarButtonSpec {
    const char* id;     // the GUI id ("##top_...")
    const char* label;
    const char* op_id;  // the command it runs
};
// The buttons of group g (0..8; the Custom section has none built in).
const std::vector<TopBarButtonSpec>& TopBarSectionButtons(int group);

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
std::vector<TopBarButtonSpec> TopBarVisibleButtons(const ShellScene& scene, int group);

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
    bool reset = false;
};
// Applies the requests to the settings; true when something changed (the
// caller then saves at once).
bool ApplyTopBarRequests(vesk_uv::AppSettings& settings, const TopBarRequests& r);

// Draws the bar (when `show_top_bar` is on) and returns its new height;
// `height` is the height the previous frame left.
float DrawTopBar(ShellScene& scene, float height);

}  // namespace plyra::app
