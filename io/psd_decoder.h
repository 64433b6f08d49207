#pragma once
// The merged image of a Photoshop file, the one kind the program reads:
// RGB colour mode, 1 to 16 channels of 8 or 16 bits, stored raw or
// PackBits-compressed. The first three channels are the colours and the
// fourth, when there is one, the alpha that Photoshop premultiplied into a
// white matte; that matte is taken out again, each colour kept inside 0..255.
// A 16-bit sample keeps its high byte. Data that ends early reads as zeros.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_uv::render {

// The header as the decoder reads it: false for anything it would refuse.
bool PsdReadHeader(const uint8_t* d, size_t n, int& w, int& h);

// Decodes to RGBA8, rows from the top; false (and `rgba` empty) when the
// header or the compressed data is bad.
bool PsdDecodeRGBA8(const uint8_t* d, size_t n, int& w, int& h, std::vector<uint8_t>& rgba);

}  // namespace vesk_uv::render
