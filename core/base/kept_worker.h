#pragma once
// A thread kept for a caller's work, one piece at a time: the caller hands
// it work and later waits for it. Its OpenMP pool stays with it from one
// piece to the next: a thread started for each piece makes its team's
// threads anew and, when it ends, waits for them to end and unmaps their
// stacks (several milliseconds after a million-quad upload's work was
// done), and a thread that keeps its team's size must not have it cut
// (narrow_team.h).

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

#include "core/base/carried_job.h"

namespace vesk_uv {

class KeptWorker {
public:
    KeptWorker() = default;
    KeptWorker(const KeptWorker&) = delete;
    KeptWorker& operator=(const KeptWorker&) = delete;
    // Kept for the life of the process: its thread waits for work until the
    // process ends, and a pool's threads that the runtime still holds at exit
    // are not waited for.
    ~KeptWorker() = default;

    // Starts the thread, which runs `first` (if any) before it takes work;
    // returns once `first` has run. False when no thread could be started.
    bool Start(const std::function<void()>& first = {});
    // Hands `work` to the thread, to run at `width` OpenMP threads for the
    // calling thread's job (carried_job.h). `work` lives until Wait returns.
    void Post(int width, const std::function<void()>& work);
    // Waits for the work posted last; the failure it raised, if any.
    std::exception_ptr Wait();

private:
    void Loop(const std::function<void()>* first);

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    const std::function<void()>* job_ = nullptr;
    CarriedJob carried_;
    int width_ = 1;
    bool started_ = false;
    bool done_ = true;
    std::exception_ptr failure_;
};

}  // namespace vesk_uv
