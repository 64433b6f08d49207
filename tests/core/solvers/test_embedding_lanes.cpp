// The lanes that embed large islands side by side: two threads for each
// island that would otherwise outlast the rest, one for the others, the
// whole team used and no lane without an island.
#include <gtest/gtest.h>

#include <numeric>

#include "core/solvers/unwrap/embedding_lanes.h"

TEST(EmbeddingLanes, WidenOnlyTheIslandsThatOutlastTheRest) {
    struct Case {
        const char* name;
        std::vector<uint64_t> sizes;
        int team;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {"no islands: the team", {}, 8, {8}},
        {"one thread", {110000, 107000, 82000}, 1, {1}},
        {"three threads: one each, none widened", {110000, 107000, 82000}, 3, {1, 1, 1}},
        {"two islands on three threads: the spare thread to the first", {110000, 107000}, 3, {2, 1}},
        // A 1M-triangle character's large islands on eight threads.
        {"two dominant islands on eight threads",
         {110859, 107318, 82422, 56125, 27895, 15288, 15076, 13184, 3644, 3635},
         8,
         {2, 2, 1, 1, 1, 1}},
        {"similar islands, more than threads: one each", std::vector<uint64_t>(12, 20000), 8,
         {1, 1, 1, 1, 1, 1, 1, 1}},
        {"one island dwarfs a few: it takes the spare threads", {500000, 1000, 1000}, 8, {6, 1, 1}},
        {"two islands: the team shared between them", {100000, 90000}, 8, {4, 4}},
        {"sixteen threads, many islands", {300000, 250000, 200000, 150000, 10000, 10000, 10000, 10000, 10000, 10000,
                                            10000, 10000},
         16,
         {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> widths = EmbeddingLaneWidths(c.sizes, c.team);
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), c.team);
        EXPECT_LE(widths.size(), std::max<size_t>(c.sizes.size(), 1));
    }
}
