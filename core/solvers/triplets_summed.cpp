#include "core/solvers/triplets_summed.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vesk_uv {

bool SumTriplets(int rows, int cols, const std::vector<Eigen::Triplet<double, int>>& triplets,
                 Eigen::SparseMatrix<double, Eigen::ColMajor, int>& out) {
    if (rows < 0 || cols < 0) return false;
    std::vector<int> start(size_t(cols) + 1, 0);
    for (const auto& t : triplets) {
        if (t.row() < 0 || t.row() >= rows || t.col() < 0 || t.col() >= cols) return false;
        ++start[size_t(t.col()) + 1];
    }
    for (int c = 0; c < cols; ++c) start[size_t(c) + 1] += start[size_t(c)];
    // Each column's triplets in their order, rows and values apart (the
    // 12 bytes a triplet the row-major copy took, not the 16 of a pair).
    std::vector<int> row(triplets.size());
    std::vector<double> value(triplets.size());
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (const auto& t : triplets) {
            const int k = fill[size_t(t.col())]++;
            row[size_t(k)] = t.row();
            value[size_t(k)] = t.value();
        }
    }
    // Per column: the first triplet of a row holds the sum, later ones are
    // added to it in turn; then the rows sorted (each is there once).
    std::vector<int> first(size_t(rows), -1);
    std::vector<int> outer(size_t(cols) + 1, 0);
    std::vector<std::pair<int, double>> column;
    int kept = 0;
    for (int c = 0; c < cols; ++c) {
        const int from = kept;
        for (int k = start[size_t(c)]; k < start[size_t(c) + 1]; ++k) {
            const int r = row[size_t(k)];
            const int at = first[size_t(r)];
            if (at >= from) {
                value[size_t(at)] = value[size_t(at)] + value[size_t(k)];
            } else {
                first[size_t(r)] = kept;
                row[size_t(kept)] = r;
                value[size_t(kept++)] = value[size_t(k)];
            }
        }
        column.clear();
        for (int k = from; k < kept; ++k) column.emplace_back(row[size_t(k)], value[size_t(k)]);
        std::sort(column.begin(), column.end(),
                  [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
        for (int k = from; k < kept; ++k) {
            row[size_t(k)] = column[size_t(k - from)].first;
            value[size_t(k)] = column[size_t(k - from)].second;
        }
        outer[size_t(c) + 1] = kept;
    }
    out = Eigen::SparseMatrix<double, Eigen::ColMajor, int>(rows, cols);
    out.resizeNonZeros(kept);
    std::copy(outer.begin(), outer.end(), out.outerIndexPtr());
    std::copy(row.begin(), row.begin() + kept, out.innerIndexPtr());
    std::copy(value.begin(), value.begin() + kept, out.valuePtr());
    return true;
}

}  // namespace vesk_uv
