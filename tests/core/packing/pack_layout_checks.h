/*
 * Polygons are fan-triangulated and rasterized into one mask per island, and the masks are then
 * merged into a shared owner grid, so only cover by different islands counts as overlap. Gaps are
 * measured on the float outlines instead, so they do not depend on `res`. JudgeLayout turns
 * polygon ranges into lists and hands them to JudgeIslands, which does the measuring. Nothing is
 * asserted here; the figures go back to the caller.
 */
#pragma once
// Judges a packed UV layout: overlaps at pixel centres, the smallest gap
// between the outlines of different islands, and corners outside the tile.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/core/packing/pack_test_scenes.h"

namespace pack_test {

struct LayoutFigures {
    uint64_t overlapPx = 0;
    double minGap = 1e30;  // tile units
    uint64_t outside = 0;
};

// `islands` lists the polygons of each island.
inline LayoutFigures JudgeIslands(const SharedMesh& m, const std::vector<std::vector<uint32_t>>& islands,
                                  const std::vector<float>& uvs, int res = 512) {
    LayoutFigures f;
    const auto off = plyra::test::PolyOffsets(m);
    // -1 marks a free pixel; otherwise it holds the first island to cover it.
    std::vector<int32_t> owner(size_t(res) * res, -1);
    struct Seg { double x0, y0, x1, y1; };
    std::vector<std::vector<Seg>> segs(islands.size());
    std::vector<std::array<double, 4>> box(islands.size(), {1e30, 1e30, -1e30, -1e30});
    for (size_t k = 0; k < islands.size(); ++k) {
        // Collected per island because triangles sharing an edge can both claim a pixel centre on
        // it, which must not look like an overlap.
        std::vector<uint8_t> mine(size_t(res) * res, 0);
        for (uint32_t p : islands[k]) {
            const uint32_t b = off[p], e = off[p + 1];
            for (uint32_t l = b; l < e; ++l) {
                const uint32_t n = l + 1 < e ? l + 1 : b;
                segs[k].push_back({uvs[2 * l], uvs[2 * l + 1], uvs[2 * n], uvs[2 * n + 1]});
                box[k] = {std::min<double>(box[k][0], uvs[2 * l]), std::min<double>(box[k][1], uvs[2 * l + 1]),
                          std::max<double>(box[k][2], uvs[2 * l]), std::max<double>(box[k][3], uvs[2 * l + 1])};
                // Counted per loop, so a corner shared by four polygons can add four. Exactly 0
                // and 1 are still inside.
                if (uvs[2 * l] < 0 || uvs[2 * l] > 1 || uvs[2 * l + 1] < 0 || uvs[2 * l + 1] > 1) f.outside++;
            }
            // Fan around corner b: a quad gives t = b+1 and b+2, two triangles. The bound keeps
            // corner t+1 within the polygon.
            for (uint32_t t = b + 1; t + 1 < e; ++t) {
                const double ax = uvs[2 * b] * res, ay = uvs[2 * b + 1] * res, bx = uvs[2 * t] * res,
                             by = uvs[2 * t + 1] * res, cx = uvs[2 * t + 2] * res, cy = uvs[2 * t + 3] * res;
                const int x0 = std::max(0, int(std::floor(std::min({ax, bx, cx})))),
                          x1 = std::min(res - 1, int(std::ceil(std::max({ax, bx, cx}))));
                const int y0 = std::max(0, int(std::floor(std::min({ay, by, cy})))),
                          y1 = std::min(res - 1, int(std::ceil(std::max({ay, by, cy}))));
                const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
                // A triangle collapsed to a point has all three weights 0 and would claim every
                // pixel in its box.
                if (area == 0) continue;
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const double px = x + 0.5, py = y + 0.5;
                        const double w0 = (bx - px) * (cy - py) - (by - py) * (cx - px);
                        const double w1 = (cx - px) * (ay - py) - (cy - py) * (ax - px);
                        const double w2 = (ax - px) * (by - py) - (ay - py) * (bx - px);
                        // Both signs are accepted so that mirrored islands are rasterized too.
                        const bool in = area > 0 ? (w0 >= 0 && w1 >= 0 && w2 >= 0) : (w0 <= 0 && w1 <= 0 && w2 <= 0);
                        if (in) mine[size_t(y) * res + x] = 1;
                    }
            }
        }
        for (size_t i = 0; i < mine.size(); ++i)
            if (mine[i]) {
                // A third island on the same pixel adds another count.
                if (owner[i] >= 0) f.overlapPx++;
                else owner[i] = int32_t(k);
            }
    }
    auto pointSeg = [](double px, double py, const Seg& s) {
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, L = dx * dx + dy * dy;
        // L is the squared length; a zero-length edge is measured as its start point.
        double t = L > 0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / L : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
    };
    // Islands whose boxes are further apart than any gap of interest are
    // skipped (real chart sets have many islands).
    constexpr double kReach = 0.05;
    for (size_t a = 0; a < segs.size(); ++a)
        for (size_t b = a + 1; b < segs.size(); ++b) {
            if (box[a][0] > box[b][2] + kReach || box[b][0] > box[a][2] + kReach || box[a][1] > box[b][3] + kReach ||
                box[b][1] > box[a][3] + kReach)
                continue;
            // For two segments that do not cross, the shortest distance always involves an
            // endpoint, so four point tests suffice.
            for (const Seg& s : segs[a])
                for (const Seg& t : segs[b])
                    f.minGap = std::min({f.minGap, pointSeg(s.x0, s.y0, t), pointSeg(s.x1, s.y1, t),
                                         pointSeg(t.x0, t.y0, s), pointSeg(t.x1, t.y1, s)});
        }
    // Pairs beyond the reach were skipped, so larger values mean nothing. A single island
    // therefore reports 0.05, not 1e30.
    f.minGap = std::min(f.minGap, kReach);
    return f;
}

// Each range is a first polygon and a count: {4, 3} gives polygons 4, 5 and 6.
inline LayoutFigures JudgeLayout(const SharedMesh& m, const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                                 const std::vector<float>& uvs, int res = 512) {
    std::vector<std::vector<uint32_t>> islands;
    for (const auto& [first, count] : ranges) {
        islands.emplace_back();
        for (uint32_t p = first; p < first + count; ++p) islands.back().push_back(p);
    }
    return JudgeIslands(m, islands, uvs, res);
}

}  // namespace pack_test
