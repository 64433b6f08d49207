#include "core/packing/move_guard.h"

#include <algorithm>

#include "core/mesh/exact_orientation.h"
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
        if (e - b == 4) {
            if (mesh.ChooseCanonicalQuadSplit(p, b)) {
                if (turned(b, b + 1, b + 3) || turned(b + 1, b + 2, b + 3)) return true;
            } else if (turned(b, b + 1, b + 2) || turned(b, b + 2, b + 3)) {
                return true;
            }
            continue;
        }
        for (uint32_t k = b + 1; k + 1 < e; ++k)
            if (turned(b, k, k + 1)) return true;
    }
    return false;
}

double WriteWithoutTurning(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                           const std::vector<uint32_t>& polys, const float* before, const float* after,
                           uint32_t loopCount, double mostGrow, const std::function<void(double)>& write) {
    write(1.0);
    if (!MoveTurnsATriangle(mesh, selection, filter, polys, before, after, loopCount)) return 1.0;
    for (double grow = 1.0; grow < mostGrow;) {
        grow = std::min(2.0 * grow, mostGrow);
        write(grow);
        if (!MoveTurnsATriangle(mesh, selection, filter, polys, before, after, loopCount)) return grow;
    }
    write(1.0);
    return 1.0;
}

}  // namespace vesk_uv::packing
