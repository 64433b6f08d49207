#include "core/solvers/untangle/bijective_untangler.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace BijectiveUntangler {

namespace {

constexpr double kMaxFinite = 1.7976931348623157e308;

inline bool Finite(double x) { return std::abs(x) <= kMaxFinite; }

inline double Cross(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return a.x() * b.y() - a.y() * b.x();
}

// Proper crossing, or collinear overlap of more than a sliver.
bool SegmentsStrictlyCrossOrOverlap(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                    const Eigen::Vector2d& c, const Eigen::Vector2d& d) {
    const double lenA = (b - a).norm(), lenB = (d - c).norm();
    const double eps = std::max(lenA * lenB, 1e-24) * 1e-9;
    const double o1 = Cross(b - a, c - a), o2 = Cross(b - a, d - a);
    const double o3 = Cross(d - c, a - c), o4 = Cross(d - c, b - c);
    const bool abSplit = (o1 > eps && o2 < -eps) || (o1 < -eps && o2 > eps);
    const bool cdSplit = (o3 > eps && o4 < -eps) || (o3 < -eps && o4 > eps);
    if (abSplit && cdSplit) return true;
    if (std::abs(o1) <= eps && std::abs(o2) <= eps && std::abs(o3) <= eps && std::abs(o4) <= eps) {
        const double minLen = std::min(lenA, lenB);
        if (minLen <= 1e-18) return false;
        const double overlapX = std::min(std::max(a.x(), b.x()), std::max(c.x(), d.x())) -
                                std::max(std::min(a.x(), b.x()), std::min(c.x(), d.x()));
        const double overlapY = std::min(std::max(a.y(), b.y()), std::max(c.y(), d.y())) -
                                std::max(std::min(a.y(), b.y()), std::min(c.y(), d.y()));
        if (overlapX > 1e-4 * minLen) return overlapY >= -1e-6 * minLen;
        if (overlapY > 1e-4 * minLen) return overlapX >= -1e-6 * minLen;
        return false;
    }
    return false;
}

double PointSegmentDistSq(const Eigen::Vector2d& p, const Eigen::Vector2d& a,
                          const Eigen::Vector2d& b) {
    const Eigen::Vector2d ab = b - a;
    const double l2 = ab.squaredNorm();
    if (l2 <= 1e-30) return (p - a).squaredNorm();
    const double t = std::clamp((p - a).dot(ab) / l2, 0.0, 1.0);
    return (p - (a + t * ab)).squaredNorm();
}

// Threads for the scan's early-exit mode; one inside a parallel region.
// One thread inside any enclosing region, also one that runs on a single
// thread (an `if` that came out false): a team opened there is a nested one,
// whose threads the runtime makes afresh for every scan, where a team opened
// outside any region takes the runtime's kept threads. A part laid out alone
// in the check scans its border thousands of times, and the threads' making
// then held the job's bar for seconds.
int MaxScanThreads() {
    if (omp_get_level() > 0) return 1;
    return std::min(omp_get_max_threads(), 16);
}

struct SegBox {
    double minX, maxX, minY, maxY;
    uint32_t from, to;
};

// Sorts entries by their 64-bit `key`, entries of one key kept in the order
// they came: a byte at a time from the lowest, a pass skipped where every
// entry has the same byte. The scan's cells come in the order of their
// segments, so this gives the order by (cell, segment) of a comparison sort,
// which on a part's border of a few thousand sides, scanned at every step
// of the untangler, took a third of the check's time.
template <class Entry>
void StableSortByKey(std::vector<Entry>& entries) {
    const size_t n = entries.size();
    if (n < 2) return;
    std::array<std::array<uint32_t, 256>, 8> count{};
    for (const Entry& e : entries)
        for (int b = 0; b < 8; ++b) ++count[size_t(b)][(e.key >> (8 * b)) & 0xFFu];
    std::vector<Entry> other(n);
    Entry* from = entries.data();
    Entry* to = other.data();
    for (int b = 0; b < 8; ++b) {
        std::array<uint32_t, 256>& c = count[size_t(b)];
        if (c[(from[0].key >> (8 * b)) & 0xFFu] == n) continue;
        uint32_t sum = 0;
        for (uint32_t& x : c) {
            const uint32_t k = x;
            x = sum;
            sum += k;
        }
        for (size_t i = 0; i < n; ++i) to[c[(from[i].key >> (8 * b)) & 0xFFu]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries.data()) std::copy(from, from + n, entries.data());
}

// Above this many border sides a scan outside any team runs on the team.
constexpr size_t kMostSidesScannedAlone = size_t(1) << 15;

// The floor of a finite value well inside the range of int64 (the scan's
// grid is at most 2^14 and a few cells wide), without the library call that
// took a tenth of the scan's time.
inline int64_t FloorToInt(double q) {
    const int64_t t = static_cast<int64_t>(q);
    return double(t) > q ? t - 1 : t;
}

// A side's cells in the scan's grid: x0..x1 by y0..y1.
struct CellSpan {
    int64_t x0, x1, y0, y1;
};

// The cells of a side as the scan's grid numbers them.
inline CellSpan CellsOf(const SegBox& s, double gMinX, double gMinY, double cellPad, double cellSize) {
    return {FloorToInt((s.minX - cellPad - gMinX) / cellSize), FloorToInt((s.maxX + cellPad - gMinX) / cellSize),
            FloorToInt((s.minY - cellPad - gMinY) / cellSize), FloorToInt((s.maxY + cellPad - gMinY) / cellSize)};
}

// A side spanning this many cells is not put in them but tested against
// every side.
inline bool SpansManyCells(const CellSpan& p) {
    return p.x1 - p.x0 > 31 || p.y1 - p.y0 > 31 || (p.x1 - p.x0 + 1) * (p.y1 - p.y0 + 1) > 32;
}

// The one-thread scan's working lists, kept from one scan to the next (the
// untangler and the relax scan a border at every trial step).
struct CellScratch {
    std::vector<CellSpan> spans;
    std::vector<uint64_t> slotKey;
    std::vector<uint32_t> slotCell;
    struct Cell {
        uint32_t head, count;
    };
    std::vector<Cell> cells;
    struct Entry {
        uint32_t side, next;
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> large;
};

// The last pair of sides a thread's scan found failing (indices and their
// corners): a line search's trials and the next step's mostly fail at the
// same place, which one test then tells. Kept by each thread.
struct LastFailingPair {
    bool have = false;
    uint32_t a = 0, b = 0;
    BoundaryEdge edgeA{}, edgeB{};
};

// What a scan works in: the grid's lists and, per corner of the layout, the
// hairpin test's counts (left all zero and unset after each scan). Lent
// from one pool to whichever thread scans, instead of kept in each thread:
// an OpenMP team's threads live as long as the process, so each would hold
// the lists of the largest layout it ever scanned (12 bytes a corner), and
// a leak check at the end cannot always see into their storage. Lists past
// kMostKeptCorners go back to the system when a scan ends.
struct ScanScratch {
    CellScratch grid;
    std::vector<uint32_t> degree;
    std::vector<int64_t> inEdge;
    std::vector<uint32_t> touched;
};
constexpr size_t kMostKeptCorners = size_t(1) << 20;

class ScanScratchPool {
public:
    std::unique_ptr<ScanScratch> Take() {
        {
            const std::lock_guard<std::mutex> lock(m_);
            if (!free_.empty()) {
                std::unique_ptr<ScanScratch> s = std::move(free_.back());
                free_.pop_back();
                return s;
            }
        }
        return std::make_unique<ScanScratch>();
    }
    // Only a scratch whose counts were left clean comes back; one a failure
    // left part-way is dropped.
    void Give(std::unique_ptr<ScanScratch> s) {
        if (s->degree.size() > kMostKeptCorners) {
            s->degree = {};
            s->inEdge = {};
        }
        const std::lock_guard<std::mutex> lock(m_);
        free_.push_back(std::move(s));
    }

private:
    std::mutex m_;
    std::vector<std::unique_ptr<ScanScratch>> free_;
};

ScanScratchPool& TheScanScratchPool() {
    static ScanScratchPool pool;
    return pool;
}

// A scratch lent for one scan: given back when the scan marks it clean.
struct ScanScratchLoan {
    std::unique_ptr<ScanScratch> s = TheScanScratchPool().Take();
    bool clean = true;
    ~ScanScratchLoan() {
        if (clean) TheScanScratchPool().Give(std::move(s));
    }
};

// Whether the pair of sides that failed last, when it is a pair of these
// sides that the grid scan tests together (or a scan of every pair), fails
// `test` again.
template <class Test>
bool LastPairFails(const LastFailingPair& last, const std::vector<SegBox>& boxes, const std::vector<BoundaryEdge>& edges,
                   double gMinX, double gMinY, double cellPad, double cellSize, Test&& test) {
    const size_t m = boxes.size();
    if (!last.have || last.a >= m || last.b >= m || edges[last.a] != last.edgeA || edges[last.b] != last.edgeB)
        return false;
    const CellSpan p = CellsOf(boxes[last.a], gMinX, gMinY, cellPad, cellSize);
    const CellSpan q = CellsOf(boxes[last.b], gMinX, gMinY, cellPad, cellSize);
    const bool tested = SpansManyCells(p) || SpansManyCells(q) ||
                        (p.x0 <= q.x1 && q.x0 <= p.x1 && p.y0 <= q.y1 && q.y0 <= p.y1);
    return tested && test(last.a, last.b);
}

// Whether a pair of sides that the grid scan tests together fails `test`:
// the pairs of sides sharing a cell, and every side against those spanning
// many cells (or every pair by `sweepAll` when more than 64 do). Pairs are
// tested as the sides are put in their cells, so a failing pair ends the
// scan early; a cell past 64 sides is swept whole at the end instead. Each
// pair is one the scan over sorted cells tests, and every pair it tests is
// tested here, so the answer is the same.
template <class Test, class Sweep, class SweepAll>
bool AnyPairOfTheGridFails(const std::vector<SegBox>& boxes, const std::vector<BoundaryEdge>& edges, double gMinX,
                           double gMinY, double cellPad, double cellSize, CellScratch& g, LastFailingPair& last,
                           Test&& test, Sweep&& sweep, SweepAll&& sweepAll) {
    const size_t m = boxes.size();
    g.spans.resize(m);
    g.large.clear();
    size_t entries = 0;
    for (size_t i = 0; i < m; ++i) {
        CellSpan& p = g.spans[i];
        p = CellsOf(boxes[i], gMinX, gMinY, cellPad, cellSize);
        if (SpansManyCells(p)) g.large.push_back(uint32_t(i));
        else entries += size_t((p.x1 - p.x0 + 1) * (p.y1 - p.y0 + 1));
    }
    if (g.large.size() > 64) return sweepAll();
    const auto remember = [&](uint32_t a, uint32_t b) {
        last.have = true;
        last.a = a;
        last.b = b;
        last.edgeA = edges[a];
        last.edgeB = edges[b];
        return true;
    };
    // Open addressing over the cells' keys, at most half full.
    int bits = 4;
    while ((size_t(1) << bits) < 2 * entries) ++bits;
    const size_t slots = size_t(1) << bits;
    g.slotKey.resize(slots);
    g.slotCell.assign(slots, UINT32_MAX);
    g.cells.clear();
    g.entries.clear();
    constexpr uint32_t kMostTestedOnEntry = 64;
    for (size_t i = 0; i < m; ++i) {
        const CellSpan& p = g.spans[i];
        if (SpansManyCells(p)) continue;
        for (int64_t y = p.y0; y <= p.y1; ++y)
            for (int64_t x = p.x0; x <= p.x1; ++x) {
                const uint64_t key = (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y));
                size_t h = size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
                while (g.slotCell[h] != UINT32_MAX && g.slotKey[h] != key) h = (h + 1) & (slots - 1);
                if (g.slotCell[h] == UINT32_MAX) {
                    g.slotKey[h] = key;
                    g.slotCell[h] = uint32_t(g.cells.size());
                    g.cells.push_back({UINT32_MAX, 0});
                }
                CellScratch::Cell& c = g.cells[g.slotCell[h]];
                if (c.count < kMostTestedOnEntry)
                    for (uint32_t e = c.head; e != UINT32_MAX; e = g.entries[e].next)
                        if (test(g.entries[e].side, uint32_t(i))) return remember(g.entries[e].side, uint32_t(i));
                g.entries.push_back({uint32_t(i), c.head});
                c.head = uint32_t(g.entries.size() - 1);
                ++c.count;
            }
    }
    std::vector<uint32_t> ids;
    for (const CellScratch::Cell& c : g.cells) {
        if (c.count <= kMostTestedOnEntry) continue;
        ids.clear();
        for (uint32_t e = c.head; e != UINT32_MAX; e = g.entries[e].next) ids.push_back(g.entries[e].side);
        std::reverse(ids.begin(), ids.end());
        if (sweep(ids)) return true;
    }
    for (uint32_t li : g.large)
        for (size_t k = 0; k < m; ++k)
            if (k != li && test(li, uint32_t(k))) return remember(li, uint32_t(k));
    return false;
}

}  // namespace

TriangleAnalysis AnalyzeTriangles(const Layout& uv, const std::vector<uint32_t>& i0,
                                  const std::vector<uint32_t>& i1,
                                  const std::vector<uint32_t>& i2) {
    TriangleAnalysis r;
    const size_t n = i0.size();
    if (n == 0 || i1.size() != n || i2.size() != n) return r;
    auto cross = [&](size_t t, double* c) {
        const size_t a = i0[t], b = i1[t], d = i2[t];
        if (a >= uv.size() || b >= uv.size() || d >= uv.size()) return false;
        const Eigen::Vector2d &p0 = uv[a], &p1 = uv[b], &p2 = uv[d];
        if (!Finite(p0.x()) || !Finite(p0.y()) || !Finite(p1.x()) || !Finite(p1.y()) ||
            !Finite(p2.x()) || !Finite(p2.y()))
            return false;
        *c = (p1.x() - p0.x()) * (p2.y() - p0.y()) - (p1.y() - p0.y()) * (p2.x() - p0.x());
        return std::abs(*c) <= kMaxFinite;
    };
    int32_t invalid = 0;
    for (size_t t = 0; t < n; ++t) {
        double c = 0.0;
        if (!cross(t, &c)) { ++invalid; continue; }
        r.absArea += 0.5 * std::abs(c);
        r.signedArea += 0.5 * c;
    }
    const double eps = std::max(r.absArea / double(n) * 1e-13, 1e-20);
    int32_t degenerate = 0;
    for (size_t t = 0; t < n; ++t) {
        double c = 0.0;
        if (!cross(t, &c)) continue;
        if (c > eps) ++r.positiveCount;
        else if (c < -eps) ++r.negativeCount;
        else ++degenerate;
    }
    r.degenerateCount = invalid + degenerate;
    r.mixedOrientation = r.positiveCount > 0 && r.negativeCount > 0;
    return r;
}

void SanitizeBoundaryEdges(std::vector<BoundaryEdge>& edges) {
    if (edges.empty()) return;
    struct DirItem {
        uint64_t key;
        uint32_t pos;
        bool forward;
    };
    std::vector<DirItem> items;
    items.reserve(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        const uint32_t a = edges[i].first, b = edges[i].second;
        if (a == b) continue;
        const uint64_t lo = std::min(a, b), hi = std::max(a, b);
        items.push_back({(lo << 32) | hi, static_cast<uint32_t>(i), a < b});
    }
    if (items.empty()) {
        edges.clear();
        return;
    }
    std::sort(items.begin(), items.end(), [](const DirItem& x, const DirItem& y) {
        return x.key != y.key ? x.key < y.key : x.pos < y.pos;
    });
    std::vector<BoundaryEdge> out;
    out.reserve(items.size());
    for (size_t g = 0; g < items.size();) {
        size_t e = g;
        uint32_t fwd = 0, bwd = 0;
        uint32_t firstF = 0, firstB = 0;
        bool haveF = false, haveB = false;
        while (e < items.size() && items[e].key == items[g].key) {
            if (items[e].forward) {
                ++fwd;
                if (!haveF) { firstF = items[e].pos; haveF = true; }
            } else {
                ++bwd;
                if (!haveB) { firstB = items[e].pos; haveB = true; }
            }
            ++e;
        }
        if (fwd > bwd) out.push_back(edges[firstF]);
        else if (bwd > fwd) out.push_back(edges[firstB]);
        g = e;
    }
    edges.swap(out);
}

bool ScanBoundarySelfIntersectionsImpl(const Layout& uv, const std::vector<BoundaryEdge>& inEdges,
                                       double cosThreshold, double marginFactor,
                                       std::vector<uint32_t>* outVertices,
                                       std::vector<BoundaryEdge>* outLinks, bool edgesClean,
                                       double* outSpan, bool hairpinsOnly) {
    if (outVertices) outVertices->clear();
    if (outLinks) outLinks->clear();
    if (outSpan) *outSpan = 0.0;
    std::vector<BoundaryEdge> cleaned;
    const std::vector<BoundaryEdge>* ep = &inEdges;
    if (!edgesClean) {
        cleaned = inEdges;
        SanitizeBoundaryEdges(cleaned);
        ep = &cleaned;
    }
    const std::vector<BoundaryEdge>& edges = *ep;
    const bool collect = outVertices != nullptr;
    const size_t m = edges.size();
    if (m < 3) return false;

    // Stage 1: boxes and extent.
    std::vector<SegBox> boxes(m);
    double sumDx = 0.0, sumDy = 0.0;
    double gMinX = 1e300, gMinY = 1e300, gMaxX = -1e300, gMaxY = -1e300;
    for (size_t i = 0; i < m; ++i) {
        const uint32_t a = edges[i].first, b = edges[i].second;
        if (a >= uv.size() || b >= uv.size()) return true;
        const Eigen::Vector2d &pa = uv[a], &pb = uv[b];
        if (!Finite(pa.x()) || !Finite(pa.y()) || !Finite(pb.x()) || !Finite(pb.y())) return true;
        SegBox& s = boxes[i];
        s.minX = std::min(pa.x(), pb.x());
        s.maxX = std::max(pa.x(), pb.x());
        s.minY = std::min(pa.y(), pb.y());
        s.maxY = std::max(pa.y(), pb.y());
        s.from = a;
        s.to = b;
        sumDx += s.maxX - s.minX;
        sumDy += s.maxY - s.minY;
        gMinX = std::min(gMinX, s.minX);
        gMinY = std::min(gMinY, s.minY);
        gMaxX = std::max(gMaxX, s.maxX);
        gMaxY = std::max(gMaxY, s.maxY);
    }
    const double width = gMaxX - gMinX, height = gMaxY - gMinY;
    const double extent = std::max(width, height);
    if (!Finite(extent) || extent < 1e-12) return true;
    if (outSpan) *outSpan = extent;

    // Stage 2: tolerances.
    const double marginDistance = marginFactor > 0.0 ? extent * marginFactor : 0.0;
    const double marginSq = marginDistance * marginDistance;
    const double boxPad = std::max(marginDistance, extent * 1e-9);
    const double tiny = extent * 1e-30;
    const bool sweepY = (sumDx / std::max(width, tiny)) > (sumDy / std::max(height, tiny));

    // Pure pair test; the caller records the defect.
    auto pairDefect = [&](size_t ia, size_t ib) -> bool {
        const SegBox &A = boxes[ia], &B = boxes[ib];
        if (A.from == B.from || A.from == B.to || A.to == B.from || A.to == B.to) return false;
        if (B.minX > A.maxX + boxPad || A.minX > B.maxX + boxPad || B.minY > A.maxY + boxPad ||
            A.minY > B.maxY + boxPad)
            return false;
        if (SegmentsStrictlyCrossOrOverlap(uv[A.from], uv[A.to], uv[B.from], uv[B.to])) return true;
        if (marginSq > 0.0) {
            const double d = std::min(
                std::min(PointSegmentDistSq(uv[A.from], uv[B.from], uv[B.to]),
                         PointSegmentDistSq(uv[A.to], uv[B.from], uv[B.to])),
                std::min(PointSegmentDistSq(uv[B.from], uv[A.from], uv[A.to]),
                         PointSegmentDistSq(uv[B.to], uv[A.from], uv[A.to])));
            return d < marginSq;
        }
        return false;
    };
    // The grid's cells, for a border of at least 256 sides.
    const double cellPad = 0.5 * boxPad + extent * 1e-12;
    const double cellSize = std::max({extent * std::ldexp(1.0, -14), (sumDx + sumDy) / double(m), 2.0 * boxPad});
    // A yes or no on one thread: the pair of sides that failed last is
    // tried before anything else.
    const bool alone = !collect && !hairpinsOnly && m >= 256 && (m <= kMostSidesScannedAlone || MaxScanThreads() == 1);
    thread_local LastFailingPair lastFailing;
    if (alone && LastPairFails(lastFailing, boxes, edges, gMinX, gMinY, cellPad, cellSize, pairDefect)) return true;
    ScanScratchLoan loan;
    ScanScratch& scratch = *loan.s;

    bool found = false;
    // Stage 3: hairpins and spikes.
    {
        std::vector<uint32_t>& tl_deg = scratch.degree;
        std::vector<int64_t>& tl_in_edge = scratch.inEdge;
        std::vector<uint32_t>& tl_touched = scratch.touched;
        // Set clean again once the counts are put back below.
        loan.clean = false;
        if (tl_deg.size() < uv.size()) {
            tl_deg.assign(uv.size(), 0);
            tl_in_edge.assign(uv.size(), -1);
        }
        tl_touched.clear();
        for (size_t i = 0; i < m; ++i) {
            const uint32_t a = edges[i].first, b = edges[i].second;
            if (tl_deg[a] == 0 && tl_in_edge[a] == -1) tl_touched.push_back(a);
            if (tl_deg[b] == 0 && tl_in_edge[b] == -1) tl_touched.push_back(b);
            tl_deg[a] += 1;
            tl_in_edge[b] = static_cast<int64_t>(i);
        }
        const double lenEps = std::max(extent * 1e-12, 1e-18);
        for (size_t i = 0; i < m; ++i) {
            const uint32_t a = edges[i].first, b = edges[i].second;
            if (tl_in_edge[a] == -1 || tl_deg[a] != 1) continue;
            const uint32_t prev = edges[static_cast<size_t>(tl_in_edge[a])].first;
            if (b == prev) {
                found = true;
                if (collect) {
                    outVertices->push_back(a);
                    outVertices->push_back(b);
                    continue;
                }
                break;
            }
            const Eigen::Vector2d d1 = uv[a] - uv[prev], d2 = uv[b] - uv[a];
            // A turn of a right angle or less folds back by no threshold
            // below zero: its cosine is not worth two roots.
            if (cosThreshold <= 0.0 && d1.dot(d2) >= 0.0) continue;
            const double l1 = d1.norm(), l2 = d2.norm();
            if (!(l1 > lenEps) || !(l2 > lenEps)) continue;
            const double c = std::clamp(d1.dot(d2) / (l1 * l2), -1.0, 1.0);
            if (cosThreshold > c) {
                found = true;
                if (collect) {
                    outVertices->insert(outVertices->end(), {prev, a, b});
                    if (outLinks) {
                        outLinks->push_back({prev, a});
                        outLinks->push_back({a, b});
                    }
                    continue;
                }
                break;
            }
        }
        for (uint32_t v : tl_touched) {
            tl_deg[v] = 0;
            tl_in_edge[v] = -1;
        }
        loan.clean = true;
        if (found && !collect) return true;
        if (hairpinsOnly) {
            if (collect) {
                std::sort(outVertices->begin(), outVertices->end());
                outVertices->erase(std::unique(outVertices->begin(), outVertices->end()),
                                   outVertices->end());
            }
            return found;
        }
    }

    // Returns true when the caller should stop (defect found, no lists).
    auto pairTest = [&](size_t ia, size_t ib) -> bool {
        if (!pairDefect(ia, ib)) return false;
        const SegBox &A = boxes[ia], &B = boxes[ib];
        found = true;
        if (collect) {
            outVertices->insert(outVertices->end(), {A.from, A.to, B.from, B.to});
            if (outLinks) {
                outLinks->push_back({A.from, A.to});
                outLinks->push_back({A.to, B.from});
                outLinks->push_back({B.from, B.to});
            }
            return false;
        }
        return true;
    };
    auto axisMin = [&](size_t i) { return sweepY ? boxes[i].minY : boxes[i].minX; };
    auto axisMax = [&](size_t i) { return sweepY ? boxes[i].maxY : boxes[i].maxX; };
    // Sort-and-sweep over a set of segments with a given pair test.
    auto sweepWith = [&](std::vector<uint32_t> ids, auto&& test) -> bool {
        if (ids.size() < 2) return false;
        std::sort(ids.begin(), ids.end(),
                  [&](uint32_t x, uint32_t y) { return axisMin(x) < axisMin(y); });
        for (size_t i = 0; i < ids.size(); ++i) {
            const double lim = axisMax(ids[i]) + boxPad;
            for (size_t j = i + 1; j < ids.size(); ++j) {
                if (axisMin(ids[j]) > lim) break;
                if (test(ids[i], ids[j])) return true;
            }
        }
        return false;
    };
    auto sweep = [&](std::vector<uint32_t> ids) -> bool { return sweepWith(std::move(ids), pairTest); };
    auto allIds = [&]() {
        std::vector<uint32_t> ids(m);
        for (size_t i = 0; i < m; ++i) ids[i] = static_cast<uint32_t>(i);
        return ids;
    };

    // Stage 4: method.
    bool stop = false;
    if (m < 256) {
        stop = sweep(allIds());
    } else if (alone) {
        stop = AnyPairOfTheGridFails(
            boxes, edges, gMinX, gMinY, cellPad, cellSize, scratch.grid, lastFailing,
            [&](uint32_t a, uint32_t b) { return pairDefect(a, b); },
            [&](const std::vector<uint32_t>& ids) { return sweepWith(ids, pairDefect); },
            [&] { return sweep(allIds()); });
    } else {
        struct CellEntry {
            uint64_t key;
            uint32_t seg;
        };
        std::vector<CellEntry> cells;
        std::vector<uint32_t> large;
        for (size_t i = 0; i < m; ++i) {
            const SegBox& s = boxes[i];
            const int64_t x0 = static_cast<int64_t>(std::floor((s.minX - cellPad - gMinX) / cellSize));
            const int64_t x1 = static_cast<int64_t>(std::floor((s.maxX + cellPad - gMinX) / cellSize));
            const int64_t y0 = static_cast<int64_t>(std::floor((s.minY - cellPad - gMinY) / cellSize));
            const int64_t y1 = static_cast<int64_t>(std::floor((s.maxY + cellPad - gMinY) / cellSize));
            if (x1 - x0 > 31 || y1 - y0 > 31 || (x1 - x0 + 1) * (y1 - y0 + 1) > 32) {
                large.push_back(static_cast<uint32_t>(i));
                continue;
            }
            for (int64_t y = y0; y <= y1; ++y)
                for (int64_t x = x0; x <= x1; ++x) {
                    const uint64_t key = (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y));
                    cells.push_back({key, static_cast<uint32_t>(i)});
                }
        }
        if (large.size() > 64) {
            stop = sweep(allIds());
        } else {
            // By cell, and within a cell by segment (the order they came in).
            StableSortByKey(cells);
            // Runs of at least two entries with one key are the cells to test.
            std::vector<std::pair<uint32_t, uint32_t>> runs;
            for (size_t g = 0; g < cells.size();) {
                size_t e = g + 1;
                while (e < cells.size() && cells[e].key == cells[g].key) ++e;
                if (e - g >= 2) runs.push_back({uint32_t(g), uint32_t(e)});
                g = e;
            }
            const int threads = MaxScanThreads();
            if (!collect && threads > 1 && (runs.size() > 63 || !large.empty())) {
                // Early exit across threads: whoever finds a defect stops all.
                std::atomic<bool> hit{false};
                auto testCell = [&](size_t r) {
                    const uint32_t g = runs[r].first, e = runs[r].second;
                    auto test = [&](size_t a, size_t b) {
                        if (hit.load(std::memory_order_relaxed)) return true;
                        if (!pairDefect(a, b)) return false;
                        hit.store(true, std::memory_order_relaxed);
                        return true;
                    };
                    if (e - g > 64) {
                        std::vector<uint32_t> ids;
                        for (uint32_t k = g; k < e; ++k) ids.push_back(cells[k].seg);
                        sweepWith(std::move(ids), test);
                    } else {
                        for (uint32_t p = g; p < e; ++p)
                            for (uint32_t q = p + 1; q < e; ++q)
                                if (test(cells[p].seg, cells[q].seg)) return;
                    }
                };
                const int64_t runCount = int64_t(runs.size());
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) if (runCount > 63)
                for (int64_t r = 0; r < runCount; ++r) {
                    if (!hit.load(std::memory_order_relaxed)) testCell(size_t(r));
                }
                if (!hit.load() && !large.empty()) {
                    const int64_t segCount = int64_t(m);
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads)
                    for (int64_t k = 0; k < segCount; ++k) {
                        for (size_t li = 0; li < large.size(); ++li) {
                            if (hit.load(std::memory_order_relaxed)) break;
                            if (size_t(k) == large[li]) continue;
                            if (pairDefect(large[li], size_t(k))) hit.store(true, std::memory_order_relaxed);
                        }
                    }
                }
                stop = hit.load();
            } else {
                for (size_t r = 0; r < runs.size() && !stop; ++r) {
                    const uint32_t g = runs[r].first, e = runs[r].second;
                    if (e - g > 64) {
                        std::vector<uint32_t> ids;
                        for (uint32_t k = g; k < e; ++k) ids.push_back(cells[k].seg);
                        stop = sweep(std::move(ids));
                    } else {
                        for (uint32_t p = g; p < e && !stop; ++p)
                            for (uint32_t q = p + 1; q < e && !stop; ++q)
                                stop = pairTest(cells[p].seg, cells[q].seg);
                    }
                }
                for (size_t li = 0; li < large.size() && !stop; ++li)
                    for (size_t k = 0; k < m && !stop; ++k)
                        if (k != large[li]) stop = pairTest(large[li], k);
            }
        }
    }
    if (stop) return true;
    if (collect) {
        std::sort(outVertices->begin(), outVertices->end());
        outVertices->erase(std::unique(outVertices->begin(), outVertices->end()), outVertices->end());
    }
    return found;
}

bool HasBoundarySelfIntersections(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                  bool edgesClean) {
    return ScanBoundarySelfIntersectionsImpl(uv, edges, -0.99999999, 0.0, nullptr, nullptr,
                                             edgesClean, nullptr, false);
}

bool HasAdjacentBoundaryHairpins(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                 double cosThreshold, bool edgesClean) {
    return ScanBoundarySelfIntersectionsImpl(uv, edges, cosThreshold, 0.0, nullptr, nullptr,
                                             edgesClean, nullptr, true);
}

bool FindBoundarySelfIntersectionVertices(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                          std::vector<uint32_t>& vertices, double cosThreshold,
                                          double marginFactor, std::vector<BoundaryEdge>* links,
                                          bool edgesClean) {
    return ScanBoundarySelfIntersectionsImpl(uv, edges, cosThreshold, marginFactor, &vertices,
                                             links, edgesClean, nullptr, false);
}

bool HasBoundarySelfIntersectionsWithSpan(const Layout& uv, const std::vector<BoundaryEdge>& edges,
                                          double cosThreshold, double marginFactor, double& span,
                                          bool edgesClean) {
    return ScanBoundarySelfIntersectionsImpl(uv, edges, cosThreshold, marginFactor, nullptr,
                                             nullptr, edgesClean, &span, false);
}

bool HasBoundarySelfIntersectionsWithMargin(const Layout& uv,
                                            const std::vector<BoundaryEdge>& edges,
                                            double cosThreshold, double marginFactor,
                                            bool edgesClean) {
    return ScanBoundarySelfIntersectionsImpl(uv, edges, cosThreshold, marginFactor, nullptr,
                                             nullptr, edgesClean, nullptr, false);
}

bool ExtractSimpleBoundaryLoops(uint32_t vertexCount, const std::vector<BoundaryEdge>& inEdges,
                                std::vector<std::vector<uint32_t>>& loops) {
    loops.clear();
    if (vertexCount <= 2 || inEdges.empty()) return false;
    std::vector<BoundaryEdge> edges = inEdges;
    SanitizeBoundaryEdges(edges);
    if (edges.size() < 3) return false;
    // Outgoing slots per vertex, in the cleaned (ascending pair) order.
    std::vector<uint32_t> offsets(size_t(vertexCount) + 1, 0);
    auto usable = [&](const BoundaryEdge& e) {
        return e.first < vertexCount && e.second < vertexCount && e.first != e.second;
    };
    for (const BoundaryEdge& e : edges)
        if (usable(e)) ++offsets[e.first + 1];
    for (uint32_t v = 0; v < vertexCount; ++v) offsets[v + 1] += offsets[v];
    const uint32_t slots = offsets[vertexCount];
    if (slots < 3) return false;
    std::vector<uint32_t> targets(slots);
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (const BoundaryEdge& e : edges)
        if (usable(e)) targets[fill[e.first]++] = e.second;

    std::vector<uint8_t> used(slots, 0);
    std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
    std::vector<int32_t> pathPos(vertexCount, -1);
    std::vector<uint32_t> path;
    path.reserve(256);
    auto nextSlot = [&](uint32_t u) -> int64_t {
        while (cursor[u] < offsets[u + 1] && used[cursor[u]]) ++cursor[u];
        return cursor[u] < offsets[u + 1] ? int64_t(cursor[u]) : -1;
    };
    for (uint32_t v = 0; v < vertexCount; ++v) {
        for (int64_t s0 = nextSlot(v); s0 >= 0; s0 = nextSlot(v)) {
            used[size_t(s0)] = 1;
            const uint32_t t0 = targets[size_t(s0)];
            path.assign({v, t0});
            pathPos[v] = 0;
            pathPos[t0] = 1;
            while (!path.empty()) {
                const uint32_t u = path.back();
                const int64_t s = nextSlot(u);
                if (s < 0) {
                    pathPos[u] = -1;
                    path.pop_back();
                    continue;
                }
                used[size_t(s)] = 1;
                const uint32_t w = targets[size_t(s)];
                if (pathPos[w] < 0) {
                    pathPos[w] = int32_t(path.size());
                    path.push_back(w);
                    continue;
                }
                const size_t K = size_t(pathPos[w]);
                if (path.size() > K + 2) loops.emplace_back(path.begin() + long(K), path.end());
                for (size_t k = K + 1; k < path.size(); ++k) pathPos[path[k]] = -1;
                path.resize(K + 1);
            }
        }
    }
    return !loops.empty();
}

}  // namespace BijectiveUntangler
