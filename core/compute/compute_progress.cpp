/*
 * Maps the progress of nested and parallel work onto one bar that only moves forward. Each thread
 * has a current span, a sink with a range of the bar; scopes replace it and put the former back,
 * and reports from 0 to 1 are scaled into it. WorkTally, WorkCount and WorkGate keep the span of
 * the thread that constructs them, so other threads can report through them. Spans handed out by a
 * tally or gate point into it, so it must outlive their use.
 */
#include "core/compute/compute_progress.h"

#include <algorithm>
#include <cmath>

#include "core/compute/compute_cancel.h"

namespace vesk_uv::compute {

namespace {

thread_local WorkSpan t_span;

void BarSink(void* context, double value) { RaiseBar(static_cast<std::atomic<float>*>(context), float(value)); }

void Report(const WorkSpan& s, double done) {
    if (s.sink != nullptr) s.sink(s.context, s.lo + std::clamp(done, 0.0, 1.0) * s.span);
}

}  // namespace

// A null bar silences the reports made in this scope.
ScopedWorkSpan::ScopedWorkSpan(std::atomic<float>* bar, double lo, double span) : previous_(t_span) {
    t_span = bar ? WorkSpan{&BarSink, bar, lo, span} : WorkSpan{};
}

ScopedWorkSpan::ScopedWorkSpan(double from, double to) : previous_(t_span) {
    from = std::clamp(from, 0.0, 1.0);
    // Clamped from below by `from`, so a reversed pair gives an empty range, not a negative one.
    // Inside a span at 0.2 of width 0.5, the part 0.4 to 0.8 starts at 0.4 and is 0.2 wide.
    to = std::clamp(to, from, 1.0);
    t_span = WorkSpan{previous_.sink, previous_.context, previous_.lo + from * previous_.span,
                      (to - from) * previous_.span};
}

// Carries a span to another thread, which does not inherit the starter's thread-local one.
ScopedWorkSpan::ScopedWorkSpan(const WorkSpan& span) : previous_(t_span) { t_span = span; }

ScopedWorkSpan::~ScopedWorkSpan() { t_span = previous_; }

WorkSpan CurrentWorkSpan() { return t_span; }

void RaiseBar(std::atomic<float>* bar, float value) {
    if (bar == nullptr || std::isnan(value)) return;
    float seen = bar->load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop also ends when another thread has moved the
    // bar further.
    while (seen < value && !bar->compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

bool ReportWorkDone(double done) {
    Report(t_span, done);
    return !ComputeCancelRequested();
}

WorkTally::WorkTally(const std::vector<double>& weights)
    : parent_(t_span), weights_(weights), done_(new std::atomic<float>[weights.size()]) {
    slots_.reserve(weights_.size());
    for (size_t k = 0; k < weights_.size(); ++k) {
        // A negative, infinite or NaN weight counts as 0, so one bad estimate cannot spoil the
        // total.
        weights_[k] = std::isfinite(weights_[k]) && weights_[k] > 0.0 ? weights_[k] : 0.0;
        total_ += weights_[k];
        done_[k].store(0.0f, std::memory_order_relaxed);
        // Item hands out pointers to these slots, so the vector must not grow after construction.
        slots_.push_back({this, k});
    }
}

WorkSpan WorkTally::Item(size_t k) {
    if (k >= slots_.size() || parent_.sink == nullptr) return WorkSpan{};
    return WorkSpan{&WorkTally::Sink, &slots_[k], 0.0, 1.0};
}

void WorkTally::Done(size_t k) {
    if (k < slots_.size() && parent_.sink != nullptr) Sink(&slots_[k], 1.0);
}

void WorkTally::Sink(void* context, double value) {
    const Slot& slot = *static_cast<const Slot*>(context);
    WorkTally& t = *slot.tally;
    std::atomic<float>& cell = t.done_[slot.index];
    const float v = float(std::clamp(value, 0.0, 1.0));
    float seen = cell.load(std::memory_order_relaxed);
    // After a successful exchange `seen` is the value this call replaced, so `v - seen` is its own
    // step and no progress is added twice. With weights 1 and 3, the first item done and the
    // second at 0.5 give 2.5 of 4, reported as 0.625.
    while (seen < v && !cell.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
    if (seen >= v || t.total_ <= 0.0) return;
    const double sum = t.sum_.fetch_add(t.weights_[slot.index] * double(v - seen), std::memory_order_relaxed) +
                       t.weights_[slot.index] * double(v - seen);
    Report(t.parent_, sum / t.total_);
}

WorkCount::WorkCount(uint64_t total) : span_(t_span), total_(total) {}

bool WorkCount::Add(uint64_t n) {
    const uint64_t done = done_.fetch_add(n, std::memory_order_relaxed) + n;
    // A count beyond the total reports as full; a total of 0 reports nothing, yet the cancel is
    // still looked at.
    if (total_ > 0) Report(span_, double(std::min(done, total_)) / double(total_));
    return !ComputeCancelRequested();
}

WorkGate::WorkGate() : target_(t_span) {}

WorkSpan WorkGate::Span() {
    if (target_.sink == nullptr) return WorkSpan{};
    // The gate's span has the target's own range, so values reach Sink already scaled and are
    // passed on unchanged.
    return WorkSpan{&WorkGate::Sink, this, target_.lo, target_.span};
}

void WorkGate::Open() {
    open_.store(true, std::memory_order_release);
    const double held = held_.load(std::memory_order_acquire);
    if (held >= 0.0 && target_.sink != nullptr) target_.sink(target_.context, held);
}

void WorkGate::Sink(void* context, double value) {
    WorkGate& g = *static_cast<WorkGate*>(context);
    if (g.open_.load(std::memory_order_acquire)) {
        g.target_.sink(g.target_.context, value);
        return;
    }
    // The furthest report so far, handed on when the gate opens.
    double seen = g.held_.load(std::memory_order_relaxed);
    while (seen < value && !g.held_.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
    }
    if (g.open_.load(std::memory_order_acquire)) g.target_.sink(g.target_.context, value);
}

}  // namespace vesk_uv::compute
