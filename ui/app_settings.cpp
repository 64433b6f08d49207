// Reading and writing the settings file.
#include "ui/app_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vesk_uv {

namespace {

// Parses the longest numeric prefix, so "1.5x" gives 1.5. Text with no number, and "inf", "nan" or
// an overflowing value, give def; a NaN let through here would pass std::clamp unchanged.
float ReadFloat(const std::string& v, float def) {
    const char* s = v.c_str();
    char* end = nullptr;
    const float f = std::strtof(s, &end);
    return (end == s || !std::isfinite(f)) ? def : f;
}

// Decimal only, and trailing text is ignored: "40abc" gives 40, while "abc" or an empty value
// gives def.
int ReadInt(const std::string& v, int def) {
    const char* s = v.c_str();
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (end == s || n < -2147483647L - 1 || n > 2147483647L) return def;
    return static_cast<int>(n);
}

std::string FloatText(float f) {
    std::ostringstream o;
    o << static_cast<double>(f);
    return o.str();
}

}  // namespace

// Each parser gets the field's present value as its fallback, so a missing key or unreadable value
// leaves that field as it was. A repeated key takes its last readable value. Keys must match
// exactly, with no spaces trimmed: "ui_scale =2" is skipped. For switches any nonzero number means
// true.
bool AppSettings::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string val = line.substr(eq + 1);
        if (key == "compute_backend_mode") compute_backend_mode = ReadInt(val, compute_backend_mode);
        else if (key == "renderer_backend_mode") renderer_backend_mode = ReadInt(val, renderer_backend_mode);
        else if (key == "ui_scale") ui_scale = ReadFloat(val, ui_scale);
        else if (key == "font_size") font_size = ReadFloat(val, font_size);
        else if (key == "welcome_completed") welcome_completed = ReadInt(val, welcome_completed) != 0;
        else if (key == "auto_save_settings_on_exit")
            auto_save_settings_on_exit = ReadInt(val, auto_save_settings_on_exit) != 0;
        else if (key == "idle_throttle_enabled") idle_throttle_enabled = ReadInt(val, idle_throttle_enabled) != 0;
        else if (key == "undo_history_limit") undo_history_limit = ReadInt(val, undo_history_limit);
        else if (key == "bridge_auto_sync_enabled")
            bridge_auto_sync_enabled = ReadInt(val, bridge_auto_sync_enabled) != 0;
    }
    // Clamping after the loop also covers fields the file did not mention. For example,
    // undo_history_limit=1000 ends as 200 and ui_scale=0.1 as 0.5.
    compute_backend_mode = std::clamp(compute_backend_mode, 0, 2);
    renderer_backend_mode = std::clamp(renderer_backend_mode, 0, 2);
    ui_scale = std::clamp(ui_scale, 0.5f, 3.0f);
    font_size = std::clamp(font_size, 10.0f, 30.0f);
    undo_history_limit = std::clamp(undo_history_limit, 4, 200);
    return true;
}

bool AppSettings::SaveToFile(const std::string& path) const {
    std::ostringstream o;
    o << "# Plyra User Settings\n";
    o << "compute_backend_mode=" << compute_backend_mode << "\n";
    o << "renderer_backend_mode=" << renderer_backend_mode << "\n";
    o << "ui_scale=" << FloatText(ui_scale) << "\n";
    o << "font_size=" << FloatText(font_size) << "\n";
    o << "welcome_completed=" << (welcome_completed ? 1 : 0) << "\n";
    o << "auto_save_settings_on_exit=" << (auto_save_settings_on_exit ? 1 : 0) << "\n";
    o << "idle_throttle_enabled=" << (idle_throttle_enabled ? 1 : 0) << "\n";
    o << "undo_history_limit=" << undo_history_limit << "\n";
    o << "bridge_auto_sync_enabled=" << (bridge_auto_sync_enabled ? 1 : 0) << "\n";
    const std::string text = o.str();
    // A full disk must not leave a cut-off settings file behind.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing pushes buffered bytes out now, so a failed write shows in the stream state
        // before the old file is replaced.
        out.flush();
        if (!out) {
            // Windows refuses to delete a file that is still open this way, so the stream closes
            // first.
            out.close();
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    // The inner scope has closed the stream by now. The temporary name is the target plus a
    // suffix, which keeps both in one directory, and rename replaces an existing target.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace vesk_uv
