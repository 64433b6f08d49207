// Routines for folded layouts and crossing boundaries: the pinned Tutte
// re-embedding of an island whose boundary is held and convex, the boundary
// convexity test, the fold-tolerant objective and the boundary crossing test.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/team_loop.h"

using namespace slim_detail;

// Rewrites the matrix in place so that each off-diagonal lies in [-100, -0.02] and each diagonal
// is the negated sum of its row's off-diagonals. Off-diagonals -0.5, 0.3 and -250 become -0.5,
// -0.02 and -100, with 100.52 on the diagonal. All neighbour weights are then positive, which
// Tutte's embedding needs, and equal pairs stay equal, so symmetry is kept. Returns the sum of the
// diagonal, from which the caller takes its mean.
double ConvertCotanCSRToPositiveMMatrix(int n, const int* rowPtr, const int* colIdx, const int* diagPos,
                                        double* values, double* diagonalOut, bool parallel) {
    const bool par = parallel && n >= 4096;
    return FixedBlockSum(n, par, [&](int64_t i) {
        double total = 0.0;
        for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
            if (colIdx[k] == i) continue;
            double v = values[k];
            if (v < -100.0) v = -100.0;
            if (v > -0.02) v = -0.02;
            values[k] = v;
            total -= v;
        }
        // A row without neighbours sums to zero and gets 1 instead, which keeps the diagonal
        // positive.
        const double d = total > 1e-18 ? total : 1.0;
        values[diagPos[i]] = d;
        diagonalOut[i] = d;
        return d;
    });
}

// Accepts edges in any order, provided they form one closed counterclockwise loop through all of
// them, and then tests its shape. Holes, branches, open chains, bad indices and non-finite
// coordinates all give false, so a true result can be relied on as a single convex outline.
bool IsDirectedBoundaryConvex(const std::vector<std::pair<uint32_t, uint32_t>>& edges, uint32_t vertexCount,
                              const std::function<double(uint32_t)>& getU,
                              const std::function<double(uint32_t)>& getV) {
    const size_t m = edges.size();
    if (m < 3) return false;
    for (const auto& e : edges)
        if (e.first >= vertexCount || e.second >= vertexCount || e.first == e.second) return false;
    // Sorted by start vertex, the edges serve as a lookup table for the walk. Two edges leaving
    // the same vertex would make the next step ambiguous and are refused.
    std::vector<std::pair<uint32_t, uint32_t>> sorted = edges;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 1; k < m; ++k)
        if (sorted[k].first == sorted[k - 1].first) return false;
    std::vector<uint32_t> loop;
    loop.reserve(m);
    const uint32_t start = sorted[0].first;
    uint32_t cur = start;
    do {
        // Zero is the smallest possible end vertex, so this finds the edge that leaves cur, if
        // there is one.
        auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(cur, 0u));
        if (it == sorted.end() || it->first != cur) return false;
        loop.push_back(cur);
        // The walk may enter a cycle that never returns to its start: with 0 to 1, 1 to 2 and 2 to
        // 1 it would circle between 1 and 2 for good. More steps than edges ends it.
        if (loop.size() > m) return false;
        cur = it->second;
    } while (cur != start);
    // A shorter loop means that the other edges belong to another loop, such as a hole.
    if (loop.size() != m) return false;
    double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
    std::vector<Vec2> p(m);
    for (size_t k = 0; k < m; ++k) {
        p[k] = Vec2(getU(loop[k]), getV(loop[k]));
        if (!p[k].allFinite()) return false;
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], p[k][a]);
            hi[a] = std::max(hi[a], p[k][a]);
        }
    }
    const double P = std::hypot(hi[0] - lo[0], hi[1] - lo[1]);
    if (!std::isfinite(P) || !(P > 1e-12)) return false;
    // The length tolerance follows the size of the bounding box, so the test does not depend on
    // the layout's scale.
    const double eps = 1e-12 * P;
    const Vec2 base(lo[0], lo[1]);
    double turn = 0.0, area2 = 0.0;
    for (size_t k = 0; k < m; ++k) {
        const Vec2& prev = p[(k + m - 1) % m];
        const Vec2& c = p[k];
        const Vec2& next = p[(k + 1) % m];
        const Vec2 ein = c - prev, eout = next - c;
        const double li = ein.norm(), lo2 = eout.norm();
        if (li <= eps || lo2 <= eps) return false;
        const double cr = Cross2(ein, eout), dt = ein.dot(eout);
        // Divided by both lengths, the cross product is the sine of the turn. Right turns up to
        // about 1e-5 are let through as rounding on straight stretches; sharper ones make the
        // outline concave.
        if (cr < -1e-5 * li * lo2) return false;
        // A nearly straight corner whose edges point against each other is a spike that doubles
        // back, which the sine alone cannot tell from a straight one.
        if (cr <= 1e-5 * li * lo2 && dt < 0.0) return false;
        turn += std::atan2(cr, dt);
        // Measured from the box corner, since coordinates far from the origin would lose digits in
        // the products.
        area2 += Cross2(c - base, next - base);
    }
    // Left turns alone do not make a loop convex: a five-pointed star turns left at each tip but
    // winds twice, for a total of 4 pi. Only a total near 2 pi passes. The area bound also refuses
    // outlines that are almost a line.
    return area2 > 1e-10 * P * P && std::abs(turn - 2.0 * std::numbers::pi) <= 0.1;
}

// Sums a distortion energy, weighted by rest area, that stays finite on folded triangles, so
// layouts with folds can be compared. The r arrays hold the matrix that turns the two UV edges of
// a triangle into its Jacobian. A non-finite term or sum becomes infinity, which loses against any
// finite value.
double ComputeFoldRecoveryObjective(size_t F, const std::vector<uint32_t>& v0, const std::vector<uint32_t>& v1,
                                    const std::vector<uint32_t>& v2, const std::vector<double>& r00,
                                    const std::vector<double>& r01, const std::vector<double>& r10,
                                    const std::vector<double>& r11, const std::vector<double>& restArea,
                                    const std::vector<Eigen::Vector2d>& x, bool allowParallel) {
    const double s = FixedBlockSum(static_cast<int64_t>(F), allowParallel, [&](int64_t t) {
        const Vec2& p0 = x[v0[t]];
        const Vec2 e1 = x[v1[t]] - p0, e2 = x[v2[t]] - p0;
        const double j00 = e1.x() * r00[t] + e2.x() * r10[t], j01 = e1.x() * r01[t] + e2.x() * r11[t];
        const double j10 = e1.y() * r00[t] + e2.y() * r10[t], j11 = e1.y() * r01[t] + e2.y() * r11[t];
        // C and G are the closed form for a 2x2 matrix: C + G is the larger singular value and C -
        // G the smaller one with the sign of the determinant, so sg is negative on a folded
        // triangle.
        const double C = std::sqrt(0.25 * (j00 + j11) * (j00 + j11) + 0.25 * (j10 - j01) * (j10 - j01));
        const double G = std::sqrt(0.25 * (j00 - j11) * (j00 - j11) + 0.25 * (j01 + j10) * (j01 + j10));
        // The floor keeps the reciprocal finite when a triangle has shrunk to a point.
        const double s1 = std::max(C + G, 1e-8);
        const double sg = C - G;
        // Replaces sg by a smooth value that stays positive. An sg of 1 gives about 1.0025, 0
        // gives 0.05 and -1 gives about 0.0025, whose inverse square is near 160000. Folding is
        // therefore very costly but not infinite.
        const double s2 = 0.5 * (sg + std::sqrt(sg * sg + 0.01));
        // The last two squares pull both values towards 1. The second uses sg itself, so it keeps
        // growing as a fold deepens.
        const double term = restArea[t] * (s1 * s1 + 1.0 / (s1 * s1) + s2 * s2 + 1.0 / (s2 * s2) +
                                           (s1 - 1.0) * (s1 - 1.0) + (sg - 1.0) * (sg - 1.0));
        return std::isfinite(term) ? term : kInf;
    });
    return std::isfinite(s) ? s : kInf;
}

namespace {

// Endpoints of each edge lie strictly on opposite sides of the other.
bool ProperCross(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    // A zero orientation fails the strict signs, so edges that only touch, or overlap on one line,
    // do not count as crossing.
    const double o1 = Cross2(b - a, c - a), o2 = Cross2(b - a, d - a);
    const double o3 = Cross2(d - c, a - c), o4 = Cross2(d - c, b - c);
    return ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
}

}  // namespace

// Finds crossings among boundary edges in two stages: short edges meet in the cells of a 128 by
// 128 grid, and pairs with a long edge meet in a sweep. Without a mask it stops at the first
// crossing and returns 1. With a mask it goes on and marks the endpoints of crossing edges; the
// count then leaves out pairs whose four endpoints were already marked, so it can be lower than
// the number of crossings. The mask must cover every vertex index and is not cleared here.
uint32_t DetectIslandBoundaryCrossings(const std::vector<BndEdge2D>& edges, uint32_t vertexCount,
                                       const std::vector<double>& u, const std::vector<double>& v, double uMin,
                                       double uMax, double vMin, double vMax, std::vector<uint32_t>& cellCounts,
                                       std::vector<uint32_t>& cellStart, std::vector<uint8_t>* mask,
                                       uint64_t* pairTests) {
    if (pairTests) *pairTests = 0;
    // In a closed loop of three edges each pair shares an endpoint, so nothing can cross.
    if (edges.size() <= 3) return 0;
    constexpr int G = 128;
    cellCounts.assign(G * G, 0);
    cellStart.assign(G * G + 1, 0);
    // The floor avoids a division by zero when the box is flat.
    const double wu = std::max(uMax - uMin, 1e-12), wv = std::max(vMax - vMin, 1e-12);
    // Clamping puts points on or beyond the box into its border cells: the right edge maps to 128
    // and becomes 127. The mapping never reverses order, so two crossing edges still share the
    // cell of their crossing point.
    auto col = [&](double x) { return std::clamp(static_cast<int>((x - uMin) / wu * G), 0, G - 1); };
    auto row = [&](double y) { return std::clamp(static_cast<int>((y - vMin) / wv * G), 0, G - 1); };
    const size_t m = edges.size();
    std::vector<uint8_t> valid(m, 0), isLong(m, 0);
    std::vector<std::array<int, 4>> rect(m);
    auto P = [&](uint32_t i) { return Vec2(u[i], v[i]); };
    for (size_t k = 0; k < m; ++k) {
        const BndEdge2D& e = edges[k];
        if (e.a >= vertexCount || e.b >= vertexCount || e.a >= u.size() || e.b >= u.size() || e.a >= v.size() ||
            e.b >= v.size())
            continue;
        if (!std::isfinite(u[e.a]) || !std::isfinite(v[e.a]) || !std::isfinite(u[e.b]) || !std::isfinite(v[e.b]))
            continue;
        // Edges with an index out of range or a non-finite endpoint stay invalid and are left out
        // of both stages.
        valid[k] = 1;
        const int c0 = std::min(col(u[e.a]), col(u[e.b])), c1 = std::max(col(u[e.a]), col(u[e.b]));
        const int r0 = std::min(row(v[e.a]), row(v[e.b])), r1 = std::max(row(v[e.a]), row(v[e.b]));
        rect[k] = {c0, c1, r0, r1};
        // An edge whose rectangle covers 8 by 8 cells is still entered in the grid, while 9 by 8
        // makes it long. This caps the grid at 64 entries per edge.
        if (int64_t(c1 - c0 + 1) * (r1 - r0 + 1) > 64) {
            isLong[k] = 1;
            continue;
        }
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) ++cellCounts[r * G + c];
    }
    for (int c = 0; c < G * G; ++c) cellStart[c + 1] = cellStart[c] + cellCounts[c];
    std::vector<uint32_t> cells(cellStart[G * G]);
    {
        // Second half of a counting sort. It must skip the same edges and walk the same rectangles
        // as the counting loop, or the cells would overrun their shares.
        std::vector<uint32_t> cur(cellStart.begin(), cellStart.end() - 1);
        for (size_t k = 0; k < m; ++k) {
            if (!valid[k] || isLong[k]) continue;
            for (int r = rect[k][2]; r <= rect[k][3]; ++r)
                for (int c = rect[k][0]; c <= rect[k][1]; ++c) cells[cur[r * G + c]++] = static_cast<uint32_t>(k);
        }
    }
    uint32_t count = 0;
    bool found = false;
    // Returns true when the caller should stop (first crossing, no mask).
    auto test = [&](size_t i, size_t j) {
        if (pairTests) ++*pairTests;
        const BndEdge2D &e = edges[i], &f = edges[j];
        // Edges that share a vertex meet there by construction, which is not a crossing.
        if (e.a == f.a || e.a == f.b || e.b == f.a || e.b == f.b) return false;
        // With all four endpoints marked the pair can add nothing to the mask. This also keeps a
        // pair that shares several cells from being counted twice. Waiting for found means that
        // marks present on entry cannot hide the first crossing.
        if (mask && found && (*mask)[e.a] && (*mask)[e.b] && (*mask)[f.a] && (*mask)[f.b]) return false;
        const Vec2 a = P(e.a), b = P(e.b), c = P(f.a), d = P(f.b);
        if (std::max(a.x(), b.x()) < std::min(c.x(), d.x()) || std::max(c.x(), d.x()) < std::min(a.x(), b.x()))
            return false;
        if (std::max(a.y(), b.y()) < std::min(c.y(), d.y()) || std::max(c.y(), d.y()) < std::min(a.y(), b.y()))
            return false;
        if (!ProperCross(a, b, c, d)) return false;
        ++count;
        found = true;
        if (!mask) return true;
        (*mask)[e.a] = (*mask)[e.b] = (*mask)[f.a] = (*mask)[f.b] = 1;
        return false;
    };
    // A cell that holds more edges than the grid was sized for (a boundary
    // squeezed into a few cells by a far-off box corner, or a dense tangle)
    // would make the all-pairs test quadratic: its edges are swept instead,
    // along the axis on which they are shorter in total, so only pairs whose
    // intervals overlap on that axis are compared.
    constexpr uint32_t kCellPairLimit = 64;
    std::vector<uint32_t> crowd;
    for (int c = 0; c < G * G; ++c) {
        const uint32_t c0 = cellStart[c], c1 = cellStart[c + 1];
        // At the limit of 64 edges a cell costs at most 2016 pair tests.
        if (c1 - c0 <= kCellPairLimit) {
            for (uint32_t i = c0; i < c1; ++i)
                for (uint32_t j = i + 1; j < c1; ++j)
                    if (test(cells[i], cells[j])) return count;
            continue;
        }
        double cu = 0.0, cv = 0.0;
        for (uint32_t i = c0; i < c1; ++i) {
            const BndEdge2D& e = edges[cells[i]];
            cu += std::abs(u[e.a] - u[e.b]);
            cv += std::abs(v[e.a] - v[e.b]);
        }
        const std::vector<double>& s = cu <= cv ? u : v;
        auto lo = [&](uint32_t k) { return std::min(s[edges[k].a], s[edges[k].b]); };
        auto hi = [&](uint32_t k) { return std::max(s[edges[k].a], s[edges[k].b]); };
        crowd.assign(cells.begin() + c0, cells.begin() + c1);
        std::stable_sort(crowd.begin(), crowd.end(), [&](uint32_t x, uint32_t y) { return lo(x) < lo(y); });
        for (size_t i = 0; i < crowd.size(); ++i) {
            const double end = hi(crowd[i]);
            // The edges are sorted by their lower end, so the first one that starts beyond this
            // edge's end rules out all later ones.
            for (size_t j = i + 1; j < crowd.size() && lo(crowd[j]) <= end; ++j)
                if (test(crowd[i], crowd[j])) return count;
        }
    }
    double Lu = 0.0, Lv = 0.0;
    bool anyLong = false;
    for (size_t k = 0; k < m; ++k)
        if (valid[k] && isLong[k]) {
            anyLong = true;
            Lu += std::abs(u[edges[k].a] - u[edges[k].b]);
            Lv += std::abs(v[edges[k].a] - v[edges[k].b]);
        }
    // The grid has already compared short edges with each other; only pairs with a long edge are
    // left.
    if (!anyLong) return count;
    // Sweeps along the axis on which the long edges are shorter in total, so that fewer of them
    // are active at once.
    const bool alongU = Lu <= Lv;
    // One edge as seen by the sweep: s0 to s1 is its extent along the sweep axis, o0 to o1 its
    // extent across it, k its index in edges, and lng tells whether the grid left it out.
    struct Rec {
        double s0, s1, o0, o1;
        uint32_t k;
        bool lng;
    };
    std::vector<Rec> recs;
    for (size_t k = 0; k < m; ++k) {
        if (!valid[k]) continue;
        const Vec2 a = P(edges[k].a), b = P(edges[k].b);
        const int sa = alongU ? 0 : 1, oa = 1 - sa;
        recs.push_back({std::min(a[sa], b[sa]), std::max(a[sa], b[sa]), std::min(a[oa], b[oa]),
                        std::max(a[oa], b[oa]), static_cast<uint32_t>(k), isLong[k] != 0});
    }
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& x, const Rec& y) { return x.s0 < y.s0; });
    // Counts the long edges that the sweep has not reached yet.
    size_t longLeft = 0;
    for (const Rec& r : recs) longLeft += r.lng ? 1 : 0;
    std::vector<size_t> activeShort, activeLong;
    for (size_t q = 0; q < recs.size(); ++q) {
        const Rec& cur = recs[q];
        auto drop = [&](std::vector<size_t>& lst) {
            // Starts only grow along the sweep, so an edge that ended before this one starts
            // cannot meet any later edge.
            lst.erase(std::remove_if(lst.begin(), lst.end(), [&](size_t id) { return recs[id].s1 < cur.s0; }),
                      lst.end());
        };
        drop(activeShort);
        drop(activeLong);
        // With no long edge active or still to come, only short pairs remain, and the grid has
        // dealt with those.
        if (!cur.lng && activeLong.empty() && longLeft == 0) break;
        auto overlap = [&](const Rec& r) { return !(r.o1 < cur.o0 || cur.o1 < r.o0); };
        for (size_t id : activeLong)
            if (overlap(recs[id]) && test(cur.k, recs[id].k)) return count;
        // Short edges are compared with active short ones only when the current edge is long, so
        // no short pair is tested again.
        if (cur.lng)
            for (size_t id : activeShort)
                if (overlap(recs[id]) && test(cur.k, recs[id].k)) return count;
        if (cur.lng) {
            activeLong.push_back(q);
            --longLeft;
        } else if (!activeLong.empty() || longLeft > 0) {
            activeShort.push_back(q);
        }
    }
    return count;
}

// Re-solves the island as a Tutte embedding with its held boundary and keeps the result only if it
// has fewer flips. On entry flips is the count to beat. A false return leaves positions, flips and
// energy as they were, but matrix values, right-hand sides, solution and trial positions may have
// been overwritten.
bool SlimOptimizer::TryPinnedTutteRecovery(Island& is, double absoluteWeight, double flipThreshold,
                                           bool allowParallel, int& flips, double& energy) const {
    const uint32_t V = static_cast<uint32_t>(is.positions.size());
    const auto& T = is.tris;
    const int64_t F = static_cast<int64_t>(T.vert0.size());
    if (V <= 2 || F == 0 || !is.ldltAnalyzed || flips <= 0) return false;
    const UVConstraintManager* M = constraints;
    const bool consult = M != nullptr && (!M->constraints.empty() || M->has_held_loops != 0);
    uint32_t B = 0, Hu = 0, Hv = 0;
    for (uint32_t i = 0; i < V; ++i) {
        if (!is.onBoundary[i]) continue;
        ++B;
        // The two axes are counted apart: a vertical slide holds only u and a horizontal one only
        // v, while a pin or a held loop holds both.
        bool hu = is.pinned[i], hv = is.pinned[i];
        if (consult && !(hu && hv)) {
            const uint32_t w = is.vertexWedges[i];
            if (w + 1 < wedgeLoopOffsets.size())
                for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) {
                    const uint32_t l = wedgeLoops[k];
                    if (M->has_held_loops && l < M->held_loop_mask.size() && M->held_loop_mask[l]) hu = hv = true;
                    if (!M->constraints.empty()) {
                        if (const UVVertexConstraint* c = M->GetLoopConstraint(l)) {
                            if (c->type == UVConstraintType::HardPin) hu = hv = true;
                            if (c->type == UVConstraintType::VerticalSlide) hu = true;
                            if (c->type == UVConstraintType::HorizontalSlide) hv = true;
                        }
                    }
                }
        }
        Hu += hu ? 1 : 0;
        Hv += hv ? 1 : 0;
    }
    // At least three quarters of the boundary, and more than two vertices, must be held on each
    // axis. With 12 boundary vertices 9 are enough and 8 are not.
    if (!(B > 2 && Hu > 2 && Hv > 2 && 4 * Hu >= 3 * B && 4 * Hv >= 3 * B)) return false;
    if (!IsDirectedBoundaryConvex(
            is.boundaryEdges, V, [&](uint32_t i) { return is.positions[i].x(); },
            [&](uint32_t i) { return is.positions[i].y(); }))
        return false;
    double dummy = 0.0, h = 0.0;
    // Keeps the area of the current layout for the collapse test further down.
    IslandUVAreas(is, is.positions, false, dummy, h);
    double* vals = is.laplacian.valuePtr();
    const int64_t nnz = is.laplacian.nonZeros();
    vesk_uv::ParallelFor(allowParallel && static_cast<uint64_t>(nnz) >= params.parallelMinVertices, nnz,
                         [&](int64_t k) {
                             // Each entry sums its own gather list from the pattern, so entries
                             // can be filled in parallel without locks.
                             double s = 0.0;
                             for (int32_t r = is.slotContribOffsets[k]; r < is.slotContribOffsets[k + 1]; ++r) {
                                 const SlotContrib& sc = is.slotContribs[r];
                                 s += Stiffness(T, sc.tri, sc.rowCorner, sc.colCorner);
                             }
                             vals[k] = s;
                         });
    is.savedDiag.resize(V);
    const double D = ConvertCotanCSRToPositiveMMatrix(
        static_cast<int>(V), is.laplacian.outerIndexPtr(), is.laplacian.innerIndexPtr(), is.diagPos.data(), vals,
        is.savedDiag.data(), allowParallel && V >= params.parallelMinVertices && V >= 4096);
    // With a zero right-hand side, a vertex without a pin term solves to the weighted mean of its
    // neighbours.
    is.rhsU.setZero(V);
    is.rhsV.setZero(V);
    int uc = 0, vc = 0;
    bool aniso = false;
    InjectIslandConstraints(is, absoluteWeight, D / V, uc, vc, aniso);
    // The current layout is the starting guess. It is also what remains in the direct branch when
    // a factorisation fails or its solution is not finite.
    for (uint32_t i = 0; i < V; ++i) {
        is.solU[i] = is.positions[i].x();
        is.solV[i] = is.positions[i].y();
    }
    // The matrix values have just been replaced, so neither a multigrid hierarchy nor a factor
    // made from the former ones may be reused.
    is.mgRebuildRequested = true;
    is.ldltFactorValid = false;
    is.refactorRequested = true;
    if (is.useMultigrid) {
        SolveIslandMG(is, true, true, aniso, std::max(params.mgMaxIterations, 48), 1e-7, allowParallel, nullptr,
                      false);
    } else if (is.ldlt) {
        // Pins that differ between the axes need a matrix for each. Otherwise one factor serves
        // both right-hand sides, and pinDiagU stands for both axes.
        if (aniso) {
            AddToDiagonal(is, is.pinDiagU, 1.0, false);
            is.ldlt->factorize(is.laplacian);
            if (is.ldlt->info() == Eigen::Success) {
                Eigen::VectorXd s = is.ldlt->solve(is.rhsU);
                if (s.allFinite()) is.solU = s;
            }
            // Turns the u matrix into the v matrix in place: a diagonal of 10 with pins 3 and 5 is
            // 13 for u, then 18, then 15 for v.
            AddToDiagonal(is, is.pinDiagV, 1.0, false);
            AddToDiagonal(is, is.pinDiagU, -1.0, false);
            is.ldlt->factorize(is.laplacian);
            if (is.ldlt->info() == Eigen::Success) {
                Eigen::VectorXd s = is.ldlt->solve(is.rhsV);
                if (s.allFinite()) is.solV = s;
            }
        } else {
            AddToDiagonal(is, is.pinDiagU, 1.0, false);
            is.ldlt->factorize(is.laplacian);
            if (is.ldlt->info() == Eigen::Success) {
                Eigen::VectorXd su, sv;
                if (is.rhsU.size() == is.rhsV.size()) {
                    is.ldlt->Solve(is.rhsU, is.rhsV, su, sv);
                } else {
                    su = is.ldlt->solve(is.rhsU);
                    sv = is.ldlt->solve(is.rhsV);
                }
                // Both axes are taken or neither, so that u and v never come from different
                // solves.
                if (su.allFinite() && sv.allFinite()) {
                    is.solU = su;
                    is.solV = sv;
                }
            }
        }
    }
    // Requested again on success and failure alike: the matrix still holds Tutte weights and pin
    // terms, and nothing derived from them may serve a later ordinary step.
    is.mgRebuildRequested = true;
    is.ldltFactorValid = false;
    is.refactorRequested = true;
    if (!is.solU.allFinite() || !is.solV.allFinite()) return false;
    is.trialPositions.resize(V);
    // When there are no constraints to consult, pinned vertices get their exact old position back,
    // since the solve holds them only through a weight.
    for (uint32_t i = 0; i < V; ++i)
        is.trialPositions[i] = (consult || !is.pinned[i]) ? Vec2(is.solU[i], is.solV[i]) : is.positions[i];
    // Refuses the result if any triangle that was positive has become flat or turned over, even
    // when the total number of flips would fall.
    for (int64_t t = 0; t < F; ++t)
        if (DoubledArea(T, t, is.positions) > 0.0 && DoubledArea(T, t, is.trialPositions) <= 0.0) return false;
    double s2 = 0.0, h2 = 0.0;
    IslandUVAreas(is, is.trialPositions, false, s2, h2);
    // An embedding that keeps less than a twentieth of the former area counts as collapsed: from
    // 0.2, anything under 0.01 is refused. The test is skipped when the former area was
    // practically zero.
    if (h > 1e-18 && h2 < 0.05 * h) return false;
    int n = 0;
    const double E = ComputeIslandEnergy(is, is.trialPositions, flipThreshold, n,
                                         allowParallel && static_cast<uint64_t>(F) >= params.parallelMinTriangles);
    // The energy only has to be finite and may be higher than before; the choice rests on strictly
    // fewer flips.
    if (!std::isfinite(E) || n >= flips) return false;
    // After the swap trialPositions holds the former layout.
    is.positions.swap(is.trialPositions);
    flips = n;
    energy = E;
    return true;
}
