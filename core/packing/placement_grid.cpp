/*
 * Files each placement's box, grown by the pad, under the cells it touches in a square grid over 0
 * to 1. Filing and lookup both use CellRange, so boxes beyond that range meet in the border cells.
 */
#include "core/packing/placement_grid.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv::packing {

// The side is the root of the count, about one cell per placement: 100 give 10 x 10, none give one
// cell.
PlacementGrid::PlacementGrid(const std::vector<Placement>& placements, float pad)
    : n_(std::clamp(int(std::sqrt(double(placements.size()))), 1, 512)), pad_(pad) {
    cells_.resize(size_t(n_) * size_t(n_));
    for (size_t i = 0; i < placements.size(); ++i) File(uint32_t(i), placements[i], true);
}

void PlacementGrid::CellRange(float lo, float hi, int& c0, int& c1) const {
    // Non-finite or reversed bounds cover the whole grid: a superset is safe.
    auto cell = [&](float t, int fallback) {
        if (!std::isfinite(t)) return fallback;
        // Clamped before the cast, as an out-of-range double to int is undefined; with n_ = 10,
        // 0.25 gives 2 and 1.3 gives 9.
        return int(std::clamp(std::floor(double(t) * n_), 0.0, double(n_ - 1)));
    };
    c0 = cell(lo, 0);
    c1 = cell(hi, n_ - 1);
    if (c1 < c0) {
        c0 = 0;
        c1 = n_ - 1;
    }
}

void PlacementGrid::File(uint32_t index, const Placement& p, bool add) {
    int x0, x1, y0, y1;
    CellRange(p.x - pad_, p.x + p.width + pad_, x0, x1);
    CellRange(p.y - pad_, p.y + p.height + pad_, y0, y1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            std::vector<uint32_t>& c = cells_[size_t(y) * size_t(n_) + size_t(x)];
            if (add) {
                c.push_back(index);
            } else {
                const auto it = std::find(c.begin(), c.end(), index);
                if (it != c.end()) {
                    *it = c.back();
                    c.pop_back();
                }
            }
        }
}

void PlacementGrid::Move(uint32_t index, const Placement& before, const Placement& after) {
    // Removal recomputes the cells from `before`, so a box other than the one filed leaves stale
    // entries behind.
    File(index, before, false);
    File(index, after, true);
}

}  // namespace vesk_uv::packing
