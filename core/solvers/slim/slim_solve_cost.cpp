#include "core/solvers/slim/slim_solve_cost.h"

#include <algorithm>
#include <bit>

namespace slim_detail {

namespace {

// Islands of 2^17 vertices and more always solve on the team: each barrier
// of theirs ends work of a millisecond or more per thread, which a thread
// descheduled for a time slice delays little, while one thread takes 3-5
// times the team's time per step (16-115 ms against 6-25 ms at 133k-514k
// vertices), so that a probe alone costs seconds.
constexpr int kAlwaysTeamBucket = 18;
// A team solve whose own figures put one thread at this many times its cost
// or more skips the probe alone: on a quiet machine each probe cost a lane
// three to four team solves (both lanes of a relax pass probing at once
// left two threads of eight running for a quarter second). The figures
// overstate one thread's cost (at load 27 on 15 cores, 370-400 ms guessed
// where the probes took 230-300 ms beside team solves of 180-260 ms), hence
// twice, not once and a half.
constexpr double kClearTeamGain = 2.0;

}  // namespace

int SolveCostBook::SizeBucket(size_t vertices) {
    return int(std::min<size_t>(std::bit_width(vertices), kSizeBuckets - 1));
}

int SolveCostBook::WidthClass(int threads) {
    if (threads <= 1) return 0;
    return int(std::min<size_t>(std::bit_width(unsigned(threads - 1)), kWidthClasses - 1));
}

SolveCostBook::Cost& SolveCostBook::At(int bucket, int widthClass) {
    return costs_[size_t(std::clamp(bucket, 0, int(kSizeBuckets) - 1))]
                 [size_t(std::clamp(widthClass, 0, int(kWidthClasses) - 1))];
}

bool SolveCostBook::PreferAlone(int bucket, int widthClass) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Cost& c = At(bucket, widthClass);
    const uint32_t k = c.solves++;
    if (bucket >= kAlwaysTeamBucket) return false;
    if (c.teamMs < 0.0) return false;
    const bool teamClear = c.aloneGuessMs > kClearTeamGain * c.teamMs;
    if (c.aloneMs < 0.0) {
        if (k < c.nextProbe || teamClear) return false;
        c.probing = true;
        c.aloneBeforeProbe = false;
        return true;
    }
    const bool alone = c.aloneMs < c.teamMs;
    if (c.probing) {
        // The last probe's cost is in: keep or reset the gap.
        c.probing = false;
        c.probeGap = alone == c.aloneBeforeProbe ? std::min<uint32_t>(2 * c.probeGap, 64) : 8;
        c.nextProbe = k + c.probeGap;
    }
    if (k < c.nextProbe) return alone;
    if (!alone && teamClear) {
        // The team wins by its own figures: no probe this gap.
        c.nextProbe = k + c.probeGap;
        return false;
    }
    c.probing = true;
    c.aloneBeforeProbe = alone;
    return !alone;
}

void SolveCostBook::Record(int bucket, int widthClass, bool alone, double msPerStep, double aloneGuessMsPerStep,
                           bool builtFirst) {
    if (builtFirst) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    Cost& c = At(bucket, widthClass);
    (alone ? c.aloneMs : c.teamMs) = msPerStep;
    if (!alone) c.aloneGuessMs = aloneGuessMsPerStep;
}

SolveCostBook& ProcessSolveCosts() {
    static SolveCostBook book;
    return book;
}

}  // namespace slim_detail
