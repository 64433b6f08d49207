// The font catalogue over a fixture font folder that fontconfig is pointed
// at, the stored-choice resolution, every fallback of the atlas build, and
// the font tab's staging.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/platform_fonts.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/font_manager.h"

namespace vesk_uv {
namespace {

namespace fs = std::filesystem;

// A folder of copies of installed fonts and a fontconfig file that lists
// only that folder.
class FontFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plyra::platform::SetFontConfigFileForTesting("");
        const std::string sans = plyra::platform::FindFontFile("DejaVu Sans", false);
        const std::string sans_bold = plyra::platform::FindFontFile("DejaVu Sans", true);
        const std::string mono_bold = plyra::platform::FindFontFile("DejaVu Sans Mono", true);
        const std::string lato = plyra::platform::FindFontFile("Lato", false);
        const std::string lato_bold = plyra::platform::FindFontFile("Lato", true);
        if (sans.empty() || sans_bold.empty() || mono_bold.empty() || lato.empty() || lato_bold.empty())
            GTEST_SKIP() << "fonts-dejavu and fonts-lato are needed (scripts/install-deps.sh)";
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("plyra_fonts_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_ / "fonts");
        fs::copy_file(sans, dir_ / "fonts/DejaVuSans.ttf");
        fs::copy_file(sans_bold, dir_ / "fonts/DejaVuSans-Bold.ttf");
        fs::copy_file(mono_bold, dir_ / "fonts/DejaVuSansMono-Bold.ttf");
        fs::copy_file(lato, dir_ / "fonts/Lato-Regular.ttf");
        fs::copy_file(lato_bold, dir_ / "fonts/Lato-Bold.ttf");
        std::ofstream(dir_ / "fonts/Broken.ttf", std::ios::binary) << std::string(4000, 'x');
        std::ofstream(dir_ / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
            << "  <dir>" << (dir_ / "fonts").string() << "</dir>\n  <cachedir>" << (dir_ / "cache").string()
            << "</cachedir>\n</fontconfig>\n";
        plyra::platform::SetFontConfigFileForTesting((dir_ / "fonts.conf").string());
        FontManager::ResetForTesting();
    }
    void TearDown() override {
        plyra::platform::SetFontConfigFileForTesting("");
        FontManager::ResetForTesting();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string Font(const char* name) const { return (dir_ / "fonts" / name).string(); }
    fs::path dir_;
};

TEST_F(FontFixture, CatalogueOfTheFixtureFolder) {
    FontManager::Init();
    const auto& fonts = FontManager::GetAvailableFonts();
    std::vector<std::string> names;
    for (const auto& f : fonts) names.push_back(f.display_name);
    // Lato is already the embedded entry's name; the italic-less mono
    // family exists only in bold; the broken file is no font.
    EXPECT_EQ(names, (std::vector<std::string>{"Lato (Default)", "Arial (High Contrast)",
                                               "Segoe UI (Windows Default)", "Consolas (Monospace)",
                                               "Tahoma (Compact CAD)", "Verdana (High Legibility)", "Calibri (Smooth)",
                                               "DejaVu Sans", "DejaVu Sans Mono"}));
    EXPECT_TRUE(fonts[0].is_embedded);
    EXPECT_EQ(fonts[2].regular_path, Font("Lato-Regular.ttf"));  // the Segoe UI stand-in
    EXPECT_EQ(fonts[2].bold_path, Font("Lato-Bold.ttf"));
    EXPECT_EQ(fonts[5].regular_path, Font("DejaVuSans.ttf"));    // the Verdana stand-in
    EXPECT_TRUE(fonts[1].regular_path.empty());                  // no Liberation Sans here
    EXPECT_EQ(fonts[7].regular_path, Font("DejaVuSans.ttf"));
    EXPECT_EQ(fonts[7].bold_path, Font("DejaVuSans-Bold.ttf"));
    EXPECT_EQ(fonts[8].regular_path, Font("DejaVuSansMono-Bold.ttf"));
    EXPECT_EQ(fonts[8].bold_path, Font("DejaVuSansMono-Bold.ttf"));
    EXPECT_EQ(FontManager::GetLowerNames()[7], "dejavu sans");
}

TEST_F(FontFixture, ResolveStoredChoices) {
    struct Case {
        const char* name;
        int index;
        int want;
    };
    // Before any scan an index past the fixed entries is not valid yet.
    EXPECT_EQ(FontManager::ResolveFontIndex("", 7), 0);
    const Case cases[] = {
        {"", 3, 3},   {"", -1, 0},        {"Arial", 5, 1},        {"Segoe UI", 0, 2},
        {"arial", 4, 0}, {"a", 6, 0},     {"Space Grotesk (Default)", 3, 0}, {"Lato (Default)", 2, 0},
        {"DejaVu Sans Mono", 0, 8},       {"DejaVu", 0, 7},       {"Consolas (Monospace)", 0, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(FontManager::ResolveFontIndex(c.name, c.index), c.want) << c.name;
    EXPECT_EQ(FontManager::ResolveFontIndex("", 8), 8);  // scanned by now
}

float Advance(const char* name_in_atlas) {
    (void)name_in_atlas;
    const ImFontGlyph* g = ImGui::GetIO().FontDefault->FindGlyph('m');
    return g != nullptr ? g->AdvanceX : 0.0f;
}

std::string BuiltName() { return ImGui::GetIO().FontDefault->ConfigData->Name; }

void Build(const AppSettings& s) {
    ImGui::GetIO().Fonts->Clear();
    FontManager::BuildActiveFont(s);
}

TEST_F(FontFixture, BuildFallsBackStepByStep) {
    plyra_test::HeadlessGuiContext gui;
    AppSettings s;
    s.selected_font_name = "DejaVu Sans";
    s.font_index = 0;
    s.font_size = 16;
    s.font_bold = false;
    Build(s);
    EXPECT_EQ(BuiltName(), "DejaVu Sans");
    const float regular = Advance("regular");
    s.font_bold = true;
    Build(s);
    const float bold = Advance("bold");
    EXPECT_GT(bold, regular);
    EXPECT_TRUE(FontManager::LastBuildStatus().empty());

    // No bold file: the regular one.
    fs::remove(Font("DejaVuSans-Bold.ttf"));
    Build(s);
    EXPECT_EQ(BuiltName(), "DejaVu Sans");
    EXPECT_FLOAT_EQ(Advance("regular"), regular);
    // Neither: the embedded face at the same size.
    fs::remove(Font("DejaVuSans.ttf"));
    Build(s);
    EXPECT_EQ(BuiltName(), "Lato Medium");
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 16.0f);

    // A custom path naming a folder is no custom font; the choice is built.
    s.selected_font_name = "DejaVu Sans Mono";
    s.custom_font_path = dir_.string();
    Build(s);
    EXPECT_EQ(BuiltName(), "DejaVu Sans Mono");
    EXPECT_TRUE(FontManager::LastBuildStatus().empty());
    // A good custom file wins.
    s.custom_font_path = Font("Lato-Bold.ttf");
    Build(s);
    EXPECT_EQ(BuiltName(), "Custom");
    // A truncated one is refused before the atlas sees it, and said so.
    {
        std::ifstream in(Font("Lato-Regular.ttf"), std::ios::binary);
        std::string head(600, '\0');
        in.read(head.data(), 600);
        std::ofstream(Font("Cut.ttf"), std::ios::binary) << head;
    }
    s.custom_font_path = Font("Cut.ttf");
    Build(s);
    EXPECT_EQ(BuiltName(), "DejaVu Sans Mono");
    EXPECT_NE(FontManager::LastBuildStatus().find(Font("Cut.ttf")), std::string::npos);
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
}

TEST_F(FontFixture, SizesAndScale) {
    plyra_test::HeadlessGuiContext gui;
    AppSettings s;
    s.selected_font_name = FontManager::kEmbeddedFontName;
    struct Case {
        float size, scale, want;
    };
    const Case cases[] = {{8, 1, 18}, {8.5f, 1, 8.5f}, {NAN, 1, 18}, {16, 2, 32}, {22, 2, 44}, {16, 0.1f, 8},
                          {16, 9, 48}};
    for (const Case& c : cases) {
        s.font_size = c.size;
        s.ui_scale = c.scale;
        Build(s);
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, c.want) << c.size << " x " << c.scale;
        ASSERT_NE(FontManager::TitleFont(), nullptr);
        EXPECT_FLOAT_EQ(FontManager::TitleFont()->FontSize, std::round(c.want * 1.33f));
    }
}

TEST_F(FontFixture, FontTabStagesChoices) {
    plyra_test::HeadlessGuiContext gui;
    AppSettings s;
    FontManager::PendingFontSelection p;
    p.font_index = 3;
    p.selected_font_name.clear();
    p.font_size = 40;
    ImGui::NewFrame();
    ImGui::Begin("fonts");
    FontManager::RenderFontSettingsTab(s, &p);
    ImGui::End();
    ImGui::EndFrame();
    EXPECT_EQ(p.selected_font_name, "Consolas (Monospace)");
    EXPECT_EQ(p.font_index, 3);
    // A stored name wins over a stale index; a custom file keeps the index.
    p.selected_font_name = "DejaVu Sans";
    p.custom_font_path = "/x/y.ttf";
    ImGui::NewFrame();
    ImGui::Begin("fonts");
    FontManager::RenderFontSettingsTab(s, &p);
    ImGui::End();
    ImGui::EndFrame();
    EXPECT_EQ(p.font_index, 3);
    p.custom_font_path.clear();
    ImGui::NewFrame();
    ImGui::Begin("fonts");
    FontManager::RenderFontSettingsTab(s, &p);
    ImGui::End();
    ImGui::EndFrame();
    EXPECT_EQ(p.font_index, 7);
    // Staging never touches the settings record.
    EXPECT_EQ(s.selected_font_name, AppSettings().selected_font_name);
}

}  // namespace
}  // namespace vesk_uv
