#pragma once
// A sparse matrix times a block of two columns in one pass over the matrix:
// each entry of the matrix is read once for both columns, where a product
// column by column reads it once per column. Each entry of the result gets
// the sum a product with one column gets (Eigen's for a compressed-column
// matrix): the terms from zero in the order of the matrix's columns, each a
// matrix entry times the column's value.

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <vector>

#include "core/solvers/double_pair.h"

namespace vesk_uv {

// q = a p. `pairs` holds q's rows as pairs meanwhile (kept by the caller
// so that a solve's many products allocate once).
inline void TimesBoth(const Eigen::SparseMatrix<double>& a, const Eigen::MatrixX2d& p, Eigen::MatrixX2d& q,
                      std::vector<double>& pairs) {
    const Eigen::Index n = a.cols(), rows = a.rows();
    pairs.assign(size_t(2 * rows), 0.0);
    const int* outer = a.outerIndexPtr();
    const int* inner = a.innerIndexPtr();
    const int* counts = a.innerNonZeroPtr();
    const double* value = a.valuePtr();
    const double* p0 = p.data();
    const double* p1 = p.data() + p.rows();
    double* w = pairs.data();
    for (Eigen::Index j = 0; j < n; ++j) {
        const DoublePair pj = {p0[j], p1[j]};
        const int end = counts != nullptr ? outer[j] + counts[j] : outer[j + 1];
        for (int k = outer[j]; k < end; ++k) {
            double* wi = w + 2 * inner[k];
            StorePair(wi, LoadPair(wi) + DoublePair{value[k], value[k]} * pj);
        }
    }
    q.resize(rows, 2);
    double* q0 = q.data();
    double* q1 = q.data() + rows;
    for (Eigen::Index i = 0; i < rows; ++i) {
        q0[i] = w[2 * i];
        q1[i] = w[2 * i + 1];
    }
}

}  // namespace vesk_uv
