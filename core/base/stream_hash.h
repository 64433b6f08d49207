#pragma once
// The project's one hash of bytes held in memory (change keys, cache
// signatures, duplicate detection). Values are not stable across versions:
// nothing stored in a file, sent to a host or compared across builds may
// use it.

#include <cstddef>
#include <cstdint>

namespace vesk_uv {

// A 64-bit hash of a byte stream fed in runs of any size, the same as of
// the whole stream at once. Four independent lanes take 32-byte stripes of
// 8-byte words (multiply, rotate, multiply), so long arrays hash at about
// memory speed; the lanes are then folded with the tail and the length and
// fully mixed, so that any changed byte changes about half the bits of the
// result.
class StreamHash {
public:
    void Bytes(const void* data, size_t n);
    // The object representation of `v`: only for types without padding.
    template <class T>
    void Value(const T& v) {
        Bytes(&v, sizeof v);
    }
    uint64_t Length() const { return length_; }
    uint64_t Finish() const;

private:
    void Stripe(const uint8_t* s);

    uint64_t lane_[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full, 0,
                         0 - 0x9E3779B185EBCA87ull};
    uint8_t stripe_[32] = {};
    size_t pending_ = 0;
    uint64_t length_ = 0;
};

// StreamHash of n bytes in one call.
uint64_t HashBytes(const void* data, size_t n);

}  // namespace vesk_uv
