// The shared best-first ear clipper: full coverage of concave polygons with
// the polygon's own orientation, the best-shaped ear first (the first of
// equals), the fallback when no ear is left, and the count of block tests.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/mesh/ear_clip_best_first.h"

namespace {

struct P {
    double x, y;
};

struct PlaneRule {
    const std::vector<P>& p;
    bool stopWithoutEar = true;
    double Turn(int a, int b, int c) const {
        return (p[b].x - p[a].x) * (p[c].y - p[a].y) - (p[b].y - p[a].y) * (p[c].x - p[a].x);
    }
    bool Convex(double t) const { return t > 1e-12; }
    bool Blocks(int q, int a, int b, int c, double) const {
        return Turn(a, b, q) >= 0 && Turn(b, c, q) >= 0 && Turn(c, a, q) >= 0;
    }
    double Quality(int a, int b, int c, double t) const {
        auto d2 = [&](int i, int j) {
            return (p[i].x - p[j].x) * (p[i].x - p[j].x) + (p[i].y - p[j].y) * (p[i].y - p[j].y);
        };
        return t / (d2(a, b) + d2(b, c) + d2(c, a));
    }
    size_t Fallback(const int*, size_t r) const { return stopWithoutEar ? r : 0; }
};

double Area(const std::vector<P>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const P &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return 0.5 * a;
}

}  // namespace

TEST(EarClipBestFirst, ConcavePolygonsAreCoveredWithTheirOrientation) {
    const std::vector<std::vector<P>> shapes = {
        {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},                      // an L
        {{0, 0}, {4, 0}, {4, 3}, {3, 1}, {2, 3}, {1, 1}, {0, 3}},              // a comb
        {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}},      // a U
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.size());
        std::vector<int> ring(shape.size());
        for (size_t i = 0; i < ring.size(); ++i) ring[i] = int(i);
        double covered = 0;
        size_t tris = 0;
        const PlaneRule rule{shape};
        const size_t left = vesk_uv::ClipEarsBestFirst(rule, ring.data(), ring.size(), [&](int a, int b, int c) {
            const double t = rule.Turn(a, b, c);
            EXPECT_GT(t, 0.0) << "every ear keeps the polygon's orientation";
            covered += 0.5 * t;
            ++tris;
        });
        ASSERT_EQ(left, 3u);
        covered += 0.5 * rule.Turn(ring[0], ring[1], ring[2]);
        EXPECT_EQ(tris, shape.size() - 3);
        EXPECT_NEAR(covered, Area(shape), 1e-12);
    }
}

TEST(EarClipBestFirst, BestEarFirstTheFirstOfEqualsAndTheFallback) {
    // A square: four equal ears, the first in ring order is cut.
    const std::vector<P> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<int> ring = {0, 1, 2, 3};
    std::vector<std::array<int, 3>> ears;
    uint64_t tests = 0;
    auto keep = [&](int a, int b, int c) { ears.push_back({a, b, c}); };
    vesk_uv::ClipEarsBestFirst(PlaneRule{square}, ring.data(), 4, keep, &tests);
    ASSERT_EQ(ears.size(), 1u);
    EXPECT_EQ(ears[0], (std::array<int, 3>{3, 0, 1}));
    EXPECT_EQ(tests, 4u) << "one other corner against each of four ears";

    // A thin sliver ear loses against a well-shaped one.
    const std::vector<P> kite = {{0, 0}, {10, 0}, {10, 0.5}, {5, 3}};
    ring = {0, 1, 2, 3};
    ears.clear();
    vesk_uv::ClipEarsBestFirst(PlaneRule{kite}, ring.data(), 4, keep);
    ASSERT_EQ(ears.size(), 1u);
    const PlaneRule k{kite};
    for (int i = 0; i < 4; ++i) {
        const int a = (i + 3) % 4, c = (i + 1) % 4;
        EXPECT_GE(k.Quality(ears[0][0], ears[0][1], ears[0][2], k.Turn(ears[0][0], ears[0][1], ears[0][2])),
                  k.Quality(a, i, c, k.Turn(a, i, c)) - 1e-15);
    }

    // No ear (all corners collinear): stop, or cut the fallback corner.
    const std::vector<P> line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    ring = {0, 1, 2, 3, 4};
    size_t cut = 0;
    EXPECT_EQ(vesk_uv::ClipEarsBestFirst(PlaneRule{line}, ring.data(), 5, [&](int, int, int) { ++cut; }), 5u);
    EXPECT_EQ(cut, 0u);
    EXPECT_EQ(vesk_uv::ClipEarsBestFirst(PlaneRule{line, false}, ring.data(), 5, [&](int, int, int) { ++cut; }), 3u);
    EXPECT_EQ(cut, 2u);
}
