// The scaffold around an island's Tutte layout: a triangulated annulus out to
// a fixed circle plus filled holes, linked across shared edges and kept near
// Delaunay by Lawson flips while the island moves.

#include <algorithm>
#include <cmath>

#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

namespace {

// Builds a triangle mesh around an island, connects its triangles and improves them by edge flips.
// Vertices share one numbering: the island first, then one centre per hole, then the outer ring.
// BuildScaffold fills the triangles and the set of locked edges; LinkScaffoldAdjacency has to run
// on both before LawsonFlipScaffold, which finds its neighbours through those links. Island and
// ring edges are locked and so get no link, which keeps flips from crossing them. Triangles are
// wound counter-clockwise, and the flips preserve that.
double Orient(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
    return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
}

}  // namespace

// Rebuilds all links from scratch by sorting the undirected edges, so that triangles sharing an
// edge end up side by side.
void LinkScaffoldAdjacency(std::vector<ScaffoldTri>& tris,
                           const std::unordered_set<uint64_t>& lockedEdges) {
    struct DirEdgeRef {
        uint32_t minVert, maxVert, tri;
        uint8_t edge;
    };
    std::vector<DirEdgeRef> refs;
    refs.reserve(tris.size() * 3);
    for (size_t t = 0; t < tris.size(); ++t) {
        auto& tr = tris[t];
        tr.adj = {kNone, kNone, kNone};
        tr.adjEdge = {0, 0, 0};
        for (uint8_t k = 0; k < 3; ++k) {
            const uint32_t a = tr.verts[k], b = tr.verts[(k + 1) % 3];
            // A locked edge keeps kNone on both sides, which the flip code reads as a border.
            if (lockedEdges.count(EdgeKey(a, b))) continue;
            refs.push_back({std::min(a, b), std::max(a, b), uint32_t(t), k});
        }
    }
    // Ties are broken by triangle and edge number, so the order does not depend on how the sort
    // treats equal keys.
    std::sort(refs.begin(), refs.end(), [](const DirEdgeRef& x, const DirEdgeRef& y) {
        if (x.minVert != y.minVert) return x.minVert < y.minVert;
        if (x.maxVert != y.maxVert) return x.maxVert < y.maxVert;
        return x.tri != y.tri ? x.tri < y.tri : x.edge < y.edge;
    });
    for (size_t g = 0; g < refs.size();) {
        size_t e = g + 1;
        while (e < refs.size() && refs[e].minVert == refs[g].minVert &&
               refs[e].maxVert == refs[g].maxVert)
            ++e;
        // Two entries make a proper shared edge. One is a border, and three or more have no clear
        // pairing; both stay unlinked.
        if (e - g == 2) {
            const DirEdgeRef &a = refs[g], &b = refs[g + 1];
            tris[a.tri].adj[a.edge] = b.tri;
            tris[a.tri].adjEdge[a.edge] = b.edge;
            tris[b.tri].adj[b.edge] = a.tri;
            tris[b.tri].adjEdge[b.edge] = a.edge;
        }
        g = e;
    }
}

// Flips shared edges whose opposite angles are too wide, in up to eight passes, and stops early
// after a pass without a flip. Links and valences are updated on the spot, so later flips in the
// same pass see the new mesh. Returns whether anything changed.
bool LawsonFlipScaffold(std::vector<ScaffoldTri>& tris, const Layout& uv,
                        const std::vector<uint8_t>& protectedMask, double areaScale) {
    if (tris.size() < 2) return false;
    std::vector<uint32_t> valence(uv.size(), 0);
    for (const auto& t : tris)
        for (uint32_t v : t.verts)
            if (v < uv.size()) ++valence[v];
    const double eps = std::max(areaScale * 1e-12, 1e-18);
    auto isProtected = [&](uint32_t v) { return v < protectedMask.size() && protectedMask[v] != 0; };
    auto val = [&](uint32_t v) { return v < valence.size() ? valence[v] : 0u; };
    bool any = false;
    for (int pass = 0; pass < 8; ++pass) {
        bool flipped = false;
        for (uint32_t i = 0; i < tris.size(); ++i) {
            for (int j = 0; j < 3; ++j) {
                ScaffoldTri& ti = tris[i];
                const uint32_t e = ti.adj[j];
                // A pair is handled from its lower-numbered triangle, so it is not examined twice
                // in a row from both sides.
                if (e == kNone || e <= i || e >= tris.size()) continue;
                ScaffoldTri& te = tris[e];
                const int g = ti.adjEdge[j];
                const uint32_t l = ti.verts[j], h = ti.verts[(j + 1) % 3], mv = ti.verts[(j + 2) % 3];
                // Two triangles of equal winding run along their shared edge in opposite
                // directions; a pair that does not is left alone.
                if (te.verts[g] != h || te.verts[(g + 1) % 3] != l) continue;
                const uint32_t o = te.verts[(g + 2) % 3];
                if (mv == o || h == l) continue;
                // A flip takes one triangle away from both ends of the old edge. A protected
                // vertex therefore needs four to keep the three that can still surround it.
                if (isProtected(l) && val(l) < 4) continue;
                if (isProtected(h) && val(h) < 4) continue;
                if (l >= uv.size() || h >= uv.size() || mv >= uv.size() || o >= uv.size()) continue;
                const Eigen::Vector2d &L = uv[l], &Hh = uv[h], &M = uv[mv], &O = uv[o];
                // Ai and Ae are the present triangles, F1 and F2 the two after the flip, each as
                // twice its area. All four positive means the quad is strictly convex and the flip
                // turns nothing over.
                const double Ai = Cross2(Hh - L, M - L), Ae = Cross2(L - Hh, O - Hh);
                const double F1 = Cross2(Hh - O, M - O), F2 = Cross2(L - M, O - M);
                if (!(Ai > eps && Ae > eps && F1 > eps && F2 > eps)) continue;
                // Cotangents of the angles facing the shared edge. Their sum is negative when the
                // angles exceed 180 degrees together, which breaks the Delaunay rule. Two angles
                // of 120 degrees give about -1.15 and flip; a square gives 0 and stays, and the
                // small margin keeps such ties from flipping back and forth.
                const double cotM = (Hh - M).dot(L - M) / Ai;
                const double cotO = (L - O).dot(Hh - O) / Ae;
                if (!(cotM + cotO < -1e-4)) continue;
                // Triangles that share a second edge would end up linked to themselves after a
                // flip.
                if (ti.adj[(j + 1) % 3] == e || ti.adj[(j + 2) % 3] == e ||
                    te.adj[(g + 1) % 3] == i || te.adj[(g + 2) % 3] == i)
                    continue;
                // The four outer links are read before either triangle is overwritten; the new
                // ones are built from these copies.
                const uint32_t Ro = te.adj[(g + 2) % 3], Rl = te.adj[(g + 1) % 3];
                const uint8_t ro = te.adjEdge[(g + 2) % 3], rl = te.adjEdge[(g + 1) % 3];
                const uint32_t Sh = ti.adj[(j + 1) % 3], Sm = ti.adj[(j + 2) % 3];
                const uint8_t sh = ti.adjEdge[(j + 1) % 3], sm = ti.adjEdge[(j + 2) % 3];
                // The new shared edge runs between mv and o and is edge 2 in both triangles. Edge
                // 0 and edge 1 are the outer sides, in the order the links are listed.
                ti.verts = {o, h, mv};
                ti.adj = {Ro, Sh, e};
                ti.adjEdge = {ro, sh, 2};
                te.verts = {mv, l, o};
                te.adj = {Sm, Rl, i};
                te.adjEdge = {sm, rl, 2};
                // The outer neighbours must point back to the triangle and edge number that now
                // holds their side; a stale link would corrupt the next flip there.
                if (Ro != kNone) {
                    tris[Ro].adj[ro] = i;
                    tris[Ro].adjEdge[ro] = 0;
                }
                if (Sh != kNone) {
                    tris[Sh].adj[sh] = i;
                    tris[Sh].adjEdge[sh] = 1;
                }
                if (Sm != kNone) {
                    tris[Sm].adj[sm] = e;
                    tris[Sm].adjEdge[sm] = 0;
                }
                if (Rl != kNone) {
                    tris[Rl].adj[rl] = e;
                    tris[Rl].adjEdge[rl] = 1;
                }
                // The old edge's ends lose a triangle and the new edge's ends gain one, which
                // keeps the counts exact for the protection test.
                if (l < valence.size() && valence[l] > 0) --valence[l];
                if (h < valence.size() && valence[h] > 0) --valence[h];
                if (mv < valence.size()) ++valence[mv];
                if (o < valence.size()) ++valence[o];
                flipped = true;
            }
        }
        any |= flipped;
        if (!flipped) break;
    }
    return any;
}

// Lays out the vertices, locks the edges, fills the ring between island and circle, then the
// holes. The triangles still need linking afterwards.
void BuildScaffold(uint32_t n, const Layout& islandLayout, const TutteBuildInfo& info,
                   double scaledDiagonal, double scaffoldRadiusScale, size_t boundaryEdgeCount,
                   ScaffoldBuild& out) {
    const size_t m = info.boundaryLoop.size();
    const size_t H = info.holeLoops.size();
    // The ring follows the boundary's vertex count within limits: 10 gives 24 points, 200 gives
    // 96.
    const size_t R = std::clamp<size_t>(m, 24, 96);
    const size_t total = n + H + R;
    out.combined.assign(total, Eigen::Vector2d::Zero());
    for (uint32_t v = 0; v < n && v < islandLayout.size(); ++v) out.combined[v] = islandLayout[v];
    for (size_t j = 0; j < H; ++j)
        out.combined[n + j] = j < info.holeCenters.size() ? info.holeCenters[j] : info.center;
    out.fixedMask.assign(total, 0);
    out.protectedMask.assign(total, 0);
    const double r = std::max(3.0 * scaledDiagonal, scaffoldRadiusScale * info.radius);
    for (size_t k = 0; k < R; ++k) {
        const double th = 6.283185307179586 * double(k) / double(R) + info.rotation;
        out.combined[n + H + k] = info.center + r * Eigen::Vector2d(std::cos(th), std::sin(th));
        out.fixedMask[n + H + k] = 1;
    }
    // A hole's centre may move with the island, but flips must not strip it of its surrounding
    // triangles.
    for (size_t j = 0; j < H; ++j) out.protectedMask[n + j] = 1;

    out.lockedEdges.clear();
    out.lockedEdges.reserve(boundaryEdgeCount + R + m + 16);
    for (size_t i = 0; i < m; ++i)
        out.lockedEdges.insert(EdgeKey(info.boundaryLoop[i], info.boundaryLoop[(i + 1) % m]));
    for (const auto& L : info.holeLoops)
        for (size_t i = 0; i < L.size(); ++i) out.lockedEdges.insert(EdgeKey(L[i], L[(i + 1) % L.size()]));
    for (size_t k = 0; k < R; ++k)
        out.lockedEdges.insert(EdgeKey(uint32_t(n + H + k), uint32_t(n + H + (k + 1) % R)));

    out.tris.clear();
    out.tris.reserve(R + m + 16 * H);
    const Layout& P = out.combined;
    auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
        ScaffoldTri t;
        t.verts = {a, b, c};
        out.tris.push_back(t);
    };
    auto outerV = [&](size_t x) { return info.boundaryLoop[x % m]; };
    auto ringV = [&](size_t x) { return uint32_t(n + H + x % R); };
    if (m > 0) {
        size_t i = 0, k = 0;
        // Walks boundary and ring together like a zip, adding one triangle per step from whichever
        // side reaches its next point first.
        while (i < m || k < R) {
            bool outerStep;
            if (i < m && k < R) {
                // The closing step ends at parameter 1, because index i + 1 would wrap round to
                // the start of the loop.
                const double t = (i + 1 == m) ? 1.0 : info.boundaryParams[i + 1];
                const double s = double(k + 1) / double(R);
                // With 24 ring points and the next boundary vertex at 0.25, the ring advances five
                // times, up to 5/24. At 6/24 the values tie and the boundary steps.
                outerStep = s >= t;
            } else {
                outerStep = k == R;
            }
            if (outerStep) {
                const uint32_t Pv = outerV(i), Qv = outerV(i + 1), Cv = ringV(k);
                // The triangle is emitted in whichever winding has positive area; one with zero
                // area is dropped, while the walk still goes on.
                if (Orient(P[Qv], P[Pv], P[Cv]) > 0) emit(Qv, Pv, Cv);
                else if (Orient(P[Pv], P[Qv], P[Cv]) > 0) emit(Pv, Qv, Cv);
                ++i;
            } else {
                const uint32_t Ov = outerV(i), C1 = ringV(k), C2 = ringV(k + 1);
                if (Orient(P[Ov], P[C1], P[C2]) > 0) emit(Ov, C1, C2);
                else if (Orient(P[C1], P[Ov], P[C2]) > 0) emit(C1, Ov, C2);
                ++k;
            }
        }
    }

    for (size_t j = 0; j < H; ++j) {
        const auto& L = info.holeLoops[j];
        const size_t s = L.size();
        if (s < 3) continue;
        const uint32_t c = uint32_t(n + j);
        Eigen::Vector2d lo(1e300, 1e300), hi(-1e300, -1e300);
        for (uint32_t v : L) {
            lo = lo.cwiseMin(P[v]);
            hi = hi.cwiseMax(P[v]);
        }
        double A = (hi.x() - lo.x()) * (hi.y() - lo.y());
        if (!(A > 1e-18)) A = 1e-18;
        const double eps = A * 1e-12;
        bool fan = true;
        for (size_t rr = 0; rr < s && fan; ++rr) {
            // A fan works if the centre sees all loop edges from the same side. The test matches
            // the winding emitted below, so the hole loop has to run clockwise around its centre.
            const Eigen::Vector2d &a = P[L[rr]], &b = P[L[(rr + 1) % s]], &cc = P[c];
            fan = (b.x() - cc.x()) * (a.y() - cc.y()) - (b.y() - cc.y()) * (a.x() - cc.x()) > eps;
        }
        if (fan) {
            for (size_t rr = 0; rr < s; ++rr) emit(c, L[(rr + 1) % s], L[rr]);
            continue;
        }
        // The centre is used by no triangle in this case, so it is pinned in place.
        out.fixedMask[c] = 1;
        // Ear clipping rescans the polygon for each ear and grows steeply with its size, so a very
        // long loop is left unfilled.
        if (s > 2048) continue;
        std::vector<uint32_t> poly(L.rbegin(), L.rend());
        double shoe = 0.0;
        for (size_t rr = 0; rr < poly.size(); ++rr) {
            const Eigen::Vector2d &a = P[poly[rr]], &b = P[poly[(rr + 1) % poly.size()]];
            shoe += a.x() * b.y() - b.x() * a.y();
        }
        // Ears are recognised by a left turn, which needs a counter-clockwise polygon whichever
        // way the loop came in.
        if (shoe < 0.0) std::reverse(poly.begin(), poly.end());
        const double eps2 = A * 1e-15;
        while (poly.size() >= 3) {
            const size_t q = poly.size();
            bool clipped = false;
            for (size_t w = 0; w < q; ++w) {
                const uint32_t pv = poly[(w + q - 1) % q], cv = poly[w], nv = poly[(w + 1) % q];
                if (!(Orient(P[pv], P[cv], P[nv]) > eps2)) continue;
                bool ear = true;
                for (size_t z = 0; z < q && ear; ++z) {
                    const uint32_t pz = poly[z];
                    if (pz == pv || pz == cv || pz == nv) continue;
                    // Another vertex inside the ear or on its rim, within the tolerance, blocks
                    // it, as cutting there would cover part of the remaining polygon.
                    if (Orient(P[pv], P[cv], P[pz]) >= -eps2 && Orient(P[cv], P[nv], P[pz]) >= -eps2 &&
                        Orient(P[nv], P[pv], P[pz]) >= -eps2)
                        ear = false;
                }
                if (!ear) continue;
                emit(pv, cv, nv);
                // The scan restarts after a cut, since the neighbours' angles have changed. A
                // polygon of five corners yields three triangles and stops at two left.
                poly.erase(poly.begin() + long(w));
                clipped = true;
                break;
            }
            // Without an ear the polygon would not shrink and the loop would not end; the rest of
            // the hole stays open.
            if (!clipped) break;
        }
    }
}

}  // namespace BijectiveUntangler::detail
