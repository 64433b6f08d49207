// Proper-crossing test of an island's UV boundary, accelerated by a grid over
// the boundary's box of about one cell per edge, shaped like the box (a fixed
// grid put a thousand sides of a long strip in each cell and tested them
// pair by pair); edges spanning many cells are kept out of the grid and
// handled by a sweep along u instead.

#include <algorithm>
#include <cmath>

#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace {

// Judges an island's UV border in two ways: whether two of its sides properly cross, and whether
// sides come nearer to each other than a margin allows. The crossing test boxes the usable border
// points, sorts each side into grid cells or onto a list of long sides, compares short sides
// within their cells, and then sweeps for the pairs that include a long side. The distance test
// collects the sides as floats, derives a gap from the size of the layout and passes both to a
// shared contact finder. Both answer true as soon as they meet a border coordinate they cannot
// use.
constexpr double kMaxFinite = 1.7976931348623157e308;
// The largest coordinate a stored (float) layout holds.
constexpr double kMaxStored = 3.4028234663852886e38;
// Cells of the grid at most.
constexpr int64_t kMostCells = int64_t(1) << 22;

// Inclusive range of columns and rows under a side's box. A record left at valid = 0 belongs to a
// side with an index out of range or with one vertex at both ends; the grid and the sweep both
// skip it.
struct EdgeCells {
    int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    uint8_t longEdge = 0;
    uint8_t valid = 0;
};

struct SweepRec {
    double minU, maxU, minV, maxV;
    uint32_t edge;
    uint8_t longEdge;
};

}  // namespace

bool HasBoundarySelfCrossings(const std::vector<std::pair<uint32_t, uint32_t>>& edges,
                              const double* u, const double* v, uint32_t vertexCount,
                              uint32_t indexOffset) {
    // In a closed border of three sides any two share a corner, so there is no pair left that
    // could properly cross.
    if (edges.size() <= 3 || u == nullptr || v == nullptr) return false;
    const size_t m = edges.size();
    // Border indices count from the island's first vertex. The offset is added in 64 bits, so a
    // large index cannot wrap round and appear to be in range.
    auto inRange = [&](size_t i) {
        const uint64_t hi = std::max(edges[i].first, edges[i].second);
        return uint64_t(indexOffset) + hi < uint64_t(vertexCount);
    };
    double minU = 1e300, minV = 1e300, maxU = -1e300, maxV = -1e300;
    bool any = false;
    for (size_t i = 0; i < m; ++i) {
        if (!inRange(i)) continue;
        for (uint32_t idx : {edges[i].first, edges[i].second}) {
            const double pu = u[size_t(indexOffset) + idx], pv = v[size_t(indexOffset) + idx];
            // The negated comparison catches a NaN as well as an infinity. Such a point has no
            // grid cell, so the border is reported as crossing.
            if (!(std::abs(pu) <= kMaxFinite) || !(std::abs(pv) <= kMaxFinite)) return true;
            minU = std::min(minU, pu);
            maxU = std::max(maxU, pu);
            minV = std::min(minV, pv);
            maxV = std::max(maxV, pv);
        }
        any = true;
    }
    if (!any) return false;
    double extU = maxU - minU, extV = maxV - minV;
    // A border lying along one axis has no extent across it; the floor avoids a division by zero
    // in the aspect ratio and in cellOf.
    if (!(extU > 1e-12)) extU = 1e-12;
    if (!(extV > 1e-12)) extV = 1e-12;
    // About one cell per edge (at least the 4,096 of a 64 x 64 grid), as
    // many along each axis as the box's shape asks.
    const double cells = double(std::clamp<int64_t>(int64_t(m), 4096, kMostCells));
    // For example, 10,000 sides in a box 4 wide and 1 high give sqrt(40,000) = 200 columns, and
    // then 10,000 / 200 = 50 rows. The lower bound of 1 keeps a very thin box from losing an axis.
    const int32_t gridU = int32_t(std::clamp(std::round(std::sqrt(cells * extU / extV)), 1.0, cells));
    const int32_t gridV = int32_t(std::clamp(std::round(cells / double(gridU)), 1.0, cells));
    auto cellOf = [](double x, double lo, double ext, int32_t grid) {
        // A point on the far edge of the box gives t = grid, one past the last cell, and is
        // clamped back: with 200 columns, 200 becomes 199.
        const double t = std::trunc(double(grid) * (x - lo) / ext);
        return static_cast<int32_t>(std::clamp(t, 0.0, double(grid - 1)));
    };
    auto P = [&](uint32_t idx, double* pu, double* pv) {
        *pu = u[size_t(indexOffset) + idx];
        *pv = v[size_t(indexOffset) + idx];
    };
    auto orient = [](double pu, double pv, double qu, double qv, double ru, double rv) {
        return (qu - pu) * (rv - pv) - (qv - pv) * (ru - pu);
    };
    auto sgn = [](double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); };
    auto cross = [&](size_t i, size_t j) {
        const uint32_t a = edges[i].first, b = edges[i].second;
        const uint32_t c = edges[j].first, d = edges[j].second;
        // Sides that share a vertex meet there by construction, which is no crossing. The
        // comparison is by index, so distinct vertices at the same place go on to the sign test.
        if (a == c || a == d || b == c || b == d) return false;
        double au, av, bu, bv, cu, cv, du, dv;
        P(a, &au, &av); P(b, &bu, &bv); P(c, &cu, &cv); P(d, &du, &dv);
        if (std::max(au, bu) < std::min(cu, du) || std::max(cu, du) < std::min(au, bu)) return false;
        if (std::max(av, bv) < std::min(cv, dv) || std::max(cv, dv) < std::min(av, bv)) return false;
        const int s1 = sgn(orient(au, av, bu, bv, cu, cv)), s2 = sgn(orient(au, av, bu, bv, du, dv));
        const int s3 = sgn(orient(cu, cv, du, dv, au, av)), s4 = sgn(orient(cu, cv, du, dv, bu, bv));
        // Each side must have the other's ends strictly on opposite sides of it. For (0,0)-(2,2)
        // against (0,2)-(2,0) the four values are 4, -4, -4 and 4, so both products are negative.
        // A touch or a collinear overlap gives a zero and does not count.
        return s1 * s2 < 0 && s3 * s4 < 0;
    };

    std::vector<EdgeCells> rec(m);
    std::vector<uint32_t> longEdges;
    const size_t cellCount = size_t(gridU) * size_t(gridV);
    std::vector<int32_t> counts(cellCount, 0);
    for (size_t i = 0; i < m; ++i) {
        if (!inRange(i) || edges[i].first == edges[i].second) continue;
        double au, av, bu, bv;
        P(edges[i].first, &au, &av);
        P(edges[i].second, &bu, &bv);
        EdgeCells& r = rec[i];
        int32_t ca = cellOf(au, minU, extU, gridU), cb = cellOf(bu, minU, extU, gridU);
        int32_t ra = cellOf(av, minV, extV, gridV), rb = cellOf(bv, minV, extV, gridV);
        r.c0 = std::min(ca, cb); r.c1 = std::max(ca, cb);
        r.r0 = std::min(ra, rb); r.r1 = std::max(ra, rb);
        r.valid = 1;
        const int64_t cover = int64_t(r.c1 - r.c0 + 1) * int64_t(r.r1 - r.r0 + 1);
        // A side whose box covers 7 x 7 = 49 cells is long, while one running through 48 cells of
        // a single row is still short. The limit bounds the entries a side can add to the cell
        // lists.
        if (cover > 48) {
            r.longEdge = 1;
            longEdges.push_back(static_cast<uint32_t>(i));
        } else {
            for (int32_t row = r.r0; row <= r.r1; ++row)
                for (int32_t col = r.c0; col <= r.c1; ++col) counts[size_t(row) * gridU + col] += 1;
        }
    }
    std::vector<int32_t> start(cellCount + 1, 0);
    for (size_t k = 0; k < cellCount; ++k) start[k + 1] = start[k] + counts[k];
    std::vector<uint32_t> cellEdges(static_cast<size_t>(start[cellCount]));
    // These cursors advance while the lists are filled, and start keeps the list bounds for the
    // pair loop. The filling must visit exactly the cells counted above, or one list would run
    // into the next.
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < m; ++i) {
        const EdgeCells& r = rec[i];
        if (!r.valid || r.longEdge) continue;
        for (int32_t row = r.r0; row <= r.r1; ++row)
            for (int32_t col = r.c0; col <= r.c1; ++col)
                cellEdges[static_cast<size_t>(fill[size_t(row) * gridU + col]++)] = static_cast<uint32_t>(i);
    }
    // Two short sides that cross both cover the cell of their crossing point, so comparing within
    // cells finds them. A pair sharing several cells is simply tested more than once.
    for (size_t k = 0; k < cellCount; ++k)
        for (int32_t p = start[k]; p < start[k + 1]; ++p)
            for (int32_t q = p + 1; q < start[k + 1]; ++q)
                if (cross(cellEdges[size_t(p)], cellEdges[size_t(q)])) return true;

    if (longEdges.empty()) return false;
    std::vector<SweepRec> recs;
    recs.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        if (!rec[i].valid) continue;
        double au, av, bu, bv;
        P(edges[i].first, &au, &av);
        P(edges[i].second, &bu, &bv);
        recs.push_back({std::min(au, bu), std::max(au, bu), std::min(av, bv), std::max(av, bv),
                        static_cast<uint32_t>(i), rec[i].longEdge});
    }
    // With the sides in order of minU, a side already passed can overlap the current one in u only
    // if its maxU reaches the current minU. The active lists point into recs, which must not
    // change from here on.
    std::sort(recs.begin(), recs.end(),
              [](const SweepRec& a, const SweepRec& b) { return a.minU < b.minU; });
    std::vector<const SweepRec*> activeShort, activeLong;
    size_t visitedLong = 0;
    // Drops the sides that end before minU. The last entry moves into the gap, so k stays put to
    // examine it; the order within a list does not matter.
    auto prune = [](std::vector<const SweepRec*>& list, double minU) {
        for (size_t k = 0; k < list.size();) {
            if (list[k]->maxU < minU) {
                list[k] = list.back();
                list.pop_back();
            } else {
                ++k;
            }
        }
    };
    auto vOverlap = [](const SweepRec* a, const SweepRec& r) {
        return a->minV <= r.maxV && a->maxV >= r.minV;
    };
    for (const SweepRec& r : recs) {
        prune(activeShort, r.minU);
        prune(activeLong, r.minU);
        // Once every long side has been visited and none is still active, the remaining records
        // are short, and pairs of short sides were settled by the grid.
        if (!r.longEdge && activeLong.empty() && visitedLong == longEdges.size()) break;
        for (const SweepRec* a : activeLong)
            if (vOverlap(a, r) && cross(a->edge, r.edge)) return true;
        if (!r.longEdge) {
            activeShort.push_back(&r);
        } else {
            // The short sides that began before this long one are tested here; those that begin
            // later find it in activeLong.
            for (const SweepRec* a : activeShort)
                if (vOverlap(a, r) && cross(a->edge, r.edge)) return true;
            activeLong.push_back(&r);
            ++visitedLong;
        }
    }
    return false;
}

bool BoundaryComesClose(const BoundaryEdgeList& edges, const double* u, const double* v, uint32_t vertexCount,
                        double margin) {
    if (edges.size() < 2 || u == nullptr || v == nullptr) return false;
    std::vector<vesk_uv::BorderSide> sides;
    sides.reserve(edges.size());
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    double twice = 0.0;    // the area the border encloses, holes taken off
    double longest = 0.0;  // the longest border side, squared
    for (const auto& [a, b] : edges) {
        if (a >= vertexCount || b >= vertexCount || a == b) continue;
        // The sides are judged as they will be stored, in floats: a layout
        // beyond their range cannot be kept and counts as coming close.
        if (!(std::abs(u[a]) <= kMaxStored) || !(std::abs(v[a]) <= kMaxStored) || !(std::abs(u[b]) <= kMaxStored) ||
            !(std::abs(v[b]) <= kMaxStored))
            return true;
        sides.push_back({{float(u[a]), float(v[a])}, {float(u[b]), float(v[b])}, a, b});
        // Shoelace sum over directed sides: a unit square run counterclockwise adds 0 + 1 + 1 + 0
        // = 2, halved below to an area of 1. The absolute value taken there makes the winding of
        // the whole border irrelevant.
        twice += u[a] * v[b] - u[b] * v[a];
        longest = std::max(longest, (u[b] - u[a]) * (u[b] - u[a]) + (v[b] - v[a]) * (v[b] - v[a]));
        lo[0] = std::min({lo[0], u[a], u[b]});
        hi[0] = std::max({hi[0], u[a], u[b]});
        lo[1] = std::min({lo[1], v[a], v[b]});
        hi[1] = std::max({hi[1], v[a], v[b]});
    }
    if (sides.size() < 2) return false;
    // The margin is a factor on a length taken from the box diagonal, the enclosed area and the
    // longest side, so the gap follows the layout's own size. A margin of zero or less asks for a
    // gap of zero.
    const double gap =
        margin > 0.0 ? margin * vesk_uv::MarginLength(std::hypot(hi[0] - lo[0], hi[1] - lo[1]), 0.5 * std::fabs(twice),
                                                      std::sqrt(longest))
                     : 0.0;
    return !vesk_uv::FindBorderContacts(sides, 1, gap).empty();
}
