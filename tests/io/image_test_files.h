#pragma once
// Image files of every format the probe accepts, made at run time: the
// format's headers by hand (or by the stb writer), so that tests can build
// valid files and their hostile variants, and the image fuzz target takes
// the valid ones as its seeds.
#include <stb_image_write.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/image_probe.h"

namespace plyra_images {

inline void AppendImageBytes(void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

inline std::string Be32(uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
inline std::string Le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string Zeros(size_t n) { return std::string(n, '\0'); }

inline std::string TgaHeader(uint8_t type, uint32_t w, uint32_t h, uint8_t bpp) {
    std::string t = Zeros(18);
    t[2] = char(type);
    t.replace(12, 2, Le16(w));
    t.replace(14, 2, Le16(h));
    t[16] = char(bpp);
    return t;
}

inline std::string PsdHeader(uint32_t w, uint32_t h, uint16_t channels, uint16_t compression, char depth = 8) {
    std::string p = "8BPS";
    p += std::string("\0\1", 2) + Zeros(6);
    p += std::string{char(channels >> 8), char(channels & 0xFF)} + Be32(h) + Be32(w);
    p += std::string{'\0', depth, '\0', '\x03'};  // bits a sample, RGB
    p += Be32(0) + Be32(0) + Be32(0);           // colour data, resources, layers
    p += std::string{char(compression >> 8), char(compression & 0xFF)};
    return p;
}

inline std::string BmpHeader(uint32_t w, uint32_t h, uint16_t bpp) {
    std::string b = "BM" + Le32(0) + Le32(0) + Le32(54) + Le32(40) + Le32(w) + Le32(h) + Le16(1) + Le16(bpp) +
                    Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
    return b;
}

inline constexpr char kHdrHead[] = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

// The stb writers in one signature, for Written below.
inline int PngWriter(stbi_write_func* f, void* c, int w, int h, int n, const void* d) {
    return stbi_write_png_to_func(f, c, w, h, n, d, w * n);
}
inline int JpgWriter(stbi_write_func* f, void* c, int w, int h, int n, const void* d) {
    return stbi_write_jpg_to_func(f, c, w, h, n, d, 90);
}
inline int HdrWriter(stbi_write_func* f, void* c, int w, int h, int n, const void* d) {
    std::vector<float> fl(size_t(w) * h * n);
    for (size_t i = 0; i < fl.size(); ++i) fl[i] = static_cast<const unsigned char*>(d)[i] / 64.0f;
    return stbi_write_hdr_to_func(f, c, w, h, n, fl.data());
}

// A w x h image of varied RGBA pixels written by `writer`.
inline std::string Written(int (*writer)(stbi_write_func*, void*, int, int, int, const void*), int w, int h) {
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 37 + 11);
    std::string out;
    writer(AppendImageBytes, &out, w, h, 4, px.data());
    return out;
}

inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A small progressive JPEG, segment by segment: 8 x 8 grey, one code in each
// Huffman table (DC difference 0, AC end of block).
struct ProgressiveJpeg {
    std::string soi = std::string("\xFF\xD8", 2), eoi = std::string("\xFF\xD9", 2);
    std::string dqt = std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    std::string sof = std::string("\xFF\xC2\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
    static std::string Dht(char table) { return std::string("\xFF\xC4\x00\x14", 4) + table + '\x01' + Zeros(15) + '\0'; }
    // A scan of the one component with its tables byte, spectral range and
    // one byte of entropy-coded data.
    static std::string Sos(char tables, char start, char end) {
        return std::string("\xFF\xDA\x00\x08\x01\x01", 6) + tables + start + end + '\0' + '\x7F';
    }
    std::string dc_scan = Dht('\x00') + Sos('\x00', '\x00', '\x00');
    std::string ac_scan = Dht('\x10') + Sos('\x00', '\x01', '\x3F');
    std::string File() const { return soi + dqt + sof + dc_scan + ac_scan + eoi; }
};

struct ValidImage {
    const char* what;
    std::string bytes;
    vesk_uv::render::ImageFormat format;
    uint32_t w, h;
};

inline std::vector<ValidImage> ValidImageFiles() {
    std::string ppm = "P6\n# comment\n5 3\n255\n";
    for (int i = 0; i < 5 * 3 * 3; ++i) ppm += char(i * 5);
    std::string pgm = "P5 4 2 65535\n" + Zeros(4 * 2 * 2);
    std::string psd = PsdHeader(6, 2, 3, 0);
    for (int i = 0; i < 6 * 2 * 3; ++i) psd += char(i);
    std::string psdRle = PsdHeader(6, 2, 3, 1);
    for (int i = 0; i < 2 * 3; ++i) psdRle += std::string("\0\x02", 2);   // row byte counts
    for (int i = 0; i < 2 * 3; ++i) psdRle += std::string("\xFB\x07", 2);  // 6 equal bytes
    std::string tga = TgaHeader(2, 3, 2, 32);
    for (int i = 0; i < 3 * 2 * 4; ++i) tga += char(i);
    std::string bmp = BmpHeader(3, 2, 24);
    for (int i = 0; i < 2 * 12; ++i) bmp += char(i);
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 43);
    std::string hdrFlat = std::string(kHdrHead) + "-Y 2 +X 3\n" + Zeros(3 * 2 * 4);
    return {
        {"PNG", Written(PngWriter, 7, 5), vesk_uv::render::ImageFormat::Png, 7, 5},
        {"JPEG", Written(JpgWriter, 33, 17), vesk_uv::render::ImageFormat::Jpeg, 33, 17},
        {"BMP written", Written(stbi_write_bmp_to_func, 5, 4), vesk_uv::render::ImageFormat::Bmp, 5, 4},
        {"BMP", bmp, vesk_uv::render::ImageFormat::Bmp, 3, 2},
        {"TGA run-length", Written(stbi_write_tga_to_func, 9, 3), vesk_uv::render::ImageFormat::Tga, 9, 3},
        {"TGA", tga, vesk_uv::render::ImageFormat::Tga, 3, 2},
        {"HDR run-length", Written(HdrWriter, 40, 3), vesk_uv::render::ImageFormat::Hdr, 40, 3},
        {"HDR flat", hdrFlat, vesk_uv::render::ImageFormat::Hdr, 3, 2},
        {"PPM", ppm, vesk_uv::render::ImageFormat::Pnm, 5, 3},
        {"PGM 16-bit", pgm, vesk_uv::render::ImageFormat::Pnm, 4, 2},
        {"PSD", psd, vesk_uv::render::ImageFormat::Psd, 6, 2},
        {"PSD run-length", psdRle, vesk_uv::render::ImageFormat::Psd, 6, 2},
        {"GIF", gif, vesk_uv::render::ImageFormat::Gif, 1, 1},
        {"JPEG progressive", ProgressiveJpeg().File(), vesk_uv::render::ImageFormat::Jpeg, 8, 8},
    };
}

}  // namespace plyra_images
