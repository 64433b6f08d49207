#pragma once
// JPEG images through libjpeg-turbo, a decoder built and fuzzed for hostile
// files. Its working memory is capped at what an image of the frame's size
// can need, and a file of more than kMaxJpegScans scans is refused.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_uv::render {

inline constexpr int kMaxJpegScans = 500;

// The frame's size as the decoder reads the header; false when it cannot.
bool JpegReadHeader(const uint8_t* data, size_t size, int& w, int& h);

// Decodes to RGBA8, rows from the top; false (and `rgba` empty) when the
// decoder refuses the file or the frame is over kMaxImageSide a side.
bool JpegDecodeRGBA8(const uint8_t* data, size_t size, int& w, int& h, std::vector<uint8_t>& rgba);

}  // namespace vesk_uv::render
