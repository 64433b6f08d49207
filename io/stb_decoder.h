#pragma once
// The program's own copy of the stb image decoder, for PNG, BMP, TGA, GIF,
// HDR and PNM (JPEG and PSD have decoders of their own and are left out of
// it). It is compiled with internal linkage, so no other library loaded into
// the process (several bundle their own copy, of other versions) can take
// its place.

#include <cstdint>
#include <vector>

namespace vesk_uv::render {

// The decoder's reading of an image header: false when it cannot read one.
bool StbReadHeader(const uint8_t* data, int size, int& w, int& h, int& comp);

// Decodes to RGBA8, rows from the top. Binary PNM with 16-bit samples is
// read here, not by stb, and scaled by its maximum value.
bool StbDecodeRGBA8(const uint8_t* data, int size, int& w, int& h, std::vector<uint8_t>& rgba);

}  // namespace vesk_uv::render
