// Local patch scaffold repair of whole-selection starts: the repair entry on
// small generated layouts (folds, crossings, pins, limits, bad input), the
// scaffold it builds, and the set-up that calls it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/slim/slim_tier3_patch.h"
#include "tests/support/mesh_builders.h"

using namespace slim_tier3;

namespace {

// A planar grid of nx x ny unit cells (z = 0) whose wedges are its vertices,
// UVs equal to the positions times `scale`; cells for which `skip` is true
// are left out. All wedges belong to island 0.
struct Layout {
    uint32_t W = 0, F = 0, I = 1;
    int nx = 0, ny = 0;
    std::vector<float> positions;
    std::vector<uint32_t> f0, f1, f2, wedgeVertex, wedgeIsland;
    std::vector<double> u, v;
    uint32_t Id(int x, int y) const { return uint32_t(y * (nx + 1) + x); }
};

template <class Skip>
Layout GridLayout(int nx, int ny, double scale, Skip skip) {
    Layout g;
    g.nx = nx;
    g.ny = ny;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) {
            g.positions.insert(g.positions.end(), {float(x), float(y), 0.0f});
            g.u.push_back(scale * x);
            g.v.push_back(scale * y);
        }
    g.W = uint32_t(g.u.size());
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            if (skip(x, y)) continue;
            const uint32_t a = g.Id(x, y), b = g.Id(x + 1, y), c = g.Id(x + 1, y + 1), d = g.Id(x, y + 1);
            g.f0.insert(g.f0.end(), {a, a});
            g.f1.insert(g.f1.end(), {b, c});
            g.f2.insert(g.f2.end(), {c, d});
        }
    g.F = uint32_t(g.f0.size());
    g.wedgeVertex.resize(g.W);
    for (uint32_t w = 0; w < g.W; ++w) g.wedgeVertex[w] = w;
    g.wedgeIsland.assign(g.W, 0);
    return g;
}
Layout GridLayout(int nx, int ny, double scale) {
    return GridLayout(nx, ny, scale, [](int, int) { return false; });
}

struct RepairRun {
    bool changed = false;
    std::vector<uint8_t> fallback, patched;
};
RepairRun Repair(Layout& g, const std::vector<uint8_t>& request, const uint8_t* pinned = nullptr,
                 bool verbose = false) {
    RepairRun r;
    r.changed = LocalPatchScaffoldRepair(g.W, g.F, g.I, g.f0.data(), g.f1.data(), g.f2.data(), g.wedgeVertex.data(),
                                         g.positions.data(), uint32_t(g.positions.size() / 3), g.wedgeIsland.data(),
                                         request, g.u, g.v, verbose, &r.fallback, pinned, &r.patched);
    return r;
}

uint32_t Defects(const Layout& g) {
    uint32_t n = 0;
    for (uint32_t t = 0; t < g.F; ++t) {
        const uint32_t a = g.f0[t], b = g.f1[t], c = g.f2[t];
        const double A2 = (g.u[b] - g.u[a]) * (g.v[c] - g.v[a]) - (g.u[c] - g.u[a]) * (g.v[b] - g.v[a]);
        if (!(A2 > 2e-14)) ++n;
    }
    return n;
}

uint32_t Crossings(const Layout& g) {
    const auto lists = Tier3IslandBoundaryLists(g.W, g.F, g.I, g.f0.data(), g.f1.data(), g.f2.data(),
                                                g.wedgeIsland.data(), nullptr);
    double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
    for (uint32_t w = 0; w < g.W; ++w) {
        umin = std::min(umin, g.u[w]);
        umax = std::max(umax, g.u[w]);
        vmin = std::min(vmin, g.v[w]);
        vmax = std::max(vmax, g.v[w]);
    }
    std::vector<uint32_t> a, b;
    std::vector<uint8_t> mask(g.W, 0);
    return DetectIslandBoundaryCrossings(lists[0], g.W, g.u, g.v, umin, umax, vmin, vmax, a, b, &mask);
}

}  // namespace

TEST(SlimTier3PatchRepair, BadSizesAndEmptyRequestsReturnFalse) {
    struct Case {
        const char* name;
        uint32_t W, F, I;
        int shortBy;
        std::vector<uint8_t> request;
    };
    const Case cases[] = {
        {"two wedges", 2, 1, 1, 0, {1}},
        {"no face", 9, 0, 1, 0, {1}},
        {"no island", 9, 8, 0, 0, {1}},
        {"u one short", 9, 8, 1, 1, {1}},
        {"nothing requested", 9, 8, 1, 0, {0}},
        {"request list empty", 9, 8, 1, 0, {}},
    };
    for (const Case& c : cases) {
        Layout g = GridLayout(2, 2, 0.1);
        g.u[4] = 1.0;  // a fold, so only the arguments decide
        g.W = c.W;
        g.F = c.F;
        g.I = c.I;
        if (c.shortBy) g.u.pop_back();
        const std::vector<double> u0 = g.u, v0 = g.v;
        testing::internal::CaptureStdout();
        const RepairRun r = Repair(g, c.request, nullptr, true);
        EXPECT_TRUE(testing::internal::GetCapturedStdout().empty()) << c.name;
        EXPECT_FALSE(r.changed) << c.name;
        EXPECT_EQ(r.fallback, std::vector<uint8_t>(c.I, 0)) << c.name;
        EXPECT_EQ(g.u, u0) << c.name;
        EXPECT_EQ(g.v, v0) << c.name;
    }
}

TEST(SlimTier3PatchRepair, CleanIslandPrintsOnlyTheDoneLine) {
    Layout g = GridLayout(4, 4, 0.1);
    testing::internal::CaptureStdout();
    const RepairRun r = Repair(g, {1}, nullptr, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(out.find("pass="), std::string::npos) << out;
    EXPECT_NE(out.find("  [PATCH-SCAFFOLD] done modified=0 time="), std::string::npos) << out;
}

TEST(SlimTier3PatchRepair, RepairsSeededFoldAndKeepsPinsAndFarWedges) {
    Layout g = GridLayout(12, 12, 0.1);
    // Push vertex (6, 6) over its right neighbour: the triangles around it fold.
    const uint32_t moved = g.Id(6, 6), pin = g.Id(5, 6);
    g.u[moved] = 0.1 * 7.4;
    g.v[moved] = 0.1 * 6.3;
    ASSERT_GT(Defects(g), 0u);
    std::vector<uint8_t> pinned(g.W, 0);
    pinned[pin] = 1;
    const std::vector<double> u0 = g.u, v0 = g.v;
    testing::internal::CaptureStdout();
    const RepairRun r = Repair(g, {1}, pinned.data(), true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.changed) << out;
    EXPECT_EQ(Defects(g), 0u);
    EXPECT_EQ(r.fallback[0], 0);
    EXPECT_EQ(r.patched[0], 1);
    EXPECT_NE(out.find("  [PATCH-SCAFFOLD] pass=0 hops=4 def_tris="), std::string::npos) << out;
    EXPECT_NE(out.find("done modified=1"), std::string::npos) << out;
    // The pin keeps its UV exactly; wedges beyond the grown region never move.
    EXPECT_EQ(g.u[pin], u0[pin]);
    EXPECT_EQ(g.v[pin], v0[pin]);
    for (int y = 0; y <= 12; ++y)
        for (int x = 0; x <= 12; ++x) {
            if (std::max(std::abs(x - 6), std::abs(y - 6)) <= 6) continue;
            EXPECT_EQ(g.u[g.Id(x, y)], u0[g.Id(x, y)]);
            EXPECT_EQ(g.v[g.Id(x, y)], v0[g.Id(x, y)]);
        }
    for (uint32_t w = 0; w < g.W; ++w) ASSERT_TRUE(std::isfinite(g.u[w]) && std::isfinite(g.v[w]));
}

TEST(SlimTier3PatchRepair, NonFiniteWedgeIsRepaired) {
    Layout g = GridLayout(8, 8, 0.1);
    const uint32_t w = g.Id(4, 4);
    g.u[w] = std::nan("");
    const RepairRun r = Repair(g, {1});
    ASSERT_TRUE(r.changed);
    EXPECT_TRUE(std::isfinite(g.u[w]) && std::isfinite(g.v[w]));
    EXPECT_EQ(Defects(g), 0u);
}

TEST(SlimTier3PatchRepair, RepairsBoundaryCrossingOfTwoProngs) {
    // A fork: two prongs three cells long with a one-cell gap between them.
    Layout g = GridLayout(5, 5, 0.1, [](int x, int y) { return x == 2 && y >= 2; });
    // Pull the gap's lower-left corner of the right prong into the left prong.
    const uint32_t w = g.Id(3, 4);
    g.u[w] = 0.1 * 1.6;
    ASSERT_EQ(Defects(g), 0u);
    ASSERT_GT(Crossings(g), 0u);
    const RepairRun r = Repair(g, {1});
    ASSERT_TRUE(r.changed);
    EXPECT_EQ(Defects(g), 0u);
    EXPECT_EQ(Crossings(g), 0u);
    EXPECT_EQ(r.fallback[0], 0);
}

TEST(SlimTier3PatchRepair, OversizedRegionFlagsIslandWithoutSolving) {
    // Every triangle collapsed: one region of far more than 1536 wedges.
    Layout g = GridLayout(45, 45, 0.0);
    testing::internal::CaptureStdout();
    const RepairRun r = Repair(g, {1}, nullptr, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.fallback[0], 1);
    EXPECT_NE(out.find("pass=0 hops=4 def_tris=4050 cross=0 patches=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("pass=1"), std::string::npos) << out;
}

TEST(SlimTier3PatchRepair, OnlyRequestedIslandsAreTouched) {
    Layout g = GridLayout(10, 4, 0.1);
    // Columns 0-4 island 0, 5-10 island 1 (split the grid by its cells).
    g = GridLayout(10, 4, 0.1, [](int x, int) { return x == 5; });
    g.I = 2;
    for (int y = 0; y <= 4; ++y)
        for (int x = 6; x <= 10; ++x) g.wedgeIsland[g.Id(x, y)] = 1;
    g.u[g.Id(2, 2)] = 0.1 * 3.5;  // fold in island 0
    g.u[g.Id(8, 2)] = 0.1 * 9.5;  // fold in island 1, not requested
    const std::vector<double> u0 = g.u;
    const RepairRun r = Repair(g, {1, 0});
    ASSERT_TRUE(r.changed);
    EXPECT_EQ(r.patched, (std::vector<uint8_t>{1, 0}));
    for (int y = 0; y <= 4; ++y)
        for (int x = 6; x <= 10; ++x) EXPECT_EQ(g.u[g.Id(x, y)], u0[g.Id(x, y)]);
}

TEST(SlimTier3PatchScaffold, BuiltScaffoldHasRingsFramesAndCleanStart) {
    Layout g = GridLayout(6, 6, 0.1);
    // The 2 x 2 cells around vertex (3, 3).
    std::vector<uint32_t> patch;
    for (uint32_t t = 0; t < g.F; ++t) {
        const int cx = int((t / 2) % 6), cy = int((t / 2) / 6);
        if (cx >= 2 && cx <= 3 && cy >= 2 && cy <= 3) patch.push_back(t);
    }
    std::vector<uint64_t> keys;  // the island boundary is far away
    const PatchSource src{g.f0.data(), g.f1.data(), g.f2.data(), g.wedgeVertex.data(), g.positions.data(),
                          uint32_t(g.positions.size() / 3), g.W, nullptr};
    PatchBudget budget;
    PatchScaffold sc;
    ASSERT_EQ(BuildPatchScaffold(patch, src, g.u, g.v, 0.36, keys, budget, sc), PatchOutcome::Built);
    EXPECT_EQ(sc.localCount, 9u);
    EXPECT_EQ(sc.patchTriCount, 8u);
    EXPECT_EQ(sc.ring1Start, 9u);                 // no hole
    EXPECT_EQ(sc.ring2Start - sc.ring1Start, 8u);  // one inner vertex per outer-loop vertex
    EXPECT_EQ(sc.allCount - sc.ring2Start, 16u);   // the coarsest outer ring
    EXPECT_EQ(budget.patchSolves, 1);
    EXPECT_EQ(budget.totalSolves, 1);
    EXPECT_GE(sc.topologyVersion, 1u);
    uint32_t rims = 0;
    for (uint8_t x : sc.rim) rims += x;
    EXPECT_EQ(rims, 8u);
    for (const auto& c : sc.tris) {
        const auto &a = sc.uv[c[0]], &b = sc.uv[c[1]], &d = sc.uv[c[2]];
        EXPECT_GT((b.first - a.first) * (d.second - a.second) - (b.second - a.second) * (d.first - a.first), 0.0);
    }
    // The reference triangles take the patch's UV area (0.04 here).
    double w = 0.0;
    for (uint32_t t = 0; t < sc.patchTriCount; ++t) w += sc.frames[t].weight;
    EXPECT_NEAR(w, 0.04, 1e-12);
    SetScaffoldFrames(sc, 0.2);
    for (size_t t = sc.patchTriCount; t < sc.tris.size(); ++t) {
        const auto& c = sc.tris[t];
        const bool inner = c[0] < sc.ring2Start && c[1] < sc.ring2Start && c[2] < sc.ring2Start;
        EXPECT_DOUBLE_EQ(sc.frames[t].weight, (inner ? 0.2 : 0.05) * sc.meanArea);
        EXPECT_DOUBLE_EQ(sc.frames[t].inv00, 1.0 / (inner ? sc.eqSide : sc.farSide));
    }
    // A clean patch relaxes with its rim at home.
    ASSERT_EQ(RelaxPatchScaffold(sc, budget), PatchOutcome::Accepted);
    for (uint32_t i = 0; i < sc.localCount; ++i)
        if (sc.rim[i]) {
            EXPECT_NEAR(sc.uv[i].first, sc.uvInitial[i].first, 1e-9);
            EXPECT_NEAR(sc.uv[i].second, sc.uvInitial[i].second, 1e-9);
        }
    EXPECT_LE(budget.patchSolves, 96);
}

TEST(SlimTier3PatchScaffold, TooFewVerticesOrTooManyTriangles) {
    Layout g = GridLayout(2, 1, 0.1);
    const PatchSource src{g.f0.data(), g.f1.data(), g.f2.data(), g.wedgeVertex.data(), g.positions.data(),
                          uint32_t(g.positions.size() / 3), g.W, nullptr};
    PatchBudget budget;
    PatchScaffold sc;
    EXPECT_EQ(BuildPatchScaffold({}, src, g.u, g.v, 1.0, {}, budget, sc), PatchOutcome::Skipped);
    Layout big = GridLayout(40, 40, 0.01);
    std::vector<uint32_t> all(big.F);
    for (uint32_t t = 0; t < big.F; ++t) all[t] = t;
    const PatchSource bsrc{big.f0.data(), big.f1.data(), big.f2.data(), big.wedgeVertex.data(),
                           big.positions.data(), uint32_t(big.positions.size() / 3), big.W, nullptr};
    EXPECT_EQ(BuildPatchScaffold(all, bsrc, big.u, big.v, 1.0, {}, budget, sc), PatchOutcome::TooLarge);
    EXPECT_EQ(budget.totalSolves, 0);
}

TEST(SlimTier3PatchScaffold, FlipsNeverTouchEdgesBetweenPatchVertices) {
    // A hand-made scaffold: one patch triangle, the other triangles scaffold;
    // the edge (1, 2) between two patch vertices is shared by two scaffold
    // triangles whose flip would improve quality and must still not happen.
    PatchScaffold sc;
    sc.localCount = 4;
    sc.patchTriCount = 1;
    sc.ring1Start = 4;
    sc.ring2Start = 5;
    sc.allCount = 5;
    sc.uv = {{0, 0}, {1, 0}, {0.5, 0.1}, {0.5, -0.1}, {5, 5}};
    sc.tris = {{0, 1, 2}, {1, 3, 2}, {3, 4, 2}};
    sc.frames.resize(3);
    sc.topologyVersion = 1;
    const auto before = sc.tris;
    FlipScaffoldEdges(sc, 4);
    EXPECT_EQ(sc.tris, before);
    EXPECT_EQ(sc.topologyVersion, 1u);
}

namespace {
// A flat grid mesh whose UVs are its positions scaled by 0.1.
SharedMesh FlatGridMesh(int n) { return plyra::test::Finish(plyra::test::Grid(plyra::test::GridPatch{.nx = n, .ny = n, .uvScale = 0.1})); }
}  // namespace

TEST(SlimTier3PatchRepair, SetupRepairsLightFoldAndKeepsPins) {
    SharedMesh m = FlatGridMesh(10);
    const int moved = 5 * 11 + 5, pinnedVertex = 4 * 11 + 4;
    float pinU = 0.0f, pinV = 0.0f;
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t vx = (*m.loop_verts)[l];
        if (vx == moved) {
            m.uvs[2 * l] = 0.1f * 6.4f;
            m.uvs[2 * l + 1] = 0.1f * 5.3f;
        }
        if (vx == pinnedVertex) {
            m.pins[l] = 1;
            pinU = m.uvs[2 * l];
            pinV = m.uvs[2 * l + 1];
        }
    }
    SlimOptimizer o;
    o.params.cpuTier3MinTriangles = 0;
    o.params.gpuTier3Enabled = false;
    o.Initialize(m, {});
    ASSERT_TRUE(o.tier3.active);
    EXPECT_EQ(o.ComputeDistortionMetricsTier3().flipped, 0u);
    EXPECT_GE(o.repairedStartCount, 1u);
    for (uint32_t w = 0; w < o.tier3.wedgeCount; ++w)
        if (o.tier3.wedgeVertex[w] == uint32_t(pinnedVertex)) {
            EXPECT_EQ(o.tier3.wedgeUf[w], pinU);
            EXPECT_EQ(o.tier3.wedgeVf[w], pinV);
        }
    // Without start repair the fold stays for the iteration to handle.
    SlimOptimizer keep;
    keep.params.cpuTier3MinTriangles = 0;
    keep.params.gpuTier3Enabled = false;
    keep.params.autoUntangle = false;
    keep.Initialize(m, {});
    EXPECT_GT(keep.ComputeDistortionMetricsTier3().flipped, 0u);
}

TEST(SlimTier3PatchRepair, SpentBudgetFlagsOnlyIslandsStillDefective) {
    // 19 x 18 islands of 5 x 5 cells (a skipped row and column of cells
    // between them), each with one folded inner wedge: more patches than
    // one call may solve.
    const int bx = 19, by = 18;
    Layout g = GridLayout(6 * bx - 1, 6 * by - 1, 0.1, [](int x, int y) { return x % 6 == 5 || y % 6 == 5; });
    g.I = uint32_t(bx * by);
    for (int y = 0; y <= g.ny; ++y)
        for (int x = 0; x <= g.nx; ++x) g.wedgeIsland[g.Id(x, y)] = uint32_t((y / 6) * bx + x / 6);
    for (int j = 0; j < by; ++j)
        for (int i = 0; i < bx; ++i) g.u[g.Id(6 * i + 2, 6 * j + 2)] = 0.1 * (6 * i + 3.5);
    std::vector<uint32_t> before(g.I, 0);
    auto islandDefects = [&](std::vector<uint32_t>& n) {
        n.assign(g.I, 0);
        for (uint32_t t = 0; t < g.F; ++t) {
            const uint32_t a = g.f0[t], b = g.f1[t], c = g.f2[t];
            const double A2 = (g.u[b] - g.u[a]) * (g.v[c] - g.v[a]) - (g.u[c] - g.u[a]) * (g.v[b] - g.v[a]);
            if (!(A2 > 2e-14)) ++n[g.wedgeIsland[a]];
        }
    };
    islandDefects(before);
    for (uint32_t i = 0; i < g.I; ++i) ASSERT_GT(before[i], 0u) << i;
    const RepairRun r = Repair(g, std::vector<uint8_t>(g.I, 1));
    ASSERT_TRUE(r.changed);
    std::vector<uint32_t> after;
    islandDefects(after);
    uint32_t repaired = 0, flagged = 0;
    for (uint32_t i = 0; i < g.I; ++i) {
        EXPECT_EQ(r.fallback[i] != 0, after[i] != 0) << i;
        repaired += after[i] == 0;
        flagged += r.fallback[i] != 0;
    }
    // The budget ran out part way: some islands were repaired and keep
    // their repair, the others go to their fallback.
    EXPECT_GT(repaired, 0u);
    EXPECT_GT(flagged, 0u);
}
