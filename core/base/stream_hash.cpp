/*
 * Hashes bytes in 32-byte stripes, so that where the input is cut into runs does not change the
 * result. Bytes tops up a part-filled stripe first, then reads whole stripes straight from the
 * caller's memory and keeps the rest, fewer than 32 bytes, for the next call. Finish changes no
 * member, so more bytes may follow it.
 */
#include "core/base/stream_hash.h"

#include <algorithm>
#include <cstring>

namespace vesk_uv {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                   kP4 = 0x85EBCA77C2B2AE63ull, kP5 = 0x27D4EB2F165667C5ull;

uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
// The copy lets a word start at any alignment. Words are taken in the machine's byte order.
uint64_t Load(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
uint64_t Round(uint64_t acc, uint64_t w) { return Rotl(acc + w * kP2, 31) * kP1; }

}  // namespace

void StreamHash::Stripe(const uint8_t* s) {
    for (int k = 0; k < 4; ++k) lane_[k] = Round(lane_[k], Load(s + 8 * k));
}

void StreamHash::Bytes(const void* data, size_t n) {
    if (n == 0) return;
    const auto* b = static_cast<const uint8_t*>(data);
    length_ += n;
    if (pending_ > 0) {
        // With 20 bytes pending and 50 given, 12 complete the stripe, 32 of the other 38 go
        // through the loop below and 6 are kept.
        const size_t take = std::min(n, sizeof stripe_ - pending_);
        std::memcpy(stripe_ + pending_, b, take);
        pending_ += take;
        b += take;
        n -= take;
        if (pending_ < sizeof stripe_) return;
        Stripe(stripe_);
        pending_ = 0;
    }
    if (n >= sizeof stripe_) {
        // The lanes in registers while the long arrays stream through.
        uint64_t l0 = lane_[0], l1 = lane_[1], l2 = lane_[2], l3 = lane_[3];
        for (; n >= sizeof stripe_; b += sizeof stripe_, n -= sizeof stripe_) {
            l0 = Round(l0, Load(b));
            l1 = Round(l1, Load(b + 8));
            l2 = Round(l2, Load(b + 16));
            l3 = Round(l3, Load(b + 24));
        }
        lane_[0] = l0;
        lane_[1] = l1;
        lane_[2] = l2;
        lane_[3] = l3;
    }
    if (n > 0) std::memcpy(stripe_, b, n);
    pending_ = n;
}

uint64_t StreamHash::Finish() const {
    uint64_t h = Rotl(lane_[0], 1) + Rotl(lane_[1], 7) + Rotl(lane_[2], 12) + Rotl(lane_[3], 18);
    for (uint64_t l : lane_) h = (h ^ Round(0, l)) * kP1 + kP4;
    h += length_;
    size_t i = 0;
    // A tail of 13 bytes goes in as one word and five single bytes.
    for (; i + 8 <= pending_; i += 8) h = Rotl(h ^ Round(0, Load(stripe_ + i)), 27) * kP1 + kP4;
    for (; i < pending_; ++i) h = Rotl(h ^ (stripe_[i] * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

uint64_t HashBytes(const void* data, size_t n) {
    StreamHash h;
    h.Bytes(data, n);
    return h.Finish();
}

}  // namespace vesk_uv
