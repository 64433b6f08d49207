// A relax worker below the program's other threads: the worker itself and
// every thread that works for it (its team, threads it or its team start
// later, their teams), for the worker's life, only when the worker is
// asked to.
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

TEST(RelaxTeam, AJobBelowTheFrameTakesItsTeamAndEveryThreadItStartsLater) {
    std::vector<int> before, after, laneTeam, teamsThread;
    int measured = -1;
    std::thread([&] {
        omp_set_dynamic(0);
        omp_set_num_threads(4);
        // The team is open before the step: it steps down too.
        before = StepsByThread(4);
        StepTheJobBelowTheFrame();
        measured = JobStepsBelowTheFrame();
        after = StepsByThread(4);
        // A lane's thread started by the job, and the team it opens.
        std::thread([&] { laneTeam = StepsByThread(3); }).join();
        // A thread one of the team's threads starts.
        teamsThread.assign(4, -1);
#pragma omp parallel num_threads(4)
        {
            const size_t t = size_t(omp_get_thread_num());
            std::thread([&, t] { teamsThread[t] = plyra::platform::CallingThreadPriorityStepsBelow(); }).join();
        }
    }).join();
    const int k = kJobStepsBelowTheFrame;
    EXPECT_EQ(before, std::vector<int>(4, 0));
    EXPECT_EQ(after, std::vector<int>(4, k));
    EXPECT_EQ(laneTeam, std::vector<int>(3, k));
    EXPECT_EQ(teamsThread, std::vector<int>(4, k));
    EXPECT_EQ(measured, k);
    // The team of another thread is untouched.
    std::vector<int> other;
    std::thread([&] {
        omp_set_num_threads(4);
        other = StepsByThread(4);
    }).join();
    EXPECT_EQ(other, std::vector<int>(4, 0));
    EXPECT_EQ(plyra::platform::CallingThreadPriorityStepsBelow(), 0);
}

TEST(RelaxTeam, AWorkerStepsDownOnlyWhenAsked) {
    // A worker with nothing to relax still starts its thread and team.
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        RelaxWorker worker;
        RelaxWorker::Setup setup;
        setup.team_below_frames = asked;
        ASSERT_TRUE(worker.Start(std::move(setup)));
        for (int i = 0; i < 60000 && worker.StepsBelow() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(worker.StepsBelow(), asked ? kJobStepsBelowTheFrame : 0);
        worker.Join();
    }
    EXPECT_EQ(plyra::platform::CallingThreadPriorityStepsBelow(), 0);
}

}  // namespace
