/*
 * Times one action and the stages of work around it, and prints them as a single line on standard
 * output when PLYRA_COMMIT_PROF is exactly 1. BeginAction arms the record, EndAction stops its
 * clock, ScopedStage objects add their time, and OnFrameEnd prints it once no work is pending or
 * the second frame has ended. The record is shared without a lock, so stages on threads other than
 * its owner are ignored.
 */
#include "diag/commit_profiler.h"

#include "platform/platform_io.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk_uv {

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1000000.0;
}

// Small per-thread numbers (0 means "no thread") to tell the owning thread.
std::atomic<uint64_t> g_next_thread_tag{1};
std::atomic<uint64_t> g_owner_tag{0};

uint64_t ThisThreadTag() {
    thread_local const uint64_t tag = g_next_thread_tag.fetch_add(1, std::memory_order_relaxed);
    return tag;
}

// The thread that begins and ends actions and ends frames owns the record.
void ClaimRecord() { g_owner_tag.store(ThisThreadTag(), std::memory_order_relaxed); }

bool OwnsRecord() { return g_owner_tag.load(std::memory_order_relaxed) == ThisThreadTag(); }

void PrintLine(const CommitProfiler& p) {
    double stages = 0.0;
    for (double s : p.stage_ms) stages += s;
    const double tracked = p.action_ms + p.untracked_ms;
    // Nested stages can count the same time twice and an action can include time outside any
    // stage, so the larger sum is shown: 10 ms of action, 5 ms outside it and 8 ms of stages give
    // 15.
    const double total = stages > tracked ? stages : tracked;
    std::printf(
        "[COMMIT-PROF] op=%s total=%.1fms | undo=%.1fms | islands=%.1fms | gpu_uv=%.1fms | tri_rest=%.1fms | "
        "borders_seams=%.1fms | chunks=%.1fms | badges_cov=%.1fms | slim_inv=%.1fms | shm_write=%.1fms\n",
        p.op_name ? p.op_name : "Unknown", total, p.stage_ms[0], p.stage_ms[1], p.stage_ms[2], p.stage_ms[3],
        p.stage_ms[4], p.stage_ms[5], p.stage_ms[6], p.stage_ms[7], p.stage_ms[8]);
    std::fflush(stdout);
}

}  // namespace

CommitProfiler& CommitProfiler::Instance() {
    static CommitProfiler s_inst;
    return s_inst;
}

bool CommitProfiler::IsEnabled() {
    // Read once; later changes to the environment have no effect.
    static const bool s_enabled = [] {
        const char* v = plyra::platform::GetEnv("PLYRA_COMMIT_PROF");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return s_enabled;
}

void CommitProfiler::BeginAction(const char* name) {
    if (!IsEnabled()) return;
    ClaimRecord();
    CommitProfiler& p = Instance();
    const bool has_name = name != nullptr && name[0] != '\0';
    if (p.action_open) {
        // A nested action renames the whole record. Only the pointer is kept, so the name must
        // outlive the printing.
        if (has_name) p.op_name = name;
        ++p.action_depth;
        return;
    }
    // A finished record still waiting for its frame is printed before it is overwritten.
    if (p.armed) PrintLine(p);
    p.action_depth = 1;
    p.armed = true;
    p.action_open = true;
    p.action_ms = 0.0;
    p.untracked_ms = 0.0;
    p.op_name = has_name ? name : "Unknown";
    for (double& s : p.stage_ms) s = 0.0;
    p.frames_since_end = 0;
    p.action_start = Clock::now();
}

void CommitProfiler::EndAction() {
    if (!IsEnabled()) return;
    ClaimRecord();
    CommitProfiler& p = Instance();
    if (!p.action_open) return;
    if (p.action_depth > 1) {
        --p.action_depth;
        return;
    }
    p.action_ms += MsBetween(p.action_start, Clock::now());
    p.action_depth = 0;
    p.action_open = false;
}

void CommitProfiler::OnFrameEnd(bool work_pending) {
    if (!IsEnabled()) return;
    ClaimRecord();
    CommitProfiler& p = Instance();
    if (!p.armed || p.action_open) return;
    ++p.frames_since_end;
    if (!work_pending || p.frames_since_end >= 2) {
        PrintLine(p);
        p.action_depth = 0;
        p.armed = false;
        p.action_open = false;
        p.frames_since_end = 0;
    }
}

CommitProfiler::ScopedStage::ScopedStage(uint32_t stage_index) : stage(stage_index) {
    if (!IsEnabled() || !OwnsRecord()) return;
    CommitProfiler& p = Instance();
    active = true;
    // Only an outermost stage outside an action adds to untracked_ms; others are already covered
    // by the action's or the outer stage's time.
    counts = !p.action_open && p.stage_depth == 0;
    ++p.stage_depth;
    start = Clock::now();
}

CommitProfiler::ScopedStage::~ScopedStage() {
    if (!active) return;
    const Clock::time_point now = Clock::now();
    CommitProfiler& p = Instance();
    // The depth must drop even when the record is no longer armed, or later stages would look
    // nested.
    if (p.stage_depth > 0) --p.stage_depth;
    if (!p.armed) return;
    const double ms = MsBetween(start, now);
    if (stage < kStageCount) p.stage_ms[stage] += ms;
    if (counts && !p.action_open) p.untracked_ms += ms;
}

}  // namespace vesk_uv
