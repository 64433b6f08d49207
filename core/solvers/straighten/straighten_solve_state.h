#pragma once
// Working state of the grid solve of one island, shared by its global step,
// the initial rotations and the solve driver.

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <array>
#include <vector>

#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

using Rot2 = std::array<double, 4>;  // column-major: (c, s, -s, c)
inline Rot2 Identity2() { return {1.0, 0.0, 0.0, 1.0}; }
inline Rot2 RotationOf(double c, double s) { return {c, s, -s, c}; }
inline Rot2 RotationBy(double a) { return RotationOf(std::cos(a), std::sin(a)); }
inline Vec2d Apply(const Rot2& R, const Vec2d& x) { return {R[0] * x[0] + R[2] * x[1], R[1] * x[0] + R[3] * x[1]}; }

using SparseMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using LdltSolver = Eigen::SimplicialLDLT<SparseMat, Eigen::Lower, Eigen::AMDOrdering<int>>;

struct GridSolveState {
    IslandWorkMesh& mesh;
    const BackbonePlan& plan;
    const PinState& pins;
    std::vector<int32_t> solveIndex;
    std::vector<uint32_t> freeList;
    LdltSolver uSolver, vSolver;
    bool uOk = false, vOk = false;
    Eigen::VectorXd uDirichlet, vDirichlet;
    std::vector<Rot2> mainRot, secondRot;

    GridSolveState(IslandWorkMesh& m, const BackbonePlan& p, const PinState& s) : mesh(m), plan(p), pins(s) {}
    uint32_t FreeCount() const { return uint32_t(freeList.size()); }
};

// One global step: right-hand sides from the rotated rest edges of both
// triangle lists, back-substitution into `out` (u, and v when asked).
void SolveGlobalStep(GridSolveState& st, bool solveV, std::vector<Vec2d>& out);
// Per-triangle best rotation of the rest frame onto the UVs (the local step).
Rot2 LocalRotation(const WorkTri& t, const std::vector<Vec2d>& uv);
// Initial rotations (angle field or unfolding) and the first global step.
void ChooseInitialRotations(GridSolveState& st);

}  // namespace uv_ops
