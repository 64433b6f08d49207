/*
 * Keeps a factorised system solvable while extra diagonal weights are added to it row by row.
 * Reset reads the elimination tree out of the factor, each Hold walks that tree to append one row
 * and column to a small dense matrix, and Solve combines two solves with the factor and one with
 * that matrix. Reset has to come first, since without a factor Hold does nothing and Solve returns
 * false. Both walks share a work vector that must be all zero whenever a Hold begins.
 */
#include "core/solvers/slim/ldlt_held_rows.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv {

void LdltHeldRows::Reset(const Factor& factor) {
    Clear();
    if (factor.info() != Eigen::Success) return;
    const auto& L = factor.matrixL().nestedExpression();
    const int n = static_cast<int>(L.rows());
    const int* outer = L.outerIndexPtr();
    const int* inner = L.innerIndexPtr();
    parent_.assign(static_cast<size_t>(n), -1);
    // L holds its strict lower part by columns: a column's first row below
    // the diagonal is its parent in the elimination tree.
    for (int j = 0; j < n; ++j) {
        int first = -1;
        // In uncompressed storage a column may end before the next one starts, so its own count
        // gives the end; the slots after it hold no entries.
        const int end = L.isCompressed() ? outer[j + 1] : outer[j] + L.innerNonZeroPtr()[j];
        for (int p = outer[j]; p < end; ++p)
            if (inner[p] > j && (first < 0 || inner[p] < first)) first = inner[p];
        parent_[static_cast<size_t>(j)] = first;
    }
    scatter_.assign(static_cast<size_t>(n), 0.0);
    factor_ = &factor;
}

void LdltHeldRows::Clear() {
    factor_ = nullptr;
    rows_.clear();
    weights_.clear();
    pathRows_.clear();
    pathValues_.clear();
    capacitance_.resize(0, 0);
    capacitanceFactor_.reset();
}

void LdltHeldRows::Hold(uint32_t row, double weight) {
    if (!factor_) return;
    // Written as a negation so that a NaN weight is refused too. Dropping the factor makes later
    // solves return false rather than answer with this hold left out.
    if (row >= scatter_.size() || !(weight > 0.0)) {
        Clear();
        return;
    }
    const auto& L = factor_->matrixL().nestedExpression();
    const int* outer = L.outerIndexPtr();
    const int* inner = L.innerIndexPtr();
    const double* vals = L.valuePtr();
    const bool compressed = L.isCompressed();
    const auto& perm = factor_->permutationP();
    const int q = perm.size() > 0 ? perm.indices()[static_cast<int>(row)] : static_cast<int>(row);

    // z = L^-1 e_q: nonzero on q's path to the root only, which every
    // column on it feeds (its rows are its ancestors).
    std::vector<int> path;
    for (int j = q; j >= 0; j = parent_[static_cast<size_t>(j)]) path.push_back(j);
    scatter_[static_cast<size_t>(q)] = 1.0;
    std::vector<double> z(path.size());
    // Parents have higher indices than their children, so when the walk reaches j every update to
    // its value is already in and z[s] is final.
    for (size_t s = 0; s < path.size(); ++s) {
        const int j = path[s];
        const double zj = scatter_[static_cast<size_t>(j)];
        z[s] = zj;
        if (zj == 0.0) continue;
        const int end = compressed ? outer[j + 1] : outer[j] + L.innerNonZeroPtr()[j];
        for (int p = outer[j]; p < end; ++p) scatter_[static_cast<size_t>(inner[p])] -= vals[p] * zj;
    }
    const Eigen::VectorXd& D = factor_->Diagonal();
    for (size_t s = 0; s < path.size(); ++s)
        scatter_[static_cast<size_t>(path[s])] = z[s] / D[path[s]];

    // The new row and column of C: z_a^T D^-1 z.
    const Eigen::Index k = static_cast<Eigen::Index>(rows_.size());
    capacitance_.conservativeResize(k + 1, k + 1);
    for (Eigen::Index a = 0; a < k; ++a) {
        const std::vector<int>& ra = pathRows_[static_cast<size_t>(a)];
        const std::vector<double>& va = pathValues_[static_cast<size_t>(a)];
        double s = 0.0;
        // The work vector is zero off the new row's path, so only ancestors shared by both rows
        // add to the sum.
        for (size_t t = 0; t < ra.size(); ++t) s += va[t] * scatter_[static_cast<size_t>(ra[t])];
        capacitance_(a, k) = s;
        capacitance_(k, a) = s;
    }
    double own = 0.0;
    for (size_t s = 0; s < path.size(); ++s) own += z[s] * scatter_[static_cast<size_t>(path[s])];
    capacitance_(k, k) = own + 1.0 / weight;
    for (int j : path) scatter_[static_cast<size_t>(j)] = 0.0;

    rows_.push_back(row);
    weights_.push_back(weight);
    pathRows_.push_back(std::move(path));
    pathValues_.push_back(std::move(z));
    // The dense factor no longer matches C; the next Solve takes it again, once for however many
    // holds came before.
    capacitanceFactor_.reset();
}

bool LdltHeldRows::Solve(const Eigen::MatrixXd& b, Eigen::MatrixXd& x) {
    if (!factor_) return false;
    factor_->Solve(b, x);
    if (factor_->info() != Eigen::Success || !x.allFinite()) return false;
    if (rows_.empty()) return true;
    if (!capacitanceFactor_) {
        capacitanceFactor_.emplace(capacitance_);
        if (capacitanceFactor_->info() != Eigen::Success) {
            capacitanceFactor_.reset();
            return false;
        }
    }
    const Eigen::Index k = static_cast<Eigen::Index>(rows_.size());
    Eigen::MatrixXd g(k, b.cols());
    for (Eigen::Index a = 0; a < k; ++a) g.row(a) = x.row(static_cast<Eigen::Index>(rows_[static_cast<size_t>(a)]));
    const Eigen::MatrixXd h = capacitanceFactor_->solve(g);
    if (!h.allFinite()) return false;
    Eigen::MatrixXd held = Eigen::MatrixXd::Zero(b.rows(), b.cols());
    // Adding rather than assigning lets a row held twice receive both of its shares.
    for (Eigen::Index a = 0; a < k; ++a) held.row(static_cast<Eigen::Index>(rows_[static_cast<size_t>(a)])) += h.row(a);
    Eigen::MatrixXd back;
    factor_->Solve(held, back);
    if (factor_->info() != Eigen::Success || !back.allFinite()) return false;
    x -= back;
    // With M0 = 2, b = 4 and one weight 8: y = 2, C = 0.5 + 0.125 = 0.625, h = 3.2, and x = 3.2 /
    // 8 = 0.4, which solves (2 + 8) x = 4.
    for (Eigen::Index a = 0; a < k; ++a)
        x.row(static_cast<Eigen::Index>(rows_[static_cast<size_t>(a)])) = h.row(a) / weights_[static_cast<size_t>(a)];
    return x.allFinite();
}

}  // namespace vesk_uv
