// 1-ring kernel moves: the cheapest untangling step. A free vertex with a bad
// triangle goes to the centroid of the region where all its triangles are
// positive, found by clipping a box with one half-plane per opposite edge.

#include <algorithm>
#include <array>
#include <cmath>

#include "core/solvers/foldover/foldover_patch_solvers.h"

namespace vesk_uv::foldover {

namespace {

// A point x is inside when n.dot(x - p) >= margin. n is not normalised, so the margin is in units
// of length squared, like twice a triangle area.
struct HalfPlane {
    Eigen::Vector2d p, n;
    double margin;
};

// Most rings are small: 32 planes in place, the rest on the heap.
class PlaneBuffer {
public:
    void Push(const HalfPlane& h) {
        if (count_ < fixed_.size()) fixed_[count_] = h;
        else spill_.push_back(h);
        ++count_;
    }
    size_t Size() const { return count_; }
    const HalfPlane& operator[](size_t i) const { return i < fixed_.size() ? fixed_[i] : spill_[i - fixed_.size()]; }

private:
    std::array<HalfPlane, 32> fixed_{};
    std::vector<HalfPlane> spill_;
    size_t count_ = 0;
};

int CornerOf(const PatchTri& t, uint32_t v) {
    for (int c = 0; c < 3; ++c)
        if (t.v[c] == v) return c;
    return -1;
}

bool FiniteAsFloat(double x) { return std::isfinite(StoredFloat(x)); }

}  // namespace

// Triangles are visited in ascending order, so checking the last entry is enough to avoid
// duplicates: a triangle with corners (4, 4, 7) is listed once for vertex 4.
VertTris BuildVertTris(const std::vector<PatchTri>& tris, size_t vertex_count) {
    VertTris vt(vertex_count);
    for (uint32_t t = 0; t < tris.size(); ++t)
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = tris[t].v[c];
            if (v < vertex_count && (vt[v].empty() || vt[v].back() != t)) vt[v].push_back(t);
        }
    return vt;
}

// `uv` differs from its input only when this returns true; the trial placements further down are
// undone first. `poly_a` and `poly_b` are scratch space, passed in so that a sweep does not
// allocate for each vertex.
bool TryMoveVertexTo1RingKernel(uint32_t i, const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                                const std::vector<uint8_t>& fixed, const std::vector<uint8_t>& on_boundary,
                                std::vector<Eigen::Vector2d>& uv, std::vector<Eigen::Vector2d>& poly_a,
                                std::vector<Eigen::Vector2d>& poly_b) {
    if (fixed[i] || vert_tris[i].empty()) return false;
    PlaneBuffer planes;
    int bad = 0;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (uint32_t ti : vert_tris[i]) {
        const PatchTri& t = tris[ti];
        if (t.degenerate) continue;
        const int c = CornerOf(t, i);
        if (c < 0) continue;
        const Eigen::Vector2d &u0 = uv[t.v[0]], &u1 = uv[t.v[1]], &u2 = uv[t.v[2]];
        if (!u0.allFinite() || !u1.allFinite() || !u2.allFinite()) return false;
        if (!PositiveBothPrecisions(u0, u1, u2)) ++bad;
        // Taking the other corners in cyclic order keeps the triangle's orientation. For a = (0,
        // 0) and b = (1, 0) the normal is (0, 1), so the vertex has to lie above the edge.
        const Eigen::Vector2d a = uv[t.v[(c + 1) % 3]], b = uv[t.v[(c + 2) % 3]];
        const double L = std::hypot(b.x() - a.x(), b.y() - a.y());
        if (!std::isfinite(L) || L <= 1e-15) return false;
        // Divided by L, the margin is a distance from the edge: 1e-6 for L = 1, but 0.001 * L
        // below L = 0.001, so that short edges do not lose their whole kernel to it.
        planes.Push({a, Eigen::Vector2d(a.y() - b.y(), b.x() - a.x()), std::min(0.001 * L * L, 1e-6 * L)});
        for (const Eigen::Vector2d& q : {a, b}) {
            minX = std::min(minX, q.x());
            maxX = std::max(maxX, q.x());
            minY = std::min(minY, q.y());
            maxY = std::max(maxY, q.y());
        }
    }
    if (bad == 0 || planes.Size() == 0) return false;
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) return false;
    // The half-planes of an open ring may leave an unbounded region, which has no centroid, so a
    // box limits it. Opposite edges spanning 2 by 1 get a pad of 0.5.
    const double pad = std::max(0.25 * std::max(maxX - minX, maxY - minY), 1e-4);
    if (!std::isfinite(pad)) return false;
    poly_a.clear();
    poly_a.emplace_back(minX - pad, minY - pad);
    poly_a.emplace_back(maxX + pad, minY - pad);
    poly_a.emplace_back(maxX + pad, maxY + pad);
    poly_a.emplace_back(minX - pad, maxY + pad);
    std::vector<Eigen::Vector2d>* cur = &poly_a;
    std::vector<Eigen::Vector2d>* next = &poly_b;
    auto crossing = [](const Eigen::Vector2d& s, const Eigen::Vector2d& e, double ds, double de,
                       std::vector<Eigen::Vector2d>* out) {
        // The signed values have opposite signs here, so ds / den is the fraction of the way from
        // s to e: 3 and -1 give 0.75.
        const double den = ds - de;
        if (std::isfinite(std::abs(den)) && std::abs(den) > 1e-30) {
            const double t = std::clamp(ds / den, 0.0, 1.0);
            out->push_back(s + t * (e - s));
        }
    };
    // Clips the convex polygon by one plane at a time, swapping the two buffers after each. Fewer
    // than three corners means that the planes have no common area, so no position makes every
    // triangle positive.
    for (size_t h = 0; h < planes.Size(); ++h) {
        if (cur->size() < 3) return false;
        const HalfPlane& hp = planes[h];
        next->clear();
        const size_t n = cur->size();
        for (size_t k = 0; k < n; ++k) {
            const Eigen::Vector2d& s = (*cur)[k];
            const Eigen::Vector2d& e = (*cur)[(k + 1) % n];
            const double ds = hp.n.dot(s - hp.p) - hp.margin;
            const double de = hp.n.dot(e - hp.p) - hp.margin;
            if (ds >= 0.0 && de >= 0.0) {
                next->push_back(e);
            } else if (ds >= 0.0 && de < 0.0) {
                crossing(s, e, ds, de, next);
            } else if (ds < 0.0 && de >= 0.0) {
                crossing(s, e, ds, de, next);
                next->push_back(e);
            }
        }
        std::swap(cur, next);
    }
    if (cur->size() < 3) return false;
    // Centroid by a triangle fan from q0. A is twice each fan triangle's area, but the factor
    // cancels in the division. The box is listed counter-clockwise, so a proper polygon has a
    // positive sum.
    const Eigen::Vector2d q0 = (*cur)[0];
    double areaSum = 0.0;
    Eigen::Vector2d weighted(0.0, 0.0);
    for (size_t k = 1; k + 1 < cur->size(); ++k) {
        const Eigen::Vector2d d1 = (*cur)[k] - q0, d2 = (*cur)[k + 1] - q0;
        const double A = d1.x() * d2.y() - d1.y() * d2.x();
        areaSum += A;
        weighted += A * (d1 + d2);
    }
    if (!std::isfinite(areaSum) || areaSum <= 1e-24) return false;
    const Eigen::Vector2d cand = q0 + weighted / (3.0 * areaSum);
    if (!cand.allFinite() || std::abs(cand.x()) > 1e7 || std::abs(cand.y()) > 1e7 || !FiniteAsFloat(cand.x()) ||
        !FiniteAsFloat(cand.y()))
        return false;

    // The kernel was computed in double with small margins, so the move is checked again in both
    // precisions. A triangle that was positive in either one must stay so.
    const Eigen::Vector2d old = uv[i];
    int stillBad = 0;
    bool reject = false;
    for (uint32_t ti : vert_tris[i]) {
        const PatchTri& t = tris[ti];
        if (t.degenerate || CornerOf(t, i) < 0) continue;
        uv[i] = old;
        const double o0 = Cross2(uv[t.v[0]], uv[t.v[1]], uv[t.v[2]]);
        const double f0 = Orient2D_F32(uv[t.v[0]], uv[t.v[1]], uv[t.v[2]]);
        uv[i] = cand;
        const double o1 = Cross2(uv[t.v[0]], uv[t.v[1]], uv[t.v[2]]);
        const double f1 = Orient2D_F32(uv[t.v[0]], uv[t.v[1]], uv[t.v[2]]);
        if (!std::isfinite(o1) || (o0 > 0.0 && o1 <= 0.0) || (f0 > 0.0 && f1 <= 0.0)) {
            reject = true;
            break;
        }
        if (o1 <= 0.0 || f1 <= 0.0) ++stillBad;
    }
    uv[i] = old;
    // The count of bad triangles must strictly drop. Going from 3 to 1 is enough for an interior
    // vertex, while a boundary vertex has to reach 0.
    if (reject || stillBad >= bad) return false;
    if (i < on_boundary.size() && on_boundary[i] && stillBad > 0) return false;
    uv[i] = cand;
    return true;
}

// Moves apply at once, so later vertices in a sweep see them. A return of 0 after sweeping means
// that nothing could move any more, while a positive count means that the sweep limit or the
// deadline ended the work. Time is checked between sweeps, so a started sweep always finishes.
int Run1RingKernelSweeps(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                         const std::vector<uint8_t>& fixed, const std::vector<uint8_t>& on_boundary,
                         std::vector<Eigen::Vector2d>& uv, int max_sweeps, Deadline deadline) {
    if (Passed(deadline) || uv.empty()) return 0;
    std::vector<Eigen::Vector2d> a, b;
    a.reserve(16);
    b.reserve(16);
    int moves = 0;
    for (int sweep = 0; sweep < max_sweeps; ++sweep) {
        moves = 0;
        for (uint32_t v = 0; v < uv.size(); ++v)
            if (!fixed[v] && TryMoveVertexTo1RingKernel(v, tris, vert_tris, fixed, on_boundary, uv, a, b)) ++moves;
        if (moves == 0 || Passed(deadline)) break;
    }
    return moves;
}

}  // namespace vesk_uv::foldover
