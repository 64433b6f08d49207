/*
 * Carries one command from its memory check through its check points to the finished report. The
 * constructor readies a solver and starts the clock, AdmitMemory may refuse the work, and StopAt
 * and the progress function then poll the caller's cancel flag. The memory watch raises that same
 * flag, so Finish has to tell a shortage from a caller's stop.
 */
#include "core/pipeline/command_run.h"

#include <cmath>

#include "platform/platform_kept_memory.h"

namespace vesk_uv::pipeline {

namespace {

void ForwardPoint(void* context, const char* where) {
    // The constructor passes the hooks as a non-const pointer only to fit the callback; they are
    // read as const again here.
    const CommandHooks& hooks = *static_cast<const CommandHooks*>(context);
    if (hooks.checkpoint) hooks.checkpoint(where);
}

}  // namespace

const char* CommandErrorText(CommandError error) {
    switch (error) {
    case CommandError::None: return "";
    case CommandError::Cancelled: return "Cancelled";
    case CommandError::UnwrapFailed: return "Unwrap failed or mesh degenerate";
    case CommandError::SeamUnwrapFailed: return "Auto-Seam unwrap failed";
    case CommandError::NotEnoughMemory: return "Not enough memory";
    }
    return "";
}

std::string CommandErrorMessage(const CommandReport& report) {
    if (report.error != CommandError::NotEnoughMemory) return CommandErrorText(report.error);
    return NotEnoughMemoryText(DescribeMemoryWork(report.memoryWork, report.memoryTriangles), report.memory);
}

CommandRun::CommandRun(const CommandLinks& links, const CommandHooks& hooks)
    : hooks_(hooks),
      solver_(links.optimizer),
      start_(std::chrono::steady_clock::now()),
      cancelScope_(hooks.cancel, &ForwardPoint, const_cast<CommandHooks*>(&hooks)) {
    // Without a caller's solver, one is built inside the run and dies with it.
    if (!solver_) solver_ = &ownSolver_.emplace();
    solver_->Invalidate();
}

bool CommandRun::AdmitMemory(MemoryWork work, uint64_t triangles) {
    report.memoryWork = work;
    report.memoryTriangles = triangles;
    // What parts keep only for speed is room the job can use.
    plyra::platform::LetGoOfKeptMemory();
    // The guard measures free memory as it is built, so kept memory must be released before this.
    MemoryGuard& guard = memory_.emplace(work, triangles, hooks_.cancel);
    if (!guard.Admitted()) {
        report.memory = guard.Shortfall();
        return false;
    }
    guard.Watch();
    return true;
}

CommandReport CommandRun::OutOfMemory() {
    // Marked first, so that Finish has the shortfall measured anew instead of reporting the room
    // at the start.
    if (memory_) memory_->MarkShort();
    return Finish(CommandError::NotEnoughMemory);
}

CommandReport CommandRun::Finish(CommandError error) {
    // A shortage replaces Cancelled or a failure, but a command that reached its end keeps None.
    if (memory_ && error != CommandError::None && memory_->RanShort()) error = CommandError::NotEnoughMemory;
    if (memory_ && error == CommandError::NotEnoughMemory) report.memory = memory_->Shortfall();
    report.error = error;
    report.ms.totalMs = ElapsedMs();
    // Moves the report out, so nothing may read it from the run afterwards.
    return std::move(report);
}

bool CommandRun::StopAt(const char* where) const {
    // The hook goes first: a cancel it raises takes effect at this same point.
    if (hooks_.checkpoint) hooks_.checkpoint(where);
    return Cancelled();
}

UnwrapProgressFn CommandRun::Progress(int defaultCount, float lo, float span, const char* (*stageOf)(int)) const {
    // Captures the run itself, which must outlive the returned function.
    return [this, s = JobProgressSpan{defaultCount, lo, span}, stageOf](int step, int count, float value) {
        int n = 1;
        const float at = JobProgressAt(s, step, count, &n);
        if (stageOf) Stage(stageOf(step));
        if (hooks_.step) hooks_.step(step, n, value);
        // The solvers' finer reports (compute_progress.h) may stand further
        // already: the bar never moves back.
        Raise(at);
        return !StopAt("progress");
    };
}

double CommandRun::ElapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

}  // namespace vesk_uv::pipeline
