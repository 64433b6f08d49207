#include "io/stb_decoder.h"

#include "io/pnm_header.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_JPEG
#define STBI_NO_PSD
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wtype-limits"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cstring>
#include <memory>

namespace vesk_uv::render {

namespace {

struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

bool IsBinaryPnm(const uint8_t* data, int size) {
    return size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6');
}

// A binary PNM whose maximum value is above 255 holds two big-endian bytes
// per sample. The stb decoder of this version hands those bytes back
// unswapped and mishandles them when converting channels, so they are read
// here: header as the format defines it, samples scaled by the maximum.
// Returns 0 when the file is not such a PNM, 1 when decoded, -1 when bad.
int DecodePnm16(const uint8_t* d, int size, int& w, int& h, std::vector<uint8_t>& rgba) {
    if (!IsBinaryPnm(d, size)) return 0;
    const size_t n = size_t(size);
    const PnmHeader pnm = ReadPnmHeader(d, n);
    if (!pnm.ok) return -1;
    if (pnm.max_value <= 255) return 0;
    if (pnm.max_value > 65535 || pnm.width == 0 || pnm.height == 0 || pnm.width > 65536 || pnm.height > 65536)
        return -1;
    const size_t channels = pnm.channels;
    const uint32_t maxv = uint32_t(pnm.max_value), uw = uint32_t(pnm.width), uh = uint32_t(pnm.height);
    const size_t pos = pnm.data_offset;
    const size_t pixels = size_t(uw) * size_t(uh);
    if (pos > n || (n - pos) / 2 / channels < pixels) return -1;
    rgba.resize(pixels * 4);
    const uint8_t* s = d + pos;
    auto sample = [&](size_t i) {
        const uint32_t v = std::min<uint32_t>((uint32_t(s[2 * i]) << 8) | s[2 * i + 1], maxv);
        return uint8_t((v * 255u + maxv / 2) / maxv);
    };
    for (size_t i = 0; i < pixels; ++i) {
        const size_t k = i * channels;
        rgba[i * 4 + 0] = sample(k);
        rgba[i * 4 + 1] = sample(channels == 3 ? k + 1 : k);
        rgba[i * 4 + 2] = sample(channels == 3 ? k + 2 : k);
        rgba[i * 4 + 3] = 255;
    }
    w = int(uw);
    h = int(uh);
    return 1;
}

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// A PNG may start its image data with empty data chunks. The decoder of
// this version then copies zero bytes into a buffer it has not made yet (a
// null pointer, undefined behaviour however harmless it looks), so those
// chunks, which hold nothing, are left out of the bytes it is given (a last
// one cut short too). Returns the file without them, or nothing when it has
// none.
std::vector<uint8_t> WithoutLeadingEmptyImageData(const uint8_t* d, int size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const size_t n = size_t(size);
    if (n < 8 || std::memcmp(d, kSignature, 8) != 0) return {};
    std::vector<std::pair<size_t, size_t>> cuts;  // offset and length of each chunk left out
    for (size_t pos = 8; n - pos >= 8;) {
        const uint64_t whole = 12 + uint64_t(Be32(d + pos));
        if (std::memcmp(d + pos + 4, "IDAT", 4) == 0) {
            if (whole != 12) break;
            cuts.emplace_back(pos, std::min<size_t>(12, n - pos));
        }
        if (whole > n - pos) break;
        pos += size_t(whole);
    }
    if (cuts.empty()) return {};
    std::vector<uint8_t> out;
    out.reserve(n);
    size_t from = 0;
    for (const auto& [at, len] : cuts) {
        out.insert(out.end(), d + from, d + at);
        from = at + len;
    }
    out.insert(out.end(), d + from, d + n);
    return out;
}

}  // namespace

bool StbReadHeader(const uint8_t* data, int size, int& w, int& h, int& comp) {
    if (data == nullptr || size <= 0) return false;
    return stbi_info_from_memory(data, size, &w, &h, &comp) != 0;
}

bool StbDecodeRGBA8(const uint8_t* data, int size, int& w, int& h, std::vector<uint8_t>& rgba) {
    rgba.clear();
    if (data == nullptr || size <= 0) return false;
    stbi_set_flip_vertically_on_load_thread(0);
    if (const int pnm = DecodePnm16(data, size, w, h, rgba); pnm != 0) {
        if (pnm < 0) rgba.clear();
        return pnm > 0;
    }
    const std::vector<uint8_t> trimmed = WithoutLeadingEmptyImageData(data, size);
    if (!trimmed.empty()) {
        data = trimmed.data();
        size = int(trimmed.size());
    }
    int comp = 0;
    std::unique_ptr<stbi_uc, StbFree> px(stbi_load_from_memory(data, size, &w, &h, &comp, 4));
    if (!px || w <= 0 || h <= 0) return false;
    const size_t bytes = size_t(w) * size_t(h) * 4u;
    rgba.assign(px.get(), px.get() + bytes);
    return true;
}

}  // namespace vesk_uv::render
