/*
 * Maps ids from older layouts to current ones through a fixed table, and passes the settings
 * record to and from the settings file. Both forms of the id lookup end in the same table scan,
 * and loading, saving and resetting each ask for the file's location when called.
 */
#include "ui/custom_ui.h"

#include <cstring>

#include "diag/user_paths.h"
#include "ui/app_settings.h"

namespace vesk_uv::CustomUI {
namespace {

struct LegacyId {
    const char* legacy;
    const char* current;
};

constexpr LegacyId kLegacyIds[] = {
    {"send_to_blender", "send_blender"},       {"mode_vertex", "mode_vert"},
    {"tool_live_wire", "tool_wire"},           {"tool_box_select", "tool_box"},
    {"tool_lasso_select", "tool_lasso"},       {"tool_paint_select", "tool_paint"},
    {"tool_relax_brush", "tool_rbrush"},       {"relax_hold_borders", "slim_relax_hold"},
    {"relax_h", "relax_u"},                    {"tool_target_weld", "tool_weld"},
};

}  // namespace

std::string NormalizeId(const std::string& id) { return NormalizeIdCStr(id.c_str()); }

// The result is either a string literal or the argument pointer itself, so it may last only as
// long as the caller's buffer. Nothing is allocated and the caller frees nothing.
const char* NormalizeIdCStr(const char* id) {
    if (id == nullptr) return "";
    for (const LegacyId& alias : kLegacyIds)
        if (std::strcmp(alias.legacy, id) == 0) return alias.current;
    return id;
}

bool LoadCustomUI(AppSettings& settings, const char* path) {
    (void)path;
    return settings.LoadFromFile(plyra::GetSettingsPathUtf8());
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
