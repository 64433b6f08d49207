#pragma once
// Peak resident memory stage by stage: each stage's peak is measured from
// a mark reset where it starts (the kernel keeps one peak per process), so
// a stage that frees what the one before it built shows its own need.
// Stage changes may be reported from any thread.

#include <algorithm>
#include <cstdint>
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
    }

    mutable std::mutex mutex_;
    std::string current_;
    uint64_t startBytes_ = 0;
    std::vector<std::pair<std::string, uint64_t>> peaks_;
};

}  // namespace plyra::bench
