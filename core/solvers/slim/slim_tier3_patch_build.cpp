// Construction of one patch scaffold: local numbering, reference frames from
// the 3D triangles, hole fans, two elliptic rings around the patch, a
// harmonic fold-free start with the outer ring held, a similarity fit back
// onto the rim and Lawson flips of the scaffold triangulation.

#include <Eigen/Sparse>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "core/solvers/slim/slim_tier3_patch.h"

namespace slim_tier3 {

namespace {

using UV = std::pair<double, double>;

// Gives twice the signed area, positive when a, b, c run counter-clockwise. The corners (0,0),
// (1,0), (0,1) give 1, and swapping two of them gives -1. The build and the flips rely on this
// sign to tell a folded triangle from a good one.
double Cross2(const UV& a, const UV& b, const UV& c) {
    return (b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first);
}

// Twice the signed area over the sum of squared sides; 0 for a point.
double Quality(const UV& a, const UV& b, const UV& c) {
    auto sq = [](const UV& p, const UV& q) {
        const double du = p.first - q.first, dv = p.second - q.second;
        return du * du + dv * dv;
    };
    const double s = sq(a, b) + sq(b, c) + sq(c, a);
    // The ratio does not depend on scale. It peaks at about 0.289 for an equilateral triangle
    // (0.866 / 3 at side 1), falls towards 0 for slivers and turns negative for a reversed
    // triangle, so taking the smaller of two values judges a pair by its worse member.
    return s > 1e-24 ? Cross2(a, b, c) / s : 0.0;
}

}  // namespace

// Rewrites only the frames behind patchTriCount, so the frames taken from the 3D triangles stay as
// they are. It has to run again after flips, because a flip can give a triangle its first corner
// on the outer ring, or take away its last, and that changes both side and weight.
void SetScaffoldFrames(PatchScaffold& sc, double w) {
    const double eq = sc.eqSide, far = sc.farSide;
    for (size_t t = sc.patchTriCount; t < sc.tris.size(); ++t) {
        const auto& c = sc.tris[t];
        const bool inner = c[0] < sc.ring2Start && c[1] < sc.ring2Start && c[2] < sc.ring2Start;
        const double side = inner ? eq : far;
        const double weight = (inner ? w : 0.25 * w) * sc.meanArea;
        // Inverse of the edge matrix of an equilateral triangle with corners (0,0), (side,0) and
        // (side/2, 0.866 side). A UV triangle of exactly that shape and size then gets a pure
        // rotation as its Jacobian, which is the rest state of the energy.
        sc.frames[t] = {1.0 / side, -0.577350269 / side, 1.154700538 / side, weight};
    }
}

// Works on the scaffold triangles alone. An edge shared with a patch triangle shows up here once,
// not twice, and so cannot be flipped, which keeps the patch connectivity and its outline intact.
// The UVs must be current, as they decide which diagonal is better.
void FlipScaffoldEdges(PatchScaffold& sc, int maxSweeps) {
    struct Rec {
        uint64_t key;
        uint32_t tri, third, from, to;
    };
    const size_t T = sc.tris.size();
    std::vector<Rec> recs;
    std::vector<uint8_t> flipped(T, 0);
    for (int sweep = 0; sweep < maxSweeps; ++sweep) {
        recs.clear();
        for (size_t t = sc.patchTriCount; t < T; ++t) {
            const auto& c = sc.tris[t];
            for (int e = 0; e < 3; ++e) {
                const uint32_t a = c[e], b = c[(e + 1) % 3], o = c[(e + 2) % 3];
                recs.push_back({(uint64_t(std::min(a, b)) << 32) | std::max(a, b), uint32_t(t), o, a, b});
            }
        }
        // Sorting by the undirected key puts the two sides of an edge next to each other. The
        // triangle index breaks ties, so the order of flips, and with it the result, is the same
        // from run to run.
        std::sort(recs.begin(), recs.end(),
                  [](const Rec& x, const Rec& y) { return x.key < y.key || (x.key == y.key && x.tri < y.tri); });
        std::fill(flipped.begin(), flipped.end(), 0);
        bool any = false;
        for (size_t i = 0; i < recs.size();) {
            size_t j = i + 1;
            while (j < recs.size() && recs[j].key == recs[i].key) ++j;
            if (j - i == 2) {
                const Rec& r1 = recs[i];
                const Rec& r2 = recs[i + 1];
                // Once a triangle has been rewritten, its remaining records still describe the old
                // corners, so it sits out the rest of the sweep. The from/to test also demands
                // that the two triangles run along the edge in opposite directions, meaning that
                // they are wound alike.
                if (!flipped[r1.tri] && !flipped[r2.tri] && r1.from == r2.to && r1.to == r2.from) {
                    const uint32_t x = r1.from, y = r1.to, b = r1.third, c = r2.third;
                    // The new edge joins b and c, and at least one of them must be a ring vertex.
                    // Without this a flip could link two patch vertices or hole centres directly,
                    // for instance along an edge the patch already has.
                    if (std::max(b, c) >= sc.ring1Start && b != c) {
                        const UV &px = sc.uv[x], &py = sc.uv[y], &pb = sc.uv[b], &pc = sc.uv[c];
                        // Both new triangles must have positive area, which holds only when the
                        // four points form a convex quad. In a non-convex one the other diagonal
                        // would lie outside and fold a triangle over.
                        if (Cross2(pb, pc, py) > 1e-18 && Cross2(pc, pb, px) > 1e-18) {
                            const double qNew = std::min(Quality(pb, pc, py), Quality(pc, pb, px));
                            const double qOld = std::min(Quality(px, py, pb), Quality(py, px, pc));
                            // With x=(0,0), y=(4,0), b=(2,1), c=(2,-1) the old pair scores 4/26 =
                            // 0.154 and the new one 4/14 = 0.286, so the edge flips. The one
                            // percent margin keeps near ties, such as the two diagonals of a
                            // square, from flipping back and forth.
                            if (qNew > 1.01 * qOld) {
                                sc.tris[r1.tri] = {b, c, y};
                                sc.tris[r2.tri] = {c, b, x};
                                flipped[r1.tri] = flipped[r2.tri] = 1;
                                any = true;
                            }
                        }
                    }
                }
            }
            i = j;
        }
        if (!any) return;
        // Rises once per sweep that changed something. The sparse solvers of the relaxation
        // compare it with the version they were built for and renew their matrix pattern when it
        // differs, so new connectivity without a new version would scatter entries into the wrong
        // slots.
        ++sc.topologyVersion;
    }
}

// Fills sc from scratch; u and v are indexed by wedge, and directedBoundaryKeys must be sorted in
// ascending order because it is searched by bisection. Only Built leaves a complete scaffold. The
// other outcomes return early, with sc filled as far as the build had come.
PatchOutcome BuildPatchScaffold(const std::vector<uint32_t>& patchTris, const PatchSource& src,
                                const std::vector<double>& u, const std::vector<double>& v, double islandScale,
                                const std::vector<uint64_t>& directedBoundaryKeys, PatchBudget& budget,
                                PatchScaffold& sc) {
    sc = PatchScaffold{};
    budget.patchSolves = 0;
    if (patchTris.empty()) return PatchOutcome::Skipped;

    // 1. Local vertices in first-appearance order.
    std::unordered_map<uint32_t, uint32_t> localOf;
    localOf.reserve(patchTris.size() * 2);
    sc.tris.reserve(patchTris.size() * 3 + 64);
    for (uint32_t t : patchTris) {
        const uint32_t w[3] = {src.faceWedge0[t], src.faceWedge1[t], src.faceWedge2[t]};
        std::array<uint32_t, 3> loc{};
        for (int k = 0; k < 3; ++k) {
            // The candidate index is the current length of localWedges, and it is kept only if the
            // wedge is new, so localWedges[localOf[w]] == w holds throughout. Triangles with
            // wedges (7,3,9) and (3,7,5) become (0,1,2) and (1,0,3).
            auto [it, fresh] = localOf.try_emplace(w[k], uint32_t(sc.localWedges.size()));
            if (fresh) sc.localWedges.push_back(w[k]);
            loc[k] = it->second;
        }
        sc.tris.push_back(loc);
    }
    sc.localCount = uint32_t(sc.localWedges.size());
    sc.patchTriCount = uint32_t(patchTris.size());
    if (sc.localCount < 3) return PatchOutcome::Skipped;
    if (sc.localCount > 1536 || sc.patchTriCount > 3072) return PatchOutcome::TooLarge;
    const uint32_t nL = sc.localCount, nT = sc.patchTriCount;

    // 2. UVs and 3D positions.
    sc.uv.resize(nL);
    sc.restPos.resize(nL);
    for (uint32_t i = 0; i < nL; ++i) {
        const uint32_t w = sc.localWedges[i];
        sc.uv[i] = {u[w], v[w]};
        const uint32_t mv = src.wedgeVertex[w];
        // A wedge whose vertex index is out of range is placed at the origin. If two corners of a
        // triangle end up there, the triangle has no usable shape and keeps the degenerate frame
        // of step 3 with its tiny weight.
        if (mv < src.vertexCount)
            sc.restPos[i] = {src.positions[3ull * mv], src.positions[3ull * mv + 1], src.positions[3ull * mv + 2]};
        else
            sc.restPos[i] = {0.0, 0.0, 0.0};
    }
    // This copy is the home position of the patch. The embedding below overwrites sc.uv, so the
    // similarity fit, the rim penalty and the rim snaps all read their targets from here. It
    // covers patch vertices only, not hole centres or rings.
    sc.uvInitial = sc.uv;

    // 3. Reference frames of the patch triangles.
    sc.frames.resize(nT);
    auto sub = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    for (uint32_t t = 0; t < nT; ++t) {
        const auto& c = sc.tris[t];
        const auto e1 = sub(sc.restPos[c[1]], sc.restPos[c[0]]);
        const auto d = sub(sc.restPos[c[2]], sc.restPos[c[0]]);
        const double L = std::sqrt(dot(e1, e1));
        PatchRestT f;  // the degenerate frame {1, 0, 1, 1e-12}
        if (L > 1e-12 && std::isfinite(L)) {
            const double tt = dot(d, e1) / L;
            const std::array<double, 3> perp = {d[0] - tt * e1[0] / L, d[1] - tt * e1[1] / L, d[2] - tt * e1[2] / L};
            const double h = std::sqrt(dot(perp, perp));
            // The triangle is laid flat with corners (0,0), (L,0) and (tt,h), and the frame stores
            // the inverse of its edge matrix plus its area. L=2, tt=0.5, h=1 gives {0.5, -0.25, 1,
            // 1}. Since h is positive the flat triangle is counter-clockwise, which makes positive
            // UV area the unfolded state.
            if (h > 1e-12 && std::isfinite(h)) f = {1.0 / L, -tt / (L * h), 1.0 / h, L * h / 2.0};
        }
        sc.frames[t] = f;
    }

    // 4. Area scaling: the reference triangles take the patch's UV area.
    double sRest = 0.0, sUV = 0.0;
    for (uint32_t t = 0; t < nT; ++t) {
        sRest += sc.frames[t].weight;
        const auto& c = sc.tris[t];
        // The absolute value makes folded triangles add to the area instead of cancelling good
        // ones, so a tangled patch still yields a sensible scale.
        sUV += std::abs(Cross2(sc.uv[c[0]], sc.uv[c[1]], sc.uv[c[2]])) / 2.0;
    }
    double s = 1.0;
    if (sRest > 1e-18) {
        // Lengths must shrink by sqrt(s), so the inverse entries grow by it. A 3D area of 8 over a
        // UV area of 2 gives s=4: the entries double, the weights drop to a quarter and their sum
        // becomes 2. The lower bound on sUV limits s when the UVs have collapsed.
        s = sRest / std::max(sUV, 1e-12 * islandScale);
        const double k = std::sqrt(s);
        for (uint32_t t = 0; t < nT; ++t) {
            sc.frames[t].inv00 *= k;
            sc.frames[t].inv01 *= k;
            sc.frames[t].inv11 *= k;
            sc.frames[t].weight /= s;
        }
    }
    sc.meanArea = sRest / (s * double(nT));

    // 5. Boundary edges, successors and rim vertices.
    struct TriEdge {
        uint64_t key;
        uint32_t from, to;
    };
    std::vector<TriEdge> edges;
    edges.reserve(3ull * nT);
    for (uint32_t t = 0; t < nT; ++t) {
        const auto& c = sc.tris[t];
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = c[e], b = c[(e + 1) % 3];
            edges.push_back({(uint64_t(std::min(a, b)) << 32) | std::max(a, b), a, b});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const TriEdge& x, const TriEdge& y) {
        return x.key < y.key || (x.key == y.key && (x.from < y.from || (x.from == y.from && x.to < y.to)));
    });
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    std::vector<uint32_t> next(nL, kNone), starts;
    sc.rim.assign(nL, 0);
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].key == edges[i].key) ++j;
        // A key that occurs once belongs to one patch triangle, so the edge lies on the outline.
        // Its direction is that of the triangle winding, and following next therefore walks an
        // outer loop counter-clockwise and a hole clockwise wherever the patch is unfolded.
        if (j - i == 1) {
            const uint32_t from = edges[i].from, to = edges[i].to;
            if (next[from] == kNone) starts.push_back(from);
            next[from] = to;
            const uint64_t dk = (uint64_t(sc.localWedges[from]) << 32) | sc.localWedges[to];
            // The key is directed and uses wedge numbers, with the start in the high half. An
            // outline edge that is missing from the list makes both its ends rim vertices, which
            // must return home. The ends of listed edges stay free unless another edge or a pin
            // holds them.
            if (!std::binary_search(directedBoundaryKeys.begin(), directedBoundaryKeys.end(), dk))
                sc.rim[from] = sc.rim[to] = 1;
        }
        i = j;
    }
    // Pinned wedges are held like rim vertices: they end exactly at home.
    if (src.wedgePinned)
        for (uint32_t i = 0; i < nL; ++i)
            if (src.wedgePinned[sc.localWedges[i]]) sc.rim[i] = 1;

    // 6. Loops of at least three vertices.
    std::vector<std::vector<uint32_t>> loops;
    for (uint32_t st : starts) {
        if (next[st] == kNone) continue;
        std::vector<uint32_t> loop;
        uint32_t cur = st;
        while (true) {
            const uint32_t nx = next[cur];
            if (nx == kNone) break;
            // Clearing the successor as it is used puts a vertex into at most one loop and
            // guarantees that the walk ends. Later starts that were already consumed are skipped
            // by the test at the top.
            next[cur] = kNone;
            loop.push_back(cur);
            if (nx == st) break;
            cur = nx;
            if (loop.size() > nL) break;
        }
        if (loop.size() >= 3) loops.push_back(std::move(loop));
    }
    if (loops.empty()) return PatchOutcome::Skipped;

    // 7. Outer loop: the largest counter-clockwise one.
    size_t outer = 0;
    double best = -1e30;
    for (size_t k = 0; k < loops.size(); ++k) {
        double a2 = 0.0;
        const auto& L = loops[k];
        for (size_t i = 0; i < L.size(); ++i) {
            const UV &p = sc.uv[L[i]], &q = sc.uv[L[(i + 1) % L.size()]];
            a2 += p.first * q.second - p.second * q.first;
        }
        // A clockwise loop counts for one percent of its area. An outline with a2 = 2 scores 2 and
        // an equally large hole 0.02, yet if no loop runs counter-clockwise, the largest of the
        // others is still picked.
        const double score = a2 > 0.0 ? a2 : -0.01 * a2;
        if (score > best) {
            best = score;
            outer = k;
        }
    }

    // 8. Centre and radius of the rim (of all local vertices without one).
    std::vector<uint32_t> rimList;
    for (uint32_t i = 0; i < nL; ++i)
        if (sc.rim[i]) rimList.push_back(i);
    {
        const bool useRim = !rimList.empty();
        double cu = 0.0, cv = 0.0;
        const size_t n = useRim ? rimList.size() : nL;
        for (size_t k = 0; k < n; ++k) {
            const UV& p = sc.uv[useRim ? rimList[k] : uint32_t(k)];
            cu += p.first;
            cv += p.second;
        }
        sc.centre = {cu / double(n), cv / double(n)};
        double R = 0.0;
        for (size_t k = 0; k < n; ++k) {
            const UV& p = sc.uv[useRim ? rimList[k] : uint32_t(k)];
            R = std::max(R, std::hypot(p.first - sc.centre.first, p.second - sc.centre.second));
        }
        sc.radius = std::max(1e-4, R);
    }
    const double cu = sc.centre.first, cv = sc.centre.second, R = sc.radius;

    // 9. Hole fans.
    for (size_t k = 0; k < loops.size(); ++k) {
        if (k == outer) continue;
        const auto& L = loops[k];
        double mu = 0.0, mv = 0.0;
        for (uint32_t x : L) {
            mu += sc.uv[x].first;
            mv += sc.uv[x].second;
        }
        const uint32_t centreVertex = uint32_t(sc.uv.size());
        sc.uv.push_back({mu / double(L.size()), mv / double(L.size())});
        // The patch runs along L[i] to L[i+1], so the fan takes that edge backwards to keep one
        // winding throughout. Filling the holes leaves the outer ring as the only border of the
        // scaffold, as the harmonic embedding needs.
        for (size_t i = 0; i < L.size(); ++i) sc.tris.push_back({L[(i + 1) % L.size()], L[i], centreVertex});
    }
    // Vertex numbers form four consecutive ranges: patch vertices below localCount, hole centres
    // up to here, the inner ring up to ring2Start, and the outer ring up to allCount. Range tests
    // in both the build and the relaxation depend on this order of appending.
    sc.ring1Start = uint32_t(sc.uv.size());

    // 10. Axes of the rings.
    double e1u = 1.0, e1v = 0.0, e2u = 0.0, e2v = 1.0, a = R, b = R, phi0 = 0.0;
    const std::vector<uint32_t>& B = loops[outer];
    if (rimList.size() >= 3) {
        double sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (uint32_t i : rimList) {
            const double du = sc.uv[i].first - cu, dv = sc.uv[i].second - cv;
            sxx += du * du;
            syy += dv * dv;
            sxy += du * dv;
        }
        // Principal axis of the rim points. Offsets (1,1), (0,0) and (-1,-1) give sxx = syy = sxy
        // = 2, so the angle is half of atan2(4, 0), or 45 degrees, along the line they lie on.
        const double th = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
        e1u = std::cos(th);
        e1v = std::sin(th);
        e2u = -std::sin(th);
        e2v = std::cos(th);
        double E1 = 1e-6, E2 = 1e-6;
        for (uint32_t i : rimList) {
            const double du = sc.uv[i].first - cu, dv = sc.uv[i].second - cv;
            E1 = std::max(E1, std::abs(e1u * du + e1v * dv));
            E2 = std::max(E2, std::abs(e2u * du + e2v * dv));
        }
        // Neither half-axis may fall below a fifth of the other. A rim with extents 1 and 0.01
        // gets half-axes 1 and 0.2, so the rings around a thin strip do not become needles
        // themselves.
        a = std::max(E1, 0.2 * E2);
        b = std::max(E2, 0.2 * E1);
        const double qu = sc.uv[B[0]].first - cu, qv = sc.uv[B[0]].second - cv;
        // Ring vertex 0 is placed at the ellipse parameter of B[0], because the strip below pairs
        // loop vertex i with ring vertex i. Starting elsewhere would twist the strip around the
        // patch.
        phi0 = std::atan2((e2u * qu + e2v * qv) / std::max(b, 1e-9), (e1u * qu + e1v * qv) / std::max(a, 1e-9));
    }

    // 11. Rings.
    const uint32_t N = uint32_t(B.size());
    // The outer ring is coarser: 40 loop vertices give 16, 100 give 25 and 400 give 48.
    const uint32_t M = std::min(std::max(N / 4, 16u), 48u);
    auto ringPoint = [&](double scale, double phi) {
        return UV{cu + scale * a * std::cos(phi) * e1u + scale * b * std::sin(phi) * e2u,
                  cv + scale * a * std::cos(phi) * e1v + scale * b * std::sin(phi) * e2v};
    };
    const double twoPi = 2.0 * std::numbers::pi;
    for (uint32_t i = 0; i < N; ++i) sc.uv.push_back(ringPoint(1.5, phi0 + twoPi * double(i) / double(N)));
    sc.ring2Start = uint32_t(sc.uv.size());
    for (uint32_t j = 0; j < M; ++j) sc.uv.push_back(ringPoint(4.0, phi0 + twoPi * double(j) / double(M)));
    sc.allCount = uint32_t(sc.uv.size());

    // 12. Strip between the outer loop and the inner ring, zipper to the outer ring.
    const uint32_t I0 = sc.ring1Start, O0 = sc.ring2Start;
    auto Bv = [&](uint32_t i) { return B[i % N]; };
    auto Iv = [&](uint32_t i) { return I0 + i % N; };
    auto Ov = [&](uint32_t k) { return O0 + k % M; };
    for (uint32_t i = 0; i < N; ++i) {
        // Two triangles fill the gap between a loop edge and its ring edge. The loop edge is taken
        // backwards, as in the hole fans, and the modulo in Bv and Iv closes the strip at i = N-1.
        sc.tris.push_back({Bv(i + 1), Bv(i), Iv(i)});
        sc.tris.push_back({Bv(i + 1), Iv(i), Iv(i + 1)});
    }
    {
        uint32_t i = 0, k = 0;
        while (i < N) {
            // Steps along whichever ring has the smaller next angle fraction. With N=20 and M=16
            // the inner ring goes first, since 1/16 is not below 1/20, then the outer one, since
            // 1/16 is below 2/20. At N-1 the fractions tie at 1, so the last outer edge is left to
            // the loop below.
            if (k < M && double(k + 1) / double(M) < double(i + 1) / double(N)) {
                sc.tris.push_back({Iv(i), Ov(k), Ov(k + 1)});
                ++k;
            } else {
                sc.tris.push_back({Iv(i + 1), Iv(i), Ov(k)});
                ++i;
            }
        }
        while (k < M) {
            sc.tris.push_back({Iv(0), Ov(k), Ov(k + 1)});
            ++k;
        }
    }
    // 13.
    if (sc.allCount > 2048 || M == 0) return PatchOutcome::TooLarge;
    // The frames added here get no values yet. SetScaffoldFrames supplies them, and it needs
    // eqSide, farSide and meanArea first.
    sc.frames.resize(sc.tris.size());

    // 14. Harmonic embedding with the outer ring held.
    {
        double lenSum = 0.0;
        for (uint32_t t = 0; t < nT; ++t) {
            const auto& c = sc.tris[t];
            for (int e = 0; e < 3; ++e) {
                const auto d = sub(sc.restPos[c[e]], sc.restPos[c[(e + 1) % 3]]);
                lenSum += std::sqrt(dot(d, d));
            }
        }
        const double lBar = lenSum > 1e-18 ? lenSum / (3.0 * double(nT)) : 1.0;
        const int n = int(sc.ring2Start);
        std::vector<Eigen::Triplet<double, int>> trip;
        trip.reserve(sc.tris.size() * 9 + size_t(n));
        std::vector<double> diag(size_t(n), 0.0), bu(size_t(n), 0.0), bv(size_t(n), 0.0);
        for (const auto& c : sc.tris) {
            for (int e = 0; e < 3; ++e) {
                const uint32_t i = c[e], j = c[(e + 1) % 3];
                const bool iIn = i < sc.ring2Start, jIn = j < sc.ring2Start;
                if (iIn && jIn) {
                    double w = 0.5;
                    if (i < nL && j < nL) {
                        const auto d = sub(sc.restPos[i], sc.restPos[j]);
                        // Short 3D edges pull harder, within limits: at a mean length of 1, an
                        // edge of 0.5 gets weight 2 and one of 0.01 is held at 10. The weights
                        // must stay positive, because a harmonic map into a convex border is
                        // fold-free only then.
                        w = std::clamp(lBar / std::max(std::sqrt(dot(d, d)), 1e-12), 0.1, 10.0);
                    }
                    diag[i] += w;
                    diag[j] += w;
                    trip.emplace_back(int(i), int(j), -w);
                    trip.emplace_back(int(j), int(i), -w);
                } else if (iIn != jIn) {
                    // One end is on the held ring, so its known position moves to the right-hand
                    // side and only the free end gets a diagonal share. Edges between two held
                    // vertices add nothing.
                    const uint32_t fr = iIn ? i : j, fx = iIn ? j : i;
                    diag[fr] += 0.01;
                    bu[fr] += 0.01 * sc.uv[fx].first;
                    bv[fr] += 0.01 * sc.uv[fx].second;
                }
            }
        }
        for (int i = 0; i < n; ++i) trip.emplace_back(i, i, std::max(diag[size_t(i)], 1.0));
        Eigen::SparseMatrix<double, Eigen::ColMajor, int> A(n, n);
        A.setFromTriplets(trip.begin(), trip.end());
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double, Eigen::ColMajor, int>, Eigen::Lower,
                              Eigen::AMDOrdering<int>>
            ldlt;
        ldlt.compute(A);
        budget.patchSolves = 1;
        ++budget.totalSolves;
        if (ldlt.info() == Eigen::Success) {
            const Eigen::VectorXd xu = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(bu.data(), n));
            const Eigen::VectorXd xv = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(bv.data(), n));
            if (ldlt.info() == Eigen::Success)
                for (int i = 0; i < n; ++i) sc.uv[size_t(i)] = {xu[i], xv[i]};
        }
    }

    // 15. Start test.
    for (const auto& c : sc.tris) {
        const double a2 = Cross2(sc.uv[c[0]], sc.uv[c[1]], sc.uv[c[2]]);
        // Written as a negation so that NaN fails too. The relaxation depends on this test: its
        // step bound is 0 and its energy 1e30 as soon as one triangle is not positive, so it could
        // not move from a folded start.
        if (!(a2 > 0.0)) return PatchOutcome::StartNotClean;
    }

    // 16. Similarity fit of the start onto the rim.
    if (rimList.size() >= 2) {
        double cnu = 0.0, cnv = 0.0, cou = 0.0, cov = 0.0;
        for (uint32_t i : rimList) {
            cnu += sc.uv[i].first;
            cnv += sc.uv[i].second;
            cou += sc.uvInitial[i].first;
            cov += sc.uvInitial[i].second;
        }
        const double n = double(rimList.size());
        cnu /= n;
        cnv /= n;
        cou /= n;
        cov /= n;
        double D = 0.0, X = 0.0, Q = 0.0;
        for (uint32_t i : rimList) {
            const double rx = sc.uv[i].first - cnu, ry = sc.uv[i].second - cnv;
            const double sx = sc.uvInitial[i].first - cou, sy = sc.uvInitial[i].second - cov;
            D += rx * sx + ry * sy;
            X += rx * sy - ry * sx;
            Q += rx * rx + ry * ry;
        }
        const double H = std::hypot(D, X);
        if (Q > 1e-24 && H > 1e-24) {
            // Least-squares rotation and scale. Start points (1,0), (-1,0) with homes (0,2),
            // (0,-2) give D=0, X=4, Q=2, hence a quarter turn and k=2, and (1,0) lands on (0,2).
            // Applied to the rings as well, it keeps the triangles positive, because k > 0 and
            // nothing is mirrored.
            const double cs = D / H, sn = X / H, k = H / Q;
            for (auto& p : sc.uv) {
                const double x = p.first - cnu, y = p.second - cnv;
                p = {cou + k * (cs * x - sn * y), cov + k * (sn * x + cs * y)};
            }
        }
    }

    // 17-18.
    sc.topologyVersion = 1;
    FlipScaffoldEdges(sc, 12);
    // An equilateral triangle has area 0.433 side², so this is the side that matches the mean
    // patch triangle: an area of 0.433 gives side 1.
    sc.eqSide = std::sqrt(std::max(sc.meanArea, 1e-12) / 0.433012702);
    double rho = 0.0;
    for (uint32_t i = sc.ring2Start; i < sc.allCount; ++i)
        rho += std::hypot(sc.uv[i].first - cu, sc.uv[i].second - cv);
    rho /= double(sc.allCount - sc.ring2Start);
    // Triangles that touch the outer ring span a wide gap and get a matching rest size. With R=1
    // and a mean ring distance of 4 the side is 1.4, and it is not allowed below eqSide.
    sc.farSide = std::max(sc.eqSide, 0.35 * std::max(R, rho));
    sc.isoFrame = {1.0 / sc.eqSide, -0.577350269 / sc.eqSide, 1.154700538 / sc.eqSide, sc.meanArea};
    sc.freeIndexOf.assign(sc.allCount, -1);
    int32_t nf = 0;
    for (uint32_t i = 0; i < sc.ring2Start; ++i)
        if (!(i < nL && sc.rim[i])) sc.freeIndexOf[i] = nf++;
    return PatchOutcome::Built;
}

}  // namespace slim_tier3
