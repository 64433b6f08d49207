// The whole-selection SLIM solver on the OpenGL compute session: the
// optimiser uploads its tier-3 mesh, steps on the session and reads the
// result back into the mesh without a fold.

#include <gtest/gtest.h>

#include <cmath>

#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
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

}  // namespace

TEST(GlSlimTier3, OptimiserRelaxesOnTheSession) {
    GlTestBackend backend;
    if (!backend.IsAvailable()) GTEST_SKIP() << "no OpenGL compute context";
    plyra::testing::ScopedComputeBackend scope(&backend);
    Builder b = Grid(GridPatch{.nx = 8, .ny = 6, .bend = 0.3, .uvScale = 0.05});
    b.Append(Grid(GridPatch{.nx = 6, .ny = 6, .ox = 12.0, .bend = 0.5, .uvScale = 0.05, .uvOffU = 0.6}));
    SharedMesh m = Finish(b);
    SlimOptimizer o;
    o.params.cpuTier3MinTriangles = 0;
    o.params.gpuTier3MinTriangles = 0;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    ASSERT_TRUE(o.gpuTier3Active);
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
