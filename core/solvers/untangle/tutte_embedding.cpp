// Convex Tutte embedding onto a circle sized and turned like the island's
// current layout, and the test for a circle layout that badly maps a
// non-circular surface boundary.

#include <omp.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>

#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/triplets_summed.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler {

using detail::IsFinite;

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Triangles from which the edge weights are worked out side by side.
constexpr size_t kWeightsAheadFrom = 65536;

bool Finite3(const Eigen::Vector3d& p) {
    return IsFinite(p.x()) && IsFinite(p.y()) && IsFinite(p.z());
}

// Symmetrised mean-value weights of a triangle's three edges (0-1, 1-2, 2-0).
void EdgeWeights(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                 double ebar, double w[3]) {
    // Both floors scale with the mean edge length and its square, so the weights don't depend on
    // the units of the mesh: a triangle and ebar ten times larger give the same three numbers.
    // They also keep a collapsed edge or a sliver from dividing by zero.
    const double lam = 1e-6 * ebar, alpha = 1e-12 * ebar * ebar;
    const double l01 = std::max((p1 - p0).norm(), lam);
    const double l12 = std::max((p2 - p1).norm(), lam);
    const double l20 = std::max((p0 - p2).norm(), lam);
    // D is twice the triangle's area, the sine term shared by all three corners.
    double D = std::max((p1 - p0).cross(p0 - p2).norm(), alpha);
    if (!IsFinite(D)) D = alpha;
    auto clampT = [](double t) { return IsFinite(t) ? std::clamp(t, 0.05, 10.0) : 1.0; };
    // (1 - cos) / sin is the tangent of half the corner angle: 1 at a right angle, about 0.577 at
    // 60 degrees. The clamp keeps it positive, so that solved vertices are convex combinations of
    // their neighbours.
    const double t0 = clampT((l01 * l20 - (p1 - p0).dot(p2 - p0)) / D);
    const double t1 = clampT((l01 * l12 - (p0 - p1).dot(p2 - p1)) / D);
    const double t2 = clampT((l12 * l20 - (p0 - p2).dot(p1 - p2)) / D);
    // Edges shorter than the mean pull harder, up to ten times. An equilateral triangle with sides
    // of ebar gets 0.5 * (0.577 + 0.577) * 1 = 0.577 on each edge.
    auto sf = [&](double l) { return IsFinite(ebar / l) ? std::clamp(ebar / l, 0.1, 10.0) : 1.0; };
    w[0] = 0.5 * (t0 + t1) * sf(l01);
    w[1] = 0.5 * (t1 + t2) * sf(l12);
    w[2] = 0.5 * (t2 + t0) * sf(l20);
}

}  // namespace

// Pins the longest boundary loop to a circle, closes the other holes with an extra centre node
// each, and solves for every remaining vertex as the weighted mean of its neighbours. Positions
// are optional: a size other than n switches to unit weights and even boundary spacing. uv and
// info are written only after the last check, so a false return leaves both as they were.
bool ComputeConvexTutteEmbedding(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                                 const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                                 const std::vector<uint32_t>& i2,
                                 const std::vector<BoundaryEdge>& boundaryEdges, Layout& uv,
                                 TutteBuildInfo* info, bool solveMovesSpan) {
    const size_t T = i0.size();
    if (n < 3 || T == 0 || uv.size() != n || i1.size() != T || i2.size() != T) return false;
    for (size_t t = 0; t < T; ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return false;
    std::vector<std::vector<uint32_t>> loops;
    if (!ExtractSimpleBoundaryLoops(n, boundaryEdges, loops)) return false;
    const bool has3D = positions.size() == n;

    // Outer loop: the longest (3D perimeter, else vertex count).
    size_t outerIdx = 0;
    double best = -1.0;
    for (size_t li = 0; li < loops.size(); ++li) {
        const auto& L = loops[li];
        double meas = double(L.size());
        if (has3D) {
            meas = 0.0;
            for (size_t k = 0; k < L.size(); ++k)
                meas += (positions[L[(k + 1) % L.size()]] - positions[L[k]]).norm();
            // A perimeter that is not finite counts as zero, so such a loop wins only when no
            // other has length.
            if (!IsFinite(meas)) meas = 0.0;
        }
        if (meas > best + 1e-12 ||
            (std::abs(meas - best) <= 1e-12 && L.size() > loops[outerIdx].size())) {
            best = meas;
            outerIdx = li;
        }
    }
    const std::vector<uint32_t> outer = loops[outerIdx];
    const size_t m = outer.size();
    if (m < 3) return false;

    // Centroid of the input layout and whether its size and turn are usable.
    Eigen::Vector2d c(0.5, 0.5), sum = Eigen::Vector2d::Zero();
    size_t finiteCount = 0;
    for (const auto& p : uv)
        if (detail::IsFinite(p)) {
            sum += p;
            ++finiteCount;
        }
    if (finiteCount > 0) c = sum / double(finiteCount);
    const TriangleAnalysis an = AnalyzeTriangles(uv, i0, i1, i2);
    // The old layout sets size and turn only if every vertex is finite and it covers real area.
    // The last test concerns folded layouts whose signed area cancels: with a signed area of zero,
    // an absolute area of 5e-5 is refused and 2e-4 accepted.
    const bool usedInput = finiteCount == n && IsFinite(an.absArea) && an.absArea > 1e-5 &&
                           (std::abs(an.signedArea) > 1e-5 || an.absArea > 1e-4);
    double A = 1.0;
    if (usedInput) {
        A = an.absArea;
    } else if (has3D) {
        double S = 0.0;
        for (size_t t = 0; t < T; ++t) {
            const double a =
                0.5 * (positions[i1[t]] - positions[i0[t]]).cross(positions[i2[t]] - positions[i0[t]]).norm();
            if (IsFinite(a)) S += a;
        }
        A = S < 1e-12 ? 1.0 : (S > 1e-6 ? S : 1e-6);
    }
    // The disc gets the area A: an area of 1 gives a radius of about 0.564.
    const double R = std::max(std::sqrt(A / 3.141592653589793), 1e-4);

    // Boundary spacing by floored arc length.
    std::vector<double> L(m, 1.0);
    double P = 0.0;
    if (has3D)
        for (size_t k = 0; k < m; ++k) {
            L[k] = (positions[outer[(k + 1) % m]] - positions[outer[k]]).norm();
            if (!IsFinite(L[k])) L[k] = 0.0;
            P += L[k];
        }
    // The floor is a ten-thousandth of the mean boundary edge, so coincident neighbours on the
    // surface still get distinct angles. Without 3D positions each length stays 1, and four
    // vertices land at 0, 90, 180 and 270 degrees.
    const double floorLen = has3D ? (P > 1e-12 ? 1e-4 * P / double(m) : 1e-5) : 1e-4;
    std::vector<double> cum(m + 1, 0.0);
    for (size_t k = 0; k < m; ++k) cum[k + 1] = cum[k] + std::max(L[k], floorLen);
    const double Q = std::max(cum[m], 1e-12);
    std::vector<double> tpar(m), theta(m);
    for (size_t k = 0; k < m; ++k) {
        // The first vertex of the loop sits at parameter 0; the closing edge takes up the rest, so
        // 1 is not assigned to a vertex.
        tpar[k] = cum[k] / Q;
        theta[k] = kTwoPi * tpar[k];
    }

    // Rotation that lines the circle up with the current boundary.
    double phi = 0.0;
    bool phiSet = false;
    if (usedInput) {
        double x = 0.0, y = 0.0;
        for (size_t k = 0; k < m; ++k) {
            const Eigen::Vector2d d = uv[outer[k]] - c;
            if (!detail::IsFinite(d)) continue;
            const double w = std::max(L[k], 1e-6);
            const double ct = std::cos(theta[k]), st = std::sin(theta[k]);
            // Each old boundary offset is turned back by its vertex's circle angle and summed,
            // weighted by edge length; the angle of the sum is the best common rotation. If a
            // vertex at angle 0 now lies straight above the centroid, it adds (0, w), which votes
            // for a quarter turn.
            x += w * (ct * d.x() + st * d.y());
            y += w * (ct * d.y() - st * d.x());
        }
        // Written as a negation so that a NaN sum also enters: it settles on a rotation of zero
        // and skips the 3D attempt below.
        if (!(x * x + y * y < 1e-20)) {
            phi = (IsFinite(x) && IsFinite(y)) ? std::atan2(y, x) : 0.0;
            phiSet = true;
        }
    }
    // Same fit, against the boundary projected onto the first two principal axes of the surface.
    // It runs when the old layout is unusable or its votes cancel out.
    if (!phiSet && has3D) {
        Eigen::Vector3d o, e1, e2;
        detail::Compute3DPCABasis(positions, o, e1, e2);
        double x = 0.0, y = 0.0;
        for (size_t k = 0; k < m; ++k) {
            const Eigen::Vector3d d = positions[outer[k]] - o;
            const double a = d.dot(e1), b = d.dot(e2);
            const double ct = std::cos(theta[k]), st = std::sin(theta[k]);
            x += ct * a + st * b;
            y += ct * b - st * a;
        }
        phi = (x * x + y * y >= 1e-20 && IsFinite(x) && IsFinite(y)) ? std::atan2(y, x) : 0.0;
    }

    // Unit-circle positions, holes, variables.
    std::vector<int8_t> onOuter(n, 0);
    Layout unit(n, Eigen::Vector2d::Zero());
    for (size_t k = 0; k < m; ++k) {
        onOuter[outer[k]] = 1;
        unit[outer[k]] = Eigen::Vector2d(std::cos(phi + theta[k]), std::sin(phi + theta[k]));
    }
    std::vector<std::vector<uint32_t>> holes;
    for (size_t li = 0; li < loops.size(); ++li) {
        if (li == outerIdx || loops[li].size() < 3) continue;
        bool inner = false;
        // A loop that lies wholly on the outer circle has no free vertex to place, so it gets no
        // centre node.
        for (uint32_t v : loops[li]) inner |= !onOuter[v];
        if (inner) holes.push_back(loops[li]);
    }
    const size_t H = holes.size();
    // Hole h is node n + h. Unknowns are numbered with the free vertices first, in vertex order,
    // then the hole centres; -1 marks a vertex pinned to the circle.
    const size_t nodes = n + H;
    std::vector<int> var(nodes, -1);
    int nv = 0;
    for (uint32_t v = 0; v < n; ++v)
        if (!onOuter[v]) var[v] = nv++;
    for (size_t h = 0; h < H; ++h) var[n + h] = nv++;

    std::vector<Eigen::Vector2d> holeUnit(H, Eigen::Vector2d::Zero());
    if (nv > 0) {
        // Reachability from the outer loop: the nodes joined to it through
        // triangles and hole centres. Joined as sets, one index a node: a
        // list of neighbours a vertex cost a heap block each and, on an
        // island of a hundred thousand corners, a tenth of a second.
        std::vector<uint32_t> parent(nodes);
        for (size_t v = 0; v < nodes; ++v) parent[v] = uint32_t(v);
        auto root = [&](uint32_t v) {
            while (parent[v] != v) {
                // Path halving: each step points a node at its grandparent, which keeps later
                // lookups short.
                parent[v] = parent[parent[v]];
                v = parent[v];
            }
            return v;
        };
        auto join = [&](uint32_t a, uint32_t b) {
            a = root(a);
            b = root(b);
            // The smaller index becomes the root, so parents never have a larger index than their
            // children.
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        };
        // Two joins are enough to connect three corners.
        for (size_t t = 0; t < T; ++t) {
            join(i0[t], i1[t]);
            join(i0[t], i2[t]);
        }
        for (size_t h = 0; h < H; ++h)
            for (uint32_t v : holes[h]) join(uint32_t(n + h), v);
        std::vector<uint8_t> outerRoot(nodes, 0);
        for (uint32_t v : outer) outerRoot[root(v)] = 1;
        std::vector<uint8_t> reached(nodes, 0);
        for (size_t v = 0; v < nodes; ++v) reached[v] = outerRoot[root(uint32_t(v))];
        std::vector<uint8_t>().swap(outerRoot);
        std::vector<uint32_t>().swap(parent);

        std::vector<double> diag(size_t(nv), 0.0);
        std::vector<Eigen::Triplet<double, int>> trip;
        // Three edges with two off-diagonal entries each, plus the diagonal. Hole spokes come on
        // top and may make the list grow.
        trip.reserve(T * 6 + size_t(nv));
        detail::Vector bu = detail::Vector::Zero(nv), bv = detail::Vector::Zero(nv);
        // Adds one spring to the system. Between two unknowns it fills both off-diagonals; a
        // pinned end moves to the right-hand side instead; two pinned ends add nothing. A free
        // vertex with three pinned neighbours of weight 1 gets diagonal 3 and their sum on the
        // right, hence their mean. An edge shared by two triangles comes in twice, and its weights
        // add up.
        auto addEdge = [&](size_t a, size_t b, double w) {
            const int ka = var[a], kb = var[b];
            if (ka >= 0 && kb >= 0) {
                diag[size_t(ka)] += w;
                diag[size_t(kb)] += w;
                trip.emplace_back(ka, kb, -w);
                trip.emplace_back(kb, ka, -w);
            } else if (ka >= 0) {
                diag[size_t(ka)] += w;
                bu[ka] += w * unit[b].x();
                bv[ka] += w * unit[b].y();
            } else if (kb >= 0) {
                diag[size_t(kb)] += w;
                bu[kb] += w * unit[a].x();
                bv[kb] += w * unit[a].y();
            }
        };
        double ebar = 1e-9;
        if (has3D) {
            double s = 0.0;
            for (size_t t = 0; t < T; ++t) {
                const double l = (positions[i1[t]] - positions[i0[t]]).norm();
                if (IsFinite(l)) s += l;
            }
            ebar = std::max(s / double(T), 1e-9);
        }
        // A large island's weights are worked out side by side first, each
        // triangle's on its own; the sums below take them in triangle order
        // as before (one thread's pass, on a character's 513k-face island
        // laid out anew, while the team waited).
        std::vector<double> weights;
        // Zero means the weights are computed inside the summing loop instead, with the same
        // values. That is also the route when the caller already runs in a parallel region.
        const int64_t weighedAhead = has3D && T >= kWeightsAheadFrom && !omp_in_parallel() ? int64_t(T) : 0;
        if (weighedAhead > 0) {
            weights.resize(3 * T);
#pragma omp parallel for schedule(static)
            for (int64_t t = 0; t < weighedAhead; ++t)
                EdgeWeights(positions[i0[size_t(t)]], positions[i1[size_t(t)]], positions[i2[size_t(t)]], ebar,
                            &weights[3 * size_t(t)]);
        }
        double W = 0.0;
        for (size_t t = 0; t < T; ++t) {
            const uint32_t cc[3] = {i0[t], i1[t], i2[t]};
            double w[3] = {1.0, 1.0, 1.0};
            if (weighedAhead > 0) std::copy_n(&weights[3 * t], 3, w);
            else if (has3D) EdgeWeights(positions[cc[0]], positions[cc[1]], positions[cc[2]], ebar, w);
            for (int k = 0; k < 3; ++k) {
                W += w[k];
                // A repeated corner is skipped: its spring would join a vertex to itself and
                // cancel out of the matrix.
                if (cc[k] != cc[(k + 1) % 3]) addEdge(cc[k], cc[(k + 1) % 3], w[k]);
            }
        }
        const double wbar = W / (3.0 * double(T));
        if (H > 0 && wbar > 0.0)
            for (size_t h = 0; h < H; ++h)
                for (uint32_t v : holes[h]) addEdge(n + h, v, wbar);
        for (size_t node = 0; node < nodes; ++node) {
            const int k = var[node];
            if (k < 0) continue;
            // Nodes not joined to the circle have rows that sum to zero, which would make the
            // matrix singular. The extra diagonal makes their block positive definite, and as
            // their right-hand side is zero they solve to the origin, which becomes the circle's
            // centre c.
            if (!reached[node] || diag[size_t(k)] <= 1e-18) diag[size_t(k)] += std::max(wbar, 1.0);
            // Diagonals go in last, one per unknown, once all springs have been added to them.
            trip.emplace_back(k, k, diag[size_t(k)]);
        }
        detail::Vector xu, xv;
        // A hierarchy handed in is built for this solve as the solve's own
        // would be: only its reports differ.
        SlimGalerkinMG reporting;
        reporting.stepsMoveSpan = true;
        // The entries go once summed into the matrix, before its solve.
        detail::SparseMatrix system;
        if (!vesk_uv::SumTriplets(int(nv), int(nv), trip, system)) return false;
        // The triplets are released before the factorization needs its own memory.
        std::vector<Eigen::Triplet<double, int>>().swap(trip);
        // Each edge goes in both ways and every row has its diagonal: a
        // symmetric pattern (the plain factor's bits, sooner).
        detail::Ldlt ldlt;
        ldlt.SetSymmetricPattern(true);
        // Handing over a false flag makes the solver analyse the pattern and then factorize; a
        // null pointer would send it through compute() instead.
        bool analysed = false;
        // No warm start is given. A system too large for the direct solver goes on to multigrid
        // and then conjugate gradients, and a cancelled job can also end here with false.
        if (!detail::SolveLinearSPDMatrix(system, bu, bv, xu, xv, nullptr, nullptr, false, &ldlt, &analysed,
                                          solveMovesSpan ? &reporting : nullptr, nullptr, nullptr, nullptr))
            return false;
        for (uint32_t v = 0; v < n; ++v)
            if (var[v] >= 0) unit[v] = Eigen::Vector2d(xu[var[v]], xv[var[v]]);
        for (size_t h = 0; h < H; ++h) holeUnit[h] = Eigen::Vector2d(xu[var[n + h]], xv[var[n + h]]);
    }
    // The solve ran on the unit circle about the origin. Scaling and shifting afterwards gives the
    // same layout, since weighted means survive both.
    for (auto& q : unit) q = c + R * q;
    for (const auto& q : unit)
        if (!detail::IsFinite(q)) return false;
    if (info) {
        info->holeCenters.clear();
        for (size_t h = 0; h < H; ++h) info->holeCenters.push_back(c + R * holeUnit[h]);
        info->boundaryLoop = outer;
        info->boundaryParams = tpar;
        info->holeLoops = holes;
        info->center = c;
        info->radius = R;
        info->rotation = phi;
        info->targetArea = A;
        info->uvCentroid = c;
        info->usedInputLayout = usedInput;
    }
    uv.swap(unit);
    return true;
}

// True when the boundary is nearly a circle in uv but clearly not on the surface, either by uneven
// radii or by elongation. Missing data, points that are not finite, or a uv boundary that isn't
// round give false.
bool IsDegenerateTutteCircle(uint32_t n, const Layout& uv,
                             const std::vector<Eigen::Vector3d>& positions,
                             const std::vector<BoundaryEdge>& boundaryEdges) {
    if (n < 4 || uv.size() < n || positions.size() < n || boundaryEdges.empty()) return false;
    std::vector<uint32_t> list;
    std::vector<std::vector<uint32_t>> loops;
    if (ExtractSimpleBoundaryLoops(n, boundaryEdges, loops)) {
        size_t bi = 0;
        double best = -1.0;
        for (size_t li = 0; li < loops.size(); ++li) {
            const auto& L = loops[li];
            double per = 0.0;
            for (size_t k = 0; k < L.size(); ++k) per += (positions[L[(k + 1) % L.size()]] - positions[L[k]]).norm();
            // A NaN perimeter fails both comparisons, so it cannot displace another loop.
            if (per > best || (per == best && L.size() > loops[bi].size())) {
                best = per;
                bi = li;
            }
        }
        if (loops[bi].size() >= 4) list = loops[bi];
    }
    // Without a usable loop of four or more vertices, all boundary endpoints are taken together.
    // Sorting loses their order along the boundary, but the measures below don't depend on it.
    if (list.empty()) {
        for (const auto& e : boundaryEdges) {
            if (e.first < n) list.push_back(e.first);
            if (e.second < n) list.push_back(e.second);
        }
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        if (list.size() <= 3) return false;
    }
    const size_t k = list.size();
    Eigen::Vector2d g = Eigen::Vector2d::Zero(), lo(1e300, 1e300), hi(-1e300, -1e300);
    for (uint32_t v : list) {
        if (!detail::IsFinite(uv[v])) return false;
        g += uv[v];
        lo = lo.cwiseMin(uv[v]);
        hi = hi.cwiseMax(uv[v]);
    }
    g /= double(k);
    const Eigen::Vector2d bc = 0.5 * (lo + hi);
    // Relative deviation of the radii about z: half the points at 0.98 and half at 1.02 give 0.02,
    // which passes as round below. A collapsed boundary returns 1 and so fails that test.
    auto spread = [&](const Eigen::Vector2d& z) {
        double rbar = 0.0;
        for (uint32_t v : list) rbar += (uv[v] - z).norm();
        rbar /= double(k);
        if (!IsFinite(rbar) || rbar <= 1e-12) return 1.0;
        double s = 0.0;
        for (uint32_t v : list) {
            const double d = (uv[v] - z).norm() - rbar;
            s += d * d;
        }
        return std::sqrt(s / double(k)) / rbar;
    };
    // The better of two centres counts. On a circle with crowded vertices the mean g drifts
    // towards the crowd, while the middle of the bounding box stays put.
    if (std::min(spread(bc), spread(g)) >= 0.025) return false;
    // With so few points equal radii prove little, as the corners of any rectangle are equally far
    // from its centre. The ratio of the principal extents tells them apart: a 2 by 1 rectangle
    // gives 2 and is refused, a square gives 1 and goes on.
    if (k <= 5) {
        Eigen::Matrix2d S = Eigen::Matrix2d::Zero();
        for (uint32_t v : list) {
            const Eigen::Vector2d d = uv[v] - g;
            S += d * d.transpose();
        }
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> es(S, Eigen::EigenvaluesOnly);
        if (es.info() == Eigen::Success) {
            const double la = std::max(es.eigenvalues()[0], 1e-18);
            const double lb = es.eigenvalues()[1];
            if (std::sqrt(std::max(lb, la) / la) >= 1.25) return false;
        }
    }
    Eigen::Vector3d o = Eigen::Vector3d::Zero();
    for (uint32_t v : list) {
        if (!Finite3(positions[v])) return false;
        o += positions[v];
    }
    o /= double(k);
    double rho = 0.0;
    for (uint32_t v : list) rho += (positions[v] - o).norm();
    rho /= double(k);
    if (!IsFinite(rho) || rho <= 1e-12) return false;
    double s = 0.0;
    Eigen::Matrix3d C = Eigen::Matrix3d::Zero();
    for (uint32_t v : list) {
        const Eigen::Vector3d d = positions[v] - o;
        const double e = d.norm() - rho;
        s += e * e;
        C += d * d.transpose();
    }
    const double sigma = std::sqrt(s / double(k)) / rho;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(C);
    // Without eigenvalues the spread of the radii decides alone.
    if (es.info() != Eigen::Success) return sigma > 0.08;
    if (sigma > 0.08) return true;
    // Eigenvalues come in ascending order, so index 0, the direction of least extent, is left out
    // and a flat boundary is judged by its two in-plane extents. A 2 by 1 rectangle has sigma 0
    // but a ratio of 2, so it is reported here.
    const double l1 = std::max(es.eigenvalues()[1], 1e-18);
    const double l2 = es.eigenvalues()[2];
    return std::sqrt(std::max(l2, l1) / l1) > 1.4;
}

}  // namespace BijectiveUntangler
