#pragma once
// A column-major sparse matrix from triplets, as setFromTriplets and
// makeCompressed make it: every entry the sum of its triplets in the order
// they come (the first, plus the next, ...), each column's rows ascending,
// entries that sum to zero kept. Built straight into the columns, without
// the row-major copy and its transposed copy: on a character's 4,800-vertex
// part the LSCM matrix's 330,000 triplets took a fifth of its rung so.

#include <Eigen/SparseCore>

#include <vector>

namespace vesk_uv {

// False (and `out` untouched) where a triplet lies outside rows x cols.
bool SumTriplets(int rows, int cols, const std::vector<Eigen::Triplet<double, int>>& triplets,
                 Eigen::SparseMatrix<double, Eigen::ColMajor, int>& out);

}  // namespace vesk_uv
