// Narrow work of a thread whose team keeps its size, on kept helpers.
#include <gtest/gtest.h>

#include <omp.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/base/narrow_team.h"

using vesk_uv::KeepThisThreadsTeam;
using vesk_uv::RunNarrow;

namespace {

std::set<std::string> ProcessThreads() {
    std::set<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
    return ids;
}

// Where work() ran and at what width its teams were.
struct Seen {
    std::thread::id where;
    int width = 0;
    int team = 0;
};

Seen RunAndSee(int width) {
    Seen seen;
    RunNarrow(width, [&] {
        seen.where = std::this_thread::get_id();
        seen.width = omp_get_max_threads();
#pragma omp parallel num_threads(width)
        {
#pragma omp single
            seen.team = omp_get_num_threads();
        }
    });
    return seen;
}

}  // namespace

// A marked thread of six hands work of a width it kept a helper for to
// that helper, whose team is of that width; other widths, and work asked
// for inside a team, run where they are asked. Narrow work and full teams
// in turn then neither end nor make a thread.
TEST(NarrowTeam, AMarkedThreadsNarrowWorkRunsOnItsHelperAndItsTeamKeepsItsThreads) {
    std::thread marked([] {
        omp_set_num_threads(6);
        KeepThisThreadsTeam({2, 3, 6, 9});
        ASSERT_TRUE(vesk_uv::ThisThreadKeepsItsTeam());
        const std::thread::id here = std::this_thread::get_id();
        for (int width : {2, 3}) {
            const Seen s = RunAndSee(width);
            EXPECT_NE(s.where, here) << width;
            EXPECT_EQ(s.width, width);
            EXPECT_EQ(s.team, width);
        }
        for (int width : {4, 6}) {
            const Seen s = RunAndSee(width);
            EXPECT_EQ(s.where, here) << width;
            EXPECT_EQ(s.team, width);
        }
        bool insideHere = false;
#pragma omp parallel num_threads(2)
        {
#pragma omp master
            RunNarrow(3, [&] { insideHere = std::this_thread::get_id() == here; });
        }
        EXPECT_TRUE(insideHere);
        // The full team once more (the width-4 work cut it), then rounds of
        // narrow work and full teams: no thread is new afterwards.
#pragma omp parallel num_threads(6)
        {
            [[maybe_unused]] volatile int member = omp_get_thread_num();
        }
        const std::set<std::string> before = ProcessThreads();
        for (int round = 0; round < 5; ++round) {
            RunAndSee(3);
            RunAndSee(2);
#pragma omp parallel num_threads(6)
            {
                [[maybe_unused]] volatile int member = omp_get_thread_num();
            }
        }
        size_t made = 0;
        for (const std::string& id : ProcessThreads()) made += before.count(id) == 0;
        EXPECT_EQ(made, 0u);
    });
    marked.join();
}

// A failure raised by the work comes back to the caller; an unmarked
// thread runs its narrow work itself.
TEST(NarrowTeam, AFailureComesBackAndAnUnmarkedThreadRunsItsOwnWork) {
    std::thread marked([] {
        omp_set_num_threads(4);
        KeepThisThreadsTeam({2});
        EXPECT_THROW(RunNarrow(2, [] { throw std::runtime_error("no"); }), std::runtime_error);
        // The helper goes on after a failure.
        EXPECT_EQ(RunAndSee(2).team, 2);
    });
    marked.join();
    EXPECT_FALSE(vesk_uv::ThisThreadKeepsItsTeam());
    const Seen s = RunAndSee(2);
    EXPECT_EQ(s.where, std::this_thread::get_id());
    EXPECT_EQ(s.team, 2);
}
