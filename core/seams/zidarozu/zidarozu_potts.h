#pragma once
// Straightens region borders by moving single border faces between regions:
// iterated conditional modes on a Potts energy (normal misfit plus weighted
// border length), then a majority rule on the shared border length. Every
// move passes a star test so that no region is split or gains a hole or a
// handle.

#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

struct PottsInputs {
    const std::vector<Vec3f>* faceNormals;   // data term
    const std::vector<Vec3f>* guardNormals;  // normal guard and majority rule
    const std::vector<float>* edgeWeight;
};

// `sweeps` ICM sweeps; with `topologySafePasses` split in two halves each
// followed by the majority passes.
void RelaxRegionLabels(ZidarState& s, const PottsInputs& in, int sweeps, bool topologySafePasses);

// True when face u may leave or join `label` without changing that label's
// topology around u: its faces of that label around u's corners are
// edge-connected (at most 64 of them; u has 3 to 16 corners).
bool IsLabelStarConnected(const ZidarState& s, uint32_t face, int32_t label);

}  // namespace vadura_didaru
