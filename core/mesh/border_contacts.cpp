#include "core/mesh/border_contacts.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/exact_orientation.h"

namespace vesk_uv {

namespace {

bool Within(const float p[2], const float a[2], const float b[2]) {
    return p[0] >= std::min(a[0], b[0]) && p[0] <= std::max(a[0], b[0]) && p[1] >= std::min(a[1], b[1]) &&
           p[1] <= std::max(a[1], b[1]);
}

// p lies on the closed segment ab.
bool OnSide(const float p[2], const float a[2], const float b[2]) {
    return ExactOrientation(a[0], a[1], b[0], b[1], p[0], p[1]) == 0 && Within(p, a, b);
}

// Distance between two segments, in double (for the margin only).
double SegmentGap(const float p[2], const float q[2], const float r[2], const float s[2]) {
    auto pointSeg = [](const float x[2], const float a[2], const float b[2]) {
        const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
        const double len2 = dx * dx + dy * dy;
        double t = len2 > 0.0 ? ((double(x[0]) - a[0]) * dx + (double(x[1]) - a[1]) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(double(a[0]) + t * dx - x[0], double(a[1]) + t * dy - x[1]);
    };
    return std::min({pointSeg(p, r, s), pointSeg(q, r, s), pointSeg(r, p, q), pointSeg(s, p, q)});
}

}  // namespace

bool BorderSidesMeet(const BorderSide& s, const BorderSide& t, double margin) {
    const bool sA = s.idA == t.idA || s.idA == t.idB, sB = s.idB == t.idA || s.idB == t.idB;
    if (sA && sB) return false;
    if (!sA && !sB) return StoredSegmentsTouch(s.a, s.b, t.a, t.b) || (margin > 0.0 && SegmentGap(s.a, s.b, t.a, t.b) < margin);
    // Sharing one end, they meet elsewhere only when one's free end lies on
    // the other (collinear and folded back).
    const float* sFree = sA ? s.b : s.a;
    const uint32_t shared = sA ? s.idA : s.idB;
    const float* tFree = t.idA == shared ? t.b : t.a;
    return OnSide(sFree, t.a, t.b) || OnSide(tFree, s.a, s.b);
}

bool StoredSegmentsTouch(const float p[2], const float q[2], const float r[2], const float s[2]) {
    if (std::max(p[0], q[0]) < std::min(r[0], s[0]) || std::max(r[0], s[0]) < std::min(p[0], q[0]) ||
        std::max(p[1], q[1]) < std::min(r[1], s[1]) || std::max(r[1], s[1]) < std::min(p[1], q[1]))
        return false;
    const int d1 = ExactOrientation(r[0], r[1], s[0], s[1], p[0], p[1]);
    const int d2 = ExactOrientation(r[0], r[1], s[0], s[1], q[0], q[1]);
    const int d3 = ExactOrientation(p[0], p[1], q[0], q[1], r[0], r[1]);
    const int d4 = ExactOrientation(p[0], p[1], q[0], q[1], s[0], s[1]);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    return (d1 == 0 && Within(p, r, s)) || (d2 == 0 && Within(q, r, s)) || (d3 == 0 && Within(r, p, q)) ||
           (d4 == 0 && Within(s, p, q));
}

std::vector<std::pair<uint32_t, uint32_t>> FindBorderContacts(const std::vector<BorderSide>& sides, size_t limit,
                                                              double margin, BorderRunsOn runsOn) {
    std::vector<std::pair<uint32_t, uint32_t>> found;
    const uint32_t n = uint32_t(sides.size());
    if (n < 2) return found;
    // Cells about twice the mean side long, keyed sparsely: a side enters
    // every cell its box covers; sides covering very many cells are long and
    // are tested against every side whose box meets theirs.
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300}, lengths = 0.0;
    for (const BorderSide& s : sides) {
        for (int d = 0; d < 2; ++d) {
            lo[d] = std::min({lo[d], double(s.a[d]), double(s.b[d])});
            hi[d] = std::max({hi[d], double(s.a[d]), double(s.b[d])});
        }
        lengths += std::hypot(double(s.b[0]) - s.a[0], double(s.b[1]) - s.a[1]);
    }
    const double extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    const double cell = std::max({2.0 * lengths / n, extent / 8192.0, 1e-300});
    // A coordinate that is not finite lands in the first cell rather than at
    // an index no integer holds.
    auto index = [&](double x, int d) {
        const double t = (x - lo[d]) / cell;
        return t >= 0.0 ? int64_t(std::min(t, 8191.0)) : int64_t(0);
    };
    struct Item {
        uint64_t key;
        uint32_t side;
        bool operator<(const Item& o) const { return key != o.key ? key < o.key : side < o.side; }
    };
    std::vector<Item> items;
    std::vector<uint32_t> longSides;
    items.reserve(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        const BorderSide& s = sides[i];
        const int64_t x0 = index(std::min(s.a[0], s.b[0]) - margin, 0), x1 = index(std::max(s.a[0], s.b[0]) + margin, 0);
        const int64_t y0 = index(std::min(s.a[1], s.b[1]) - margin, 1), y1 = index(std::max(s.a[1], s.b[1]) + margin, 1);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > 64) {
            longSides.push_back(i);
            continue;
        }
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) items.push_back({uint64_t(y) << 32 | uint64_t(x), i});
    }
    std::sort(items.begin(), items.end());
    auto minX = [&](uint32_t i) { return double(std::min(sides[i].a[0], sides[i].b[0])) - margin; };
    auto maxX = [&](uint32_t i) { return double(std::max(sides[i].a[0], sides[i].b[0])) + margin; };
    // The side that starts at each end id, built once a pair only the
    // margin brings together turns up: kMany where none or two start there.
    constexpr uint32_t kMany = 0xFFFFFFFFu;
    const bool runsKnown = margin > 0.0 && runsOn.length3D && runsOn.length3D->size() == n && runsOn.uvPerLength > 0.0;
    std::vector<std::pair<uint32_t, uint32_t>> starts;
    auto startingAt = [&](uint32_t id) {
        if (starts.empty()) {
            starts.reserve(n);
            for (uint32_t k = 0; k < n; ++k) starts.emplace_back(sides[k].idA, k);
            std::sort(starts.begin(), starts.end());
        }
        const auto it = std::lower_bound(starts.begin(), starts.end(), std::make_pair(id, 0u));
        if (it == starts.end() || it->first != id) return kMany;
        if (it + 1 != starts.end() && (it + 1)->first == id) return kMany;
        return it->second;
    };
    auto length = [&](uint32_t k) { return std::hypot(double(sides[k].b[0]) - sides[k].a[0], double(sides[k].b[1]) - sides[k].a[1]); };
    auto surface = [&](uint32_t k) { return runsOn.uvPerLength * (*runsOn.length3D)[k]; };
    // A side of the finely cut stretch: no longer than twice the margin.
    auto fine = [&](uint32_t k) { return length(k) <= 2.0 * margin; };
    // A fine side laid out at its surface length, within a tenth; a longer
    // one at least half as long as on the surface (not shrunk). A side with
    // no surface length is stretched however short it is laid out.
    auto laidAsOnSurface = [&](uint32_t k) {
        const double s = surface(k), l = length(k);
        if (!(s > 0.0)) return false;
        return fine(k) ? std::fabs(l - s) <= 0.1 * s : l >= 0.5 * s;
    };
    // Whether the border runs on from side i to side j as BorderRunsOn tells.
    // One of the two is fine itself: two long sides the margin brings
    // together across a short one are a step or a notch of the outline,
    // not a border cut finer than the margin.
    auto runsOnTo = [&](uint32_t i, uint32_t j) {
        if (!fine(i) && !fine(j)) return false;
        if (!laidAsOnSurface(i) || !laidAsOnSurface(j)) return false;
        double along = 0.0;
        uint32_t k = startingAt(sides[i].idB);
        for (int step = 0; step < 64 && k != kMany && k != i; ++step) {
            if (k == j) {
                const double li = length(i), lj = length(j);
                const double dot = (double(sides[i].b[0]) - sides[i].a[0]) * (double(sides[j].b[0]) - sides[j].a[0]) +
                                   (double(sides[i].b[1]) - sides[i].a[1]) * (double(sides[j].b[1]) - sides[j].a[1]);
                return li > 0.0 && lj > 0.0 && dot > -0.5 * li * lj;
            }
            along += length(k);
            if (!(along <= margin) || !laidAsOnSurface(k)) return false;
            k = startingAt(sides[k].idB);
        }
        return false;
    };
    auto consider = [&](uint32_t i, uint32_t j) {
        if (!BorderSidesMeet(sides[i], sides[j], margin)) return;
        if (runsKnown && !BorderSidesMeet(sides[i], sides[j]) && (runsOnTo(i, j) || runsOnTo(j, i))) return;
        found.emplace_back(std::min(i, j), std::max(i, j));
    };
    auto enough = [&] { return limit != 0 && found.size() >= limit; };
    std::vector<uint32_t> group;
    for (size_t b = 0; b < items.size() && !enough();) {
        size_t e = b + 1;
        while (e < items.size() && items[e].key == items[b].key) ++e;
        group.clear();
        for (size_t k = b; k < e; ++k) group.push_back(items[k].side);
        std::sort(group.begin(), group.end(), [&](uint32_t i, uint32_t j) { return minX(i) != minX(j) ? minX(i) < minX(j) : i < j; });
        for (size_t p = 0; p < group.size() && !enough(); ++p)
            for (size_t q = p + 1; q < group.size() && minX(group[q]) <= maxX(group[p]); ++q) consider(group[p], group[q]);
        b = e;
    }
    if (!longSides.empty() && !enough()) {
        std::vector<uint32_t> byX(n);
        for (uint32_t i = 0; i < n; ++i) byX[i] = i;
        std::sort(byX.begin(), byX.end(), [&](uint32_t i, uint32_t j) { return minX(i) != minX(j) ? minX(i) < minX(j) : i < j; });
        for (uint32_t l : longSides) {
            for (uint32_t j : byX) {
                if (minX(j) > maxX(l) || enough()) break;
                if (j == l || maxX(j) < minX(l)) continue;
                consider(l, j);
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace vesk_uv
