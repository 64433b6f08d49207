// Whether a layout is already as undistorted as a layout can be: every
// island's symmetric Dirichlet energy, with the island scaled to its 3D area,
// within a hair of its floor of 4 per unit area (only an isometry reaches
// it). Such a layout is what a relax would hand back, so the unwrap skips it
// (a flat sheet flattened as it lies).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/solvers/stored_float.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/face_runs.h"

namespace {

struct IslandEnergy {
    double area3d = 0.0, areaUv = 0.0;
    double largest = 0.0;  // largest UV coordinate
    uint64_t triangles = 0;
    double stretch = 0.0;  // sum of area * |J|^2
    double shrink = 0.0;   // sum of area * |J^-1|^2
    bool folded = false;
};

// Whether one island's energy, the island scaled to its 3D area, lies within
// the floor of an isometry's.
bool IslandIsometric(const IslandEnergy& e, double floor) {
    if (e.folded || !(e.area3d > 0.0) || !(e.areaUv > 0.0)) return false;
    // Scaled to its 3D area: J -> s J with s^2 = area3d / areaUv.
    const double s2 = e.area3d / e.areaUv;
    const double energy = s2 * e.stretch + e.shrink / s2;
    const double side = std::sqrt(2.0 * e.areaUv / double(e.triangles));
    return energy - 4.0 * e.area3d <= vesk_uv::StoredIsometricFloor(e.largest, side, floor) * e.area3d;
}

}  // namespace

bool LayoutIsIsometric(const SharedMesh& mesh, const HalfEdgeMesh& hem, double floor) {
    if (!mesh.positions || hem.islandCount == 0) return false;
    const std::vector<float>& P = *mesh.positions;
    const std::vector<float>& uv = mesh.uvs;
    std::vector<IslandEnergy> islands(hem.islandCount);
    // One island's faces, run r of `runs`, summed into `e`.
    auto measure = [&](uint32_t i, size_t runs, size_t r, IslandEnergy& e) {
        ForEachIslandFace(
            mesh, hem, vesk_uv::FaceRun(hem.GetIslandFaces(i), runs, r), [](uint32_t, uint32_t) {},
            [&](uint32_t a, uint32_t b, uint32_t c) {
                if (e.folded) return;
                const uint32_t h[3] = {a, b, c};
                double p[3][3], q[3][2];
                for (int k = 0; k < 3; ++k) {
                    const uint32_t v = hem.halfEdges[h[k]].vertex;
                    if (v == HalfEdgeMesh::INVALID_INDEX || 3ull * v + 2 >= P.size() || 2ull * h[k] + 1 >= uv.size()) {
                        e.folded = true;
                        return;
                    }
                    for (int d = 0; d < 3; ++d) p[k][d] = P[3ull * v + d];
                    for (int d = 0; d < 2; ++d) {
                        q[k][d] = uv[2ull * h[k] + d];
                        e.largest = std::max(e.largest, std::fabs(q[k][d]));
                    }
                }
                // The triangle in its own plane: corner 0 at the origin,
                // corner 1 on the x axis.
                double e1[3], e2[3];
                for (int d = 0; d < 3; ++d) {
                    e1[d] = p[1][d] - p[0][d];
                    e2[d] = p[2][d] - p[0][d];
                }
                const double x1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
                const double x2 = x1 > 0.0 ? (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / x1 : 0.0;
                const double y2sq = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2] - x2 * x2;
                const double y2 = y2sq > 0.0 ? std::sqrt(y2sq) : 0.0;
                const double area = 0.5 * x1 * y2;
                if (!(area > 0.0) || !std::isfinite(area)) return;  // no 3D area: no distortion to speak of
                // J = [du1 du2; dv1 dv2] * inverse([x1 x2; 0 y2]).
                const double du1 = q[1][0] - q[0][0], du2 = q[2][0] - q[0][0];
                const double dv1 = q[1][1] - q[0][1], dv2 = q[2][1] - q[0][1];
                const double j00 = du1 / x1, j01 = (du2 - du1 * x2 / x1) / y2;
                const double j10 = dv1 / x1, j11 = (dv2 - dv1 * x2 / x1) / y2;
                const double det = j00 * j11 - j01 * j10;
                const double frob = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
                if (!(det > 0.0) || !std::isfinite(frob)) {
                    e.folded = true;
                    return;
                }
                e.area3d += area;
                e.areaUv += area * det;
                ++e.triangles;
                e.stretch += area * frob;
                e.shrink += area * frob / (det * det);
            });
    };
    // The layout is isometric only if every island is, so the first island
    // that is not settles it. The islands of one run are measured first,
    // side by side, each judged as it ends: on a million-triangle mesh of a
    // few large islands and many small ones a small one ends the test, and
    // the large islands' millions of faces are never read. The large
    // islands' runs then go side by side on one team, summed per island in
    // run order, so each island's sums are those of one pass over it.
    std::atomic<bool> refused{false};
#pragma omp parallel for schedule(dynamic, 1) if (hem.islandCount > 1)
    for (int64_t i = 0; i < int64_t(hem.islandCount); ++i) {
        if (refused.load(std::memory_order_relaxed)) continue;
        if (vesk_uv::FaceRuns(hem.GetIslandFaces(uint32_t(i)).size()) != 1) continue;
        measure(uint32_t(i), 1, 0, islands[size_t(i)]);
        if (!IslandIsometric(islands[size_t(i)], floor)) refused.store(true, std::memory_order_relaxed);
    }
    if (refused.load()) return false;
    struct Run {
        uint32_t island;
        size_t runs, r;
    };
    std::vector<Run> all;
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const size_t runs = vesk_uv::FaceRuns(hem.GetIslandFaces(i).size());
        if (runs == 1) continue;
        for (size_t r = 0; r < runs; ++r) all.push_back({i, runs, r});
    }
    if (all.empty()) return true;
    std::vector<IslandEnergy> parts(all.size());
    vesk_uv::EachFaceRun(all.size(), [&](size_t k) { measure(all[k].island, all[k].runs, all[k].r, parts[k]); });
    for (size_t k = 0; k < all.size();) {
        IslandEnergy& e = islands[all[k].island];
        for (const size_t end = k + all[k].runs; k < end; ++k) {
            const IslandEnergy& p = parts[k];
            e.area3d += p.area3d;
            e.areaUv += p.areaUv;
            e.largest = std::max(e.largest, p.largest);
            e.triangles += p.triangles;
            e.stretch += p.stretch;
            e.shrink += p.shrink;
            e.folded = e.folded || p.folded;
        }
        if (!IslandIsometric(e, floor)) return false;
    }
    return true;
}
