#include "io/jpeg_decoder.h"

#include "io/image_decode.h"
#include "io/jpeg_turbo.h"

namespace vesk_uv::render {

namespace {

PlyraJpegImage Request(int max_scans) {
    PlyraJpegImage image{};
    image.max_scans = max_scans;
    return image;
}

uint64_t CeilDiv8(uint64_t v) { return (v + 7) / 8; }

}  // namespace

bool JpegReadHeader(const uint8_t* data, size_t size, int& w, int& h) {
    PlyraJpegImage image = Request(kMaxJpegScans);
    // The header alone needs only the library's tables.
    image.max_memory = size_t(16) << 20;
    if (!plyra_jpeg_read(data, size, &image)) return false;
    w = int(image.width);
    h = int(image.height);
    return true;
}

bool JpegDecodeRGBA8(const uint8_t* data, size_t size, int& w, int& h, std::vector<uint8_t>& rgba) {
    std::vector<uint8_t>().swap(rgba);
    PlyraJpegImage image = Request(kMaxJpegScans);
    image.max_memory = size_t(16) << 20;
    if (!plyra_jpeg_read(data, size, &image)) return false;
    if (image.width < 1 || image.height < 1 || image.width > kMaxImageSide || image.height > kMaxImageSide)
        return false;
    // The most a frame can need: a progressive file keeps every 8 x 8 block
    // of every component (128 bytes each, a few blocks of padding to whole
    // units), besides rows of working buffers.
    const uint64_t blocks = (CeilDiv8(image.width) + 4) * (CeilDiv8(image.height) + 4);
    image.max_memory = size_t(uint64_t(image.components) * blocks * 128 + (uint64_t(64) << 20));
    rgba.resize(size_t(image.width) * image.height * 4);
    image.rgba = rgba.data();
    image.rgba_size = rgba.size();
    if (!plyra_jpeg_read(data, size, &image)) {
        std::vector<uint8_t>().swap(rgba);
        return false;
    }
    w = int(image.width);
    h = int(image.height);
    return true;
}

}  // namespace vesk_uv::render
