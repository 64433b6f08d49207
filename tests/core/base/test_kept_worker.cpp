// A kept worker runs each piece of work on its one thread, at the width it
// was handed, for the poster's job, and hands a failure back; its team's
// threads stay from one piece to the next.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/base/carried_job.h"
#include "core/base/kept_worker.h"

namespace {

size_t ProcessThreads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(KeptWorker, RunsEachPieceOnItsThreadAtItsWidthForThePostersJob) {
    static vesk_uv::KeptWorker* worker = new vesk_uv::KeptWorker;
    bool firstRan = false;
    ASSERT_TRUE(worker->Start([&] { firstRan = true; }));
    EXPECT_TRUE(firstRan);
    const std::atomic<bool> flag{false};
    const vesk_uv::ScopedJob job(vesk_uv::CarriedJob{&flag});
    std::thread::id where;
    size_t threadsAfterFirst = 0;
    for (const int width : {3, 3, 2}) {
        SCOPED_TRACE(width);
        int seenWidth = 0, team = 0;
        const std::atomic<bool>* seenFlag = nullptr;
        std::thread::id ranOn;
        const std::function<void()> work = [&] {
            ranOn = std::this_thread::get_id();
            seenWidth = omp_get_max_threads();
            seenFlag = vesk_uv::CurrentJob().cancel;
#pragma omp parallel
            {
#pragma omp single
                team = omp_get_num_threads();
            }
        };
        worker->Post(width, work);
        EXPECT_EQ(worker->Wait(), nullptr);
        EXPECT_NE(ranOn, std::this_thread::get_id());
        if (where == std::thread::id()) where = ranOn;
        EXPECT_EQ(ranOn, where);
        EXPECT_EQ(seenWidth, width);
        EXPECT_EQ(team, width);
        EXPECT_EQ(seenFlag, &flag);
        // The team's threads, once made, are kept for a team as wide.
        if (threadsAfterFirst == 0) {
            threadsAfterFirst = ProcessThreads();
        } else if (width == 3) {
            EXPECT_EQ(ProcessThreads(), threadsAfterFirst);
        }
    }
    const std::function<void()> failing = [] { throw std::runtime_error("work failed"); };
    worker->Post(1, failing);
    const std::exception_ptr failure = worker->Wait();
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
    // A failure is handed back once; the worker takes the next piece.
    EXPECT_EQ(worker->Wait(), nullptr);
    bool ran = false;
    const std::function<void()> next = [&] { ran = true; };
    worker->Post(1, next);
    EXPECT_EQ(worker->Wait(), nullptr);
    EXPECT_TRUE(ran);
}

}  // namespace
