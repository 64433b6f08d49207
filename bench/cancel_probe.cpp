/*
 * Runs a one-shot timer on its own thread: the constructor starts the wait, and Stop(), also
 * called by the destructor, ends it early and joins. The mutex makes stopping and firing exclude
 * each other.
 */
#include "bench/cancel_probe.h"

#include <chrono>

#include "bench/bench_registry.h"

namespace plyra::bench {

CancelProbe::CancelProbe(std::atomic<bool>* flag, double afterMs) : flag_(flag) {
    if (flag_ == nullptr || !(afterMs >= 0.0)) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(afterMs);
    thread_ = std::thread([this, until] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_until(lock, until, [this] { return stop_; })) return;
        // Time first, then fired_, so a reader that sees Fired() also finds the time.
        firedAt_.store(NowMs());
        fired_.store(true);
        flag_->store(true, std::memory_order_release);
    });
}

CancelProbe::~CancelProbe() { Stop(); }

void CancelProbe::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace plyra::bench
