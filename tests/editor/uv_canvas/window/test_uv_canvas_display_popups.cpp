// The display toolbar's image load, image clear and texture reset, with a
// stub "zenity" first on PATH standing in for the image dialog and the
// settings file written into a private configuration folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "diag/user_paths.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/toolbar_walker.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace fs = std::filesystem;

namespace {

// The stub prints the prepared answer and exits with the prepared code.
const char* kStub = R"SH(#!/bin/sh
[ -f "$STUB_DIR/out" ] && cat "$STUB_DIR/out"
exit "$(cat "$STUB_DIR/code" 2>/dev/null || echo 1)"
)SH";

class Sandbox {
public:
    Sandbox() {
        root_ = fs::temp_directory_path() / ("plyra_display_popups_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "config");
        const fs::path exe = root_ / "bin" / "zenity";
        std::ofstream(exe) << kStub;
        chmod(exe.c_str(), 0755);
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        const char* cfg = getenv("XDG_CONFIG_HOME");
        had_cfg_ = cfg != nullptr;
        if (cfg) old_cfg_ = cfg;
        setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("STUB_DIR", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    ~Sandbox() {
        setenv("PATH", old_path_.c_str(), 1);
        if (had_cfg_)
            setenv("XDG_CONFIG_HOME", old_cfg_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void Answer(const std::string& out, int code) {
        std::ofstream(root_ / "out") << out;
        std::ofstream(root_ / "code") << code;
    }
    const fs::path& Root() const { return root_; }
    std::string SettingsText() const {
        std::ifstream in(plyra::GetSettingsPathUtf8());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    fs::path root_;
    std::string old_path_, old_cfg_;
    bool had_cfg_ = false;
};

// A 2 x 3 uncompressed true-colour TGA.
void WriteTga(const fs::path& file) {
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 24, 0};
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    for (int i = 0; i < 6; ++i) out.put(char(10 * i)).put(char(20)).put(char(200));
}

}  // namespace

TEST(UVCanvasDisplay, LoadCustomTextureDialogCases) {
    Sandbox sb;
    plyra::test::EditorRig rig;
    UVCanvas& c = *rig.canvas;
    vesk_uv::AppSettings settings;
    settings.texture_display_mode = 1;
    settings.show_texture_3d = false;
    DocOf(c).links.settings = &settings;

    // Cancelled: nothing loads and nothing changes.
    rig.renderer_log.clear();
    sb.Answer("", 1);
    EXPECT_FALSE(c.LoadCustomTextureDialog());
    EXPECT_EQ(settings.texture_display_mode, 1);
    EXPECT_TRUE(rig.renderer_log.empty());

    // A file that is no image: the status names the decode failure.
    const fs::path junk = sb.Root() / "junk.png";
    std::ofstream(junk) << "not an image";
    sb.Answer(junk.string() + "\n", 0);
    EXPECT_FALSE(c.LoadCustomTextureDialog());
    EXPECT_STREQ(c.StatusText(), "Error: Failed to decode image file");
    EXPECT_EQ(settings.texture_display_mode, 1);

    // An image: uploaded to the 2D renderer, image mode on, 3D texture on.
    const fs::path tga = sb.Root() / "bricks.tga";
    WriteTga(tga);
    sb.Answer(tga.string() + "\n", 0);
    rig.renderer_log.clear();
    EXPECT_TRUE(c.LoadCustomTextureDialog());
    ASSERT_EQ(rig.renderer_log.size(), 1u);
    EXPECT_EQ(rig.renderer_log[0], "UploadRGBA8Texture 2x3 bricks.tga") << rig.renderer_log[0];
    EXPECT_EQ(settings.texture_display_mode, 3);
    EXPECT_TRUE(settings.show_texture_3d);
    EXPECT_EQ(std::string(c.StatusText()).rfind("Loaded Texture '", 0), 0u) << c.StatusText();
    EXPECT_NE(std::string(c.StatusText()).find("(2x3)"), std::string::npos) << c.StatusText();

    // Without a 2D renderer nothing is asked.
    WinOf(c).view.renderer2d.reset();
    EXPECT_FALSE(c.LoadCustomTextureDialog());
}

TEST(UVCanvasDisplay, ClearingTheImageFallsBackToTheSymbolChecker) {
    Sandbox sb;
    plyra::test::EditorRig rig;
    UVCanvas& c = *rig.canvas;
    vesk_uv::AppSettings settings;
    DocOf(c).links.settings = &settings;
    SharedMesh& mesh = rig.Mesh();
    mesh.bridge_texture_rgba.assign(16, 7);
    mesh.bridge_texture_width = mesh.bridge_texture_height = 2;
    mesh.bridge_texture_name = "from host";
    settings.texture_display_mode = 3;
    c.ClearCustomTexture();
    EXPECT_EQ(settings.texture_display_mode, 2);
    EXPECT_TRUE(mesh.bridge_texture_rgba.empty());
    EXPECT_EQ(mesh.bridge_texture_width, 0u);
    EXPECT_TRUE(mesh.bridge_texture_name.empty());
    EXPECT_NE(sb.SettingsText().find("texture_display_mode=2"), std::string::npos) << "saved";
    // Other modes stay.
    settings.texture_display_mode = 1;
    c.ClearCustomTexture();
    EXPECT_EQ(settings.texture_display_mode, 1);
}

TEST(UVCanvasDisplay, ResetTextureDefaultsTakesTheTemplateOrTheBuiltInColours) {
    Sandbox sb;
    plyra::test::EditorRig rig;
    UVCanvas& c = *rig.canvas;
    vesk_uv::AppSettings settings;
    DocOf(c).links.settings = &settings;
    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    const std::string active = theme.active_template;
    settings.checker_repeat = 3;
    settings.texture_opacity_2d = 0.2f;
    settings.shell_opacity_2d = 0.9f;
    settings.texture_on_2d_background = false;
    settings.bg_texture_tile_udims = true;
    theme.palette.uv_checker_a = ImVec4(1, 0, 0, 1);
    theme.active_template = "No Such Template";
    const uint64_t version = theme.Revision();
    c.ResetTextureDefaults();
    const vesk_uv::ui::ThemePalette builtIn{};
    EXPECT_FLOAT_EQ(theme.palette.uv_checker_a.x, builtIn.uv_checker_a.x);
    EXPECT_FLOAT_EQ(settings.col_checker_a.y, builtIn.uv_checker_a.y);
    EXPECT_FLOAT_EQ(settings.col_checker_b.z, builtIn.uv_checker_b.z);
    EXPECT_GT(theme.Revision(), version);
    EXPECT_FLOAT_EQ(settings.checker_repeat, 16.0f);
    EXPECT_FLOAT_EQ(settings.texture_opacity_2d, 0.78f);
    EXPECT_FLOAT_EQ(settings.shell_opacity_2d, 0.5f);
    EXPECT_TRUE(settings.texture_on_2d_background);
    EXPECT_FALSE(settings.bg_texture_tile_udims);
    EXPECT_NE(sb.SettingsText().find("checker_repeat=16"), std::string::npos);
    theme.active_template = active;
    theme.ApplyTemplate(active);
}

namespace {

// The editor window with the stub dialog and a private settings folder; the
// texture popup found and used through the mouse.
class TexturePopup : public ::testing::Test, protected plyra::test::ToolbarWalker {
protected:
    void SetUp() override {
        view_ = std::make_unique<plyra::test::ViewRig>(plyra::test::IslandGridOptions{}, 1400, 800);
        DocOf(view_->Canvas()).links.settings = &settings;
        view_->Wait(3);
    }
    void TearDown() override { view_.reset(); }
    // Opens the texture popup and picks an entry of its mode combo; the
    // popup stays open.
    bool ChooseMode(int index, const char* label) {
        if (TopPopupName() != PopupName("UVTexturePopup") && !Click(Main(), "##tex_btn")) return false;
        return Click(TopPopup(), "##tex_mode") && ClickComboItem(index, label);
    }
    size_t Uploads() const {
        size_t n = 0;
        for (const std::string& line : view_->rig.renderer_log) n += line.rfind("UploadRGBA8Texture", 0) == 0;
        return n;
    }

    Sandbox sb;
    vesk_uv::AppSettings settings;
};

}  // namespace

TEST_F(TexturePopup, ImageModeAsksForAnImageOnlyWhileNoneIsLoadedAndClearingFallsBack) {
    settings.texture_display_mode = 1;
    // Nothing loaded: "Tex: Image" opens the dialog; cancelled, the mode
    // stays 3 (the view shows no image) and is saved.
    sb.Answer("", 1);
    ASSERT_TRUE(ChooseMode(3, "Tex: Image"));
    EXPECT_EQ(settings.texture_display_mode, 3);
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_NE(sb.SettingsText().find("texture_display_mode=3"), std::string::npos);

    // Back to the checker, then "Tex: Image" again with an image chosen in
    // the dialog: it is uploaded once.
    ASSERT_TRUE(ChooseMode(1, "Tex: Checker"));
    EXPECT_EQ(settings.texture_display_mode, 1);
    const fs::path tga = sb.Root() / "bricks.tga";
    WriteTga(tga);
    sb.Answer(tga.string() + "\n", 0);
    ASSERT_TRUE(ChooseMode(3, "Tex: Image"));
    EXPECT_EQ(settings.texture_display_mode, 3);
    EXPECT_EQ(Uploads(), 1u);

    // With an image loaded the dialog is not asked again: the stub now
    // answers a file that is no image, which would fail with a status.
    const fs::path junk = sb.Root() / "junk.png";
    std::ofstream(junk) << "not an image";
    sb.Answer(junk.string() + "\n", 0);
    ASSERT_TRUE(ChooseMode(2, "Tex: A1-H8"));
    ASSERT_TRUE(ChooseMode(3, "Tex: Image"));
    EXPECT_EQ(settings.texture_display_mode, 3);
    EXPECT_EQ(Uploads(), 1u);
    EXPECT_STRNE(view_->Canvas().StatusText(), "Error: Failed to decode image file");

    // "Clear Image" in the quick settings unloads it; image mode becomes the
    // symbol checker, saved.
    ASSERT_TRUE(Click(TopPopup(), "##tex_settings_btn"));
    ASSERT_TRUE(Click(TopPopup(), "Clear Image##qs_clr_img"));
    EXPECT_EQ(settings.texture_display_mode, 2);
    EXPECT_FALSE(WinOf(view_->Canvas()).view.renderer2d->HasCustomTexture());
    EXPECT_NE(sb.SettingsText().find("texture_display_mode=2"), std::string::npos);
    // Nothing left to clear: the button is drawn disabled.
    EXPECT_TRUE(FoundDisabled(TopPopup(), "Clear Image##qs_clr_img"));
}
