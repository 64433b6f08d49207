#pragma once
// Checks an encoded image before any decoder sees it: the format by its
// signature (only PNG, JPEG, BMP, TGA, PSD, GIF, HDR and binary PNM are
// accepted), the header read by our own bounds-checked parse, the claimed
// size against the side cap and against what the file's bytes can hold for
// that format (an uncompressed or run-length format cannot fill a huge image
// from a few bytes), and the structures the decoder would otherwise trust
// (JPEG Huffman tables, HDR run lengths). A file that passes decodes to real
// pixels in time proportional to its size; the probe also estimates the
// decoder's peak memory so that an import can budget its textures.

#include <cstdint>
#include <string>

namespace vesk_uv::render {

enum class ImageFormat : uint8_t { Unknown, Png, Jpeg, Bmp, Tga, Psd, Gif, Hdr, Pnm };

struct ImageProbe {
    bool ok = false;
    ImageFormat format = ImageFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    // Estimated peak bytes of decoding (decoder buffers, the RGBA result and
    // its copy), not counting the encoded bytes themselves.
    uint64_t peak_bytes = 0;
    std::string reason;  // why the image is refused, empty when ok
};

const char* ImageFormatName(ImageFormat f);

ImageProbe ProbeEncodedImage(const uint8_t* data, uint64_t size);

}  // namespace vesk_uv::render
