// Flip repair of the grid solve: a geometric local search that moves the
// vertices around inverted triangles to positions with fewer inversions, in
// up to three passes that release soft pins near the problem, then all of
// them. Hard (backbone) pins never move.

#include <algorithm>

#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

namespace {

// Moves vertices of the output layout until its inverted triangles are gone or the rounds run out.
// The schedule calls the repair loop with a mask of fixed vertices that shrinks from pass to pass.
// Each round of the loop recounts the inversions, widens their corners by one ring, may try a
// smoothing step, and then moves the free vertices of that set one at a time. All passes write to
// the same outputUV, so each starts from what the previous one left.
std::vector<uint8_t> InvertedVertexSet(const IslandWorkMesh& mesh, uint32_t* count) {
    std::vector<uint8_t> bad(mesh.vertexCount, 0);
    uint32_t k = 0;
    for (const WorkTri& t : mesh.triangles) {
        if (!IsInverted(TriArea(mesh.outputUV[t.v[0]], mesh.outputUV[t.v[1]], mesh.outputUV[t.v[2]]), t.restArea))
            continue;
        ++k;
        for (uint32_t v : t.v) bad[v] = 1;
    }
    if (count) *count = k;
    return bad;
}

// Reads from a copy so that the set grows by exactly one ring; otherwise a vertex added early in
// the sweep would pass the mark on again.
void GrowRing(const IslandWorkMesh& mesh, std::vector<uint8_t>& set) {
    const std::vector<uint8_t> base = set;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
        if (!base[v]) continue;
        for (uint32_t e : mesh.vertexEdges[v]) {
            set[mesh.edges[e].a] = 1;
            set[mesh.edges[e].b] = 1;
        }
    }
}

}  // namespace

// A nonzero mask entry holds a vertex in place. The call can end with inversions left, so callers
// have to count again.
void RepairInvertedTriangles(IslandWorkMesh& mesh, int iterations, const std::vector<uint8_t>& mask, bool smoothing) {
    std::vector<Vec2d>& P = mesh.outputUV;
    const uint32_t n = mesh.vertexCount;
    for (int r = 0; r < iterations; ++r) {
        uint32_t k = 0;
        std::vector<uint8_t> work = InvertedVertexSet(mesh, &k);
        if (k == 0) return;
        GrowRing(mesh, work);

        if (smoothing && r % 4 == 0) {
            std::vector<Vec2d> C = P;
            bool moved = false;
            for (uint32_t j = 0; j < n; ++j) {
                if (!work[j] || mask[j] || mesh.onOuterLoop[j] || mesh.inCutRegion[j]) continue;
                double G = 0.0;
                Vec2d Q{0, 0};
                for (uint32_t e : mesh.vertexEdges[j]) {
                    const WorkEdge& we = mesh.edges[e];
                    if (we.cutChord) continue;
                    const double g = std::max(we.weight, 0.001);
                    const uint32_t o = we.a == j ? we.b : we.a;
                    G += g;
                    Q = {Q[0] + g * P[o][0], Q[1] + g * P[o][1]};
                }
                if (G > 1e-12) {
                    C[j] = {0.5 * P[j][0] + 0.5 * Q[0] / G, 0.5 * P[j][1] + 0.5 * Q[1] / G};
                    moved = true;
                }
            }
            // The averaged positions are taken all together or not at all, and only if they lower
            // the inversion count of this round.
            if (moved && CountInvertedTriangles(mesh, C) < k) P = std::move(C);
        }

        // Positions change in place, so later vertices already see the moves of earlier ones.
        for (uint32_t i = 0; i < n; ++i) {
            if (!work[i] || mask[i]) continue;
            const Vec2d S = P[i];
            struct OppEdge {
                Vec2d a, b;
                double e;
            };
            std::vector<OppEdge> recorded;
            int c = 0;
            Vec2d M{0, 0}, D{0, 0};
            double H = 0.0, Z = 0.0;
            // Corners of the incident triangles after i in cyclic order.
            auto others = [&](const WorkTri& t, uint32_t& x, uint32_t& y) {
                for (int q = 0; q < 3; ++q)
                    if (t.v[size_t(q)] == i) {
                        x = t.v[size_t((q + 1) % 3)];
                        y = t.v[size_t((q + 2) % 3)];
                        return true;
                    }
                return false;
            };
            for (uint32_t ti : mesh.vertexTriangles[i]) {
                const WorkTri& t = mesh.triangles[ti];
                uint32_t x, y;
                if (!others(t, x, y)) continue;
                const double A = 0.5 * Cross(Sub(P[x], S), Sub(P[y], S));
                // The area aimed for is slightly above zero, so that a repaired triangle does not
                // end up degenerate.
                const double tau = std::max(1e-9, 1e-4 * t.restArea);
                ++c;
                M = {M[0] + 0.5 * (P[x][0] + P[y][0]), M[1] + 0.5 * (P[x][1] + P[y][1])};
                if (A < tau) {
                    const double L = std::max(Len(Sub(P[y], P[x])), 1e-12);
                    // Distance to move straight away from the opposite edge to reach tau. With
                    // restArea = 2, L = 2 and A = -0.5, tau is 0.0002 and need is 0.5002.
                    const double need = (tau - A) / (L / 2);
                    H = std::max(H, need);
                    Z += tau;
                    const double f = (tau - A) / tau * 0.5;
                    // Adds the direction in which this area grows fastest, weighted by its
                    // shortfall, so badly inverted triangles dominate. Only the direction of the
                    // sum is used; the step length comes from H and Z.
                    D = {D[0] + f * (P[x][1] - P[y][1]), D[1] + f * (P[y][0] - P[x][0])};
                    if (A <= 1e-12 * t.restArea) recorded.push_back({P[x], P[y], std::max(1e-4 * L, tau / (L / 2))});
                }
            }
            Vec2d o{0, 0};
            const double d2 = Dot(D, D);
            if (d2 > 1e-24) {
                const double dl = std::sqrt(d2), step = std::max(H, std::sqrt(std::max(Z, 1e-10)));
                o = {D[0] / dl * step, D[1] / dl * step};
            } else if (c > 0) {
                // With no push, or pushes that cancel out, the vertex heads for the mean midpoint
                // of its opposite edges.
                o = {M[0] / c - S[0], M[1] / c - S[1]};
            }
            if (Dot(o, o) < 1e-24 && recorded.empty()) continue;
            auto score = [&](const Vec2d& X, uint32_t& count, double& minA) {
                count = 0;
                minA = 1e30;
                for (uint32_t ti : mesh.vertexTriangles[i]) {
                    const WorkTri& t = mesh.triangles[ti];
                    uint32_t x, y;
                    if (!others(t, x, y)) continue;
                    const double A = 0.5 * Cross(Sub(P[x], X), Sub(P[y], X));
                    // Written as a negation so that a NaN area counts as bad too.
                    if (!(A > 1e-12 * t.restArea)) ++count;
                    minA = std::min(minA, A);
                }
            };
            Vec2d best = S;
            uint32_t bestCount;
            double bestMin;
            score(S, bestCount, bestMin);
            auto tryPos = [&](const Vec2d& X) {
                uint32_t cnt;
                double mn;
                score(X, cnt, mn);
                // Fewer bad triangles come first, then a larger smallest area. A tie keeps the old
                // position, so a move never raises the bad count around this vertex.
                if (cnt < bestCount || (cnt == bestCount && mn > bestMin + 1e-14)) {
                    best = X;
                    bestCount = cnt;
                    bestMin = mn;
                }
            };
            for (double s : {1.0, 0.5, 0.25, 0.1, 0.03, 1.5, 2.5}) tryPos({S[0] + s * o[0], S[1] + s * o[1]});
            for (const OppEdge& r : recorded) {
                const Vec2d ab = Sub(r.b, r.a);
                const double l = Len(ab);
                if (!(l > 1e-12)) continue;
                // nv points to the left of a to b, the side on which the triangle has positive
                // area. The clamp below keeps the foot of the offset off the ends of the edge.
                const Vec2d u = {ab[0] / l, ab[1] / l}, nv = {-u[1], u[0]};
                const double f = std::clamp(Dot(Sub(S, r.a), u) / l, 0.05, 0.95);
                for (double s : {0.5, 1.0, 2.0, 5.0})
                    tryPos({r.a[0] + f * ab[0] + r.e * s * nv[0], r.a[1] + f * ab[1] + r.e * s * nv[1]});
            }
            if (c > 0)
                for (double s : {1.0, 0.5, 0.25})
                    tryPos({s * M[0] / c + (1 - s) * S[0], s * M[1] / c + (1 - s) * S[1]});
            P[i] = best;
        }
    }
}

void RunFlipRepairSchedule(IslandWorkMesh& mesh, const PinState& pins) {
    // A copy, so releasing pins here leaves the caller's pin state unchanged.
    std::vector<uint8_t> mask = pins.pinned;
    RepairInvertedTriangles(mesh, 24, mask, false);
    uint32_t k = 0;
    std::vector<uint8_t> region = InvertedVertexSet(mesh, &k);
    if (k == 0) return;
    GrowRing(mesh, region);
    GrowRing(mesh, region);
    bool cleared = false;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        if (region[v] && mask[v] && !pins.hardPinned[v]) {
            mask[v] = 0;
            cleared = true;
        }
    // Skipped when the two rings held no soft pin, since the mask would be the same as before.
    if (cleared) RepairInvertedTriangles(mesh, 48, mask, true);
    if (CountInvertedTriangles(mesh, mesh.outputUV) == 0 || mesh.vertexCount == 0) return;
    cleared = false;
    // Pins released for the second pass stay released; this frees the remaining soft ones, however
    // far they are from an inversion.
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        if (mask[v] && !pins.hardPinned[v]) {
            mask[v] = 0;
            cleared = true;
        }
    if (cleared) RepairInvertedTriangles(mesh, 64, mask, true);
}

}  // namespace uv_ops
