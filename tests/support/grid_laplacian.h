#pragma once
// A weighted grid Laplacian as an island's global step has it: uneven edge
// weights over four decades and a light diagonal. The factor tests take it
// for a matrix whose answers are known only by another factor's.

#include <Eigen/Sparse>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace plyra::test {

// side x side vertices with diagonals; the lower triangle only, or both
// triangles (`full`) as an island's matrix stores them.
inline Eigen::SparseMatrix<double> GridLaplacian(int side, uint32_t seed, bool full = false, double light = 1e-3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> logW(-2.0, 2.0);
    const int n = side * side;
    std::vector<Eigen::Triplet<double>> t;
    std::vector<double> diag(static_cast<size_t>(n), light);
    auto edge = [&](int a, int b) {
        const double w = std::pow(10.0, logW(rng));
        t.emplace_back(std::max(a, b), std::min(a, b), -w);
        if (full) t.emplace_back(std::min(a, b), std::max(a, b), -w);
        diag[static_cast<size_t>(a)] += w;
        diag[static_cast<size_t>(b)] += w;
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int i = y * side + x;
            if (x + 1 < side) edge(i, i + 1);
            if (y + 1 < side) edge(i, i + side);
            if (x + 1 < side && y + 1 < side) edge(i, i + side + 1);
        }
    for (int i = 0; i < n; ++i) t.emplace_back(i, i, diag[static_cast<size_t>(i)]);
    Eigen::SparseMatrix<double> m(n, n);
    m.setFromTriplets(t.begin(), t.end());
    m.makeCompressed();
    return m;
}

}  // namespace plyra::test
