// Material buckets and meshlets.
#include "render/material_buckets.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv::render {

namespace {

// A polygon of n corners makes n - 2 triangles, so a quad makes 2; sizes under 3 make none.
uint32_t TrisOf(int32_t size) { return size >= 3 ? uint32_t(size - 2) : 0u; }
// A polygon of one or two corners still takes its corners, which keeps firstCorner a running sum
// of the positive sizes although no triangle comes of it.
uint32_t CornersOf(int32_t size) { return size >= 1 ? uint32_t(size) : 0u; }
// Ids at or past the limit share bucket 0, which bounds the length of `ranges`.
uint32_t BucketOf(uint32_t id) { return id < kMaxMaterialBuckets ? id : 0u; }

// 256 meshlets are 16,384 triangles.
constexpr int64_t kMeshletSpheresSerialMeshlets = 256;

}  // namespace

// Gives each polygon its first corner and first triangle. Corners stay in polygon order, while
// triangles are grouped by bucket and keep polygon order within it, so that one range covers a
// bucket.
void AssignMaterialBucketedPolyTriBases(uint32_t polyCount, const int32_t* polySizes, const uint32_t* materialIds,
                                        uint64_t materialIdCount, std::vector<SharedCachedPoly>& polys,
                                        uint32_t& totalCorners, uint32_t& totalTris,
                                        std::vector<MaterialTriRange>& ranges) {
    polys.resize(polyCount);
    ranges.clear();
    totalCorners = 0;
    totalTris = 0;
    if (polyCount == 0 || polySizes == nullptr) return;

    // Without an id for each polygon everything goes into bucket 0, and triangles simply follow
    // polygon order.
    if (materialIds == nullptr || materialIdCount < polyCount) {
        uint32_t corners = 0, tris = 0;
        for (uint32_t p = 0; p < polyCount; ++p) {
            polys[p] = {corners, tris};
            corners += CornersOf(polySizes[p]);
            tris += TrisOf(polySizes[p]);
        }
        totalCorners = corners;
        totalTris = tris;
        if (tris > 0) ranges.push_back({0, 0, tris});
        return;
    }

    uint32_t corners = 0, tris = 0;
    const uint32_t first = BucketOf(materialIds[0]);
    uint32_t largest = first;
    bool single = true;
    // One pass settles the corners and totals and finds out whether the buckets differ; triangle
    // bases must wait for the bucket sizes.
    for (uint32_t p = 0; p < polyCount; ++p) {
        polys[p].firstCorner = corners;
        corners += CornersOf(polySizes[p]);
        tris += TrisOf(polySizes[p]);
        const uint32_t bucket = BucketOf(materialIds[p]);
        largest = std::max(largest, bucket);
        single = single && bucket == first;
    }
    totalCorners = corners;
    totalTris = tris;
    if (tris == 0) return;

    // With one bucket the running sum is already the grouped order, so the counting below is
    // skipped.
    if (single) {
        uint32_t t = 0;
        for (uint32_t p = 0; p < polyCount; ++p) {
            polys[p].triBase = t;
            t += TrisOf(polySizes[p]);
        }
        // `ranges` is indexed by bucket, so unused buckets before this one get empty entries: for
        // bucket 2, entries 0 and 1 hold no triangles.
        ranges.resize(size_t(first) + 1);
        for (uint32_t k = 0; k <= first; ++k) ranges[k] = {k, 0, 0};
        ranges[first].triCount = tris;
        return;
    }

    // A counting sort. Three quads in buckets 1, 0, 1 count 2 and 4 triangles, which puts bucket 0
    // at triangle 0 and bucket 1 at 2; the polygons then get bases 2, 0 and 4.
    std::vector<uint32_t> cursor(size_t(largest) + 1, 0);
    for (uint32_t p = 0; p < polyCount; ++p) cursor[BucketOf(materialIds[p])] += TrisOf(polySizes[p]);
    ranges.resize(size_t(largest) + 1);
    uint32_t start = 0;
    for (uint32_t k = 0; k <= largest; ++k) {
        ranges[k] = {k, start, cursor[k]};
        start += cursor[k];
        // From here on the cursor holds the bucket's next free triangle instead of its count.
        cursor[k] = ranges[k].firstTri;
    }
    for (uint32_t p = 0; p < polyCount; ++p) {
        uint32_t& c = cursor[BucketOf(materialIds[p])];
        polys[p].triBase = c;
        c += TrisOf(polySizes[p]);
    }
}

// Cuts each bucket's triangles into meshlets and never lets one span two buckets. It sets the
// index and triangle offsets that FillSpheres reads, so it has to run before the spheres are
// filled.
void BuildMaterialGroupedMeshlets(const std::vector<MaterialTriRange>& ranges,
                                  std::vector<MaterialMeshletRange>& meshletRanges,
                                  std::vector<MeshletCullBounds>& bounds) {
    meshletRanges.clear();
    bounds.clear();
    if (ranges.empty()) return;
    meshletRanges.resize(ranges.size());
    uint32_t a = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const MaterialTriRange& r = ranges[i];
        // Rounded up, so the last meshlet of a range may be partly full: at 64 triangles a
        // meshlet, 130 triangles make 3.
        const uint32_t count = r.triCount > 0 ? (r.triCount + kMeshletTriangles - 1) / kMeshletTriangles : 0;
        meshletRanges[i] = {r.materialId, a, count, r.firstTri, r.triCount};
        a += count;
    }
    bounds.assign(a, MeshletCullBounds{});
    for (const MaterialMeshletRange& m : meshletRanges) {
        for (uint32_t j = 0; j < m.meshletCount; ++j) {
            const uint32_t f = m.firstTri + kMeshletTriangles * j;
            MeshletCullBounds& b = bounds[m.firstMeshlet + j];
            // The last meshlet takes what is left: in that range of 130 it holds 130 - 128 = 2
            // triangles, or 6 indices.
            b.index_count = 3 * std::min(kMeshletTriangles, m.firstTri + m.triCount - f);
            b.start_index_loc = 3 * f;
            b.base_vertex_loc = 0;
            b.start_tri_offset = f;
            b.material_id = m.materialId;
            // The same value for all meshlets of a range: the index of the range's first one.
            b.mat_meshlet_offset = m.firstMeshlet;
        }
    }
}

namespace {

// The spheres of FillMeshletSpheres, with each corner's position (or null
// to skip the corner) from `positionOf`.
template <class PositionOf>
void FillSpheres(std::vector<MeshletCullBounds>& bounds, const TriGpuRestData* tris, uint64_t triCount,
                 const PositionOf& positionOf) {
    const int64_t m = int64_t(bounds.size());
    // Small meshes stay on the calling thread, as the other passes of an
    // upload do.
#pragma omp parallel for schedule(static) if (m >= kMeshletSpheresSerialMeshlets)
    for (int64_t i = 0; i < m; ++i) {
        MeshletCullBounds& b = bounds[size_t(i)];
        // A tiny sphere at the origin is what remains when the meshlet has no triangles or no
        // usable corner.
        b.cx = b.cy = b.cz = 0.0f;
        b.radius = 1e-4f;
        if (b.index_count < 3 || tris == nullptr) continue;
        const uint64_t t0 = b.start_tri_offset;
        // Cut off at triCount, so a meshlet reaching past the triangle array reads only the
        // triangles that exist.
        const uint64_t t1 = std::min<uint64_t>(t0 + b.index_count / 3, triCount);
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        bool any = false;
        for (uint64_t t = t0; t < t1; ++t)
            for (int k = 0; k < 3; ++k) {
                const float* p = positionOf(k == 0 ? tris[t].l0 : k == 1 ? tris[t].l1 : tris[t].l2);
                if (p == nullptr) continue;
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
                any = true;
            }
        if (!any) continue;
        // The centre is the middle of the bounding box, and the second pass takes the farthest
        // corner from it. The sphere holds every corner but need not be the smallest: (0,0,0),
        // (2,0,0), (0,2,0) give centre (1,1,0) and radius about 1.4143.
        const float cx = 0.5f * (lo[0] + hi[0]), cy = 0.5f * (lo[1] + hi[1]), cz = 0.5f * (lo[2] + hi[2]);
        float r2 = 0.0f;
        for (uint64_t t = t0; t < t1; ++t)
            for (int k = 0; k < 3; ++k) {
                const float* p = positionOf(k == 0 ? tris[t].l0 : k == 1 ? tris[t].l1 : tris[t].l2);
                if (p == nullptr) continue;
                const float dx = p[0] - cx, dy = p[1] - cy, dz = p[2] - cz;
                r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
            }
        b.cx = cx;
        b.cy = cy;
        b.cz = cz;
        // The small margin keeps the radius above zero when all corners coincide.
        b.radius = std::sqrt(r2) + 1e-4f;
    }
}

}  // namespace

void FillMeshletSpheres(std::vector<MeshletCullBounds>& bounds, const TriGpuRestData* tris, uint64_t triCount,
                        const float* cornerPositions, uint64_t cornerCount, size_t strideFloats) {
    // Without positions the null triangle pointer makes FillSpheres leave its default sphere in
    // each meshlet.
    if (cornerPositions == nullptr) tris = nullptr;
    FillSpheres(bounds, tris, triCount, [&](uint64_t c) -> const float* {
        // The stride counts floats, not bytes, and three floats are read from there. A corner past
        // the end is skipped.
        return c < cornerCount ? cornerPositions + c * strideFloats : nullptr;
    });
}

void FillMeshletSpheresOfVertices(std::vector<MeshletCullBounds>& bounds, const TriGpuRestData* tris,
                                  uint64_t triCount, const float* positions, uint64_t floatCount,
                                  const int32_t* cornerVerts, uint64_t cornerCount) {
    static constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    if (cornerVerts == nullptr) tris = nullptr;
    FillSpheres(bounds, tris, triCount, [&](uint64_t c) -> const float* {
        if (c >= cornerCount) return nullptr;
        const int32_t v = cornerVerts[c];
        // A vertex outside the positions counts as the origin instead of being skipped, so the
        // sphere stretches to include it. The test wants all three floats present: with 9 floats,
        // vertex 2 passes (8 < 9) and vertex 3 does not.
        return positions != nullptr && v >= 0 && 3ull * uint64_t(v) + 2 < floatCount ? positions + 3 * size_t(v)
                                                                                      : kOrigin;
    });
}

}  // namespace vesk_uv::render
