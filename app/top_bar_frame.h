#pragma once
// The top bar's drawing state for one frame and the helpers its sections
// share: card placement and measuring, the in-card wrap test, button widths,
// the bar's buttons with their glow and tooltips. Only the bar's own files
// use it.

#include <imgui.h>

#include <string>
#include <vector>

#include "app/shell_scene.h"
#include "app/top_bar.h"
#include "ui/settings/app_settings.h"

namespace plyra::app::topbar {

// What the bar keeps from frame to frame.
struct BarMemory {
    float grp_w[9] = {};  // card widths as last drawn expanded; 0 unknown
    int prev_mode = -1;
    float prev_scale = -1.0f;
    int dragged = -1;  // the section whose header is being dragged
    char add_filter[64] = {};
    int add_target = 8;
};
BarMemory& Memory();

// An options pod's frame, painted behind the card's content once the card
// itself is painted.
struct PodFrame {
    ImVec2 min, max;
    float button_right = 0, connector_y = 0;
};

struct Bar {
    Bar(ShellScene& sc, vesk_uv::AppSettings& settings, float scale, float left, float right, float top)
        : scene(sc), st(settings), s(scale), flow(scale, left, right, top) {}

    ShellScene& scene;
    vesk_uv::AppSettings& st;
    float s;           // bar scale
    float F = 16;      // font size
    float fh = 20;     // frame height
    float hF = 12.5f;  // header font size
    float card_h = 40; // one button row's card
    float fpx = 4;     // frame padding x
    int mode = 0;      // toolbar icon mode
    bool customize = false;
    bool busy = false;
    TopBarFlow flow;
    ImDrawList* dl = nullptr;
    TopBarRequests req;

    // The section being drawn.
    int g = -1;
    float x = 0, y = 0, header_w = 0, header_h = 0, estimate = 0;
    bool expanded = false, hovered = false, drop_hl = false;
    std::vector<PodFrame> pods;
};

// Places the card of section g and draws its header; true when expanded, with
// an ImGui group begun at the content's start.
bool BeginSection(Bar& b, int g, float estimate);
// The extra buttons (sections 0..7), the card behind the content, the card's
// drop target, and the cursor for the next card. For every drawn section.
void EndSection(Bar& b, int g);
// The width the extra buttons of section g add to its estimate.
float ExtraWidth(const Bar& b, int g);
// Keeps the next item on the current line when it still ends before the
// card's right padding, else lets it start a new line in the card.
void SameLineOrWrap(const Bar& b, float width);
float ButtonWidth(const Bar& b, const char* label);

// A bar button in the current icon mode, at its estimated width; `glow` 0..1
// blends it towards the accent colour (next-step hint). Returns clicked.
bool BarButton(const Bar& b, const TopBarButton& button, bool active, float glow = 0.0f,
               ImVec4 active_tint = ImVec4(0, 0, 0, 0), ImVec4 bg = ImVec4(0, 0, 0, 0), int force_mode = -1);
// The button's registry menu and tooltip (smart tooltip, or a plain hover text).
void ButtonExtras(Bar& b, const TopBarButton& button);

// The built-in contents of the sections.
void DrawBridgeSection(Bar& b);
void DrawSelModeSection(Bar& b);
void DrawSelToolsSection(Bar& b);
void DrawOperationSection(Bar& b, int g);
void DrawCustomSection(Bar& b);
// Opens the add-button picker for section g (filter cleared).
void OpenPickerFor(Bar& b, int g);
// The manage button, its popup, the add-button picker.
void DrawManageButton(Bar& b);
void DrawAddButtonPicker(Bar& b);

ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t);
ImVec4 TowardWhite(const ImVec4& c, float t);
// Colour channels times k (clamped to 1), with the given alpha.
ImVec4 Scaled(const ImVec4& c, float k, float alpha);
ImVec4 WithAlpha(ImVec4 c, float alpha);

}  // namespace plyra::app::topbar
