#pragma once
// A click outside an open popup closes it; the GUI library also keeps that
// click from every item under the pointer (the popup still blocks them in
// the frame of the click), so the first click on a toolbar button or a menu
// after a popup only closed the popup and showed the button's tooltip. Here
// the popups are closed at the start of the frame of such a click and the
// window under the pointer gets the focus, so its item takes the click as
// any desktop toolbar does. Two places keep the library's rule:
// - a click on the item that opened the popup closes it and does not open
//   it again (a popup button toggles);
// - a click on a view's drawing surface only closes the popup, so that
//   dismissing a menu never edits the selection.

#include <imgui.h>

struct ImGuiWindow;

#include <vector>

namespace plyra::app {

// A view's drawing surface: its window and the image's screen rectangle
// (min x, min y, max x, max y) of the last frame.
struct ClickSurface {
    const ImGuiWindow* window = nullptr;
    ImVec4 rect;
};

struct PopupClickState {
    // The popups the forwarded click closed, watched until its button is
    // released (a button opens its popup on the release).
    std::vector<ImGuiID> closed;
    int button = -1;
};

// Right after NewFrame. `surfaces` are the view canvases where a
// popup-closing click stays a close. True when the click of this frame was
// forwarded.
bool ForwardPopupClosingClick(PopupClickState& state, const std::vector<ClickSurface>& surfaces);

// Right after NewFrame: Escape closes the popup on top (one menu level, a
// toolbar popup), as it does on any desktop, and is then spent for the
// frame: nothing under the popup cancels or deselects with it. A modal keeps
// Escape for itself. True when a popup was closed.
bool CloseTopPopupOnEscape();

// Right after NewFrame: every popup but a modal closes, because what they
// show belongs to a scene that was replaced (a new mesh taken in).
void ClosePopupsOfAReplacedScene();

// Before Render: a popup the forwarded click closed and its opener opened
// again with that click is closed (and not drawn): the click toggled it.
void FinishPopupClickFrame(PopupClickState& state);

}  // namespace plyra::app
