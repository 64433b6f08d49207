#pragma once
// What every template a theme reader gives must hold, for the fuzz targets
// of both readers: finite metrics within the reader's bounds, colours in
// 0..1, and a name.
#include <cmath>
#include <cstdlib>

#include "ui/theme/theme_manager.h"

namespace plyra_fuzz {

inline void CheckThemeTemplate(const vesk_uv::ui::ThemeTemplate& t) {
    for (size_t i = 0; i < vesk_uv::ui::kThemeMetricCount; ++i)
        if (!std::isfinite(t.metrics.At(i)) || t.metrics.At(i) < 0.0f || t.metrics.At(i) > 16.0f) std::abort();
    for (size_t i = 0; i < vesk_uv::ui::kThemeTokenCount; ++i) {
        const ImVec4& c = t.palette.At(i);
        for (float v : {c.x, c.y, c.z, c.w})
            if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
    if (t.name.empty() || t.name.size() > vesk_uv::ui::ThemeManager::kMaxTemplateNameBytes) std::abort();
}

}  // namespace plyra_fuzz
