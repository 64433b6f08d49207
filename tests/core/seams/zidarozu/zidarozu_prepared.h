#pragma once
// A run state of the default seam strategy prepared up to the smooth phase
// and the components, for the tests of its region machinery.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/seams/zidarozu/zidarozu_component.h"
#include "core/seams/zidarozu/zidarozu_smooth.h"
#include "core/seams/zidarozu/zidarozu_state.h"
#include "core/selection/selection_state.h"

namespace seam_test {

namespace vd = vadura_didaru;

// A ZidarOZU run state prepared up to the smooth phase and the components.
struct Prepared {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    vd::PrecomputedHighMesh pre;
    vd::ZidarState s;
    explicit Prepared(SharedMesh m, AutoSeamConfig c = {}) : mesh(std::move(m)), cfg(c) {
        mesh.seams.assign(mesh.E, 0);
        sel.BuildTopology(mesh, true);
        vd::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        s.mesh = &mesh;
        s.selection = &sel;
        s.config = &cfg;
        s.pre = &pre;
        s.F = pre.num_polys;
        s.E = pre.num_edges;
        s.A = pre.active_poly_count;
        s.hardSurfaceLike = cfg.mode != AutoSeamMode::Organic && s.A < 25000;
        EXPECT_TRUE(vd::RunZidarSmoothPhase(s, nullptr));
        vd::BuildZidarComponents(s);
    }
    Prepared(const Prepared&) = delete;
    void Slice(uint32_t component) {
        s.rangeFaces = s.componentFaces.data();
        s.rangeBegin = s.componentOffsets[component];
        s.rangeEnd = s.componentOffsets[component + 1];
        s.currentComponent = int32_t(component);
    }
    // Number of edge-connected pieces of each label (over the adjacency).
    std::vector<int> PiecesPerLabel() const {
        int maxLabel = -1;
        for (int32_t l : s.labels) maxLabel = std::max(maxLabel, int(l));
        std::vector<int> pieces(size_t(maxLabel + 1), 0);
        std::vector<uint8_t> seen(s.F, 0);
        for (uint32_t f = 0; f < s.F; ++f) {
            if (seen[f] || s.labels[f] < 0) continue;
            ++pieces[size_t(s.labels[f])];
            std::vector<uint32_t> q{f};
            seen[f] = 1;
            for (size_t i = 0; i < q.size(); ++i)
                for (uint32_t k = s.adjOffsets[q[i]]; k < s.adjOffsets[q[i] + 1]; ++k) {
                    const uint32_t g = s.adjFaces[k];
                    if (seen[g] || s.labels[g] != s.labels[f]) continue;
                    seen[g] = 1;
                    q.push_back(g);
                }
        }
        return pieces;
    }
};

}  // namespace seam_test
