#include "layout_judge.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>

namespace plyra::judge {

namespace {

// --- Exact arithmetic on single-precision inputs -------------------------
// Products of two floats are exact in double; the sign of a sum of such
// products is decided exactly by an expansion (a list of non-overlapping
// doubles whose sum is the exact value).

void TwoSum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    e = (a - av) + (b - bv);
}

// Sign of the exact sum of `n` doubles (each exact, no overflow).
int ExactSumSign(const double* terms, int n) {
    double e[16];
    int m = 0;
    for (int i = 0; i < n; ++i) {
        double q = terms[i];
        int k = 0;
        for (int j = 0; j < m; ++j) {
            double s, err;
            TwoSum(q, e[j], s, err);
            if (err != 0.0) e[k++] = err;
            q = s;
        }
        if (q != 0.0) e[k++] = q;
        m = k;
    }
    // The last component carries the largest magnitude and the sign.
    for (int j = m - 1; j >= 0; --j)
        if (e[j] != 0.0) return e[j] > 0.0 ? 1 : -1;
    return 0;
}

inline int Orient(float ax, float ay, float bx, float by, float cx, float cy) {
    const double Ax = ax, Ay = ay, Bx = bx, By = by, Cx = cx, Cy = cy;
    // Fast path with a forward error bound, exact expansion otherwise.
    const double l = (Ax - Cx) * (By - Cy), r = (Ay - Cy) * (Bx - Cx);
    const double det = l - r;
    const double bound = 3.3306690738754716e-16 * (std::fabs(l) + std::fabs(r));
    if (det > bound) return 1;
    if (-det > bound) return -1;
    const double terms[6] = {Ax * By, -Ax * Cy, -Ay * Bx, Ay * Cx, Bx * Cy, -By * Cx};
    return ExactSumSign(terms, 6);
}

}  // namespace

int Orient2DExact(float ax, float ay, float bx, float by, float cx, float cy) {
    return Orient(ax, ay, bx, by, cx, cy);
}

namespace {

bool OnSegment(float px, float py, float ax, float ay, float bx, float by) {
    // p collinear with ab: within the box of the ends.
    return std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py && py <= std::max(ay, by);
}

}  // namespace

bool SegmentsMeet(float p0x, float p0y, float p1x, float p1y, float q0x, float q0y, float q1x, float q1y) {
    if (std::max(p0x, p1x) < std::min(q0x, q1x) || std::max(q0x, q1x) < std::min(p0x, p1x) ||
        std::max(p0y, p1y) < std::min(q0y, q1y) || std::max(q0y, q1y) < std::min(p0y, p1y))
        return false;
    const int o1 = Orient(p0x, p0y, p1x, p1y, q0x, q0y);
    const int o2 = Orient(p0x, p0y, p1x, p1y, q1x, q1y);
    const int o3 = Orient(q0x, q0y, q1x, q1y, p0x, p0y);
    const int o4 = Orient(q0x, q0y, q1x, q1y, p1x, p1y);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    if (o1 == 0 && OnSegment(q0x, q0y, p0x, p0y, p1x, p1y)) return true;
    if (o2 == 0 && OnSegment(q1x, q1y, p0x, p0y, p1x, p1y)) return true;
    if (o3 == 0 && OnSegment(p0x, p0y, q0x, q0y, q1x, q1y)) return true;
    if (o4 == 0 && OnSegment(p1x, p1y, q0x, q0y, q1x, q1y)) return true;
    return false;
}

namespace {

uint32_t Find(uint32_t* p, uint32_t x) {
    while (p[x] != x) {
        p[x] = p[p[x]];
        x = p[x];
    }
    return x;
}

// The same sets joined by many threads at once: a parent only ever points
// to a lower index, so every root is its set's lowest member whatever the
// order of the joins (as the plain joins hang them).
uint32_t FindShared(uint32_t* p, uint32_t x) {
    for (;;) {
        std::atomic_ref<uint32_t> px(p[x]);
        uint32_t up = px.load(std::memory_order_relaxed);
        if (up == x) return x;
        const uint32_t upper = std::atomic_ref<uint32_t>(p[up]).load(std::memory_order_relaxed);
        if (upper != up) px.compare_exchange_weak(up, upper, std::memory_order_relaxed);
        x = upper;
    }
}

void JoinShared(uint32_t* p, uint32_t a, uint32_t b) {
    for (;;) {
        a = FindShared(p, a);
        b = FindShared(p, b);
        if (a == b) return;
        uint32_t hi = std::max(a, b);
        if (std::atomic_ref<uint32_t>(p[hi]).compare_exchange_strong(hi, std::min(a, b), std::memory_order_relaxed))
            return;
    }
}

// Room for records that are all written before any is read: made without
// a pass that zeroes them first (tens of megabytes at a million triangles).
template <class T>
struct Unwritten : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Unwritten<U>;
    };
    Unwritten() = default;
    template <class U>
    Unwritten(const Unwritten<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

// Records sorted by grouping them on a small key first (a vertex, a UV
// vertex: a few records each) and sorting each group on its own: the same
// order as one sort of the whole, in a pass over the records and a sort of
// a handful per group, where the whole sort of millions of records cost
// most of the judge and gained little from a team. `group(i)` must rise
// with the records' order; `make(i)` writes record i. The records of a
// group meet in any order and are then sorted, so that their order is
// the same on any team.
// The records go to their groups in two moves: first to buckets of a few
// thousand records (runs of whole groups), each stretch of the input
// writing a stream per bucket, then within each bucket while it is in
// the cache. Records written straight to their groups' places, anywhere
// in tens of megabytes, waited on memory for most of the sort.
template <class T, class Group, class Make, class Less>
void SortByGroups(size_t n, size_t groups, Group&& group, Make&& make, Less&& less,
                  std::vector<T, Unwritten<T>>& out) {
    out.resize(n);
    if (n == 0 || groups == 0) return;
    constexpr size_t kStretch = 65536;
    constexpr size_t kBucketRecords = 8192;
    const size_t stretches = (n + kStretch - 1) / kStretch;
    const size_t buckets = std::clamp<size_t>(n / kBucketRecords, 1, groups);
    const bool team = n > 16384;
    // Bucket b holds the groups [firstGroup(b), firstGroup(b + 1)).
    auto bucketOf = [&](uint32_t g) { return size_t(uint64_t(g) * buckets / groups); };
    auto firstGroup = [&](size_t b) { return size_t((uint64_t(b) * groups + buckets - 1) / buckets); };
    // Each stretch's count in each bucket, then its first place there:
    // the bucket's start, then the stretches before it.
    std::vector<uint32_t> at(stretches * buckets, 0);
#pragma omp parallel for schedule(static) if (team)
    for (int64_t c = 0; c < int64_t(stretches); ++c) {
        uint32_t* mine = at.data() + size_t(c) * buckets;
        for (size_t i = size_t(c) * kStretch; i < std::min(n, size_t(c + 1) * kStretch); ++i) ++mine[bucketOf(group(i))];
    }
    std::vector<uint32_t> bucketStart(buckets + 1, 0);
    for (size_t b = 0; b < buckets; ++b) {
        uint32_t place = bucketStart[b];
        for (size_t c = 0; c < stretches; ++c) {
            const uint32_t count = at[c * buckets + b];
            at[c * buckets + b] = place;
            place += count;
        }
        bucketStart[b + 1] = place;
    }
    std::vector<uint32_t, Unwritten<uint32_t>> groupAt(n);
#pragma omp parallel for schedule(static) if (team)
    for (int64_t c = 0; c < int64_t(stretches); ++c) {
        uint32_t* mine = at.data() + size_t(c) * buckets;
        for (size_t i = size_t(c) * kStretch; i < std::min(n, size_t(c + 1) * kStretch); ++i) {
            const uint32_t g = group(i);
            const uint32_t k = mine[bucketOf(g)]++;
            out[k] = make(i);
            groupAt[k] = g;
        }
    }
    // Each bucket's groups counted, placed and sorted while it is in the
    // cache.
#pragma omp parallel if (team)
    {
        std::vector<T> held;
        std::vector<uint32_t> fill;
#pragma omp for schedule(dynamic, 1)
        for (int64_t b = 0; b < int64_t(buckets); ++b) {
            const size_t g0 = firstGroup(size_t(b)), g1 = firstGroup(size_t(b) + 1);
            const uint32_t lo = bucketStart[size_t(b)], hi = bucketStart[size_t(b) + 1];
            fill.assign(g1 - g0 + 1, 0);
            for (uint32_t k = lo; k < hi; ++k) ++fill[groupAt[k] - g0 + 1];
            fill[0] = lo;
            for (size_t g = 1; g < fill.size(); ++g) fill[g] += fill[g - 1];
            held.assign(out.begin() + lo, out.begin() + hi);
            for (uint32_t k = lo; k < hi; ++k) out[fill[groupAt[k] - g0]++] = held[k - lo];
            // Each group now ends where the next starts.
            uint32_t first = lo;
            for (size_t g = 0; g + 1 < fill.size(); ++g) {
                if (fill[g] - first > 1) std::sort(out.begin() + first, out.begin() + fill[g], less);
                first = fill[g];
            }
        }
    }
}

// Fixed pieces of a long pass, so that what is counted per piece and
// summed in piece order is the same on any team.
constexpr size_t kPiece = 65536;
inline size_t Pieces(size_t n) { return (n + kPiece - 1) / kPiece; }

// How many places of the pieces before each piece `counts` (a predicate on
// places of [0, n)): entry c for piece c, the last entry for all of them.
template <class Counts>
std::vector<uint32_t> CountsBeforePieces(size_t n, Counts&& counts) {
    const size_t pieces = Pieces(n);
    std::vector<uint32_t> before(pieces + 1, 0);
#pragma omp parallel for schedule(static) if (pieces > 1)
    for (int64_t c = 0; c < int64_t(pieces); ++c) {
        uint32_t m = 0;
        for (size_t k = size_t(c) * kPiece; k < std::min(n, size_t(c + 1) * kPiece); ++k) m += counts(k) ? 1 : 0;
        before[size_t(c) + 1] = m;
    }
    for (size_t c = 0; c < pieces; ++c) before[c + 1] += before[c];
    return before;
}

// Running counts: for every place k of [0, n), how many of [0, k] `counts`
// (a predicate on places); written by `write(k, count)` piece by piece.
template <class Counts, class Write>
void RunningCount(size_t n, Counts&& counts, Write&& write) {
    const size_t pieces = Pieces(n);
    const std::vector<uint32_t> before = CountsBeforePieces(n, counts);
#pragma omp parallel for schedule(static) if (pieces > 1)
    for (int64_t c = 0; c < int64_t(pieces); ++c) {
        uint32_t m = before[size_t(c)];
        for (size_t k = size_t(c) * kPiece; k < std::min(n, size_t(c + 1) * kPiece); ++k) {
            m += counts(k) ? 1 : 0;
            write(k, m);
        }
    }
}

// The places of [0, n) that `counts`, ascending, found side by side: each
// piece's count, then each piece's places from the counts before it (two
// passes, the list sized between them).
template <class Counts>
std::vector<uint32_t, Unwritten<uint32_t>> Listed(size_t n, Counts&& counts) {
    const size_t pieces = Pieces(n);
    const std::vector<uint32_t> before = CountsBeforePieces(n, counts);
    std::vector<uint32_t, Unwritten<uint32_t>> out(before[pieces]);
#pragma omp parallel for schedule(static) if (pieces > 1)
    for (int64_t c = 0; c < int64_t(pieces); ++c) {
        uint32_t m = before[size_t(c)];
        for (size_t k = size_t(c) * kPiece; k < std::min(n, size_t(c + 1) * kPiece); ++k)
            if (counts(k)) out[m++] = uint32_t(k);
    }
    return out;
}

uint32_t FloatKey(float x) {
    if (x == 0.0f) return 0;  // both zeros are one UV
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

struct Segment {
    float x0, y0, x1, y1;
    uint32_t a, b;   // UV vertex ids of the ends
    uint32_t island;
};

// Whether two border segments meet anywhere but at an end they share.
bool BordersCross(const Segment& s, const Segment& t) {
    const bool sharesA = s.a == t.a || s.a == t.b, sharesB = s.b == t.a || s.b == t.b;
    if (sharesA && sharesB) return false;  // the same edge twice: a fold, judged by orientation
    if (!sharesA && !sharesB) return SegmentsMeet(s.x0, s.y0, s.x1, s.y1, t.x0, t.y0, t.x1, t.y1);
    // One shared end: they meet elsewhere only when collinear and folded
    // back over each other, which puts an unshared end on the other segment.
    const float sx = sharesA ? s.x1 : s.x0, sy = sharesA ? s.y1 : s.y0;  // s's unshared end
    const bool tSharesA = t.a == (sharesA ? s.a : s.b);
    const float tx = tSharesA ? t.x1 : t.x0, ty = tSharesA ? t.y1 : t.y0;
    if (Orient(t.x0, t.y0, t.x1, t.y1, sx, sy) == 0 && OnSegment(sx, sy, t.x0, t.y0, t.x1, t.y1)) return true;
    if (Orient(s.x0, s.y0, s.x1, s.y1, tx, ty) == 0 && OnSegment(tx, ty, s.x0, s.y0, s.x1, s.y1)) return true;
    return false;
}

// Pairs of meeting border segments, each pair once (i < j), through a
// uniform grid over the segments' box: each segment enters the cells its
// line passes through, each cell tests its own pairs (sorted and swept
// along x when crowded).
std::vector<std::pair<uint32_t, uint32_t>> MeetingPairs(const std::vector<Segment>& segs) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    const size_t n = segs.size();
    if (n < 2) return pairs;
    double lox = 1e300, loy = 1e300, hix = -1e300, hiy = -1e300;
    for (const Segment& s : segs) {
        lox = std::min({lox, double(s.x0), double(s.x1)});
        hix = std::max({hix, double(s.x0), double(s.x1)});
        loy = std::min({loy, double(s.y0), double(s.y1)});
        hiy = std::max({hiy, double(s.y0), double(s.y1)});
    }
    const uint32_t G = uint32_t(std::clamp(std::sqrt(double(n)), 1.0, 2048.0));
    const double wx = std::max(hix - lox, 1e-30) / G, wy = std::max(hiy - loy, 1e-30) / G;
    auto cx = [&](double x) { return uint32_t(std::clamp((x - lox) / wx, 0.0, double(G - 1))); };
    auto cy = [&](double y) { return uint32_t(std::clamp((y - loy) / wy, 0.0, double(G - 1))); };
    // The cells of one segment: per column it crosses, the rows its line
    // covers inside that column, one row of margin for rounding.
    auto forCells = [&](const Segment& s, auto&& fn) {
        const double x0 = s.x0, y0 = s.y0, x1 = s.x1, y1 = s.y1;
        const uint32_t c0 = cx(std::min(x0, x1)), c1 = cx(std::max(x0, x1));
        for (uint32_t c = c0; c <= c1; ++c) {
            double ya = y0, yb = y1;
            if (x1 != x0) {
                const double xa = std::max(std::min(x0, x1), lox + wx * c);
                const double xb = std::min(std::max(x0, x1), lox + wx * (c + 1));
                ya = y0 + (y1 - y0) * ((xa - x0) / (x1 - x0));
                yb = y0 + (y1 - y0) * ((xb - x0) / (x1 - x0));
            }
            const uint32_t r0 = cy(std::min(ya, yb)), r1 = cy(std::max(ya, yb));
            const uint32_t lo = r0 > 0 ? r0 - 1 : 0, hi = std::min(G - 1, r1 + 1);
            for (uint32_t r = lo; r <= hi; ++r) fn(r * G + c);
        }
    };
    std::vector<uint32_t> start(size_t(G) * G + 1, 0);
    for (const Segment& s : segs) forCells(s, [&](uint32_t cell) { ++start[cell + 1]; });
    for (size_t c = 0; c + 1 < start.size(); ++c) start[c + 1] += start[c];
    std::vector<uint32_t> items(start.back()), fillAt(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < n; ++i) forCells(segs[i], [&](uint32_t cell) { items[fillAt[cell]++] = i; });
    // The cells side by side, each thread's pairs apart: the pairs are
    // sorted once all are found, so their order of finding does not count.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found(size_t(std::max(omp_get_max_threads(), 1)));
    const int64_t cells = int64_t(start.size() - 1);
#pragma omp parallel if (n > 4096)
    {
        std::vector<std::pair<uint32_t, uint32_t>>& mine = found[size_t(omp_get_thread_num())];
        auto test = [&](uint32_t i, uint32_t j) {
            if (i > j) std::swap(i, j);
            if (BordersCross(segs[i], segs[j])) mine.emplace_back(i, j);
        };
        std::vector<uint32_t> cell;
#pragma omp for schedule(dynamic, 64)
        for (int64_t c = 0; c < cells; ++c) {
            const uint32_t b = start[size_t(c)], e = start[size_t(c) + 1];
            if (e - b < 2) continue;
            if (e - b <= 48) {
                for (uint32_t p = b; p < e; ++p)
                    for (uint32_t q = p + 1; q < e; ++q) test(items[p], items[q]);
                continue;
            }
            cell.assign(items.begin() + b, items.begin() + e);
            auto minX = [&](uint32_t i) { return std::min(segs[i].x0, segs[i].x1); };
            auto maxX = [&](uint32_t i) { return std::max(segs[i].x0, segs[i].x1); };
            std::sort(cell.begin(), cell.end(), [&](uint32_t i, uint32_t j) { return minX(i) != minX(j) ? minX(i) < minX(j) : i < j; });
            for (size_t p = 0; p < cell.size(); ++p)
                for (size_t q = p + 1; q < cell.size() && minX(cell[q]) <= maxX(cell[p]); ++q) test(cell[p], cell[q]);
        }
    }
    for (const auto& mine : found) pairs.insert(pairs.end(), mine.begin(), mine.end());
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Pixel centres of one triangle, marked in `cover`: bit 0 once covered,
// bit 1 once covered again (atomic, so triangles may be drawn side by side
// and the marks do not depend on their order).
// Centres on an edge belong to the triangle only on its top or left edges,
// so two triangles that share an edge never both take a centre on it.
void RasteriseTriangle(float ax, float ay, float bx, float by, float cx, float cy, uint32_t R, uint8_t* cover) {
    int o = Orient(ax, ay, bx, by, cx, cy);
    if (o == 0) return;
    if (o < 0) {
        std::swap(bx, cx);
        std::swap(by, cy);
    }
    const float X[3] = {ax, bx, cx}, Y[3] = {ay, by, cy};
    // Edge k runs from corner k to k + 1; the triangle lies to its left.
    auto topLeft = [&](int k) {
        const float dx = X[(k + 1) % 3] - X[k], dy = Y[(k + 1) % 3] - Y[k];
        return dy < 0.0f || (dy == 0.0f && dx > 0.0f);
    };
    bool tl[3];
    for (int k = 0; k < 3; ++k) tl[k] = topLeft(k);
    const double minY = std::min({ay, by, cy}), maxY = std::max({ay, by, cy});
    const double minX = std::min({ax, bx, cx}), maxX = std::max({ax, bx, cx});
    if (maxX < 0.0 || maxY < 0.0 || minX > 1.0 || minY > 1.0) return;
    // Pixel indices in double first: a corner far outside must not
    // overflow the conversion.
    auto pixel = [&](double x) { return int64_t(std::clamp(x, -2.0, double(R) + 2.0)); };
    const int64_t r0 = std::max<int64_t>(0, pixel(std::ceil(minY * R - 0.5)));
    const int64_t r1 = std::min<int64_t>(R - 1, pixel(std::floor(maxY * R - 0.5)));
    const int64_t xa = std::max<int64_t>(0, pixel(std::ceil(minX * R - 0.5)));
    const int64_t xb = std::min<int64_t>(R - 1, pixel(std::floor(maxX * R - 0.5)));
    const float inv = 1.0f / float(R);
    auto inside = [&](float px, float py) {
        for (int k = 0; k < 3; ++k) {
            const int s = Orient(X[k], Y[k], X[(k + 1) % 3], Y[(k + 1) % 3], px, py);
            if (s < 0 || (s == 0 && !tl[k])) return false;
        }
        return true;
    };
    for (int64_t r = r0; r <= r1; ++r) {
        const double py = (double(r) + 0.5) / R;
        // Pixel centres (k + 1/2) / R are exact floats for R up to 2^22.
        const float pyf = (float(r) + 0.5f) * inv;
        // The row's span from the edges' crossings, one pixel of margin
        // either side, then each candidate centre decided exactly.
        double lo = maxX, hi = minX;
        // A crossing lies within a few units in the last place of its
        // edge's ends from the true one: `slack` bounds that many times over.
        double slack = 0.0;
        bool level = false;  // an edge runs along the row
        for (int k = 0; k < 3; ++k) {
            const double x0 = X[k], y0 = Y[k], x1 = X[(k + 1) % 3], y1 = Y[(k + 1) % 3];
            if ((py < std::min(y0, y1)) || (py > std::max(y0, y1))) continue;
            level = level || y1 == y0;
            const double x = y1 == y0 ? x0 : x0 + (x1 - x0) * ((py - y0) / (y1 - y0));
            lo = std::min({lo, x, y1 == y0 ? x1 : x});
            hi = std::max({hi, x, y1 == y0 ? x1 : x});
            slack = std::max(slack, 1e-9 * (std::fabs(x0) + std::fabs(x1)) + 1e-12);
        }
        if (lo > hi) continue;
        // The row meets the triangle between its two true crossings; a
        // centre strictly between them lies strictly inside, where every
        // edge test is positive, and one outside them outside, where one
        // is negative. Centres beyond the slack from the computed
        // crossings are decided so without the tests (when the crossings
        // are those of the row the tests see, and no edge runs along it);
        // the tests decide the few within it.
        const bool sure = !level && double(pyf) == py;
        const double inLo = lo + slack, inHi = hi - slack, outLo = lo - slack, outHi = hi + slack;
        const int64_t c0 = std::max<int64_t>(xa, pixel(std::floor(lo * R - 0.5)) - 1);
        const int64_t c1 = std::min<int64_t>(xb, pixel(std::ceil(hi * R - 0.5)) + 1);
        for (int64_t c = c0; c <= c1; ++c) {
            const float px = (float(c) + 0.5f) * inv;
            if (sure) {
                const double x = px;
                if (x < outLo || x > outHi) continue;
                if (!(x > inLo && x < inHi) && !inside(px, pyf)) continue;
            } else if (!inside(px, pyf)) {
                continue;
            }
            std::atomic_ref<uint8_t> mark(cover[size_t(r) * R + size_t(c)]);
            if (mark.fetch_or(1, std::memory_order_relaxed) & 1) mark.fetch_or(2, std::memory_order_relaxed);
        }
    }
}

// --- Polygons of five or more corners -------------------------------------

struct Point3 {
    double x, y, z;
};

// The polygon's corners projected onto the coordinate plane its vector area
// (Newell's sums) points away from most, turned so that it runs
// counter-clockwise seen along that vector.
struct Projected {
    std::vector<double> x, y;
    bool ok = false;
};

Projected Project(const std::vector<Point3>& q) {
    Projected out;
    const size_t n = q.size();
    double nx = 0.0, ny = 0.0, nz = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Point3& a = q[i];
        const Point3& b = q[(i + 1) % n];
        nx += (a.y - b.y) * (a.z + b.z);
        ny += (a.z - b.z) * (a.x + b.x);
        nz += (a.x - b.x) * (a.y + b.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    if (!(std::max({ax, ay, az}) > 0.0) || !std::isfinite(ax + ay + az)) return out;
    out.x.resize(n);
    out.y.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (az >= ax && az >= ay) {
            out.x[i] = q[i].x;
            out.y[i] = nz > 0.0 ? q[i].y : -q[i].y;
        } else if (ay >= ax) {
            out.x[i] = q[i].z;
            out.y[i] = ny > 0.0 ? q[i].x : -q[i].x;
        } else {
            out.x[i] = q[i].y;
            out.y[i] = nx > 0.0 ? q[i].z : -q[i].z;
        }
    }
    out.ok = true;
    return out;
}

double Twice2D(const Projected& g, uint32_t a, uint32_t b, uint32_t c) {
    return (g.x[b] - g.x[a]) * (g.y[c] - g.y[a]) - (g.y[b] - g.y[a]) * (g.x[c] - g.x[a]);
}

double PolygonTwice2D(const Projected& g) {
    double twice = 0.0;
    const size_t n = g.x.size();
    for (size_t i = 0; i < n; ++i) twice += g.x[i] * g.y[(i + 1) % n] - g.x[(i + 1) % n] * g.y[i];
    return twice;
}

// Whether `tris` (corner offsets, three each) cut the projected polygon:
// n - 2 triangles of distinct corners, none turned, together covering the
// polygon's area.
bool CutsPolygon(const Projected& g, const uint32_t* tris, size_t n) {
    const double whole = PolygonTwice2D(g);
    if (!(whole > 0.0)) return false;
    double sum = 0.0;
    for (size_t t = 0; t + 2 < n; ++t) {
        const uint32_t a = tris[3 * t], b = tris[3 * t + 1], c = tris[3 * t + 2];
        if (a >= n || b >= n || c >= n || a == b || b == c || a == c) return false;
        const double twice = Twice2D(g, a, b, c);
        if (twice < -1e-12 * whole) return false;
        sum += twice;
    }
    return std::fabs(sum - whole) <= 1e-9 * whole;
}

// Ear clipping of the projected polygon: each round the best-shaped ear
// that holds no other corner (corners on the same spot as one of its own, a
// bridged hole, do not count); without one, the corner that turns most.
void ClipEars(const Projected& g, std::vector<uint32_t>& out) {
    const size_t n = g.x.size();
    std::vector<uint32_t> ring(n);
    std::iota(ring.begin(), ring.end(), 0u);
    double span = 0.0;
    for (size_t i = 0; i < n; ++i) span = std::max({span, std::fabs(g.x[i] - g.x[0]), std::fabs(g.y[i] - g.y[0])});
    const double tiny = 1e-12 * span * span;
    auto same = [&](uint32_t a, uint32_t b) { return std::fabs(g.x[a] - g.x[b]) + std::fabs(g.y[a] - g.y[b]) <= 1e-9 * span; };
    while (ring.size() > 3) {
        const size_t r = ring.size();
        size_t pick = r, turnMost = 0;
        double best = -1.0, most = -1e300;
        for (size_t i = 0; i < r; ++i) {
            const uint32_t a = ring[(i + r - 1) % r], b = ring[i], c = ring[(i + 1) % r];
            const double twice = Twice2D(g, a, b, c);
            if (twice > most) {
                most = twice;
                turnMost = i;
            }
            if (!(twice > tiny)) continue;
            bool holds = false;
            for (size_t j = 0; j < r && !holds; ++j) {
                const uint32_t q = ring[j];
                if (q == a || q == b || q == c || same(q, a) || same(q, b) || same(q, c)) continue;
                holds = Twice2D(g, a, b, q) >= 0.0 && Twice2D(g, b, c, q) >= 0.0 && Twice2D(g, c, a, q) >= 0.0;
            }
            if (holds) continue;
            const double ab = std::hypot(g.x[b] - g.x[a], g.y[b] - g.y[a]), bc = std::hypot(g.x[c] - g.x[b], g.y[c] - g.y[b]),
                         ca = std::hypot(g.x[a] - g.x[c], g.y[a] - g.y[c]);
            const double shape = twice / std::max(ab * ab + bc * bc + ca * ca, 1e-300);
            if (shape > best) {
                best = shape;
                pick = i;
            }
        }
        if (pick == r) pick = turnMost;
        out.insert(out.end(), {ring[(pick + r - 1) % r], ring[pick], ring[(pick + 1) % r]});
        ring.erase(ring.begin() + int64_t(pick));
    }
    out.insert(out.end(), {ring[0], ring[1], ring[2]});
}

}  // namespace

LayoutVerdict JudgeLayout(const LayoutInput& in, const JudgeOptions& options, LayoutDetail* detail) {
    LayoutVerdict out;
    if (!in.positions || !in.loopVerts || !in.polySizes || !in.uvs) return out;
    const std::vector<float>& P = *in.positions;
    const std::vector<int32_t>& lv = *in.loopVerts;
    const std::vector<float>& UV = *in.uvs;
    const uint64_t L = lv.size();
    const uint64_t V = P.size() / 3;
    if (UV.size() < 2 * L) return out;

    // Triangles, polygon by polygon in pieces side by side: each piece's
    // first loop, triangle, quad and given cut from the counts of the
    // pieces before it, so that every triangle has the place one walk over
    // the polygons gives it.
    // Quads: first corner, first triangle, the diagonal judged.
    struct Quad {
        uint32_t corner, tri;
        bool split13;
    };
    struct Before {
        uint64_t loops = 0, tris = 0, quads = 0, given = 0;
    };
    const size_t polys = in.polySizes->size();
    const size_t polyPieces = Pieces(polys);
    std::vector<Before> before(polyPieces + 1);
    auto sizeOf = [&](size_t p) { return (*in.polySizes)[p]; };
    // Polygons past the loops or of fewer than three corners give none.
    auto counted = [&](int32_t n, uint64_t first) { return n >= 3 && first + uint64_t(n) <= L; };
#pragma omp parallel for schedule(static) if (polyPieces > 1)
    for (int64_t c = 0; c < int64_t(polyPieces); ++c)
        for (size_t p = size_t(c) * kPiece; p < std::min(polys, size_t(c + 1) * kPiece); ++p)
            before[size_t(c) + 1].loops += uint64_t(std::max(sizeOf(p), 0));
    for (size_t c = 0; c < polyPieces; ++c) before[c + 1].loops += before[c].loops;
#pragma omp parallel for schedule(static) if (polyPieces > 1)
    for (int64_t c = 0; c < int64_t(polyPieces); ++c) {
        Before& b = before[size_t(c) + 1];
        uint64_t first = before[size_t(c)].loops;
        for (size_t p = size_t(c) * kPiece; p < std::min(polys, size_t(c + 1) * kPiece); ++p) {
            const int32_t n = sizeOf(p);
            if (counted(n, first)) {
                b.tris += uint64_t(n - 2);
                b.quads += n == 4 ? 1 : 0;
                b.given += n >= 5 ? 3 * uint64_t(n - 2) : 0;
            }
            first += uint64_t(std::max(n, 0));
        }
    }
    for (size_t c = 0; c < polyPieces; ++c) {
        before[c + 1].tris += before[c].tris;
        before[c + 1].quads += before[c].quads;
        before[c + 1].given += before[c].given;
    }
    std::vector<uint32_t, Unwritten<uint32_t>> tri(3 * before[polyPieces].tris);  // 3 corners each
    std::vector<uint32_t, Unwritten<uint32_t>> triPoly(before[polyPieces].tris);
    std::vector<Quad> quads(before[polyPieces].quads);
    uint64_t refused = 0;
#pragma omp parallel for schedule(static) reduction(+ : refused) if (polyPieces > 1)
    for (int64_t pc = 0; pc < int64_t(polyPieces); ++pc) {
        std::vector<uint32_t> cut;
        uint64_t first = before[size_t(pc)].loops, givenAt = before[size_t(pc)].given;
        size_t nextTri = before[size_t(pc)].tris, nextQuad = before[size_t(pc)].quads;
        for (size_t p = size_t(pc) * kPiece; p < std::min(polys, size_t(pc + 1) * kPiece); ++p) {
            const int32_t n = sizeOf(p);
            if (!counted(n, first)) {
                first += uint64_t(std::max(n, 0));
                continue;
            }
            const uint32_t a = uint32_t(first);
            auto add = [&](uint32_t x, uint32_t y, uint32_t z) {
                tri[3 * nextTri] = x;
                tri[3 * nextTri + 1] = y;
                tri[3 * nextTri + 2] = z;
                triPoly[nextTri++] = uint32_t(p);
            };
            if (n == 3) {
                add(a, a + 1, a + 2);
            } else if (n == 4) {
                const bool split13 = in.quadSplit && p < in.quadSplit->size() && (*in.quadSplit)[p] != 0;
                quads[nextQuad++] = {a, uint32_t(nextTri), split13};
                if (split13) {
                    add(a, a + 1, a + 3);
                    add(a + 1, a + 2, a + 3);
                } else {
                    add(a, a + 1, a + 2);
                    add(a, a + 2, a + 3);
                }
            } else {
                std::vector<Point3> q(static_cast<size_t>(n));
                for (int32_t k = 0; k < n; ++k) {
                    const int32_t v = lv[a + uint32_t(k)];
                    q[size_t(k)] = (v >= 0 && uint64_t(v) < V) ? Point3{P[3 * uint64_t(v)], P[3 * uint64_t(v) + 1], P[3 * uint64_t(v) + 2]}
                                                              : Point3{0.0, 0.0, 0.0};
                }
                const Projected g = Project(q);
                const uint32_t* given = nullptr;
                cut.clear();
                if (in.polygonTriangles && givenAt + 3 * uint64_t(n - 2) <= in.polygonTriangles->size()) {
                    cut.assign(in.polygonTriangles->begin() + int64_t(givenAt), in.polygonTriangles->begin() + int64_t(givenAt + 3 * uint64_t(n - 2)));
                    for (uint32_t& c : cut) c = c >= a ? c - a : uint32_t(n);
                    given = cut.data();
                }
                if (in.polygonTriangles) givenAt += 3 * uint64_t(n - 2);
                if (!(given && g.ok && CutsPolygon(g, given, size_t(n)))) {
                    if (in.polygonTriangles) ++refused;
                    cut.clear();
                    if (g.ok) ClipEars(g, cut);
                    else
                        for (int32_t k = 1; k + 1 < n; ++k) cut.insert(cut.end(), {0u, uint32_t(k), uint32_t(k) + 1});
                }
                for (size_t t = 0; t + 2 < cut.size(); t += 3) add(a + cut[t], a + cut[t + 1], a + cut[t + 2]);
            }
            first += uint64_t(n);
        }
    }
    out.refusedPolygonCuts += refused;
    const size_t T = triPoly.size();
    out.triangles = T;

    // UV vertices: corners with the same vertex and the same UV bits. A
    // non-finite corner is a vertex of its own.
    std::vector<uint32_t, Unwritten<uint32_t>> uvId(L);  // every corner's id is written below
    size_t uvCount = 0;
    {
        struct Key {
            uint64_t hi, lo;
            uint32_t corner;
        };
        auto finiteAt = [&](size_t c) { return std::isfinite(UV[2 * c]) && std::isfinite(UV[2 * c + 1]); };
        uint64_t nonFinite = 0;
#pragma omp parallel for schedule(static) reduction(+ : nonFinite) if (L > 16384)
        for (int64_t ci = 0; ci < int64_t(L); ++ci) nonFinite += finiteAt(size_t(ci)) ? 0 : 1;
        out.nonFinite += nonFinite;
        // Keys are unique (the corner breaks ties): the order is the same
        // on any number of threads. Grouped by vertex: those outside the
        // positions after them, non-finite corners last.
        std::vector<Key, Unwritten<Key>> keys;
        SortByGroups(
            L, V + 2,
            [&](size_t c) {
                return finiteAt(c) ? std::min<uint64_t>(uint32_t(lv[c]), V) : V + 1;
            },
            [&](size_t c) {
                const float u = UV[2 * c], v = UV[2 * c + 1];
                const bool finite = std::isfinite(u) && std::isfinite(v);
                const uint64_t vertex = uint64_t(uint32_t(lv[c]));
                return Key{finite ? vertex : (uint64_t(1) << 40) + c,
                           finite ? (uint64_t(FloatKey(u)) << 32 | FloatKey(v)) : 0, uint32_t(c)};
            },
            [](const Key& x, const Key& y) {
                return x.hi != y.hi ? x.hi < y.hi : x.lo != y.lo ? x.lo < y.lo : x.corner < y.corner;
            },
            keys);
        // A key unlike the one before it starts the next id.
        RunningCount(
            L, [&](size_t k) { return k > 0 && (keys[k].hi != keys[k - 1].hi || keys[k].lo != keys[k - 1].lo); },
            [&](size_t k, uint32_t id) { uvId[keys[k].corner] = id; });
        if (L > 0) uvCount = size_t(uvId[keys[L - 1].corner]) + 1;
    }

    // Islands through shared UV edges; each UV edge's uses.
    struct EdgeUse {
        uint32_t a, b, t, k;  // a < b: UV vertex ids; triangle and side
    };
    // Grouped by the lower UV vertex.
    std::vector<EdgeUse, Unwritten<EdgeUse>> uses;
    {
        auto use = [&](size_t side) {
            const uint32_t t = uint32_t(side / 3), k = uint32_t(side % 3);
            uint32_t a = uvId[tri[3 * size_t(t) + k]], b = uvId[tri[3 * size_t(t) + (k + 1) % 3]];
            if (a > b) std::swap(a, b);
            return EdgeUse{a, b, t, k};
        };
        SortByGroups(
            3 * T, uvCount, [&](size_t side) { return use(side).a; }, use,
            [](const EdgeUse& x, const EdgeUse& y) {
                return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.t != y.t ? x.t < y.t : x.k < y.k;
            },
            uses);
    }
    std::vector<uint32_t, Unwritten<uint32_t>> parent(T);
    std::vector<uint8_t, Unwritten<uint8_t>> border(3 * T);  // per triangle side
    std::vector<uint32_t, Unwritten<uint32_t>> partner(3 * T);  // the other side of a UV edge used twice
    // Set side by side: on one thread these tens of megabytes cost as much
    // as the joins that follow.
#pragma omp parallel for schedule(static) if (T > 16384)
    for (int64_t t = 0; t < int64_t(T); ++t) {
        parent[size_t(t)] = uint32_t(t);
        for (size_t k = 0; k < 3; ++k) {
            border[3 * size_t(t) + k] = 0;
            partner[3 * size_t(t) + k] = UINT32_MAX;
        }
    }
    // Each run of uses of one UV edge, side by side: a piece takes the runs
    // that start in it. Every set's root is its lowest triangle, so the sets
    // and their roots are the same in any order of the joins.
    // On one thread the plain joins cost less.
    const auto sameEdge = [&](size_t x, size_t y) { return uses[x].a == uses[y].a && uses[x].b == uses[y].b; };
    const bool team = omp_get_max_threads() > 1 && T > 16384;
    const size_t usePieces = team ? Pieces(uses.size()) : 1;
    const auto join = [&](uint32_t a, uint32_t b) {
        if (team) {
            JoinShared(parent.data(), a, b);
            return;
        }
        const uint32_t x = Find(parent.data(), a), y = Find(parent.data(), b);
        if (x != y) parent[std::max(x, y)] = std::min(x, y);
    };
    uint64_t nonManifold = 0;
#pragma omp parallel for schedule(static) reduction(+ : nonManifold) if (usePieces > 1)
    for (int64_t c = 0; c < int64_t(usePieces); ++c) {
        size_t i = size_t(c) * kPiece;
        const size_t end = usePieces == 1 ? uses.size() : std::min(uses.size(), size_t(c + 1) * kPiece);
        while (i > 0 && i < end && sameEdge(i, i - 1)) ++i;
        while (i < end) {
            size_t j = i + 1;
            while (j < uses.size() && sameEdge(j, i)) ++j;
            if (j - i == 2) {
                partner[3 * uses[i].t + uses[i].k] = 3 * uses[i + 1].t + uses[i + 1].k;
                partner[3 * uses[i + 1].t + uses[i + 1].k] = 3 * uses[i].t + uses[i].k;
            }
            if (j - i == 1) border[3 * uses[i].t + uses[i].k] = 1;
            if (j - i >= 3) {
                ++nonManifold;
                for (size_t k = i; k < j; ++k) border[3 * uses[k].t + uses[k].k] = 1;
                for (size_t k = i + 1; k < j; ++k) join(uses[i].t, uses[k].t);
            }
            i = j;
        }
    }
    out.nonManifoldUvEdges += nonManifold;
    // The joins of the UV edges used twice, in triangle order: a side's
    // partner mostly lies near it in that order, so the parents read are
    // those just written (in the uses' order they lay anywhere, and the
    // joins gained little from a team).
#pragma omp parallel for schedule(static) if (team)
    for (int64_t ti = 0; ti < int64_t(T); ++ti)
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t p = partner[3 * size_t(ti) + k];
            if (p != UINT32_MAX && p / 3 > uint32_t(ti)) join(uint32_t(ti), p / 3);
        }
    // Islands numbered in the order of their lowest triangle (the roots).
    std::vector<uint32_t, Unwritten<uint32_t>> island(T);
    uint32_t islandCount = 0;
    if (!team) {
        std::vector<uint32_t> number(T, UINT32_MAX);
        for (uint32_t t = 0; t < T; ++t) {
            const uint32_t r = Find(parent.data(), t);
            if (number[r] == UINT32_MAX) number[r] = islandCount++;
            island[t] = number[r];
        }
    } else {
#pragma omp parallel for schedule(static)
        for (int64_t t = 0; t < int64_t(T); ++t) island[size_t(t)] = FindShared(parent.data(), uint32_t(t));
        // Only the roots' numbers are written and read.
        std::vector<uint32_t, Unwritten<uint32_t>> number(T);
        RunningCount(
            T, [&](size_t t) { return island[t] == t; }, [&](size_t t, uint32_t n) {
                if (island[t] == t) number[t] = n - 1;
                if (t + 1 == T) islandCount = n;  // the roots before the end: all of them
            });
#pragma omp parallel for schedule(static) if (T > 16384)
        for (int64_t t = 0; t < int64_t(T); ++t) island[size_t(t)] = number[island[size_t(t)]];
    }
    out.islands = islandCount;
    std::vector<uint8_t> bad(islandCount, 0);

    // Orientation, 3D and UV areas.
    auto pos = [&](uint32_t c, int d) {
        const int32_t v = lv[c];
        return (v >= 0 && uint64_t(v) < V) ? double(P[3 * uint64_t(v) + d]) : 0.0;
    };
    // Per triangle, side by side: 3D and UV area and what the triangle is;
    // the totals are then summed in triangle order, so no figure depends
    // on the thread count.
    enum : uint8_t { kJudged, kFlat3D, kFlipped, kCollapsed, kNonFinite };
    // Every triangle's entries are first written in the pass below.
    std::vector<double, Unwritten<double>> area3(T), areaUv(T), energy(T), collapsed3(T);
    std::vector<uint8_t, Unwritten<uint8_t>> kind(T);
#pragma omp parallel for schedule(static) if (T > 16384)
    for (int64_t ti = 0; ti < int64_t(T); ++ti) {
        const uint32_t t = uint32_t(ti);
        area3[t] = areaUv[t] = energy[t] = collapsed3[t] = 0.0;
        kind[t] = kJudged;
        const uint32_t c0 = tri[3 * t], c1 = tri[3 * t + 1], c2 = tri[3 * t + 2];
        const double e1[3] = {pos(c1, 0) - pos(c0, 0), pos(c1, 1) - pos(c0, 1), pos(c1, 2) - pos(c0, 2)};
        const double e2[3] = {pos(c2, 0) - pos(c0, 0), pos(c2, 1) - pos(c0, 1), pos(c2, 2) - pos(c0, 2)};
        const double e3[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
        const double nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2],
                     nz = e1[0] * e2[1] - e1[1] * e2[0];
        const double a3 = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
        const double longest = std::max({e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2],
                                         e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2],
                                         e3[0] * e3[0] + e3[1] * e3[1] + e3[2] * e3[2]});
        const bool flat3d = !(std::isfinite(a3) && a3 > 1e-10 * longest);
        const float u0 = UV[2 * c0], v0 = UV[2 * c0 + 1], u1 = UV[2 * c1], v1 = UV[2 * c1 + 1], u2 = UV[2 * c2],
                    v2 = UV[2 * c2 + 1];
        if (!(std::isfinite(u0) && std::isfinite(v0) && std::isfinite(u1) && std::isfinite(v1) && std::isfinite(u2) &&
              std::isfinite(v2))) {
            kind[t] = kNonFinite;
            continue;
        }
        areaUv[t] = 0.5 * ((double(u1) - u0) * (double(v2) - v0) - (double(v1) - v0) * (double(u2) - u0));
        if (flat3d) {
            kind[t] = kFlat3D;
            continue;
        }
        const int o = Orient(u0, v0, u1, v1, u2, v2);
        if (o == 0) {
            kind[t] = kCollapsed;
            collapsed3[t] = a3;
            continue;
        }
        if (o < 0) kind[t] = kFlipped;
        area3[t] = a3;
    }
    // Overlap raster: each triangle's pixel centres marked, in any order.
    // It is drawn in two halves, each beside steps that run on one thread
    // (sums in triangle order, the border loops): the thread that runs
    // them joins the drawing when done, so that they cost the team
    // nothing they need not. The triangles go in runs of a few thousand
    // (neighbours in the mesh, whose pixels lie near each other, drawn by
    // one thread), but in many runs even on a small mesh: a few thousand
    // large triangles cover millions of pixels, and runs of thousands left
    // such a half to one or two threads.
    const uint32_t R = options.raster > 0 ? std::min<uint32_t>(options.raster, 1u << 16) : 0;
    std::vector<uint8_t, Unwritten<uint8_t>> cover(size_t(R) * R);
    // Cleared row by row side by side (16 MB at the default size).
#pragma omp parallel for schedule(static) if (R > 128)
    for (int64_t r = 0; r < int64_t(R); ++r) std::memset(cover.data() + size_t(r) * R, 0, R);
    const int64_t run = std::clamp<int64_t>(int64_t(T) / 256, 64, 4096);
    const auto drawBeside = [&](size_t lo, size_t hi, auto&& alone) {
        if (R == 0) lo = hi;
#pragma omp parallel if (T > 1024)
        {
#pragma omp single nowait
            alone();
#pragma omp for schedule(dynamic, run) nowait
            for (int64_t ti = int64_t(lo); ti < int64_t(hi); ++ti) {
                const uint32_t t = uint32_t(ti);
                const uint32_t c0 = tri[3 * t], c1 = tri[3 * t + 1], c2 = tri[3 * t + 2];
                const float f[6] = {UV[2 * c0], UV[2 * c0 + 1], UV[2 * c1], UV[2 * c1 + 1], UV[2 * c2], UV[2 * c2 + 1]};
                bool finite = true;
                for (float x : f) finite = finite && std::isfinite(x);
                if (finite) RasteriseTriangle(f[0], f[1], f[2], f[3], f[4], f[5], R, cover.data());
            }
        }
    };
    double sum3 = 0.0, sumUv = 0.0;
    std::vector<uint32_t> collapsedOnes;
    drawBeside(0, T / 2, [&] {
        for (uint32_t t = 0; t < T; ++t) {
            out.fill += std::fabs(areaUv[t]);
            switch (kind[t]) {
                case kNonFinite: bad[island[t]] = 1; break;
                case kFlat3D: ++out.degenerate3d; break;
                case kCollapsed: ++out.collapsed; bad[island[t]] = 1; collapsedOnes.push_back(t); break;
                case kFlipped: ++out.flipped; bad[island[t]] = 1; [[fallthrough]];
                default: sum3 += area3[t]; sumUv += std::fabs(areaUv[t]);
            }
        }
    });

    // Crushed or blown-up area: a triangle's share of the UV area against
    // its share of the 3D area (collapsed ones count, at no UV area).
    {
        double crushed = 0.0, whole = sum3;
        for (uint32_t t : collapsedOnes) {
            whole += collapsed3[t];
            crushed += collapsed3[t];
        }
        // The triangles off tenfold found side by side, their areas summed
        // in triangle order.
        const auto off = Listed(T, [&](size_t t) {
            if (kind[t] != kJudged && kind[t] != kFlipped) return false;
            const double s3 = area3[t] / std::max(whole, 1e-300), su = std::fabs(areaUv[t]) / std::max(sumUv, 1e-300);
            return su > 10.0 * s3 || 10.0 * su < s3;
        });
        for (uint32_t t : off) crushed += area3[t];
        out.crushedAreaShare = whole > 0.0 ? crushed / whole : 0.0;
    }

    // Quads cut along the other diagonal: when all four corner triangles
    // face the quad's way in 3D, the two the layout was not judged by must
    // run counter-clockwise too.
    {
        std::vector<uint8_t> bent(quads.size(), 0);
        auto at = [&](uint32_t c) {
            const int32_t v = lv[c];
            return (v >= 0 && uint64_t(v) < V) ? Point3{P[3 * uint64_t(v)], P[3 * uint64_t(v) + 1], P[3 * uint64_t(v) + 2]}
                                              : Point3{0.0, 0.0, 0.0};
        };
#pragma omp parallel for schedule(static) if (quads.size() > 16384)
        for (int64_t qi = 0; qi < int64_t(quads.size()); ++qi) {
            const Quad& q = quads[size_t(qi)];
            const uint32_t c[4] = {q.corner, q.corner + 1, q.corner + 2, q.corner + 3};
            Point3 x[4];
            for (int k = 0; k < 4; ++k) x[k] = at(c[k]);
            // The quad's own direction: the cross product of its diagonals.
            const Point3 d02{x[2].x - x[0].x, x[2].y - x[0].y, x[2].z - x[0].z};
            const Point3 d13{x[3].x - x[1].x, x[3].y - x[1].y, x[3].z - x[1].z};
            const Point3 N{d02.y * d13.z - d02.z * d13.y, d02.z * d13.x - d02.x * d13.z, d02.x * d13.y - d02.y * d13.x};
            // Corner triangles: the one without corner k, in the quad's order.
            auto sound = [&](int a, int b, int d) {
                const Point3 e1{x[b].x - x[a].x, x[b].y - x[a].y, x[b].z - x[a].z};
                const Point3 e2{x[d].x - x[a].x, x[d].y - x[a].y, x[d].z - x[a].z};
                const Point3 e3{e2.x - e1.x, e2.y - e1.y, e2.z - e1.z};
                const Point3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
                const double twice = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                const double longest = std::max({e1.x * e1.x + e1.y * e1.y + e1.z * e1.z, e2.x * e2.x + e2.y * e2.y + e2.z * e2.z,
                                                 e3.x * e3.x + e3.y * e3.y + e3.z * e3.z});
                return std::isfinite(twice) && 0.5 * twice > 1e-10 * longest && n.x * N.x + n.y * N.y + n.z * N.z > 0.0;
            };
            if (!(sound(0, 1, 2) && sound(0, 2, 3) && sound(0, 1, 3) && sound(1, 2, 3))) continue;
            const int other[2][3] = {{0, 1, 2}, {0, 2, 3}}, other13[2][3] = {{0, 1, 3}, {1, 2, 3}};
            const int(&o)[2][3] = q.split13 ? other : other13;
            for (int t = 0; t < 2 && !bent[size_t(qi)]; ++t) {
                const uint32_t a = c[o[t][0]], b = c[o[t][1]], d = c[o[t][2]];
                const float f[6] = {UV[2 * a], UV[2 * a + 1], UV[2 * b], UV[2 * b + 1], UV[2 * d], UV[2 * d + 1]};
                bool finite = true;
                for (float v : f) finite = finite && std::isfinite(v);
                if (finite && Orient(f[0], f[1], f[2], f[3], f[4], f[5]) <= 0) bent[size_t(qi)] = 1;
            }
        }
        for (size_t i = 0; i < quads.size(); ++i)
            if (bent[i]) {
                ++out.otherDiagonalFlips;
                bad[island[quads[i].tri]] = 1;
            }
    }

    // Symmetric Dirichlet energy after one global scale that gives the UV
    // the 3D area.
    const double s = sumUv > 0.0 ? std::sqrt(sum3 / sumUv) : 1.0;
    auto judged = [&](uint32_t t) { return kind[t] == kJudged || kind[t] == kFlipped; };
#pragma omp parallel for schedule(static) if (T > 16384)
    for (int64_t ti = 0; ti < int64_t(T); ++ti) {
        const uint32_t t = uint32_t(ti);
        if (!judged(t)) continue;
        const uint32_t c0 = tri[3 * t], c1 = tri[3 * t + 1], c2 = tri[3 * t + 2];
        const double e1[3] = {pos(c1, 0) - pos(c0, 0), pos(c1, 1) - pos(c0, 1), pos(c1, 2) - pos(c0, 2)};
        const double e2[3] = {pos(c2, 0) - pos(c0, 0), pos(c2, 1) - pos(c0, 1), pos(c2, 2) - pos(c0, 2)};
        const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
        const double y2 = 2.0 * area3[t] / l1;
        const double du1 = s * (double(UV[2 * c1]) - UV[2 * c0]), dv1 = s * (double(UV[2 * c1 + 1]) - UV[2 * c0 + 1]);
        const double du2 = s * (double(UV[2 * c2]) - UV[2 * c0]), dv2 = s * (double(UV[2 * c2 + 1]) - UV[2 * c0 + 1]);
        // J = [d1 d2] * inverse([[l1, x2], [0, y2]]); singular values from
        // its conformal and anti-conformal parts.
        const double i00 = 1.0 / l1, i01 = -x2 / (l1 * y2), i11 = 1.0 / y2;
        const double p = du1 * i00, q = du1 * i01 + du2 * i11, r = dv1 * i00, w = dv1 * i01 + dv2 * i11;
        const double Q = std::hypot(0.5 * (p + w), 0.5 * (r - q)), Rr = std::hypot(0.5 * (p - w), 0.5 * (r + q));
        const double s1 = Q + Rr, s2 = std::fabs(Q - Rr);
        const double e = s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2);
        energy[t] = std::isfinite(e) ? std::min(e, 1e300) : 1e300;
    }
    // The judged triangles' energies gathered side by side; the sums run in
    // triangle order.
    const auto judgedOnes = Listed(T, judged);
    // In the room of the UV areas, which nothing reads after the crushed
    // share: fresh room for millions of doubles cost its page faults.
    std::vector<double, Unwritten<double>>& energies = areaUv;
    energies.resize(judgedOnes.size());
    double most = out.symDirichletMax;
#pragma omp parallel for schedule(static) reduction(max : most) if (T > 16384)
    for (int64_t i = 0; i < int64_t(judgedOnes.size()); ++i) {
        energies[size_t(i)] = energy[judgedOnes[size_t(i)]];
        most = std::max(most, energies[size_t(i)]);
    }
    out.symDirichletMax = most;
    // On one thread beside the raster's second half.
    const auto energySums = [&] {
        double wsum = 0.0, esum = 0.0;
        for (const uint32_t t : judgedOnes) {
            wsum += area3[t];
            esum += energy[t] * area3[t];
        }
        if (wsum > 0.0) out.symDirichletMean = esum / wsum;
        if (!energies.empty()) {
            const size_t k = std::min(energies.size() - 1, size_t(std::floor(0.99 * double(energies.size() - 1))));
            std::nth_element(energies.begin(), energies.begin() + int64_t(k), energies.end());
            out.symDirichletP99 = energies[k];
        }
    };

    // Borders: triangle sides whose UV edge is used once (or three or more
    // times). Seam length: border sides whose 3D edge has a triangle on its
    // other side too.
    std::vector<Segment> segs;
    // The border sides, ascending.
    const auto borderSides = Listed(3 * size_t(T), [&](size_t side) { return border[side] != 0; });
    {
        // A side's 3D edge, its ends' vertices ascending. Only the border
        // sides' edges are counted, in one pass over every side that skips
        // those whose lower end is no border side's (a sort of every side
        // cost more than the rest of the borders).
        auto edge3 = [&](size_t side) {
            const size_t t = side / 3, k = side % 3;
            uint32_t a = uint32_t(lv[tri[3 * t + k]]), b = uint32_t(lv[tri[3 * t + (k + 1) % 3]]);
            if (a > b) std::swap(a, b);
            return uint64_t(a) << 32 | b;
        };
        std::vector<uint64_t> borderEdges(borderSides.size());
        std::vector<uint8_t> lowerEnd(V + 1, 0);  // vertices beyond the positions share the last
#pragma omp parallel for schedule(static) if (borderSides.size() > 16384)
        for (int64_t i = 0; i < int64_t(borderSides.size()); ++i) {
            borderEdges[size_t(i)] = edge3(borderSides[size_t(i)]);
            std::atomic_ref<uint8_t>(lowerEnd[std::min<uint64_t>(borderEdges[size_t(i)] >> 32, V)]).store(1, std::memory_order_relaxed);
        }
        std::sort(borderEdges.begin(), borderEdges.end());
        borderEdges.erase(std::unique(borderEdges.begin(), borderEdges.end()), borderEdges.end());
        auto borderEdgeAt = [&](uint64_t e) {
            const auto it = std::lower_bound(borderEdges.begin(), borderEdges.end(), e);
            return it != borderEdges.end() && *it == e ? size_t(it - borderEdges.begin()) : borderEdges.size();
        };
        std::vector<uint32_t> uses3(borderEdges.size(), 0);
#pragma omp parallel for schedule(static) if (T > 16384)
        for (int64_t side = 0; side < int64_t(3 * size_t(T)); ++side) {
            const uint64_t e = edge3(size_t(side));
            if (!lowerEnd[std::min<uint64_t>(e >> 32, V)]) continue;
            const size_t at = borderEdgeAt(e);
            if (at < uses3.size()) std::atomic_ref<uint32_t>(uses3[at]).fetch_add(1, std::memory_order_relaxed);
        }
        // Each border side's segment and share of the seam side by side,
        // the shares summed in the sides' order.
        std::vector<double> share(borderSides.size(), 0.0);
        std::vector<uint8_t> finite(borderSides.size(), 0);
#pragma omp parallel for schedule(static) if (borderSides.size() > 16384)
        for (int64_t i = 0; i < int64_t(borderSides.size()); ++i) {
            const uint32_t side = borderSides[size_t(i)];
            const uint32_t ca = tri[side], cb = tri[3 * (side / 3) + (side % 3 + 1) % 3];
            if (!(std::isfinite(UV[2 * ca]) && std::isfinite(UV[2 * ca + 1]) && std::isfinite(UV[2 * cb]) &&
                  std::isfinite(UV[2 * cb + 1])))
                continue;
            finite[size_t(i)] = 1;
            if (uses3[borderEdgeAt(edge3(side))] >= 2) {
                const double d[3] = {pos(cb, 0) - pos(ca, 0), pos(cb, 1) - pos(ca, 1), pos(cb, 2) - pos(ca, 2)};
                share[size_t(i)] = 0.5 * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            }
        }
        const auto drawn = Listed(borderSides.size(), [&](size_t i) { return finite[i] != 0; });
        segs.resize(drawn.size());
#pragma omp parallel for schedule(static) if (drawn.size() > 16384)
        for (int64_t i = 0; i < int64_t(drawn.size()); ++i) {
            const uint32_t side = borderSides[drawn[size_t(i)]];
            const uint32_t ca = tri[side], cb = tri[3 * (side / 3) + (side % 3 + 1) % 3];
            segs[size_t(i)] = {UV[2 * ca], UV[2 * ca + 1], UV[2 * cb], UV[2 * cb + 1], uvId[ca], uvId[cb], island[side / 3]};
        }
        double seam = 0.0;
        for (const double x : share) seam += x;
        // The whole 3D area: the triangles the sum above leaves out hold none.
        out.seamLength = sum3 > 0.0 ? seam / std::sqrt(sum3) : 0.0;
    }
    for (const auto& [i, j] : MeetingPairs(segs)) {
        if (segs[i].island == segs[j].island) {
            ++out.selfCrossings;
            bad[segs[i].island] = 1;
        } else {
            ++out.crossIslandCrossings;
        }
    }

    // Border loops: from a border side, turn around its end vertex through
    // the triangles glued there until the next border side. A layout with
    // no flip and no crossing covers each point as often as its loops wind
    // around it, so an island with holes needs exactly one loop running
    // counter-clockwise; a second one is a hole turned over, covering
    // itself. Islands whose border cannot be followed (an edge used three
    // times, triangles glued running the same way) are left to the other
    // tests. On one thread beside the raster's second half.
    const auto borderLoops = [&] {
        auto corner = [&](uint32_t side, uint32_t end) { return tri[3 * (side / 3) + (side % 3 + end) % 3]; };
        auto follow = [&](uint32_t side) -> uint32_t {
            uint32_t x = 3 * (side / 3) + (side % 3 + 1) % 3;
            for (uint32_t guard = 0; guard < 3 * T + 1; ++guard) {
                if (border[x]) return x;
                const uint32_t p = partner[x];
                if (p == UINT32_MAX || uvId[corner(p, 0)] != uvId[corner(x, 1)]) return UINT32_MAX;
                x = 3 * (p / 3) + (p % 3 + 1) % 3;
            }
            return UINT32_MAX;
        };
        std::vector<uint8_t> seen(3 * T, 0);
        std::vector<uint32_t> loops(islandCount, 0), positive(islandCount, 0);
        std::vector<uint8_t> unknown(islandCount, 0);
        for (const uint32_t s0 : borderSides) {
            if (seen[s0]) continue;
            const uint32_t isl = island[s0 / 3];
            const double rx = UV[2 * corner(s0, 0)], ry = UV[2 * corner(s0, 0) + 1];
            double twice = 0.0;
            uint32_t x = s0;
            while (x != UINT32_MAX && !seen[x]) {
                seen[x] = 1;
                const uint32_t a = corner(x, 0), b = corner(x, 1);
                twice += (double(UV[2 * a]) - rx) * (double(UV[2 * b + 1]) - ry) -
                         (double(UV[2 * a + 1]) - ry) * (double(UV[2 * b]) - rx);
                x = follow(x);
            }
            ++loops[isl];
            if (x != s0 || !std::isfinite(twice)) unknown[isl] = 1;
            if (twice > 0.0) ++positive[isl];
        }
        for (uint32_t i = 0; i < islandCount; ++i)
            if (!unknown[i] && loops[i] >= 2 && positive[i] != 1) {
                ++out.turnedHoles;
                bad[i] = 1;
            }
    };

    // Corners outside the tile.
    {
        uint64_t outside = 0;
#pragma omp parallel for schedule(static) reduction(+ : outside) if (L > 16384)
        for (int64_t ci = 0; ci < int64_t(L); ++ci) {
            const uint64_t c = uint64_t(ci);
            const float u = UV[2 * c], v = UV[2 * c + 1];
            if (std::isfinite(u) && std::isfinite(v) && !(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) ++outside;
        }
        out.cornersOutside += outside;
    }

    drawBeside(T / 2, T, [&] {
        energySums();
        borderLoops();
    });
    if (R > 0) {
        uint64_t overlap = 0;
        const int64_t pixels = int64_t(cover.size());
#pragma omp parallel for schedule(static) reduction(+ : overlap) if (pixels > 16384)
        for (int64_t i = 0; i < pixels; ++i) overlap += (cover[size_t(i)] & 2) != 0;
        out.overlapPixels += overlap;
    }

    for (uint8_t b : bad) out.invalidIslands += b;
    out.valid = T > 0 && out.flipped == 0 && out.collapsed == 0 && out.otherDiagonalFlips == 0 && out.nonFinite == 0 &&
                out.nonManifoldUvEdges == 0 &&
                out.selfCrossings == 0 && out.crossIslandCrossings == 0 && out.turnedHoles == 0 &&
                out.overlapPixels == 0 && out.cornersOutside == 0;
    if (detail) {
        detail->triangleCorners.assign(tri.begin(), tri.end());
        detail->trianglePolygon.assign(triPoly.begin(), triPoly.end());
        detail->triangleIsland.assign(island.begin(), island.end());
        detail->islandInvalid = std::move(bad);
        for (uint32_t t = 0; t < T; ++t)
            if (!judged(t)) energy[t] = -1.0;
        detail->triangleEnergy.assign(energy.begin(), energy.end());
        detail->triangleArea3d.assign(area3.begin(), area3.end());
    }
    return out;
}

}  // namespace plyra::judge
