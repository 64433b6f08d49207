#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/base/width_thread.h"
#include "platform/platform_large_buffer.h"

namespace {

std::vector<uint32_t> Numbered(size_t count, uint32_t seed) {
    std::vector<uint32_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = uint32_t(i) * 2654435761u + seed;
    return v;
}

// Copies below, at and above the sizes where the team first writes the pages
// and where the copy goes in pieces, into an empty list, a smaller one, a
// larger one and a list holding a longer copy: the result is the source's
// first items, at any thread count.
TEST(PlatformCopyLarge, CopiesTheFirstItemsWhateverTheDestinationHeld) {
    const size_t piece = (size_t(1) << 20) / sizeof(uint32_t);
    for (const size_t count : {size_t(0), size_t(1), size_t(1000), plyra::platform::kCopyTouchMinBytes / 4 + 3, 4 * piece - 1,
                               4 * piece, 4 * piece + 7, 9 * piece + 5}) {
        const std::vector<uint32_t> from = Numbered(count + 11, uint32_t(count));
        const std::vector<uint32_t> want(from.begin(), from.begin() + ptrdiff_t(count));
        for (const size_t held : {size_t(0), count / 2, count + 100, 12 * piece}) {
            for (const int threads : {1, 3, 8}) {
                const vesk_uv::ScopedOmpWidth width(threads);
                std::vector<uint32_t> to = Numbered(held, 7u);
                plyra::platform::CopyIntoLarge(to, from, count);
                EXPECT_EQ(to, want) << count << " items over " << held << ", " << threads << " threads";
            }
        }
        std::vector<uint32_t> whole;
        plyra::platform::CopyIntoLarge(whole, from);
        EXPECT_EQ(whole, from);
    }
    // A count past the source's end copies the source.
    std::vector<uint32_t> to;
    plyra::platform::CopyIntoLarge(to, Numbered(5, 1u), 99);
    EXPECT_EQ(to, Numbered(5, 1u));
}

// The storage a copy used is given back and used again: the second copy of
// the same size lands in the same block (nothing new to fault in).
TEST(PlatformCopyLarge, StorageGivenBackIsUsedByTheNextCopy) {
    const std::vector<uint32_t> from = Numbered(3'000'000, 5u);
    std::vector<uint32_t> kept;
    plyra::platform::CopyIntoLarge(kept, from);
    const uint32_t* block = kept.data();
    std::vector<uint32_t> used = std::move(kept);  // as a commit takes the list
    ASSERT_TRUE(kept.empty());
    plyra::platform::KeepStorage(kept, used);
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(used.empty());
    EXPECT_EQ(kept.data(), block);
    plyra::platform::CopyIntoLarge(kept, from);
    EXPECT_EQ(kept.data(), block);
    EXPECT_EQ(kept, from);
    // A list that already holds as much keeps its own block.
    std::vector<uint32_t> small(10, 1u);
    plyra::platform::KeepStorage(kept, small);
    EXPECT_EQ(kept.data(), block);
    EXPECT_EQ(small.size(), 10u);
}

}  // namespace
