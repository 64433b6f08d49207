#pragma once
// Waiting for and holding back the UV editor's background work in tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/uv_canvas.h"

namespace plyra::test {

inline void WaitJobDone(UVCanvas& c) {
    for (int i = 0; i < 60000 && !JobsOf(c).job.job_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(JobsOf(c).job.job_done.load());
}

// Runs frames (the pack's frame step) until the final pack's result was
// taken.
inline void RunPackFrames(UVCanvas& c) {
    for (int i = 0; i < 60000 && (JobsOf(c).pack.pack_running.load() || JobsOf(c).pack.pack_finished.load()); ++i) {
        c.TakeBackgroundPackResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.TakeBackgroundPackResults();
    ASSERT_FALSE(JobsOf(c).pack.pack_running.load());
    ASSERT_FALSE(JobsOf(c).pack.pack_finished.load());
}

// Holds the worker at its start until released.
struct WorkerGate {
    std::atomic<bool> open{false};
    void Install(UVCanvas& c) {
        JobsOf(c).job.job_worker_hook = [this] {
            while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
};

}  // namespace plyra::test
