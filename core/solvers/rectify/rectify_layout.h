#pragma once
// Rectangle layout of one Rectify island: the boundary sides are laid on an
// axis-aligned rectangle of the island's current UV area, centred on its UV
// centroid; a regular quad grid is laid out exactly on a lattice spaced by its
// 3D edge lengths, any other island gets a cotangent-weighted harmonic
// interior.

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "core/solvers/rectify/rectify_corners.h"

namespace vesk_uv::rectify {

enum class InteriorSolver : uint8_t {
    None = 0,            // no solve ran (grid, holed, or nothing free)
    DirectLDLT,          // sparse LDLT succeeded
    DirectFailed,        // LDLT factorisation failed: interior kept
    Multigrid,           // multigrid solve accepted
    ConjugateGradient,   // Jacobi-preconditioned CG
};

struct IslandLayout {
    std::vector<double> targetU;  // per local wedge
    std::vector<double> targetV;
    std::vector<uint8_t> fixed;   // per local wedge
    double umin = 0.0, umax = 0.0, vmin = 0.0, vmax = 0.0;
    bool grid = false;
    bool holed = false;
    InteriorSolver solver = InteriorSolver::None;
    uint32_t freeCount = 0;
};

// Free counts above this use the multigrid solver instead of the direct
// factorisation.
inline constexpr uint32_t kDirectSolveMaxFree = 8192;

// `cycles` are all boundary cycles of the island; `pinned` has one byte per
// local wedge.
IslandLayout LayoutIslandRectangle(const IslandGeometry& g, const CornerChoice& cc,
                                   const std::vector<std::vector<uint32_t>>& cycles, double outerPerimeter,
                                   const std::vector<uint8_t>& pinned);

using SparseMatrixD = Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>;

// Solves A xu = bu and A xv = bv for a symmetric positive definite A by the
// cascade LDLT (small), multigrid, conjugate gradients. xu and xv are only
// meaningful when the result is not DirectFailed; entries may be non-finite.
InteriorSolver SolveDirichletSystem(const SparseMatrixD& A, const Eigen::VectorXd& bu,
                                    const Eigen::VectorXd& bv, Eigen::VectorXd& xu, Eigen::VectorXd& xv);

// For each column of a compressed column-major matrix, the absolute index of
// its diagonal entry. False when a column lacks one.
bool FindDiagonalPositions(const SparseMatrixD& A, std::vector<int32_t>& diagPos);

}  // namespace vesk_uv::rectify
