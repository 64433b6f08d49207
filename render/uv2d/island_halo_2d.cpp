/*
 * Turns border segments into the halo's vertices. BuildHaloEntries2D follows the segments' links
 * into chains, copies short chains segment by segment and thins long ones through
 * SimplifyHaloChain2D, with a tolerance taken from the chain's own extent. EmitHaloVertices2D then
 * counts, places and writes the vertices of those entries. UV positions only decide which points
 * of a long chain stay: entries and vertices refer to points by loop number.
 */
#include "render/uv2d/island_halo_2d.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include "platform/platform_large_buffer.h"

namespace vesk_uv::render {

namespace {

bool Finite2(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Squared distance from p to the segment a-b, not to its endless line: for p (3, 4), a (0, 0), b
// (2, 0), s is clamped to 1 and the result is 1 + 16 = 17. A point that isn't finite gives 0, so
// it never wins over a point with a real distance.
float ChordDistance2(const float* p, const float* a, const float* b) {
    if (!Finite2(p) || !Finite2(a) || !Finite2(b)) return 0.0f;
    const double bx = double(b[0]) - a[0], by = double(b[1]) - a[1];
    const double px = double(p[0]) - a[0], py = double(p[1]) - a[1];
    const double bb = bx * bx + by * by;
    // A chord of almost no length has no direction to project on, so the distance to a is taken.
    if (bb <= 1e-24) return float(px * px + py * py);
    const double s = std::clamp((px * bx + py * by) / bb, 0.0, 1.0);
    const double dx = px - s * bx, dy = py - s * by;
    return float(dx * dx + dy * dy);
}

// A stretch of the walk between two kept positions, with its farthest inner position. Ordering by
// d2 makes the heap hand out the worst stretch first.
struct Range {
    float d2;
    uint32_t start, end, far;
    bool operator<(const Range& o) const { return d2 < o.d2; }
};

}  // namespace

// Takes 0.0012 of the bounding box's diagonal, capped by a share of the margin. A box of 0.3 by
// 0.4 with margin 0.01 gives 0.0006, capped to 0.0004, so 1.6e-7 is returned.
float HaloChainTolerance2(const std::vector<float>& pts, float margin) {
    float minU = INFINITY, minV = INFINITY, maxU = -INFINITY, maxV = -INFINITY;
    for (size_t i = 0; i + 1 < pts.size(); i += 2) {
        if (!Finite2(&pts[i])) continue;
        minU = std::min(minU, pts[i]);
        maxU = std::max(maxU, pts[i]);
        minV = std::min(minV, pts[i + 1]);
        maxV = std::max(maxV, pts[i + 1]);
    }
    // With no finite point the limits are still infinite and reversed, which this negated test
    // catches.
    if (!(maxU >= minU)) return 1e-10f;
    const float w = maxU - minU, h = maxV - minV;
    if (!(w > 0.0f || h > 0.0f)) return 1e-10f;
    float t = std::hypot(w, h) * 0.0012f;
    if (margin > 1e-5f)
        t = std::min(margin * 0.04f, t);
    else
        t = std::min(t, 5e-4f);
    return t > 1e-5f ? t * t : 1e-10f;
}

// Starts from the end points and keeps splitting the stretch that strays farthest from its chord,
// until all are within tolerance or the point limit is reached. Returns point indices in walk
// order, not walk positions.
std::vector<uint32_t> SimplifyHaloChain2D(const std::vector<float>& pts, bool closed, float tol2) {
    const uint32_t n = uint32_t(pts.size() / 2);
    std::vector<uint32_t> walk;  // walk position -> point index
    std::vector<uint8_t> keep;
    if (n == 0) return {};
    uint32_t kept = 0;
    auto P = [&](uint32_t pos) { return &pts[2 * size_t(walk[pos])]; };
    std::priority_queue<Range> heap;
    auto push = [&](uint32_t a, uint32_t b) {
        // Neighbouring positions have nothing between them to keep.
        if (b <= a + 1) return;
        float best = -1.0f;
        uint32_t far = a + 1;
        for (uint32_t k = a + 1; k < b; ++k) {
            const float d = ChordDistance2(P(k), P(a), P(b));
            if (d > best) {
                best = d;
                far = k;
            }
        }
        heap.push({best, a, b, far});
    };
    // A ring has no ends, so two anchors are chosen: the point of lowest u (then lowest v) and the
    // point farthest from it. One chord from the start to its own repeat would have no length.
    if (closed) {
        uint32_t s = 0;
        for (uint32_t i = 1; i < n; ++i) {
            const float* a = &pts[2 * size_t(i)];
            const float* b = &pts[2 * size_t(s)];
            if (a[0] < b[0] || (a[0] == b[0] && a[1] < b[1])) s = i;
        }
        float best = -1.0f;
        int64_t f = -1;
        for (uint32_t i = 0; i < n; ++i) {
            if (i == s) continue;
            const float du = pts[2 * size_t(i)] - pts[2 * size_t(s)];
            const float dv = pts[2 * size_t(i) + 1] - pts[2 * size_t(s) + 1];
            const float d = du * du + dv * dv;
            if (d > best) {
                best = d;
                f = i;
            }
        }
        // Reached when the ring has one point or no distance compares as a number.
        if (f < 0) f = (s + 1) % n;
        walk.resize(size_t(n) + 1);
        // With n = 4 and s = 2 the walk is 2, 3, 0, 1, 2; point 0 as the far anchor then sits at
        // position 2.
        for (uint32_t k = 0; k <= n; ++k) walk[k] = (s + k) % n;
        keep.assign(walk.size(), 0);
        const uint32_t fpos = uint32_t((uint32_t(f) + n - s) % n);
        keep[0] = keep[n] = 1;
        keep[fpos] = 1;
        // The repeated start at position n is the same point and isn't counted.
        kept = (fpos == 0) ? 1 : 2;
        push(0, fpos);
        push(fpos, n);
    } else {
        walk.resize(n);
        for (uint32_t k = 0; k < n; ++k) walk[k] = k;
        keep.assign(n, 0);
        keep[0] = keep[n - 1] = 1;
        kept = n > 1 ? 2 : 1;
        push(0, n - 1);
    }
    while (!heap.empty() && kept < kHaloMaxPoints) {
        const Range r = heap.top();
        // The top stretch is the worst, so once it fits, the rest fit too. A ring goes on until it
        // has three points, or it would collapse to a line drawn twice.
        if (tol2 >= r.d2 && !(closed && kept < 3)) break;
        heap.pop();
        if (!keep[r.far]) {
            keep[r.far] = 1;
            ++kept;
        }
        push(r.start, r.far);
        push(r.far, r.end);
    }
    std::vector<uint32_t> out;
    const uint32_t last = closed ? n : uint32_t(walk.size());  // closed: drop the repeated start
    for (uint32_t k = 0; k < last; ++k)
        if (keep[k]) out.push_back(walk[k]);
    return out;
}

void BuildHaloEntries2D(const std::vector<BorderSegment2D>& segs, float margin, std::vector<HaloSegOut2D>& out) {
    out.clear();
    out.reserve(std::min<size_t>(segs.size(), 65536));
    const size_t n = segs.size();
    std::vector<uint8_t> visited(n, 0);
    std::vector<uint32_t> chain;
    // The outer end of a neighbouring segment: the start of the previous one or the end of the
    // next. -1 marks an open end.
    auto loopOrNone = [&](int32_t s, bool start) -> int32_t {
        if (s < 0) return -1;
        return int32_t(start ? segs[size_t(s)].startLoop : segs[size_t(s)].endLoop);
    };
    auto collect = [&](size_t first) {
        chain.clear();
        int64_t i = int64_t(first);
        // The visited test also ends the walk on a ring, where the links lead back to a segment
        // already taken.
        while (i >= 0 && !visited[size_t(i)]) {
            visited[size_t(i)] = 1;
            chain.push_back(uint32_t(i));
            i = segs[size_t(i)].next;
        }
    };
    auto process = [&](bool closed) {
        if (chain.empty()) return;
        if (chain.size() <= kHaloExactChainMax) {
            for (uint32_t i : chain) {
                const BorderSegment2D& s = segs[i];
                out.push_back({s.startLoop, s.endLoop, loopOrNone(s.prev, true), loopOrNone(s.next, false), s.island,
                               s.islandDepth});
            }
            return;
        }
        std::vector<float> pts;
        std::vector<uint32_t> loops;
        pts.reserve(2 * chain.size() + 2);
        for (uint32_t i : chain) {
            pts.push_back(segs[i].startUV[0]);
            pts.push_back(segs[i].startUV[1]);
            loops.push_back(segs[i].startLoop);
        }
        // Each segment gave its start point only, so an open chain still lacks its last one: 600
        // segments make 601 points.
        if (!closed) {
            const BorderSegment2D& e = segs[chain.back()];
            pts.push_back(e.endUV[0]);
            pts.push_back(e.endUV[1]);
            loops.push_back(e.endLoop);
        }
        const std::vector<uint32_t> kept = SimplifyHaloChain2D(pts, closed, HaloChainTolerance2(pts, margin));
        const size_t k = kept.size();
        if (k < 2) return;
        const BorderSegment2D& f = segs[chain.front()];
        auto K = [&](size_t j) { return loops[kept[j]]; };
        if (closed) {
            // Indices wrap around the ring: with k = 4, entry 3 runs from point 3 to point 0, with
            // neighbours 2 and 1.
            for (size_t j = 0; j < k; ++j)
                out.push_back({K(j), K((j + 1) % k), int32_t(K((j + k - 1) % k)), int32_t(K((j + 2) % k)), f.island,
                               f.islandDepth});
        } else {
            // Three kept points give two entries: the first has no previous loop, the second no
            // next loop.
            for (size_t j = 0; j + 1 < k; ++j)
                out.push_back({K(j), K(j + 1), j == 0 ? -1 : int32_t(K(j - 1)), j + 2 < k ? int32_t(K(j + 2)) : -1,
                               f.island, f.islandDepth});
        }
    };
    // Open chains go first, from their heads; starting one in the middle would split it in two.
    for (size_t i = 0; i < n; ++i)
        if (!visited[i] && segs[i].prev < 0) {
            collect(i);
            process(false);
        }
    // What is left has no head, so it is mostly rings; the last segment's link must return to the
    // first for the chain to count as closed.
    for (size_t i = 0; i < n; ++i)
        if (!visited[i]) {
            collect(i);
            const bool closed = !chain.empty() && segs[chain.back()].next == int32_t(chain.front());
            process(closed);
        }
    std::stable_sort(out.begin(), out.end(),
                     [](const HaloSegOut2D& a, const HaloSegOut2D& b) { return a.island < b.island; });
}

void EmitHaloVertices2D(const std::vector<HaloSegOut2D>& entries, std::vector<HaloVertex>& out) {
    // Sized exactly first: the list of a large layout is tens of megabytes,
    // and growing it copies and touches fresh pages again and again. The
    // entries are written in fixed parts, each at its own offset.
    constexpr int64_t kParts = 64;
    const int64_t n = int64_t(entries.size());
    auto partBegin = [&](int64_t k) { return size_t(n * k / kParts); };
    size_t offsets[kParts + 1] = {};
#pragma omp parallel for schedule(static) if (n > 16383)
    for (int64_t k = 0; k < kParts; ++k) {
        size_t c = 0;
        // Six vertices for the segment, six for its start corner and six for a cap where nothing
        // follows. This must match the writes below, or parts would overlap.
        for (size_t i = partBegin(k); i < partBegin(k + 1); ++i) c += entries[i].nextLoop < 0 ? 18 : 12;
        offsets[k + 1] = c;
    }
    // Turns the counts into running offsets: counts 12 and 18 become offsets 0, 12 and 30.
    for (int64_t k = 0; k < kParts; ++k) offsets[k + 1] += offsets[k];
    plyra::platform::ReserveFreshLargeFitted(out, offsets[kParts], plyra::platform::TouchByTeamIf(n > 16383));
    out.resize(offsets[kParts]);
    // Both quads are two triangles; the segment's first value runs from 0 to 1 along its length,
    // the corner's from -1 to 1 around its point.
    static const float kSeg[6][2] = {{0, -1}, {1, -1}, {1, 1}, {0, -1}, {1, 1}, {0, 1}};
    static const float kBox[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
#pragma omp parallel for schedule(static) if (n > 16383)
    for (int64_t k = 0; k < kParts; ++k) {
        // Parts write to separate ranges, so the threads need no lock and the order is the same at
        // any thread count.
        HaloVertex* v = out.data() + offsets[k];
        for (size_t i = partBegin(k); i < partBegin(k + 1); ++i) {
            const HaloSegOut2D& e = entries[i];
            const float z = e.islandDepth;
            for (const auto& c : kSeg) *v++ = {e.startLoop, e.endLoop, kNoLoop2D, c[0], c[1], z, 0u};
            const uint32_t prev = e.prevLoop < 0 ? kNoLoop2D : uint32_t(e.prevLoop);
            for (const auto& c : kBox) *v++ = {e.startLoop, e.endLoop, prev, c[0], c[1], z, 1u};
            // The end point gets a corner quad from the following entry; with none, this cap is
            // built around it by swapping the two loops.
            if (e.nextLoop < 0)
                for (const auto& c : kBox) *v++ = {e.endLoop, e.startLoop, kNoLoop2D, c[0], c[1], z, 1u};
        }
    }
}

}  // namespace vesk_uv::render
