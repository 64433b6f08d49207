/*
 * Checks the optimiser's state around a solve: default settings, status text, what a move carries
 * over, the UV scale worked out by Initialize, and when constraints or a compute session are bound
 * anew. Iterate runs on an optimiser that Initialize has accepted, which `initialized` reports;
 * Invalidate or being moved from clears that flag. Two internal members are reached through
 * SlimOptimizerTestAccess.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>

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
    // The figure is held to at most 100, and NaN or a negative value prints as 0.0. With flips
    // present a distortion of 0 shows as 0.1, so a folded layout never reads as perfect.
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, 250.0f, 0);
    EXPECT_STREQ(buf, "Distortion: 100.0%");
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, 0.0f, 3);
    EXPECT_STREQ(buf, "Distortion: 0.1% (3 flipped)");
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, std::nanf(""), 0);
    EXPECT_STREQ(buf, "Distortion: 0.0%");
    SlimOptimizer::FormatDistortionStatus(buf, sizeof buf, -5.0f, 0);
    EXPECT_STREQ(buf, "Distortion: 0.0%");
    // Eight bytes hold seven characters and the terminator, so the text is cut to "Distort". The
    // null buffer below has no result to compare; the call just has to return.
    char small[8];
    SlimOptimizer::FormatDistortionStatus(small, sizeof small, 12.0f, 0);
    EXPECT_STREQ(small, "Distort");
    SlimOptimizer::FormatDistortionStatus(nullptr, 10, 1.0f, 0);
}

// Hands out references, so a test can both set and read the members. It stands outside any unnamed
// namespace, where a friend declaration can name it.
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
    // Move construction and move assignment are separate functions, and a member left out of
    // either would fall back to its default, so the values pass through both.
    SlimOptimizer moved(std::move(o));
    EXPECT_EQ(A::Scale(moved), 0.0375);
    EXPECT_TRUE(A::RestRescaled(moved));
    SlimOptimizer assigned;
    assigned = std::move(moved);
    EXPECT_EQ(A::Scale(assigned), 0.0375);
    EXPECT_TRUE(A::RestRescaled(assigned));
}

TEST(SlimOptimizerRecord, TheUVScaleIsEveryTrianglesAreasAddedInTurnOnAnyTeam) {
    // The selection's UV-per-3D scale adds every fan triangle's UV and 3D
    // areas in face order, leaving out a triangle whose areas are not
    // finite; the triangles' areas are worked out side by side, and the
    // figure is the one loop's bits on any team. Quads (two fan triangles
    // each) on a bent patch beside a triangulated one, one corner's UV not
    // finite, above the size where the work is shared.
    using A = SlimOptimizerTestAccess;
    Builder b;
    AddGrid(b, GridPatch{.nx = 100, .ny = 90, .cell = 1.0, .bend = 0.4, .uvScale = 0.013});
    AddGrid(b, GridPatch{.nx = 60, .ny = 70, .ox = 130.0, .cell = 0.5, .uvScale = 0.021, .triangulate = true});
    SharedMesh m = Finish(b);
    // 100 * 90 quads and 60 * 70 * 2 triangles make 17,400 polygons.
    ASSERT_GT(m.P, 16384u);
    // Corner 17 is the second corner of quad 4, whose corners are 16 to 19. Fan triangle (16, 17,
    // 18) drops out of the sums, while (16, 18, 19) does not use the corner and still counts.
    m.uvs[2 * 17] = std::numeric_limits<float>::infinity();
    double uvA = 0.0, a3 = 0.0;
    uint32_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t n = (*m.poly_sizes)[p];
        for (uint32_t k = 1; k + 1 < n; ++k) {
            const uint32_t l[3] = {loop, loop + k, loop + k + 1};
            double u[3][2], x[3][3];
            for (int j = 0; j < 3; ++j) {
                u[j][0] = m.uvs[2 * l[j]];
                u[j][1] = m.uvs[2 * l[j] + 1];
                for (int c = 0; c < 3; ++c) x[j][c] = (*m.positions)[3 * size_t((*m.loop_verts)[l[j]]) + c];
            }
            const double ua = 0.5 * std::abs((u[1][0] - u[0][0]) * (u[2][1] - u[0][1]) -
                                             (u[1][1] - u[0][1]) * (u[2][0] - u[0][0]));
            const double e1[3] = {x[1][0] - x[0][0], x[1][1] - x[0][1], x[1][2] - x[0][2]};
            const double e2[3] = {x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
            const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                         cz = e1[0] * e2[1] - e1[1] * e2[0];
            const double xa = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
            // A triangle enters both sums or neither, so the ratio compares the same set of
            // triangles in UV and in 3D.
            if (std::isfinite(ua) && std::isfinite(xa)) {
                uvA += ua;
                a3 += xa;
            }
        }
        loop += n;
    }
    const double expected = std::sqrt(uvA / a3);
    ASSERT_GT(expected, 0.0);
    std::vector<double> got;
    // The single-thread result may differ from the loop above by rounding, hence the relative
    // tolerance of 1e-12; the teams of 3 and 8 must match that result exactly.
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        SlimOptimizer o;
        o.Initialize(m, {});
        got.push_back(A::Scale(o));
    }
    // The thread count outlives this test, so it is set to 8 rather than left to the loop's last
    // value.
    omp_set_num_threads(8);
    EXPECT_NEAR(got[0], expected, 1e-12 * expected);
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[2], got[0]);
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
    // The callback's step number starts at 1: it returns true for 1 and 2 and false for 3, which
    // ends the run after three calls out of five.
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
    // A polygon of two corners yields no fan triangle, so Initialize leaves the optimiser
    // uninitialised.
    lines.polys = {{0, 1}};
    SharedMesh l = Finish(lines);
    moved.Initialize(l, {});
    EXPECT_FALSE(moved.initialized);
}

TEST(SlimOptimizerRecord, ConstraintBindingAndSessions) {
    SlimOptimizer o;
    UVConstraintManager cm;
    // The flag starts out true, so it is cleared by hand before a bind; otherwise the test could
    // not tell whether the bind set it.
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

    // With no compute backend active there is no session to give. Once the scope makes one active,
    // the first call creates a session and the second returns the same pointer, so the counter
    // stays at 1.
    EXPECT_EQ(o.AcquireExternalCudaSession(), nullptr);
    plyra::testing::CpuTestComputeBackend backend;
    plyra::testing::ScopedComputeBackend scope(&backend);
    auto* s = o.AcquireExternalCudaSession();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(o.AcquireExternalCudaSession(), s) << "a session of the active kind is kept";
    EXPECT_EQ(backend.counters.sessionsCreated, 1);
}
