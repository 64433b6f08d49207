#pragma once
// Solves with a factorised symmetric matrix M0 plus large weights on a few
// diagonal entries, (M0 + sum_k w_k e_k e_k^T) x = b, without factorising
// the sum. The border guard holds a few dozen vertices of an island of tens
// of thousands under such weights, pass after pass: a fresh factorisation
// each pass cost most of a relax iteration, while the held rows only touch
// the factor along their elimination paths.
//
// With Z = L^-1 P E (E the held rows' unit columns, sparse: a column's
// entries lie on its row's path to the elimination tree's root) the
// held rows' block of M0^-1 is Z^T D^-1 Z, and
//   x = y - M0^-1 E C^-1 E^T y,  y = M0^-1 b,  C = W^-1 + E^T M0^-1 E,
// two solves with the factor and a dense system the size of the held rows.
// The answer equals the factorised sum's to rounding; on the held rows it
// is W^-1 C^-1 E^T y (what the difference comes to), which keeps their
// small values' own digits where the difference of two large ones would
// leave their weights a residual of its rounding.

#include <Eigen/Dense>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/solvers/slim/slim_fixed_pattern_ldlt.h"

namespace vesk_uv {

class LdltHeldRows {
public:
    // The relax's own factor: its solves answer as the plain factor's do,
    // both columns of a pass at once.
    using Factor = slim_detail::FixedPatternLdlt;

    // Starts over on `factor` (which must stay as it is while in use), no
    // rows held.
    void Reset(const Factor& factor);
    // Forgets the factor: Ready() is false until the next Reset.
    void Clear();
    bool Ready() const { return factor_ != nullptr; }
    size_t HeldCount() const { return rows_.size(); }

    // Holds row `row` under weight w > 0 on top of those held already (a
    // row outside the factor or a weight not above zero forgets the factor).
    void Hold(uint32_t row, double weight);

    // Solves for the columns of `b` (rows = the factor's size) into `x`;
    // false when the held rows' system is not positive definite or an
    // answer is not finite (x is then unspecified).
    bool Solve(const Eigen::MatrixXd& b, Eigen::MatrixXd& x);

private:
    const Factor* factor_ = nullptr;
    std::vector<int> parent_;  // elimination tree of the factor
    std::vector<uint32_t> rows_;
    std::vector<double> weights_;
    // Z's columns, one per held row: positions in the factor's order and
    // values, along the row's path.
    std::vector<std::vector<int>> pathRows_;
    std::vector<std::vector<double>> pathValues_;
    Eigen::MatrixXd capacitance_;  // C, grown a row and column per hold
    // C's factor once taken; empty until then. Eigen's LLT leaves its status
    // unset until it has factorised, and the scratch that owns this is moved.
    std::optional<Eigen::LLT<Eigen::MatrixXd>> capacitanceFactor_;
    std::vector<double> scatter_;  // dense work, all zero between uses
};

}  // namespace vesk_uv
