/*
 * Maps a part's polygons by an affine transform onto the integer grid and gathers their triangle
 * area, the directions they turn and the box of their corners. Results are added to the measure
 * passed in, which is not reset, so a new part needs a fresh one. For a part in pieces, the later
 * ones list their areas and JoinPartTriangleMeasure adds them in piece order.
 */
#include "core/packing/part_triangle_measure.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/clipper_adapter.h"
#include "core/packing/pack_mesh_access.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::packing {

void MeasurePartTriangles(const SharedMesh& mesh, const SelectionState& sel, const PackPolygonFilter& filter,
                          const uint32_t* polys, size_t count, const float* t, PartTriangleMeasure& m,
                          std::vector<double>* areas) {
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    auto map = [&](uint32_t l) {
        const double u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
        return Point64{std::llround((double(t[0]) * u + double(t[1]) * v + double(t[2])) * kClipperGrid),
                       std::llround((double(t[3]) * u + double(t[4]) * v + double(t[5])) * kClipperGrid)};
    };
    Path64 tri(3);
    for (size_t at = 0; at < count; ++at) {
        const uint32_t p = polys[at];
        uint32_t b, e;
        if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e)) continue;
        // The box takes every corner of a polygon with a range, the
        // triangles only polygons of three corners or more.
        for (uint32_t l = b; l < e; ++l) {
            const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
            // Summed in float and not rounded to the grid, unlike the triangle corners in map, so
            // the box can differ slightly from them.
            const double x = double(t[0] * u + t[1] * v + t[2]) * kClipperGrid;
            const double y = double(t[3] * u + t[4] * v + t[5]) * kClipperGrid;
            // Comparisons with a value that is not a number are false, so such a corner leaves the
            // box alone.
            if (x < m.lowX) m.lowX = x;
            if (x > m.highX) m.highX = x;
            if (y < m.lowY) m.lowY = y;
            if (y > m.highY) m.highY = y;
        }
        if (e < b + 3) continue;
        ForEachPolygonTriangle(mesh, p, b, e - b, [&](uint32_t x, uint32_t y, uint32_t z) {
            tri[0] = map(x);
            tri[1] = map(y);
            tri[2] = map(z);
            const double sa = SignedArea(tri);
            // A triangle flat on the grid has no direction and sets neither flag.
            if (sa == 0.0) return;
            // Back from grid to UV units: at 1e7 steps per unit a square unit holds 1e14, so 5e13
            // becomes about 0.5.
            const double a = std::fabs(sa) * 9.999999999999998e-15;
            if (areas)
                areas->push_back(a);
            else
                m.area += a;
            (sa > 0.0 ? m.positive : m.negative) = true;
        });
    }
}

void JoinPartTriangleMeasure(PartTriangleMeasure& into, const PartTriangleMeasure& next,
                             const std::vector<double>& areas) {
    // Added one by one, not as a subtotal: floating-point sums depend on their grouping, and this
    // keeps the sum a single pass would give.
    for (const double a : areas) into.area += a;
    into.positive = into.positive || next.positive;
    into.negative = into.negative || next.negative;
    if (next.lowX < into.lowX) into.lowX = next.lowX;
    if (next.highX > into.highX) into.highX = next.highX;
    if (next.lowY < into.lowY) into.lowY = next.lowY;
    if (next.highY > into.highY) into.highY = next.highY;
}

}  // namespace vesk_uv::packing
