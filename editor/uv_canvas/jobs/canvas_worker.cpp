// The canvas's own worker thread.
#include "editor/uv_canvas/jobs/canvas_worker.h"

#include <exception>
#include <system_error>
#include <utility>

CanvasWorker::~CanvasWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_release);
        queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool CanvasWorker::Post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.load(std::memory_order_acquire)) return false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    queue_.push_back(std::move(task));
    wake_.notify_one();
    return true;
}

size_t CanvasWorker::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + running_;
}

void CanvasWorker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_.load(std::memory_order_acquire) || !queue_.empty(); });
        if (stop_.load(std::memory_order_acquire)) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        // A task that runs out of memory ends; the worker and the window go on.
        try {
            task(stop_);
        } catch (const std::exception&) {
        }
        // What the task held (a dropped room, a snapshot) is let go here,
        // off the UI thread.
        task = nullptr;
        lock.lock();
        --running_;
    }
}
