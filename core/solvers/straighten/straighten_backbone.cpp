// Flow backbone: the smooth chain the island flows along, chosen by guide
// edges or by a weighted score, with the chains running beside it at a steady
// distance as its rails.

#include <algorithm>

#include "core/solvers/straighten/straighten_spatial.h"

namespace uv_ops {

namespace {

// Cosine of 48 degrees, the widest angle at which two chain directions still count as running
// together.
constexpr double kCos48 = 0.6691306063588582;

// The negated comparison also turns away NaN. On false, out is left as it was.
bool Unit(const Vec2d& d, Vec2d& out) {
    const double l = Len(d);
    if (!(l > 1e-12)) return false;
    out = {d[0] / l, d[1] / l};
    return true;
}

}  // namespace

namespace {

// RelateChains with b's segments in a hash grid (cell 2.8 strip widths), so
// that only segments near a vertex of a are examined; null scans them all.
bool RelateChainsIndexed(const IslandWorkMesh& mesh, const EdgeChain& a, const EdgeChain& b, const BoxHash3* bSegs,
                         double& meanDistance, double& distanceSpread, double& coverage, double& side,
                         double& orientation) {
    // For each vertex of a, the nearest fitting segment of b in UV is found, and the distance to
    // the same spot in 3D is collected. Mean, spread and side come from these samples. Chain a
    // needs two vertices or more, since the first tangent reads index 1, and the outputs are
    // meaningful only when true is returned.
    const size_t nA = a.vertices.size(), nB = b.vertices.size();
    const auto& uv = mesh.layoutUV;
    const auto& P = mesh.positions;
    std::vector<double> Q;
    std::vector<uint32_t> scratch;
    double sideSum = 0.0, orientSum = 0.0;
    for (size_t i = 0; i < nA; ++i) {
        Vec2d d;
        // The ends use their single edge as tangent; an inner vertex uses the chord between its
        // neighbours, which evens out a bend at the vertex.
        if (i == 0) d = Sub(uv[a.vertices[1]], uv[a.vertices[0]]);
        else if (i + 1 == nA) d = Sub(uv[a.vertices[nA - 1]], uv[a.vertices[nA - 2]]);
        else d = Sub(uv[a.vertices[i + 1]], uv[a.vertices[i - 1]]);
        // A vertex without a usable tangent gives no sample but still counts in nA, so it lowers
        // the coverage.
        if (Len(d) < 1e-12) continue;
        d = {d[0] / Len(d), d[1] / Len(d)};
        const Vec2d& p = uv[a.vertices[i]];
        const Vec3d& Pp = P[a.vertices[i]];
        double bestH = 1e30, bestT = 0.0;
        int64_t bestK = -1;
        Vec2d bestProj{0, 0}, bestJ{0, 0};
        Vec3d bestP3{0, 0, 0};
        std::vector<uint32_t>& segs = scratch;
        segs.clear();
        if (bSegs) bSegs->Query(Pp, segs);
        else
            for (size_t k = 0; nB >= 2 && k + 1 < nB; ++k) segs.push_back(uint32_t(k));
        for (uint32_t k : segs) {
            const Vec2d& b0 = uv[b.vertices[k]];
            const Vec2d& b1 = uv[b.vertices[k + 1]];
            const Vec2d sd = Sub(b1, b0);
            if (Len(sd) < 1e-12) continue;
            const Vec2d s = {sd[0] / Len(sd), sd[1] / Len(sd)};
            // The comparison is signed: a segment running against the tangent fails just like one
            // that is more than 48 degrees off.
            if (Dot(s, d) < kCos48) continue;
            double t;
            Vec2d proj;
            const double l2 = Dot(sd, sd);
            // Catches segments between 1e-12 and 1e-10 long, which passed the length test above
            // but whose square is too small to divide by; they are treated as the point b0.
            if (l2 < 1e-20) {
                t = 0.0;
                proj = b0;
            } else {
                t = std::clamp(Dot(Sub(p, b0), sd) / l2, 0.0, 1.0);
                proj = {b0[0] + t * sd[0], b0[1] + t * sd[1]};
            }
            const double h = Len(Sub(p, proj));
            const Vec3d& B0 = P[b.vertices[k]];
            const Vec3d& B1 = P[b.vertices[k + 1]];
            // The UV parameter t is reused on the 3D segment, so both distances refer to the same
            // place on b.
            const Vec3d p3 = {(1 - t) * B0[0] + t * B1[0], (1 - t) * B0[1] + t * B1[1], (1 - t) * B0[2] + t * B1[2]};
            // Chains can lie close in UV and far apart on the surface; such a match is dropped.
            // With a strip width of 1e-6 or less the limit is off, and the caller turns its
            // pruning off under the same condition.
            if (mesh.stripWidth > 1e-6 && Len(Sub(p3, Pp)) > 2.8 * mesh.stripWidth) continue;
            if (h < bestH) {
                bestH = h;
                bestT = t;
                bestK = int64_t(k);
                bestProj = proj;
                bestJ = s;
                bestP3 = p3;
            }
        }
        if (bestK < 0) continue;
        // Excludes a vertex that practically lies on b, as where two chains share a vertex, and a
        // match almost as far away as the island is large.
        if (!(bestH > 1e-8 * mesh.uvExtent && bestH <= 0.9 * mesh.uvExtent)) continue;
        if (Dot(bestJ, d) < kCos48) continue;
        // The nearest point is b's very first vertex, so p may lie beyond the end of b. It still
        // counts if it overhangs along the segment by at most 0.35 of its distance: at distance
        // 1.0 an overhang of 0.3 passes and 0.5 does not.
        if (bestK == 0 && bestT == 0.0) {
            if (std::fabs(Dot(Sub(p, uv[b.vertices[0]]), bestJ)) > 0.35 * bestH) continue;
        }
        // The same overhang limit at the last vertex of b.
        if (bestK == int64_t(nB) - 2 && bestT == 1.0) {
            if (std::fabs(Dot(Sub(p, uv[b.vertices[nB - 1]]), bestJ)) > 0.35 * bestH) continue;
        }
        const double q = Len(Sub(Pp, bestP3));
        if (q < 1e-9) continue;
        Q.push_back(q);
        const Vec2d off = Sub(bestProj, p);
        // The vector (-d[1], d[0]) is the tangent turned left, so the sum grows while b lies to
        // the left of a and falls while it lies to the right.
        sideSum += Dot(off, Vec2d{-d[1], d[0]});
        orientSum += Dot(bestJ, d);
    }
    const size_t m = Q.size();
    // Three samples are required, or one per vertex for a chain of two.
    if (m < std::min<size_t>(nA, 3)) return false;
    coverage = double(m) / double(nA);
    // With 10 vertices, 4 samples give 0.40 and fail, while 5 give 0.50 and pass. The pruning test
    // in ExtractFlowBackbone repeats both limits and has to change with them.
    if (coverage < 0.45) return false;
    double mean = 0.0;
    for (double q : Q) mean += q;
    mean /= double(m);
    double var = 0.0;
    for (double q : Q) var += (q - mean) * (q - mean);
    meanDistance = mean;
    distanceSpread = std::sqrt(var / double(m));
    side = sideSum >= 0.0 ? 1.0 : -1.0;
    orientation = orientSum >= 0.0 ? 1.0 : -1.0;
    return true;
}

}  // namespace

// Gives the same measurement without a hash, scanning all segments of b. Chain a must have at
// least two vertices.
bool RelateChains(const IslandWorkMesh& mesh, const EdgeChain& a, const EdgeChain& b, double& meanDistance,
                  double& distanceSpread, double& coverage, double& side, double& orientation) {
    return RelateChainsIndexed(mesh, a, b, nullptr, meanDistance, distanceSpread, coverage, side, orientation);
}

// Works in four stages: collect candidate chains, link those that run side by side, pick the guide
// chain or the best score, then trim the ends and gather the rails. The returned plan is valid
// only if the last stage is reached; otherwise the caller counts the island as skipped.
BackbonePlan ExtractFlowBackbone(const IslandWorkMesh& mesh, const TrimAlignConfig& config, TrimAlignStats& stats) {
    BackbonePlan plan;
    // With the default of 30 degrees the three limits come out as 30, 60 and 45.
    const float alpha = config.smoothAngleDeg;
    // Thresholds formed in single precision from the float limit.
    const double t5 = double(std::max(alpha, 5.0f));
    const double t60 = double(std::max(alpha, 60.0f));
    const double t45 = double(std::max(1.5f * alpha, 45.0f));

    std::vector<EdgeChain> cands;
    bool guideMode = false;
    bool anyGuide = false;
    for (const WorkEdge& e : mesh.edges) anyGuide = anyGuide || e.guide;
    if (anyGuide) {
        std::vector<EdgeChain> guides;
        // Guide edges are joined with the wide limit, so that a guide path with bends of up to 60
        // degrees stays in one piece.
        ExtractSmoothChains(mesh, t60, true, guides);
        if (!guides.empty()) {
            guideMode = true;
            std::vector<EdgeChain> all;
            ExtractSmoothChains(mesh, t5, false, all);
            // Longest first; the stable sort keeps the order of extraction among equal lengths, so
            // the choice is repeatable.
            std::stable_sort(guides.begin(), guides.end(),
                             [](const EdgeChain& x, const EdgeChain& y) { return x.length3d > y.length3d; });
            // The longest guide chain takes index 0, which is what chosen stays at in guide mode.
            // The other chains are there only as possible rails.
            cands.push_back(std::move(guides[0]));
            const std::unordered_set<uint32_t> gset(cands[0].vertices.begin(), cands[0].vertices.end());
            for (EdgeChain& c : all) {
                size_t shared = 0;
                for (uint32_t v : c.vertices) shared += gset.count(v);
                // Chains that largely repeat the guide are left out, as they would compete as its
                // own rails. The half is an integer division: a chain of 5 vertices may share 1, a
                // chain of 2 or 3 none.
                if (shared < c.vertices.size() / 2) cands.push_back(std::move(c));
            }
        }
    }
    if (!guideMode) {
        ExtractSmoothChains(mesh, t5, false, cands);
        bool anyLong = false;
        for (const EdgeChain& c : cands) anyLong = anyLong || c.edges.size() >= 2;
        // When every chain is a single edge, the wider limit gets one more try.
        // ExtractSmoothChains clears its output first, so the earlier candidates are replaced, not
        // added to.
        if (!anyLong) ExtractSmoothChains(mesh, t45, false, cands);
        if (cands.empty()) return plan;
    }

    // Rail links between every pair. Matches only count within 2.8 strip
    // widths in 3D; with that test on, pairs whose chains are farther apart
    // cannot link and are never measured, and a chain with too few vertices
    // near the other cannot reach the coverage needed.
    const size_t C = cands.size();
    // Has to be the same condition as the 3D distance test in RelateChainsIndexed. Pruning while
    // that test is off would drop pairs that could still link.
    const bool pruned = mesh.stripWidth > 1e-6;
    // Slightly more than the real limit, so that rounding in the box tests cannot lose a pair
    // lying right at it.
    const double M = 2.8 * mesh.stripWidth * (1.0 + 1e-9) + 1e-12;
    struct ChainBox {
        Vec3d lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
        std::array<std::vector<double>, 3> sorted;
    };
    std::vector<ChainBox> boxes(C);
    std::vector<BoxHash3> segHash;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    if (pruned) {
        segHash.reserve(C);
        for (size_t i = 0; i < C; ++i) {
            ChainBox& bx = boxes[i];
            for (uint32_t v : cands[i].vertices)
                for (int k = 0; k < 3; ++k) {
                    bx.lo[size_t(k)] = std::min(bx.lo[size_t(k)], mesh.positions[v][size_t(k)]);
                    bx.hi[size_t(k)] = std::max(bx.hi[size_t(k)], mesh.positions[v][size_t(k)]);
                    bx.sorted[size_t(k)].push_back(mesh.positions[v][size_t(k)]);
                }
            for (auto& s3 : bx.sorted) std::sort(s3.begin(), s3.end());
            // One hash is added per chain, in order, so that segHash[i] belongs to cands[i].
            segHash.emplace_back(2.8 * mesh.stripWidth);
            const auto& vs = cands[i].vertices;
            // Segments go in under their index k, which the query hands back as the position in
            // b's vertex list.
            for (size_t k = 0; k + 1 < vs.size(); ++k) {
                const Vec3d& p0 = mesh.positions[vs[k]];
                const Vec3d& p1 = mesh.positions[vs[k + 1]];
                segHash.back().Insert(uint32_t(k), Vec3d{std::min(p0[0], p1[0]), std::min(p0[1], p1[1]), std::min(p0[2], p1[2])},
                                      Vec3d{std::max(p0[0], p1[0]), std::max(p0[1], p1[1]), std::max(p0[2], p1[2])});
            }
        }
        // Sweep over x for pairs whose boxes come within M of each other.
        std::vector<uint32_t> order;
        for (size_t i = 0; i < C; ++i)
            if (cands[i].vertices.size() >= 2) order.push_back(uint32_t(i));
        std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            return boxes[x].lo[0] < boxes[y].lo[0] || (boxes[x].lo[0] == boxes[y].lo[0] && x < y);
        });
        for (size_t oi = 0; oi < order.size(); ++oi)
            for (size_t oj = oi + 1; oj < order.size(); ++oj) {
                const ChainBox& A = boxes[order[oi]];
                const ChainBox& B = boxes[order[oj]];
                // The chains are ordered by their lowest x, so once one starts too far to the
                // right, all later ones do too.
                if (B.lo[0] > A.hi[0] + M) break;
                if (B.lo[1] > A.hi[1] + M || A.lo[1] > B.hi[1] + M || B.lo[2] > A.hi[2] + M || A.lo[2] > B.hi[2] + M)
                    continue;
                pairs.emplace_back(std::min(order[oi], order[oj]), std::max(order[oi], order[oj]));
            }
        // Restores the order in which the plain double loop below would visit the pairs, so links
        // are stored in the same sequence whether or not pruning is on.
        std::sort(pairs.begin(), pairs.end());
    } else {
        for (size_t i = 0; i < C; ++i)
            for (size_t j = i + 1; j < C; ++j)
                if (cands[i].vertices.size() >= 2 && cands[j].vertices.size() >= 2)
                    pairs.emplace_back(uint32_t(i), uint32_t(j));
    }
    // False when chain a cannot have enough vertices near chain b.
    auto mayRelate = [&](size_t ia, size_t ib) {
        if (!pruned) return true;
        const size_t nA = cands[ia].vertices.size();
        size_t bound = nA;
        for (int k = 0; k < 3; ++k) {
            // Counts the vertices of a inside b's widened range, axis by axis. The smallest count
            // is an upper bound on possible samples: with 7, 4 and 9 of 10 vertices in range, at
            // most 4 can match, and 0.4 is too little coverage.
            const auto& xs = boxes[ia].sorted[size_t(k)];
            const auto lo = std::lower_bound(xs.begin(), xs.end(), boxes[ib].lo[size_t(k)] - M);
            const auto hi = std::upper_bound(xs.begin(), xs.end(), boxes[ib].hi[size_t(k)] + M);
            bound = std::min(bound, size_t(hi - lo));
        }
        return bound >= std::min<size_t>(nA, 3) && double(bound) / double(nA) >= 0.45;
    };
    for (const auto& [i, j] : pairs) {
        {
            double mean1 = 0, spread1 = 0, cover1 = 0, side1 = 0, or1 = 1;
            double mean2 = 0, spread2 = 0, cover2 = 0, side2 = 0, or2 = 1;
            const bool r1 = mayRelate(i, j) && RelateChainsIndexed(mesh, cands[i], cands[j], pruned ? &segHash[j] : nullptr,
                                                                   mean1, spread1, cover1, side1, or1);
            const bool r2 = mayRelate(j, i) && RelateChainsIndexed(mesh, cands[j], cands[i], pruned ? &segHash[i] : nullptr,
                                                                   mean2, spread2, cover2, side2, or2);
            if (!r1 && !r2) continue;
            // If both directions gave a result, the one measured from the shorter chain onto the
            // longer is used, since the longer one is more likely to reach past both ends.
            const bool first = r1 && (!r2 || cands[j].length3d >= cands[i].length3d);
            const double mean = first ? mean1 : mean2, spread = first ? spread1 : spread2;
            const double cover = first ? cover1 : cover2;
            // The side seen from the other chain has to be mirrored: if i lies to the left of j
            // (+1) and both run the same way, j lies to the right of i (-1).
            const double sideI = first ? side1 : -or2 * side2;
            const double sideJ = first ? -or1 * side1 : side2;
            const double orient = r1 ? or1 : or2;
            // The spread is taken relative to the distance, which makes it independent of scale: a
            // mean of 2 with a spread of 0.5 gives 0.25 and is kept, a spread of 0.6 gives 0.3 and
            // is dropped.
            const double ratio = spread / std::max(1e-9, mean);
            if (ratio > 0.28) continue;
            const EdgeChain& ci = cands[i];
            const EdgeChain& cj = cands[j];
            const double A = ci.length3d, B = cj.length3d;
            const double lr = std::min(A, B) / std::max(1e-9, std::max(A, B));
            bool isRail;
            // A clearly shorter chain, under 88 percent of the other, is refused as a rail if only
            // the other is straight, or if ci is straight, unless the distance is almost constant
            // and neither chain turns by more than 15 degrees.
            if ((ci.turnSum > 25 && cj.turnSum <= 25 && lr < 0.88) ||
                (ci.turnSum <= 25 && lr < 0.88 && (ratio > 0.015 || ci.turnSum > 15 || cj.turnSum > 15))) {
                isRail = false;
            } else if (ci.hasCutChord) {
                isRail = ratio < 0.25 && cover >= 0.4;
            } else {
                const double limit =
                    (cj.hasCutChord || ci.boundaryFraction > 0.5 || cj.boundaryFraction > 0.5) ? 0.25 : 0.14;
                isRail = ratio < limit && cover >= 0.4;
            }
            // A link that fails as a rail is stored all the same, because scoring still counts it
            // at a lower weight.
            cands[i].links.push_back({uint32_t(j), mean, spread, ratio, cover, sideI, orient, isRail});
            cands[j].links.push_back({uint32_t(i), mean, spread, ratio, cover, sideJ, orient, isRail});
        }
    }

    // Fan caps and clean lengths.
    std::vector<uint8_t> apex, rim;
    DetectBoundaryFanCaps(mesh, apex, rim);
    auto capVertex = [&](uint32_t v) { return apex[v] || rim[v]; };
    // Length without the edges that touch a fan cap, so that a chain does not win by running
    // through one.
    std::vector<double> clean(C, 0.0);
    // Starts above zero because it is used as a divisor even when all chains have a clean length
    // of zero.
    double maxClean = 1e-8;
    for (size_t i = 0; i < C; ++i) {
        for (uint32_t e : cands[i].edges) {
            const WorkEdge& w = mesh.edges[e];
            if (!capVertex(w.a) && !capVertex(w.b)) clean[i] += w.length3D;
        }
        maxClean = std::max(maxClean, clean[i]);
    }

    size_t chosen = 0;
    if (!guideMode) {
        Vec2d centroid{0, 0};
        for (const Vec2d& q : mesh.layoutUV) {
            centroid[0] += q[0];
            centroid[1] += q[1];
        }
        if (mesh.vertexCount > 0) {
            centroid[0] /= double(mesh.vertexCount);
            centroid[1] /= double(mesh.vertexCount);
        }
        const uint8_t sigma = config.sidePreference;
        double bestScore = -1e18;
        for (size_t i = 0; i < C; ++i) {
            EdgeChain& c = cands[i];
            const double e = double(c.edges.size());
            const double lengthRatio = std::clamp(clean[i] / std::max(1e-8, mesh.principalLength), 0.0, 2.0);
            const double relClean = clean[i] / maxClean;
            double straight = 1.0;
            if (c.edges.size() != 1) {
                // Average turn per joint in radians; e edges have e - 1 joints. A total of 90
                // degrees over 4 edges makes 30 degrees or 0.524, and straight becomes about 0.16.
                const double r = c.turnSum * kDegToRad / (e - 1.0);
                straight = std::exp(-(r * r) / 0.15);
            }
            // Grows linearly from 45 degrees: a sharpest turn of 67.5 costs 0.2, one of 90 costs
            // 0.4.
            const double turnPenalty = c.turnMax > 45 ? (c.turnMax - 45) / 45 * 0.4 : 0.0;
            double link = 0.0;
            // Only the best link counts, not their number. A rail with ratio 0.1 and coverage 0.9
            // gives 0.7 * 0.9 * 1.5 = 0.945.
            for (const RailLink& l : c.links)
                link = std::max(link, std::max(1 - 3 * l.spreadRatio, 0.0) * l.coverage * (l.isRail ? 1.5 : 0.8));
            const double lengthBonus = std::min(e / 6.0, 1.0) * 0.25;
            // Side bonus.
            double sideBonus = 0.0;
            bool decided = false;
            const size_t nv = c.vertices.size();
            if (nv >= 3) {
                double sigmaSum = 0.0;
                for (size_t k = 1; k + 1 < nv; ++k) {
                    const Vec2d s0 = Sub(mesh.layoutUV[c.vertices[k]], mesh.layoutUV[c.vertices[k - 1]]);
                    const Vec2d s1 = Sub(mesh.layoutUV[c.vertices[k + 1]], mesh.layoutUV[c.vertices[k]]);
                    if (Len(s0) > 1e-12 && Len(s1) > 1e-12) sigmaSum += SignedTurn(s0, s1);
                }
                const size_t mid = nv / 2;
                // The direction across the middle vertex; with three or more vertices mid is at
                // least 1, so mid - 1 exists.
                const Vec2d u = Sub(mesh.layoutUV[c.vertices[std::min(mid + 1, nv - 1)]],
                                    mesh.layoutUV[c.vertices[mid - 1]]);
                // The sign tells on which side of the middle of the chain the island's centroid
                // lies. Together with the sign of the summed turn it separates the two sides of a
                // bend.
                const double ay = Dot(Sub(centroid, mesh.layoutUV[c.vertices[mid]]), Vec2d{-u[1], u[0]});
                // Nearly straight chains, with a net turn up to 0.25 radians (about 14 degrees),
                // have no clear inner or outer side and get no bonus here.
                if (Len(u) > 1e-12 && std::fabs(sigmaSum) > 0.25 && std::fabs(ay) > 1e-6) {
                    if (sigma == 0) {
                        decided = true;
                        sideBonus = sigmaSum * ay < 0 ? 0.12 : 0.0;
                    } else if (sigma == 2) {
                        decided = true;
                        sideBonus = sigmaSum * ay >= 0 ? 0.12 : 0.0;
                    }
                }
            }
            if (!decided && sigma == 1) {
                bool pos = false, neg = false;
                for (const RailLink& l : c.links) {
                    pos = pos || l.side > 0;
                    neg = neg || l.side <= 0;
                }
                // Preference 1 favours a chain with neighbours on both sides that runs mostly
                // inside the island.
                if (pos && neg && c.boundaryFraction < 0.25) sideBonus = 0.12;
            }
            const double boundaryBonus =
                (!c.hasCutChord && c.boundaryFraction > 0.7 && clean[i] >= 0.8 * maxClean) ? 0.35 : 0.0;
            const double cutPenalty = c.hasCutChord ? 0.22 : 0.0;
            const double singlePenalty = c.edges.size() == 1 ? 0.8 : 0.0;
            double shortPenalty = 0.0;
            for (const RailLink& l : c.links) {
                const EdgeChain& o = cands[l.other];
                // Applies to a bent chain linked to a straight and clearly longer one. It is a
                // flat 0.3 however many such neighbours there are.
                if (c.length3d < 0.88 * o.length3d && c.turnSum > 15 && o.turnSum <= 15) shortPenalty = 0.3;
            }
            c.score = 0.6 * lengthRatio + 1.6 * relClean + 0.7 * straight + 1.3 * link + 0.35 * c.creaseFraction +
                      lengthBonus + sideBonus + boundaryBonus - turnPenalty - cutPenalty - singlePenalty - shortPenalty;
            // The strict comparison lets the earliest of equally scored chains win.
            if (c.score > bestScore) {
                bestScore = c.score;
                chosen = i;
            }
        }
    }

    const EdgeChain& ch = cands[chosen];
    std::vector<uint32_t> d = ch.vertices;
    if (!guideMode && d.size() > 4) {
        const size_t n = d.size();
        // The most vertices that may go from either end, chosen so that three always remain: 9
        // vertices allow 3 per end, 5 allow 1.
        const size_t h = (n - 3) / 2;
        const double cornerRad = double(config.cornerAngleDeg) * kDegToRad;
        // A vertex may go if it belongs to a fan cap, if the chain turns there by the corner angle
        // or more, or, at the two ends, if it is on the outer loop with more than four triangles.
        auto trimmable = [&](size_t i) {
            const uint32_t v = d[i];
            if (capVertex(v)) return true;
            if (i > 0 && i + 1 < n) {
                Vec2d a, b;
                if (Unit(Sub(mesh.layoutUV[d[i]], mesh.layoutUV[d[i - 1]]), a) &&
                    Unit(Sub(mesh.layoutUV[d[i + 1]], mesh.layoutUV[d[i]]), b) && AngleBetween(a, b) >= cornerRad)
                    return true;
                return false;
            }
            return mesh.onOuterLoop[v] && mesh.vertexTriangles[v].size() > 4;
        };
        size_t s = 0;
        while (s < h && trimmable(s)) ++s;
        size_t end = n;
        // The back is trimmed after the front and stops at three vertices left or at its own limit
        // of h.
        while (end - s >= 4 && trimmable(end - 1)) {
            --end;
            if (end == n - h) break;
        }
        d = std::vector<uint32_t>(d.begin() + long(s), d.begin() + long(end));
    }
    if (d.size() < 2) return plan;
    plan.backbone = d;
    stats.backboneVertices += uint32_t(d.size());
    // Rails come from the links of the chosen chain and keep their full length even where the
    // backbone was trimmed.
    for (const RailLink& l : ch.links) {
        if (!l.isRail || cands[l.other].vertices.size() < 2) continue;
        std::vector<uint32_t> r = cands[l.other].vertices;
        if (l.orientation < 0) std::reverse(r.begin(), r.end());
        plan.rails.push_back(std::move(r));
        // Offsets run parallel to the rails by index. The size is the mean 3D distance, the sign
        // the side of the backbone, positive for left.
        plan.railOffsets.push_back(l.side * l.meanDistance);
        ++stats.rails;
    }
    plan.valid = true;
    return plan;
}

}  // namespace uv_ops
