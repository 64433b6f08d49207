// An island that falls apart into edge-connected pieces (touching at single
// vertices or not at all) is untangled piece by piece and the pieces are laid
// out next to each other. The result is taken only when every piece came out
// clean and the pieces do not overlap.

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/mesh/union_find.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

namespace {

// Splits an island into pieces joined across shared edges, untangles each one alone and assembles
// them again in one layout. The largest piece is placed first. A later piece either swings about
// the single vertex it shares with earlier ones, or goes to the right of everything placed so far.
// Local vertex numbers exist for one piece at a time, while the global layout, its border edges
// and its bounds grow from piece to piece.
Eigen::Vector2d Rotate(const Eigen::Vector2d& p, double th) {
    const double c = std::cos(th), s = std::sin(th);
    return {p.x() * c - p.y() * s, p.x() * s + p.y() * c};
}

}  // namespace

// All work goes into a separate layout that is swapped into uv at the very end, so each false
// return leaves uv as it was.
bool TrySolveMultiComponentUntangle(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                                    const Tris& tri0, const Tris& tri1, const Tris& tri2,
                                    const Edges& boundaryEdges, Layout& uv,
                                    const UntangleConfig& config, const ScaledRestData& rest) {
    const size_t T = tri0.size();
    if (T < 2 || uv.size() != n) return false;

    // Quick way out for the common connected island. Two pieces meeting at a vertex give it two
    // outgoing border edges, so when each border vertex has one edge in and one out, and shared
    // vertices join all triangles, there is nothing to split.
    if (!boundaryEdges.empty()) {
        std::vector<uint32_t> outDeg(n, 0), inDeg(n, 0);
        bool clean = true;
        for (const auto& e : boundaryEdges) {
            if (e.first >= n || e.second >= n) continue;
            if (++outDeg[e.first] > 1 || ++inDeg[e.second] > 1) {
                clean = false;
                break;
            }
        }
        // An open chain fails here at its first vertex, which has an edge out but none in.
        if (clean)
            for (const auto& e : boundaryEdges)
                if (e.first < n && (outDeg[e.first] != 1 || inDeg[e.first] != 1)) clean = false;
        if (clean) {
            std::vector<uint32_t> parent = vesk_uv::SingletonSets(n);
            std::vector<uint8_t> used(n, 0);
            for (size_t t = 0; t < T; ++t) {
                const uint32_t a = tri0[t], b = tri1[t], c = tri2[t];
                if (a >= n || b >= n || c >= n) continue;
                used[a] = used[b] = used[c] = 1;
                vesk_uv::JoinSets(parent, a, b);
                vesk_uv::JoinSets(parent, b, c);
            }
            uint32_t root = kNone;
            bool one = true;
            for (uint32_t v = 0; v < n && one; ++v) {
                if (!used[v]) continue;
                const uint32_t r = vesk_uv::FindSetRoot(parent, v);
                if (root == kNone) root = r;
                else one = r == root;
            }
            if (one) return false;
        }
    }

    // Edge-connected components (an edge links exactly two triangles).
    struct EdgeRec {
        uint64_t key;
        uint32_t tri;
    };
    std::vector<EdgeRec> recs;
    recs.reserve(T * 3);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {tri0[t], tri1[t], tri2[t]};
        for (int k = 0; k < 3; ++k) recs.push_back({EdgeKey(c[k], c[(k + 1) % 3]), uint32_t(t)});
    }
    // Sorting brings the records of one edge together, and the triangle index breaks ties so the
    // order is the same in every run.
    std::sort(recs.begin(), recs.end(), [](const EdgeRec& a, const EdgeRec& b) {
        return a.key != b.key ? a.key < b.key : a.tri < b.tri;
    });
    std::vector<std::vector<uint32_t>> triNbr(T);
    for (size_t g = 0; g < recs.size();) {
        size_t e = g + 1;
        while (e < recs.size() && recs[e].key == recs[g].key) ++e;
        // Only a run of exactly two different triangles makes them neighbours. An edge used by
        // three or more links none of them, so it can separate pieces.
        if (e - g == 2 && recs[g].tri != recs[g + 1].tri) {
            triNbr[recs[g].tri].push_back(recs[g + 1].tri);
            triNbr[recs[g + 1].tri].push_back(recs[g].tri);
        }
        g = e;
    }
    std::vector<std::vector<uint32_t>> comps;
    std::vector<uint8_t> seen(T, 0);
    for (uint32_t s = 0; s < T; ++s) {
        if (seen[s]) continue;
        std::vector<uint32_t> comp;
        std::deque<uint32_t> q{s};
        seen[s] = 1;
        while (!q.empty()) {
            const uint32_t t = q.front();
            q.pop_front();
            comp.push_back(t);
            for (uint32_t o : triNbr[t])
                if (!seen[o]) {
                    // Marked when queued, not when taken out, so a triangle reached from two
                    // neighbours enters the queue once.
                    seen[o] = 1;
                    q.push_back(o);
                }
        }
        comps.push_back(std::move(comp));
    }
    if (comps.size() < 2) return false;
    // The largest piece becomes the fixed one that the others are placed against. Pieces of equal
    // size keep the order in which they were found.
    std::stable_sort(comps.begin(), comps.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });

    // Hinges: a later component may touch the earlier ones at one vertex.
    std::vector<uint32_t> owner(n, kNone), hinge(comps.size(), kNone);
    auto corners = [&](uint32_t t) { return std::array<uint32_t, 3>{tri0[t], tri1[t], tri2[t]}; };
    for (uint32_t t : comps[0])
        for (uint32_t v : corners(t)) owner[v] = 0;
    for (size_t c = 1; c < comps.size(); ++c) {
        uint32_t shared = kNone;
        for (uint32_t t : comps[c])
            for (uint32_t v : corners(t))
                if (owner[v] != kNone && owner[v] < c) {
                    if (shared == kNone) shared = v;
                    else if (shared != v) return false;
                }
        hinge[c] = shared;
        for (uint32_t t : comps[c])
            for (uint32_t v : corners(t))
                if (owner[v] == kNone) owner[v] = uint32_t(c);
    }

    Layout global(n, rest.uvCentroid);
    std::vector<uint8_t> placed(n, 0);
    double maxU = -1e30, minV = 1e30, maxV = -1e30;
    Edges placedEdges;
    // Reset after each piece, because a hinge vertex needs a new local number in every piece that
    // contains it.
    std::vector<uint32_t> toLocal(n, kNone);
    UntangleConfig sub = config;
    // Scale and position are set by the steps below, so the solve of a single piece need not
    // follow the old layout.
    sub.matchExistingLayout = false;
    sub.keepExistingPlacement = false;
    for (size_t c = 0; c < comps.size(); ++c) {
        std::vector<uint32_t> verts;
        for (uint32_t t : comps[c])
            for (uint32_t v : corners(t))
                if (toLocal[v] == kNone) {
                    toLocal[v] = uint32_t(verts.size());
                    verts.push_back(v);
                }
        const uint32_t ln = uint32_t(verts.size());
        std::vector<Eigen::Vector3d> lpos;
        if (positions.size() == n)
            for (uint32_t v : verts) lpos.push_back(positions[v]);
        Layout luv(ln);
        for (uint32_t k = 0; k < ln; ++k) luv[k] = uv[verts[k]];
        Tris l0, l1, l2;
        Edges lb;
        for (uint32_t t : comps[c]) {
            const auto cc = corners(t);
            l0.push_back(toLocal[cc[0]]);
            l1.push_back(toLocal[cc[1]]);
            l2.push_back(toLocal[cc[2]]);
            // An edge inside the piece is added once by each of its triangles, so lb serves as a
            // border only after SanitizeBoundaryEdges has run over it.
            lb.push_back({toLocal[cc[0]], toLocal[cc[1]]});
            lb.push_back({toLocal[cc[1]], toLocal[cc[2]]});
            lb.push_back({toLocal[cc[2]], toLocal[cc[0]]});
        }
        SanitizeBoundaryEdges(lb);
        UntangleAndRelaxScaffold(ln, lpos, l0, l1, l2, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 lb, luv, sub);
        // Scaling each piece to its own rest area gives all pieces the same density before they
        // are put together.
        double area = 0.0;
        for (uint32_t t : comps[c]) area += rest.restArea[t];
        if (area > 1e-16) NormalizeUVLayout(ln, luv, l0, l1, l2, area, Eigen::Vector2d(0, 0), false);
        // A piece that stays folded makes the whole split fail: the caller
        // goes on with its own rungs on the unchanged layout.
        if (!IsCleanLayout(luv, l0, l1, l2, lb)) return false;
        Edges globalEdges;
        for (const auto& e : lb) globalEdges.push_back({verts[e.first], verts[e.second]});

        if (c == 0) {
            for (uint32_t k = 0; k < ln; ++k) global[verts[k]] = luv[k];
            placedEdges = globalEdges;
        } else if (hinge[c] == kNone) {
            Eigen::Vector2d lo(1e300, 1e300), hi(-1e300, -1e300);
            for (const auto& p : luv) {
                lo = lo.cwiseMin(p);
                hi = hi.cwiseMax(p);
            }
            const double w = std::max(hi.x() - lo.x(), 1e-4), h = hi.y() - lo.y();
            // Leaves a gap of 0.15 times the larger side and centres the piece on the height used
            // so far. With maxU = 2 and a piece 2 wide and 1 high starting at x = -1, the shift is
            // 2 + 0.3 + 1 = 3.3, so its left side lands at 2.3.
            const Eigen::Vector2d off(maxU + 0.15 * std::max(h, w) - lo.x(),
                                      0.5 * (minV + maxV) - 0.5 * (lo.y() + hi.y()));
            for (uint32_t k = 0; k < ln; ++k) global[verts[k]] = luv[k] + off;
            placedEdges.insert(placedEdges.end(), globalEdges.begin(), globalEdges.end());
        } else {
            const uint32_t g = hinge[c];
            if (!placed[g]) return false;
            // Sums the right-hand normals of the border edges at the hinge. Around
            // counter-clockwise triangles the right side is the outside, so the sum points into
            // free space: an edge along (1, 0) adds (0, -1).
            Eigen::Vector2d outward = Eigen::Vector2d::Zero();
            for (const auto& e : placedEdges) {
                if (e.first == g) {
                    const Eigen::Vector2d d = global[e.second] - global[g];
                    outward += Eigen::Vector2d(d.y(), -d.x());
                } else if (e.second == g) {
                    const Eigen::Vector2d d = global[g] - global[e.first];
                    outward += Eigen::Vector2d(d.y(), -d.x());
                }
            }
            outward = outward.norm() < 1e-12 ? Eigen::Vector2d(1, 0) : Eigen::Vector2d(outward.normalized());
            const Eigen::Vector2d lg = luv[toLocal[g]];
            Eigen::Vector2d mean = Eigen::Vector2d::Zero();
            for (const auto& p : luv) mean += p;
            mean /= double(ln);
            Eigen::Vector2d cdir = mean - lg;
            cdir = cdir.norm() < 1e-12 ? Eigen::Vector2d(1, 0) : Eigen::Vector2d(cdir.normalized());
            // Turns the direction from the hinge to the piece's mean onto the outward direction:
            // outward at 90 degrees and a mean at 0 degrees give a quarter turn.
            const double beta = std::atan2(outward.y(), outward.x()) - std::atan2(cdir.y(), cdir.x());
            Edges cand = placedEdges;
            cand.insert(cand.end(), globalEdges.begin(), globalEdges.end());
            SanitizeBoundaryEdges(cand);
            // Angles in radians tried around beta, on alternate sides and ever further out, up to
            // about half a turn.
            static const double kOffsets[12] = {0,     0.35,  -0.35, 0.75, -0.75, 1.25,
                                                -1.25, 1.85,  -1.85, 2.5,  -2.5,  3.14159};
            bool done = false;
            for (double off : kOffsets) {
                const double th = beta + off;
                for (uint32_t k = 0; k < ln; ++k)
                    if (verts[k] != g) global[verts[k]] = global[g] + Rotate(luv[k] - lg, th);
                if (!HasBoundarySelfIntersections(global, cand, true)) {
                    // The combined border becomes the obstacle for the next piece, which is tested
                    // against everything placed before it.
                    placedEdges = cand;
                    done = true;
                    break;
                }
            }
            if (!done) return false;
        }
        // The bounds must include this piece before the next one is placed, since a detached piece
        // is positioned from maxU, minV and maxV.
        for (uint32_t v : verts) {
            placed[v] = 1;
            maxU = std::max(maxU, global[v].x());
            minV = std::min(minV, global[v].y());
            maxV = std::max(maxV, global[v].y());
            toLocal[v] = kNone;
        }
    }
    // The assembled layout is brought to the target area as a whole, which keeps the relative
    // sizes of the pieces.
    NormalizeUVLayout(n, global, tri0, tri1, tri2, rest.targetArea, rest.uvCentroid,
                      config.keepExistingPlacement);
    // The whole layout must be clean: every piece counter-clockwise and the
    // pieces' boundaries clear of each other, also after rounding.
    const TriangleAnalysis a = AnalyzeTriangles(global, tri0, tri1, tri2);
    if (a.negativeCount + a.degenerateCount != 0 || !IsFinite(a.absArea) || !(a.absArea > 1e-12))
        return false;
    for (const auto& p : global)
        if (!IsFinite(p)) return false;
    Edges allEdges = placedEdges;
    SanitizeBoundaryEdges(allEdges);
    if (HasBoundarySelfIntersections(global, allEdges, true)) return false;
    // Rounding to 32-bit floats can merge close points or turn a thin triangle over, so a layout
    // that passed in doubles is tested once more in rounded form.
    Layout rounded;
    uint32_t fc = 0;
    bool fb = true;
    EvaluateFloat32Layout(n, global, tri0, tri1, tri2, allEdges, rounded, fc, fb);
    if (fc != 0 || fb) return false;
    uv.swap(global);
    return true;
}

}  // namespace BijectiveUntangler::detail
