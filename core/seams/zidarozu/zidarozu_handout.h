#pragma once
// One round of dissolving regions in the per-component absorption or the
// erosion. A region of some size goes whole to the neighbour along its
// longest border with which the union stays flat (90 % of its normals within
// the angle limit), and that neighbour keeps its label in this round; the
// smallest regions are handed out face by face afterwards. Handing larger
// regions out face by face lets one neighbour flood a whole limb split into
// small pieces, a strongly curved chart no flattening opens without folding.

#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_vsa.h"

namespace vadura_didaru {

struct WholeRegionHandout {
    std::vector<std::vector<uint32_t>> members;  // faces of each region
    std::vector<uint8_t> dissolve, receives;
    std::vector<int32_t> receiver;  // -1: handed out face by face

    explicit WholeRegionHandout(size_t regions)
        : members(regions), dissolve(regions, 0), receives(regions, 0), receiver(regions, -1) {}

    // `borders` lists (neighbour, shared length) through `regionAndLength`;
    // the first of equally long borders wins. -1 when no union stays flat.
    template <class Borders, class RegionAndLength>
    int32_t FlatNeighbour(uint32_t r, const Borders& borders, RegionAndLength regionAndLength,
                          const std::vector<Vec3f>& faceNormals, const std::vector<float>& faceArea,
                          float angleThr) const {
        int32_t best = -1;
        double bestLength = 0.0;
        for (const auto& b : borders) {
            const auto [m, length] = regionAndLength(b);
            if (dissolve[size_t(m)] || !(double(length) > bestLength)) continue;
            if (ComputeUnionSpread90(members[r], members[size_t(m)], faceNormals, faceArea, nullptr) >= angleThr)
                continue;
            best = m;
            bestLength = length;
        }
        return best;
    }

    // Marks `r` dissolved, into `to` whole when `to` >= 0.
    void Dissolve(uint32_t r, int32_t to) {
        if (to >= 0) {
            receives[size_t(to)] = 1;
            receiver[r] = to;
            members[size_t(to)].insert(members[size_t(to)].end(), members[r].begin(), members[r].end());
        }
        dissolve[r] = 1;
    }
};

}  // namespace vadura_didaru
