#include "io/image_probe.h"

#include "io/pnm_header.h"

#include <algorithm>
#include <cstring>

#include "io/image_decode.h"
#include "io/jpeg_decoder.h"
#include "io/psd_decoder.h"
#include "io/stb_decoder.h"

namespace vesk_uv::render {

namespace {

// Bounds-checked reads of a byte range; out of range reads give 0 and are
// always preceded by an explicit size test where the value matters.
struct Bytes {
    const uint8_t* d;
    uint64_t n;
    uint32_t At(uint64_t i) const { return i < n ? d[i] : 0u; }
    uint32_t Be16(uint64_t i) const { return (At(i) << 8) | At(i + 1); }
    uint32_t Be32(uint64_t i) const { return (At(i) << 24) | (At(i + 1) << 16) | (At(i + 2) << 8) | At(i + 3); }
    uint32_t Le16(uint64_t i) const { return At(i) | (At(i + 1) << 8); }
    uint32_t Le32(uint64_t i) const { return At(i) | (At(i + 1) << 8) | (At(i + 2) << 16) | (At(i + 3) << 24); }
    bool StartsWith(const char* s) const {
        const size_t k = std::strlen(s);
        return n >= k && std::memcmp(d, s, k) == 0;
    }
};

ImageProbe Refuse(ImageFormat f, const char* why) {
    ImageProbe p;
    p.format = f;
    p.reason = why;
    return p;
}

bool SideOk(uint64_t v) { return v >= 1 && v <= kMaxImageSide; }

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Header fields every format fills in; the checks decide `ok`.
struct Header {
    uint64_t w = 0, h = 0;
    uint64_t peak_per_pixel = 8;  // RGBA result and its copy
    const char* refusal = nullptr;
};

// Deflate codes at most 258 bytes in 2 bits, so a PNG's image data cannot
// expand more than about 1032 times. A chunk before the end chunk that runs
// past the end of the file is refused: the decoder cannot finish such a file
// anyway, and it sizes its buffer from an image data chunk's length before
// reading it, so a few bytes could claim gigabytes.
Header ProbePng(const Bytes& b) {
    Header r;
    if (b.n < 33 || b.Be32(8) != 13 || std::memcmp(b.d + 12, "IHDR", 4) != 0) return r.refusal = "bad PNG header", r;
    r.w = b.Be32(16);
    r.h = b.Be32(20);
    const uint32_t depth = b.At(24), type = b.At(25);
    uint64_t channels = 0;
    switch (type) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return r.refusal = "bad PNG colour type", r;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return r.refusal = "bad PNG bit depth", r;
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    uint64_t idat = 0;
    for (uint64_t pos = 8; pos + 8 <= b.n;) {
        const uint64_t len = b.Be32(pos);
        const bool isIdat = std::memcmp(b.d + pos + 4, "IDAT", 4) == 0;
        const bool isEnd = std::memcmp(b.d + pos + 4, "IEND", 4) == 0;
        const uint64_t avail = b.n - pos - 8;
        if (isEnd) break;
        if (len + 4 > avail) return r.refusal = "truncated PNG chunk", r;
        if (isIdat) idat += len;
        pos += 12 + len;
    }
    const uint64_t raw = r.h * (1 + CeilDiv(r.w * channels * depth, 8));
    if (idat * 1032 + 4096 < raw) return r.refusal = "PNG image data too short for its size", r;
    r.peak_per_pixel = 8 + channels * 2 + 2;
    return r;
}

// Walks every marker segment (also those between the scans of a progressive
// file) so that no Huffman table the decoder would build is malformed and no
// scan decodes with a table the file never defined (the decoder's tables
// are then uninitialised memory, read at wild indices), and counts the
// entropy-coded bytes: every 8 x 8 block of the first scans costs at least
// one bit. A segment that runs past the end is refused wherever it stands:
// the decoder reads the missing bytes as zeros, which make tables of more
// codes than it has room for.
Header ProbeJpeg(const Bytes& b) {
    Header r;
    bool haveFrame = false, progressive = false;
    uint64_t components = 0, entropy = 0, scans = 0;
    // Tables defined so far: Huffman by class (0 DC, 1 AC) and slot,
    // quantisation by slot; and each frame component's id and table.
    bool huffman[2][4] = {}, quant[4] = {};
    uint32_t componentId[4] = {}, componentQuant[4] = {};
    uint64_t pos = 2;
    while (pos + 1 < b.n) {
        if (b.At(pos) != 0xFF) return r.refusal = "bad JPEG marker", r;
        while (pos < b.n && b.At(pos) == 0xFF) ++pos;
        if (pos >= b.n) break;
        const uint32_t m = b.At(pos++);
        if (m == 0xD9) break;                                   // end of image
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;    // no length
        if (pos + 2 > b.n) break;
        const uint64_t len = b.Be16(pos);
        if (len < 2) return r.refusal = "bad JPEG segment length", r;
        if (pos + len > b.n) return r.refusal = "truncated JPEG segment", r;
        const uint64_t body = pos + 2, end = pos + len;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (haveFrame) return r.refusal = "two JPEG frames", r;
            if (len < 8) return r.refusal = "bad JPEG frame header", r;
            haveFrame = true;
            progressive = m == 0xC2;
            r.h = b.Be16(body + 1);
            r.w = b.Be16(body + 3);
            components = b.At(body + 5);
            if (components != 1 && components != 3 && components != 4) return r.refusal = "bad JPEG component count", r;
            if (len < 8 + 3 * components) return r.refusal = "bad JPEG frame header", r;
            for (uint64_t c = 0; c < components; ++c) {
                componentId[c] = b.At(body + 6 + 3 * c);
                componentQuant[c] = b.At(body + 8 + 3 * c);
                if (componentQuant[c] > 3) return r.refusal = "bad JPEG frame header", r;
            }
        } else if (m == 0xDB) {
            for (uint64_t q = body; q < end;) {
                const uint32_t precision = b.At(q) >> 4, slot = b.At(q) & 15;
                const uint64_t size = 1 + 64 * (precision ? 2 : 1);
                if (precision > 1 || slot > 3 || q + size > end) return r.refusal = "bad JPEG quantisation table", r;
                quant[slot] = true;
                q += size;
            }
        } else if ((m >= 0xC3 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return r.refusal = "unsupported JPEG coding", r;
        } else if (m == 0xC4) {
            for (uint64_t q = body; q < end;) {
                if (q + 17 > end) return r.refusal = "bad JPEG Huffman table", r;
                const uint32_t tc = b.At(q) >> 4, th = b.At(q) & 15;
                if (tc > 1 || th > 3) return r.refusal = "bad JPEG Huffman table", r;
                uint64_t codes = 0;
                for (int i = 1; i <= 16; ++i) codes += b.At(q + uint64_t(i));
                if (codes > 256 || q + 17 + codes > end) return r.refusal = "bad JPEG Huffman table", r;
                huffman[tc][th] = true;
                q += 17 + codes;
            }
        } else if (m == 0xDA) {
            if (!haveFrame) return r.refusal = "JPEG scan before its frame", r;
            // Which tables the scan decodes with: a sequential scan both of
            // each component's; a progressive one the DC table in a first DC
            // scan, the AC table in an AC scan, none in a DC refinement.
            const uint64_t n = b.At(body);
            if (n < 1 || n > components || len != 6 + 2 * n) return r.refusal = "bad JPEG scan header", r;
            const uint32_t spectralStart = b.At(body + 1 + 2 * n), approxHigh = b.At(body + 3 + 2 * n) >> 4;
            const bool useDc = !progressive || (spectralStart == 0 && approxHigh == 0);
            const bool useAc = !progressive || spectralStart != 0;
            for (uint64_t k = 0; k < n; ++k) {
                const uint32_t id = b.At(body + 1 + 2 * k), tables = b.At(body + 2 + 2 * k);
                const uint32_t dc = tables >> 4, ac = tables & 15;
                uint64_t c = 0;
                while (c < components && componentId[c] != id) ++c;
                if (c == components || dc > 3 || ac > 3) return r.refusal = "bad JPEG scan header", r;
                if ((useDc && !huffman[0][dc]) || (useAc && !huffman[1][ac]))
                    return r.refusal = "JPEG scan uses an undefined Huffman table", r;
                if (!quant[componentQuant[c]]) return r.refusal = "JPEG scan uses an undefined quantisation table", r;
            }
            ++scans;
            // Entropy-coded data up to the next marker.
            uint64_t i = end;
            while (i < b.n) {
                if (b.At(i) != 0xFF) { ++i; continue; }
                if (i + 1 >= b.n) { ++i; break; }
                const uint32_t n = b.At(i + 1);
                if (n == 0x00 || (n >= 0xD0 && n <= 0xD7)) { i += 2; continue; }
                if (n == 0xFF) { ++i; continue; }
                break;
            }
            entropy += i - end;
            pos = i;
            continue;
        }
        pos = end;
    }
    if (!haveFrame || scans == 0) return r.refusal = "JPEG without frame or scan", r;
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    const uint64_t blocks = CeilDiv(r.w, 8) * CeilDiv(r.h, 8);
    if (entropy * 8 * 4 + 64 < blocks) return r.refusal = "JPEG image data too short for its size", r;
    r.peak_per_pixel = 8 + components * (progressive ? 3 : 1) + 1;
    return r;
}

Header ProbeBmp(const Bytes& b) {
    Header r;
    if (b.n < 26) return r.refusal = "bad BMP header", r;
    const uint64_t hsz = b.Le32(14);
    uint64_t bpp = 0;
    int64_t h = 0;
    if (hsz == 12) {
        r.w = b.Le16(18);
        h = int16_t(b.Le16(20));
        bpp = b.Le16(24);
    } else if (hsz == 40 || hsz == 56 || hsz == 108 || hsz == 124) {
        if (b.n < 14 + hsz) return r.refusal = "bad BMP header", r;
        const int64_t w = int32_t(b.Le32(18));
        if (w <= 0) return r.refusal = "bad BMP width", r;
        r.w = uint64_t(w);
        h = int32_t(b.Le32(22));
        bpp = b.Le16(28);
    } else {
        return r.refusal = "unsupported BMP header", r;
    }
    r.h = uint64_t(h < 0 ? -h : h);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return r.refusal = "bad BMP bit depth", r;
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    const uint64_t row = CeilDiv(r.w * bpp, 32) * 4;
    if (b.n < 14 + hsz || b.n - 14 - hsz < row * r.h) return r.refusal = "BMP pixel data too short for its size", r;
    return r;
}

bool LooksLikeTga(const Bytes& b) {
    if (b.n < 18) return false;
    const uint32_t cm = b.At(1), type = b.At(2), bpp = b.At(16);
    if (cm > 1) return false;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
    if ((type == 1 || type == 9) && cm != 1) return false;
    return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Uncompressed TGA needs every pixel's bytes; a run-length packet covers at
// most 128 pixels.
Header ProbeTga(const Bytes& b) {
    Header r;
    const uint64_t idLen = b.At(0), cm = b.At(1), type = b.At(2);
    const uint64_t cmLen = b.Le16(5), cmBits = b.At(7), bpp = b.At(16);
    r.w = b.Le16(12);
    r.h = b.Le16(14);
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    const uint64_t header = 18 + idLen + (cm ? cmLen * CeilDiv(cmBits, 8) : 0);
    if (b.n < header) return r.refusal = "TGA header runs past the file", r;
    const uint64_t avail = b.n - header, pb = CeilDiv(bpp, 8), px = r.w * r.h;
    const uint64_t need = type >= 9 ? CeilDiv(px, 128) * (1 + pb) : px * pb;
    if (avail < need) return r.refusal = "TGA pixel data too short for its size", r;
    r.peak_per_pixel = 8 + pb + 1;
    return r;
}

// LZW with 12-bit codes expands a byte to at most about 1400 pixels. Only
// the first image's own data sub-blocks count (the decoder reads that image
// into a canvas of the screen's size); extensions such as comments carry no
// pixels, however long they are.
Header ProbeGif(const Bytes& b) {
    Header r;
    if (b.n < 13) return r.refusal = "bad GIF header", r;
    r.w = b.Le16(6);
    r.h = b.Le16(8);
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    const uint32_t packed = b.At(10);
    uint64_t pos = 13 + ((packed & 0x80) ? 3ull << ((packed & 7) + 1) : 0);
    // Skips a chain of sub-blocks from `pos`; returns the data bytes seen.
    auto sub_blocks = [&](uint64_t& p) {
        uint64_t data = 0;
        while (p < b.n) {
            const uint64_t len = b.At(p++);
            if (len == 0) break;
            data += std::min(len, b.n - p);  // p <= n here
            p += len;
        }
        return data;
    };
    uint64_t image_data = 0;
    bool image = false;
    while (pos < b.n && !image) {
        const uint32_t introducer = b.At(pos++);
        if (introducer == 0x21) {
            ++pos;  // the extension's label
            sub_blocks(pos);
        } else if (introducer == 0x2C) {
            const uint32_t local = b.At(pos + 8);
            pos += 9 + ((local & 0x80) ? 3ull << ((local & 7) + 1) : 0);
            ++pos;  // LZW minimum code size
            image_data = sub_blocks(pos);
            image = true;
        } else {
            return r.refusal = introducer == 0x3B ? "GIF without an image" : "bad GIF block", r;
        }
    }
    if (!image) return r.refusal = "GIF without an image", r;
    if (image_data * 2048 < r.w * r.h) return r.refusal = "GIF image data too short for its size", r;
    r.peak_per_pixel = 14;
    return r;
}

Header ProbePsd(const Bytes& b) {
    Header r;
    if (b.n < 26 || b.Be16(4) != 1) return r.refusal = "bad PSD header", r;
    const uint64_t channels = b.Be16(12), depth = b.Be16(22);
    r.h = b.Be32(14);
    r.w = b.Be32(18);
    if (channels < 1 || channels > 56) return r.refusal = "bad PSD channel count", r;
    if (depth != 8 && depth != 16) return r.refusal = "unsupported PSD bit depth", r;
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    uint64_t pos = 26;
    for (int section = 0; section < 3; ++section) {
        if (pos + 4 > b.n) return r.refusal = "PSD sections run past the file", r;
        pos += 4 + uint64_t(b.Be32(pos));
    }
    if (pos + 2 > b.n) return r.refusal = "PSD sections run past the file", r;
    const uint32_t compression = b.Be16(pos);
    pos += 2;
    const uint64_t avail = b.n - pos, used = channels < 4 ? channels : 4;
    uint64_t need = 0;
    if (compression == 0) need = used * r.w * r.h * (depth / 8);
    else if (compression == 1) need = channels * r.h * 2 + used * r.h * CeilDiv(r.w, 128) * 2;
    else return r.refusal = "unsupported PSD compression", r;
    if (avail < need) return r.refusal = "PSD image data too short for its size", r;
    r.peak_per_pixel = 8 + 8;
    return r;
}

// Reads "-Y <h> +X <w>" after the header's empty line, then walks every
// scanline as the decoder will: a run-length scanline must have runs of at
// least one value that stay inside the line and inside the file (a zero
// count would make the decoder loop for ever); a flat image needs four
// bytes per pixel.
Header ProbeHdr(const Bytes& b) {
    Header r;
    uint64_t pos = 0;
    bool formatOk = false;
    // Header lines up to the empty one.
    for (;;) {
        uint64_t e = pos;
        while (e < b.n && b.At(e) != '\n') ++e;
        if (e >= b.n) return r.refusal = "HDR header without end", r;
        const uint64_t len = e - pos;
        if (len == 0) {
            pos = e + 1;
            break;
        }
        static const char kFormat[] = "FORMAT=32-bit_rle_rgbe";
        if (len >= sizeof(kFormat) - 1 && std::memcmp(b.d + pos, kFormat, sizeof(kFormat) - 1) == 0) formatOk = true;
        pos = e + 1;
    }
    if (!formatOk) return r.refusal = "unsupported HDR format", r;
    auto number = [&](uint64_t& p, uint64_t& out) {
        uint64_t v = 0;
        const uint64_t start = p;
        while (p < b.n && b.At(p) >= '0' && b.At(p) <= '9' && p - start < 9) v = v * 10 + (b.At(p++) - '0');
        out = v;
        return p > start;
    };
    if (pos + 3 > b.n || std::memcmp(b.d + pos, "-Y ", 3) != 0) return r.refusal = "unsupported HDR orientation", r;
    pos += 3;
    if (!number(pos, r.h)) return r.refusal = "bad HDR size", r;
    while (pos < b.n && b.At(pos) == ' ') ++pos;
    if (pos + 3 > b.n || std::memcmp(b.d + pos, "+X ", 3) != 0) return r.refusal = "unsupported HDR orientation", r;
    pos += 3;
    if (!number(pos, r.w)) return r.refusal = "bad HDR size", r;
    while (pos < b.n && b.At(pos) != '\n') ++pos;
    ++pos;
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    r.peak_per_pixel = 8 + 16;
    const uint64_t flatNeed = r.w * r.h * 4;
    if (r.w < 8 || r.w >= 32768) {
        if (pos > b.n || b.n - pos < flatNeed) return r.refusal = "HDR pixel data too short for its size", r;
        return r;
    }
    for (uint64_t y = 0; y < r.h; ++y) {
        if (pos + 4 > b.n) return r.refusal = "HDR pixel data too short for its size", r;
        const uint32_t c1 = b.At(pos), c2 = b.At(pos + 1), hi = b.At(pos + 2);
        if (c1 != 2 || c2 != 2 || (hi & 0x80)) {
            // The decoder reads the rest of the image flat from here.
            if (b.n - pos < flatNeed) return r.refusal = "HDR pixel data too short for its size", r;
            return r;
        }
        if (((hi << 8) | b.At(pos + 3)) != r.w) return r.refusal = "bad HDR scanline length", r;
        pos += 4;
        for (int k = 0; k < 4; ++k) {
            for (uint64_t i = 0; i < r.w;) {
                if (pos >= b.n) return r.refusal = "HDR pixel data too short for its size", r;
                uint64_t count = b.At(pos++);
                if (count > 128) {
                    count -= 128;
                    if (pos >= b.n) return r.refusal = "HDR pixel data too short for its size", r;
                    ++pos;
                } else {
                    if (b.n - pos < count) return r.refusal = "HDR pixel data too short for its size", r;
                    pos += count;
                }
                if (count == 0 || count > r.w - i) return r.refusal = "bad HDR run length", r;
                i += count;
            }
        }
    }
    return r;
}

Header ProbePnm(const Bytes& b) {
    Header r;
    const PnmHeader pnm = ReadPnmHeader(b.d, size_t(b.n));
    if (!pnm.ok) return r.refusal = "bad PNM header", r;
    if (pnm.max_value < 1 || pnm.max_value > 65535) return r.refusal = "bad PNM maximum value", r;
    r.w = pnm.width;
    r.h = pnm.height;
    if (!SideOk(r.w) || !SideOk(r.h)) return r;
    const uint64_t need = r.w * r.h * pnm.channels * (pnm.max_value > 255 ? 2 : 1);
    if (pnm.data_offset > b.n || b.n - pnm.data_offset < need)
        return r.refusal = "PNM pixel data too short for its size", r;
    r.peak_per_pixel = 8 + uint64_t(pnm.channels) * 2;
    return r;
}

// The header as the decoder of its format reads it.
bool DecoderReadsHeader(ImageFormat f, const uint8_t* data, uint64_t size, int& w, int& h) {
    switch (f) {
        case ImageFormat::Jpeg: return JpegReadHeader(data, size_t(size), w, h);
        case ImageFormat::Psd: return PsdReadHeader(data, size_t(size), w, h);
        default: {
            int comp = 0;
            return StbReadHeader(data, static_cast<int>(size), w, h, comp);
        }
    }
}

}  // namespace

const char* ImageFormatName(ImageFormat f) {
    switch (f) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Tga: return "TGA";
        case ImageFormat::Psd: return "PSD";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::Hdr: return "HDR";
        case ImageFormat::Pnm: return "PNM";
        default: return "unknown";
    }
}

ImageProbe ProbeEncodedImage(const uint8_t* data, uint64_t size) {
    if (data == nullptr || size == 0) return Refuse(ImageFormat::Unknown, "empty image");
    if (size > 2147483647ull) return Refuse(ImageFormat::Unknown, "image file too large");
    const Bytes b{data, size};
    ImageFormat f = ImageFormat::Unknown;
    Header h;
    if (b.StartsWith("\x89PNG\r\n\x1a\n")) {
        f = ImageFormat::Png;
        h = ProbePng(b);
    } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        f = ImageFormat::Jpeg;
        h = ProbeJpeg(b);
    } else if (b.StartsWith("GIF87a") || b.StartsWith("GIF89a")) {
        f = ImageFormat::Gif;
        h = ProbeGif(b);
    } else if (b.StartsWith("BM")) {
        f = ImageFormat::Bmp;
        h = ProbeBmp(b);
    } else if (b.StartsWith("8BPS")) {
        f = ImageFormat::Psd;
        h = ProbePsd(b);
    } else if (b.StartsWith("#?RADIANCE\n") || b.StartsWith("#?RGBE\n")) {
        f = ImageFormat::Hdr;
        h = ProbeHdr(b);
    } else if (b.StartsWith("P5") || b.StartsWith("P6")) {
        f = ImageFormat::Pnm;
        h = ProbePnm(b);
    } else if (LooksLikeTga(b)) {
        f = ImageFormat::Tga;
        h = ProbeTga(b);
    } else {
        return Refuse(ImageFormat::Unknown, "not a PNG, JPEG, BMP, TGA, PSD, GIF, HDR or binary PNM image");
    }
    if (h.refusal) return Refuse(f, h.refusal);
    if (!SideOk(h.w) || !SideOk(h.h)) return Refuse(f, "image side outside 1 to 16384 pixels");
    // The headers are sound: the decoder's own reading of them must agree.
    int w = 0, hh = 0;
    if (!DecoderReadsHeader(f, data, size, w, hh) || uint64_t(w) != h.w || uint64_t(hh) != h.h)
        return Refuse(f, "header not readable by the decoder");
    ImageProbe p;
    p.ok = true;
    p.format = f;
    p.width = static_cast<uint32_t>(h.w);
    p.height = static_cast<uint32_t>(h.h);
    p.peak_bytes = h.w * h.h * h.peak_per_pixel;
    return p;
}

}  // namespace vesk_uv::render
