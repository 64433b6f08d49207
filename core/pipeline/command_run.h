#pragma once
// One command's run seen from inside: its report, its solver, its named
// check points, its bar, the progress function its solvers report through
// and the clock of its stages. The commands' own files use it; callers see
// only the hooks and the report.

#include <chrono>
#include <optional>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/pipeline/command_report.h"
#include "core/pipeline/progress_span.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace vesk_uv::pipeline {

class CommandRun {
public:
    // Invalidates the solver: every command flattens anew.
    CommandRun(const CommandLinks& links, const CommandHooks& hooks);
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    CommandReport report;
    // The caller's solver, or one of the run's own.
    SlimOptimizer& Solver() { return *solver_; }
    // The report, with `error` and the command's total time; once, at the
    // end. A command the memory watch stopped reports NotEnoughMemory.
    CommandReport Finish(CommandError error);
    // Checks the memory `work` on `triangles` triangles will need against the
    // room there is, and watches it from here on; false when it does not fit
    // (the command then returns Finish(CommandError::NotEnoughMemory)).
    bool AdmitMemory(MemoryWork work, uint64_t triangles);
    // The end of a command whose allocation failed.
    CommandReport OutOfMemory();

    // Names the point to the hooks, then reads the cancel flag.
    bool StopAt(const char* where) const;
    bool Cancelled() const { return hooks_.cancel && hooks_.cancel->load(std::memory_order_acquire); }
    // The bar becomes `value` unless it stands further already.
    void Raise(float value) const { vesk_uv::compute::RaiseBar(hooks_.bar, value); }
    void Stage(const char* name) const {
        if (hooks_.stage) hooks_.stage(name);
    }
    // The progress function of a solver that owns [lo, lo + span] of the
    // bar and reports its steps against `defaultCount` when it gives none;
    // `stageOf` (may be null) names the stage a step falls in.
    UnwrapProgressFn Progress(int defaultCount, float lo, float span, const char* (*stageOf)(int) = nullptr) const;
    // [lo, lo + span] of the bar for the finer reports inside a step.
    vesk_uv::compute::ScopedWorkSpan Span(double lo, double span) const {
        return vesk_uv::compute::ScopedWorkSpan(hooks_.bar, lo, span);
    }
    // Milliseconds since the command started.
    double ElapsedMs() const;
    const CommandHooks& Hooks() const { return hooks_; }

private:
    const CommandHooks& hooks_;
    std::optional<SlimOptimizer> ownSolver_;
    SlimOptimizer* solver_;
    std::chrono::steady_clock::time_point start_;
    std::optional<MemoryGuard> memory_;
    // The compute sessions' long solves on this thread stop on the command's
    // cancel; their named points reach the checkpoint hook like its own.
    vesk_uv::compute::ScopedComputeCancel cancelScope_;
};

// Measures one stage into `ms`.
class StageClock {
public:
    explicit StageClock(double& ms) : ms_(ms), start_(std::chrono::steady_clock::now()) {}
    ~StageClock() {
        ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

private:
    double& ms_;
    std::chrono::steady_clock::time_point start_;
    std::optional<MemoryGuard> memory_;
};

}  // namespace vesk_uv::pipeline
