#pragma once
// The multigrid branch of Rectify's interior solve, kept apart so that the
// layout code does not depend on the multigrid solver's internals.

#include <cstdint>

#include <Eigen/Core>

namespace vesk_uv::rectify {

// Solves the two systems of one symmetric matrix in compressed-row form with
// the multigrid solver from a zero start. True when the solve is accepted
// (relative residual at most 1e-4, every entry finite); xu and xv then hold
// the solution.
bool SolveDirichletMultigrid(int32_t n, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                             const double* vals, const Eigen::VectorXd& bu, const Eigen::VectorXd& bv,
                             Eigen::VectorXd& xu, Eigen::VectorXd& xv);

}  // namespace vesk_uv::rectify
