/*
 * Turns the chosen corners and sides into target UVs for one island. An exact lattice is tried
 * first; if the island is no regular quad grid, its sides are fixed on the rectangle by arc length
 * and the remaining wedges come from a sparse linear system, solved for u and for v with the same
 * matrix. The solver is picked by system size, with a fallback when multigrid does not succeed.
 * The `fixed` flags steer the general path: fixed wedges feed the right-hand side and the others
 * become unknowns, so sides and pins must be settled before the matrix is built.
 */
#include "core/solvers/rectify/rectify_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <omp.h>

#include "core/solvers/rectify/rectify_multigrid.h"

namespace vesk_uv::rectify {

namespace {

// False for NaN as well as for infinities.
inline bool IsFinite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

inline double Dist(const Vec3d& a, const Vec3d& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Exact lattice layout of a regular quad grid whose sides match a rows-by-
// columns lattice. False (and `out` untouched) when the island is not such a
// grid.
bool TryGridLayout(const IslandGeometry& g, const CornerChoice& cc, const std::vector<uint8_t>& pinned,
                   uint32_t pinnedCount, double areaTarget, IslandLayout& out) {
    const size_t n = g.pos.size();
    const size_t c = cc.sides[0].wedges.size();
    const size_t r = cc.sides[1].wedges.size();
    // One pin can be met by moving the finished grid as a whole; two or more generally cannot, so
    // they go to the general path.
    if (!g.allQuads || pinnedCount > 1 || c < 2 || r < 2) return false;
    if (cc.sides[2].wedges.size() != c || cc.sides[3].wedges.size() != r) return false;
    // A lattice of 4 columns and 3 rows must have exactly 12 wedges and 3 * 2 = 6 quads.
    if (c * r != n || g.quads.size() != (c - 1) * (r - 1)) return false;

    std::vector<int32_t> grid(r * c, -1);
    std::vector<uint8_t> placed(n, 0);
    // Puts a wedge in a cell and reports a conflict as false. A cell that is already filled
    // accepts only the same wedge, and a wedge may take only one cell, so a twisted or
    // self-touching island fails here.
    auto place = [&](size_t row, size_t col, uint32_t w) {
        int32_t& cell = grid[row * c + col];
        if (cell >= 0) return cell == static_cast<int32_t>(w);
        if (w >= n || placed[w]) return false;
        cell = static_cast<int32_t>(w);
        placed[w] = 1;
        return true;
    };
    const auto& s0 = cc.sides[0].wedges;
    const auto& s1 = cc.sides[1].wedges;
    const auto& s2 = cc.sides[2].wedges;
    const auto& s3 = cc.sides[3].wedges;
    // The border goes in first, counter-clockwise: bottom row left to right, right column upwards,
    // top row right to left, left column downwards. Loops that start at 1 skip a corner that an
    // earlier side has placed.
    for (size_t j = 0; j < c; ++j) {
        if (!place(0, j, s0[j])) return false;
    }
    for (size_t i = 1; i < r; ++i) {
        if (!place(i, c - 1, s1[i])) return false;
    }
    for (size_t j = 0; j < c; ++j) {
        if (!place(r - 1, c - 1 - j, s2[j])) return false;
    }
    // Both ends of the left side are in place already. With r = 4, i = 1 goes to row 2 and i = 2
    // to row 1.
    for (size_t i = 1; i + 1 < r; ++i) {
        if (!place(r - 1 - i, 0, s3[i])) return false;
    }

    // For each wedge, the quads that use it and its slot in each, so the fill below need not
    // search all quads.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> wedgeQuads(n);
    for (uint32_t qi = 0; qi < g.quads.size(); ++qi) {
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t w = g.quads[qi][k];
            if (w < n) wedgeQuads[w].emplace_back(qi, k);
        }
    }
    std::vector<uint8_t> used(g.quads.size(), 0);
    // Fills the grid upwards. Two neighbours a and b of the finished row share an edge with a quad
    // whose other two corners are the cells above them.
    for (size_t row = 1; row < r; ++row) {
        for (size_t col = 0; col + 1 < c; ++col) {
            const int32_t a = grid[(row - 1) * c + col];
            const int32_t b = grid[(row - 1) * c + col + 1];
            if (a < 0 || b < 0) return false;
            bool found = false;
            for (const auto& [qi, k] : wedgeQuads[a]) {
                // The quad below the edge a-b also contains both wedges; it was used by the
                // previous row, and skipping it keeps the fill from turning back.
                if (used[qi]) continue;
                const std::array<uint32_t, 4>& q = g.quads[qi];
                uint32_t cand0, cand1;
                // Slot k holds a. If b follows it, the corner above a is the one before a (k + 3)
                // and the corner above b is opposite a (k + 2). The other branch handles quads
                // wound the opposite way.
                if (q[(k + 1) % 4] == static_cast<uint32_t>(b)) {
                    cand0 = q[(k + 3) % 4];
                    cand1 = q[(k + 2) % 4];
                } else if (q[(k + 3) % 4] == static_cast<uint32_t>(b)) {
                    cand0 = q[(k + 1) % 4];
                    cand1 = q[(k + 2) % 4];
                } else {
                    continue;
                }
                const int32_t existing = grid[row * c + col];
                // A cell already filled by the border or by the previous quad decides which quad
                // fits; on a mismatch the next one is tried before giving up.
                if (existing >= 0 && existing != static_cast<int32_t>(cand0)) continue;
                used[qi] = 1;
                if (!place(row, col, cand0) || !place(row, col + 1, cand1)) return false;
                found = true;
                break;
            }
            if (!found) return false;
        }
    }
    for (int32_t cell : grid) {
        if (cell < 0) return false;
    }

    // Each column gap is the mean 3D width over all rows, so widths of 1 and 3 in a two-row grid
    // give 2; row gaps are averaged over the columns in the same way. The floor keeps lines from
    // falling on each other.
    std::vector<double> xs(c, 0.0), ys(r, 0.0);
    for (size_t j = 1; j < c; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < r; ++i) sum += Dist(g.pos[grid[i * c + j - 1]], g.pos[grid[i * c + j]]);
        xs[j] = xs[j - 1] + std::max(1e-7, sum / static_cast<double>(r));
    }
    for (size_t i = 1; i < r; ++i) {
        double sum = 0.0;
        for (size_t j = 0; j < c; ++j) sum += Dist(g.pos[grid[(i - 1) * c + j]], g.pos[grid[i * c + j]]);
        ys[i] = ys[i - 1] + std::max(1e-7, sum / static_cast<double>(c));
    }
    const double W = std::max(1e-6, xs[c - 1]);
    const double H = std::max(1e-6, ys[r - 1]);
    // Scales both axes equally so that the area becomes areaTarget: W = 4, H = 1 and a target of 1
    // give sigma = 0.5, a rectangle of 2 by 0.5.
    const double sigma = std::sqrt(areaTarget / std::max(W * H, 1e-12));
    out.umin = g.centroidU - sigma * W / 2.0;
    out.umax = g.centroidU + sigma * W / 2.0;
    out.vmin = g.centroidV - sigma * H / 2.0;
    out.vmax = g.centroidV + sigma * H / 2.0;
    for (size_t i = 0; i < r; ++i) {
        for (size_t j = 0; j < c; ++j) {
            const int32_t w = grid[i * c + j];
            out.targetU[w] = out.umin + (out.umax - out.umin) * xs[j] / W;
            out.targetV[w] = out.vmin + (out.vmax - out.vmin) * ys[i] / H;
        }
    }
    // Moves the whole grid and its bounds so that the pinned wedge returns to its starting UV.
    // Shape and size stay the same; only the centre moves.
    if (pinnedCount == 1) {
        for (size_t w = 0; w < n; ++w) {
            if (!pinned[w]) continue;
            const double du = g.startU[w] - out.targetU[w];
            const double dv = g.startV[w] - out.targetV[w];
            for (size_t k = 0; k < n; ++k) {
                out.targetU[k] += du;
                out.targetV[k] += dv;
            }
            out.umin += du;
            out.umax += du;
            out.vmin += dv;
            out.vmax += dv;
            break;
        }
    }
    out.grid = true;
    return true;
}

}  // namespace

// Finds where each column's diagonal entry sits in the value array, for use by the multigrid
// solver. The binary search needs a compressed matrix with sorted row indices. Returns false if
// any diagonal entry is absent, in which case its slot stays -1.
bool FindDiagonalPositions(const SparseMatrixD& A, std::vector<int32_t>& diagPos) {
    const int32_t N = static_cast<int32_t>(A.cols());
    diagPos.assign(static_cast<size_t>(N), -1);
    const int32_t* outer = A.outerIndexPtr();
    const int32_t* inner = A.innerIndexPtr();
    if (!A.isCompressed()) return false;
    std::atomic<bool> missing{false};
#pragma omp parallel
    {
        const int32_t T = omp_get_num_threads();
        const int32_t t = omp_get_thread_num();
        // Splits the columns into contiguous ranges whose sizes differ by at most one: 10 columns
        // on 4 threads give 3, 3, 2 and 2. Threads write separate elements of diagPos, so only the
        // flag is shared.
        const int32_t base = N / T, extra = N % T;
        const int32_t begin = t * base + std::min(t, extra);
        const int32_t end = begin + base + (t < extra ? 1 : 0);
        for (int32_t i = begin; i < end; ++i) {
            const int32_t* lo = inner + outer[i];
            const int32_t* hi = inner + outer[i + 1];
            const int32_t* it = std::lower_bound(lo, hi, i);
            if (it != hi && *it == i) {
                diagPos[i] = static_cast<int32_t>(it - inner);
            } else {
                // Relaxed order is enough, because the end of the parallel region synchronises the
                // threads before the flag is read.
                missing.store(true, std::memory_order_relaxed);
            }
        }
    }
    return !missing.load();
}

// Small systems are factorised directly; larger ones go to multigrid and then, if that reports
// failure or a diagonal entry is missing, to conjugate gradients. The matrix must be symmetric,
// with both triangles stored. The return value names the method that produced the result, not how
// accurate it is.
InteriorSolver SolveDirichletSystem(const SparseMatrixD& A, const Eigen::VectorXd& bu, const Eigen::VectorXd& bv,
                                    Eigen::VectorXd& xu, Eigen::VectorXd& xv) {
    const int64_t N = A.rows();
    if (N <= static_cast<int64_t>(kDirectSolveMaxFree)) {
        Eigen::SimplicialLDLT<SparseMatrixD, Eigen::Lower, Eigen::AMDOrdering<int32_t>> ldlt;
        ldlt.analyzePattern(A);
        ldlt.factorize(A);
        // xu and xv are not assigned here, so a caller has to test the result before reading them.
        if (ldlt.info() != Eigen::Success) return InteriorSolver::DirectFailed;
        xu = ldlt.solve(bu);
        xv = ldlt.solve(bv);
        return InteriorSolver::DirectLDLT;
    }
    std::vector<int32_t> diagPos;
    if (FindDiagonalPositions(A, diagPos)) {
        // The matrix is symmetric, so its column starts and row indices serve
        // as the row pointers and column indices of the compressed-row form.
        if (SolveDirichletMultigrid(static_cast<int32_t>(N), A.outerIndexPtr(), A.innerIndexPtr(), diagPos.data(),
                                    A.valuePtr(), bu, bv, xu, xv)) {
            return InteriorSolver::Multigrid;
        }
    }
    // With both triangles given, Eigen runs the products of the iteration on
    // all threads; below the usual serial threshold that costs more than it
    // saves, so the small systems use the one-triangle (serial) form.
    if (N > 16383) {
        Eigen::ConjugateGradient<SparseMatrixD, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<double>> cg;
        cg.setTolerance(1e-6);
        // The iteration may reach this limit before the tolerance; the caller therefore tests the
        // values it gets, and for holed islands the folds as well.
        cg.setMaxIterations(300);
        cg.compute(A);
        xu = cg.solve(bu);
        xv = cg.solve(bv);
    } else {
        Eigen::ConjugateGradient<SparseMatrixD, Eigen::Lower, Eigen::DiagonalPreconditioner<double>> cg;
        cg.setTolerance(1e-6);
        cg.setMaxIterations(300);
        cg.compute(A);
        xu = cg.solve(bu);
        xv = cg.solve(bv);
    }
    return InteriorSolver::ConjugateGradient;
}

// Triangles whose orientation in the layout is against the majority.
static size_t CountFlippedTriangles(const IslandGeometry& g, const IslandLayout& l) {
    // Which sign is the right one is not known here, so the smaller group is taken as flipped: 9
    // positive and 1 zero-area triangle give 1, while a layout mirrored as a whole gives 0.
    size_t pos = 0, neg = 0;
    for (const LocalTri& t : g.localTris) {
        const double ax = l.targetU[t.corner1] - l.targetU[t.corner0], ay = l.targetV[t.corner1] - l.targetV[t.corner0];
        const double bx = l.targetU[t.corner2] - l.targetU[t.corner0], by = l.targetV[t.corner2] - l.targetV[t.corner0];
        const double c = ax * by - ay * bx;
        if (c > 0.0) ++pos;
        else ++neg;  // zero area counts as flipped too
    }
    return std::min(pos, neg);
}

// The free wedges by the axis-aligned map of the island's old UV box onto
// the rectangle.
static void MapOldBoxOntoRectangle(const IslandGeometry& g, IslandLayout& out) {
    const size_t n = g.pos.size();
    double bu0 = std::numeric_limits<double>::max(), bu1 = -bu0, bv0 = bu0, bv1 = -bu0;
    for (size_t w = 0; w < n; ++w) {
        bu0 = std::min(bu0, g.startU[w]);
        bu1 = std::max(bu1, g.startU[w]);
        bv0 = std::min(bv0, g.startV[w]);
        bv1 = std::max(bv1, g.startV[w]);
    }
    const double bw = bu1 - bu0, bh = bv1 - bv0;
    for (size_t w = 0; w < n; ++w) {
        if (out.fixed[w]) continue;
        // Linear in each axis: an old range of 2 to 4 and a rectangle of 0 to 8 send 2.5 to 2. A
        // box with no extent along an axis puts its free wedges in the middle.
        out.targetU[w] = bw > 1e-12 ? out.umin + (g.startU[w] - bu0) / bw * (out.umax - out.umin)
                                    : 0.5 * (out.umin + out.umax);
        out.targetV[w] = bh > 1e-12 ? out.vmin + (g.startV[w] - bv0) / bh * (out.vmax - out.vmin)
                                    : 0.5 * (out.vmin + out.vmax);
    }
}

// Computes the target UV of each wedge of one island. Sides and pins are decided first, then
// holes, and last the free interior, which depends on all of them.
IslandLayout LayoutIslandRectangle(const IslandGeometry& g, const CornerChoice& cc,
                                   const std::vector<std::vector<uint32_t>>& cycles, double outerPerimeter,
                                   const std::vector<uint8_t>& pinned) {
    IslandLayout out;
    const size_t n = g.pos.size();
    // Starting from the current UVs means that a wedge no later step writes keeps its place.
    out.targetU = g.startU;
    out.targetV = g.startV;
    out.fixed.assign(n, 0);
    uint32_t pinnedCount = 0;
    for (size_t w = 0; w < n; ++w) pinnedCount += (w < pinned.size() && pinned[w]) ? 1u : 0u;

    const double W = (cc.sides[0].length + cc.sides[2].length) / 2.0;
    const double H = (cc.sides[1].length + cc.sides[3].length) / 2.0;
    // An island with almost no UV area would shrink to a point, so it is given an area of 0.25,
    // which is 0.5 by 0.5 when the sides are equal.
    const double areaTarget = g.uvArea > 1e-8 ? g.uvArea : 0.25;

    {
        IslandLayout trial = out;
        // A grid result returns with every `fixed` flag still 0; the `grid` flag tells it from the
        // general path.
        if (TryGridLayout(g, cc, pinned, pinnedCount, areaTarget, trial)) return trial;
    }

    // General path: the sides on the rectangle by 3D arc length.
    const double sigma = std::sqrt(areaTarget / std::max(W * H, 1e-12));
    out.umin = g.centroidU - sigma * W / 2.0;
    out.umax = g.centroidU + sigma * W / 2.0;
    out.vmin = g.centroidV - sigma * H / 2.0;
    out.vmax = g.centroidV + sigma * H / 2.0;
    for (int s = 0; s < 4; ++s) {
        const RectSide& side = cc.sides[s];
        for (size_t k = 0; k < side.wedges.size(); ++k) {
            const uint32_t w = side.wedges[k];
            const double t = side.params[k];
            double u = 0.0, v = 0.0;
            // Side parameters run counter-clockwise, so the top and left sides count down from the
            // maximum: t = 0.25 on the top lies a quarter of the width left of umax. A corner is
            // written by both of its sides with the same position up to rounding.
            switch (s) {
                case 0: u = out.umin + (out.umax - out.umin) * t; v = out.vmin; break;
                case 1: u = out.umax; v = out.vmin + (out.vmax - out.vmin) * t; break;
                case 2: u = out.umax - (out.umax - out.umin) * t; v = out.vmax; break;
                default: u = out.umin; v = out.vmax - (out.vmax - out.vmin) * t; break;
            }
            out.targetU[w] = u;
            out.targetV[w] = v;
            out.fixed[w] = 1;
        }
    }
    if (pinnedCount == 1) {
        for (size_t w = 0; w < n; ++w) {
            if (!pinned[w]) continue;
            // A single pin on a side moves the rectangle to it. A pin in the interior moves
            // nothing and becomes a fixed value below. Only the fixed wedges need the shift, as
            // the free ones are solved later.
            if (out.fixed[w]) {
                const double du = g.startU[w] - out.targetU[w];
                const double dv = g.startV[w] - out.targetV[w];
                for (size_t k = 0; k < n; ++k) {
                    if (!out.fixed[k]) continue;
                    out.targetU[k] += du;
                    out.targetV[k] += dv;
                }
                out.umin += du;
                out.umax += du;
                out.vmin += dv;
                out.vmax += dv;
            }
            break;
        }
    }
    // Runs after the shift. Every pinned wedge ends at its starting UV, even where a side had
    // placed it on the rectangle.
    for (size_t w = 0; w < n; ++w) {
        if (w < pinned.size() && pinned[w]) {
            out.fixed[w] = 1;
            out.targetU[w] = g.startU[w];
            out.targetV[w] = g.startV[w];
        }
    }

    // Holes: a hole of more than 8 % of the outer perimeter has no fixed
    // boundary of its own. Its loop is closed by a virtual vertex joined to
    // every wedge of the loop, so that the island becomes a disc; with the
    // positive (clamped) cotangent weights the harmonic map of a disc onto
    // the convex rectangle is then free of folds.
    std::vector<const std::vector<uint32_t>*> holes;
    if (cycles.size() >= 2) {
        for (const std::vector<uint32_t>& cyc : cycles) {
            if (cyc.size() < 3) continue;
            const double per = CyclePerimeter(g, cyc);
            if (std::fabs(per - outerPerimeter) <= 1e-6) continue;
            holes.push_back(&cyc);
            // One large hole is enough to close all the collected holes, small ones included;
            // without one the list is emptied below.
            if (cyc.size() >= 4 && per > 0.08 * outerPerimeter) out.holed = true;
        }
    }
    if (!out.holed) holes.clear();  // a small hole is left free, as always

    // Harmonic interior with the fixed wedges as Dirichlet boundary.
    std::vector<int32_t> freeIndex(n, -1);
    int32_t N = 0;
    for (size_t w = 0; w < n; ++w) {
        if (!out.fixed[w]) freeIndex[w] = N++;
    }
    out.freeCount = static_cast<uint32_t>(N);
    // With every wedge on a side or pinned there is nothing to solve.
    if (N == 0) return out;
    const int32_t realFree = N;
    // Virtual vertices are numbered after the real unknowns. No wedge maps to them, so their
    // values help the solve but are never copied out.
    N += static_cast<int32_t>(holes.size());  // the holes' virtual vertices

    std::vector<Eigen::Triplet<double, int32_t>> triplets;
    triplets.reserve(static_cast<size_t>(N) + 9 * g.localTris.size());
    Eigen::VectorXd bu = Eigen::VectorXd::Zero(N), bv = Eigen::VectorXd::Zero(N);
    // Writes only the row of i, so callers add each edge in both directions to keep the matrix
    // symmetric. A fixed neighbour moves to the right-hand side: a free wedge with weight 1 to
    // fixed neighbours at u = 0 and u = 1 yields 2x = 1, so x = 0.5.
    auto addEdge = [&](uint32_t i, uint32_t j, double w) {
        const int32_t fi = freeIndex[i];
        if (fi < 0) return;
        triplets.emplace_back(fi, fi, w);
        const int32_t fj = freeIndex[j];
        if (fj >= 0) {
            triplets.emplace_back(fi, fj, -w);
        } else {
            bu[fi] += w * out.targetU[j];
            bv[fi] += w * out.targetV[j];
        }
    };
    for (const LocalTri& t : g.localTris) {
        // The weight of an edge is half the cotangent of the angle opposite it, here corner 2 for
        // edge 0-1. Two triangles sharing an edge add their halves, because setFromTriplets sums
        // duplicate entries.
        addEdge(t.corner0, t.corner1, t.cot2 / 2.0);
        addEdge(t.corner1, t.corner0, t.cot2 / 2.0);
        addEdge(t.corner1, t.corner2, t.cot0 / 2.0);
        addEdge(t.corner2, t.corner1, t.cot0 / 2.0);
        addEdge(t.corner2, t.corner0, t.cot1 / 2.0);
        addEdge(t.corner0, t.corner2, t.cot1 / 2.0);
    }
    for (size_t h = 0; h < holes.size(); ++h) {
        const int32_t c = realFree + static_cast<int32_t>(h);
        for (uint32_t w : *holes[h]) {
            if (w >= n) continue;
            // Weight 1 to each wedge of the loop places the virtual vertex practically at their
            // mean; a loop of 4 gives it a diagonal of 4. The mirrored entries keep the matrix
            // symmetric.
            triplets.emplace_back(c, c, 1.0);
            const int32_t fw = freeIndex[w];
            if (fw >= 0) {
                triplets.emplace_back(c, fw, -1.0);
                triplets.emplace_back(fw, c, -1.0);
                triplets.emplace_back(fw, fw, 1.0);
            } else {
                bu[c] += out.targetU[w];
                bv[c] += out.targetV[w];
            }
        }
    }
    // The small diagonal term keeps the matrix invertible even if some free wedges have no link to
    // a fixed one. It also gives every column a diagonal entry, which the multigrid path requires.
    for (int32_t k = 0; k < N; ++k) triplets.emplace_back(k, k, 1e-8);
    SparseMatrixD A(N, N);
    A.setFromTriplets(triplets.begin(), triplets.end());
    A.makeCompressed();

    Eigen::VectorXd xu, xv;
    out.solver = SolveDirichletSystem(A, bu, bv, xu, xv);
    // Without holes the free wedges keep their starting UVs when the solve fails; with holes they
    // are carried over by the box map.
    if (out.solver == InteriorSolver::DirectFailed || xu.size() != N || xv.size() != N) {
        if (!holes.empty()) MapOldBoxOntoRectangle(g, out);
        return out;
    }
    for (size_t w = 0; w < n; ++w) {
        const int32_t f = freeIndex[w];
        if (f < 0) continue;
        // Tested per wedge, so a bad value sends only that wedge back to its starting UV.
        if (IsFinite(xu[f]) && IsFinite(xv[f])) {
            out.targetU[w] = xu[f];
            out.targetV[w] = xv[f];
        } else {
            out.targetU[w] = g.startU[w];
            out.targetV[w] = g.startV[w];
        }
    }
    // A holed island is checked: should the map still fold (an iterative
    // solve that stopped short), the old interior carried along by its box
    // is the better of the two.
    if (!holes.empty() && CountFlippedTriangles(g, out) > 0) {
        IslandLayout boxed = out;
        MapOldBoxOntoRectangle(g, boxed);
        // The box map wins only with strictly fewer flips; a tie keeps the harmonic result.
        if (CountFlippedTriangles(g, boxed) < CountFlippedTriangles(g, out)) out = std::move(boxed);
    }
    return out;
}

}  // namespace vesk_uv::rectify
