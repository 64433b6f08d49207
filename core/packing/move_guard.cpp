#include "core/packing/move_guard.h"

#include <algorithm>

#include "core/mesh/exact_orientation.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/quad_both_diagonals.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv::packing {

bool MoveTurnsATriangle(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                        const std::vector<uint32_t>& polys, const float* before, const float* after, uint32_t loopCount) {
    auto turned = [&](uint64_t a, uint64_t b, uint64_t c) {
        if (ExactOrientation(before[2 * a], before[2 * a + 1], before[2 * b], before[2 * b + 1], before[2 * c],
                             before[2 * c + 1]) <= 0)
            return false;
        return ExactOrientation(after[2 * a], after[2 * a + 1], after[2 * b], after[2 * b + 1], after[2 * c],
                                after[2 * c + 1]) <= 0;
    };
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!filter.Usable(p) || !PolyLoopRange(selection, loopCount, p, &b, &e) || e - b < 3) continue;
        bool any = false;
        ForEachPolygonTriangle(mesh, p, b, e - b, [&](uint32_t x, uint32_t y, uint32_t z) { any = any || turned(x, y, z); });
        if (any) return true;
        // A quad convex before stays convex: a host may cut it along the
        // other diagonal.
        if (e - b == 4) {
            uint32_t o[6];
            OtherDiagonalTriangles(mesh.ChooseCanonicalQuadSplit(p, b), b, o);
            if (turned(o[0], o[1], o[2]) || turned(o[3], o[4], o[5])) return true;
        }
    }
    return false;
}

GuardedWrite WriteWithoutTurning(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                                 const std::vector<uint32_t>& polys, const float* before, const float* after,
                                 uint32_t loopCount, double mostGrow, double nudge,
                                 const std::function<void(double, double, double)>& write) {
    auto turns = [&] { return MoveTurnsATriangle(mesh, selection, filter, polys, before, after, loopCount); };
    write(1.0, 0.0, 0.0);
    if (!turns()) return {};
    for (double grow = 1.0; grow < mostGrow;) {
        grow = std::min(2.0 * grow, mostGrow);
        write(grow, 0.0, 0.0);
        if (!turns()) return {grow, false};
    }
    static constexpr int kWays[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (double step = nudge; step > 0.0 && step <= 4.0 * nudge; step *= 2.0)
        for (const auto& w : kWays) {
            write(1.0, step * w[0], step * w[1]);
            if (!turns()) return {1.0, false};
        }
    write(1.0, 0.0, 0.0);
    return {1.0, true};
}

}  // namespace vesk_uv::packing
