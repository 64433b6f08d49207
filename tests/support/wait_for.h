#pragma once
// A test's wait for another thread's work: a guard against a hang, not a
// measure of time.
#include <chrono>
#include <thread>

namespace plyra::test {

// Waits until `pred` holds or `limit` passes; true when it holds.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace plyra::test
