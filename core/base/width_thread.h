#pragma once
// Work on a helper thread with an OpenMP team of a chosen width, beside
// the calling thread. A thread started with std::thread begins with the
// program's default team size, whatever the starting thread has set for
// itself, so the width is set again inside the new thread.

#include <exception>
#include <functional>
#include <thread>

namespace vesk_uv {

// The calling thread's OpenMP width for the scope's life (at least 1):
// every team opened meanwhile follows it.
class ScopedOmpWidth {
public:
    explicit ScopedOmpWidth(int threads);
    ~ScopedOmpWidth();
    ScopedOmpWidth(const ScopedOmpWidth&) = delete;
    ScopedOmpWidth& operator=(const ScopedOmpWidth&) = delete;

private:
    int saved_;
};

// Whether `threads` more threads fit in what the process may still take
// (their stacks count against its limits): the OpenMP runtime ends the
// process when it cannot make a team's thread, so a helper that would open
// a team is not started when they do not fit. None is set by default; the
// program's memory guard sets one.
using ThreadRoomCheck = bool (*)(int threads);
void SetThreadRoomCheck(ThreadRoomCheck check);
// Whether the check set (if any) lets `threads` more threads start.
bool ThreadRoomFor(int threads);

// One helper thread running a job at a given OpenMP width. A failure
// raised by the job is kept and raised again by Join; the destructor joins
// and drops it.
class WidthThread {
public:
    WidthThread() = default;
    // Fixed in place: the running job writes its failure into the object.
    WidthThread(const WidthThread&) = delete;
    WidthThread& operator=(const WidthThread&) = delete;
    ~WidthThread();

    // Starts `job` on a new thread with `width` threads (at least 1), working
    // for the calling thread's job (core/base/carried_job.h). False, with
    // `job` not run, when no thread can be started or the last job has not
    // been joined.
    bool Start(int width, std::function<void()> job);
    // Waits for the job; raises its failure, if any.
    void Join();

private:
    std::thread thread_;
    std::exception_ptr failure_;
};

// Runs `work` on a helper thread at `width` while this thread runs `here`;
// returns after both. A failure raised by `work` is raised again here.
// False, with neither run, when no thread can be started: the caller then
// does both its own way.
bool RunAlongside(int width, const std::function<void()>& work, const std::function<void()>& here);

}  // namespace vesk_uv
