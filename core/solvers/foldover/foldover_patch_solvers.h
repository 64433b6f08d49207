#pragma once
// The patch solvers of the foldover repair. Each works on a patch (its
// triangles, per-vertex fixed flags, UVs in double) and leaves a layout no
// worse than its start by flips, then distortion; each watches a deadline and
// returns its best when it passes.

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "core/solvers/foldover/foldover_patch.h"

namespace vesk_uv::foldover {

using VertTris = std::vector<std::vector<uint32_t>>;

// Per local vertex, the ids of the patch triangles that use it (ascending).
VertTris BuildVertTris(const std::vector<PatchTri>& tris, size_t vertex_count);

// Moves a free vertex with a bad incident triangle to the centroid of the
// kernel of its 1-ring; true when it moved.
bool TryMoveVertexTo1RingKernel(uint32_t vertex, const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                                const std::vector<uint8_t>& fixed, const std::vector<uint8_t>& on_boundary,
                                std::vector<Eigen::Vector2d>& uv, std::vector<Eigen::Vector2d>& poly_a,
                                std::vector<Eigen::Vector2d>& poly_b);
// Sweeps of kernel moves in vertex order; the moves of the last sweep.
int Run1RingKernelSweeps(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                         const std::vector<uint8_t>& fixed, const std::vector<uint8_t>& on_boundary,
                         std::vector<Eigen::Vector2d>& uv, int max_sweeps, Deadline deadline);

// Local/global SLIM steps on the whole patch with an injective line search.
bool RunPatchSLIMPolish(const std::vector<PatchTri>& tris, const std::vector<uint8_t>& fixed,
                        std::vector<Eigen::Vector2d>& uv, int max_iters, Deadline deadline);
// The same local step solved vertex by vertex.
bool RunClusterLocalSLIMPolish(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                               const std::vector<uint8_t>& fixed, std::vector<Eigen::Vector2d>& uv,
                               int max_sweeps, Deadline deadline);
// Free vertices up to this count are solved directly, above it iteratively.
constexpr size_t kPatchPolishDirectLimit = 12000;
enum class PatchLinearSolver { DirectLDLT, ConjugateGradient };
inline PatchLinearSolver PatchPolishSolverFor(size_t free_count) {
    return free_count <= kPatchPolishDirectLimit ? PatchLinearSolver::DirectLDLT
                                                 : PatchLinearSolver::ConjugateGradient;
}

// Regularised untangling energy (+infinity when not admissible), with its
// gradient and a diagonal curvature estimate when asked.
double EvalGaranzhaEnergyAndGrad(const std::vector<PatchTri>& tris, const std::vector<Eigen::Vector2d>& uv,
                                 const std::vector<uint8_t>& fixed, double eps,
                                 std::vector<Eigen::Vector2d>* grad, std::vector<double>* diag);
// Energy of one triangle for Jacobian entries (a, b; c, d); false when not admissible.
bool GaranzhaTriEnergy(double a, double b, double c, double d, double eps, double* f);
// The start epsilon the untangler takes (automatic when eps_init <= 0).
double GaranzhaStartEps(double min_det, double eps_floor, double eps_init);
void RunGaranzhaUntangle(const std::vector<PatchTri>& tris, const std::vector<uint8_t>& fixed,
                         std::vector<Eigen::Vector2d>& uv, int max_iters, double eps_floor, Deadline deadline,
                         int stall_limit, bool* stalled, double eps_init);
// Triangles from which the energy without gradient is summed in parallel.
constexpr size_t kGaranzhaParallelTris = 8192;

// Vertex-by-vertex Newton steps on the untangling energy around the flips.
void RunClusterNewtonGaranzhaUntangle(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                                      const std::vector<uint8_t>& fixed, const std::vector<uint8_t>& on_boundary,
                                      std::vector<Eigen::Vector2d>& uv, int max_iters, double eps_floor,
                                      uint8_t outer_level, Deadline deadline);
// Depth of the work set of a Newton cycle.
inline int NewtonCycleDepth(uint8_t outer_level, int cycle) {
    if (outer_level > 3 && (cycle & 1)) return std::min(int(outer_level) - 2, 6);
    return 2;
}

// Re-embeds the free vertices (Tutte, then mean-value weights, then an
// equilateral reference metric); true when it wrote a layout with fewer flips.
bool RunClusterMetricFreeInflation(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                                   const std::vector<Eigen::Vector3d>& positions, const std::vector<uint8_t>& fixed,
                                   const std::vector<uint8_t>& on_boundary, std::vector<Eigen::Vector2d>& uv,
                                   uint8_t outer_level, Deadline deadline, uint64_t* s1_removed,
                                   uint64_t* s2_removed);
// Side of the equilateral reference triangle for a start layout; false when
// the stage has nothing to work with.
bool EquilateralReferenceSide(const std::vector<PatchTri>& tris, const std::vector<Eigen::Vector2d>& start,
                              double* side);
// Mean-value weight of an edge seen from a corner of angle cosine `cos_angle`
// and length `len`.
double HalfAngleTangent(double cos_angle);

}  // namespace vesk_uv::foldover
