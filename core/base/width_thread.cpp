#include "core/base/width_thread.h"

#include "core/base/carried_job.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

namespace vesk_uv {

namespace {

std::atomic<ThreadRoomCheck> g_room_check{nullptr};

// Starts are judged one at a time, each after the last one's team exists:
// two lanes judged against the same free room would both fit and then
// together not.
std::mutex g_start_mutex;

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
    const int team = std::max(width, 1);
    const std::lock_guard<std::mutex> lock(g_start_mutex);
    // The thread and the team it opens: near a memory limit the runtime
    // could not make the team and would end the process.
    if (!ThreadRoomFor(team + 1)) return false;
    failure_ = nullptr;
    // The team is made before Start returns, while the room just judged is
    // still there: made later, by the job's first parallel region, it could
    // find that room taken by what the other lanes allocated meanwhile. The
    // runtime keeps a thread's team for its later regions.
    std::promise<void> teamReady;
    std::future<void> ready = teamReady.get_future();
    // The helper works for the starting thread's job.
    const CarriedJob carried = CurrentJob();
    try {
        thread_ = std::thread([this, team, carried, teamReady = std::move(teamReady), job = std::move(job)]() mutable {
            const ScopedJob forJob(carried);
            omp_set_num_threads(team);
            if (team > 1) {
                // A region with work in it (an empty one may be left out),
                // each thread's on its own stack.
#pragma omp parallel num_threads(team)
                {
                    [[maybe_unused]] volatile int member = omp_get_thread_num();
                }
            }
            teamReady.set_value();
            try {
                job();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    // A thread of one makes no team: its stack, all the room it takes, is
    // there once it is created. The caller goes on without waiting for it
    // to run: a barrier's six helpers, started one after the other, each
    // waited for on a busy machine, held its first step up to 4 ms.
    if (team > 1) ready.wait();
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
