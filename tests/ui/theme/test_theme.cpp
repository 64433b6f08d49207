// The theme: token table, built-in templates, the live palette's change
// tests and resets, the GUI style it writes, template files and the user
// library, the settings record's theme state, and the shared text helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"

namespace vesk_uv {
namespace {

namespace fs = std::filesystem;
using ui::ThemeManager;

// Every token of the four built-in templates: "#RRGGBBAA" or four decimals.
struct BuiltinRow {
    const char* key;
    // One text per template, in the order Plyra Dark, Blender, Maya, 3ds Max, which is also the
    // order of the manager's first four templates.
    const char* colors[4];
};
// The row number is the token's index in the palette, so 33 is accent_primary and 43 is
// uv_canvas_bg. Tests use these numbers directly and walk the palette in step with the rows; a
// token added or moved in the palette needs the same change here.
const BuiltinRow kBuiltinRows[] = {
    {"window_bg", {"#181F2BFF", "#2B2B2BFF", "#3D3D3DFF", "#363636FF"}},
    {"panel_bg", {"#141A24FF", "#242424FF", "#373737FF", "#303030FF"}},
    {"popup_bg", {"#131822FA", "#1F1F1FFA", "#2F2F2FFA", "#282828FA"}},
    {"title_bar_bg", {"#0E1219FF", "#181818FF", "#262626FF", "#1E1E1EFF"}},
    {"title_bar_active", {"#161C27FF", "#242424FF", "#303030FF", "#292929FF"}},
    {"toolbar_bg", {"#121720FF", "#1D1D1DFF", "#2F2F2FFF", "#282828FF"}},
    {"toolbar_card_bg", {"#1B2331FA", "#303030FA", "#444444FA", "#3D3D3DFA"}},
    {"docking_empty_bg", {"#0E1219FF", "#181818FF", "#262626FF", "#1E1E1EFF"}},
    {"button_bg", {"#212938FF", "#3B3B3BFF", "#4B4B4BFF", "#444444FF"}},
    {"button_hovered", {"#2B3548FF", "#4A4A4AFF", "#595959FF", "#545454FF"}},
    {"button_active", {"#C4441BFF", "#3D639EFF", "#43708FFF", "#31629EFF"}},
    {"tool_active", {"#E85425FF", "#4772B3FF", "#5285A6FF", "#3D75B8FF"}},
    {"frame_bg", {"#0E131BFF", "#191919FF", "#262626FF", "#222222FF"}},
    {"frame_hovered", {"#1A2230FF", "#232323FF", "#313131FF", "#2D2D2DFF"}},
    {"slider_accent", {"#E85425FF", "#4772B3FF", "#5285A6FF", "#3D75B8FF"}},
    {"checkbox_check", {"#FAF8F2FF", "#FFFFFFFF", "#FFFFFFFF", "#FFFFFFFF"}},
    {"header_bg", {"#1C2432FF", "#333333FF", "#444444FF", "#3C3C3CFF"}},
    {"header_hovered", {"#263042FF", "#424242FF", "#525252FF", "#4C4C4CFF"}},
    {"header_active", {"#2E3A4FFF", "#3B3B3BFF", "#4D4D4DFF", "#474747FF"}},
    {"tab_inactive", {"#121720FF", "#1D1D1DFF", "#2F2F2FFF", "#282828FF"}},
    {"tab_hovered", {"#263042FF", "#3A3A3AFF", "#4A4A4AFF", "#464646FF"}},
    {"tab_active", {"#1C2432FF", "#303030FF", "#424242FF", "#3A3A3AFF"}},
    {"scrollbar_bg", {"#0E1219A6", "#181818A6", "#262626A6", "#1E1E1EA6"}},
    {"scrollbar_grab", {"#333E52FF", "#4A4A4AFF", "#5C5C5CFF", "#545454FF"}},
    {"text_primary", {"#ACB1B4FF", "#E6E6E6FF", "#E2E2E2FF", "#E4E4E4FF"}},
    {"text_secondary", {"#9B9A90FF", "#9A9A9AFF", "#A4A4A4FF", "#A0A0A0FF"}},
    {"text_disabled", {"#5B6373FF", "#696969FF", "#707070FF", "#6E6E6EFF"}},
    {"text_on_accent", {"#FAF9F5FF", "#FFFFFFFF", "#FFFFFFFF", "#FFFFFFFF"}},
    {"border", {"#2A3344CC", "#3A3A3ACC", "#4F4F4FCC", "#484848CC"}},
    {"separator", {"#2A3344A6", "#3F3F3FA6", "#545454A6", "#4E4E4EA6"}},
    {"icon_normal", {"#C5C3B3FF", "#CCCCCCFF", "#D0D0D0FF", "#D0D0D0FF"}},
    {"icon_active", {"#FAF9F5FF", "#FFFFFFFF", "#FFFFFFFF", "#FFFFFFFF"}},
    {"icon_accent", {"#E85425FF", "#5A8AD6FF", "#679EC2FF", "#528DD4FF"}},
    {"accent_primary", {"#E85425FF", "#4772B3FF", "#5285A6FF", "#3D75B8FF"}},
    {"accent_secondary", {"#C5C3B3FF", "#7CA3E0FF", "#85B5D4FF", "#7AAAE0FF"}},
    {"status_success", {"#46B87AFF", "#46B87AFF", "#46B87AFF", "#46B87AFF"}},
    {"status_warning", {"#F2B43BFF", "#F2B43BFF", "#F2B43BFF", "#F2B43BFF"}},
    {"status_error", {"#EB4D4DFF", "#EB4D4DFF", "#EB4D4DFF", "#EB4D4DFF"}},
    {"toast_bg", {"#141A24F5", "#1F1F1FF5", "#2F2F2FF5", "#282828F5"}},
    {"toast_border", {"#E8542599", "#4772B399", "#5285A699", "#3D75B899"}},
    {"badge_bg", {"#212938FF", "#333333FF", "#444444FF", "#3C3C3CFF"}},
    {"badge_border", {"#344054CC", "#474747CC", "#595959CC", "#525252CC"}},
    {"badge_text", {"#EAE8DFFF", "#E6E6E6FF", "#E2E2E2FF", "#E4E4E4FF"}},
    {"uv_canvas_bg", {"#11151DFF", "#2B2B2BFF", "#474747FF", "#6E6E6EFF"}},
    {"uv_udim_tile_fill", {"#1B222EFF", "#3B3B3BFF", "#525252FF", "#787878FF"}},
    {"uv_outer_tile_fill", {"#141922BF", "#2F2F2FBF", "#424242BF", "#646464BF"}},
    {"uv_udim_border", {"#556075EB", "#5E5E5EEB", "#8C96A4EB", "#2B2B2BEB"}},
    {"uv_grid_major", {"#333C4DD9", "#4D4D4DD9", "#6E6E6ED9", "#545454D9"}},
    {"uv_grid_minor", {"#232A378C", "#3636368C", "#5C5C5C8C", "#6060608C"}},
    {"uv_tile_label", {"#C5C3B3BA", "#B8B8B8BA", "#C8CDD4BA", "#2A2A2ABA"}},
    {"uv_wire_unselected", {"#0E1117E6", "#141414E6", "#CEDBF5E6", "#EAEAEAE6"}},
    {"uv_wire_selected", {"#FFA22BFF", "#FF9124FF", "#4CE678FF", "#F02424FF"}},
    {"uv_wire_hovered", {"#38E5FFFF", "#38E5FFFF", "#38E5FFFF", "#38E5FFFF"}},
    {"uv_fill_unselected", {"#5E687AFF", "#5C5C5CFF", "#2C54E0FF", "#585C62FF"}},
    {"uv_fill_selected", {"#E86A25FF", "#D96B1EFF", "#3BC965FF", "#E62E2EFF"}},
    {"uv_fill_hovered", {"#38D9FF59", "#38D9FF59", "#38D9FF59", "#38D9FF59"}},
    {"uv_seam", {"#F24438FF", "#DB2C2CFF", "#F5F8FFFF", "#3BE03BFF"}},
    {"uv_island_border", {"#F24438FF", "#DB2C2CFF", "#F5F8FFFF", "#3BE03BFF"}},
    {"uv_mesh_hole", {"0.18, 0.52, 1, 1", "0.18, 0.52, 1, 1", "0.18, 0.52, 1, 1", "0.18, 0.52, 1, 1"}},
    {"uv_pin_hard", {"1, 0.18, 0.29, 1", "1, 0.18, 0.29, 1", "1, 0.18, 0.29, 1", "1, 0.18, 0.29, 1"}},
    {"uv_pin_soft", {"1, 0.65, 0.12, 1", "1, 0.65, 0.12, 1", "1, 0.65, 0.12, 1", "1, 0.65, 0.12, 1"}},
    {"uv_constraint_h", {"0, 0.92, 1, 1", "0, 0.92, 1, 1", "0, 0.92, 1, 1", "0, 0.92, 1, 1"}},
    {"uv_constraint_v", {"0.24, 1, 0.45, 1", "0.24, 1, 0.45, 1", "0.24, 1, 0.45, 1", "0.24, 1, 0.45, 1"}},
    {"uv_overlap_highlight", {"1, 0.08, 0.22, 1", "1, 0.08, 0.22, 1", "1, 0.08, 0.22, 1", "1, 0.08, 0.22, 1"}},
    {"uv_flipped_tint", {"0.92, 0.68, 0.14, 1", "0.92, 0.68, 0.14, 1", "#E02B8FFF", "0.92, 0.68, 0.14, 1"}},
    {"uv_bleed_band", {"0.1, 0.62, 0.92, 1", "0.1, 0.62, 0.92, 1", "0.1, 0.62, 0.92, 1", "0.1, 0.62, 0.92, 1"}},
    {"uv_bleed_collision", {"1, 0.12, 0.25, 1", "1, 0.12, 0.25, 1", "1, 0.12, 0.25, 1", "1, 0.12, 0.25, 1"}},
    {"uv_checker_a", {"#242B37FF", "#2C2C2CFF", "#2E3238FF", "#7E7E7EFF"}},
    {"uv_checker_b", {"#B8B6A8FF", "#B8B8B8FF", "#C0C6CEFF", "#DCDCDCFF"}},
    {"vp3d_bg_top", {"#242C3AFF", "#3D3D3DFF", "#8496A8FF", "#4A4A4AFF"}},
    {"vp3d_bg_bottom", {"#11151DFF", "#2C2C2CFF", "#2B313BFF", "#2D2D2DFF"}},
    {"vp3d_floor_grid", {"#4B566B73", "#57575773", "#3A424E99", "#3838388C"}},
    {"vp3d_clay_surface", {"#DDDAD0FF", "#C8C8C8FF", "#B8C0CCFF", "#D2D2D2FF"}},
    {"vp3d_wireframe", {"#0E1117E6", "#141414E6", "#DCE6F8E6", "#222222E6"}},
    {"vp3d_seam", {"#F24438FF", "#DB2C2CFF", "#F5F8FFFF", "#3BE03BFF"}},
    {"vp3d_selection", {"#FFA22BFF", "#FF9929FF", "#4CE678FF", "#F02B2BFF"}},
    {"vp3d_hover", {"#38E5FFFF", "#38E5FFFF", "#38E5FFFF", "#38E5FFFF"}},
    {"vp3d_live_wire", {"0, 0.92, 1, 1", "0, 0.92, 1, 1", "0, 0.92, 1, 1", "0, 0.92, 1, 1"}},
    {"vp3d_live_wire_preview", {"1, 0.18, 0.86, 1", "1, 0.18, 0.86, 1", "1, 0.18, 0.86, 1", "1, 0.18, 0.86, 1"}},
    {"gizmo_x", {"0.92, 0.31, 0.27, 0.95", "0.92, 0.31, 0.27, 0.95", "0.92, 0.31, 0.27, 0.95", "0.92, 0.31, 0.27, 0.95"}},
    {"gizmo_y", {"0.24, 0.82, 0.35, 0.95", "0.24, 0.82, 0.35, 0.95", "0.24, 0.82, 0.35, 0.95", "0.24, 0.82, 0.35, 0.95"}},
    {"gizmo_z", {"0.25, 0.76, 1, 0.95", "0.25, 0.76, 1, 0.95", "0.25, 0.76, 1, 0.95", "0.25, 0.76, 1, 0.95"}},
    {"gizmo_center", {"0.94, 0.96, 0.98, 0.92", "0.94, 0.96, 0.98, 0.92", "0.94, 0.96, 0.98, 0.92", "0.94, 0.96, 0.98, 0.92"}},
    {"gizmo_active", {"1, 0.82, 0.28, 1", "1, 0.82, 0.28, 1", "1, 0.82, 0.28, 1", "1, 0.82, 0.28, 1"}},
    {"gizmo_snap_guide", {"0.96, 0.68, 0.16, 0.9", "0.96, 0.68, 0.16, 0.9", "0.96, 0.68, 0.16, 0.9", "0.96, 0.68, 0.16, 0.9"}},
};

ImVec4 ExpectedColor(const std::string& text) {
    if (text[0] == '#') {
        // The eight digits become one number with red in the top byte: #181F2BFF gives red 0x18 =
        // 24, so 24 / 255. The alpha digits may not be left out, or every channel would shift by a
        // byte.
        const unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
        return ImVec4(((v >> 24) & 255) / 255.0f, ((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f,
                      (v & 255) / 255.0f);
    }
    ImVec4 c;
    std::istringstream in(text);
    // The stream would otherwise take the global locale, which one of the tests changes; the
    // table's decimals always use a point.
    in.imbue(std::locale::classic());
    char comma;
    in >> c.x >> comma >> c.y >> comma >> c.z >> comma >> c.w;
    return c;
}

// Exact on purpose: expected and actual bytes are both divided by 255, so equal colours match to
// the bit. A NaN component equals nothing, itself included.
bool SameColor(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// A folder of its own under the system's temporary directory, removed with all its contents when
// the object goes. Two random numbers in the name keep parallel or repeated runs apart.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("plyra_theme_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        // Binary mode keeps carriage returns and NULs as given. The temporary stream closes at the
        // end of the statement, so the file is complete before anything reads it.
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
};

// The process-wide manager on a scratch themes folder, "Plyra Dark" active.
class ThemeTest : public ::testing::Test {
protected:
    // The manager is a single instance that outlives each test, so its folder, active template and
    // live palette are set anew here. Tests may leave tweaks behind for this reason.
    void SetUp() override {
        tm.Init(dir.path().string());
        tm.ApplyTemplate(ThemeManager::kDefaultTemplate);
    }
    ScratchDir dir;
    ThemeManager& tm = ThemeManager::Instance();
};

TEST(ThemeTokens, TableOffsetsAndGroups) {
    size_t count = 0;
    const ui::ThemeTokenInfo* rows = ThemeManager::GetTokenTable(count);
    // Stops here on a mismatch, because the loop below indexes kBuiltinRows with the same count.
    ASSERT_EQ(count, 85u);
    // The palette must be 85 colours of 16 bytes with no padding, since the token table addresses
    // a colour by its byte offset, 16 * i. The offsets at the start, at index 8 and at the last
    // index 84 pin the order at compile time.
    static_assert(sizeof(ui::ThemePalette) == 85 * 16);
    static_assert(offsetof(ui::ThemePalette, window_bg) == 0);
    static_assert(offsetof(ui::ThemePalette, button_bg) == 16 * 8);
    static_assert(offsetof(ui::ThemePalette, gizmo_snap_guide) == 16 * 84);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(rows[i].palette_offset, 16 * i) << rows[i].key;
        EXPECT_STREQ(rows[i].key, kBuiltinRows[i].key);
        EXPECT_EQ(ThemeManager::FindTokenIndex(rows[i].key), static_cast<int>(i));
        EXPECT_NE(rows[i].label[0], '\0');
        EXPECT_NE(rows[i].description[0], '\0');
    }
    EXPECT_EQ(rows[43].group, ui::ThemeGroup::Canvas2D);
    EXPECT_STREQ(ThemeManager::GetGroupName(ui::ThemeGroup::Canvas2D), "2D UV Canvas");
    // Values outside the known groups get a name too, instead of reading past a table.
    EXPECT_STREQ(ThemeManager::GetGroupName(static_cast<ui::ThemeGroup>(6)), "Other");
    EXPECT_STREQ(ThemeManager::GetGroupName(static_cast<ui::ThemeGroup>(255)), "Other");
    // Keys are matched with their case; -1 stands for not found.
    EXPECT_EQ(ThemeManager::FindTokenIndex("Window_Bg"), -1);
}

TEST_F(ThemeTest, BuiltinTemplatesMatchTheirTables) {
    ASSERT_GE(tm.templates.size(), 4u);
    const char* names[4] = {"Plyra Dark", "Blender", "Maya", "3ds Max"};
    for (int t = 0; t < 4; ++t) {
        const ui::ThemeTemplate& tpl = tm.templates[t];
        EXPECT_EQ(tpl.name, names[t]);
        EXPECT_TRUE(tpl.builtin);
        EXPECT_TRUE(tpl.source_path.empty());
        for (size_t i = 0; i < 85; ++i)
            EXPECT_TRUE(SameColor(tpl.palette.At(i), ExpectedColor(kBuiltinRows[i].colors[t])))
                << names[t] << " " << kBuiltinRows[i].key;
    }
    // A default palette equals Plyra Dark. The file reader tests rely on it: tokens that a file
    // leaves out or gives wrongly hold these values.
    const ui::ThemePalette defaults;
    const ui::ThemeStyleMetrics metrics;
    for (size_t i = 0; i < 85; ++i) EXPECT_TRUE(SameColor(defaults.At(i), tm.templates[0].palette.At(i)));
    // One row per template, in the order of the metrics' At index. The third column is the frame
    // rounding, 3 for 3ds Max, which the reset test expects back.
    const float expect[4][8] = {{6, 5, 4, 6, 4, 1, 0, 1}, {6, 5, 3, 6, 4, 1, 0, 1}, {4, 5, 3, 6, 4, 1, 0, 1},
                                {4, 5, 3, 6, 4, 1, 0, 1}};
    for (int t = 0; t < 4; ++t)
        for (size_t m = 0; m < 8; ++m) EXPECT_EQ(tm.templates[t].metrics.At(m), expect[t][m]) << t << " " << m;
    for (size_t m = 0; m < 8; ++m) EXPECT_EQ(metrics.At(m), expect[0][m]);
}

TEST_F(ThemeTest, ApplyModifyAndReset) {
    EXPECT_FALSE(tm.HasUnsavedChanges());
    EXPECT_TRUE(tm.IsActiveTemplateBuiltin());
    // The version counts changes of the live theme. The test follows it to see which calls count
    // as a change and which leave the theme alone.
    uint64_t v = tm.version;
    EXPECT_TRUE(tm.ApplyTemplate("Maya"));
    EXPECT_EQ(tm.ActiveTemplateName(), "Maya");
    EXPECT_EQ(tm.version, v + 1);
    // Names are matched with their case. A failed apply is not without effect: it falls back to
    // Plyra Dark and still raises the version, so a caller must not assume that the former theme
    // is kept.
    EXPECT_FALSE(tm.ApplyTemplate("maya"));
    EXPECT_EQ(tm.ActiveTemplateName(), "Plyra Dark");
    EXPECT_EQ(tm.version, v + 2);

    // The tolerance for a colour channel lies between 0.004 and 0.005, a little above one byte
    // step of 1 / 255 = 0.0039. A colour that went through an 8-bit text and back is therefore not
    // reported as a change.
    tm.palette.accent_primary.y += 0.004f;
    EXPECT_FALSE(tm.IsTokenModified(33));
    EXPECT_FALSE(tm.HasUnsavedChanges());
    tm.palette.accent_primary.y += 0.001f;
    EXPECT_TRUE(tm.IsTokenModified(33));
    EXPECT_TRUE(tm.HasUnsavedChanges());
    // Every ordered comparison with NaN is false, so a bare test for a difference above the
    // tolerance would miss it. It has to count as modified for the user to be able to reset it.
    tm.palette.accent_primary.y = NAN;
    EXPECT_TRUE(tm.IsTokenModified(33));
    // 85 is one past the last token. The query answers false and the reset below does nothing, not
    // even raise the version.
    EXPECT_FALSE(tm.IsTokenModified(85));
    v = tm.version;
    tm.ResetTokenToTemplateDefault(85);
    EXPECT_EQ(tm.version, v);
    tm.ResetTokenToTemplateDefault(33);
    EXPECT_EQ(tm.version, v + 1);
    EXPECT_FALSE(tm.HasUnsavedChanges());

    // Metrics have a wider tolerance than colours: 0.005 off is still unchanged, 0.005 + 0.015 =
    // 0.02 is not.
    tm.metrics.frame_rounding += 0.005f;
    EXPECT_FALSE(tm.HasUnsavedChanges());
    tm.metrics.frame_rounding += 0.015f;
    EXPECT_TRUE(tm.HasUnsavedChanges());
    tm.ResetMetricsToTemplateDefault();
    EXPECT_FALSE(tm.HasUnsavedChanges());

    // A template other than the default shows that the reset goes back to the active one: 3ds Max
    // has the canvas #6E6E6EFF and a frame rounding of 3, Plyra Dark has #11151DFF and 4.
    tm.ApplyTemplate("3ds Max");
    tm.palette.uv_canvas_bg = ImVec4(0, 0, 0, 1);
    tm.metrics.frame_rounding = 9;
    tm.ResetActiveToTemplateDefault();
    EXPECT_EQ(ThemeManager::FormatHexRGBA(tm.palette.uv_canvas_bg), "#6E6E6EFF");
    EXPECT_EQ(tm.metrics.frame_rounding, 3.0f);

    // An active name that matches no template counts as built-in.
    tm.active_template = "Gone";
    EXPECT_TRUE(tm.IsActiveTemplateBuiltin());
    // An unknown token gives opaque magenta, a colour easily seen on screen, and no failure.
    EXPECT_TRUE(SameColor(tm.GetColor("no_such_token"), ImVec4(1, 0, 1, 1)));
}

TEST(ThemePack, Rgba8) {
    const uint32_t a = ui::PackRGBA8(ImVec4(-0.2f, 1.7f, 0.5f, 1.0f));
    // Channels are clamped to 0..1 and rounded, with red in the lowest byte: red -0.2 gives 00,
    // green 1.7 gives FF, blue 0.5 * 255 = 127.5 gives 80, alpha FF, together 0xFF80FF00.
    EXPECT_EQ(a, 0xFF80FF00u);
    EXPECT_EQ(ui::PackRGBA8(ImVec4(1, 0.5f, 0, 1)), 0xFF0080FFu);
    // NaN packs as 0 and the infinities as the ends of the range, so no undefined conversion to an
    // integer takes place.
    EXPECT_EQ(ui::PackRGBA8(ImVec4(NAN, INFINITY, -INFINITY, 1)), 0xFF00FF00u);
    // The text has red first, the reverse of the packed number's digits.
    EXPECT_EQ(ThemeManager::FormatHexRGBA(ImVec4(1.0f, 0.5f, 0.0f, 1.0f)), "#FF8000FF");
}

TEST_F(ThemeTest, StyleFollowsPaletteAndClamps) {
    plyra_test::HeadlessGuiContext gui;
    tm.ApplyToImGuiStyle(1.0f, 18.0f);
    // A reference to the live style, so the checks after each later call see the new values.
    const ImGuiStyle& st = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(st.WindowPadding.x, 8);
    EXPECT_FLOAT_EQ(st.WindowPadding.y, 5);
    EXPECT_FLOAT_EQ(st.ItemSpacing.x, 8);
    // The bar and grab sizes follow the text as well as the scale: 18 / 16 = 1.125, so 14 * 1.125
    // = 15.75 and 10 * 1.125 = 11.25. Paddings and roundings follow the scale alone.
    EXPECT_FLOAT_EQ(st.ScrollbarSize, 15.75f);
    EXPECT_FLOAT_EQ(st.GrabMinSize, 11.25f);
    EXPECT_FLOAT_EQ(st.FrameRounding, 4);
    EXPECT_FLOAT_EQ(st.WindowBorderSize, 1);
    EXPECT_TRUE(SameColor(st.Colors[ImGuiCol_WindowBg], tm.palette.window_bg));
    EXPECT_TRUE(SameColor(st.Colors[ImGuiCol_TabActive], tm.palette.tab_active));
    EXPECT_TRUE(SameColor(st.Colors[ImGuiCol_NavHighlight], tm.palette.accent_primary));
    EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_ResizeGrip].w, 0.5f);
    EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_TabUnfocused].x, tm.palette.tab_inactive.x * 0.88f);

    // Both arguments lie below their range. The size ratio 9 / 16 = 0.5625 is under the lower
    // bound of the factor, hence 0.72.
    tm.ApplyToImGuiStyle(0.25f, 8.0f);  // scale 0.5, size 9, factor 0.72
    EXPECT_FLOAT_EQ(st.WindowPadding.x, 4);
    EXPECT_FLOAT_EQ(st.ScrollbarSize, 14 * 0.5f * 0.72f);
    EXPECT_FLOAT_EQ(st.FrameRounding, 2);
    // Each call starts from the unscaled values and not from the style left by the last one: the
    // frame padding is 5 * 3 = 15 although the call before had halved it.
    tm.ApplyToImGuiStyle(4.0f, 48.0f);  // scale 3, size 36, factor 2.25
    EXPECT_FLOAT_EQ(st.FramePadding.y, 15);
    EXPECT_FLOAT_EQ(st.GrabMinSize, 10 * 3 * 2.25f);
    tm.metrics.padding_scale = 3;
    tm.ApplyToImGuiStyle(1.0f, 16.0f);
    // A padding scale of 3 is held at 1.8 when the style is written.
    EXPECT_FLOAT_EQ(st.WindowPadding.x, 8 * 1.8f);
    tm.ResetMetricsToTemplateDefault();
}

TEST(ThemeColorText, ParserTable) {
    struct Case {
        const char* text;
        bool ok;
        ImVec4 want;
    };
    // Hex needs six or eight digits, and a missing alpha means 1. Decimals need three or four
    // values, are clamped to 0..1 and may have text after the fourth, but no space before a comma.
    // Values that are not finite, or overflow a float like 1e40, are refused and not clamped.
    const Case cases[] = {
        {"#ff8000", true, {1, 128 / 255.0f, 0, 1}},
        {"  #FF800080 ", true, {1, 128 / 255.0f, 0, 128 / 255.0f}},
        {"#ff800", false, {}},
        {"#ff80001", false, {}},
        {"#gg8000", false, {}},
        {"0.5, 0.25, 1", true, {0.5f, 0.25f, 1, 1}},
        {"0.5,0.25,1,0.5 trailing", true, {0.5f, 0.25f, 1, 0.5f}},
        {"2,-1,0.5,7", true, {1, 0, 0.5f, 1}},
        {"0.5 ,0.25,1", false, {}},
        {"0.5,0.25", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {"nan,0,0", false, {}},
        {"inf,0,0,1", false, {}},
        {"1e40,0,0", false, {}},
        {"0.1,0.2,nan", false, {}},
    };
    for (const Case& c : cases) {
        // 9 lies outside the range of a parsed colour, so it shows that a refused text leaves the
        // output as it was.
        ImVec4 out(9, 9, 9, 9);
        EXPECT_EQ(ThemeManager::ParseColorString(c.text, out), c.ok) << c.text;
        if (c.ok) EXPECT_TRUE(SameColor(out, c.want)) << c.text;
        else EXPECT_TRUE(SameColor(out, ImVec4(9, 9, 9, 9))) << c.text;
    }
    // Spaces become underscores, other signs are dropped and underscores at the end are cut: "a b
    // _" passes through "a_b__" to "a_b". A name with nothing left gets a fixed one, so the file
    // name is never empty.
    EXPECT_EQ(ThemeManager::SanitizeFilename("My Theme #2!"), "My_Theme_2");
    EXPECT_EQ(ThemeManager::SanitizeFilename("!!!"), "custom_theme");
    EXPECT_EQ(ThemeManager::SanitizeFilename("a b _"), "a_b");
}

TEST_F(ThemeTest, FileRoundTripIsExactAndStable) {
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    ui::ThemeTemplate t;
    t.name = "Random Ünïcode";
    for (size_t i = 0; i < 85; ++i) t.palette.At(i) = ImVec4(u(rng), u(rng), u(rng), u(rng));
    // Values inside the reader's bounds, since clamping would break the round trip. 15.99999 sits
    // just under the upper bound of 16.
    const float m[8] = {1.234567f, 0.5f, 11.75f, 15.99999f, 2.125f, 2.5f, 1.0f, 1.25f};
    for (size_t i = 0; i < 8; ++i) t.metrics.At(i) = m[i];
    // Only the first four are copied, which are the built-in ones; the random template then covers
    // values that no built-in has.
    std::vector<ui::ThemeTemplate> all(tm.templates.begin(), tm.templates.begin() + 4);
    all.push_back(t);
    for (const ui::ThemeTemplate& src : all) {
        const std::string path = dir.file("rt.ini");
        ASSERT_TRUE(ThemeManager::WriteThemeFile(path, src));
        ui::ThemeTemplate back;
        ASSERT_TRUE(ThemeManager::ReadThemeFile(path, back));
        EXPECT_EQ(back.name, src.name);
        // The built-in mark does not travel with the file: a template read from disk is a user
        // template even if a built-in was written.
        EXPECT_FALSE(back.builtin);
        EXPECT_EQ(back.source_path, path);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR(back.metrics.At(i), src.metrics.At(i), std::fabs(src.metrics.At(i)) * 1e-5f) << i;
        for (size_t i = 0; i < 85; ++i) {
            // Colours are stored as bytes, so a channel moves by at most half a step, 0.5 / 255;
            // the rest is slack for float rounding.
            EXPECT_NEAR(back.palette.At(i).x, src.palette.At(i).x, 0.5f / 255.0f + 1e-6f);
            EXPECT_NEAR(back.palette.At(i).w, src.palette.At(i).w, 0.5f / 255.0f + 1e-6f);
        }
        // Rounding may happen only on the first write. Writing what was read must give the same
        // text, or a template would drift a little with each save.
        ASSERT_TRUE(ThemeManager::WriteThemeFile(dir.file("rt2.ini"), back));
        std::ifstream a(path), b(dir.file("rt2.ini"));
        std::stringstream sa, sb;
        sa << a.rdbuf();
        sb << b.rdbuf();
        EXPECT_EQ(sa.str(), sb.str());
    }
    const std::string text = ThemeManager::FormatThemeText(tm.templates[0]);
    // The first 48 characters are the comment line, the [Theme] line, the name and an empty line:
    // 23 + 8 + 16 + 1.
    EXPECT_EQ(text.substr(0, 48), "# Plyra Theme Template\n[Theme]\nname=Plyra Dark\n\n");
    EXPECT_NE(text.find("[Style]\nwindow_rounding=6\nchild_rounding=5\n"), std::string::npos);
    EXPECT_NE(text.find("[Colors]\nwindow_bg=#181F2BFF\n"), std::string::npos);
}

TEST(ThemeFileReader, CasesFromTheFormat) {
    ScratchDir dir;
    ui::ThemeTemplate t;
    std::string err;
    const auto read = [&](const std::string& name, const std::string& text) {
        dir.Write(name, text);
        // The template starts from its defaults each time, so a value that a file does not set
        // cannot be left over from the case before.
        t = ui::ThemeTemplate();
        err.clear();
        return ThemeManager::ReadThemeFile(dir.file(name), t, &err);
    };
    // A name line alone is enough for a valid file. An empty name is replaced by the file's name
    // without its extension.
    ASSERT_TRUE(read("Only Name.ini", "name=\n"));
    EXPECT_EQ(t.name, "Only Name");
    EXPECT_FALSE(read("junk.ini", "# c\n[Theme]\nfoo=bar\nno equals\n"));
    EXPECT_EQ(err, "Theme file contains no valid theme keys: " + dir.file("junk.ini"));
    // Numbers out of range are clamped: 40 to 16, 0.1 to 0.6, -2 to 0. "3px" gives its leading
    // number. Text, NaN and infinity are skipped, so those metrics keep their defaults of 1, 4 and
    // 5. No bad value makes the file fail.
    ASSERT_TRUE(read("m.ini",
                     "window_rounding=40\npadding_scale=0.1\nwindow_border=abc\ntab_rounding=3px\n"
                     "frame_rounding=nan\nchild_rounding=inf\npopup_rounding=-2\n"));
    EXPECT_EQ(t.metrics.window_rounding, 16);
    EXPECT_EQ(t.metrics.padding_scale, 0.6f);
    EXPECT_EQ(t.metrics.window_border, 1);
    EXPECT_EQ(t.metrics.tab_rounding, 3);
    EXPECT_EQ(t.metrics.frame_rounding, 4);
    EXPECT_EQ(t.metrics.child_rounding, 5);
    EXPECT_EQ(t.metrics.popup_rounding, 0);
    // Spaces around the equals sign and carriage returns are accepted. The seven-digit border and
    // the button colour with a space before its comma are skipped, and both keep the default.
    ASSERT_TRUE(read("c.ini", "accent_primary = #ff8000\r\nborder=#1234567\nslider_accent=0.5, 0.25, 1\n"
                              "button_bg=0.5 ,0.25,1\n"));
    EXPECT_TRUE(SameColor(t.palette.accent_primary, ImVec4(1, 128 / 255.0f, 0, 1)));
    EXPECT_TRUE(SameColor(t.palette.border, ui::ThemePalette().border));
    // A file that sets slider_accent but no checkbox_check gets the accent for the check mark as
    // well.
    EXPECT_TRUE(SameColor(t.palette.checkbox_check, ImVec4(0.5f, 0.25f, 1, 1)));
    EXPECT_TRUE(SameColor(t.palette.button_bg, ui::ThemePalette().button_bg));
    // The file's own checkbox_check wins even though slider_accent comes after it, so the order of
    // the lines does not decide.
    ASSERT_TRUE(read("d.ini", "checkbox_check=#000000\nslider_accent=#FFFFFF\n"));
    EXPECT_TRUE(SameColor(t.palette.checkbox_check, ImVec4(0, 0, 0, 1)));
    // The byte order mark sticks to the first key, which then is no known one; with no other line
    // in the file nothing valid is left.
    EXPECT_FALSE(read("bom.ini", "\xEF\xBB\xBFname=X\n"));
    EXPECT_FALSE(ThemeManager::ReadThemeFile(dir.file("missing.ini"), t, &err));
    EXPECT_EQ(err, "Failed to open theme file: " + dir.file("missing.ini"));
    EXPECT_FALSE(ThemeManager::ReadThemeFile(dir.path().string(), t, &err));

    // Hostile input: too large, random bytes, NULs, truncation, long lines.
    EXPECT_FALSE(read("big.ini", "name=x\n" + std::string((1u << 20), '#')));
    EXPECT_NE(err.find("too large"), std::string::npos);
    std::mt19937 rng(3);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    // The result is not checked, as random bytes may or may not hold a valid key. The reader only
    // has to return.
    read("noise.ini", noise);
    // The length of 28 is given because the literal holds a NUL, at which the string would
    // otherwise end. The last line has no line break and is read all the same.
    ASSERT_TRUE(read("nul.ini", std::string("name=A\0B\nwindow_bg=#01020304", 28)));
    EXPECT_EQ(t.name, "A") << "a name ends at its first NUL";
    // The cut at 300 bytes falls in the body, after the name. The lines before it are still used.
    ASSERT_TRUE(read("trunc.ini", ThemeManager::FormatThemeText(ui::ThemeTemplate{"T", "", false, {}, {}}).substr(0, 300)));
    EXPECT_EQ(t.name, "T");
    ASSERT_TRUE(read("long.ini", "name=" + std::string(200000, 'n') + "\nwindow_bg=#000000\n"));
    EXPECT_EQ(t.name, std::string(128, 'n')) << "a name is kept to 128 bytes";
    // 127 bytes and a two-byte character: the cut falls before the character.
    ASSERT_TRUE(read("utf8.ini", "name=" + std::string(127, 'a') + "\xC3\xA9tail\nwindow_bg=#000000\n"));
    EXPECT_EQ(t.name, std::string(127, 'a'));
}

// A named pipe, a device or a link to one is refused by name before it is
// opened: opening a pipe for reading waits for a writer, and the UI thread
// would wait with it. Import and the template library both read this way.
TEST_F(ThemeTest, APipeOrADeviceIsRefusedUnopened) {
    ScratchDir other;
    const std::string fifo = other.file("pipe.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = other.file("zero.ini");
    // The link shows that the kind of file is judged by the link's target. /dev/zero never ends,
    // so a read to its end would not return.
    fs::create_symlink("/dev/zero", zero_link);
    for (const std::string& path : {fifo, zero_link, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Runs on a thread of its own so that an import which blocks is reported after ten seconds
        // and does not hang the whole test run. The result and message come back by value through
        // the future.
        auto import = std::async(std::launch::async, [&] {
            std::string imported, err;
            const bool ok = tm.ImportTemplateFromFile(path, &imported, &err);
            return std::make_pair(ok, err);
        });
        if (import.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked reader go before failing: a writer ends its wait.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // Opening a pipe for writing without blocking succeeds only while a reader has it
            // open; otherwise it gives -1 and there is nothing to close. Closing the writer gives
            // a waiting reader its end of file.
            if (fd >= 0) close(fd);
            ADD_FAILURE() << "the import waits on the file";
        }
        // get() waits for the import to end, so a blocked reader has to be released first.
        const auto [ok, err] = import.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "Theme file is not a regular file: " + path);
    }
}

TEST_F(ThemeTest, LibraryActions) {
    // The extension is matched without regard to case, so Dark.INI is read. The text file, the
    // file in the subfolder and the one with no valid key are passed over without stopping the
    // refresh.
    dir.Write("Dark.INI", "name=Upper\n");
    dir.Write("note.txt", "name=Text\n");
    fs::create_directories(dir.path() / "sub");
    dir.Write("sub/inner.ini", "name=Inner\n");
    // A user file may not shadow a built-in template: it is listed as "Maya (Custom)", and "Maya"
    // keeps meaning the built-in.
    dir.Write("maya.ini", "name=Maya\n");
    dir.Write("bad.ini", "nothing here\n");
    tm.RefreshUserTemplates();
    std::vector<std::string> names;
    for (const auto& t : tm.templates) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Plyra Dark", "Blender", "Maya", "3ds Max", "Maya (Custom)", "Upper"}));

    std::string err;
    EXPECT_FALSE(tm.SaveAsNewTemplate("  ", &err));
    EXPECT_EQ(err, "Template name cannot be empty.");
    EXPECT_FALSE(tm.SaveAsNewTemplate("Blender", &err));
    EXPECT_EQ(err, "Cannot use the name of a built-in template.");
    EXPECT_FALSE(tm.SaveActiveTemplate(&err));
    EXPECT_EQ(err, "Built-in templates cannot be overwritten directly; use Save As New Template.");

    tm.palette.accent_primary = ImVec4(0, 1, 0, 1);
    const uint64_t v = tm.version;
    // The name is stored without the spaces around it. Saving adds the template, makes it active
    // with the live palette as its stored one, so nothing is left unsaved, and raises the version
    // once.
    ASSERT_TRUE(tm.SaveAsNewTemplate(" My Theme ", &err));
    EXPECT_EQ(tm.version, v + 1);
    EXPECT_EQ(tm.ActiveTemplateName(), "My Theme");
    EXPECT_FALSE(tm.HasUnsavedChanges());
    EXPECT_FALSE(tm.IsActiveTemplateBuiltin());
    EXPECT_TRUE(fs::exists(dir.path() / "My_Theme.ini"));
    ASSERT_TRUE(tm.SaveAsNewTemplate("My Theme", &err));  // the same template: its own file
    // Another name that sanitises alike keeps the first file and takes a
    // free one.
    ASSERT_TRUE(tm.SaveAsNewTemplate("My Theme!", &err));
    EXPECT_TRUE(fs::exists(dir.path() / "My_Theme_2.ini"));
    EXPECT_NE(tm.FindTemplate("My Theme"), nullptr);
    EXPECT_NE(tm.FindTemplate("My Theme!"), nullptr);

    // "My Theme!" is active by now, so the save must go to My_Theme_2.ini, the file that template
    // got, and not to the name its text would sanitise to.
    tm.palette.window_bg = ImVec4(1, 0, 0, 1);
    ASSERT_TRUE(tm.SaveActiveTemplate(&err));
    ui::ThemeTemplate back;
    ASSERT_TRUE(ThemeManager::ReadThemeFile((dir.path() / "My_Theme_2.ini").string(), back));
    EXPECT_EQ(ThemeManager::FormatHexRGBA(back.palette.window_bg), "#FF0000FF");

    // A copy, to show that a refused duplicate leaves the live palette alone, whether the source
    // is missing or the new name belongs to a built-in.
    const ui::ThemePalette before = tm.palette;
    EXPECT_FALSE(tm.DuplicateTemplate("Nope", "X", &err));
    EXPECT_EQ(err, "Source template not found.");
    EXPECT_FALSE(tm.DuplicateTemplate("Maya", "Blender", &err));
    EXPECT_TRUE(SameColor(tm.palette.window_bg, before.window_bg));
    ASSERT_TRUE(tm.DuplicateTemplate("Maya", "Maya Copy", &err));
    EXPECT_EQ(tm.ActiveTemplateName(), "Maya Copy");
    // The copy takes the source's colours and drops the live red background. Index 2 is still Maya
    // because the built-ins stay at the front of the list.
    EXPECT_TRUE(SameColor(tm.palette.window_bg, tm.templates[2].palette.window_bg));

    EXPECT_FALSE(tm.DeleteUserTemplate("Maya", &err));
    EXPECT_EQ(err, "Built-in templates are protected and cannot be deleted.");
    EXPECT_FALSE(tm.DeleteUserTemplate("Nope", &err));
    EXPECT_EQ(err, "Template not found.");
    // Deleting the active template makes the default one active.
    ASSERT_TRUE(tm.DeleteUserTemplate("Maya Copy", &err));
    EXPECT_EQ(tm.ActiveTemplateName(), "Plyra Dark");
    // The file is removed behind the manager's back; deleting the template must still succeed, or
    // its entry could not be got rid of.
    fs::remove(dir.path() / "My_Theme.ini");
    EXPECT_TRUE(tm.DeleteUserTemplate("My Theme", &err));

    // Import of a file named like a built-in, from outside the folder.
    ScratchDir other;
    other.Write("b.ini", "name=Blender\nwindow_bg=#010203FF\n");
    std::string imported;
    // A built-in's name gets "(Imported)" added, and the template is copied into the library
    // folder under the sanitised name, with the brackets dropped. The import also becomes active.
    ASSERT_TRUE(tm.ImportTemplateFromFile(other.file("b.ini"), &imported, &err));
    EXPECT_EQ(imported, "Blender (Imported)");
    EXPECT_EQ(tm.ActiveTemplateName(), "Blender (Imported)");
    EXPECT_TRUE(fs::exists(dir.path() / "Blender_Imported.ini"));
    EXPECT_FALSE(tm.ImportTemplateFromFile(other.file("none.ini"), &imported, &err));

    tm.palette.window_bg = ImVec4(0, 0, 1, 1);
    const size_t count = tm.templates.size();
    // Export writes the live palette with its unsaved tweak, not the stored template, and creates
    // the missing folder "out". An empty name stands for the active template's name.
    ASSERT_TRUE(tm.ExportTemplateToFile(other.file("out/exp.ini"), "", &err));
    ASSERT_TRUE(ThemeManager::ReadThemeFile(other.file("out/exp.ini"), back));
    EXPECT_EQ(back.name, "Blender (Imported)");
    EXPECT_EQ(ThemeManager::FormatHexRGBA(back.palette.window_bg), "#0000FFFF");
    // Export leaves the library as it is: no template is added and the tweak still counts as
    // unsaved.
    EXPECT_EQ(tm.templates.size(), count);
    EXPECT_TRUE(tm.HasUnsavedChanges());
}

// Settings files and templates written under a locale with a decimal comma
// read back the same.
TEST_F(ThemeTest, DecimalCommaLocaleAlike) {
    // The locale is built in the scratch folder, so the test does not depend on which ones the
    // machine has installed and leaves nothing behind.
    const fs::path locdir = dir.path() / "locales";
    fs::create_directories(locdir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + (locdir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no German locale can be built here";
    // The C library looks for locales in this folder, so it must be set before the locale is
    // created.
    setenv("LOCPATH", locdir.c_str(), 1);
    try {
        // Sets the C library's locale too.
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "German locale not available";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // Proves that the C library really writes a comma now; without it the checks below would pass
    // without testing anything.
    EXPECT_STREQ(probe, "0,5");

    ImVec4 c;
    EXPECT_TRUE(ThemeManager::ParseColorString("0.5, 0.25, 1", c));
    EXPECT_EQ(c.x, 0.5f);
    tm.metrics.padding_scale = 1.25f;
    AppSettings s;
    tm.SyncToAppSettings(s);
    // Written with a point and three decimals whatever the locale, so a settings file can be read
    // on a machine with another one.
    EXPECT_EQ(s.theme_overrides["style_padding_scale"], "1.250");
    ui::ThemeTemplate t;
    t.metrics.frame_rounding = 2.5f;
    ASSERT_TRUE(ThemeManager::WriteThemeFile(dir.file("de.ini"), t));
    ui::ThemeTemplate back;
    ASSERT_TRUE(ThemeManager::ReadThemeFile(dir.file("de.ini"), back));
    EXPECT_EQ(back.metrics.frame_rounding, 2.5f);

    // The locale and the environment belong to the whole process, so both are put back for the
    // tests that follow.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    tm.ResetMetricsToTemplateDefault();
}

TEST_F(ThemeTest, SettingsSyncOverridesAndMigration) {
    AppSettings s;
    tm.SyncFromAppSettings(s);
    EXPECT_EQ(tm.ActiveTemplateName(), "Plyra Dark");
    EXPECT_FALSE(tm.HasUnsavedChanges());

    // Two changes under their tolerance and two over it: the seam by 0.004 and the tab rounding by
    // 0.009 are dropped, the badge text by 0.005 and the frame rounding by 0.02 are kept, which
    // gives the two overrides.
    tm.palette.uv_seam.x += 0.004f;
    tm.palette.badge_text.z -= 0.005f;
    tm.metrics.tab_rounding += 0.009f;
    tm.metrics.frame_rounding += 0.02f;
    tm.SyncToAppSettings(s);
    EXPECT_EQ(s.theme_config_version, 2);
    EXPECT_EQ(s.theme_overrides.size(), 2u);
    EXPECT_EQ(s.theme_overrides.count("badge_text"), 1u);
    EXPECT_EQ(s.theme_overrides["style_frame_rounding"], "4.020");
    EXPECT_TRUE(SameColor(s.col_ui_window_bg, tm.palette.window_bg));
    // The record's active header colour takes the accent, not the header_active token.
    EXPECT_TRUE(SameColor(s.col_ui_header_active, tm.palette.accent_primary));

    ThemeManager& m = tm;
    EXPECT_TRUE(m.ApplyOverrideKeyValue("style_window_rounding", "-5"));
    EXPECT_EQ(m.metrics.window_rounding, -5);
    // Overrides are capped like values from a file: 40 becomes 16 here, and a padding scale of 3
    // becomes 1.8.
    EXPECT_TRUE(m.ApplyOverrideKeyValue("style_window_rounding", "40"));
    EXPECT_EQ(m.metrics.window_rounding, 16);
    EXPECT_TRUE(m.ApplyOverrideKeyValue("style_padding_scale", "3"));
    EXPECT_EQ(m.metrics.padding_scale, 1.8f);
    // A value that is not finite is refused, and the metric keeps the 1.8 set just before.
    EXPECT_FALSE(m.ApplyOverrideKeyValue("style_padding_scale", "nan"));
    EXPECT_FALSE(m.ApplyOverrideKeyValue("style_tab_rounding", "inf"));
    EXPECT_EQ(m.metrics.padding_scale, 1.8f);
    EXPECT_FALSE(m.ApplyOverrideKeyValue("Accent_Primary", "#000000"));
    EXPECT_FALSE(m.ApplyOverrideKeyValue("", "#000000"));
    EXPECT_FALSE(m.ApplyOverrideKeyValue("accent_primary", "bogus"));
    EXPECT_TRUE(m.ApplyOverrideKeyValue("accent_primary", "#000000"));

    // A record naming a deleted template, with overrides: dark plus those.
    AppSettings r;
    r.active_theme_template = "Deleted One";
    r.theme_overrides["uv_canvas_bg"] = "#102030FF";
    // An override with an unknown key is ignored on reading and gone after the next write, which
    // leaves one entry. The record then names Plyra Dark in place of the deleted template.
    r.theme_overrides["Nope"] = "#FFFFFFFF";
    tm.SyncFromAppSettings(r);
    EXPECT_EQ(tm.ActiveTemplateName(), "Plyra Dark");
    EXPECT_EQ(ThemeManager::FormatHexRGBA(tm.palette.uv_canvas_bg), "#102030FF");
    tm.SyncToAppSettings(r);
    EXPECT_EQ(r.active_theme_template, "Plyra Dark");
    EXPECT_EQ(r.theme_overrides.size(), 1u);

    // A settings file from before templates: its colours become tweaks, and
    // the next save writes version 2 with the matching overrides.
    const std::string path = dir.file("old_settings.ini");
    {
        // The block ends the old record's life before the file is loaded into a fresh one, so the
        // checks see only what the file holds.
        AppSettings old;
        old.theme_config_version = 1;
        old.col_seam_line = ImVec4(0.0f, 0.0f, 1.0f, 1.0f);
        old.col_ui_button_active = ImVec4(0.0f, 1.0f, 0.0f, 1.0f);
        ASSERT_TRUE(old.SaveToFile(path));
    }
    AppSettings loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    EXPECT_EQ(loaded.theme_config_version, 1);
    tm.SyncFromAppSettings(loaded);
    EXPECT_TRUE(tm.HasUnsavedChanges());
    // One old seam colour feeds two tokens, uv_seam and vp3d_seam, and the old active button
    // colour becomes tool_active. That is why the saved overrides hold both seam keys.
    EXPECT_EQ(ThemeManager::FormatHexRGBA(tm.palette.vp3d_seam), "#0000FFFF");
    EXPECT_EQ(ThemeManager::FormatHexRGBA(tm.palette.tool_active), "#00FF00FF");
    tm.SyncToAppSettings(loaded);
    ASSERT_TRUE(loaded.SaveToFile(path));
    AppSettings again;
    ASSERT_TRUE(again.LoadFromFile(path));
    EXPECT_EQ(again.theme_config_version, 2);
    EXPECT_EQ(again.theme_overrides["uv_seam"], "#0000FFFF");
    EXPECT_EQ(again.theme_overrides["vp3d_seam"], "#0000FFFF");
    EXPECT_EQ(again.theme_overrides["tool_active"], "#00FF00FF");
    // Version 2 is read through its overrides and no longer through the old colour fields; the
    // result must be the same theme.
    tm.SyncFromAppSettings(again);
    EXPECT_EQ(ThemeManager::FormatHexRGBA(tm.palette.uv_seam), "#0000FFFF");
}

TEST(UiAnimation, Smooth) {
    plyra_test::HeadlessGuiContext gui(800, 600, 1.0f);
    // Smooth raises the flag while a value is still moving, and the test clears it before each
    // step to see what that one call does.
    UiAnim::AnimatingFlag() = false;
    // The first call for an id starts at its target, so a widget does not animate when it first
    // appears.
    EXPECT_EQ(UiAnim::Smooth(1, 0.0f, 2.7f), 0.0f);
    EXPECT_FALSE(UiAnim::AnimatingFlag());
    const float v = UiAnim::Smooth(1, 1.0f, 2.7f);
    // The step is 1 - exp(-speed * time), and 0.135 is 2.7 * 0.05: the frame counts as 0.05 s, so
    // a long pause does not make the value jump to its target.
    EXPECT_NEAR(v, 1.0f - std::exp(-0.135f), 1e-6f);
    EXPECT_NEAR(v, 0.1263f, 1e-4f);
    EXPECT_TRUE(UiAnim::AnimatingFlag());

    UiAnim::AnimatingFlag() = false;
    // A negative frame time moves nothing, neither back nor forth. The flag still goes up, as the
    // target is not reached.
    ImGui::GetIO().DeltaTime = -1.0f;
    EXPECT_EQ(UiAnim::Smooth(1, 1.0f, 2.7f), v);
    EXPECT_TRUE(UiAnim::AnimatingFlag());

    UiAnim::AnimatingFlag() = false;
    // Within 0.001 of the target the value is set to it exactly, in the stored state too. It would
    // otherwise only creep closer and never arrive.
    UiAnim::StateMap()[2] = 0.999f;
    EXPECT_EQ(UiAnim::Smooth(2, 1.0f, 2.7f), 1.0f);
    EXPECT_EQ(UiAnim::StateMap()[2], 1.0f);
    EXPECT_FALSE(UiAnim::AnimatingFlag());

    // Between the snap and the flag thresholds: moves, flag stays clear.
    ImGui::GetIO().DeltaTime = 0.0001f;
    // 0.0019 from the target. The step is about 0.0019 * 2.7 * 0.0001 = 5e-7, still more than the
    // spacing of floats near 1, so the move can be seen.
    UiAnim::StateMap()[3] = 0.9981f;
    const float w = UiAnim::Smooth(3, 1.0f, 2.7f);
    EXPECT_GT(w, 0.9981f);
    EXPECT_FALSE(UiAnim::AnimatingFlag());
}

TEST(UiHelpers, TextAndHex) {
    // 7 shows that a refused byte leaves the output alone. Both digits have to be present, in
    // either case.
    unsigned char b = 7;
    EXPECT_FALSE(ui::ParseHexByte("g0", b));
    EXPECT_EQ(b, 7);
    EXPECT_TRUE(ui::ParseHexByte("Ff", b));
    EXPECT_EQ(b, 255);
    EXPECT_FALSE(ui::ParseHexByte("f", b));
    EXPECT_EQ(ui::TrimAscii("  a b \t"), "a b");
    EXPECT_EQ(ui::TrimAscii(" \t \t"), "");
    EXPECT_TRUE(ui::ContainsCaseInsensitive("Theme & Colors", "COL"));
    EXPECT_TRUE(ui::ContainsCaseInsensitive("", ""));
    EXPECT_FALSE(ui::ContainsCaseInsensitive("ab", "abc"));
    EXPECT_FALSE(ui::ContainsCaseInsensitive("Theme", "xyz"));

    ScratchDir d;
    d.Write("crlf.txt", "a\r\nb\r\n");
    // A failed read must not clear what the caller already holds.
    std::string out = "keep";
    EXPECT_FALSE(ui::ReadTextFile(d.file("none.txt"), out));
    EXPECT_EQ(out, "keep");
    ASSERT_TRUE(ui::ReadTextFile(d.file("crlf.txt"), out));
    // The text comes back byte for byte; line ends are not converted.
    EXPECT_EQ(out, "a\r\nb\r\n");
}

TEST(UiHelpers, DocNearExecutableAndSections) {
    ScratchDir d;
    // The working directory belongs to the whole process. It is put back below, before the scratch
    // folder is removed, so later tests do not run in a deleted directory.
    const fs::path old = fs::current_path();
    fs::current_path(d.path());
    EXPECT_EQ(ui::FindDocNearExecutable("plyra_no_such_doc.txt"), "");
    d.Write("plyra_cwd_doc.txt", "x");
    EXPECT_EQ(fs::path(ui::FindDocNearExecutable("plyra_cwd_doc.txt")), d.path() / "plyra_cwd_doc.txt");
    fs::current_path(old);

    plyra_test::HeadlessGuiContext gui;
    ImGui::NewFrame();
    ImGui::Begin("w");
    const float before = ImGui::GetCursorPosY();
    // "hotkey" is in neither the title nor the keywords, so the section is filtered out. It must
    // draw nothing, which the unmoved cursor shows.
    EXPECT_FALSE(ui::BeginCollapsibleSection("Grid", "udim tile", true, true, "hotkey"));
    EXPECT_EQ(ImGui::GetCursorPosY(), before);
    // The filter also looks in the keywords and ignores case: "UDIM" matches "udim tile".
    EXPECT_TRUE(ui::BeginCollapsibleSection("Grid", "udim tile", false, true, "UDIM"));
    // Takes back the indent of an open section; the section that was filtered out above needs no
    // such call.
    ImGui::Unindent(6);
    EXPECT_TRUE(ui::BeginCollapsibleSection("Other", "x", true, false, ""));
    ImGui::Unindent(6);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ui::DrawPillBadge("", ui::ThemePalette());
    // With no text the width is padding alone, 16, and the height is the font size plus 4. The
    // badge is an item placed at the cursor, so the layout after it takes its size into account.
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 16.0f);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, ImGui::GetFontSize() + 4.0f);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().x, p.x);
    ImGui::End();
    ImGui::EndFrame();
}

}  // namespace
}  // namespace vesk_uv
