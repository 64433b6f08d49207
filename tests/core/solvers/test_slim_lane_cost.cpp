#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "core/solvers/slim/slim_lane_cost.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SlimLaneCost, AnIslandsPassCostIsItsWallTimeByTheRootOfItsWidthCarriedHalfAndHalf) {
    struct Case {
        double carried, wallMs;
        int width;
        double expected;
    } cases[] = {
        {0.0, 100.0, 4, 200.0},    // the first pass sets it
        {200.0, 100.0, 1, 150.0},  // later ones move it half way
        {200.0, 300.0, 4, 400.0},
        {200.0, 0.0, 9, 100.0},    // a pass that cost nothing still counts
        {200.0, -1.0, 4, 200.0},   // a wall time that cannot be leaves it
        {200.0, kInf, 4, 200.0},
        {200.0, kNaN, 4, 200.0},
        {0.0, 100.0, 0, 0.0},      // no lane, no cost
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(slim_detail::CarriedLaneCost(c.carried, c.wallMs, c.width), c.expected)
            << c.carried << " carried, " << c.wallMs << " ms on " << c.width;
}

TEST(SlimLaneCost, TheLanesFollowWhatTheIslandsCostNotTheirOrder) {
    // The second island, smaller but costlier a pass (its border guard's
    // extra solves), gets the wider lane; equal costs share the team; a cost
    // not known yet leaves the lanes to the sizes ({}).
    struct Case {
        std::vector<double> costs;
        int team;
        std::vector<int> widths;
    } cases[] = {
        {{559.0, 779.0}, 8, {3, 5}},
        {{779.0, 559.0}, 8, {5, 3}},
        {{500.0, 500.0}, 8, {4, 4}},
        {{700.0, 300.0}, 8, {6, 2}},
        {{300.0, 200.0, 100.0}, 8, {5, 2, 1}},
        {{559.0, 779.0}, 15, {5, 10}},
        {{0.0, 779.0}, 8, {}},
        {{559.0, kNaN}, 8, {}},
        {{559.0, kInf}, 8, {}},
        {{559.0, 779.0}, 3, {}},      // too few threads for lanes
        {{1000.0}, 8, {}},            // one island has the whole team
        {{5.0, 4.0, 3.0, 2.0}, 8, {}},  // more islands than lanes
        {{}, 8, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> w = slim_detail::MeasuredLaneWidths(c.costs, c.team);
        EXPECT_EQ(w, c.widths) << c.costs.size() << " islands, team " << c.team;
        if (!w.empty()) {
            EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), c.team);
        }
    }
}

}  // namespace
