#pragma once
// A run state of the default seam strategy prepared up to the smooth phase
// and the components, for the tests of its region machinery.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/seams/zidarozu/zidarozu_component.h"
#include "core/seams/zidarozu/zidarozu_flat_patches.h"
#include "core/seams/zidarozu/zidarozu_slice.h"
#include "core/seams/zidarozu/zidarozu_smooth.h"
#include "core/seams/zidarozu/zidarozu_state.h"
#include "core/selection/selection_state.h"
#include "tests/core/seams/seam_fixtures.h"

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
        vd::StartZidarMode(s);
        EXPECT_TRUE(vd::RunZidarSmoothPhase(s, nullptr));
        vd::BuildZidarComponents(s);
    }
    Prepared(const Prepared&) = delete;
    // A fresh slice of the state over one component (the state's settings
    // as they stand now).
    vd::ZidarSlice& Slice(uint32_t component) {
        slice.reset();
        vd::ZidarSlice& c = slice.emplace(s);
        c.rangeFaces = s.componentFaces.data();
        c.rangeBegin = s.componentOffsets[component];
        c.rangeEnd = s.componentOffsets[component + 1];
        c.currentComponent = int32_t(component);
        return c;
    }
    std::optional<vd::ZidarSlice> slice;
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

// The polygons of `m` appended to a mesh under construction.
inline void AppendShell(const SharedMesh& m, std::vector<float>& pos, PolyList& polys) {
    const int32_t base = int32_t(pos.size() / 3);
    pos.insert(pos.end(), m.positions->begin(), m.positions->end());
    size_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t c = 0; c < (*m.poly_sizes)[p]; ++c) poly.push_back(base + (*m.loop_verts)[loop++]);
        polys.push_back(poly);
    }
}

// Separate shells, one component each: a small sphere, a sphere of 72,000
// faces (a component the team partitions), a squashed one, a cube and a
// sphere of 800 faces, in that order of their faces.
inline SharedMesh LargeAndSmallShells() {
    std::vector<float> pos;
    PolyList polys;
    AppendShell(Sphere(24, 12, false, 0, -3.0f), pos, polys);
    AppendShell(Sphere(300, 240), pos, polys);
    SharedMesh squashed = Sphere(32, 16, false, 0, 3.0f);
    std::vector<float> flat = *squashed.positions;
    for (size_t v = 0; v < flat.size() / 3; ++v) flat[3 * v + 2] *= 0.3f;
    std::vector<float> before = pos;
    AppendShell(squashed, pos, polys);
    std::copy(flat.begin(), flat.end(), pos.begin() + std::ptrdiff_t(before.size()));
    AppendShell(Cube(1.0f, 6.0f), pos, polys);
    AppendShell(Sphere(40, 20, false, 0, 9.0f), pos, polys);
    return MakeMesh(pos, polys);
}

}  // namespace seam_test
