#pragma once
// Peak resident memory stage by stage: each stage's peak is measured from
// a mark reset where it starts (the kernel keeps one peak per process), so
// a stage that frees what the one before it built shows its own need.
// Beside it, the process's CPU time from each stage's start to its end: over
// the stage's wall time, the threads it kept busy (spinning included).
// Stage changes may be reported from any thread.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_system.h"

namespace plyra::bench {

class StagePeaks {
public:
    StagePeaks() {
        plyra::platform::ResetPeakResident();
        plyra::platform::ResidentMemory m;
        plyra::platform::QueryResidentMemory(&m);
        startBytes_ = m.current_bytes;
    }
    // The stage now running is `name` (a repeat of the current one is
    // ignored): the stage before it ends here.
    void Enter(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (name == current_) return;
        CloseLocked();
        current_ = name;
    }
    // Ends the current stage; returns (stage, peak bytes) in the order run.
    std::vector<std::pair<std::string, uint64_t>> Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseLocked();
        current_.clear();
        return peaks_;
    }
    // Each stage's CPU time (all threads, milliseconds), in the order run;
    // complete once Finish has run.
    std::vector<std::pair<std::string, double>> CpuMs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return cpu_;
    }
    uint64_t StartBytes() const { return startBytes_; }
    // The highest of the stages' peaks.
    uint64_t PeakBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t p = startBytes_;
        for (const auto& s : peaks_) p = std::max(p, s.second);
        return p;
    }

private:
    void CloseLocked() {
        plyra::platform::ResidentMemory m;
        plyra::platform::QueryResidentMemory(&m);
        if (!current_.empty()) {
            bool found = false;
            for (auto& s : peaks_)
                if (s.first == current_) {
                    s.second = std::max(s.second, m.peak_bytes);
                    found = true;
                }
            if (!found) peaks_.emplace_back(current_, m.peak_bytes);
        }
        plyra::platform::ResetPeakResident();
        const double now = ProcessCpuMs();
        if (!current_.empty()) {
            auto s = std::find_if(cpu_.begin(), cpu_.end(), [&](const auto& c) { return c.first == current_; });
            if (s == cpu_.end()) {
                cpu_.emplace_back(current_, now - cpuMark_);
            } else {
                s->second += now - cpuMark_;
            }
        }
        cpuMark_ = now;
    }

    static double ProcessCpuMs() { return 1000.0 * double(std::clock()) / double(CLOCKS_PER_SEC); }

    mutable std::mutex mutex_;
    std::string current_;
    uint64_t startBytes_ = 0;
    std::vector<std::pair<std::string, uint64_t>> peaks_;
    double cpuMark_ = 0.0;
    std::vector<std::pair<std::string, double>> cpu_;
};

}  // namespace plyra::bench
