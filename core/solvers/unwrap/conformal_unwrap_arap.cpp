// ARAP-conformal flattening of very large islands: per-triangle best
// rotations (local step), one cotangent-Laplacian solve for u and v together
// (global step), and a step towards the solution shortened so that no
// triangle can fold. The matrix is assembled once; only the right-hand sides
// change between the outer iterations, which end once the energy settles.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/fixed_block_sum.h"
#include "core/solvers/team_loop.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"

namespace {

constexpr double kMaxFinite = 1.7976931348623157e308;
constexpr int64_t kSerialBelow = 4096;

void AtomicMin(std::atomic<double>& a, double v) {
    double cur = a.load(std::memory_order_relaxed);
    while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}

constexpr double kStalledStep = 1e-3;
// The iteration ends once an outer step lowers the energy by less than this
// share of it, or once the layout is isometric to rounding: a start that is
// already right (a flat island's own plane) costs one solve, not twenty.
constexpr double kSettledShare = 1e-3;
// Above this many corners an island's solves cost a tenth of a second and
// more each, and the relax after the flattening takes its layout the rest
// of the way: its iteration ends once a step gains less than the looser
// share. The last steps of a million-face body's three largest islands (the
// fourth and fifth solves, each a sixth of their flattening) took their
// energy a further 0.1-1 % and left its figures after the relax where they
// were. A smaller island's solves take milliseconds; a coarse island's
// layout, carried back to its island as the start of its relax, keeps the
// tighter end (a looser one there moved the figures of a 414k-face body
// after its fill cuts).
constexpr uint32_t kLooseSettleWedges = 1u << 13;
constexpr double kLooseSettledShare = 2e-2;
constexpr double kIsometricShare = 1e-12;
constexpr int kOuterIterations = 20;
// Each global solve stops once its residual is this small against its
// right-hand side, as well as at the relative tolerance: a warm start that
// is nearly right is not refined down to its rounding.
constexpr double kSolveRhsTolerance = 1e-9;

// Smallest positive root of D + t B + t^2 A, capped at 1 (1 when none).
double FoldBound(double D, double B, double A) {
    double r = 1.0;
    if (std::abs(A) <= (std::abs(B) + 1.0) * 1e-18) {
        if (B < 0.0) r = -D / B;
    } else {
        const double E = B * B - 4.0 * A * D;
        if (E >= 0.0) {
            const double sq = std::sqrt(E);
            if (B > 0.0) {
                if (A < 0.0) r = (-0.5 * (B + sq)) / A;
            } else if (B < 0.0) {
                r = D / (-0.5 * (B - sq));
            } else if (A < 0.0) {
                r = std::sqrt(-D / A);
            }
        }
    }
    if (!(r > 0.0)) return 1.0;
    return std::min(r, 1.0);
}

}  // namespace

void SolveHighPolyARAPConformal(uint32_t n, const std::vector<LocalRefTri>& tris, uint32_t pin,
                                std::vector<double>& u, std::vector<double>& v, const BoundaryEdgeList* border,
                                double borderMargin) {
    if (n < 3 || tris.empty() || u.size() < n || v.size() < n) return;
    const bool nested = omp_in_parallel() != 0;
    const int64_t N = n, T = int64_t(tris.size());
    const bool parV = !nested && N >= kSerialBelow;
    const bool parT = !nested && T >= kSerialBelow;
    const double settledShare = n > kLooseSettleWedges ? kLooseSettledShare : kSettledShare;

    // Assembly of the cotangent Laplacian in compressed rows.
    std::vector<uint32_t> rawOff(size_t(N) + 1, 0);
    for (const LocalRefTri& t : tris) {
        rawOff[t.i0 + 1] += 2;
        rawOff[t.i1 + 1] += 2;
        rawOff[t.i2 + 1] += 2;
    }
    for (int64_t i = 0; i < N; ++i) rawOff[i + 1] += rawOff[i];
    std::vector<std::pair<int, double>> raw(rawOff[N]);
    {
        std::vector<uint32_t> cur(rawOff.begin(), rawOff.end() - 1);
        auto put = [&](uint32_t a, uint32_t b, double w) {
            raw[cur[a]++] = {int(b), w};
            raw[cur[b]++] = {int(a), w};
        };
        for (const LocalRefTri& t : tris) {
            put(t.i0, t.i1, 0.5 * t.cot[2]);
            put(t.i1, t.i2, 0.5 * t.cot[0]);
            put(t.i2, t.i0, 0.5 * t.cot[1]);
        }
    }
    std::vector<int> rowLen(N);
    std::vector<double> diag(N);
    vesk_uv::ParallelFor(parV, N, [&](int64_t i) {
        auto b = raw.begin() + rawOff[i], e = raw.begin() + rawOff[i + 1];
        std::sort(b, e, [](const auto& x, const auto& y) { return x.first < y.first; });
        auto out = b;
        double sum = 0.0;
        for (auto it = b; it != e; ++it) {
            if (it->first == int(i)) continue;
            if (out != b && (out - 1)->first == it->first) (out - 1)->second += it->second;
            else *out++ = *it;
        }
        for (auto it = b; it != out; ++it) sum += it->second;
        rowLen[i] = int(out - b) + 1;
        diag[i] = sum + 1e-8;
    });
    std::vector<int32_t> rowPtr(size_t(N) + 1, 0), diagPos(N);
    for (int64_t i = 0; i < N; ++i) rowPtr[i + 1] = rowPtr[i] + rowLen[i];
    std::vector<int32_t> cols(rowPtr[N]);
    std::vector<double> vals(rowPtr[N]);
    vesk_uv::ParallelFor(parV, N, [&](int64_t i) {
        int w = rowPtr[i];
        bool diagDone = false;
        const int64_t merged = rowLen[i] - 1;
        for (int64_t k = 0; k < merged; ++k) {
            const auto& pr = raw[rawOff[i] + k];
            if (!diagDone && pr.first > int(i)) {
                diagPos[i] = w;
                cols[w] = int(i);
                vals[w++] = diag[i];
                diagDone = true;
            }
            cols[w] = pr.first;
            vals[w++] = -pr.second;
        }
        if (!diagDone) {
            diagPos[i] = w;
            cols[w] = int(i);
            vals[w++] = diag[i];
        }
    });
    raw.clear();
    raw.shrink_to_fit();

    // Vertex -> corner slots.
    std::vector<uint32_t> cornOff(size_t(N) + 1, 0);
    for (const LocalRefTri& t : tris) {
        cornOff[t.i0 + 1]++;
        cornOff[t.i1 + 1]++;
        cornOff[t.i2 + 1]++;
    }
    for (int64_t i = 0; i < N; ++i) cornOff[i + 1] += cornOff[i];
    std::vector<uint32_t> corners(cornOff[N]);
    {
        std::vector<uint32_t> cur(cornOff.begin(), cornOff.end() - 1);
        for (int64_t t = 0; t < T; ++t) {
            corners[cur[tris[t].i0]++] = uint32_t(3 * t);
            corners[cur[tris[t].i1]++] = uint32_t(3 * t + 1);
            corners[cur[tris[t].i2]++] = uint32_t(3 * t + 2);
        }
    }
    std::vector<double> cu(3 * size_t(T), 0.0), cvv(3 * size_t(T), 0.0), energy(size_t(T), 0.0);
    const double area = vesk_uv::FixedBlockSum(T, parT, [&](int64_t t) { return tris[size_t(t)].area; });
    double lastEnergy = -1.0;
    std::vector<double> bu(N), bv(N), xu(N), xv(N);
    // The matrix does not change between outer iterations: one hierarchy
    // serves all global steps.
    // A job's cancel is looked for around the hierarchy's build and before
    // every outer iteration (the solves of one island can take seconds);
    // the layout is then left as it stands and the caller drops it.
    if (vesk_uv::compute::ComputeCancelRequested()) return;
    SlimGalerkinMG mg;
    mg.stepsMoveSpan = true;
    // The build reports on the first iteration's share and ends on the
    // cancel (on a 514k-wedge island of a 4M-triangle mesh it ran most of a
    // second after a cancel); the first iteration's look then returns.
    mg.buildMovesSpan = true;
    // The solver runs its parallel form even inside another team (islands
    // solved side by side): there its regions get one thread, and its blocks
    // and sums follow the row count, so the layout is the same bits either way.
    {
        const vesk_uv::compute::ScopedWorkSpan building(0.0, 1.0 / kOuterIterations);
        mg.Build(int32_t(N), rowPtr.data(), cols.data(), diagPos.data(), vals.data(), true);
    }

    // The border guard holds only what the start has: a border that already
    // meets itself is left to the caller's checks.
    const bool guarded = border != nullptr && !border->empty() &&
                         !BoundaryComesClose(*border, u.data(), v.data(), n, borderMargin);
    std::vector<double> tu, tv;
    if (guarded) {
        tu.resize(N);
        tv.resize(N);
    }

    // Each outer iteration forks its team twice around the solve: the local
    // step with the right-hand sides, then the finite check with the fold
    // bound; below the serial thresholds these are plain loops.
    const bool team = parT || parV;
    for (int outer = 0; outer < kOuterIterations; ++outer) {
        if (!vesk_uv::compute::ReportWorkDone(double(outer) / kOuterIterations)) return;
        vesk_uv::TeamRegion(team, [&] {
        vesk_uv::TeamFor(parT, T, [&](int64_t ti) {
            const LocalRefTri& t = tris[ti];
            const double du1 = u[t.i1] - u[t.i0], du2 = u[t.i2] - u[t.i0];
            const double dv1 = v[t.i1] - v[t.i0], dv2 = v[t.i2] - v[t.i0];
            double gx[3], gy[3];
            t.Gradients(gx, gy);
            const double ux = gx[1] * du1 + gx[2] * du2, uy = gy[1] * du1 + gy[2] * du2;
            const double vx = gx[1] * dv1 + gx[2] * dv2, vy = gy[1] * dv1 + gy[2] * dv2;
            const double a = ux + vy, b = vx - uy;
            const double h = std::hypot(a, b);
            double c = 1.0, s = 0.0;
            if (h > 1e-12) { c = a / h; s = b / h; }
            // The energy of the layout as it stands, against its best
            // rotation: |J - R|^2 by the triangle's area.
            energy[ti] = t.area * ((ux - c) * (ux - c) + (uy + s) * (uy + s) + (vx - s) * (vx - s) + (vy - c) * (vy - c));
            const double P[3][2] = {{0.0, 0.0}, {t.x1, 0.0}, {t.x2, t.y2}};
            const double w01 = 0.5 * t.cot[2], w12 = 0.5 * t.cot[0], w20 = 0.5 * t.cot[1];
            auto rot = [&](double x, double y, double* ox, double* oy) {
                *ox = c * x - s * y;
                *oy = s * x + c * y;
            };
            auto contrib = [&](int k, int a1, double wa, int a2, double wb) {
                double r1x, r1y, r2x, r2y;
                rot(P[k][0] - P[a1][0], P[k][1] - P[a1][1], &r1x, &r1y);
                rot(P[k][0] - P[a2][0], P[k][1] - P[a2][1], &r2x, &r2y);
                cu[3 * ti + k] = wa * r1x + wb * r2x;
                cvv[3 * ti + k] = wa * r1y + wb * r2y;
            };
            contrib(0, 1, w01, 2, w20);
            contrib(1, 0, w01, 2, w12);
            contrib(2, 0, w20, 1, w12);
        });
        vesk_uv::TeamFor(parV, N, [&](int64_t i) {
            double su = 1e-8 * u[i], sv = 1e-8 * v[i];
            for (uint32_t k = cornOff[i]; k < cornOff[i + 1]; ++k) {
                su += cu[corners[k]];
                sv += cvv[corners[k]];
            }
            bu[i] = su;
            bv[i] = sv;
            xu[i] = u[i];
            xv[i] = v[i];
        });
        });
        const double e = vesk_uv::FixedBlockSum(T, parT, [&](int64_t t) { return energy[size_t(t)]; });
        if (!(e > kIsometricShare * area)) break;
        if (lastEnergy >= 0.0 && lastEnergy - e < settledShare * lastEnergy) break;
        lastEnergy = e;
        {
            // On an island of a few hundred thousand corners one solve takes
            // seconds: its steps move the iteration's share of the bar.
            const vesk_uv::compute::ScopedWorkSpan solving(double(outer) / kOuterIterations,
                                                           double(outer + 1) / kOuterIterations);
            if (mg.SolveFCG2(rowPtr.data(), cols.data(), diagPos.data(), vals.data(), bu.data(), bv.data(),
                             xu.data(), xv.data(), 24, 1e-4, true, nullptr, kSolveRhsTolerance) == -1)
                break;
        }
        // The fold bound of a step that is not finite is computed but never
        // used: the iteration stops on the finite check.
        std::atomic<bool> finite{true};
        std::atomic<double> alpha{1.0};
        vesk_uv::TeamRegion(team, [&] {
        vesk_uv::TeamFor(parV, N, [&](int64_t i) {
            if (!(std::abs(xu[i]) <= kMaxFinite) || !(std::abs(xv[i]) <= kMaxFinite))
                finite.store(false, std::memory_order_relaxed);
        });
        vesk_uv::TeamFor(parT, T, [&](int64_t ti) {
            const LocalRefTri& t = tris[ti];
            const double Du1 = u[t.i1] - u[t.i0], Du2 = u[t.i2] - u[t.i0];
            const double Dv1 = v[t.i1] - v[t.i0], Dv2 = v[t.i2] - v[t.i0];
            const double d0u = xu[t.i0] - u[t.i0], d0v = xv[t.i0] - v[t.i0];
            const double du1 = (xu[t.i1] - u[t.i1]) - d0u, du2 = (xu[t.i2] - u[t.i2]) - d0u;
            const double dv1 = (xv[t.i1] - v[t.i1]) - d0v, dv2 = (xv[t.i2] - v[t.i2]) - d0v;
            const double D = Du1 * Dv2 - Dv1 * Du2;
            if (!(D > 0.0)) return;
            const double B = Du1 * dv2 + du1 * Dv2 - Dv1 * du2 - dv1 * Du2;
            const double A = du1 * dv2 - dv1 * du2;
            const double r = FoldBound(D, B, A);
            if (r < 1.0) AtomicMin(alpha, r);
        });
        });
        if (!finite.load()) break;
        const double a = alpha.load();
        // A step held below a thousandth by a triangle close to folding
        // moves nothing else: each further one only takes that triangle
        // closer to no area (to 0.15 of it), until rounding folds it.
        if (a < kStalledStep) break;
        double step = a < 1.0 ? 0.85 * a : 1.0;
        if (guarded) {
            // Halve the step until the border keeps its distance; a border
            // pressed against itself ends the iteration where it stands.
            bool apart = false;
            for (int halving = 0; halving < 8 && !apart; ++halving, step *= 0.5) {
                vesk_uv::ParallelFor(parV, N, [&](int64_t i) {
                    tu[i] = u[i] + step * (xu[i] - u[i]);
                    tv[i] = v[i] + step * (xv[i] - v[i]);
                });
                apart = !BoundaryComesClose(*border, tu.data(), tv.data(), n, borderMargin);
                if (apart) break;
            }
            if (!apart || step < kStalledStep) break;
        }
        // The centroid is summed in fixed blocks: an OpenMP reduction adds the
        // threads' partial sums in arrival order, which changed the last bits
        // of every UV from run to run.
        double sumU = 0.0, sumV = 0.0;
        vesk_uv::FixedBlockSum2(
            N, parV,
            [&](int64_t i, double& su, double& sv) {
                u[i] += step * (xu[i] - u[i]);
                v[i] += step * (xv[i] - v[i]);
                su += u[i];
                sv += v[i];
            },
            sumU, sumV);
        const double mu = sumU / double(N), mv = sumV / double(N);
        vesk_uv::ParallelFor(parV, N, [&](int64_t i) {
            u[i] -= mu;
            v[i] -= mv;
        });
    }
    if (pin < n) {
        const double pu = u[pin], pv = v[pin];
        for (uint32_t i = 0; i < n; ++i) {
            u[i] -= pu;
            v[i] -= pv;
        }
    }
}
