#include "core/base/width_thread.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace vesk_uv {

namespace {

std::atomic<ThreadRoomCheck> g_room_check{nullptr};

}  // namespace

void SetThreadRoomCheck(ThreadRoomCheck check) { g_room_check.store(check); }

bool ThreadRoomFor(int threads) {
    const ThreadRoomCheck check = g_room_check.load();
    return check == nullptr || check(std::max(threads, 1));
}

ScopedOmpWidth::ScopedOmpWidth(int threads) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(std::max(threads, 1));
}

ScopedOmpWidth::~ScopedOmpWidth() { omp_set_num_threads(saved_); }

WidthThread::~WidthThread() {
    if (thread_.joinable()) thread_.join();
}

bool WidthThread::Start(int width, std::function<void()> job) {
    if (thread_.joinable()) return false;
    // The thread and the team it opens: near a memory limit the runtime
    // could not make the team and would end the process.
    if (!ThreadRoomFor(std::max(width, 1) + 1)) return false;
    failure_ = nullptr;
    try {
        thread_ = std::thread([this, width, job = std::move(job)] {
            omp_set_num_threads(std::max(width, 1));
            try {
                job();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WidthThread::Join() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

bool RunAlongside(int width, const std::function<void()>& work, const std::function<void()>& here) {
    WidthThread worker;
    if (!worker.Start(width, [&work] { work(); })) return false;
    here();
    worker.Join();
    return true;
}

}  // namespace vesk_uv
