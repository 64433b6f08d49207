#pragma once
// Patches of the foldover repair: graph triangles renumbered over local
// vertices, each carrying the gradient operator of its rest shape, and the
// two figures every patch solver judges a layout by.

#include <Eigen/Core>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/solvers/foldover/foldover_repair_internal.h"

namespace vesk_uv::foldover {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

inline bool Passed(Deadline d) { return SteadyClock::now() >= d; }

struct PatchTri {
    uint32_t v[3] = {0, 0, 0};
    double gx[3] = {0, 0, 0};
    double gy[3] = {0, 0, 0};
    double rest_inv[4] = {1, 0, 0, 1};
    double weight = 0.0;
    double area3d = 0.0;
    uint8_t degenerate = 0;
    uint8_t edge_interior[3] = {1, 1, 1};
};

struct PatchMetrics {
    uint32_t flips = 0;
    double min_det = std::numeric_limits<double>::infinity();
    double mean_distortion = 50.0;
    uint8_t valid = 1;
};

// The record for graph triangle `g` over local vertices (a, b, c), its rest
// shape scaled by `scale`; weight and edge flags are left to the builder.
PatchTri MakePatchTri(const GraphTri& g, uint32_t a, uint32_t b, uint32_t c, double scale);

// Each triangle's share of the patch's usable 3D area; false when that area
// is at most 1e-18 (no patch).
bool AssignPatchWeights(std::vector<PatchTri>& tris);

// J = [[J00, J01], [J10, J11]] of the UV map on `t`.
inline void PatchJacobian(const PatchTri& t, const std::vector<Eigen::Vector2d>& uv, double J[4]) {
    const Eigen::Vector2d& p0 = uv[t.v[0]];
    const Eigen::Vector2d& p1 = uv[t.v[1]];
    const Eigen::Vector2d& p2 = uv[t.v[2]];
    J[0] = t.gx[0] * p0.x() + t.gx[1] * p1.x() + t.gx[2] * p2.x();
    J[1] = t.gy[0] * p0.x() + t.gy[1] * p1.x() + t.gy[2] * p2.x();
    J[2] = t.gx[0] * p0.y() + t.gx[1] * p1.y() + t.gx[2] * p2.y();
    J[3] = t.gy[0] * p0.y() + t.gy[1] * p1.y() + t.gy[2] * p2.y();
}

inline double Cross2(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
    return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
}

// Positive in double and as the floats that will be stored.
inline bool PositiveBothPrecisions(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                   const Eigen::Vector2d& c) {
    return Cross2(a, b, c) > 0.0 && Orient2D_F32(a, b, c) > 0.0;
}

// Symmetric Dirichlet distortion of J (0 for a rotation), singular values
// clamped to [1e-4, 1e4], capped at 50.
double SymDirichletDistortion(const double J[4]);

PatchMetrics EvalPatchMetrics(const std::vector<PatchTri>& tris, const std::vector<Eigen::Vector2d>& uv);
double EvalPatchSymDirichletEnergy(const std::vector<PatchTri>& tris,
                                   const std::vector<Eigen::Vector2d>& uv, uint32_t& invalid);

// Fewer flips, else a larger smallest determinant.
inline bool BetterByMinDet(const PatchMetrics& a, const PatchMetrics& b) {
    return a.flips < b.flips || (a.flips == b.flips && a.min_det > b.min_det);
}
// Fewer flips, else a lower mean distortion.
inline bool BetterByDistortion(const PatchMetrics& a, const PatchMetrics& b) {
    return a.flips < b.flips || (a.flips == b.flips && a.mean_distortion < b.mean_distortion);
}

}  // namespace vesk_uv::foldover
