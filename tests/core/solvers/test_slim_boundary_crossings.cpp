// The grid-and-sweep crossing test among 2D boundary edges: answers on small
// cases, and a boundary squeezed into one grid cell, which must stay close to
// linear in its edge count rather than comparing every pair.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/solvers/slim/slim_internal.h"

namespace {

struct Ring {
    std::vector<double> u, v;
    std::vector<BndEdge2D> edges;
};

// A closed counter-clockwise circle of n edges, radius r around (cx, cy).
Ring Circle(uint32_t n, double r, double cx = 0.0, double cy = 0.0) {
    Ring g;
    for (uint32_t i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * double(i) / double(n);
        g.u.push_back(cx + r * std::cos(a));
        g.v.push_back(cy + r * std::sin(a));
        g.edges.push_back({i, (i + 1) % n});
    }
    return g;
}

uint32_t Crossings(const Ring& g, double uMin, double uMax, double vMin, double vMax, bool mask,
                   uint64_t* pairs = nullptr) {
    std::vector<uint32_t> a, b;
    std::vector<uint8_t> m(g.u.size(), 0);
    return DetectIslandBoundaryCrossings(g.edges, uint32_t(g.u.size()), g.u, g.v, uMin, uMax, vMin, vMax, a, b,
                                         mask ? &m : nullptr, pairs);
}

}  // namespace

TEST(BoundaryCrossings, SmallCases) {
    // A bow tie crosses once; a square does not; touching or collinear
    // overlap is not a crossing.
    struct Case {
        const char* name;
        std::vector<double> u, v;
        std::vector<BndEdge2D> edges;
        uint32_t expected;
    };
    const Case cases[] = {
        {"square", {0, 1, 1, 0}, {0, 0, 1, 1}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 0},
        {"bow tie", {0, 1, 0, 1}, {0, 1, 1, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 1},
        {"three edges never count", {0, 1, 0}, {0, 1, 1}, {{0, 1}, {1, 2}, {2, 0}}, 0},
        {"touching at a point", {0, 2, 1, 0.5, 1.5}, {0, 0, 0, -1, -1}, {{0, 1}, {2, 3}, {3, 4}, {4, 2}}, 0},
        {"collinear overlap", {0, 2, 1, 3, 9}, {0, 0, 0, 0, 9}, {{0, 1}, {2, 3}, {3, 4}, {4, 2}}, 0},
    };
    for (const Case& c : cases) {
        Ring g{c.u, c.v, c.edges};
        EXPECT_EQ(Crossings(g, -1, 10, -1, 10, false), c.expected) << c.name;
    }
}

TEST(BoundaryCrossings, BoundaryInOneCellIsSweptNotComparedPairwise) {
    // 80,000 short edges of a circle that fills a tiny corner of the box the
    // caller passes: every edge lands in one grid cell. With a pinch (two
    // opposite vertices pulled across each other) there are crossings; the
    // answer must match the same ring laid over the whole grid, and the
    // number of compared pairs must stay far below n^2 / 2.
    const uint32_t n = 80000;
    for (const bool pinch : {false, true}) {
        Ring g = Circle(n, 1e-4, 0.0, 0.0);
        if (pinch) {
            // Swap two far-apart vertices: their four edges now cross the ring.
            std::swap(g.u[10], g.u[n / 2 + 10]);
            std::swap(g.v[10], g.v[n / 2 + 10]);
        }
        for (const bool mask : {false, true}) {
            uint64_t pairs = 0;
            const uint32_t squeezed = Crossings(g, -1e-4, 1000.0, -1e-4, 1000.0, mask, &pairs);
            const uint32_t spread = Crossings(g, -1e-4, 1e-4, -1e-4, 1e-4, mask);
            EXPECT_EQ(squeezed > 0, pinch) << "mask " << mask;
            EXPECT_EQ(squeezed > 0, spread > 0) << "mask " << mask;
            if (mask && pinch) {
                EXPECT_GE(squeezed, 2u);
            }
            EXPECT_LT(pairs, uint64_t(n) * 200) << "pinch " << pinch << " mask " << mask;
        }
    }
}
