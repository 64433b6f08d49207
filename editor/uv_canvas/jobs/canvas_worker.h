#pragma once
// A thread the canvas owns for small work it hands off so that a frame need
// not do it: tasks run one after another, each over data it owns (a
// snapshot, storage of its own), never the document. The UI thread posts
// and polls; it never waits on a task. Each task is given a stop flag,
// raised when the worker is torn down, which it looks at between pieces of
// its work; the destructor raises it and joins, so no task outlives its
// canvas or the process's exit.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CanvasWorker {
public:
    using Task = std::function<void(const std::atomic<bool>& stop)>;

    CanvasWorker() = default;
    ~CanvasWorker();
    CanvasWorker(const CanvasWorker&) = delete;
    CanvasWorker& operator=(const CanvasWorker&) = delete;

    // Queues the task, starting the thread on first use. False when no
    // thread can be had: the task is dropped and the caller does the work
    // its own way.
    bool Post(Task task);
    // Tasks queued or running (for tests).
    size_t Pending() const;

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    size_t running_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
