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

// The sides' lengths on the surface (`length3D`, one a side) and the UV
// length a unit of it takes at the layout's scale (`uvPerLength`): where
// given, two sides the margin alone brings together are no contact when the
// border runs on from one to the other through sides no longer than the
// margin together, turning less than 120 degrees, one of the two itself no
// longer than twice the margin, every side of that run that short laid out
// at its surface length within a tenth and a longer one at least half of
// it. A straight or gently bent border cut into sides shorter than the
// margin has every other side that close with nothing between them to
// cross; a border laid out shrunk or stretched has them so too, and stays
// counted, as do two long sides on either side of a short one (a step).
struct BorderRunsOn {
    const std::vector<double>* length3D = nullptr;
    double uvPerLength = 0.0;
};

// Pairs (i < j) of sides that meet elsewhere than at a shared end, each
// once, in increasing order; at most `limit` pairs are looked for (0: all).
// With a `margin`, sides that share no end also count when they come closer
// than it (but for the runs `runsOn` tells of).
std::vector<std::pair<uint32_t, uint32_t>> FindBorderContacts(const std::vector<BorderSide>& sides, size_t limit = 0,
                                                              double margin = 0.0, BorderRunsOn runsOn = {});

}  // namespace vesk_uv
