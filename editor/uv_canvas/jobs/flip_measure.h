#pragma once
// A whole-mesh distortion and flip measure on a thread of its own, over a
// snapshot of the mesh, so that a hand-back (a pack landing, a relax) need
// not wait for it on the UI thread: the figures arrive a few frames later.
#include <atomic>
#include <thread>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/foldover/foldover_repair.h"

class BackgroundFlipMeasure {
public:
    // Starts the measure; without a thread to be had it is made here.
    explicit BackgroundFlipMeasure(SharedMesh&& snapshot);
    ~BackgroundFlipMeasure();
    BackgroundFlipMeasure(const BackgroundFlipMeasure&) = delete;
    BackgroundFlipMeasure& operator=(const BackgroundFlipMeasure&) = delete;

    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Waits for the end; the measure's figures.
    vesk_uv::FoldoverRepairResult& Take();

private:
    SharedMesh mesh_;
    vesk_uv::FoldoverRepairResult result_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};
