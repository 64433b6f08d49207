#pragma once
// The per-face and per-edge quantities every later ZidarOZU phase compares:
// material borders, split-normal hard edges, Newell normals and areas, the
// blocked-edge mask and face adjacency, three levels of normal smoothing and
// the four edge weights (crease strength, growth cost, affinity and its
// blend), plus each face's smallest edge affinity.

#include <atomic>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// Iteration counts from the active polygon count A.
struct SmoothIterations {
    int snapshot = 8;
    int smooth = 10;
};
SmoothIterations ZidarSmoothIterations(uint32_t activePolys);

// S(angle, scale) of the edge weights: 0 for flat edges, towards 1 for creases.
float ZidarCreaseResponse(float angle, float scale);
// Raises the crease response on the preferred side (valleys for a negative
// bias, ridges for a positive one) and lowers it on the other.
float ZidarPlacementBias(float s, bool concave, float bias);
// exp(-3.2 x) clamped to [0.04, 1].
float ZidarAffinity(float x);

// Fills the smooth-phase fields of `s` (its inputs, counts and precompute
// must be set). Writes progress 0.22 after the smoothing. False when the
// cancel flag was seen during the smoothing.
bool RunZidarSmoothPhase(ZidarState& s, std::atomic<float>* progress);

}  // namespace vadura_didaru
