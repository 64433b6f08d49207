#pragma once
// The compute benchmark with a look at each case's result: the benchmark's
// driver measures the final layouts with its own yardstick beside the mode's.

#include <functional>
#include <string>

#include "bench/headless/mesh_invariants.h"

class SharedMesh;

namespace vesk_uv {

struct ComputeCaseReport {
    const std::string* name = nullptr;
    double unwrap_ms = 0.0;
    double slim_ms_per_iter = 0.0;
    MeshInvariants after;            // the layout after SLIM
    const SharedMesh* mesh = nullptr;  // that layout, valid during the call
};

using ComputeCaseObserver = std::function<void(const ComputeCaseReport&)>;

// RunComputeBenchmarks, calling `observer` after each case's SLIM.
int RunComputeBenchmarksObserved(const std::string& project_path, const ComputeCaseObserver& observer);

}  // namespace vesk_uv
