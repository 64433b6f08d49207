#pragma once
// Bounding-volume hierarchy over triangles for nearest-surface and ray
// queries of the seam pipeline. Leaves hold up to 8 triangles; inner nodes
// split at the centroid median of the longest axis, so the tree is balanced
// and its depth small enough for a fixed 64-entry query stack. Builders are
// single-threaded; queries are read-only and may run from many threads.

#include <cstdint>
#include <vector>

#include "core/seams/analysis/precomputed_high_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

struct WorkingMesh;

struct BvhNode {
    Vec3f box_min{};
    Vec3f box_max{};
    uint32_t first = 0;  // leaf: first tri_order entry; inner: first child
    uint32_t count = 0;  // leaf: triangle count; inner: 0
};

struct ClosestTriangleHit {
    int32_t label = -1;
    uint32_t face = 0xFFFFFFFFu;
    float dist_sq = 3.4028235e38f;
    bool found = false;
};

struct ProxyBVH {
    std::vector<BvhNode> nodes;  // node 0 is the root; empty without triangles
    std::vector<uint32_t> tri_face;
    std::vector<Vec3f> tri_a;
    std::vector<Vec3f> tri_b;
    std::vector<Vec3f> tri_c;
    std::vector<Vec3f> tri_normal;
    std::vector<Vec3f> tri_box_min;
    std::vector<Vec3f> tri_box_max;
    std::vector<Vec3f> tri_centroid;
    std::vector<uint32_t> tri_order;  // every leaf covers a contiguous range
    std::vector<int32_t> tri_label;

    // Triangle i is (a[i], b[i], c[i]); leaves tri_face, tri_normal and
    // tri_label empty.
    void BuildFromTriangles(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b, const std::vector<Vec3f>& c);
    // Fan triangles of every working face, labelled with the face's chart.
    void Build(const WorkingMesh& work);
    // Fills node `node` for tri_order[begin, end) and appends its subtree.
    void BuildRecursive(uint32_t node, uint32_t begin, uint32_t end);

    // Nearest triangle whose normal has a dot product above `minDot` with
    // `normal`; the first of equally near triangles wins. With `maxDistSq`
    // only triangles within that squared distance count, which prunes the
    // walk when all the caller asks is whether a match lies that close.
    ClosestTriangleHit FindClosestCompatible(const Vec3f& point, const Vec3f& normal, float minDot,
                                             float maxDistSq = 3.4028235e38f) const;
};

// Whether the ray o + t d hits a triangle of the hierarchy with tMin <= t <=
// tMax. Boxes are slab-tested (a direction component of almost 0 tests the
// origin against that slab), leaf triangles by Moller-Trumbore; a child or
// leaf range outside the arrays is skipped, and so is a subtree below the
// 64-entry stack.
bool AnyRayHit(const ProxyBVH& bvh, const Vec3f& o, const Vec3f& d, float tMin, float tMax);

// Exact squared distance from q to the triangle (a, b, c).
float PointTriangleDistanceSq(const Vec3f& q, const Vec3f& a, const Vec3f& b, const Vec3f& c);

// Triangles of the active, non-degenerate polygons (every s-th polygon when
// `maxTriangles` is not 0 and the surface holds more triangles).
void BuildActiveSurfaceBVH(const SharedMesh& mesh, const SelectionState& selection, const PrecomputedHighMesh& pre,
                           uint32_t maxTriangles, ProxyBVH& bvh);

}  // namespace vadura_didaru
