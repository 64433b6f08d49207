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

// The columns of a supernode taken together in the forward substitution.
constexpr int kGroup = 4;

// Rows `rows` of y (each a pair) less the group's G columns times their
// values t: column j's entries of those rows start at cols[j]. Column after
// column, each row's own order.
template <int G>
inline void SubtractGroup(const double* const* cols, const Pair* t, int count, const int* rows, int firstRow,
                          double* y) {
    const double* c0 = cols[0];
    const double* c1 = cols[G > 1 ? 1 : 0];
    const double* c2 = cols[G > 2 ? 2 : 0];
    const double* c3 = cols[G > 3 ? 3 : 0];
    const Pair t0 = t[0], t1 = t[G > 1 ? 1 : 0], t2 = t[G > 2 ? 2 : 0], t3 = t[G > 3 ? 3 : 0];
    for (int r = 0; r < count; ++r) {
        double* yr = y + 2 * (rows != nullptr ? rows[r] : firstRow + r);
        Pair acc = LoadPair(yr);
        acc -= t0 * Pair{c0[r], c0[r]};
        if constexpr (G > 1) acc -= t1 * Pair{c1[r], c1[r]};
        if constexpr (G > 2) acc -= t2 * Pair{c2[r], c2[r]};
        if constexpr (G > 3) acc -= t3 * Pair{c3[r], c3[r]};
        StorePair(yr, acc);
    }
}

template <int G>
inline void SubtractGroupRows(const double* const* cols, const Pair* t, int insideRows, int b, const int* below,
                              int shared, double* y) {
    SubtractGroup<G>(cols, t, insideRows, nullptr, b + 1, y);
    const double* rest[kGroup];
    for (int j = 0; j < G; ++j) rest[j] = cols[j] + insideRows;
    SubtractGroup<G>(rest, t, shared, below, 0, y);
}

// Forward substitution of the columns a ... b of a supernode ending at
// column e, whose last column's rows are below[0, shared). Column c's
// entries are rows c + 1 ... e, then those shared rows. A column whose value
// is zero in an axis subtracts nothing from that axis, as column by column.
void ForwardGroup(const int* Lp, const double* Lx, int a, int b, int e, const int* below, int shared, double* y) {
    Pair t[kGroup];
    bool zero = false;
    for (int c = a; c <= b; ++c) {
        const double t0 = y[2 * c], t1 = y[2 * c + 1];
        t[c - a] = Pair{t0, t1};
        const double* col = Lx + Lp[c];
        if (t0 != 0.0 && t1 != 0.0) {
            for (int r = c + 1; r <= b; ++r)
                StorePair(y + 2 * r, LoadPair(y + 2 * r) - t[c - a] * Pair{col[r - c - 1], col[r - c - 1]});
            continue;
        }
        zero = true;
        for (int k = 0; k < 2; ++k) {
            const double tk = y[2 * c + k];
            if (tk == 0.0) continue;
            for (int r = c + 1; r <= b; ++r) y[2 * r + k] -= tk * col[r - c - 1];
        }
    }
    // Column a + j's entries from row b + 1 on.
    const double* cols[kGroup];
    const int g = b - a + 1;
    for (int j = 0; j < g; ++j) cols[j] = Lx + Lp[a + j] + (b - a - j);
    const int insideRows = e - b;
    if (zero) {
        for (int j = 0; j < g; ++j)
            for (int k = 0; k < 2; ++k) {
                const double tk = y[2 * (a + j) + k];
                if (tk == 0.0) continue;
                for (int r = 0; r < insideRows; ++r) y[2 * (b + 1 + r) + k] -= tk * cols[j][r];
                for (int s = 0; s < shared; ++s) y[2 * below[s] + k] -= tk * cols[j][insideRows + s];
            }
        return;
    }
    switch (g) {
        case 1: SubtractGroupRows<1>(cols, t, insideRows, b, below, shared, y); break;
        case 2: SubtractGroupRows<2>(cols, t, insideRows, b, below, shared, y); break;
        case 3: SubtractGroupRows<3>(cols, t, insideRows, b, below, shared, y); break;
        default: SubtractGroupRows<4>(cols, t, insideRows, b, below, shared, y); break;
    }
}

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
        // A supernode's columns go a group of up to kGroup at a time: the
        // group's own triangle column by column, then each row below it
        // (the supernode's later rows, then the rows it shares) takes the
        // group's columns in their order while it sits in a register. Each
        // entry gets the subtractions of column after column in the same
        // order; a row stored and loaded again for every column had each
        // column's subtraction wait for the one before through memory.
        for (int i = 0; i < int(n);) {
            const int e = last_[size_t(i)];
            const int* below = Li + Lp[e];
            const int shared = Lp[e + 1] - Lp[e];
            for (int a = i; a <= e; a += kGroup) {
                const int b = std::min(e, a + kGroup - 1);
                ForwardGroup(Lp, Lx, a, b, e, below, shared, y);
            }
            i = e + 1;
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
