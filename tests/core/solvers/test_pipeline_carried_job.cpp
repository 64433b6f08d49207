// The automatic pipeline hands its islands to teams of threads all the way
// down (the flattening, the checks and mends, the cuts, the relax, the
// packs): every team member that looks for the cancel must hold the job's
// flag, or a cancel would leave it working to the end of its share. Run
// under a flag that is never raised, no member of an OpenMP team looks for
// the cancel without a job.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <string>

#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/selection/selection_state.h"
#include "tests/support/hard_meshes.h"
#include "tests/support/pipeline_stages.h"

namespace {

struct MeshCase {
    const char* name;
    SharedMesh (*make)();
};

const MeshCase kMeshes[] = {
    {"many components", [] { return plyra::test::MakeManyComponents(24); }},
    {"genus six slab", [] { return plyra::test::MakeGenusSixSlab(); }},
    {"self-overlapping limb", [] { return plyra::test::MakeSelfOverlappingLimb(); }},
};

TEST(PipelineCarriedJob, EveryTeamMemberThatLooksForTheCancelHoldsTheJobsFlag) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "OpenMP teams; the runtime is not instrumented";
#endif
    const vesk_uv::ScopedOmpWidth width(4);
    for (const MeshCase& mc : kMeshes) {
        SharedMesh mesh = mc.make();
        SelectionState selection;
        std::atomic<bool> cancel{false};
        vesk_uv::pipeline::CommandHooks hooks;
        hooks.cancel = &cancel;
        plyra::pipeline::PipelineSettings settings;
        settings.packTimeLimitSec = 0.5f;
        vesk_uv::compute::WatchUncarriedCancelLooks(true);
        std::string error;
        vesk_uv::pipeline::CommandReport report;
        const plyra::pipeline::StageEnd seams =
            plyra::pipeline::RunAutoSeamStage(mesh, selection, settings, hooks, &report, &error);
        const uint64_t afterSeams = vesk_uv::compute::UncarriedCancelLooks();
        vesk_uv::packing::PackResult pack;
        const plyra::pipeline::StageEnd packed = plyra::pipeline::RunFinalPackStage(
            mesh, selection, settings, &cancel, &pack, &error);
        const uint64_t afterPack = vesk_uv::compute::UncarriedCancelLooks();
        vesk_uv::compute::WatchUncarriedCancelLooks(false);
        EXPECT_EQ(seams, plyra::pipeline::StageEnd::Done) << mc.name << ": " << error;
        EXPECT_EQ(packed, plyra::pipeline::StageEnd::Done) << mc.name << ": " << error;
        EXPECT_EQ(afterSeams, 0u) << mc.name << ": seams and unwrap";
        EXPECT_EQ(afterPack - afterSeams, 0u) << mc.name << ": final pack";
    }
}

// The watch itself: a plain team's members look without the job, a team
// opened through JobParallel carries it.
TEST(PipelineCarriedJob, TheWatchCountsPlainTeamsOnly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "OpenMP teams; the runtime is not instrumented";
#endif
    std::atomic<bool> cancel{false};
    const vesk_uv::compute::ScopedComputeCancel scope(&cancel);
    vesk_uv::compute::WatchUncarriedCancelLooks(true);
    std::atomic<int> members{0};
    vesk_uv::JobParallel(4, true, [&] {
        members.fetch_add(1);
        (void)vesk_uv::compute::ComputeCancelRequested();
    });
    const uint64_t carried = vesk_uv::compute::UncarriedCancelLooks();
    std::atomic<int> plainMembers{0};
#pragma omp parallel num_threads(4)
    {
        plainMembers.fetch_add(1);
        (void)vesk_uv::compute::ComputeCancelRequested();
    }
    const uint64_t plain = vesk_uv::compute::UncarriedCancelLooks();
    vesk_uv::compute::WatchUncarriedCancelLooks(false);
    EXPECT_EQ(carried, 0u);
    if (plainMembers.load() > 1) {
        EXPECT_EQ(plain, uint64_t(plainMembers.load() - 1));
    }
}

}  // namespace
