#include "core/solvers/unwrap/crowded_openings.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/island_cut_paths.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;

}  // namespace

std::vector<uint32_t> CrowdedFaces(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double crowded) {
    std::vector<uint32_t> out;
    if (!mesh.positions || !mesh.loop_verts) return out;
    const std::vector<uint32_t>& wedges = hem.GetIslandWedges(island);
    const uint32_t n = uint32_t(wedges.size());
    if (n < 4) return out;
    std::unordered_map<uint32_t, uint32_t> local;
    local.reserve(n);
    std::vector<Eigen::Vector3d> points(n, Eigen::Vector3d::Zero());
    const std::vector<float>& P = *mesh.positions;
    for (uint32_t i = 0; i < n; ++i) {
        local.emplace(wedges[i], i);
        const uint32_t v = wedges[i] < hem.wedges.size() ? hem.wedges[wedges[i]].vertex : kNone;
        if (v != kNone && 3ull * v + 2 < P.size())
            for (int d = 0; d < 3; ++d) points[i][d] = std::isfinite(P[3ull * v + d]) ? double(P[3ull * v + d]) : 0.0;
    }
    auto id = [&](uint32_t h, uint32_t* o) {
        if (h >= hem.halfEdges.size()) return false;
        auto it = local.find(hem.halfEdges[h].wedge);
        if (it == local.end()) return false;
        *o = it->second;
        return true;
    };
    std::vector<uint32_t> i0, i1, i2, face;
    std::vector<BijectiveUntangler::BoundaryEdge> border;
    ForEachIslandFace(
        mesh, hem, hem.GetIslandFaces(island),
        [&](uint32_t h, uint32_t next) {
            uint32_t a, b;
            if (id(h, &a) && id(next, &b) && a != b) border.push_back({a, b});
        },
        [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            uint32_t a, b, c;
            if (!id(ha, &a) || !id(hb, &b) || !id(hc, &c) || a == b || b == c || a == c) return;
            i0.push_back(a);
            i1.push_back(b);
            i2.push_back(c);
            face.push_back(hem.halfEdges[ha].face);
        });
    BijectiveUntangler::SanitizeBoundaryEdges(border);
    if (i0.empty() || border.size() < 3) return out;
    BijectiveUntangler::Layout layout(n, Eigen::Vector2d::Zero());
    if (!BijectiveUntangler::ComputeConvexTutteEmbedding(n, points, i0, i1, i2, border, layout, nullptr)) return out;
    double uvTotal = 0.0, total3d = 0.0;
    std::vector<std::pair<double, uint32_t>> ratio;
    ratio.reserve(i0.size());
    for (size_t t = 0; t < i0.size(); ++t) {
        const Eigen::Vector2d e1 = layout[i1[t]] - layout[i0[t]], e2 = layout[i2[t]] - layout[i0[t]];
        const double uv = e1.x() * e2.y() - e1.y() * e2.x();
        const double a3 = (points[i1[t]] - points[i0[t]]).cross(points[i2[t]] - points[i0[t]]).norm();
        if (!std::isfinite(uv) || !std::isfinite(a3) || !(a3 > 0.0)) continue;
        uvTotal += std::fabs(uv);
        total3d += a3;
        ratio.push_back({uv / a3, uint32_t(t)});
    }
    if (!(uvTotal > 0.0) || !(total3d > 0.0)) return out;
    // Every face below the floor: deep in a long closed tube the solve's
    // rounding leaves the shrunk faces any area and turn, so the lowest few
    // lie anywhere there; the whole crowded ground holds the cone (the
    // tube's tip) that the slit must reach.
    const double floor = crowded * uvTotal / total3d;
    for (const auto& [r, t] : ratio)
        if (r < floor) out.push_back(face[t]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

CrowdedOpenings OpenCrowdedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges, double crowded) {
    CrowdedOpenings result;
    std::vector<uint32_t> large;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        if (hem.GetIslandWedges(i).size() > minWedges) large.push_back(i);
    if (large.empty()) return result;
    // One embedding per island, side by side; the solves inside look for
    // the job's cancel through each thread's scope.
    std::vector<std::vector<uint32_t>> faces(large.size());
    std::vector<double> weights;
    weights.reserve(large.size());
    for (uint32_t i : large) weights.push_back(double(hem.GetIslandFaces(i).size()));
    compute::WorkTally tally(weights);
    const std::atomic<bool>* jobCancel = compute::CurrentComputeCancelFlag();
#pragma omp parallel if (large.size() > 1)
    {
        std::optional<compute::ScopedComputeCancel> scope;
        if (jobCancel != nullptr && compute::CurrentComputeCancelFlag() != jobCancel) scope.emplace(jobCancel);
#pragma omp for schedule(dynamic, 1)
        for (int64_t k = 0; k < int64_t(large.size()); ++k) {
            if (compute::ComputeCancelRequested()) continue;
            const compute::ScopedWorkSpan item(tally.Item(size_t(k)));
            faces[size_t(k)] = CrowdedFaces(mesh, hem, large[size_t(k)], crowded);
            tally.Done(size_t(k));
        }
    }
    if (compute::ComputeCancelRequested()) return result;
    // Each crowded island's slit is looked for on its own thread (the mesh
    // is only read); the seams are then set in island order.
    std::vector<std::vector<uint32_t>> slits(large.size());
#pragma omp parallel for schedule(dynamic, 1) if (large.size() > 1)
    for (int64_t k = 0; k < int64_t(large.size()); ++k)
        if (!faces[size_t(k)].empty()) slits[size_t(k)] = SlitToWorstCone(mesh, hem, large[size_t(k)], faces[size_t(k)]);
    for (size_t k = 0; k < large.size(); ++k) {
        if (faces[k].empty()) continue;
        const uint32_t set = SetSeamsAlong(mesh, hem, slits[k]);
        if (set == 0) continue;
        ++result.islands;
        result.edges += set;
    }
    return result;
}

}  // namespace vesk_uv
