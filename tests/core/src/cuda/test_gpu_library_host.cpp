// Host-side rules of the GPU library: smoother packs, parameter clamps,
// search keys, the pin normalisation box, staging layouts and loop maps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/src/cuda/slim_cuda_host.h"
#include "core/src/cuda/uvpack_bodies.h"

using namespace slimcuda::host;

namespace {

// A running sum, always one entry longer than the input: sizes {300, 10, 10} give {0, 300, 310,
// 320}, so colour i spans o[i] to o[i + 1]. An empty list still gives {0}, which is the no-colours
// case below.
std::vector<uint32_t> Offsets(const std::vector<uint32_t>& sizes) {
    std::vector<uint32_t> o{0};
    for (uint32_t s : sizes) o.push_back(o.back() + s);
    return o;
}

std::vector<uint32_t> PackCounts(const std::vector<HostTailPack>& packs) {
    std::vector<uint32_t> c;
    for (const HostTailPack& p : packs) c.push_back(p.pack.count);
    return c;
}

}  // namespace

// Neighbouring small colours are joined into one pack, in order. The cases sit on both sides of
// each limit, so a changed limit in the packer shows up as a shifted count.
TEST(GpuHostRules, TailColorPacks) {
    struct Case {
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> counts;
    };
    // 33 colours of 10 split as 32 and 1, so a pack holds at most 32 colours. Three colours of 256
    // share a pack, but the fourth would bring the sum to 1024 and opens a new one. A colour of
    // 257 or 300 stays alone even though the next would fit under that sum, and empty colours are
    // not counted.
    const Case cases[] = {
        {{300, 10, 10}, {1, 2}},
        {std::vector<uint32_t>(33, 10), {32, 1}},
        {{256, 256, 256, 256}, {3, 1}},
        {{0, 5, 0, 5}, {2}},
        {{}, {}},
        {{1023}, {1}},
        {{257, 256}, {1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(PackCounts(BuildTailColorPacks(Offsets(c.sizes))), c.counts);
    // With offsets {0, 300, 310, 320} the second pack holds colours 1 and 2: it begins at 300, its
    // second colour ends at 320, and first_color names the colour it starts from.
    const auto packs = BuildTailColorPacks(Offsets({300, 10, 10}));
    EXPECT_EQ(packs[1].pack.begin[0], 300u);
    EXPECT_EQ(packs[1].pack.end[1], 320u);
    EXPECT_EQ(packs[1].first_color, 1u);
}

TEST(GpuHostRules, SlimParameterClamps) {
    // A value above the range goes to 1.0 and a tiny positive one to 1e-4. NaN and negative values
    // are not pulled to the lower bound but replaced by the full step.
    EXPECT_EQ(ClampStepSize(5.0), 1.0);
    EXPECT_EQ(ClampStepSize(1e-6), 1e-4);
    EXPECT_EQ(ClampStepSize(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_EQ(ClampStepSize(-1.0), 1.0);
    EXPECT_EQ(ClampStepSize(0.3), 0.3);
    // Text that is no positive number still gives one iteration, not the default. 100 is capped at
    // 24, and a null text takes the default passed as the second argument.
    EXPECT_EQ(FcgIterationsFromEnv("0", 16), 1);
    EXPECT_EQ(FcgIterationsFromEnv("abc", 16), 1);
    EXPECT_EQ(FcgIterationsFromEnv("-5", 16), 1);
    EXPECT_EQ(FcgIterationsFromEnv("100", 16), 24);
    EXPECT_EQ(FcgIterationsFromEnv("7", 16), 7);
    EXPECT_EQ(FcgIterationsFromEnv(nullptr, 16), 16);
    EXPECT_EQ(FcgIterationsFromEnv("", 4), 4);
    EXPECT_FALSE(ProfileSwitchOn(nullptr));
    EXPECT_FALSE(ProfileSwitchOn("0"));
    EXPECT_FALSE(ProfileSwitchOn(""));
    EXPECT_TRUE(ProfileSwitchOn("1"));
    // The first argument picks the schedule. Schedule 0 returns the last argument unchanged, while
    // schedule 1 ends at 1.0 even when 0.2 is passed. The comparisons are exact, so a schedule
    // that builds 0.35 by arithmetic can fail in the last bit.
    EXPECT_EQ(ScheduledStep(2, 9, 0, 1.0), 0.35);
    EXPECT_EQ(ScheduledStep(2, 9, 1, 1.0), 0.35);
    EXPECT_EQ(ScheduledStep(2, 9, 2, 1.0), 0.5);
    EXPECT_EQ(ScheduledStep(2, -3, 0, 1.0), 0.15);
    EXPECT_EQ(ScheduledStep(1, 0, 0, 1.0), 0.35);
    EXPECT_EQ(ScheduledStep(1, 0, 1, 1.0), 0.7);
    EXPECT_EQ(ScheduledStep(1, 0, 2, 0.2), 1.0);
    EXPECT_EQ(ScheduledStep(0, 5, 5, 0.2), 0.2);
}

TEST(GpuHostRules, PackingRules) {
    // The stride counts 32-bit words at one bit a cell, rounded up to 8 words (256 cells): 256
    // cells fit in 8 words, 257 need 16.
    EXPECT_EQ(PackRowStrideU32(1), 8);
    EXPECT_EQ(PackRowStrideU32(256), 8);
    EXPECT_EQ(PackRowStrideU32(257), 16);
    EXPECT_EQ(PackRowStrideU32(512), 16);
    EXPECT_EQ(PackRowStrideU32(1024), 32);
    EXPECT_EQ(PackRowStrideU32(4096), 128);
    // The radius is half the padding rounded down, but never below 1, also for zero or negative
    // padding.
    for (int p : {-4, 0, 1, 2, 3}) EXPECT_EQ(PackDilationRadius(p), 1) << p;
    EXPECT_EQ(PackDilationRadius(4), 2);
    EXPECT_EQ(PackDilationRadius(5), 2);
    EXPECT_EQ(PackDilationRadius(9), 4);
    // 4095 is the last row of a 4096 canvas, so a row field narrower than 12 bits would fail this
    // round trip.
    const auto k = UnpackSearchKey(PackSearchKey(11, 4095, 17, 3));
    EXPECT_EQ(k.score, 11);
    EXPECT_EQ(k.y, 4095);
    EXPECT_EQ(k.x, 17);
    EXPECT_EQ(k.angle, 3);
    // Keys are compared as plain integers and the smallest wins, so the score must sit in the
    // highest bits and the row above the column: row 0, column 10 beats row 9, column 0.
    EXPECT_LT(PackSearchKey(10, 0, 10, 0), PackSearchKey(10, 9, 0, 0)) << "ties go to the lower row";
    EXPECT_LT(PackSearchKey(10, 0, 10, 0), PackSearchKey(11, 0, 0, 0));
    EXPECT_EQ(PackScore(10, 0), 10);
    EXPECT_EQ(PackScore(0, 10), 11);
}

TEST(GpuHostRules, PinNormalisationBox) {
    // Entries 0 and 2 are pinned, so the box is 0 to 0.5 by 0 to 0.1 with its centre at (0.25,
    // 0.05). The longer side is brought to 200, hence 200 / 0.5 = 400. The 9s and 7s belong to
    // free vertices and would shift the centre if they were counted.
    const uint8_t pins[4] = {1, 0, 3, 0};
    const double u[4] = {0.0, 9.0, 0.5, 7.0}, v[4] = {0.0, 9.0, 0.1, 7.0};
    const PinNormalisation n = NormaliseByPins(pins, u, v, 4);
    EXPECT_DOUBLE_EQ(n.scale, 400.0);
    EXPECT_DOUBLE_EQ(n.cu, 0.25);
    EXPECT_DOUBLE_EQ(n.cv, 0.05);
    const uint8_t none[4] = {0, 0, 0, 0};
    EXPECT_FALSE(NormaliseByPins(none, u, v, 4).active());
    const double same[4] = {2.0, 2.0, 2.0, 2.0};
    EXPECT_FALSE(NormaliseByPins(pins, same, same, 4).active()) << "pins all at one point";
}

TEST(GpuHostRules, StagingAndLoopMaps) {
    // Eight bytes a vertex, rounded up to a multiple of 16: 8, 16 and 24 bytes become 16, 16 and
    // 32.
    EXPECT_EQ(ConstraintMaskOffset(1), 16u);
    EXPECT_EQ(ConstraintMaskOffset(2), 16u);
    EXPECT_EQ(ConstraintMaskOffset(3), 32u);
    // One offset a vertex plus the end: vertex 0 owns loop 0, vertex 1 owns none, vertex 2 owns
    // loops 1 to 3. An empty range is valid; offsets that fall or do not start at 0 are not.
    const uint32_t off[4] = {0, 1, 1, 4}, loops[4] = {0, 1, 2, 3};
    EXPECT_TRUE(LoopMapValid(3, 4, off, loops));
    EXPECT_FALSE(LoopMapValid(3, 3, off, loops)) << "loop index at the loop count";
    const uint32_t falling[4] = {0, 2, 1, 4};
    EXPECT_FALSE(LoopMapValid(3, 4, falling, loops));
    const uint32_t late[4] = {1, 1, 1, 4};
    EXPECT_FALSE(LoopMapValid(3, 4, late, loops));
}

TEST(GpuHostRules, PlacementSearchCountsInSixtyFourBits) {
    // A 4096 canvas searched at step 1 with 256 angles has 2^32 bodies: the
    // count must not wrap to zero (which made the search find nothing and
    // report success), the launches must cover every body exactly once
    // within 32-bit launch sizes, and the last body must decode to the last
    // angle and cell.
    struct Case {
        uint32_t cells, angles;
    };
    for (const Case c : {Case{4096, 256}, Case{4096, 4096}, Case{2048, 1024}, Case{1024, 1}, Case{3, 2}}) {
        const uint64_t total = PackSearchBodyCount(c.cells, c.angles);
        EXPECT_EQ(total, uint64_t(c.cells) * c.cells * c.angles);
        const std::vector<PackSearchLaunch> launches = PackSearchLaunches(total);
        // Running end of the launches so far. Each launch must start exactly there, which rules
        // out both gaps and overlaps.
        uint64_t next = 0;
        for (const PackSearchLaunch& l : launches) {
            EXPECT_EQ(l.first, next);
            EXPECT_GT(l.count, 0u);
            EXPECT_LE(uint64_t(l.count), kPackSearchLaunchLimit);
            next += l.count;
        }
        EXPECT_EQ(next, total) << c.cells << " x " << c.angles;
        const slimcuda::PackSearchCell last = slimcuda::DecodePackSearchIndex(total - 1, c.cells);
        EXPECT_EQ(last.angle, c.angles - 1);
        EXPECT_EQ(last.row, int32_t(c.cells - 1));
        EXPECT_EQ(last.col, int32_t(c.cells - 1));
        // The first body of each launch names the cell its index says.
        for (const PackSearchLaunch& l : launches) {
            const slimcuda::PackSearchCell p = slimcuda::DecodePackSearchIndex(l.first, c.cells);
            // Angle is the slowest index and column the fastest. The widening comes before the
            // first product, since angle 4095 on a 4096 grid lies far beyond 32 bits.
            const uint64_t back = (uint64_t(p.angle) * c.cells + uint64_t(p.row)) * c.cells + uint64_t(p.col);
            EXPECT_EQ(back, l.first);
        }
    }
    // This is 2^32 bodies, so four launches put the limit at 2^30 or more.
    EXPECT_EQ(PackSearchLaunches(4096ull * 4096 * 256).size(), 4u);
    EXPECT_TRUE(PackSearchLaunches(0).empty());
    // A small limit splits a small search the same way.
    const std::vector<PackSearchLaunch> small = PackSearchLaunches(10, 4);
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(small[2].first, 8u);
    EXPECT_EQ(small[2].count, 2u);
}
