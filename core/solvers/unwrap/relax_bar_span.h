#pragma once
// The relax's part of an unwrap's bar: a part of the calling thread's span
// whose end is moved once, after it has opened, so that its length on the
// bar follows the time the relax takes. Reports inside it land on
// [from, end] of the span it opened in.

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/compute/compute_progress.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

namespace vesk_uv {

class RelaxBarSpan {
public:
    RelaxBarSpan(double from, double end)
        : parent_(compute::CurrentWorkSpan()), from_(from), end_(end), raised_(Own()) {}
    RelaxBarSpan(const RelaxBarSpan&) = delete;
    RelaxBarSpan& operator=(const RelaxBarSpan&) = delete;

    // The end, from the relax's first iteration timed.
    void SetEnd(double end) { end_.store(std::max(end, from_), std::memory_order_relaxed); }
    double End() const { return end_.load(std::memory_order_relaxed); }

    // A relax with no first iteration of its own to time (batches, each set
    // up and iterated in turn) takes its end from the pace of its work: once
    // a fifth of it is done, the whole is taken to last as long again in
    // proportion, and the end follows by UnwrapRelaxBarEnd. `start`: the
    // relax's start; `beforeSec`: the unwrap's time before it; `checkedAll`:
    // where the check after it ends on the bar.
    void EndByPace(std::chrono::steady_clock::time_point start, double beforeSec, double checkedAll) {
        paceStart_ = start;
        paceBefore_ = beforeSec;
        paceCheckedAll_ = checkedAll;
        paced_.store(true, std::memory_order_release);
    }
    static constexpr double kPaceFrom = 0.2;

private:
    compute::WorkSpan Own() { return {&Sink, this, 0.0, 1.0}; }
    // Any thread of the relax's team may report.
    static void Sink(void* context, double value) {
        RelaxBarSpan& s = *static_cast<RelaxBarSpan*>(context);
        if (s.parent_.sink == nullptr) return;
        if (value >= kPaceFrom && s.paced_.load(std::memory_order_acquire) &&
            !s.pacedOnce_.exchange(true, std::memory_order_acq_rel)) {
            const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.paceStart_).count();
            s.SetEnd(UnwrapRelaxBarEnd(s.paceBefore_, sec / value, 1, s.paceCheckedAll_));
        }
        const double at = s.from_ + value * (s.End() - s.from_);
        s.parent_.sink(s.parent_.context, s.parent_.lo + s.parent_.span * at);
    }

    compute::WorkSpan parent_;
    double from_;
    std::atomic<double> end_;
    std::chrono::steady_clock::time_point paceStart_{};
    double paceBefore_ = 0.0, paceCheckedAll_ = 0.0;
    std::atomic<bool> paced_{false}, pacedOnce_{false};
    compute::ScopedWorkSpan raised_;
};

}  // namespace vesk_uv
