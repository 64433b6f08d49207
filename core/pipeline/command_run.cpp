#include "core/pipeline/command_run.h"

#include <cmath>

namespace vesk_uv::pipeline {

namespace {

void ForwardPoint(void* context, const char* where) {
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
    }
    return "";
}

CommandRun::CommandRun(const CommandLinks& links, const CommandHooks& hooks)
    : hooks_(hooks),
      solver_(links.optimizer),
      start_(std::chrono::steady_clock::now()),
      cancelScope_(hooks.cancel, &ForwardPoint, const_cast<CommandHooks*>(&hooks)) {
    if (!solver_) solver_ = &ownSolver_.emplace();
    solver_->Invalidate();
}

CommandReport CommandRun::Finish(CommandError error) {
    report.error = error;
    report.ms.totalMs = ElapsedMs();
    return std::move(report);
}

bool CommandRun::StopAt(const char* where) const {
    if (hooks_.checkpoint) hooks_.checkpoint(where);
    return Cancelled();
}

UnwrapProgressFn CommandRun::Progress(int defaultCount, float lo, float span, const char* (*stageOf)(int)) const {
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
