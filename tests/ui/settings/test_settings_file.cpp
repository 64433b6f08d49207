// The settings file: golden round trip, the reader's rules, migrations, and
// hostile or broken files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <set>
#include <sstream>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/settings/settings_file_internal.h"

namespace vesk_uv {
namespace {

namespace fs = std::filesystem;
using namespace keys;

// Binary mode keeps CR and NUL bytes, which several tests look for. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// The stream is closed on return, so the reader under test sees the whole text.
void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Every test gets its own configuration folder, so the default path and the
// legacy file live in a scratch folder.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/plyra_ui_settings_XXXXXX";
        // mkdtemp replaces the X's in place, which is why the name is a writable array. If it
        // fails, the assertion in SetUp keeps the test body from running.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The variable must be set before the next two calls, which work out the configuration
        // folder and the default path from the environment.
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        config_ = plyra::GetUserConfigDir();
        default_path_ = plyra::GetSettingsPathUtf8();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }
    std::string Other(const char* name) const { return (root_ / name).string(); }
    // Loads `body` (after the header) from a non-default path into a fresh record.
    AppSettings LoadBody(const std::string& body) {
        // Each call overwrites the same case.ini, so a record must be loaded before the next body
        // is written.
        const std::string p = Other("case.ini");
        WriteFile(p, "# Plyra User Settings\n" + body);
        AppSettings s;
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and do
        // not compile in a function that returns a record.
        EXPECT_TRUE(s.LoadFromFile(p));
        return s;
    }
    fs::path root_, config_;
    std::string default_path_;
};

// A changed default, a new key or another order of lines in the writer changes the expected text,
// so the data file has to be updated along with it. If the file cannot be read, the text is empty
// and the comparisons fail.
std::string Golden() { return ReadFile(fs::path(PLYRA_UI_TEST_DATA) / "default_settings.ini"); }

TEST_F(SettingsFile, DefaultRecordMatchesGoldenFile) {
    const AppSettings d;
    ASSERT_TRUE(d.SaveToFile(default_path_));
    const std::string text = ReadFile(default_path_);
    EXPECT_EQ(text, Golden());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The line feeds on both sides make this match the whole line, not a longer version number or
    // a key that ends in the same words.
    EXPECT_NE(text.find("\nhotkey_version=4\n"), std::string::npos);
    // Reading it back changes nothing and writes nothing.
    const auto before = fs::last_write_time(default_path_);
    AppSettings r;
    r.show_autoseam_window = false;
    ASSERT_TRUE(r.LoadFromFile(default_path_));
    // Records are compared through the text the writer makes of them, so a field that is not
    // written is not covered by this.
    EXPECT_EQ(SettingsFileText(r), text);
    // An unchanged time shows that a file of the current version triggers no migration save.
    EXPECT_EQ(fs::last_write_time(default_path_), before);
    EXPECT_FALSE(fs::exists(default_path_ + ".damaged"));
}

// Decimal comma and dot grouping, as a German locale writes numbers.
struct GermanPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: under this facet a stream writes 2048 as "2.048", which would spoil
    // integers as well as fractions.
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(SettingsFile, GermanLocaleChangesNothing) {
    const std::locale old;
    // The locale takes ownership of the facet through its reference count, so the bare new needs
    // no delete.
    std::locale german(std::locale::classic(), new GermanPunct);
    try {
        // The constructor throws if the locale is not installed, and then setlocale is not
        // reached. german keeps the facet made above.
        german = std::locale("de_DE.UTF-8");
        setlocale(LC_ALL, "de_DE.UTF-8");
    } catch (const std::exception&) {
        // Not installed here: the stream side is still covered by the facet.
    }
    std::locale::global(german);
    {
        std::ostringstream probe;
        probe << 0.5;
        // Without this check the test could pass while running under the ordinary decimal point.
        EXPECT_EQ(probe.str(), "0,5") << "the process locale is in effect";
    }
    AppSettings d;
    const std::string text = SettingsFileText(d);
    AppSettings r;
    const std::string p = Other("de.ini");
    ASSERT_TRUE(d.SaveToFile(p));
    ASSERT_TRUE(r.LoadFromFile(p));
    const std::string back = SettingsFileText(r);
    // Read by the locale's rules, 1.5 would stop at the dot and give 1, and 0.25 would give 0. The
    // commas between colour components must stay separators too.
    AppSettings c = LoadBody("ui_scale=1.5\ncol_wireframe=0.5,0.25,0,1\nhotkey_version=4\nfont_config_version=1\n");
    // Both locales are put back before the results are compared, so the checks below and later
    // tests run under the usual rules.
    setlocale(LC_ALL, "C");
    std::locale::global(old);
    EXPECT_EQ(text, Golden());
    EXPECT_EQ(back, Golden());
    EXPECT_EQ(c.ui_scale, 1.5f);
    EXPECT_EQ(c.col_wireframe.y, 0.25f);
}

TEST_F(SettingsFile, EveryMemberChangedRoundTrips) {
    AppSettings s;
    // The writer keeps six significant digits, so this is saved as 0.123457. The same rounded
    // value is put into s before the comparison further down.
    s.island_border_width = 0.123456789f;
    s.bleed_texture_res = 4096;
    s.bleed_texture_res_y = 1024;
    s.texture_preview_max_res = -1;
    s.custom_padding[3] = 99;
    s.theme_overrides = {{"accent_primary", "0.1,0.2"}, {"border", "x"}};
    s.active_theme_template = "Mine";
    // Two separate fields with nearly the same name get different values, so a mix-up between
    // their keys would show.
    s.grid_subdivisions = 3;
    s.grid_sub_divisions = 7;
    s.normal_map_path = "/tmp/n.png";
    s.renderer_backend_mode = 1;
    s.compute_backend_mode = 1;
    s.auto_seam.algorithm = AlgorithmMode::Legacy;
    // A placement of 0.5 read alone sets the biases to 7.5 and 2.5. Here the file also holds both
    // biases, and they must win over the derived values.
    s.auto_seam.placement = 0.5f;
    s.auto_seam.ridgeBias = 2.0f;
    s.auto_seam.valleyBias = 9.0f;
    s.auto_seam.minFaces = 17;
    // A complete permutation of 0 to 8, because the reader appends any group that the list leaves
    // out.
    s.tb_grp_order = {3, 1, 0, 2, 4, 5, 6, 7, 8};
    s.tb_grp_extra[2] = {"weld", "cut"};
    s.tb_grp_vis[8] = true;
    s.quick_favs = {"a", "b"};
    s.custom_shelf_items.clear();
    s.shelf_panels[2].open = false;
    s.shelf_panels[3].detached = true;
    s.col_ui_text = ImVec4(0.5f, 0.25f, 0.125f, 0.75f);
    // Components outside 0 to 1 are kept as they are and not clamped.
    s.col_checker_b = ImVec4(2.0f, -0.5f, 0.0f, 1.0f);
    s.hotkeys[Undo] = KeyBind{Q, true, true, true};
    s.cam_mouse[3] = MouseBind{4, true, false, true};
    s.op_hotkeys["select_similar"] = KeyBind{Y, false, false, true};
    // Key 0 means unbound, and the writer leaves such an entry out. It is erased from s before the
    // comparison.
    s.op_hotkeys["skip_me"] = KeyBind{0, true, false, false};
    s.font_bold = true;
    s.selected_font_name = "DejaVu Sans";
    s.RebuildKeyStrCache();
    const std::string p = Other("all.ini");
    ASSERT_TRUE(s.SaveToFile(p));
    const std::string text = ReadFile(p);
    EXPECT_NE(text.find("island_border_width=0.123457\n"), std::string::npos);
    EXPECT_EQ(text.find("op_hk_skip_me"), std::string::npos);
    AppSettings r;
    ASSERT_TRUE(r.LoadFromFile(p));
    s.island_border_width = 0.123457f;
    s.op_hotkeys.erase("skip_me");
    EXPECT_EQ(SettingsFileText(r), SettingsFileText(s));
    // The reader rebuilds the cached key texts itself: nothing here calls RebuildKeyStrCache() on
    // r.
    EXPECT_EQ(r.GetKeyStr(Undo), "Ctrl+Shift+Alt+Q");
    EXPECT_EQ(r.auto_seam.ridgeBias, 2.0f);
    EXPECT_EQ(r.auto_seam.algorithm, AlgorithmMode::Legacy);
    // CRLF input reads the same.
    std::string crlf;
    // Puts a CR before each line feed. The reader must drop it, or it would end up in text values
    // and make the file count as damaged.
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    WriteFile(p, crlf);
    AppSettings c;
    ASSERT_TRUE(c.LoadFromFile(p));
    EXPECT_EQ(SettingsFileText(c), SettingsFileText(s));
    EXPECT_FALSE(fs::exists(p + ".damaged"));
}

TEST_F(SettingsFile, ReaderRules) {
    // Each row is loaded alone into a fresh record. Finite values out of range are brought to a
    // bound: 1000 becomes 200 for undo_history_limit, 0.1 becomes 0.5 for ui_scale. A space before
    // the equals sign makes the key unknown, so "undo_history_limit = 10" leaves 40, while
    // "undo_history_limit= 10 trailing" gives 10.
    struct Case {
        const char* body;
        std::function<bool(const AppSettings&)> check;
    };
    // A colour needs four finite numbers; a space may follow a comma but not precede it, and a
    // fifth number is ignored. A key code that cannot be stored, such as 90000, leaves the binding
    // alone, while 666 is accepted. Mouse button 7 becomes -1 but keeps its modifiers. An operator
    // binding with key 0 is kept on reading, although the writer would leave it out.
    const Case table[] = {
        {"undo_history_limit=1000\n", [](const AppSettings& s) { return s.undo_history_limit == 200; }},
        {"ui_scale=0.1\n", [](const AppSettings& s) { return s.ui_scale == 0.5f; }},
        {"auto_seam_algorithm=-2\n",
         [](const AppSettings& s) { return s.auto_seam.algorithm == AlgorithmMode::ZidarOZU; }},
        {"texture_preview_max_res=300\n", [](const AppSettings& s) { return s.texture_preview_max_res == 0; }},
        {"texture_preview_max_res=4096\n", [](const AppSettings& s) { return s.texture_preview_max_res == 4096; }},
        {"undo_history_limit = 10\n", [](const AppSettings& s) { return s.undo_history_limit == 40; }},
        {"undo_history_limit= 10 trailing\n", [](const AppSettings& s) { return s.undo_history_limit == 10; }},
        {"normal_map_path=/a\nnormal_map_path=\n", [](const AppSettings& s) { return s.normal_map_path.empty(); }},
        {"island_border_width=\n", [](const AppSettings& s) { return s.island_border_width == 3.0f; }},
        {"quick_fav_x=extra\n",
         [](const AppSettings& s) { return s.quick_favs.size() == 9 && s.quick_favs.back() == "extra"; }},
        {"quick_fav_count=0\nquick_fav_0=a\nquick_fav_1=\n",
         [](const AppSettings& s) { return s.quick_favs == std::vector<std::string>{"a"}; }},
        {"panel_title_70=X\n", [](const AppSettings& s) { return s.shelf_panels == DefaultShelfPanels(); }},
        {"shelf_panels_count=0\npanel_title_3=Fourth\n",
         [](const AppSettings& s) { return s.shelf_panels == DefaultShelfPanels(); }},
        {"tb_grp_order=3,1\n",
         [](const AppSettings& s) { return s.tb_grp_order == std::vector<int>{3, 1, 0, 2, 4, 5, 6, 7, 8}; }},
        {"tb_grp_order=2,x,5\n",
         [](const AppSettings& s) { return s.tb_grp_order == std::vector<int>{2, 5, 0, 1, 3, 4, 6, 7, 8}; }},
        {"tb_grp_vis_5=1\ntb_grp_extra_3=a,,b\ntb_grp_extra_8=z\ntb_grp_2=1\n",
         [](const AppSettings& s) {
             // The extra ids are split at commas and the empty piece in "a,,b" is dropped. Group 8
             // has a visibility flag but takes no extra ids, so "z" is ignored.
             return s.tb_grp_vis[5] && s.tb_grp_extra[3] == std::vector<std::string>{"a", "b"} &&
                    s.tb_grp_extra[8].empty() && s.tb_grp_customized[2];
         }},
        {"col_wireframe=1,0.5,0,1\n",
         [](const AppSettings& s) { return s.col_wireframe.x == 1 && s.col_wireframe.y == 0.5f; }},
        {"col_wireframe=1, 0.5, 0, 1 tail\n",
         [](const AppSettings& s) { return s.col_wireframe.y == 0.5f && s.col_wireframe.w == 1; }},
        {"col_wireframe=1 ,0.5,0,1\n", [](const AppSettings& s) { return s.col_wireframe.x == 0.10f; }},
        {"col_wireframe=1,0.5,0\n", [](const AppSettings& s) { return s.col_wireframe.x == 0.10f; }},
        {"col_wireframe=1,nan,0,1\n", [](const AppSettings& s) { return s.col_wireframe.y == 0.11f; }},
        {"col_wireframe=2,-0.5,0,1,9\n", [](const AppSettings& s) { return s.col_wireframe.x == 2 && s.col_wireframe.y == -0.5f; }},
        {"hotkey_name_Undo=90000,1,0,0\n", [](const AppSettings& s) { return s.hotkeys[Undo].key == Z; }},
        {"hotkey_name_Nope=546,0,0,0\n", [](const AppSettings& s) { return s.hotkeys[SelectAll].key == A; }},
        {"hotkey_name_Undo=666,0,0,0\n", [](const AppSettings& s) { return s.hotkeys[Undo].key == 666; }},
        {"show_autoseam_window=1\n", [](const AppSettings& s) { return s.show_autoseam_window; }},
        {"cam_mouse_3=7,1,0,0\ncam_mouse_12=1,0,0,0\n",
         [](const AppSettings& s) { return s.cam_mouse[3].button == -1 && s.cam_mouse[3].ctrl; }},
        {"op_hk_select_similar=0,1,0,0\n",
         [](const AppSettings& s) { return s.op_hotkeys.count("select_similar") == 1; }},
        {"td_unit_per_meter=1\n", [](const AppSettings& s) { return s.td_unit_mode == 1; }},
        {"td_unit_mode=2\ntd_unit_per_meter=1\n", [](const AppSettings& s) { return s.td_unit_mode == 2; }},
        {"auto_seam_placement=0.5\n",
         [](const AppSettings& s) { return s.auto_seam.ridgeBias == 7.5f && s.auto_seam.valleyBias == 2.5f; }},
        {"auto_seam_placement=3\nauto_seam_valley_bias=30\n",
         [](const AppSettings& s) { return s.auto_seam.placement == 1 && s.auto_seam.valleyBias == 20; }},
        {"custom_padding_4=7\ncustom_padding_5=9\n", [](const AppSettings& s) { return s.custom_padding[4] == 7; }},
        // Hostile numbers: ignored, or brought into a sane range.
        {"island_border_width=nan\nseam_line_width=inf\nlive_wire_width=1e999\n",
         [](const AppSettings& s) {
             // Values that are not finite, and 1e999, which overflows, leave the defaults in place
             // instead of going to a bound.
             return s.island_border_width == 3.0f && s.seam_line_width == 3.0f && s.live_wire_width == 4.0f;
         }},
        {"bleed_texture_res=-1\nbleed_texture_res_y=0\n",
         [](const AppSettings& s) { return s.bleed_texture_res == 2048 && s.bleed_texture_res_y == 64; }},
        {"bleed_texture_res=4000000000\nbleed_padding_px=-1\n",
         [](const AppSettings& s) { return s.bleed_texture_res == 16384 && s.bleed_padding_px == 16; }},
        {"slim_batch_iterations=2000000000\npack_time_limit_sec=1e30\n",
         [](const AppSettings& s) { return s.slim_batch_iterations == 1000 && s.pack_time_limit_sec == 3600; }},
        {"undo_history_limit=99999999999\n", [](const AppSettings& s) { return s.undo_history_limit == 40; }},
        {"bleed_padding_px=4000000000\npack_rotation_mode=9\nslim_batch_iterations=-5\ncustom_padding_2=100000\n",
         [](const AppSettings& s) {
             // Upper bounds hold even for 4000000000, which does not fit a 32-bit int. The
             // response to negative numbers depends on the field: -5 iterations become 1, but a
             // bleed padding of -1, in a row above, gives 16 and not the lowest value.
             return s.bleed_padding_px == 4096 && s.pack_rotation_mode == 3 && s.slim_batch_iterations == 1 &&
                    s.custom_padding[2] == 512;
         }},
        {"pack_rotation_mode=-2\nslim_batch_iterations=0\ncustom_padding_0=0\n",
         [](const AppSettings& s) {
             // The lower bounds: a rotation mode may be 0, while iterations and padding start at
             // 1.
             return s.pack_rotation_mode == 0 && s.slim_batch_iterations == 1 && s.custom_padding[0] == 1;
         }},
        {"renderer_backend_mode=1\ncompute_backend_mode=1\n",
         [](const AppSettings& s) { return s.renderer_backend_mode == 1 && s.compute_backend_mode == 1; }},
        // The FBX reader's bounds: no time limit too short to read a file in,
        // no memory limit beyond any machine.
        {"fbx_reader_memory_limit_gb=6\nfbx_reader_time_limit_s=90\n",
         [](const AppSettings& s) { return s.fbx_reader_memory_limit_gb == 6 && s.fbx_reader_time_limit_s == 90; }},
        {"fbx_reader_memory_limit_gb=4000000\nfbx_reader_time_limit_s=0\n",
         [](const AppSettings& s) { return s.fbx_reader_memory_limit_gb == 1024 && s.fbx_reader_time_limit_s == 5; }},
        {"fbx_reader_memory_limit_gb=-3\nfbx_reader_time_limit_s=x\n",
         [](const AppSettings& s) { return s.fbx_reader_memory_limit_gb == 0 && s.fbx_reader_time_limit_s == 300; }},
    };
    for (const Case& c : table) {
        // The two version lines mark the file as current, so no migration changes the values that
        // the row is about. They come last, which shows that their place in the file does not
        // matter.
        const AppSettings s = LoadBody(std::string(c.body) + "hotkey_version=4\nfont_config_version=1\n");
        EXPECT_TRUE(c.check(s)) << c.body;
    }
}

TEST_F(SettingsFile, AutoseamWindowReadNeverWritten) {
    AppSettings s = LoadBody("show_autoseam_window=1\n");
    EXPECT_TRUE(s.show_autoseam_window);
    // A file that still has this line loses it at the next save, while the flag holds in the
    // loaded record.
    EXPECT_EQ(SettingsFileText(s).find("show_autoseam_window"), std::string::npos);
}

TEST_F(SettingsFile, TextValuesCannotInjectLines) {
    AppSettings s;
    // Written as it stands, this path would add a second line that binds Undo to A (546). The
    // writer removes the line breaks, so the rest of the text stays part of the path.
    s.normal_map_path = "/tmp/a\nhotkey_name_Undo=546,0,0,0\r";
    // The comma separates ids in this list, so an id that contains one is left out; written whole,
    // it would come back as two.
    s.tb_grp_extra[1] = {"ok", "bad,id", "fine"};
    s.quick_favs = {"x\ny"};
    // A line break in a key is handled differently from one in a value: the entry is dropped.
    // Removing the break would bind another operator, "evilid".
    s.op_hotkeys["evil\nid"] = KeyBind{A, false, false, false};
    const std::string p = Other("inject.ini");
    ASSERT_TRUE(s.SaveToFile(p));
    AppSettings r;
    ASSERT_TRUE(r.LoadFromFile(p));
    EXPECT_EQ(r.hotkeys[Undo].key, Z);
    EXPECT_EQ(r.normal_map_path, "/tmp/ahotkey_name_Undo=546,0,0,0");
    EXPECT_EQ(r.tb_grp_extra[1], (std::vector<std::string>{"ok", "fine"}));
    EXPECT_EQ(r.quick_favs, std::vector<std::string>{"xy"});
    EXPECT_TRUE(r.op_hotkeys.empty());
    EXPECT_FALSE(fs::exists(p + ".damaged"));
}

// A key read with a NUL in it (theme override or operator name) is saved
// whole or not at all, never cut at the NUL into another key: what loaded
// saves, loads and saves again to the same file.
TEST_F(SettingsFile, KeysWithNulSaveAsTheyLoad) {
    const std::string p = Other("nul.ini");
    // The length 62 counts the two NULs inside the key, at which a plain C string would end.
    WriteFile(p, std::string("# Plyra User Settings\ntheme_override_\0\0accent_primary=#ff8000\n", 62) +
                     std::string("theme_override_accent_primary=#00ff00\nop_hk_a\0b=65,0,0,0\ntheme_override_=#112233\n"));
    AppSettings first;
    ASSERT_TRUE(first.LoadFromFile(p));
    const std::string once = Other("once.ini"), twice = Other("twice.ini");
    ASSERT_TRUE(first.SaveToFile(once));
    AppSettings second;
    ASSERT_TRUE(second.LoadFromFile(once));
    ASSERT_TRUE(second.SaveToFile(twice));
    // The first save may drop entries that cannot be written, so the second save is compared with
    // the first and not with the input.
    EXPECT_EQ(ReadFile(twice), ReadFile(once));
    EXPECT_EQ(ReadFile(once).find('\0'), std::string::npos);
    // accent_primary keeps its own colour. If the key with NULs had been shortened or joined into
    // that name, #ff8000 could have replaced it or a second entry would be left.
    EXPECT_EQ(second.theme_overrides, (std::map<std::string, std::string>{{"accent_primary", "#00ff00"}}));
}

TEST_F(SettingsFile, Migrations) {
    struct Case {
        const char* body;
        // Whether loading from the default path must write the migrated record back to the file.
        bool saves;
        std::function<bool(const AppSettings&)> check;
    };
    const Case table[] = {
        // Legacy numbered lines and their rewrites.
        {"hotkey_17=553,0,1,0\nhotkey_18=567,0,1,0\nhotkey_7=561,0,0,0\nfont_config_version=1\n", false,
         [](const AppSettings& s) {
             // Codes count from A = 546, so 553 is H and 567 is V, both with Shift in the file.
             // The record must end with Alt+T and Alt+V for the align actions and with K in place
             // of P (561) for ToolPaint.
             return s.hotkeys[AlignHorizontal] == KeyBind{T, false, false, true} &&
                    s.hotkeys[AlignVertical] == KeyBind{V, false, false, true} && s.hotkeys[ToolPaint].key == K;
         }},
        {"hotkey_name_Undo=546,0,0,0\nhotkey_24=550,0,0,0\nhotkey_version=4\nfont_config_version=1\n", false,
         [](const AppSettings& s) { return s.hotkeys[Undo].key == A; }},
        // Version 1: split / complete swap.
        {"hotkey_53=0,0,0,0\nhotkey_54=567,0,1,1\nfont_config_version=1\n", false,
         [](const AppSettings& s) {
             return s.hotkeys[SplitUVs] == KeyBind{V, false, true, true} && s.hotkeys[CompleteSeamLoops].key == 0;
         }},
        // Version 2: Live SLIM to Shift+Space, saved.
        {"hotkey_version=2\nhotkey_name_ToggleLiveSLIM=524,0,0,0\nfont_config_version=1\n", true,
         [](const AppSettings& s) { return s.hotkeys[ToggleLiveSLIM] == KeyBind{Space, false, true, false}; }},
        {"hotkey_version=2\nhotkey_name_ToggleLiveSLIM=524,1,0,0\nfont_config_version=1\n", false,
         [](const AppSettings& s) { return s.hotkeys[ToggleLiveSLIM] == KeyBind{Space, true, false, false}; }},
        // Version 3: settings key and its operator entry.
        {"hotkey_version=3\nhotkey_name_OpenSettings=572,0,0,0\nop_hk_open_settings=572,0,0,0\n"
         "font_config_version=1\n",
         true,
         [](const AppSettings& s) {
             // F1 (572) was bound twice, by the action and by its operator entry. Both have to go:
             // the action moves to Ctrl+Comma and the entry is removed.
             return s.hotkeys[OpenSettings] == KeyBind{Comma, true, false, false} && s.op_hotkeys.empty();
         }},
        // FrameView / FrameSelected swap when FrameSelected was never given.
        {"hotkey_version=4\nhotkey_name_FrameView=551,0,0,0\nfont_config_version=1\n", false,
         [](const AppSettings& s) {
             // The file is already at version 4, so the missing FrameSelected line decides here
             // and not the version. The next row gives that line, and FrameView keeps plain F.
             return s.hotkeys[FrameView] == KeyBind{F, true, false, false} &&
                    s.hotkeys[FrameSelected] == KeyBind{F, false, false, false};
         }},
        {"hotkey_version=4\nhotkey_name_FrameView=551,0,0,0\nhotkey_name_FrameSelected=549,0,0,0\n"
         "font_config_version=1\n",
         false, [](const AppSettings& s) { return s.hotkeys[FrameView].key == F && !s.hotkeys[FrameView].ctrl; }},
        // Font migration.
        {"hotkey_version=4\nselected_font_name=Arial Narrow\nfont_index=3\n", true,
         [](const AppSettings& s) {
             // This font name is replaced and its index reset, while "Noto" in the next row keeps
             // both. Either way the font version is set, so both rows ask for a save.
             return s.selected_font_name == "Lato (Default)" && s.font_index == 0 &&
                    s.font_config_version == 1;
         }},
        {"hotkey_version=4\nselected_font_name=Noto\nfont_index=3\n", true,
         [](const AppSettings& s) { return s.selected_font_name == "Noto" && s.font_index == 3; }},
    };
    for (const Case& c : table) {
        // From another path: migrated in memory, never saved.
        AppSettings other = LoadBody(c.body);
        EXPECT_TRUE(c.check(other)) << c.body;
        // Holds for each row only because the loop removes the default file at its end.
        EXPECT_FALSE(fs::exists(default_path_));
        // From the default path: saved only when a migration asks for it.
        WriteFile(default_path_, std::string("# Plyra User Settings\n") + c.body);
        AppSettings s;
        ASSERT_TRUE(s.LoadFromFile(default_path_));
        EXPECT_TRUE(c.check(s)) << c.body;
        const std::string now = ReadFile(default_path_);
        // Tells a rewritten file from the row's own text. Some bodies already contain the version
        // line, but they are far shorter than 2000 bytes, while a full settings file is longer.
        EXPECT_EQ(now.find("hotkey_version=4\n") != std::string::npos && now.size() > 2000, c.saves) << c.body;
        fs::remove(default_path_);
    }
}

TEST_F(SettingsFile, LegacyFileOnlyFromDefaultPath) {
    // The legacy file lies in the configuration folder, and no current settings file exists yet.
    WriteFile(config_ / "vesk_uv_settings.ini", "# old\nundo_history_limit=77\nhotkey_version=4\n");
    AppSettings a;
    // A missing file at another path is an error and leaves the defaults; the legacy file must not
    // be read in its place.
    EXPECT_FALSE(a.LoadFromFile(Other("missing.ini")));
    EXPECT_EQ(a.undo_history_limit, 40);
    AppSettings b;
    // The same situation at the default path falls back to the legacy file and succeeds.
    ASSERT_TRUE(b.LoadFromFile(default_path_));
    EXPECT_EQ(b.undo_history_limit, 77);
    // The font migration asked for a save: the current file now exists.
    EXPECT_NE(ReadFile(default_path_).find("undo_history_limit=77\n"), std::string::npos);
}

TEST_F(SettingsFile, BrokenFilesKeepDefaultsAndACopy) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(rng() & 0xFF);
    const std::string full = SettingsFileText(AppSettings());
    const struct {
        const char* name;
        std::string bytes;
    } table[] = {
        {"random bytes", noise},
        {"truncated", "# Plyra User Settings\nundo_history_limit=12\nui_scale=2\nfont_si"},
        {"cut in a value", full.substr(0, full.size() / 2) + "garbage"},
        {"nan lines", "# Plyra User Settings\nui_scale=nan\nfont_size=inf\nundo_history_limit=12\n"},
    };
    for (const auto& row : table) {
        WriteFile(default_path_, row.bytes);
        AppSettings s;
        // Damage is not a failure: loading still returns true, and lines that cannot be used leave
        // their defaults.
        EXPECT_TRUE(s.LoadFromFile(default_path_)) << row.name;
        // No row gives a usable font size: the key is cut off, or the value is inf, or the line is
        // absent or holds the default.
        EXPECT_EQ(s.font_size, 18.0f) << row.name;
        EXPECT_EQ(s.shelf_panels.size(), 16u) << row.name;
        EXPECT_EQ(ReadFile(default_path_ + ".damaged"), row.bytes) << row.name;
        // Removed so that the next row has to make its own copy and cannot pass on this one.
        fs::remove(default_path_ + ".damaged");
    }
    // Complete lines before the cut still count; only the unfinished last one is lost.
    AppSettings t = LoadBody("undo_history_limit=12\nui_scale=2\nfont_si");
    EXPECT_EQ(t.undo_history_limit, 12);
    EXPECT_EQ(t.ui_scale, 2.0f);
}

// Lists a file can make as long as it likes are held on read: each id list
// to 512 entries (the rest is unusable, so the original is kept aside), the
// shelf panels to the sections that exist, once each, and the theme name to
// 128 bytes before its first NUL.
TEST_F(SettingsFile, ListsFromAFileAreBounded) {
    // A count of 0 empties the default list, but it does not limit the entries that follow. The
    // shelf's count of 200000 must not decide the size of the list either.
    std::string body = "custom_shelf_count=200000\nquick_fav_count=0\ntop_bar_custom_count=0\n";
    for (int i = 0; i < 200000; ++i) body += "custom_item_" + std::to_string(i) + "=pack\n";
    // Each entry has its own number, so the last one kept, f511, shows that the list is cut at the
    // end. The top bar list below is one entry past the limit.
    for (int i = 0; i < 600; ++i) body += "quick_fav_" + std::to_string(i) + "=f" + std::to_string(i) + "\n";
    for (int i = 0; i < 513; ++i) body += "top_bar_custom_" + std::to_string(i) + "=unwrap\n";
    body += "active_theme_template=" + std::string(300, 'T') + "\n";
    WriteFile(default_path_, "# Plyra User Settings\n" + body + "hotkey_version=4\nfont_config_version=1\n");
    AppSettings s;
    ASSERT_TRUE(s.LoadFromFile(default_path_));
    EXPECT_EQ(s.custom_shelf_items.size(), 512u);
    EXPECT_EQ(s.quick_favs.size(), 512u);
    EXPECT_EQ(s.quick_favs.back(), "f511") << "the first entries are the ones kept";
    EXPECT_EQ(s.top_bar_custom_items.size(), 512u);
    EXPECT_EQ(s.active_theme_template, std::string(128, 'T'));
    // Equal sizes show that the copy is complete. The version lines in the body prevent a
    // migration save, so the file at the default path is still the original.
    EXPECT_EQ(fs::file_size(default_path_ + ".damaged"), fs::file_size(default_path_))
        << "the entries left out stay in the kept original";

    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> first_ids;  // the list starts with these
    } panels[] = {
        {"one entry at index 63", "shelf_panels_count=64\npanel_id_63=auto_seams\n", {"auto_seams", "seam_ops"}},
        {"a repeated id keeps its first entry",
         "shelf_panels_count=3\npanel_id_0=packing\npanel_tab_0=unwrap\npanel_id_1=packing\npanel_tab_1=metrics\n"
         "panel_detached_1=1\npanel_id_2=auto_seams\n",
         {"packing", "auto_seams", "seam_ops"}},
        {"an unknown id and an empty one", "shelf_panels_count=3\npanel_id_0=no_such\npanel_title_1=T\npanel_id_2=uv_sets\n",
         {"uv_sets", "auto_seams"}},
    };
    for (const auto& c : panels) {
        SCOPED_TRACE(c.name);
        const AppSettings p = LoadBody(c.body + "hotkey_version=4\nfont_config_version=1\n");
        // Entries from the file come first, then the sections it did not name, in default order:
        // with auto_seams at index 63, the 63 blank places vanish and seam_ops follows. ASSERT,
        // because the loop below indexes the list.
        ASSERT_EQ(p.shelf_panels.size(), 16u) << "every section once, no blank entry";
        for (size_t i = 0; i < c.first_ids.size(); ++i) EXPECT_EQ(p.shelf_panels[i].id, c.first_ids[i]);
        std::set<std::string> ids;
        for (const AppSettings::ShelfPanelConfig& e : p.shelf_panels) ids.insert(e.id);
        // 16 entries with 16 different ids mean that each section appears exactly once.
        EXPECT_EQ(ids.size(), 16u);
    }
    // Loads the row with the repeated id again to look at the fields: the second "packing" entry
    // had the tab "metrics" and the detached flag.
    const AppSettings r = LoadBody(std::string(panels[1].body) + "hotkey_version=4\nfont_config_version=1\n");
    EXPECT_EQ(r.shelf_panels[0].tab, "unwrap");
    EXPECT_FALSE(r.shelf_panels[0].detached) << "the repeat's fields are not merged in";
}

TEST_F(SettingsFile, UnwritableTargetsReportFailure) {
    AppSettings s;
    ASSERT_TRUE(s.SaveToFile(default_path_));
    const std::string before = ReadFile(default_path_);
    // A folder in place of the file, and a path through a regular file.
    fs::create_directories(Other("dir.ini"));
    EXPECT_FALSE(s.SaveToFile(Other("dir.ini")));
    // The default path is a regular file, so nothing can be created below it.
    EXPECT_FALSE(s.SaveToFile(default_path_ + "/below.ini"));
    // These bytes are not valid UTF-8. Linux would accept them in a file name, but the path is
    // refused.
    EXPECT_FALSE(s.SaveToFile(std::string("/tmp/\xff\xfe.ini")));
    EXPECT_EQ(ReadFile(default_path_), before);
    // A path with a line feed is an ordinary file name here.
    const std::string lf = Other("a\nb.ini");
    EXPECT_TRUE(s.SaveToFile(lf));
    AppSettings r;
    EXPECT_TRUE(r.LoadFromFile(lf));
}

// A disk that fills up mid-write: the process may write no file past a few
// hundred bytes, so every write beyond that fails as on a full disk.
TEST_F(SettingsFile, FullDiskKeepsTheOldFile) {
    AppSettings s;
    s.undo_history_limit = 99;
    ASSERT_TRUE(s.SaveToFile(default_path_));
    const std::string before = ReadFile(default_path_);
    // A different value makes the new text differ from the old, so a partial or complete overwrite
    // would show in the comparison.
    s.undo_history_limit = 5;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write call returns an error instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards. 512 bytes is
    // well below the size of a settings file, so the save is cut off partway.
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = s.SaveToFile(default_path_);
    // The limit and the handler are restored before the first check, because the limit applies to
    // each file the process writes, including redirected test output.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(default_path_), before);
    // A failed save must also remove its temporary file, or such files would pile up in the user's
    // configuration folder.
    for (const auto& e : fs::directory_iterator(config_)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    AppSettings r;
    ASSERT_TRUE(r.LoadFromFile(default_path_));
    EXPECT_EQ(r.undo_history_limit, 99);
}

}  // namespace
}  // namespace vesk_uv
