// A relax worker's team below the program's other threads: every thread of
// the team but the one that leads it, for the team's life, only when the
// worker is asked to.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "editor/uv_canvas/jobs/job_thread_team.h"
#include "editor/uv_canvas/jobs/relax_worker.h"
#include "platform/platform_thread_priority.h"

namespace {

// Each thread's steps below the others in a parallel region of `team`
// threads on the calling thread, by thread number.
std::vector<int> StepsByThread(int team) {
    std::vector<int> steps(size_t(team), -1);
#pragma omp parallel num_threads(team)
    steps[size_t(omp_get_thread_num())] = plyra::platform::CallingThreadPriorityStepsBelow();
    return steps;
}

TEST(RelaxTeam, TheTeamStepsBelowTheFrameAndItsLeaderKeepsItsPlace) {
    std::vector<int> before, after, later;
    int measured = -1;
    std::thread([&] {
        omp_set_dynamic(0);
        omp_set_num_threads(4);
        before = StepsByThread(4);
        StepTheTeamBelowTheFrame();
        measured = TeamStepsBelowTheFrame();
        after = StepsByThread(4);
        // The runtime keeps the team from region to region.
        later = StepsByThread(4);
    }).join();
    EXPECT_EQ(before, std::vector<int>(4, 0));
    const std::vector<int> below{0, kTeamStepsBelowTheFrame, kTeamStepsBelowTheFrame, kTeamStepsBelowTheFrame};
    EXPECT_EQ(after, below);
    EXPECT_EQ(later, below);
    EXPECT_EQ(measured, kTeamStepsBelowTheFrame);
    // The team of another thread is untouched.
    std::vector<int> other;
    std::thread([&] {
        omp_set_num_threads(4);
        other = StepsByThread(4);
    }).join();
    EXPECT_EQ(other, std::vector<int>(4, 0));
    EXPECT_EQ(plyra::platform::CallingThreadPriorityStepsBelow(), 0);
}

TEST(RelaxTeam, AWorkersTeamStepsDownOnlyWhenAsked) {
    // A worker with nothing to relax still starts its thread and team.
    int machine = 0;
    std::thread([&] { machine = omp_get_max_threads(); }).join();
    const bool hasTeam = machine > 2;  // the worker leaves the UI thread a core
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        RelaxWorker worker;
        RelaxWorker::Setup setup;
        setup.team_below_frames = asked;
        ASSERT_TRUE(worker.Start(std::move(setup)));
        for (int i = 0; i < 60000 && worker.TeamStepsBelow() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(worker.TeamStepsBelow(), asked && hasTeam ? kTeamStepsBelowTheFrame : 0);
        worker.Join();
    }
    EXPECT_EQ(plyra::platform::CallingThreadPriorityStepsBelow(), 0);
}

}  // namespace
