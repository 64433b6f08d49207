// Fuzz target of the settings file reader: the input is a settings file read
// into a fresh record from a path other than the default one (the user's
// configuration folder is a scratch folder). Any bytes load as far as they
// go, and what loaded saves and loads again to the same file: the record the
// reader builds is always one the writer can state.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/io/fuzz_scratch.h"
#include "ui/settings/app_settings.h"

namespace {

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void UseScratchConfig(const std::filesystem::path& root) {
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& root = plyra_fuzz::Scratch::Root(UseScratchConfig);
    const std::filesystem::path file = root / "input.ini";
    plyra_fuzz::Scratch::Write(file, data, size);
    vesk_uv::AppSettings first;
    if (!first.LoadFromFile(file.string())) std::abort();
    const std::filesystem::path saved = root / "saved.ini";
    if (!first.SaveToFile(saved.string())) std::abort();
    const std::string text = Slurp(saved);
    vesk_uv::AppSettings second;
    if (!second.LoadFromFile(saved.string()) || !second.SaveToFile(saved.string())) std::abort();
    if (Slurp(saved) != text) std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include <vector>

#include "tests/io/fuzz_seeds.h"

// The file of the default record, and lines of the kinds a user's file holds
// after years of versions: old keys, colours, key bindings, panel lists.
std::vector<std::string> FuzzSeeds() {
    const std::filesystem::path& root = plyra_fuzz::Scratch::Root(UseScratchConfig);
    const vesk_uv::AppSettings defaults;
    if (!defaults.SaveToFile((root / "default.ini").string())) std::abort();
    const std::string whole = Slurp(root / "default.ini");
    return {whole,
            whole.substr(0, whole.size() / 2),
            "# Plyra User Settings\nhotkey_version=1\ntheme_override_accent_primary=#ff8000\n"
            "pack_resolution=-5\npack_padding=1e40\nui_scale=nan\nfont_size=0\nhotkey_unwrap=Ctrl+Shift+U\n"
            "shelf_panels=Unwrap:1:0|Pack:0:1|Bogus:x:y\nmouse_orbit=Alt+LMB\r\nunknown_key=1\n=\nno equals\n"};
}
#endif
