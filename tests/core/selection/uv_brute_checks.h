/*
 * Draws random points, radii and shapes over a UV mesh, works out the expected answers with plain
 * loops and compares them with what SelectionShapes returns. Picks can have several right answers,
 * so they are judged by distance, by midpoint or by membership in a set, while shape selections
 * must match as whole sets. The thread check uses no reference: it runs the same selections at two
 * OpenMP thread counts and compares the lists, order included. Mismatches are recorded as gtest
 * expectations, so the rounds after a mismatch still run.
 */
#pragma once
// Property checks of the UV picks and shape selections against references
// that apply the selection rules to every polygon, side and corner of a
// random mesh. Shared by the regular and the large-mesh test programs.

#include <gtest/gtest.h>
#include <omp.h>

#include "pick_meshes.h"
#include "pick_test_helpers.h"

namespace plyra::test {

using S = SelectionShapes;

// A polygon side within the pick radius. a and b are loop indices, d is the distance from the
// point to the side and m the squared distance to its midpoint (mu, mv). The midpoint identifies a
// side shared by two polygons: the copies run in opposite directions, yet their midpoints are
// bit-equal when the corner UVs are.
struct Side {
    uint32_t poly, a, b;
    float d, m;
    float mu, mv;
};

// Solves for the weights of corners b and c from dot products of the edge vectors; a, b and c are
// offsets from the polygon's first loop f. If all three corners coincide, both weights come out 0
// and any point passes, so the caller tests the polygon's UV box first.
inline bool InTriangleRule(const BruteUV& B, uint32_t f, int32_t a, int32_t b, int32_t c, float x, float y) {
    const float ax = B.U(f + a), ay = B.V(f + a);
    const float e1x = B.U(f + b) - ax, e1y = B.V(f + b) - ay, e2x = B.U(f + c) - ax, e2y = B.V(f + c) - ay;
    const float wx = x - ax, wy = y - ay;
    const float d11 = e1x * e1x + e1y * e1y, d22 = e2x * e2x + e2y * e2y, d12 = e1x * e2x + e1y * e2y;
    // The small term keeps the division finite when the triangle has no area.
    const float inv = 1.0f / (d11 * d22 - d12 * d12 + 1e-12f);
    const float e2w = e2x * wx + e2y * wy, e1w = e1x * wx + e1y * wy;
    const float g = inv * (d11 * e2w - d12 * e1w), be = inv * (d22 * e1w - d12 * e2w);
    // The tolerance takes in points just outside. For (0,0), (1,0), (0,1) and the point (0.5,
    // -0.00005), g is -0.00005 and still passes.
    return g >= -1e-4f && be >= -1e-4f && be + g <= 1.0001f;
}

// Runs `queries` random picks and shape selections on the mesh and compares
// each with its reference. Returns the number of edge picks whose best side
// was unambiguous (so callers can see that the strict comparison ran).
inline int CheckUVQueriesAgainstBruteForce(const SharedMesh& m, const SelectionState* st, uint32_t seed,
                                           int queries) {
    BruteUV B(m, st);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int strictEdges = 0;
    for (int q = 0; q < queries; ++q) {
        SCOPED_TRACE(q);
        // Coordinates run from -0.05 to 1.05, so some queries fall outside the unit square.
        const float x = unit(rng) * 1.1f - 0.05f, y = unit(rng) * 1.1f - 0.05f;
        const float r = 0.001f + unit(rng) * 0.02f;

        // Corner pick: nearest corner strictly within r.
        float best = r * r;
        bool any = false;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!B.Usable(p, 1)) continue;
            for (uint32_t l = B.first[p]; l < B.first[p] + uint32_t(B.Size(p)); ++l) {
                const float du = B.U(l) - x, dv = B.V(l) - y, d2 = du * du + dv * dv;
                // best starts at r * r and the test is strict, so a corner at exactly r does not
                // count.
                if (d2 < best) { best = d2; any = true; }
            }
        }
        const uint32_t lv = S::PickVertex2D(x, y, r, m, st);
        EXPECT_EQ(lv != S::kNone, any);
        // On a disagreement the rest of the round is skipped; lv may be kNone here and must not be
        // used as a loop index.
        if ((lv != S::kNone) != any) continue;
        if (any) {
            const float du = B.U(lv) - x, dv = B.V(lv) - y;
            // Compares distances, not indices, because welded corners tie and either is a right
            // answer. Exact equality works as both sides use the same float expression.
            EXPECT_EQ(du * du + dv * dv, best);
        }

        // Side pick.
        std::vector<Side> sides;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!B.Usable(p, 3)) continue;
            const uint32_t f = B.first[p];
            const int32_t n = B.Size(p);
            for (int32_t k = 0; k < n; ++k) {
                // The modulo closes the ring: with n = 4 and k = 3, b is f again.
                const uint32_t a = f + k, b = f + (k + 1) % n;
                const float d = S::DistPointToSegment2D(x, y, B.U(a), B.V(a), B.U(b), B.V(b));
                // Unlike the corner rule this includes d == r; the negated form also drops a NaN
                // distance.
                if (!(d <= r)) continue;
                const float mu = (B.U(a) + B.U(b)) * 0.5f, mv = (B.V(a) + B.V(b)) * 0.5f;
                sides.push_back({p, a, b, d, (mu - x) * (mu - x) + (mv - y) * (mv - y), mu, mv});
            }
        }
        // Marker values, to show below that a miss leaves the output arguments untouched.
        uint32_t la = 0xABCDu, lb = 0xABCDu;
        const uint32_t pe = S::PickEdge2D(x, y, r, m, la, lb, -1, st);
        EXPECT_EQ(pe != S::kNone, !sides.empty());
        // Either sides is empty or pe is kNone when the two disagree, and the code below needs
        // both to be valid.
        if ((pe != S::kNone) == sides.empty()) continue;
        if (sides.empty()) {
            EXPECT_EQ(la, 0xABCDu);
        } else {
            std::sort(sides.begin(), sides.end(), [](const Side& s, const Side& t) { return s.d < t.d; });
            // Sides whose distances are this close may be ranked by something other than distance.
            // With r = 0.01, tau is 0.0003, so a rival within 0.0006 of the best makes the round
            // ambiguous.
            const float tau = std::max(0.03f * r, 1e-7f);
            const Side& top = sides[0];
            bool unique = true;
            for (size_t i = 1; i < sides.size(); ++i) {
                // The neighbour's copy of the best side is no rival, since it describes the same
                // segment.
                const bool twin = sides[i].mu == top.mu && sides[i].mv == top.mv && sides[i].d == top.d;
                if (!twin && sides[i].d <= top.d + 2 * tau) unique = false;
            }
            // Holds for ambiguous picks too: lb is the corner after la within the returned
            // polygon, wrapping at its end.
            EXPECT_EQ(lb, B.first[pe] + (la - B.first[pe] + 1) % uint32_t(B.Size(pe)));
            if (unique) {
                ++strictEdges;
                // The pick may return either copy of a shared side, so the midpoint is compared
                // instead of la and lb.
                const float mu = (B.U(la) + B.U(lb)) * 0.5f, mv = (B.V(la) + B.V(lb)) * 0.5f;
                EXPECT_EQ(mu, top.mu);
                EXPECT_EQ(mv, top.mv);
                // Every twin of the best side wins when it is the preferred polygon.
                for (const Side& s : sides) {
                    if (s.mu != top.mu || s.mv != top.mv || s.d != top.d) continue;
                    uint32_t a2 = 0, b2 = 0;
                    EXPECT_EQ(S::PickEdge2D(x, y, r, m, a2, b2, int(s.poly), st), s.poly);
                    EXPECT_EQ(a2, s.a);
                    EXPECT_EQ(b2, s.b);
                }
            }
        }

        // Polygon pick: some visible polygon whose triangles hold the point.
        std::set<uint32_t> holders;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!B.Usable(p, 3)) continue;
            // Examined only when its UV box holds the point.
            const AABB2D box = plyra_selection_detail::PolyUVBox(m.uvs, B.first[p], B.Size(p));
            if (!(x >= box.min_x && x <= box.max_x && y >= box.min_y && y <= box.max_y)) continue;
            bool in = false;
            plyra_selection_detail::ForEachPolyTriangle(m, p, B.first[p], B.Size(p), [&](int32_t a, int32_t b, int32_t c) {
                in = in || InTriangleRule(B, B.first[p], a, b, c, x, y);
            });
            // Overlapping polygons can all hold the point, hence a set from which any member is
            // accepted.
            if (in) holders.insert(p);
        }
        const uint32_t pp = S::PickPoly2D(x, y, m, st);
        if (holders.empty()) {
            EXPECT_EQ(pp, S::kNone);
        } else {
            EXPECT_TRUE(holders.count(pp)) << pp;
        }

        // Shapes: a box (now and then a refused huge one), a circle, a lasso.
        const float w = (q % 5 == 0) ? 0.9f : unit(rng) * 0.1f, h = (q % 5 == 0) ? 0.95f : unit(rng) * 0.1f;
        // by0 is the upper border and by1 the lower one, the reverse of bx0 and bx1.
        const float bx0 = x, bx1 = x + w, by0 = y + h, by1 = y;
        std::vector<ImVec2> lasso;
        const int np = 3 + int(rng() % 9);
        for (int i = 0; i < np; ++i) {
            // Corners go round (x, y) at equal angles with radii from 0.015 to 0.065, which gives
            // uneven, often non-convex outlines.
            const float ang = 6.2831853f * float(i) / float(np), rad = (0.3f + unit(rng)) * 0.05f;
            lasso.push_back(ImVec2(x + rad * std::cos(ang), y + rad * std::sin(ang)));
        }
        if (q % 7 == 0) std::swap(lasso[0], lasso[1]);  // self-intersecting
        float lx0 = 1e30f, lx1 = -1e30f, ly0 = 1e30f, ly1 = -1e30f;
        for (const ImVec2& p : lasso) {
            lx0 = std::min(lx0, p.x); lx1 = std::max(lx1, p.x);
            ly0 = std::min(ly0, p.y); ly1 = std::max(ly1, p.y);
        }
        auto inBox = [&](float u, float v) { return u >= bx0 && u <= bx1 && v >= by1 && v <= by0; };
        auto inLassoBox = [&](float u, float v) { return u >= lx0 && u <= lx1 && v >= ly0 && v <= ly1; };
        auto inLasso = [&](float u, float v) { return inLassoBox(u, v) && S::PointInPolygon2D(u, v, lasso); };
        std::set<uint32_t> boxP, circP, lassoP, boxE, circE, lassoE, boxV, circV, lassoV;
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!B.Usable(p, 3)) continue;
            const uint32_t f = B.first[p];
            const int32_t n = B.Size(p);
            float su = 0, sv = 0;
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t a = f + k, b = f + (k + 1) % n;
                const float au = B.U(a), av = B.V(a), bu = B.U(b), bv = B.V(b);
                // Sums for the mean of the corners, which is the centroid the lasso rule uses, not
                // the area centroid.
                su += au; sv += av;
                const float du = au - x, dv = av - y;
                if (inBox(au, av)) boxP.insert(p);
                if (du * du + dv * dv <= r * r) circP.insert(p);
                // An edge is named by the loop it starts at, so a side shared by two visible
                // polygons yields two entries.
                if (S::SegmentIntersectsRect2D(au, av, bu, bv, bx0, by1, bx1, by0)) boxE.insert(a);
                if (S::DistPointToSegment2D(x, y, au, av, bu, bv) <= r) circE.insert(a);
                // True when the bounding boxes of side and lasso overlap or touch; the crossing
                // test counts only then.
                const bool sideTouches = !(std::min(au, bu) > lx1 || std::max(au, bu) < lx0 ||
                                           std::min(av, bv) > ly1 || std::max(av, bv) < ly0);
                if (inLasso((au + bu) * 0.5f, (av + bv) * 0.5f) || inLasso(au, av) || inLasso(bu, bv) ||
                    (sideTouches && S::SegmentIntersectsPolygon2D(au, av, bu, bv, lasso)))
                    lassoE.insert(a);
            }
            // Only the centroid decides for polygons: a lasso around some corners alone selects
            // nothing.
            if (inLasso(su / float(n), sv / float(n))) lassoP.insert(p);
        }
        // Corners: every corner of a visible polygon (polygons of any size).
        std::vector<uint8_t> hiddenLoop(m.L, 0);
        for (uint32_t p = 0; p < m.P; ++p) {
            if (!B.Hidden(p) || B.Size(p) <= 0) continue;
            // The 64-bit sum cannot wrap, and the clamp to m.L keeps a damaged polygon's range
            // inside the array.
            for (uint64_t l = B.first[p]; l < std::min<uint64_t>(m.L, uint64_t(B.first[p]) + B.Size(p)); ++l)
                hiddenLoop[l] = 1;
        }
        for (uint32_t l = 0; l < m.L; ++l) {
            // Loops are excluded only through a hidden polygon, so a loop that no polygon covers
            // remains a candidate.
            if (hiddenLoop[l]) continue;
            const float u = B.U(l), v = B.V(l), du = u - x, dv = v - y;
            if (inBox(u, v)) boxV.insert(l);
            // In exact arithmetic the last test implies the other two, but float rounding could
            // let an offset slightly above r through.
            if (std::fabs(du) <= r && std::fabs(dv) <= r && du * du + dv * dv <= r * r) circV.insert(l);
            if (inLasso(u, v)) lassoV.insert(l);
        }
        auto same = [](const std::vector<uint32_t>& got, const std::set<uint32_t>& want, const char* what) {
            // Checked on the list itself, because turning it into a set would hide repeats.
            EXPECT_FALSE(HasDuplicates(got)) << what;
            EXPECT_EQ(AsSet(got), want) << what;
        };
        // The calls below pass some borders in descending order on purpose of the comparison: the
        // result must not depend on which border comes first.
        same(S::BoxSelect2D(bx0, bx1, by0, by1, m, st), boxP, "box polys");
        same(S::CircleSelect2D(x, y, r, m, st), circP, "circle polys");
        same(S::LassoSelect2D(lasso, m, st), lassoP, "lasso polys");
        same(S::BoxSelectEdges2D(bx1, bx0, by0, by1, m, st), boxE, "box edges");
        same(S::CircleSelectEdges2D(x, y, r, m, st), circE, "circle edges");
        same(S::LassoSelectEdges2D(lasso, m, st), lassoE, "lasso edges");
        same(S::BoxSelectVertices2D(bx0, bx1, by1, by0, m, st), boxV, "box corners");
        same(S::CircleSelectVertices2D(x, y, r, m, st), circV, "circle corners");
        same(S::LassoSelectVertices2D(lasso, m, st), lassoV, "lasso corners");
    }
    return strictEdges;
}

// The shape selections give the same lists at 1 and at 8 threads (the huge
// box forces the full scans).
inline void CheckUVThreadIndependence(const SharedMesh& m, const SelectionState* st) {
    // The thread count outlives this function, so it is put back after the runs.
    const int saved = omp_get_max_threads();
    std::vector<std::vector<uint32_t>> runs[2];
    for (int i = 0; i < 2; ++i) {
        omp_set_num_threads(i == 0 ? 1 : 8);
        // The order of these calls matters: the first six lists must also be ascending, and the
        // loop at the end recognises them by index.
        runs[i].push_back(S::BoxSelect2D(-0.1f, 1.1f, -0.1f, 1.1f, m, st));
        runs[i].push_back(S::CircleSelect2D(0.5f, 0.5f, 0.7f, m, st));
        runs[i].push_back(S::BoxSelectEdges2D(-0.1f, 1.1f, -0.1f, 1.1f, m, st));
        runs[i].push_back(S::CircleSelectEdges2D(0.5f, 0.5f, 0.7f, m, st));
        runs[i].push_back(S::BoxSelectVertices2D(-0.1f, 1.1f, -0.1f, 1.1f, m, st));
        std::vector<uint32_t> rect;
        std::span<const uint32_t> first;
        S::QueryRectUV(-0.1f, 1.1f, -0.1f, 1.1f, m, rect, first, st);
        runs[i].push_back(rect);
        // Boxes the pick cache takes, with more candidates than one chunk:
        // in the cache's candidate order.
        runs[i].push_back(S::BoxSelect2D(0.1f, 0.86f, 0.1f, 0.86f, m, st));
        runs[i].push_back(S::BoxSelectEdges2D(0.86f, 0.1f, 0.1f, 0.86f, m, st));
    }
    omp_set_num_threads(saved);
    for (size_t k = 0; k < runs[0].size(); ++k) {
        // Two empty lists would be equal and prove nothing.
        EXPECT_FALSE(runs[0][k].empty()) << k;
        EXPECT_EQ(runs[0][k], runs[1][k]) << k;
        if (k < 6) {
            EXPECT_TRUE(std::is_sorted(runs[0][k].begin(), runs[0][k].end())) << k;
        }
    }
}

}  // namespace plyra::test
