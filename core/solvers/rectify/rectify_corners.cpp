/*
 * Measures one island in 3D and UV and cuts its outer boundary into the four sides of a rectangle.
 * The geometry pass fills per-wedge and per-triangle tables that corner choice and layout both
 * read. Each position of the boundary cycle then gets a corner score, four positions are picked
 * jointly, and the pick is rotated to suit the current UV directions. Two kinds of index are in
 * use: island-local wedges, and positions in the cycle that lead to them. The cycle has to be
 * counter-clockwise before scoring, because the sign of the UV turn and the side labels depend on
 * it.
 */
#include "core/solvers/rectify/rectify_corners.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv::rectify {

namespace {

constexpr double kPi = 3.14159265358979323846;

// NaN fails the comparison just as infinities do, so both become 0.
inline double FiniteOr0(double x) { return std::fabs(x) <= std::numeric_limits<double>::max() ? x : 0.0; }

inline Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double Dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Norm(const Vec3d& a) { return std::sqrt(Dot(a, a)); }
inline double Dist(const Vec3d& a, const Vec3d& b) { return Norm(Sub(a, b)); }

// Cotangent of the angle between two edges leaving one corner, clamped so
// that obtuse or needle triangles keep a positive, bounded weight.
double ClampedCot(const Vec3d& e1, const Vec3d& e2) {
    const double c = Norm(Cross(e1, e2));
    // A cross product this small means a collapsed or straight corner, where the division would
    // blow up; it gets a middling weight instead.
    if (c <= 1e-9) return 0.5;
    // Dot over cross length is cos / sin. A 60 degree corner gives about 0.577, a right angle
    // gives 0 and is raised to 0.05, and an obtuse one is negative and also ends at 0.05.
    return std::clamp(Dot(e1, e2) / c, 0.05, 10.0);
}

// Length along the cycle from position a to position b (forward).
inline double ArcLen(const std::vector<double>& arc, double perimeter, uint32_t a, uint32_t b) {
    // When b lies before a, the path runs through the end of the cycle: with perimeter 10, arc[a]
    // = 8 and arc[b] = 1 the result is 3. Equal positions give 0, not the full perimeter.
    return b >= a ? arc[b] - arc[a] : arc[b] + perimeter - arc[a];
}

}  // namespace

IslandGeometry ComputeIslandGeometry(const SharedMesh& mesh, const ValidatedMeshPolys& layout,
                                     const RectifyTopology& topo, const TopoIsland& island,
                                     const std::vector<uint32_t>& localOf) {
    IslandGeometry g;
    const size_t n = island.wedges.size();
    g.angleSum.assign(n, 0.0);
    g.valence.assign(n, 0);
    g.minPolySize.assign(n, kNone);
    g.localTris.reserve(2 * island.polys.size());
    g.quads.reserve(island.polys.size());
    g.pos.resize(n);
    g.startU.resize(n);
    g.startV.resize(n);
    double su = 0.0, sv = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const TopoWedge& w = topo.wedges[island.wedges[i]];
        g.pos[i] = GetVert3D(mesh, w.vertex);
        // One NaN UV would otherwise spoil the centroid, the area and every sum built on them.
        g.startU[i] = FiniteOr0(static_cast<double>(w.u));
        g.startV[i] = FiniteOr0(static_cast<double>(w.v));
        su += g.startU[i];
        sv += g.startV[i];
    }
    if (n > 0) {
        g.centroidU = su / static_cast<double>(n);
        g.centroidV = sv / static_cast<double>(n);
    }

    std::vector<uint32_t> loc;
    for (uint32_t p : island.polys) {
        if (p >= layout.cornerCount.size()) continue;
        const uint32_t c = layout.cornerCount[p];
        if (c < 3) continue;
        // One polygon with another corner count clears this for good, which rules out the grid
        // layout.
        g.allQuads = g.allQuads && c == 4;
        const uint32_t first = static_cast<uint32_t>(layout.firstLoop[p]);
        loc.clear();
        bool dropped = false;
        for (uint32_t k = 0; k < c; ++k) {
            const uint32_t l = first + k;
            const uint32_t w = l < topo.loopWedge.size() ? topo.loopWedge[l] : kNone;
            const uint32_t li = (w != kNone && w < localOf.size()) ? localOf[w] : kNone;
            // A polygon with a corner outside the island adds no triangles, quad or angles, since
            // its list of local indices would be incomplete.
            if (li == kNone) {
                dropped = true;
                break;
            }
            g.valence[li] += 1;
            g.minPolySize[li] = std::min(g.minPolySize[li], c);
            loc.push_back(li);
        }
        if (dropped) continue;
        if (c == 4) g.quads.push_back({loc[0], loc[1], loc[2], loc[3]});
        for (uint32_t k = 0; k < c; ++k) {
            const uint32_t cur = loc[k];
            const Vec3d e1 = Sub(g.pos[loc[(k + c - 1) % c]], g.pos[cur]);
            const Vec3d e2 = Sub(g.pos[loc[(k + 1) % c]], g.pos[cur]);
            const double n1 = Norm(e1), n2 = Norm(e2);
            // An edge of no length has no direction, so such a corner adds nothing to the angle
            // sum. The clamp below keeps rounding from handing acos a value just past 1, which
            // would return NaN.
            if (n1 > 1e-9 && n2 > 1e-9) {
                g.angleSum[cur] += std::acos(std::clamp(Dot(e1, e2) / (n1 * n2), -1.0, 1.0));
            }
        }
        // Fan around the first corner: a quad 0, 1, 2, 3 becomes (0, 1, 2) and (0, 2, 3). The
        // three cotangents are stored per corner; the layout uses each as the weight of the
        // opposite edge.
        for (uint32_t i = 1; i + 1 < c; ++i) {
            const uint32_t a = loc[0], b = loc[i], d = loc[i + 1];
            LocalTri t;
            t.corner0 = a;
            t.corner1 = b;
            t.corner2 = d;
            t.cot0 = ClampedCot(Sub(g.pos[b], g.pos[a]), Sub(g.pos[d], g.pos[a]));
            t.cot1 = ClampedCot(Sub(g.pos[d], g.pos[b]), Sub(g.pos[a], g.pos[b]));
            t.cot2 = ClampedCot(Sub(g.pos[a], g.pos[d]), Sub(g.pos[b], g.pos[d]));
            g.localTris.push_back(t);
            const double bu = g.startU[b] - g.startU[a], bv = g.startV[b] - g.startV[a];
            const double du = g.startU[d] - g.startU[a], dv = g.startV[d] - g.startV[a];
            // The absolute value is taken per triangle, so mirrored triangles add to the area
            // instead of cancelling others.
            g.uvArea += 0.5 * std::fabs(bu * dv - bv * du);
        }
    }
    return g;
}

double CyclePerimeter(const IslandGeometry& g, const std::vector<uint32_t>& cycle) {
    const size_t m = cycle.size();
    double sum = 0.0;
    for (size_t k = 0; k < m; ++k) sum += Dist(g.pos[cycle[k]], g.pos[cycle[(k + 1) % m]]);
    return sum;
}

// Uses the shoelace sum over the starting UVs. A cycle with zero signed area keeps its order.
void OrientCycleCounterClockwise(const IslandGeometry& g, std::vector<uint32_t>& cycle) {
    const size_t m = cycle.size();
    double area = 0.0;
    for (size_t k = 0; k < m; ++k) {
        const uint32_t a = cycle[k], b = cycle[(k + 1) % m];
        area += g.startU[a] * g.startV[b] - g.startV[a] * g.startU[b];
    }
    if (0.5 * area < 0.0) std::reverse(cycle.begin(), cycle.end());
}

// Adds up four hints per position: the angle the surface fills there, the turn of the boundary in
// 3D, its turn in UV, and a bonus for wedges with few polygons. A square corner of a flat quad
// grid with matching UVs gets 1.15 + 0.75 + 0.75 + 1.6 = 4.25; a point on a straight edge of that
// grid gets 0.
std::vector<double> ScoreBoundaryCorners(const IslandGeometry& g, const std::vector<uint32_t>& cycle) {
    const size_t m = cycle.size();
    std::vector<double> score(m, 0.0);
    for (size_t k = 0; k < m; ++k) {
        const uint32_t w = cycle[k];
        const uint32_t p = cycle[(k + m - 1) % m];
        const uint32_t q = cycle[(k + 1) % m];
        // An angle sum of 90 degrees gives 1, 180 gives 0 and 270 gives -1, which is held at -0.5
        // so that one deep notch cannot outweigh the rest.
        const double s = std::clamp((kPi - g.angleSum[w]) / (kPi / 2.0), -0.5, 1.8);

        double t3 = 0.0;
        const Vec3d ein = Sub(g.pos[w], g.pos[p]);
        const Vec3d eout = Sub(g.pos[q], g.pos[w]);
        const double nin = Norm(ein), nout = Norm(eout);
        if (nin > 1e-8 && nout > 1e-8) {
            // This turn has no sign: outward and inward bends of 90 degrees both give 1. Telling
            // them apart is left to the other terms.
            t3 = std::acos(std::clamp(Dot(ein, eout) / (nin * nout), -1.0, 1.0)) / (kPi / 2.0);
        }

        // UV differences are taken in single precision, as the wedge UVs are
        // stored, and widened afterwards.
        double aQ = 0.0;
        const float wu = static_cast<float>(g.startU[w]), wv = static_cast<float>(g.startV[w]);
        const double dinU = static_cast<double>(wu - static_cast<float>(g.startU[p]));
        const double dinV = static_cast<double>(wv - static_cast<float>(g.startV[p]));
        const double doutU = static_cast<double>(static_cast<float>(g.startU[q]) - wu);
        const double doutV = static_cast<double>(static_cast<float>(g.startV[q]) - wv);
        const double lin = std::sqrt(dinU * dinU + dinV * dinV);
        const double lout = std::sqrt(doutU * doutU + doutV * doutV);
        if (lin > 1e-8 && lout > 1e-8) {
            const double au = dinU / lin, av = dinV / lin, bu = doutU / lout, bv = doutV / lout;
            const double tuv = std::acos(std::clamp(au * bu + av * bv, -1.0, 1.0)) / (kPi / 2.0);
            const double cross = au * bv - av * bu;
            // On a counter-clockwise cycle a positive cross product is a left turn, that is, an
            // outward corner. Clear right turns keep a quarter of the weight; the -0.05 margin
            // lets nearly straight points count in full.
            aQ = (cross >= -0.05 ? 0.75 : 0.1875) * tuv;
        }

        double bonus = 0.0;
        if (g.valence[w] == 1) {
            // A wedge used by one polygon of four or more corners is a natural grid corner. A lone
            // triangle must also be sharp enough: s > 0.65 means an angle sum below 121.5 degrees.
            if (g.minPolySize[w] != kNone && g.minPolySize[w] > 3) bonus = 1.6;
            else if (s > 0.65) bonus = 1.0;
        } else if (g.valence[w] == 2 && g.minPolySize[w] == 3) {
            // Two triangles can be one quad corner split by its diagonal; s > 0.7 asks for less
            // than 117 degrees in total.
            if (s > 0.7) bonus = 0.85;
        }
        score[k] = 1.15 * s + 0.75 * t3 + aQ + bonus;
    }
    return score;
}

// Tries every ascending set of four candidates and keeps the best total of corner scores, side
// balance and edge counts. Choosing jointly lets a weaker corner win when it makes opposite sides
// match. If every set is rejected, the quarter points of the cycle are returned, for example 0, 2,
// 5, 7 for m = 10.
std::array<uint32_t, 4> ChooseRectangleCorners(const std::vector<double>& score,
                                               const std::vector<double>& arc, double perimeter) {
    const uint32_t m = static_cast<uint32_t>(score.size());
    if (m == 4) return {0, 1, 2, 3};
    const std::array<uint32_t, 4> fallback{0, m / 4, m / 2, (3 * m) / 4};
    if (m < 4) return fallback;

    std::vector<uint32_t> ranked(m);
    std::iota(ranked.begin(), ranked.end(), 0u);
    // The stable sort keeps equal scores in cycle order, so the same input gives the same
    // candidates.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](uint32_t a, uint32_t b) { return score[a] > score[b]; });
    std::vector<uint32_t> cand(ranked.begin(), ranked.begin() + std::min<uint32_t>(m, 24));
    const uint32_t K = std::min<uint32_t>(m, 12);
    // Evenly spaced positions join the best scores so that a smooth boundary, or one whose high
    // scores are crowded together, still offers balanced sets. The list holds at most 24 + 12 = 36
    // entries, which bounds the search at 58905 sets.
    for (uint32_t j = 0; j < K; ++j) {
        const uint32_t pos = static_cast<uint32_t>((static_cast<uint64_t>(j) * m) / K);
        if (std::find(cand.begin(), cand.end(), pos) == cand.end()) cand.push_back(pos);
    }
    // Ascending order makes a < b < c < d follow the cycle; the unsigned subtractions of the edge
    // counts below rely on it.
    std::sort(cand.begin(), cand.end());
    const size_t C = cand.size();
    if (C < 4) return fallback;

    double best = -1e30;
    bool found = false;
    std::array<uint32_t, 4> bestSet = fallback;
    for (size_t ia = 0; ia < C; ++ia) {
        const uint32_t a = cand[ia];
        for (size_t ib = ia + 1; ib < C; ++ib) {
            const uint32_t b = cand[ib];
            for (size_t ic = ib + 1; ic < C; ++ic) {
                const uint32_t c = cand[ic];
                for (size_t id = ic + 1; id < C; ++id) {
                    const uint32_t d = cand[id];
                    const double s0 = ArcLen(arc, perimeter, a, b);
                    const double s1 = ArcLen(arc, perimeter, b, c);
                    const double s2 = ArcLen(arc, perimeter, c, d);
                    const double s3 = ArcLen(arc, perimeter, d, a);
                    const double h = std::max(s0, s2), vert = std::max(s1, s3);
                    // Rejects sets where both sides of an opposite pair have next to no length; it
                    // also protects the divisions that follow.
                    if (!(h > 1e-8 && vert > 1e-8)) continue;
                    // Relative mismatch of opposite sides, 0 to 1 for each pair: lengths 4 and 3
                    // add 0.25.
                    const double lB = std::fabs(s1 - s3) / vert + std::fabs(s0 - s2) / h;
                    // Numbers of boundary edges per side; the last side wraps, so with m = 10, d =
                    // 8 and a = 1 it has 3.
                    const double k0 = b - a, k1 = c - b, k2 = d - c, k3 = a + m - d;
                    const double lC = std::fabs(k0 - k2) / std::max(k0, k2) + std::fabs(k1 - k3) / std::max(k1, k3);
                    const bool eq02 = k0 == k2, eq13 = k1 == k3;
                    // Equal edge counts on opposite sides are what the exact grid layout needs, so
                    // a full match is rewarded strongly.
                    const double countBonus = (eq02 && eq13) ? 2.5 : (eq02 || eq13) ? 1.25 : 0.0;
                    const double f = std::min(h, vert) / perimeter;
                    const double penalty = f < 0.005 ? 2.0 : 0.0;
                    const double objective = score[a] + score[b] + score[c] + score[d] + countBonus - 3.8 * lB -
                                             2.2 * lC - penalty;
                    // A strict comparison, so the first of several equal sets wins.
                    if (objective > best) {
                        best = objective;
                        bestSet = {a, b, c, d};
                        found = true;
                    }
                }
            }
        }
    }
    return found ? bestSet : fallback;
}

CornerChoice ChooseCornersAndSides(const IslandGeometry& g, const std::vector<uint32_t>& cycle) {
    CornerChoice out;
    const uint32_t m = static_cast<uint32_t>(cycle.size());
    out.arc.assign(m + 1, 0.0);
    for (uint32_t k = 1; k <= m; ++k) {
        // The floor makes the table strictly increasing even where neighbouring wedges share a 3D
        // position. The step k = m returns to the first wedge, so the last entry is the perimeter.
        out.arc[k] = out.arc[k - 1] + std::max(1e-7, Dist(g.pos[cycle[k % m]], g.pos[cycle[k - 1]]));
    }
    out.perimeter = std::max(out.arc[m], 1e-6);
    out.score = ScoreBoundaryCorners(g, cycle);
    const std::array<uint32_t, 4> raw = ChooseRectangleCorners(out.score, out.arc, out.perimeter);

    // Labelling: the rotation whose sides agree best with the current UV
    // directions, weighted by 3D length, puts q0 -> q1 at the bottom.
    auto dir = [&](uint32_t qa, uint32_t qb, double& du, double& dv) {
        du = g.startU[cycle[qb]] - g.startU[cycle[qa]];
        dv = g.startV[cycle[qb]] - g.startV[cycle[qa]];
        const double len = std::sqrt(du * du + dv * dv);
        // A side collapsed in UV gets a zero direction and so has no say in the rotation.
        if (len <= 1e-8) {
            du = 0.0;
            dv = 0.0;
        } else {
            du /= len;
            dv /= len;
        }
    };
    double best = -1e30;
    int bestR = 0;
    for (int r = 0; r < 4; ++r) {
        const uint32_t q0 = raw[r], q1 = raw[(r + 1) % 4], q2 = raw[(r + 2) % 4], q3 = raw[(r + 3) % 4];
        const double s0 = ArcLen(out.arc, out.perimeter, q0, q1);
        const double s1 = ArcLen(out.arc, out.perimeter, q1, q2);
        const double s2 = ArcLen(out.arc, out.perimeter, q2, q3);
        const double s3 = ArcLen(out.arc, out.perimeter, q3, q0);
        double u01, v01, u12, v12, u32, v32, u03, v03;
        dir(q0, q1, u01, v01);
        dir(q1, q2, u12, v12);
        dir(q3, q2, u32, v32);
        dir(q0, q3, u03, v03);
        // Bottom and top are compared with +u, right and left with +v. An upright 4 by 2 rectangle
        // gives 4 + 2 + 4 + 2 = 12 when labelled to match, 0 after a quarter turn and -12 after a
        // half turn.
        const double agreement = s0 * u01 + s1 * v12 + s2 * u32 + s3 * v03;
        if (agreement > best) {
            best = agreement;
            bestR = r;
        }
    }
    for (int i = 0; i < 4; ++i) out.corners[i] = raw[(bestR + i) % 4];

    for (int s = 0; s < 4; ++s) {
        const uint32_t from = out.corners[s], to = out.corners[(s + 1) % 4];
        RectSide& side = out.sides[s];
        // Each corner is stored twice, as the last wedge of one side and the first of the next.
        side.wedges.push_back(cycle[from]);
        side.params.push_back(0.0);
        // With equal ends the walk below would go round the whole cycle before it stopped.
        if (from == to) {
            side.length = 1e-6;
            continue;
        }
        double total = 0.0;
        uint32_t prev = from;
        for (uint32_t h = (from + 1) % m;; h = (h + 1) % m) {
            total += std::max(1e-7, Dist(g.pos[cycle[h]], g.pos[cycle[prev]]));
            side.wedges.push_back(cycle[h]);
            side.params.push_back(total);
            prev = h;
            if (h == to) break;
        }
        if (total > 1e-12) {
            // Lengths become fractions of the side: steps of 1, 1 and 2 give 0, 0.25, 0.5 and 1.
            for (double& t : side.params) t /= total;
        }
        side.length = total > 1e-6 ? total : 1e-6;
    }
    return out;
}

}  // namespace vesk_uv::rectify
