/*
 * Times the stages of a seam run on a steady clock and appends them to a sink that belongs to the
 * current thread.
 */
#include "core/seams/seam_stage_times.h"

#include <chrono>

namespace {
thread_local SeamStageTimes* t_sink = nullptr;
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void SetSeamStageTimesSink(SeamStageTimes* sink) { t_sink = sink; }
SeamStageTimes* SeamStageTimesSink() { return t_sink; }

SeamStageClock::SeamStageClock(const char* name) : name_(name), t0_ns_(t_sink ? NowNs() : 0) {}

SeamStageClock::~SeamStageClock() {
    // 1e-6 turns nanoseconds into milliseconds: 2,500,000 ns become 2.5.
    if (t_sink) t_sink->ms.emplace_back(name_, double(NowNs() - t0_ns_) * 1e-6);
}
