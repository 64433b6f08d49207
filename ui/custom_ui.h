#pragma once
// The custom UI's layout in the settings file: the custom shelf and the
// top-bar pins live in the settings record, so saving and loading the
// layout are writes and reads of that file.

#include <string>

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::CustomUI {

// The current id for an id of older settings files and layouts ("mode_vertex"
// -> "mode_vert", "relax_h" -> "relax_u", ...); every other id unchanged.
std::string NormalizeId(const std::string& id);
// The same for a C string: the argument itself when no alias applies, an
// empty string (never null) for null.
const char* NormalizeIdCStr(const char* id);

// Both ignore `path` (the layout has no file of its own) and use the
// settings file; Load takes only the layout fields from it (shelf panels,
// favourites, top-bar groups and pins, custom shelf, toolbar switches) and
// returns whether it was read.
bool LoadCustomUI(AppSettings& settings, const char* path);
void SaveCustomUI(const AppSettings& settings, const char* path);
// The starter set of the custom shelf, written to the settings file.
void ResetCustomUI(AppSettings& settings);

}  // namespace vesk_uv::CustomUI
