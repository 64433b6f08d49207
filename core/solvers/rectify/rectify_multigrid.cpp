/*
 * Wraps a multigrid solve in checks at both ends: sizes and column order before the hierarchy is
 * built, residual and entries after the solve. xu and xv are overwritten once the hierarchy
 * stands, so on false they may hold zeros or a rejected result.
 */
#include "core/solvers/rectify/rectify_multigrid.h"

#include <cmath>
#include <limits>
#include <memory>

#include "core/solvers/multigrid/slim_galerkin_mg.h"

namespace vesk_uv::rectify {

bool SolveDirichletMultigrid(int32_t n, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                             const double* vals, const Eigen::VectorXd& bu, const Eigen::VectorXd& bv,
                             Eigen::VectorXd& xu, Eigen::VectorXd& xv) {
    if (n <= 0 || bu.size() != n || bv.size() != n) return false;
    // The smoothers and the coarsest factorisation rely on ascending columns.
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = rowPtr[i] + 1; k < rowPtr[i + 1]; ++k) {
            if (cols[k] <= cols[k - 1]) return false;
        }
    }
    auto mg = std::make_unique<SlimGalerkinMG>();
    mg->Build(n, rowPtr, cols, diagPos, vals, true);
    if (!mg->built || mg->n != n || mg->levels.empty()) return false;
    xu = Eigen::VectorXd::Zero(n);
    xv = Eigen::VectorXd::Zero(n);
    // Starts above the acceptance limit, so a solve that leaves it unwritten is rejected.
    double residual = 1.0;
    const int it = mg->SolveFCG2(rowPtr, cols, diagPos, vals, bu.data(), bv.data(), xu.data(), xv.data(), 120, 1e-7,
                                 true, &residual);
    // Written as a negation so that a NaN residual fails too.
    if (it == -1 || !(residual <= 1e-4)) return false;
    const double big = std::numeric_limits<double>::max();
    for (int32_t i = 0; i < n; ++i) {
        if (!(std::fabs(xu[i]) <= big) || !(std::fabs(xv[i]) <= big)) return false;
    }
    return true;
}

}  // namespace vesk_uv::rectify
