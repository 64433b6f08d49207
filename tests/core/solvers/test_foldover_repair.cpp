#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/history/uv_constraint_manager.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/foldover/foldover_tiers.h"
#include "tests/support/foldover_fixtures.h"

using namespace foldover_fixtures;
using vesk_uv::FoldoverRepairResult;
using vesk_uv::RepairBudget;

namespace {

// Correctness runs get budgets far above the work.
const RepairBudget kGenerous{512, 5000.0, true};
const RepairBudget kRelax{32, 8.0, false};

struct RepairRun {
    FoldoverRepairResult r;
    std::string log;
};

RepairRun Repair(SharedMesh& m, RepairBudget budget, bool allow_global = true, bool full = true,
           const UVConstraintManager* cm = nullptr, const std::atomic<bool>* cancel = nullptr) {
    testing::internal::CaptureStdout();
    RepairRun run;
    run.r = vesk_uv::RepairLocalFoldovers(m, nullptr, cm, allow_global, full, budget, cancel);
    run.log = testing::internal::GetCapturedStdout();
    return run;
}

std::string RepairLine(const std::string& log) {
    const size_t p = log.find("[FlipRepair]");
    if (p == std::string::npos) return {};
    return log.substr(p, log.find('\n', p) - p);
}

uint32_t Flips(const SharedMesh& m) { return vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr).flips_after; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A grid of nx x ny unit cells with a fold seeded by `fold`.
SharedMesh FoldedGrid(int nx, int ny, const std::function<void(SharedMesh&)>& fold, double dy = 1.0) {
    Builder b;
    AddTriGrid(b, nx, ny, 1.0, dy, 0.0);
    SharedMesh m = plyra::test::Finish(b);
    fold(m);
    return m;
}

void HalfTurn(SharedMesh& m, int nx, int ci, int cj, double radius) {
    for (int j = 0; j <= nx; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double di = i - ci, dj = j - cj;
            if (di * di + dj * dj > radius * radius) continue;
            SetVertexUV(m, GridVertex(0, nx, i, j), ci - di, cj - dj);
        }
}

// Turns the vertices within `radius` of (ci, cj) by `angle` about it.
void Turn(SharedMesh& m, int nx, int ci, int cj, double radius, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (int j = 0; j <= nx; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double di = i - ci, dj = j - cj;
            if (di * di + dj * dj > radius * radius) continue;
            SetVertexUV(m, GridVertex(0, nx, i, j), ci + c * di - s * dj, cj + s * di + c * dj);
        }
}

// The number after `key` in a [FlipRepair] line, -1 when it is not there.
long LineField(const std::string& line, const std::string& key) {
    const size_t p = line.find("| " + key + "=");
    if (p == std::string::npos) return -1;
    return std::strtol(line.c_str() + p + key.size() + 3, nullptr, 10);
}

// Mirrors the vertices within `radius` of (ci, cj) in u: the disc inside
// turns over.
void MirrorDisc(SharedMesh& m, int nx, int ci, int cj, double radius) {
    for (int j = 0; j <= nx; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double di = i - ci, dj = j - cj;
            if (di * di + dj * dj > radius * radius) continue;
            SetVertexUV(m, GridVertex(0, nx, i, j), ci - di, j);
        }
}

}  // namespace

TEST(RepairLocalFoldovers, RepairsSeededFoldsToZeroFlips) {
    struct Case {
        const char* name;
        std::function<SharedMesh()> make;
        uint32_t minFlips;
    };
    const Case cases[] = {
        {"dragged vertex",
         [] { return FoldedGrid(8, 8, [](SharedMesh& m) { SetVertexUV(m, GridVertex(0, 8, 4, 4), 5.6, 4.3); }); }, 1},
        {"folded strip",
         [] {
             return FoldedGrid(12, 3, [](SharedMesh& m) {
                 for (int j = 0; j <= 3; ++j)
                     for (int i = 9; i <= 12; ++i) SetVertexUV(m, GridVertex(0, 12, i, j), 18.0 - i, j);
             });
         },
         12},
        {"cluster of ten",
         [] {
             return FoldedGrid(10, 10, [](SharedMesh& m) {
                 // A 2 x 2 block folded over its right-hand neighbours.
                 for (int i : {4, 5})
                     for (int j : {4, 5}) SetVertexUV(m, GridVertex(0, 10, i, j), 13.2 - i, j + 0.2);
             });
         },
         6},
        {"cluster of a hundred", [] { return FoldedGrid(24, 24, [](SharedMesh& m) { MirrorDisc(m, 24, 12, 12, 4.2); }); },
         80},
        {"half turn inside a held rim",
         [] { return FoldedGrid(24, 24, [](SharedMesh& m) { HalfTurn(m, 24, 12, 12, 4.2); }); }, 20},
        {"needle slivers",
         [] {
             return FoldedGrid(10, 4, [](SharedMesh& m) {
                 SetVertexUV(m, GridVertex(0, 10, 5, 2), 5.0, 0.02 - 0.015);
                 SetVertexUV(m, GridVertex(0, 10, 7, 2), 7.2, 0.02 - 0.0125);
             }, 0.01);
         },
         2},
    };
    for (const Case& c : cases) {
        SharedMesh m = c.make();
        ASSERT_GE(Flips(m), c.minFlips) << c.name;
        const RepairRun run = Repair(m, kGenerous);
        EXPECT_EQ(run.r.flips_after, 0u) << c.name << " " << RepairLine(run.log);
        EXPECT_EQ(Flips(m), 0u) << c.name;
        EXPECT_TRUE(run.r.uvs_changed) << c.name;
        EXPECT_TRUE(run.r.flipped_polys.empty()) << c.name;
        EXPECT_GE(run.r.flips_before, c.minFlips) << c.name;
        EXPECT_EQ(run.r.islands_improved, 1u) << c.name;
    }
}

// The first tier around a half-turned disc repairs its clusters into
// layouts with fewer flips, but new ones inside the patch; the later tiers
// start from every flip the island has then, so their inflation (Laplacian
// and equilateral stages) finishes the repair without a whole-island
// fallback.
TEST(RepairLocalFoldovers, LaterTiersInflateWhatTheFirstLeft) {
    struct Case {
        const char* name;
        int n;
        double radius, angle;
        bool equilateral;  // the equilateral stage removes flips too
    };
    const Case cases[] = {
        {"half turn of radius 6", 24, 6.2, M_PI, false},
        {"turn by 2 radians of radius 8", 24, 8.2, 2.0, true},
    };
    for (const Case& c : cases) {
        SharedMesh m = FoldedGrid(c.n, c.n, [&](SharedMesh& m) { Turn(m, c.n, c.n / 2, c.n / 2, c.radius, c.angle); });
        ASSERT_GT(Flips(m), 30u) << c.name;
        const RepairRun run = Repair(m, kGenerous);
        const std::string line = RepairLine(run.log);
        EXPECT_EQ(run.r.flips_after, 0u) << c.name << " " << line;
        EXPECT_EQ(Flips(m), 0u) << c.name;
        EXPECT_NE(line.find("tier=1 |"), std::string::npos) << c.name << " " << line;
        EXPECT_EQ(run.r.islands_reflattened, 0u) << c.name;
        EXPECT_GE(LineField(line, "inflate_tried"), 1) << c.name << " " << line;
        EXPECT_GE(LineField(line, "inflated"), 1) << c.name << " " << line;
        EXPECT_GT(LineField(line, "inf_s1") + LineField(line, "inf_s2"), 0) << c.name << " " << line;
        if (c.equilateral) {
            EXPECT_GT(LineField(line, "inf_s2"), 0) << c.name << " " << line;
        }
    }
}

TEST(RepairLocalFoldovers, MirroredIslandMirrorStep) {
    SharedMesh m = FoldedGrid(6, 4, [](SharedMesh& m) {
        for (size_t i = 0; i < m.uvs.size(); i += 2) m.uvs[i] = 3.0f - m.uvs[i];
    });
    ASSERT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr).inverted_islands, 1u);
    const RepairRun run = Repair(m, kGenerous);
    EXPECT_EQ(run.r.flips_after, 0u);
    EXPECT_EQ(run.r.islands_mirrored, 1u);
    EXPECT_EQ(run.r.islands_improved, 0u);
    // Mirrored about the centroid's u: the box stays where it was.
    float mn = 1e9f, mx = -1e9f;
    for (size_t i = 0; i < m.uvs.size(); i += 2) {
        mn = std::min(mn, m.uvs[i]);
        mx = std::max(mx, m.uvs[i]);
    }
    EXPECT_NEAR(mn, -3.0f, 1e-5f);
    EXPECT_NEAR(mx, 3.0f, 1e-5f);

    // With two fixed wedges there is no mirror step.
    SharedMesh p = FoldedGrid(6, 4, [](SharedMesh& m) {
        for (size_t i = 0; i < m.uvs.size(); i += 2) m.uvs[i] = 3.0f - m.uvs[i];
    });
    PinVertex(p, GridVertex(0, 6, 0, 0));
    PinVertex(p, GridVertex(0, 6, 6, 4));
    const std::vector<float> before = p.uvs;
    const RepairRun pinned = Repair(p, kGenerous);
    EXPECT_EQ(pinned.r.islands_mirrored, 0u);
    for (int32_t v : {GridVertex(0, 6, 0, 0), GridVertex(0, 6, 6, 4)})
        for (uint32_t l : LoopsOf(p, v)) {
            EXPECT_TRUE(SameBits(p.uvs[2 * l], before[2 * l]));
            EXPECT_TRUE(SameBits(p.uvs[2 * l + 1], before[2 * l + 1]));
        }
}

TEST(RepairLocalFoldovers, PinsConstraintsAndCleanIslandsStayBitIdentical) {
    // Island A: folds next to and around pins; island B: clean, beside it.
    Builder b;
    AddTriGrid(b, 10, 10, 1.0, 1.0, 0.0);
    const int32_t firstB = AddTriGrid(b, 5, 5, 1.0, 1.0, 20.0);
    SharedMesh m = plyra::test::Finish(b);
    const int32_t pinnedNext = GridVertex(0, 10, 5, 5);
    const int32_t pinnedInside = GridVertex(0, 10, 3, 3);
    PinVertex(m, pinnedNext);
    PinVertex(m, pinnedInside);
    SetVertexUV(m, GridVertex(0, 10, 6, 5), 4.4, 5.3);   // dragged across a pinned neighbour
    SetVertexUV(m, GridVertex(0, 10, 2, 3), 3.8, 3.1);   // around the other pin
    SetVertexUV(m, GridVertex(0, 10, 4, 3), 2.3, 2.8);
    // A pinned loop that is not its wedge's first, a hair off the others.
    const std::vector<uint32_t> loops = LoopsOf(m, GridVertex(0, 10, 6, 6));
    ASSERT_GE(loops.size(), 2u);
    m.pins[loops.back()] = 1;
    m.uvs[2 * loops.back()] += 4e-6f;
    // A constrained (slide) corner.
    UVConstraintManager cm;
    const std::vector<uint32_t> slid = LoopsOf(m, GridVertex(0, 10, 7, 4));
    cm.SetHorizontalSlide(slid[0], m.uvs[2 * slid[0] + 1], 10.0f);
    ASSERT_GT(Flips(m), 0u);
    const std::vector<float> before = m.uvs;
    const RepairRun run = Repair(m, kGenerous, true, true, &cm);
    EXPECT_EQ(run.r.flips_after, 0u) << RepairLine(run.log);
    EXPECT_EQ(run.r.island_count, 2u);
    std::vector<uint32_t> keep = LoopsOf(m, pinnedNext);
    for (uint32_t l : LoopsOf(m, pinnedInside)) keep.push_back(l);
    for (uint32_t l : slid) keep.push_back(l);
    keep.push_back(loops.back());
    for (uint32_t l : keep) {
        EXPECT_TRUE(SameBits(m.uvs[2 * l], before[2 * l])) << "loop " << l;
        EXPECT_TRUE(SameBits(m.uvs[2 * l + 1], before[2 * l + 1])) << "loop " << l;
    }
    // Island B's loops come after island A's.
    const uint32_t firstLoopB = LoopsOf(m, firstB).front();
    for (size_t i = 2ull * firstLoopB; i < m.uvs.size(); ++i) EXPECT_TRUE(SameBits(m.uvs[i], before[i]));
}

TEST(RepairLocalFoldovers, CandidatesAreJudgedAsStoredFloats) {
    // A sliver that is positive in double but collapses as floats counts as
    // flipped, so it cannot make a candidate better than a start with one flip.
    using namespace vesk_uv::foldover;
    Builder b;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) b.AddVertex(x, y, 0);
    b.polys = {{0, 1, 2}, {0, 2, 3}};
    b.uvs = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    SharedMesh m = plyra::test::Finish(b);
    MeshUVGraph g;
    ASSERT_TRUE(BuildMeshUVGraph(m, nullptr, nullptr, g, true));
    IslandEvalStats start = EvaluateIsland(g, 0, nullptr);
    start.flipped_count = 1;
    std::vector<Eigen::Vector2d> cand(g.component_wedges[0].size());
    for (size_t i = 0; i < cand.size(); ++i) {
        const uint32_t v = g.wedge_vertex[g.component_wedges[0][i]];
        const double x = (*m.positions)[3 * v], y = (*m.positions)[3 * v + 1];
        cand[i] = Eigen::Vector2d(5000.0 + x * 1e-5, y);  // 1e-5 wide: below the float spacing at 5000
    }
    IslandEvalStats judged;
    std::vector<uint32_t> flipped;
    EXPECT_FALSE(JudgeIslandCandidate(g, 0, cand, &flipped, &judged));
    EXPECT_EQ(judged.flipped_count, 2u);
    EXPECT_FALSE(IsStrictlyBetterStats(judged, start));
    for (const Eigen::Vector2d& p : cand) EXPECT_EQ(p.x(), 5000.0);
}

TEST(RepairLocalFoldovers, StatusesAndLineForms) {
    // "ok" without inflation: a dragged vertex.
    {
        SharedMesh m = FoldedGrid(8, 8, [](SharedMesh& m) { SetVertexUV(m, GridVertex(0, 8, 4, 4), 5.6, 4.3); });
        const RepairRun run = Repair(m, kGenerous);
        const std::string line = RepairLine(run.log);
        EXPECT_NE(line.find("after=0 | clusters="), std::string::npos) << line;
        EXPECT_NE(line.find("inflate_tried=0 | inflated=0 | patch_tris="), std::string::npos) << line;
        EXPECT_NE(line.find("status=ok"), std::string::npos) << line;
    }
    // "skipped_too_many": 33 flipped teeth of a comb under the relax budget.
    {
        Builder b;
        const int teeth = 40;
        AddTriGrid(b, teeth, 2, 1.0, 1.0, 0.0);
        for (int k = 0; k < teeth; ++k) {
            const int32_t a = GridVertex(0, teeth, k, 2), c = GridVertex(0, teeth, k + 1, 2);
            const int32_t apex = b.AddVertex(k + 0.5, 3.0, 0.0);
            b.polys.push_back({a, c, apex});
            const double up = k < 33 ? 1.0 : 3.0;  // folded teeth point down into the base
            for (auto [x, y] : {std::pair{double(k), 2.0}, {k + 1.0, 2.0}, {k + 0.5, up}}) {
                b.uvs.push_back(float(x));
                b.uvs.push_back(float(y));
            }
        }
        SharedMesh m = plyra::test::Finish(b);
        ASSERT_EQ(Flips(m), 33u);
        const std::vector<float> before = m.uvs;
        const RepairRun run = Repair(m, kRelax, false, false);
        const std::string line = RepairLine(run.log);
        EXPECT_NE(line.find("| rem_bnd=33 | rem_int=0 |"), std::string::npos) << line;
        EXPECT_NE(line.find("inflate_tried=0 | inflated=0 | patch_tris=0 | ms="), std::string::npos) << line;
        EXPECT_NE(line.find("status=skipped_too_many"), std::string::npos) << line;
        EXPECT_EQ(m.uvs, before);
        EXPECT_FALSE(run.r.uvs_changed);
        EXPECT_EQ(run.r.flipped_polys.size(), 33u);
    }
    // "budget_cap": 1 ms shared over hundreds of folded islands.
    {
        Builder b;
        for (int k = 0; k < 400; ++k) AddTriGrid(b, 4, 4, 1.0, 1.0, 10.0 * k);
        SharedMesh m = plyra::test::Finish(b);
        for (int k = 0; k < 400; ++k) SetVertexUV(m, 25 * k + GridVertex(0, 4, 2, 2), 10.0 * k + 3.6, 2.2);
        ASSERT_GE(Flips(m), 400u);
        const RepairRun run = Repair(m, RepairBudget{32, 1.0, false}, false, false);
        EXPECT_GT(run.r.flips_after, 0u);
        EXPECT_NE(RepairLine(run.log).find("status=budget_cap"), std::string::npos) << RepairLine(run.log);
    }
    // "stall_exit" with the inflation tried: a pillow of two triangles over
    // the same corners always has one flipped; two corners are pinned.
    {
        Builder b;
        b.AddVertex(0, 0, 0);
        b.AddVertex(1, 0, 0);
        b.AddVertex(0.3, 1, 0);
        b.polys = {{0, 1, 2}, {0, 2, 1}};
        b.uvs = {0, 0, 1, 0, 0.3f, 1, 0, 0, 0.3f, 1, 1, 0};
        SharedMesh m = plyra::test::Finish(b);
        PinVertex(m, 0);
        PinVertex(m, 1);
        ASSERT_EQ(Flips(m), 1u);
        const RepairRun run = Repair(m, kGenerous, false, true);
        const std::string line = RepairLine(run.log);
        EXPECT_EQ(run.r.flips_after, 1u);
        EXPECT_NE(line.find("tier=2 |"), std::string::npos) << line;
        EXPECT_EQ(line.find("inflate_tried=0"), std::string::npos) << line;
        EXPECT_NE(line.find("| inf_s1=0 | inf_s2=0 |"), std::string::npos) << line;
        EXPECT_NE(line.find("status=stall_exit"), std::string::npos) << line;
    }
    // No flips left after the inflation ran: a half-turned disc.
    {
        SharedMesh m = FoldedGrid(24, 24, [](SharedMesh& m) { Turn(m, 24, 12, 12, 6.2, M_PI); });
        const RepairRun run = Repair(m, kGenerous);
        const std::string line = RepairLine(run.log);
        EXPECT_EQ(line.find("inflate_tried=0"), std::string::npos) << line;
        EXPECT_NE(line.find("after=0 | clusters="), std::string::npos) << line;
        EXPECT_NE(line.find("| inf_s1="), std::string::npos) << line;
        EXPECT_NE(line.find("status=ok"), std::string::npos) << line;
        EXPECT_EQ(run.r.flips_after, 0u) << line;
    }
    // "cancelled": a flag set before the call stops it at the first island.
    {
        SharedMesh m = FoldedGrid(8, 8, [](SharedMesh& m) { SetVertexUV(m, GridVertex(0, 8, 4, 4), 5.6, 4.3); });
        const std::vector<float> before = m.uvs;
        std::atomic<bool> cancel{true};
        const RepairRun run = Repair(m, kGenerous, true, true, nullptr, &cancel);
        EXPECT_NE(RepairLine(run.log).find("status=cancelled"), std::string::npos) << RepairLine(run.log);
        EXPECT_EQ(m.uvs, before);
        EXPECT_FALSE(run.r.uvs_changed);
    }
}

TEST(RepairLocalFoldovers, EdgeCases) {
    // Without flips: nothing changes and no line is written.
    {
        SharedMesh m = FoldedGrid(4, 4, [](SharedMesh&) {});
        const std::vector<float> before = m.uvs;
        const RepairRun run = Repair(m, kGenerous);
        EXPECT_EQ(run.r.flips_before, 0u);
        EXPECT_EQ(run.r.flips_after, 0u);
        EXPECT_FALSE(run.r.uvs_changed);
        EXPECT_EQ(run.log.find("[FlipRepair]"), std::string::npos);
        EXPECT_EQ(m.uvs, before);
    }
    // 5,000 triangles with 3,000 flipped: above the cap of 2,048, so no local
    // tier, but the fallbacks run and the island is not reported as skipped.
    {
        SharedMesh m = FoldedGrid(50, 50, [](SharedMesh& m) {
            for (int j = 0; j <= 50; ++j)
                for (int i = 0; i <= 30; ++i) SetVertexUV(m, GridVertex(0, 50, i, j), 60.0 - i, j);
        });
        ASSERT_EQ(Flips(m), 3000u);
        const RepairRun run = Repair(m, RepairBudget{512, 80.0, true}, false, true);
        const std::string line = RepairLine(run.log);
        EXPECT_NE(line.find("tier=2 |"), std::string::npos) << line;
        EXPECT_NE(line.find("clusters=0 |"), std::string::npos) << line;
        EXPECT_EQ(line.find("skipped_too_many"), std::string::npos) << line;
        EXPECT_LE(run.r.flips_after, 3000u);
    }
    // Coordinates beyond 1e7: every candidate is rejected.
    {
        SharedMesh m = FoldedGrid(6, 6, [](SharedMesh& m) {
            for (size_t i = 0; i < m.uvs.size(); i += 2) m.uvs[i] = 2e7f + 64.0f * m.uvs[i];
            SetVertexUV(m, GridVertex(0, 6, 3, 3), 2e7 + 64.0 * 4.6, 3.3);
        });
        const std::vector<float> before = m.uvs;
        const RepairRun run = Repair(m, kGenerous);
        EXPECT_EQ(m.uvs, before);
        EXPECT_FALSE(run.r.uvs_changed);
        EXPECT_GT(run.r.flips_after, 0u);
    }
    // time_ms 0 counts as 1 ms; the fallbacks still get 100 ms.
    {
        SharedMesh m = FoldedGrid(6, 6, [](SharedMesh& m) { SetVertexUV(m, GridVertex(0, 6, 3, 3), 4.6, 3.3); });
        const RepairRun run = Repair(m, RepairBudget{512, 0.0, true});
        EXPECT_EQ(run.r.flips_after, 0u) << RepairLine(run.log);
    }
    // Every wedge fixed: local repair is started but finds nothing to move,
    // and no whole-island fallback runs.
    {
        SharedMesh m = FoldedGrid(4, 4, [](SharedMesh& m) { SetVertexUV(m, GridVertex(0, 4, 2, 2), 3.6, 2.2); });
        m.pins.assign(m.L, 1);
        const std::vector<float> before = m.uvs;
        const RepairRun run = Repair(m, kGenerous);
        EXPECT_NE(RepairLine(run.log).find("tier=1 |"), std::string::npos) << RepairLine(run.log);
        EXPECT_EQ(m.uvs, before);
    }
}
