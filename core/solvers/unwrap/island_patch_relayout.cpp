/*
 * Lays the movable corners of a patch anew by one linear solve, in which each comes to the
 * weighted mean of its neighbours while the held corners keep their UVs. The patch is gathered and
 * its movable corners numbered, the triangles' sides are summed into a symmetric matrix, and u and
 * v are solved as two columns over one factorization. Corners are written only after the whole
 * solution has proved finite.
 */
#include "core/solvers/unwrap/island_patch_relayout.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"

namespace vesk_uv {

namespace {

// Cotangents above this (an angle under about a third of a degree, a
// sliver's) would tie two corners together and shrink the sliver again.
constexpr double kMostCotangent = 100.0;
// Every side keeps a little pull, so that a corner whose sides are all
// dropped still lies between its neighbours.
constexpr double kLeastWeight = 1e-3;

// Dot product over cross product length gives the cotangent without finding the angle. Obtuse
// angles are clamped to 0, so no side pushes its ends apart: 45 degrees gives 1, 120 degrees gives
// -0.58 and so 0. A degenerate corner gets the cap.
double Cotangent(const Eigen::Vector3d& apex, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const Eigen::Vector3d e1 = a - apex, e2 = b - apex;
    const double sine = e1.cross(e2).norm(), cosine = e1.dot(e2);
    if (!(sine > 0.0) || !std::isfinite(cosine)) return kMostCotangent;
    return std::clamp(cosine / sine, 0.0, kMostCotangent);
}

}  // namespace

bool RelayPatchWhereItLies(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                           int rings, PatchWeights weights) {
    if (faces.empty() || !mesh.positions) return false;
    const std::vector<float>& P = *mesh.positions;
    // The patch's wedges and its triangles as the program cuts them; the
    // movable corners are the unknowns.
    IslandPatch patch;
    if (!GatherIslandPatch(mesh, hem, island, faces, rings, {.moveBorder = false}, patch)) return false;
    const std::vector<uint32_t>& wedges = patch.wedges;
    const std::vector<Eigen::Vector2d>& p = patch.uv;
    const uint32_t n = uint32_t(wedges.size());
    // Row of each corner in the system, or -1 for a held one.
    std::vector<int32_t> unknown(n, -1);
    int32_t unknowns = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (3ull * hem.wedges[wedges[i]].vertex + 2 >= P.size()) return false;
        if (patch.movable[i]) unknown[i] = unknowns++;
    }
    if (unknowns == 0) return false;
    auto point = [&](uint32_t i) {
        const uint64_t v = 3ull * hem.wedges[wedges[i]].vertex;
        return Eigen::Vector3d(P[v], P[v + 1], P[v + 2]);
    };
    std::vector<Eigen::Triplet<double>> entries;
    Eigen::MatrixX2d rhs = Eigen::MatrixX2d::Zero(unknowns, 2);
    auto side = [&](uint32_t i, uint32_t j, double w) {
        w += kLeastWeight;
        for (const auto& [x, y] : {std::pair{i, j}, std::pair{j, i}}) {
            if (unknown[x] < 0) continue;
            entries.emplace_back(unknown[x], unknown[x], w);
            // A held neighbour is a known value and goes to the right side. With held neighbours
            // at u 0 and 1 and weights 1 and 3, the row reads 4u = 3 and u comes to 0.75.
            if (unknown[y] >= 0) entries.emplace_back(unknown[x], unknown[y], -w);
            else rhs.row(unknown[x]) += w * p[y].transpose();
        }
    };
    for (const std::array<uint32_t, 3>& t : patch.tris) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t apex = t[k], a = t[(k + 1) % 3], b = t[(k + 2) % 3];
            // Each side is weighed by the angle opposite it. A side shared by two triangles is
            // added once from each, and setFromTriplets sums the repeated entries.
            const double w = weights == PatchWeights::Uniform ? 1.0 : 0.5 * Cotangent(point(apex), point(a), point(b));
            side(a, b, w);
        }
    }
    Eigen::SparseMatrix<double> L(unknowns, unknowns);
    L.setFromTriplets(entries.begin(), entries.end());
    // The factorization needs each connected group of unknowns to touch a held corner; without one
    // nothing fixes the group's place and the matrix is singular.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(L);
    if (solver.info() != Eigen::Success) return false;
    const Eigen::MatrixX2d x = solver.solve(rhs);
    if (solver.info() != Eigen::Success || !x.allFinite()) return false;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (unknown[i] < 0) continue;
        // The call stands before `|| any` so that it still runs for the corners after the first
        // one moved.
        any = PutPatchCorner(mesh, hem, patch, i, float(x(unknown[i], 0)), float(x(unknown[i], 1))) || any;
    }
    return any;
}

}  // namespace vesk_uv
