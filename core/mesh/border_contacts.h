#pragma once
// Where the border sides of a layout meet, judged with exact predicates on
// the stored floats: the unwrap's check asks it of an island it hands back,
// and the packs ask it of an island they moved, since a move rounds every
// corner again.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk_uv {

// Whether the closed segments pq and rs have a point in common.
bool StoredSegmentsTouch(const float p[2], const float q[2], const float r[2], const float s[2]);

// A border side of a layout: its two ends and their ids (sides that share
// an id meet there by construction).
struct BorderSide {
    float a[2], b[2];
    uint32_t idA, idB;
};

// Whether two sides meet elsewhere than at a shared end, or, with a
// `margin`, share no end and come closer than it.
bool BorderSidesMeet(const BorderSide& s, const BorderSide& t, double margin = 0.0);

// Pairs (i < j) of sides that meet elsewhere than at a shared end, each
// once, in increasing order; at most `limit` pairs are looked for (0: all).
// With a `margin`, sides that share no end also count when they come closer
// than it.
std::vector<std::pair<uint32_t, uint32_t>> FindBorderContacts(const std::vector<BorderSide>& sides, size_t limit = 0,
                                                              double margin = 0.0);

}  // namespace vesk_uv
