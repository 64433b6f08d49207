/*
 * Solves ahead of time the systems that a run of refused steps would ask for, and hands each out
 * once. Make gives every try its own values and right-hand sides, so threads share only inputs
 * they read. Since the solves belong to one uv, RunBarrierSlimLoop calls Clear whenever the layout
 * moves.
 */
#include "core/solvers/untangle/barrier_damped_tries.h"

#include "core/solvers/chunk_team.h"

namespace BijectiveUntangler::detail {

void DampedTries::Clear() {
    made_ = false;
    count_ = 0;
}

void DampedTries::Make(const Ldlt& ldlt, const SparseMatrix& a, const std::vector<int>& diagPos,
                       const std::vector<double>& ownDiagonal, const Vector& ownU, const Vector& ownV,
                       const std::vector<int>& freeIdx, const Layout& uv, double eps, double damping, int steps) {
    made_ = true;
    count_ = 0;
    double d = damping;
    // From damping 1 with steps to spare the tries get 1, 8, 64, 512 and 4096.
    while (count_ < steps && count_ < vesk_uv::kMaxTeamChunks) {
        if (int(tries_.size()) <= count_) tries_.emplace_back();
        tries_[size_t(count_++)].damping = d;
        if (d >= kMostDamping) break;
        d = DampingAfterRefusal(d);
    }
    const size_t total = uv.size();
    vesk_uv::ChunkFor(count_, [&](int c) {
        Try& t = tries_[size_t(c)];
        t.solved = false;
        t.values.assign(a.valuePtr(), a.valuePtr() + a.nonZeros());
        t.u = ownU;
        t.v = ownV;
        // The damping's share, as the step adds it.
        for (size_t k = 0; k < total; ++k) {
            const int r = freeIdx[k];
            if (r < 0) continue;
            const double own = ownDiagonal[size_t(r)];
            const double lam = DampingShare(own, eps, t.damping);
            t.values[size_t(diagPos[size_t(r)])] = own + lam;
            t.u[r] += lam * uv[k].x();
            t.v[r] += lam * uv[k].y();
        }
        t.solved = ldlt.FactorizeAndSolveApart(t.values.data(), t.u, t.v, t.xU, t.xV, t.apart);
    });
}

bool DampedTries::Take(double damping, Vector& xU, Vector& xV) {
    for (int c = 0; c < count_; ++c) {
        Try& t = tries_[size_t(c)];
        // Exact comparison works because the caller raises its damping through the same
        // DampingAfterRefusal.
        if (t.damping != damping || !t.solved) continue;
        t.solved = false;
        xU.swap(t.xU);
        xV.swap(t.xV);
        return true;
    }
    return false;
}

}  // namespace BijectiveUntangler::detail
