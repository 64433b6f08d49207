#pragma once
// Per-action commit timing for developers. Off unless the environment
// variable PLYRA_COMMIT_PROF is exactly "1" (read once per process); then one
// line per committed editing action goes to standard output:
//
//   CommitProfiler::BeginAction("Weld");
//   ... the command ...
//   CommitProfiler::EndAction();
//   { CommitProfiler::ScopedStage s(CommitProfiler::kStageIslands); ... }  // follow-up work
//   CommitProfiler::OnFrameEnd(work_pending);   // once per frame, by the shell
//
// The record belongs to the thread that runs the actions (the UI thread):
// stage timers on any other thread (background jobs rebuilding islands) stay
// inactive instead of racing it.

#include <chrono>
#include <cstdint>

namespace vesk_uv {

struct CommitProfiler {
    enum Stage : uint32_t {
        kStageUndo = 0,
        kStageIslands = 1,
        kStageGpuUv = 2,
        kStageTriRest = 3,
        kStageBordersSeams = 4,
        kStageChunks = 5,
        kStageBadgesCov = 6,
        kStageSlimInv = 7,
        kStageShmWrite = 8,
    };
    static constexpr uint32_t kStageCount = 9;

    bool armed = false;
    bool action_open = false;
    int32_t action_depth = 0;
    int32_t stage_depth = 0;
    int32_t frames_since_end = 0;
    const char* op_name = nullptr;
    double action_ms = 0.0;
    double untracked_ms = 0.0;
    double stage_ms[kStageCount] = {};
    std::chrono::steady_clock::time_point action_start{};

    static CommitProfiler& Instance();
    static bool IsEnabled();
    static void BeginAction(const char* name);
    static void EndAction();
    static void OnFrameEnd(bool work_pending);

    class ScopedStage {
    public:
        explicit ScopedStage(uint32_t stage);
        ~ScopedStage();
        ScopedStage(const ScopedStage&) = delete;
        ScopedStage& operator=(const ScopedStage&) = delete;

    private:
        uint32_t stage;
        bool active = false;
        bool counts = false;
        std::chrono::steady_clock::time_point start{};
    };
};

}  // namespace vesk_uv
