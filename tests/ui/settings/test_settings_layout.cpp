// Hotkey tables, shortcut texts, camera hints, shelf and top-bar layout and
// the per-category reset of the settings record.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv {
namespace {

using namespace keys;

// Checks the in-memory settings record by starting from a default AppSettings, changing fields
// directly, calling one of its repair, toggle or reset methods, and comparing the result with
// literals or an untouched default. Shortcut texts come from a cache inside the record, so the
// order of writes, rebuilds and reads matters there. Panel and top-bar lists are repaired in place
// by their Ensure methods. Within a test the same record is usually carried through several steps,
// so later expectations depend on earlier changes. The theme test works on a process-wide
// singleton instead.
TEST(Hotkeys, DefaultTexts) {
    const AppSettings s;
    const struct {
        HotkeyAction a;
        const char* text;
    } table[] = {
        {SelectEdgeRing, "Unbound"},      {CompleteSeamLoops, "Unbound"},
        {ToggleLiveSLIM, "Shift+Space"},  {OpenSettings, "Ctrl+,"},
        {SendToBlender, "Ctrl+Shift+~"},  {ResetUV, "Ctrl+Backspace"},
        {FlipConstraintOrientation, "Shift+Alt+X"}, {ZoomIn, "KeypadAdd"},
        {ModeVertex, "1"},                {ViewBack, "Ctrl+Keypad1"},
        {ResetView2D, "Home"},            {BrushRadiusDecrease, "LeftBracket"},
    };
    for (const auto& row : table) EXPECT_EQ(s.GetKeyStr(row.a), row.text) << kHotkeyKeyNames[row.a];
    // HotkeyAction_Count is one past the last action. Indices outside the table on either side
    // give an empty text, which differs from "Unbound" for a real action without a key.
    EXPECT_EQ(s.GetKeyStr(HotkeyAction_Count), "");
    EXPECT_EQ(s.GetKeyStr(static_cast<HotkeyAction>(-1)), "");
    EXPECT_STREQ(s.hotkey_display_names[Unwrap], "Unwrap (Conformal LSCM)");
    EXPECT_STREQ(GetHotkeyActionKeyName(CompleteSeamLoops), "CompleteSeamLoops");
}

TEST(Hotkeys, NoTwoDefaultsCollide) {
    const AppSettings s;
    for (int i = 0; i < kHotkeyActionCount; ++i)
        for (int j = i + 1; j < kHotkeyActionCount; ++j) {
            // Key 0 means unbound. Several actions start that way and would compare equal to each
            // other, so they are left out of the collision check.
            if (s.hotkeys[i].key != 0) {
                EXPECT_FALSE(s.hotkeys[i] == s.hotkeys[j]) << i << " " << j;
            }
        }
}

TEST(Hotkeys, OperatorIds) {
    // The count is pinned, so adding or removing an operator id means updating this number.
    EXPECT_EQ(OperatorIdCount(), 71);
    for (int i = 0; i < OperatorIdCount(); ++i) {
        HotkeyAction want, got;
        const std::string_view id = OperatorIdAt(i, &want);
        ASSERT_TRUE(AppSettings::TryMapOpIdToHotkeyAction(id, got)) << id;
        EXPECT_EQ(got, want);
    }
    // Starting from an action that "pack" does not map to shows that the lookup really wrote its
    // output.
    HotkeyAction a = ModeEdge;
    EXPECT_TRUE(AppSettings::TryMapOpIdToHotkeyAction("pack", a));
    EXPECT_EQ(a, PackIslands);
    // The mapping is many-to-one: the draft operator shares its action, and so its shortcut, with
    // the normal one.
    EXPECT_TRUE(AppSettings::TryMapOpIdToHotkeyAction("pack_draft", a));
    EXPECT_EQ(a, PackIslands);
    // Ids must match exactly: a different case, a trailing space, a prefix and an empty id all
    // fail, and a failed lookup leaves the output argument as it was.
    for (const char* bad : {"Pack", "pack ", "pac", ""}) {
        a = ModeEdge;
        EXPECT_FALSE(AppSettings::TryMapOpIdToHotkeyAction(bad, a));
        EXPECT_EQ(a, ModeEdge);
    }
}

TEST(Hotkeys, ShortcutTextPrecedence) {
    AppSettings s;
    EXPECT_EQ(s.GetActionHotkeyStr("unwrap", "X"), "U");
    // A mapped action wins over the fallback even when it has no key, so the result is "Unbound"
    // and not "X". The fallback appears for ids without a mapping, such as select_similar below.
    EXPECT_EQ(s.GetActionHotkeyStr("complete_seams", "X"), "Unbound");
    EXPECT_EQ(s.GetActionHotkeyStr("select_similar", "X"), "X");
    EXPECT_EQ(s.GetActionHotkeyStr(nullptr, nullptr), "");
    EXPECT_EQ(s.GetActionHotkeyStr("", "Y"), "Y");
    // An override with key 0 counts as absent even with Ctrl set, so the text falls through to the
    // action's own "U".
    s.op_hotkeys["unwrap"] = KeyBind{0, true, false, false};
    EXPECT_EQ(s.GetActionHotkeyStr("unwrap", "X"), "U");
    s.op_hotkeys["unwrap"] = KeyBind{J, true, false, false};
    EXPECT_EQ(s.GetActionHotkeyStr("unwrap", "X"), "Ctrl+J");
    s.op_hotkeys["select_similar"] = KeyBind{Y, false, false, true};
    EXPECT_EQ(s.GetActionHotkeyStr("select_similar", "X"), "Alt+Y");
    // The cache is stale until rebuilt.
    s.hotkeys[Undo] = KeyBind{Q, false, false, false};
    EXPECT_EQ(s.GetKeyStr(Undo), "Ctrl+Z");
    s.RebuildKeyStrCache();
    EXPECT_EQ(s.GetKeyStr(Undo), "Q");
    // The reset refreshes the cached texts itself, with no separate rebuild call. It leaves the
    // per-operator overrides alone, so both entries added above remain.
    s.ResetDefaultHotkeys();
    EXPECT_EQ(s.GetKeyStr(Undo), "Ctrl+Z");
    EXPECT_EQ(s.op_hotkeys.size(), 2u);
}

TEST(CameraMouse, SlotsAndHints) {
    AppSettings s;
    // Addresses are compared because the getter must return the stored slot itself. Slot 9 doubles
    // as the target for any index outside 0..9.
    EXPECT_EQ(&s.GetCameraMouseBind(-1), &s.cam_mouse[9]);
    EXPECT_EQ(&s.GetCameraMouseBind(9), &s.cam_mouse[9]);
    EXPECT_EQ(&s.GetCameraMouseBind(100), &s.cam_mouse[9]);
    EXPECT_EQ(&s.GetCameraMouseBind(8), &s.cam_mouse[8]);
    const char* shown[10] = {"MMB", "Alt+LMB", "Shift+MMB", "Disabled", "Ctrl+MMB",
                             "Disabled", "MMB", "Alt+LMB", "Ctrl+MMB", "Disabled"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.cam_mouse[i].ToString(), shown[i]) << i;
    // The 3D hint is built from slots 0 (orbit), 2 (pan) and 4 (zoom). While wheel zoom is
    // enabled, "Wheel" takes the place of the slot 4 binding.
    EXPECT_EQ(s.GetCamera3DHintString(), "MMB: Orbit | Shift+MMB: Pan | Wheel: Zoom");
    s.cam_wheel_zoom_enabled = false;
    EXPECT_EQ(s.GetCamera3DHintString(), "MMB: Orbit | Shift+MMB: Pan | Ctrl+MMB: Zoom");
    s.cam_wheel_zoom_enabled = true;
    // A disabled slot drops its whole part, separator included.
    s.cam_mouse[0].button = -1;
    EXPECT_EQ(s.GetCamera3DHintString(), "Shift+MMB: Pan | Wheel: Zoom");
    s.cam_mouse[2].button = -1;
    // Button 7 is not a usable button, so it counts as disabled just like -1.
    s.cam_mouse[4].button = 7;
    s.cam_wheel_zoom_enabled = false;
    // Slots 1 and 3 are bound here, yet the hint still reports no navigation: these alternative
    // bindings do not feed it.
    s.cam_mouse[1] = {0, false, false, false};
    s.cam_mouse[3] = {1, false, false, false};
    EXPECT_EQ(s.GetCamera3DHintString(), "Camera Nav Disabled");
}

std::vector<std::string> Ids(const AppSettings& s) {
    std::vector<std::string> ids;
    for (const auto& p : s.shelf_panels) ids.push_back(p.id);
    return ids;
}

TEST(ShelfPanels, CompletionAndMigration) {
    const std::vector<AppSettings::ShelfPanelConfig> defaults = DefaultShelfPanels();
    ASSERT_EQ(defaults.size(), 16u);
    AppSettings s;
    s.shelf_panels.clear();
    s.EnsureShelfPanelsInitialized(false, "");
    EXPECT_EQ(s.shelf_panels, defaults);

    // The only stored entry has an unknown id. Once it is dropped the list is rebuilt in full and
    // equals the defaults.
    s.shelf_panels = {{"relax_axis", "x", "unwrap", true, false}};
    s.EnsureShelfPanelsInitialized(false, "");
    EXPECT_EQ(s.shelf_panels, defaults);

    // Completion puts the missing sections around the stored ones: packing moves from index 1 to
    // its default index 6 and keeps its open and detached flags.
    s.shelf_panels = {{"seams", "Seams", "unwrap", true, false}, {"packing", "P", "packing", false, true}};
    s.EnsureShelfPanelsInitialized(false, "");
    ASSERT_EQ(s.shelf_panels.size(), 16u);
    EXPECT_FALSE(s.shelf_panels[6].open);
    EXPECT_TRUE(s.shelf_panels[6].detached);

    s.shelf_panels = defaults;
    s.shelf_panels.pop_back();  // custom_shelf missing
    s.shelf_panels[13].tab = "metrics";      // view_overlays in metrics
    s.shelf_panels[12].tab = "packing";      // texel_density moved by the user
    s.shelf_panels[0].title = "Edited";
    // This insertion comes last because it shifts the indices used above. Dropping the entry again
    // puts auto_seams back at 0 and the other two at 12 and 13.
    s.shelf_panels.insert(s.shelf_panels.begin(), {"my_own", "Mine", "unwrap", true, false});
    s.EnsureShelfPanelsInitialized(false, "");
    EXPECT_EQ(s.shelf_panels.back().id, "custom_shelf");
    // An id that names no section would draw an empty card: it is dropped.
    ASSERT_EQ(s.shelf_panels.size(), 16u);
    EXPECT_EQ(s.shelf_panels[0].id, "auto_seams");
    // Titles are taken from the defaults, so a stored edit does not survive.
    EXPECT_EQ(s.shelf_panels[0].title, "Auto Seams");
    // view_overlays is moved out of the metrics tab, while the user's own move of texel_density to
    // packing is respected.
    EXPECT_EQ(s.shelf_panels[13].tab, "view_tools");
    EXPECT_EQ(s.shelf_panels[12].tab, "packing");
}

TEST(ShelfPanels, TabResetMovesSectionsBack) {
    AppSettings s;
    // The user dragged similar_stack to unwrap; resetting packing brings it
    // back instead of holding it twice.
    s.shelf_panels[7].tab = "unwrap";
    // With true, the named tab is reset: its entries and any of its default sections found
    // elsewhere are removed, then the defaults are appended at the end. Here 16 - 3 - 1 + 4 = 16.
    s.EnsureShelfPanelsInitialized(true, "packing");
    std::vector<std::string> ids = Ids(s);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "similar_stack"), 1);
    EXPECT_EQ(s.shelf_panels.size(), 16u);
    const std::vector<std::string> tail(ids.end() - 4, ids.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"packing", "similar_stack", "manual_snap_bake", "island_locking"}));
    // A tab without default sections: its entries go, nothing comes.
    s.shelf_panels.push_back({"x", "X", "odd", true, false});
    s.EnsureShelfPanelsInitialized(true, "odd");
    EXPECT_EQ(s.shelf_panels.size(), 16u);
    // A forced reset with an empty tab name replaces the whole list.
    s.EnsureShelfPanelsInitialized(true, "");
    EXPECT_EQ(s.shelf_panels, DefaultShelfPanels());
}

TEST(TopBar, OrderToggleReset) {
    AppSettings s;
    // Group ids run from 0 to 8. In the first row the second 5, 12 and -1 are dropped, leaving 5,
    // 3, and the absent groups follow in ascending order.
    const struct {
        std::vector<int> in, out;
    } table[] = {
        {{5, 5, 12, -1, 3}, {5, 3, 0, 1, 2, 4, 6, 7, 8}},
        {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{3, 1}, {3, 1, 0, 2, 4, 5, 6, 7, 8}},
    };
    for (const auto& row : table) {
        s.tb_grp_order = row.in;
        s.EnsureTopBarOrderValid();
        EXPECT_EQ(s.tb_grp_order, row.out);
    }
    s.ToggleTopBarGroupItem(2, "weld");
    EXPECT_TRUE(s.IsInTopBarGroup(2, "weld"));
    s.ToggleTopBarGroupItem(2, "weld");
    EXPECT_TRUE(s.tb_grp_extra[2].empty());
    // Group 8 keeps its items in top_bar_custom_items and not in tb_grp_extra[8], which stays
    // empty below.
    s.ToggleTopBarGroupItem(8, "pack");  // present: removed, then appended at the end
    s.ToggleTopBarGroupItem(8, "pack");
    EXPECT_EQ(s.top_bar_custom_items.back(), "pack");
    EXPECT_EQ(s.top_bar_custom_items.size(), 5u);
    // Group numbers outside 0..8 are ignored by the toggle and report no membership.
    s.ToggleTopBarGroupItem(9, "a");
    s.ToggleTopBarGroupItem(-1, "a");
    EXPECT_FALSE(s.IsInTopBarGroup(9, "a"));
    EXPECT_FALSE(s.IsInTopBarGroup(-1, "a"));
    EXPECT_TRUE(s.tb_grp_extra[8].empty());
    s.ToggleTopBarGroupItem(0, "unwrap");
    s.tb_grp_vis[5] = true;
    s.tb_grp_customized[4] = true;
    s.tb_grp_order = {8, 7, 6, 5, 4, 3, 2, 1, 0};
    // The reset covers order, visibility and extra items, but the customized flag of group 4
    // survives it.
    s.ResetTopBarLayout();
    EXPECT_EQ(s.tb_grp_order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(s.tb_grp_vis[5]);
    EXPECT_TRUE(s.tb_grp_extra[0].empty());
    EXPECT_TRUE(s.tb_grp_customized[4]);
    EXPECT_TRUE(s.IsInTopBarGroup(8, "pack"));
}

TEST(CategoryReset, EachCategory) {
    const AppSettings d;
    AppSettings s;
    s.nav_pan_sensitivity = 2.5f;
    s.hotkeys[Undo] = KeyBind{Q, false, false, false};
    s.pack_time_limit_sec = 30.0f;
    s.op_hotkeys["select_similar"] = KeyBind{Y, false, false, false};
    s.cam_mouse[0].button = 1;
    s.rebind_mouse_slot = 3;
    s.rebind_hotkey_index = 7;
    // Category 0 restores navigation, action hotkeys and mouse slots, and ends a pending mouse
    // capture. The pending hotkey index, the operator overrides and the packing time limit keep
    // their values.
    s.ResetCategoryDefaults(0);
    EXPECT_EQ(s.nav_pan_sensitivity, d.nav_pan_sensitivity);
    EXPECT_EQ(s.hotkeys[Undo], d.hotkeys[Undo]);
    EXPECT_EQ(s.GetKeyStr(Undo), "Ctrl+Z");
    EXPECT_EQ(s.pack_time_limit_sec, 30.0f);
    EXPECT_EQ(s.op_hotkeys.size(), 1u);
    EXPECT_EQ(s.cam_mouse[0], d.cam_mouse[0]);
    EXPECT_EQ(s.rebind_mouse_slot, -1);
    EXPECT_EQ(s.rebind_hotkey_index, 7);

    s.custom_font_path = "/x.ttf";
    s.theme_config_version = 1;
    s.theme_overrides["accent_primary"] = "1";
    s.col_wireframe = ImVec4(1, 1, 1, 1);
    // Besides restoring the theme fields, this reset leaves font_rebuild_pending set, since the
    // font path has changed.
    s.ResetCategoryDefaults(1);
    EXPECT_EQ(s.theme_config_version, 2);
    EXPECT_EQ(s.active_theme_template, "Plyra Dark");
    EXPECT_TRUE(s.custom_font_path.empty());
    EXPECT_TRUE(s.font_rebuild_pending);
    EXPECT_TRUE(s.theme_overrides.empty());

    s.auto_seam.coneDeg = 60.0f;
    s.bleed_texture_res = 512;
    // auto_seam does not belong to this category: the cone angle stays at 60 while the texture
    // size returns to 2048.
    s.ResetCategoryDefaults(3);
    EXPECT_EQ(s.bleed_texture_res, 2048u);
    EXPECT_EQ(s.auto_seam.coneDeg, 60.0f);

    s.welcome_completed = true;
    s.quick_favs = {"a"};
    s.shelf_panels.resize(3);
    s.col_checker_a = ImVec4(0, 0, 0, 0);
    s.udim_move_step_u = 3.0f;
    s.show_outliner = true;
    s.tb_grp_order = {8, 0, 1, 2, 3, 4, 5, 6, 7};
    // Running every category in turn shows which fields belong to none of them: welcome state,
    // favourites, panels, top-bar order and the others expected unchanged below. The checker
    // colour is restored.
    for (int c = 0; c < 6; ++c) s.ResetCategoryDefaults(c);
    EXPECT_TRUE(s.welcome_completed);
    EXPECT_EQ(s.quick_favs, std::vector<std::string>{"a"});
    EXPECT_EQ(s.shelf_panels.size(), 3u);
    EXPECT_EQ(s.col_checker_a.x, d.col_checker_a.x);
    EXPECT_EQ(s.col_checker_a.w, d.col_checker_a.w);
    EXPECT_EQ(s.udim_move_step_u, 3.0f);
    EXPECT_TRUE(s.show_outliner);
    EXPECT_EQ(s.tb_grp_order[0], 8);
    EXPECT_EQ(s.auto_seam.coneDeg, 60.0f);
    EXPECT_EQ(s.op_hotkeys.size(), 1u);

    s.compute_backend_mode = 2;
    s.texture_preview_max_res = 512;
    // The texture cap and the compute backend belong to different categories, 4 and 5, so each
    // reset must leave the other's field alone.
    s.ResetCategoryDefaults(4);
    EXPECT_EQ(s.texture_preview_max_res, 0);
    EXPECT_EQ(s.compute_backend_mode, 2);
    s.ResetCategoryDefaults(5);
    EXPECT_EQ(s.compute_backend_mode, 0);
    s.nav_pan_sensitivity = 2.0f;
    // Category numbers outside 0..5 change nothing.
    s.ResetCategoryDefaults(6);
    s.ResetCategoryDefaults(-1);
    EXPECT_EQ(s.nav_pan_sensitivity, 2.0f);
}

TEST(Theme, PackAndTokens) {
    // Red sits in the lowest byte and alpha in the highest.
    EXPECT_EQ(ui::PackRGBA8(ImVec4(1, 0, 0, 1)), 0xFF0000FFu);
    // Channels are clamped to 0..1 before scaling: 2 becomes 0xFF and -1 becomes 0. The half value
    // gives 127.5, which rounds up to 0x80.
    EXPECT_EQ(ui::PackRGBA8(ImVec4(2, -1, 0.5f, 0)), 0x008000FFu);
    ui::ThemeManager& tm = ui::ThemeManager::Instance();
    for (const char* t : {"toast_bg", "toast_border", "status_warning", "accent_primary", "text_secondary",
                          "text_primary", "badge_bg", "badge_text", "accent_secondary", "uv_canvas_bg",
                          "border", "uv_fill_unselected", "uv_wire_unselected", "uv_wire_selected",
                          "uv_island_border", "uv_constraint_v", "status_error", "text_disabled",
                          "uv_fill_selected", "icon_active", "uv_bleed_band"})
        EXPECT_TRUE(tm.HasToken(t)) << t;
    // A failed apply keeps the active template. As the manager is shared, the name below also
    // relies on no earlier test in the process leaving another template active.
    EXPECT_FALSE(tm.ApplyTemplate("Nope"));
    EXPECT_EQ(tm.ActiveTemplateName(), "Plyra Dark");
}

}  // namespace
}  // namespace vesk_uv
