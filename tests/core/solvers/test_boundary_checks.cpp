#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

using BijectiveUntangler::BoundaryEdge;
using BijectiveUntangler::Layout;

TEST(SanitizeBoundaryEdges, MajorityVotePerPair) {
    struct Case {
        std::vector<BoundaryEdge> in, out;
    };
    const Case cases[] = {
        {{{1, 2}, {2, 1}}, {}},
        {{{1, 2}, {1, 2}, {2, 1}}, {{1, 2}}},
        {{{3, 3}}, {}},
        {{{5, 2}, {1, 4}}, {{1, 4}, {5, 2}}},
        {{{2, 1}, {2, 1}, {1, 2}, {7, 7}, {0, 9}}, {{0, 9}, {2, 1}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<BoundaryEdge> e = c.in;
        BijectiveUntangler::SanitizeBoundaryEdges(e);
        EXPECT_EQ(e, c.out);
    }
}

namespace {
Layout Pts(std::initializer_list<std::pair<double, double>> p) {
    Layout l;
    for (auto& q : p) l.emplace_back(q.first, q.second);
    return l;
}
std::vector<BoundaryEdge> Loop(uint32_t n) {
    std::vector<BoundaryEdge> e;
    for (uint32_t i = 0; i < n; ++i) e.push_back({i, (i + 1) % n});
    return e;
}
}  // namespace

TEST(HasBoundarySelfIntersections, Cases) {
    const Layout square = Pts({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const Layout bowtie = Pts({{0, 0}, {1, 1}, {1, 0}, {0, 1}});
    EXPECT_FALSE(BijectiveUntangler::HasBoundarySelfIntersections(square, Loop(4), true));
    EXPECT_TRUE(BijectiveUntangler::HasBoundarySelfIntersections(bowtie, Loop(4), true));
    // Fewer than three edges: nothing to test.
    EXPECT_FALSE(BijectiveUntangler::HasBoundarySelfIntersections(bowtie, {{0, 1}, {2, 3}}, true));
    // Index past the layout, or a NaN point: defective.
    EXPECT_TRUE(BijectiveUntangler::HasBoundarySelfIntersections(square, {{0, 1}, {1, 2}, {2, 9}}, true));
    Layout bad = square;
    bad[2].x() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(BijectiveUntangler::HasBoundarySelfIntersections(bad, Loop(4), true));
    // No extent.
    const Layout point = Pts({{1, 1}, {1, 1}, {1, 1}});
    EXPECT_TRUE(BijectiveUntangler::HasBoundarySelfIntersections(point, Loop(3), true));
    // Collinear overlap of two non-adjacent edges: a boundary folded onto itself.
    const Layout overlap = Pts({{0, 0}, {3, 0}, {3, 1}, {2, 0}, {1, 0}, {0, 1}});
    EXPECT_TRUE(BijectiveUntangler::HasBoundarySelfIntersections(overlap, Loop(6), true));
    // A spike: the edge after a vertex goes straight back where it came from.
    const Layout spikePts = Pts({{0, 0}, {1, 0}, {1, 1}, {2, 2}});
    EXPECT_TRUE(BijectiveUntangler::HasBoundarySelfIntersections(
        spikePts, {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {2, 0}}, true));
    // Uncleaned edges are cleaned first when asked: the interior pair drops out.
    EXPECT_FALSE(BijectiveUntangler::HasBoundarySelfIntersections(
        square, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {2, 0}}, false));
}

TEST(HasBoundarySelfIntersections, LargeOutlinesUseTheGrid) {
    // A 1000-gon circle is simple; moving one vertex across the circle crosses it.
    const uint32_t n = 1000;
    Layout c;
    for (uint32_t i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        c.emplace_back(std::cos(a), std::sin(a));
    }
    EXPECT_FALSE(BijectiveUntangler::HasBoundarySelfIntersections(c, Loop(n), true));
    c[10] = Eigen::Vector2d(-1.5, 0.01);
    EXPECT_TRUE(BijectiveUntangler::HasBoundarySelfIntersections(c, Loop(n), true));
}

TEST(HasBoundarySelfCrossings, Cases) {
    const double su[] = {0, 1, 1, 0}, sv[] = {0, 0, 1, 1};
    const double bu[] = {0, 1, 1, 0}, bv[] = {0, 1, 0, 1};
    EXPECT_FALSE(HasBoundarySelfCrossings(Loop(4), su, sv, 4, 0));
    EXPECT_TRUE(HasBoundarySelfCrossings(Loop(4), bu, bv, 4, 0));
    // Three edges or fewer, or missing arrays: false.
    EXPECT_FALSE(HasBoundarySelfCrossings(Loop(3), bu, bv, 4, 0));
    EXPECT_FALSE(HasBoundarySelfCrossings(Loop(4), nullptr, bv, 4, 0));
    // Index offset: the same bow-tie stored after two unrelated points.
    const double ou[] = {9, 9, 0, 1, 1, 0}, ov[] = {9, 9, 0, 1, 0, 1};
    EXPECT_TRUE(HasBoundarySelfCrossings(Loop(4), ou, ov, 6, 2));
    // Non-finite coordinate on an in-range edge: true; out of range: ignored.
    const double nu[] = {0, 1, 1, 0, std::numeric_limits<double>::infinity()};
    const double nv[] = {0, 0, 1, 1, 0};
    BijectiveUntangler::BoundaryEdge far{4, 7};
    auto e = Loop(4);
    e.push_back(far);
    EXPECT_FALSE(HasBoundarySelfCrossings(e, nu, nv, 5, 0));
    e.back() = {3, 4};
    EXPECT_TRUE(HasBoundarySelfCrossings(e, nu, nv, 5, 0));
    // Touching at a point without sharing an index is no crossing.
    const double tu[] = {0, 2, 1, 1, 5}, tv[] = {0, 0, 0, 1, 5};
    EXPECT_FALSE(HasBoundarySelfCrossings({{0, 1}, {2, 3}, {3, 4}, {4, 0}}, tu, tv, 5, 0));
    // Collinear overlap is not a proper crossing.
    const double cu[] = {0, 3, 1, 2, 9}, cv[] = {0, 0, 0, 0, 9};
    EXPECT_FALSE(HasBoundarySelfCrossings({{0, 1}, {2, 3}, {3, 4}, {4, 2}}, cu, cv, 5, 0));
    // All points equal: zero extent, no crossing.
    const double zu[] = {1, 1, 1, 1}, zv[] = {2, 2, 2, 2};
    EXPECT_FALSE(HasBoundarySelfCrossings(Loop(4), zu, zv, 4, 0));
}

TEST(HasBoundarySelfCrossings, LongEdgesGoThroughTheSweep) {
    // Many short edges along the bottom plus two long diagonals.
    std::vector<double> u, v;
    BoundaryEdgeList e;
    const uint32_t n = 200;
    for (uint32_t i = 0; i <= n; ++i) { u.push_back(double(i) / n); v.push_back(0.0); }
    for (uint32_t i = 0; i < n; ++i) e.push_back({i, i + 1});
    // Long edge from (1,0) to (0,1): no crossing with the bottom (shares index n).
    u.push_back(0.0); v.push_back(1.0);
    e.push_back({n, n + 1});
    EXPECT_FALSE(HasBoundarySelfCrossings(e, u.data(), v.data(), uint32_t(u.size()), 0));
    // Long edge (0,1) -> (0.5,-0.5) crosses the short bottom edges.
    u.push_back(0.5); v.push_back(-0.5);
    e.push_back({n + 1, n + 2});
    EXPECT_TRUE(HasBoundarySelfCrossings(e, u.data(), v.data(), uint32_t(u.size()), 0));
    // Two long edges crossing each other, no short ones involved.
    std::vector<double> lu = {0, 1, 0, 1, 0.3, 0.31}, lv = {0, 1, 1, 0, 5, 5};
    BoundaryEdgeList le = {{0, 1}, {2, 3}, {4, 5}, {5, 4}};
    EXPECT_TRUE(HasBoundarySelfCrossings(le, lu.data(), lv.data(), 6, 0));
}
