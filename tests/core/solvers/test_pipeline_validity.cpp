// The automatic pipeline (seams, unwrap with its relax and draft pack, final
// pack) judged by the independent layout judge, with every algorithm, on
// generated hard cases that once came back broken: a non-manifold fan, a
// genus-6 surface, 44 components, a quad mesh with a non-manifold edge, a
// limb that laps itself when flattened, a polygon with a hole bridged into
// it. The count of invalid islands the
// unwrap reports is the judge's, and the result does not depend on the
// thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>

#include "tests/core/solvers/pipeline_validity_run.h"
#include "tests/support/hard_meshes.h"

using namespace plyra::test;

namespace {

TEST(PipelineValidity, NonManifoldFan) { ExpectValid(MakeNonManifoldFan(), "non-manifold fan"); }

TEST(PipelineValidity, GenusSixSurface) { ExpectValid(MakeGenusSixSlab(), "genus 6"); }

TEST(PipelineValidity, FortyFourComponents) { ExpectValid(MakeManyComponents(44), "44 components"); }

TEST(PipelineValidity, QuadMeshWithNonManifoldEdge) {
    ExpectValid(MakeQuadMeshWithNonManifoldEdge(), "quad mesh with a non-manifold edge");
}

TEST(PipelineValidity, LimbThatLapsItself) { ExpectValid(MakeSelfOverlappingLimb(), "self-lapping limb"); }

// A chart that is no disc though it has one face: the polygon meets itself
// along the bridge into its hole.
TEST(PipelineValidity, PolygonWithABridgedHole) { ExpectValid(MakeBridgedHolePolygon(), "bridged hole"); }

// The guarantee's cuts run in island order and the repairs each on their own
// island: one thread or four, the same seams and the same bits.
TEST(PipelineValidity, RepairsDoNotDependOnTheThreadCount) {
    const int threads = omp_get_max_threads();
    const SharedMesh mesh = MakeGenusSixSlab();
    omp_set_num_threads(1);
    const PipelineRun one = RunPipeline(mesh, AlgorithmMode::ZidarOZU, false);
    omp_set_num_threads(4);
    const PipelineRun four = RunPipeline(mesh, AlgorithmMode::ZidarOZU, false);
    omp_set_num_threads(threads);
    ASSERT_TRUE(one.error.empty() && four.error.empty());
    EXPECT_GT(one.unwrap.repairedIslands + one.unwrap.cutIslands, 0u);
    EXPECT_EQ(one.seams, four.seams);
    ASSERT_EQ(one.unwrapUvs.size(), four.unwrapUvs.size());
    EXPECT_EQ(std::memcmp(one.unwrapUvs.data(), four.unwrapUvs.data(), one.unwrapUvs.size() * sizeof(float)), 0);
}

}  // namespace
