#pragma once
// Stage timings of a seam run, for the benchmark. A run records into the
// sink of its own thread when one is set (none by default).

#include <cstdint>
#include <utility>
#include <vector>

struct SeamStageTimes {
    std::vector<std::pair<const char*, double>> ms;  // stage name, milliseconds
    uint32_t postPassOpened = 0;                     // closed islands the post-pass opened
};

void SetSeamStageTimesSink(SeamStageTimes* sink);
SeamStageTimes* SeamStageTimesSink();

// Adds the time from construction to destruction under `name` to the sink.
class SeamStageClock {
public:
    explicit SeamStageClock(const char* name);
    ~SeamStageClock();
    SeamStageClock(const SeamStageClock&) = delete;
    SeamStageClock& operator=(const SeamStageClock&) = delete;

private:
    const char* name_;
    int64_t t0_ns_;
};
