#pragma once
// Reference solutions for the GPU library's linear solves: the same LSCM or
// mean-value Tutte system (the library's own edge-weight rule, pinned
// vertices eliminated, the LSCM boundary area term) factorised directly by
// Eigen's SimplicialLDLT, checked on the jittered grids of gpu_test_meshes.h;
// and exact as-rigid-as-possible steps for the SLIM step.

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "core/src/cuda/slim_cuda_solver_bodies.h"
#include "tests/core/src/cuda/gpu_test_meshes.h"

namespace plyra_gpu_test {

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

// The rest metric of each island scaled to the island's UV area, as the
// library's rescaling UV sync does (islands within 0.1 % stay).
inline void RescaleRestToUvArea(UploadMesh& m, const std::vector<double>& u, const std::vector<double>& v) {
    std::vector<double> rest(m.islands, 0.0), uv(m.islands, 0.0);
    for (uint32_t t = 0; t < m.nf(); ++t) {
        const uint32_t a = m.t0[t], b = m.t1[t], c = m.t2[t], k = m.isl[a];
        if (m.area[t] > 0) rest[k] += m.area[t];
        uv[k] += 0.5 * std::fabs((u[b] - u[a]) * (v[c] - v[a]) - (u[c] - u[a]) * (v[b] - v[a]));
    }
    for (uint32_t t = 0; t < m.nf(); ++t) {
        const uint32_t k = m.isl[m.t0[t]];
        if (!(rest[k] > 0) || !(uv[k] > 1e-12)) continue;
        const double rho = uv[k] / rest[k];
        if (std::fabs(rho - 1.0) <= 0.001) continue;
        const float f = float(1.0 / std::sqrt(rho));
        m.ix00[t] *= f;
        m.ix01[t] *= f;
        m.ix10[t] *= f;
        m.ix11[t] *= f;
        m.area[t] = float(double(m.area[t]) * rho);
    }
}

// Exact local/global as-rigid-as-possible steps on the whole mesh without
// constraints: per triangle the closest rotation R of its Jacobian, then
// the area-weighted gradient system with the proximal term prox·|g_i|²·w
// per vertex and the gauge term gauge·(island mean diagonal) on each
// island's anchor, factorised once by SimplicialLDLT; full steps. `after`
// sees the UVs after every step.
inline bool ReferenceArapSteps(const UploadMesh& m, std::vector<double>& u, std::vector<double>& v, int steps,
                               double prox, double gauge,
                               const std::function<void(int, const std::vector<double>&, const std::vector<double>&)>&
                                   after = nullptr) {
    const uint32_t n = m.nw(), nf = m.nf();
    auto grads = [&](uint32_t t, double g[3][2]) {
        g[1][0] = m.ix00[t];
        g[1][1] = m.ix01[t];
        g[2][0] = m.ix10[t];
        g[2][1] = m.ix11[t];
        g[0][0] = -(g[1][0] + g[2][0]);
        g[0][1] = -(g[1][1] + g[2][1]);
    };
    std::vector<Eigen::Triplet<double>> trip;
    std::vector<double> diag(n, 0.0);
    for (uint32_t t = 0; t < nf; ++t) {
        double g[3][2];
        grads(t, g);
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double k = double(m.area[t]) * (g[i][0] * g[j][0] + g[i][1] * g[j][1]);
                trip.emplace_back(int(c[i]), int(c[j]), k);
                if (i == j) diag[c[i]] += k;
            }
    }
    std::vector<double> mean(m.islands, 0.0), count(m.islands, 0.0), pw(n, 0.0);
    for (uint32_t i = 0; i < n; ++i) {
        mean[m.isl[i]] += diag[i] > 1e-18 ? diag[i] : 1.0;
        count[m.isl[i]] += 1.0;
        pw[i] = prox * std::max(1e-12, diag[i]);
        trip.emplace_back(int(i), int(i), pw[i]);
    }
    std::vector<double> gw(n, 0.0);
    for (uint32_t k = 0; k < m.islands; ++k) {
        const double mk = std::max(1e-12, count[k] > 0 ? mean[k] / count[k] : 1.0);
        gw[m.anchor[k]] += gauge * mk;
        trip.emplace_back(int(m.anchor[k]), int(m.anchor[k]), gauge * mk);
    }
    Eigen::SparseMatrix<double> A{int(n), int(n)};
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
    if (ldlt.info() != Eigen::Success) return false;
    for (int it = 0; it < steps; ++it) {
        Eigen::VectorXd bu = Eigen::VectorXd::Zero(int(n)), bv = Eigen::VectorXd::Zero(int(n));
        for (uint32_t t = 0; t < nf; ++t) {
            double g[3][2];
            grads(t, g);
            const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
            double J[2][2] = {{0, 0}, {0, 0}};
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 2; ++k) {
                    J[0][k] += u[c[i]] * g[i][k];
                    J[1][k] += v[c[i]] * g[i][k];
                }
            double cs = 0.5 * (J[0][0] + J[1][1]), sn = 0.5 * (J[1][0] - J[0][1]);
            const double len = std::hypot(cs, sn);
            if (len > 1e-12) {
                cs /= len;
                sn /= len;
            } else {
                cs = 1.0;
                sn = 0.0;
            }
            const double w = m.area[t];
            for (int i = 0; i < 3; ++i) {
                bu[c[i]] += w * (cs * g[i][0] - sn * g[i][1]);
                bv[c[i]] += w * (sn * g[i][0] + cs * g[i][1]);
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            bu[i] += (pw[i] + gw[i]) * u[i];
            bv[i] += (pw[i] + gw[i]) * v[i];
        }
        const Eigen::VectorXd xu = ldlt.solve(bu), xv = ldlt.solve(bv);
        for (uint32_t i = 0; i < n; ++i) {
            u[i] = xu[int(i)];
            v[i] = xv[int(i)];
        }
        if (after) after(it, u, v);
    }
    return true;
}

// Largest distance between (au, av) and (bu, bv) after each island of `b`
// is moved onto `a` by its best rigid motion (2D Procrustes): the position
// and turn of a barely anchored island are left to the solver's tolerance,
// its shape is not.
inline double RigidMismatch(const UploadMesh& m, const std::vector<double>& au, const std::vector<double>& av,
                            const std::vector<double>& bu, const std::vector<double>& bv) {
    const uint32_t n = m.nw(), ni = m.islands;
    std::vector<double> ca(2 * ni, 0.0), cb(2 * ni, 0.0), cnt(ni, 0.0), sxx(ni, 0.0), sxy(ni, 0.0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = m.isl[i];
        ca[2 * k] += au[i];
        ca[2 * k + 1] += av[i];
        cb[2 * k] += bu[i];
        cb[2 * k + 1] += bv[i];
        cnt[k] += 1.0;
    }
    for (uint32_t k = 0; k < ni; ++k)
        for (int c = 0; c < 2; ++c) {
            ca[2 * k + c] /= std::max(1.0, cnt[k]);
            cb[2 * k + c] /= std::max(1.0, cnt[k]);
        }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = m.isl[i];
        const double ax = au[i] - ca[2 * k], ay = av[i] - ca[2 * k + 1];
        const double bx = bu[i] - cb[2 * k], by = bv[i] - cb[2 * k + 1];
        sxx[k] += bx * ax + by * ay;
        sxy[k] += bx * ay - by * ax;
    }
    double worst = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = m.isl[i];
        const double len = std::hypot(sxx[k], sxy[k]);
        const double c = len > 0 ? sxx[k] / len : 1.0, s = len > 0 ? sxy[k] / len : 0.0;
        const double bx = bu[i] - cb[2 * k], by = bv[i] - cb[2 * k + 1];
        const double x = c * bx - s * by + ca[2 * k], y = s * bx + c * by + ca[2 * k + 1];
        worst = std::max(worst, std::hypot(x - au[i], y - av[i]));
    }
    return worst;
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
