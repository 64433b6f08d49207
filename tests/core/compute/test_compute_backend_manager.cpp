#include <gtest/gtest.h>

#include <cmath>

#include "core/compute/compute_backend_manager.h"
#include "tests/core/compute/cpu_test_compute.h"

using namespace vesk_uv::compute;
using plyra::testing::CpuTestComputeBackend;
using plyra::testing::ScopedComputeBackend;

TEST(ComputeBackendManager, NoBackendMeansCpu) {
    auto& m = ComputeBackendManager::Instance();
    EXPECT_FALSE(m.IsGpuReady());
    EXPECT_EQ(m.GetActiveBackend(), nullptr);
    EXPECT_EQ(m.GetActiveKind(), kComputeBackendNone);
    EXPECT_STREQ(m.GetActiveBackendName(), "CPU Fallback");
    EXPECT_EQ(m.GetBackend(kComputeBackendNone), nullptr);
    EXPECT_FALSE(m.IsCudaAvailable());
    EXPECT_FALSE(m.IsOpenGLAvailable());
    const ComputeBackendMode old = m.GetMode();
    m.SetMode(static_cast<ComputeBackendMode>(7));
    EXPECT_EQ(static_cast<int>(m.GetMode()), 7);
    EXPECT_EQ(m.GetActiveBackend(), nullptr);
    m.SetMode(old);
}

TEST(ComputeBackendManager, ParsesEnvironmentModes) {
    struct Case { const char* text; ComputeBackendMode mode; };
    const Case cases[] = {
        {"cuda", kComputeBackendModeCuda},        {"ForceCuda", kComputeBackendModeCuda},
        {"force_cuda", kComputeBackendModeCuda},  {"GL", kComputeBackendModeOpenGL},
        {"opengl", kComputeBackendModeOpenGL},    {"FORCE_OPENGL", kComputeBackendModeOpenGL},
        {"forceopengl", kComputeBackendModeOpenGL}, {"opengl ", kComputeBackendModeAuto},
        {"auto", kComputeBackendModeAuto},        {"", kComputeBackendModeAuto},
        {nullptr, kComputeBackendModeAuto},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseComputeBackendMode(c.text), c.mode) << (c.text ? c.text : "(null)");
}

TEST(ComputeBackendManager, OverrideBecomesActiveWhileAvailable) {
    CpuTestComputeBackend backend;
    {
        ScopedComputeBackend scope(&backend);
        auto& m = ComputeBackendManager::Instance();
        EXPECT_TRUE(m.IsGpuReady());
        EXPECT_EQ(m.GetActiveBackend(), &backend);
        EXPECT_STREQ(m.GetActiveBackendName(), "CPU test backend");
        backend.available = false;
        EXPECT_FALSE(m.IsGpuReady());
        EXPECT_EQ(m.GetActiveBackend(), nullptr);
    }
    EXPECT_FALSE(ComputeBackendManager::Instance().IsGpuReady());
}

namespace {
// Unit right triangle pair forming the square (0,0)-(1,1), rest frame = identity.
struct SquareDesc {
    uint32_t v0[2] = {0, 0}, v1[2] = {1, 2}, v2[2] = {2, 3};
    // Rest corners per triangle: (0,0),(1,0),(1,1) and (0,0),(1,1),(0,1).
    float ix00[2], ix01[2], ix10[2], ix11[2], area[2] = {0.5f, 0.5f};
    float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    uint32_t island[4] = {0, 0, 0, 0};
    uint32_t anchor[1] = {0};
    SquareDesc() {
        // Inverse of [[1,1],[0,1]] (edge vectors as columns) = [[1,-1],[0,1]].
        ix00[0] = 1; ix01[0] = -1; ix10[0] = 0; ix11[0] = 1;
        // Inverse of [[1,0],[1,1]] = [[1,0],[-1,1]].
        ix00[1] = 1; ix01[1] = 0; ix10[1] = -1; ix11[1] = 1;
    }
    ComputeMeshDesc Desc() {
        ComputeMeshDesc d{};
        d.tri_count = 2; d.wedge_count = 4; d.island_count = 1;
        d.tri_v0 = v0; d.tri_v1 = v1; d.tri_v2 = v2;
        d.tri_ix00 = ix00; d.tri_ix01 = ix01; d.tri_ix10 = ix10; d.tri_ix11 = ix11;
        d.tri_area = area; d.wedge_u = u; d.wedge_v = v; d.wedge_island = island;
        d.island_anchor = anchor;
        return d;
    }
};
}  // namespace

TEST(CpuTestComputeSession, LscmReproducesIsometricSquareFromTwoPins) {
    CpuTestComputeBackend backend;
    auto s = backend.CreateSession();
    ASSERT_TRUE(s);
    SquareDesc sq;
    double ru[4] = {0, 1, 1, 0}, rv[4] = {0, 0, 1, 1};
    uint8_t pins[4] = {3, 0, 3, 0};
    EXPECT_FALSE(s->SolveLSCM(pins, ru, rv, 1e-6, 200));  // no mesh yet
    ASSERT_TRUE(s->UploadMesh(sq.Desc()));
    double su[4] = {0, 0.3, 1, -0.2}, sv[4] = {0, 0.1, 1, 0.7};
    ASSERT_TRUE(s->SolveLSCM(pins, su, sv, 1e-6, 200));
    double ou[4], ov[4];
    ASSERT_TRUE(s->ReadbackUVsF64(ou, ov, 4));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ou[i], ru[i], 1e-6);
        EXPECT_NEAR(ov[i], rv[i], 1e-6);
    }
    EXPECT_EQ(backend.counters.lscmSolves, 2);
    EXPECT_TRUE(s->ReadbackUVsF64(nullptr, nullptr, 0));
}

TEST(CpuTestComputeSession, InjectedFailures) {
    CpuTestComputeBackend backend;
    SquareDesc sq;
    backend.faults.failUpload = true;
    auto s = backend.CreateSession();
    EXPECT_FALSE(s->UploadMesh(sq.Desc()));
    backend.faults.failUpload = false;
    ASSERT_TRUE(s->UploadMesh(sq.Desc()));
    uint8_t pins[4] = {3, 3, 3, 3};
    double u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    backend.faults.failTutte = true;
    EXPECT_FALSE(s->SolveMvcTutte(pins, u, v, 1e-11, 120));
    backend.faults.failTutte = false;
    EXPECT_TRUE(s->SolveMvcTutte(pins, u, v, 1e-11, 120));
    backend.faults.nanReadbackIndex = 2;
    double ou[4], ov[4];
    ASSERT_TRUE(s->ReadbackUVsF64(ou, ov, 4));
    EXPECT_TRUE(std::isnan(ou[2]));
    EXPECT_FALSE(std::isnan(ou[1]));
    backend.failCreateSession = true;
    EXPECT_EQ(backend.CreateSession(), nullptr);
    ComputeSlimStepParams p{};
    p.max_iterations = 30;
    ComputeSlimStepResult r{};
    EXPECT_TRUE(s->SolveSLIM(p, r));
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.accepted_iterations, 30);
}
