// Fuzz target of the theme file reader that takes a path, as the user
// library and the import of a template read files: any bytes either give a
// template of finite values within the reader's bounds and a usable name, or
// fail with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/io/fuzz_scratch.h"
#include "tests/ui/theme/theme_template_checks.h"
#include "ui/theme/theme_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vesk_uv::ui::ThemeManager;
    const std::filesystem::path file = plyra_fuzz::Scratch::Root() / "input.ini";
    plyra_fuzz::Scratch::Write(file, data, size);
    vesk_uv::ui::ThemeTemplate t;
    std::string error;
    if (!ThemeManager::ReadThemeFile(file.string(), t, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    plyra_fuzz::CheckThemeTemplate(t);
    // What was read writes and reads back to the same template text.
    const std::string text = ThemeManager::FormatThemeText(t);
    vesk_uv::ui::ThemeTemplate again;
    if (!ThemeManager::ReadThemeText(text, file.string(), again, &error)) std::abort();
    if (ThemeManager::FormatThemeText(again) != text) std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include <vector>

#include "tests/io/fuzz_seeds.h"

std::vector<std::string> FuzzSeeds() {
    vesk_uv::ui::ThemeTemplate t;
    t.name = "Seed";
    const std::string whole = vesk_uv::ui::ThemeManager::FormatThemeText(t);
    return {whole, whole.substr(0, whole.size() / 3), std::string("\xEF\xBB\xBF") + whole,
            "name=\xC3\xA9t\xC3\xA9\x00hidden\nwindow_rounding=4\n#comment\n[section]\nborder=#00000000\n"};
}
#endif
