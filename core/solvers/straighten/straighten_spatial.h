#pragma once
// A uniform 3D hash grid over items with bounding boxes, for the searches of
// the straighten stages that only count candidates within a fixed 3D
// distance (2.8 strip widths). With the cell size at least that distance,
// every item that can pass such a test lies in the 27 cells around the query
// point, so the searches keep their results but stay linear on long strips.
// Queries return item indices in ascending order, which keeps the
// lower-index-wins ties of the full scans.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

class BoxHash3 {
public:
    explicit BoxHash3(double cell) : cell_(cell > 0 && std::isfinite(cell) ? cell : 1.0) {}

    // Registers item `id` in every cell its box [lo, hi] overlaps.
    void Insert(uint32_t id, const Vec3d& lo, const Vec3d& hi) {
        const auto a = Cell(lo), b = Cell(hi);
        for (int64_t x = a[0]; x <= b[0]; ++x)
            for (int64_t y = a[1]; y <= b[1]; ++y)
                for (int64_t z = a[2]; z <= b[2]; ++z) cells_[Key(x, y, z)].push_back(id);
    }
    void Insert(uint32_t id, const Vec3d& p) { Insert(id, p, p); }

    // Items registered in the 27 cells around p, ascending, without repeats.
    void Query(const Vec3d& p, std::vector<uint32_t>& out) const {
        out.clear();
        const auto c = Cell(p);
        for (int64_t x = c[0] - 1; x <= c[0] + 1; ++x)
            for (int64_t y = c[1] - 1; y <= c[1] + 1; ++y)
                for (int64_t z = c[2] - 1; z <= c[2] + 1; ++z) {
                    auto it = cells_.find(Key(x, y, z));
                    if (it != cells_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
                }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    std::array<int64_t, 3> Cell(const Vec3d& p) const {
        std::array<int64_t, 3> c{};
        for (int k = 0; k < 3; ++k) {
            const double f = std::floor(p[size_t(k)] / cell_);
            c[size_t(k)] = int64_t(std::clamp(f, -1e6, 1e6));
        }
        return c;
    }
    static uint64_t Key(int64_t x, int64_t y, int64_t z) {
        const uint64_t m = (1ull << 21) - 1;
        return ((uint64_t(x + (1 << 20)) & m) << 42) | ((uint64_t(y + (1 << 20)) & m) << 21) |
               (uint64_t(z + (1 << 20)) & m);
    }
    double cell_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

}  // namespace uv_ops
