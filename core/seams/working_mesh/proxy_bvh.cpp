// Build and nearest-compatible query of the triangle hierarchy.

#include "core/seams/working_mesh/proxy_bvh.h"

#include <algorithm>
#include <cmath>

#include "core/seams/analysis/seam_mesh_access.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

namespace {

// Builds a box hierarchy over triangles and answers two queries on it: the nearest triangle whose
// normal agrees with a given one, and whether a ray hits anything. Triangles come from a working
// mesh, from the active polygons of the full mesh or from bare corner arrays, and all three ways
// end in the same recursive split. Only `tri_order` is permuted, so the per-triangle arrays keep
// their indices and can be attached after the build. A leaf has a nonzero count and a range in
// `tri_order`; an inner node has count 0 and two adjacent children.
constexpr float kBig = 3.4028235e38f;

Vec3f Min3(const Vec3f& a, const Vec3f& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3f Max3(const Vec3f& a, const Vec3f& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
float Axis(const Vec3f& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// Squared distance from q to the box, zero inside it. Nothing in the box can be nearer, which is
// what lets the search drop whole subtrees. For a box from 0 to 1 on each axis and q = (3, 0.5,
// -1) it is 4 + 0 + 1 = 5.
float BoxDistanceSq(const BvhNode& n, const Vec3f& q) {
    float d = 0;
    for (int k = 0; k < 3; ++k) {
        const float x = Axis(q, k), lo = Axis(n.box_min, k), hi = Axis(n.box_max, k);
        if (x < lo)
            d += (lo - x) * (lo - x);
        else if (x > hi)
            d += (x - hi) * (x - hi);
    }
    return d;
}

// The cross product's length is twice the triangle's area; at 1e-12 or below its direction is
// unreliable, and the caller's fallback is used unscaled.
Vec3f TriNormal(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& fallback) {
    const Vec3f n = Cross(b - a, c - a);
    const float len = Length(n);
    return len > 1e-12f ? n / len : fallback;
}

}  // namespace

// Builds from corner arrays alone and drops face ids, normals and labels. Until normals are put
// back, FindClosestCompatible skips every triangle and finds nothing, while AnyRayHit already
// works.
void ProxyBVH::BuildFromTriangles(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b,
                                  const std::vector<Vec3f>& c) {
    nodes.clear();
    tri_face.clear();
    tri_normal.clear();
    tri_box_min.clear();
    tri_box_max.clear();
    tri_centroid.clear();
    tri_order.clear();
    tri_label.clear();
    // A caller may pass the hierarchy's own arrays, so the corner arrays are not cleared above and
    // are copied only when they are other objects.
    if (&a != &tri_a) tri_a = a;
    if (&b != &tri_b) tri_b = b;
    if (&c != &tri_c) tri_c = c;
    // Triangles are cut to the shortest of the three arrays, so each one left has all its corners.
    const size_t T = std::min({tri_a.size(), tri_b.size(), tri_c.size()});
    tri_a.resize(T);
    tri_b.resize(T);
    tri_c.resize(T);
    if (T == 0) return;
    tri_box_min.resize(T);
    tri_box_max.resize(T);
    tri_centroid.resize(T);
    tri_order.resize(T);
    for (size_t t = 0; t < T; ++t) {
        tri_box_min[t] = Min3(Min3(tri_a[t], tri_b[t]), tri_c[t]);
        tri_box_max[t] = Max3(Max3(tri_a[t], tri_b[t]), tri_c[t]);
        tri_centroid[t] = (tri_a[t] + tri_b[t] + tri_c[t]) * 0.33333334f;
        tri_order[t] = uint32_t(t);
    }
    // A binary tree with at most T leaves has fewer than 2T nodes, so the list does not reallocate
    // while it grows.
    nodes.reserve(2 * T);
    nodes.push_back(BvhNode{});
    BuildRecursive(0, 0, uint32_t(T));
}

// Splits a range of `tri_order` at its median and keeps going until at most 8 triangles are left.
// The left half recurses and the right half continues in the loop. Halving keeps the tree shallow,
// about 17 levels for a million triangles, which the fixed stacks of the queries depend on.
void ProxyBVH::BuildRecursive(uint32_t node, uint32_t begin, uint32_t end) {
    for (;;) {
        Vec3f lo{kBig, kBig, kBig}, hi{-kBig, -kBig, -kBig};
        // The node's box covers whole triangles, while the split axis is chosen from the spread of
        // the centroids alone.
        Vec3f clo{kBig, kBig, kBig}, chi{-kBig, -kBig, -kBig};
        for (uint32_t i = begin; i < end; ++i) {
            const uint32_t t = tri_order[i];
            lo = Min3(lo, tri_box_min[t]);
            hi = Max3(hi, tri_box_max[t]);
            clo = Min3(clo, tri_centroid[t]);
            chi = Max3(chi, tri_centroid[t]);
        }
        nodes[node].box_min = lo;
        nodes[node].box_max = hi;
        auto makeLeaf = [&] {
            nodes[node].first = begin;
            nodes[node].count = end - begin;
        };
        if (end - begin <= 8) return makeLeaf();
        const float ex = chi.x - clo.x, ey = chi.y - clo.y, ez = chi.z - clo.z;
        // Takes the axis of largest spread, and x before y before z on a tie. Extents of 2, 5 and
        // 3 give axis 1.
        int axis;
        if (ey > ex)
            axis = ez > ey ? 2 : 1;
        else
            axis = ez > ex ? 2 : 0;
        const uint32_t mid = (begin + end) / 2;
        // When the centroids coincide there is nothing to order by, yet the range is still halved
        // by position: 20 such triangles become 10 and 10, then four leaves of 5.
        if (std::max({ex, ey, ez}) > 1e-12f) {
            // Ties on the coordinate go by triangle id, so the selection is
            // the same on every run.
            std::nth_element(tri_order.begin() + begin, tri_order.begin() + mid, tri_order.begin() + end,
                             [&](uint32_t p, uint32_t q) {
                                 const float a = Axis(tri_centroid[p], axis), b = Axis(tri_centroid[q], axis);
                                 return a < b || (a == b && p < q);
                             });
        }
        if (mid == begin || mid == end) return makeLeaf();
        // Both children are added together before either is built, so the right one is at `first +
        // 1`, as the queries assume. Nodes are addressed by index because adding to the list may
        // move it.
        const uint32_t child = uint32_t(nodes.size());
        nodes.push_back(BvhNode{});
        nodes.push_back(BvhNode{});
        nodes[node].first = child;
        nodes[node].count = 0;
        BuildRecursive(child, begin, mid);
        node = child + 1;
        begin = mid;
    }
}

// Builds from the working mesh's faces, cutting each into a fan of triangles. Labels are the
// charts at this moment, so later chart changes need a new build to be seen.
void ProxyBVH::Build(const WorkingMesh& work) {
    nodes.clear();
    tri_face.clear();
    tri_a.clear();
    tri_b.clear();
    tri_c.clear();
    tri_normal.clear();
    tri_box_min.clear();
    tri_box_max.clear();
    tri_centroid.clear();
    tri_order.clear();
    tri_label.clear();
    const uint32_t F = work.num_faces;
    for (auto* v : {&tri_a, &tri_b, &tri_c, &tri_normal, &tri_box_min, &tri_box_max, &tri_centroid}) v->reserve(F);
    tri_face.reserve(F);
    tri_label.reserve(F);
    const uint32_t NV = uint32_t(work.positions.size());
    for (uint32_t f = 0; f < F; ++f) {
        if (size_t(f) + 1 >= work.face_vert_offsets.size()) break;
        const uint32_t first = work.face_vert_offsets[f], last = work.face_vert_offsets[size_t(f) + 1];
        // Faces with fewer than three corners, or with corners past the array, are skipped.
        // `tri_face` keeps the original face number, so skipping does not shift ids.
        if (last <= first || last - first < 3 || last > work.face_verts.size()) continue;
        bool ok = true;
        for (uint32_t i = first; i < last; ++i) ok = ok && work.face_verts[i] < NV;
        if (!ok) continue;
        const Vec3f fallback = f < work.face_normals.size() ? work.face_normals[f] : Vec3f{0, 0, 1};
        const int32_t label = f < work.face_chart.size() ? work.face_chart[f] : 0;
        const Vec3f p0 = work.positions[work.face_verts[first]];
        // The fan turns around the first corner: five corners give the triangles 0-1-2, 0-2-3 and
        // 0-3-4, all with the same face and label.
        for (uint32_t j = first + 1; j + 1 < last; ++j) {
            const Vec3f p1 = work.positions[work.face_verts[j]], p2 = work.positions[work.face_verts[j + 1]];
            tri_a.push_back(p0);
            tri_b.push_back(p1);
            tri_c.push_back(p2);
            tri_normal.push_back(TriNormal(p0, p1, p2, fallback));
            tri_face.push_back(f);
            tri_label.push_back(label);
            tri_box_min.push_back(Min3(Min3(p0, p1), p2));
            tri_box_max.push_back(Max3(Max3(p0, p1), p2));
            tri_centroid.push_back((p0 + p1 + p2) * 0.33333334f);
        }
    }
    const size_t T = tri_a.size();
    if (T == 0) return;
    tri_order.resize(T);
    for (size_t t = 0; t < T; ++t) tri_order[t] = uint32_t(t);
    nodes.reserve(2 * T);
    nodes.push_back(BvhNode{});
    BuildRecursive(0, 0, uint32_t(T));
}

// Builds from the active, non-degenerate polygons of the full mesh, so `tri_face` holds polygon
// ids here and the labels are all 0. With nothing active only the nodes are cleared, which is
// enough for both queries to report no hit.
void BuildActiveSurfaceBVH(const SharedMesh& mesh, const SelectionState& selection, const PrecomputedHighMesh& pre,
                           uint32_t maxTriangles, ProxyBVH& bvh) {
    bvh.nodes.clear();
    if (pre.active_poly_count == 0 || pre.active_tri_count == 0) return;
    uint64_t s = 1;
    // The limit is a target, not a cap, since the division rounds down: 1000 triangles with a
    // limit of 300 give a step of 3, and with a limit of 600 a step of 1, which keeps them all.
    // Zero means no thinning.
    if (maxTriangles != 0 && maxTriangles < pre.active_tri_count) s = std::max<uint64_t>(1, pre.active_tri_count / maxTriangles);
    const size_t reserve = size_t(pre.active_tri_count / s) + 64;
    for (auto* v : {&bvh.tri_a, &bvh.tri_b, &bvh.tri_c, &bvh.tri_normal}) {
        v->clear();
        v->reserve(reserve);
    }
    bvh.tri_face.clear();
    bvh.tri_face.reserve(reserve);
    bvh.tri_label.clear();
    bvh.tri_label.reserve(reserve);
    const SeamMeshView mv(mesh);
    const SeamPolyRanges ranges(selection, pre.num_polys);
    const uint32_t P = std::min<uint32_t>(pre.num_polys, uint32_t(std::min(pre.active_poly.size(), pre.degenerate_poly.size())));
    uint64_t considered = 0;
    auto add = [&](uint32_t p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
        bvh.tri_a.push_back(a);
        bvh.tri_b.push_back(b);
        bvh.tri_c.push_back(c);
        bvh.tri_normal.push_back(TriNormal(a, b, c, p < pre.poly_normal.size() ? pre.poly_normal[p] : Vec3f{0, 0, 1}));
        bvh.tri_face.push_back(p);
        bvh.tri_label.push_back(0);
    };
    for (uint32_t p = 0; p < P; ++p) {
        if (!pre.active_poly[p] || pre.degenerate_poly[p]) continue;
        // Thinning takes whole polygons, counted over the usable ones only. With a step of 3 the
        // 1st, 4th and 7th are used.
        const bool use = s == 1 || considered % s == 0;
        ++considered;
        if (!use) continue;
        uint32_t first = 0, last = 0;
        if (!ranges.Get(p, first, last) || last - first < 3 || !mv.CornersValid(first, last)) continue;
        ForEachPolygonTriangle(mv, first, last,
                               [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) { add(p, a, b, c); });
    }
    if (bvh.tri_a.empty()) {
        bvh.tri_b.clear();
        bvh.tri_c.clear();
        bvh.tri_normal.clear();
        bvh.tri_face.clear();
        bvh.tri_label.clear();
        bvh.tri_box_min.clear();
        bvh.tri_box_max.clear();
        bvh.tri_centroid.clear();
        bvh.tri_order.clear();
        return;
    }
    // BuildFromTriangles clears these three arrays, so they are moved aside and put back
    // afterwards. They still match because the build leaves the triangles' own order alone.
    std::vector<uint32_t> face = std::move(bvh.tri_face);
    std::vector<Vec3f> normal = std::move(bvh.tri_normal);
    std::vector<int32_t> label = std::move(bvh.tri_label);
    bvh.BuildFromTriangles(bvh.tri_a, bvh.tri_b, bvh.tri_c);
    bvh.tri_face = std::move(face);
    bvh.tri_normal = std::move(normal);
    bvh.tri_label = std::move(label);
}

// Finds which part of the triangle is nearest to q, a corner, an edge or the inside, and measures
// to that point. For a = (0,0,0), b = (1,0,0), c = (0,1,0), the point (2,0,0) ends at corner b
// with 1. The point (0.25,0.25,1) passes all corner and edge tests and projects to (0.25,0.25,0),
// also 1.
float PointTriangleDistanceSq(const Vec3f& q, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    // The lower bound on the divisor keeps a collapsed triangle from dividing by zero.
    auto div = [](float x, float d) { return x / std::max(d, 1e-20f); };
    const Vec3f ab = b - a, ac = c - a, ap = q - a;
    const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    Vec3f closest;
    auto result = [&](const Vec3f& x) {
        const Vec3f d = q - x;
        return Dot(d, d);
    };
    if (d1 <= 0 && d2 <= 0) return result(a);
    const Vec3f bp = q - b;
    const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return result(b);
    // `vc`, `vb` and `va` are the unscaled weights of corners c, b and a. One that is not positive
    // puts the projection on or beyond the opposite edge, and the dot products then tell whether
    // it falls between that edge's ends.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return result(a + ab * div(d1, d1 - d3));
    const Vec3f cp = q - c;
    const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return result(c);
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return result(a + ac * div(d2, d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return result(b + (c - b) * div(d4 - d3, (d4 - d3) + (d5 - d6)));
    const float sum = va + vb + vc;
    closest = a + ab * div(vb, sum) + ac * div(vc, sum);
    return result(closest);
}

// Walks the tree depth first, nearer child first, while `best` shrinks with each hit. A normal
// must agree by strictly more than `minDot`. Without a match `found` stays as it was initialised
// and `dist_sq` is the largest float.
ClosestTriangleHit ProxyBVH::FindClosestCompatible(const Vec3f& point, const Vec3f& normal, float minDot,
                                                   float maxDistSq) const {
    ClosestTriangleHit hit;
    // Start the search radius just above the bound so a triangle exactly at
    // it is still found.
    float best = maxDistSq < kBig ? std::nextafter(std::max(maxDistSq, 0.0f), kBig) : kBig;
    if (nodes.empty()) return hit;
    struct Entry {
        uint32_t node;
        float dist;
    };
    Entry stack[64];
    int top = 0;
    stack[top++] = {0, BoxDistanceSq(nodes[0], point)};
    const size_t T = tri_order.size();
    while (top > 0) {
        Entry& e = stack[top - 1];
        // The distance was stored when the entry was pushed; `best` may have shrunk since, so the
        // entry is tested again.
        if (e.dist >= best) {
            --top;
            continue;
        }
        const BvhNode& n = nodes[e.node];
        if (n.count > 0) {
            --top;
            const uint32_t end = uint32_t(std::min<size_t>(size_t(n.first) + n.count, T));
            for (uint32_t i = n.first; i < end; ++i) {
                const uint32_t t = tri_order[i];
                // The test is written negated so that a normal with NaN in it is rejected too.
                if (t >= tri_normal.size() || !(Dot(tri_normal[t], normal) > minDot)) continue;
                const float s = PointTriangleDistanceSq(point, tri_a[t], tri_b[t], tri_c[t]);
                if (s < best) {
                    best = s;
                    hit.label = t < tri_label.size() ? tri_label[t] : 0;
                    hit.face = t < tri_face.size() ? tri_face[t] : 0xFFFFFFFFu;
                    hit.found = true;
                }
            }
            continue;
        }
        const uint32_t L = n.first, R = n.first + 1;
        if (size_t(R) >= nodes.size()) {
            --top;
            continue;
        }
        const float dL = BoxDistanceSq(nodes[L], point), dR = BoxDistanceSq(nodes[R], point);
        const bool rNear = dR <= dL;
        const Entry nearE{rNear ? R : L, rNear ? dR : dL}, farE{rNear ? L : R, rNear ? dL : dR};
        const bool nearIn = nearE.dist < best, farIn = farE.dist < best;
        // The far child replaces the current entry and the near one goes on top, so the near one
        // is searched first. Each level adds at most one entry.
        if (nearIn && farIn) {
            e = farE;
            if (top < 64) stack[top++] = nearE;
        } else if (nearIn) {
            e = nearE;
        } else if (farIn) {
            e = farE;
        } else {
            --top;
        }
    }
    hit.dist_sq = hit.found ? best : kBig;
    return hit;
}

namespace {

// The box is crossed by the ray for some 0 <= t <= tMax.
bool SlabHit(const BvhNode& node, const Vec3f& o, const Vec3f& d, float tMax) {
    // The range starts at 0, so a box wholly behind the origin is missed. It is narrowed axis by
    // axis and the box is missed once it becomes empty.
    float t0 = 0.0f, t1 = tMax;
    for (int a = 0; a < 3; ++a) {
        const float oa = Axis(o, a), da = Axis(d, a);
        const float lo = Axis(node.box_min, a), hi = Axis(node.box_max, a);
        // A ray parallel to this pair of planes never crosses them, so it only has to start
        // between them; this also avoids dividing by zero.
        if (std::fabs(da) < 1e-30f) {
            if (oa < lo || oa > hi) return false;
            continue;
        }
        // With origin 10, direction -2 and a box from 4 to 6 the planes are met at 3 and 2, hence
        // the swap into entry and exit.
        float ta = (lo - oa) / da, tb = (hi - oa) / da;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    return true;
}

}  // namespace

// Stops at the first triangle hit within the range, not the nearest one. Distances are multiples
// of `d`, so they are lengths only when `d` has unit length.
bool AnyRayHit(const ProxyBVH& bvh, const Vec3f& o, const Vec3f& d, float tMin, float tMax) {
    if (bvh.nodes.empty() || !SlabHit(bvh.nodes[0], o, d, tMax)) return false;
    uint32_t stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const BvhNode& n = bvh.nodes[stack[--top]];
        if (n.count > 0) {
            const uint32_t end = std::min<uint32_t>(n.first + n.count, uint32_t(bvh.tri_order.size()));
            for (uint32_t i = n.first; i < end; ++i) {
                const uint32_t t = bvh.tri_order[i];
                const Vec3f e1 = bvh.tri_b[t] - bvh.tri_a[t], e2 = bvh.tri_c[t] - bvh.tri_a[t];
                const Vec3f pv = Cross(d, e2);
                const float det = Dot(e1, pv);
                // Skips triangles that are edge-on to the ray or have almost no area. The sign of
                // `det` is not tested, so both sides of a triangle count as hits.
                if (std::fabs(det) < 1e-12f) continue;
                const float invDet = 1.0f / det;
                const Vec3f tv = o - bvh.tri_a[t];
                // u and v are the hit's weights along the two edges. It is inside when neither is
                // negative and their sum is at most 1: 0.7 and 0.5 pass singly but fail together.
                const float u = Dot(tv, pv) * invDet;
                if (u < 0.0f || u > 1.0f) continue;
                const Vec3f qv = Cross(tv, e1);
                const float v = Dot(d, qv) * invDet;
                if (v < 0.0f || u + v > 1.0f) continue;
                const float dist = Dot(e2, qv) * invDet;
                if (dist >= tMin && dist <= tMax) return true;
            }
            continue;
        }
        // A very deep hierarchy drops subtrees rather than overflow.
        for (uint32_t c : {n.first, n.first + 1}) {
            if (c >= bvh.nodes.size() || top >= 62) continue;
            if (SlabHit(bvh.nodes[c], o, d, tMax)) stack[top++] = c;
        }
    }
    return false;
}

}  // namespace vadura_didaru
