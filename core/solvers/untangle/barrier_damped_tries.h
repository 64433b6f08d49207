#pragma once
// A refused barrier step leaves the layout where it was, and the steps
// after it differ from it only by their damping, which each refusal raises
// eightfold up to a bound, where the block of steps ends: their systems are
// known before the first of them is tried. A character's 9,100-face part
// ended its barrier with five refused steps of about a millisecond each,
// most of it the factorization (its elimination tree's top chain on one
// thread). Where a refused step follows another, the solves of the steps
// still to come are worked out side by side, each on a thread of the team,
// and taken up in turn; a step taken drops the rest. Each solve is the one
// the step would make, to the bit.

#include <algorithm>
#include <vector>

#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

// The damping's share added to a free vertex's own entry `diagonal` (`eps`
// its floor).
inline double DampingShare(double diagonal, double eps, double damping) {
    return std::max(std::max(diagonal, eps) * std::min(1e-6 * damping, 0.25), eps);
}
inline constexpr double kMostDamping = 4096.0;
// The damping after a step refused below kMostDamping.
inline double DampingAfterRefusal(double damping) { return std::clamp(8.0 * damping, 4.0, kMostDamping); }

class DampedTries {
public:
    // Drops every solve: the layout moved, or a new block began.
    void Clear();
    bool Made() const { return made_; }
    // The solves of `damping` and of the dampings refusals would raise it
    // to, at most `steps` of them, side by side on the team this thread
    // leads. `a` holds the matrix as assembled with `damping`'s share on
    // the free vertices' own entries (diagPos); ownDiagonal, ownU and ownV
    // hold those entries and the right-hand sides before that share, by
    // row; freeIdx names each vertex's row (or -1). A solve whose matrix or
    // right-hand side the direct way would not take is left out.
    void Make(const Ldlt& ldlt, const SparseMatrix& a, const std::vector<int>& diagPos,
              const std::vector<double>& ownDiagonal, const Vector& ownU, const Vector& ownV,
              const std::vector<int>& freeIdx, const Layout& uv, double eps, double damping, int steps);
    // The solve made for `damping`, swapped into xU and xV (once); false
    // where none was.
    bool Take(double damping, Vector& xU, Vector& xV);

private:
    struct Try {
        double damping = 0.0;
        bool solved = false;
        std::vector<double> values;
        Vector u, v, xU, xV;
        Ldlt::Apart apart;
    };
    std::vector<Try> tries_;
    int count_ = 0;
    bool made_ = false;
};

}  // namespace BijectiveUntangler::detail
