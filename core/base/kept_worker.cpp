/*
 * Runs posted work on one detached thread that loops without end, handing each piece over through
 * fields guarded by one mutex. Post fills them and wakes the loop, which copies them out, runs the
 * work unlocked and then signals Wait. Post and Wait must alternate, since a second Post would
 * overwrite the slot.
 */
#include "core/base/kept_worker.h"

#include <omp.h>

#include <system_error>
#include <thread>
#include <utility>

namespace vesk_uv {

bool KeptWorker::Start(const std::function<void()>& first) {
    std::thread thread;
    try {
        thread = std::thread([this, &first] { Loop(&first); });
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The thread reads `first` through a reference, so returning earlier would leave it dangling.
    finished_.wait(lock, [this] { return started_; });
    thread.detach();
    return true;
}

void KeptWorker::Post(int width, const std::function<void()>& work) {
    const std::lock_guard<std::mutex> lock(mutex_);
    width_ = width;
    job_ = &work;
    carried_ = CurrentJob();
    done_ = false;
    wake_.notify_one();
}

std::exception_ptr KeptWorker::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
    // Emptied as it is taken, so a repeated Wait returns null at once.
    return std::exchange(failure_, nullptr);
}

void KeptWorker::Loop(const std::function<void()>* first) {
    // `first` belongs to Start's caller, which waits until it has run.
    if (*first) (*first)();
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    finished_.notify_one();
    for (;;) {
        wake_.wait(lock, [this] { return job_ != nullptr; });
        const std::function<void()>* job = job_;
        const CarriedJob carried = carried_;
        const int width = width_;
        lock.unlock();
        omp_set_num_threads(width);
        std::exception_ptr failure;
        try {
            const ScopedJob forJob(carried);
            (*job)();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // Cleared before the loop waits again, or the same work would run twice.
        job_ = nullptr;
        failure_ = failure;
        done_ = true;
        finished_.notify_one();
    }
}

}  // namespace vesk_uv
