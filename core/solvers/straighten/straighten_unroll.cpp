// Unrolling: the backbone laid straight along u with 3D segment lengths
// (corrected for its curvature on the preferred side), the rails as straight
// lines at their offsets, each rail vertex at the u of the backbone point it
// lies beside or of a neighbour across a rung.

#include <algorithm>

#include "core/solvers/straighten/straighten_spatial.h"

namespace uv_ops {

namespace {

// Decides which vertices the grid solve must hold fixed and where. The backbone is turned to face
// a positive axis, measured in 3D and laid on v = 0; its u values then serve as the ruler on which
// rail vertices are projected. Rails are handled from the nearest outwards, so a vertex can borrow
// the u of a neighbour pinned before it. A rail vertex that fails a test simply stays free, which
// leaves its position to the solve. The plan itself may be reversed here, and later stages must
// use it in that same order.
constexpr double kCos18 = 0.9510565162951535;
constexpr double kCos70 = 0.3420201433256688;

Vec3d Lerp3(const Vec3d& a, const Vec3d& b, double t) {
    return {(1 - t) * a[0] + t * b[0], (1 - t) * a[1] + t * b[1], (1 - t) * a[2] + t * b[2]};
}

}  // namespace

// A backbone of fewer than two vertices yields no pins and empty heading and layout lists.
PinState UnrollBackboneAndRails(const IslandWorkMesh& mesh, BackbonePlan& plan, const TrimAlignConfig& config) {
    const uint32_t V = mesh.vertexCount;
    PinState st;
    st.pinned.assign(V, 0);
    st.hardPinned.assign(V, 0);
    st.pinUV.assign(V, Vec2d{0, 0});
    if (plan.backbone.size() < 2) return st;
    const auto& uv = mesh.layoutUV;
    const auto& P = mesh.positions;

    // 2. Orientation.
    {
        const Vec2d d = Sub(uv[plan.backbone.back()], uv[plan.backbone.front()]);
        // The larger layout extent decides: an end-to-end vector of (-3, 1) is reversed because of
        // its u, and (1, -4) because of its v. Reversal swaps left and right, hence the negated
        // rail offsets.
        const bool reverse = std::fabs(d[0]) >= std::fabs(d[1]) ? d[0] < 0 : d[1] < 0;
        if (reverse) {
            std::reverse(plan.backbone.begin(), plan.backbone.end());
            for (auto& r : plan.rails) std::reverse(r.begin(), r.end());
            for (double& o : plan.railOffsets) o = -o;
        }
    }
    const std::vector<uint32_t>& b = plan.backbone;
    const size_t n = b.size();

    // 3. Segments.
    std::vector<Vec2d> dir(n - 1);
    std::vector<double> L(n - 1);
    double sumL = 0.0, sumUV = 0.0;
    for (size_t k = 0; k + 1 < n; ++k) {
        const Vec2d d = Sub(uv[b[k + 1]], uv[b[k]]);
        const double l = Len(d);
        dir[k] = l > 1e-12 ? Vec2d{d[0] / l, d[1] / l} : Vec2d{1, 0};
        // The floor matters because the curvature below divides by this length.
        L[k] = std::max(1e-7, Len(Sub(P[b[k + 1]], P[b[k]])));
        sumL += L[k];
        sumUV += l;
    }
    // 4. Heading.
    st.backboneHeading.assign(n, 0.0);
    st.backboneHeading[0] = std::atan2(dir[0][1], dir[0][0]);
    // Turns are accumulated so the heading stays continuous: going from 170 to -170 degrees gives
    // 190, not a jump that would upset the harmonic spread.
    for (size_t k = 1; k + 1 < n; ++k) st.backboneHeading[k] = st.backboneHeading[k - 1] + SignedTurn(dir[k - 1], dir[k]);
    st.backboneHeading[n - 1] = st.backboneHeading[n - 2];

    const double w = mesh.stripWidth;
    auto segmentMidOk = [&](size_t k, const Vec3d& p3) {
        if (!(w > 1e-6)) return true;
        const Vec3d mid = Lerp3(P[b[k]], P[b[k + 1]], 0.5);
        return Len(Sub(mid, p3)) <= 2.8 * w;
    };

    // 5. Offset band.
    const double scale = sumUV > 1e-12 ? sumL / sumUV : 1.0;
    // Starting both at 0 keeps the backbone inside its own band, so lo <= 0 <= hi holds for the
    // side choice below.
    double lo = 0.0, hi = 0.0;
    if (mesh.uvUsable) {
        // Segments by their 3D midpoints: only those near a vertex can count.
        const bool pruned = w > 1e-6;
        BoxHash3 mids(2.8 * w);
        std::vector<uint32_t> all, near;
        if (pruned)
            for (size_t k = 0; k + 1 < n; ++k) mids.Insert(uint32_t(k), Lerp3(P[b[k]], P[b[k + 1]], 0.5));
        else
            for (size_t k = 0; k + 1 < n; ++k) all.push_back(uint32_t(k));
        for (uint32_t v = 0; v < V; ++v) {
            if (mesh.inNotch[v] || mesh.inCutRegion[v]) continue;
            double best = 1e300;
            double off = 0.0;
            if (pruned) mids.Query(P[v], near);
            for (uint32_t k : pruned ? near : all) {
                if (!segmentMidOk(k, P[v])) continue;
                Vec2d q;
                const double dist = SegmentDistance(uv[v], uv[b[k]], uv[b[k + 1]], nullptr, &q);
                if (dist < best) {
                    best = dist;
                    // Positive offsets lie to the left of the segment direction, and the scale
                    // turns layout units into 3D lengths.
                    off = Dot(Sub(uv[v], q), Vec2d{-dir[k][1], dir[k][0]}) * scale;
                }
            }
            lo = std::min(lo, off);
            hi = std::max(hi, off);
        }
        if (w > 1e-6) {
            lo = std::max(lo, -2.5 * w);
            hi = std::min(hi, 2.5 * w);
        }
    }
    const double mid = (lo + hi) / 2.0;

    // 6. Unrolled backbone.
    std::vector<double> tau(n, 0.0);
    for (size_t j = 1; j + 1 < n; ++j) tau[j] = SignedTurn(dir[j - 1], dir[j]);
    std::vector<double> x(n, 0.0);
    const uint8_t sigma = config.sidePreference;
    for (size_t k = 0; k + 1 < n; ++k) {
        // Mean turn of the two segment ends per unit length; the ends of the backbone count as
        // straight.
        const double kappa = (tau[k] + tau[k + 1]) / (2.0 * L[k]);
        double s;
        // Preference 0 measures length on the inner side of each bend and 2 on the outer side;
        // other values use the middle of the band.
        if (sigma == 0) s = kappa >= 0 ? hi : lo;
        else if (sigma == 2) s = kappa >= 0 ? lo : hi;
        else s = mid;
        // A parallel line at offset s has its length changed by 1 - s * kappa: with L = 2, kappa =
        // 0.1 and s = 4 the step is 1.2. The clamp keeps x strictly increasing even in tight
        // bends.
        x[k + 1] = x[k] + L[k] * std::clamp(1.0 - s * kappa, 0.35, 2.5);
    }
    st.backboneLayout.resize(n);
    for (size_t k = 0; k < n; ++k) {
        st.backboneLayout[k] = {x[k], 0.0};
        st.pinned[b[k]] = 1;
        st.hardPinned[b[k]] = 1;
        st.pinUV[b[k]] = {x[k], 0.0};
    }

    // 8. Exclusion masks.
    std::vector<uint8_t> apex, rim;
    DetectBoundaryFanCaps(mesh, apex, rim);
    // Apexes join the rim mask, so the pinning loop skips them with a single test.
    for (uint32_t v = 0; v < V; ++v)
        if (apex[v]) rim[v] = 1;
    std::vector<uint8_t> capZone(V, 0), holeAdj(V, 0);
    for (uint32_t v = 0; v < V; ++v) {
        if (!apex[v]) continue;
        capZone[v] = 1;
        for (uint32_t e : mesh.vertexEdges[v]) {
            capZone[mesh.edges[e].a] = 1;
            capZone[mesh.edges[e].b] = 1;
        }
    }
    for (uint32_t v = 0; v < V; ++v) {
        if (mesh.onHoleLoop[v] || mesh.onOuterLoop[v]) continue;
        for (uint32_t e : mesh.vertexEdges[v]) {
            const WorkEdge& we = mesh.edges[e];
            if (we.cutChord) continue;
            const uint32_t o = we.a == v ? we.b : we.a;
            if (mesh.onHoleLoop[o]) {
                holeAdj[v] = 1;
                break;
            }
        }
    }

    // 9. Rail order.
    std::vector<size_t> order(plan.rails.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Inner rails must be pinned first because the rung search looks for neighbours that already
    // have a position; equal offsets keep the plan's order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) {
        return std::fabs(plan.railOffsets[a]) < std::fabs(plan.railOffsets[c]);
    });
    struct Sample {
        double u = 0.0, dist = 0.0;
        bool interior = false;
        size_t seg = 0;
    };
    for (size_t ri : order) {
        const std::vector<uint32_t>& rail = plan.rails[ri];
        const size_t rl = rail.size();
        if (rl < 2) continue;
        bool anyOuter = false;
        size_t adjCount = 0;
        for (uint32_t v : rail) {
            anyOuter = anyOuter || mesh.onOuterLoop[v];
            adjCount += holeAdj[v];
        }
        // Skips short inner rails that mostly hug a hole: with n = 20, a rail of 8 with 4 such
        // vertices is dropped.
        if (!anyOuter && 2 * adjCount >= rl && 2 * rl < n) continue;

        // 10. Projection.
        std::vector<Sample> samples(rl);
        double sideSum = 0.0, distSum = 0.0;
        size_t g = 0;
        for (size_t i = 0; i < rl; ++i) {
            const uint32_t r = rail[i];
            auto search = [&](size_t from, size_t to, bool test3d, size_t& seg, double& t, Vec2d& q) {
                double best = 1e300;
                bool found = false;
                for (size_t k = from; k < to; ++k) {
                    if (test3d && !segmentMidOk(k, P[r])) continue;
                    double tt;
                    Vec2d qq;
                    const double dist = SegmentDistance(uv[r], uv[b[k]], uv[b[k + 1]], &tt, &qq);
                    if (dist < best) {
                        best = dist;
                        seg = k;
                        t = tt;
                        q = qq;
                        found = true;
                    }
                }
                return found;
            };
            size_t seg = 0;
            double t = 0.0;
            Vec2d q{0, 0};
            // The search stays near the previous vertex's segment, so a rail does not jump to
            // another stretch of a curling backbone. With g = 5 on a long backbone it covers
            // segments 3 to 12; if none passes the 3D test, the whole backbone is searched without
            // it.
            const size_t from = g >= 2 ? g - 2 : 0, to = std::min(n - 1, g + 8);
            if (from >= to || !search(from, to, true, seg, t, q)) search(0, n - 1, false, seg, t, q);
            g = seg;
            Sample& s = samples[i];
            s.seg = seg;
            s.u = (1 - t) * x[seg] + t * x[seg + 1];
            // Distance to the backbone across the surface: the layout
            // distance at the backbone's 3D/UV scale. Through space (the 3D
            // chord) rails round a tube would come back towards the backbone
            // and fold onto the rails before them.
            s.dist = mesh.uvUsable ? Len(Sub(uv[r], q)) * scale : Len(Sub(P[r], Lerp3(P[b[seg]], P[b[seg + 1]], t)));
            distSum += s.dist;
            // A projection clamped to either tip of the backbone is not interior and gets a
            // tighter tolerance later.
            s.interior = !(seg == 0 && t <= 1e-6) && !(seg == n - 2 && t >= 0.999999);
            sideSum += Dot(Sub(uv[r], q), Vec2d{-dir[seg][1], dir[seg][0]});
        }
        // 11. Target v.
        const double o = plan.railOffsets[ri];
        const double ao = mesh.uvUsable ? distSum / double(rl) : std::fabs(o);
        bool positive;
        // The measured side outranks the sign of the planned offset, which decides only when the
        // sum is practically zero.
        if (std::fabs(sideSum) > 1e-12) positive = sideSum >= 0;
        else positive = o >= 0;
        const double v = positive ? ao : -ao;

        // 12. Pinning.
        double h = -1e30;
        // h is the u of the last pin accepted on this rail; it advances only on success, so a
        // rejected vertex does not block those after it.
        for (size_t i = 0; i < rl; ++i) {
            const uint32_t r = rail[i];
            const Sample& s = samples[i];
            const size_t k = s.seg;
            if (st.pinned[r] || mesh.inNotch[r] || mesh.inCutRegion[r] || mesh.onHoleLoop[r] || rim[r] || holeAdj[r])
                continue;
            const double dev = std::fabs(s.dist - ao);
            if (capZone[r]) {
                // Near a fan cap the rail must keep its distance within 12 percent and run within
                // 18 degrees of the backbone.
                if (ao > 1e-9 && dev > 0.12 * ao) continue;
                Vec2d ld;
                if (i == 0) ld = Sub(uv[rail[1]], uv[r]);
                else if (i + 1 == rl) ld = Sub(uv[r], uv[rail[i - 1]]);
                else ld = Sub(uv[rail[i + 1]], uv[rail[i - 1]]);
                const double ll = Len(ld);
                if (ll > 1e-12 && std::fabs(Dot(Vec2d{ld[0] / ll, ld[1] / ll}, dir[k])) < kCos18) continue;
            }
            // With ao = 2 the allowed deviation is 0.64 on the outer loop or beside the backbone's
            // interior, but 0.44 elsewhere.
            const double tol = (mesh.onOuterLoop[r] || s.interior) ? 0.32 * ao : 0.22 * ao;
            if (ao > 1e-9 && dev > tol) continue;
            // Rung to an already pinned neighbour across the backbone direction.
            Vec3d seg3 = Sub(P[b[k + 1]], P[b[k]]);
            const double sl = Len(seg3);
            seg3 = sl > 1e-12 ? Vec3d{seg3[0] / sl, seg3[1] / sl, seg3[2] / sl} : Vec3d{1, 0, 0};
            bool rung = false;
            double rungU = 0.0, bestDot = 1e9;
            for (uint32_t e : mesh.vertexEdges[r]) {
                const WorkEdge& we = mesh.edges[e];
                if (!we.polygonEdge || we.cutChord) continue;
                const uint32_t qv = we.a == r ? we.b : we.a;
                // Neighbours in the same row are no rungs; their v matches the target.
                if (!st.pinned[qv] || std::fabs(st.pinUV[qv][1] - v) < 1e-7) continue;
                const Vec2d d2 = Sub(uv[qv], uv[r]);
                const Vec3d d3 = Sub(P[qv], P[r]);
                const double l2 = Len(d2), l3 = Len(d3);
                if (l2 < 1e-10 || l3 < 1e-10) continue;
                if (std::fabs(Dot(Vec2d{d2[0] / l2, d2[1] / l2}, dir[k])) > kCos70) continue;
                const double dd = std::fabs(Dot(Vec3d{d3[0] / l3, d3[1] / l3, d3[2] / l3}, seg3));
                if (dd > kCos70) continue;
                // Of several rungs the one most nearly perpendicular in 3D wins, and sharing its u
                // makes that edge run straight along v.
                if (dd < bestDot) {
                    bestDot = dd;
                    rung = true;
                    rungU = st.pinUV[qv][0];
                }
            }
            double u;
            if (i == 0) {
                u = rung ? rungU : s.u;
            } else if (rung && rungU > h + 1e-7) {
                u = rungU;
            } else if (s.u > h + 1e-7) {
                u = s.u;
            } else {
                continue;
            }
            if (!s.interior && (u < -1e-6 || u > x[n - 1] + 1e-6)) continue;
            // Fold test against triangles whose other corners are pinned.
            bool folds = false;
            for (uint32_t ti : mesh.vertexTriangles[r]) {
                const WorkTri& t = mesh.triangles[ti];
                bool othersPinned = true;
                std::array<Vec2d, 3> c;
                for (int j = 0; j < 3; ++j) {
                    if (t.v[j] == r) c[j] = {u, v};
                    else {
                        othersPinned = othersPinned && st.pinned[t.v[j]];
                        c[j] = st.pinUV[t.v[j]];
                    }
                }
                if (!othersPinned) continue;
                // Pins cannot be moved by the solve, so a triangle with three pinned corners and
                // no positive area would stay folded; this vertex is left free instead.
                if (TriArea(c[0], c[1], c[2]) <= 1e-12 * t.restArea) {
                    folds = true;
                    break;
                }
            }
            if (folds) continue;
            // hardPinned stays 0 here, which keeps rail pins distinguishable from backbone pins.
            st.pinned[r] = 1;
            st.pinUV[r] = {u, v};
            h = u;
        }
    }
    return st;
}

}  // namespace uv_ops
