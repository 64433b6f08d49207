// Nearest UV corner, UV side and UV polygon under a point, through the UV
// pick cache: the grid cells around the point first, then the overflow list.

#include <algorithm>
#include <cmath>

#include "core/selection/pick_caches.h"
#include "core/selection/selection_internal.h"

using namespace plyra_selection_detail;

namespace {

// What every pick needs: a usable mesh, the hidden mask and a cache that
// matches the mesh.
struct PickFrame {
    // Borrowed from UVPickCache() and not owned. It stays null when Open stops at the mesh check,
    // so Admit and the pick loops may run only after Open has returned true.
    SpatialCache2D* cache = nullptr;
    std::vector<uint8_t> mask;
    bool useMask = false;

    // The steps depend on their order: the mesh is checked before anything reads it, and
    // EnsureValid brings the cache in line with the mesh before Ready is asked about its P
    // polygons. A false result means the caller must return kNone without touching the cache.
    bool Open(const SharedMesh& mesh, const SelectionState* state) {
        if (!MeshUsable2D(mesh)) return false;
        useMask = BuildHiddenPolyMask(mesh, state, mask);
        cache = &UVPickCache();
        cache->EnsureValid(mesh);
        return cache->Ready(mesh.P);
    }
    // Candidate p passes the shared skips: in range, visible, corners inside the arrays.
    bool Admit(const SharedMesh& mesh, uint32_t p) const {
        // The range test comes first because the mask, the size table and poly_first_loop are all
        // indexed by p afterwards.
        if (p >= mesh.P || MaskHidden(mask, useMask, p)) return false;
        const int32_t c = PolySizes(mesh)[p];
        // The sum is made in 64 bits: a first corner of 4294967290 plus a size of 10 would wrap to
        // 4 in 32 bits and pass the test below. A negative size counts as zero corners here, so
        // callers still have to test n themselves.
        const uint64_t end = uint64_t(cache->poly_first_loop[p]) + uint64_t(std::max(c, 0));
        // Each corner takes two floats, so a polygon ending at corner 8 needs at least 16 entries
        // in uvs.
        return end <= mesh.L && mesh.uvs.size() >= 2 * end;
    }
};

// Visits the candidates of the square region in the shared order: grid cells
// row by row, then the overflow list. fn(p) returns true to stop.
template <typename Fn>
void VisitRegion(const SpatialCache2D& c, float x0, float x1, float y0, float y1, Fn&& fn) {
    const SpatialGrid2D& g = c.grid;
    // A region that misses the grid bounds skips the cells but still reaches the overflow list,
    // which is not tied to the bounds.
    if (g.HasCells() && !(g.min_x > x1 || x0 > g.max_x || g.min_y > y1 || y0 > g.max_y)) {
        int cx0, cx1, cy0, cy1;
        g.GetCellRange(x0, x1, y0, y1, cx0, cx1, cy0, cy1);
        // Stored cell ends are clamped to the length of cell_polys, so a cell range cannot read
        // past the list.
        const uint64_t limit = g.cell_polys.size();
        for (int cy = cy0; cy <= cy1; ++cy) {
            for (int cx = cx0; cx <= cx1; ++cx) {
                // Cells are numbered row by row, and the start of the next cell is the end of this
                // one. Nothing here filters repeats, so fn must cope with seeing the same polygon
                // again.
                const size_t cell = size_t(cy * kGridCells + cx);
                const uint64_t end = std::min(g.cell_start[cell + 1], limit);
                for (uint64_t i = g.cell_start[cell]; i < end; ++i)
                    if (fn(g.cell_polys[size_t(i)])) return;
            }
        }
    }
    for (uint32_t p : c.overflow_polys)
        if (fn(p)) return;
}

bool Contains(const AABB2D& b, float x, float y, float grow) {
    return x >= b.min_x - grow && x <= b.max_x + grow && y >= b.min_y - grow && y <= b.max_y + grow;
}

}  // namespace

uint32_t SelectionShapes::PickVertex2D(float x, float y, float radius, const SharedMesh& mesh,
                                       const SelectionState* state) {
    PickFrame f;
    if (!f.Open(mesh, state)) return kNone;
    const SpatialCache2D& c = *f.cache;
    const float r = radius;
    // Starting at r * r with a strict comparison keeps out corners exactly at the radius: with
    // radius 5, an offset of (3, 4) gives 25, which is not below 25. On equal distances the corner
    // visited first stays.
    float best = r * r;
    uint32_t result = kNone;
    VisitRegion(c, x - r, x + r, y - r, y + r, [&](uint32_t p) {
        if (!f.Admit(mesh, p)) return false;
        const int32_t n = PolySizes(mesh)[p];
        // The box is grown by the full radius, since a corner within reach may belong to a polygon
        // that does not contain the point.
        if (n <= 0 || !Contains(c.poly_boxes[p], x, y, r)) return false;
        const uint32_t first = c.poly_first_loop[p];
        for (uint32_t l = first; l < first + uint32_t(n); ++l) {
            const float du = mesh.uvs[size_t(l) * 2] - x, dv = mesh.uvs[size_t(l) * 2 + 1] - y;
            const float d2 = du * du + dv * dv;
            if (d2 < best) {
                best = d2;
                result = l;
            }
        }
        // The walk goes on after a hit, because a later polygon may hold a nearer corner.
        return false;
    });
    return result;
}

uint32_t SelectionShapes::PickEdge2D(float x, float y, float radius, const SharedMesh& mesh, uint32_t& loopA,
                                     uint32_t& loopB, int preferredPoly, const SelectionState* state) {
    PickFrame f;
    if (!f.Open(mesh, state)) return kNone;
    const SpatialCache2D& c = *f.cache;
    uint32_t B = kNone;
    float D = radius;
    float M = 1e30f;
    // Two distances count as equal when they differ by no more than 3 percent of the radius, for
    // example 0.003 for a radius of 0.1. The floor keeps the band above zero for tiny radii.
    const float tau = std::max(0.03f * radius, 1e-7f);
    uint32_t bestA = 0, bestB = 0;
    // Before the first hit the whole radius is searched. Afterwards an edge farther than D + tau
    // can no longer win, so the boxes shrink: radius 0.1 and D 0.02 give about 0.023.
    auto margin = [&]() { return B == kNone ? radius : std::min(D + tau, radius); };
    const float r = radius;
    VisitRegion(c, x - r, x + r, y - r, y + r, [&](uint32_t p) {
        if (!f.Admit(mesh, p)) return false;
        const int32_t n = PolySizes(mesh)[p];
        if (n < 3 || !Contains(c.poly_boxes[p], x, y, margin())) return false;
        const uint32_t first = c.poly_first_loop[p];
        for (int32_t k = 0; k < n; ++k) {
            // The modulo closes the outline: in a quad, k = 3 pairs the last corner with the
            // first.
            const uint32_t a = first + uint32_t(k), b = first + uint32_t((k + 1) % n);
            const float ua = mesh.uvs[size_t(a) * 2], va = mesh.uvs[size_t(a) * 2 + 1];
            const float ub = mesh.uvs[size_t(b) * 2], vb = mesh.uvs[size_t(b) * 2 + 1];
            // Read again for each edge, as D may have dropped on the previous one.
            const float e = margin();
            if (!(x >= std::min(ua, ub) - e && x <= std::max(ua, ub) + e && y >= std::min(va, vb) - e &&
                  y <= std::max(va, vb) + e))
                continue;
            const float d = DistPointToSegment2D(x, y, ua, va, ub, vb);
            // Written as a negation so that a NaN distance is dropped as well.
            if (!(d <= radius)) continue;
            const float mu = (ua + ub) * 0.5f - x, mv = (va + vb) * 0.5f - y;
            const float m = mu * mu + mv * mv;
            const bool band = std::fabs(d - D) <= tau;
            // The first hit is taken as it is. After that an edge wins by being nearer by more
            // than tau, or, inside the band, by having its midpoint nearer to the point. With tau
            // 0.003, an edge at 0.022 can replace one at 0.020 that way. Sides of two polygons
            // lying on each other tie in both measures, and then preferredPoly decides.
            const bool pick = B == kNone || D > tau + d || (band && M > m + 1e-12f) ||
                              (band && std::fabs(m - M) <= 1e-12f && preferredPoly >= 0 &&
                               p == uint32_t(preferredPoly) && B != p);
            if (pick) {
                B = p;
                M = m;
                bestA = a;
                bestB = b;
            }
            // D follows the smallest distance seen, even when that edge was not picked or a
            // slightly farther one was. This ties the band to the nearest edge instead of letting
            // it drift outwards with each pick.
            D = std::min(D, d);
        }
        return false;
    });
    // The output corners are written only on a hit; after kNone the caller's values are unchanged.
    if (B != kNone) {
        loopA = bestA;
        loopB = bestB;
    }
    return B;
}

uint32_t SelectionShapes::PickPoly2D(float x, float y, const SharedMesh& mesh, const SelectionState* state) {
    PickFrame f;
    if (!f.Open(mesh, state)) return kNone;
    const SpatialCache2D& c = *f.cache;
    const SpatialGrid2D& g = c.grid;
    uint32_t result = kNone;
    auto test = [&](uint32_t p) {
        if (!f.Admit(mesh, p)) return false;
        const int32_t n = PolySizes(mesh)[p];
        if (n < 3 || !Contains(c.poly_boxes[p], x, y, 0.0f)) return false;
        const uint32_t first = c.poly_first_loop[p];
        // The triangle callback gets corner numbers counted from the polygon's own first corner,
        // so the pointer is moved there once.
        const float* uv = mesh.uvs.data() + size_t(first) * 2;
        bool inside = false;
        ForEachPolyTriangle(mesh, p, first, n, [&](int32_t a, int32_t b, int32_t cc) {
            // The callback cannot stop the triangle walk, so triangles after a hit are skipped by
            // this flag.
            if (inside) return;
            const float ax = uv[a * 2], ay = uv[a * 2 + 1];
            const float e1x = uv[b * 2] - ax, e1y = uv[b * 2 + 1] - ay;
            const float e2x = uv[cc * 2] - ax, e2y = uv[cc * 2 + 1] - ay;
            const float wx = x - ax, wy = y - ay;
            const float d11 = e1x * e1x + e1y * e1y, d22 = e2x * e2x + e2y * e2y, d12 = e1x * e2x + e1y * e2y;
            // The denominator is zero for a triangle without area; the small term keeps the
            // division finite in that case.
            const float inv = 1.0f / (d11 * d22 - d12 * d12 + 1e-12f);
            const float e2w = e2x * wx + e2y * wy, e1w = e1x * wx + e1y * wy;
            // beta and gamma are the weights of the second and third corner. For (0,0), (1,0),
            // (0,1) and the point (0.25, 0.25), d11 and d22 are 1 and d12 is 0, so both weights
            // are 0.25 and the point is inside.
            const float gamma = inv * (d11 * e2w - d12 * e1w);
            const float beta = inv * (d22 * e1w - d12 * e2w);
            // The slack lets a point on a side or on the diagonal between two triangles count as
            // inside despite rounding.
            inside = gamma >= -1e-4f && beta >= -1e-4f && beta + gamma <= 1.0001f;
        });
        if (inside) result = p;
        return inside;
    };
    bool done = false;
    if (g.HasCells() && g.min_x <= x && x <= g.max_x && g.min_y <= y && y <= g.max_y) {
        // A point lies in one cell, so no region walk is needed. The first polygon that contains
        // it wins, and the overflow list is tried only when the cell gave nothing.
        const size_t cell = size_t(g.CellY(y) * kGridCells + g.CellX(x));
        const uint64_t end = std::min(g.cell_start[cell + 1], uint64_t(g.cell_polys.size()));
        for (uint64_t i = g.cell_start[cell]; i < end && !done; ++i) done = test(g.cell_polys[size_t(i)]);
    }
    for (size_t i = 0; i < c.overflow_polys.size() && !done; ++i) done = test(c.overflow_polys[i]);
    return result;
}
