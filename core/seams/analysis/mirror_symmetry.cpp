// Mirror symmetry: a few axis-aligned candidate planes are scored by mirroring
// a sample of polygon centroids and asking the surface hierarchy whether a
// similarly oriented triangle lies there; the best plane above a 70 % area
// match wins. Vertices then find their partners through a hash grid, edges
// through the vertex -> edge table.

#include "core/seams/analysis/mirror_symmetry.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/seams/working_mesh/proxy_bvh.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/seam_mesh_access.h"

namespace vadura_didaru {

namespace {

// Components go by index, 0 for x, 1 for y and anything else for z, so one body of code can serve
// all three candidate axes.
float Comp(const Vec3f& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
void SetComp(Vec3f& v, int k, float x) { (k == 0 ? v.x : (k == 1 ? v.y : v.z)) = x; }

Vec3f VertNormal(const PrecomputedHighMesh& pre, uint32_t v) {
    return v < pre.vert_normal_smooth.size() ? pre.vert_normal_smooth[v] : Vec3f{0, 0, 1};
}

// Hash grid of the masked vertices in compressed rows, each row ascending.
struct VertexGrid {
    // The matching radius is written here before any lookup. A cell no narrower than the radius is
    // what lets a 3 x 3 x 3 block of cells hold every vertex within reach.
    float cell = 1.0f;
    Vec3f origin{};
    uint32_t mask = 0;
    // Bucket b owns items[offsets[b]] up to, but not including, items[offsets[b + 1]], so offsets
    // has one entry more than there are buckets.
    std::vector<uint32_t> offsets, items;

    // Far or broken coordinates land in the outermost cells instead of
    // overflowing the integer conversion.
    static int32_t Cell(float x) {
        const float f = std::floor(x);
        // The negated comparisons also catch NaN, which ends up in the lowest cell. The limit of
        // 2^30 leaves room for the -1 and +1 steps of the neighbour scan without integer overflow.
        if (!(f > -1073741824.0f)) return -1073741824;
        if (!(f < 1073741824.0f)) return 1073741824;
        return int32_t(f);
    }
    uint32_t Bucket(int32_t ix, int32_t iy, int32_t iz) const {
        // Unsigned products wrap, so negative cells hash as well as positive ones. Different cells
        // may share a bucket, so a hit in a row is only a candidate until its distance is
        // measured.
        const uint32_t h = (uint32_t(ix) * 73856093u) ^ (uint32_t(iy) * 19349663u) ^ (uint32_t(iz) * 83492791u);
        return h & mask;
    }
    void CellOf(const Vec3f& p, int32_t& ix, int32_t& iy, int32_t& iz) const {
        ix = Cell((p.x - origin.x) / cell);
        iy = Cell((p.y - origin.y) / cell);
        iz = Cell((p.z - origin.z) / cell);
    }
};

}  // namespace

void DetectMirrorSymmetry(const SharedMesh& mesh, const PrecomputedHighMesh& pre, const std::vector<uint8_t>& vertMask,
                          const ProxyBVH& bvh, bool enabled, SymmetryInfo& info) {
    const uint32_t V = pre.num_verts, P = pre.num_polys, E = pre.num_edges;
    info.detected = 0;
    info.axis = 0;
    info.plane_offset = 0.0f;
    info.match_ratio = 0.0f;
    // The maps get their full size before the first early return, so a caller can index them by
    // vertex or edge whether or not a plane is found.
    info.vert_mirror = std::vector<uint32_t>(V, kNoId);
    info.edge_mirror = std::vector<uint32_t>(E, kNoId);
    info.edge_on_plane = std::vector<uint8_t>(E, 0);
    if (!enabled || bvh.nodes.empty() || pre.active_poly_count < 16) return;
    if (pre.active_poly.size() < P || pre.degenerate_poly.size() < P || pre.poly_area.size() < P ||
        pre.poly_centroid.size() < P)
        return;

    std::vector<uint32_t> list;
    for (uint32_t p = 0; p < P; ++p)
        if (pre.active_poly[p] && !pre.degenerate_poly[p] && pre.poly_area[p] > 0.0f) list.push_back(p);
    const size_t n = list.size();
    // The active count tested above includes degenerate polygons, so the usable list can still
    // come out too short.
    if (n <= 15) return;

    // Median centroid per axis over at most about 4096 samples.
    const size_t s = std::max<size_t>(1, n / 4096);
    float median[3];
    {
        std::vector<float> vals;
        for (int k = 0; k < 3; ++k) {
            vals.clear();
            // The stride is rounded down, so the sample can exceed 4096: 10000 polygons give a
            // stride of 2 and 5000 values.
            for (size_t i = 0; i < n; i += s) vals.push_back(Comp(pre.poly_centroid[list[i]], k));
            const size_t mid = vals.size() / 2;
            // Only the middle value has to be in its sorted place, which costs less than a full
            // sort. An even count yields the upper of the two middle values.
            std::nth_element(vals.begin(), vals.begin() + std::ptrdiff_t(mid), vals.end());
            median[k] = vals[mid];
        }
    }

    const float diag = pre.bbox_diagonal, meanEdge = pre.mean_edge_length;
    std::vector<SymmetryCandidate> cands;
    cands.reserve(9);
    auto tryAdd = [&](int k, float offset) {
        const float lo = Comp(pre.bbox_min, k), hi = Comp(pre.bbox_max, k), ext = hi - lo;
        // The plane must lie strictly inside the middle 90 % of the box: an extent of 0 to 10
        // admits offsets between 0.5 and 9.5. An axis with no extent admits none.
        if (!(lo + 0.05f * ext < offset && offset < hi - 0.05f * ext)) return;
        for (const SymmetryCandidate& c : cands)
            if (c.axis == k && std::fabs(c.offset - offset) <= 0.0035f * diag) return;
        cands.push_back({uint8_t(k), offset});
    };
    // The order matters, because a later offset close to an accepted one on the same axis is
    // dropped. The world origin therefore takes precedence over the median, and the median over
    // the box centre.
    for (int k = 0; k < 3; ++k) tryAdd(k, 0.0f);
    for (int k = 0; k < 3; ++k) tryAdd(k, median[k]);
    for (int k = 0; k < 3; ++k) tryAdd(k, Comp(pre.bbox_center, k));
    if (cands.empty()) return;

    // Scoring runs serially so the double sums do not depend on threads.
    const float reach = std::max(0.02f * diag, 2.25f * meanEdge);
    // Polygons within the band around the plane would find themselves or their direct neighbours
    // when mirrored and raise the ratio of any plane, so they are left out of the score.
    const float maxSq = reach * reach, band = 0.45f * meanEdge;
    const size_t t = std::max<size_t>(1, n / 1536);
    float bestScore = 0.0f;
    int best = -1;
    float bestRatio = 0.0f;
    for (size_t ci = 0; ci < cands.size(); ++ci) {
        const int k = cands[ci].axis;
        const float c = cands[ci].offset;
        double pos = 0, neg = 0, tested = 0, matched = 0;
        for (size_t i = 0; i < n; i += t) {
            const uint32_t p = list[i];
            const double w = double(pre.poly_area[p]);
            const float d = Comp(pre.poly_centroid[p], k) - c;
            if (d >= -band && d <= band) continue;
            (d < -band ? neg : pos) += w;
            tested += w;
            Vec3f q = pre.poly_centroid[p];
            // Reflection at the plane: with c = 1, a coordinate of 3 becomes 2 * 1 - 3 = -1. The
            // other two components stay as they are.
            SetComp(q, k, 2.0f * c - Comp(q, k));
            Vec3f nq = p < pre.poly_normal_smooth.size() ? pre.poly_normal_smooth[p] : Vec3f{0, 0, 1};
            SetComp(nq, k, -Comp(nq, k));
            const ClosestTriangleHit hit = bvh.FindClosestCompatible(q, nq, 0.5f, maxSq);
            if (hit.found && hit.dist_sq <= maxSq) matched += w;
        }
        // When every sample falls into the band nothing was tested, and both divisions below would
        // divide by zero.
        if (tested <= 1e-20) continue;
        // The lighter side must hold at least a fifth of the tested area. With 9 units on one side
        // and 1 on the other the share is 0.1 and the plane is dropped, however well it matches.
        if (std::min(pos, neg) / (pos + neg) < 0.2) continue;
        const float ratio = float(matched / tested);
        if (ratio < 0.7f) continue;
        float bonus = 0.0f;
        // A plane through the origin gets a small lead, largest for x: a ratio of 0.90 at x = 0
        // scores 0.915 and beats 0.91 elsewhere. The 0.7 limit is tested before the bonus, and the
        // reported ratio excludes it.
        if (std::fabs(c) <= 1e-5f * diag) bonus = k == 0 ? 0.015f : 0.008f;
        const float score = ratio + bonus;
        // The strict comparison keeps the earlier candidate on a tie.
        if (score > bestScore) {
            bestScore = score;
            best = int(ci);
            bestRatio = ratio;
        }
    }
    if (best < 0) return;
    const int axis = cands[size_t(best)].axis;
    const float plane = cands[size_t(best)].offset;
    info.detected = 1;
    info.axis = uint8_t(axis);
    info.plane_offset = plane;
    info.match_ratio = bestRatio;

    // Vertex grid over the masked vertices.
    const SeamMeshView mv(mesh);
    const uint32_t VP = std::min(V, mv.VertCount());
    const float r = std::max(0.014f * diag, 1.85f * meanEdge);
    const float rSq = r * r;
    VertexGrid grid;
    // The floor keeps CellOf from dividing by zero.
    grid.cell = std::max(1e-8f, r);
    grid.origin = pre.bbox_min;
    uint64_t masked = 0;
    auto inGrid = [&](uint32_t v) { return v < VP && v < vertMask.size() && vertMask[v] != 0; };
    // This sum only sizes the table; a mask value above 1 just asks for more buckets.
    for (uint32_t v = 0; v < VP; ++v) masked += inGrid(v) ? vertMask[v] : 0;
    uint32_t buckets = 256;
    while (uint64_t(buckets) < 2 * masked && buckets < (1u << 21)) buckets <<= 1;
    // The bucket count is a power of two, so count - 1 works as a bit mask. 1000 masked vertices
    // need at least 2000 buckets and get 2048; growth stops at 2^21.
    grid.mask = buckets - 1;
    grid.offsets.assign(size_t(buckets) + 1, 0);
    std::vector<uint32_t> vertBucket(VP, kNoId);
    for (uint32_t v = 0; v < VP; ++v) {
        if (!inGrid(v)) continue;
        int32_t ix, iy, iz;
        grid.CellOf(mv.Pos(v), ix, iy, iz);
        vertBucket[v] = grid.Bucket(ix, iy, iz);
        // Counts go one slot to the right, so the running sum below turns them into row starts:
        // counts 2, 0, 3 become offsets 0, 2, 2, 5.
        ++grid.offsets[size_t(vertBucket[v]) + 1];
    }
    for (uint32_t b = 0; b < buckets; ++b) grid.offsets[size_t(b) + 1] += grid.offsets[b];
    grid.items.assign(grid.offsets[buckets], 0);
    {
        std::vector<uint32_t> cursor(grid.offsets.begin(), grid.offsets.end() - 1);
        for (uint32_t v = 0; v < VP; ++v)
            if (vertBucket[v] != kNoId) grid.items[cursor[vertBucket[v]]++] = v;
    }

    const float onPlane = 0.38f * meanEdge;
    ForEachSeamItem(VP, [&](int64_t vi) {
        const uint32_t v = uint32_t(vi);
        if (!inGrid(v)) return;
        const Vec3f p = mv.Pos(v);
        if (std::fabs(Comp(p, axis) - plane) <= onPlane) {
            // Only this branch maps a vertex to itself, since the search below skips u == v. The
            // edge pass relies on that to recognise edges lying on the plane.
            info.vert_mirror[v] = v;
            return;
        }
        Vec3f q = p;
        SetComp(q, axis, 2.0f * plane - Comp(p, axis));
        Vec3f nq = VertNormal(pre, v);
        SetComp(nq, axis, -Comp(nq, axis));
        int32_t cx, cy, cz;
        grid.CellOf(q, cx, cy, cz);
        // Starting at the squared radius means that only a vertex strictly nearer than the radius
        // can become a partner.
        float bestSq = rSq;
        uint32_t bestV = kNoId;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const uint32_t b = grid.Bucket(cx + dx, cy + dy, cz + dz);
                    for (uint32_t i = grid.offsets[b]; i < grid.offsets[size_t(b) + 1]; ++i) {
                        const uint32_t u = grid.items[i];
                        // The normals must be less than 60 degrees apart, which keeps the two
                        // sides of a thin wall from pairing up. The negated test also rejects NaN.
                        if (u == v || !(Dot(nq, VertNormal(pre, u)) > 0.5f)) continue;
                        const Vec3f d = mv.Pos(u) - q;
                        const float dsq = Dot(d, d);
                        if (dsq < bestSq) {
                            bestSq = dsq;
                            bestV = u;
                        }
                    }
                }
        // The match is one-way: the partner may have a nearer vertex of its own, and two vertices
        // may share one partner.
        info.vert_mirror[v] = bestV;
    });

    const std::vector<uint32_t>& off = pre.vert_edge_offsets;
    const std::vector<uint32_t>& rows = pre.vert_edges;
    ForEachSeamItem(E, [&](int64_t ei) {
        const uint32_t e = uint32_t(ei);
        if (e >= pre.edge_poly0.size() || pre.edge_poly0[e] == kNoId) return;
        uint32_t a, b;
        if (!mv.EdgeVerts(e, a, b)) return;
        const uint32_t ma = a < V ? info.vert_mirror[a] : kNoId, mb = b < V ? info.vert_mirror[b] : kNoId;
        if (ma == a && mb == b) {
            info.edge_on_plane[e] = 1;
            info.edge_mirror[e] = e;
            return;
        }
        // Both ends need a partner, and two ends with the same partner have no edge to map to.
        if (ma >= V || mb >= V || ma == mb || size_t(ma) + 1 >= off.size()) return;
        // An edge between the two partners appears in the row of either, so one row is enough.
        // Rows ascend, so the lowest matching edge is taken.
        for (uint32_t i = off[ma]; i < off[size_t(ma) + 1] && i < rows.size(); ++i) {
            const uint32_t h = rows[i];
            uint32_t x, y;
            if (!mv.EdgeVerts(h, x, y)) continue;
            if ((x == ma && y == mb) || (x == mb && y == ma)) {
                info.edge_mirror[e] = h;
                return;
            }
        }
    });
}

}  // namespace vadura_didaru
