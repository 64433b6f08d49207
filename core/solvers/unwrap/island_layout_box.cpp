/*
 * Measures an island's extent in the UVs and shifts its layout by an offset. Both work on the
 * island's faces in runs: the measuring gives each run bounds of its own and joins them once the
 * runs are through, so no run touches another's, while the move changes each loop's pair in place
 * through EachIslandLoop.
 */
#include "core/solvers/unwrap/island_layout_box.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/face_runs.h"

namespace vesk_uv {

LayoutBox IslandLayoutBox(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    const std::vector<float>& uv = mesh.uvs;
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    struct Bounds {
        // Inside out to begin with: the first finite coordinate replaces both ends, and a run that
        // finds none changes nothing in the join.
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    };
    const size_t runs = FaceRuns(faces.size());
    std::vector<Bounds> bounds(runs);
    EachFaceRun(runs, [&](size_t r) {
        Bounds& b = bounds[r];
        ForEachIslandFace(
            mesh, hem, FaceRun(faces, runs, r), [](uint32_t, uint32_t) {},
            [&](uint32_t a, uint32_t c1, uint32_t c2) {
                // Tests the v of the highest corner: with 8 floats stored, corner 3 ends at index
                // 7 and counts, corner 4 would need 9.
                if (2ull * std::max({a, c1, c2}) + 1 >= uv.size()) return;
                for (uint32_t h : {a, c1, c2})
                    for (int d = 0; d < 2; ++d)
                        if (std::isfinite(uv[2ull * h + d])) {
                            b.lo[d] = std::min(b.lo[d], double(uv[2ull * h + d]));
                            b.hi[d] = std::max(b.hi[d], double(uv[2ull * h + d]));
                        }
            });
    });
    Bounds all;
    for (const Bounds& b : bounds)
        for (int d = 0; d < 2; ++d) {
            all.lo[d] = std::min(all.lo[d], b.lo[d]);
            all.hi[d] = std::max(all.hi[d], b.hi[d]);
        }
    LayoutBox box;
    // An axis without a finite coordinate still has lo above hi; the whole box then stays zero,
    // even if the other axis has an extent.
    if (all.lo[0] <= all.hi[0] && all.lo[1] <= all.hi[1]) {
        box.cu = 0.5 * (all.lo[0] + all.hi[0]);
        box.cv = 0.5 * (all.lo[1] + all.hi[1]);
        box.width = all.hi[0] - all.lo[0];
    }
    return box;
}

void MoveIslandLayout(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double du, double dv) {
    std::vector<float>& uvs = mesh.uvs;
    EachIslandLoop(hem, island, uvs.size(), [&](uint64_t l) {
        uvs[2 * l] = float(double(uvs[2 * l]) + du);
        uvs[2 * l + 1] = float(double(uvs[2 * l + 1]) + dv);
    });
}

}  // namespace vesk_uv
