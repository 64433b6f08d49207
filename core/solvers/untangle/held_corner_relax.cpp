// The flip-free barrier iterations on a layout with some corners held: a
// patch of an island relaxed where it lies, its rim held, its share of the
// island's border free to move along.

#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler {

using namespace detail;

bool RelaxWithHeldCorners(uint32_t n, const std::vector<Eigen::Vector3d>& points, const std::vector<uint32_t>& i0,
                          const std::vector<uint32_t>& i1, const std::vector<uint32_t>& i2,
                          const std::vector<BoundaryEdge>& boundaryEdges, const std::vector<uint8_t>& held,
                          Layout& uv, int iterations) {
    if (n < 3 || uv.size() != n || points.size() != n || held.size() != n || i0.empty() || iterations <= 0) return false;
    if (i1.size() != i0.size() || i2.size() != i0.size()) return false;
    for (size_t t = 0; t < i0.size(); ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return false;
    // Only a start every triangle of which is counter-clockwise: the
    // iterations keep each on the side it starts on.
    if (!IsCleanLayout(uv, i0, i1, i2, boundaryEdges)) return false;
    Edges boundary = boundaryEdges;
    SanitizeBoundaryEdges(boundary);
    // The rest shape scaled to the layout's own area: the patch keeps the
    // island's density.
    UntangleConfig cfg;
    cfg.matchExistingLayout = true;
    ScaledRestData rest;
    BuildScaledRestData(n, points, i0, i1, i2, nullptr, nullptr, nullptr, nullptr, nullptr, uv, cfg, rest);
    Layout work = uv;
    std::vector<ScaffoldTri> none;
    const std::vector<uint8_t> noMask;
    if (RunBarrierSlimLoop(n, i0, i1, i2, rest, boundary, none, held, noMask, work, iterations, iterations, 0.0, true) <= 0)
        return false;
    if (!IsCleanLayout(work, i0, i1, i2, boundary)) return false;
    uv.swap(work);
    return true;
}

}  // namespace BijectiveUntangler
