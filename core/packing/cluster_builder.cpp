/*
 * Turns the island list into clusters: slender islands are paired greedily, longest first, and the
 * islands left over follow as singles. LayPair computes a pair's layout from its turned but
 * unshifted outlines, which stay stored in the cluster. ClusterContoursAtScale can therefore run
 * the same layout again with a wider gap, without touching the cluster.
 */
#include "core/packing/cluster_builder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vesk_uv::packing {

namespace {

// Starts inverted, so the first point added sets all four sides. Without points it stays inverted.
struct Box {
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    void Add(const PathsD& ps) {
        for (const PathD& p : ps)
            for (const PointD& q : p) {
                minX = std::min(minX, q.x); maxX = std::max(maxX, q.x);
                minY = std::min(minY, q.y); maxY = std::max(maxY, q.y);
            }
    }
};

// Stacks the two turned outlines along y, each centred in x, with `gap`
// between their boxes, and centres the whole on the origin.
void LayPair(const std::vector<PathsD>& outlines, double gap, PathsD& contours, std::vector<ClusterMember>& members,
             double* width, double* height) {
    contours.clear();
    Box b0, b1;
    b0.Add(outlines[0]);
    b1.Add(outlines[1]);
    // Offsets are assigned, not added to, so members that carry an earlier layout can be passed in
    // again. With boxes at y 2..3 and 5..6 and a gap of 0.1, the y offsets are -2 and -3.9, which
    // puts the outlines at 0..1 and 1.1..2.1.
    members[0].offsetX = -(b0.minX + b0.maxX) / 2;
    members[1].offsetX = -(b1.minX + b1.maxX) / 2;
    members[0].offsetY = -b0.minY;
    const double top = b0.maxY - b0.minY;
    members[1].offsetY = top + gap - b1.minY;
    for (int k = 0; k < 2; ++k)
        for (const PathD& p : outlines[size_t(k)]) {
            PathD q = p;
            for (PointD& pt : q) {
                pt.x += members[size_t(k)].offsetX;
                pt.y += members[size_t(k)].offsetY;
            }
            contours.push_back(std::move(q));
        }
    Box all;
    all.Add(contours);
    const double cx = (all.minX + all.maxX) / 2, cy = (all.minY + all.maxY) / 2;
    for (PathD& p : contours)
        for (PointD& pt : p) {
            pt.x -= cx;
            pt.y -= cy;
        }
    // The centring shift applied to the contours must reach the members too, or turning and
    // offsetting an island would no longer land it on its contour.
    for (ClusterMember& m : members) {
        m.offsetX -= cx;
        m.offsetY -= cy;
    }
    *width = all.maxX - all.minX;
    *height = all.maxY - all.minY;
}

// The island's areas and triangles added to its cluster's, its UV areas
// taken at the scale that brings it into the cluster frame.
void AddSurface(const IslandPolygon& I, MacroCluster& c) {
    const double k = double(I.scale);
    c.surfaceArea += double(I.surfaceArea);
    // Areas grow with the square of the scale: 0.04 at k = 0.5 counts as 0.01.
    c.uvArea += double(I.uvArea) * k * k;
    c.triangles += I.triangles;
    c.ratioTriangles += I.ratioTriangles;
    // Scaling multiplies each triangle's ratio by k * k, so the sum of logs gains log(k * k) once
    // per counted triangle. The check on k keeps log(0) out of the sum.
    if (I.ratioTriangles > 0 && k > 0.0)
        c.logAreaRatioSum += I.logAreaRatioSum + double(I.ratioTriangles) * std::log(k * k);
    // A zero or non-finite scale adds no stretch entries, although the triangle counts above have
    // already grown.
    if (k > 0.0 && std::isfinite(k)) {
        c.stretch.reserve(c.stretch.size() + I.stretch.size());
        for (const TriangleStretch& t : I.stretch)
            c.stretch.push_back({float(double(t.frobenius) * k * k), float(double(t.areaRatio) * k * k)});
    }
}

}  // namespace

std::vector<MacroCluster> UVClusterBuilder::BuildClusters(const std::vector<IslandPolygon>& islands, double gap,
                                                          bool /*allowHoles*/, int32_t rotationMode) {
    std::vector<MacroCluster> out;
    if (islands.empty()) return out;
    auto lng = [&](size_t i) { return std::max(islands[i].width, islands[i].height); };
    auto shrt = [&](size_t i) { return std::min(islands[i].width, islands[i].height); };
    std::vector<size_t> cand;
    // A candidate is at least 2.5 times as long as it is wide and shorter than 0.45: 0.3 by 0.1
    // passes, 0.3 by 0.15 does not. The floor of 1e-4 avoids dividing by a zero width.
    for (size_t i = 0; i < islands.size(); ++i)
        if (lng(i) / std::max(shrt(i), 1e-4) >= 2.5 && lng(i) < 0.45) cand.push_back(i);
    // Descending order makes s the longer of the two in the search below, and the first free
    // candidate after it the closest in length. The stable sort keeps islands of equal length in
    // input order, so the pairing is repeatable.
    std::stable_sort(cand.begin(), cand.end(), [&](size_t a, size_t b) { return lng(a) > lng(b); });
    std::vector<uint8_t> taken(islands.size(), 0);
    for (size_t x = 0; x < cand.size(); ++x) {
        const size_t s = cand[x];
        if (taken[s]) continue;
        // The island count serves as the mark for "no partner found". With lengths 0.30 and 0.285
        // the difference is 5 % and they pair; 0.28 is 6.7 % off and does not.
        size_t t = islands.size();
        for (size_t y = x + 1; y < cand.size(); ++y)
            if (!taken[cand[y]] && std::fabs(lng(s) - lng(cand[y])) / lng(s) < 0.06) {
                t = cand[y];
                break;
            }
        if (t == islands.size()) continue;
        taken[t] = taken[s] = 1;
        MacroCluster c;
        c.isMerged = true;
        c.gap = gap;
        for (size_t idx : {s, t}) {
            const IslandPolygon& I = islands[idx];
            // Upright islands are laid flat so that the stack along y puts long sides next to each
            // other. Mode 3 forbids the turn.
            const bool turn = rotationMode != 3 && I.height > I.width;
            PathsD copy = I.contours;
            ClusterMember m;
            m.islandIndex = uint32_t(idx);
            if (turn) {
                // A quarter turn counter-clockwise. The cosine is the value double precision gives
                // for the angle stored in rotationRad, not an exact 0.
                const double co = 6.123233995736766e-17, si = 1.0;
                for (PathD& p : copy)
                    for (PointD& q : p) q = {q.x * co - q.y * si, q.x * si + q.y * co};
                m.rotationRad = 1.5707963267948966;
            }
            c.memberOutlines.push_back(std::move(copy));
            c.members.push_back(m);
        }
        c.area = islands[s].contourArea + islands[t].contourArea;
        for (size_t idx : {s, t}) AddSurface(islands[idx], c);
        // Needs both outlines and both members in place, in the same order, since it fills in the
        // members' offsets.
        LayPair(c.memberOutlines, gap, c.contours, c.members, &c.width, &c.height);
        out.push_back(std::move(c));
    }
    for (size_t i = 0; i < islands.size(); ++i) {
        if (taken[i]) continue;
        MacroCluster c;
        c.members.push_back({uint32_t(i), 0.0, 0.0, 0.0});
        c.contours = islands[i].contours;
        c.width = islands[i].width;
        c.height = islands[i].height;
        c.area = islands[i].contourArea;
        AddSurface(islands[i], c);
        out.push_back(std::move(c));
    }
    return out;
}

// The result refers either to the cluster's own contours or to `scratch`, so both must outlive its
// use, and a second call with the same `scratch` overwrites the first layout.
const PathsD& ClusterContoursAtScale(const MacroCluster& c, double scale, PathsD& scratch,
                                     std::vector<ClusterMember>* members) {
    if (members) *members = c.members;
    if (!c.isMerged || c.memberOutlines.size() != 2 || c.members.size() != 2 || !(scale < 1.0) || !(scale > 0.0))
        return c.contours;
    std::vector<ClusterMember> m = c.members;
    double w, h;
    // A gap of 0.004 at scale 0.5 is laid out as 0.008 and shrinks back to 0.004 when scaled. The
    // new box size is dropped; the cluster's width and height stay those of scale 1.
    LayPair(c.memberOutlines, c.gap / scale, scratch, m, &w, &h);
    if (members) *members = m;
    return scratch;
}

}  // namespace vesk_uv::packing
