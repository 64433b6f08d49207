#pragma once
// The factor of an island's matrix between iterations. The matrix keeps its
// pattern from one factorisation to the next, so the permuted copy the factor
// is taken of keeps its pattern too: its values are gathered in place through
// a map made once with the ordering, where a fresh copy each time cost an
// allocation and a pass through the permutation. Solves with both axes at once
// go through the factor once for the two, not once per axis.
//
// The factor's pattern is fixed with the matrix's, and so is each row's walk
// up the elimination tree that the factorisation takes to find it: the rows'
// patterns are walked once with the ordering and kept (4 bytes an entry of
// the factor), and each factorisation goes straight to the numbers (an
// island of 20k vertices: a tenth to a fifth of a factorisation saved).
//
// Every value comes out as the plain factor's would, to the bit: the same
// operations run on the same copy in the same order (each row's pattern in
// the order the walk finds it), and a solve does each axis's operations in
// the same order (only their interleaving differs).
//
// A solve with both axes streams the factor twice from memory, 12 bytes an
// entry (a 28k-vertex island below the multigrid's bound: a million entries,
// most of its relax's time in a stretch cut's try). The columns of a
// supernode (each the parent of the one before, holding its rows less that
// parent) share their rows below it: a solve reads those from the
// supernode's last column, which stays in the cache, and the rows inside it
// are the next columns themselves. The operations and their order are those
// of column after column.

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <vector>

namespace slim_detail {

class FixedPatternLdlt : public Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> {
public:
    using Base = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>>;
    using Matrix = Eigen::SparseMatrix<double>;

    // Orders and analyses `a`'s pattern (its lower triangle) and records where
    // each entry of the permuted copy comes from.
    void analyzePattern(const Matrix& a);
    // Factorises `a`; a pattern other than the analysed one takes the plain
    // way (a fresh permuted copy).
    void factorize(const Matrix& a);

    // The factor's diagonal D, read in place (the plain factor hands out a
    // copy).
    const Eigen::VectorXd& Diagonal() const { return this->m_diag; }

    // The plain factor's solve stays at hand for other right-hand sides.
    using Base::solve;
    Eigen::VectorXd solve(const Eigen::VectorXd& b) const;
    // x = A^-1 b for both columns; x is resized.
    void Solve(const Eigen::MatrixX2d& b, Eigen::MatrixX2d& x) const;
    // The same for any number of columns, two at a time.
    void Solve(const Eigen::MatrixXd& b, Eigen::MatrixXd& x) const;
    // xu = A^-1 u and xv = A^-1 v at once, each as solve() gives it.
    void Solve(const Eigen::VectorXd& u, const Eigen::VectorXd& v, Eigen::VectorXd& xu, Eigen::VectorXd& xv) const;

private:
    bool SamePattern(const Matrix& a) const;
    // The rows of the factor's pattern, each in the order the plain
    // factorisation takes its entries.
    void FindRowPatterns();
    // The plain factorisation of permuted_ along the kept row patterns.
    void FactorizeAlongRows();
    void SolveColumn(const double* b, double* x) const;
    void SolveBoth(const double* b0, const double* b1, double* x0, double* x1) const;
    // The supernodes of a whole factor of the analysed pattern.
    void FindSupernodes();

    Matrix permuted_;                // the upper triangle of P A P^T
    std::vector<int> source_;        // permuted_'s value j is a.valuePtr()[source_[j]]
    std::vector<int> outer_, inner_; // the analysed pattern of a
    std::vector<int> rowStart_;      // row k's pattern is rows_[rowStart_[k], rowStart_[k + 1])
    std::vector<int> rows_;
    std::vector<unsigned char> runs_; // the patterns' runs of one supernode's columns
    std::vector<double> y_;          // the factorisation's dense row, all zeros between rows
    // Column j's supernode ends at column last_[j]; empty until a
    // factorisation of the analysed pattern has made the whole factor.
    std::vector<int> last_;
};

}  // namespace slim_detail
