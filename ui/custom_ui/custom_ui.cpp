/*
 * Translates old ids to current ones and keeps the layout part of the settings record in step with
 * the settings file. Loading goes through a temporary record and copies over just the layout
 * fields, while saving and resetting hand the whole live record to the file writer.
 */
#include "ui/custom_ui/custom_ui.h"

#include <cstring>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"

namespace vesk_uv::CustomUI {
namespace {

struct LegacyId {
    const char* legacy;
    const char* current;
};

// No current id appears in the legacy column, so one lookup is enough and normalising twice
// changes nothing. Keep that true when adding a pair.
constexpr LegacyId kLegacyIds[] = {
    {"send_to_blender", "send_blender"},       {"mode_vertex", "mode_vert"},
    {"tool_live_wire", "tool_wire"},           {"tool_box_select", "tool_box"},
    {"tool_lasso_select", "tool_lasso"},       {"tool_paint_select", "tool_paint"},
    {"tool_relax_brush", "tool_rbrush"},       {"relax_hold_borders", "slim_relax_hold"},
    {"relax_h", "relax_u"},                    {"tool_target_weld", "tool_weld"},
};

}  // namespace

// The C-string result may point into id, so it is copied into the returned string while id is
// still alive.
std::string NormalizeId(const std::string& id) { return NormalizeIdCStr(id.c_str()); }

const char* NormalizeIdCStr(const char* id) {
    if (id == nullptr) return "";
    for (const LegacyId& alias : kLegacyIds)
        if (std::strcmp(alias.legacy, id) == 0) return alias.current;
    return id;
}

bool LoadCustomUI(AppSettings& settings, const char* path) {
    (void)path;
    // Only the UI layout comes back from the file: every other setting keeps
    // what the user changed since it was saved.
    AppSettings stored;
    // Returning before the first copy leaves the live settings untouched when the read fails.
    if (!stored.LoadFromFile(plyra::GetSettingsPathUtf8())) return false;
    settings.shelf_panels = stored.shelf_panels;
    settings.quick_favs = stored.quick_favs;
    settings.top_bar_custom_items = stored.top_bar_custom_items;
    settings.custom_shelf_items = stored.custom_shelf_items;
    settings.enable_ui_customize = stored.enable_ui_customize;
    settings.show_custom_shelf = stored.show_custom_shelf;
    settings.toolbar_icon_mode = stored.toolbar_icon_mode;
    settings.show_2d_toolbar = stored.show_2d_toolbar;
    settings.show_3d_toolbar = stored.show_3d_toolbar;
    settings.tb_grp_order = stored.tb_grp_order;
    // The three arrays are parallel: index g, 0 to 8, means the same group in each.
    for (int g = 0; g < 9; ++g) {
        settings.tb_grp_customized[g] = stored.tb_grp_customized[g];
        settings.tb_grp_vis[g] = stored.tb_grp_vis[g];
        settings.tb_grp_extra[g] = stored.tb_grp_extra[g];
    }
    return true;
}

bool SaveCustomUI(const AppSettings& settings, const char* path) {
    (void)path;
    return settings.SaveToFile(plyra::GetSettingsPathUtf8());
}

void ResetCustomUI(AppSettings& settings) {
    settings.custom_shelf_items = {"pack",     "unwrap",    "reset_uv", "slim_relax", "cut_seam",
                                   "weld_seam", "hard_pin", "align_hv", "fit_01"};
    settings.SaveToFile(plyra::GetSettingsPathUtf8());
}

}  // namespace vesk_uv::CustomUI
