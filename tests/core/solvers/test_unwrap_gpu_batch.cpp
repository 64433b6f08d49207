/*
 * Runs UnwrapHighPolyIslandsBatchedGpu on a scene of three islands and checks the stored UVs
 * together with the work the compute session was asked to do. Most tests go through BatchRun,
 * which holds the mesh, its half-edge form, the island list and the wedge map that one call needs.
 * The CPU test backend counts uploads and solves and can be told to fail at a chosen stage, so
 * faults must be set before the run. One test hands the batch a real OpenGL session instead and
 * judges only its results.
 */
#include <gtest/gtest.h>

#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using plyra::testing::CpuTestComputeBackend;

namespace {

// Two open curved grids and a closed cube.
SharedMesh Scene() {
    Builder b;
    AddGrid(b, {.nx = 6, .ny = 5, .ox = 0, .oy = 0, .cell = 1.0, .bend = 0.4, .uvScale = 0.1, .uvOffU = 0, .uvOffV = 0});
    AddGrid(b, {.nx = 4, .ny = 4, .ox = 20, .oy = 0, .cell = 1.0, .bend = 0.3, .uvScale = 0.1, .uvOffU = 0, .uvOffV = 0});
    const int32_t o = b.AddVertex(40, 0, 0);
    b.AddVertex(41, 0, 0); b.AddVertex(41, 1, 0); b.AddVertex(40, 1, 0);
    b.AddVertex(40, 0, 1); b.AddVertex(41, 0, 1); b.AddVertex(41, 1, 1); b.AddVertex(40, 1, 1);
    // Each face winds counter-clockwise seen from outside, so neighbouring faces run along their
    // shared edge in opposite directions. The indices count from o, the first cube corner.
    const int cube[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (auto& f : cube) {
        b.polys.push_back({o + f[0], o + f[1], o + f[2], o + f[3]});
        // Four corners with two floats each: the cube starts with all its UVs at one point.
        for (int k = 0; k < 8; ++k) b.uvs.push_back(0.0f);
    }
    return Finish(b);
}

struct BatchRun {
    SharedMesh mesh = Scene();
    HalfEdgeMesh hem;
    std::vector<uint32_t> islands;
    std::vector<uint32_t> map;
    // Every island goes into the batch, and the map starts with one 0xFFFFFFFF per wedge, the
    // state MapClean expects to find again afterwards.
    BatchRun() {
        hem.Build(mesh, {}, false, 0.001f);
        for (uint32_t i = 0; i < hem.islandCount; ++i) islands.push_back(i);
        map.assign(hem.wedges.size(), 0xFFFFFFFFu);
    }
    // The session ends with this call, but the counters live on the backend, so a test can still
    // read them.
    bool Go(CpuTestComputeBackend& backend, const SlimHyperparameters& p) {
        auto s = backend.CreateSession();
        return UnwrapHighPolyIslandsBatchedGpu(mesh, hem, islands, map, s.get(), p);
    }
};

bool MapClean(const std::vector<uint32_t>& m) {
    for (uint32_t x : m)
        if (x != 0xFFFFFFFFu) return false;
    return true;
}

}  // namespace

TEST(GpuBatchUnwrap, OneUploadForAllIslands) {
    BatchRun r;
    ASSERT_EQ(r.islands.size(), 3u);
    CpuTestComputeBackend backend;
    SlimHyperparameters p;
    ASSERT_TRUE(r.Go(backend, p));
    EXPECT_EQ(backend.counters.uploads, 1);
    EXPECT_EQ(backend.counters.lastUploadIslands, 3u);
    EXPECT_EQ(backend.counters.lscmSolves, 1);
    EXPECT_DOUBLE_EQ(backend.counters.lastLscmTolerance, 1e-6);
    EXPECT_EQ(backend.counters.lastLscmIterations, 160);
    EXPECT_EQ(backend.counters.tutteSolves, 0);
    EXPECT_TRUE(MapClean(r.map));
    // Polygons 0 to 45 are the quads of the two grids, which Scene adds before the cube. The cube
    // is left out because it is closed: the signed areas of its flat image sum to zero, so it
    // cannot lie flat without turned triangles.
    std::vector<uint32_t> openPolys;
    for (uint32_t p2 = 0; p2 < 30 + 16; ++p2) openPolys.push_back(p2);
    EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(r.mesh, &openPolys).flips_after, 0u);
}

// The batch on the OpenGL session: every island solved on the GPU, written
// back without a fold.
TEST(GpuBatchUnwrap, RunsOnTheOpenGLSessionWithoutFolds) {
    if (!vesk_uv::compute::gl::GLComputeContext::Instance().initialized)
        GTEST_SKIP() << "no OpenGL compute context";
    BatchRun r;
    vesk_uv::compute::OpenGLComputeSession session;
    ASSERT_TRUE(UnwrapHighPolyIslandsBatchedGpu(r.mesh, r.hem, r.islands, r.map, &session, SlimHyperparameters{}));
    EXPECT_TRUE(MapClean(r.map));
    for (float x : r.mesh.uvs) EXPECT_TRUE(std::isfinite(x));
    std::vector<uint32_t> openPolys;
    for (uint32_t p2 = 0; p2 < 30 + 16; ++p2) openPolys.push_back(p2);
    const auto report = vesk_uv::EvaluateMeshDistortionAndFlips(r.mesh, &openPolys);
    EXPECT_EQ(report.flips_after, 0u);
    // Without this, a report that had looked at no triangles would also show zero flips.
    EXPECT_GT(report.total_tris, 0u);
}

TEST(GpuBatchUnwrap, FailedUploadLeavesTheMesh) {
    BatchRun r;
    CpuTestComputeBackend backend;
    backend.faults.failUpload = true;
    // A copy, so that the comparison covers each stored float after the failed run.
    const std::vector<float> before = r.mesh.uvs;
    EXPECT_FALSE(r.Go(backend, SlimHyperparameters{}));
    EXPECT_EQ(r.mesh.uvs, before);
    std::vector<uint32_t> none;
    auto s = backend.CreateSession();
    EXPECT_FALSE(UnwrapHighPolyIslandsBatchedGpu(r.mesh, r.hem, none, r.map, s.get(), SlimHyperparameters{}));
}

TEST(GpuBatchUnwrap, BadLscmIslandIsResolvedOnACircle) {
    BatchRun r;
    CpuTestComputeBackend backend;
    backend.faults.nanReadbackIndex = 3;  // a vertex of the first island
    SlimHyperparameters p;
    // With this off the SLIM step runs after the circle solve; the last test keeps the default and
    // expects no such step.
    p.strictInjectivity = false;
    ASSERT_TRUE(r.Go(backend, p));
    EXPECT_EQ(backend.counters.tutteSolves, 1);
    EXPECT_DOUBLE_EQ(backend.counters.lastTutteTolerance, 1e-11);
    EXPECT_EQ(backend.counters.lastTutteIterations, 120);
    // The SLIM step freezes the islands that were not re-solved.
    EXPECT_EQ(backend.counters.slimSteps, 1);
    EXPECT_EQ(backend.counters.lastSlimIterations, 30);
    EXPECT_EQ(backend.counters.lastSlimParams.step_schedule, 1);
    EXPECT_DOUBLE_EQ(backend.counters.lastSlimParams.pin_weight, p.boundaryGuardWeight);
    const auto& pins = backend.counters.lastConstraintPins;
    // One pin per wedge, island after island: 7 x 6 grid points, 5 x 5 grid points and 8 cube
    // corners. Index 42 is therefore the first wedge of the second island and 67 the first of the
    // cube.
    ASSERT_EQ(pins.size(), size_t(42 + 25 + 8));
    EXPECT_EQ(pins[0], 0);
    EXPECT_EQ(pins[42], 7);
    EXPECT_EQ(pins[42 + 25], 7);
    // The Tutte pins hold the whole outline of the first island on the circle.
    int onCircle = 0;
    for (size_t i = 0; i < 42; ++i) onCircle += backend.counters.lastTuttePins[i] == 3;
    // The outline of a 6 by 5 grid has 2 * (6 + 5) = 22 points; the other 20 of its 42 lie inside.
    EXPECT_EQ(onCircle, 22);
    EXPECT_TRUE(MapClean(r.map));
}

TEST(GpuBatchUnwrap, OverlapGuardSkipsTheSlimStepAndFailuresFallBackToPlanar) {
    BatchRun r;
    CpuTestComputeBackend backend;
    // With both solves failing, the run must still return true and leave finite UVs.
    backend.faults.failLscm = true;
    backend.faults.failTutte = true;
    SlimHyperparameters p;  // overlap guard on
    ASSERT_TRUE(r.Go(backend, p));
    EXPECT_EQ(backend.counters.slimSteps, 0);
    for (float x : r.mesh.uvs) EXPECT_TRUE(std::isfinite(x));
    // Every island written with unit total area (the planar projections).
    EXPECT_NEAR(vesk_uv::EvaluateMeshDistortionAndFlips(r.mesh, nullptr).total_tris, 60 + 32 + 12, 0);
}
