#include "core/solvers/slim/slim_fixed_pattern_ldlt.h"

#include <algorithm>
#include <cstring>

#include "core/solvers/double_pair.h"
#include "core/solvers/elimination_row_patterns.h"

namespace slim_detail {

void FixedPatternLdlt::analyzePattern(const Matrix& a) {
    Base::analyzePattern(a);
    source_.clear();
    outer_.clear();
    inner_.clear();
    rowStart_.clear();
    rows_.clear();
    runs_.clear();
    y_.clear();
    last_.clear();
    permuted_ = Matrix();
    if (this->info() != Eigen::Success || !a.isCompressed() || this->m_P.size() != a.rows()) return;
    // The permuted copy of a matrix holding each entry's own position is the
    // map from the copy's entries back to the matrix's.
    Matrix positions = a;
    const Eigen::Index nnz = a.nonZeros();
    for (Eigen::Index k = 0; k < nnz; ++k) positions.valuePtr()[k] = double(k);
    permuted_.resize(a.rows(), a.cols());
    permuted_.template selfadjointView<Eigen::Upper>() =
        positions.template selfadjointView<Eigen::Lower>().twistedBy(this->m_P);
    permuted_.makeCompressed();
    source_.resize(size_t(permuted_.nonZeros()));
    for (size_t j = 0; j < source_.size(); ++j) source_[j] = int(permuted_.valuePtr()[j]);
    outer_.assign(a.outerIndexPtr(), a.outerIndexPtr() + a.cols() + 1);
    inner_.assign(a.innerIndexPtr(), a.innerIndexPtr() + nnz);
    FindRowPatterns();
}

// Each row's pattern of the copy as the plain factorisation finds it.
void FixedPatternLdlt::FindRowPatterns() {
    const int n = int(permuted_.rows());
    vesk_uv::FindEliminationRowPatterns(n, permuted_.outerIndexPtr(), permuted_.innerIndexPtr(), this->m_parent.data(),
                                        rowStart_, rows_, size_t(this->m_matrix.outerIndexPtr()[n]));
    vesk_uv::FindPatternRuns(n, this->m_parent.data(), rowStart_, rows_, runs_);
    y_.assign(size_t(n), 0.0);
}

// The plain factorisation's numbers along the rows' patterns; the dense
// row is all zeros again for the next factorisation, failed or not.
void FixedPatternLdlt::FactorizeAlongRows() {
    const int n = int(permuted_.rows());
    this->m_diag.resize(n);
    const bool ok = vesk_uv::FactorizeAlongRowPatterns(
        n, permuted_.outerIndexPtr(), permuted_.innerIndexPtr(), permuted_.valuePtr(), rowStart_, rows_, runs_,
        this->m_shiftScale, this->m_shiftOffset, this->m_matrix.outerIndexPtr(), this->m_matrix.innerIndexPtr(),
        this->m_matrix.valuePtr(), this->m_diag.data(), this->m_nonZerosPerCol.data(), y_.data());
    this->m_info = ok ? Eigen::Success : Eigen::NumericalIssue;
    this->m_factorizationIsOk = true;
    if (ok && last_.empty()) FindSupernodes();
}

// Column j goes with column j + 1 where its rows are j + 1 and then column
// j + 1's rows (the pattern is the analysed one's whatever the values).
void FixedPatternLdlt::FindSupernodes() {
    const int n = int(this->m_matrix.rows());
    const int* Lp = this->m_matrix.outerIndexPtr();
    const int* Li = this->m_matrix.innerIndexPtr();
    last_.assign(size_t(n), 0);
    for (int j = n - 1; j >= 0; --j) {
        last_[size_t(j)] = j;
        if (j + 1 >= n) continue;
        const int own = Lp[j + 1] - Lp[j], next = Lp[j + 2] - Lp[j + 1];
        if (own == next + 1 && Li[Lp[j]] == j + 1 && std::equal(Li + Lp[j] + 1, Li + Lp[j + 1], Li + Lp[j + 1]))
            last_[size_t(j)] = last_[size_t(j) + 1];
    }
}

bool FixedPatternLdlt::SamePattern(const Matrix& a) const {
    if (source_.empty() || !a.isCompressed() || a.cols() + 1 != Eigen::Index(outer_.size()) ||
        a.rows() != a.cols() || a.nonZeros() != Eigen::Index(inner_.size()))
        return false;
    return std::memcmp(a.outerIndexPtr(), outer_.data(), outer_.size() * sizeof(int)) == 0 &&
           std::memcmp(a.innerIndexPtr(), inner_.data(), inner_.size() * sizeof(int)) == 0;
}

void FixedPatternLdlt::factorize(const Matrix& a) {
    if (!SamePattern(a)) {
        last_.clear();
        Base::factorize(a);
        return;
    }
    const double* from = a.valuePtr();
    double* to = permuted_.valuePtr();
    for (size_t j = 0; j < source_.size(); ++j) to[j] = from[source_[j]];
    FactorizeAlongRows();
}

// P b, then L, D and L^T in turn, then P^-1: the same operations in the
// same order as the plain factor's solve.
void FixedPatternLdlt::SolveColumn(const double* b, double* x) const {
    const Eigen::Index n = this->m_matrix.rows();
    if (this->m_P.size() == 0) {
        std::copy(b, b + n, x);
    } else {
        const int* p = this->m_P.indices().data();
        for (Eigen::Index k = 0; k < n; ++k) x[p[k]] = b[k];
    }
    const Matrix& L = this->m_matrix;
    const int* Lp = L.outerIndexPtr();
    const int* Li = L.innerIndexPtr();
    const double* Lx = L.valuePtr();
    if (L.nonZeros() > 0) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const double t = x[i];
            if (t == 0.0) continue;
            for (int q = Lp[i]; q < Lp[i + 1]; ++q) x[Li[q]] -= t * Lx[q];
        }
    }
    if (this->m_diag.size() > 0) {
        const double* d = this->m_diag.data();
        for (Eigen::Index i = 0; i < n; ++i) x[i] = (1.0 / d[i]) * x[i];
    }
    if (L.nonZeros() > 0) {
        for (Eigen::Index i = n - 1; i >= 0; --i) {
            double t = x[i];
            for (int q = Lp[i]; q < Lp[i + 1]; ++q) t -= Lx[q] * x[Li[q]];
            x[i] = t;
        }
    }
    if (this->m_P.size() > 0) {
        std::vector<double> w(x, x + n);
        const int* pinv = this->m_Pinv.indices().data();
        for (Eigen::Index k = 0; k < n; ++k) x[pinv[k]] = w[size_t(k)];
    }
}

namespace {

// Both axes side by side get the bits they get one at a time.
using vesk_uv::DoublePair;
using vesk_uv::LoadPair;
using vesk_uv::StorePair;
using Pair = DoublePair;

}  // namespace

// Both columns at once, each vertex's two values side by side, so that each
// entry of the factor is read once for the two and each back substitution's
// two sums run beside each other. Per column, the operations and their order
// are SolveColumn's; a column whose value is zero at a row of the forward
// substitution skips that row's column of the factor, as it does there.
void FixedPatternLdlt::SolveBoth(const double* b0, const double* b1, double* x0, double* x1) const {
    const Eigen::Index n = this->m_matrix.rows();
    std::vector<double> w(size_t(2 * n));
    double* y = w.data();
    if (this->m_P.size() == 0) {
        for (Eigen::Index k = 0; k < n; ++k) {
            y[2 * k] = b0[k];
            y[2 * k + 1] = b1[k];
        }
    } else {
        const int* p = this->m_P.indices().data();
        for (Eigen::Index k = 0; k < n; ++k) {
            y[2 * p[k]] = b0[k];
            y[2 * p[k] + 1] = b1[k];
        }
    }
    const Matrix& L = this->m_matrix;
    const int* Lp = L.outerIndexPtr();
    const int* Li = L.innerIndexPtr();
    const double* Lx = L.valuePtr();
    const bool bySupernodes = Eigen::Index(last_.size()) == n;
    if (bySupernodes && L.nonZeros() > 0) {
        // Column i's entries: rows i + 1 ... e (e the last column of its
        // supernode), then column e's rows.
        for (int i = 0; i < int(n); ++i) {
            const int e = last_[size_t(i)], inside = e - i;
            const int* below = Li + Lp[e];
            const int shared = Lp[e + 1] - Lp[e];
            const double* col = Lx + Lp[i];
            const double* rest = col + inside;
            const double t0 = y[2 * i], t1 = y[2 * i + 1];
            if (t0 != 0.0 && t1 != 0.0) {
                const Pair t = {t0, t1};
                double* next = y + 2 * (i + 1);
                for (int r = 0; r < inside; ++r)
                    StorePair(next + 2 * r, LoadPair(next + 2 * r) - t * Pair{col[r], col[r]});
                for (int s = 0; s < shared; ++s) {
                    double* yj = y + 2 * below[s];
                    StorePair(yj, LoadPair(yj) - t * Pair{rest[s], rest[s]});
                }
                continue;
            }
            for (int c = 0; c < 2; ++c) {
                const double t = y[2 * i + c];
                if (t == 0.0) continue;
                for (int r = 0; r < inside; ++r) y[2 * (i + 1 + r) + c] -= t * col[r];
                for (int s = 0; s < shared; ++s) y[2 * below[s] + c] -= t * rest[s];
            }
        }
    } else if (L.nonZeros() > 0) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const double t0 = y[2 * i], t1 = y[2 * i + 1];
            if (t0 != 0.0 && t1 != 0.0) {
                const Pair t = {t0, t1};
                for (int q = Lp[i]; q < Lp[i + 1]; ++q) {
                    double* yj = y + 2 * Li[q];
                    StorePair(yj, LoadPair(yj) - t * Pair{Lx[q], Lx[q]});
                }
                continue;
            }
            for (int c = 0; c < 2; ++c) {
                const double t = y[2 * i + c];
                if (t == 0.0) continue;
                for (int q = Lp[i]; q < Lp[i + 1]; ++q) y[2 * Li[q] + c] -= t * Lx[q];
            }
        }
    }
    if (this->m_diag.size() > 0) {
        const double* d = this->m_diag.data();
        for (Eigen::Index i = 0; i < n; ++i) {
            const double r = 1.0 / d[i];
            StorePair(y + 2 * i, Pair{r, r} * LoadPair(y + 2 * i));
        }
    }
    if (bySupernodes && L.nonZeros() > 0) {
        for (int i = int(n) - 1; i >= 0; --i) {
            const int e = last_[size_t(i)], inside = e - i;
            const int* below = Li + Lp[e];
            const int shared = Lp[e + 1] - Lp[e];
            const double* col = Lx + Lp[i];
            const double* rest = col + inside;
            const double* next = y + 2 * (i + 1);
            Pair t = LoadPair(y + 2 * i);
            for (int r = 0; r < inside; ++r) t -= Pair{col[r], col[r]} * LoadPair(next + 2 * r);
            for (int s = 0; s < shared; ++s) t -= Pair{rest[s], rest[s]} * LoadPair(y + 2 * below[s]);
            StorePair(y + 2 * i, t);
        }
    } else if (L.nonZeros() > 0) {
        for (Eigen::Index i = n - 1; i >= 0; --i) {
            Pair t = LoadPair(y + 2 * i);
            for (int q = Lp[i]; q < Lp[i + 1]; ++q) t -= Pair{Lx[q], Lx[q]} * LoadPair(y + 2 * Li[q]);
            StorePair(y + 2 * i, t);
        }
    }
    if (this->m_P.size() > 0) {
        const int* pinv = this->m_Pinv.indices().data();
        for (Eigen::Index k = 0; k < n; ++k) {
            x0[pinv[k]] = y[2 * k];
            x1[pinv[k]] = y[2 * k + 1];
        }
    } else {
        for (Eigen::Index k = 0; k < n; ++k) {
            x0[k] = y[2 * k];
            x1[k] = y[2 * k + 1];
        }
    }
}

Eigen::VectorXd FixedPatternLdlt::solve(const Eigen::VectorXd& b) const {
    Eigen::VectorXd x = Eigen::VectorXd::Zero(b.size());
    if (this->info() != Eigen::Success || b.size() != this->m_matrix.rows()) return x;
    SolveColumn(b.data(), x.data());
    return x;
}

void FixedPatternLdlt::Solve(const Eigen::MatrixX2d& b, Eigen::MatrixX2d& x) const {
    x.resize(b.rows(), 2);
    if (this->info() != Eigen::Success || b.rows() != this->m_matrix.rows()) {
        x.setZero();
        return;
    }
    SolveBoth(b.data(), b.data() + b.rows(), x.data(), x.data() + b.rows());
}

void FixedPatternLdlt::Solve(const Eigen::MatrixXd& b, Eigen::MatrixXd& x) const {
    x.resize(b.rows(), b.cols());
    if (this->info() != Eigen::Success || b.rows() != this->m_matrix.rows()) {
        x.setZero();
        return;
    }
    const Eigen::Index n = b.rows();
    Eigen::Index c = 0;
    for (; c + 1 < b.cols(); c += 2)
        SolveBoth(b.data() + c * n, b.data() + (c + 1) * n, x.data() + c * n, x.data() + (c + 1) * n);
    if (c < b.cols()) SolveColumn(b.data() + c * n, x.data() + c * n);
}

void FixedPatternLdlt::Solve(const Eigen::VectorXd& u, const Eigen::VectorXd& v, Eigen::VectorXd& xu,
                             Eigen::VectorXd& xv) const {
    xu.resize(u.size());
    xv.resize(v.size());
    if (this->info() != Eigen::Success || u.size() != this->m_matrix.rows() || v.size() != u.size()) {
        xu.setZero();
        xv.setZero();
        return;
    }
    SolveBoth(u.data(), v.data(), xu.data(), xv.data());
}

}  // namespace slim_detail
