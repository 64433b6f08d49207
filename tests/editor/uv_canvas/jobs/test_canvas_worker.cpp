// The canvas's own worker: tasks run in the order posted, over what they own;
// tearing the worker down raises the stop flag its tasks look at and joins,
// so nothing a task does outlives it; and storage made ready for a later
// undo step stops being made once it is no longer wanted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/history/undo_manager.h"
#include "editor/uv_canvas/jobs/canvas_worker.h"

namespace {

bool WaitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

}  // namespace

TEST(CanvasWorker, TasksRunInTheOrderPosted) {
    std::vector<int> order;
    std::mutex m;
    std::atomic<bool> last{false};
    {
        CanvasWorker w;
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(w.Post([&, i](const std::atomic<bool>&) {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(i);
                if (i == 19) last.store(true);
            }));
        ASSERT_TRUE(WaitFor(last));
    }
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[size_t(i)], i);
}

// A task that would run until told to stop ends with the worker: the
// destructor returns only once it has, and a task queued behind it never
// starts.
TEST(CanvasWorker, TearingDownStopsTheRunningTaskAndJoinsIt) {
    std::atomic<bool> started{false}, ended{false}, second{false};
    {
        CanvasWorker w;
        ASSERT_TRUE(w.Post([&](const std::atomic<bool>& stop) {
            started.store(true);
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ended.store(true);
        }));
        ASSERT_TRUE(w.Post([&](const std::atomic<bool>&) { second.store(true); }));
        ASSERT_TRUE(WaitFor(started));
        EXPECT_EQ(w.Pending(), 2u);
    }
    EXPECT_TRUE(ended.load()) << "the destructor returned before its task ended";
    EXPECT_FALSE(second.load());
}

// A task that runs out of memory ends; the next one still runs.
TEST(CanvasWorker, AFailedTaskLeavesTheWorkerRunning) {
    std::atomic<bool> next{false};
    CanvasWorker w;
    ASSERT_TRUE(w.Post([](const std::atomic<bool>&) { throw std::bad_alloc(); }));
    ASSERT_TRUE(w.Post([&](const std::atomic<bool>&) { next.store(true); }));
    EXPECT_TRUE(WaitFor(next));
}

// The room is sized and written piece by piece, and gives up at the first
// look once it is told to stop; a stop part-way leaves it short.
TEST(UndoRoom, PreparedArraysStopWhenNoLongerWanted) {
    struct Case {
        const char* name;
        int stop_after;  // looks that say go on; < 0: never stop
        bool made;
    };
    const Case cases[] = {{"never stopped", -1, true}, {"stopped at once", 0, false}, {"stopped part-way", 3, false}};
    const size_t uv_floats = size_t(3) << 20, seam_bytes = size_t(1) << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndoState room;
        int looks = 0;
        const bool made = UndoManager::PrepareArrays(room, uv_floats, seam_bytes,
                                                     [&] { return looks++ >= c.stop_after && c.stop_after >= 0; });
        EXPECT_EQ(made, c.made);
        if (made) {
            EXPECT_EQ(room.uvs.size(), uv_floats);
            EXPECT_EQ(room.seams.size(), seam_bytes);
            EXPECT_GT(looks, 0);
        } else {
            EXPECT_LT(room.uvs.size() + room.seams.size(), uv_floats + seam_bytes);
        }
    }
}
