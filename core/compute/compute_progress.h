#pragma once
// How far the job the calling thread works for has come, for its progress
// bar. The job opens a span of its bar on its worker thread; a long step
// inside reports the share of its own work that is done, and opens a part
// of its span for each step it hands work to, which reports the same way
// without knowing where on the bar it sits. Work shared out to a team (one
// island per thread, say) goes through a tally, whose items report side by
// side from any thread. The bar only moves forward. A report is also a
// point where the step looks for the job's cancel (compute_cancel.h), so a
// step that reports often also stops soon. Reports never change what a
// step computes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk_uv::compute {

// Where the reports of a thread land: a report of `done` (0..1) hands
// lo + done * span to the sink. Without a sink reports go nowhere.
struct WorkSpan {
    void (*sink)(void* context, double value) = nullptr;
    void* context = nullptr;
    double lo = 0.0;
    double span = 0.0;
};

class ScopedWorkSpan {
public:
    // [lo, lo + span] of `bar` becomes the calling thread's span.
    ScopedWorkSpan(std::atomic<float>* bar, double lo, double span);
    // The part from..to (shares 0..1) of the calling thread's span.
    ScopedWorkSpan(double from, double to);
    // Another span raised as this thread's (a tally's item, or the span of
    // the thread a helper works for).
    explicit ScopedWorkSpan(const WorkSpan& span);
    ~ScopedWorkSpan();
    ScopedWorkSpan(const ScopedWorkSpan&) = delete;
    ScopedWorkSpan& operator=(const ScopedWorkSpan&) = delete;

private:
    WorkSpan previous_;
};

// The calling thread's span (no sink without one).
WorkSpan CurrentWorkSpan();

// Moves the calling thread's span to `done` (0..1, clamped), never back.
// False once the thread's job is cancelled.
bool ReportWorkDone(double done);

// The bar becomes `value` unless it stands further already; any thread.
void RaiseBar(std::atomic<float>* bar, float value);

// Items of work of given weights (faces, say) that share the span of the
// thread that makes the tally: the span stands at the weighted share of
// the work done, whichever threads report.
class WorkTally {
public:
    explicit WorkTally(const std::vector<double>& weights);
    WorkTally(const WorkTally&) = delete;
    WorkTally& operator=(const WorkTally&) = delete;

    // The span of item k, to raise on the thread that works on it.
    WorkSpan Item(size_t k);
    // Item k is done.
    void Done(size_t k);

private:
    struct Slot {
        WorkTally* tally;
        size_t index;
    };
    static void Sink(void* context, double value);

    WorkSpan parent_;
    std::vector<double> weights_;
    double total_ = 0.0;
    std::unique_ptr<std::atomic<float>[]> done_;
    std::vector<Slot> slots_;
    std::atomic<double> sum_{0.0};
};

// Work of a known size in units the step counts (faces copied, runs
// judged, pieces measured), done on any thread of its team: each Add moves
// the span of the thread that made the count to the share of all units
// done so far. A team's members do not hold the caller's span (each would
// report its own share as the whole step's); through the count they
// report the step's, so a long step on a team moves the bar as it goes
// and not only once its caller's own share is done.
class WorkCount {
public:
    explicit WorkCount(uint64_t total);
    WorkCount(const WorkCount&) = delete;
    WorkCount& operator=(const WorkCount&) = delete;

    // `n` more units done; false once the calling thread's job is
    // cancelled.
    bool Add(uint64_t n = 1);

private:
    WorkSpan span_;
    uint64_t total_;
    std::atomic<uint64_t> done_{0};
};

// A span whose reports reach the bar only once it is opened: work that runs
// beside the work the bar follows and counts only if that work fails (a
// fallback started at once to save time) would otherwise stand the bar on
// its own part while the followed work's reports fall below it unseen.
class WorkGate {
public:
    // Gates the calling thread's span.
    WorkGate();
    WorkGate(const WorkGate&) = delete;
    WorkGate& operator=(const WorkGate&) = delete;

    // The gated span, to raise on the thread doing the gated work.
    WorkSpan Span();
    // From here on the reports pass (the last one held back first).
    void Open();

private:
    static void Sink(void* context, double value);

    WorkSpan target_;
    std::atomic<bool> open_{false};
    std::atomic<double> held_{-1.0};
};

}  // namespace vesk_uv::compute
