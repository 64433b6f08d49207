#include "ui/custom_ui.h"

#include "diag/user_paths.h"
#include "ui/app_settings.h"

namespace vesk_uv::CustomUI {

bool LoadCustomUI(AppSettings& settings, const char* path) {
    (void)path;
    return settings.LoadFromFile(plyra::GetSettingsPathUtf8());
}

void SaveCustomUI(const AppSettings& settings, const char* path) {
    (void)path;
    settings.SaveToFile(plyra::GetSettingsPathUtf8());
}

void ResetCustomUI(AppSettings& settings) {
    settings.custom_shelf_items = {"pack",     "unwrap",    "reset_uv", "slim_relax", "cut_seam",
                                   "weld_seam", "hard_pin", "align_hv", "fit_01"};
    settings.SaveToFile(plyra::GetSettingsPathUtf8());
}

}  // namespace vesk_uv::CustomUI
