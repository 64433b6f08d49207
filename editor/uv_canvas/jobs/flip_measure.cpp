// The background distortion and flip measure of a hand-back.
#include "editor/uv_canvas/jobs/flip_measure.h"

#include <system_error>
#include <utility>

#include "editor/uv_canvas/jobs/job_thread_team.h"

BackgroundFlipMeasure::BackgroundFlipMeasure(SharedMesh&& snapshot) : mesh_(std::move(snapshot)) {
    try {
        thread_ = std::thread([this] {
            LeaveTheUiThreadItsCore();
            result_ = vesk_uv::EvaluateMeshDistortionAndFlips(mesh_, nullptr);
            // Stored after the result, with release order, so a caller that sees Done() return
            // true also sees the finished figures.
            done_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        result_ = vesk_uv::EvaluateMeshDistortionAndFlips(mesh_, nullptr);
        done_.store(true, std::memory_order_release);
    }
}

// The thread works on this object's members, so it must end before they are destroyed.
BackgroundFlipMeasure::~BackgroundFlipMeasure() {
    if (thread_.joinable()) thread_.join();
}

// The reference points into this object and lasts no longer than it does.
vesk_uv::FoldoverRepairResult& BackgroundFlipMeasure::Take() {
    if (thread_.joinable()) thread_.join();
    return result_;
}
