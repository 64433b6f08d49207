#pragma once
// The cancel probe of the benches: sets a job's cancel flag once a delay has
// passed since the probe started, so that a bench can tell how long the job
// took to return after it (the figure a user feels as the lag of Esc).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plyra::bench {

class CancelProbe {
public:
    // A negative delay never fires.
    CancelProbe(std::atomic<bool>* flag, double afterMs);
    ~CancelProbe();
    CancelProbe(const CancelProbe&) = delete;
    CancelProbe& operator=(const CancelProbe&) = delete;

    // Ends the wait; the flag is left as it is.
    void Stop();
    bool Fired() const { return fired_.load(); }
    // NowMs() when the flag was set (0 when it was not).
    double FiredAtMs() const { return firedAt_.load(); }

private:
    std::atomic<bool>* flag_;
    std::atomic<bool> fired_{false};
    std::atomic<double> firedAt_{0.0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace plyra::bench
