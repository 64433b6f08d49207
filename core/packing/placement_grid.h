#pragma once
// A uniform grid over the tile that lists, per cell, the draft placements
// whose padded boxes touch it, so that "does this box keep its padding to
// every other placement" looks at neighbours only instead of every island.
// Cells hold supersets: callers still run their exact test on each entry.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/packing/draft_placement.h"

namespace vesk_uv::packing {

class PlacementGrid {
public:
    PlacementGrid(const std::vector<Placement>& placements, float pad);

    // Re-files placement `index`: `before` is where it was filed, `after` its new box.
    void Move(uint32_t index, const Placement& before, const Placement& after);

    // Calls fn(q) for every placement q filed in a cell that [u0, u1] x [v0, v1]
    // touches (a placement may come more than once); true as soon as fn is.
    template <class Fn>
    bool Any(float u0, float v0, float u1, float v1, Fn&& fn) const {
        int x0, x1, y0, y1;
        CellRange(u0, u1, x0, x1);
        CellRange(v0, v1, y0, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (const uint32_t q : cells_[size_t(y) * size_t(n_) + size_t(x)])
                    if (fn(q)) return true;
        return false;
    }

private:
    void CellRange(float lo, float hi, int& c0, int& c1) const;
    void File(uint32_t index, const Placement& p, bool add);

    int n_ = 1;
    float pad_ = 0.0f;
    std::vector<std::vector<uint32_t>> cells_;
};

}  // namespace vesk_uv::packing
