/*
 * Lists installed fonts through fontconfig and picks a file for a family. Each listing loads its
 * own configuration, from the system or from the file set for tests, turns the matching patterns
 * into plain records sorted by path, and frees the fontconfig objects on return. FindFontFile runs
 * a new listing and chooses from it, so no font list is kept between calls.
 */
#include "platform/platform_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace plyra::platform {

namespace {

std::string& ConfigFile() {
    static std::string s_file;
    return s_file;
}

struct ConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// A configuration of its own for every call: the system's, or the test
// file's, so that the process-wide default is never touched.
std::unique_ptr<FcConfig, ConfigDeleter> LoadConfig() {
    if (!FcInit()) return nullptr;
    const std::string& file = ConfigFile();
    if (file.empty()) return std::unique_ptr<FcConfig, ConfigDeleter>(FcInitLoadConfigAndFonts());
    std::unique_ptr<FcConfig, ConfigDeleter> c(FcConfigCreate());
    if (!c) return nullptr;
    // A failed parse or build gives null even though the configuration was created; the listing
    // then comes back empty instead of falling back to the system's fonts.
    if (!FcConfigParseAndLoad(c.get(), reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue) ||
        !FcConfigBuildFonts(c.get()))
        return nullptr;
    return c;
}

}  // namespace

bool IsRegularWeight(const FontFace& f) { return !f.italic && f.weight >= 75 && f.weight < 100; }
bool IsBoldWeight(const FontFace& f) { return !f.italic && f.weight == 200; }

std::vector<FontFace> ListScalableTrueTypeFaces() {
    std::vector<FontFace> out;
    auto config = LoadConfig();
    if (!config) return out;
    // An empty pattern matches every font. The object set names the properties the listing
    // returns, so a property read below has to be named there.
    std::unique_ptr<FcPattern, PatternDeleter> pat(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> os(
        FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_WEIGHT, FC_SLANT, FC_SCALABLE, FC_FONTFORMAT, FC_INDEX, nullptr));
    if (!pat || !os) return out;
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(config.get(), pat.get(), os.get()));
    if (!set) return out;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        // These values stand when a pattern lacks the property: the face counts as not scalable
        // and is skipped, while a missing weight or slant reads as upright regular.
        FcBool scalable = FcFalse;
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, index = 0;
        if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
            FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch)
            continue;
        // A face lists its general family first and its own (say "DejaVu
        // Sans Condensed") after it: the last name is the specific one.
        for (int k = 1;; ++k) {
            FcChar8* more = nullptr;
            if (FcPatternGetString(p, FC_FAMILY, k, &more) != FcResultMatch) break;
            family = more;
        }
        FcPatternGetBool(p, FC_SCALABLE, 0, &scalable);
        FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(p, FC_SLANT, 0, &slant);
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        // Only the first face of a file: the atlas loads face 0.
        if (!scalable || index != 0 || std::string(reinterpret_cast<const char*>(format)) != "TrueType") continue;
        FontFace f;
        // The strings belong to the pattern, so they are copied into the record before the font
        // set is freed.
        f.family = reinterpret_cast<const char*>(family);
        f.path = reinterpret_cast<const char*>(file);
        f.weight = weight;
        // Oblique faces count as italic too.
        f.italic = slant != FC_SLANT_ROMAN;
        out.push_back(std::move(f));
    }
    std::sort(out.begin(), out.end(), [](const FontFace& a, const FontFace& b) { return a.path < b.path; });
    return out;
}

std::string FindFontFile(const std::string& family, bool bold) {
    std::string best;
    int best_distance = 1 << 30;
    for (const FontFace& f : ListScalableTrueTypeFaces()) {
        if (f.family != family) continue;
        if (bold ? !IsBoldWeight(f) : !IsRegularWeight(f)) continue;
        // A regular face of weight 75 is 5 away and one of 90 is 10 away, so 75 wins. Bold faces
        // that pass the filter are at distance 0.
        const int d = std::abs(f.weight - (bold ? 200 : 80));
        // Strictly less keeps the first of equally near faces, which is the one with the lowest
        // path.
        if (d < best_distance) {
            best_distance = d;
            best = f.path;
        }
    }
    return best;
}

void SetFontConfigFileForTesting(const std::string& fonts_conf) { ConfigFile() = fonts_conf; }

}  // namespace plyra::platform
