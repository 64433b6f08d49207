#pragma once
// The header of a binary PNM (P5 grey, P6 RGB), read once the way the
// decoder reads it, so that the probe and the 16-bit sample reader agree
// with the decoder on every number: each is read to its last digit, blanks
// and comments between them skipped. A number of more than nine digits
// after its leading zeros (no side or maximum value is that large; the
// decoder's int would overflow on it) makes the header unreadable.
#include <cstddef>
#include <cstdint>

namespace vesk_uv::render {

struct PnmHeader {
    bool ok = false;             // three numbers read
    uint32_t channels = 0;       // 1 (P5) or 3 (P6)
    uint64_t width = 0, height = 0, max_value = 0;
    size_t data_offset = 0;      // after the single blank that ends the header
};

// `ok` false also when the bytes are no binary PNM at all.
PnmHeader ReadPnmHeader(const uint8_t* d, size_t n);

}  // namespace vesk_uv::render
