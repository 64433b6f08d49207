#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/solvers/unwrap/island_waves.h"

namespace {

using Waves = std::vector<std::vector<size_t>>;

TEST(IslandWaves, TheFewestWavesWithinTheRoomLargestFirstToTheLightestWave) {
    struct Case {
        std::vector<uint64_t> triangles;
        uint64_t room;
        Waves waves;
    } cases[] = {
        // All at once where they fit.
        {{513, 381, 217}, 2000, {{0, 1, 2}}},
        // A character's rests and parts against a room of 932: two waves,
        // the largest with the smallest of the first three dealt.
        {{381, 513, 217, 132, 131}, 932, {{1, 3}, {0, 2, 4}}},
        {{600, 500, 400}, 1000, {{0}, {1, 2}}},
        // One more wave where the fewest would leave one over the room.
        {{600, 600, 600}, 1000, {{0}, {1}, {2}}},
        // An island above the room goes alone.
        {{5000, 10, 20}, 100, {{0}, {1, 2}}},
        {{7}, 1, {{0}}},
        // Equal sizes keep the order given.
        {{50, 50, 50, 50}, 100, {{0, 2}, {1, 3}}},
        {{}, 100, {}},
    };
    for (const Case& c : cases) {
        const Waves got = vesk_uv::DealIslandsIntoWaves(c.triangles, c.room);
        EXPECT_EQ(got, c.waves) << c.triangles.size() << " islands, room " << c.room;
        for (const std::vector<size_t>& w : got) {
            uint64_t held = 0;
            for (size_t k : w) held += c.triangles[k];
            EXPECT_TRUE(held <= c.room || w.size() == 1);
        }
    }
}

TEST(IslandWaves, EveryIslandLandsInExactlyOneWave) {
    std::vector<uint64_t> triangles;
    for (uint64_t k = 0; k < 40; ++k) triangles.push_back((k * 7919) % 257 + 1);
    const Waves waves = vesk_uv::DealIslandsIntoWaves(triangles, 600);
    std::vector<int> seen(triangles.size(), 0);
    for (const std::vector<size_t>& w : waves)
        for (size_t k : w) ++seen[k];
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 1) << k;
}

}  // namespace
