#pragma once
// Area-weighted sums of face normals and centroids, each a chain of fused
// multiply-adds in the order the faces are given. Where the processor has
// fused multiply-add instructions the loops use them directly; elsewhere
// the same chains call the library's fused multiply-add. Both round each
// step once, so the sums have the same bits either way.

#include <cstddef>
#include <cstdint>

#include "core/seams/geometry/seam_vec.h"

namespace vadura_didaru {

// The faces a sum reads: normals and areas per face; centroids per face
// up to `centroidCount` (a face past them counts the origin).
struct AreaSumFaces {
    const float* area = nullptr;
    const Vec3f* normal = nullptr;
    const Vec3f* centroid = nullptr;
    size_t centroidCount = 0;
};

struct AreaSums {
    Vec3f normal, centroid;
    double area = 0.0;
};

// Sums over faces[0 .. n) of the faces whose label is `region`.
AreaSums SumFacesLabelled(const AreaSumFaces& in, const uint32_t* faces, size_t n, const int32_t* labels,
                          int32_t region);
// Sums over faces[0 .. n), every one counted.
AreaSums SumFaces(const AreaSumFaces& in, const uint32_t* faces, size_t n);
// The normal sum alone over faces[0 .. n).
Vec3f SumNormals(const AreaSumFaces& in, const uint32_t* faces, size_t n);
// Sums of every label in [0, count) in one pass over faces[0 .. n) (faces
// with other labels are skipped): into normal, centroid, area (count each).
void SumFacesByLabel(const AreaSumFaces& in, const uint32_t* faces, size_t n, const int32_t* labels, size_t count,
                     Vec3f* normal, Vec3f* centroid, double* area);
// Adds the area-weighted normal of each face f of [0, n) with active[f]
// set (all when active is null) and a label >= 0 to normal[label]; faces
// is null for faces 0 .. n-1 in order.
void AddNormalsByLabel(const AreaSumFaces& in, const uint32_t* faces, size_t n, const uint8_t* active,
                       const int32_t* labels, Vec3f* normal);

}  // namespace vadura_didaru
