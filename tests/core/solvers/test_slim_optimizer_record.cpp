#include <gtest/gtest.h>

#include "core/history/uv_constraint_manager.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

TEST(SlimOptimizerRecord, DefaultsOfTheSettings) {
    const SlimHyperparameters p;
    EXPECT_EQ(p.untangleIterations, 25);
    EXPECT_DOUBLE_EQ(p.boundaryGuardWeight, 10000.0);
    EXPECT_DOUBLE_EQ(p.maxStepFraction, 0.85);
    EXPECT_EQ(p.mgMaxIterations, 28);
    EXPECT_TRUE(p.strictInjectivity);
    EXPECT_TRUE(p.autoUntangle);
    EXPECT_FALSE(p.forceUntangle);
    EXPECT_FALSE(p.unmirror);
    EXPECT_TRUE(p.gpuTier3Enabled);
    EXPECT_FALSE(p.stepSchedule);
    const SlimOptimizer o;
    EXPECT_FALSE(o.initialized);
    EXPECT_EQ(o.tier, 1);
    EXPECT_STREQ(o.stallReason, "none");
    EXPECT_TRUE(o.gpuConstraintsDirty);
}

TEST(SlimOptimizerRecord, FormatDistortionStatus) {
    char buf[64];
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, 250.0f, 0);
    EXPECT_STREQ(buf, "Distortion: 100.0%");
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, 0.0f, 3);
    EXPECT_STREQ(buf, "Distortion: 0.1% (3 flipped)");
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, std::nanf(""), 0);
    EXPECT_STREQ(buf, "Distortion: 0.0%");
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, -5.0f, 0);
    EXPECT_STREQ(buf, "Distortion: 0.0%");
    char small[8];
    SlimOptimizer::FormatDistortionStatus(small, sizeof small, 12.0f, 0);
    EXPECT_STREQ(small, "Distort");
    SlimOptimizer::FormatDistortionStatus(nullptr, 10, 1.0f, 0);
}

struct SlimOptimizerTestAccess {
    static double& Scale(SlimOptimizer& o) { return o.meshUVTo3DScale_; }
    static bool& RestRescaled(SlimOptimizer& o) { return o.tier3RestRescaled_; }
};

TEST(SlimOptimizerRecord, MovesKeepTheUVScaleAndTheRescaledRestFlag) {
    // A moved optimiser keeps the selection's UV-per-3D scale (which sizes a
    // collapsed island's fresh start) and whether its rest shapes were
    // already rescaled (which picks the areas later starts measure on).
    using A = SlimOptimizerTestAccess;
    SlimOptimizer o;
    A::Scale(o) = 0.0375;
    A::RestRescaled(o) = true;
    SlimOptimizer moved(std::move(o));
    EXPECT_EQ(A::Scale(moved), 0.0375);
    EXPECT_TRUE(A::RestRescaled(moved));
    SlimOptimizer assigned;
    assigned = std::move(moved);
    EXPECT_EQ(A::Scale(assigned), 0.0375);
    EXPECT_TRUE(A::RestRescaled(assigned));
}

TEST(SlimOptimizerRecord, InitializeIterateInvalidateAndMove) {
    Builder b;
    AddGrid(b, 3, 3, 0, 0, 1, 0.1, 0, 0);
    SharedMesh m = Finish(b);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] *= 1.0f + 0.5f * m.uvs[2 * l];  // stretched, flip-free
    SlimOptimizer o;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    const std::vector<float> before = m.uvs;
    int calls = 0;
    o.Iterate(m, 5, [&](int k, int K, float) { EXPECT_EQ(K, 5); ++calls; return k < 3; }, SlimAxisMode::Both, false);
    EXPECT_EQ(calls, 3);
    EXPECT_NE(m.uvs, before);
    SlimOptimizer moved(std::move(o));
    EXPECT_TRUE(moved.initialized);
    EXPECT_FALSE(o.initialized);
    moved.Invalidate();
    EXPECT_FALSE(moved.initialized);
    // Lines only: nothing to relax.
    Builder lines;
    lines.AddVertex(0, 0, 0);
    lines.AddVertex(1, 0, 0);
    lines.polys = {{0, 1}};
    SharedMesh l = Finish(lines);
    moved.Initialize(l, {});
    EXPECT_FALSE(moved.initialized);
}

TEST(SlimOptimizerRecord, ConstraintBindingAndSessions) {
    SlimOptimizer o;
    UVConstraintManager cm;
    o.gpuConstraintsDirty = false;
    o.SetConstraintManager(&cm);
    EXPECT_EQ(o.constraints, &cm);
    EXPECT_TRUE(o.gpuConstraintsDirty);
    o.gpuConstraintsDirty = false;
    o.SetConstraintManager(&cm);
    EXPECT_FALSE(o.gpuConstraintsDirty) << "same manager, same version: nothing to do";
    cm.SetHardPin(3, 0.5f, 0.5f);
    o.SetConstraintManager(&cm);
    EXPECT_TRUE(o.gpuConstraintsDirty) << "a new version rebinds";

    EXPECT_EQ(o.AcquireExternalCudaSession(), nullptr);
    plyra::testing::CpuTestComputeBackend backend;
    plyra::testing::ScopedComputeBackend scope(&backend);
    auto* s = o.AcquireExternalCudaSession();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(o.AcquireExternalCudaSession(), s) << "a session of the active kind is kept";
    EXPECT_EQ(backend.counters.sessionsCreated, 1);
}
