/*
 * Feeds short material texts to the MTL parser and compares the materials, name map and texture
 * slots it fills with expected values, then tests the float and trim helpers. Most parser cases go
 * through a helper that writes the text to a temporary file and starts with empty containers. The
 * parser adds to the containers it is given, so repeated calls on the same ones merge several
 * libraries by material name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "io/mtl_reader.h"
#include "io/text_util.h"
#include "io_test_util.h"

using namespace vesk_uv::io;
using io_test::TempDir;
using io_test::WriteFile;

namespace {

// The three containers the parser fills. The map leads from a material name to its index in
// materials.
struct MtlResult {
    std::vector<MaterialAsset> materials;
    std::unordered_map<std::string, uint32_t> map;
    std::vector<TextureLoadSlot> slots;
};

// The containers are new for each call, so cases cannot affect each other, and the result is still
// usable once the temporary directory is gone.
MtlResult Parse(const std::string& text) {
    TempDir dir;
    WriteFile(dir / "x.mtl", text);
    MtlResult r;
    ParseMtlFile(dir / "x.mtl", r.materials, r.map, r.slots);
    return r;
}

}  // namespace

TEST(MtlReader, Colours) {
    struct Case {
        const char* line;
        std::array<float, 4> want;
    };
    // A colour with fewer than three numbers is ignored as a whole and leaves the default 0.8.
    // Values are clamped to 0..1, so 1.5 becomes 1 and -0.2 becomes 0. A NaN keeps the default for
    // its own channel only. Keywords are case-sensitive, so kd does nothing.
    const Case cases[] = {
        {"Kd 0.1 0.2", {0.8f, 0.8f, 0.8f, 1.0f}},
        {"Kd 1.5 -0.2 0.5", {1.0f, 0.0f, 0.5f, 1.0f}},
        {"Kd nan 0.5 0.5", {0.8f, 0.5f, 0.5f, 1.0f}},
        {"kd 0 0 0", {0.8f, 0.8f, 0.8f, 1.0f}},
    };
    for (const Case& c : cases) {
        auto r = Parse(std::string("newmtl a\n") + c.line + "\n");
        ASSERT_EQ(r.materials.size(), 1u);
        EXPECT_EQ(r.materials[0].base_color, c.want) << c.line;
    }
    // Roughness is clamped like the colours: 2 becomes 1.
    auto pbr = Parse("newmtl a\nPr 2\nPm 0.25\n");
    EXPECT_EQ(pbr.materials[0].roughness, 1.0f);
    EXPECT_EQ(pbr.materials[0].metallic, 0.25f);
}

TEST(MtlReader, MaterialsAndStatementsOutsideThem) {
    // Statements before the first newmtl have no material to go to and are dropped, so early.png
    // makes no slot. The second "newmtl a" reopens material 0: Pr lands there, the earlier Kd
    // survives and b keeps index 1.
    auto r = Parse("Kd 0 0 0\nmap_Kd early.png\nnewmtl a\nKd 0 1 0\nnewmtl b\nnewmtl a\nPr 0.1\n  # comment\n\t\n");
    ASSERT_EQ(r.materials.size(), 2u);
    EXPECT_EQ(r.materials[0].name, "a");
    EXPECT_EQ(r.materials[0].base_color[1], 1.0f);
    EXPECT_FLOAT_EQ(r.materials[0].roughness, 0.1f);
    EXPECT_TRUE(r.slots.empty());
    EXPECT_EQ(r.map.at("b"), 1u);
}

TEST(MtlReader, TextureStatementsAndOptions) {
    struct Case {
        // For repeated statements, the first map_Kd wins but the last norm wins. A norm beats a
        // bump in either order.
        const char* lines;
        // Empty when no file name is left after the options: the three words after -o or -s are
        // taken as its values, even file.png. An unknown option such as -foo is dropped alone,
        // spaces inside a name are kept, and a lone -blendu is taken as the name.
        std::vector<std::pair<bool, std::string>> slots;  // (normal map, path)
        // Set for bump and map_Bump, but not for norm or map_Kn, and 0 again when a norm replaces
        // the bump.
        uint8_t is_bump;
        // Comes from -bm: 2.5 is kept, 10 is limited to 5, and 0 falls back to 1. Without a file
        // name the option has no effect.
        float normal_scale;
    };
    const Case cases[] = {
        {"map_Kd one.png\nmap_Kd two.png", {{false, "one.png"}}, 0, 1.0f},
        {"norm one.png\nnorm two.png", {{true, "two.png"}}, 0, 1.0f},
        {"bump b.png\nnorm n.png", {{true, "n.png"}}, 0, 1.0f},
        {"norm n.png\nbump b.png", {{true, "n.png"}}, 0, 1.0f},
        {"bump -bm 0 b.png", {{true, "b.png"}}, 1, 1.0f},
        {"map_Bump -bm 10 b.png", {{true, "b.png"}}, 1, 5.0f},
        {"map_Kn -bm 2.5 -clamp on n.png", {{true, "n.png"}}, 0, 2.5f},
        {"map_Kd -o 1 2 file.png", {}, 0, 1.0f},
        {"map_Kd -clamp on my file.png", {{false, "my file.png"}}, 0, 1.0f},
        {"map_Kd -foo my file.png", {{false, "my file.png"}}, 0, 1.0f},
        {"map_Kd -s 1 1 1", {}, 0, 1.0f},
        {"norm -bm 3", {}, 0, 1.0f},
        {"map_Kd -blendu", {{false, "-blendu"}}, 0, 1.0f},
        {"map_kd lower.png", {}, 0, 1.0f},
    };
    for (const Case& c : cases) {
        auto r = Parse(std::string("newmtl a\n") + c.lines + "\n");
        // ASSERT, because the loop below indexes r.slots by the expected count.
        ASSERT_EQ(r.slots.size(), c.slots.size()) << c.lines;
        for (size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(r.slots[i].is_normal_map, c.slots[i].first) << c.lines;
            EXPECT_EQ(r.slots[i].path, c.slots[i].second) << c.lines;
            // Normal maps hold directions and are read as linear data, colour maps as sRGB.
            EXPECT_EQ(r.slots[i].color_space, c.slots[i].first ? TextureColorSpace::Linear : TextureColorSpace::SRGB);
        }
        const MaterialAsset& m = r.materials[0];
        EXPECT_EQ(m.normal_map_is_bump, c.is_bump) << c.lines;
        EXPECT_FLOAT_EQ(m.normal_scale, c.normal_scale) << c.lines;
        bool albedo = false, normal = false;
        // The conditional picks which of the two flags to set, so the expected has_* values follow
        // from the slot list.
        for (auto& s : c.slots) (s.first ? normal : albedo) = true;
        EXPECT_EQ(m.has_albedo_map, albedo ? 1 : 0) << c.lines;
        EXPECT_EQ(m.has_normal_map, normal ? 1 : 0) << c.lines;
    }
}

TEST(MtlReader, SharedMapAcrossLibrariesAndCrOnlyLines) {
    TempDir dir;
    WriteFile(dir / "one.mtl", "newmtl a\nKd 1 0 0\n");
    // Lines here end in a bare carriage return, which must split them just as a newline does.
    WriteFile(dir / "two.mtl", "newmtl a\rKd 0 0 1\rnewmtl c\r");
    MtlResult r;
    ParseMtlFile(dir / "one.mtl", r.materials, r.map, r.slots);
    // "a" is already in the shared map, so this library recolours material 0 from red to blue
    // instead of adding another, and c becomes index 1.
    ParseMtlFile(dir / "two.mtl", r.materials, r.map, r.slots);
    // A file that does not exist must leave the collected materials as they are.
    ParseMtlFile(dir / "missing.mtl", r.materials, r.map, r.slots);
    ASSERT_EQ(r.materials.size(), 2u);
    EXPECT_EQ(r.materials[0].base_color, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(r.materials[1].name, "c");
}

TEST(TextHelpers, ParseFloatFastAndTrim) {
    struct Case {
        const char* text;
        bool ok;
        float value;
        size_t consumed;
    };
    // Leading blanks are skipped but counted, so "  1.5x" consumes 2 + 3 = 5. Parsing stops at the
    // first character that does not fit: "1-2" gives 1 and "0x10" gives 0. A leading plus is
    // refused, and 1e39 fails because it exceeds the float range.
    const Case cases[] = {
        {"  1.5x", true, 1.5f, 5},  {"\t-2e1", true, -20.0f, 5}, {"+1", false, 0, 0},
        {"1-2", true, 1.0f, 1},     {"0x10", true, 0.0f, 1},     {"1e39", false, 0, 0},
        {"inf", true, INFINITY, 3}, {"   ", false, 0, 0},        {".5", true, 0.5f, 2},
    };
    for (const Case& c : cases) {
        // A marker value: on failure the parser must return null and leave the output untouched.
        float v = 42.0f;
        const char* e = c.text + std::strlen(c.text);
        const char* r = ParseFloatFast(c.text, e, v);
        EXPECT_EQ(r != nullptr, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_EQ(static_cast<size_t>(r - c.text), c.consumed) << c.text;
        } else {
            EXPECT_EQ(v, 42.0f) << c.text;
        }
    }
    float nanv = 0;
    const char* t = "NaN(123) 4";
    // Kept out of the table because NaN compares unequal to itself and needs isnan.
    EXPECT_NE(ParseFloatFast(t, t + 10, nanv), nullptr);
    EXPECT_TRUE(std::isnan(nanv));
    // Only the ends are trimmed; the space inside stays.
    EXPECT_EQ(TrimSv(" \t\r\nab c\r\n"), "ab c");
    // Vertical tab and form feed do not count as blanks here, unlike with std::isspace.
    EXPECT_EQ(TrimSv("\vab\f"), "\vab\f");
}
