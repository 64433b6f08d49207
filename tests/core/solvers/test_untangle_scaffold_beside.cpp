// The untangler's ladder gives the same layout, bit for bit, whether the
// scaffold's relax runs after the barrier on the Tutte layout or beside it:
// on a spare thread of an open team, on part of the caller's width, or in
// turn where no thread is free.

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/spare_threads.h"
#include "core/base/width_thread.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/untangle/untangle_internal.h"
#include "tests/core/solvers/untangle_judge.h"
#include "tests/support/untangle_corpus.h"

namespace {

namespace bu = BijectiveUntangler;
namespace bd = BijectiveUntangler::detail;
using plyra::testing::UntangleIsland;
using vesk_uv::LendingLoop;
using vesk_uv::ScopedOmpWidth;

struct LadderRun {
    bool ok = false;
    bu::Layout uv;
    bd::LadderTrace trace;
};

LadderRun Ladder(const UntangleIsland& m, const bu::UntangleConfig& cfg) {
    LadderRun r;
    r.uv = m.uv;
    r.ok = bd::RunUntangleLadder(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 m.boundary, r.uv, cfg, &r.trace);
    return r;
}

#if !defined(__SANITIZE_THREAD__)
// The ladder on a team of three that lends its two threads without an item
// (`lending`), or on a team of two, each thread with the island and
// nothing lent.
std::vector<LadderRun> LadderOnTeam(const UntangleIsland& m, const bu::UntangleConfig& cfg, bool lending) {
    const int items = lending ? 1 : 2;
    std::vector<LadderRun> runs{size_t(items)};
    LendingLoop loop(items);
#pragma omp parallel num_threads(lending ? 3 : 2)
    {
        if (lending) {
            LendingLoop::Member member(loop);
#pragma omp for schedule(dynamic, 1) nowait
            for (int k = 0; k < items; ++k) runs[size_t(k)] = Ladder(m, cfg);
        } else {
            runs[size_t(omp_get_thread_num())] = Ladder(m, cfg);
        }
    }
    return runs;
}
#endif

void ExpectSame(const LadderRun& a, const LadderRun& b, const std::string& what) {
    EXPECT_EQ(a.ok, b.ok) << what;
    EXPECT_EQ(a.trace.scaffoldRun, b.trace.scaffoldRun) << what;
    EXPECT_TRUE(plyra::testing::SameBits(a.uv, b.uv)) << what;
}

TEST(UntangleScaffoldBeside, TheLadderGivesTheSameBitsInTurnBesideAndOnASpareThread) {
    const bu::UntangleConfig flattening{30, 3, 0.0025, 10.0, false, false, false, true, true, false};
    const bu::UntangleConfig mend{30, 3, 0.0025, 10.0, false, true, true, false, true, false};
    // Without 3D positions there is no planar or LSCM candidate: the ladder
    // goes to the Tutte layout, whose barrier holds on some islands and not
    // on others (the scaffold then), and holes go to the scaffold at once.
    int barrierHeld = 0, barrierFailed = 0, holes = 0;
    for (UntangleIsland m : plyra::testing::UntangleCorpus(400)) {
        m.positions.clear();
        for (const bu::UntangleConfig* cfg : {&flattening, &mend}) {
            const std::string what = m.name + (cfg == &mend ? " (mend)" : " (flattening)");
            LadderRun alone;
            {
                const ScopedOmpWidth width(1);
                alone = Ladder(m, *cfg);
            }
            if (!alone.trace.tutteClean) continue;
            if (alone.trace.tutteBarrierRun) ++(alone.trace.scaffoldRun ? barrierFailed : barrierHeld);
            else if (alone.trace.tutteHasHoles) ++holes;
            if (!alone.ok) {
                EXPECT_TRUE(plyra::testing::SameBits(alone.uv, m.uv)) << what;
            }
            for (const int w : {2, 5}) {
                const ScopedOmpWidth width(w);
                ExpectSame(alone, Ladder(m, *cfg), what + " width " + std::to_string(w));
            }
            // OpenMP hands its team's threads over in ways the thread
            // checker does not see through: there the ladder's own helper
            // beside it (the widths above) is what is checked.
#if !defined(__SANITIZE_THREAD__)
            const ScopedOmpWidth width(1);
            for (const LadderRun& r : LadderOnTeam(m, *cfg, true)) ExpectSame(alone, r, what + " spare threads");
            for (const LadderRun& r : LadderOnTeam(m, *cfg, false)) ExpectSame(alone, r, what + " nothing lent");
#endif
        }
    }
    EXPECT_GT(barrierHeld, 0);
    EXPECT_GT(barrierFailed, 0);
    EXPECT_GT(holes, 0);
}

// With 3D positions the LSCM rung runs first, and where a team lends
// threads rung 5's start (the ARAP system made beside the Tutte solve) and
// the barrier and scaffold after it are worked out beside the rung: the
// layout must be the one in turn, where the rung holds (the work beside
// dropped) and where it does not (the work beside taken). The threads are
// lent by a team of the program's own (which the thread checker sees
// through) and, outside that checker, by an OpenMP team.
TEST(UntangleScaffoldBeside, TheLadderGivesTheSameBitsWithRungFiveWorkedOutBesideTheLscmRung) {
    const bu::UntangleConfig mend{30, 3, 0.0025, 10.0, false, true, true, false, true, false};
    int lscmHeld = 0, rungFiveTaken = 0;
    std::vector<UntangleIsland> islands = plyra::testing::UntangleCorpus(1400);
    // Discs ruffled at the border in 3D (far more border than a flat disc
    // of their area): their conformal maps lay the border over itself.
    for (const double ruffle : {0.5, 1.0, 2.0, 4.0}) {
        UntangleIsland d = plyra::testing::Disc(1400);
        for (Eigen::Vector3d& p : d.positions) {
            const double r2 = p.x() * p.x() + p.y() * p.y();
            p.z() = ruffle * r2 * std::sin(8.0 * std::atan2(p.y(), p.x()));
        }
        d.name = "ruffled disc " + std::to_string(ruffle);
        islands.push_back(d);
    }
    for (const UntangleIsland& m : islands) {
        if (m.n < 512) continue;
        const ScopedOmpWidth width(1);
        const LadderRun alone = Ladder(m, mend);
        if (!alone.trace.lscmTried) continue;
        if (alone.trace.tutteBarrierRun) ++rungFiveTaken;
        else if (alone.ok && !alone.trace.tutteClean) ++lscmHeld;
        std::vector<LadderRun> runs;
        for (const int lent : {1, 3, 8}) {
            vesk_uv::SpareThreads spare(lent);
            const vesk_uv::ScopedSpareThreads inTeam(&spare);
            runs.push_back(Ladder(m, mend));
        }
#if !defined(__SANITIZE_THREAD__)
        for (LadderRun& r : LadderOnTeam(m, mend, true)) runs.push_back(std::move(r));
#endif
        for (const LadderRun& r : runs) {
            ExpectSame(alone, r, m.name + " spare threads");
            EXPECT_EQ(alone.trace.tutteBarrierRun, r.trace.tutteBarrierRun) << m.name;
            EXPECT_EQ(alone.trace.arapGood, r.trace.arapGood) << m.name;
        }
    }
    EXPECT_GT(lscmHeld, 0);
    EXPECT_GT(rungFiveTaken, 0);
}

}  // namespace
