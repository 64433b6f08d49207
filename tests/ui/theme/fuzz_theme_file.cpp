// Fuzz target of the theme file reader and the colour text parser: any
// bytes either fill a template of finite values within the reader's bounds
// or fail with a message; a parsed colour is always finite and in 0..1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/ui/theme/theme_template_checks.h"
#include "ui/theme/theme_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vesk_uv::ui::ThemeManager;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk_uv::ui::ThemeTemplate t;
    std::string error;
    if (ThemeManager::ReadThemeText(text, "/fuzz/input.ini", t, &error)) {
        plyra_fuzz::CheckThemeTemplate(t);
    } else if (error.empty()) {
        std::abort();
    }
    ImVec4 c(2, 2, 2, 2);
    if (ThemeManager::ParseColorString(text, c)) {
        for (float v : {c.x, c.y, c.z, c.w})
            if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include <vector>

#include "tests/io/fuzz_seeds.h"

std::vector<std::string> FuzzSeeds() {
    vesk_uv::ui::ThemeTemplate t;
    t.name = "Seed";
    return {vesk_uv::ui::ThemeManager::FormatThemeText(t),
            "name=x\nwindow_rounding=40\npadding_scale=nan\nslider_accent=0.5, 0.25, 1\n",
            "accent_primary = #ff8000\r\nborder=#1234567\nbutton_bg=1e39,inf,-0,2\n",
            "#FFFFFFFF",
            "0.1,0.2,0.3,0.4"};
}
#endif
