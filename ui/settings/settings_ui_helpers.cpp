// Shared helpers of the settings window and the dialogs.
#include "ui/settings/settings_ui_helpers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "diag/user_paths.h"

namespace vesk_uv::ui {

bool BeginCollapsibleSection(const char* title, const char* keywords, bool default_open, bool searching,
                             std::string_view filter) {
    if (searching) {
        // An empty filter lets every section through. Keywords may be null and then count as
        // empty, but title must be a real string.
        if (!filter.empty() && !ContainsCaseInsensitive(title, filter) &&
            !ContainsCaseInsensitive(keywords != nullptr ? keywords : "", filter))
            return false;
        // Has to come before the header, because it acts on the next item. With the Always
        // condition a click cannot keep a matching section closed during a search.
        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    }
    ImGui::Spacing();
    if (!ImGui::CollapsingHeader(title, default_open ? ImGuiTreeNodeFlags_DefaultOpen : 0)) return false;
    // Reached only when the result is true, so a caller that gets false has no indent to undo.
    ImGui::Indent(6);
    ImGui::Spacing();
    return true;
}

bool ContainsCaseInsensitive(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    if (text.size() < needle.size()) return false;
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    // Tries each start in turn. Adding to i rather than subtracting the sizes avoids unsigned
    // wrap-around; a text of 5 and a needle of 3 give starts 0 to 2.
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && lower(text[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

std::string TrimAscii(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // The kept part is [b, e). For text made only of blanks b runs up to e, and the result is
    // empty.
    size_t b = 0, e = text.size();
    while (b < e && space(text[b])) ++b;
    while (e > b && space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

bool ParseHexByte(const char* p, unsigned char& out) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (p == nullptr) return false;
    const int hi = digit(p[0]);
    if (hi < 0) return false;
    // The second character is read only after the first proved to be a digit, so an empty or
    // one-character string is not read past its terminator. "3c" gives 3 * 16 + 12 = 60.
    const int lo = digit(p[1]);
    if (lo < 0) return false;
    out = static_cast<unsigned char>(hi * 16 + lo);
    return true;
}

bool DrawSelectableOptionButton(const char* label, bool selected, const ImVec2& size, const ThemePalette& palette,
                                const ThemeStyleMetrics& metrics) {
    if (selected) {
        const ImVec4& a = palette.tool_active;
        // Eight percent brighter, held at 1: a channel of 0.95 would reach 1.026 and becomes 1.
        const ImVec4 hover(std::clamp(a.x * 1.08f, 0.0f, 1.0f), std::clamp(a.y * 1.08f, 0.0f, 1.0f),
                           std::clamp(a.z * 1.08f, 0.0f, 1.0f), 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Button, a);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette.button_active);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.text_on_accent);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, palette.button_bg);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette.button_hovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette.button_active);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.text_primary);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, std::max(metrics.frame_rounding, 3.0f));
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleVar();
    // Both branches above push exactly four colours, so one pop serves either; a colour added to
    // one branch must be added to the other.
    ImGui::PopStyleColor(4);
    return clicked;
}

void DrawPillBadge(const char* text, const ThemePalette& palette) {
    const ImVec2 t = ImGui::CalcTextSize(text);
    // Leaves 8 pixels at each side of the text and 2 above and below, which is the offset AddText
    // uses. The radius of half the height makes the ends round.
    const ImVec2 size(t.x + 16.0f, t.y + 4.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float r = size.y * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    dl->AddRectFilled(p, q, PackRGBA8(palette.badge_bg), r);
    const ImVec4& a = palette.accent_primary;
    // Keeps the low 24 bits of the accent and puts 0xBF (191 of 255, about 75 percent) in the top
    // byte, the alpha in ImGui's default colour layout.
    dl->AddRect(p, q, (PackRGBA8(a) & 0x00FFFFFFu) | (0xBFu << 24), r, 0, 1.0f);
    dl->AddText(ImVec2(p.x + 8.0f, p.y + 2.0f), PackRGBA8(a), text);
    // Draw-list calls do not move the layout cursor; the dummy item reserves the badge's space so
    // that later items do not overlap it.
    ImGui::Dummy(size);
}

std::string FindDocNearExecutable(const char* file_name) {
    namespace fs = std::filesystem;
    if (file_name == nullptr || file_name[0] == '\0') return {};
    std::error_code ec;
    // With the error_code form a failure yields an empty path instead of an exception, and the
    // loop skips it.
    const fs::path cwd = fs::current_path(ec);
    const fs::path base = plyra::GetExecutableDir();
    for (const fs::path& dir : {base, base.parent_path(), base.parent_path().parent_path(), cwd}) {
        // An empty folder joined with the name would give a relative path, which resolves against
        // the working folder and would upset the search order.
        if (dir.empty()) continue;
        const fs::path p = dir / file_name;
        std::error_code e2;
        if (fs::is_regular_file(p, e2)) return plyra::PathToUtf8(p);
    }
    return {};
}

bool ReadTextFile(const std::string& path, std::string& out) {
    // Binary mode keeps line endings as stored. False means the file could not be opened and
    // leaves out alone; an empty file gives true and an empty string.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace vesk_uv::ui

#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

void RichTooltip(const char* title, const char* body) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    const ThemePalette& p = ThemeManager::Instance().palette;
    // Padding and rounding are taken up when the tooltip window begins, so the pushes come before
    // BeginTooltip. The hover test refers to the last item, so call this directly after drawing
    // it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(9, 7));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, p.toast_bg);
    ImGui::PushStyleColor(ImGuiCol_Border, p.toast_border);
    ImGui::BeginTooltip();
    ImGui::TextColored(p.status_warning, "%s", title);
    if (body != nullptr && body[0] != '\0') {
        ImGui::Separator();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 280.0f);
        ImGui::TextColored(p.text_secondary, "%s", body);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndTooltip();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

void PlainTooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace vesk_uv::ui
