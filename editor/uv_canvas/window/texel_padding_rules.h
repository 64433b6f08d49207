#pragma once
// The small number rules of the texel-density and padding controls: which
// resolution preset a size shows as, the texel-density units, the nominal
// padding choices and the texture side limits.

#include <algorithm>
#include <cstdint>

namespace plyra::texel {

inline constexpr uint32_t kPresetResolutions[5] = {512, 1024, 2048, 4096, 8192};
inline constexpr uint32_t kNominalPaddings[7] = {2, 4, 8, 16, 32, 64, 128};

// The preset index of a square preset size, else 5 ("Custom"); the custom
// flag keeps "Custom" shown whatever the size.
inline int ResolutionComboIndex(uint32_t width, uint32_t height, bool customShown) {
    if (customShown || width != height) return 5;
    for (int i = 0; i < 5; ++i)
        if (kPresetResolutions[i] == width) return i;
    return 5;
}

inline uint32_t ClampTextureSide(int side) { return uint32_t(std::clamp(side, 64, 16384)); }

// Units: 0 texels per centimetre, 1 per metre, 2 per inch; anything else
// shows as per centimetre.
inline int ShownUnit(int unitMode) { return unitMode == 1 || unitMode == 2 ? unitMode : 0; }
inline float UnitFactor(int unit) { return unit == 1 ? 100.0f : unit == 2 ? 2.54f : 1.0f; }
inline const char* UnitName(int unit) { return unit == 1 ? "tx/m" : unit == 2 ? "tx/in" : "tx/cm"; }
// A typed value in the shown unit back to texels per centimetre, kept in
// [0.05, 4096].
inline float TexelsPerCmFromShown(float shown, int unit) {
    const float v = shown / UnitFactor(ShownUnit(unit));
    if (!(v > 0.05f)) return 0.05f;
    return std::min(v, 4096.0f);
}

// The nominal padding combo's item; an unlisted value (0 included) shows
// the 16-pixel item.
inline int NominalPaddingComboIndex(uint32_t padding) {
    for (int i = 0; i < 7; ++i)
        if (kNominalPaddings[i] == padding) return i;
    return 3;
}

}  // namespace plyra::texel
