// The whole-selection (tier-3) SLIM solver on its GPU road, against the
// scripted CPU test session: set-up branch and its failure rows, start
// solves, hole fans, chunked steps and their stops, the fall-back to the
// CPU, read-back and sync with their non-finite guards, renderer binds and
// fences, session ownership and the synced measure.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using plyra::testing::CpuTestComputeBackend;
using plyra::testing::CpuTestComputeSession;
using plyra::testing::ScopedComputeBackend;
using plyra::testing::ScriptedSlimStep;
using vesk_uv::compute::kComputeBackendCuda;
using vesk_uv::compute::kComputeBackendOpenGL;

namespace {

// Three bent grids whose UVs are their flat positions scaled.
SharedMesh ThreeIslands() {
    Builder b = Grid(GridPatch{.nx = 6, .ny = 4, .cell = 1.0, .bend = 0.3, .uvScale = 0.05});
    b.Append(Grid(GridPatch{.nx = 5, .ny = 5, .ox = 10.0, .bend = 0.4, .uvScale = 0.05, .uvOffU = 0.5}));
    b.Append(Grid(GridPatch{.nx = 4, .ny = 7, .ox = 20.0, .bend = 0.5, .uvScale = 0.05, .uvOffV = 0.5}));
    return Finish(b);
}

// Prepared in tier 3 through the GPU road whenever a backend is ready.
SlimOptimizer GpuOptimizer() {
    SlimOptimizer o;
    o.params.cpuTier3MinTriangles = 0;
    o.params.gpuTier3MinTriangles = 0;
    o.params.gpuTier3Enabled = true;
    return o;
}

// A wedge of island i with four corners (inside a quad grid).
uint32_t InnerWedge(const SlimOptimizer& o, uint32_t i) {
    const auto& s = o.tier3;
    for (uint32_t w = 0; w < s.wedgeCount; ++w)
        if (s.wedgeIsland[w] == i && o.wedgeLoopOffsets[w + 1] - o.wedgeLoopOffsets[w] == 4) return w;
    return 0;
}

bool AllFinite(const std::vector<float>& x) {
    for (float f : x)
        if (!std::isfinite(f)) return false;
    return true;
}

// Faces of the tier-3 state that are clockwise or degenerate in the mesh.
uint32_t MeshFlips(const SlimOptimizer& o, const SharedMesh& m) {
    const auto& s = o.tier3;
    uint32_t n = 0;
    for (uint32_t f = 0; f < s.faceCount; ++f) {
        auto uv = [&](uint32_t w) {
            const uint32_t l = o.wedgeLoops[o.wedgeLoopOffsets[w]];
            return std::pair<double, double>(m.uvs[2 * l], m.uvs[2 * l + 1]);
        };
        const auto a = uv(s.faceWedge0[f]), b = uv(s.faceWedge1[f]), c = uv(s.faceWedge2[f]);
        const double cr = (b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first);
        if (!(cr > 0.0)) ++n;
    }
    return n;
}

struct GpuRig {
    CpuTestComputeBackend backend;
    std::unique_ptr<ScopedComputeBackend> scope;
    SharedMesh mesh = ThreeIslands();
    SlimOptimizer opt = GpuOptimizer();
    GpuRig() { scope = std::make_unique<ScopedComputeBackend>(&backend); }
    void Init() { opt.Initialize(mesh, {}); }
};

}  // namespace

TEST(SlimTier3GpuSetup, UploadsMeshAndConstraintsAndRecordsState) {
    GpuRig r;
    const std::vector<float> before = r.mesh.uvs;
    r.Init();
    const auto& s = r.opt.tier3;
    ASSERT_TRUE(r.opt.initialized);
    EXPECT_EQ(r.opt.tier, 3);
    EXPECT_TRUE(r.opt.gpuTier3Active);
    ASSERT_NE(r.opt.computeSession, nullptr);
    const auto& c = r.backend.counters;
    EXPECT_EQ(c.sessionsCreated, 1);
    EXPECT_EQ(c.uploads, 1);
    EXPECT_EQ(c.lastUploadTris, s.faceCount);
    EXPECT_EQ(c.lastUploadWedges, s.wedgeCount);
    EXPECT_EQ(c.lastUploadIslands, 3u);
    EXPECT_EQ(c.constraintUpdates, 1);
    // The island starts are solved before the upload: the session is asked
    // for no start, no settle and no read-back.
    EXPECT_EQ(c.tutteSolves + c.lscmSolves + c.slimSteps + c.readbacks, 0);
    EXPECT_FALSE(r.opt.gpuConstraintsDirty);
    EXPECT_FALSE(s.csrPatternBuilt);
    EXPECT_TRUE(s.workingUVsCurrent);
    EXPECT_EQ(s.wedgeTriOffsets.size(), size_t(s.wedgeCount) + 1);
    // Anchors: the wedge nearest each island's centroid.
    ASSERT_EQ(s.islandAnchor.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        double best = 1e300;
        uint32_t arg = 0;
        for (uint32_t w = 0; w < s.wedgeCount; ++w) {
            if (s.wedgeIsland[w] != i) continue;
            const double du = s.wedgeUf[w] - s.islandCentroid[i].first, dv = s.wedgeVf[w] - s.islandCentroid[i].second;
            if (du * du + dv * dv < best) {
                best = du * du + dv * dv;
                arg = w;
            }
        }
        EXPECT_EQ(s.islandAnchor[i], arg);
    }
    EXPECT_EQ(r.mesh.uvs, before);
}

TEST(SlimTier3GpuSetup, FailureRowsFallBackToTheCpuSetUp) {
    struct Row {
        const char* name;
        bool available, failCreate, failUpload;
        const char* message;
        int sessions;
    };
    const Row rows[] = {
        {"no backend", false, false, false, "", 0},
        {"no session", true, true, false, "", 0},
        {"upload fails", true, false, true, "[SLIM-GPU] ComputeBackend UploadMesh failed; falling back to CPU Tier 3.\n",
         1},
    };
    for (const Row& row : rows) {
        GpuRig r;
        r.backend.available = row.available;
        r.backend.failCreateSession = row.failCreate;
        r.backend.faults.failUpload = row.failUpload;
        testing::internal::CaptureStderr();
        r.Init();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, row.message) << row.name;
        EXPECT_TRUE(r.opt.initialized) << row.name;
        EXPECT_EQ(r.opt.tier, 3) << row.name;
        EXPECT_FALSE(r.opt.gpuTier3Active) << row.name;
        EXPECT_EQ(r.opt.computeSession, nullptr) << row.name;
        EXPECT_TRUE(r.opt.tier3.csrPatternBuilt) << row.name;
        EXPECT_EQ(r.backend.counters.sessionsCreated, row.sessions) << row.name;
        EXPECT_GT(r.opt.Iterate(r.mesh, 3, nullptr, SlimAxisMode::Both, false), 0.0f) << row.name;
        EXPECT_EQ(r.backend.counters.slimSteps, 0) << row.name;
    }
}

TEST(SlimTier3GpuSetup, HeldSessionOfAnotherKindIsReplaced) {
    GpuRig r;
    r.backend.kind = kComputeBackendCuda;
    r.Init();
    ASSERT_NE(r.opt.computeSession, nullptr);
    EXPECT_EQ(r.opt.computeSession->GetBackendKind(), kComputeBackendCuda);
    r.backend.kind = kComputeBackendOpenGL;
    r.mesh.mesh_id += 1;  // a new mesh: no reuse
    r.Init();
    ASSERT_NE(r.opt.computeSession, nullptr);
    EXPECT_EQ(r.opt.computeSession->GetBackendKind(), kComputeBackendOpenGL);
    EXPECT_EQ(r.backend.counters.sessionsCreated, 2);
}

// ---------------------------------------------------------------------------
// Start solves under a plan, on a session holding the uploaded mesh.

namespace {

struct StartRig {
    SharedMesh mesh = ThreeIslands();
    SlimOptimizer opt;
    plyra::testing::CpuComputeFaults faults;
    plyra::testing::CpuComputeCounters counters;
    std::unique_ptr<CpuTestComputeSession> session;
    slim_tier3::IslandStartPlan plan;
    StartRig() {
        opt.params.cpuTier3MinTriangles = 0;
        opt.params.gpuTier3Enabled = false;
        opt.Initialize(mesh, {});
        auto& s = opt.tier3;
        slim_tier3::ComputeTier3IslandAnchors(s);
        session = std::make_unique<CpuTestComputeSession>(&faults, &counters);
        const vesk_uv::compute::ComputeMeshDesc d{
            s.faceCount,          s.wedgeCount,         s.islandCount,        0,
            s.faceWedge0.data(),  s.faceWedge1.data(),  s.faceWedge2.data(),  s.faceRestInv0.data(),
            s.faceRestInv1.data(), s.faceRestInv2.data(), s.faceRestInv3.data(), s.faceRestArea.data(),
            s.wedgeUf.data(),     s.wedgeVf.data(),     s.wedgeIsland.data(), s.islandAnchor.data()};
        EXPECT_TRUE(session->UploadMesh(d));
        const uint32_t W = s.wedgeCount;
        plan.startKind.assign(W, 0);
        plan.startU.assign(W, 0.0);
        plan.startV.assign(W, 0.0);
        for (uint32_t w = 0; w < W; ++w) {
            plan.startU[w] = s.wedgeUf[w];
            plan.startV[w] = s.wedgeVf[w];
        }
        plan.lscmStart.assign(3, 0);
        plan.tutteStart.assign(3, 0);
        plan.startTargetArea.assign(3, 0.0);
        plan.startCenter.assign(3, {0.5, 0.5});
    }
    // Pins two far wedges of island i (an LSCM solve needs two).
    void PinTwo(uint32_t i) {
        const auto& s = opt.tier3;
        uint32_t first = UINT32_MAX, last = 0;
        for (uint32_t w = 0; w < s.wedgeCount; ++w)
            if (s.wedgeIsland[w] == i) {
                first = std::min(first, w);
                last = w;
            }
        plan.startKind[first] = plan.startKind[last] = 3;
    }
    double IslandSignedArea(uint32_t i) const {
        const auto& s = opt.tier3;
        double a = 0.0;
        for (uint32_t f = 0; f < s.faceCount; ++f) {
            const uint32_t x = s.faceWedge0[f], y = s.faceWedge1[f], z = s.faceWedge2[f];
            if (s.wedgeIsland[x] != i) continue;
            a += 0.5 * ((double(s.wedgeUf[y]) - s.wedgeUf[x]) * (double(s.wedgeVf[z]) - s.wedgeVf[x]) -
                        (double(s.wedgeVf[y]) - s.wedgeVf[x]) * (double(s.wedgeUf[z]) - s.wedgeUf[x]));
        }
        return a;
    }
};

}  // namespace

TEST(SlimTier3GpuStart, PlanWithoutStartsSolvesNothing) {
    StartRig r;
    const std::vector<float> before = r.opt.tier3.wedgeUf;
    slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
    EXPECT_EQ(r.counters.lscmSolves + r.counters.tutteSolves + r.counters.slimSteps + r.counters.readbacks, 0);
    EXPECT_EQ(r.counters.constraintUpdates, 1);
    EXPECT_EQ(r.opt.tier3.wedgeUf, before);
}

TEST(SlimTier3GpuStart, LscmIslandsArePlacedAtTheirTargetAndSettled) {
    StartRig r;
    r.plan.anyLscmStart = true;
    r.plan.lscmStart = {1, 0, 1};
    r.plan.startTargetArea = {0.3, 0.0, 0.2};
    r.plan.startCenter = {{2.0, 1.0}, {0.5, 0.5}, {-1.0, 3.0}};
    for (uint32_t i = 0; i < 3; ++i) r.PinTwo(i);
    testing::internal::CaptureStderr();
    slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.counters.lscmSolves, 1);
    EXPECT_EQ(r.counters.lastLscmTolerance, 1e-9);
    EXPECT_EQ(r.counters.lastLscmIterations, 120);
    EXPECT_EQ(r.counters.lastLscmPins, r.plan.startKind);
    ASSERT_EQ(r.counters.slimSteps, 1);
    const auto& prm = r.counters.slimParamsLog[0];
    EXPECT_EQ(prm.max_iterations, 12);
    EXPECT_EQ(prm.pre_heal, 1);
    EXPECT_EQ(prm.max_weight, std::min(r.opt.params.maxWeight, 1000.0));
    EXPECT_EQ(prm.step_cap, 1.0);
    EXPECT_NEAR(r.IslandSignedArea(0), 0.3, 1e-5);
    EXPECT_NEAR(r.IslandSignedArea(2), 0.2, 1e-5);
    // Centre of island 0 at its planned centre.
    const auto& s = r.opt.tier3;
    double cu = 0.0, cv = 0.0, n = 0.0;
    for (uint32_t w = 0; w < s.wedgeCount; ++w)
        if (s.wedgeIsland[w] == 0) {
            cu += s.wedgeUf[w];
            cv += s.wedgeVf[w];
            n += 1.0;
        }
    EXPECT_NEAR(cu / n, 2.0, 1e-5);
    EXPECT_NEAR(cv / n, 1.0, 1e-5);
}

TEST(SlimTier3GpuStart, TutteFixesOtherIslandsForLscmAndIsRestoredWhenLscmFails) {
    for (bool lscmFails : {false, true}) {
        StartRig r;
        r.plan.anyTutteStart = r.plan.anyLscmStart = true;
        r.plan.tutteStart = {1, 0, 0};
        r.plan.lscmStart = {0, 1, 0};
        r.plan.startTargetArea = {0.0, 0.25, 0.0};
        for (uint32_t i = 0; i < 3; ++i) r.PinTwo(i);
        if (lscmFails) r.faults.failLscmCalls = {1};
        const int syncsBefore = r.counters.syncsF64;
        slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
        EXPECT_EQ(r.counters.tutteSolves, 1);
        EXPECT_EQ(r.counters.lastTutteTolerance, 1e-13);
        EXPECT_EQ(r.counters.lastTutteIterations, 120);
        ASSERT_EQ(r.counters.lscmSolves, 1);
        const auto& s = r.opt.tier3;
        for (uint32_t w = 0; w < s.wedgeCount; ++w)
            if (s.wedgeIsland[w] != 1) {
                ASSERT_EQ(r.counters.lastLscmPins[w], 3) << w;
            }
        // Tutte start: the unit call then the main call.
        ASSERT_EQ(r.counters.slimSteps, 2);
        EXPECT_EQ(r.counters.slimParamsLog[0].max_iterations, 8);
        EXPECT_EQ(r.counters.slimParamsLog[0].max_weight, 1.0);
        EXPECT_EQ(r.counters.slimParamsLog[0].pre_heal, 0);
        EXPECT_EQ(r.counters.slimParamsLog[1].max_iterations, 12);
        // Either the re-placed LSCM result or, when the solve failed, the
        // Tutte layout put back goes to the session once.
        EXPECT_EQ(r.counters.syncsF64 - syncsBefore, 1) << lscmFails;
        if (lscmFails)
            EXPECT_GT(std::abs(r.IslandSignedArea(1) - 0.25), 1e-3);
        else
            EXPECT_NEAR(r.IslandSignedArea(1), 0.25, 1e-5);
        EXPECT_TRUE(AllFinite(s.wedgeUf));
    }
}

TEST(SlimTier3GpuStart, FailedMainSettleIsReportedAndTheLayoutKept) {
    StartRig r;
    r.plan.anyAcceptedWithFlips = true;
    r.faults.failSlimCalls = {1};
    testing::internal::CaptureStderr();
    slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SLIM-GPU] Post-LSCM/planar/Tutte SolveSLIM failed.\n");
    EXPECT_EQ(r.counters.slimSteps, 1);
    EXPECT_TRUE(AllFinite(r.opt.tier3.wedgeUf));
}

TEST(SlimTier3GpuStart, FailureRowsAfterTheUpload) {
    // Hole-fan step fails: the Tutte solve runs again on the real mesh.
    {
        StartRig r;
        r.plan.anyTutteStart = true;
        r.plan.tutteStart = {1, 0, 0};
        for (uint32_t i = 0; i < 3; ++i) r.PinTwo(i);
        r.plan.holeFans = {slim_tier3::VirtualHoleFan{0, 0.1f, 0.1f, 0.05f, {1, 2, 3, 4}}};
        r.faults.failTutteCalls = {1};
        testing::internal::CaptureStderr();
        slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(r.counters.tutteSolves, 2);
        EXPECT_EQ(r.counters.lastUploadWedges, r.opt.tier3.wedgeCount);  // the real mesh is back
        EXPECT_EQ(r.counters.slimSteps, 2);
        EXPECT_TRUE(AllFinite(r.opt.tier3.wedgeUf));
    }
    // Hole-fan step succeeds: one Tutte solve, on the augmented mesh.
    {
        StartRig r;
        r.plan.anyTutteStart = true;
        r.plan.tutteStart = {1, 0, 0};
        for (uint32_t i = 0; i < 3; ++i) r.PinTwo(i);
        r.plan.holeFans = {slim_tier3::VirtualHoleFan{0, 0.1f, 0.1f, 0.05f, {1, 2, 3, 4}}};
        slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
        EXPECT_EQ(r.counters.tutteSolves, 1);
        EXPECT_EQ(r.counters.lastTuttePins.size(), size_t(r.opt.tier3.wedgeCount) + 1);  // one centre wedge
        EXPECT_EQ(r.counters.lastUploadWedges, r.opt.tier3.wedgeCount);
    }
    // Tutte solve fails: the plain LSCM with the plan's own pins.
    {
        StartRig r;
        r.plan.anyTutteStart = r.plan.anyLscmStart = true;
        r.plan.tutteStart = {1, 0, 0};
        r.plan.lscmStart = {0, 1, 0};
        r.plan.startTargetArea = {0.0, 0.25, 0.0};
        for (uint32_t i = 0; i < 3; ++i) r.PinTwo(i);
        r.faults.failTutteCalls = {1};
        slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
        EXPECT_EQ(r.counters.lscmSolves, 1);
        EXPECT_EQ(r.counters.lastLscmPins, r.plan.startKind);
    }
    // A failed read-back leaves the float UVs as they were.
    {
        StartRig r;
        r.plan.anyAcceptedWithFlips = true;
        r.faults.slimScript = {ScriptedSlimStep{.offsetU = 0.5}};
        r.faults.failReadbackCalls = {1};
        const std::vector<float> before = r.opt.tier3.wedgeUf;
        slim_tier3::RunTier3GpuStartSolves(*r.session, r.opt.tier3, r.plan, r.opt.params);
        EXPECT_EQ(r.counters.readbacks, 1);
        EXPECT_EQ(r.opt.tier3.wedgeUf, before);
    }
}

TEST(SlimTier3GpuStart, VerificationThresholdOnTinyIslands) {
    // Two triangles on either side of the edge 0-1 of length 2^-20: the box
    // side squared is below the 1e-12 floor, so a triangle passes only with
    // a doubled area above 2e-14.
    for (double area : {2e-14, 3e-14}) {
        SlimOptimizer::Tier3FineState s;
        s.wedgeCount = 4;
        s.faceCount = 2;
        s.islandCount = 1;
        s.wedgeIsland.assign(4, 0);
        s.faceWedge0 = {0, 1};
        s.faceWedge1 = {1, 0};
        s.faceWedge2 = {2, 3};
        const double e = std::ldexp(1.0, -20);
        const std::vector<double> u = {0.0, e, 0.0, 0.5 * e}, v = {0.0, 0.0, e, -area / e};
        slim_tier3::IslandStartPlan plan;
        plan.gpuStarted = {1};
        EXPECT_EQ(slim_tier3::VerifyGpuStartIslands(s, plan, u, v)[0], area < 2.5e-14 ? 1 : 0) << area;
        plan.gpuStarted = {0};  // not queued: not checked
        EXPECT_EQ(slim_tier3::VerifyGpuStartIslands(s, plan, u, v)[0], 0);
    }
}

TEST(SlimTier3GpuStart, QueuedFoldedIslandIsRepairedWithAtMostOneFallbackStep) {
    StartRig r;
    auto& s = r.opt.tier3;
    const uint32_t W = s.wedgeCount;
    std::vector<double> gu = r.plan.startU, gv = r.plan.startV;  // the working UVs
    // Fold island 0 around one of its inner wedges.
    const uint32_t inner = InnerWedge(r.opt, 0);
    gu[inner] += 0.08;
    r.plan.gpuStarted = {1, 0, 0};
    const std::vector<uint8_t> failing = slim_tier3::VerifyGpuStartIslands(s, r.plan, gu, gv);
    ASSERT_EQ(failing, (std::vector<uint8_t>{1, 0, 0}));
    const std::vector<double> keptU(gu.begin(), gu.end());
    vesk_uv::compute::ComputeSlimStepParams fb{};
    fb.max_iterations = 6;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(slim_tier3::RepairGpuStartIslands(*r.session, s, failing, gu, gv, r.mesh.positions->data(), r.mesh.V,
                                                  fb, false));
    testing::internal::GetCapturedStderr();
    EXPECT_LE(r.counters.slimSteps, 1);
    r.plan.gpuStarted = {1, 0, 0};
    EXPECT_EQ(slim_tier3::VerifyGpuStartIslands(s, r.plan, gu, gv), (std::vector<uint8_t>{0, 0, 0}));
    // The other islands are untouched and the session follows the layout.
    for (uint32_t w = 0; w < W; ++w)
        if (s.wedgeIsland[w] != 0) {
            ASSERT_EQ(gu[w], keptU[w]);
        }
    std::vector<double> su(W), sv(W);
    ASSERT_TRUE(r.session->ReadbackUVsF64(su.data(), sv.data(), W));
    EXPECT_EQ(su, gu);
}

TEST(SlimTier3GpuStart, HoleFanCounts) {
    struct Row {
        uint32_t n, wedges, tris;
    };
    for (const Row& row : {Row{3, 1, 3}, Row{6, 1, 6}, Row{7, 5, 15}, Row{12, 7, 24}, Row{13, 12, 35}}) {
        uint32_t w = 0, t = 0;
        slim_tier3::CountHoleFan(row.n, w, t);
        EXPECT_EQ(w, row.wedges) << row.n;
        EXPECT_EQ(t, row.tris) << row.n;
    }
    StartRig r;
    const auto& s = r.opt.tier3;
    slim_tier3::VirtualHoleFan a{0, 0.25f, 0.5f, 0.1f, {0, 1, 2, 3, 4, 5, 6}};
    slim_tier3::VirtualHoleFan b{1, -1.0f, 2.0f, 0.3f, {30, 31, 32}};
    r.plan.holeFans = {a, b};
    const slim_tier3::HoleFanMesh m = slim_tier3::BuildHoleFanMesh(s, r.plan);
    EXPECT_EQ(m.virtualWedges, 6u);
    EXPECT_EQ(m.virtualTriangles, 18u);
    ASSERT_EQ(m.u.size(), size_t(s.wedgeCount) + 6);
    ASSERT_EQ(m.t0.size(), size_t(s.faceCount) + 18);
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(m.u[s.wedgeCount + k], 0.25f);
        EXPECT_EQ(m.island[s.wedgeCount + k], 0u);
        EXPECT_EQ(m.pinKind[s.wedgeCount + k], 0);
    }
    EXPECT_EQ(m.u[s.wedgeCount + 5], -1.0f);
    const uint32_t F = s.faceCount;
    EXPECT_EQ(m.r00[F], m.r00[F + 14]);
    EXPECT_NE(m.r00[F], m.r00[F + 15]);
    EXPECT_FLOAT_EQ(m.area[F], 0.4330127f * 0.01f);
    // The tier-3 part is untouched.
    for (uint32_t f = 0; f < F; ++f) ASSERT_EQ(m.t0[f], s.faceWedge0[f]);
}

// ---------------------------------------------------------------------------
// Iteration on the session.

TEST(SlimTier3GpuIterate, OneStepReadsBackIntoTheMesh) {
    GpuRig r;
    r.Init();
    r.backend.faults.slimScript = {ScriptedSlimStep{.distortion = 3.5f, .offsetU = 0.125}};
    const std::vector<float> before = r.mesh.uvs;
    const float d = r.opt.Iterate(r.mesh, 6, nullptr, SlimAxisMode::UOnly, false);
    EXPECT_FLOAT_EQ(d, 3.5f);
    const auto& c = r.backend.counters;
    ASSERT_EQ(c.slimSteps, 1);
    const auto& p = c.slimParamsLog[0];
    EXPECT_EQ(p.max_iterations, 6);
    EXPECT_EQ(p.axis_mode, 1);
    EXPECT_EQ(p.pre_heal, r.opt.params.prehealPockets ? 1 : 0);
    EXPECT_EQ(p.schedule_flags, 0);
    EXPECT_EQ(p.schedule_iteration_base, 0);
    EXPECT_EQ(p.defect_weight, r.opt.params.tier3WeightCap);
    EXPECT_EQ(p.step_cap, 1.0);
    EXPECT_EQ(c.readbacksF32, 1);
    EXPECT_FALSE(r.opt.gpuUVsPending);
    for (size_t k = 0; k < before.size(); k += 2) ASSERT_FLOAT_EQ(r.mesh.uvs[k], before[k] + 0.125f);
    EXPECT_STREQ(r.opt.stallReason, "none");
    EXPECT_EQ(r.opt.lastAcceptedSteps, 6);
    EXPECT_FALSE(r.opt.lastConverged);

    // Live mode: no pre-heal, the live flag and the short first step.
    r.opt.Iterate(r.mesh, 1, nullptr, SlimAxisMode::Both, true);
    const auto& q = c.slimParamsLog.back();
    EXPECT_EQ(q.pre_heal, 0);
    EXPECT_EQ(q.schedule_flags, 1);
    EXPECT_EQ(q.step_cap, r.opt.params.strictInjectivity ? 0.35 : 1.0);
}

TEST(SlimTier3GpuIterate, ChunksReportProgressAndStop) {
    GpuRig r;
    r.Init();
    std::vector<std::pair<int, int>> seen;
    auto record = [&](int done, int total, float) {
        seen.emplace_back(done, total);
        return true;
    };
    r.opt.Iterate(r.mesh, 10, record, SlimAxisMode::Both, false);
    const auto& log = r.backend.counters.slimParamsLog;
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].max_iterations, 4);
    EXPECT_EQ(log[2].max_iterations, 2);
    EXPECT_EQ(log[1].schedule_iteration_base, 4);
    EXPECT_EQ(log[2].schedule_iteration_base, 8);
    EXPECT_EQ(log[1].pre_heal, 0);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{4, 10}, {8, 10}, {10, 10}}));
    EXPECT_EQ(r.opt.lastAcceptedSteps, 10);

    // Below 8 iterations one at a time; a false answer stops the loop.
    seen.clear();
    r.opt.Iterate(r.mesh, 5, [&](int done, int total, float d) { return record(done, total, d) && false; },
                  SlimAxisMode::Both, false);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 5}}));
    EXPECT_FALSE(r.opt.lastConverged);
    EXPECT_EQ(log.back().max_iterations, 1);
}

TEST(SlimTier3GpuIterate, StallReasonsAndTheirLabels) {
    struct Row {
        uint8_t stop;
        int32_t iterations;
        const char* reason;
        bool converged;
    };
    const Row rows[] = {{0, 4, "none", false},
                        {2, 4, "converged", false},
                        {3, 4, "cuda_err", false},
                        {1, 4, "line_search_zero", false},
                        {0, 0, "line_search_zero", true}};
    for (const Row& row : rows) {
        GpuRig r;
        r.Init();
        ScriptedSlimStep st;
        st.stopReason = row.stop;
        st.iterations = row.iterations;
        st.curFlips = 7;
        r.backend.faults.slimScript = {st, st, st};
        r.opt.Iterate(r.mesh, 8, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
        EXPECT_STREQ(r.opt.stallReason, row.reason) << int(row.stop) << " " << row.iterations;
        EXPECT_EQ(r.opt.lastConverged, row.converged) << int(row.stop);
        if (row.stop == 1)
            EXPECT_EQ(r.opt.solverLabel.rfind("[SLIM-CUDA] stall_reason=1 (line_search_zero): cur_flips=7 base_sd=", 0), 0u)
                << r.opt.solverLabel;
        else
            EXPECT_TRUE(r.opt.solverLabel.empty());
    }
}

TEST(SlimTier3GpuIterate, SteadyDistortionStopsAsConverged) {
    GpuRig r;
    r.Init();
    ScriptedSlimStep st;
    st.distortion = 2.0f;
    r.backend.faults.slimScript = std::vector<ScriptedSlimStep>(10, st);
    r.opt.Iterate(r.mesh, 40, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
    // Chunks end at 4, 8, 12: at 12 the distortion equals the previous one.
    EXPECT_EQ(r.backend.counters.slimSteps, 3);
    EXPECT_STREQ(r.opt.stallReason, "converged");
    EXPECT_TRUE(r.opt.lastConverged);
}

TEST(SlimTier3GpuIterate, MeasureOnlyClampsTheSessionFigure) {
    struct Row {
        float reported;
        uint32_t flips;
        float expected;
    };
    for (const Row& row : {Row{150.0f, 3, 100.0f}, Row{0.02f, 2, 0.1f}, Row{12.5f, 0, 12.5f}}) {
        GpuRig r;
        r.Init();
        r.backend.faults.distortionPercent = row.reported;
        r.backend.faults.distortionFlips = row.flips;
        EXPECT_FLOAT_EQ(r.opt.Iterate(r.mesh, 0, nullptr, SlimAxisMode::Both, false), row.expected);
        EXPECT_EQ(r.opt.lastFlippedCount, row.flips);
        EXPECT_EQ(r.backend.counters.slimSteps, 0);
    }
}

TEST(SlimTier3GpuIterate, FailedStepMovesToTheCpuForGoodAfterReadingBack) {
    struct Row {
        bool chunked;
        std::vector<int> failCalls;
        int32_t success;
        const char* message;
    };
    const Row rows[] = {
        {true, {2}, 0, "[SLIM-GPU] SolveSLIM failed on iter 5/20 (success=0); falling back to CPU Tier 3.\n"},
        {false, {}, 0, "[SLIM-GPU] SolveSLIM failed (success=0); falling back to CPU Tier 3.\n"},
    };
    for (const Row& row : rows) {
        GpuRig r;
        r.Init();
        r.backend.faults.failSlimCalls = row.failCalls;
        // The first step moves every u by 0.25 in the session; a lone step
        // that reports success 0 does too.
        ScriptedSlimStep moved;
        moved.offsetU = 0.25;
        if (!row.chunked) moved.success = 0;
        r.backend.faults.slimScript = {moved};
        const std::vector<float> before = r.mesh.uvs;
        testing::internal::CaptureStderr();
        if (row.chunked)
            r.opt.Iterate(r.mesh, 20, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
        else
            r.opt.Iterate(r.mesh, 20, nullptr, SlimAxisMode::Both, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
        EXPECT_FALSE(r.opt.gpuTier3Active);
        EXPECT_TRUE(r.opt.tier3.csrPatternBuilt);
        EXPECT_GT(r.opt.lastAcceptedSteps, 0);
        // What the session showed was taken in before the CPU went on: the
        // islands keep the shifted centroid (the CPU keeps centroids).
        double shift = 0.0;
        const uint32_t W = r.opt.tier3.wedgeCount;
        for (uint32_t w = 0; w < W; ++w) {
            const uint32_t l = r.opt.wedgeLoops[r.opt.wedgeLoopOffsets[w]];
            shift += r.mesh.uvs[2 * l] - before[2 * l];
        }
        EXPECT_NEAR(shift / double(W), 0.25, 1e-4);
        EXPECT_EQ(MeshFlips(r.opt, r.mesh), 0u);
        const int steps = r.backend.counters.slimSteps;
        r.opt.Iterate(r.mesh, 3, nullptr, SlimAxisMode::Both, false);
        EXPECT_EQ(r.backend.counters.slimSteps, steps);
    }
}

TEST(SlimTier3GpuIterate, NonFiniteReadBackNeverReachesTheMesh) {
    GpuRig r;
    r.Init();
    const uint32_t w = 7;
    r.backend.faults.nanReadbackIndex = w;
    r.backend.faults.slimScript = {ScriptedSlimStep{.offsetU = 0.01}};
    const std::vector<float> before = r.mesh.uvs;
    const int syncs = r.backend.counters.syncsF32;
    r.opt.Iterate(r.mesh, 2, nullptr, SlimAxisMode::Both, false);
    EXPECT_TRUE(AllFinite(r.mesh.uvs));
    for (uint32_t k = r.opt.wedgeLoopOffsets[w]; k < r.opt.wedgeLoopOffsets[w + 1]; ++k) {
        const uint32_t l = r.opt.wedgeLoops[k];
        EXPECT_EQ(r.mesh.uvs[2 * l], before[2 * l]);
    }
    EXPECT_TRUE(std::isfinite(r.opt.tier3.wedgeUf[w]));
    EXPECT_EQ(r.backend.counters.syncsF32, syncs + 1);  // the kept UV went back
}

TEST(SlimTier3GpuIterate, DeferredReadBackAndSync) {
    GpuRig r;
    r.Init();
    r.opt.deferReadback = true;
    r.backend.faults.slimScript = {ScriptedSlimStep{.distortion = 1.0f, .offsetU = 0.05}};
    const std::vector<float> before = r.mesh.uvs;
    EXPECT_FLOAT_EQ(r.opt.Iterate(r.mesh, 3, nullptr, SlimAxisMode::Both, false), 1.0f);
    EXPECT_EQ(r.mesh.uvs, before);
    EXPECT_TRUE(r.opt.gpuUVsPending);
    EXPECT_EQ(r.backend.counters.readbacks, 0);
    r.opt.deferReadback = false;
    // A failing read-back keeps the sync pending; the next call completes it.
    r.backend.faults.failReadback = true;
    EXPECT_FALSE(r.opt.SyncCudaUVsToMesh(r.mesh));
    EXPECT_TRUE(r.opt.gpuUVsPending);
    EXPECT_EQ(r.mesh.uvs, before);
    r.backend.faults.failReadback = false;
    EXPECT_TRUE(r.opt.SyncCudaUVsToMesh(r.mesh));
    EXPECT_FALSE(r.opt.gpuUVsPending);
    EXPECT_TRUE(r.opt.tier3.syncedUVsValid);
    for (size_t k = 0; k < before.size(); k += 2) ASSERT_FLOAT_EQ(r.mesh.uvs[k], before[k] + 0.05f);
    // Nothing pending: true without touching the session, even without one.
    const int reads = r.backend.counters.readbacks;
    EXPECT_TRUE(r.opt.SyncCudaUVsToMesh(r.mesh));
    EXPECT_EQ(r.backend.counters.readbacks, reads);
    SlimOptimizer none;
    EXPECT_TRUE(none.SyncCudaUVsToMesh(r.mesh));
}

TEST(SlimTier3GpuSync, NonFiniteAndFoldingUVsAreRepairedBeforeTheMesh) {
    GpuRig r;
    r.Init();
    const auto& s = r.opt.tier3;
    // An inner wedge of the first grid thrown across its neighbours (every
    // face around it flips), and a NaN elsewhere.
    const uint32_t inner = InnerWedge(r.opt, 0);
    ASSERT_EQ(r.opt.wedgeLoopOffsets[inner + 1] - r.opt.wedgeLoopOffsets[inner], 4u);
    r.opt.deferReadback = true;
    ScriptedSlimStep st;
    const float thrownU = float(double(s.wedgeUf[inner]) + 0.4);
    st.setUVs = {{inner, {double(s.wedgeUf[inner]) + 0.4, double(s.wedgeVf[inner]) + 0.3}}};
    r.backend.faults.slimScript = {st};
    r.opt.Iterate(r.mesh, 1, nullptr, SlimAxisMode::Both, false);
    ASSERT_TRUE(r.opt.gpuUVsPending);
    r.backend.faults.nanReadbackIndex = 20;
    const std::vector<float> before = r.mesh.uvs;
    ASSERT_EQ(MeshFlips(r.opt, r.mesh), 0u);
    const int syncs = r.backend.counters.syncsF32;
    EXPECT_TRUE(r.opt.SyncCudaUVsToMesh(r.mesh));
    EXPECT_TRUE(AllFinite(r.mesh.uvs));
    EXPECT_EQ(MeshFlips(r.opt, r.mesh), 0u);
    EXPECT_EQ(r.backend.counters.syncsF32, syncs + 1);  // repaired wedges re-uploaded
    EXPECT_EQ(s.syncChanged[20], 0);
    EXPECT_NE(s.syncedU[inner], thrownU);  // blended or reverted, not copied
    // The session now holds what the mesh shows.
    std::vector<float> u(s.wedgeCount), v(s.wedgeCount);
    r.backend.faults.nanReadbackIndex = -1;
    ASSERT_TRUE(r.opt.computeSession->ReadbackUVs(u.data(), v.data(), s.wedgeCount));
    EXPECT_EQ(u[inner], s.syncedU[inner]);
    EXPECT_EQ(u[20], s.syncedU[20]);
}

// ---------------------------------------------------------------------------
// Renderer binds, fences and session ownership.

TEST(SlimTier3GpuInterop, BindsScatterIntoTheRendererBufferInFenceOrder) {
    GpuRig r;
    r.Init();
    int handle = 0, fence = 0;
    const uint64_t bytes = 8ull * r.mesh.L;
    EXPECT_FALSE(r.opt.BindDx12SharedUVBuffer(nullptr, bytes, r.mesh.L));
    EXPECT_FALSE(r.opt.BindDx12SharedUVBuffer(&handle, 0, r.mesh.L));
    ASSERT_TRUE(r.opt.BindDx12SharedUVBuffer(&handle, bytes, r.mesh.L));
    EXPECT_EQ(r.opt.boundDx12UVBuffer, &handle);
    EXPECT_FALSE(r.opt.BindDx12SharedFence(nullptr));
    ASSERT_TRUE(r.opt.BindDx12SharedFence(&fence));
    EXPECT_TRUE(r.opt.BindDx12SharedFence(&fence));
    const auto& c = r.backend.counters;
    EXPECT_EQ(c.fenceBinds, 1);
    // Two frames: each scatter waits for w and signals w + 1.
    for (uint64_t w : {5ull, 9ull}) {
        r.opt.fenceWaitValue = w;
        r.opt.fenceSignalValue = w + 1;
        r.opt.Iterate(r.mesh, 1, nullptr, SlimAxisMode::Both, false);
        EXPECT_EQ(r.opt.fenceWaitValue, 0u);
        EXPECT_EQ(r.opt.fenceSignalValue, 0u);
    }
    EXPECT_EQ(c.fenceValues, (std::vector<std::pair<uint64_t, uint64_t>>{{5, 6}, {9, 10}}));
    // Without a signal value the unordered scatter.
    r.opt.Iterate(r.mesh, 1, nullptr, SlimAxisMode::Both, false);
    EXPECT_EQ(c.dx12Scatters, 1);
    EXPECT_EQ(c.sharedUVs, r.mesh.uvs);
    EXPECT_TRUE(r.opt.ScatterDx12UVs());

    // OpenGL after the Direct3D 12 buffer is dropped.
    r.opt.UnbindDx12SharedUVBuffer();
    EXPECT_EQ(c.boundDx12, nullptr);
    EXPECT_EQ(r.opt.boundDx12Fence, nullptr);
    ASSERT_TRUE(r.opt.BindGLSharedUVBuffer(7, bytes, r.mesh.L));
    r.backend.faults.slimScript = {ScriptedSlimStep{.offsetU = 0.5}};
    r.opt.Iterate(r.mesh, 1, nullptr, SlimAxisMode::Both, false);
    EXPECT_EQ(c.glScatters, 1);
    EXPECT_EQ(c.sharedUVs, r.mesh.uvs);
    EXPECT_TRUE(r.opt.ScatterGLUVs());
    // A refused bind records nothing.
    r.opt.UnbindGLSharedUVBuffer();
    r.backend.faults.failBind = true;
    EXPECT_FALSE(r.opt.BindGLSharedUVBuffer(7, bytes, r.mesh.L));
    EXPECT_EQ(r.opt.boundGLUVBuffer, 0u);
}

TEST(SlimTier3GpuInterop, MirroredIslandIsNeverScattered) {
    GpuRig r;
    // Mirror the third island's UVs: it is recorded as mirrored.
    for (uint32_t l = 0; l < r.mesh.L; ++l)
        if (r.mesh.uvs[2 * l + 1] >= 0.5f) r.mesh.uvs[2 * l] = 3.0f - r.mesh.uvs[2 * l];
    r.Init();
    ASSERT_TRUE(r.opt.tier3.anyIslandMirrored);
    int handle = 0;
    ASSERT_TRUE(r.opt.BindDx12SharedUVBuffer(&handle, 8ull * r.mesh.L, r.mesh.L));
    r.backend.faults.slimScript = {ScriptedSlimStep{.offsetU = 0.01}};
    const std::vector<float> before = r.mesh.uvs;
    r.opt.Iterate(r.mesh, 1, nullptr, SlimAxisMode::Both, false);
    EXPECT_EQ(r.backend.counters.dx12Scatters, 0);
    EXPECT_FALSE(r.opt.ScatterDx12UVs());
    // The mesh receives un-mirrored u: the mirrored island moved by -0.01.
    const auto& s = r.opt.tier3;
    for (uint32_t w = 0; w < s.wedgeCount; ++w) {
        const uint32_t l = r.opt.wedgeLoops[r.opt.wedgeLoopOffsets[w]];
        const float du = r.mesh.uvs[2 * l] - before[2 * l];
        ASSERT_NEAR(du, s.islandMirrored[s.wedgeIsland[w]] ? -0.01f : 0.01f, 1e-5f) << w;
    }
}

TEST(SlimTier3GpuInterop, DestroyMoveAndResetUnbind) {
    GpuRig r;
    r.Init();
    int handle = 0;
    ASSERT_TRUE(r.opt.BindDx12SharedUVBuffer(&handle, 8ull * r.mesh.L, r.mesh.L));
    ASSERT_TRUE(r.opt.BindGLSharedUVBuffer(3, 8ull * r.mesh.L, r.mesh.L));
    const auto& c = r.backend.counters;
    // Move-assignment drops the target's bindings and takes the source's.
    SlimOptimizer other;
    other = std::move(r.opt);
    EXPECT_EQ(c.dx12Unbinds, 0);
    EXPECT_EQ(other.boundDx12UVBuffer, &handle);
    EXPECT_EQ(r.opt.boundDx12UVBuffer, nullptr);
    EXPECT_EQ(r.opt.computeSession, nullptr);
    SlimOptimizer target = GpuOptimizer();
    SharedMesh m2 = ThreeIslands();
    target.Initialize(m2, {});
    ASSERT_TRUE(target.BindGLSharedUVBuffer(9, 8ull * m2.L, m2.L));
    const int glBefore = c.glUnbinds;
    target = std::move(other);
    EXPECT_EQ(c.glUnbinds, glBefore + 1);
    EXPECT_EQ(target.boundGLUVBuffer, 3u);
    // Reset keeps the session; destroy drops it; both unbind.
    target.ResetCudaUploadState();
    EXPECT_EQ(c.dx12Unbinds, 1);
    EXPECT_EQ(c.glUnbinds, glBefore + 2);
    EXPECT_NE(target.computeSession, nullptr);
    EXPECT_FALSE(target.gpuTier3Active);
    EXPECT_TRUE(target.gpuConstraintsDirty);
    EXPECT_EQ(target.boundDx12UVBuffer, nullptr);
    target.DestroyCudaSession();
    EXPECT_EQ(target.computeSession, nullptr);
    // Binding needs an uploaded mesh.
    EXPECT_FALSE(target.BindGLSharedUVBuffer(3, 8ull * r.mesh.L, r.mesh.L));
    // The destructor unbinds a live binding.
    {
        SlimOptimizer last = GpuOptimizer();
        SharedMesh m3 = ThreeIslands();
        last.Initialize(m3, {});
        ASSERT_TRUE(last.BindGLSharedUVBuffer(4, 8ull * m3.L, m3.L));
    }
    EXPECT_EQ(c.glUnbinds, glBefore + 3);
}

TEST(SlimTier3GpuInterop, AcquireExternalSession) {
    GpuRig r;
    r.backend.kind = kComputeBackendCuda;
    r.Init();
    int handle = 0;
    ASSERT_TRUE(r.opt.BindDx12SharedUVBuffer(&handle, 8ull * r.mesh.L, r.mesh.L));
    // No usable backend: null, and the binding stays.
    r.backend.available = false;
    EXPECT_EQ(r.opt.AcquireExternalCudaSession(), nullptr);
    EXPECT_EQ(r.opt.boundDx12UVBuffer, &handle);
    EXPECT_TRUE(r.opt.initialized);
    r.backend.available = true;
    vesk_uv::compute::IUVComputeSession* a = r.opt.AcquireExternalCudaSession();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(r.opt.boundDx12UVBuffer, nullptr);
    EXPECT_EQ(r.backend.counters.dx12Unbinds, 1);
    EXPECT_FALSE(r.opt.initialized);
    EXPECT_FALSE(r.opt.gpuTier3Active);
    EXPECT_EQ(r.opt.AcquireExternalCudaSession(), a);
    r.backend.kind = kComputeBackendOpenGL;
    vesk_uv::compute::IUVComputeSession* b = r.opt.AcquireExternalCudaSession();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetBackendKind(), kComputeBackendOpenGL);
    // The next Initialize uploads again.
    const int uploads = r.backend.counters.uploads;
    r.Init();
    EXPECT_TRUE(r.opt.gpuTier3Active);
    EXPECT_EQ(r.backend.counters.uploads, uploads + 1);
}

// ---------------------------------------------------------------------------
// The synced measure.

TEST(SlimTier3GpuSynced, IsometricLayoutReadsZeroAtAnyScaleAndFlipsArePatched) {
    for (double scale : {0.01, 1.0, 40.0}) {
        CpuTestComputeBackend backend;
        ScopedComputeBackend scope(&backend);
        // Flat grids whose UVs are their positions times a scale.
        Builder b = Grid(GridPatch{.nx = 8, .ny = 6, .uvScale = scale});
        b.Append(Grid(GridPatch{.nx = 5, .ny = 5, .ox = 20.0, .uvScale = scale, .uvOffU = 30.0 * scale}));
        SharedMesh m = Finish(b);
        SlimOptimizer o = GpuOptimizer();
        o.Initialize(m, {});
        ASSERT_TRUE(o.gpuTier3Active);
        vesk_uv::FoldoverRepairResult res;
        std::vector<uint32_t> patch, rings;
        ASSERT_TRUE(o.EvaluateSyncedTier3MeshAndExtractRepairPatch(m, res, &patch, &rings, true));
        EXPECT_LT(res.distortion_pct, 1e-3f) << scale;
        EXPECT_EQ(res.flips_after, 0u);
        EXPECT_EQ(res.total_tris, o.tier3.faceCount);
        EXPECT_EQ(res.pos_area_tris, o.tier3.faceCount);
        EXPECT_EQ(res.island_count, 2u);
        EXPECT_TRUE(patch.empty());

        // One corner thrown across: its triangles flip, a patch is handed out
        // once, and not again while nothing near it moves.
        const uint32_t inner = InnerWedge(o, 0), l0 = o.wedgeLoops[o.wedgeLoopOffsets[inner]];
        for (uint32_t k = o.wedgeLoopOffsets[inner]; k < o.wedgeLoopOffsets[inner + 1]; ++k)
            m.uvs[2 * o.wedgeLoops[k]] = m.uvs[2 * l0] + float(2.5 * scale);
        ASSERT_TRUE(o.EvaluateSyncedTier3MeshAndExtractRepairPatch(m, res, &patch, &rings, true));
        EXPECT_GT(res.flips_after, 0u);
        EXPECT_GE(res.distortion_pct, 0.1f);
        EXPECT_EQ(res.neg_area_tris + res.pos_area_tris, o.tier3.faceCount);
        EXPECT_FALSE(res.flipped_polys.empty());
        EXPECT_FALSE(patch.empty());
        EXPECT_FALSE(rings.empty());
        EXPECT_TRUE(std::is_sorted(patch.begin(), patch.end()));
        ASSERT_TRUE(o.EvaluateSyncedTier3MeshAndExtractRepairPatch(m, res, &patch, &rings, true));
        EXPECT_GT(res.flips_after, 0u);
        EXPECT_TRUE(patch.empty());
    }
}

TEST(SlimTier3GpuSynced, DeclinesAStateThatDoesNotMatchTheMesh) {
    CpuTestComputeBackend backend;
    ScopedComputeBackend scope(&backend);
    SharedMesh m = ThreeIslands();
    SlimOptimizer o = GpuOptimizer();
    o.Initialize(m, {0, 1, 2, 3});
    vesk_uv::FoldoverRepairResult res;
    res.flips_after = 9;
    EXPECT_FALSE(o.EvaluateSyncedTier3MeshAndExtractRepairPatch(m, res, nullptr, nullptr, false));
    EXPECT_EQ(res.flips_after, 0u);
    SlimOptimizer fresh;
    EXPECT_FALSE(fresh.EvaluateSyncedTier3MeshAndExtractRepairPatch(m, res, nullptr, nullptr, false));
}

TEST(SlimTier3GpuReuse, EditedPolygonsGoStraightToTheSession) {
    GpuRig r;
    r.Init();
    // Move polygon 3 of the first grid (all its corners, so its wedges stay
    // single-valued).
    const std::vector<uint32_t> offs = PolyOffsets(r.mesh);
    std::vector<uint32_t> verts;
    for (uint32_t k = 0; k < 4; ++k) verts.push_back(uint32_t((*r.mesh.loop_verts)[offs[3] + k]));
    for (uint32_t l = 0; l < r.mesh.L; ++l)
        if (std::find(verts.begin(), verts.end(), uint32_t((*r.mesh.loop_verts)[l])) != verts.end() &&
            r.mesh.uvs[2 * l + 1] < 0.4f)
            r.mesh.uvs[2 * l + 1] += 0.001f;
    const int syncs = r.backend.counters.syncsF32;
    std::vector<uint32_t> touched;
    for (uint32_t p = 0; p < r.mesh.P; ++p)
        for (uint32_t k = 0; k < uint32_t((*r.mesh.poly_sizes)[p]); ++k)
            if (std::find(verts.begin(), verts.end(), uint32_t((*r.mesh.loop_verts)[offs[p] + k])) != verts.end())
                touched.push_back(p);
    ASSERT_TRUE(r.opt.SyncModifiedPolysFromMesh(r.mesh, touched));
    EXPECT_EQ(r.backend.counters.syncsF32, syncs + 1);
    EXPECT_TRUE(r.opt.tier3.workingUVsCurrent);
    const auto& s = r.opt.tier3;
    std::vector<float> u(s.wedgeCount), v(s.wedgeCount);
    ASSERT_TRUE(r.opt.computeSession->ReadbackUVs(u.data(), v.data(), s.wedgeCount));
    for (uint32_t w = 0; w < s.wedgeCount; ++w) {
        const uint32_t l = r.opt.wedgeLoops[r.opt.wedgeLoopOffsets[w]];
        ASSERT_EQ(v[w], r.mesh.uvs[2 * l + 1]) << w;
    }
}

TEST(SlimTier3GpuSetup, DefaultThresholdIs49152Triangles) {
    for (bool atThreshold : {false, true}) {
        CpuTestComputeBackend backend;
        ScopedComputeBackend scope(&backend);
        // 128 x 192 quads (49152 triangles), or 25 x 983 quads and one
        // triangle (49151).
        Builder b = atThreshold ? Grid(GridPatch{.nx = 128, .ny = 192, .uvScale = 0.01})
                                : Grid(GridPatch{.nx = 25, .ny = 983, .uvScale = 0.01});
        if (!atThreshold) {
            const int32_t a = b.AddVertex(100, 0, 0), c = b.AddVertex(101, 0, 0), d = b.AddVertex(100, 1, 0);
            b.polys.push_back({a, c, d});
            for (float x : {5.0f, 0.0f, 5.01f, 0.0f, 5.0f, 0.01f}) b.uvs.push_back(x);
        }
        SharedMesh m = Finish(b);
        SlimOptimizer o;  // default settings
        o.Initialize(m, {});
        EXPECT_EQ(o.tier == 3, atThreshold);
        EXPECT_EQ(backend.counters.uploads, atThreshold ? 1 : 0);
        EXPECT_EQ(o.gpuTier3Active, atThreshold);
        if (atThreshold) {
            EXPECT_EQ(backend.counters.lastUploadTris, 49152u);
        }
    }
}

// ---------------------------------------------------------------------------
// Genus cuts.

namespace {

// Directed boundary edges (used by one triangle) and the number of closed
// boundary loops they form.
uint32_t BoundaryLoops(uint32_t nv, const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                       const std::vector<uint32_t>& i2) {
    std::map<std::pair<uint32_t, uint32_t>, int> count;
    for (size_t t = 0; t < i0.size(); ++t) {
        const uint32_t c[3] = {i0[t], i1[t], i2[t]};
        for (int e = 0; e < 3; ++e) count[{c[e], c[(e + 1) % 3]}]++;
    }
    std::vector<int64_t> next(nv, -1);
    uint32_t edgesLeft = 0;
    for (const auto& [e, n] : count)
        if (!count.count({e.second, e.first})) {
            next[e.first] = e.second;
            ++edgesLeft;
        }
    uint32_t loops = 0;
    std::vector<uint8_t> seen(nv, 0);
    for (uint32_t v = 0; v < nv; ++v) {
        if (next[v] < 0 || seen[v]) continue;
        ++loops;
        for (uint32_t x = v; !seen[x]; x = uint32_t(next[x])) seen[x] = 1;
    }
    return loops;
}

}  // namespace

TEST(SlimTier3GenusCut, TorusWithAHoleIsCutOpenAlongPolygonEdgesOnly) {
    // An 8 x 6 quad torus with one quad removed, each quad split along a
    // diagonal: genus 1 with one boundary loop.
    const uint32_t N = 8, M = 6;
    auto vid = [&](uint32_t x, uint32_t y) { return (y % M) * N + (x % N); };
    std::vector<uint32_t> i0, i1, i2;
    std::vector<uint64_t> inner;
    for (uint32_t y = 0; y < M; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            if (x == 3 && y == 2) continue;
            const uint32_t a = vid(x, y), b = vid(x + 1, y), c = vid(x + 1, y + 1), d = vid(x, y + 1);
            i0.insert(i0.end(), {a, a});
            i1.insert(i1.end(), {b, c});
            i2.insert(i2.end(), {c, d});
            inner.push_back((uint64_t(std::min(a, c)) << 32) | std::max(a, c));
        }
    const uint32_t nv = N * M;
    ASSERT_EQ(BoundaryLoops(nv, i0, i1, i2), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> boundary;
    const std::vector<uint32_t> o0 = i0, o1 = i1, o2 = i2;
    const slim_tier3::GenusCutResult r = slim_tier3::CutIslandGenus(nv, i0, i1, i2, 1, inner, boundary);
    ASSERT_EQ(r.loops.size(), 1u);
    const size_t n = r.loops[0].size();
    EXPECT_EQ(r.vertexCount, nv + n);
    EXPECT_EQ(r.copyOf, r.loops[0]);
    EXPECT_EQ(boundary.size(), 2 * n);
    // Opened: three boundary loops, and the same Euler characteristic.
    EXPECT_EQ(BoundaryLoops(r.vertexCount, i0, i1, i2), 3u);
    // No cut edge is a quad diagonal, and no loop vertex was on the hole.
    for (size_t k = 0; k < n; ++k) {
        const uint32_t a = r.loops[0][k], b = r.loops[0][(k + 1) % n];
        EXPECT_EQ(std::count(inner.begin(), inner.end(), (uint64_t(std::min(a, b)) << 32) | std::max(a, b)), 0);
    }
    // Every triangle keeps its shape: each corner is the original or its copy.
    for (size_t t = 0; t < i0.size(); ++t)
        for (auto [now, was] : {std::pair{i0[t], o0[t]}, std::pair{i1[t], o1[t]}, std::pair{i2[t], o2[t]}})
            ASSERT_EQ(now < nv ? now : r.copyOf[now - nv], was);
    EXPECT_FALSE(r.movedTriangles.empty());

    // A disc has nothing to cut.
    std::vector<uint32_t> d0 = {0, 0}, d1 = {1, 2}, d2 = {2, 3};
    std::vector<std::pair<uint32_t, uint32_t>> none;
    EXPECT_TRUE(slim_tier3::CutIslandGenus(4, d0, d1, d2, 1, {}, none).loops.empty());
    EXPECT_TRUE(none.empty());
}

TEST(SlimTier3GpuSetup, WedgeOfAnIslandBeyondTheCountJoinsTheLastIsland) {
    StartRig r;
    auto& s = r.opt.tier3;
    double su = 0.0, n = 0.0;
    for (uint32_t w = 0; w < s.wedgeCount; ++w)
        if (s.wedgeIsland[w] == 2) {
            su += s.wedgeUf[w];
            n += 1.0;
        }
    s.wedgeIsland[0] = 99;  // out of range
    su += s.wedgeUf[0];
    n += 1.0;
    slim_tier3::ComputeTier3IslandAnchors(s);
    ASSERT_EQ(s.islandCentroid.size(), 3u);
    EXPECT_NEAR(s.islandCentroid[2].first, su / n, 1e-12);
}

TEST(SlimTier3GpuStart, DegenerateTutteCircleRestartsFromLscm) {
    StartRig r;
    auto& s = r.opt.tier3;
    const uint32_t W = s.wedgeCount;
    std::vector<double> gu = r.plan.startU, gv = r.plan.startV;  // the working UVs
    const float* pos = r.mesh.positions->data();
    // The grid layouts are no circles: nothing restarts.
    r.plan.tutteStart = {1, 1, 1};
    EXPECT_FALSE(slim_tier3::RestartDegenerateTutteIslands(s, r.plan, gu, gv, pos, r.mesh.V));
    // Island 0 (a 6 x 4 rectangle) laid on a circle by a convex Tutte map.
    std::vector<uint32_t> verts, local(W, UINT32_MAX);
    for (uint32_t w = 0; w < W; ++w)
        if (s.wedgeIsland[w] == 0) {
            local[w] = uint32_t(verts.size());
            verts.push_back(w);
        }
    std::vector<uint32_t> i0, i1, i2;
    std::vector<BijectiveUntangler::BoundaryEdge> edges;
    for (uint32_t t = 0; t < s.faceCount; ++t) {
        if (s.wedgeIsland[s.faceWedge0[t]] != 0) continue;
        const uint32_t a = local[s.faceWedge0[t]], b = local[s.faceWedge1[t]], c = local[s.faceWedge2[t]];
        i0.push_back(a);
        i1.push_back(b);
        i2.push_back(c);
        edges.insert(edges.end(), {{a, b}, {b, c}, {c, a}});
    }
    BijectiveUntangler::SanitizeBoundaryEdges(edges);
    std::vector<Eigen::Vector3d> X;
    for (uint32_t w : verts) {
        const uint32_t v = s.wedgeVertex[w];
        X.emplace_back(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
    }
    BijectiveUntangler::Layout uv(verts.size());
    ASSERT_TRUE(BijectiveUntangler::ComputeConvexTutteEmbedding(uint32_t(verts.size()), X, i0, i1, i2, edges, uv,
                                                                nullptr));
    ASSERT_TRUE(BijectiveUntangler::IsDegenerateTutteCircle(uint32_t(verts.size()), uv, X, edges));
    for (size_t k = 0; k < verts.size(); ++k) {
        gu[verts[k]] = uv[k].x();
        gv[verts[k]] = uv[k].y();
    }
    const std::vector<double> circleU = gu;
    r.plan.gpuStarted.assign(3, 0);
    r.plan.anyGpuStart = false;
    EXPECT_TRUE(slim_tier3::RestartDegenerateTutteIslands(s, r.plan, gu, gv, pos, r.mesh.V));
    EXPECT_EQ(r.plan.gpuStarted, (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_TRUE(r.plan.anyGpuStart);
    for (uint32_t w = 0; w < W; ++w) {
        ASSERT_TRUE(std::isfinite(gu[w]) && std::isfinite(gv[w]));
        if (s.wedgeIsland[w] != 0) {
            ASSERT_EQ(gu[w], circleU[w]);
        }
    }
    // The restarted layout is no circle any more and passes the checks.
    for (size_t k = 0; k < verts.size(); ++k) uv[k] = Eigen::Vector2d(gu[verts[k]], gv[verts[k]]);
    EXPECT_FALSE(BijectiveUntangler::IsDegenerateTutteCircle(uint32_t(verts.size()), uv, X, edges));
    EXPECT_EQ(slim_tier3::VerifyGpuStartIslands(s, r.plan, gu, gv), (std::vector<uint8_t>{0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Island starts planned for the session by the set-up itself.

namespace {

// A bent 6 x 6 grid with a 2 x 2 hole and a bent 5 x 4 grid, both with
// their UVs collapsed to a point, and a good 4 x 4 grid.
SharedMesh CollapsedIslands() {
    Builder ring = Grid(GridPatch{.nx = 6, .ny = 6, .bend = 0.3, .uvScale = 0.05, .skip = {14, 15, 20, 21}});
    for (float& x : ring.uvs) x = 0.3f;
    Builder disc = Grid(GridPatch{.nx = 5, .ny = 4, .ox = 10.0, .bend = 0.4, .uvScale = 0.05});
    for (float& x : disc.uvs) x = 0.7f;
    ring.Append(disc);
    ring.Append(Grid(GridPatch{.nx = 4, .ny = 4, .ox = 20.0, .uvScale = 0.05, .uvOffU = 0.5}));
    return Finish(ring);
}

struct IslandLayout {
    uint32_t faces = 0, flips = 0;
    double area = 0.0;
};
std::vector<IslandLayout> IslandLayouts(const SlimOptimizer& o) {
    const auto& s = o.tier3;
    std::vector<IslandLayout> r(s.islandCount);
    for (uint32_t f = 0; f < s.faceCount; ++f) {
        IslandLayout& x = r[s.wedgeIsland[s.faceWedge0[f]]];
        const double a = 0.5 * slim_tier3::FaceUVCross(s, f);
        ++x.faces;
        if (!(a > 0.0)) ++x.flips;
        x.area += a;
    }
    return r;
}

// The mesh UVs of island i's wedges, by loop.
std::vector<float> IslandMeshUVs(const SlimOptimizer& o, const SharedMesh& m, uint32_t i) {
    std::vector<float> r;
    for (uint32_t w = 0; w < o.tier3.wedgeCount; ++w)
        if (o.tier3.wedgeIsland[w] == i)
            for (uint32_t k = o.wedgeLoopOffsets[w]; k < o.wedgeLoopOffsets[w + 1]; ++k) {
                r.push_back(m.uvs[2 * o.wedgeLoops[k]]);
                r.push_back(m.uvs[2 * o.wedgeLoops[k] + 1]);
            }
    return r;
}

}  // namespace

TEST(SlimTier3GpuStart, SetUpPlansTutteAndLscmStartsThatMatchTheCpuStarts) {
    // CPU starts of the same selection.
    SharedMesh cpuMesh = CollapsedIslands();
    SlimOptimizer cpu;
    cpu.params.cpuTier3MinTriangles = 0;
    cpu.params.gpuTier3Enabled = false;
    cpu.Initialize(cpuMesh, {});
    ASSERT_EQ(cpu.tier, 3);
    ASSERT_EQ(cpu.tier3.islandCount, 3u);
    const std::vector<IslandLayout> ref = IslandLayouts(cpu);

    GpuRig r;
    r.mesh = CollapsedIslands();
    r.opt.params.debugLog = true;
    const uint32_t wedgesBefore = cpu.tier3.wedgeCount;
    testing::internal::CaptureStdout();
    r.Init();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.opt.gpuTier3Active);
    const auto& c = r.backend.counters;
    // The ring is planned as a Tutte start with a fan over its hole (solved
    // on the augmented mesh, then the real mesh goes back), the grid as an
    // LSCM start between two pins of its one boundary loop.
    EXPECT_NE(out.find("  [ISL-TUTTE] isl=0 nv=48 nf=64 bd=32 loops=2 outer=24 R="), std::string::npos) << out;
    EXPECT_NE(out.find("  [ISL-LSCM] isl=1 nv=30 nf=40 bd=18 loops=1 pins=("), std::string::npos) << out;
    EXPECT_EQ(out.find("[GENUS-CUT]"), std::string::npos);
    EXPECT_EQ(c.tutteSolves, 1);
    EXPECT_EQ(c.lscmSolves, 1);
    EXPECT_EQ(c.uploads, 3);
    EXPECT_EQ(c.lastUploadWedges, wedgesBefore);
    EXPECT_EQ(r.opt.tier3.wedgeCount, wedgesBefore);
    EXPECT_EQ(r.opt.repairedStartCount, cpu.repairedStartCount);
    EXPECT_EQ(r.opt.repairedStartCount, 2u);

    // Both starts are flip-free. A planned start takes the island's 3D area
    // times the selection's UV-per-3D ratio (0.05 squared, from the good
    // grid): the LSCM start covers it, the Tutte start has its outer loop on
    // the circle of that area. The CPU starts, planar projections scaled by
    // the same ratio, come within 15 % of it.
    const auto& s = r.opt.tier3;
    std::vector<double> target(3, 0.0);
    for (uint32_t f = 0; f < s.faceCount; ++f)
        target[s.wedgeIsland[s.faceWedge0[f]]] += 0.0025 * s.faceRestAreaUnscaled[f];
    const std::vector<IslandLayout> got = IslandLayouts(r.opt);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].flips, 0u) << i;
        EXPECT_EQ(ref[i].flips, 0u) << i;
        if (i < 2) {
            EXPECT_NEAR(ref[i].area / target[i], 1.0, 0.15) << i;
        }
    }
    EXPECT_NEAR(got[1].area / target[1], 1.0, 1e-4);
    // The ring's square boundary laid on a circle is a degenerate Tutte
    // start: it restarts from an LSCM of its 3D shape at the Tutte layout's
    // size (the circle less what the hole's fan took, about two thirds
    // here) and settles once more; the settling steps, which this session
    // only counts, grow it to its rest size.
    EXPECT_GT(got[0].area, 0.5 * target[0]);
    EXPECT_LE(got[0].area, target[0]);
    EXPECT_EQ(c.slimSteps, 3);
    // The good grid is untouched, and the collapsed islands are centred in
    // the tile.
    EXPECT_EQ(IslandMeshUVs(r.opt, r.mesh, 2), IslandMeshUVs(cpu, cpuMesh, 2));
    for (uint32_t i : {0u, 1u}) {
        EXPECT_NEAR(s.islandCentroid[i].first, 0.5, 0.05) << i;
        EXPECT_NEAR(s.islandCentroid[i].second, 0.5, 0.05) << i;
    }
    // The rest shapes of the planned islands follow their starts.
    const auto m = r.opt.ComputeDistortionMetricsTier3();
    EXPECT_EQ(m.flipped, 0u);

    // Without a session the planned islands get their CPU start, at the
    // size the selection's ratio gives.
    GpuRig none;
    none.mesh = CollapsedIslands();
    none.backend.faults.failUpload = true;
    testing::internal::CaptureStderr();
    none.Init();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(none.opt.gpuTier3Active);
    const std::vector<IslandLayout> fell = IslandLayouts(none.opt);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fell[i].flips, 0u) << i;
        EXPECT_NEAR(fell[i].area / ref[i].area, 1.0, 0.05) << i;
    }
}

namespace {

// A 12 x 6 quad torus with one quad left out, every UV at one point.
SharedMesh TorusWithAHole() {
    const int nu = 12, nv = 6;
    std::vector<float> pos;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const double a = 2.0 * std::numbers::pi * i / nu, b = 2.0 * std::numbers::pi * j / nv;
            pos.push_back(float((3.0 + std::cos(b)) * std::cos(a)));
            pos.push_back(float((3.0 + std::cos(b)) * std::sin(a)));
            pos.push_back(float(std::sin(b)));
        }
    PolyList polys;
    auto vid = [&](int i, int j) { return (j % nv) * nu + (i % nu); };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i)
            if (!(i == 5 && j == 2)) polys.push_back({vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)});
    std::vector<float> uvs(polys.size() * 8, 0.25f);
    return MakeMesh(pos, polys, uvs);
}

}  // namespace

TEST(SlimTier3GpuStart, TorusWithAHoleIsCutOpenBySetUpAndSolvesFoldFree) {
    GpuRig r;
    r.mesh = TorusWithAHole();
    r.opt.params.debugLog = true;
    testing::internal::CaptureStdout();
    r.Init();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.opt.gpuTier3Active);
    const auto& s = r.opt.tier3;
    const uint32_t W = s.wedgeCount;
    ASSERT_GT(W, 72u);  // 72 vertices, one wedge each, plus the cut's copies
    const std::string line = "  [GENUS-CUT] isl=0 g=1 -> cuts=1 loops=3 new_nv=" + std::to_string(W) + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("  [ISL-TUTTE] isl=0 nv=" + std::to_string(W) + " nf=142 bd="), std::string::npos) << out;
    EXPECT_EQ(r.backend.counters.lastUploadWedges, W);
    EXPECT_EQ(r.opt.wedgeCount, W);
    // Every wedge, copies too, holds corners of its own vertex, and every
    // corner has one wedge.
    ASSERT_EQ(r.opt.wedgeLoopOffsets.size(), size_t(W) + 1);
    EXPECT_EQ(r.opt.wedgeLoopOffsets[W], r.mesh.L);
    for (uint32_t w = 0; w < W; ++w) {
        ASSERT_GT(r.opt.wedgeLoopOffsets[w + 1], r.opt.wedgeLoopOffsets[w]) << w;
        for (uint32_t k = r.opt.wedgeLoopOffsets[w]; k < r.opt.wedgeLoopOffsets[w + 1]; ++k)
            ASSERT_EQ(uint32_t((*r.mesh.loop_verts)[r.opt.wedgeLoops[k]]), s.wedgeVertex[w]);
    }
    for (uint32_t f = 0; f < s.faceCount; ++f)
        ASSERT_GT(slim_tier3::FaceUVCross(s, f), 0.0) << f;

    // The session's steps fail from now on: the solve moves to the CPU with
    // the cut system and stays fold-free.
    r.backend.faults.failSlim = true;
    testing::internal::CaptureStderr();
    r.opt.Iterate(r.mesh, 5, nullptr, SlimAxisMode::Both, false);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.opt.gpuTier3Active);
    const float d0 = r.opt.ComputeDistortionMetricsTier3().distortion;
    const float d1 = r.opt.Iterate(r.mesh, 10, nullptr, SlimAxisMode::Both, false);
    EXPECT_LE(d1, d0);
    EXPECT_EQ(r.opt.lastFlippedCount, 0u);
    EXPECT_EQ(MeshFlips(r.opt, r.mesh), 0u);
    for (float x : r.mesh.uvs) ASSERT_TRUE(std::isfinite(x));
}

TEST(SlimTier3GpuStart, BrokenPositionNeverReachesAPlannedStart) {
    // The collapsed islands with broken positions give no circle and no
    // pin distance: they go to the untangler, and no UV is left non-finite.
    GpuRig r;
    r.mesh = CollapsedIslands();
    // A vertex on the ring's outer boundary and one inside the grid.
    r.mesh.EditTopology()->positions[0] = std::numeric_limits<float>::quiet_NaN();
    r.mesh.EditTopology()->positions[3 * 60 + 1] = std::numeric_limits<float>::infinity();
    r.Init();
    ASSERT_TRUE(r.opt.initialized);
    EXPECT_TRUE(AllFinite(r.opt.tier3.wedgeUf));
    EXPECT_TRUE(AllFinite(r.opt.tier3.wedgeVf));
    r.opt.Iterate(r.mesh, 2, nullptr, SlimAxisMode::Both, false);
    EXPECT_TRUE(AllFinite(r.mesh.uvs));
}
