#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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

namespace {
// A closed outline of `n` corners on a circle with a radius that wobbles by
// up to `wobble` (seeded), and the loop's edges.
Layout Wobbly(uint32_t n, double wobble, uint32_t seed) {
    Layout c;
    uint32_t s = seed * 2654435761u + 1u;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    for (uint32_t i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n, r = 1.0 + wobble * (next() - 0.5);
        c.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    return c;
}
// The scan's verdict as its full listing of defects gives it.
bool Listed(const Layout& uv, const std::vector<BoundaryEdge>& e, double cosThreshold, double margin) {
    std::vector<uint32_t> vertices;
    return BijectiveUntangler::FindBoundarySelfIntersectionVertices(uv, e, vertices, cosThreshold, margin, nullptr, true);
}
}  // namespace

TEST(HasBoundarySelfIntersections, TheQuickAnswerIsTheFullListings) {
    // Each shape, as laid out and then with a corner moved in turn to
    // several places across and along the outline, asked one after the
    // other (a scan remembers the last pair it found failing).
    struct Shape {
        const char* name;
        Layout uv;
        std::vector<BoundaryEdge> edges;
    };
    std::vector<Shape> shapes;
    shapes.push_back({"circle", Wobbly(1000, 0.0, 1), Loop(1000)});
    shapes.push_back({"wobbly", Wobbly(1500, 0.02, 2), Loop(1500)});
    {
        // A stretch of 300 sides squeezed into a tiny arc: cells of the
        // mean side's size hold far more than 64 of them.
        Layout c = Wobbly(600, 0.0, 3);
        for (uint32_t i = 0; i < 300; ++i) {
            const double a = 1e-4 * double(i) / 300.0;
            c[i] = Eigen::Vector2d(std::cos(a) + 1e-6 * double(i % 2), std::sin(a));
        }
        shapes.push_back({"crowded", c, Loop(600)});
        // The same stretch folded back over itself after 200 sides: the
        // crossings lie among the later sides of crowded cells.
        for (uint32_t i = 200; i < 300; ++i) {
            const double a = 1e-4 * double(400 - i) / 300.0;
            c[i] = Eigen::Vector2d(std::cos(a) + 3e-7 + 1e-6 * double((i + 1) % 2), std::sin(a));
        }
        shapes.push_back({"crowded", c, Loop(600)});
    }
    {
        // A comb: 400 short sides along a line and a few long ones back.
        Layout c;
        for (uint32_t i = 0; i <= 400; ++i) c.emplace_back(double(i) / 400.0, (i % 2) ? 0.002 : 0.0);
        for (uint32_t k = 1; k <= 40; ++k) c.emplace_back(1.0 - double(k) / 40.0, 0.5 + 0.01 * double(k % 3));
        std::vector<BoundaryEdge> e = Loop(uint32_t(c.size()));
        shapes.push_back({"comb", c, e});
    }
    {
        // More than 64 sides spanning many cells: the whole-border sweep.
        Layout c;
        for (uint32_t i = 0; i < 300; ++i) c.emplace_back(double(i) / 300.0, 0.0);
        for (uint32_t k = 0; k < 100; ++k) c.emplace_back(1.0 - double(k) / 100.0, 1.0 + 0.5 * double(k % 2));
        shapes.push_back({"long sides", c, Loop(uint32_t(c.size()))});
    }
    struct Ask {
        double cosThreshold, margin;
    };
    const Ask asks[] = {{-0.99999999, 0.0}, {-0.9, 1e-3}, {0.5, 0.0}, {-0.99, 5e-3}};
    uint32_t failing = 0, passing = 0;
    for (const Shape& shape : shapes) {
        Layout uv = shape.uv;
        const size_t n = uv.size();
        const Eigen::Vector2d moves[] = {{0.0, 0.0}, {-2.0, 0.05}, {0.0, 0.0}, {-1.3, -1.1}, {1e-3, 1e-3}, {0.0, 0.0}};
        for (size_t corner : {size_t(0), n / 3, n / 2, n - 1}) {
            const Eigen::Vector2d at = shape.uv[corner];
            for (const Eigen::Vector2d& move : moves) {
                uv[corner] = at + move;
                for (const Ask& ask : asks) {
                    // Every pair of the squeezed stretch lies within a
                    // margin: its listing alone takes seconds.
                    if (ask.margin > 0.0 && std::string(shape.name) == "crowded") continue;
                    const bool listed = Listed(uv, shape.edges, ask.cosThreshold, ask.margin);
                    const bool quick = ask.margin == 0.0 && ask.cosThreshold == -0.99999999
                                           ? BijectiveUntangler::HasBoundarySelfIntersections(uv, shape.edges, true)
                                           : BijectiveUntangler::HasBoundarySelfIntersectionsWithMargin(
                                                 uv, shape.edges, ask.cosThreshold, ask.margin, true);
                    EXPECT_EQ(quick, listed) << shape.name << " corner " << corner << " moved by " << move.transpose()
                                             << " cos " << ask.cosThreshold << " margin " << ask.margin;
                    (listed ? failing : passing) += 1;
                }
            }
            uv[corner] = at;
        }
    }
    // Both answers come up often enough to tell the scans apart.
    EXPECT_GT(failing, 50u);
    EXPECT_GT(passing, 50u);
}
