// Several islands untangled at once on separate threads give the results of
// one after another. Built with ThreadSanitizer in the sanitizer run: the
// untangler keeps no state between calls, and this shows it shares none.

#include <gtest/gtest.h>

#include <thread>

#include "core/solvers/untangle/bijective_untangler.h"
#include "tests/core/solvers/untangle_judge.h"
#include "tests/support/untangle_corpus.h"

namespace {

using BijectiveUntangler::UntangleConfig;
using plyra::testing::UntangleIsland;

// uv is both the starting layout and the place the result is written, so a caller passes a copy
// and the island itself stays const.
bool Untangle(const UntangleIsland& m, std::vector<Eigen::Vector2d>& uv, const UntangleConfig& cfg) {
    return BijectiveUntangler::UntangleAndRelaxScaffold(m.n, m.positions, m.i0, m.i1, m.i2, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr,
                                                        m.boundary, uv, cfg);
}

TEST(UntangleConcurrency, ConcurrentIslandsMatchSerialRuns) {
    std::vector<UntangleIsland> islands;
    {
        UntangleIsland d = plyra::testing::Disc(150);
        plyra::testing::InjectPockets(d, 2);
        islands.push_back(d);
    }
    {
        UntangleIsland s = plyra::testing::Strip(150);
        plyra::testing::InjectFlap(s, 6.0);
        islands.push_back(s);
    }
    islands.push_back(plyra::testing::BowTie());
    islands.push_back(plyra::testing::TwoSquares());
    // One const configuration, in the field order of the UntangleConfig aggregate, is read by the
    // serial runs and by the threads.
    const UntangleConfig cfg{30, 3, 0.0025, 10.0, false, false, false, true, true, false};
    std::vector<std::vector<Eigen::Vector2d>> serial(islands.size()), parallel(islands.size());
    // int, not bool: std::vector<bool> packs its elements into shared words, so threads writing
    // neighbouring answers would race. The outer vectors get their full size here, so no thread
    // makes them reallocate.
    std::vector<int> serialOk(islands.size()), parallelOk(islands.size());
    for (size_t k = 0; k < islands.size(); ++k) {
        serial[k] = islands[k].uv;
        serialOk[k] = Untangle(islands[k], serial[k], cfg);
    }
    std::vector<std::thread> threads;
    // k is captured by value because the loop moves on while the thread runs. The rest is captured
    // by reference and outlives the threads, which write only to their own index k.
    for (size_t k = 0; k < islands.size(); ++k)
        threads.emplace_back([&, k] {
            parallel[k] = islands[k].uv;
            parallelOk[k] = Untangle(islands[k], parallel[k], cfg);
        });
    // Joining makes the threads' writes visible to the comparisons below.
    for (auto& t : threads) t.join();
    for (size_t k = 0; k < islands.size(); ++k) {
        EXPECT_EQ(serialOk[k], parallelOk[k]) << islands[k].name;
        EXPECT_TRUE(plyra::testing::SameBits(serial[k], parallel[k])) << islands[k].name;
    }
}

}  // namespace
