/*
 * Estimates how strongly a chart stretches when flattened, by solving a sparse linear system for a
 * logarithmic scale per vertex, driven by the angle defects. SolveChartYamabe takes topology and
 * normal statistics first and leaves early for a nearly flat disk. Otherwise it splits vertices
 * along the cuts into wedges, assembles cotangent weights as triplets, sorts and compresses them
 * into rows, solves, and condenses the absolute scales into a maximum, a 98th percentile and a
 * worst wedge. The corner arrays that EvaluateChart fills are read until assembly ends, and the
 * scratch record is overwritten by each call, so concurrent calls need their own.
 */
#include "core/seams/rizovezadiz/yamabe_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/seams/geometry/eigensolve_sym3x3.h"

namespace vadura_didaru {

namespace {

using D3 = std::array<double, 3>;

D3 Sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double DotD(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 CrossD(const D3& a, const D3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double LenD(const D3& a) { return std::sqrt(DotD(a, a)); }

// Single-precision constants widened, so the figures match a float build.
constexpr double kTwoPi = double(6.2831854820251465f);
constexpr double kPi = double(3.1415927410125732f);
constexpr double kThirdPi = double(1.0471975803375244f);

// Dot product over twice the area is the cotangent of the angle between two edges, and half of it
// is the weight: unit legs at 45 degrees to the hypotenuse give 1 * 0.5 / 1 = 0.5. A right angle
// gives 0 and an obtuse one a negative value; both are lifted to 5e-4, so off-diagonal entries
// stay negative and the matrix keeps its dominance.
double CotWeight(double dot, double twiceArea) {
    double w = dot * 0.5 / twiceArea;
    if (!std::isfinite(w)) w = 0.25;
    if (w < 5e-4) w = 5e-4;
    return std::min(w, 25.0);
}

// A zero-length side makes the quotient NaN, which counts as angle 0. The clamp catches rounding
// just past 1, where acos would return NaN.
double ClampedAngle(const D3& a, const D3& b) {
    const double la = LenD(a), lb = LenD(b);
    double c = DotD(a, b) / (la * lb);
    if (std::isnan(c)) c = 1.0;
    c = std::clamp(c, -1.0, 1.0);
    return std::acos(c);
}

// Orders the triplets by row, then column. Entries of one (row, column)
// are summed in their sorted order; with at most two of them the sum does
// not depend on that order, so the rows are bucketed by counting and each
// row's few entries sorted on their own. Should any (row, column) hold three
// or more, the whole list is sorted at once instead, as it always was, so
// that their sum keeps its order.
void SortTripletsByRowAndColumn(YamabeScratch& s, int32_t nv) {
    using Triplet = YamabeScratch::Triplet;
    auto byRowThenColumn = [](const Triplet& a, const Triplet& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    };
    const size_t T = s.triplets.size();
    // Counts are stored one slot late so that the running sum turns them into row starts. Rows 0,
    // 0, 2 with nv = 3 give 0, 2, 0, 1 and then 0, 2, 2, 3: row 2 starts at 2 and the empty row 1
    // has no width.
    s.rowFill.assign(size_t(nv) + 1, 0);
    for (const Triplet& t : s.triplets) ++s.rowFill[size_t(t.row) + 1];
    for (size_t r = 0; r < size_t(nv); ++r) s.rowFill[r + 1] += s.rowFill[r];
    s.sortedTriplets.resize(T);
    for (const Triplet& t : s.triplets) s.sortedTriplets[size_t(s.rowFill[size_t(t.row)]++)] = t;
    // rowFill[r] now ends row r, which begins where row r - 1 ends.
    size_t begin = 0;
    for (size_t r = 0; r < size_t(nv); ++r) {
        const size_t end = size_t(s.rowFill[r]);
        for (size_t i = begin + 1; i < end; ++i) {
            const Triplet t = s.sortedTriplets[i];
            size_t j = i;
            for (; j > begin && s.sortedTriplets[j - 1].col > t.col; --j) s.sortedTriplets[j] = s.sortedTriplets[j - 1];
            s.sortedTriplets[j] = t;
        }
        // Equal columns are adjacent by now, so a match two places back means at least three
        // entries. `triplets` is still in its insertion order here, which is what the full sort
        // must start from.
        for (size_t i = begin + 2; i < end; ++i)
            if (s.sortedTriplets[i].col == s.sortedTriplets[i - 2].col) {
                std::sort(s.triplets.begin(), s.triplets.end(), byRowThenColumn);
                return;
            }
        begin = end;
    }
    s.triplets.swap(s.sortedTriplets);
}

}  // namespace

YamabeChartEstimate SolveChartYamabe(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                     const std::vector<uint8_t>& cutMask, IslandEvalScratch& islands,
                                     YamabeScratch& s) {
    YamabeChartEstimate out;
    out.topology = islands.EvaluateChart(mesh, chartFaces, cutMask);
    if (chartFaces.empty()) return out;

    // Normal statistics: how much the faces agree and, when they do not,
    // whether their normals gather around one great circle.
    double A = 0.0;
    // Area-weighted second moments of the normals, upper triangle only, in the order xx, xy, xz,
    // yy, yz, zz.
    double M[6] = {0, 0, 0, 0, 0, 0};
    Vec3f N(0.0f, 0.0f, 0.0f);
    for (uint32_t f : chartFaces) {
        if (f >= mesh.num_faces) continue;
        const float a = f < mesh.face_areas.size() ? mesh.face_areas[f] : 0.0f;
        const Vec3f n = f < mesh.face_normals.size() ? mesh.face_normals[f] : Vec3f(0, 0, 1);
        if (!std::isfinite(a) || !std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) continue;
        A += a;
        M[0] += double(a) * n.x * n.x;
        M[1] += double(a) * n.x * n.y;
        M[2] += double(a) * n.x * n.z;
        M[3] += double(a) * n.y * n.y;
        M[4] += double(a) * n.y * n.z;
        M[5] += double(a) * n.z * n.z;
        N += n * a;
    }
    out.area = float(A);
    // The length of the summed area-weighted normals over the area is 1 when all agree; two equal
    // faces at a right angle give about 0.707.
    if (A > 1e-20) out.normalCoherence = std::min(1.0f, std::max(0.0f, float(double(Length(N)) / A)));
    if (A > 1e-20 && out.normalCoherence < 0.85f) {
        for (double& m : M) m /= A;
        double l[3];
        Vec3f vecs[3];
        EigensolveSym3x3(M, l, vecs);
        const double sum = std::max(l[0] + l[1] + l[2], 1e-12);
        // For unit normals the eigenvalues sum to about 1. A full tube wall gives about 0, 0.5,
        // 0.5 and passes; a sphere, with a third each, fails the first test, and normals along a
        // single line, 0, 0, 1, fail the second.
        out.cylinderLike = (l[0] < 0.15 * sum && l[1] > 0.14 * sum) ? 1 : 0;
    }

    const ChartTopology& topo = out.topology;
    // A disk this flat needs no solve, and its distortion fields keep their initial values. For
    // two equal faces the limit corresponds to a fold of about 4.6 degrees.
    if (topo.boundaryLoops == 1 && topo.twiceGenus == 0 && topo.eulerChar == 1 && out.normalCoherence >= 0.9992f)
        return out;
    CornerArrays& c = islands.corners;
    const uint32_t C = c.start.empty() ? 0u : c.start.back();
    if (C <= 2) return out;

    // Wedges: the vertex classes of the cut-open chart, numbered by first corner.
    s.rootWedge.assign(C, -1);
    s.cornerWedge.resize(C);
    s.wedgeVertex.clear();
    for (uint32_t k = 0; k < C; ++k) {
        // Corners of one set share a wedge, so a vertex that the cuts split owns several wedges,
        // all naming the same mesh vertex.
        const uint32_t root = vesk_uv::FindSetRoot(c.parent, k);
        if (s.rootWedge[root] < 0) {
            s.rootWedge[root] = int32_t(s.wedgeVertex.size());
            s.wedgeVertex.push_back(c.vertex[k]);
        }
        s.cornerWedge[k] = uint32_t(s.rootWedge[root]);
    }
    const uint32_t W = uint32_t(s.wedgeVertex.size());
    s.wedgeBoundary.assign(W, 0);
    // A corner without a twin starts a border edge of the cut-open chart, so the wedges at both
    // its ends are border wedges.
    for (uint32_t k = 0; k < C; ++k)
        if (c.twin[k] < 0) {
            s.wedgeBoundary[s.cornerWedge[k]] = 1;
            s.wedgeBoundary[s.cornerWedge[c.next[k]]] = 1;
        }
    const bool closed = topo.boundaryLoops == 0;
    // Border wedges of an open chart are held at log scale 0 and get no unknown. A closed chart
    // has no such anchor, so every wedge becomes one. An open chart without inner wedges, such as
    // a plain strip, has nothing to solve and returns below.
    s.wedgeVariable.assign(W, -1);
    int32_t nv = 0;
    for (uint32_t w = 0; w < W; ++w)
        if (closed || !s.wedgeBoundary[w]) s.wedgeVariable[w] = nv++;
    if (nv == 0) return out;

    // Cotangent Laplacian and angle defects.
    s.wedgeArea.assign(W, 0.0);
    // Each wedge starts at a full turn and loses its corner angles, leaving the angle defect: an
    // inner wedge at a cube corner keeps 2 pi - 3 * pi/2 = pi/2. Border wedges go through the same
    // sum, but an open chart never reads theirs.
    s.wedgeCurvature.assign(W, kTwoPi);
    s.diagonal.assign(size_t(nv), 0.0);
    s.triplets.clear();
    s.triplets.reserve(size_t(2) * C);
    auto pos = [&](uint32_t corner) -> D3 {
        const uint32_t v = c.vertex[corner];
        if (v >= mesh.positions.size()) return {0.0, 0.0, 0.0};
        const Vec3f& p = mesh.positions[v];
        return {double(p.x), double(p.y), double(p.z)};
    };
    // Each triangle adds its own share, so an edge between two triangles yields two triplets per
    // matrix position, summed when the rows are built. A fixed neighbour still adds to the
    // diagonal; with its value at 0 it needs no term on the right-hand side.
    auto addEdge = [&](uint32_t cp, uint32_t cq, double w) {
        const uint32_t a = s.cornerWedge[cp], b = s.cornerWedge[cq];
        if (a == b) return;
        const int32_t up = s.wedgeVariable[a], uq = s.wedgeVariable[b];
        if (up >= 0) s.diagonal[size_t(up)] += w;
        if (uq >= 0) s.diagonal[size_t(uq)] += w;
        if (up >= 0 && uq >= 0) {
            s.triplets.push_back({up, uq, -w});
            s.triplets.push_back({uq, up, -w});
        }
    };
    auto triangle = [&](uint32_t ci, uint32_t cj, uint32_t ck) {
        const D3 pi = pos(ci), pj = pos(cj), pk = pos(ck);
        const D3 eij = Sub(pj, pi), eik = Sub(pk, pi), ejk = Sub(pk, pj);
        const double t = LenD(CrossD(eij, eik));
        const uint32_t wi = s.cornerWedge[ci], wj = s.cornerWedge[cj], wk = s.cornerWedge[ck];
        const double third = std::isfinite(t) ? t / 6.0 : 0.0;
        s.wedgeArea[wi] += third;
        s.wedgeArea[wj] += third;
        s.wedgeArea[wk] += third;
        const double lij = LenD(eij), lik = LenD(eik), ljk = LenD(ejk);
        // Written as negated comparisons so that NaN lands here too. Angles of pi/3 each still sum
        // to pi, which keeps the chart's total curvature consistent.
        if (!(t > 1e-24) || !(lij > 1e-18) || !(lik > 1e-18) || !(ljk > 1e-18)) {
            s.wedgeCurvature[wi] -= kThirdPi;
            s.wedgeCurvature[wj] -= kThirdPi;
            s.wedgeCurvature[wk] -= kThirdPi;
            addEdge(cj, ck, 0.25);
            addEdge(ci, ck, 0.25);
            addEdge(ci, cj, 0.25);
            return;
        }
        const D3 eji = Sub(pi, pj), ekj = Sub(pj, pk), eki = Sub(pi, pk);
        const double ai = ClampedAngle(eij, eik);
        const double aj = ClampedAngle(eji, ejk);
        // Taking the third angle as the remainder makes the three sum to pi, so rounding does not
        // leak into the total curvature.
        const double ak = std::max(0.0, kPi - ai - aj);
        s.wedgeCurvature[wi] -= ai;
        s.wedgeCurvature[wj] -= aj;
        s.wedgeCurvature[wk] -= ak;
        // The weight of an edge comes from the angle opposite to it: the angle at i serves edge
        // jk.
        addEdge(cj, ck, CotWeight(DotD(eij, eik), t));
        addEdge(ci, ck, CotWeight(DotD(eji, ejk), t));
        addEdge(ci, cj, CotWeight(DotD(eki, ekj), t));
    };
    const uint32_t n = uint32_t(chartFaces.size());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = c.start[i], m = c.start[i + 1] - b;
        if (m < 3) continue;
        if (m == 4) {
            const D3 p0 = pos(b), p1 = pos(b + 1), p2 = pos(b + 2), p3 = pos(b + 3);
            const D3 d13 = Sub(p3, p1), d02 = Sub(p2, p0);
            // Quads split along the shorter diagonal; equal diagonals take the one from corner 0
            // to corner 2.
            if (DotD(d13, d13) < DotD(d02, d02)) {
                triangle(b, b + 1, b + 3);
                triangle(b + 1, b + 2, b + 3);
            } else {
                triangle(b, b + 1, b + 2);
                triangle(b, b + 2, b + 3);
            }
            continue;
        }
        for (uint32_t k = 1; k + 1 < m; ++k) triangle(b, b + k, b + k + 1);
    }

    // Right-hand side; a closed chart spreads its total curvature by area so
    // that the singular system becomes solvable.
    s.rhs.assign(size_t(nv), 0.0);
    if (!closed) {
        for (uint32_t w = 0; w < W; ++w) {
            const int32_t u = s.wedgeVariable[w];
            if (u < 0) continue;
            s.rhs[size_t(u)] = s.wedgeCurvature[w];
            s.diagonal[size_t(u)] = std::max(1e-6, 1.0000001 * s.diagonal[size_t(u)] + 1e-8);
        }
    } else {
        double meanArea = 0.0;
        // `meanArea` holds the total here; the mean is `h`. Relative areas are clamped to 0.05 to
        // 20, so a sliver wedge still takes a share and a huge one does not take nearly all.
        for (uint32_t w = 0; w < W; ++w) meanArea += s.wedgeArea[w];
        const double h = std::max(meanArea / double(W), 1e-30);
        double sa = 0.0, sk = 0.0;
        for (uint32_t w = 0; w < W; ++w) {
            const double a = std::min(20.0, std::max(0.05, s.wedgeArea[w] / h));
            sa += a;
            sk += s.wedgeCurvature[w];
        }
        for (uint32_t w = 0; w < W; ++w) {
            const double a = std::min(20.0, std::max(0.05, s.wedgeArea[w] / h));
            const size_t u = size_t(s.wedgeVariable[w]);
            // The small area term removes the constant solution that a closed chart would
            // otherwise leave free. Subtracting a * (sk / sa) makes the right-hand side sum to
            // zero. On a regular tetrahedron each defect is pi and each share is 4 pi / 4, so all
            // entries vanish and no distortion is reported.
            s.diagonal[u] += 0.01 * a;
            s.rhs[u] = sa > 1e-20 ? s.wedgeCurvature[w] - a * (sk / sa) : s.wedgeCurvature[w];
        }
    }
    for (double& r : s.rhs)
        if (!std::isfinite(r)) r = 0.0;

    // Compressed rows, diagonal made strictly dominant.
    SortTripletsByRowAndColumn(s, nv);
    s.rowStart.assign(size_t(nv) + 1, 0);
    s.columns.clear();
    s.values.clear();
    s.diagonalPos.assign(size_t(nv), 0);
    size_t t = 0;
    for (int32_t r = 0; r < nv; ++r) {
        s.rowStart[size_t(r)] = int32_t(s.columns.size());
        const size_t begin = t;
        while (t < s.triplets.size() && s.triplets[t].row == r) ++t;
        bool diagPlaced = false;
        double offSum = 0.0;
        size_t diagAt = 0;
        for (size_t q = begin; q < t;) {
            const int32_t col = s.triplets[q].col;
            double v = 0.0;
            while (q < t && s.triplets[q].col == col) v += s.triplets[q++].value;
            // The diagonal slot goes in before the first larger column, so columns stay ascending;
            // a row without a larger column gets it at the end. No triplet carries the diagonal
            // itself, since addEdge drops edges within one wedge.
            if (!diagPlaced && col > r) {
                diagAt = s.columns.size();
                s.columns.push_back(r);
                s.values.push_back(0.0);
                diagPlaced = true;
            }
            if (!std::isfinite(v)) v = 0.0;
            s.columns.push_back(col);
            s.values.push_back(v);
            offSum += std::abs(v);
        }
        if (!diagPlaced) {
            diagAt = s.columns.size();
            s.columns.push_back(r);
            s.values.push_back(0.0);
        }
        double d = s.diagonal[size_t(r)];
        if (!std::isfinite(d)) d = 0.0;
        // The assembled diagonal is raised if needed to exceed the sum of the absolute
        // off-diagonals, which also covers a row whose diagonal was not finite and became 0.
        s.values[diagAt] = std::max(d, 1.0000001 * offSum + 1e-6);
        s.diagonal[size_t(r)] = s.values[diagAt];
        s.diagonalPos[size_t(r)] = int32_t(diagAt);
    }
    s.rowStart[size_t(nv)] = int32_t(s.columns.size());

    // Solve; multigrid first, damped Jacobi when it cannot give finite values.
    s.solution.assign(size_t(nv), 0.0);
    // Large charts solve on the team. The estimate decides where charts are
    // cut, so it must not follow the team size: the solver's sums and
    // smoothing blocks follow the row count only.
    const bool parallel = nv > 16383;
    s.solver.Build(nv, s.rowStart.data(), s.columns.data(), s.diagonalPos.data(), s.values.data(), parallel);
    bool ok = s.solver.built;
    if (ok) {
        double residual = 1.0;
        s.solver.SolveFCG1(s.rowStart.data(), s.columns.data(), s.diagonalPos.data(), s.values.data(), s.rhs.data(),
                           s.solution.data(), nv >= 16384 ? 35 : 20, 1e-4, parallel, &residual);
        // Only finiteness decides whether the result is kept; the residual is not consulted.
        for (double x : s.solution)
            if (!std::isfinite(x)) {
                ok = false;
                break;
            }
    }
    if (!ok) {
        const double keep = double(0.2f), move = double(0.8f);
        // Restarts from zero, since the rejected solution may hold NaN. Each sweep reads only the
        // previous one's values, and the swap leaves the newest in `solution`.
        s.solution.assign(size_t(nv), 0.0);
        s.jacobiNext.assign(size_t(nv), 0.0);
        for (int sweep = 0; sweep < 20; ++sweep) {
            for (int32_t r = 0; r < nv; ++r) {
                const double x = s.solution[size_t(r)];
                const double d = s.values[size_t(s.diagonalPos[size_t(r)])];
                if (d <= 1e-20) {
                    s.jacobiNext[size_t(r)] = keep * x;
                    continue;
                }
                double acc = s.rhs[size_t(r)];
                for (int32_t q = s.rowStart[size_t(r)]; q < s.rowStart[size_t(r) + 1]; ++q)
                    if (q != s.diagonalPos[size_t(r)]) acc -= s.values[size_t(q)] * s.solution[size_t(s.columns[size_t(q)])];
                const double next = keep * x + move * acc / d;
                s.jacobiNext[size_t(r)] = std::isfinite(next) ? next : 0.0;
            }
            s.solution.swap(s.jacobiNext);
        }
    }

    s.wedgeLogScale.assign(W, 0.0);
    for (uint32_t w = 0; w < W; ++w) {
        const int32_t u = s.wedgeVariable[w];
        if (u >= 0 && std::isfinite(s.solution[size_t(u)])) s.wedgeLogScale[w] = s.solution[size_t(u)];
    }
    // Distortion: |u| smoothed over the wedge's matrix row.
    s.wedgeDistortion.assign(W, 0.0);
    double worst = -1.0;
    double dmax = 0.0;
    for (uint32_t w = 0; w < W; ++w) {
        const int32_t u = s.wedgeVariable[w];
        if (u < 0) continue;
        // The wedge's own value counts twice and each unknown neighbour once: 0.4 with neighbours
        // 0.1 and 0.1 gives (0.8 + 0.2) / 4 = 0.25. Fixed border neighbours have no column, so
        // they do not dilute the mean.
        double sum = 2.0 * std::abs(s.wedgeLogScale[w]);
        int count = 0;
        for (int32_t q = s.rowStart[size_t(u)]; q < s.rowStart[size_t(u) + 1]; ++q) {
            if (q == s.diagonalPos[size_t(u)]) continue;
            const double x = s.solution[size_t(s.columns[size_t(q)])];
            sum += std::isfinite(x) ? std::abs(x) : 0.0;
            ++count;
        }
        const double d = sum / double(2 + count);
        s.wedgeDistortion[w] = d;
        dmax = std::max(dmax, d);
        // The strict comparison keeps the lowest wedge index among equals.
        if (!s.wedgeBoundary[w] && d > worst) {
            worst = d;
            out.worstWedge = w;
        }
    }
    out.distortionMax = float(dmax);
    if (out.worstWedge != kNone) out.worstVertex = s.wedgeVertex[out.worstWedge];
    // Selection reorders its input, so it works on a copy and `wedgeDistortion` stays indexed by
    // wedge. The zeros of border wedges take part and can lower the percentile of a chart with few
    // inner wedges. For W = 200 the index is 196; for W = 10 it is 9, the maximum.
    s.distortionList.assign(s.wedgeDistortion.begin(), s.wedgeDistortion.end());
    const size_t at = std::min(size_t(W) - 1, size_t(W) * 98 / 100);
    std::nth_element(s.distortionList.begin(), s.distortionList.begin() + std::ptrdiff_t(at), s.distortionList.end());
    out.distortionP98 = float(s.distortionList[at]);
    return out;
}

}  // namespace vadura_didaru
