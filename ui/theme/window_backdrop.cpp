#include "ui/theme/window_backdrop.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk_uv::ui {
namespace {

bool Whole(float v) { return std::floor(v) == v; }

}  // namespace

void WindowBackdrop::BeforeBegin() {
    taken_ = hole_ = false;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // A background alpha set for this window, or a renderer that cannot
    // start a draw command at any vertex, leaves the background to the GUI.
    if (g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasBgAlpha) return;
    if (!(g.IO.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset)) return;
    colour_ = ImGui::GetColorU32(ImGuiCol_WindowBg);
    if ((colour_ & IM_COL32_A_MASK) == 0) return;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    pushed_ = taken_ = true;
}

void WindowBackdrop::AfterBegin() {
    if (pushed_) ImGui::PopStyleColor();
    pushed_ = false;
}

void WindowBackdrop::InCoveringChild() {
    if (!taken_) return;
    const ImGuiWindow* child = ImGui::GetCurrentWindow();
    const ImGuiWindow* parent = child->ParentWindow;
    if (!(child->Flags & ImGuiWindowFlags_ChildWindow) || (child->Flags & ImGuiWindowFlags_NoBackground) ||
        parent == nullptr)
        return;
    // The child's background is opaque, drawn within the parent's clip
    // rectangle of this moment; well inside its straight edges and away from
    // its rounded corners every pixel is fully covered.
    if (((ImGui::GetColorU32(ImGuiCol_ChildBg) >> IM_COL32_A_SHIFT) & 0xFF) != 0xFF) return;
    const float r = child->WindowRounding;
    const ImVec2 c0 = child->Pos, c1(child->Pos.x + child->Size.x, child->Pos.y + child->Size.y);
    const ImRect& clip = parent->ClipRect;
    hole_min_ = ImVec2(std::ceil(std::max(c0.x + 1, clip.Min.x)), std::ceil(std::max(c0.y + r + 1, clip.Min.y)));
    hole_max_ = ImVec2(std::floor(std::min(c1.x - 1, clip.Max.x)), std::floor(std::min(c1.y - r - 1, clip.Max.y)));
    hole_ = hole_max_.x > hole_min_.x && hole_max_.y > hole_min_.y;
}

float WindowBackdrop::AfterEnd(ImGuiWindow* window) {
    if (!taken_) return 0;
    taken_ = false;
    // A collapsed window shows its title bar only.
    if (window == nullptr || window->DrawList == nullptr || window->Collapsed || window->DrawList->CmdBuffer.Size == 0)
        return 0;
    ImDrawList& list = *window->DrawList;
    // The background exactly as the GUI library draws it.
    const ImVec2 b0(window->Pos.x, window->Pos.y + window->TitleBarHeight());
    const ImVec2 b1(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    const bool titled = !(window->Flags & ImGuiWindowFlags_NoTitleBar);
    const float r = window->WindowRounding;
    const ImDrawFlags corners = titled ? ImDrawFlags_RoundCornersBottom : ImDrawFlags_None;

    ImDrawList front(ImGui::GetDrawListSharedData());
    front._ResetForNewFrame();
    front.Flags = list.Flags;
    front._FringeScale = list._FringeScale;
    const ImDrawCmd& first = list.CmdBuffer[0];
    front.PushClipRect(ImVec2(first.ClipRect.x, first.ClipRect.y), ImVec2(first.ClipRect.z, first.ClipRect.w));
    front.PushTextureID(first.TextureId);

    // The hole is cut along whole pixels into a background of whole pixels,
    // between the rounded corners (so that no piece rounds them otherwise),
    // with rounding the library clamps nowhere.
    const ImVec2 h0 = hole_min_, h1 = hole_max_;
    const float w = b1.x - b0.x, h = b1.y - b0.y;
    const float rr = r < 0.5f ? 0.0f : r;
    const bool cut = hole_ && Whole(b0.x) && Whole(b0.y) && Whole(b1.x) && Whole(b1.y) && h0.x > b0.x &&
                     h1.x < b1.x && h0.y >= b0.y + (titled ? 1 : rr + 1) && h1.y + rr + 1 <= b1.y &&
                     rr <= 0.5f * w - 1 && rr <= (titled ? h : 0.5f * h) - 1;
    if (cut) {
        front.AddRectFilled(b0, ImVec2(b1.x, h0.y), colour_, titled ? 0.0f : rr, ImDrawFlags_RoundCornersTop);
        front.AddRectFilled(ImVec2(b0.x, h0.y), ImVec2(h0.x, h1.y), colour_);
        front.AddRectFilled(ImVec2(h1.x, h0.y), ImVec2(b1.x, h1.y), colour_);
        front.AddRectFilled(ImVec2(b0.x, h1.y), b1, colour_, rr, ImDrawFlags_RoundCornersBottom);
    } else {
        front.AddRectFilled(b0, b1, colour_, r, corners);
    }
    PrependDrawList(list, front);
    return cut ? (h1.x - h0.x) * (h1.y - h0.y) : 0.0f;
}

bool PrependDrawList(ImDrawList& list, const ImDrawList& front) {
    if (list.CmdBuffer.Size == 0) return false;
    if (!(list.Flags & ImDrawListFlags_AllowVtxOffset) && list.VtxBuffer.Size > 0) return false;
    const int nv = front.VtxBuffer.Size, ni = front.IdxBuffer.Size;
    if (ni == 0) return true;
    const unsigned base = static_cast<unsigned>(list.VtxBuffer.Size);
    // The new vertices go last and the new commands first, starting at them.
    list.VtxBuffer.resize(list.VtxBuffer.Size + nv);
    std::memcpy(list.VtxBuffer.Data + base, front.VtxBuffer.Data, static_cast<size_t>(nv) * sizeof(ImDrawVert));
    const int old_ni = list.IdxBuffer.Size;
    list.IdxBuffer.resize(old_ni + ni);
    std::memmove(list.IdxBuffer.Data + ni, list.IdxBuffer.Data, static_cast<size_t>(old_ni) * sizeof(ImDrawIdx));
    std::memcpy(list.IdxBuffer.Data, front.IdxBuffer.Data, static_cast<size_t>(ni) * sizeof(ImDrawIdx));
    for (ImDrawCmd& cmd : list.CmdBuffer) cmd.IdxOffset += static_cast<unsigned>(ni);
    int at = 0;
    for (const ImDrawCmd& cmd : front.CmdBuffer) {
        if (cmd.ElemCount == 0 && cmd.UserCallback == nullptr) continue;
        ImDrawCmd copy = cmd;
        copy.VtxOffset += base;
        list.CmdBuffer.insert(list.CmdBuffer.Data + at++, copy);
    }
    // The list stays open for more drawing at its end.
    list._VtxWritePtr = list.VtxBuffer.Data + list.VtxBuffer.Size;
    list._IdxWritePtr = list.IdxBuffer.Data + list.IdxBuffer.Size;
    list._VtxCurrentIdx = static_cast<unsigned>(list.VtxBuffer.Size) - list._CmdHeader.VtxOffset;
    return true;
}

}  // namespace vesk_uv::ui
