#pragma once
// Reference solutions for the GPU library's linear solves: the same LSCM or
// mean-value Tutte system (the library's own edge-weight rule, pinned
// vertices eliminated, the LSCM boundary area term) factorised directly by
// Eigen's SimplicialLDLT, and the jittered grids they are checked on.

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "core/src/cuda/slim_cuda_solver_bodies.h"
#include "tests/core/src/cuda/gpu_test_meshes.h"

namespace plyra_gpu_test {

// A small deterministic generator for rest-shape jitter.
struct Lcg {
    uint64_t s;
    double Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / double(1ull << 53);
    }
};

// A grid whose rest shape is jittered: LSCM and Tutte then have work to do.
inline UploadMesh JitteredGrid(uint32_t nx, uint32_t ny, uint64_t seed, uint32_t islands = 1) {
    UploadMesh m;
    Lcg rng{seed};
    for (uint32_t k = 0; k < islands; ++k) {
        const uint32_t base = uint32_t(m.u.size());
        std::vector<double> pos;
        for (uint32_t j = 0; j < ny; ++j)
            for (uint32_t i = 0; i < nx; ++i) {
                const bool edge = i == 0 || j == 0 || i + 1 == nx || j + 1 == ny;
                pos.push_back(i + (edge ? 0.0 : 0.3 * (rng.Next() - 0.5)));
                pos.push_back(j + (edge ? 0.0 : 0.3 * (rng.Next() - 0.5)));
                m.u.push_back(float(0.7 * i));
                m.v.push_back(float(1.3 * j));
                m.isl.push_back(k);
            }
        for (uint32_t j = 0; j + 1 < ny; ++j)
            for (uint32_t i = 0; i + 1 < nx; ++i) {
                const uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
                m.AddTriangle(base + a, base + b, base + c, &pos[2 * a], &pos[2 * b], &pos[2 * c]);
                m.AddTriangle(base + a, base + c, base + d, &pos[2 * a], &pos[2 * c], &pos[2 * d]);
            }
        m.anchor.push_back(base);
    }
    m.islands = islands;
    return m;
}

// The same linear system as the library's solve, factorised directly:
// edge weights from the library's own rule, pinned vertices eliminated
// (mask 3 pins both axes), the LSCM boundary area term on the free rows.
inline bool ReferenceSolve(const UploadMesh& m, bool tutte, const std::vector<uint8_t>& pins, const std::vector<double>& u0,
                    const std::vector<double>& v0, std::vector<double>& u, std::vector<double>& v) {
    const uint32_t n = m.nw();
    std::map<std::pair<uint32_t, uint32_t>, double> w;
    std::map<std::pair<uint32_t, uint32_t>, int> edgeUse;
    for (uint32_t t = 0; t < m.nf(); ++t) {
        double w01, w12, w02;
        const slimcuda::F4 X{m.ix00[t], m.ix01[t], m.ix10[t], m.ix11[t]};
        slimcuda::EdgeWeights(tutte, X, m.area[t] > 0 ? 1.0f : 0.0f, w01, w12, w02);
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        auto add = [&](uint32_t a, uint32_t b, double x) {
            w[{std::min(a, b), std::max(a, b)}] += x;
        };
        add(c[0], c[1], w01);
        add(c[1], c[2], w12);
        add(c[0], c[2], w02);
        for (int k = 0; k < 3; ++k) edgeUse[{c[k], c[(k + 1) % 3]}] += 1;
    }
    auto pinned = [&](uint32_t i) { return pins[i] != 0; };
    // Unknowns: 2 per free vertex.
    std::vector<int> idx(n, -1);
    int nfree = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!pinned(i)) idx[i] = nfree++;
    std::vector<Eigen::Triplet<double>> trip;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(2 * nfree);
    auto X = [&](uint32_t i, int ax) { return ax == 0 ? u0[i] : v0[i]; };
    auto entry = [&](uint32_t i, int ai, uint32_t j, int aj, double val) {
        if (pinned(i)) return;
        if (pinned(j)) {
            rhs[2 * idx[i] + ai] -= val * X(j, aj);
        } else {
            trip.emplace_back(2 * idx[i] + ai, 2 * idx[j] + aj, val);
        }
    };
    for (const auto& [e, val] : w) {
        const auto [a, b] = e;
        for (int ax = 0; ax < 2; ++ax) {
            entry(a, ax, a, ax, val);
            entry(b, ax, b, ax, val);
            entry(a, ax, b, ax, -val);
            entry(b, ax, a, ax, -val);
        }
    }
    if (!tutte) {
        for (const auto& [e, cnt] : edgeUse) {
            if (edgeUse.count({e.second, e.first})) continue;  // interior edge
            const uint32_t a = e.first, b = e.second;
            entry(a, 0, b, 1, -0.5);
            entry(b, 1, a, 0, -0.5);
            entry(a, 1, b, 0, 0.5);
            entry(b, 0, a, 1, 0.5);
        }
    }
    Eigen::SparseMatrix<double> A(2 * nfree, 2 * nfree);
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
    if (ldlt.info() != Eigen::Success) return false;
    const Eigen::VectorXd x = ldlt.solve(rhs);
    u = u0;
    v = v0;
    for (uint32_t i = 0; i < n; ++i)
        if (!pinned(i)) {
            u[i] = x[2 * idx[i]];
            v[i] = x[2 * idx[i] + 1];
        }
    return true;
}

inline double Extent(const std::vector<double>& u, const std::vector<double>& v) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (size_t i = 0; i < u.size(); ++i) {
        lo[0] = std::min(lo[0], u[i]);
        hi[0] = std::max(hi[0], u[i]);
        lo[1] = std::min(lo[1], v[i]);
        hi[1] = std::max(hi[1], v[i]);
    }
    return std::max(hi[0] - lo[0], hi[1] - lo[1]);
}

}  // namespace plyra_gpu_test
