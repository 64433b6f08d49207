#pragma once
// A window background that is not filled where an opaque child window
// covers it.
//
// A window whose body is one scrolling child (a tab's list) has its
// background filled and then, over most of it, the child's opaque
// background: a software rasteriser shades that area twice a frame. Here the
// window's own background is taken over: the GUI library draws none, and
// after the window ends the same fill goes to the front of its draw list,
// leaving out a rectangle well inside the child's opaque fill. Every pixel
// ends the same: the child's fill covers the rectangle whatever lay under
// it, and the rest of the window gets the background's own shape.
//
// Use, all on the UI thread in one frame:
//   WindowBackdrop b;
//   b.BeforeBegin();  ImGui::Begin(...);  b.AfterBegin();
//   ... BeginChild(...); b.InCoveringChild(); ... EndChild(); ...
//   ImGuiWindow* w = ImGui::GetCurrentWindow();  ImGui::End();  b.AfterEnd(w);

#include <imgui.h>

struct ImGuiWindow;

namespace vesk_uv::ui {

class WindowBackdrop {
public:
    // Before the window's Begin: the GUI library will draw no background.
    void BeforeBegin();
    // Right after the window's Begin.
    void AfterBegin();
    // Inside the covering child, right after its BeginChild.
    void InCoveringChild();
    // After the window's End: draws the background first in its draw list.
    // Returns the area left out, in pixels (0 when there is none).
    float AfterEnd(ImGuiWindow* window);

private:
    bool taken_ = false, pushed_ = false, hole_ = false;
    ImU32 colour_ = 0;
    ImVec2 hole_min_, hole_max_;
};

// Puts what `front` holds before everything in `list`, drawn with the clip
// rectangle and texture of `list`'s first command (`front` is one command
// of those). False, with `list` unchanged, when that cannot be done.
bool PrependDrawList(ImDrawList& list, const ImDrawList& front);

}  // namespace vesk_uv::ui
