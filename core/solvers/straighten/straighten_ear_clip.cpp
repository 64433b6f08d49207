// Ear clipping of one polygon in the plane, best ear first. Up to 512 corners
// every round rates every corner against every other corner (the shared
// best-first clipper with the work mesh's tolerances). Above that the same ears are
// found faster: only corners that are not strictly convex can lie inside an
// ear of a simple polygon, ear states are kept between rounds and redone only
// for the two neighbours of a clipped ear and for corners whose blocking
// corner turned convex, and the best ear comes from a heap.

#include <algorithm>
#include <queue>

#include "core/mesh/ear_clip_best_first.h"
#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

namespace {

constexpr double kConvexEps = 1e-12;
constexpr double kInsideEps = 1e-12;

struct EarGeometry {
    std::span<const Vec2d> pts;
    double g = 1.0;

    double Turn(size_t w, size_t o, size_t v) const { return Cross(Sub(pts[o], pts[w]), Sub(pts[v], pts[o])) * g; }
    bool Inside(size_t w, size_t o, size_t v, size_t l) const {
        const Vec2d &W = pts[w], &O = pts[o], &V = pts[v], &L = pts[l];
        return g * Cross(Sub(O, W), Sub(L, W)) >= -kInsideEps && g * Cross(Sub(V, O), Sub(L, O)) >= -kInsideEps &&
               g * Cross(Sub(W, V), Sub(L, V)) >= -kInsideEps;
    }
    double Quality(size_t w, size_t o, size_t v, double cross) const {
        const Vec2d &W = pts[w], &O = pts[o], &V = pts[v];
        const double s = Dot(Sub(O, W), Sub(O, W)) + Dot(Sub(V, O), Sub(V, O)) + Dot(Sub(W, V), Sub(W, V));
        return s <= 1e-24 ? 0.0 : cross / s;
    }
};

// The exact rule of the shared best-first clipper: nothing is cut when no
// ear is left (the caller fans the rest).
struct WorkMeshEarRule {
    const EarGeometry& geo;
    double Turn(size_t w, size_t o, size_t v) const { return geo.Turn(w, o, v); }
    bool Convex(double turn) const { return turn > kConvexEps; }
    bool Blocks(size_t l, size_t w, size_t o, size_t v, double) const { return geo.Inside(w, o, v, l); }
    double Quality(size_t w, size_t o, size_t v, double turn) const { return geo.Quality(w, o, v, turn); }
    size_t Fallback(const size_t*, size_t r) const { return r; }
};

void ClipEveryCornerEachRound(const EarGeometry& geo, std::vector<size_t>& rem,
                              std::vector<std::array<size_t, 3>>& ears, uint64_t& tests) {
    const size_t left = vesk_uv::ClipEarsBestFirst(
        WorkMeshEarRule{geo}, rem.data(), rem.size(),
        [&](size_t w, size_t o, size_t v) { ears.push_back({w, o, v}); }, &tests);
    rem.resize(left);
}

void ClipTestingReflexCorners(const EarGeometry& geo, std::vector<size_t>& rem,
                              std::vector<std::array<size_t, 3>>& ears, uint64_t& tests) {
    const size_t n = rem.size();
    constexpr size_t kNone = ~size_t(0);
    std::vector<size_t> prev(n), next(n), blocker(n, kNone), stamp(n, 0);
    std::vector<uint8_t> alive(n, 1), reflex(n, 0), isEar(n, 0);
    std::vector<double> quality(n, 0.0);
    std::vector<std::vector<size_t>> blocked(n);
    std::vector<size_t> reflexList;
    for (size_t i = 0; i < n; ++i) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    // Ties go to the earliest corner, as the scan in polygon order does.
    struct Entry {
        double q;
        size_t k, stamp;
        bool operator<(const Entry& o) const { return q != o.q ? q < o.q : k > o.k; }
    };
    std::priority_queue<Entry> heap;
    auto classify = [&](size_t k) {
        reflex[k] = !(geo.Turn(prev[k], k, next[k]) > kConvexEps);
        if (reflex[k]) reflexList.push_back(k);
    };
    auto rate = [&](size_t k) {
        ++stamp[k];
        isEar[k] = 0;
        blocker[k] = kNone;
        if (reflex[k]) return;
        const size_t w = prev[k], v = next[k];
        const double cross = geo.Turn(w, k, v);
        for (size_t r : reflexList) {
            if (!alive[r] || !reflex[r] || r == w || r == k || r == v) continue;
            ++tests;
            if (geo.Inside(w, k, v, r)) {
                blocker[k] = r;
                blocked[r].push_back(k);
                return;
            }
        }
        isEar[k] = 1;
        quality[k] = geo.Quality(w, k, v, cross);
        heap.push({quality[k], k, stamp[k]});
    };
    for (size_t i = 0; i < n; ++i) classify(i);
    for (size_t i = 0; i < n; ++i) rate(i);
    size_t remaining = n;
    while (remaining > 3) {
        while (!heap.empty() && (!alive[heap.top().k] || heap.top().stamp != stamp[heap.top().k])) heap.pop();
        if (heap.empty()) break;
        const size_t o = heap.top().k;
        heap.pop();
        const size_t w = prev[o], v = next[o];
        ears.push_back({w, o, v});
        alive[o] = 0;
        --remaining;
        next[w] = v;
        prev[v] = w;
        const bool wasReflexW = reflex[w], wasReflexV = reflex[v];
        // The list may hold stale entries; membership is decided by the flags.
        reflex[w] = !(geo.Turn(prev[w], w, next[w]) > kConvexEps);
        reflex[v] = !(geo.Turn(prev[v], v, next[v]) > kConvexEps);
        if ((reflex[w] && !wasReflexW) || (reflex[v] && !wasReflexV)) {
            // A corner turned reflex (only on a polygon that is not simple):
            // it may block any ear, so every corner is rated again.
            if (reflex[w] && !wasReflexW) reflexList.push_back(w);
            if (reflex[v] && !wasReflexV) reflexList.push_back(v);
            for (size_t k = 0; k < n; ++k)
                if (alive[k]) rate(k);
            continue;
        }
        rate(w);
        rate(v);
        for (const size_t r : {w, v}) {
            if (reflex[r]) continue;
            std::vector<size_t> list;
            list.swap(blocked[r]);
            for (size_t k : list)
                if (alive[k] && blocker[k] == r && k != w && k != v) rate(k);
        }
    }
    rem.clear();
    for (size_t i = 0; i < n; ++i)
        if (alive[i]) rem.push_back(i);
}

}  // namespace

uint64_t ClipPolygonEars(std::span<const Vec2d> pts, double g, bool reflexOnly,
                         std::vector<std::array<size_t, 3>>& ears, std::vector<size_t>& rest) {
    rest.resize(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) rest[i] = i;
    uint64_t tests = 0;
    if (pts.size() <= 3) return 0;
    const EarGeometry geo{pts, g};
    if (reflexOnly) ClipTestingReflexCorners(geo, rest, ears, tests);
    else ClipEveryCornerEachRound(geo, rest, ears, tests);
    return tests;
}

}  // namespace uv_ops
