#pragma once
// A long call that cannot look for a stop itself (a polygon union of a
// whole island, a sparse factorisation) run so that its caller still can:
// the call runs on a helper thread while the caller waits and asks `stop`
// every few milliseconds. Once `stop` says so the caller returns at once
// and leaves the helper to finish on its own and drop its result, so the
// work must own everything it touches (capture by value or by move). The
// result is the call's own whenever it is returned: the helper changes
// where it runs, never what it computes.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk_uv {

// The work's result, or nothing when `stop` ended the wait first. Without a
// thread to be had, the work runs on the calling thread.
template <class Result, class Work, class Stop>
std::optional<Result> RunUnlessStopped(Work work, Stop&& stop) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        std::exception_ptr error;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    auto job = std::make_shared<Work>(std::move(work));
    std::thread helper;
    try {
        helper = std::thread([state, job] {
            std::optional<Result> r;
            std::exception_ptr error;
            try {
                r.emplace((*job)());
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = std::move(r);
            state->error = error;
            state->finished = true;
            state->done.notify_all();
        });
    } catch (const std::system_error&) {
        return std::optional<Result>((*job)());
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (state->done.wait_for(lock, std::chrono::milliseconds(4), [&] { return state->finished; })) {
            std::optional<Result> out = std::move(state->result);
            const std::exception_ptr error = state->error;
            lock.unlock();
            helper.join();
            // A failure of the work is the caller's, as if it ran here.
            if (error) std::rethrow_exception(error);
            return out;
        }
        lock.unlock();
        const bool stopping = stop();
        lock.lock();
        if (stopping && !state->finished) {
            lock.unlock();
            helper.detach();
            return std::nullopt;
        }
    }
}

}  // namespace vesk_uv
