#include "core/solvers/unwrap/coarse_island.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <utility>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/border_contacts.h"
#include "core/solvers/team_loop.h"
#include "core/solvers/unwrap/corner_stars.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// A border corner is folded only where the surface's angles about it sum to
// a half turn within this (radians): the border runs about straight there.
constexpr double kStraightBorder = 0.35;
// A fold keeps every triangle about the corner facing within this cosine of
// where it faced in 3D.
constexpr double kLeastFacing = 0.3;
// Twice its area over its longest side squared that a triangle made by a
// fold keeps at least, unless it was no better before (a right isosceles
// triangle has 1, an equilateral one 1.15).
constexpr double kLeastShape = 0.3;
// The bound a second round of folds keeps where the first stopped above
// what the caller can lay out: a surface cut into slivers (a thin triangle
// subdivided keeps its shape in every child) makes every fold about a
// corner a thinner triangle, and its first round stopped at twice the
// corners asked for.
constexpr double kLooseShape = 0.1;

using Vec3 = Eigen::Vector3d;

double AngleAt(const Vec3& apex, const Vec3& a, const Vec3& b) {
    const Vec3 x = a - apex, y = b - apex;
    const double t = std::atan2(x.cross(y).norm(), x.dot(y));
    return std::isfinite(t) ? t : 0.0;
}

double Twice2D(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// The directed sides of a set of triangles, to ask whether a side runs the
// other way too (an inner side) or not (a border side). A sorted table: a
// hash set of half a million sides cost a fifth of a large island's
// coarsening in its node allocations alone.
class SideSet {
public:
    explicit SideSet(const std::vector<std::array<uint32_t, 3>>& tris) {
        keys_.reserve(3 * tris.size());
        for (const auto& c : tris)
            for (int k = 0; k < 3; ++k) keys_.push_back(Key(c[k], c[(k + 1) % 3]));
        std::sort(keys_.begin(), keys_.end());
    }
    bool Has(uint32_t from, uint32_t to) const { return std::binary_search(keys_.begin(), keys_.end(), Key(from, to)); }

private:
    static uint64_t Key(uint32_t from, uint32_t to) { return (uint64_t(from) << 32) | to; }
    std::vector<uint64_t> keys_;
};

// Room each corner's fan list holds beyond its triangles at the start, for
// the ones a fold into it brings.
constexpr size_t kStarSlack = 4;

// The island's triangles while corners are folded away.
struct Folding {
    Folding(uint32_t n, const std::vector<double>& points, const std::vector<LocalRefTri>& tris)
        : P_(points), n_(n), alive_(n, 1), stars_(n) {
        tri_.reserve(tris.size());
        // Each fan list takes its room once: grown a triangle at a time
        // (about four allocations a corner), a large island's set-up took a
        // sixth of its coarsening while the solve from the island itself
        // beside it faulted its own pages in, and the folds beside it waited
        // on the allocator as well.
        {
            std::vector<uint8_t> count(n, 0);
            for (const LocalRefTri& t : tris) {
                if (t.i0 >= n || t.i1 >= n || t.i2 >= n) continue;
                for (uint32_t c : {t.i0, t.i1, t.i2}) count[c] = uint8_t(std::min(int(count[c]) + 1, 200));
            }
            for (uint32_t c = 0; c < n; ++c) stars_[c].reserve(size_t(count[c]) + kStarSlack);
        }
        for (const LocalRefTri& t : tris) {
            if (t.i0 >= n || t.i1 >= n || t.i2 >= n) continue;
            const uint32_t id = uint32_t(tri_.size());
            tri_.push_back({t.i0, t.i1, t.i2});
            for (uint32_t c : tri_.back()) stars_[c].push_back(id);
        }
        triAlive_.assign(tri_.size(), 1);
    }

    // Border corners: ends of a side that no triangle runs the other way. A
    // fold keeps every corner on the border or off it. (Apart from the fans
    // above: each takes about half a second on a million corners.)
    void MarkBorder() { border_ = BorderCorners(n_, tri_, stars_); }

    // A triangle about the corner being folded, as it stands in 3D.
    struct StarTriangle {
        std::array<uint32_t, 3> c;
        Vec3 p[3];
        Vec3 normal;  // twice the area, along the normal
        double twice = 0.0, shape = 0.0;
    };

    // The walks' working lists, one set per thread that folds.
    struct Scratch {
        std::vector<std::pair<uint32_t, uint32_t>> links;
        std::vector<uint32_t> nearU;
        std::vector<double> theta, qx, qy;
        std::vector<StarTriangle> star;
    };

    static double Longest(const Vec3* x) {
        return std::max({(x[1] - x[0]).squaredNorm(), (x[2] - x[0]).squaredNorm(), (x[2] - x[1]).squaredNorm()});
    }

    Vec3 Point(uint32_t i) const { return Vec3(P_[3 * size_t(i)], P_[3 * size_t(i) + 1], P_[3 * size_t(i) + 2]); }

    // The corners about `v` in turn (each of its triangles runs v, x, y with
    // x before y), and whether they close round it. False where its fan is
    // not one disc or half disc.
    bool Ring(uint32_t v, std::vector<uint32_t>& ring, bool& closed, Scratch& sc) const {
        std::vector<std::pair<uint32_t, uint32_t>>& links = sc.links;
        links.clear();
        for (uint32_t t : stars_[v]) {
            if (!triAlive_[t]) continue;
            const auto& c = tri_[t];
            const int k = c[0] == v ? 0 : c[1] == v ? 1 : c[2] == v ? 2 : -1;
            if (k < 0) continue;
            links.push_back({c[(k + 1) % 3], c[(k + 2) % 3]});
        }
        ring.clear();
        if (links.empty()) return false;
        auto nextOf = [&](uint32_t x) {
            uint32_t found = kNone;
            for (const auto& [a, b] : links)
                if (a == x) {
                    if (found != kNone) return kNone - 1;  // two ways on: not a manifold fan
                    found = b;
                }
            return found;
        };
        // An open fan starts at the one corner no link leads to.
        uint32_t start = kNone;
        for (const auto& [a, b] : links) {
            bool led = false;
            for (const auto& [c, d] : links) led = led || d == a;
            if (!led) {
                if (start != kNone) return false;
                start = a;
            }
        }
        closed = start == kNone;
        uint32_t x = closed ? links[0].first : start;
        const uint32_t first = x;
        for (size_t steps = 0; steps <= links.size(); ++steps) {
            ring.push_back(x);
            const uint32_t y = nextOf(x);
            if (y == kNone - 1) return false;
            if (y == kNone) break;
            if (closed && y == first) break;
            x = y;
        }
        return ring.size() == links.size() + (closed ? 0 : 1);
    }

    // The angles of v's fan at v (into sc.theta) and their sum.
    double FanAngles(uint32_t v, const std::vector<uint32_t>& ring, bool closed, Scratch& sc) const {
        const size_t m = ring.size();
        const Vec3 pv = Point(v);
        std::vector<double>& theta = sc.theta;
        theta.assign(closed ? m : m - 1, 0.0);
        double turn = 0.0;
        for (size_t k = 0; k < theta.size(); ++k) {
            theta[k] = AngleAt(pv, Point(ring[k]), Point(ring[(k + 1) % m]));
            turn += theta[k];
        }
        return turn;
    }

    // v's fan triangles' normals and shapes (into sc.star), and for a
    // border corner its angles (FanAngles); false where v can fold into
    // none of its ring (too few corners, or a border corner where the
    // border bends). The same whichever neighbour v would fold into, so
    // found once for all of them. Most tries fail on a triangle's shape, so
    // an inner corner's angles are measured by the first try that gets past
    // the shapes and the link (`turn` stays below zero until then).
    bool MeasureFan(uint32_t v, const std::vector<uint32_t>& ring, bool closed, Scratch& sc, double& turn) const {
        const size_t m = ring.size();
        if (m < 3) return false;
        turn = -1.0;
        if (!closed) {
            turn = FanAngles(v, ring, closed, sc);
            if (std::fabs(turn - M_PI) > kStraightBorder) return false;
        }
        sc.star.clear();
        for (uint32_t t : stars_[v]) {
            if (!triAlive_[t]) continue;
            StarTriangle& s = sc.star.emplace_back();
            s.c = tri_[t];
            for (int k = 0; k < 3; ++k) s.p[k] = Point(s.c[k]);
            s.normal = (s.p[1] - s.p[0]).cross(s.p[2] - s.p[0]);
            s.twice = s.normal.norm();
            s.shape = s.twice / std::max(Longest(s.p), 1e-300);
        }
        return true;
    }

    // Whether v can fold into u, its ring and its fan (MeasureFan) given;
    // sets the placement of v.
    bool CanFold(uint32_t v, uint32_t u, const std::vector<uint32_t>& ring, bool closed, double& turn,
                 CoarseIsland::Placement& place, Scratch& sc) const {
        const size_t m = ring.size();
        const auto at = std::find(ring.begin(), ring.end(), u);
        if (at == ring.end() || m < 3) return false;
        const size_t pos = size_t(at - ring.begin());
        if (!closed && pos != 0 && pos != m - 1) return false;
        const Vec3 pv = Point(v);
        const std::vector<double>& theta = sc.theta;
        // No triangle about v turns over in 3D when u takes its place.
        const Vec3 pu = Point(u);
        for (const StarTriangle& t : sc.star) {
            if (t.c[0] == u || t.c[1] == u || t.c[2] == u) continue;
            Vec3 q[3];
            for (int k = 0; k < 3; ++k) q[k] = t.c[k] == v ? pu : t.p[k];
            const Vec3 after = (q[1] - q[0]).cross(q[2] - q[0]);
            const double nb = t.twice, na = after.norm();
            if (!(na > 1e-12 * std::max(nb, 1e-300)) || !(t.normal.dot(after) > kLeastFacing * nb * na)) return false;
            // Nor does one become a sliver: the coarse island's layout is
            // only as good as its triangles' shapes.
            const double shapeAfter = na / std::max(Longest(q), 1e-300);
            if (shapeAfter < leastShape_ && shapeAfter < t.shape) return false;
        }
        // The corners opposite the side v-u, which lose a triangle each.
        uint32_t opposite[2] = {kNone, kNone};
        size_t opposites = 1;
        if (closed) {
            opposite[0] = ring[(pos + m - 1) % m];
            opposite[1] = ring[(pos + 1) % m];
            opposites = 2;
        } else {
            opposite[0] = pos == 0 ? ring[1] : ring[m - 2];
        }
        auto isOpposite = [&](uint32_t x) { return x == opposite[0] || (opposites == 2 && x == opposite[1]); };
        // Link condition: u and v share exactly those neighbours.
        std::vector<uint32_t>& nearU = sc.nearU;
        nearU.clear();
        for (uint32_t t : stars_[u])
            if (triAlive_[t])
                for (uint32_t x : tri_[t]) nearU.push_back(x);
        size_t shared = 0;
        for (uint32_t x : ring) {
            if (x == u || std::find(nearU.begin(), nearU.end(), x) == nearU.end()) continue;
            if (!isOpposite(x)) return false;
            ++shared;
        }
        if (shared != opposites) return false;
        // The opposite corners keep a fan of their own (an inner one of at
        // least three triangles, a border one of at least one).
        for (size_t k = 0; k < opposites; ++k)
            if (stars_[opposite[k]].size() < (border_[opposite[k]] ? 2u : 4u)) return false;
        // Where v lies among the triangles that will stand round u.
        if (!closed) {
            const uint32_t w = pos == 0 ? ring[m - 1] : ring[0];
            const double du = (Point(u) - pv).norm(), dw = (Point(w) - pv).norm();
            const double wu = du + dw > 0.0 ? dw / (du + dw) : 0.5;
            place = {v, u, w, w, wu, 1.0 - wu};
            return true;
        }
        // The fan flattened about v: each corner at its 3D distance, the
        // angles scaled to a full turn.
        if (turn < 0.0) turn = FanAngles(v, ring, closed, sc);
        std::vector<double>& qx = sc.qx;
        std::vector<double>& qy = sc.qy;
        qx.assign(m, 0.0);
        qy.assign(m, 0.0);
        double phi = 0.0;
        const double scale = turn > 0.0 ? 2.0 * M_PI / turn : 1.0;
        for (size_t k = 0; k < m; ++k) {
            const double r = (Point(ring[k]) - pv).norm();
            qx[k] = r * std::cos(phi);
            qy[k] = r * std::sin(phi);
            phi += scale * theta[k];
        }
        double best = -1e300;
        for (size_t j = 1; j + 1 < m; ++j) {
            const size_t a = (pos + j) % m, b = (pos + j + 1) % m;
            const double all = Twice2D(qx[pos], qy[pos], qx[a], qy[a], qx[b], qy[b]);
            if (!(std::fabs(all) > 0.0)) continue;
            const double lu = Twice2D(0.0, 0.0, qx[a], qy[a], qx[b], qy[b]) / all;
            const double la = Twice2D(qx[pos], qy[pos], 0.0, 0.0, qx[b], qy[b]) / all;
            const double lb = 1.0 - lu - la;
            const double worst = std::min({lu, la, lb});
            if (worst > best) {
                best = worst;
                const double cu = std::max(lu, 0.0), ca = std::max(la, 0.0), cb = std::max(lb, 0.0);
                const double sum = cu + ca + cb;
                place = {v, u, ring[a], ring[b], sum > 0.0 ? cu / sum : 1.0, sum > 0.0 ? ca / sum : 0.0};
            }
        }
        return best > -1e299;
    }

    void Fold(uint32_t v, uint32_t u, const std::vector<uint32_t>& ring) {
        for (uint32_t t : stars_[v]) {
            if (!triAlive_[t]) continue;
            auto& c = tri_[t];
            if (c[0] == u || c[1] == u || c[2] == u) {
                triAlive_[t] = 0;
                continue;
            }
            for (uint32_t& x : c)
                if (x == v) x = u;
            stars_[u].push_back(t);
        }
        stars_[v].clear();
        alive_[v] = 0;
        // Dead triangles leave the stars they were in.
        for (uint32_t x : ring) Prune(x);
        Prune(u);
    }

    void Prune(uint32_t x) {
        auto& s = stars_[x];
        s.erase(std::remove_if(s.begin(), s.end(), [&](uint32_t t) { return !triAlive_[t]; }), s.end());
    }

    const std::vector<double>& P_;
    double leastShape_ = kLeastShape;
    uint32_t n_;
    std::vector<std::array<uint32_t, 3>> tri_;
    std::vector<uint8_t> triAlive_, alive_;
    std::vector<std::vector<uint32_t>> stars_;
    std::vector<uint8_t> border_;
};

// The corners waiting to be looked at, nearest neighbour first (ties by
// corner): one entry a corner, its cost replaced when its fan changes. A
// queue that took a new entry at each change and skipped the outdated ones
// grew to several times the corners, and its sifts through that many cache
// lines were a fifth of a large island's coarsening; this one pops the same
// corners in the same order.
class CornerQueue {
public:
    explicit CornerQueue(uint32_t n) : cost_(n, 0.0), pos_(n, kNone) { heap_.reserve(n); }
    bool Empty() const { return heap_.empty(); }
    // Sets corner v's cost (adding it when it waits for nothing).
    void Set(uint32_t v, double cost) {
        cost_[v] = cost;
        if (pos_[v] == kNone) {
            pos_[v] = uint32_t(heap_.size());
            heap_.push_back(v);
            Up(pos_[v]);
        } else {
            Down(Up(pos_[v]));
        }
    }
    // Takes corner v out, when it waits.
    void Drop(uint32_t v) {
        const uint32_t at = pos_[v];
        if (at == kNone) return;
        pos_[v] = kNone;
        const uint32_t last = heap_.back();
        heap_.pop_back();
        if (last == v) return;
        heap_[at] = last;
        pos_[last] = at;
        Down(Up(at));
    }
    uint32_t Pop() {
        const uint32_t v = heap_.front();
        Drop(v);
        return v;
    }

private:
    bool Before(uint32_t a, uint32_t b) const { return cost_[a] < cost_[b] || (cost_[a] == cost_[b] && a < b); }
    void Place(uint32_t at, uint32_t v) {
        heap_[at] = v;
        pos_[v] = at;
    }
    uint32_t Up(uint32_t at) {
        const uint32_t v = heap_[at];
        while (at > 0) {
            const uint32_t parent = (at - 1) / 2;
            if (!Before(v, heap_[parent])) break;
            Place(at, heap_[parent]);
            at = parent;
        }
        Place(at, v);
        return at;
    }
    void Down(uint32_t at) {
        const uint32_t v = heap_[at];
        const uint32_t size = uint32_t(heap_.size());
        for (;;) {
            uint32_t child = 2 * at + 1;
            if (child >= size) break;
            if (child + 1 < size && Before(heap_[child + 1], heap_[child])) ++child;
            if (!Before(heap_[child], v)) break;
            Place(at, heap_[child]);
            at = child;
        }
        Place(at, v);
    }

    std::vector<double> cost_;
    std::vector<uint32_t> pos_, heap_;
};

}  // namespace

namespace {

// Islands of at least four blocks of this many corners are folded in blocks
// side by side first (a smaller one takes a fraction of a second alone).
constexpr uint32_t kBlockCorners = 8192;
// The share of the coarsening's span its set-up takes (the fans and the
// border, about a second of a million corners' four or five).
constexpr double kFoldSetUpShare = 0.2;

// The folds of one round of blocks folded side by side, counted as they go
// (each block adds its own now and then), so that whichever block the job's
// own thread folds reports the share of all the island's folds done.
struct RoundFolds {
    std::atomic<uint64_t> folded{0};
    uint64_t alive = 0;  // the island's corners when the round began
    uint64_t whole = 0, wholeTarget = 0;
    double Share() const {
        const uint64_t now = alive - std::min(alive, folded.load(std::memory_order_relaxed));
        return double(whole - std::min(whole, now)) / double(whole - wholeTarget);
    }
};
constexpr uint32_t kLeastBlocks = 4;
constexpr uint32_t kMostBlocks = 64;

// Folds the corners of `corners` (ascending; `local` gives each one's place
// in it), shortest side first, until `alive` comes down to `target`. With
// `owner`, a corner folds only where its whole fan is the block's, so that
// blocks fold side by side: a fold changes only the fans of the corners
// about it. With `whole` above `wholeTarget` (the island's corners and the
// target, on the job's own thread) it reports the share of the island's
// folds done as it goes; with `round`, the share of the round's blocks
// together. False on a cancel.
bool FoldCorners(Folding& f, const std::vector<uint32_t>& corners, const std::vector<uint32_t>& local,
                 const std::vector<uint32_t>* owner, uint32_t block, uint64_t& alive, uint64_t target,
                 std::vector<CoarseIsland::Placement>& placements, uint64_t whole = 0, uint64_t wholeTarget = 0,
                 RoundFolds* round = nullptr) {
    CornerQueue queue(uint32_t(corners.size()));
    Folding::Scratch sc;
    std::vector<uint32_t> ring, was;
    bool closed = false;
    // The cost is only an estimate (the nearest neighbour, a border one
    // for a border corner); the fold is decided when the corner comes up.
    auto push = [&](uint32_t v) {
        if (!f.alive_[v]) return;
        double best = 1e300;
        const Vec3 pv = f.Point(v);
        if (f.border_[v]) {
            for (uint32_t t : f.stars_[v])
                if (f.triAlive_[t])
                    for (uint32_t x : f.tri_[t])
                        if (x != v && f.border_[x]) best = std::min(best, (f.Point(x) - pv).squaredNorm());
        } else {
            // Every side at an inner corner runs both ways, so each of its
            // neighbours follows it in one of its triangles: each once.
            for (uint32_t t : f.stars_[v])
                if (f.triAlive_[t]) {
                    const auto& c = f.tri_[t];
                    const uint32_t x = c[0] == v ? c[1] : c[1] == v ? c[2] : c[0];
                    best = std::min(best, (f.Point(x) - pv).squaredNorm());
                }
        }
        if (best < 1e300)
            queue.Set(local[v], best);
        else
            queue.Drop(local[v]);
    };
    for (uint32_t v : corners) push(v);
    std::vector<std::pair<double, uint32_t>> order;
    // A job's cancel is looked for now and then: folding half a million
    // corners takes a while.
    uint64_t aliveAtLook = alive;
    for (uint64_t pops = 0; alive > target && !queue.Empty(); ++pops) {
        if ((pops & 4095u) == 0) {
            bool going = false;
            if (whole > wholeTarget) {
                going = vesk_uv::compute::ReportWorkDone(double(whole - alive) / double(whole - wholeTarget));
            } else if (round != nullptr) {
                round->folded.fetch_add(aliveAtLook - alive, std::memory_order_relaxed);
                aliveAtLook = alive;
                going = vesk_uv::compute::ReportWorkDone(round->Share());
            } else {
                going = !vesk_uv::compute::ComputeCancelRequested();
            }
            if (!going) return false;
        }
        const uint32_t v = corners[queue.Pop()];
        if (!f.Ring(v, ring, closed, sc)) continue;
        if (owner != nullptr &&
            std::any_of(ring.begin(), ring.end(), [&](uint32_t x) { return (*owner)[x] != block; }))
            continue;
        double turn = 0.0;
        if (!f.MeasureFan(v, ring, closed, sc, turn)) continue;
        // Its neighbours nearest first; the first it can fold into takes it.
        order.clear();
        const Vec3 pv = f.Point(v);
        for (size_t k = 0; k < ring.size(); ++k)
            if (closed || k == 0 || k + 1 == ring.size()) order.push_back({(f.Point(ring[k]) - pv).squaredNorm(), ring[k]});
        std::sort(order.begin(), order.end());
        CoarseIsland::Placement place{};
        uint32_t into = kNone;
        for (const auto& [d, u] : order)
            if (f.CanFold(v, u, ring, closed, turn, place, sc)) {
                into = u;
                break;
            }
        if (into == kNone) continue;
        was.swap(ring);
        f.Fold(v, into, was);
        --alive;
        placements.push_back(place);
        // The corner folded into is in the ring too: once is enough.
        push(into);
        for (uint32_t x : was)
            if (x != into) push(x);
    }
    return true;
}

// Each corner's place along a space-filling curve through the points: runs
// of it are compact pieces of the surface.
std::vector<uint32_t> CurveRanks(uint32_t n, const std::vector<double>& points) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (uint32_t v = 0; v < n; ++v)
        for (int d = 0; d < 3; ++d) {
            lo[d] = std::min(lo[d], points[3 * size_t(v) + d]);
            hi[d] = std::max(hi[d], points[3 * size_t(v) + d]);
        }
    auto spread = [](uint64_t x) {
        x &= 0x1FFFFF;
        x = (x | x << 32) & 0x1F00000000FFFFull;
        x = (x | x << 16) & 0x1F0000FF0000FFull;
        x = (x | x << 8) & 0x100F00F00F00F00Full;
        x = (x | x << 4) & 0x10C30C30C30C30C3ull;
        x = (x | x << 2) & 0x1249249249249249ull;
        return x;
    };
    std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
    for (uint32_t v = 0; v < n; ++v) {
        uint64_t key = 0;
        for (int d = 0; d < 3; ++d) {
            const double span = hi[d] - lo[d];
            const double t = span > 0.0 ? (points[3 * size_t(v) + d] - lo[d]) / span : 0.0;
            const uint64_t q = uint64_t(std::clamp(t, 0.0, 1.0) * 2097151.0);
            key |= spread(q) << d;
        }
        keyed[v] = {key, v};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> rank(n);
    for (uint32_t r = 0; r < n; ++r) rank[keyed[r].second] = r;
    return rank;
}

}  // namespace

std::vector<uint8_t> BorderCorners(uint32_t n, const std::vector<std::array<uint32_t, 3>>& tris,
                                   const std::vector<std::vector<uint32_t>>& stars) {
    // Below this many corners the marks cost less than a team.
    constexpr uint32_t kParallelCorners = 16384;
    std::vector<uint8_t> border(n, 0);
    if (stars.size() < n) return border;
    auto fanRuns = [&](uint32_t v, uint32_t from, uint32_t to) {
        for (uint32_t t : stars[v]) {
            if (t >= tris.size()) continue;
            const auto& c = tris[t];
            for (int k = 0; k < 3; ++k)
                if (c[k] == from && c[(k + 1) % 3] == to) return true;
        }
        return false;
    };
    vesk_uv::ParallelFor(n >= kParallelCorners, int64_t(n), [&](int64_t i) {
        const uint32_t v = uint32_t(i);
        for (uint32_t t : stars[v]) {
            if (t >= tris.size()) continue;
            const auto& c = tris[t];
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = c[k], b = c[(k + 1) % 3];
                if ((a == v || b == v) && !fanRuns(v, b, a)) {
                    border[v] = 1;
                    return;
                }
            }
        }
    });
    return border;
}

bool CoarsenIsland(uint32_t n, const std::vector<double>& points, const std::vector<LocalRefTri>& tris,
                   uint32_t target, CoarseIsland& out, uint32_t most) {
    out = CoarseIsland{};
    if (n < 8 || tris.empty() || points.size() < 3ull * n) return false;
    Folding f(n, points, tris);
    if (!vesk_uv::compute::ReportWorkDone(0.5 * kFoldSetUpShare)) return false;
    f.MarkBorder();
    if (!vesk_uv::compute::ReportWorkDone(kFoldSetUpShare)) return false;
    // The folds report the share of the island's folds done over the rest.
    const vesk_uv::compute::ScopedWorkSpan folding(kFoldSetUpShare, 1.0);
    uint64_t alive = n;
    // A large island folds blocks side by side first, each towards its
    // share of the target, away from the other blocks; then blocks of four
    // of those, which fold the strips left along the inner bounds, and so
    // on; the whole island takes the rest of the way. The blocks follow the
    // island only, so the result does not depend on the threads.
    std::vector<uint32_t> local(n);
    // A place a folded corner, each list sized once.
    out.placements.reserve(n - std::min(n, target));
    const uint32_t firstBlocks = std::min(n / kBlockCorners, kMostBlocks);
    if (firstBlocks >= kLeastBlocks) {
        const std::vector<uint32_t> rank = CurveRanks(n, points);
        std::vector<uint32_t> owner(n);
        for (uint32_t blocks = firstBlocks; blocks >= 2; blocks /= 4) {
            std::vector<std::vector<uint32_t>> members(blocks);
            for (uint32_t v = 0; v < n; ++v) {
                owner[v] = uint32_t(uint64_t(rank[v]) * blocks / n);
                if (!f.alive_[v]) continue;
                local[v] = uint32_t(members[owner[v]].size());
                members[owner[v]].push_back(v);
            }
            std::vector<std::vector<CoarseIsland::Placement>> placed(blocks);
            std::vector<uint64_t> left(blocks);
            std::atomic<bool> cancelled{false};
            RoundFolds round;
            round.alive = alive;
            round.whole = n;
            round.wholeTarget = target;
            // A block's lists grow inside the team, where a failed
            // allocation may not throw: each block catches its own and the
            // others are skipped.
            std::atomic<bool> ranOut{false};
            auto foldBlockAt = [&](int64_t b) {
                const size_t k = size_t(b);
                left[k] = members[k].size();
                // The block's share: the target over its corners of the island.
                const uint64_t size = uint64_t(n) * (k + 1) / blocks - uint64_t(n) * k / blocks;
                const uint64_t share = (uint64_t(target) * size + n - 1) / n;
                placed[k].reserve(size_t(left[k] - std::min<uint64_t>(left[k], share)));
                if (!FoldCorners(f, members[k], local, &owner, uint32_t(b), left[k], share, placed[k], 0, 0,
                                 n > target ? &round : nullptr))
                    cancelled.store(true, std::memory_order_relaxed);
            };
            auto foldBlock = [&](int64_t b) {
                if (ranOut.load(std::memory_order_relaxed)) return;
                if (!plyra::platform::RunUnlessOutOfMemory([&] { foldBlockAt(b); }))
                    ranOut.store(true, std::memory_order_relaxed);
            };
            // The blocks fold unevenly (a curved one takes up to four times
            // a flat one's time), so each thread takes the next block as it
            // comes free: split in halves, one thread's blocks of a large
            // island took 1.6 times the other's.
            if (vesk_uv::LeadingTeam() != nullptr) {
                vesk_uv::ParallelFor(true, int64_t(blocks), foldBlock);
            } else {
#pragma omp parallel for schedule(dynamic, 1)
                for (int64_t b = 0; b < int64_t(blocks); ++b) foldBlock(b);
            }
            if (ranOut.load()) {
                if (plyra::platform::AllocationFailureThrowsOnThisThread()) throw std::bad_alloc();
                return false;
            }
            if (cancelled.load()) return false;
            alive = 0;
            for (uint32_t k = 0; k < blocks; ++k) {
                alive += left[k];
                out.placements.insert(out.placements.end(), placed[k].begin(), placed[k].end());
            }
            if (n > target && !vesk_uv::compute::ReportWorkDone(double(n - alive) / double(n - target))) return false;
        }
    }
    // The corners still there, each numbered in the list.
    std::vector<uint32_t> corners;
    auto gatherAlive = [&] {
        corners.clear();
        corners.reserve(size_t(alive));
        for (uint32_t v = 0; v < n; ++v)
            if (f.alive_[v]) {
                local[v] = uint32_t(corners.size());
                corners.push_back(v);
            }
    };
    gatherAlive();
    if (!FoldCorners(f, corners, local, nullptr, 0, alive, target, out.placements, n, target)) return false;
    // Stopped above `most`: the corners left fold again, each looked at
    // anew (one that could not fold when it came up may now), with the
    // looser bound on shape, down to `most` only: the thinner its
    // triangles, the worse the coarse island's layout carries back.
    if (most > 0 && alive > most) {
        f.leastShape_ = kLooseShape;
        gatherAlive();
        if (!FoldCorners(f, corners, local, nullptr, 0, alive, most, out.placements)) return false;
    }
    if (2 * alive > n) return false;
    std::vector<uint32_t> coarseOf(n, kNone);
    for (uint32_t v = 0; v < n; ++v)
        if (f.alive_[v]) {
            coarseOf[v] = uint32_t(out.fine.size());
            out.fine.push_back(v);
            for (int d = 0; d < 3; ++d) out.points.push_back(points[3 * size_t(v) + d]);
        }
    out.n = uint32_t(out.fine.size());
    for (size_t t = 0; t < f.tri_.size(); ++t) {
        if (!f.triAlive_[t]) continue;
        const auto& c = f.tri_[t];
        out.tris.push_back({coarseOf[c[0]], coarseOf[c[1]], coarseOf[c[2]]});
    }
    const SideSet sides(out.tris);
    for (const auto& c : out.tris)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = c[k], b = c[(k + 1) % 3];
            if (!sides.Has(b, a)) out.border.push_back({a, b});
        }
    return out.n >= 3 && !out.tris.empty();
}

void CarryLayoutBack(const CoarseIsland& coarse, uint32_t n, const std::vector<double>& cu,
                     const std::vector<double>& cv, std::vector<double>& u, std::vector<double>& v) {
    u.assign(n, 0.0);
    v.assign(n, 0.0);
    for (uint32_t k = 0; k < coarse.n && k < cu.size() && k < cv.size(); ++k) {
        u[coarse.fine[k]] = cu[k];
        v[coarse.fine[k]] = cv[k];
    }
    for (auto it = coarse.placements.rbegin(); it != coarse.placements.rend(); ++it) {
        const CoarseIsland::Placement& p = *it;
        const double wc = 1.0 - p.wa - p.wb;
        u[p.corner] = p.wa * u[p.a] + p.wb * u[p.b] + wc * u[p.c];
        v[p.corner] = p.wa * v[p.a] + p.wb * v[p.b] + wc * v[p.c];
    }
}

namespace {

// A layout's corners moved one at a time towards the middle of their
// neighbours: the triangles about each corner, their turn and shape.
class CornerMoves {
public:
    CornerMoves(uint32_t n, const std::vector<LocalRefTri>& tris, std::vector<double>& u, std::vector<double>& v)
        : tris_(tris), u_(u), v_(v), stars_(n, tris) {}

    double Twice(const LocalRefTri& t) const {
        return (u_[t.i1] - u_[t.i0]) * (v_[t.i2] - v_[t.i0]) - (v_[t.i1] - v_[t.i0]) * (u_[t.i2] - u_[t.i0]);
    }
    // The bound below which a triangle counts as turned over or collapsed,
    // a share of the mean; false where the layout is not mostly of one turn.
    bool SetFloor() {
        double total = 0.0;
        for (const LocalRefTri& t : tris_) total += Twice(t);
        if (!(total > 0.0)) return false;
        eps_ = 1e-12 * total / double(std::max<size_t>(tris_.size(), 1));
        return true;
    }
    bool Wrong(const LocalRefTri& t) const { return !(Twice(t) > eps_); }
    // Twice a triangle's area over its longest side squared: its shape
    // whatever its size, negative when turned over.
    double Shape(const LocalRefTri& t) const {
        const double a = Twice(t);
        const double e1 = std::hypot(u_[t.i1] - u_[t.i0], v_[t.i1] - v_[t.i0]);
        const double e2 = std::hypot(u_[t.i2] - u_[t.i0], v_[t.i2] - v_[t.i0]);
        const double e3 = std::hypot(u_[t.i2] - u_[t.i1], v_[t.i2] - v_[t.i1]);
        const double l = std::max({e1, e2, e3});
        return l > 0.0 ? a / (l * l) : -1.0;
    }
    // The worst triangle about a corner.
    double Worst(uint32_t i) const {
        double w = 1e300;
        for (uint32_t k = stars_.first[i]; k < stars_.first[i + 1]; ++k) w = std::min(w, Shape(tris_[stars_.star[k]]));
        return w;
    }
    bool AnyWrongAbout(uint32_t i) const {
        for (uint32_t k = stars_.first[i]; k < stars_.first[i + 1]; ++k)
            if (Wrong(tris_[stars_.star[k]])) return true;
        return false;
    }
    bool Alone(uint32_t i) const { return stars_.first[i] == stars_.first[i + 1]; }
    // The triangles wrong now, ascending, from those wrong before and the
    // corners moved since: only a moved corner's triangles change.
    void UpdateWrong(std::vector<uint32_t>& wrong, const std::vector<uint32_t>& moved, std::vector<uint8_t>& mark) const {
        std::vector<uint32_t> near;
        for (uint32_t i : moved)
            for (uint32_t k = stars_.first[i]; k < stars_.first[i + 1]; ++k)
                if (!mark[stars_.star[k]]) {
                    mark[stars_.star[k]] = 1;
                    near.push_back(stars_.star[k]);
                }
        size_t kept = 0;
        for (uint32_t t : wrong)
            if (!mark[t]) wrong[kept++] = t;
        wrong.resize(kept);
        for (uint32_t t : near) {
            mark[t] = 0;
            if (Wrong(tris_[t])) wrong.push_back(t);
        }
        std::sort(wrong.begin(), wrong.end());
    }
    // Adds the corners of the triangles about `moving` to it, `rings` times.
    void Grow(std::vector<uint32_t>& moving, std::vector<uint8_t>& active, int rings) const {
        for (int grow = 0; grow < rings; ++grow) {
            const size_t had = moving.size();
            for (size_t m = 0; m < had; ++m)
                for (uint32_t k = stars_.first[moving[m]]; k < stars_.first[moving[m] + 1]; ++k)
                    for (uint32_t c : {tris_[stars_.star[k]].i0, tris_[stars_.star[k]].i1, tris_[stars_.star[k]].i2})
                        if (!active[c]) {
                            active[c] = 1;
                            moving.push_back(c);
                        }
        }
    }
    // Moves corner i towards the middle of its neighbours, the whole way or
    // a half, a quarter... down to a sixteenth, the first step `keep`
    // accepts; false (and i where it was) when none.
    template <class Keep>
    bool MoveTowardsMiddle(uint32_t i, Keep&& keep) {
        const auto [mu, mv] = Middle(i);
        const double fu = u_[i], fv = v_[i];
        for (double step = 1.0; step >= 1.0 / 16.0; step *= 0.5) {
            u_[i] = fu + step * (mu - fu);
            v_[i] = fv + step * (mv - fv);
            if (keep()) return true;
            u_[i] = fu;
            v_[i] = fv;
        }
        return false;
    }

    // What the moves of one corner at a time leave wrong: a fold whose
    // corners already stand at the middle of their neighbours, that middle
    // where some triangle about them stays turned over (the border laid in
    // over the island, as the two sides of a slit laid over one another,
    // holds it there), so that no move changes anything. The patch of
    // corners within a few rings of the wrong triangles is laid out again
    // as a convex combination, each corner whose triangles all lie in the
    // patch (border corners too, which lets the border give) at the mean of
    // its neighbours, sweep after sweep, the patch's outer ring held. Kept
    // only where every triangle of the island is then right; a wider patch
    // is tried next. True when none is left wrong.
    // `wrong`: the triangles wrong now, ascending.
    bool SettlePatches(const std::vector<uint32_t>& wrong) {
        constexpr int kSettleSweeps = 200;
        const uint32_t n = uint32_t(stars_.first.size() - 1);
        std::vector<uint8_t> active(n, 0);
        std::vector<uint32_t> moving, free;
        std::vector<double> keptU, keptV;
        for (int rings : {2, 4, 8, 12}) {
            // A patch that fails leaves the layout as it was: the same
            // triangles are wrong at each try.
            moving.clear();
            for (uint32_t i = 0; i < n; ++i) active[i] = 0;
            for (uint32_t w : wrong) {
                const LocalRefTri& t = tris_[w];
                for (uint32_t c : {t.i0, t.i1, t.i2})
                    if (!active[c]) {
                        active[c] = 1;
                        moving.push_back(c);
                    }
            }
            if (moving.empty()) return true;
            Grow(moving, active, rings);
            std::sort(moving.begin(), moving.end());
            free.clear();
            for (uint32_t i : moving) {
                bool inside = !Alone(i);
                for (uint32_t k = stars_.first[i]; inside && k < stars_.first[i + 1]; ++k)
                    for (uint32_t c : {tris_[stars_.star[k]].i0, tris_[stars_.star[k]].i1, tris_[stars_.star[k]].i2})
                        inside = inside && active[c];
                if (inside) free.push_back(i);
            }
            keptU.resize(free.size());
            keptV.resize(free.size());
            for (size_t k = 0; k < free.size(); ++k) {
                keptU[k] = u_[free[k]];
                keptV[k] = v_[free[k]];
            }
            // Only the free corners move: a wrong triangle none of whose
            // corners is free stays wrong, and only the free corners'
            // triangles can turn wrong.
            std::vector<uint8_t> isFree(n, 0);
            for (uint32_t i : free) isFree[i] = 1;
            const bool reachable = std::all_of(wrong.begin(), wrong.end(), [&](uint32_t w) {
                const LocalRefTri& t = tris_[w];
                return isFree[t.i0] || isFree[t.i1] || isFree[t.i2];
            });
            if (!reachable) continue;
            for (int sweep = 0; sweep < kSettleSweeps; ++sweep)
                for (uint32_t i : free) {
                    const auto [mu, mv] = Middle(i);
                    u_[i] = mu;
                    v_[i] = mv;
                }
            bool right = true;
            for (size_t f = 0; f < free.size() && right; ++f)
                for (uint32_t k = stars_.first[free[f]]; k < stars_.first[free[f] + 1] && right; ++k) right = !Wrong(tris_[stars_.star[k]]);
            if (right) return true;
            for (size_t k = 0; k < free.size(); ++k) {
                u_[free[k]] = keptU[k];
                v_[free[k]] = keptV[k];
            }
        }
        return false;
    }

private:
    // The mean of the corners of the triangles about corner i (each as
    // often as it stands beside i).
    std::pair<double, double> Middle(uint32_t i) const {
        double mu = 0.0, mv = 0.0, count = 0.0;
        for (uint32_t k = stars_.first[i]; k < stars_.first[i + 1]; ++k)
            for (uint32_t c : {tris_[stars_.star[k]].i0, tris_[stars_.star[k]].i1, tris_[stars_.star[k]].i2})
                if (c != i) {
                    mu += u_[c];
                    mv += v_[c];
                    count += 1.0;
                }
        return {mu / count, mv / count};
    }

    const std::vector<LocalRefTri>& tris_;
    std::vector<double>& u_;
    std::vector<double>& v_;
    CornerStars stars_;
    double eps_ = 0.0;
};

}  // namespace

bool UnfoldInPlace(uint32_t n, const std::vector<LocalRefTri>& tris, const std::vector<uint8_t>& onBorder,
                   std::vector<double>& u, std::vector<double>& v) {
    constexpr int kSweeps = 40;
    CornerMoves moves(n, tris, u, v);
    if (!moves.SetFloor()) return false;
    (void)vesk_uv::compute::ReportWorkDone(0.05);
    std::vector<uint8_t> active(n, 0), mark(tris.size(), 0);
    std::vector<uint32_t> moving, moved, wrong;
    // The wrong triangles, ascending: looked for over the whole island
    // once, then about the corners each sweep moved (a sweep over a million
    // triangles forty times took longer than the moves).
    for (uint32_t k = 0; k < uint32_t(tris.size()); ++k)
        if (moves.Wrong(tris[k])) wrong.push_back(k);
    // The corners' stars and the look for wrong triangles report the first
    // tenth of the caller's span, each sweep its share of the next eight,
    // the patches after them the last tenth: on a million-face island each
    // of the three takes a tenth of a second or more.
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        // The corners of wrong triangles, and from the fifth sweep on a ring
        // more each time: a fold held by its neighbours needs them to move.
        if (wrong.empty()) return true;
        (void)vesk_uv::compute::ReportWorkDone(0.1 + 0.8 * sweep / kSweeps);
        moving.clear();
        for (uint32_t w : wrong) {
            const LocalRefTri& t = tris[w];
            for (uint32_t c : {t.i0, t.i1, t.i2})
                if (!active[c]) {
                    active[c] = 1;
                    moving.push_back(c);
                }
        }
        moves.Grow(moving, active, sweep / 5);
        std::sort(moving.begin(), moving.end());
        // Border corners move too once the inner ones could not mend it:
        // a fold held by a border side needs its corner to give.
        const bool borderMoves = sweep >= kSweeps / 4;
        moved.clear();
        for (uint32_t i : moving) {
            active[i] = 0;
            if ((onBorder[i] && !borderMoves) || moves.Alone(i)) continue;
            const double was = moves.Worst(i);
            if (moves.MoveTowardsMiddle(i, [&] { return moves.Worst(i) > was; })) moved.push_back(i);
        }
        moves.UpdateWrong(wrong, moved, mark);
    }
    if (wrong.empty()) return true;
    (void)vesk_uv::compute::ReportWorkDone(0.9);
    return moves.SettlePatches(wrong);
}

bool PartCloseSides(uint32_t n, const std::vector<LocalRefTri>& tris, const BoundaryEdgeList& border,
                    std::vector<double>& u, std::vector<double>& v, double margin, double gapLength) {
    constexpr int kRounds = 24;
    constexpr size_t kMostPairs = 256;
    if (tris.empty() || border.size() < 2 || u.size() < n || v.size() < n) return false;
    CornerMoves moves(n, tris, u, v);
    if (!moves.SetFloor()) return false;
    // The pairs of sides too close, measured as the check measures them.
    std::vector<uint32_t> sideOf;
    auto closePairs = [&] {
        std::vector<vesk_uv::BorderSide> sides;
        sides.reserve(border.size());
        sideOf.clear();
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300}, twice = 0.0, longest = 0.0;
        for (uint32_t s = 0; s < uint32_t(border.size()); ++s) {
            const auto [a, b] = border[s];
            if (a >= n || b >= n || a == b) continue;
            sides.push_back({{float(u[a]), float(v[a])}, {float(u[b]), float(v[b])}, a, b});
            sideOf.push_back(s);
            twice += u[a] * v[b] - u[b] * v[a];
            longest = std::max(longest, std::hypot(u[b] - u[a], v[b] - v[a]));
            lo[0] = std::min({lo[0], u[a], u[b]});
            hi[0] = std::max({hi[0], u[a], u[b]});
            lo[1] = std::min({lo[1], v[a], v[b]});
            hi[1] = std::max({hi[1], v[a], v[b]});
        }
        const double gap = gapLength > 0.0 ? gapLength
                                            : margin * vesk_uv::MarginLength(std::hypot(hi[0] - lo[0], hi[1] - lo[1]),
                                                                             0.5 * std::fabs(twice), longest);
        return vesk_uv::FindBorderContacts(sides, kMostPairs, gap);
    };
    std::vector<uint8_t> active(n, 0);
    std::vector<uint32_t> moving;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<std::pair<uint32_t, uint32_t>> pairs = closePairs();
        if (pairs.empty()) return true;
        // The close sides' corners, and from the fifth round on a ring more
        // every four: a corner held by its neighbours needs them to move.
        moving.clear();
        std::fill(active.begin(), active.end(), uint8_t(0));
        for (const auto& [p, q] : pairs)
            for (uint32_t s : {sideOf[p], sideOf[q]})
                for (uint32_t c : {border[s].first, border[s].second})
                    if (!active[c]) {
                        active[c] = 1;
                        moving.push_back(c);
                    }
        moves.Grow(moving, active, round / 4);
        std::sort(moving.begin(), moving.end());
        for (uint32_t i : moving) {
            if (moves.Alone(i) || moves.AnyWrongAbout(i)) continue;
            const double was = moves.Worst(i);
            moves.MoveTowardsMiddle(i, [&] { return !moves.AnyWrongAbout(i) && moves.Worst(i) >= 0.5 * was; });
        }
    }
    return closePairs().empty();
}
