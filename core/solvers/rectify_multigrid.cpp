#include "core/solvers/rectify_multigrid.h"

namespace vesk_uv::rectify {

bool SolveDirichletMultigrid(int32_t, const int32_t*, const int32_t*, const int32_t*, const double*,
                             const Eigen::VectorXd&, const Eigen::VectorXd&, Eigen::VectorXd&, Eigen::VectorXd&) {
    // The multigrid solver is not part of the build yet: the caller falls
    // back to conjugate gradients.
    return false;
}

}  // namespace vesk_uv::rectify
