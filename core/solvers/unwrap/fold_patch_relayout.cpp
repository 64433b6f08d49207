#include "core/solvers/unwrap/fold_patch_relayout.h"

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>

#include "core/compute/compute_progress.h"
#include "core/solvers/unwrap/coarse_island.h"
#include "core/solvers/unwrap/corner_stars.h"

namespace {

double Twice(const LocalRefTri& t, const std::vector<double>& u, const std::vector<double>& v) {
    return (u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]);
}

// One patch: the corners reached from the seed triangles' corners along
// sides whose ends lie within `radius` of `(cu, cv)` (ascending), or false
// when it would hold more than `most`. A disc in the layout, where rings
// of sides were not: the spots that fold lie in strips the coarse
// triangles crushed, dozens of times longer than wide, whose rings' rims
// turn back on themselves.
bool GatherPatch(const std::vector<LocalRefTri>& tris, const CornerStars& s, const std::vector<uint32_t>& seed,
                 const std::vector<double>& u, const std::vector<double>& v, double cu, double cv, double radius,
                 uint32_t most, std::vector<uint8_t>& in, std::vector<uint32_t>& corners) {
    corners.clear();
    const double r2 = radius * radius;
    auto add = [&](uint32_t c, bool any) {
        if (in[c]) return;
        const double du = u[c] - cu, dv = v[c] - cv;
        if (!any && !(du * du + dv * dv <= r2)) return;
        in[c] = 1;
        corners.push_back(c);
    };
    for (uint32_t w : seed)
        for (uint32_t c : {tris[w].i0, tris[w].i1, tris[w].i2}) add(c, true);
    for (size_t m = 0; m < corners.size() && corners.size() <= most; ++m)
        for (uint32_t k = s.first[corners[m]]; k < s.first[corners[m] + 1]; ++k)
            for (uint32_t c : {tris[s.star[k]].i0, tris[s.star[k]].i1, tris[s.star[k]].i2}) add(c, false);
    const bool fits = corners.size() <= most;
    std::sort(corners.begin(), corners.end());
    return fits;
}

}  // namespace

bool ClearFoldsByPatches(uint32_t n, const std::vector<LocalRefTri>& tris, const std::vector<uint8_t>& onBorder,
                         std::vector<double>& u, std::vector<double>& v, uint32_t most) {
    // Each wider disc: this much wider, this many times.
    constexpr double kWider = 1.5;
    constexpr int kGrowths = 8;
    if (tris.empty() || u.size() < n || v.size() < n || onBorder.size() < n) return false;
    double total = 0.0;
    for (const LocalRefTri& t : tris) total += Twice(t, u, v);
    if (!(total > 0.0)) return false;
    // The bound the unfold counts a triangle wrong below.
    const double eps = 1e-12 * total / double(tris.size());
    auto wrong = [&](uint32_t k) { return !(Twice(tris[k], u, v) > eps); };
    const CornerStars s(n, tris);
    std::vector<uint8_t> isWrong(tris.size(), 0), in(n, 0), done(tris.size(), 0), isFree(n, 0);
    std::vector<uint32_t> left;
    for (uint32_t k = 0; k < uint32_t(tris.size()); ++k)
        if (wrong(k)) {
            isWrong[k] = 1;
            left.push_back(k);
        }
    std::vector<uint32_t> seed, corners, free, index(n, 0);
    std::vector<double> keptU, keptV, tryU, tryV;
    // Whether a triangle about a free corner is wrong.
    auto anyWrongAbout = [&](const std::vector<double>& pu, const std::vector<double>& pv) {
        for (uint32_t c : free)
            for (uint32_t k = s.first[c]; k < s.first[c + 1]; ++k)
                if (!(Twice(tris[s.star[k]], pu, pv) > eps)) return true;
        return false;
    };
    // The clusters in the order of their first triangle, so the result
    // follows the island alone. Each reports the share of the wrong
    // triangles it starts at, and each of its discs a part of its own share
    // (the largest island of a four-million-triangle body spent 1.5 s here).
    const double shares = double(std::max<size_t>(left.size(), 1));
    for (size_t at = 0; at < left.size(); ++at) {
        const uint32_t first = left[at];
        if (done[first] || !isWrong[first]) continue;
        if (!vesk_uv::compute::ReportWorkDone(double(at) / shares)) return false;
        seed.assign(1, first);
        bool cleared = false;
        for (int grow = 0; grow < kGrowths && !cleared; ++grow) {
            // The disc's part: its gathering, its solve, the unfold after it.
            const double from = (double(at) + double(grow) / kGrowths) / shares;
            const double to = (double(at) + double(grow + 1) / kGrowths) / shares;
            if (grow > 0 && !vesk_uv::compute::ReportWorkDone(from)) return false;
            // The wrong triangles the patch reaches join its seed, and the
            // patch is gathered again about them all: a disc about their
            // middle, some times as wide as they and their neighbours lie.
            bool fits = true;
            for (;;) {
                double cu = 0.0, cv = 0.0, count = 0.0;
                for (uint32_t w : seed)
                    for (uint32_t c : {tris[w].i0, tris[w].i1, tris[w].i2}) {
                        cu += u[c];
                        cv += v[c];
                        count += 1.0;
                    }
                cu /= count;
                cv /= count;
                double reach = 0.0;
                for (uint32_t w : seed)
                    for (uint32_t c : {tris[w].i0, tris[w].i1, tris[w].i2})
                        for (uint32_t k = s.first[c]; k < s.first[c + 1]; ++k)
                            for (uint32_t d : {tris[s.star[k]].i0, tris[s.star[k]].i1, tris[s.star[k]].i2})
                                reach = std::max(reach, std::hypot(u[d] - cu, v[d] - cv));
                const double radius = reach * std::pow(kWider, double(grow + 1));
                fits = GatherPatch(tris, s, seed, u, v, cu, cv, radius, most, in, corners);
                const size_t had = seed.size();
                if (fits)
                    for (uint32_t c : corners)
                        for (uint32_t k = s.first[c]; k < s.first[c + 1]; ++k) {
                            const uint32_t t = s.star[k];
                            if (isWrong[t] && !done[t] && std::find(seed.begin(), seed.end(), t) == seed.end())
                                seed.push_back(t);
                        }
                for (uint32_t c : corners) in[c] = 0;
                if (!fits || seed.size() == had) break;
            }
            if (!fits) break;
            if (!vesk_uv::compute::ReportWorkDone(from + 0.2 * (to - from))) return false;
            // The corners off the island's border whose every triangle lies
            // in the patch move; the rest of it is its rim, held.
            for (uint32_t c : corners) in[c] = 1;
            free.clear();
            for (uint32_t c : corners) {
                bool inside = !onBorder[c] && s.first[c] < s.first[c + 1];
                for (uint32_t k = s.first[c]; inside && k < s.first[c + 1]; ++k)
                    for (uint32_t d : {tris[s.star[k]].i0, tris[s.star[k]].i1, tris[s.star[k]].i2})
                        inside = inside && in[d];
                if (inside) {
                    index[c] = uint32_t(free.size());
                    free.push_back(c);
                }
            }
            for (uint32_t c : corners) in[c] = 0;
            for (uint32_t c : free) isFree[c] = 1;
            const bool reachable = std::all_of(seed.begin(), seed.end(), [&](uint32_t w) {
                return isFree[tris[w].i0] || isFree[tris[w].i1] || isFree[tris[w].i2];
            });
            bool solved = false;
            Eigen::VectorXd xu, xv;
            if (reachable && !free.empty()) {
                // Each free corner at the mean of its neighbours (each as
                // often as it stands beside it), solved.
                const int m = int(free.size());
                std::vector<Eigen::Triplet<double, int>> entries;
                Eigen::VectorXd bu = Eigen::VectorXd::Zero(m), bv = Eigen::VectorXd::Zero(m);
                for (uint32_t c : free)
                    for (uint32_t k = s.first[c]; k < s.first[c + 1]; ++k)
                        for (uint32_t d : {tris[s.star[k]].i0, tris[s.star[k]].i1, tris[s.star[k]].i2}) {
                            if (d == c) continue;
                            const int r = int(index[c]);
                            entries.emplace_back(r, r, 1.0);
                            if (isFree[d]) {
                                entries.emplace_back(r, int(index[d]), -1.0);
                            } else {
                                bu[r] += u[d];
                                bv[r] += v[d];
                            }
                        }
                Eigen::SparseMatrix<double> a(m, m);
                a.setFromTriplets(entries.begin(), entries.end());
                // The ordering, then the factor: on the widest discs each
                // takes a good part of a second, reported between.
                Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
                solver.analyzePattern(a);
                if (!vesk_uv::compute::ReportWorkDone(from + 0.3 * (to - from))) return false;
                solver.factorize(a);
                if (!vesk_uv::compute::ReportWorkDone(from + 0.45 * (to - from))) return false;
                if (solver.info() == Eigen::Success) {
                    xu = solver.solve(bu);
                    xv = solver.solve(bv);
                    solved = solver.info() == Eigen::Success && xu.allFinite() && xv.allFinite();
                }
            }
            for (uint32_t c : free) isFree[c] = 0;
            if (!vesk_uv::compute::ReportWorkDone(from + 0.5 * (to - from))) return false;
            if (!solved) continue;
            keptU.resize(free.size());
            keptV.resize(free.size());
            for (size_t f = 0; f < free.size(); ++f) {
                keptU[f] = u[free[f]];
                keptV[f] = v[free[f]];
                u[free[f]] = xu[int(f)];
                v[free[f]] = xv[int(f)];
            }
            cleared = !anyWrongAbout(u, v);
            if (!cleared) {
                // Where the rim turns in (a crushed strip running out of
                // the disc), a few triangles by it come out turned over:
                // the corner moves take those apart.
                tryU = u;
                tryV = v;
                {
                    const vesk_uv::compute::ScopedWorkSpan part(from + 0.5 * (to - from), to);
                    UnfoldInPlace(n, tris, onBorder, tryU, tryV);
                }
                cleared = !anyWrongAbout(tryU, tryV);
                if (cleared) {
                    u.swap(tryU);
                    v.swap(tryV);
                }
            }
            if (!cleared)
                for (size_t f = 0; f < free.size(); ++f) {
                    u[free[f]] = keptU[f];
                    v[free[f]] = keptV[f];
                }
        }
        for (uint32_t w : seed) done[w] = 1;
    }
    for (uint32_t k = 0; k < uint32_t(tris.size()); ++k)
        if (wrong(k)) return false;
    return true;
}
