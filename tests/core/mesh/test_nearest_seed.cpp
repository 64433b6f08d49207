// The seeded nearest-region growth: each node gets the distance of its
// nearest seed and, of the seeds that near, the lowest, over graphs whose
// whole-number lengths make many paths exactly as long (ties), with
// sides of no length, repeated seeds and nodes no seed reaches.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/mesh/nearest_seed.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Graph {
    // Each node's neighbours with the length of the side to each.
    std::vector<std::vector<std::pair<uint32_t, double>>> next;
};

// A w x h grid, sides of whole lengths in [lo, hi] (one rule per side, the
// same both ways); nodes of the last column joined to nothing when `cut`.
Graph Grid(uint32_t w, uint32_t h, int lo, int hi, bool cut, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> len(lo, hi);
    Graph g;
    g.next.resize(size_t(w) * h);
    auto join = [&](uint32_t a, uint32_t b) {
        const double l = double(len(rng));
        g.next[a].push_back({b, l});
        g.next[b].push_back({a, l});
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t i = y * w + x;
            if (cut && x + 1 >= w) continue;
            if (x + 2 < w || (!cut && x + 1 < w)) join(i, i + 1);
            if (y + 1 < h && !(cut && x + 1 >= w)) join(i, i + w);
        }
    return g;
}

// One seed's distances by the plain definition: repeated relaxation of
// every side until nothing changes (whole numbers: exact).
std::vector<double> DistancesFrom(const Graph& g, uint32_t seed) {
    std::vector<double> d(g.next.size(), 1e300);
    d[seed] = 0.0;
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t i = 0; i < g.next.size(); ++i) {
            if (d[i] >= 1e300) continue;
            for (const auto& [j, l] : g.next[i])
                if (d[i] + l < d[j]) {
                    d[j] = d[i] + l;
                    changed = true;
                }
        }
    }
    return d;
}

struct Case {
    const char* name;
    uint32_t w, h;
    int lo, hi;
    bool cut;
    std::vector<uint32_t> seeds;
};

TEST(NearestSeed, EachNodeTakesItsNearestSeedAndTheLowestOfEquals) {
    const std::vector<Case> cases = {
        {"even sides, two seeds", 9, 7, 1, 1, false, {0, 62}},
        {"even sides, seeds in a row", 12, 5, 1, 1, false, {3, 8, 27, 31}},
        {"lengths 1-3, three seeds", 15, 11, 1, 3, false, {5, 80, 160}},
        {"sides of no length", 10, 10, 0, 2, false, {0, 99, 45}},
        {"a seed given twice", 8, 8, 1, 2, false, {20, 20, 43}},
        {"the higher seed first", 8, 6, 1, 1, false, {47, 0}},
        {"nodes no seed reaches", 7, 6, 1, 2, true, {0, 15}},
        {"one seed", 6, 6, 1, 4, false, {14}},
    };
    for (const Case& c : cases) {
        const Graph g = Grid(c.w, c.h, c.lo, c.hi, c.cut, 7u + c.w * 31u + c.h);
        const uint32_t n = uint32_t(g.next.size());
        std::vector<double> dist;
        std::vector<uint32_t> label;
        vesk_uv::GrowFromSeeds(
            n, c.seeds,
            [&](uint32_t i, auto&& visit) {
                for (const auto& [j, l] : g.next[i]) visit(j, l);
            },
            dist, label);
        ASSERT_EQ(dist.size(), n) << c.name;
        ASSERT_EQ(label.size(), n) << c.name;
        std::vector<std::vector<double>> from;
        for (uint32_t s : c.seeds) from.push_back(DistancesFrom(g, s));
        for (uint32_t i = 0; i < n; ++i) {
            double best = 1e300;
            uint32_t lowest = kNone;
            for (uint32_t s = 0; s < c.seeds.size(); ++s)
                if (from[s][i] < best) {
                    best = from[s][i];
                    lowest = s;
                }
            EXPECT_EQ(dist[i], best) << c.name << " node " << i;
            EXPECT_EQ(label[i], lowest) << c.name << " node " << i;
        }
    }
}

// The same grid with real lengths in [lo, hi): sums that round, so that a
// distance reached another way differs in its last bits.
Graph RealGrid(uint32_t w, uint32_t h, double lo, double hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> len(lo, hi);
    Graph g;
    g.next.resize(size_t(w) * h);
    auto join = [&](uint32_t a, uint32_t b) {
        const double l = len(rng);
        g.next[a].push_back({b, l});
        g.next[b].push_back({a, l});
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t i = y * w + x;
            if (x + 1 < w) join(i, i + 1);
            if (y + 1 < h) join(i, i + w);
            if (x + 1 < w && y + 1 < h) join(i, i + w + 1);
        }
    return g;
}

// Seeds taken one by one, each bringing the nodes nearer to it nearer,
// leave every node exactly the least of the seeds' own full floods.
TEST(NearestSeed, EachSeedBringsNearerExactlyWhatItsOwnFloodWould) {
    struct NearerCase {
        const char* name;
        Graph g;
        std::vector<uint32_t> seeds;
    };
    const std::vector<NearerCase> cases = {
        {"whole lengths", Grid(14, 9, 1, 3, false, 11u), {0, 125, 60, 13, 70}},
        {"real lengths", RealGrid(23, 17, 0.1, 2.0, 5u), {0, 390, 200, 22, 368, 100, 250}},
        {"real lengths, seeds side by side", RealGrid(16, 16, 0.5, 0.6, 9u), {0, 1, 17, 255, 254, 128}},
        {"sides of no length", Grid(10, 10, 0, 2, false, 3u), {0, 99, 45, 54}},
        {"a seed given twice", RealGrid(9, 9, 0.2, 1.0, 4u), {10, 70, 10, 40}},
        {"nodes no seed reaches", Grid(7, 6, 1, 2, true, 8u), {0, 15, 30}},
    };
    for (const NearerCase& c : cases) {
        const uint32_t n = uint32_t(c.g.next.size());
        const auto forNeighbours = [&](uint32_t i, auto&& visit) {
            for (const auto& [j, l] : c.g.next[i]) visit(j, l);
        };
        std::vector<double> nearer(n, 1e300), least(n, 1e300), dist;
        std::vector<uint32_t> label;
        for (uint32_t s : c.seeds) {
            vesk_uv::BringNearerToSeed(s, forNeighbours, nearer);
            vesk_uv::GrowFromSeeds(n, {s}, forNeighbours, dist, label);
            for (uint32_t i = 0; i < n; ++i) least[i] = std::min(least[i], dist[i]);
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(nearer[i], least[i]) << c.name << " seed " << s << " node " << i;
        }
    }
}

}  // namespace
