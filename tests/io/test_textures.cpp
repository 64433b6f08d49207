#include <gtest/gtest.h>
#include <omp.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "io/image_decode.h"
#include "io/asset_transfer.h"
#include "io/image_probe.h"
#include "io/jpeg_decoder.h"
#include "io/obj_reader.h"
#include "io/texture_resolve.h"
#include "image_reproducers.h"
#include "image_test_files.h"
#include "io_test_util.h"
#include "platform/platform_system.h"

using namespace vesk_uv::io;
using vesk_uv::render::DecodedImageRGBA8;
using io_test::TempDir;
using io_test::WriteFile;

namespace {

void AppendBytes(void* ctx, void* data, int size) {
    auto* v = static_cast<std::string*>(ctx);
    v->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A w x h RGBA PNG whose first pixel is (r, 0, 0, 255), the rest grey.
std::string Png(int w, int h, unsigned char r = 200) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 128);
    px[0] = r;
    px[1] = 0;
    px[2] = 0;
    px[3] = 255;
    std::string out;
    stbi_write_png_to_func(AppendBytes, &out, w, h, 4, px.data(), w * 4);
    return out;
}

// The same PNG with the header claiming another size (the decoder does not
// check the header's checksum).
std::string PatchedSize(std::string png, uint32_t w, uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xFF);
    }
    return png;
}

bool Has(const std::vector<std::string>& msgs, const std::string& line) {
    for (const auto& m : msgs)
        if (m == line) return true;
    return false;
}

size_t CountPrefix(const std::vector<std::string>& msgs, const std::string& prefix) {
    size_t n = 0;
    for (const auto& m : msgs) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

TextureLoadSlot Slot(uint64_t mat, const std::string& path, bool normal = false) {
    TextureLoadSlot s;
    s.material_index = mat;
    s.path = path;
    s.is_normal_map = normal;
    s.color_space = normal ? TextureColorSpace::Linear : TextureColorSpace::SRGB;
    return s;
}

std::vector<MaterialAsset> Materials(size_t n) {
    std::vector<MaterialAsset> m(n);
    return m;
}

}  // namespace

TEST(ImageDecode, MemoryAndFile) {
    const std::string png = Png(3, 2, 77);
    DecodedImageRGBA8 img;
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(reinterpret_cast<const uint8_t*>(png.data()), png.size(), nullptr, img));
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_EQ(img.name, "Texture");
    ASSERT_EQ(img.pixels.size(), 24u);
    EXPECT_EQ(img.pixels[0], 77);  // first row is the top of the image

    const auto* d = reinterpret_cast<const uint8_t*>(png.data());
    EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(nullptr, 10, "x", img));
    EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(d, 0, "x", img));
    EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(d, 2147483648ull, "x", img));
    EXPECT_EQ(img.width, 0u);
    EXPECT_TRUE(img.pixels.empty());
    const std::string corrupt = png.substr(0, 40);
    EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(reinterpret_cast<const uint8_t*>(corrupt.data()), corrupt.size(), "x", img));
    // Over-size headers are refused before any pixel is decoded: a tiny
    // file claiming 16384 x 32000 pixels would otherwise cost 2 GiB.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{16385, 1}, {1, 16385}, {16384, 32000}}) {
        const std::string big = PatchedSize(png, w, h);
        EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(reinterpret_cast<const uint8_t*>(big.data()), big.size(), "x", img))
            << w << "x" << h;
    }

    TempDir dir;
    WriteFile(dir / "Wood Grain.png", png);
    WriteFile(dir / "empty.png", "");
    ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8Path(dir / "Wood Grain.png", img));
    EXPECT_EQ(img.name, "Wood Grain.png");
    EXPECT_FALSE(vesk_uv::render::LoadImageFileRGBA8Path(dir / "empty.png", img));
    EXPECT_FALSE(vesk_uv::render::LoadImageFileRGBA8Path(dir.path(), img));
    EXPECT_FALSE(vesk_uv::render::LoadImageFileRGBA8Path(dir / "missing.png", img));
    EXPECT_FALSE(vesk_uv::render::LoadImageFileRGBA8Path("", img));
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    EXPECT_FALSE(vesk_uv::render::LoadImageFileRGBA8Path(dir / "fifo.png", img));  // never blocks
}

TEST(ImageDecode, WideAndUtf8PathsNameTheFile) {
    const std::string png = Png(2, 2, 91);
    TempDir dir;
    const std::string name = "Holz \xC3\xA4 \xE2\x82\xAC.png";  // "Holz ä €.png"
    WriteFile(dir / name, png);
    DecodedImageRGBA8 img;
    const std::string utf8 = (dir / name).string();
    ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8Utf8(utf8.c_str(), img));
    EXPECT_EQ(img.name, name);
    EXPECT_EQ(img.pixels[0], 91);
    std::wstring wide;
    for (char c : dir.path().string()) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    wide += L"/Holz \u00E4 \u20AC.png";
    ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8W(wide.c_str(), img));
    EXPECT_EQ(img.name, name);
    // Failures leave the record cleared and never throw.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "\xFF\xFE.png", "/no/such/file.png"}) {
        ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8Utf8(utf8.c_str(), img));
        EXPECT_FALSE(vesk_uv::render::LoadImageFileRGBA8Utf8(bad, img));
        EXPECT_EQ(img.width, 0u);
        EXPECT_TRUE(img.name.empty());
    }
    const wchar_t lone_surrogate[] = {L'/', static_cast<wchar_t>(0xD800), L'.', L'p', 0};
    const wchar_t too_big[] = {L'/', static_cast<wchar_t>(0x110000), 0};
    for (const wchar_t* bad : {static_cast<const wchar_t*>(nullptr), L"", lone_surrogate, too_big}) {
        EXPECT_FALSE(vesk_uv::render::LoadImageFileRGBA8W(bad, img));
        EXPECT_TRUE(img.pixels.empty());
    }
}

TEST(ImageDecode, SideLimitGreyExpansionAndFlipSetting) {
    DecodedImageRGBA8 img;
    const std::string wide = Png(16384, 1);
    EXPECT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), "w", img));
    EXPECT_EQ(img.width, 16384u);
    const std::string too_wide = Png(16385, 1);
    EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(reinterpret_cast<const uint8_t*>(too_wide.data()), too_wide.size(), "w", img));
    EXPECT_EQ(img.width, 0u);

    const unsigned char grey[4] = {10, 20, 30, 40};
    std::string gpng;
    stbi_write_png_to_func(AppendBytes, &gpng, 2, 2, 1, grey, 2);
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(reinterpret_cast<const uint8_t*>(gpng.data()), gpng.size(), "", img));
    EXPECT_EQ(img.name, "Texture");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(img.pixels[4 * i + 0], grey[i]);
        EXPECT_EQ(img.pixels[4 * i + 1], grey[i]);
        EXPECT_EQ(img.pixels[4 * i + 2], grey[i]);
        EXPECT_EQ(img.pixels[4 * i + 3], 255);
    }
    // Another user of the decoder on this thread asked for flipped output.
    stbi_set_flip_vertically_on_load_thread(1);
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(reinterpret_cast<const uint8_t*>(gpng.data()), gpng.size(), "", img));
    EXPECT_EQ(img.pixels[0], 10) << "top row first";
    stbi_set_flip_vertically_on_load_thread(0);
}

TEST(TextureHelpers, NormalizeLowerAndLookup) {
    EXPECT_EQ(NormalizeSlashes(" \t\"C:\\tex\\a.png\"\r\n"), "C:/tex/a.png");
    EXPECT_EQ(NormalizeSlashes("\n'a.png'"), "\n'a.png");
    EXPECT_EQ(ToLowerAscii("AbC\xc9Z"), "abc\xc9z");
    TempDir dir;
    WriteFile(dir / "Mixed.PNG", "x");
    std::filesystem::create_directories(dir / "mixed.png.d");
    EXPECT_EQ(FindCaseInsensitiveFilenameInDir(dir.path(), "mixed.png"), dir / "Mixed.PNG");
    EXPECT_TRUE(FindCaseInsensitiveFilenameInDir(dir.path(), "nope.png").empty());
    EXPECT_TRUE(FindCaseInsensitiveFilenameInDir(dir / "Mixed.PNG", "x").empty());
    EXPECT_TRUE(IsExistingRegularFile(dir / "Mixed.PNG"));
    EXPECT_FALSE(IsExistingRegularFile(dir.path()));
}

TEST(TextureResolve, SearchOrder) {
    TempDir tree;
    const auto model = tree / "scene";
    WriteFile(model / "textures" / "wood.png", Png(2, 2));
    WriteFile(tree / "stone.png", Png(2, 2));
    WriteFile(model / "Maps" / "Detail" / "bark.png", Png(2, 2));
    WriteFile(model / "Materials" / "metal.png", Png(2, 2));
    struct Case {
        std::string reference;
        std::filesystem::path want;
        bool walk_message;
    };
    const Case cases[] = {
        {"C:\\Users\\someone\\Desktop\\WOOD.PNG", model / "textures" / "wood.png", false},
        {"/textures/wood.png", model / "textures" / "wood.png", true},
        {"\\TEXTURES\\Wood.png", model / "textures" / "wood.png", true},
        {"textures/wood.png", model / "textures" / "wood.png", false},
        {"\"textures/wood.png\"\r", model / "textures" / "wood.png", false},
        {"\nmaps/detail/bark.png", {}, false},  // a leading LF stays
        {"maps/detail/BARK.png", model / "Maps" / "Detail" / "bark.png", true},
        {"D:/x/metal.png", model / "Materials" / "metal.png", false},
        {"stone.png", tree / "stone.png", false},
        {"*0", {}, false},
        {"", {}, false},
        {(model / "textures" / "wood.png").string(), model / "textures" / "wood.png", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> msgs;
        const auto got = ResolveExternalTexturePath(model, c.reference, &msgs);
        EXPECT_EQ(got, c.want) << c.reference;
        EXPECT_EQ(CountPrefix(msgs, "Resolved texture via case-insensitive relative path: "), c.walk_message ? 1u : 0u)
            << c.reference;
    }
    // A file of the same name below the model folder wins over the parent's.
    WriteFile(model / "images" / "stone.png", Png(2, 2));
    EXPECT_EQ(ResolveExternalTexturePath(model, "stone.png", nullptr), model / "images" / "stone.png");
    EXPECT_TRUE(ResolveExternalTexturePath("", "stone.png", nullptr).empty());
}

// References written on another machine whose folders are not below the
// model's: the folders they name are looked for below the model's folder
// and its parent (in any letter case), then the folders beside the model's
// are searched for the exact file name.
TEST(TextureResolve, PathsOfAnotherMachineFindFilesBesideTheModelsFolder) {
    TempDir tree;
    const auto models = tree / "models";
    const auto model = models / "FBX";
    WriteFile(model / "crate.fbx", "x");
    WriteFile(models / "OBJ" / "SpiderTex.jpg", Png(2, 2));
    WriteFile(models / "OBJ" / "deep" / "leaf.png", Png(2, 2));
    WriteFile(models / "Other" / "Wood.PNG", Png(2, 2));
    WriteFile(models / "Zeta" / "wood.png", Png(2, 2));
    WriteFile(models / "Other" / "shared.png", Png(2, 2));
    WriteFile(models / "OBJ" / "shared.png", Png(2, 2));
    struct Case {
        std::string reference;
        std::filesystem::path want;
    };
    const Case cases[] = {
        {"D:\\projects\\assimp_int\\test\\models\\OBJ\\SpiderTex.jpg", models / "OBJ" / "SpiderTex.jpg"},
        {"D:/projects/MODELS/obj/spidertex.JPG", models / "OBJ" / "SpiderTex.jpg"},
        {"/home/someone/models/OBJ/deep/leaf.png", models / "OBJ" / "deep" / "leaf.png"},
        // No named folder fits: the folders beside the model's, by the
        // exact name (Other holds it in other letters).
        {"C:\\elsewhere\\wood.png", models / "Zeta" / "wood.png"},
        // The named folder wins over an earlier sibling with the same name.
        {"E:/art/OBJ/shared.png", models / "OBJ" / "shared.png"},
        {"E:/art/nowhere/missing.png", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> msgs;
        EXPECT_EQ(ResolveExternalTexturePath(model, c.reference, &msgs), c.want) << c.reference;
    }
}

TEST(TextureResolve, SlotsJobsAndMessages) {
    TempDir tree;
    const auto model = tree.path();
    WriteFile(model / "textures" / "wood.png", Png(4, 2, 11));
    WriteFile(model / "huge.png", PatchedSize(Png(1, 1), 20000, 20000));
    WriteFile(model / "here.png", Png(1, 1, 99));
    const std::string embedded = Png(5, 3, 42);

    std::vector<TextureLoadSlot> slots = {
        Slot(0, "textures/wood.png"),
        Slot(1, "TEXTURES/WOOD.PNG"),  // same file, other spelling: one decode
        Slot(1, "missing.png", true),
        Slot(2, "missing.png"),
        Slot(3, "missing.png", true),
        Slot(2, "huge.png", true),
        Slot(3, "here.png"),  // embedded bytes take precedence over the file
        Slot(9, "textures/wood.png"),  // no such material: ignored
        Slot(0, "*1", true),
    };
    slots[6].embedded_data = reinterpret_cast<const uint8_t*>(embedded.data());
    slots[6].embedded_size = embedded.size();
    slots[6].name = "Embedded Albedo";

    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        auto mats = Materials(4);
        std::vector<std::string> msgs{"earlier line"};
        ResolveAndDecodeMaterialTextures(model, true, slots, mats, msgs);
        EXPECT_EQ(msgs.front(), "earlier line");
        EXPECT_EQ(CountPrefix(msgs, "Loaded external sRGB texture: "), 1u);
        EXPECT_TRUE(Has(msgs, "Loaded external sRGB texture: " + (model / "textures" / "wood.png").string() + " (4x2)"));
        EXPECT_EQ(CountPrefix(msgs, "Warning: Referenced texture not found on disk: missing.png"), 3u);
        EXPECT_TRUE(Has(msgs, "Warning: Referenced texture not found on disk: *1"));
        EXPECT_TRUE(Has(msgs, "Warning: Failed to decode texture file: " + (model / "huge.png").string()));
        EXPECT_TRUE(Has(msgs, "Decoded embedded compressed sRGB texture: Embedded Albedo (5x3)"));
        EXPECT_EQ(mats[0].albedo.width, 4u);
        EXPECT_EQ(mats[1].albedo.width, 4u);
        EXPECT_EQ(mats[0].albedo.rgba8, mats[1].albedo.rgba8);
        EXPECT_EQ(mats[0].albedo.rgba8.size(), 32u);
        EXPECT_EQ(mats[0].albedo.name, "wood.png");
        EXPECT_EQ(mats[1].albedo_path, "TEXTURES/WOOD.PNG");
        EXPECT_EQ(mats[1].albedo.resolved_path, (model / "textures" / "wood.png").string());
        EXPECT_EQ(mats[2].normal_map_path, "huge.png");
        EXPECT_EQ(mats[2].normal_map.width, 0u);
        EXPECT_EQ(mats[2].normal_map.color_space, TextureColorSpace::Linear);
        EXPECT_TRUE(mats[3].albedo.embedded);
        EXPECT_EQ(mats[3].albedo.rgba8[0], 42);
        EXPECT_TRUE(mats[3].albedo.resolved_path.empty());
        // Message order follows the job order, whatever the thread count.
        static std::vector<std::string> first_order;
        if (threads == 1) first_order = msgs;
        else EXPECT_EQ(msgs, first_order);
    }
    omp_set_num_threads(omp_get_num_procs());

    auto mats = Materials(4);
    std::vector<std::string> msgs;
    ResolveAndDecodeMaterialTextures(model, false, slots, mats, msgs);
    EXPECT_TRUE(msgs.empty());
    EXPECT_EQ(mats[0].albedo_path, "textures/wood.png");
    EXPECT_EQ(mats[0].albedo.name, "wood.png");
    EXPECT_TRUE(mats[0].albedo.rgba8.empty());
    EXPECT_EQ(mats[3].albedo.name, "Embedded Albedo");
}

TEST(TextureResolve, SpecialFilesDoNotBlock) {
    TempDir tree;
    ASSERT_EQ(::mkfifo((tree / "pipe.png").c_str(), 0600), 0);
    auto mats = Materials(1);
    std::vector<std::string> msgs;
    ResolveAndDecodeMaterialTextures(tree.path(), true, {Slot(0, "pipe.png")}, mats, msgs);
    EXPECT_TRUE(Has(msgs, "Warning: Failed to decode texture file: " + (tree / "pipe.png").string()));
}

// ---------------------------------------------------------------------------
// Hostile and valid image files of every accepted format

namespace {

using vesk_uv::render::ImageFormat;
using vesk_uv::render::ProbeEncodedImage;
using namespace plyra_images;

// Runs `f` and ends the whole test program when it does not finish in time:
// a decoder that loops for ever must fail the run fast, not stall it.
template <class F>
void WithinSeconds(int seconds, const std::string& what, F&& f) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done.load()) {
        std::fprintf(stderr, "%s did not finish within %d s\n", what.c_str(), seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    t.join();
}


}  // namespace

TEST(ImageProbe, HostileFilesAreRefusedQuickly) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string hdrShort = std::string(kHdrHead) + "-Y 8000 +X 16384\n";
    hdrShort += std::string("\x02\x02\x40\x00", 4) + "\x85\x01\x10";
    hdrShort.resize(96, '\0');  // the scanline ends early
    std::string hdrZeroRun = std::string(kHdrHead) + "-Y 2 +X 8\n" + std::string("\x02\x02\x00\x08", 4) + Zeros(200);
    std::string gif = std::string("GIF89a") + Le16(16384) + Le16(16384) + std::string("\x80\0\0", 3);
    gif += Zeros(6) + ",";
    gif.resize(35, '\0');
    std::string ppm = "P6\n16384 16384\n255\n";
    ppm.resize(40, 'x');
    std::string psd = PsdHeader(16384, 16384, 3, 0) + Zeros(10);
    std::string psdRle = PsdHeader(16384, 16384, 3, 1) + Zeros(10);
    std::string tga = TgaHeader(2, 16384, 16384, 32) + Zeros(30);
    std::string tgaRle = TgaHeader(10, 16384, 16384, 32) + std::string("\xFF\1\2\3\4", 5);
    std::string bmp = BmpHeader(16384, 16384, 24) + Zeros(10);
    const std::string jpegHuffman("\xFF\xD8\xFF\xC4\x00\x13\x00\xFF\xFF", 9);  // code counts far past 256
    std::string jpegShort("\xFF\xD8", 2);
    jpegShort += std::string("\xFF\xC0\x00\x11\x08\x40\x00\x40\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    jpegShort += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14) + "abc";
    const std::string pic = std::string("\x53\x80\xF6\x34", 4) + Zeros(84) + "PICT" + Zeros(20);
    // A whole image, then a data chunk whose length claims a gigabyte the
    // file does not hold: the decoder would size a 2 GB buffer from it.
    const std::string pngWhole = Png(3, 2);
    const std::string pngClaim = pngWhole.substr(0, pngWhole.size() - 12) + Be32(0x454E442D) + "IDAT" + "x^c";
    const Case cases[] = {
        {"HDR run-length scanline that ends early", hdrShort},
        {"HDR run of zero values", hdrZeroRun},
        {"GIF claiming 16384 x 16384", gif},
        {"PPM claiming 16384 x 16384", ppm},
        {"PSD raw claiming 16384 x 16384", psd},
        {"PSD run-length claiming 16384 x 16384", psdRle},
        {"TGA claiming 16384 x 16384", tga},
        {"TGA run-length claiming 16384 x 16384", tgaRle},
        {"BMP claiming 16384 x 16384", bmp},
        {"PNG claiming 16384 x 16384", PatchedSize(Png(3, 2), 16384, 16384)},
        {"PNG data chunk running a gigabyte past the end", pngClaim},
        {"JPEG Huffman table past 256 codes", jpegHuffman},
        {"JPEG claiming 16384 x 16384 with 3 bytes of data", jpegShort},
        {"a format not asked for", pic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithinSeconds(20, c.what, [&] {
            const auto probe = ProbeEncodedImage(U8(c.bytes), c.bytes.size());
            EXPECT_FALSE(probe.ok);
            EXPECT_FALSE(probe.reason.empty());
            DecodedImageRGBA8 img;
            EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(c.bytes), c.bytes.size(), "x", img));
            EXPECT_TRUE(img.pixels.empty());
        });
    }
}

// A header number is read to its last digit, as the decoder reads it: one
// too long for an int is refused by the probe itself, before the decoder's
// header reader (whose int would overflow) sees it; leading zeros are not
// counted, by the probe nor by the 16-bit sample reader.
TEST(ImageProbe, PnmNumbersAreReadWhole) {
    const std::string overlong = "P5 1 1 00000001151584524626\n" + Zeros(8);
    EXPECT_EQ(ProbeEncodedImage(U8(overlong), overlong.size()).reason, "bad PNM header");
    const std::string zeros = "P5 0000000002 1 0000000000255\n" + std::string("\x10\x20", 2);
    DecodedImageRGBA8 img;
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(zeros), zeros.size(), "x", img));
    EXPECT_EQ(img.width, 2u);
    EXPECT_EQ(img.pixels[4], 0x20);
    // Two bytes a sample whatever zeros pad the maximum value: the decoder's
    // own 16-bit path reads past its buffer.
    const std::string wide = "P5 2 1 000000065535\n" + std::string("\xff\xff\x00\x00", 4);
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(wide), wide.size(), "x", img));
    EXPECT_EQ(img.pixels, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
}

// A GIF's extensions are not image data: a comment of 520 full sub-blocks
// (133 KB) followed by an image of five LZW bytes must not pass as enough
// data for the 16384 x 16384 it claims. Refused before the decoder spends
// gigabytes and seconds on it; an image whose own data is there still
// decodes, whatever comment stands before it.
TEST(ImageProbe, GifCommentBytesAreNotImageData) {
    auto gif = [](uint32_t side, size_t comment_blocks, const std::string& lzw) {
        std::string g = std::string("GIF89a") + Le16(side) + Le16(side) + std::string("\x80\0\0", 3);
        g += std::string("\0\0\0\xff\xff\xff", 6);  // two-colour global table
        g += std::string("\x21\xfe", 2);                // comment extension
        for (size_t i = 0; i < comment_blocks; ++i) g += char(0xFF) + std::string(255, 'c');
        g += '\0';
        g += "," + Le16(0) + Le16(0) + Le16(side) + Le16(side) + std::string("\0\x02", 2);
        g += char(lzw.size()) + lzw + std::string("\0;", 2);
        return g;
    };
    const std::string hostile = gif(16384, 520, std::string("\x44\x01\x00\x00\x00", 5));
    ASSERT_GT(hostile.size(), 133000u);
    namespace pf = plyra::platform;
    pf::ResidentMemory before{}, after{};
    const bool peaks = pf::ResetPeakResident() && pf::QueryResidentMemory(&before);
    const auto t0 = std::chrono::steady_clock::now();
    WithinSeconds(20, "GIF with a long comment", [&] {
        const auto probe = ProbeEncodedImage(U8(hostile), hostile.size());
        EXPECT_FALSE(probe.ok);
        EXPECT_EQ(probe.reason, "GIF image data too short for its size");
        DecodedImageRGBA8 img;
        EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(hostile), hostile.size(), "x", img));
        EXPECT_TRUE(img.pixels.empty());
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 5.0);
    if (peaks && pf::QueryResidentMemory(&after) && after.peak_bytes > 0) {
        EXPECT_LT(after.peak_bytes - std::min(after.peak_bytes, before.current_bytes), 600ull << 20);
    }
    // The same comment before a real 1 x 1 image: decoded.
    const std::string fine = gif(1, 520, std::string("\x44\x01", 2));
    const auto probe = ProbeEncodedImage(U8(fine), fine.size());
    EXPECT_TRUE(probe.ok) << probe.reason;
    DecodedImageRGBA8 img;
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(fine), fine.size(), "x", img));
    EXPECT_EQ(img.width, 1u);
}

// 16-bit binary PNM samples (big-endian) come out scaled to 8 bits, grey
// spread over the three colours; large images must not read past the
// decoder's buffers either (the sanitizer runs catch that).
TEST(ImageDecode, SixteenBitPnmSamplesAreScaledDown) {
    const auto be16 = [](uint32_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    std::string pgm = "P5\n3 1\n65535\n" + be16(0) + be16(65535) + be16(0x8080);
    std::string ppm = "P6 2 1 65535\n" + be16(65535) + be16(0) + be16(0x4000) + be16(0x0101) + be16(0xFFFF) +
                      be16(0x0000);
    std::string big = "P6 300 200 65535\n" + Zeros(300 * 200 * 6);
    big[big.size() - 1] = char(0xFF);
    big[big.size() - 2] = char(0xFF);
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t w, h;
        std::vector<uint8_t> first_pixels;  // RGBA of the first pixels
    };
    const Case cases[] = {
        {"PGM", pgm, 3, 1, {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255}},
        {"PPM", ppm, 2, 1, {255, 0, 64, 255, 1, 255, 0, 255}},
        {"PPM large", big, 300, 200, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImageRGBA8 img;
        ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(c.bytes), c.bytes.size(), "x", img));
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        ASSERT_EQ(img.pixels.size(), size_t(c.w) * c.h * 4);
        for (size_t i = 0; i < c.first_pixels.size(); ++i) EXPECT_EQ(img.pixels[i], c.first_pixels[i]) << i;
    }
    DecodedImageRGBA8 img;
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(big), big.size(), "x", img));
    EXPECT_EQ(img.pixels[img.pixels.size() - 2], 255);  // last pixel's blue
    EXPECT_EQ(img.pixels[img.pixels.size() - 3], 0);
}

TEST(ImageProbe, ValidImagesOfEveryFormatDecode) {
    for (const ValidImage& c : ValidImageFiles()) {
        SCOPED_TRACE(c.what);
        const auto probe = ProbeEncodedImage(U8(c.bytes), c.bytes.size());
        EXPECT_TRUE(probe.ok) << probe.reason;
        EXPECT_EQ(probe.format, c.format);
        EXPECT_EQ(probe.width, c.w);
        EXPECT_EQ(probe.height, c.h);
        EXPECT_GE(probe.peak_bytes, uint64_t(c.w) * c.h * 8);
        DecodedImageRGBA8 img;
        ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(c.bytes), c.bytes.size(), "x", img));
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(img.pixels.size(), size_t(c.w) * c.h * 4);
    }
}

// Empty image data chunks before the first full one hold nothing: the file
// decodes to the pixels it has without them (the decoder is not given
// them, see the sanitizer runs).
TEST(ImageDecode, EmptyImageDataChunksFirstDecodeTheSame) {
    const std::string png = Written(PngWriter, 7, 5);
    const size_t idat = png.find("IDAT") - 4;
    const std::string empty = Be32(0) + "IDAT" + Be32(0x35AF061E);  // with its checksum
    const std::string padded = png.substr(0, idat) + empty + empty + png.substr(idat);
    DecodedImageRGBA8 plain, with_empty;
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(png), png.size(), "x", plain));
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(padded), padded.size(), "x", with_empty));
    EXPECT_EQ(with_empty.pixels, plain.pixels);
    // A file that ends inside such a chunk has no image data at all.
    const std::string cut = png.substr(0, idat) + Be32(0) + "IDAT" + "6\x08";
    DecodedImageRGBA8 none;
    EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(cut), cut.size(), "x", none));
}

TEST(TextureResolve, HostileTexturesAreRefusedWithAReason) {
    TempDir model;
    std::string hdr = std::string(kHdrHead) + "-Y 8000 +X 16384\n" + std::string("\x02\x02\x40\x00", 4);
    hdr.resize(96, '\0');
    WriteFile(model / "sky.hdr", hdr);
    WriteFile(model / "ok.png", Png(4, 2));
    auto mats = Materials(2);
    std::vector<std::string> msgs;
    WithinSeconds(20, "texture import", [&] {
        ResolveAndDecodeMaterialTextures(model.path(), true, {Slot(0, "sky.hdr"), Slot(1, "ok.png")}, mats, msgs);
    });
    EXPECT_TRUE(Has(msgs, "Warning: Failed to decode texture file: " + (model / "sky.hdr").string()));
    EXPECT_EQ(CountPrefix(msgs, "Warning: Texture refused before decoding (bad HDR run length): "), 1u);
    EXPECT_EQ(mats[0].albedo.width, 0u);
    EXPECT_EQ(mats[1].albedo.width, 4u);
}

TEST(TextureResolve, DecodeBudgetOfOneImport) {
    TempDir model;
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"}) WriteFile(model / n, Png(4, 2));
    const std::vector<TextureLoadSlot> slots = {Slot(0, "a.png"), Slot(1, "b.png"), Slot(2, "c.png"),
                                                Slot(3, "d.png")};
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        auto mats = Materials(4);
        std::vector<std::string> msgs;
        TextureDecodeBudget budget;
        budget.pixels = 30;  // three 4 x 2 images fit, the fourth does not
        ResolveAndDecodeMaterialTextures(model.path(), true, slots, mats, msgs, budget);
        EXPECT_EQ(CountPrefix(msgs, "Loaded external sRGB texture: "), 3u);
        EXPECT_TRUE(Has(msgs, "Warning: Texture refused, the decode budget of this import is spent: " +
                                  (model / "d.png").string() + " (4x2)"));
        EXPECT_EQ(mats[2].albedo.width, 4u);
        EXPECT_EQ(mats[3].albedo.width, 0u);
        // The byte budget counts the decoders' peaks too.
        budget.pixels = 1000;
        budget.peak_bytes = 1;
        auto none = Materials(4);
        msgs.clear();
        ResolveAndDecodeMaterialTextures(model.path(), true, slots, none, msgs, budget);
        EXPECT_EQ(CountPrefix(msgs, "Warning: Texture refused, the decode budget"), 4u);
    }
    omp_set_num_threads(omp_get_num_procs());
}

// Many materials naming one image hold one buffer of its pixels between
// them, in the import and in the record the FBX reader's child sends: the
// memory follows the images, not the number of materials.
TEST(TextureResolve, MaterialsNamingOneImageShareItsPixels) {
    constexpr int kMaterials = 600;
    TempDir model;
    std::string mtl;
    for (int i = 0; i < kMaterials; ++i) mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd big.png\n";
    mtl += "newmtl other\nmap_Kd small.png\n";
    WriteFile(model / "a.mtl", mtl);
    WriteFile(model / "big.png", Png(256, 256));
    WriteFile(model / "small.png", Png(4, 2));
    WriteFile(model / "model.obj", "mtllib a.mtl\nusemtl m0\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    MeshAsset asset;
    ASSERT_TRUE(LoadObjNative(model / "model.obj", io_test::ShellOptions(), asset, 1)) << asset.error;
    ASSERT_EQ(asset.materials.size(), size_t(kMaterials) + 1);
    const size_t image = size_t(256) * 256 * 4;
    auto shared = [&](const MeshAsset& a) {
        size_t n = 0;
        for (int i = 0; i < kMaterials; ++i)
            n += a.materials[i].albedo.rgba8.size() == image &&
                 a.materials[i].albedo.rgba8.data() == a.materials[0].albedo.rgba8.data();
        return n;
    };
    EXPECT_EQ(shared(asset), size_t(kMaterials));
    EXPECT_EQ(asset.materials.back().albedo.rgba8.size(), size_t(4 * 2 * 4));
    EXPECT_EQ(CountPrefix(asset.messages, "Loaded external sRGB texture: "), 2u);

    std::string record;
    SerializeMeshAsset(true, asset, record);
    EXPECT_LT(record.size(), 2 * image) << "the shared pixels go once";
    MeshAsset back;
    bool ok = false;
    ASSERT_TRUE(DeserializeMeshAsset(record, ok, back));
    EXPECT_EQ(shared(back), size_t(kMaterials));
    EXPECT_EQ(back.materials[0].albedo.rgba8, asset.materials[0].albedo.rgba8);
    EXPECT_EQ(back.materials.back().albedo.rgba8, asset.materials.back().albedo.rgba8);
}

// JPEG structures the decoder trusts without checking: a table segment that
// runs past the end after the first scan (read as zeros: a table of more
// codes than it has room for), and a scan decoding with a Huffman or
// quantisation table that no segment defined (uninitialised memory, read at
// wild indices). A small progressive file decodes as it stands and is
// refused with each fault.
TEST(ImageProbe, JpegTablesMustBeDefinedAndWhole) {
    const ProgressiveJpeg j;
    const std::string& soi = j.soi;
    const std::string& eoi = j.eoi;
    const std::string& dqt = j.dqt;
    const std::string& sof = j.sof;
    const std::string& dcScan = j.dc_scan;
    const std::string& acScan = j.ac_scan;
    auto dht = ProgressiveJpeg::Dht;
    auto sos = ProgressiveJpeg::Sos;
    const std::string good = j.File();
    {
        const auto probe = ProbeEncodedImage(U8(good), good.size());
        ASSERT_TRUE(probe.ok) << probe.reason;
        DecodedImageRGBA8 img;
        ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(good), good.size(), "x", img));
        EXPECT_EQ(img.width, 8u);
        EXPECT_NEAR(img.pixels[0], 128, 2);
    }
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"a table segment past the end after the first scan",
         soi + dqt + sof + dcScan + std::string("\xFF\xC4\x00\xAD\x00\x00\xFF\xFF", 8), "truncated JPEG segment"},
        {"DC scan without its table", soi + dqt + sof + sos('\x00', '\x00', '\x00') + acScan + eoi,
         "JPEG scan uses an undefined Huffman table"},
        {"AC scan naming an undefined table", soi + dqt + sof + dcScan + dht('\x10') + sos('\x01', '\x01', '\x3F') + eoi,
         "JPEG scan uses an undefined Huffman table"},
        {"no quantisation table", soi + sof + dcScan + acScan + eoi, "JPEG scan uses an undefined quantisation table"},
        // The two smallest files of these kinds a fuzzer found, as it found them.
        {"found: table past the end",
         std::string("\xff\xd8\xff\xc2\x00\x11\x08\x01\x00\x00\x04\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xda"
                     "\x00\x0c\x03\x01\x00\x02\x10\x03\x10\x00\x00\x7c\xff\xc4\xad\x00\x00\xff\xff", 42),
         nullptr},
        {"found: no Huffman table",
         std::string("\xff\xd8\xff\xc2\x00\x11\x08\x00\x01\x01\x08\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xda"
                     "\x00\x0c\x03\x01\x00\x02\x10\x01\x00\x00\x00\x00", 35),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto probe = ProbeEncodedImage(U8(c.bytes), c.bytes.size());
        EXPECT_FALSE(probe.ok);
        if (c.reason) {
            EXPECT_EQ(probe.reason, c.reason);
        }
        DecodedImageRGBA8 img;
        EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(c.bytes), c.bytes.size(), "x", img));
    }
}

namespace {

// A PSD of planes (channel by channel, each w x h samples of `depth` bits,
// big-endian), raw or PackBits-compressed row by row (literal runs).
std::string PsdOf(uint32_t w, uint32_t h, const std::vector<std::vector<uint16_t>>& planes, bool packed, int depth) {
    std::string psd = PsdHeader(w, h, uint16_t(planes.size()), packed ? 1 : 0, char(depth));
    std::vector<std::string> rows;
    for (const auto& plane : planes)
        for (uint32_t y = 0; y < h; ++y) {
            std::string row;
            for (uint32_t x = 0; x < w; ++x) {
                const uint16_t v = plane[y * w + x];
                if (depth == 16) row += char(v >> 8);
                row += char(v & 0xFF);
            }
            rows.push_back(row);
        }
    if (!packed) {
        for (const std::string& r : rows) psd += r;
        return psd;
    }
    std::string data;
    for (const std::string& r : rows) {
        std::string packedRow;
        for (size_t i = 0; i < r.size(); i += 128) {
            const size_t n = std::min<size_t>(128, r.size() - i);
            packedRow += char(n - 1) + r.substr(i, n);
        }
        psd += std::string{char(packedRow.size() >> 8), char(packedRow.size() & 0xFF)};
        data += packedRow;
    }
    return psd + data;
}

}  // namespace

// Photoshop's merged image with alpha holds colours premultiplied onto white;
// taking the matte out again must keep a colour darker than the matte allows
// at 0, where it would come out negative (the conversion of a negative float
// to a byte is undefined: the earlier decoder gave wrapped values). Raw and
// PackBits, 8 and 16 bits decode to the same pixels; channels past the
// fourth are ignored.
TEST(ImageDecode, PsdMatteIsTakenOutWithinRange) {
    // Three pixels: below the matte at half alpha, opaque, transparent.
    const std::vector<std::vector<uint16_t>> planes8 = {
        {0, 10, 40}, {200, 20, 50}, {255, 30, 60}, {128, 255, 0}, {7, 7, 7}, {9, 9, 9}};
    const std::vector<uint8_t> want = {0, 145, 255, 128, 10, 20, 30, 255, 40, 50, 60, 0};
    std::vector<std::vector<uint16_t>> planes16 = planes8;
    for (auto& plane : planes16)
        for (uint16_t& v : plane) v = uint16_t(v * 257);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"8-bit raw", PsdOf(3, 1, planes8, false, 8)},
        {"8-bit PackBits", PsdOf(3, 1, planes8, true, 8)},
        {"16-bit raw", PsdOf(3, 1, planes16, false, 16)},
        {"16-bit PackBits", PsdOf(3, 1, planes16, true, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImageRGBA8 img;
        ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(c.bytes), c.bytes.size(), "x", img));
        ASSERT_EQ(img.width, 3u);
        EXPECT_EQ(img.pixels, want);
    }
    // A larger 16-bit PackBits file (rows of several runs) reads as its raw twin.
    std::vector<std::vector<uint16_t>> wide(3, std::vector<uint16_t>(300 * 2));
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < wide[c].size(); ++i) wide[c][i] = uint16_t(i * 977 + c * 13);
    const std::string raw = PsdOf(300, 2, wide, false, 16), packed = PsdOf(300, 2, wide, true, 16);
    DecodedImageRGBA8 a, b;
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(raw), raw.size(), "x", a));
    ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(packed), packed.size(), "x", b));
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.pixels[4], uint8_t((977 >> 8) & 0xFF));
}

// JPEG: pixels as written (within the coding's error), whatever the scans'
// data does (a scan cut short at a marker, the files the fuzzer found), and
// no more than the decoder's limit of scans.
TEST(ImageDecode, JpegPixelsScansCutShortAndTheScanLimit) {
    {
        std::vector<unsigned char> px(size_t(40) * 24 * 3);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i / 3 % 40) * 5 + (i % 3) * 40);
        std::string jpg;
        stbi_write_jpg_to_func(AppendBytes, &jpg, 40, 24, 3, px.data(), 100);
        DecodedImageRGBA8 img;
        ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(jpg), jpg.size(), "x", img));
        ASSERT_EQ(img.pixels.size(), size_t(40) * 24 * 4);
        int worst = 0;
        for (size_t i = 0; i < size_t(40) * 24; ++i) {
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(img.pixels[i * 4 + c]) - int(px[i * 3 + c])));
            ASSERT_EQ(img.pixels[i * 4 + 3], 255);
        }
        EXPECT_LE(worst, 6);
        // Cut short in its scan: the blocks that are there decode as before.
        const size_t scan = jpg.find("\xFF\xDA");
        ASSERT_NE(scan, std::string::npos);
        const std::string cut = jpg.substr(0, scan + (jpg.size() - scan) / 2) + "\xFF\xD9";
        DecodedImageRGBA8 part;
        ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(cut), cut.size(), "x", part));
        ASSERT_EQ(part.pixels.size(), img.pixels.size());
        EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.begin() + 40 * 4 * 4, part.pixels.begin()));
    }
    for (const std::string& found : {JpegScanEndingAtMarkerShift32(), JpegScanEndingAtMarkerShift33()}) {
        DecodedImageRGBA8 img;
        ASSERT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(found), found.size(), "x", img));
        EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height * 4);
    }
    const ProgressiveJpeg j;
    std::string scans = j.dc_scan;
    for (int i = 1; i < vesk_uv::render::kMaxJpegScans; ++i) scans += j.ac_scan;
    const std::string atLimit = j.soi + j.dqt + j.sof + scans + j.eoi;
    const std::string overLimit = j.soi + j.dqt + j.sof + scans + j.ac_scan + j.eoi;
    DecodedImageRGBA8 img;
    EXPECT_TRUE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(atLimit), atLimit.size(), "x", img));
    EXPECT_FALSE(vesk_uv::render::LoadImageFromMemoryRGBA8(U8(overLimit), overLimit.size(), "x", img));
}
