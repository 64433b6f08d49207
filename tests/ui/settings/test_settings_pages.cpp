// The settings pages driven as a user drives them, on a headless GUI
// context: widgets found by hovering, then clicked or typed into. The
// settings file and a recording set of shell hooks are the oracles.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "io/export_options.h"
#include "tests/ui/settings_window_driver.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv {
namespace {

using plyra_test::SettingsWindowDriver;

class SettingsPagesTest : public SettingsWindowDriver {
protected:
    void SetUp() override {
        SettingsWindowDriver::SetUp();
        hooks.set_undo_limit = [this](int n) { calls.push_back("undo " + std::to_string(n)); };
        hooks.set_texture_resolution = [this](uint32_t w, uint32_t h) {
            calls.push_back("res " + std::to_string(w) + "x" + std::to_string(h));
        };
        hooks.set_packing_padding = [this](uint32_t px) { calls.push_back("pad " + std::to_string(px)); };
        hooks.set_texel_density_target = [this](float td) {
            char t[48];
            std::snprintf(t, sizeof t, "td %.2f", td);
            calls.push_back(t);
        };
        hooks.mark_uvs_dirty = [this] { calls.push_back("dirty"); };
        hooks.update_uv_metrics = [this] { calls.push_back("metrics"); };
        hooks.set_compute_backend_mode = [this](int m) { calls.push_back("compute " + std::to_string(m)); };
        hooks.set_bridge_auto_sync = [this](bool on) { calls.push_back(on ? "sync on" : "sync off"); };
    }
    ImGuiID PageId(const char* label) const { return ImHashStr(label, 0, Content()->ID); }
    bool ClickOnPage(const char* label) { return Click(PageId(label), Content()); }
    // The N-th field of a multi-value input on the page.
    ImGuiID FieldOf(const char* label, int n) const { return IntId(PageId(label), n); }
    std::vector<std::string> calls;
};

TEST(SettingsPageHelpers, MouseLabelsPaddingAndLogStatus) {
    EXPECT_EQ(ui::MouseBindLabel(7, false, false, false), "Disabled");
    EXPECT_EQ(ui::MouseBindLabel(-1, true, false, false), "Disabled");
    EXPECT_EQ(ui::MouseBindLabel(0, true, true, true), "Ctrl+Shift+Alt+LMB");
    EXPECT_EQ(ui::MouseBindLabel(2, false, false, true), "Alt+MMB");
    EXPECT_EQ(ui::MouseBindLabel(4, false, false, false), "Mouse5");
    AppSettings s;
    s.bleed_texture_res = 1024;
    s.bleed_padding_px = 0;
    EXPECT_EQ(ui::ActivePaddingPx(s), 8u);  // the class default stands in for 0
    s.bleed_padding_px = 128;
    EXPECT_EQ(ui::ActivePaddingPx(s), 128u);
    s.use_custom_padding_per_res = true;
    s.bleed_texture_res = 3000;
    s.custom_padding[3] = 9999;
    EXPECT_EQ(ui::ActivePaddingPx(s), 512u);
    EXPECT_EQ(ui::CleanedLogsStatus(1, 10000), "Cleaned 1 old log file (0.01 MiB freed).");
    EXPECT_EQ(ui::CleanedLogsStatus(3, 3 * 1048576), "Cleaned 3 old log files (3.00 MiB freed).");
}

TEST_F(SettingsPagesTest, ChoosingATemplateOverUnsavedTweaksAsksFirst) {
    ASSERT_TRUE(ShowCategory(1));
    auto& tm = ui::ThemeManager::Instance();
    const ImGuiID combo = PageId("Active Theme Template##cfg_theme_combo");
    const char* modal = "Discard Theme Changes?##th_discard_modal";

    // No tweaks: the choice applies at once.
    ASSERT_TRUE(PickComboItem(combo, Content(), 1, "Blender  [Built-in]"));
    EXPECT_EQ(tm.active_template, "Blender");
    EXPECT_EQ(Saved().active_theme_template, "Blender");

    // A tweak, then another template: asked, and Cancel keeps both.
    tm.palette.uv_canvas_bg = ImVec4(1, 0, 0, 1);
    ++tm.version;
    ASSERT_TRUE(tm.HasUnsavedChanges());
    ASSERT_TRUE(PickComboItem(combo, Content(), 2, "Maya  [Built-in]"));
    ImGuiWindow* m = Window(modal);
    ASSERT_TRUE(m != nullptr && m->Active);
    EXPECT_EQ(tm.active_template, "Blender");
    ASSERT_TRUE(Click(ImHashStr("Cancel", 0, m->ID), m));
    EXPECT_FALSE(Window(modal)->Active);
    EXPECT_EQ(tm.active_template, "Blender");
    EXPECT_TRUE(tm.HasUnsavedChanges());
    EXPECT_FLOAT_EQ(tm.palette.uv_canvas_bg.x, 1.0f);

    // Asked again (the active template too), and this time confirmed.
    ASSERT_TRUE(PickComboItem(combo, Content(), 1, "Blender  [Built-in]"));
    m = Window(modal);
    ASSERT_TRUE(m != nullptr && m->Active);
    ASSERT_TRUE(Click(ImHashStr("Discard & Switch", 0, m->ID), m));
    EXPECT_EQ(tm.active_template, "Blender");
    EXPECT_FALSE(tm.HasUnsavedChanges());
    EXPECT_TRUE(Saved().theme_overrides.empty());
}

TEST_F(SettingsPagesTest, CameraSlotCaptureSkipsItsOwnClickThenBinds) {
    ASSERT_TRUE(ClickOnPage("Custom Camera Mouse Bindings"));
    const ImGuiID tree = PageId("Custom Camera Mouse Bindings");
    ImGuiTable* table = ImGui::TableFindByID(ImHashStr("CameraMouseTable", 0, tree));
    ASSERT_NE(table, nullptr);
    auto slot_id = [&](int slot) {
        const MouseBind& b = s.cam_mouse[slot];
        const std::string label = s.rebinding_mouse_slot == slot
                                      ? "Click Mouse... (Esc)"
                                      : ui::MouseBindLabel(b.button, b.ctrl, b.shift, b.alt);
        return ImHashStr(label.c_str(), 0, IntId(table->ID, slot + 1000));
    };
    const ImRect area = table->OuterRect;
    const std::optional<ImVec2> p3 = Locate(slot_id(3), area);  // 3D Pan, alternative: unbound
    ASSERT_TRUE(p3.has_value());
    EXPECT_EQ(s.cam_mouse[3].button, -1);
    ClickAt(*p3);
    // The click that started the capture is not the binding.
    EXPECT_EQ(s.rebinding_mouse_slot, 3);
    EXPECT_EQ(s.cam_mouse[3].button, -1);
    Frame();
    EXPECT_EQ(s.rebinding_mouse_slot, 3);
    // The next click, anywhere, with Ctrl held: the right button with Ctrl.
    ClickAt(ImVec2(5, 5), 1, true);
    EXPECT_EQ(s.rebinding_mouse_slot, -1);
    EXPECT_EQ(s.cam_mouse[3].button, 1);
    EXPECT_TRUE(s.cam_mouse[3].ctrl);
    EXPECT_EQ(Saved().cam_mouse[3].button, 1);

    // Escape cancels, Delete and Backspace unbind.
    s.rebinding_mouse_slot = 3;
    Frame();
    Press(GLFW_KEY_ESCAPE);
    EXPECT_EQ(s.rebinding_mouse_slot, -1);
    EXPECT_EQ(s.cam_mouse[3].button, 1);
    for (int key : {GLFW_KEY_DELETE, GLFW_KEY_BACKSPACE}) {
        s.cam_mouse[0] = MouseBind{2, false, false, false};
        s.rebinding_mouse_slot = 0;
        s.rebinding_hotkey = 5;
        Frame();
        Press(key);
        EXPECT_EQ(s.rebinding_mouse_slot, -1);
        EXPECT_EQ(s.cam_mouse[0].button, -1);
        EXPECT_EQ(Saved().cam_mouse[0].button, -1);
    }
    // Starting a capture by click ends a waiting shortcut capture.
    s.rebinding_hotkey = 5;
    const std::optional<ImVec2> p0 = Locate(slot_id(0), area);
    ASSERT_TRUE(p0.has_value());
    ClickAt(*p0);
    EXPECT_EQ(s.rebinding_mouse_slot, 0);
    EXPECT_EQ(s.rebinding_hotkey, -1);
    Press(GLFW_KEY_ESCAPE);

    // The reset restores the Blender row and the sensitivities.
    s.nav_zoom_sensitivity = 2.0f;
    s.nav_preset = 3;
    ASSERT_TRUE(Click(ImHashStr("Reset Mouse Bindings", 0, tree), Content()));
    EXPECT_EQ(s.nav_preset, 0);
    EXPECT_FLOAT_EQ(s.nav_zoom_sensitivity, 1.0f);
    EXPECT_EQ(s.cam_mouse[0].button, 2);
    EXPECT_EQ(s.cam_mouse[1].button, 0);
    EXPECT_TRUE(s.cam_mouse[1].alt);
    EXPECT_EQ(s.cam_mouse[3].button, -1);
    EXPECT_EQ(Saved().cam_mouse[3].button, -1);
}

TEST_F(SettingsPagesTest, NavigationPresetRewritesTheSlots) {
    ASSERT_TRUE(PickComboItem(PageId("Navigation Preset##cfg_nav_preset"), Content(), 3,
                              "ZBrush (RMB Orbit / Alt+RMB Pan / Ctrl+RMB Zoom)"));
    EXPECT_EQ(s.nav_preset, 3);
    EXPECT_EQ(s.cam_mouse[0].button, 1);  // 3D orbit: right button, no modifiers
    EXPECT_FALSE(s.cam_mouse[0].ctrl || s.cam_mouse[0].shift || s.cam_mouse[0].alt);
    EXPECT_EQ(s.cam_mouse[7].button, 2);  // 2D pan alternative: middle button
    const AppSettings saved = Saved();
    EXPECT_EQ(saved.nav_preset, 3);
    EXPECT_EQ(saved.cam_mouse[0].button, 1);
}

TEST_F(SettingsPagesTest, UndoLimitReachesTheEditorOnRelease) {
    ASSERT_TRUE(ClickOnPage("Undo & History"));
    ASSERT_TRUE(TypeInto(PageId("Undo History Limit##cfg_undo_limit"), Content(), "500", true));
    EXPECT_EQ(s.undo_history_limit, 200);
    EXPECT_EQ(calls, std::vector<std::string>{"undo 200"});
    EXPECT_EQ(Saved().undo_history_limit, 200);
}

TEST_F(SettingsPagesTest, SaveModelChangeReleaseAndNever) {
    ASSERT_TRUE(ShowCategory(2));
    // A "no" control: live at once, in the file only with the next save.
    ASSERT_TRUE(TypeInto(PageId("Wireframe Opacity##cfg_wf_op"), Content(), "0.5", true));
    EXPECT_FLOAT_EQ(s.wireframe_opacity, 0.5f);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
    // A release control: written once the edit ends; the grid redraws.
    ASSERT_TRUE(TypeInto(PageId("Grid Major Divisions##cfg_g_maj"), Content(), "12", true));
    EXPECT_EQ(s.grid_subdivisions, 12);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "dirty"), calls.end());
    AppSettings saved = Saved();
    EXPECT_EQ(saved.grid_subdivisions, 12);
    EXPECT_FLOAT_EQ(saved.wireframe_opacity, 0.5f);
    // A change control: written in the frame of the click.
    ASSERT_TRUE(ClickOnPage("Highlight Flipped UVs##cfg_flip_uv"));
    EXPECT_FALSE(Saved().show_flipped_uvs);
    // "Save Now" writes what only lived in memory.
    s.seam_line_width = 7.0f;
    ImGuiWindow* w = Window("Settings & Preferences");
    ASSERT_TRUE(Click(ImHashStr("Save Now##cfg_save_now", 0, w->ID), w));
    EXPECT_FLOAT_EQ(Saved().seam_line_width, 7.0f);
}

TEST_F(SettingsPagesTest, TexelDensityInTheChosenUnit) {
    ASSERT_TRUE(ShowCategory(2));
    ASSERT_TRUE(ClickOnPage("Texel Density & Heatmaps"));
    ASSERT_TRUE(ClickOnPage("tx / m##cfg_m"));
    EXPECT_EQ(s.td_unit_mode, 1);
    EXPECT_EQ(Saved().td_unit_mode, 1);
    s.target_texel_density = 10.24f;
    // The field shows texels per metre, the record keeps texels per cm.
    const ImGuiID field = IntId(PageId("Target Texel Density##cfg_td_val"), 0);
    (void)field;
    ASSERT_TRUE(TypeInto(ImHashStr("", 0, PageId("Target Texel Density##cfg_td_val")), Content(), "2048", false));
    EXPECT_NEAR(s.target_texel_density, 20.48f, 1e-4f);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "td 20.48"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "metrics"), calls.end());
    ASSERT_TRUE(TypeInto(ImHashStr("", 0, PageId("Target Texel Density##cfg_td_val")), Content(), "0", false));
    EXPECT_FLOAT_EQ(s.target_texel_density, 0.05f);

    // Get TD: only a positive measure replaces the target.
    float measured = 0.0f;
    hooks.measure_texel_density = [&] { return measured; };
    ASSERT_TRUE(ClickOnPage("Get TD from Selection##cfg_get_td"));
    EXPECT_FLOAT_EQ(s.target_texel_density, 0.05f);
    measured = 7.5f;
    ASSERT_TRUE(ClickOnPage("Get TD from Selection##cfg_get_td"));
    EXPECT_FLOAT_EQ(s.target_texel_density, 7.5f);
    float applied = 0.0f;
    hooks.apply_texel_density = [&](float td) { applied = td; };
    ASSERT_TRUE(ClickOnPage("Apply TD to Selection##cfg_app_td"));
    EXPECT_FLOAT_EQ(applied, 7.5f);
}

TEST_F(SettingsPagesTest, ResolutionPresetsCustomSizesAndPadding) {
    s.bleed_texture_res = 2048;
    s.bleed_texture_res_y = 1024;
    ASSERT_TRUE(ShowCategory(3));
    // A non-square size shows the custom fields.
    const std::optional<ImVec2> custom = Locate(FieldOf("Custom Size (W x H px)##cfg_cust_res", 0), Content());
    ASSERT_TRUE(custom.has_value());
    ASSERT_TRUE(PickComboItem(PageId("Target Texture Resolution##cfg_res"), Content(), 3, "4096 x 4096 (Std 32px)", false));
    EXPECT_EQ(s.bleed_texture_res, 4096u);
    EXPECT_EQ(s.bleed_texture_res_y, 4096u);
    EXPECT_EQ(s.bleed_padding_px, 32u);
    EXPECT_EQ(calls.back(), "res 4096x4096");
    Frame([&](ImGuiIO& io) { io.MousePos = *custom; });
    EXPECT_NE(GImGui->HoveredId, FieldOf("Custom Size (W x H px)##cfg_cust_res", 0));

    // "Custom (W x H)" keeps the fields even on a preset size; typed sizes
    // are held to 64..16384.
    ASSERT_TRUE(PickComboItem(PageId("Target Texture Resolution##cfg_res"), Content(), 5, "Custom (W x H)", false));
    ASSERT_TRUE(TypeInto(FieldOf("Custom Size (W x H px)##cfg_cust_res", 0), Content(), "20000", false));
    ASSERT_TRUE(TypeInto(FieldOf("Custom Size (W x H px)##cfg_cust_res", 1), Content(), "32", false));
    EXPECT_EQ(s.bleed_texture_res, 16384u);
    EXPECT_EQ(s.bleed_texture_res_y, 64u);
    EXPECT_EQ(Saved().bleed_texture_res_y, 64u);

    // Custom padding per class, held to 1..512.
    ASSERT_TRUE(TypeInto(FieldOf("Custom Size (W x H px)##cfg_cust_res", 0), Content(), "3000", false));
    ASSERT_TRUE(ClickOnPage("Custom Padding per Resolution##cfg_cust_pad"));
    ASSERT_TRUE(s.use_custom_padding_per_res);
    EXPECT_EQ(calls.back(), "pad 32");
    ASSERT_TRUE(TypeInto(ImHashStr("", 0, PageId("4096 px")), Content(), "600", false));
    EXPECT_EQ(s.custom_padding[3], 512);
    EXPECT_EQ(calls.back(), "pad 512");
    EXPECT_EQ(ui::ActivePaddingPx(s), 512u);
    EXPECT_EQ(Saved().custom_padding[3], 512);
    // Off again: the class default.
    ASSERT_TRUE(ClickOnPage("Custom Padding per Resolution##cfg_cust_pad"));
    EXPECT_EQ(s.bleed_padding_px, 32u);
    EXPECT_EQ(calls.back(), "pad 32");
}

TEST_F(SettingsPagesTest, SolverFieldsHoldTheirRanges) {
    s.pack_max_individual_scale = 0.8f;
    ASSERT_TRUE(ShowCategory(3));
    ASSERT_TRUE(ClickOnPage("Solver & Advanced Parameters"));
    const ImGuiID udim = ImHashStr("", 0, PageId("Shelve Duplicates UDIM##cfg_shlv"));
    ASSERT_TRUE(TypeInto(udim, Content(), "1200", false));
    EXPECT_EQ(s.shelve_udim_target, 1099);
    ASSERT_TRUE(TypeInto(udim, Content(), "5", false));
    EXPECT_EQ(s.shelve_udim_target, 1001);
    EXPECT_EQ(Saved().shelve_udim_target, 1001);
    // The boost is shown as a percentage and kept as a factor.
    ASSERT_TRUE(TypeInto(PageId("Max Scale Boost##cfg_pk_boost"), Content(), "25", true));
    EXPECT_FLOAT_EQ(s.pack_max_individual_scale, 1.25f);
    EXPECT_FLOAT_EQ(Saved().pack_max_individual_scale, 1.25f);
    ASSERT_TRUE(TypeInto(PageId("2D Gizmo Rotate Snap (Shift)##cfg_gz_snap"), Content(), "22.6", true));
    EXPECT_FLOAT_EQ(s.gizmo_snap_angle_deg, 23.0f);
}

TEST_F(SettingsPagesTest, BridgesPageFollowsTheHooks) {
    s.texture_preview_max_res = 300;
    ASSERT_TRUE(ShowCategory(4));
    // The texture cap: an unknown value shows Auto; a choice raises the flag.
    ASSERT_TRUE(PickComboItem(PageId("Texture Preview Max Res##cfg_tex_cap"), Content(), 1, "512 px"));
    EXPECT_EQ(s.texture_preview_max_res, 512);
    EXPECT_TRUE(texture_cap_changed);
    EXPECT_EQ(Saved().texture_preview_max_res, 512);

    // Without a GoZ import, Send does nothing.
    int sent = 0, installs = 0, queries = 0;
    hooks.on_send_to_zbrush = [&] { ++sent; };
    hooks.on_install_goz = [&] { ++installs; };
    hooks.query_goz_status = [&] {
        ++queries;
        return ui::GoZPageStatus{};
    };
    ASSERT_TRUE(ClickOnPage("Send to ZBrush##cfg_goz_snd"));
    EXPECT_EQ(sent, 0);
    size_t subtools = 2;
    hooks.goz_subtool_count = [&] { return subtools; };
    ASSERT_TRUE(ClickOnPage("Send to ZBrush##cfg_goz_snd"));
    EXPECT_EQ(sent, 1);
    // Install registers, then asks the folders again.
    const int before = queries;
    ASSERT_TRUE(ClickOnPage("Install ZBrush Bridge##cfg_goz_inst"));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(queries, before + 1);

    // With a bridge server the checkbox follows the server.
    bool server_sync = true;
    hooks.bridge_status = [] { return ui::BridgeLinkStatus{true, 1}; };
    hooks.get_bridge_auto_sync = [&] { return server_sync; };
    hooks.set_bridge_auto_sync = [&](bool on) { server_sync = on; };
    ASSERT_TRUE(ClickOnPage("Global Auto-Sync with Connected DCC##cfg_auto_sync"));
    EXPECT_FALSE(server_sync);
    EXPECT_FALSE(s.bridge_auto_sync_enabled);
    EXPECT_FALSE(Saved().bridge_auto_sync_enabled);

    // Export options are edited in place and never written to the file.
    io::ExportOptions options;
    hooks.export_options = &options;
    Frame();
    ASSERT_TRUE(PickComboItem(PageId("Export Format##cfg_exp_fmt"), Content(), 3, "Wavefront OBJ (.obj + .mtl)"));
    EXPECT_EQ(options.format, io::MeshExportFormat::Obj);
    ASSERT_TRUE(ClickOnPage("Normals##cfg_exp_nrm"));
    EXPECT_FALSE(options.normals);
}

TEST_F(SettingsPagesTest, ResetsRestoreCategoriesAndPushToTheShell) {
    // A user template file that no reset may touch.
    auto& tm = ui::ThemeManager::Instance();
    std::string err;
    ASSERT_TRUE(tm.SaveAsNewTemplate("Kept Theme", &err)) << err;
    const auto file = dir_ / "themes" / "Kept_Theme.ini";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto stamp = std::filesystem::last_write_time(file);

    s.nav_preset = 2;                        // category 0
    s.show_grid_2d = false;                  // 2
    s.pack_mode = 1;                         // 3
    s.bridge_auto_sync_enabled = false;      // 4
    s.compute_backend_mode = 2;              // 5
    s.undo_history_limit = 7;
    ASSERT_TRUE(ShowCategory(5));
    // "Reset Current Category" of the page shown alone resets category 5 and
    // leaves the bridge alone.
    ASSERT_TRUE(ClickOnPage("Reset Current Category##cfg_rst_cat_adv"));
    EXPECT_EQ(s.compute_backend_mode, 0);
    EXPECT_EQ(s.pack_mode, 1);
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "sync on"), calls.end());

    calls.clear();
    ASSERT_TRUE(ClickOnPage("Reset All Settings...##cfg_rst_all"));
    ImGuiWindow* m = Window("Confirm Reset All Settings##cfg_rst_all_modal");
    ASSERT_TRUE(m != nullptr && m->Active);
    ASSERT_TRUE(Click(ImHashStr("Reset Everything", 0, m->ID), m));
    EXPECT_EQ(s.nav_preset, 0);
    EXPECT_TRUE(s.show_grid_2d);
    EXPECT_EQ(s.pack_mode, 0);
    EXPECT_TRUE(s.bridge_auto_sync_enabled);
    EXPECT_EQ(s.undo_history_limit, 40);
    EXPECT_EQ(calls, (std::vector<std::string>{"sync on", "compute 0", "undo 40", "res 2048x2048", "td 5.12", "dirty",
                                               "metrics"}));
    EXPECT_EQ(Saved().pack_mode, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::last_write_time(file), stamp);

    // The footer reset of the Bridges category pushes auto-sync to the bridge
    // and gives the FBX reader its default bounds back.
    s.bridge_auto_sync_enabled = false;
    s.fbx_reader_memory_limit_gb = 3;
    s.fbx_reader_time_limit_s = 20;
    ASSERT_TRUE(ShowCategory(4));
    calls.clear();
    ImGuiWindow* w = Window("Settings & Preferences");
    ASSERT_TRUE(Click(ImHashStr("Reset Category Defaults##cfg_footer_rst", 0, w->ID), w));
    EXPECT_TRUE(s.bridge_auto_sync_enabled);
    EXPECT_EQ(s.fbx_reader_memory_limit_gb, 0u);
    EXPECT_EQ(s.fbx_reader_time_limit_s, 300u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "sync on");
}

TEST_F(SettingsPagesTest, ComputeBackendChoiceReachesTheBackends) {
    ASSERT_TRUE(ShowCategory(5));
    ASSERT_TRUE(PickComboItem(PageId("Compute Backend##cfg_compute_backend"), Content(), 2, "Force OpenGL Compute"));
    EXPECT_EQ(s.compute_backend_mode, 2);
    EXPECT_EQ(calls.back(), "compute 2");
    EXPECT_EQ(Saved().compute_backend_mode, 2);
}

}  // namespace
}  // namespace vesk_uv
