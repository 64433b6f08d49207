#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "core/base/chunk_gather.h"
#include "core/base/width_thread.h"

namespace {

// Every third item, widened to two entries each: a list whose length differs
// from chunk to chunk, so a join out of order or a lost chunk shows.
std::vector<uint32_t> Gathered(size_t count, size_t chunk) {
    return vesk_uv::GatherChunks<uint32_t>(count, chunk, [](size_t from, size_t to, std::vector<uint32_t>& out) {
        for (size_t i = from; i < to; ++i)
            if (i % 3 == 0) {
                out.push_back(uint32_t(i));
                out.push_back(uint32_t(i) + 1);
            }
    });
}

std::vector<uint32_t> OneByOne(size_t count) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; i += 3) {
        out.push_back(uint32_t(i));
        out.push_back(uint32_t(i) + 1);
    }
    return out;
}

TEST(ChunkGather, ListsComeOutInItemOrderAtAnyThreadCount) {
    struct Case {
        size_t count, chunk;
    };
    for (const Case c : {Case{0, 64}, Case{1, 64}, Case{64, 64}, Case{65, 64}, Case{10'007, 64}, Case{100'000, 4096}}) {
        const std::vector<uint32_t> want = OneByOne(c.count);
        for (int threads : {1, 3, 8}) {
            const vesk_uv::ScopedOmpWidth width(threads);
            EXPECT_EQ(Gathered(c.count, c.chunk), want) << c.count << " items in chunks of " << c.chunk << ", " << threads << " threads";
        }
    }
    // Inside a team already open the chunks run on the calling thread.
    std::vector<std::vector<uint32_t>> inTeam(4);
#pragma omp parallel for num_threads(4)
    for (int k = 0; k < 4; ++k) inTeam[size_t(k)] = Gathered(10'007, 64);
    for (const std::vector<uint32_t>& list : inTeam) EXPECT_EQ(list, OneByOne(10'007));
}


// Every item of every list in exactly one piece, in list order, and an empty
// list's first piece is where the next list's begin: a caller that took the
// piece at that place as the empty list's own would read another list's items.
TEST(ChunkGather, ListPiecesCoverEveryListOnceAndSkipEmptyOnes) {
    const std::vector<size_t> lengths{5, 0, 2, 0, 0, 9, 0};
    std::vector<size_t> first;
    const std::vector<vesk_uv::ListPiece> pieces =
        vesk_uv::ListPieces(lengths.size(), 4, [&](size_t t) { return lengths[t]; }, &first);
    ASSERT_EQ(first.size(), lengths.size() + 1);
    EXPECT_EQ(first.back(), pieces.size());
    for (size_t t = 0; t < lengths.size(); ++t) {
        size_t at = 0;
        for (size_t k = first[t]; k < first[t + 1]; ++k) {
            EXPECT_EQ(pieces[k].list, t);
            EXPECT_EQ(pieces[k].from, at);
            EXPECT_LE(pieces[k].to - pieces[k].from, 4u);
            EXPECT_GT(pieces[k].to, pieces[k].from);
            at = pieces[k].to;
        }
        EXPECT_EQ(at, lengths[t]) << "list " << t;
    }
    EXPECT_EQ(pieces.size(), 2u + 1u + 3u);
}

TEST(ChunkGather, SameListOnTeamFindsAnyDifferingItemAtAnyThreadCount) {
    std::vector<uint32_t> a(10'007);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint32_t(i * 7 + 1);
    for (int threads : {1, 3, 8}) {
        const vesk_uv::ScopedOmpWidth width(threads);
        EXPECT_TRUE(vesk_uv::SameListOnTeam(a, a, 64));
        EXPECT_TRUE(vesk_uv::SameListOnTeam(std::vector<uint32_t>{}, std::vector<uint32_t>{}, 64));
        // A change in the first, a middle and the last (short) chunk, and a
        // list one item shorter.
        for (size_t at : {size_t(0), size_t(63), size_t(64), size_t(5'000), a.size() - 1}) {
            std::vector<uint32_t> b = a;
            b[at] ^= 1u << 31;
            EXPECT_FALSE(vesk_uv::SameListOnTeam(a, b, 64)) << "item " << at << ", " << threads << " threads";
        }
        std::vector<uint32_t> shorter(a.begin(), a.end() - 1);
        EXPECT_FALSE(vesk_uv::SameListOnTeam(a, shorter, 64));
    }
}

}  // namespace
