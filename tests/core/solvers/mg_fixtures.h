/*
 * Builds small sparse test systems and the tools to judge a solver on them. The matrix makers
 * collect entries in an ordered map and all end in FromMap, which turns it into compressed rows.
 * LdltSolve then gives a direct solution through Eigen, while MatVec and RelDiff serve for
 * residuals and errors. Random values come from a generator state held by the caller, so equal
 * seeds give equal data.
 */
#pragma once
// Small matrices in the multigrid solver's compressed-row convention.

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace mgtest {

// Row i occupies positions rowPtr[i] up to, but not including, rowPtr[i + 1] in cols and vals.
// diagPos[i] is the position of its diagonal entry in those same arrays.
struct Csr {
    int32_t n = 0;
    std::vector<int32_t> rowPtr, cols, diagPos;
    std::vector<double> vals;
    int32_t nnz() const { return rowPtr.empty() ? 0 : rowPtr.back(); }
};

// Entries keyed (row, col), summed; every row gets a diagonal entry.
inline Csr FromMap(int32_t n, const std::map<std::pair<int32_t, int32_t>, double>& entries) {
    Csr m;
    m.n = n;
    std::map<std::pair<int32_t, int32_t>, double> all(entries);
    // emplace leaves existing keys alone, so this only adds explicit zeros where a diagonal is
    // missing.
    for (int32_t i = 0; i < n; ++i) all.emplace(std::make_pair(i, i), 0.0);
    m.rowPtr.assign(size_t(n) + 1, 0);
    m.diagPos.assign(size_t(n), 0);
    // The map iterates by row, then column, so appending yields contiguous rows with ascending
    // columns.
    for (const auto& [rc, v] : all) {
        if (rc.first == rc.second) m.diagPos[size_t(rc.first)] = int32_t(m.cols.size());
        m.cols.push_back(rc.second);
        m.vals.push_back(v);
        ++m.rowPtr[size_t(rc.first) + 1];
    }
    // Turns the counts into row starts. For Chain(3) the counts 0, 2, 3, 2 become 0, 2, 5, 7, and
    // diagPos is 0, 3, 6.
    for (int32_t i = 0; i < n; ++i) m.rowPtr[size_t(i) + 1] += m.rowPtr[size_t(i)];
    return m;
}

// Symmetric Laplacian from weighted edges plus extra diagonal terms.
struct Builder {
    int32_t n;
    std::map<std::pair<int32_t, int32_t>, double> e;
    explicit Builder(int32_t size) : n(size) {}
    // Adds w to both diagonals and subtracts it from both off-diagonals, so row sums stay
    // unchanged and symmetry is kept. Repeated edges add up.
    void Edge(int32_t a, int32_t b, double w) {
        e[{a, b}] -= w;
        e[{b, a}] -= w;
        e[{a, a}] += w;
        e[{b, b}] += w;
    }
    void Diag(int32_t a, double v) { e[{a, a}] += v; }
    // Overwrites instead of adding, and touches only (a, b); a symmetric change needs a second
    // call.
    void Set(int32_t a, int32_t b, double v) { e[{a, b}] = v; }
    Csr Done() const { return FromMap(n, e); }
};

// 1D chain: diagonal 2, off-diagonals -1.
inline Csr Chain(int32_t n) {
    std::map<std::pair<int32_t, int32_t>, double> e;
    for (int32_t i = 0; i < n; ++i) {
        e[{i, i}] = 2.0;
        if (i > 0) e[{i, i - 1}] = -1.0;
        if (i + 1 < n) e[{i, i + 1}] = -1.0;
    }
    return FromMap(n, e);
}

// Graph Laplacian of an N x M grid with unknown 0 held by a penalty.
inline Csr Grid(int32_t N, int32_t M) {
    Builder b(N * M);
    for (int32_t y = 0; y < M; ++y)
        for (int32_t x = 0; x < N; ++x) {
            const int32_t i = y * N + x;
            if (x + 1 < N) b.Edge(i, i + 1, 1.0);
            if (y + 1 < M) b.Edge(i, i + N, 1.0);
        }
    // Without this term each row sums to zero and the matrix is singular, as constant vectors map
    // to zero.
    b.Diag(0, 1e8);
    return b.Done();
}

// Xorshift step. A zero state would stay zero for good, which is why callers start from seed | 1;
// seeds 2 and 3 therefore give the same sequence.
inline uint64_t NextRand(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}
// Keeps the top 53 bits and scales by 2^-53, so the result lies in [0, 1) and is exact in a
// double.
inline double Uniform(uint64_t& s) { return double(NextRand(s) >> 11) * (1.0 / 9007199254740992.0); }

// Cotangent Laplacian of a jittered, triangulated N x N grid on a wavy
// surface; boundary vertices are Dirichlet rows (penalty 1e8 on the
// diagonal). Diagonal cuts alternate so that the mesh is irregular.
inline Csr CotGrid(int32_t N, uint64_t seed) {
    const int32_t nv = N * N;
    std::vector<double> p(size_t(nv) * 3);
    uint64_t s = seed | 1;
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x) {
            const int32_t i = y * N + x;
            const bool border = x == 0 || y == 0 || x == N - 1 || y == N - 1;
            // Moves inner vertices by at most a quarter of a cell per axis, so grid neighbours
            // keep their order.
            const double jx = border ? 0.0 : (Uniform(s) - 0.5) * 0.5;
            const double jy = border ? 0.0 : (Uniform(s) - 0.5) * 0.5;
            p[size_t(i) * 3] = x + jx;
            p[size_t(i) * 3 + 1] = y + jy;
            p[size_t(i) * 3 + 2] = 0.3 * std::sin(0.3 * x) * std::cos(0.2 * y) * N / 10.0;
        }
    Builder b(nv);
    // Adds one triangle. For each side i-j, dot over cross length is the cotangent of the angle at
    // the opposite corner o, and half of it is the weight. An inner side collects a share from
    // both its triangles. An angle of 45 degrees gives 0.5, a right angle 0, an obtuse one a
    // negative weight.
    auto tri = [&](int32_t a, int32_t c, int32_t d) {
        const int32_t v[3] = {a, c, d};
        for (int k = 0; k < 3; ++k) {
            const int32_t i = v[k], j = v[(k + 1) % 3], o = v[(k + 2) % 3];
            double e1[3], e2[3];
            for (int q = 0; q < 3; ++q) {
                e1[q] = p[size_t(i) * 3 + q] - p[size_t(o) * 3 + q];
                e2[q] = p[size_t(j) * 3 + q] - p[size_t(o) * 3 + q];
            }
            const double dot = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
            const double cx = e1[1] * e2[2] - e1[2] * e2[1];
            const double cy = e1[2] * e2[0] - e1[0] * e2[2];
            const double cz = e1[0] * e2[1] - e1[1] * e2[0];
            b.Edge(i, j, 0.5 * dot / std::sqrt(cx * cx + cy * cy + cz * cz));
        }
    };
    for (int32_t y = 0; y + 1 < N; ++y)
        for (int32_t x = 0; x + 1 < N; ++x) {
            const int32_t a = y * N + x, c = a + 1, d = a + N, e = d + 1;
            // Cuts the cell along a-e here and along c-d otherwise.
            if ((x + y) % 3 == 0) {
                tri(a, c, e);
                tri(a, e, d);
            } else {
                tri(a, c, d);
                tri(c, e, d);
            }
        }
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x)
            if (x == 0 || y == 0 || x == N - 1 || y == N - 1) b.Diag(y * N + x, 1e8);
    return b.Done();
}

inline Eigen::SparseMatrix<double> ToEigen(const Csr& m) {
    std::vector<Eigen::Triplet<double>> t;
    for (int32_t i = 0; i < m.n; ++i)
        for (int32_t k = m.rowPtr[size_t(i)]; k < m.rowPtr[size_t(i) + 1]; ++k)
            t.emplace_back(i, m.cols[size_t(k)], m.vals[size_t(k)]);
    Eigen::SparseMatrix<double> s(m.n, m.n);
    s.setFromTriplets(t.begin(), t.end());
    return s;
}

inline std::vector<double> LdltSolve(const Csr& m, const std::vector<double>& b) {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(ToEigen(m));
    Eigen::VectorXd x = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), m.n));
    return std::vector<double>(x.data(), x.data() + m.n);
}

inline std::vector<double> MatVec(const Csr& m, const std::vector<double>& x) {
    std::vector<double> y(size_t(m.n), 0.0);
    for (int32_t i = 0; i < m.n; ++i)
        for (int32_t k = m.rowPtr[size_t(i)]; k < m.rowPtr[size_t(i) + 1]; ++k)
            y[size_t(i)] += m.vals[size_t(k)] * x[size_t(m.cols[size_t(k)])];
    return y;
}

// Error of a relative to b, so the order of arguments matters; b needs at least as many values as
// a. The floor avoids dividing by zero when b is all zeros.
inline double RelDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0, r = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        d += (a[i] - b[i]) * (a[i] - b[i]);
        r += b[i] * b[i];
    }
    return std::sqrt(d / std::max(r, 1e-300));
}

inline std::vector<double> RandomVec(int32_t n, uint64_t seed) {
    std::vector<double> v(static_cast<size_t>(n));
    uint64_t s = seed | 1;
    // Maps [0, 1) to [-1, 1).
    for (double& x : v) x = Uniform(s) * 2.0 - 1.0;
    return v;
}

}  // namespace mgtest
