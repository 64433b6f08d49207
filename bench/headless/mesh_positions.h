#pragma once
// Small geometry reads the seam measures and the seam suite share: vertex
// positions widened to double and the two polygons beside an edge.

#include <array>
#include <cmath>
#include <cstdint>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vesk_uv {

inline std::array<double, 3> PositionD(const SharedMesh& m, uint32_t v) {
    const float* p = &(*m.positions)[size_t(v) * 3];
    return {double(p[0]), double(p[1]), double(p[2])};
}

// The float difference of two positions (b - a), widened to double after the
// subtraction, as the measures take it.
inline std::array<double, 3> FloatDiff(const SharedMesh& m, uint32_t a, uint32_t b) {
    const float* p = &(*m.positions)[size_t(a) * 3];
    const float* q = &(*m.positions)[size_t(b) * 3];
    return {double(q[0] - p[0]), double(q[1] - p[1]), double(q[2] - p[2])};
}

inline double Norm(const std::array<double, 3>& d) { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); }

// The two polygons of an edge with exactly two loops in a well-formed entry
// (a loop's polygon is 0 when the map does not cover it); false otherwise.
inline bool EdgePolygons(const SelectionState& sel, uint32_t e, uint32_t& p0, uint32_t& p1) {
    if (size_t(e) + 1 >= sel.edge_loop_offsets.size()) return false;
    const uint32_t b = sel.edge_loop_offsets[e], end = sel.edge_loop_offsets[e + 1];
    if (b > end || end > sel.edge_loops.size() || end - b != 2) return false;
    auto poly = [&](uint32_t l) { return l < sel.loop_poly.size() ? sel.loop_poly[l] : 0u; };
    p0 = poly(sel.edge_loops[b]);
    p1 = poly(sel.edge_loops[b + 1]);
    return true;
}

}  // namespace vesk_uv
