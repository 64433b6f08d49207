// Least-squares conformal map of one island with two pinned wedges: the GPU
// for large systems where one is allowed, an exact sparse LDLT otherwise.

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/compute/compute_backend_manager.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

namespace {

constexpr double kMaxFinite = 1.7976931348623157e308;
// Weight of the pull of every side towards its start (below).
constexpr double kSidePull = 1e-12;
// Above this many free points a GPU solve is tried first where allowed.
constexpr uint32_t kGpuAbove = 25000;

inline bool Finite(double x) { return std::abs(x) <= kMaxFinite; }

bool TryGpuLscm(uint32_t n, const std::vector<LocalRefTri>& tris, uint32_t pinA, uint32_t pinB,
                const std::vector<int32_t>& freeIdx, std::vector<double>& u, std::vector<double>& v,
                vesk_uv::compute::IUVComputeSession* session, bool allowPrivateSession) {
    using namespace vesk_uv::compute;
    auto& manager = ComputeBackendManager::Instance();
    if (!manager.IsGpuReady() || std::max(pinA, pinB) >= n) return false;
    std::unique_ptr<IUVComputeSession> owned;
    if (session == nullptr) {
        if (!allowPrivateSession) return false;
        IUVComputeBackend* backend = manager.GetActiveBackend();
        if (backend == nullptr) return false;
        owned = backend->CreateSession();
        session = owned.get();
        if (session == nullptr) return false;
    }
    const size_t T = tris.size();
    std::vector<uint32_t> c0(T), c1(T), c2(T);
    std::vector<float> ix00(T), ix01(T), ix10(T), ix11(T), area(T);
    for (size_t t = 0; t < T; ++t) {
        const LocalRefTri& r = tris[t];
        double gx[3], gy[3];
        r.Gradients(gx, gy);
        c0[t] = r.i0; c1[t] = r.i1; c2[t] = r.i2;
        ix00[t] = float(gx[1]); ix01[t] = float(gy[1]);
        ix10[t] = float(gx[2]); ix11[t] = float(gy[2]);
        area[t] = float(r.area);
    }
    std::vector<float> fu(n), fv(n);
    for (uint32_t i = 0; i < n; ++i) { fu[i] = float(u[i]); fv[i] = float(v[i]); }
    std::vector<uint32_t> island(n, 0);
    uint32_t anchor = pinA;
    ComputeMeshDesc desc{};
    desc.tri_count = uint32_t(T);
    desc.wedge_count = n;
    desc.island_count = 1;
    desc.tri_v0 = c0.data(); desc.tri_v1 = c1.data(); desc.tri_v2 = c2.data();
    desc.tri_ix00 = ix00.data(); desc.tri_ix01 = ix01.data();
    desc.tri_ix10 = ix10.data(); desc.tri_ix11 = ix11.data();
    desc.tri_area = area.data();
    desc.wedge_u = fu.data(); desc.wedge_v = fv.data();
    desc.wedge_island = island.data();
    desc.island_anchor = &anchor;
    if (!session->UploadMesh(desc)) return false;
    std::vector<uint8_t> mask(n, 0);
    mask[pinA] = 3;
    mask[pinB] = 3;
    if (!session->SolveLSCM(mask.data(), u.data(), v.data(), 1e-6, 200)) return false;
    std::vector<double> ou(n, 0.0), ov(n, 0.0);
    if (!session->ReadbackUVsF64(ou.data(), ov.data(), n)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (freeIdx[i] >= 0 && (!Finite(ou[i]) || !Finite(ov[i]))) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (freeIdx[i] >= 0) { u[i] = ou[i]; v[i] = ov[i]; }
    return true;
}

}  // namespace

double LocalRefTriArea(const double* p0, const double* p1, const double* p2) {
    return MakeLocalRefTri(0, 0, 0, p0, p1, p2).area;
}

LocalRefTri MakeLocalRefTri(uint32_t i0, uint32_t i1, uint32_t i2, const double* p0,
                            const double* p1, const double* p2) {
    LocalRefTri r;
    r.i0 = i0; r.i1 = i1; r.i2 = i2;
    double e01[3], e02[3], e12[3];
    for (int k = 0; k < 3; ++k) {
        e01[k] = p1[k] - p0[k];
        e02[k] = p2[k] - p0[k];
        e12[k] = p2[k] - p1[k];
    }
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double len01 = std::sqrt(dot(e01, e01));
    r.x1 = std::max(len01, 1e-9);
    r.x2 = dot(e01, e02) / r.x1;
    r.y2 = std::sqrt(std::max(dot(e02, e02) - r.x2 * r.x2, 1e-16));
    r.area = 0.5 * std::max(r.x1 * r.y2, 1e-16);
    const double denom = std::max(2.0 * r.area, 1e-9);
    const double d0 = dot(e01, e02);
    const double d1 = -dot(e01, e12);  // (p0 - p1) . (p2 - p1)
    const double d2 = dot(e02, e12);   // (p0 - p2) . (p1 - p2)
    r.cot[0] = std::clamp(d0 / denom, 0.05, 15.0);
    r.cot[1] = std::clamp(d1 / denom, 0.05, 15.0);
    r.cot[2] = std::clamp(d2 / denom, 0.05, 15.0);
    return r;
}

bool SolveLSCM(uint32_t n, const std::vector<LocalRefTri>& tris, uint32_t pinA, uint32_t pinB,
               std::vector<double>& u, std::vector<double>& v,
               vesk_uv::compute::IUVComputeSession* session, bool gpuOnlyWhenLarge, bool allowGpu) {
    if (n < 3 || pinA == pinB || tris.empty() || u.size() < n || v.size() < n) return false;
    std::vector<int32_t> freeIdx(n, -1);
    std::vector<uint32_t> freeList;
    freeList.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        if (i != pinA && i != pinB) {
            freeIdx[i] = int32_t(freeList.size());
            freeList.push_back(i);
        }
    const uint32_t nf = uint32_t(freeList.size());
    if (nf > kGpuAbove) {
        if (allowGpu && TryGpuLscm(n, tris, pinA, pinB, freeIdx, u, v, session, allowGpu)) return true;
        if (gpuOnlyWhenLarge) return false;
    }
    // The system is walked twice: once to count each row's entries, once to
    // write them straight into the row-major matrix that sums them (as
    // setFromTriplets does, in the same order, to the same bits). A list of
    // the entries first took 60 of 16 bytes a triangle, grown from 36 in a
    // copy: on a 24,000-face part laid out anew, the fresh pages of that
    // list were a fifth of its flattening.
    const Eigen::Index N = 2 * Eigen::Index(nf);
    Eigen::SparseMatrix<double, Eigen::RowMajor> rows(N, N);
    Eigen::SparseMatrix<double>::IndexVector perRow = Eigen::SparseMatrix<double>::IndexVector::Zero(N);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(N);
    auto assemble = [&](bool counting) {
        auto put = [&](Eigen::Index r, Eigen::Index c, double x) {
            if (counting) ++perRow[r];
            else rows.insertBackUncompressed(r, c) = x;
        };
        for (const LocalRefTri& t : tris) {
            const uint32_t c[3] = {t.i0, t.i1, t.i2};
            if (c[0] >= n || c[1] >= n || c[2] >= n) continue;
            double gx[3], gy[3];
            t.Gradients(gx, gy);
            for (int i = 0; i < 3; ++i) {
                const int32_t fi = freeIdx[c[i]];
                if (fi < 0) continue;
                for (int j = 0; j < 3; ++j) {
                    const double L = t.area * (gx[i] * gx[j] + gy[i] * gy[j]);
                    const double C = t.area * (gx[i] * gy[j] - gx[j] * gy[i]);
                    const bool useL = std::abs(L) >= 1e-18, useC = std::abs(C) >= 1e-18;
                    const int32_t fj = freeIdx[c[j]];
                    if (fj >= 0) {
                        if (useL) {
                            put(fi, fj, L);
                            put(nf + fi, nf + fj, L);
                        }
                        if (useC) {
                            put(fi, nf + fj, -C);
                            put(nf + fi, fj, C);
                        }
                    } else if (!counting) {
                        const double uj = u[c[j]], vj = v[c[j]];
                        if (useL) {
                            rhs[fi] -= L * uj;
                            rhs[nf + fi] -= L * vj;
                        }
                        if (useC) {
                            rhs[fi] += C * vj;
                            rhs[nf + fi] -= C * uj;
                        }
                    }
                }
            }
        }
        // A small diagonal keeps a point that no triangle holds solvable; at
        // 1e-8 it pulled the soft modes of an island of 25k points by 7 %. It
        // holds each point to its start, not to the origin: a long island has
        // near-conformal bends that cost almost nothing, and a pull towards the
        // origin bent a flat strip of 2,500 by 4 quads out of its own shape.
        for (uint32_t k = 0; k < 2 * nf; ++k) put(k, k, 1e-12);
        if (!counting)
            for (uint32_t k = 0; k < nf; ++k) {
                rhs[k] += 1e-12 * u[freeList[k]];
                rhs[nf + k] += 1e-12 * v[freeList[k]];
            }
        // A stronger pull keeps every side near its start's, so that points
        // held only by triangles with no area (which the conformal terms leave
        // out) move with their neighbours instead of staying behind, where a
        // flat triangle would turn over.
        for (const LocalRefTri& t : tris) {
            const uint32_t c[3] = {t.i0, t.i1, t.i2};
            if (c[0] >= n || c[1] >= n || c[2] >= n) continue;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    if (a == b) continue;
                    const uint32_t i = c[a], j = c[b];
                    const int32_t fi = freeIdx[i];
                    if (fi < 0) continue;
                    put(fi, fi, kSidePull);
                    put(nf + fi, nf + fi, kSidePull);
                    if (!counting) {
                        rhs[fi] += kSidePull * (u[i] - u[j]);
                        rhs[nf + fi] += kSidePull * (v[i] - v[j]);
                    }
                    const int32_t fj = freeIdx[j];
                    if (fj >= 0) {
                        put(fi, fj, -kSidePull);
                        put(nf + fi, nf + fj, -kSidePull);
                    } else if (!counting) {
                        rhs[fi] += kSidePull * u[j];
                        rhs[nf + fi] += kSidePull * v[j];
                    }
                }
        }
    };
    assemble(true);
    rows.reserve(perRow);
    assemble(false);
    rows.sumupDuplicates();
    // The CPU solve is exact at every size: Jacobi conjugate gradients
    // stopped at their tolerance left folded triangles on curved islands of
    // ten thousand points, and forked a team for every product.
    Eigen::SparseMatrix<double> A(N, N);
    A = rows;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
    ldlt.analyzePattern(A);
    ldlt.factorize(A);
    if (ldlt.info() != Eigen::Success) return false;
    const Eigen::VectorXd x = ldlt.solve(rhs);
    for (Eigen::Index k = 0; k < x.size(); ++k)
        if (!Finite(x[k])) return false;
    for (uint32_t k = 0; k < nf; ++k) {
        u[freeList[k]] = x[k];
        v[freeList[k]] = x[nf + k];
    }
    return true;
}
