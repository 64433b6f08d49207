// The About dialog.
#include "ui/dialogs/about_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "diag/user_paths.h"
#include "diag/version.h"
#include "platform/platform_io.h"
#include "platform/platform_system.h"
#include "ui/dialogs/plyra_logo.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

namespace {

// ImGui derives the window ID from the part after "###", so the visible title can change without
// losing the popup's identity. OpenPopup and BeginPopupModal must both get this same string.
constexpr const char* kPopupId = "About Plyra###PlyraAboutModal";

bool s_is_open = false;
// Raised by Open and consumed by the next Render, because OpenPopup has to be called inside a GUI
// frame and at the same ID stack level as BeginPopupModal.
bool s_pending_open_popup = false;
AboutTab s_requested_tab = AboutTab::About;
// One-shot request: set by Open, cleared once the tab bar has been drawn with it. If it stayed
// set, the requested tab would be forced back each frame and the user's clicks on other tabs would
// be lost.
bool s_apply_tab_selection = false;
// A time on ImGui's GetTime clock. The clock does not go below zero, so -1 means no feedback is
// showing.
double s_copied_feedback_until = -1.0;

// Text of one document tab, kept for the rest of the run once Resolve has filled it.
struct Document {
    bool loaded = false;
    // Empty when no file was found, which is what DocumentView tests to disable its button.
    std::string disk_path;
    std::string text;
};
Document s_eula, s_notices;

const char* kBuiltInEula =
    "==== Plyra End-User License Agreement (Open Beta) ====\n\n"
    "1. Grant. You may install and use this open beta release of Plyra for evaluation and production work.\n\n"
    "2. Restrictions. You may not sell, rent or sublicense the software, or remove its notices.\n\n"
    "3. Beta software. The software is provided \"as is\", without warranty of any kind; features may change "
    "between releases.\n\n"
    "4. Your data. Meshes, UVs and project files you create remain yours.\n\n"
    "5. Liability. In no event shall the authors be liable for any claim, damages or other liability arising "
    "from the use of the software.\n";

const char* kBuiltInNotices =
    "Plyra Third-Party Software Notices\n\n"
    "1. Dear ImGui - MIT License - https://github.com/ocornut/imgui\n"
    "2. Eigen 3 - Mozilla Public License 2.0 - https://eigen.tuxfamily.org\n"
    "3. Open Asset Import Library (Assimp) - BSD 3-Clause License - https://github.com/assimp/assimp\n"
    "4. zlib - zlib License - https://zlib.net\n"
    "5. stb_image and stb_image_write - MIT License or Public Domain - https://github.com/nothings/stb\n"
    "6. GLFW - zlib License - https://www.glfw.org\n"
    "7. GNU OpenMP runtime (libgomp) - GPL 3 with the GCC Runtime Library Exception\n";

// Fills the document the first time its tab is shown and does nothing afterwards, so a file added
// or edited later is not picked up until the next run. The flag is set before the lookup, so a
// failed search is not repeated on each frame.
void Resolve(Document& doc, const char* file_name, const char* built_in) {
    if (doc.loaded) return;
    doc.loaded = true;
    doc.disk_path = FindDocNearExecutable(file_name);
    // The read is tried only when there is a path. Assigning the built-in text replaces whatever a
    // failed read may have left behind.
    if (doc.disk_path.empty() || !ReadTextFile(doc.disk_path, doc.text)) doc.text = built_in;
}

// Returns one of its two arguments without copying, so the result lives only as long as that
// argument. Null is tested before the first character is read.
const char* Or(const char* text, const char* fallback) { return text != nullptr && text[0] != '\0' ? text : fallback; }

// Works on its own copy, so the theme's colour keeps its alpha.
ImVec4 WithAlpha(ImVec4 c, float a) {
    c.w = a;
    return c;
}

// Draws a scrolling text box with one button row under it, together filling body_h. Expects a
// document that Resolve has already filled; f is the frame height and s the UI scale, both
// measured by Render.
void DocumentView(Document& doc, const char* child_id, const char* button, float body_h, float f, float s) {
    const ThemeManager& theme = ThemeManager::Instance();
    ImGui::Dummy(ImVec2(0, 4 * s));
    // Keeps one frame height plus 12 scaled pixels for the button row. With s = 1 and f = 22, a
    // body of 250 gives a view of 216; a body of 100 would give 66 and is raised to 80.
    const float view_h = std::max(body_h - (f + 12 * s), 80 * s);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.GetColor("frame_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, WithAlpha(theme.GetColor("border"), 0.8f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 10 * s));
    // The contents are skipped when BeginChild returns false, but EndChild must still run, so it
    // stands outside the block.
    if (ImGui::BeginChild(child_id, ImVec2(-1, view_h), true)) {
        ImGui::PushTextWrapPos(0.0f);
        // Drawn unformatted because the text may come from a file, where a percent sign must not
        // be read as a format.
        ImGui::TextUnformatted(doc.text.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    ImGui::Dummy(ImVec2(0, 6 * s));
    // Taken once so that BeginDisabled and EndDisabled are paired by the same answer.
    const bool none = doc.disk_path.empty();
    if (none) ImGui::BeginDisabled();
    if (ImGui::SmallButton(button) && !none) plyra::platform::SpawnDetached({"xdg-open", doc.disk_path});
    if (none) {
        ImGui::EndDisabled();
        ImGui::SameLine(0, 10 * s);
        ImGui::TextColored(theme.GetColor("text_disabled"), "(Built-in summary)");
    }
}

}  // namespace

// Makes no ImGui call itself and fills gaps with the same fallback texts as the dialog. A default
// AboutRuntimeInfo gives "Graphics Backend: Unknown", "Compute Acceleration: CPU Fallback (CPU)"
// and "Bridge Mode: Standalone / SHM v5"; the last line has no newline after it.
std::string FormatAboutBuildInfo(const AboutRuntimeInfo& info) {
    char os[128];
    plyra::platform::FormatOsVersion(os, sizeof os);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Plyra v%s\nBuilt: %s\nBranch: %s\nOS: %s\nGraphics Backend: %s\nCompute Acceleration: %s (%s)\n"
                  "Bridge Mode: %s",
                  plyra::GetVersionFull(), plyra::GetBuildTimestamp(), plyra::GetGitBranch(), os,
                  Or(info.graphics_backend, "Unknown"), info.cuda_available ? "CUDA Ready" : "CPU Fallback",
                  Or(info.compute_backend, "CPU"), Or(info.bridge_mode, "Standalone / SHM v5"));
    // The conversion to std::string copies the characters before the local array goes away.
    return buf;
}

// Only records the request, so it may be called outside a GUI frame; the next Render acts on it.
// Calling it while the dialog is showing switches to the given tab.
void AboutDialog::Open(AboutTab tab) {
    s_is_open = s_pending_open_popup = s_apply_tab_selection = true;
    s_requested_tab = tab;
}

// Also withdraws an Open that no Render has served yet.
void AboutDialog::Close() { s_is_open = s_pending_open_popup = false; }

bool AboutDialog::IsOpen() { return s_is_open; }

// Lets go of the logo only; the flags and the loaded documents stay as they are.
void AboutDialog::Shutdown() {
    ReleasePlyraAppLogo();
}

// Serves a pending Open, draws the modal and turns a close by the user into s_is_open = false. The
// info is read during the call and not stored, so its strings need to live only that long.
void AboutDialog::Render(const AboutRuntimeInfo& info) {
    if (!s_is_open) return;
    if (s_pending_open_popup) {
        ImGui::OpenPopup(kPopupId);
        s_pending_open_popup = false;
    }
    const ThemeManager& theme = ThemeManager::Instance();
    // A 16-pixel font counts as scale 1. A 24-pixel font gives 1.5 and a 960 by 750 window; a
    // 12-pixel font gives 0.75, raised to 0.85, and a 544 by 425 window.
    const float s = std::clamp(ImGui::GetFontSize() / 16.0f, 0.85f, 1.85f);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of one half puts the window's middle, not its corner, at the viewport's centre.
    // The viewport origin is added because it need not be zero. Placing it only on appearing lets
    // the user move it afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // Set on each frame, so the window follows a font size change while it is open.
    ImGui::SetNextWindowSize(ImVec2(std::round(640 * s), std::round(500 * s)), ImGuiCond_Always);
    // Pushed before the modal begins, because ImGui reads the background, padding and rounding
    // while starting the window. The six colours and two variables here must match the pop counts
    // at the end of the method.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.GetColor("window_bg"));
    ImGui::PushStyleColor(ImGuiCol_TitleBg, theme.GetColor("title_bar_bg"));
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, theme.GetColor("title_bar_active"));
    ImGui::PushStyleColor(ImGuiCol_Border, theme.GetColor("border"));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.GetColor("text_primary"));
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, WithAlpha(theme.GetColor("title_bar_bg"), 0.68f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * s, 18 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f);
    // ImGui clears this when the title bar's close button is clicked; Escape and the Close button
    // below clear it too.
    bool open = true;
    if (ImGui::BeginPopupModal(kPopupId, &open,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings)) {
        // CloseCurrentPopup has to be called between the popup's begin and end. There is no early
        // return here, so the rest of this frame is drawn and EndPopup still runs.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
            open = false;
            ImGui::CloseCurrentPopup();
        }
        const char* graphics = Or(info.graphics_backend, "Unknown");
        const char* accel = info.cuda_available ? "CUDA Ready" : "CPU Fallback";
        const char* bridge = Or(info.bridge_mode, "Standalone / SHM v5");

        DrawPlyraAppLogo(std::round(56 * s));
        ImGui::SameLine(0, 14 * s);
        // The group makes the following text lines start to the right of the logo instead of at
        // the window's left edge.
        ImGui::BeginGroup();
        ImGui::TextColored(theme.GetColor("text_primary"), "Plyra");
        ImGui::SameLine(0, 10 * s);
        DrawPlyraPillBadge("Open Beta");
        ImGui::TextColored(theme.GetColor("text_secondary"), "Version %s  |  Built %s", plyra::GetVersionFull(),
                           plyra::GetBuildTimestamp());
        ImGui::TextColored(theme.GetColor("text_secondary"), "Copyright the Plyra authors. All rights reserved.");
        ImGui::EndGroup();
        ImGui::Dummy(ImVec2(0, 6 * s));

        // Runtime strip.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.GetColor("panel_bg"));
        ImGui::PushStyleColor(ImGuiCol_Border, WithAlpha(theme.GetColor("border"), 0.7f));
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 2.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 8 * s));
        // Two text lines plus 16 scaled pixels, which is the 8-pixel padding above and below, so
        // the line may wrap once without scrolling. With a line height of 16 and s = 1 that is 48.
        if (ImGui::BeginChild("##about_runtime_strip", ImVec2(-1, ImGui::GetTextLineHeight() * 2 + 16 * s), true)) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(theme.GetColor("text_secondary"), "Graphics: %s  |  Compute: %s  |  Bridge: %s", graphics,
                               accel, bridge);
            ImGui::PopTextWrapPos();
        }
        ImGui::EndChild();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
        ImGui::Dummy(ImVec2(0, 6 * s));

        // Tabs.
        const float f = ImGui::GetFrameHeight();
        // Measured before the tab bar is drawn, so it still includes the tab row and the footer.
        const float a = ImGui::GetContentRegionAvail().y;
        if (ImGui::BeginTabBar("##plyra_about_tabs")) {
            // T leaves room for the footer, and B then takes off the row of tabs. With s = 1, f =
            // 22, a = 330 and a frame height with spacing of 26, T is 282 and B is 250. The floors
            // of 140 and 100 keep the page usable when little height is left.
            const float T = std::max(a - (f + 26 * s), 140 * s);
            const float B = std::max(T - ImGui::GetFrameHeightWithSpacing() - 6 * s, 100 * s);
            auto flags = [](AboutTab t) {
                return s_apply_tab_selection && s_requested_tab == t ? ImGuiTabItemFlags_SetSelected : 0;
            };
            if (ImGui::BeginTabItem("About", nullptr, flags(AboutTab::About))) {
                ImGui::Dummy(ImVec2(0, 4 * s));
                ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.GetColor("panel_bg"));
                ImGui::PushStyleColor(ImGuiCol_Border, WithAlpha(theme.GetColor("border"), 0.65f));
                ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14 * s, 12 * s));
                if (ImGui::BeginChild("##about_tab_body", ImVec2(-1, B), true)) {
                    ImGui::PushTextWrapPos(0.0f);
                    ImGui::TextColored(theme.GetColor("text_primary"),
                                       "Plyra is a high-speed UV unwrapping, automatic seam generation, and "
                                       "GPU-accelerated packing suite built for production 3D asset pipelines.");
                    ImGui::Dummy(ImVec2(0, 6 * s));
                    ImGui::Separator();
                    ImGui::Dummy(ImVec2(0, 6 * s));
                    ImGui::TextColored(theme.GetColor("accent_secondary"), "Trademarks & Compatibility");
                    ImGui::Dummy(ImVec2(0, 3 * s));
                    // Passed through "%s" so that the text itself is never read as a format.
                    ImGui::TextColored(
                        theme.GetColor("text_secondary"), "%s",
                        "Autodesk, Maya, and 3ds Max are registered trademarks of Autodesk, Inc. Blender is a "
                        "registered trademark of the Blender Foundation. ZBrush and GoZ are trademarks of Maxon "
                        "Computer GmbH. NVIDIA and CUDA are trademarks of NVIDIA Corporation. Plyra is an "
                        "independent product and is not affiliated with, endorsed by, or sponsored by any of the "
                        "above companies. Built-in theme and bridge references are provided solely for workflow "
                        "familiarity and interoperability.");
                    ImGui::PopTextWrapPos();
                }
                ImGui::EndChild();
                ImGui::PopStyleVar();
                ImGui::PopStyleColor(2);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("License (EULA)", nullptr, flags(AboutTab::License))) {
                // Reached only while this tab is selected, so the file is not read before the user
                // first looks at it. Resolve has to come before the view, which only draws what is
                // loaded.
                Resolve(s_eula, "EULA.txt", kBuiltInEula);
                DocumentView(s_eula, "##eula_scroll", "Open EULA.txt", B, f, s);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Third-Party", nullptr, flags(AboutTab::ThirdParty))) {
                Resolve(s_notices, "THIRD_PARTY_NOTICES.txt", kBuiltInNotices);
                DocumentView(s_notices, "##notices_scroll", "Open Notices File", B, f, s);
                ImGui::EndTabItem();
            }
            // Cleared after the three tabs have seen it, and only when the tab bar was drawn, so a
            // request is not lost on a frame without one.
            s_apply_tab_selection = false;
            ImGui::EndTabBar();
        }

        // Footer.
        ImGui::Dummy(ImVec2(0, 6 * s));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 6 * s));
        if (ImGui::Button("Copy Build Info")) {
            ImGui::SetClipboardText(FormatAboutBuildInfo(info).c_str());
            // The note lasts 1.5 seconds: a click at time 10.0 shows it until 11.5, and another
            // click starts the period again.
            s_copied_feedback_until = ImGui::GetTime() + 1.5;
        }
        if (ImGui::GetTime() < s_copied_feedback_until) {
            ImGui::SameLine(0, 10 * s);
            ImGui::TextColored(theme.GetColor("status_success"), "Copied!");
        }
        ImGui::SameLine();
        // The label's width plus padding, but at least 88 scaled pixels. A 35-pixel label with a
        // padding of 8 needs 55, so at s = 1 the button is 88 wide.
        const float w = std::max(ImGui::CalcTextSize("Close").x + 2.5f * ImGui::GetStyle().FramePadding.x, 88 * s);
        const float x = ImGui::GetWindowContentRegionMax().x - w;
        // Moves the button to the right edge only if that is further right; otherwise it would be
        // drawn over the items already on this row.
        if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
        if (ImGui::Button("Close", ImVec2(w, 0))) {
            open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // Outside the block because the pushes happened whether or not the modal was shown, whereas
    // EndPopup belongs only to a successful begin.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(6);
    if (!open) s_is_open = false;
}

}  // namespace vesk_uv::ui
