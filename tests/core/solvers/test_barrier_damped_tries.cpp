// The barrier's steps after a refused one, whose solves a team works out
// side by side, come out the same bits as each step's own solve in turn: a
// layout that closes on itself as it relaxes (its steps refused at the gap
// it leaves, then taken again), on teams of any size.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "core/solvers/chunk_team.h"
#include "core/solvers/untangle/untangle_internal.h"
#include "tests/core/solvers/untangle_judge.h"
#include "tests/support/untangle_corpus.h"

namespace {

namespace bu = BijectiveUntangler;
namespace bd = BijectiveUntangler::detail;
using plyra::testing::UntangleIsland;

// A ring sector of `restTurn` turns laid out as one of `laidTurn`: relaxed
// toward its rest shape, its two ends come together.
UntangleIsland Sector(size_t triangles, double restTurn, double restInner, double laidTurn, double laidInner) {
    const auto [nx, ny] = plyra::testing::GridFor(triangles, 8.0);
    auto ring = [](double turn, double inner) {
        return [turn, inner](double s, double t) {
            const double a = 6.283185307179586 * turn * s, r = 1.0 - (1.0 - inner) * t;
            return Eigen::Vector3d(r * std::cos(a), r * std::sin(a), 0.0);
        };
    };
    UntangleIsland m = plyra::testing::MakeGrid("sector", nx, ny, false, ring(restTurn, restInner));
    const UntangleIsland laid = plyra::testing::MakeGrid("sector", nx, ny, false, ring(laidTurn, laidInner));
    m.uv = laid.uv;
    return m;
}

struct Relaxed {
    int accepted = 0;
    bu::Layout uv;
    bd::BarrierTrace trace;
};

Relaxed Relax(const UntangleIsland& m, int threads, bool traced, int iterations, int block) {
    bd::ScaledRestData rest;
    bd::BuildScaledRestData(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr, nullptr, nullptr, m.uv,
                            bu::UntangleConfig{}, rest);
    Relaxed r;
    r.uv = m.uv;
    bd::Edges boundary = m.boundary;
    bu::SanitizeBoundaryEdges(boundary);
    std::vector<bd::ScaffoldTri> none;
    auto relax = [&] {
        r.accepted = bd::RunBarrierSlimLoop(m.n, m.i0, m.i1, m.i2, rest, boundary, none, {}, {}, r.uv, iterations,
                                            block, 0.0025, true, traced ? &r.trace : nullptr);
    };
    if (threads > 1) {
        vesk_uv::WithChunkTeam(threads, relax);
    } else {
        // The reference is each step in turn on this thread alone, the
        // loops' own parallel passes included.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(1);
        relax();
        omp_set_num_threads(saved);
    }
    return r;
}

}  // namespace

TEST(BarrierDampedTries, SameBitsAsEachStepInTurn) {
    // Sizes whose factor goes row after row, and by subtrees on a team.
    for (const size_t triangles : {1500, 6000}) {
        SCOPED_TRACE(triangles);
        const UntangleIsland m = Sector(triangles, 0.9, 0.2, 0.95, 0.7);
        const Relaxed plain = Relax(m, 1, true, 40, 40);
        // Steps refused twice in a row (their followers' solves made side by
        // side), and steps taken after a refused one (one of those solves).
        size_t refusedTwice = 0, takenAfter = 0;
        const auto& s = plain.trace.starts;
        for (size_t k = 2; k < s.size(); ++k) {
            const bool stood = plyra::testing::SameBits(s[k - 1], s[k - 2]);
            if (!stood) continue;
            if (plyra::testing::SameBits(s[k], s[k - 1])) ++refusedTwice;
            else ++takenAfter;
        }
        EXPECT_GE(refusedTwice, 1u);
        EXPECT_GE(takenAfter, 1u);
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            const Relaxed team = Relax(m, threads, false, 40, 40);
            EXPECT_EQ(team.accepted, plain.accepted);
            EXPECT_TRUE(plyra::testing::SameBits(team.uv, plain.uv));
        }
    }
}
