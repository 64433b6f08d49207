/*
 * Dissolves regions that are too small, too thin, enclosed by one neighbour or nearly in plane
 * with one, and hands their faces to the regions around them. A round numbers the pieces, sums
 * area and border figures for each one, decides which of them go, then relabels their faces in
 * s.labels. The decisions run in region order on one thread, because an earlier one can change
 * what a later region may do. Rounds repeat until one dissolves nothing, at most four times, and
 * at the end the labels are numbered pieces with matching s.regionNormals.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/chunk_gather.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/zidarozu/zidarozu_border_corners.h"
#include "core/seams/zidarozu/zidarozu_component_areas.h"
#include "core/seams/zidarozu/zidarozu_handout.h"
#include "core/seams/zidarozu/zidarozu_region_ops.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"

namespace vadura_didaru {

namespace {

struct ErodeStats {
    double area = 0, perimeter = 0, hard = 0;
    uint32_t count = 0;
    int32_t component = -1;
    uint8_t touchesOpen = 0;
    // Starts below the dot product of two unit normals, so a region with no neighbour fails the
    // 0.65 test.
    float bestDot = -2.0f;
    // 0 is no neighbour yet, 1 exactly one (held in neighbour), 2 more than one.
    uint8_t neighbourState = 0;
    int32_t neighbour = -1;
    std::vector<std::pair<int32_t, double>> borders;  // neighbouring region, shared length
};

// One round; false when nothing was dissolved (or fewer than two regions).
// `pieces`: the labels number the pieces already (their normals may not
// be this round's).
bool ErodeOnce(ZidarState& s, const std::vector<Vec3f>& fn, const std::vector<float>& w, bool pieces) {
    const PrecomputedHighMesh& pre = *s.pre;
    std::vector<std::vector<uint32_t>> members;
    uint32_t n = 0;
    if (pieces) {
        // Relies on labels running from 0 to n - 1 in step with s.regionNormals; only the normals
        // are summed again, from fn.
        n = uint32_t(s.regionNormals.size());
        SumPieceNormals(s, fn, n, &members);
    } else {
        n = RelabelPieces(s, fn, &members);
    }
    if (n < 2) return false;
    const int32_t K = int32_t(s.componentCount);
    std::vector<ErodeStats> st(n);
    std::vector<int32_t> compLargest(size_t(std::max(K, 0)), -1);
    WholeRegionHandout h(n);
    h.members = std::move(members);
    // Each region sums over its own faces in face order, the regions side
    // by side: every sum is the one a single pass over the faces makes. A
    // large region's border corners are gathered by the team first (its
    // walk below then adds the same corners in the same order).
    auto everyFace = [](uint32_t) { return true; };
    std::vector<std::vector<BorderCorner>> gathered(n);
    for (uint32_t r = 0; r < n; ++r)
        if (h.members[r].size() >= kGatheredBorderFaces)
            gathered[r] = GatherBorderCorners(s, h.members[r], int32_t(r), everyFace);
    ForEachLargestFirst(n, [&](size_t r) { return h.members[r].size(); }, [&](size_t r) {
        ErodeStats& R = st[r];
        const int32_t L = int32_t(r);
        auto add = [&](const BorderCorner& c) {
            const double len = c.length;
            R.perimeter += len;
            // No region lies across this corner. Its length still counts in the perimeter, and
            // touchesOpen rules out the enclosed case below.
            if (c.region < 0) {
                if (c.region == kCornerOnFlaggedEdge && c.blocked) R.hard += len;
                R.touchesOpen = 1;
                return;
            }
            const int32_t M = c.region;
            if (c.blocked) R.hard += len;
            R.bestDot = std::max(R.bestDot, Dot(s.regionNormals[size_t(L)], s.regionNormals[size_t(M)]));
            auto it = std::find_if(R.borders.begin(), R.borders.end(), [&](const auto& b) { return b.first == M; });
            if (it == R.borders.end()) R.borders.push_back({M, len});
            else it->second += len;
            if (R.neighbourState == 0) {
                R.neighbourState = 1;
                R.neighbour = M;
            } else if (R.neighbourState == 1 && M != R.neighbour) {
                R.neighbourState = 2;
            }
        };
        const bool walk = h.members[r].size() >= kGatheredBorderFaces;
        for (const uint32_t f : h.members[r]) {
            if (R.component < 0) R.component = s.ComponentOf(f);
            R.area += s.faceArea[f];
            ++R.count;
            if (!walk) ForEachBorderCorner(s, f, L, everyFace, add);
        }
        if (walk)
            for (const BorderCorner& c : gathered[r]) add(c);
    });
    // The components' areas in face order, as the regions' sums are.
    const std::vector<double> compArea =
        ComponentAreasInFaceOrder(s, K, [&](int32_t L) { return st[size_t(L)].component; });
    for (uint32_t r = 0; r < n; ++r) {
        const int32_t k = st[r].component;
        if (k < 0 || k >= K) continue;
        // The strict comparison keeps the lowest region number when areas tie.
        if (compLargest[size_t(k)] < 0 || st[r].area > st[size_t(compLargest[size_t(k)])].area)
            compLargest[size_t(k)] = int32_t(r);
    }
    bool any = false;
    for (uint32_t r = 0; r < n; ++r) {
        const ErodeStats& R = st[r];
        const int32_t k = R.component;
        // The largest region of a component never dissolves, so the last fallback below has a
        // label that is still in use.
        if (k < 0 || k >= K || compLargest[size_t(k)] == int32_t(r)) continue;
        const double A = R.area, Ak = std::max(compArea[size_t(k)], 1e-20), P = R.perimeter, H = R.hard;
        bool gone = false, sliver = false;
        // A region wholly inside one neighbour goes whatever its size, even if its whole border is
        // blocked.
        if (!R.touchesOpen && R.neighbourState == 1 && R.neighbour >= 0) {
            gone = true;
        } else {
            // A region with at least 90% of its border on blocked edges stays, even below
            // minFaces: P = 10 with H = 9 is kept. 9e-21 is the same share of the smallest P.
            const bool keepHard = P < 1e-20 ? H >= 9e-21 : H >= 0.9 * P;
            if (keepHard) continue;
            // Perimeter squared over 4 pi times area: 1 for a circle, about 1.27 for a square, 7.0
            // for a 1 by 20 strip, which passes the 6.5 limit. The other constant is 4 pi times
            // 1e-20, a floor against division by zero.
            const double Q = P * P / (A < 1e-20 ? 1.2566370964050293e-19 : 12.566370964050293 * A);
            if (int(R.count) < s.minFaces) {
                gone = true;
                // The branches are tried in order. With 5% of the component's area, Q = 4 stops at
                // the second branch and stays, while Q = 7 reaches the last and goes as a sliver.
                // With 2% and Q = 5.5 the third takes it, not as a sliver.
                sliver = A < 0.08 * Ak && Q > 6.5;
            } else if (A >= 0.001 * Ak && Q < 5.0) {
                gone = R.bestDot >= 0.65f && A < 0.025 * Ak;
            } else if (A < 0.025 * Ak) {
                gone = true;
                sliver = Q > 6.5;
            } else if (A < 0.08 * Ak && Q > 6.5) {
                gone = sliver = true;
            }
        }
        // A region marked as receiving stays for this round, since the relabelling below follows
        // one step from a label to its receiver, not a chain.
        if (!gone || h.receives[r]) continue;
        int32_t to = -1;
        // A region of minFaces or more goes only if a flat neighbour can take it whole; a smaller
        // one goes without a target.
        if (int(R.count) >= s.minFaces) {
            to = h.FlatNeighbour(r, R.borders, [](const std::pair<int32_t, double>& b) { return b; }, fn, s.faceArea,
                                 s.angleThr);
            if (to < 0) continue;
        }
        h.Dissolve(r, to);
        any = true;
        if (sliver) ++s.sliverCount;
        else ++s.dissolvedCount;
    }
    if (!any) return false;
    // Each face's own label moves to its receiver: side by side.
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (pre.active_poly[f] && s.labels[f] >= 0 && h.dissolve[size_t(s.labels[f])])
            s.labels[f] = h.receiver[size_t(s.labels[f])];
    });
    std::vector<uint32_t> list;
    list.reserve(s.F / 16 + 64);
    // Stays in face order on one thread: a label given here is seen by the faces after it. Region
    // numbers are still this round's, so s.regionNormals can be indexed by them.
    for (uint32_t f = 0; f < s.F; ++f) {
        if (!pre.active_poly[f] || s.labels[f] >= 0) continue;
        float best = -1e9f;
        int32_t pick = -1;
        for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
            const uint32_t g = s.adjFaces[k], e = s.adjEdges[k];
            if (s.labels[g] < 0) continue;
            // A blocked edge is a last resort, not a bar: a dot of 0.9 and weight 0.2 score 1.2,
            // or -8.8 across a blocked edge, which still beats the starting -1e9.
            const float score =
                Dot(fn[f], s.regionNormals[size_t(s.labels[g])]) + 1.5f * w[e] + (s.blocked[e] ? -10.0f : 0.0f);
            if (score > best) {
                best = score;
                pick = s.labels[g];
            }
        }
        if (pick < 0) continue;
        s.labels[f] = pick;
        list.push_back(f);
    }
    // The list grows while it is walked, spreading labels inward to faces that had no labelled
    // neighbour on their turn. Blocked edges and normals are ignored here.
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t h = list[i];
        for (uint32_t k = s.adjOffsets[h]; k < s.adjOffsets[h + 1]; ++k) {
            const uint32_t g = s.adjFaces[k];
            if (!pre.active_poly[g] || s.labels[g] >= 0) continue;
            s.labels[g] = s.labels[h];
            list.push_back(g);
        }
    }
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (!pre.active_poly[f] || s.labels[f] >= 0) return;
        const int32_t k = s.ComponentOf(f);
        // Faces the spread could not reach join their component's largest region, or region 0 if
        // there is none.
        s.labels[f] = k >= 0 && k < K && compLargest[size_t(k)] >= 0 ? compLargest[size_t(k)] : 0;
    });
    return true;
}

}  // namespace

void ErodeRegions(ZidarState& s, const std::vector<Vec3f>& fn, const std::vector<float>& w, LabelPieces labels) {
    const SeamStageClock clock("erode_regions");
    // A round that dissolves nothing leaves the pieces it numbered; after
    // one that did, the handed-out faces leave them to be found again.
    for (int round = 0; round < 4; ++round)
        if (!ErodeOnce(s, fn, w, round == 0 && labels != LabelPieces::Any)) return;
    // Reached only when all four rounds dissolved something, which leaves gaps in the numbering
    // and normals from before the last handout.
    RelabelPieces(s, fn);
}

}  // namespace vadura_didaru
