// Which high-poly islands the unwrap solves on the whole team: the split that
// keeps the team busy, whatever the sizes.
#include <gtest/gtest.h>

#include "core/solvers/unwrap/island_team_split.h"

TEST(IslandTeamSplit, KeepsTheTeamBusy) {
    struct Case {
        const char* name;
        std::vector<uint64_t> sizes;
        int team;
        size_t onTeam;
    };
    const Case cases[] = {
        {"one thread: all side by side, on itself", {400, 200, 100}, 1, 0},
        {"no islands", {}, 8, 0},
        {"one island: on the team", {50000}, 8, 1},
        {"similar islands, no more than threads: side by side", {1000, 990, 980, 970}, 8, 0},
        {"one island dwarfs the rest: it alone on the team", {32400, 9025, 9025}, 8, 1},
        {"the same on three threads", {32400, 9025, 9025}, 3, 1},
        {"islands too small to gain from the team: side by side", {16900, 9025, 9025}, 8, 0},
        // A 1.2M-triangle charted mesh: the four largest on the team, so that
        // no island side by side outlasts the others by many seconds.
        {"a charted mesh", {373456, 206320, 197952, 144800, 51152, 45936, 33344, 32176, 29424, 28896, 25184}, 8, 4},
        {"many small islands: side by side", std::vector<uint64_t>(64, 10000), 8, 0},
        {"two large islands and a small one: all on the team", {32400, 32400, 9025}, 8, 3},
        {"two large islands and two small ones: the large on the team", {32400, 32400, 9025, 9025}, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IslandsSolvedOnTheTeam(c.sizes, c.team), c.onTeam);
    }
}

// Lanes of about three threads once two or more islands are worth a team,
// never more lanes than such islands, and the threads shared out whole.
TEST(IslandTeamSplit, LanesShareTheTeam) {
    struct Case {
        const char* name;
        size_t onTeam;
        int team;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {"one thread", 4, 1, {1}},
        {"four threads: the islands in turn on the team", 4, 4, {4}},
        {"seven threads: the same", 3, 7, {7}},
        {"one island worth the team", 1, 8, {8}},
        {"no island worth the team", 0, 8, {8}},
        {"two islands on eight threads", 2, 8, {4, 4}},
        {"the charted mesh on eight threads", 4, 8, {3, 3, 2}},
        {"sixteen threads", 9, 16, {4, 3, 3, 3, 3}},
        {"sixteen threads, three islands", 3, 16, {6, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> widths = LaneWidths(c.team, IslandLanes(c.onTeam, c.team));
        EXPECT_EQ(widths, c.widths);
    }
}

namespace {

// A case of lane widths by weight: the items' weights, the team, the widths.
struct WidthsCase {
    const char* name;
    std::vector<double> weights;
    int team;
    std::vector<int> widths;
};

// Every case's widths by `rule`, which give the whole team to the lanes.
template <size_t N>
void ExpectWidths(std::vector<int> (*rule)(const std::vector<double>&, int), const WidthsCase (&cases)[N]) {
    for (const WidthsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> widths = rule(c.weights, c.team);
        EXPECT_EQ(widths, c.widths);
        int sum = 0;
        for (int w : widths) sum += w;
        if (!c.weights.empty()) {
            EXPECT_EQ(sum, c.team);
        }
    }
}

}  // namespace

// Lanes by weight: one thread each, every thread more where the weight per
// thread is largest, so that no lane's share of the work per thread stands
// far above the others'.
TEST(IslandTeamSplit, LaneWidthsByWeightEvenOutTheLanes) {
    const WidthsCase cases[] = {
        {"no items", {}, 8, {}},
        {"one item: the team", {500.0}, 8, {8}},
        {"two near-equal items on eight threads: half each", {37610.0, 37288.0}, 8, {4, 4}},
        {"the same on four threads", {37610.0, 37288.0}, 4, {2, 2}},
        {"the same on three threads: the larger one more", {37610.0, 37288.0}, 3, {2, 1}},
        {"one item dwarfs the rest: most of the team", {10.0, 1.0, 1.0}, 8, {6, 1, 1}},
        {"one large, two a quarter its size", {32400.0, 9025.0, 9025.0}, 8, {4, 2, 2}},
        {"equal items: the first ones one more", {1.0, 1.0, 1.0}, 8, {3, 3, 2}},
        {"as many items as threads: one each", {5.0, 4.0, 3.0, 2.0}, 4, {1, 1, 1, 1}},
        {"more items than threads: the first ones one each", {5.0, 4.0, 3.0}, 2, {1, 1}},
        {"no weight: the rest to the first", {0.0, 0.0}, 4, {3, 1}},
    };
    ExpectWidths(LaneWidthsByWeight, cases);
}

// Lanes for work that speeds up as the root of its width: a lane's time is
// its weight over the root of its threads, so a heavier item takes more of
// the team than its share by weight.
TEST(IslandTeamSplit, LaneWidthsByRootSpeedUpEvenOutTheLanesTimes) {
    const WidthsCase cases[] = {
        {"no items", {}, 8, {}},
        {"one item: the team", {500.0}, 8, {8}},
        {"a fifth heavier: five and three (by weight four and four)", {1023502.0, 844160.0}, 8, {5, 3}},
        {"near-equal items: half each", {37610.0, 37288.0}, 8, {4, 4}},
        {"four times heavier: all but one (by weight six and two)", {4.0, 1.0}, 8, {7, 1}},
        {"one item dwarfs the rest: one each for the others", {10.0, 1.0, 1.0}, 8, {6, 1, 1}},
        {"more items than threads: the first ones one each", {5.0, 4.0, 3.0}, 2, {1, 1}},
        {"no weight: the rest to the first", {0.0, 0.0}, 4, {3, 1}},
    };
    ExpectWidths(LaneWidthsByRootSpeedUp, cases);
}
