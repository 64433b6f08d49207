// The barrier loop's pull-back of a blocked step against the plain walk it
// speeds up: every triangle judged in every pass, in order, from the
// directions the walk has reached. Same bits on a table of direction fields
// (few strong blockers, a crowd of weak ones, fixed corners, a triangle that
// starts folded, nothing blocked), at one thread and on a team.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "core/solvers/untangle/untangle_internal.h"
#include "tests/core/solvers/untangle_judge.h"
#include "tests/support/untangle_corpus.h"

namespace {

namespace bu = BijectiveUntangler;
namespace bd = BijectiveUntangler::detail;
using plyra::testing::UntangleIsland;

// The walk as a plain loop: each pass judges every triangle from the
// directions as they stand when the walk meets it.
bool PlainWalk(uint32_t n, const UntangleIsland& m, const std::vector<std::vector<uint32_t>>& nbr,
               const std::vector<int>& freeIdx, const bu::Layout& uv, bu::Layout& dir) {
    std::vector<uint8_t> sel(n), grown(n);
    bool firstSelected = false;
    auto eligible = [&](uint32_t v) { return freeIdx[v] >= 0 && !nbr[v].empty(); };
    for (int k = 0; k < 8; ++k) {
        std::fill(sel.begin(), sel.end(), 0);
        bool any = false;
        for (size_t t = 0; t < m.i0.size(); ++t) {
            const uint32_t c[3] = {m.i0[t], m.i1[t], m.i2[t]};
            const Eigen::Vector2d &p0 = uv[c[0]], &p1 = uv[c[1]], &p2 = uv[c[2]];
            const double now = bd::Cross2(p1 - p0, p2 - p0);
            const double half = bd::Cross2((p1 + 0.5 * dir[c[1]]) - (p0 + 0.5 * dir[c[0]]),
                                           (p2 + 0.5 * dir[c[2]]) - (p0 + 0.5 * dir[c[0]]));
            const double lim = 0.65 * bd::MaxStepToFlip(p0, p1, p2, dir[c[0]], dir[c[1]], dir[c[2]]);
            const bool blocks = !(bd::IsFinite(now) && now > 0.0) || !bd::IsFinite(half) || lim < 0.6 ||
                                half < 0.25 * now;
            if (!blocks) continue;
            const bool strong = lim < 0.35 || (now > 0.0 && half < 0.15 * now);
            for (uint32_t v : c) {
                if (!eligible(v)) continue;
                sel[v] = 1;
                any = true;
                if (k >= 3 && strong) dir[v] *= 0.7;
            }
        }
        if (!any) break;
        if (k == 0) firstSelected = true;
        grown = sel;
        for (uint32_t v = 0; v < n; ++v)
            if (sel[v])
                for (uint32_t q : nbr[v])
                    if (eligible(q)) grown[q] = 1;
        for (int sweep = 0; sweep < 4; ++sweep)
            for (uint32_t v = 0; v < n; ++v) {
                if (!grown[v]) continue;
                Eigen::Vector2d s = Eigen::Vector2d::Zero();
                for (uint32_t q : nbr[v]) s += dir[q];
                s /= double(nbr[v].size());
                dir[v] = 0.5 * dir[v] + 0.5 * s;
            }
    }
    return firstSelected;
}

struct Field {
    const char* name;
    int spikes;          // corners pushed across their neighbours
    double spikeLength;  // in mean sides
    double squeeze;      // a patch pulled in towards its middle at this rate
    int fixedEvery;      // every k-th corner fixed (0: none)
    bool foldOne;        // one triangle starts folded
};

TEST(UntangleStepPullBack, GivesThePlainWalksBitsOnAnyTeam) {
    const Field fields[] = {
        {"few strong blockers", 12, 2.5, 0.0, 0, false},
        {"a crowd of weak blockers", 0, 0.0, 1.2, 0, false},
        {"strong blockers in a crowd", 40, 1.2, 1.6, 0, false},
        {"fixed corners among them", 30, 2.0, 0.9, 7, false},
        {"a triangle that starts folded", 6, 1.5, 0.0, 0, true},
        {"nothing blocked", 0, 0.0, 0.2, 0, false},
    };
    const int saved = omp_get_max_threads();
    // Above the size from which the first pass runs on the team.
    UntangleIsland m = plyra::testing::Disc(9000);
    const uint32_t n = m.n;
    const size_t T = m.Triangles();
    ASSERT_GE(T, 4096u);
    std::vector<std::vector<uint32_t>> nbr(n);
    std::vector<uint32_t> offsets(n + 1, 0), list(3 * T);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {m.i0[t], m.i1[t], m.i2[t]};
        for (int k = 0; k < 3; ++k) {
            nbr[c[k]].push_back(c[(k + 1) % 3]);
            nbr[c[k]].push_back(c[(k + 2) % 3]);
            ++offsets[c[k] + 1];
        }
    }
    for (auto& l : nbr) {
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
    }
    // The rings as compressed rows, as the barrier loop hands them over.
    std::vector<uint32_t> nbrFrom(n + 1, 0), nbrList;
    for (uint32_t v = 0; v < n; ++v) {
        nbrFrom[v + 1] = nbrFrom[v] + uint32_t(nbr[v].size());
        nbrList.insert(nbrList.end(), nbr[v].begin(), nbr[v].end());
    }
    for (uint32_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {m.i0[t], m.i1[t], m.i2[t]};
        for (int k = 0; k < 3; ++k) list[fill[c[k]]++] = uint32_t(t << 2) | uint32_t(k);
    }
    double side = 0.0;
    for (size_t t = 0; t < T; ++t) side += (m.uv[m.i1[t]] - m.uv[m.i0[t]]).norm();
    side /= double(T);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        bu::Layout uv = m.uv;
        if (f.foldOne) std::swap(uv[m.i1[T / 2]], uv[m.i2[T / 2]]);
        std::vector<int> freeIdx(n);
        for (uint32_t v = 0; v < n; ++v) freeIdx[v] = (f.fixedEvery > 0 && v % uint32_t(f.fixedEvery) == 0) ? -1 : int(v);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        bu::Layout dir(n);
        for (uint32_t v = 0; v < n; ++v) {
            const Eigen::Vector2d p = m.uv[v] - Eigen::Vector2d(0.3, 0.1);
            dir[v] = -f.squeeze * std::exp(-p.squaredNorm() / 0.12) * p + 0.05 * side * Eigen::Vector2d(unit(rng), unit(rng));
        }
        for (int s = 0; s < f.spikes; ++s) {
            const uint32_t v = uint32_t(rng() % n);
            dir[v] += f.spikeLength * side * Eigen::Vector2d(unit(rng), unit(rng)).normalized();
        }
        bu::Layout plain = dir;
        const bool plainSelected = PlainWalk(n, m, nbr, freeIdx, uv, plain);
        if (f.spikes == 0 && f.squeeze < 0.5 && !f.foldOne) {
            EXPECT_FALSE(plainSelected);
        } else {
            EXPECT_TRUE(plainSelected);
        }
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            bu::Layout got = dir;
            const bool selected = bd::PullBackBlockedSteps(n, m.i0, m.i1, m.i2, nbrFrom, nbrList, freeIdx, offsets, list,
                                                           uv, got);
            EXPECT_EQ(selected, plainSelected) << threads << " threads";
            EXPECT_TRUE(plyra::testing::SameBits(got, plain)) << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}

}  // namespace
