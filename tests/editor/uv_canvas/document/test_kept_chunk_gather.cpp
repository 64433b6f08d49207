// The kept-storage gathering behind the gizmo targets and the pick refresh:
// the list a plain walk gives at any thread count, whatever came before, and
// the chunks' lists kept from one gathering to the next.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "editor/uv_canvas/document/kept_chunk_gather.h"

namespace {

// Items keep a varying number of entries (none for some), so that the
// chunks' lists differ in length.
void Fill(size_t from, size_t to, std::vector<uint32_t>& part) {
    for (size_t i = from; i < to; ++i)
        for (uint32_t r = 0; r < (uint32_t(i) * 2654435761u) >> 30; ++r) part.push_back(uint32_t(i) ^ r);
}

std::vector<uint32_t> Walk(size_t count) {
    std::vector<uint32_t> out;
    Fill(0, count, out);
    return out;
}

}  // namespace

TEST(KeptChunkGather, TheListIsTheWalksAtAnyThreadCountAfterAnyEarlierGathering) {
    const int saved = omp_get_max_threads();
    std::vector<uint32_t> out;
    struct Step {
        size_t count, chunk;
        int threads;
    };
    for (const Step& s : {Step{300000, 4096, 8}, Step{50000, 4096, 3}, Step{300000, 4096, 1}, Step{4000, 4096, 8},
                          Step{123457, 1000, 3}, Step{0, 4096, 8}, Step{300000, 65536, 8}}) {
        SCOPED_TRACE(testing::Message() << s.count << " items, chunk " << s.chunk << ", " << s.threads << " threads");
        omp_set_num_threads(s.threads);
        GatherChunksInto(out, s.count, s.chunk, 2 * s.count + 65536, Fill);
        EXPECT_EQ(out, Walk(s.count));
    }
    omp_set_num_threads(saved);
}

// A gathering of the size of the last one writes into the lists and the
// block that one left (no fresh storage); lists far larger than a use needs
// (after a bigger gathering) and those past a gathering's chunks go.
TEST(KeptChunkGather, TheChunksListsAreKeptFromOneGatheringToTheNext) {
    std::vector<uint32_t> out;
    GatherChunksInto(out, 4000000, 262144, 1 << 24, Fill);
    GatherChunksInto(out, 200000, 8192, 1 << 20, Fill);
    for (const std::vector<uint32_t>& p : KeptChunkParts())
        EXPECT_LE(p.capacity(), 2u * 8192u + 4096u) << "a big gathering's list went";
    GatherChunksInto(out, 200000, 8192, 1 << 20, Fill);
    const std::vector<std::vector<uint32_t>>& parts = KeptChunkParts();
    ASSERT_EQ(parts.size(), 25u);
    std::vector<const uint32_t*> rooms;
    for (const std::vector<uint32_t>& p : parts) {
        EXPECT_TRUE(p.empty());
        EXPECT_GT(p.capacity(), 0u);
        rooms.push_back(p.data());
    }
    const uint32_t* block = out.data();
    GatherChunksInto(out, 200000, 8192, 1 << 20, Fill);
    EXPECT_EQ(out, Walk(200000));
    EXPECT_EQ(out.data(), block);
    ASSERT_EQ(parts.size(), rooms.size());
    for (size_t k = 0; k < parts.size(); ++k) EXPECT_EQ(parts[k].data(), rooms[k]) << "chunk " << k;
    GatherChunksInto(out, 20000, 8192, 1 << 20, Fill);
    EXPECT_EQ(out, Walk(20000));
    EXPECT_EQ(parts.size(), 3u);
}

// Lists lent for a call come back to the pool with their storage, empty, at
// the call's end; the next call is lent the same storage; a list far larger
// than its last use lets its storage go.
TEST(KeptChunkGather, LentListsComeBackWithTheirStorage) {
    std::vector<std::vector<uint32_t>> pool;
    std::vector<const uint32_t*> rooms;
    {
        LentLists lists(pool);
        lists.Take(3);
        for (size_t k = 0; k < 3; ++k) lists[k].assign(1000 * (k + 1), uint32_t(k));
        for (size_t k = 0; k < 3; ++k) rooms.push_back(lists[k].data());
    }
    ASSERT_EQ(pool.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(pool[k].empty());
        EXPECT_EQ(pool[k].data(), rooms[k]);
    }
    LentLists again(pool);
    again.Take(2);
    ASSERT_EQ(again.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(again[k].empty()) << "lent empty";
        EXPECT_EQ(again[k].data(), rooms[k]);
    }
    again[0].assign(size_t(1) << 20, 7u);
    again.GiveBack();
    LentLists small(pool);
    small.Take(1);
    small[0].assign(10, 1u);
    small.GiveBack();
    EXPECT_LT(pool[0].capacity(), size_t(1) << 16) << "a list used far below its room let it go";
    EXPECT_EQ(pool[1].data(), rooms[1]);
}
