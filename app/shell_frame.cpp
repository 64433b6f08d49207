// One GUI frame of the shell: menu, workspace panels, shortcuts, toasts and
// the status bar.
#include "app/shell_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/layout_tree.h"
#include "app/mesh_flows.h"
#include "app/operator_wiring.h"
#include "app/settings_hooks.h"
#include "app/shell_commands.h"
#include "app/shell_shortcuts.h"
#include "app/shell_state.h"
#include "app/top_bar.h"
#include "core/compute/compute_backend_manager.h"
#include "platform/platform_driver_room.h"
#include "render/renderer.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"
#include "ui/dialogs/welcome_dialog.h"
#include "ui/theme/ui_anim.h"
#include "ui/settings/app_settings.h"
#include "ui/dialogs/shortcuts_dialog.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_registry.h"
#include "ui/shelf/autoseam_options.h"
#include "ui/shelf/tool_shelf.h"
#include "app/theme_colors.h"

namespace plyra::app {

namespace {

ImVec4 Tok(const char* token, const char* fallback) { return ThemeColorOr(token, fallback); }
// Colours handed straight to a draw list do not pick up ImGui's style alpha, so a fading caller
// passes its fade as alpha_mul, which scales the theme colour's own alpha.
ImU32 TokU32(const char* token, const char* fallback, float alpha_mul = 1.0f) {
    ImVec4 c = Tok(token, fallback);
    c.w *= alpha_mul;
    return ImGui::ColorConvertFloat4ToU32(c);
}

// ImGui shows the text before "###" and takes the window's identity from the rest. "UV###main"
// gives "UV"; a name without the marker comes back whole.
std::string NameBeforeId(const std::string& name) {
    const size_t p = name.find("###");
    return p == std::string::npos ? name : name.substr(0, p);
}

}  // namespace

// ---- Geometry -------------------------------------------------------------------

float BarScale(float font_size) { return std::clamp(font_size / 16.0f, 0.78f, 2.25f); }

// The taller of two needs wins: a widget row with 10 pixels of air, or 32 scaled pixels. With a
// bar scale of 1.5 and a frame height of 30 that is max(40, 48) = 48. A hidden bar takes 0, which
// DrawStatusBar reads as not to draw.
float StatusBarHeight(bool shown, float frame_height, float bar_scale) {
    if (!shown) return 0.0f;
    return std::max(frame_height + 10.0f, 32.0f * bar_scale);
}

// A work area 1000 high with bars of 40 and 32 leaves 928, starting 40 lower. The height stops at
// 0 when the bars need more than the window has, so that the layout gets no negative size.
Rect WorkspaceArea(const Rect& work, float top_bar_height, float status_bar_height) {
    return {work.x, work.y + top_bar_height, work.w, std::max(0.0f, work.h - top_bar_height - status_bar_height)};
}

// Only the part before "###" is compared, since the full-screen name is stored without it.
// Comparing whole names would hide a panel whose name carries an id.
bool PanelPassesFullscreenGate(const std::string& name, const std::string& fullscreen_panel) {
    return fullscreen_panel.empty() || NameBeforeId(name) == fullscreen_panel;
}

// Gives the lower edge of the lowest card: for a work area ending at 1080, a bar of 32 and a scale
// of 1 it is 1036. The clamp has the same limits as the card scale in DrawShellFrame, so margin
// and cards grow together.
float ToastStackBottom(float work_bottom, float status_bar_height, float ui_scale) {
    const float s = std::clamp(ui_scale, 0.75f, 2.5f);
    return work_bottom - status_bar_height - 12.0f * s;
}

// A card is opaque until its last 0.75 seconds and then fades in a straight line: 0.3 seconds left
// gives 0.4. There is no lower limit here; DrawToastCard returns before calling it when no time is
// left.
float ToastAlpha(float remaining) { return std::min(1.0f, remaining / 0.75f); }

// A kind other than 1 or 2 reads as Blender, and that includes the 0 passed when there is no
// bridge. The channel count shows at least 1, even for a mesh whose channel list is empty.
DeliveryToastTexts DeliveryToast(uint32_t host_kind, uint32_t polys, size_t islands, size_t uv_channels) {
    const char* host = host_kind == 1 ? "Maya" : host_kind == 2 ? "3ds Max" : "Blender";
    char title[64], detail[128];
    std::snprintf(title, sizeof title, "UVs Delivered to %s", host);
    std::snprintf(detail, sizeof detail, "%u Faces  |  %d Islands  |  %zu UV ch", polys, static_cast<int>(islands),
                  std::max<size_t>(uv_channels, 1));
    return {title, detail};
}

// ---- Status bar texts --------------------------------------------------------------

std::string FormatSceneInfo(const SceneInfoInput& in) {
    // A mesh without a valid active channel arrives here with an empty name and is shown under
    // this default.
    const char* channel = in.channel.empty() ? "UVMap" : in.channel.c_str();
    const double fill = static_cast<double>(in.fill) * 100.0;
    char buf[320];
    if (in.cursor_valid) {
        // Rounding down, not cutting off the fraction, puts u = -0.2 in tile -1. A plain cast
        // would give 0 and show a UDIM number for a point left of the first tile.
        const double tu = std::floor(static_cast<double>(in.u)), tv = std::floor(static_cast<double>(in.v));
        if (tu >= 0 && tu <= 9 && tv >= 0) {
            // UDIM tiles run ten to a row: u = 2.3 and v = 1.4 give 1001 + 2 + 10 = 1013. The test
            // above keeps u within columns 0 to 9, because column 10 would get the number of the
            // next row's first tile.
            const int udim = 1001 + static_cast<int>(tu) + 10 * static_cast<int>(tv);
            std::snprintf(buf, sizeof buf, "UV: (%.3f, %.3f) | UDIM %d | Fill: %.1f%% | %s | Verts: %u | Polys: %u",
                          static_cast<double>(in.u), static_cast<double>(in.v), udim, fill, channel, in.verts,
                          in.polys);
        } else {
            // Outside the numbered tiles the coordinates are still shown, without a UDIM number.
            std::snprintf(buf, sizeof buf, "UV: (%.3f, %.3f) | Fill: %.1f%% | %s | Verts: %u | Polys: %u",
                          static_cast<double>(in.u), static_cast<double>(in.v), fill, channel, in.verts, in.polys);
        }
    } else if (in.sel_verts + in.sel_edges + in.sel_polys == 0) {
        // The pin count has a place only in this form, with neither the cursor over the view nor a
        // selection. The cursor's form wins over the selection's.
        std::snprintf(buf, sizeof buf, "Fill: %.1f%% | %s | Verts: %u | Polys: %u | Pins: %zu", fill, channel,
                      in.verts, in.polys, in.pins);
    } else {
        std::snprintf(buf, sizeof buf, "Selected: %zu V, %zu E, %zu P (%.1f%%) | Fill: %.1f%% | %s | Verts: %u | Polys: %u",
                      static_cast<size_t>(in.sel_verts), static_cast<size_t>(in.sel_edges),
                      static_cast<size_t>(in.sel_polys), static_cast<double>(in.selected_coverage) * 100.0, fill,
                      channel, in.verts, in.polys);
    }
    std::string text = buf;
    // A text this long comes from a long channel name; the frame rate is then left out. The first
    // part is already copied into a string, so the buffer can be used again for the second.
    if (in.show_fps && text.size() < 288) {
        // 60 frames a second give 16.7 ms. A rate near zero, as before the first measured frames,
        // shows 0.0 ms instead of dividing by it.
        const double ms = in.fps > 0.001f ? 1000.0 / static_cast<double>(in.fps) : 0.0;
        std::snprintf(buf, sizeof buf, " | %.0f FPS (%.1f ms)", static_cast<double>(in.fps), ms);
        text += buf;
    }
    return text;
}

// Both texts stay empty when there is no valid figure and nothing is flipped, and the bar then
// leaves out the segment with its separator. The flipped text is never filled without the
// distortion text, which the width sums in DrawStatusBar build on.
DistortionTexts FormatDistortion(bool valid, float percent, size_t flipped) {
    DistortionTexts out;
    if (!valid && flipped == 0) return out;
    // The finite test has to come before the clamp, because a NaN would pass through std::clamp
    // unchanged and be printed.
    const float pct = std::isfinite(percent) ? std::clamp(percent, 0.0f, 100.0f) : 0.0f;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Distortion: %.1f%%", static_cast<double>(pct));
    out.distortion = buf;
    if (flipped > 0) {
        std::snprintf(buf, sizeof buf, "(%zu flipped)", flipped);
        out.flipped = buf;
    }
    return out;
}

float StatusBarTargetAlpha(bool dimming, bool bar_hovered) { return dimming && !bar_hovered ? 0.38f : 1.0f; }

// Moves v towards the target by a share that depends on elapsed time, so the fade looks alike at
// different frame rates. From 1.0 towards 0.38 with dt = 0.016 the share is 1 - exp(-2.4 * 0.016)
// = 0.038, which gives about 0.977.
float StepStatusBarAlpha(float v, float target, float dt, bool* animating) {
    // The exponential approach would not reach the target by itself, so the last small distance is
    // jumped.
    if (std::fabs(target - v) <= 0.0015f) return target;
    // After a long stall the step counts as 0.05 seconds at most, so the fade stays visible and
    // does not jump to its end.
    const float step = std::clamp(dt, 0.0f, 0.05f);
    // Brightening is quicker than dimming, so the bar is soon readable again when the drag ends or
    // the pointer reaches it.
    const float speed = target > v ? 4.2f : 2.4f;
    v += (target - v) * (1.0f - std::exp(-speed * step));
    // The flag is only ever raised here, so the caller must start it at false. A null pointer is
    // allowed for callers that do not need it.
    if (animating != nullptr && std::fabs(target - v) > 0.002f) *animating = true;
    return v;
}

// Covers the views that ForEachEditor and ForEachView3D visit. Once one reports a drag, the short
// circuit leaves the others unasked.
bool ViewsDragging(const ShellScene& scene) {
    bool drag = false;
    ForEachEditor(scene, [&](const UVCanvas& e, const DuplicateView2D*) { drag = drag || e.IsInteractiveDragActive(); });
    ForEachView3D(scene, [&](const Viewport3D& v, const DuplicateView3D*) { drag = drag || v.IsInteractiveDragActive(); });
    return drag;
}

std::vector<std::pair<std::string, std::string>> StatusBarHints(const ShellScene& scene) {
    const SelectionState& sel = scene.selection;
    // The wire tool's keys apply to vertex and edge selection; with another element mode the same
    // tool falls through to the general hints.
    if (sel.shape_tool == SelectionShape::Wire &&
        (sel.element_mode == SelectionElement::Vertex || sel.element_mode == SelectionElement::Edge))
        return {{"LMB", "Place Waypoint"},
                {"U", "Edit Points"},
                {"C", "Cut Seam"},
                {"Backspace", "Undo Point"},
                {"RMB / Esc", "Cancel Wire"}};
    // Reads the binding each time, so a changed hotkey shows in the next frame. Without settings
    // or with key code 0 the text is empty; the hint keeps its place and its badge is drawn blank
    // at the smallest width.
    auto key = [&](vesk_uv::HotkeyAction a) {
        if (scene.settings == nullptr || scene.settings->hotkeys[a].key == 0) return std::string();
        return scene.settings->GetKeyStr(a);
    };
    // The order is a ranking: StatusBarHintsThatFit drops hints from the end on a narrow window,
    // so a hint that must survive belongs further to the front.
    return {{key(vesk_uv::CutSeam), "Cut"},          {key(vesk_uv::WeldSeam), "Weld"},
            {key(vesk_uv::Unwrap), "Unwrap"},        {key(vesk_uv::Rectify), "Rectify"},
            {"Space (Hold)", "Relax"},               {key(vesk_uv::PinHard), "Pin"},
            {key(vesk_uv::AlignHorizontal), "Align H"}, {key(vesk_uv::AlignVertical), "Align V"},
            {"RMB (2D)", "Menu"}};
}

// ---- Drawing ---------------------------------------------------------------------

namespace {

double s_shelf_gui_us = 0;
// What the last drawn bar placed where. DrawStatusBar resets and refills it, but a hidden bar
// returns before that and leaves the old values standing.
StatusBarLayout s_status_bar_layout;
double s_main_views_us = 0;

// Draws one card and moves bottom up past it, so calls in a row stack upwards. The position right
// is the work area's right edge, and s scales the card's measures.
void DrawToastCard(const char* id, const std::string& title, const std::string& detail, bool is_error,
                   bool is_success, float remaining, float s, float right, float& bottom) {
    // Returning before bottom is touched means an expired card leaves no gap in the stack.
    if (remaining <= 0.0f) return;
    const float alpha = ToastAlpha(remaining);
    const float rounding = std::max(3.0f, s * ImGui::GetStyle().PopupRounding);
    // The pivot of (1, 1) makes this the card's lower right corner, so an auto-sized card grows to
    // the left and upwards and stays inside the window whatever its text.
    ImGui::SetNextWindowPos(ImVec2(right - 14.0f * s, bottom), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.96f);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * s, 9.0f * s));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, Tok("toast_bg", "window_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, Tok("toast_border", "border"));
    // NoInputs lets clicks pass to the view beneath, and NoFocusOnAppearing keeps a new card from
    // taking the keyboard away from the panel in use.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin(id, nullptr, flags)) {
        const ImVec2 p = ImGui::GetWindowPos(), sz = ImGui::GetWindowSize();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The stripe shows an error or the plain accent; success shows in the dot alone. Both go
        // to the draw list and therefore carry the fade in their colour.
        const ImU32 stripe = is_error ? TokU32("status_error", "status_error", alpha)
                                      : TokU32("accent_primary", "accent_primary", alpha);
        const ImU32 dot = is_error     ? stripe
                          : is_success ? TokU32("status_success", "status_success", alpha)
                                       : stripe;
        // The stripe lies in the window padding, outside the contents' clip.
        dl->PushClipRect(p, ImVec2(p.x + sz.x, p.y + sz.y), false);
        dl->AddRectFilled(p, ImVec2(p.x + 3.5f * s, p.y + sz.y), stripe, rounding, ImDrawFlags_RoundCornersLeft);
        dl->PopClipRect();
        // The dot ends at 16 + 3.6 = 19.6 scaled pixels and the text starts at 27.6, which leaves
        // 8 between them. Title and detail share that left edge, so a change to one offset needs
        // the others checked.
        dl->AddCircleFilled(ImVec2(p.x + 16.0f * s, p.y + 9.0f * s + ImGui::GetTextLineHeight() * 0.5f), 3.6f * s,
                            dot, 12);
        ImGui::SetCursorScreenPos(ImVec2(p.x + 27.6f * s, p.y + 9.0f * s));
        ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_primary", "text_primary"));
        ImGui::TextUnformatted(title.c_str());
        ImGui::PopStyleColor();
        if (!detail.empty()) {
            ImGui::SetCursorScreenPos(ImVec2(p.x + 27.6f * s, ImGui::GetCursorScreenPos().y));
            ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_secondary", "text_secondary"));
            ImGui::TextUnformatted(detail.c_str());
            ImGui::PopStyleColor();
        }
        // The next card ends 8 scaled pixels above this one's top: with the top at 980 and s = 1,
        // bottom becomes 972.
        bottom = p.y - 8.0f * s;
    }
    // ImGui wants End after Begin whatever Begin returned, so this stands outside the if. The pops
    // below must match the two colours and four variables pushed above.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
}

// Whether a workspace panel's window is open (its settings flag).
bool PanelOpen(const vesk_uv::AppSettings& s, std::string_view name) {
    // Full names are compared, with their id part if they have one. A name that is not listed
    // counts as open, since it has no settings flag that could close it.
    if (name == kPanel2D) return s.show_2d_viewport;
    if (name == kPanel3D) return s.show_3d_viewport;
    if (name == kPanelShelf) return s.show_tool_shelf;
    if (name == kPanelUVSets) return s.show_uv_set_manager;
    if (name == kPanelCustom) return s.show_custom_shelf;
    return true;
}

// This frame's places of the layout's panels.
struct FramePlaces {
    // Lives for one frame: layout points at the current layout and shown refers to the settings.
    // In full-screen mode places stays at its default, as PlacePanel returns before reading it.
    const ShellLayout* layout = nullptr;
    LayoutPlaces places;
    std::function<bool(const std::string&)> shown;
    float tab_height = 0;
};

// Places a panel window for this frame: over the whole work area in
// full-screen mode, else pinned to its leaf of the layout. False when the
// panel is not drawn this frame (full screen shows another, or it is a tab
// behind its leaf's shown one); a panel outside the layout floats freely.
bool PlacePanel(const char* name, const FramePlaces* fp) {
    if (!PanelPassesFullscreenGate(name, s_fullscreen_window)) return false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (!s_fullscreen_window.empty()) {
        // This is the whole work area, not the workspace between the bars, so the strips of the
        // top bar and the status bar are covered by the panel's rectangle too.
        ImGui::SetNextWindowPos(vp->WorkPos);
        ImGui::SetNextWindowSize(vp->WorkSize);
        return true;
    }
    // True here means that the window is drawn without a set place: ImGui keeps its own position
    // for it. Duplicate views take this way by passing null for fp.
    if (fp == nullptr || FindPanelLeaf(fp->layout->tree, name) < 0) return true;
    Rect r;
    // The return must come before any SetNextWindow call. Such a setting waits for the next Begin,
    // and with this panel skipped it would move some other window.
    if (!PanelPlace(*fp->layout, fp->places, name, fp->shown, fp->tab_height, r)) return false;
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
    ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
    return true;
}

// A panel window of the shell's own, its body drawn while it is open.
template <class Body>
void DrawPanel(const char* name, bool* open, const FramePlaces* fp, Body&& body) {
    // The caller checks the open flag beforehand; Begin clears it when the user clicks the close
    // button, which takes effect in the next frame.
    if (!PlacePanel(name, fp)) return;
    if (ImGui::Begin(name, open, ImGuiWindowFlags_NoCollapse)) body();
    ImGui::End();
}

// With the process's memory limits nearly reached, the room held for a
// driver that draws on the processor (platform_driver_room.h) goes to it
// before a view draws; it is held again once the limits leave it twice over.
// A GPU's driver draws in its own memory: nothing is held for it.
bool DriverRoomKept(const ShellScene& scene) {
    return scene.renderer != nullptr && scene.renderer->Paths().driverRoom;
}

void LeaveTheDriverRoom(ShellScene& scene) {
    // The order of the test matters: the room is given up only on a renderer that holds it. The
    // status line tells the user when that has happened.
    if (DriverRoomKept(scene) && plyra::platform::LetTheDriverHaveItsRoom())
        scene.SetStatus("Not enough memory left to draw safely: close other programs or load a smaller mesh");
}

// An editor's window; without a bridge (scenes of the flows alone) the
// window shows the status line only.
void DrawEditorPanel(ShellScene& scene, UVCanvas& editor, const char* title, bool* open, const FramePlaces* fp) {
    // With a bridge the editor opens the window itself and gets the title for it, so no Begin may
    // stand around that call.
    if (!PlacePanel(title, fp)) return;
    if (scene.bridge) {
        editor.Render(*scene.bridge, open, title);
        return;
    }
    if (ImGui::Begin(title, open, ImGuiWindowFlags_NoCollapse)) ImGui::TextUnformatted(editor.StatusText());
    ImGui::End();
}

// Draws the main panels and times them in two parts, the views and the shelf. Settings, live mesh,
// canvas and 3D view must exist; operators, bridge and renderer may be missing, and the panels
// that need them then show a plain substitute.
void DrawPanels(ShellScene& scene, const FramePlaces& fp) {
    vesk_uv::AppSettings& s = *scene.settings;
    const SharedMesh& m = *scene.live_mesh;
    const auto views_t0 = std::chrono::steady_clock::now();
    // A new big mesh's first 3D image is started first: its surface is drawn
    // on the 3D renderer's own threads while this thread draws the 2D view,
    // and completed after it. Only once both windows exist: the window made
    // last takes the focus, which stays the 3D view's at start.
    const bool early_3d = s.show_3d_viewport && scene.view3d->NewBigImageNext() &&
                          ImGui::FindWindowByName(kPanel3D) != nullptr && ImGui::FindWindowByName(kPanel2D) != nullptr;
    // The result is ignored on purpose: if the room cannot be held, drawing goes on and the check
    // in the next line decides about the warning.
    if (DriverRoomKept(scene)) (void)plyra::platform::HoldRoomForTheDriver();
    LeaveTheDriverRoom(scene);
    if (early_3d) {
        // Deferring applies to this one Render call. The flag is taken back at once so that later
        // images are drawn in the usual way, and FinishImage below collects the one that was
        // started.
        scene.view3d->SetDeferredImage(true);
        if (PlacePanel(kPanel3D, &fp)) scene.view3d->Render(&s.show_3d_viewport, kPanel3D);
        scene.view3d->SetDeferredImage(false);
    }
    if (s.show_2d_viewport) DrawEditorPanel(scene, *scene.canvas, kPanel2D, &s.show_2d_viewport, &fp);
    // The inspector belongs to the main editor and is drawn whether or not its panel is.
    scene.canvas->RenderExtraChannelViews();
    // The 2D view's commands (a Select All) may have taken the room left.
    LeaveTheDriverRoom(scene);
    // The 3D window is drawn at one of two places in a frame. Without the early_3d test a big new
    // image would have its window rendered twice.
    if (!early_3d && s.show_3d_viewport && PlacePanel(kPanel3D, &fp))
        scene.view3d->Render(&s.show_3d_viewport, kPanel3D);
    // Runs on both paths and before the clock is read, so the time for the main views includes
    // waiting for a deferred image.
    scene.view3d->FinishImage();
    s_main_views_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - views_t0).count();
    const auto shelf_t0 = std::chrono::steady_clock::now();
    if (s.show_tool_shelf) {
        if (scene.operators) {
            if (PlacePanel(kPanelShelf, &fp)) vesk_uv::ToolShelf::RenderToolShelf(s, scene.operators->tools, &s.show_tool_shelf);
        } else {
            DrawPanel(kPanelShelf, &s.show_tool_shelf, &fp, [] { ImGui::TextDisabled("The tool shelf needs the views."); });
        }
    }
    // Stands outside the test above, so detached panels stay on screen when the shelf itself is
    // closed. Their cost counts towards the shelf's time.
    if (scene.operators) vesk_uv::ToolShelf::RenderDetachedPanels(s, scene.operators->tools);
    s_shelf_gui_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - shelf_t0).count();
    // The seam options window, unless another window is shown full screen.
    if (scene.operators && s.show_autoseam_window && s_fullscreen_window.empty())
        vesk_uv::ToolShelf::RenderAutoSeamOptionsWindow(s, scene.operators->tools.canvas, &s.show_autoseam_window);
    // The full editor needs the operators' tools. Without them the branch below lists the channel
    // names and marks the active one.
    if (s.show_uv_set_manager && scene.operators) {
        if (PlacePanel(kPanelUVSets, &fp))
            vesk_uv::ToolShelf::RenderUVSetEditorWindow(s, scene.operators->tools, &s.show_uv_set_manager);
    } else if (s.show_uv_set_manager) {
        DrawPanel(kPanelUVSets, &s.show_uv_set_manager, &fp, [&] {
            for (size_t i = 0; i < m.uv_channels.size(); ++i)
                ImGui::BulletText("%s%s", m.uv_channels[i].name.c_str(), i == m.active_uv_channel ? " (active)" : "");
            if (m.uv_channels.empty()) ImGui::TextDisabled("No UV sets.");
        });
    }
    if (s.show_custom_shelf) {
        if (scene.operators) {
            if (PlacePanel(kPanelCustom, &fp)) vesk_uv::CustomUI::RenderCustomShelf(s, scene.operators->tools, &s.show_custom_shelf);
        } else {
            DrawPanel(kPanelCustom, &s.show_custom_shelf, &fp, [] { ImGui::TextDisabled("The custom shelf needs the views."); });
        }
    }
}

// The duplicate views, through the full-screen gate like the main panels;
// closed ones are retired and dropped after drawing.
void DrawDuplicateViews(ShellScene& scene) {
    // Passing no places lets duplicates float, while their titles still go through the full-screen
    // gate. Removal waits until both loops are done, because dropping an element inside them would
    // upset the iteration and the pointers to its open flag.
    for (DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.open && v.editor) DrawEditorPanel(scene, *v.editor, v.title.c_str(), &v.open, nullptr);
    for (DuplicateView3D& v : scene.duplicates.views_3d)
        if (v.open && v.view && PlacePanel(v.title.c_str(), nullptr)) v.view->Render(&v.open, v.title.c_str());
    RemoveClosedDuplicates(scene.duplicates);
}

// The workspace panel last under the mouse is the one full-screen mode shows.
void TrackHoveredWorkspace() {
    // In full-screen mode the choice is frozen, so moving over the banner or a dialog does not
    // change it.
    if (!s_fullscreen_window.empty()) return;
    // The hovered window may be a child inside a panel; its root window carries the panel's name.
    // Both pointers can be null, for instance with the mouse over empty space.
    const ImGuiWindow* w = ImGui::GetCurrentContext()->HoveredWindow;
    if (w == nullptr || w->RootWindow == nullptr) return;
    const std::string name = w->RootWindow->Name;
    // Part of a name is enough, so a duplicate view whose title contains one of these texts can be
    // chosen as well. Other windows leave the last choice as it was.
    for (const char* key : {"2D UV", "3D View", "UV Tool Shelf", "Custom Shelf"}) {
        if (name.find(key) == std::string::npos) continue;
        const std::string base = NameBeforeId(name);
        if (s_last_hovered_workspace != base) s_last_hovered_workspace = base;
        return;
    }
}

void DrawFullscreenBanner() {
    if (s_fullscreen_window.empty()) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The banner starts 240 pixels from the right edge and is 230 wide, which leaves a margin of
    // 10: in a work area 1920 wide it spans 1680 to 1910.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x - 240.0f, vp->WorkPos.y + 6.0f));
    ImGui::SetNextWindowSize(ImVec2(230.0f, 32.0f));
    ImVec4 bg = Tok("toast_bg", "window_bg");
    bg.w = 0.92f;
    ImVec4 border = Tok("accent_primary", "accent_primary");
    border.w = 0.95f;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, bg);
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    if (ImGui::Begin("##FSBanner", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings)) {
        // The panels of this frame are already drawn, so the click shows in the next one, when the
        // preset it requests is applied as well.
        if (ImGui::SmallButton(" Exit Full Screen (TAB / F11) ")) ToggleFullscreenPanel();
        if (ImGui::IsItemHovered())
            vesk_uv::AppSettings::DrawRichTooltip("Exit Full Screen", "Restore the full multi-panel workspace layout.",
                                                  "Tab / F11", false);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

// The pill's tooltip while no host has been seen: its dot is the Auto-Sync
// switch, not the link.
constexpr const char* kBridgeNotConnected =
    "Not connected: no host plug-in has opened the link yet. Auto-Sync acts once a host sends its first mesh.";

// Draws the bar from both ends: hints and pill from the left, the figures from the right, with
// widths measured before anything is placed. H is the bar's height from StatusBarHeight, k the
// scale from BarScale.
void DrawStatusBar(ShellScene& scene, ShellFrameState& st, float k, float H) {
    if (H <= 0.0f) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Fades while a view is dragged, unless the pointer is on the bar.
    {
        const ImVec2 m = ImGui::GetIO().MousePos;
        // Tested against the bar's rectangle by hand because the alpha has to be known before
        // Begin, when the window cannot yet be asked whether it is hovered. Right and lower edges
        // do not belong to the bar.
        const bool over = m.x >= vp->WorkPos.x && m.x < vp->WorkPos.x + vp->WorkSize.x &&
                          m.y >= vp->WorkPos.y + vp->WorkSize.y - H && m.y < vp->WorkPos.y + vp->WorkSize.y;
        bool animating = false;
        // The alpha is kept in the frame state, as every step starts from the value of the frame
        // before.
        st.status_bar_alpha = StepStatusBarAlpha(st.status_bar_alpha, StatusBarTargetAlpha(ViewsDragging(scene), over),
                                                 ImGui::GetIO().DeltaTime, &animating);
        // Raised and not assigned, so that a finished fade here does not cancel another
        // animation's wish for more frames.
        if (animating) UiAnim::AnimatingFlag() = true;
    }
    const float v = st.status_bar_alpha;
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * v);
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + vp->WorkSize.y - H));
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, H));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, std::max(4.0f, 4.5f * k)));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, Tok("toolbar_bg", "panel_bg"));
    if (ImGui::Begin("##BlenderStatusBar", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 wp = ImGui::GetWindowPos();
        const float width = ImGui::GetWindowWidth();
        dl->AddLine(wp, ImVec2(wp.x + width, wp.y), TokU32("separator", "border", v), 1.0f);
        // The height shared by badges and pill. With k = 1, H = 32 and a text line of 16 it is
        // max(22, 23) = 23, and y0 lies floor(4.5) = 4 below the bar's top. The limit H - 4 keeps
        // a large font inside the bar.
        const float h = std::min(H - 4.0f, std::max(22.0f * k, ImGui::GetTextLineHeight() + 7.0f * k));
        const float y0 = wp.y + std::floor((H - h) * 0.5f);
        const float p = 8.0f * k, r = 4.0f * k;
        // The right-aligned figures and the pill are measured first: the key
        // hints give way to them, the last hints first, so that a result's
        // distortion and the scene's counts stay readable on a narrow window.
        const SharedMesh& m = *scene.live_mesh;
        UVCanvas& editor = *scene.canvas;
        SceneInfoInput in;
        // The index is checked because a mesh may have no channels; the empty name then becomes
        // the default in FormatSceneInfo.
        in.channel = m.active_uv_channel < m.uv_channels.size() ? m.uv_channels[m.active_uv_channel].name : "";
        in.cursor_valid = editor.ViewHovered();
        in.u = editor.MouseUV().x;
        in.v = editor.MouseUV().y;
        // Fill covers the first tile alone; islands in other tiles do not count towards it. An
        // empty mesh is not asked and shows 0.
        in.fill = m.P > 0 ? editor.GetLiveTileCoverage(0, 0) : 0.0f;
        in.verts = m.V;
        in.polys = m.P;
        in.sel_verts = scene.selection.selected_vert_count;
        in.sel_edges = scene.selection.selected_edge_count;
        in.sel_polys = scene.selection.selected_poly_count;
        // The coverage is worked out only when something is selected, since the other forms of the
        // text do not show it.
        if (in.sel_verts + in.sel_edges + in.sel_polys > 0 && m.P > 0) in.selected_coverage = editor.GetSelectedCoverage();
        in.pins = editor.Constraints().constraints.size();
        in.show_fps = scene.settings->show_perf_diagnostics;
        in.fps = ImGui::GetIO().Framerate;
        const std::string info = FormatSceneInfo(in);
        const UVCanvas::DistortionFigures figures = editor.FlipFigures();
        const DistortionTexts dist = FormatDistortion(figures.valid, figures.distortion, figures.flipped);
        const float gap = 5.0f * k;
        const float dw = dist.distortion.empty() ? 0.0f : ImGui::CalcTextSize(dist.distortion.c_str()).x;
        // The gap before the flipped text is part of its width, so the sum below and the drawing
        // further down advance by the same amount.
        const float fw = dist.flipped.empty() ? 0.0f : gap + ImGui::CalcTextSize(dist.flipped.c_str()).x;
        const float sw = dist.distortion.empty() ? 0.0f : ImGui::CalcTextSize(" | ").x;
        const float tw = ImGui::CalcTextSize(info.c_str()).x;
        // The left end of the right-aligned block, 16 pixels off the window's edge. It may come
        // out left of the hints on a narrow window; the later comparison with x settles that.
        float tx = wp.x + width - (dw + fw + sw + tw) - 16.0f;
        std::string pill;
        float pill_w = 0.0f;
        if (scene.bridge) {
            // Fetched once and used for measuring and drawing alike. A second call could return a
            // changed text that no longer fits the measured width.
            pill = scene.bridge->FormatBridgeStatusBarText();
            pill_w = 2.0f * p + 13.0f * k + ImGui::CalcTextSize(pill.c_str()).x + 10.0f;
        }
        StatusBarLayout& layout = s_status_bar_layout;
        // Cleared first, so that a pill or figures left out this time read as empty places and the
        // hint count starts at 0.
        layout = StatusBarLayout{};
        float x = wp.x + 10.0f;
        const std::vector<std::pair<std::string, std::string>> hints = StatusBarHints(scene);
        std::vector<float> hint_w;
        hint_w.reserve(hints.size());
        // This sum must equal what the drawing loop adds to x for a hint: badge, 6k, action text,
        // 14k. With k = 1, h = 23, a key text of 8 and an action of 30 it is max(23, 24) + 6 + 30
        // + 14 = 74.
        for (const auto& [keytext, action] : hints)
            hint_w.push_back(std::max(h, ImGui::CalcTextSize(keytext.c_str()).x + 2.0f * p) + 6.0f * k +
                             ImGui::CalcTextSize(action.c_str()).x + 14.0f * k);
        const size_t fitting = StatusBarHintsThatFit(x, hint_w, pill_w, tx);
        for (size_t i = 0; i < fitting; ++i) {
            const auto& [keytext, action] = hints[i];
            // The badge is at least as wide as it is high, so a single letter sits in a square.
            const float kw = std::max(h, ImGui::CalcTextSize(keytext.c_str()).x + 2.0f * p);
            const ImVec2 as = ImGui::CalcTextSize(action.c_str());
            dl->AddRectFilled(ImVec2(x, y0), ImVec2(x + kw, y0 + h), TokU32("badge_bg", "badge_bg", v), r);
            dl->AddRect(ImVec2(x, y0), ImVec2(x + kw, y0 + h), TokU32("badge_border", "border", v), r, 0, 1.0f);
            const ImVec2 ks = ImGui::CalcTextSize(keytext.c_str());
            dl->AddText(ImVec2(x + (kw - ks.x) * 0.5f, y0 + (h - ks.y) * 0.5f), TokU32("badge_text", "badge_text", v),
                        keytext.c_str());
            x += kw + 6.0f * k;
            dl->AddText(ImVec2(x, y0 + (h - as.y) * 0.5f), TokU32("text_secondary", "text_secondary", v),
                        action.c_str());
            x += as.x + 14.0f * k;
            ++layout.hints;
        }
        // The bridge pill: the link's state; a click switches auto-sync.
        if (scene.bridge) {
            ShmServer& bridge = *scene.bridge;
            // Read before the button, so dot and tooltip show the state from before a click until
            // the next frame.
            const bool on = bridge.IsAutoSyncEnabled();
            const std::string& text = pill;
            // What stands in the way of the link (a refused post and why, a
            // failed send, the plug-in gone): a red dot and the tooltip.
            const std::string problem = bridge.FormatBridgeProblemText();
            const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
            const float bw = 2.0f * p + 13.0f * k + ts.x;
            ImGui::SetCursorScreenPos(ImVec2(x, y0));
            ImGui::PushStyleColor(ImGuiCol_Button, Tok("badge_bg", "badge_bg"));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Tok("button_hovered", "button_hovered"));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, Tok("header_active", "header_active"));
            ImGui::PushStyleColor(ImGuiCol_Border, Tok("badge_border", "border"));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, r);
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
            // The button has no visible label, as dot and text are drawn over it afterwards. A
            // click changes the bridge and the stored setting together; with only one of them
            // changed, the switch would be lost or wrong after a restart.
            if (ImGui::Button("##status_bridge_pill", ImVec2(bw, h))) {
                bridge.SetAutoSyncEnabled(!on);
                scene.settings->bridge_auto_sync_enabled = !on;
                if (scene.save_settings) scene.save_settings();
            }
            // Has to follow the button directly, because IsItemHovered asks about the last item
            // submitted.
            const bool hovered = ImGui::IsItemHovered();
            ImGui::PopStyleVar(2);
            ImGui::PopStyleColor(4);
            // A problem outranks the switch: the dot is red even with Auto-Sync on. Otherwise it
            // shows on or off, whether or not a host is connected.
            const char* dot = !problem.empty() ? "status_error" : on ? "status_success" : "status_warning";
            dl->AddCircleFilled(ImVec2(x + p + 3.2f * k, y0 + h * 0.5f), 3.2f * k, TokU32(dot, dot, v));
            dl->AddText(ImVec2(x + p + 13.0f * k, y0 + (h - ts.y) * 0.5f), TokU32("text_secondary", "text_secondary", v),
                        text.c_str());
            if (hovered) {
                // The dot is the Auto-Sync switch; whether a host is there
                // is said in words.
                static const char* kToggle = "Click to toggle Auto-Sync ON/OFF globally across Plyra and your DCC bridge.";
                // The tooltip lists the problem first, then the missing connection, then what a
                // click does, with blank lines between those that apply.
                std::string body = problem.empty() ? std::string() : problem + "\n\n";
                if (!bridge.connected) body += std::string(kBridgeNotConnected) + "\n\n";
                body += kToggle;
                vesk_uv::AppSettings::DrawRichTooltip(on ? "Bridge Auto-Sync: ON" : "Bridge Auto-Sync: OFF (Manual Mode)",
                                                      body.c_str(), nullptr, false);
            }
            layout.pill = Rect{x, y0, bw, h};
            x += bw + 10.0f;
        }
        const float th = ImGui::GetTextLineHeight();
        const float ty = y0 + (h - th) * 0.5f;
        // Left out rather than drawn over the hints and the pill.
        if (tx > x) {
            // Recorded before tx moves on, so the rectangle covers distortion, flipped count,
            // separator and scene info together.
            layout.figures = Rect{tx, y0, dw + fw + sw + tw, h};
            const ImU32 secondary = TokU32("text_secondary", "text_secondary", v);
            if (!dist.distortion.empty()) {
                dl->AddText(ImVec2(tx, ty), secondary, dist.distortion.c_str());
                tx += dw;
            }
            if (!dist.flipped.empty()) {
                const float fx = tx + gap;
                const ImVec2 fs = ImGui::CalcTextSize(dist.flipped.c_str());
                // The click area reaches 3k past the text on both sides. It is submitted before
                // the text is drawn because the text's colour depends on its hover and press
                // state.
                ImGui::SetCursorScreenPos(ImVec2(fx - 3.0f * k, y0));
                const bool clicked = ImGui::InvisibleButton("##status_flipped_focus_btn", ImVec2(fs.x + 6.0f * k, h));
                const bool hov = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
                ImVec4 c = Tok("status_warning", "status_warning");
                // Blends red, green and blue but keeps the alpha of a: a channel going from 0.8 to
                // 0.2 with t = 0.35 becomes 0.59.
                auto mix = [](ImVec4 a, const ImVec4& b, float t) {
                    a.x += (b.x - a.x) * t;
                    a.y += (b.y - a.y) * t;
                    a.z += (b.z - a.z) * t;
                    return a;
                };
                // Held is asked first, since a pressed text is normally hovered too and would
                // otherwise keep the hover colour.
                if (held)
                    c = mix(c, Tok("status_error", "status_error"), 0.35f);
                else if (hov)
                    c = mix(c, Tok("text_primary", "text_primary"), 0.32f);
                c.w *= v;
                const ImU32 col = ImGui::ColorConvertFloat4ToU32(c);
                dl->AddText(ImVec2(fx, ty), col, dist.flipped.c_str());
                if (hov) {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                    dl->AddLine(ImVec2(fx, ty + fs.y), ImVec2(fx + fs.x, ty + fs.y), col, 1.0f);
                    ImGui::SetTooltip("Click to focus flipped triangle (cycles through remaining flips)");
                }
                if (clicked) editor.FocusNextFlippedFace();
                // As fx already holds the gap, tx ends up exactly fw further on, where the
                // separator was measured to begin.
                tx = fx + fs.x;
            }
            if (!dist.distortion.empty()) {
                dl->AddText(ImVec2(tx, ty), secondary, " | ");
                tx += sw;
            }
            dl->AddText(ImVec2(tx, ty), secondary, info.c_str());
        }
    }
    ImGui::End();
    // One colour and four variables were pushed, the alpha among them. Leaving one on the stack
    // would tint or fade whatever is drawn next.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
}

}  // namespace

// Runs one frame in a fixed order: menus and dialogs, then sizes and layout, then shortcuts,
// panels, settings, toasts and the status bar. Commands from the menu or a shortcut thus take
// effect before the panels are drawn. Without settings nothing is drawn.
void DrawShellFrame(ShellScene& scene, ShellFrameState& st) {
    if (scene.settings == nullptr) return;
    vesk_uv::AppSettings& s = *scene.settings;
    DrawMainMenuBar(scene);
    // Taken before the dialog is rendered, so shortcuts stay blocked in the very frame in which it
    // closes and the key that closed it does not also run a command.
    const bool about_open = vesk_uv::ui::AboutDialog::IsOpen();
    if (about_open) {
        vesk_uv::ui::AboutRuntimeInfo info;
        info.graphics_backend = scene.renderer != nullptr ? scene.renderer->GetBackendName() : "None";
        info.compute_backend = vesk_uv::compute::ComputeBackendManager::Instance().GetActiveBackendName();
        info.cuda_available = vesk_uv::compute::ComputeBackendManager::Instance().IsCudaAvailable();
        info.bridge_mode = "Standalone / SHM v5";
        vesk_uv::ui::AboutDialog::Render(info);
    }
    if (vesk_uv::ui::WelcomeDialog::IsOpen()) {
        vesk_uv::ui::WelcomeDialogHooks hooks;
        hooks.on_theme_applied = [&scene] {
            ++vesk_uv::ui::ThemeManager::Instance().version;
            RefreshViewsAfterTheme(scene);
        };
        hooks.on_install_goz_bridge = [&scene] { InstallGoZBridge(scene); };
        vesk_uv::ui::WelcomeDialog::Render(s, hooks);
    }
    // The bar takes last frame's height; the workspace below takes the new one.
    st.top_bar_height = DrawTopBar(scene, st.top_bar_height);

    const float k = BarScale(ImGui::GetFontSize());
    const float H = StatusBarHeight(s.show_status_bar, ImGui::GetFrameHeight(), k);
    // A hidden top bar gives its strip to the workspace, whatever height the state still
    // remembers.
    const float top = s.show_top_bar ? st.top_bar_height : 0.0f;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const Rect work{vp->WorkPos.x, vp->WorkPos.y, vp->WorkSize.x, vp->WorkSize.y};
    const Rect workspace = WorkspaceArea(work, top, H);

    // The layout: the studio default when the layout file held none, else
    // a requested preset once. A resize only scales the tree.
    ShellLayout& layout = CurrentLayout();
    if (st.first_frame) InstallLayoutSettingsHandler();
    // Comes before the preset request, so a request replaces the default when both apply in one
    // frame.
    if (layout.tree.empty() || !LayoutTreeIsValid(layout.tree)) layout.tree = PresetLayoutTree(1);
    // Resetting the request matters: if it stayed set, the tree would be rebuilt in each frame and
    // the user's own changes to it would be lost. Marking the settings dirty makes ImGui save the
    // new tree.
    if (s_apply_layout_preset != 0) {
        layout.tree = PresetLayoutTree(s_apply_layout_preset);
        s_apply_layout_preset = 0;
        ImGui::MarkIniSettingsDirty();
    }
    st.last_workspace = workspace;

    ShortcutContext sc;
    sc.about_or_welcome_open = about_open || vesk_uv::ui::WelcomeDialog::IsOpen();
    sc.search_open = vesk_uv::OperatorSearch::IsSearchOpen();
    // The phases of the space bar's relax are tried first; an id they do not take goes on to the
    // shell's commands.
    sc.run = [&scene](std::string_view id) {
        if (!RunSpaceRelaxPhase(scene, id)) RunShellCommand(scene, id);
    };
    RunGlobalShortcuts(scene, sc, scene.canvas->SpacebarRelaxActive());
    EndOrphanedSpaceRelax(scene);

    TrackHoveredWorkspace();
    FramePlaces fp;
    fp.layout = &layout;
    fp.shown = [&s](const std::string& name) { return PanelOpen(s, name); };
    fp.tab_height = ImGui::GetFrameHeight() + 4.0f;
    // In full-screen mode the layout's chrome is skipped. Otherwise it must run before DrawPanels,
    // which needs the places it returns.
    if (s_fullscreen_window.empty()) fp.places = DrawLayoutChrome(layout, workspace, fp.shown, fp.tab_height);
    DrawPanels(scene, fp);
    if (s_fullscreen_window.empty()) DrawLeafHeaderMenus(layout, fp.shown);
    DrawDuplicateViews(scene);
    DrawFullscreenBanner();
    {
        // The hooks are kept between frames and made anew when the scene's bridge is another
        // object. The separate flag is needed for a scene without a bridge, where both pointers
        // are null and would look unchanged from the start.
        if (!st.settings_hooks_made || st.settings_hooks_bridge != scene.bridge.get()) {
            st.settings_hooks = MakeSettingsHooks(scene);
            st.settings_hooks_bridge = scene.bridge.get();
            st.settings_hooks_made = true;
        }
        bool texture_cap_changed = false;
        vesk_uv::ui::RenderSettingsWindow(s, &st.settings_hooks, &texture_cap_changed);
        // The material textures again, within the new cap.
        if (texture_cap_changed) {
            const std::string message = scene.ApplyMaterials();
            if (!message.empty()) scene.ShowToast(message, false, 5.5f);
        }
    }
    vesk_uv::RenderShortcutsDialog(s.show_shortcuts_dialog, s);
    vesk_uv::OperatorSearch::RenderSearchDialog(s);
    vesk_uv::OperatorSearch::RenderQuickFavorites(s);
    vesk_uv::OperatorSearch::RenderShortcutAssignModal(s);

    // Timers, then the toast.
    const float dt = ImGui::GetIO().DeltaTime;
    // Stops at 0, the value at which DrawToastCard draws nothing.
    scene.toast.remaining = std::max(0.0f, scene.toast.remaining - dt);
    // Shared by both cards below: the first moves it up if it is drawn, and the second starts from
    // wherever it then stands.
    float bottom = ToastStackBottom(work.y + work.h, H, s.ui_scale);
    const float toast_s = std::clamp(s.ui_scale, 0.75f, 2.5f);
    // The delivery confirmation at the bottom, the bridge toast above it.
    if (scene.canvas->SyncFlashSeconds() > 0.0f) {
        const DeliveryToastTexts t =
            DeliveryToast(scene.bridge ? scene.bridge->host_kind : 0, scene.live_mesh->P,
                          scene.selection.island_polys.size(), scene.live_mesh->uv_channels.size());
        DrawToastCard("##DeliverConfirmToast", t.title, t.detail, false, true, scene.canvas->SyncFlashSeconds(),
                      toast_s, work.x + work.w, bottom);
    }
    // The empty detail gives a card of one line. A message that is not an error counts as a
    // success and gets the green dot.
    DrawToastCard("##GoZBridgeToast", scene.toast.text, "", scene.toast.error, !scene.toast.error,
                  scene.toast.remaining, toast_s, work.x + work.w, bottom);

    DrawStatusBar(scene, st, k, H);
    st.first_frame = false;
}

double LastShelfGuiUs() { return s_shelf_gui_us; }

const StatusBarLayout& LastStatusBarLayout() { return s_status_bar_layout; }

// Counts the leading hints that leave room for the pill before the figures. With x = 10, widths
// 70, 80 and 90, a pill of 100 and figures at 300, the sums are 180, 260 and 350, so two fit.
size_t StatusBarHintsThatFit(float x, const std::vector<float>& widths, float pill, float figures_x) {
    // A hint's gap after it counts: the pill starts after it, and figures
    // that the pill would reach are left out of the bar.
    size_t n = 0;
    for (float w : widths) {
        // Stops at the first hint that does not fit, even if a later one is narrower, so the shown
        // hints are a prefix of the list. Touching the figures exactly counts as not fitting, in
        // line with the strict comparison in DrawStatusBar.
        if (!(x + w + pill < figures_x)) break;
        x += w;
        ++n;
    }
    return n;
}

double LastMainViewsUs() { return s_main_views_us; }

}  // namespace plyra::app
