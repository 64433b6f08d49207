// The whole-selection SLIM solver on the OpenGL compute session: the
// optimiser uploads its tier-3 mesh, steps on the session and reads the
// result back into the mesh without a fold.

#include <gtest/gtest.h>

#include <cmath>

#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// The OpenGL backend as the solvers would see it once it is handed out.
class GlTestBackend final : public vesk_uv::compute::IUVComputeBackend {
public:
    vesk_uv::compute::ComputeBackendKind GetKind() const override { return vesk_uv::compute::kComputeBackendOpenGL; }
    const char* GetName() const override { return "OpenGL test backend"; }
    bool IsAvailable() const override { return vesk_uv::compute::gl::GLComputeContext::Instance().initialized; }
    uint64_t GetFreeVramBytes() const override { return 0; }
    bool GetDeviceLuid(uint8_t*, uint32_t*) const override { return false; }
    bool SelectDeviceByLuid(const uint8_t*, int32_t*) override { return false; }
    std::unique_ptr<vesk_uv::compute::IUVComputeSession> CreateSession() override {
        return vesk_uv::compute::CreateOpenGLComputeSession();
    }
};

// Tier 3 from the smallest selection up, so these small meshes take the
// session's road.
void InitializeOnTheSession(SlimOptimizer& o, const SharedMesh& m) {
    o.params.cpuTier3MinTriangles = 0;
    o.params.gpuTier3MinTriangles = 0;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    ASSERT_TRUE(o.gpuTier3Active);
}

}  // namespace

TEST(GlSlimTier3, OptimiserRelaxesOnTheSession) {
    GlTestBackend backend;
    if (!backend.IsAvailable()) GTEST_SKIP() << "no OpenGL compute context";
    plyra::testing::ScopedComputeBackend scope(&backend);
    Builder b = Grid(GridPatch{.nx = 8, .ny = 6, .bend = 0.3, .uvScale = 0.05});
    b.Append(Grid(GridPatch{.nx = 6, .ny = 6, .ox = 12.0, .bend = 0.5, .uvScale = 0.05, .uvOffU = 0.6}));
    SharedMesh m = Finish(b);
    SlimOptimizer o;
    ASSERT_NO_FATAL_FAILURE(InitializeOnTheSession(o, m));
    const float d0 = o.ComputeDistortionMetricsTier3().distortion;
    const float d1 = o.Iterate(m, 10, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
    EXPECT_TRUE(o.gpuTier3Active);
    EXPECT_LT(d1, d0);
    EXPECT_EQ(o.lastFlippedCount, 0u);
    for (float x : m.uvs) ASSERT_TRUE(std::isfinite(x));
    // The mesh holds what the session solved.
    vesk_uv::FoldoverRepairResult r;
    ASSERT_TRUE(o.EvaluateSyncedTier3MeshAndExtractRepairPatch(m, r, nullptr, nullptr, false));
    EXPECT_EQ(r.flips_after, 0u);
    EXPECT_EQ(r.inverted_islands, 0u);
}

TEST(GlSlimTier3, PlannedIslandStartsAreSolvedOnTheSession) {
    GlTestBackend backend;
    if (!backend.IsAvailable()) GTEST_SKIP() << "no OpenGL compute context";
    plyra::testing::ScopedComputeBackend scope(&backend);
    // A bent grid whose UVs are collapsed to a point (an LSCM start on the
    // session) beside a good grid.
    Builder b = Grid(GridPatch{.nx = 6, .ny = 5, .bend = 0.4, .uvScale = 0.05});
    for (float& x : b.uvs) x = 0.3f;
    b.Append(Grid(GridPatch{.nx = 5, .ny = 5, .ox = 12.0, .uvScale = 0.05, .uvOffU = 0.6}));
    SharedMesh m = Finish(b);
    SlimOptimizer o;
    ASSERT_NO_FATAL_FAILURE(InitializeOnTheSession(o, m));
    EXPECT_EQ(o.repairedStartCount, 1u);
    const auto& s = o.tier3;
    double area = 0.0, rest = 0.0;
    for (uint32_t f = 0; f < s.faceCount; ++f) {
        const double cr = slim_tier3::FaceUVCross(s, f);
        ASSERT_GT(cr, 0.0) << f;
        if (s.wedgeIsland[s.faceWedge0[f]] == 0) {
            area += 0.5 * cr;
            rest += s.faceRestAreaUnscaled[f];
        }
    }
    // Sized by the good grid's UV-per-3D ratio.
    EXPECT_NEAR(area / (0.0025 * rest), 1.0, 0.1);
    o.Iterate(m, 5, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
    EXPECT_TRUE(o.gpuTier3Active);
    EXPECT_EQ(o.lastFlippedCount, 0u);
    for (float x : m.uvs) ASSERT_TRUE(std::isfinite(x));
}
