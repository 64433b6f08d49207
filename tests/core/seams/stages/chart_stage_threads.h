#pragma once
// Runs a chart stage on copies of one working mesh at 1, 4 and 8 threads and
// checks that every run leaves the same charts; the stage gets the copy and
// a fresh min-cut solver.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace seam_test {

// The charts of the one-thread run.
template <typename Stage>
std::vector<int32_t> ExpectSameChartsAtThreadCounts(const vadura_didaru::WorkingMesh& start, Stage&& stage) {
    const int before = omp_get_max_threads();
    std::vector<std::vector<int32_t>> results;
    for (int threads : {1, 4, 8}) {
        omp_set_num_threads(threads);
        vadura_didaru::WorkingMesh w = start;
        vadura_didaru::DinicMinCut solver;
        stage(w, solver);
        results.push_back(w.face_chart);
    }
    omp_set_num_threads(before);
    EXPECT_EQ(results[1], results[0]) << "4 threads";
    EXPECT_EQ(results[2], results[0]) << "8 threads";
    return results[0];
}

}  // namespace seam_test
