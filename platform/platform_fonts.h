#pragma once
// The installed fonts, as fontconfig knows them: scalable TrueType faces by
// family, weight and slant, and the file of one family's regular or bold
// face.

#include <string>
#include <vector>

namespace plyra::platform {

struct FontFace {
    std::string family;  // the face's own family name (the last fontconfig lists)
    std::string path;
    int weight = 80;     // fontconfig's scale: 80 regular, 200 bold
    bool italic = false;
};

// The scalable TrueType faces (TrueType outlines, .ttf or .otf), sorted by
// path so the order does not depend on fontconfig's cache.
std::vector<FontFace> ListScalableTrueTypeFaces();

// The file of the family's upright regular (weight 75..99, nearest to 80)
// or bold (weight 200) face; empty when the family has no such face.
std::string FindFontFile(const std::string& family, bool bold);

// True for an upright face of the regular or the bold weight.
bool IsRegularWeight(const FontFace& f);
bool IsBoldWeight(const FontFace& f);

// Reads fonts from this fontconfig file instead of the system's (tests give
// it a fixture folder); empty restores the system configuration.
void SetFontConfigFileForTesting(const std::string& fonts_conf);

}  // namespace plyra::platform
