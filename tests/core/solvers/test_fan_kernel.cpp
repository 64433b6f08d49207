// The kernel of a corner's fan: a corner moved to its middle turns every
// triangle of the fan the right way where any place would, and no place is
// claimed where none exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/solvers/unwrap/fan_kernel.h"

namespace {

struct Pt {
    double x, y;
};

// The far sides of a fan whose ring runs through `ring` counter-clockwise,
// closed round the corner or open (a border corner's half fan).
std::vector<FanSide> Sides(const std::vector<Pt>& ring, bool closed) {
    std::vector<FanSide> s;
    const size_t m = ring.size();
    for (size_t k = 0; k + (closed ? 0 : 1) < m; ++k) {
        const Pt a = ring[k], b = ring[(k + 1) % m];
        s.push_back({a.x, a.y, b.x, b.y});
    }
    return s;
}

// Twice the area of each triangle (corner, a, b) of the fan, the smallest
// of those whose far side has a length.
double LeastTwice(const std::vector<FanSide>& sides, double x, double y) {
    double least = std::numeric_limits<double>::max();
    for (const FanSide& s : sides)
        if (s.ax != s.bx || s.ay != s.by) least = std::min(least, (s.ax - x) * (s.by - y) - (s.ay - y) * (s.bx - x));
    return least;
}

std::vector<Pt> Polygon(int m, double rx, double ry) {
    std::vector<Pt> p;
    for (int k = 0; k < m; ++k) p.push_back({rx * std::cos(2.0 * M_PI * k / m), ry * std::sin(2.0 * M_PI * k / m)});
    return p;
}

}  // namespace

TEST(FanKernel, TheMiddleTurnsEveryTriangleOfAStarShapedFan) {
    struct Case {
        const char* name;
        std::vector<Pt> ring;
        bool closed;
    };
    // A ring whose one corner stands far in towards the middle (a notch):
    // star-shaped only from a small part of the polygon.
    std::vector<Pt> notched = Polygon(8, 1.0, 1.0);
    notched[2] = {0.0, 0.15};
    // A ring stretched fifty to one, as a stretched layout leaves it.
    const std::vector<Pt> thin = Polygon(6, 1.0, 0.02);
    // A ring with two corners on one another: the side between them asks
    // nothing of the corner.
    std::vector<Pt> doubled = Polygon(6, 1.0, 1.0);
    doubled.insert(doubled.begin() + 3, doubled[3]);
    const Case cases[] = {
        {"regular hexagon", Polygon(6, 1.0, 1.0), true},
        {"notched octagon", notched, true},
        {"stretched hexagon", thin, true},
        {"two corners on one another", doubled, true},
        {"border corner's half fan", {{1.0, 0.0}, {0.7, 0.7}, {0.0, 1.0}, {-0.7, 0.7}, {-1.0, 0.0}}, false},
    };
    for (const Case& c : cases) {
        const std::vector<FanSide> sides = Sides(c.ring, c.closed);
        double x = 0.0, y = 0.0;
        ASSERT_TRUE(FanKernelMiddle(sides, x, y)) << c.name;
        EXPECT_GT(LeastTwice(sides, x, y), 0.0) << c.name;
        // Off the kernel a triangle turns over: the corner put beyond the
        // ring.
        EXPECT_LT(LeastTwice(sides, x, y + 3.0), 0.0) << c.name;
    }
    // A regular ring's middle is its centre.
    double x = 1.0, y = 1.0;
    ASSERT_TRUE(FanKernelMiddle(Sides(Polygon(6, 1.0, 1.0), true), x, y));
    EXPECT_NEAR(x, 0.0, 1e-12);
    EXPECT_NEAR(y, 0.0, 1e-12);
}

TEST(FanKernel, NoPlaceIsClaimedWhereNoneTurnsTheFan) {
    struct Case {
        const char* name;
        std::vector<FanSide> sides;
    };
    // Two notches from opposite sides reaching past the middle, and a ring
    // shaped as a C: no point sees every side from its inside.
    std::vector<Pt> notches = Polygon(8, 1.0, 1.0);
    notches[2] = {0.0, -0.9};
    notches[6] = {0.0, 0.9};
    const std::vector<Pt> cShape = {{1.0, -1.0}, {1.0, -0.6}, {-0.6, -0.6}, {-0.6, 0.6},
                                    {1.0, 0.6},  {1.0, 1.0},  {-1.0, 1.0},  {-1.0, -1.0}};
    // A ring run clockwise: every triangle turned over wherever the corner is.
    std::vector<Pt> clockwise = Polygon(6, 1.0, 1.0);
    std::reverse(clockwise.begin(), clockwise.end());
    // Two sides facing away from one another: the strip between is empty.
    const std::vector<FanSide> apart = {{0.0, 0.0, 1.0, 0.0}, {0.0, 1.0, 1.0, 1.0}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"notches past the middle", Sides(notches, true)},
        {"C-shaped ring", Sides(cShape, true)},
        {"clockwise ring", Sides(clockwise, true)},
        {"sides facing apart", apart},
        {"a side not finite", {{0.0, 0.0, 1.0, 0.0}, {1.0, 0.0, nan, 1.0}}},
        {"every side collapsed", {{0.5, 0.5, 0.5, 0.5}}},
        {"no sides", {}},
    };
    for (const Case& c : cases) {
        double x = 7.0, y = 7.0;
        EXPECT_FALSE(FanKernelMiddle(c.sides, x, y)) << c.name;
    }
}
