#include "io/psd_decoder.h"

namespace vesk_uv::render {

namespace {

// Big-endian reads that give zeros past the end, as the file's earlier
// decoder read it.
struct Reader {
    const uint8_t* d;
    size_t n, pos = 0;
    uint32_t U8() { return pos < n ? d[pos++] : 0u; }
    uint32_t U16() { const uint32_t hi = U8(); return (hi << 8) | U8(); }
    uint32_t U32() { const uint32_t hi = U16(); return (hi << 16) | U16(); }
    void Skip(uint64_t k) { pos = k >= n - pos ? n : pos + size_t(k); }
};

struct Header {
    uint32_t channels = 0, depth = 0, compression = 0;
    uint32_t w = 0, h = 0;
};

constexpr uint32_t kMaxSide = 1u << 24;

bool ReadHeader(Reader& r, Header& out) {
    if (r.U32() != 0x38425053u || r.U16() != 1) return false;  // "8BPS", version 1
    r.Skip(6);
    out.channels = r.U16();
    out.h = r.U32();
    out.w = r.U32();
    out.depth = r.U16();
    const uint32_t mode = r.U16();
    if (out.channels > 16 || out.w == 0 || out.h == 0 || out.w > kMaxSide || out.h > kMaxSide) return false;
    if ((out.depth != 8 && out.depth != 16) || mode != 3) return false;  // RGB only
    for (int section = 0; section < 3; ++section) r.Skip(r.U32());  // mode data, resources, layers
    out.compression = r.U16();
    return out.compression <= 1;
}

// One channel's PackBits stream, `bytes` long once unpacked (runs may cross
// rows); `put` gets each unpacked byte with its index. False when a run
// would go past the end of the channel.
template <class Put>
bool UnpackBits(Reader& r, uint64_t bytes, Put put) {
    for (uint64_t at = 0; at < bytes;) {
        const uint32_t len = r.U8();
        if (len == 128) continue;  // no-op
        const uint64_t left = bytes - at;
        if (len < 128) {
            if (len + 1 > left) return false;
            for (uint32_t k = 0; k <= len; ++k) put(at++, uint8_t(r.U8()));
        } else {
            const uint32_t count = 257 - len;
            if (count > left) return false;
            const uint8_t v = uint8_t(r.U8());
            for (uint32_t k = 0; k < count; ++k) put(at++, v);
        }
    }
    return true;
}

// Photoshop stores colours premultiplied onto white: c' = c a + 255 (1 - a).
// Undone as the earlier decoder did, in float, with a colour darker than the
// matte allows (which would come out negative) kept at 0.
void RemoveWhiteMatte(std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint8_t alpha = rgba[i + 3];
        if (alpha == 0 || alpha == 255) continue;
        const float a = float(alpha) / 255.0f, ra = 1.0f / a, inv_a = 255.0f * (1 - ra);
        for (int c = 0; c < 3; ++c) {
            const float v = float(rgba[i + size_t(c)]) * ra + inv_a;
            rgba[i + size_t(c)] = v > 0.0f ? uint8_t(v) : uint8_t(0);
        }
    }
}

}  // namespace

bool PsdReadHeader(const uint8_t* d, size_t n, int& w, int& h) {
    if (d == nullptr) return false;
    Reader r{d, n};
    Header hd;
    if (!ReadHeader(r, hd)) return false;
    w = int(hd.w);
    h = int(hd.h);
    return true;
}

bool PsdDecodeRGBA8(const uint8_t* d, size_t n, int& w, int& h, std::vector<uint8_t>& rgba) {
    std::vector<uint8_t>().swap(rgba);
    if (d == nullptr) return false;
    Reader r{d, n};
    Header hd;
    if (!ReadHeader(r, hd)) return false;
    const uint64_t pixels = uint64_t(hd.w) * hd.h, sample = hd.depth / 8;
    rgba.resize(size_t(pixels) * 4);
    if (hd.compression == 1) r.Skip(uint64_t(hd.h) * hd.channels * 2);  // row byte counts
    for (uint32_t c = 0; c < 4; ++c) {
        uint8_t* plane = rgba.data() + c;
        if (c >= hd.channels) {
            const uint8_t fill = c == 3 ? 255 : 0;
            for (uint64_t i = 0; i < pixels; ++i) plane[i * 4] = fill;
        } else if (hd.compression == 1) {
            // A 16-bit sample is two bytes of the unpacked stream, high first.
            const bool ok = UnpackBits(r, pixels * sample, [&](uint64_t at, uint8_t v) {
                if (at % sample == 0) plane[at / sample * 4] = v;
            });
            if (!ok) {
                std::vector<uint8_t>().swap(rgba);
                return false;
            }
        } else {
            for (uint64_t i = 0; i < pixels; ++i) plane[i * 4] = uint8_t(sample == 2 ? r.U16() >> 8 : r.U8());
        }
    }
    if (hd.channels >= 4) RemoveWhiteMatte(rgba);
    w = int(hd.w);
    h = int(hd.h);
    return true;
}

}  // namespace vesk_uv::render
