// The reserve-and-commit arena: commit steps, alignment, limits, reset with
// zero fill, trimming and release.

#include <cstring>

#include <gtest/gtest.h>

#include "diag/virtual_memory_arena.h"

using vesk_uv::ArenaError;
using vesk_uv::VirtualMemoryArena;

namespace {

// A failed ASSERT returns from the test at once; the destructor still gives the reservation back
// then.
struct ArenaGuard {
    VirtualMemoryArena a;
    ~ArenaGuard() { a.Release(); }
};

}  // namespace

TEST(Arena, FirstAllocationReservesAndCommitsOnDemand) {
    ArenaGuard g;
    VirtualMemoryArena& a = g.a;
    auto r = a.AllocateRaw(0, 0, false);
    ASSERT_EQ(r.error, ArenaError::None);
    EXPECT_EQ(r.ptr, a.base);
    // A request for zero bytes is enough to reserve the full 4 GiB of addresses, yet it commits
    // nothing.
    EXPECT_EQ(a.reserved, 4294967296ull);
    EXPECT_EQ(a.committed, 0u);
    EXPECT_EQ(a.used, 0u);

    r = a.AllocateRaw(100, 0, false);
    ASSERT_EQ(r.error, ArenaError::None);
    EXPECT_EQ(r.ptr, a.base);
    EXPECT_EQ(a.committed, 65536u);
    std::memset(r.ptr, 0xAB, 100);  // writable

    // Ends at 65537: a second step.
    r = a.AllocateRaw(65537 - 112, 0, false);
    ASSERT_EQ(r.error, ArenaError::None);
    // The 100 bytes in use are rounded up to the next multiple of 16, which is 112. The block of
    // 65425 bytes then ends at 65537, one byte past the first 64 KiB step.
    EXPECT_EQ(static_cast<uint8_t*>(r.ptr) - a.base, 112);
    EXPECT_EQ(a.used, 65537u);
    EXPECT_EQ(a.committed, 131072u);
    // The block's last byte, at arena offset 65536, is the first byte of the second step; the
    // write would fault if that step were not committed.
    static_cast<uint8_t*>(r.ptr)[65537 - 113] = 1;
}

TEST(Arena, Alignment) {
    struct Case {
        uint64_t align;
        uint64_t expected_offset;
    };
    // Each case starts after 10 used bytes. Alignments 0 and 4 both give offset 16, not 10 or 12,
    // so 16 is the smallest alignment applied.
    for (const Case c : {Case{64, 64}, Case{4, 16}, Case{0, 16}, Case{16, 16}, Case{4096, 4096}}) {
        SCOPED_TRACE(c.align);
        ArenaGuard g;
        ASSERT_EQ(g.a.AllocateRaw(10, 0, false).error, ArenaError::None);
        const auto r = g.a.AllocateRaw(8, c.align, false);
        ASSERT_EQ(r.error, ArenaError::None);
        EXPECT_EQ(static_cast<uint8_t*>(r.ptr) - g.a.base, static_cast<ptrdiff_t>(c.expected_offset));
        EXPECT_EQ(g.a.used, c.expected_offset + 8);
    }
}

TEST(Arena, OutOfSpaceChangesNothing) {
    ArenaGuard g;
    VirtualMemoryArena& a = g.a;
    // Larger than the reservation on first use: reserved, nothing handed out.
    auto r = a.AllocateRaw(4294967297ull, 0, false);
    EXPECT_EQ(r.error, ArenaError::OutOfSpace);
    EXPECT_EQ(r.ptr, nullptr);
    EXPECT_NE(a.base, nullptr);
    EXPECT_EQ(a.used, 0u);

    ASSERT_EQ(a.AllocateRaw(1000, 0, false).error, ArenaError::None);
    // A copy of the fields for comparison only. It names the same memory as `a`, so it must not be
    // released as well.
    const VirtualMemoryArena before = a;
    // The next block would start at 1008, not 1000, so the first size misses the end by 8 bytes.
    // With ~0ull, start plus size wraps to 1007, which a plain sum would take as fitting.
    for (uint64_t size : {4294967296ull - 1000, 4294967296ull, ~0ull}) {
        r = a.AllocateRaw(size, 0, false);
        EXPECT_EQ(r.error, ArenaError::OutOfSpace) << size;
        EXPECT_EQ(a.used, before.used);
        EXPECT_EQ(a.committed, before.committed);
    }
    // An alignment whose rounding overflows.
    EXPECT_EQ(a.AllocateRaw(1, 1ull << 63, false).error, ArenaError::OutOfSpace);
    EXPECT_EQ(a.used, before.used);
}

TEST(Arena, ResetZeroFillTrimAndRelease) {
    ArenaGuard g;
    VirtualMemoryArena& a = g.a;
    auto r = a.AllocateRaw(300000, 0, false);
    ASSERT_EQ(r.error, ArenaError::None);
    std::memset(r.ptr, 0x5A, 300000);
    const uint64_t committed = a.committed;
    // 300000 bytes need five steps of 65536, since four cover only 262144.
    EXPECT_EQ(committed, 327680u);

    a.Reset();
    r = a.AllocateRaw(1000, 0, false);
    EXPECT_EQ(static_cast<uint8_t*>(r.ptr)[999], 0x5A) << "old bytes stay without zero fill";
    a.Reset();
    // These pages still hold 0x5A from the first block, so zeros can come only from an explicit
    // fill; the unchanged commit count rules out new pages.
    r = a.AllocateRaw(300000, 0, true);
    EXPECT_EQ(a.committed, committed) << "no page was committed anew";
    const auto* p = static_cast<const uint8_t*>(r.ptr);
    bool all_zero = true;
    for (size_t i = 0; i < 300000; ++i) all_zero &= p[i] == 0;
    EXPECT_TRUE(all_zero);

    // Trim to 64 KiB after a reset: the pages above read as zero afterwards.
    std::memset(r.ptr, 0x77, 300000);
    // Trim keeps what is in use, so the 300000 bytes have to be given up first.
    a.Reset();
    ASSERT_TRUE(a.Trim(65536));
    EXPECT_EQ(a.committed, 65536u);
    r = a.AllocateRaw(300000, 0, false);
    ASSERT_EQ(r.error, ArenaError::None);
    p = static_cast<const uint8_t*>(r.ptr);
    // Offset 100 lies in the 64 KiB that were kept and 200000 above them. Zero fill is off, so the
    // zero there comes from committing the page again.
    EXPECT_EQ(p[100], 0x77) << "kept pages keep their bytes";
    EXPECT_EQ(p[200000], 0) << "decommitted pages come back empty";
    // Trimming never goes below what is in use.
    ASSERT_TRUE(a.Trim(0));
    // With 300000 bytes in use the call still succeeds, but the limit is that size rounded up to
    // whole steps.
    EXPECT_EQ(a.committed, 327680u);
    a.Reset();
    ASSERT_TRUE(a.Trim(0));
    EXPECT_EQ(a.committed, 0u);

    EXPECT_TRUE(a.Release());
    EXPECT_EQ(a.base, nullptr);
    EXPECT_EQ(a.reserved, 0u);
    // Usable again after a release.
    r = a.AllocateRaw(10, 0, false);
    // This allocation made a second reservation, which the guard releases at the end of the test.
    EXPECT_EQ(r.error, ArenaError::None);
}
