// Plane acceptance: large regions are planes outright; a small region is a
// plane when sharp edges bound it, and is rejected as a bevel strip when its
// soft neighbours on both sides lead, within a few steps, to faces clearly
// wider than it that meet across it.

#include <algorithm>
#include <cmath>

#include "core/seams/prepass/prepass_context.h"

namespace vadura_didaru::prepass {

namespace {

// Decides which planar regions count as planes and writes only their accepted flag. BuildAdjacency
// turns the polygon labels into a compact region graph, AcceptPlanes runs each region through a
// chain of tests from cheap to costly, and BevelTest walks the graph for those still undecided.
// Regions, shell statistics and the cylinder assignment in regionCyl must be complete before this
// runs. No test reads the accepted flag, so the result does not depend on the order in which
// regions are visited.
struct Adjacent {
    uint32_t other;
    float dot;
};

struct Graph {
    std::vector<uint32_t> offsets;
    std::vector<Adjacent> entries;
};

// Links regions that share at least one walkable edge, so hard, material and open borders create
// no neighbours. Row r of the result is entries[offsets[r]] up to offsets[r + 1], and each pair
// appears in both rows.
Graph BuildAdjacency(const Context& c, const Work& w) {
    const PrecomputedHighMesh& pre = c.pre;
    std::vector<uint64_t> keys;
    for (uint32_t e = 0; e < c.E; ++e) {
        if (!c.Walkable(e)) continue;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= c.P || b >= c.P) continue;
        const int32_t la = w.label[a], lb = w.label[b];
        if (la < 0 || lb < 0 || la == lb) continue;
        // Smaller label in the high half: regions 5 and 2 give (2 << 32) | 5 from either side, so
        // the many edges of one shared border collapse to a single key.
        keys.push_back((uint64_t(std::min(la, lb)) << 32) | uint64_t(std::max(la, lb)));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const size_t R = w.regions.size();
    Graph g;
    g.offsets.assign(R + 1, 0);
    for (const uint64_t k : keys) {
        ++g.offsets[size_t(k >> 32) + 1];
        ++g.offsets[size_t(k & 0xFFFFFFFFu) + 1];
    }
    for (size_t r = 0; r < R; ++r) g.offsets[r + 1] += g.offsets[r];
    g.entries.resize(g.offsets[R]);
    std::vector<uint32_t> cursor(g.offsets.begin(), g.offsets.end() - 1);
    // Keys ascend by (low, high): each low region receives its neighbours
    // in ascending order, each high region its lower neighbours likewise;
    // a final per-row sort makes every row ascending.
    for (const uint64_t k : keys) {
        const uint32_t a = uint32_t(k >> 32), b = uint32_t(k & 0xFFFFFFFFu);
        // Compares the averaged region normals, not the polygons at the shared edge.
        const float d = float(Clamp1(Dot3(w.regions[a].normal, w.regions[b].normal)));
        g.entries[cursor[a]++] = {b, d};
        g.entries[cursor[b]++] = {a, d};
    }
    for (size_t r = 0; r < R; ++r)
        std::sort(g.entries.begin() + g.offsets[r], g.entries.begin() + g.offsets[r + 1],
                  [](const Adjacent& x, const Adjacent& y) { return x.other < y.other; });
    return g;
}

double Angle(const Vec3d& a, const Vec3d& b) { return std::acos(Clamp1(Dot3(a, b))); }

// Holds references only, so the context, work data and graph must outlive it, and the region list
// must not be resized meanwhile.
class BevelTest {
public:
    BevelTest(const Context& c, const Work& w, const Graph& g) : c_(c), w_(w), g_(g) {}

    bool InCyl(uint32_t r) const { return w_.regionCyl[r] >= 0; }

    // Widest face reached from `start`, walking at most three steps away
    // from r along direction u.
    double SideWidth(uint32_t r, uint32_t start, const Vec3d& u) const {
        const double wr = w_.regions[r].width;
        // A cylinder member counts as three times r's width, enough to pass every width limit used
        // here.
        double W = InCyl(start) ? 3.0 * wr : double(w_.regions[start].width);
        uint32_t cur = start, prev = r;
        for (int step = 0; step < 3; ++step) {
            if (InCyl(cur)) {
                W = std::max(W, 3.0 * wr);
                break;
            }
            const PlanarRegion& rc = w_.regions[cur];
            uint32_t chosen = kNoId;
            for (uint32_t k = g_.offsets[cur]; k < g_.offsets[size_t(cur) + 1]; ++k) {
                const Adjacent& x = g_.entries[k];
                if (x.other == prev || !(x.dot > c_.cosSharpBorder)) continue;
                const PlanarRegion& rx = w_.regions[x.other];
                // A step may narrow a little but not below 0.7 of the current face, so the walk
                // does not slip into thin slivers.
                if (!(double(rx.width) >= 0.7 * double(rc.width) || InCyl(x.other))) continue;
                const Vec3d h = Cross3(rc.normal, rx.normal);
                const double hl = Len3(h);
                // Nearly coplanar neighbours have no usable turn axis and are passed over;
                // otherwise the axis must lie within about 39 degrees of u.
                if (!(hl > 1e-5) || !(Dot3(h, u) > 0.78 * hl)) continue;
                const double offer = InCyl(x.other) ? 3.0 * wr : double(rx.width);
                // Only a face at least as wide as the best so far is walked to, and on equal width
                // the later index wins. For r of width 1 and a start of 1.2, a neighbour of 1.0
                // ends the walk, while one of 1.5 continues it.
                if (offer >= W) chosen = x.other;
                W = std::max(W, offer);
            }
            if (chosen == kNoId || W >= 1.65 * wr) break;
            prev = cur;
            cur = chosen;
        }
        return W;
    }

    // Looks for two soft neighbours with r's normal between theirs. Normals at 0, 30 and 60
    // degrees in one plane fit: the outer pair differs by 60, more than 30 plus the 9 degree
    // margin.
    bool IsBevel(uint32_t r, const std::vector<uint32_t>& soft) const {
        const PlanarRegion& rr = w_.regions[r];
        const Vec3d& nr = rr.normal;
        for (size_t k = 0; k < soft.size(); ++k) {
            const uint32_t a = soft[k];
            const Vec3d& na = w_.regions[a].normal;
            const Vec3d ar = Cross3(na, nr);
            const double arLen = Len3(ar);
            if (arLen < 1e-5) continue;
            for (size_t k2 = k + 1; k2 < soft.size(); ++k2) {
                const uint32_t b = soft[k2];
                const Vec3d& nb = w_.regions[b].normal;
                const double ta = Angle(nr, na), tb = Angle(nr, nb), tab = Angle(na, nb);
                const Vec3d rb = Cross3(nr, nb);
                const double rbLen = Len3(rb);
                if (!(tab > std::max(ta, tb) + 0.15707963705062866) || rbLen < 1e-5) continue;
                // Both cross products run in the order a, r, b, so a positive dot means the
                // surface keeps turning the same way across r; a ridge followed by a valley fails.
                if (!(Dot3(rb, ar) >= 0.15 * arLen * rbLen)) continue;
                const Vec3d ua{ar[0] / arLen, ar[1] / arLen, ar[2] / arLen};
                const Vec3d ub{rb[0] / rbLen, rb[1] / rbLen, rb[2] / rbLen};
                const double Wa = SideWidth(r, a, ua), Wb = SideWidth(r, b, ub);
                // The maximum is tested, so one wide side is enough.
                if (std::max(Wa, Wb) >= 1.62 * double(rr.width)) return true;
            }
        }
        return false;
    }

private:
    const Context& c_;
    const Work& w_;
    const Graph& g_;
};

}  // namespace

void AcceptPlanes(const Context& c, Work& w) {
    const Graph g = BuildAdjacency(c, w);
    const BevelTest bevel(c, w, g);
    const size_t R = w.regions.size();
    std::vector<uint32_t> soft;
    for (uint32_t r = 0; r < R; ++r) {
        PlanarRegion& reg = w.regions[r];
        // Starts as rejected, so every continue below that does not set the flag is a refusal.
        reg.accepted = 0;
        if (reg.nonplanar_seed || !(reg.area > 0) || w.regionCyl[r] >= 0) continue;
        const uint32_t s = uint32_t(std::max(reg.shell, 0));
        const ShellStats* st = s < w.shells.size() ? &w.shells[s] : nullptr;
        // The floor also covers a shell without statistics: practically any positive area then
        // passes the 6 percent test below.
        const double Ap = std::max(st ? st->area : 0.0, 1e-24);
        const bool dense = s < c.out.shell_dense_tri.size() && c.out.shell_dense_tri[s];
        if (dense) {
            // On a dense shell of area 1000, a patch of up to 15 faces needs an area of at least 8
            // to go on.
            if (reg.faces <= 15 && reg.area < 0.008 * Ap) continue;
            if (reg.faces > 3) {
                const double diag = st ? double(st->diag) : double(c.pre.bbox_diagonal);
                // Limits are a mean bend of 0.45 degrees and a deviation scaled by the shell
                // diagonal.
                const bool quality = reg.mean_bend <= 0.007853981852531434 && reg.rms_deviation <= 2.5e-4 * diag &&
                                     reg.compactness >= 0.12;
                if (!quality) continue;
            }
        }
        if (reg.area >= 0.06 * Ap) {
            reg.accepted = 1;
            continue;
        }
        const uint32_t b0 = g.offsets[r], b1 = g.offsets[size_t(r) + 1];
        if (b0 == b1) {
            reg.accepted = 1;
            continue;
        }
        soft.clear();
        // Starting at cosCrease caps z there, so the 0.927 test below can pass only when cosCrease
        // itself is larger.
        float z = c.cosCrease;
        for (uint32_t k = b0; k < b1; ++k) {
            z = std::min(z, g.entries[k].dot);
            if (g.entries[k].dot > c.cosSharpBorder) soft.push_back(g.entries[k].other);
        }
        bool wideInCyl = true;
        for (const uint32_t x : soft)
            if (double(w.regions[x].width) >= 0.76 * double(reg.width) && w.regionCyl[x] < 0) wideInCyl = false;
        const double sLen = reg.sharp_border_len, p = reg.perimeter;
        if (soft.empty() || (p > 1e-16 && sLen >= 0.46 * p)) {
            reg.accepted = 1;
            continue;
        }
        if (wideInCyl) {
            reg.accepted = 1;
            continue;
        }
        if (reg.faces <= 1 && sLen <= 0.14 * p) continue;
        if (z > 0.9271838f && sLen <= 0.1 * p) continue;
        if (bevel.IsBevel(r, soft)) continue;
        if (reg.faces < 3) {
            // Any sharp border is enough for one or two faces. Without it, the soft neighbours of
            // the soft neighbours must all stay below six times this area.
            bool accept = sLen > 1e-12;
            if (!accept) {
                accept = true;
                for (const uint32_t x : soft)
                    for (uint32_t k = g.offsets[x]; k < g.offsets[size_t(x) + 1] && accept; ++k) {
                        const Adjacent& y = g.entries[k];
                        if (y.dot > c.cosSharpBorder && !(w.regions[y.other].area < 6.0 * reg.area)) accept = false;
                    }
            }
            reg.accepted = accept ? 1 : 0;
        } else {
            reg.accepted = 1;
        }
    }
}

}  // namespace vadura_didaru::prepass
