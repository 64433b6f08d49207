// Flip-free relaxation: SLIM iterations on a symmetric Dirichlet barrier,
// with a line search that never steps past a flip and, with a scaffold, an
// outer layer of triangles that keeps the island boundary from crossing.

#include <algorithm>
#include <cmath>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/spare_thread_team.h"
#include "core/solvers/team_loop.h"
#include "core/solvers/untangle/barrier_damped_tries.h"
#include "core/solvers/untangle/corner_rings.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

using vesk_uv::ParallelFor;

namespace {

constexpr double kBarrierC = 0.07368062997280775;
constexpr double kOneMinusC = 0.9263193700271922;

Eigen::Matrix2d JacobianOf(const Eigen::Vector2d& p0, const Eigen::Vector2d& p1,
                           const Eigen::Vector2d& p2, double m00, double m01, double m10,
                           double m11) {
    const Eigen::Vector2d e1 = p1 - p0, e2 = p2 - p0;
    Eigen::Matrix2d J;
    J(0, 0) = e1.x() * m00 + e2.x() * m10;
    J(0, 1) = e1.x() * m01 + e2.x() * m11;
    J(1, 0) = e1.y() * m00 + e2.y() * m10;
    J(1, 1) = e1.y() * m01 + e2.y() * m11;
    return J;
}

// Energy term of one triangle; +inf when not finite. `svd`, when given, is
// J's signed SVD, taken instead of working it out again.
double BarrierTerm(const Eigen::Matrix2d& J, double area, double B, const vesk_uv::SignedSvd2x2* svd = nullptr) {
    const double det = J.determinant();
    if (!IsFinite(det) || !Finite4(J)) return INFINITY;
    if (det <= 1e-18) return 1e30;
    double e;
    if (B <= 0.0) {
        e = 0.5 * area * (1.0 + 1.0 / (det * det)) * J.squaredNorm();
    } else {
        const vesk_uv::SignedSvd2x2 s = svd != nullptr ? *svd : SignedSvdOf(J);
        const double a = (std::max(s.s1, 1e-8) + B) / (1.0 + B);
        const double b = (std::max(s.s2, 1e-8) + B) / (1.0 + B);
        e = 0.5 * area * (a * a + 1.0 / (a * a) + b * b + 1.0 / (b * b));
    }
    return IsFinite(e) ? e : INFINITY;
}

}  // namespace

double ComputeBarrierTriTarget(const Eigen::Vector2d& p0, const Eigen::Vector2d& p1,
                               const Eigen::Vector2d& p2, double m00, double m01, double m10,
                               double m11, double weight, Eigen::Matrix2d& target, double shift) {
    const double w0 = (IsFinite(weight) && weight > 0.0) ? weight : 1e-18;
    const double B = (IsFinite(shift) && shift >= 0.0) ? shift : 0.0;
    const Eigen::Matrix2d J = JacobianOf(p0, p1, p2, m00, m01, m10, m11);
    if (!Finite4(J)) {
        target.setIdentity();
        return w0;
    }
    return BarrierTriTargetFromSvd(SignedSvdOf(J), w0, B, target);
}

double BarrierTriTargetFromSvd(const vesk_uv::SignedSvd2x2& s, double w0, double B, Eigen::Matrix2d& target) {
    Eigen::Matrix2d U, V;
    V << s.cosV, -s.sinV, s.sinV, s.cosV;
    U << s.cosU, -s.sinU, s.sinU, s.cosU;
    if (B + s.s2 <= 1e-8) {
        target = U * V.transpose();
        return 1e4 * w0;
    }
    const double k = 1.0 / (1.0 + B);
    const double s1c = std::clamp(s.s1, 1e-4, 1e4);
    const double r1 = 1.0 / std::max((B + s1c) * k, 1e-4);
    const double r2 = 1.0 / std::max((B + s.s2) * k, 1e-4);
    const double w1 = std::clamp(k * k * (1.0 + r1 + r1 * r1 + r1 * r1 * r1), 1.0, 1e4);
    const double w2 = std::clamp(k * k * (1.0 + r2 + r2 * r2 + r2 * r2 * r2), 1.0, 1e4);
    const double wmax = std::max(w1, w2);
    const double t1 = std::clamp(s1c - (s1c - 1.0) * w1 / wmax, 1e-4, 1e4);
    double t2 = 1.0;
    if (s.s2 > 1e-8) {
        const double s2c = std::clamp(s.s2, 1e-4, 1e4);
        t2 = std::clamp(s2c - (s2c - 1.0) * w2 / wmax, 1e-4, 1e4);
    }
    target = U * Eigen::Vector2d(t1, t2).asDiagonal() * V.transpose();
    if (!Finite4(target)) target.setIdentity();
    const double w = w0 * wmax;
    return IsFinite(w) ? w : w0;
}

int RunBarrierSlimLoop(uint32_t vertexCount, const Tris& i0, const Tris& i1, const Tris& i2,
                       const ScaledRestData& rest, const Edges& boundaryEdges,
                       std::vector<ScaffoldTri>& scaffold, const std::vector<uint8_t>& fixedMask,
                       const std::vector<uint8_t>& protectedMask, Layout& uv, int maxIterations,
                       int blockIterations, double barrierWeight, bool guardBoundary,
                       BarrierTrace* trace, KeptRestFactor* kept) {
    const size_t total = uv.size();
    const size_t T = i0.size();
    if (total == 0 || vertexCount > total || i1.size() != T || i2.size() != T ||
        rest.restArea.size() != T)
        return 0;
    for (size_t t = 0; t < T; ++t)
        if (i0[t] >= vertexCount || i1[t] >= vertexCount || i2[t] >= vertexCount) return 0;
    for (const auto& s : scaffold)
        for (uint32_t v : s.verts)
            if (v >= total) return 0;
    std::vector<int> freeIdx(total, -1);
    int F = 0;
    for (size_t v = 0; v < total; ++v)
        if (v >= fixedMask.size() || fixedMask[v] == 0) freeIdx[v] = F++;
    if (F == 0) return 0;
    blockIterations = std::max(blockIterations, 1);
    maxIterations = std::max(maxIterations, 0);

    // Island adjacency for the direction repair, as compressed rows.
    std::vector<uint32_t> nbrFrom, nbrList;
    CornerRings(i0, i1, i2, vertexCount, [](size_t, uint32_t v) { return v; }, nbrFrom, nbrList);
    if (!boundaryEdges.empty() && !HasBoundarySelfIntersections(uv, boundaryEdges, true))
        guardBoundary = true;
    const double eps = 1e-6 * std::max(rest.meanTargetArea, 1e-16);
    const double mta = rest.meanTargetArea;
    const double sw = std::min(0.005, barrierWeight);

    SparseMatrix A;
    std::vector<int> diagPos;
    std::vector<std::array<int, 9>> islandPos(T), scaffoldPos;
    Ldlt own;
    Ldlt* ldlt = &own;
    // Every vertex's column holds the free corners of its triangles, the
    // vertex's own row among them: both triangles of a symmetric pattern.
    own.SetSymmetricPattern(true);
    bool ldltAnalyzed = false, mgBuilt = false, mgPatternChanged = false;
    SlimGalerkinMG mg;
    std::vector<uint32_t> cornerOffsets, cornerList;
    std::vector<double> scaffoldW;
    std::vector<Eigen::Matrix2d> scaffoldT;

    auto buildPattern = [&]() {
        // Corners of every vertex, island triangles first, each list in
        // triangle order: (id << 2) | corner, scaffold ids after T.
        cornerOffsets.assign(total + 1, 0);
        auto countTri = [&](const uint32_t c[3]) {
            for (int k = 0; k < 3; ++k) ++cornerOffsets[size_t(c[k]) + 1];
        };
        for (size_t t = 0; t < T; ++t) {
            const uint32_t c[3] = {i0[t], i1[t], i2[t]};
            countTri(c);
        }
        for (const auto& sc : scaffold) countTri(sc.verts.data());
        for (size_t v = 0; v < total; ++v) cornerOffsets[v + 1] += cornerOffsets[v];
        cornerList.resize(cornerOffsets[total]);
        std::vector<uint32_t> fill(cornerOffsets.begin(), cornerOffsets.end() - 1);
        auto placeTri = [&](const uint32_t c[3], uint32_t id) {
            for (int k = 0; k < 3; ++k) cornerList[fill[c[k]]++] = (id << 2) | uint32_t(k);
        };
        for (size_t t = 0; t < T; ++t) {
            const uint32_t c[3] = {i0[t], i1[t], i2[t]};
            placeTri(c, uint32_t(t));
        }
        for (size_t sc = 0; sc < scaffold.size(); ++sc) placeTri(scaffold[sc].verts.data(), uint32_t(T + sc));
        auto cornersOf = [&](uint32_t id) -> const uint32_t* {
            return id < T ? nullptr : scaffold[id - T].verts.data();
        };
        // Column j of the matrix is free vertex j (free vertices are
        // numbered in vertex order): its rows are the free corners of the
        // triangles at that vertex and the vertex itself, sorted, as a
        // compressed build from every triangle's pairs would give them.
        // Each entry's index is then read from a row-to-entry table of the
        // column instead of a search per pair.
        std::vector<int> outer(size_t(F) + 1, 0), inner, rows;
        inner.reserve(cornerList.size() * 2 + size_t(F));
        scaffoldPos.resize(scaffold.size());
        for (auto& p : islandPos) p.fill(-1);
        for (auto& p : scaffoldPos) p.fill(-1);
        std::vector<int> where(size_t(F), -1);
        diagPos.assign(size_t(F), 0);
        for (size_t v = 0; v < total; ++v) {
            const int col = freeIdx[v];
            if (col < 0) continue;
            rows.clear();
            rows.push_back(col);
            for (uint32_t k = cornerOffsets[v]; k < cornerOffsets[v + 1]; ++k) {
                const uint32_t id = cornerList[k] >> 2;
                const uint32_t* sc = cornersOf(id);
                const uint32_t c[3] = {sc ? sc[0] : i0[id], sc ? sc[1] : i1[id], sc ? sc[2] : i2[id]};
                for (int a = 0; a < 3; ++a)
                    if (freeIdx[c[a]] >= 0) rows.push_back(freeIdx[c[a]]);
            }
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            const int base = int(inner.size());
            for (size_t q = 0; q < rows.size(); ++q) where[size_t(rows[q])] = base + int(q);
            inner.insert(inner.end(), rows.begin(), rows.end());
            outer[size_t(col) + 1] = int(inner.size());
            diagPos[size_t(col)] = where[size_t(col)];
            for (uint32_t k = cornerOffsets[v]; k < cornerOffsets[v + 1]; ++k) {
                const uint32_t id = cornerList[k] >> 2;
                const int b = int(cornerList[k] & 3u);
                const uint32_t* sc = cornersOf(id);
                const uint32_t c[3] = {sc ? sc[0] : i0[id], sc ? sc[1] : i1[id], sc ? sc[2] : i2[id]};
                std::array<int, 9>& pos = sc ? scaffoldPos[id - T] : islandPos[id];
                for (int a = 0; a < 3; ++a)
                    if (freeIdx[c[a]] >= 0) pos[size_t(a * 3 + b)] = where[size_t(freeIdx[c[a]])];
            }
        }
        A = SparseMatrix(F, F);
        A.resizeNonZeros(Eigen::Index(inner.size()));
        std::copy(outer.begin(), outer.end(), A.outerIndexPtr());
        std::copy(inner.begin(), inner.end(), A.innerIndexPtr());
        std::fill(A.valuePtr(), A.valuePtr() + inner.size(), 0.0);
        ldltAnalyzed = false;
        if (mgBuilt) mgPatternChanged = true;
    };

    // `svds`, when given, holds each triangle's signed SVD at L. `keep`,
    // when given and the barrier is on (where each term works the SVD out
    // anyway), gets each triangle's signed SVD at L.
    auto energy = [&](const Layout& L, double B, const std::vector<vesk_uv::SignedSvd2x2>* svds = nullptr,
                      std::vector<vesk_uv::SignedSvd2x2>* keep = nullptr) {
        const bool keeping = keep != nullptr && svds == nullptr && B > 0.0;
        double E = ChunkedSum(int64_t(T), 4096, [&](int64_t t) {
            const Eigen::Matrix2d J = TriJacobian(rest, size_t(t), L[i0[t]], L[i1[t]], L[i2[t]]);
            if (keeping) {
                vesk_uv::SignedSvd2x2& k = (*keep)[size_t(t)];
                k = SignedSvdOf(J);
                return BarrierTerm(J, rest.restArea[size_t(t)], B, &k);
            }
            return BarrierTerm(J, rest.restArea[size_t(t)], B, svds != nullptr ? &(*svds)[size_t(t)] : nullptr);
        });
        for (const auto& s : scaffold) {
            const Eigen::Matrix2d J = JacobianOf(L[s.verts[0]], L[s.verts[1]], L[s.verts[2]],
                                                 s.restInv00, s.restInv01, s.restInv10, s.restInv11);
            E += BarrierTerm(J, s.weight, 0.0);
        }
        return IsFinite(E) ? E : double(INFINITY);
    };
    auto islandLimit = [&](const Layout& d, size_t t) {
        return 0.65 * MaxStepToFlip(uv[i0[t]], uv[i1[t]], uv[i2[t]], d[i0[t]], d[i1[t]], d[i2[t]]);
    };
    auto stepLimit = [&](const Layout& d) {
        double S = ChunkedMin(int64_t(T), 4096, 1.0, [&](int64_t t) { return islandLimit(d, size_t(t)); });
        for (const auto& s : scaffold)
            S = std::min(S, 0.65 * MaxStepToFlip(uv[s.verts[0]], uv[s.verts[1]], uv[s.verts[2]],
                                                 d[s.verts[0]], d[s.verts[1]], d[s.verts[2]]));
        return S;
    };
    auto scaffoldRefresh = [&](int finishedBlocks) {
        const double decay = std::ldexp(1.0, -std::min(finishedBlocks, 1000));
        for (auto& s : scaffold) {
            const Eigen::Vector2d &p0 = uv[s.verts[0]], &p1 = uv[s.verts[1]], &p2 = uv[s.verts[2]];
            const Eigen::Vector2d e1 = p1 - p0, e2 = p2 - p0;
            const double L = std::max(e1.norm(), 1e-12);
            const double x = e1.dot(e2) / L;
            const double cr = Cross2(e1, e2);
            const double h = std::abs(cr) / L;
            const double l0 = e1.norm(), l1 = (p2 - p1).norm(), l2 = e2.norm();
            const double Lmax = std::max({l0, l1, l2});
            const double Lmin = std::max(std::min({l0, l1, l2}), 1e-12);
            const double y = std::max(0.2 * Lmax * Lmin / L, std::max(h, 1e-12));
            const double det = std::max(L * y, 1e-18);
            s.restInv00 = y / det;
            s.restInv01 = -x / det;
            s.restInv10 = 0.0;
            s.restInv11 = L / det;
            const double area = std::abs(cr) / 2.0;
            s.weight = std::min(std::max(area, 0.25 * mta), 4.0 * mta) * sw * decay;
        }
    };

    Vector rhsU(F), rhsV(F), xU, xV, warmU(F), warmV(F);
    std::vector<double> triW(T);
    std::vector<Eigen::Matrix2d> triT(T);
    std::vector<vesk_uv::SignedSvd2x2> triSvd(T), trialSvd(T);
    // Whether triSvd holds the SVDs at uv already: the line search's energy
    // of the step it takes worked them out (the barrier on), and uv moves
    // only to that step.
    bool svdAtUv = false;
    Layout dir(total, Eigen::Vector2d::Zero()), trial(total), saveDir;
    // The corners the border's sides name, each once.
    std::vector<uint32_t> borderCorners;
    for (const auto& [a, b] : boundaryEdges)
        for (const uint32_t v : {a, b})
            if (v < total) borderCorners.push_back(v);
    std::sort(borderCorners.begin(), borderCorners.end());
    borderCorners.erase(std::unique(borderCorners.begin(), borderCorners.end()), borderCorners.end());
    double damping = 1.0;
    int accepted = 0, iterCounter = 0;
    bool convergedOnce = false, first = true;
    // Each free vertex's own entry and right-hand sides before the
    // damping's share, and the solves of the steps after a refused one
    // (barrier_damped_tries.h), made where a refused step follows another.
    std::vector<double> ownDiagonal(size_t(F), 0.0);
    Vector ownU(F), ownV(F);
    DampedTries tries;
    bool refusedBefore = false;

    while (true) {
        bool flipped = false;
        if (!scaffold.empty()) {
            flipped = LawsonFlipScaffold(scaffold, uv, protectedMask, std::max(mta, 1e-16));
            if (flipped) {
                ldltAnalyzed = false;
                if (mgBuilt) mgPatternChanged = true;
            }
            scaffoldRefresh(iterCounter / blockIterations);
        }
        if (first || flipped) buildPattern();
        // With every vertex free and no scaffold the pattern is the rest
        // pattern a factor handed over was analysed on.
        if (first && kept != nullptr && scaffold.empty() && F == int(total) && kept->Fits(A)) {
            ldlt = &kept->ldlt;
            ldltAnalyzed = true;
            kept->ready = false;
        }
        first = false;
        tries.Clear();
        refusedBefore = false;
        if (iterCounter >= maxIterations) return accepted;
        const int its = std::min(blockIterations, maxIterations - iterCounter);
        for (int it = 0; it < its; ++it) {
            // Spare threads freed since the step's team was made join it.
            vesk_uv::JoinFreedSpareThreads();
            // A cancelled job keeps the steps taken; its caller drops them.
            if (!vesk_uv::compute::ReportWorkDone(double(iterCounter + it) / double(std::max(maxIterations, 1))))
                return accepted;
            // The step's solve, made already beside a refused step before.
            const bool tried = tries.Take(damping, xU, xV);
            bool solved = tried;
            double* vals = A.valuePtr();
            if (!tried) {
                std::fill(vals, vals + A.nonZeros(), 0.0);
                rhsU.setZero();
                rhsV.setZero();
            }
            // Barrier shift from the smallest signed singular value.
            // A NaN compares false and is ignored.
            // Each triangle's signed SVD at the layout is kept for its
            // target and its term of the energy before the step.
            const double sigma = ChunkedMin(int64_t(T), 4096, 1.0, [&](int64_t t) {
                if (!svdAtUv)
                    triSvd[size_t(t)] = SignedSvdOf(TriJacobian(rest, size_t(t), uv[i0[t]], uv[i1[t]], uv[i2[t]]));
                return triSvd[size_t(t)].s2;
            });
            svdAtUv = true;
            if (trace) {
                trace->starts.push_back(uv);
                trace->smallestSingular.push_back(sigma);
            }
            const double B = sigma < kBarrierC ? (kBarrierC - std::max(sigma, 0.0)) / kOneMinusC : 0.0;
            const int64_t Tn = int64_t(T);
            const int64_t totalN = int64_t(total);
            if (!tried) {
                ParallelFor(Tn >= 4096, Tn, [&](int64_t t) {
                    const size_t k = size_t(t);
                    const double w = rest.restArea[k];
                    const double w0 = (IsFinite(w) && w > 0.0) ? w : 1e-18;
                    if (!Finite4(TriJacobian(rest, k, uv[i0[t]], uv[i1[t]], uv[i2[t]]))) {
                        triT[k].setIdentity();
                        triW[k] = w0;
                    } else {
                        triW[k] = BarrierTriTargetFromSvd(triSvd[k], w0, (IsFinite(B) && B >= 0.0) ? B : 0.0, triT[k]);
                    }
                });
                // Scaffold targets, then every free vertex sums its own row from
                // its triangles in the order a plain loop over the triangles
                // would add them (island triangles, then scaffold ones), so the
                // sums are the same bits on any team.
                const int64_t Sn = int64_t(scaffold.size());
                scaffoldW.resize(scaffold.size());
                scaffoldT.resize(scaffold.size());
                ParallelFor(Sn >= 4096, Sn, [&](int64_t si) {
                    const ScaffoldTri& sc = scaffold[size_t(si)];
                    scaffoldW[size_t(si)] =
                        ComputeBarrierTriTarget(uv[sc.verts[0]], uv[sc.verts[1]], uv[sc.verts[2]], sc.restInv00,
                                                sc.restInv01, sc.restInv10, sc.restInv11, sc.weight,
                                                scaffoldT[size_t(si)], 0.0);
                });
                auto addCorner = [&](int ra, int a, const uint32_t c[3], const double gx[3], const double gy[3],
                                     double w, const Eigen::Matrix2d& Tt, const std::array<int, 9>& pos) {
                    for (int b = 0; b < 3; ++b) {
                        const double coef = w * (gx[a] * gx[b] + gy[a] * gy[b]);
                        if (freeIdx[c[b]] >= 0) {
                            vals[pos[size_t(a * 3 + b)]] += coef;
                        } else {
                            rhsU[ra] -= coef * uv[c[b]].x();
                            rhsV[ra] -= coef * uv[c[b]].y();
                        }
                    }
                    rhsU[ra] += w * (gx[a] * Tt(0, 0) + gy[a] * Tt(0, 1));
                    rhsV[ra] += w * (gx[a] * Tt(1, 0) + gy[a] * Tt(1, 1));
                };
                ParallelFor(int64_t(total) >= 4096, int64_t(total), [&](int64_t v) {
                    const int ra = freeIdx[size_t(v)];
                    if (ra < 0) return;
                    for (uint32_t k = cornerOffsets[size_t(v)]; k < cornerOffsets[size_t(v) + 1]; ++k) {
                        const uint32_t code = cornerList[k];
                        const int a = int(code & 3u);
                        const uint32_t id = code >> 2;
                        if (id < T) {
                            const size_t t = id;
                            const uint32_t c[3] = {i0[t], i1[t], i2[t]};
                            const double gx[3] = {rest.grad0X[t], rest.grad1X[t], rest.grad2X[t]};
                            const double gy[3] = {rest.grad0Y[t], rest.grad1Y[t], rest.grad2Y[t]};
                            addCorner(ra, a, c, gx, gy, triW[t], triT[t], islandPos[t]);
                        } else {
                            const size_t si = id - T;
                            const ScaffoldTri& sc = scaffold[si];
                            const double gx[3] = {-(sc.restInv00 + sc.restInv10), sc.restInv00, sc.restInv10};
                            const double gy[3] = {-(sc.restInv01 + sc.restInv11), sc.restInv01, sc.restInv11};
                            addCorner(ra, a, sc.verts.data(), gx, gy, scaffoldW[si], scaffoldT[si], scaffoldPos[si]);
                        }
                    }
                });
                // Every vertex writes its own row.
                ParallelFor(totalN >= 4096, totalN, [&](int64_t v) {
                    const int r = freeIdx[size_t(v)];
                    if (r < 0) return;
                    double& avv = vals[diagPos[size_t(r)]];
                    ownDiagonal[size_t(r)] = avv;
                    ownU[r] = rhsU[r];
                    ownV[r] = rhsV[r];
                    const double lam = DampingShare(avv, eps, damping);
                    avv += lam;
                    rhsU[r] += lam * uv[v].x();
                    rhsV[r] += lam * uv[v].y();
                    warmU[r] = uv[v].x();
                    warmV[r] = uv[v].y();
                });
                // A refused step after a refused one: the solves of the steps
                // still to come in the block, each as it is made if they are
                // refused too, side by side (the direct way only, with its
                // pattern's factor at hand).
                if (refusedBefore && !tries.Made() && trace == nullptr && F <= 12288 && ldltAnalyzed &&
                    vesk_uv::LeadingTeam() != nullptr && ldlt->KeepsPatternOf(A) && its - it >= 2) {
                    tries.Make(*ldlt, A, diagPos, ownDiagonal, ownU, ownV, freeIdx, uv, eps, damping, its - it);
                    solved = tries.Take(damping, xU, xV);
                }
            }
            if (!solved && !SolveLinearSPDMatrix(A, rhsU, rhsV, xU, xV, &warmU, &warmV, F > 12288, ldlt,
                                                &ldltAnalyzed, &mg, &mgBuilt, &mgPatternChanged, &diagPos))
                return accepted;
            // Looked for again before the line search too: a scaffold's
            // relax stopped beside a barrier that held ran on to the end of
            // its step, a few milliseconds on one thread, while the barrier's
            // answer waited for it.
            if (vesk_uv::compute::ComputeCancelRequested()) return accepted;
            ParallelFor(totalN >= 4096, totalN, [&](int64_t v) {
                const int r = freeIdx[size_t(v)];
                dir[size_t(v)] = r < 0 ? Eigen::Vector2d::Zero()
                                       : Eigen::Vector2d(xU[r] - uv[size_t(v)].x(), xV[r] - uv[size_t(v)].y());
            });
            // trial = uv + t dir.
            auto step = [&](double t) {
                ParallelFor(totalN >= 4096, totalN,
                            [&](int64_t v) { trial[size_t(v)] = uv[size_t(v)] + t * dir[size_t(v)]; });
            };
            // The same at the border's corners alone, all the crossing test
            // reads: nine in ten halvings end there, and each moved every
            // corner (on a 9,100-face part a third of the line search).
            auto stepBorder = [&](double t) {
                for (uint32_t v : borderCorners) trial[v] = uv[v] + t * dir[v];
            };
            double S = stepLimit(dir);
            const double E0 = energy(uv, B, &triSvd);
            // The pulled-back step's trial, energy and SVDs where it is kept:
            // the line search starts from that very trial.
            bool trialAtS = false;
            double keptEnergy = INFINITY;

            if (S < 0.5 && T > 0 && vertexCount > 0) {
                // Pull back the direction around the triangles that block the step.
                saveDir = dir;
                const double S0 = S;
                const bool firstSelected =
                    PullBackBlockedSteps(vertexCount, i0, i1, i2, nbrFrom, nbrList, freeIdx, cornerOffsets,
                                         cornerList, uv, dir);
                bool keep = false;
                if (firstSelected) {
                    double Sp = stepLimit(dir);
                    if (Sp > 1.15 * S0) {
                        for (int k = 0; k < 4 && Sp > 1.1 * S0; ++k) {
                            step(Sp);
                            const double e = energy(trial, B, nullptr, &trialSvd);
                            if (IsFinite(e) && e <= E0) {
                                keep = true;
                                S = Sp;
                                trialAtS = true;
                                keptEnergy = e;
                                break;
                            }
                            Sp *= 0.5;
                        }
                    }
                }
                if (!keep) {
                    dir.swap(saveDir);
                    S = S0;
                }
            }
            if (S <= 1e-16) continue;

            // A step is taken where its energy is no higher and its border
            // does not cross. The crossing test costs a fifth of the energy
            // (a singular value decomposition a triangle), and on the parts
            // the closing check lays out anew nine in ten of the halvings
            // were refused by it: it goes first, and the energy is worked
            // out only for a trial whose border is clear.
            double t = S, Et = INFINITY;
            bool ok = false;
            for (int k = 0; k < 24; ++k) {
                // A scaffold's relax stopped beside a barrier that held ran
                // on through its halvings' energies: looked for at each.
                if (k > 0 && vesk_uv::compute::ComputeCancelRequested()) return accepted;
                const bool atS = k == 0 && trialAtS;
                const bool guarded = guardBoundary && !boundaryEdges.empty();
                if (!atS) {
                    if (guarded) stepBorder(t);
                    else step(t);
                }
                const bool crossing = guarded && HasBoundarySelfIntersections(trial, boundaryEdges, true);
                if (!crossing) {
                    if (!atS && guarded) step(t);
                    Et = atS ? keptEnergy : energy(trial, B, nullptr, &trialSvd);
                    if (IsFinite(Et) && Et <= E0) {
                        ok = true;
                        break;
                    }
                }
                t *= 0.5;
            }
            if (!ok) {
                refusedBefore = true;
                if (damping < kMostDamping) {
                    damping = DampingAfterRefusal(damping);
                    if (trace) trace->dampingAfterReject.push_back(damping);
                    continue;
                }
                if (trace) trace->dampingAfterReject.push_back(damping);
                break;  // the rest of this block is skipped
            }
            uv.swap(trial);
            tries.Clear();
            refusedBefore = false;
            // The energy of the step taken was the last one worked out.
            svdAtUv = B > 0.0;
            if (svdAtUv) triSvd.swap(trialSvd);
            ++accepted;
            damping = std::max(0.5 * damping, 1.0);
            const bool conv = B <= 0.0 && accepted > 7 && S >= 0.5 && t > 0.25 * S &&
                              E0 - Et <= 2e-4 * std::max(E0, 1e-12);
            if (conv && convergedOnce) {
                if (trace) trace->acceptedAtConvergence = accepted;
                return accepted;
            }
            convergedOnce = conv;
        }
        iterCounter += blockIterations;
        if (iterCounter >= maxIterations) return accepted;
    }
}

}  // namespace BijectiveUntangler::detail
