// Theme template files, the colour text syntax and the user template library
// in the themes folder.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <locale>
#include <sstream>
#include <system_error>

#include "diag/user_paths.h"
#include "platform/platform_atomic_file.h"
#include "platform/platform_io.h"
#include "platform/platform_shell_open.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

namespace fs = std::filesystem;

namespace {

std::string PathToString(const fs::path& p) { return plyra::PathToUtf8(p); }

// Files from elsewhere above this size are refused unread: a template is
// a few kilobytes.
constexpr std::uintmax_t kMaxThemeFileBytes = 1u << 20;

// The three tables and ThemeStyleMetrics::At share one index, so a metric must be added or moved
// in all of them together. Index 7, for example, is padding_scale with the range 0.6 to 1.8.
const char* const kMetricKeys[kThemeMetricCount] = {"window_rounding", "child_rounding", "frame_rounding",
                                                    "popup_rounding",  "tab_rounding",   "window_border",
                                                    "frame_border",    "padding_scale"};
const float kMetricMin[kThemeMetricCount] = {0, 0, 0, 0, 0, 0, 0, 0.6f};
const float kMetricMax[kThemeMetricCount] = {16, 16, 12, 16, 12, 3, 3, 1.8f};

int FindMetric(std::string_view key) {
    for (size_t i = 0; i < kThemeMetricCount; ++i)
        if (key == kMetricKeys[i]) return static_cast<int>(i);
    return -1;
}

// Compares exact names against the built-in entries of `templates`, so that list must already be
// built.
bool IsBuiltinName(const ThemeManager& tm, std::string_view name) {
    for (const ThemeTemplate& b : tm.templates)
        if (b.builtin && b.name == name) return true;
    return false;
}

// Only A to Z change, whatever the locale, so ".INI" matches ".ini" and bytes of other characters
// stay as they are.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The name held by a template file, or nothing when it cannot be read.
bool NameInFile(const fs::path& p, std::string& name) {
    ThemeTemplate t;
    if (!ThemeManager::ReadThemeFile(PathToString(p), t)) return false;
    name = t.name;
    return true;
}

}  // namespace

// Reads a number at the start of `text` and ignores what follows it. On failure `out` and
// `consumed` are left alone, which lets callers keep a default.
bool ReadLeadingFloat(std::string_view text, float& out, size_t* consumed) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    size_t start = i;
    if (i < text.size() && text[i] == '+') {
        // from_chars takes no plus sign; a sign followed by another sign is
        // no number.
        ++start;
        if (start < text.size() && (text[start] == '-' || text[start] == '+')) return false;
    }
    float v = 0.0f;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    // from_chars ignores the locale, so the decimal sign is a point on every system. A value out
    // of range, such as 1e99, fails here; "inf" and "nan" parse but are refused by isfinite.
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(v)) return false;
    out = v;
    // Counted from the start of `text`, with white space and plus sign included: " +1.5px" gives
    // 5.
    if (consumed != nullptr) *consumed = static_cast<size_t>(ptr - text.data());
    return true;
}

// Accepts hex or a list of decimals and writes `out` only on success; ReadThemeText relies on this
// to keep the default colour for a bad value.
bool ThemeManager::ParseColorString(std::string_view text, ImVec4& out) {
    const std::string t = TrimAscii(text);
    if (t.empty()) return false;
    if (t[0] == '#') {
        const size_t n = t.size() - 1;
        if (n != 6 && n != 8) return false;
        // Alpha starts at 255, so six digits give an opaque colour: "#FF8000" becomes 1, 0.502, 0,
        // 1.
        unsigned char b[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < n / 2; ++i)
            if (!ParseHexByte(t.c_str() + 1 + 2 * i, b[i])) return false;
        out = ImVec4(b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f);
        return true;
    }
    // "%f,%f,%f,%f": white space before each number, none before a comma,
    // anything after the last number read ignored.
    float v[4] = {0, 0, 0, 1};
    std::string_view rest = t;
    int n = 0;
    while (n < 4) {
        size_t used = 0;
        if (!ReadLeadingFloat(rest, v[n], &used)) break;
        ++n;
        rest.remove_prefix(used);
        // The comma must follow the number directly: "0.2 ,0.4,0.6" stops after one number and is
        // refused below. With "0.2,0.4,0.6" the fourth value keeps its default alpha of 1.
        if (n == 4 || rest.empty() || rest[0] != ',') break;
        rest.remove_prefix(1);
    }
    if (n < 3) return false;
    // Decimals are fractions, not bytes: "255,128,0" is clamped to 1, 1, 0.
    out = ImVec4(std::clamp(v[0], 0.0f, 1.0f), std::clamp(v[1], 0.0f, 1.0f), std::clamp(v[2], 0.0f, 1.0f),
                 n == 4 ? std::clamp(v[3], 0.0f, 1.0f) : 1.0f);
    return true;
}

std::string ThemeManager::FormatHexRGBA(const ImVec4& c) {
    const uint32_t p = PackRGBA8(c);
    char buf[10];
    // Red sits in the lowest byte of the packed value and alpha in the highest. The buffer holds
    // '#', eight digits and the terminator, 10 bytes in all.
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", p & 0xFFu, (p >> 8) & 0xFFu, (p >> 16) & 0xFFu, p >> 24);
    return buf;
}

// Dots, path separators and non-ASCII bytes are dropped, so the result is a single file name
// without an extension: "My Theme!" gives "My_Theme". Different names can give the same result,
// which SaveAsNewTemplate has to sort out.
std::string ThemeManager::SanitizeFilename(std::string_view name) {
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 128 && std::isalnum(u)) out += c;
        else if (c == ' ') out += '_';
        else if (c == '-' || c == '_') out += c;
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "custom_theme" : out;
}

std::string ThemeManager::BoundedTemplateName(std::string_view name) {
    // A name is cut at its first NUL; without one, find returns npos and the whole name is kept.
    name = name.substr(0, name.find('\0'));
    if (name.size() > kMaxTemplateNameBytes) {
        size_t cut = kMaxTemplateNameBytes;
        // Back to the start of the character that would be split.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
        name = name.substr(0, cut);
    }
    // Trimming comes last because the cut may leave a space at the end.
    return TrimAscii(name);
}

bool ThemeManager::ReadThemeText(std::string_view text, const std::string& path, ThemeTemplate& out,
                                 std::string* error) {
    // Parsing starts from a default template, so a key that is missing or has a bad value keeps
    // its default. `out` is assigned only at the end, and a refused text leaves it unchanged.
    ThemeTemplate t;
    t.source_path = path;
    t.builtin = false;
    bool any = false, slider = false, check = false;
    const int slider_i = FindTokenIndex("slider_accent");
    const int check_i = FindTokenIndex("checkbox_check");
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view raw = text.substr(pos, nl - pos);
        // For the last line nl is the text's size, so pos ends one past it and the loop stops.
        pos = nl + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string line = TrimAscii(raw);
        // Section headers are skipped like comments: a key works in any section or in none.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        // Only the first '=' splits the line, so "name=a=b" names the template "a=b". When a key
        // is repeated, the last valid value wins.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = TrimAscii(std::string_view(line).substr(0, eq));
        const std::string value = TrimAscii(std::string_view(line).substr(eq + 1));
        if (key == "name") {
            t.name = BoundedTemplateName(value);
            any = true;
            continue;
        }
        if (const int m = FindMetric(key); m >= 0) {
            float v = 0.0f;
            if (!ReadLeadingFloat(value, v)) continue;
            // Out-of-range metrics are pulled in rather than refused: padding_scale=5 becomes 1.8.
            t.metrics.At(static_cast<size_t>(m)) = std::clamp(v, kMetricMin[m], kMetricMax[m]);
            any = true;
            continue;
        }
        if (const int ti = FindTokenIndex(key); ti >= 0) {
            if (!ParseColorString(value, t.palette.At(static_cast<size_t>(ti)))) continue;
            any = true;
            slider |= ti == slider_i;
            check |= ti == check_i;
        }
    }
    if (!any) {
        if (error) *error = "Theme file contains no valid theme keys: " + path;
        return false;
    }
    // A file that sets the slider accent but no check mark colour gets the accent for both. This
    // waits until all lines are read, since the two keys may come in either order.
    if (slider && !check) t.palette.checkbox_check = t.palette.slider_accent;
    // A file without a name takes its file name: "ocean.ini" gives "ocean".
    if (t.name.empty()) t.name = PathToString(fs::path(path).stem());
    out = std::move(t);
    return true;
}

bool ThemeManager::ReadThemeFile(const std::string& path, ThemeTemplate& out, std::string* error) {
    // Only a regular file is opened: a pipe or a device would hold the UI
    // thread until something writes into it, or never end.
    std::error_code ec;
    const fs::path p(path);
    const fs::file_status st = fs::status(p, ec);
    // A path that does not exist passes this test and is reported by the open below as a failed
    // open.
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
        if (error) *error = "Theme file is not a regular file: " + path;
        return false;
    }
    const int fd = plyra::platform::OpenFileForRead(path.c_str());
    if (fd == plyra::platform::kInvalidFile) {
        if (error) *error = "Failed to open theme file: " + path;
        return false;
    }
    const int64_t size = plyra::platform::FileSizeOf(fd);
    if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxThemeFileBytes) {
        plyra::platform::CloseFile(fd);
        if (error) *error = "Theme file is too large (over 1 MiB): " + path;
        return false;
    }
    // Read one byte past the size: a file that grew meanwhile is still bounded.
    std::string text(static_cast<size_t>(kMaxThemeFileBytes) + 1, '\0');
    size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until nothing more comes
    // or the buffer is full.
    while (got < text.size()) {
        const int64_t n = plyra::platform::ReadSome(fd, text.data() + got, text.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    plyra::platform::CloseFile(fd);
    text.resize(got);
    if (text.size() > kMaxThemeFileBytes) {
        if (error) *error = "Theme file is too large (over 1 MiB): " + path;
        return false;
    }
    return ReadThemeText(text, path, out, error);
}

std::string ThemeManager::FormatThemeText(const ThemeTemplate& t) {
    std::ostringstream os;
    // The classic locale writes 0.6 with a point and no digit grouping, which is the form
    // ReadLeadingFloat can read back.
    os.imbue(std::locale::classic());
    os << "# Plyra Theme Template\n[Theme]\nname=" << t.name << "\n\n[Style]\n";
    for (size_t i = 0; i < kThemeMetricCount; ++i) os << kMetricKeys[i] << '=' << t.metrics.At(i) << '\n';
    os << "\n[Colors]\n";
    size_t count = 0;
    const ThemeTokenInfo* rows = GetTokenTable(count);
    // Row i of the token table must describe colour i of the palette, as At(i) takes the same
    // index.
    for (size_t i = 0; i < count; ++i)
        os << rows[i].key << '=' << FormatHexRGBA(t.palette.At(i)) << '\n';
    return os.str();
}

bool ThemeManager::WriteThemeFile(const std::string& path, const ThemeTemplate& t, std::string* error) {
    std::error_code ec;
    const fs::path p(path);
    // An error in creating the folder is not reported here; it shows when the open fails.
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    const std::string text = FormatThemeText(t);
    plyra::platform::AtomicFileWriter w;
    std::string why;
    if (!w.Open(path, &why)) {
        if (error) *error = "Failed to open theme file for writing: " + path;
        return false;
    }
    // Commit runs only after the whole text was written.
    return w.Write(text.data(), text.size(), &why) && w.Commit(&why);
}

// Rebuilds `templates`, so pointers that FindTemplate returned earlier must not be used
// afterwards. The built-ins come first because IsBuiltinName checks the user names against them.
void ThemeManager::RefreshUserTemplates() {
    BuildBuiltinTemplates();
    const fs::path dir(ThemesDir());
    std::error_code ec;
    if (!fs::exists(dir, ec)) fs::create_directories(dir, ec);
    std::vector<ThemeTemplate> user;
    if (fs::is_directory(dir, ec)) {
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // A separate error code keeps a failed check of one entry from ending the loop, which
            // stops on `ec`.
            std::error_code e2;
            if (!it->is_regular_file(e2)) continue;
            if (LowerAscii(PathToString(it->path().extension())) != ".ini") continue;
            ThemeTemplate t;
            if (!ReadThemeFile(PathToString(it->path()), t)) continue;
            t.source_path = PathToString(it->path());
            t.builtin = false;
            if (t.name.empty()) t.name = PathToString(it->path().stem());
            // The suffix changes only the name in the list, not the file, and keeps lookups by
            // name from confusing the file with the built-in.
            if (IsBuiltinName(*this, t.name)) t.name += " (Custom)";
            user.push_back(std::move(t));
        }
    }
    // Names sort by byte value, so "Zinc" comes before "amber". Files with equal names keep the
    // order in which the folder listed them.
    std::stable_sort(user.begin(), user.end(),
                     [](const ThemeTemplate& a, const ThemeTemplate& b) { return a.name < b.name; });
    for (ThemeTemplate& t : user) templates.push_back(std::move(t));
}

bool ThemeManager::SaveAsNewTemplate(std::string_view name, std::string* error) {
    // This copy outlives the changes below: `name` may be a view of active_template or of an entry
    // that the refresh replaces.
    const std::string trimmed = TrimAscii(name);
    if (trimmed.empty()) {
        if (error) *error = "Template name cannot be empty.";
        return false;
    }
    if (IsBuiltinName(*this, trimmed)) {
        if (error) *error = "Cannot use the name of a built-in template.";
        return false;
    }
    // Names that sanitise alike share a file name: only the same template's
    // file is overwritten, another one's keeps its file and this name takes
    // the next free one.
    const fs::path dir(ThemesDir());
    const std::string stem = SanitizeFilename(trimmed);
    fs::path target = dir / (stem + ".ini");
    // "A B" and "A_B" both give A_B.ini, so the second one saved goes to A_B_2.ini. Saving "A B"
    // again finds its own name in the first file and reuses it.
    for (int n = 2;; ++n) {
        std::error_code ec;
        std::string held;
        if (!fs::exists(target, ec) || !NameInFile(target, held) || held == trimmed) break;
        target = dir / (stem + "_" + std::to_string(n) + ".ini");
    }
    ThemeTemplate t;
    t.name = trimmed;
    t.source_path = PathToString(target);
    t.builtin = false;
    t.palette = palette;
    t.metrics = metrics;
    if (!WriteThemeFile(t.source_path, t, error)) return false;
    // The saved values become the reference copies only after the file was written, so a failed
    // save leaves the active template as it was.
    active_template = trimmed;
    template_palette = palette;
    template_metrics = metrics;
    RefreshUserTemplates();
    ++version;
    return true;
}

// SaveAsNewTemplate stores the live palette and metrics, so the source's values are put there
// first. On failure the old values return; on success the duplicate stays as the active template.
bool ThemeManager::DuplicateTemplate(std::string_view source, std::string_view new_name, std::string* error) {
    const ThemeTemplate* src = FindTemplate(source);
    if (src == nullptr) {
        if (error) *error = "Source template not found.";
        return false;
    }
    const ThemePalette kept_palette = palette;
    const ThemeStyleMetrics kept_metrics = metrics;
    palette = src->palette;
    metrics = src->metrics;
    // `src` must not be used after the save, which refreshes the list it points into. Its values
    // were copied above.
    const std::string name(new_name);
    if (SaveAsNewTemplate(name, error)) return true;
    palette = kept_palette;
    metrics = kept_metrics;
    return false;
}

bool ThemeManager::SaveActiveTemplate(std::string* error) {
    const ThemeTemplate* active = FindTemplate(active_template);
    if (active == nullptr || active->builtin) {
        if (error) *error = "Built-in templates cannot be overwritten directly; use Save As New Template.";
        return false;
    }
    // A user template without a file gets one by the save-as route, under its current name.
    if (active->source_path.empty()) return SaveAsNewTemplate(std::string(active_template), error);
    // The name and path are copied out of the list entry before the refresh makes `active` stale.
    ThemeTemplate t;
    t.name = active->name;
    t.source_path = active->source_path;
    t.builtin = active->builtin;
    t.palette = palette;
    t.metrics = metrics;
    if (!WriteThemeFile(t.source_path, t, error)) return false;
    template_palette = palette;
    template_metrics = metrics;
    RefreshUserTemplates();
    return true;
}

bool ThemeManager::DeleteUserTemplate(std::string_view name, std::string* error) {
    const ThemeTemplate* t = FindTemplate(name);
    if (t == nullptr) {
        if (error) *error = "Template not found.";
        return false;
    }
    if (t->builtin) {
        if (error) *error = "Built-in templates are protected and cannot be deleted.";
        return false;
    }
    // The name is copied because the refresh replaces the entry `t` points to, and it is compared
    // with active_template afterwards.
    const std::string deleted = t->name;
    if (!t->source_path.empty()) {
        std::error_code ec;
        const fs::path p(t->source_path);
        // A file that is already gone counts as deleted; only a failed removal of an existing file
        // stops the call.
        if (fs::exists(p, ec) && !fs::remove(p, ec)) {
            if (error) *error = "Failed to delete template file.";
            return false;
        }
    }
    RefreshUserTemplates();
    // Deleting the active template switches to the default one, after the refresh so that the
    // lookup uses the new list.
    if (deleted == active_template) ApplyTemplate(kDefaultTemplate);
    return true;
}

bool ThemeManager::ImportTemplateFromFile(const std::string& path, std::string* imported_name,
                                          std::string* error) {
    ThemeTemplate t;
    if (!ReadThemeFile(path, t, error)) return false;
    std::string name = t.name;
    // SaveAsNewTemplate refuses built-in names, so a file named like one is imported under the
    // longer name.
    if (IsBuiltinName(*this, name)) name += " (Imported)";
    palette = t.palette;
    metrics = t.metrics;
    ++version;
    if (!SaveAsNewTemplate(name, error)) return false;
    // The name is trimmed as SaveAsNewTemplate does it, so the caller gets the name the template
    // is stored under.
    if (imported_name) *imported_name = TrimAscii(name);
    return true;
}

// Writes the live palette and metrics, edits not yet saved included. `name` only labels the file
// and selects no template; when empty, the active name is used.
bool ThemeManager::ExportTemplateToFile(const std::string& path, std::string_view name, std::string* error) const {
    ThemeTemplate t;
    t.name = name.empty() ? active_template : std::string(name);
    t.source_path = path;
    t.builtin = false;
    t.palette = palette;
    t.metrics = metrics;
    return WriteThemeFile(path, t, error);
}

bool ThemeManager::OpenThemesFolder() const {
    if (themes_dir.empty()) return false;
    std::error_code ec;
    // The folder is created first so that the desktop has something to open on a first run.
    fs::create_directories(fs::path(themes_dir), ec);
    return plyra::platform::OpenWithDesktop(themes_dir);
}

}  // namespace vesk_uv::ui
