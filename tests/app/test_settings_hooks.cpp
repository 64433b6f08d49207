// What the settings window reaches through the shell's hooks: the editor's
// undo depth, texture size, padding and texel-density target after a
// reload, the density measured and applied on the live mesh, and the
// controls that stay inert without a bridge server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/editor/canvas_probe.h"
#include "tests/app/shell_fixtures.h"
#include "app/settings_hooks.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "core/mesh/shared_mesh.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"

namespace app = plyra::app;
using vesk_uv::AppSettings;

using plyra_test::StripMesh;

namespace {


struct ConfigDir {
    std::filesystem::path dir;
    ConfigDir() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("plyra_hooks_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir / "Plyra");
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        vesk_uv::ui::ThemeManager::Instance().Init((dir / "themes").string());
    }
    ~ConfigDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

TEST(SettingsHooks, ReloadAndResetsReachTheEditor) {
    ConfigDir cfg;
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.LinkViews();
    scene.ReplaceLiveMesh(StripMesh(), false);
    const vesk_uv::ui::SettingsBridgeHooks hooks = app::MakeSettingsHooks(scene);

    std::ofstream(cfg.dir / "Plyra" / "plyra_settings.ini")
        << "undo_history_limit=12\nbleed_texture_res=1024\nbleed_texture_res_y=512\ntarget_texel_density=3.5\n";
    ASSERT_TRUE(vesk_uv::ui::ReloadSettingsFromDisk(s, &hooks));
    EXPECT_EQ(scene.canvas->UndoHistory().max_history, 12);
    EXPECT_EQ(DocOf(*scene.canvas).texture.texture_width, 1024u);
    EXPECT_EQ(DocOf(*scene.canvas).texture.texture_height, 512u);
    EXPECT_EQ(DocOf(*scene.canvas).texture.padding_px, 8u);  // the 1024 class default
    EXPECT_FLOAT_EQ(DocOf(*scene.canvas).texture.target_texel_density, 3.5f);

    hooks.set_packing_padding(40);
    EXPECT_EQ(DocOf(*scene.canvas).texture.padding_px, 40u);
    hooks.set_undo_limit(9);
    EXPECT_EQ(scene.canvas->UndoHistory().max_history, 9);

    // The density of the whole strip (nothing selected), then applied back.
    const float td = hooks.measure_texel_density();
    EXPECT_GT(td, 0.0f);
    hooks.apply_texel_density(td * 2.0f);
    EXPECT_NEAR(hooks.measure_texel_density(), td * 2.0f, td * 0.01f);

    // No bridge server: the page shows no connection line.
    EXPECT_FALSE(static_cast<bool>(hooks.bridge_status));
    EXPECT_EQ(hooks.export_options, &scene.export_options);
    EXPECT_EQ(hooks.goz_subtool_count(), 0u);
}

// "Load UI Configuration" brings back the saved layout of shelves and bars
// and leaves every other setting as the user has it now; saving writes it.
TEST(SettingsHooks, LoadingTheUiLayoutKeepsOtherEdits) {
    ConfigDir cfg;
    AppSettings s;
    s.custom_shelf_items = {"pack", "unwrap"};
    s.toolbar_icon_mode = 2;
    app::ShellScene scene;
    scene.settings = &s;
    ASSERT_TRUE(app::RunShellCommand(scene, "cfg_save_ui"));
    s.custom_shelf_items = {"weld_seam"};
    s.toolbar_icon_mode = 0;
    s.undo_history_limit = 17;  // an edit not saved yet
    ASSERT_TRUE(app::RunShellCommand(scene, "cfg_load_ui"));
    EXPECT_EQ(s.custom_shelf_items, (std::vector<std::string>{"pack", "unwrap"}));
    EXPECT_EQ(s.toolbar_icon_mode, 2);
    EXPECT_EQ(s.undo_history_limit, 17) << "the unsaved edit survives";
}

}  // namespace
