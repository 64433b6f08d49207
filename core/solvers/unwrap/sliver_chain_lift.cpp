#include "core/solvers/unwrap/sliver_chain_lift.h"

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/sliver_order.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
// Runs of more low faces than this are left to the other mends.
constexpr size_t kMostLowFacesLifted = 4096;
// Sweeps of the projections before a run is given up.
constexpr int kLiftSweeps = 400;
// A low triangle's long side this far off the run's line (the sine of the
// angle) makes the run no line.
constexpr double kLineSine = 0.02;

// Whether every readable triangle of face `f` is a 3D sliver.
bool SliverFace(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t f) {
    bool any = false, all = true;
    const uint32_t one[1] = {f};
    ForEachReadableTriangle(mesh, hem, one, [&](const double (&p)[3][3], const double (&)[3][2], uint32_t) {
        any = true;
        all = all && IsSliver3D(p);
    });
    return any && all;
}

// The low faces in runs that share a corner, each run ascending.
std::vector<std::vector<uint32_t>> Runs(const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces) {
    std::vector<uint32_t> parent(faces.size());
    std::iota(parent.begin(), parent.end(), 0u);
    auto root = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    std::unordered_map<uint32_t, uint32_t> byWedge;
    for (uint32_t i = 0; i < faces.size(); ++i) {
        const HalfEdgeMesh::Face& face = hem.faces[faces[i]];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint64_t h = uint64_t(face.firstHalfEdge) + k;
            if (h >= hem.halfEdges.size()) continue;
            const auto [it, added] = byWedge.emplace(hem.halfEdges[h].wedge, i);
            if (!added) parent[root(i)] = root(it->second);
        }
    }
    std::vector<std::vector<uint32_t>> runs;
    std::unordered_map<uint32_t, uint32_t> runOf;
    for (uint32_t i = 0; i < faces.size(); ++i) {
        const auto [it, added] = runOf.emplace(root(i), uint32_t(runs.size()));
        if (added) runs.emplace_back();
        runs[it->second].push_back(faces[i]);
    }
    return runs;
}

// The run's line in UV: the main axis of its low triangles' long sides,
// each weighted by its length; false when a long side lies off it.
bool RunLine(const IslandPatch& patch, const std::vector<uint8_t>& low, Eigen::Vector2d& axis) {
    Eigen::Matrix2d m = Eigen::Matrix2d::Zero();
    std::vector<Eigen::Vector2d> sides;
    for (size_t t = 0; t < patch.tris.size(); ++t) {
        if (!low[t]) continue;
        Eigen::Vector2d best = Eigen::Vector2d::Zero();
        for (int k = 0; k < 3; ++k) {
            const Eigen::Vector2d s = patch.uv[patch.tris[t][(k + 1) % 3]] - patch.uv[patch.tris[t][k]];
            if (s.squaredNorm() > best.squaredNorm()) best = s;
        }
        if (!(best.squaredNorm() > 0.0)) return false;
        m += best * best.transpose() / best.norm();
        sides.push_back(best);
    }
    if (sides.empty()) return false;
    // The larger eigenvector of the symmetric 2x2 matrix.
    const double a = m(0, 0), b = m(0, 1), c = m(1, 1);
    const double angle = 0.5 * std::atan2(2.0 * b, a - c);
    axis = Eigen::Vector2d(std::cos(angle), std::sin(angle));
    for (const Eigen::Vector2d& s : sides)
        if (std::fabs(axis.x() * s.y() - axis.y() * s.x()) > kLineSine * s.norm()) return false;
    return true;
}

// One run lifted across its line; false when no lift was found.
bool LiftRun(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& run, double gap,
             bool moveBorder) {
    IslandPatch patch;
    if (!GatherIslandPatch(mesh, hem, island, run, 2, {.moveBorder = moveBorder, .otherCuts = true}, patch)) return false;
    const size_t T = patch.tris.size(), n = patch.uv.size();
    // Which of the patch's triangles are the run's own: those of its faces'
    // cuts, listed first face by face (GatherIslandPatch).
    std::vector<uint8_t> low(T, 0);
    {
        size_t t = 0;
        ForEachIslandFace(
            mesh, hem, patch.faces, [](uint32_t, uint32_t) {},
            [&](uint32_t a, uint32_t, uint32_t) {
                const uint32_t f = a < hem.halfEdges.size() ? hem.halfEdges[a].face : kNone;
                if (t < T) low[t] = std::binary_search(run.begin(), run.end(), f);
                ++t;
            });
    }
    Eigen::Vector2d axis;
    if (!RunLine(patch, low, axis)) return false;
    const Eigen::Vector2d across(-axis.y(), axis.x());
    // Measured from the patch's first corner: a lift is a few float steps
    // of the island's place, and would be lost beside it.
    const Eigen::Vector2d origin = patch.uv[0];
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = (patch.uv[i] - origin).dot(axis);
        y[i] = (patch.uv[i] - origin).dot(across);
    }
    const std::vector<double> y0 = y;
    // Each triangle's twice-area is linear in its corners' heights across
    // the line: g . y with g from the fixed positions along it. Its bound:
    // twice the margin high where it is lower than the margin, otherwise no
    // lower than it is or than twice the margin.
    std::vector<std::array<double, 3>> g(T);
    std::vector<double> bound(T);
    for (size_t t = 0; t < T; ++t) {
        const auto& c = patch.tris[t];
        const double xa = x[c[0]], xb = x[c[1]], xc = x[c[2]];
        g[t] = {xc - xb, -(xc - xa), xb - xa};
        double longest = 0.0;
        for (int k = 0; k < 3; ++k) longest = std::max(longest, (patch.uv[c[(k + 1) % 3]] - patch.uv[c[k]]).norm());
        const double twice = g[t][0] * y[c[0]] + g[t][1] * y[c[1]] + g[t][2] * y[c[2]];
        const double height = longest > 0.0 ? twice / longest : 0.0;
        const double want = height < gap ? 2.0 * gap : std::min(height, 2.0 * gap);
        bound[t] = want * longest;
    }
    bool met = false;
    for (int sweep = 0; sweep < kLiftSweeps && !met; ++sweep) {
        met = true;
        for (size_t t = 0; t < T; ++t) {
            const auto& c = patch.tris[t];
            const double twice = g[t][0] * y[c[0]] + g[t][1] * y[c[1]] + g[t][2] * y[c[2]];
            const double short_ = bound[t] - twice;
            // Met within a millionth: the bound is twice what the check asks.
            if (!(short_ > 1e-6 * bound[t])) continue;
            met = false;
            double norm = 0.0;
            for (int k = 0; k < 3; ++k)
                if (patch.movable[c[k]]) norm += g[t][k] * g[t][k];
            if (!(norm > 0.0)) return false;
            // A little past the bound, so that the projections of its
            // neighbours leave it standing.
            const double step = 1.05 * short_ / norm;
            for (int k = 0; k < 3; ++k)
                if (patch.movable[c[k]]) y[c[k]] += step * g[t][k];
        }
    }
    if (!met || !std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); })) return false;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (!patch.movable[i] || y[i] == y0[i]) continue;
        const Eigen::Vector2d p = origin + x[i] * axis + y[i] * across;
        any = PutPatchCorner(mesh, hem, patch, uint32_t(i), float(p.x()), float(p.y())) || any;
    }
    return any;
}

}  // namespace

bool LiftSliverChains(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& lowFaces,
                      double gap) {
    if (lowFaces.empty() || lowFaces.size() > kMostLowFacesLifted || !(gap > 0.0) || !mesh.positions) return false;
    std::vector<uint32_t> faces;
    for (uint32_t f : lowFaces) {
        if (f >= hem.faces.size() || hem.faces[f].island != island) continue;
        if (!SliverFace(mesh, hem, f)) return false;
        faces.push_back(f);
    }
    if (faces.empty()) return false;
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    bool any = false;
    for (const std::vector<uint32_t>& run : Runs(hem, faces)) {
        const std::vector<float> kept = SaveUVs(mesh, loops);
        if (LiftRun(mesh, hem, island, run, gap, false)) {
            any = true;
            continue;
        }
        LoadUVs(mesh, loops, kept);
        if (!LiftRun(mesh, hem, island, run, gap, true)) {
            LoadUVs(mesh, loops, before);
            return false;
        }
        any = true;
    }
    if (!any) LoadUVs(mesh, loops, before);
    return any;
}

}  // namespace vesk_uv
