// The font catalogue and the atlas build.
#include "ui/theme/font_manager.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "io/file_dialogs.h"
#include "platform/platform_fonts.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/embedded_fonts.h"

namespace FontManager {

namespace {

// The catalogue and its lower-case names run in parallel: entry i of one belongs to entry i of the
// other, and both are filled only through Append. Index 0 is the embedded face, which
// ResolveFontIndex returns when nothing matches.
std::vector<SystemFontInfo> s_fonts;
std::vector<std::string> s_fonts_lower;
bool s_initialized = false;
bool s_system_fonts_scanned = false;
// Points into the atlas, so it goes stale when the atlas is cleared. BuildActiveFont nulls it
// first, and the Add functions that add fonts set it again.
ImFont* s_title_font = nullptr;
std::string s_status;
float s_pixel_size = 0.0f;

// The fixed entries keep the names settings files store; each is the
// installed family that stands in for it here.
struct FixedEntry {
    const char* display_name;
    const char* family;
};
// The family is what FindFontFile is asked for, while display_name is what ResolveFontIndex
// searches. A stored "Arial" therefore matches "Arial (High Contrast)" at index 1 and loads
// Liberation Sans.
const FixedEntry kFixed[] = {
    {"Arial (High Contrast)", "Liberation Sans"},
    {"Segoe UI (Windows Default)", "Lato"},
    {"Consolas (Monospace)", "DejaVu Sans Mono"},
    {"Tahoma (Compact CAD)", "DejaVu Sans Condensed"},
    {"Verdana (High Legibility)", "DejaVu Sans"},
    {"Calibri (Smooth)", "Carlito"},
};

// The lower-case copy is taken before the move, which leaves info.display_name unspecified.
void Append(SystemFontInfo info) {
    s_fonts_lower.push_back(ToLowerCopy(info.display_name));
    s_fonts.push_back(std::move(info));
}

// The error_code overload makes an unreadable path count as absent instead of throwing. A
// directory is refused too.
bool IsExistingFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// Font files store numbers high byte first: bytes 01 02 read as 0x0102. Neither reader checks
// bounds, so the caller must have proved that at + 1, or at + 3 for Be32, lies inside the buffer.
uint32_t Be16(const std::vector<unsigned char>& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t Be32(const std::vector<unsigned char>& b, size_t at) { return (Be16(b, at) << 16) | Be16(b, at + 2); }

// The font reader trusts the offsets inside the file, so a truncated or
// forged file would be read past its end: every table the reader uses, and
// the character-map records, must lie inside the file first.
bool TablesInsideFile(const std::vector<unsigned char>& b, size_t font) {
    const uint64_t size = b.size();
    if (font + 12 > size) return false;
    const uint32_t tables = Be16(b, font + 4);
    // The directory is a 12-byte header and 16 bytes per table, so 10 tables need 172 bytes from
    // `font`. The ull factor keeps the sum in 64 bits.
    if (font + 12 + 16ull * tables > size) return false;
    // The checks below address these rows by position: 0 cmap, 1 head, 4 maxp, 5 loca, 7 CFF.
    // Reordering the list breaks them. min_len covers the fixed fields read from a table before
    // its contents are known.
    struct Found {
        const char* tag;
        size_t min_len;
        uint64_t off = 0, len = 0;
        bool seen = false;
    } need[] = {{"cmap", 4}, {"head", 54}, {"hhea", 36}, {"hmtx", 4}, {"maxp", 6}, {"loca", 2}, {"glyf", 1}, {"CFF ", 1}};
    // Outlines are TrueType (glyf with loca) or CFF.
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t rec = font + 12 + 16 * static_cast<size_t>(i);
        // Both values are widened to 64 bits before they are added, so an offset near 4 GiB plus a
        // length cannot wrap round to a small sum and pass.
        const uint64_t off = Be32(b, rec + 8), len = Be32(b, rec + 12);
        if (off + len > size) return false;
        for (Found& f : need)
            if (std::memcmp(&b[rec], f.tag, 4) == 0) {
                f.off = off;
                f.len = len;
                f.seen = true;
            }
    }
    const bool cff = need[7].seen && need[7].len >= need[7].min_len;
    // Rows 0 to 4 are required of every font. Rows 5 and 6, loca and glyf, may be missing or short
    // only when a CFF table holds the outlines.
    for (size_t i = 0; i < 7; ++i)
        if ((!need[i].seen || need[i].len < need[i].min_len) && !(cff && i >= 5)) return false;
    const Found& cmap = need[0];
    const uint32_t subtables = Be16(b, cmap.off + 2);
    // The cmap header takes 4 bytes and each encoding record 8, so 3 subtables need 28 bytes. This
    // must hold before the loop reads the records.
    if (4 + 8ull * subtables > cmap.len) return false;
    for (uint32_t i = 0; i < subtables; ++i) {
        // The offset in a record counts from the start of cmap, not from the start of the file.
        // The 4 bytes demanded next hold the format and the 16-bit length.
        const uint64_t sub = Be32(b, cmap.off + 4 + 8 * i + 4);
        if (sub + 4 > cmap.len) return false;
        const uint32_t format = Be16(b, cmap.off + sub);
        // Formats from 8 up keep a 32-bit length at byte 4, the older ones a 16-bit length at byte
        // 2. The wide field is read only if its 8 bytes fit in cmap.
        const uint64_t len = format >= 8 && sub + 8 <= cmap.len ? Be32(b, cmap.off + sub + 4)
                                                                 : Be16(b, cmap.off + sub + 2);
        if (sub + len > cmap.len) return false;
    }
    // One location per glyph plus one, short or long by the head table.
    if (cff) return true;
    const uint32_t glyphs = Be16(b, need[4].off + 4);
    const uint32_t long_loca = Be16(b, need[1].off + 50);
    // 100 glyphs need 101 locations: 202 bytes in the short form, 404 in the long one. The extra
    // location marks the end of the last glyph.
    if ((glyphs + 1ull) * (long_loca ? 4 : 2) > need[5].len) return false;
    return true;
}

// The whole file when it is a font stb_truetype can open (face 0); files
// above 64 MiB are not fonts an interface needs.
bool ReadFontFile(const std::string& path, std::vector<unsigned char>& out) {
    if (!IsExistingFile(path)) return false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
    if (ec || size < 12 || size > (64u << 20)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A file that shrank after its size was taken gives a short read, which is refused rather than
    // leaving zero bytes at the end.
    if (static_cast<size_t>(in.gcount()) != out.size()) return false;
    const int offset = stbtt_GetFontOffsetForIndex(out.data(), 0);
    if (offset < 0 || !TablesInsideFile(out, static_cast<size_t>(offset))) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, out.data(), offset) != 0;
}

// Adds a copy the atlas owns, at the interface size and the title size.
ImFont* AddOwned(ImFontAtlas* atlas, const std::vector<unsigned char>& bytes, float px, const char* name) {
    ImFont* fonts[2] = {nullptr, nullptr};
    const float sizes[2] = {px, std::round(px * 1.33f)};
    for (int i = 0; i < 2; ++i) {
        // The atlas frees owned data with the library's allocator, so the copy must come from
        // IM_ALLOC. Each size gets its own copy because each font entry frees its data separately;
        // sharing one block would free it twice.
        void* copy = IM_ALLOC(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        ImFontConfig cfg;
        cfg.FontDataOwnedByAtlas = true;
        std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name);
        fonts[i] = atlas->AddFontFromMemoryTTF(copy, static_cast<int>(bytes.size()), sizes[i], &cfg);
    }
    s_title_font = fonts[1];
    return fonts[0];
}

// Returns null without touching s_title_font when the build holds no embedded face; the callers
// then go on to AddLibraryDefault.
ImFont* AddEmbedded(ImFontAtlas* atlas, float px) {
    if (vesk_uv::ui::kLatoMediumSize == 0) return nullptr;
    ImFont* fonts[2] = {nullptr, nullptr};
    const float sizes[2] = {px, std::round(px * 1.33f)};
    for (int i = 0; i < 2; ++i) {
        ImFontConfig cfg;
        // The array is static program data, so ownership must stay off or the atlas would hand it
        // to its allocator's free.
        cfg.FontDataOwnedByAtlas = false;  // the array is never copied nor freed
        std::snprintf(cfg.Name, sizeof cfg.Name, "%s", "Lato Medium");
        fonts[i] = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(vesk_uv::ui::kLatoMediumData),
                                               static_cast<int>(vesk_uv::ui::kLatoMediumSize), sizes[i], &cfg);
    }
    s_title_font = fonts[1];
    return fonts[0];
}

// The last resort, which needs no font file. It sets s_title_font as the other two do, so the
// title font comes from the same source as the interface font.
ImFont* AddLibraryDefault(ImFontAtlas* atlas, float px) {
    ImFontConfig cfg;
    cfg.SizePixels = px;
    ImFont* f = atlas->AddFontDefault(&cfg);
    ImFontConfig title;
    title.SizePixels = std::round(px * 1.33f);
    s_title_font = atlas->AddFontDefault(&title);
    return f;
}

}  // namespace

std::string ToLowerCopy(const std::string& s) {
    std::string out = s;
    // The cast to unsigned char is required: std::tolower on a negative char is undefined, and
    // bytes of UTF-8 text are negative where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void Init() {
    if (s_initialized) return;
    s_initialized = true;
    s_fonts.clear();
    s_fonts_lower.clear();
    // The embedded face must be appended first, since index 0 is the fallback of ResolveFontIndex.
    // Its paths are empty because BuildActiveFont takes it from memory.
    Append({kEmbeddedFontName, "", "", true});
    for (const FixedEntry& e : kFixed)
        Append({e.display_name, plyra::platform::FindFontFile(e.family, false),
                plyra::platform::FindFontFile(e.family, true), false});
}

// Init comes first so that the fixed entries hold indices 0 to 6 and installed families follow
// them. The std::map collects the faces of one family and yields the families in byte order of
// their names.
void ScanSystemFonts() {
    Init();
    if (s_system_fonts_scanned) return;
    s_system_fonts_scanned = true;
    std::map<std::string, SystemFontInfo> families;
    for (const plyra::platform::FontFace& f : plyra::platform::ListScalableTrueTypeFaces()) {
        const bool bold = plyra::platform::IsBoldWeight(f);
        // Weights that are neither regular nor bold are skipped, so a family with only such faces
        // gets no entry.
        if (!bold && !plyra::platform::IsRegularWeight(f)) continue;
        auto it = families.find(f.family);
        if (it == families.end()) {
            SystemFontInfo info;
            info.display_name = f.family;
            (bold ? info.bold_path : info.regular_path) = f.path;
            families.emplace(f.family, std::move(info));
            continue;
        }
        if (bold) it->second.bold_path = f.path;  // the last bold face listed wins
        else if (it->second.regular_path.empty()) it->second.regular_path = f.path;
    }
    for (auto& [name, info] : families) {
        if (name.empty()) continue;
        // A family whose name occurs inside an earlier display name is dropped: "Lato" is found in
        // "Lato (Default)". ResolveFontIndex uses the same substring test and takes the lowest
        // match, so such an entry could not be reached by name.
        bool contained = false;
        for (const SystemFontInfo& e : s_fonts)
            if (e.display_name.find(name) != std::string::npos) {
                contained = true;
                break;
            }
        if (contained) continue;
        // A family with only one of the two faces uses that file for both settings.
        if (info.regular_path.empty()) info.regular_path = info.bold_path;
        if (info.bold_path.empty()) info.bold_path = info.regular_path;
        Append(std::move(info));
    }
}

// The reference stays valid, but the first call may grow the list. GetLowerNames does not scan, so
// call this first when its names must cover the installed families.
const std::vector<SystemFontInfo>& GetAvailableFonts() {
    ScanSystemFonts();
    return s_fonts;
}

const std::vector<std::string>& GetLowerNames() { return s_fonts_lower; }

int ResolveFontIndex(const std::string& name, int index) {
    Init();
    const int count = static_cast<int>(s_fonts.size());
    if (name.empty()) return index >= 0 && index < count ? index : 0;
    // Case-sensitive substring search. It returns an index rather than a pointer because the scan
    // between the two calls may reallocate s_fonts.
    const auto find = [&]() -> int {
        for (size_t i = 0; i < s_fonts.size(); ++i)
            if (s_fonts[i].display_name.find(name) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    int i = find();
    if (i >= 0) return i;
    // The scan of installed fonts is put off until a stored name matches none of the entries
    // registered so far.
    ScanSystemFonts();
    i = find();
    return i >= 0 ? i : 0;
}

void BuildActiveFont(const vesk_uv::AppSettings& s) {
    Init();
    s_status.clear();
    s_title_font = nullptr;
    // A size of 8 or less, NaN or infinity becomes 18. With size 18 and scale 1.5 the font is
    // baked at 27 pixels and its title font at 36.
    const float size = s.font_size > 8.0f && std::isfinite(s.font_size) ? s.font_size : 18.0f;
    const float scale = std::isfinite(s.ui_scale) ? std::clamp(s.ui_scale, 0.5f, 3.0f) : 1.0f;
    const float px = size * scale;
    s_pixel_size = px;
    // Without a GUI context there is no atlas, so the call ends here with the pixel size recorded
    // and the title font null.
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;

    ImFont* font = nullptr;
    std::vector<unsigned char> bytes;
    std::string failed_custom;
    // Every file is checked as a font before the atlas sees it: the atlas
    // would otherwise fail (or assert) at build, at every start.
    if (!s.custom_font_path.empty() && IsExistingFile(s.custom_font_path)) {
        if (ReadFontFile(s.custom_font_path, bytes)) font = AddOwned(atlas, bytes, px, "Custom");
        else failed_custom = s.custom_font_path;
    }
    if (font == nullptr) {
        const int idx = ResolveFontIndex(s.selected_font_name, s.font_index);
        if (idx >= 0 && idx < static_cast<int>(s_fonts.size())) {
            // The reference is taken after ResolveFontIndex, which may scan and move the entries.
            // Nothing below appends to the catalogue.
            const SystemFontInfo& e = s_fonts[static_cast<size_t>(idx)];
            if (!e.is_embedded) {
                std::string path = s.font_bold ? e.bold_path : e.regular_path;
                if (!IsExistingFile(path)) path = e.regular_path;
                // A bold file that exists but is no usable font falls back to the regular file.
                // The path comparison avoids reading the same file twice.
                if (ReadFontFile(path, bytes) || (path != e.regular_path && ReadFontFile(e.regular_path, bytes)))
                    font = AddOwned(atlas, bytes, px, e.display_name.c_str());
            }
        }
    }
    if (font == nullptr) font = AddEmbedded(atlas, px);
    if (font == nullptr) font = AddLibraryDefault(atlas, px);

    if (!atlas->Build()) {
        // Whatever failed in the atlas itself: start over with the embedded
        // face (or the library's own) so the interface still has text.
        atlas->Clear();
        // Clearing destroyed the fonts that `font` and s_title_font pointed to, so both must be
        // set again by adding a face. If the embedded one is absent or fails to build, the atlas
        // is cleared once more for the library's own.
        font = AddEmbedded(atlas, px);
        if (font == nullptr || !atlas->Build()) {
            atlas->Clear();
            font = AddLibraryDefault(atlas, px);
            atlas->Build();
        }
        if (failed_custom.empty()) failed_custom = s.custom_font_path;
        s_status = "The interface font could not be built; using " + std::string(kEmbeddedFontName);
    }
    // This message replaces the one above when a custom path is set, so the status names the file.
    // With no custom path, the build message stands.
    if (!failed_custom.empty())
        s_status = "Custom font could not be loaded (not a usable font file): " + failed_custom;
    if (font != nullptr) io.FontDefault = font;
}

ImFont* TitleFont() { return s_title_font; }
const std::string& LastBuildStatus() { return s_status; }
float LastBuildPixelSize() { return s_pixel_size; }

bool BrowseCustomFont(std::string& path) {
    const std::filesystem::path chosen = vesk_uv::io::FileDialogs::OpenFontDialog(std::filesystem::path());
    // An empty result means that nothing was chosen, and `path` keeps its old value.
    if (chosen.empty()) return false;
    path = chosen.string();
    return true;
}

// Both flags fall together with the lists. If s_system_fonts_scanned stayed true, Init would
// restore the fixed entries but the installed families would stay out.
void ResetForTesting() {
    s_fonts.clear();
    s_fonts_lower.clear();
    s_initialized = false;
    s_system_fonts_scanned = false;
    s_title_font = nullptr;
    s_status.clear();
}

}  // namespace FontManager
