/*
 * Adds up face normals and centroids weighted by area, for a whole list, one label or many labels
 * at once. Each loop is written once as an inlined body and used in two ways: inside a function
 * built for the fma target, and directly as the fallback. The public functions choose between the
 * two at run time through one cached processor check. Float sums depend on their order, so every
 * loop walks its faces one after another on the calling thread.
 */
#include "core/seams/zidarozu/zidarozu_area_sums.h"

#include <cmath>

namespace vadura_didaru {

namespace {

// A separate multiply and add could round twice and change the last bits of a sum, so new terms
// should go through here as well.
[[gnu::always_inline]] inline Vec3f Fused(const Vec3f& acc, float a, const Vec3f& v) {
    return {std::fma(a, v.x, acc.x), std::fma(a, v.y, acc.y), std::fma(a, v.z, acc.z)};
}

// With a centroidCount of 0 the centroid pointer is never read and may stay null. A face past the
// count still adds its area in the callers, which draws a mean taken from the sums towards the
// origin.
[[gnu::always_inline]] inline Vec3f CentroidOf(const AreaSumFaces& in, uint32_t f) {
    return f < in.centroidCount ? in.centroid[f] : Vec3f();
}

// The loops, written once and placed into the two builds below.
[[gnu::always_inline]] inline AreaSums SumLabelledBody(const AreaSumFaces& in, const uint32_t* faces, size_t n,
                                                       const int32_t* labels, int32_t region, bool everyFace) {
    // The sums are left undivided: areas 2 and 3 with centroid x of 1 and 4 give a centroid x of
    // 14 and an area of 5, so the mean is 14 / 5 = 2.8.
    AreaSums s;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t f = faces[i];
        // everyFace is tested first, so labels may be null when it is set.
        if (!everyFace && labels[f] != region) continue;
        const float a = in.area[f];
        s.normal = Fused(s.normal, a, in.normal[f]);
        s.centroid = Fused(s.centroid, a, CentroidOf(in, f));
        // The area adds up in double, while the normal and centroid chains stay in float.
        s.area += a;
    }
    return s;
}

[[gnu::always_inline]] inline Vec3f SumNormalsBody(const AreaSumFaces& in, const uint32_t* faces, size_t n) {
    Vec3f sum;
    for (size_t i = 0; i < n; ++i) sum = Fused(sum, in.area[faces[i]], in.normal[faces[i]]);
    return sum;
}

[[gnu::always_inline]] inline void SumByLabelBody(const AreaSumFaces& in, const uint32_t* faces, size_t n,
                                                  const int32_t* labels, size_t count, Vec3f* normal, Vec3f* centroid,
                                                  double* area) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t f = faces[i];
        const int32_t L = labels[f];
        // Keeps the writes inside the caller's arrays: with a count of 4, labels 0 to 3 are added
        // and labels -1 and 4 are skipped. The sign test comes before the cast to an unsigned
        // type.
        if (L < 0 || size_t(L) >= count) continue;
        const float a = in.area[f];
        normal[L] = Fused(normal[L], a, in.normal[f]);
        centroid[L] = Fused(centroid[L], a, CentroidOf(in, f));
        area[L] += a;
    }
}

[[gnu::always_inline]] inline void AddNormalsBody(const AreaSumFaces& in, const uint32_t* faces, size_t n,
                                                  const uint8_t* active, const int32_t* labels, Vec3f* normal) {
    for (size_t i = 0; i < n; ++i) {
        // Without a list, the position itself is the face id.
        const uint32_t f = faces ? faces[i] : uint32_t(i);
        const int32_t L = labels[f];
        // Labels have no upper check here, so `normal` needs an entry for the highest label met.
        // The label is read before the active test, so `labels` must cover inactive faces too.
        if ((active && !active[f]) || L < 0) continue;
        normal[L] = Fused(normal[L], in.area[f], in.normal[f]);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Tells the public functions that the hardware builds exist; on other architectures only the plain
// bodies are compiled.
#define PLYRA_FUSED_BUILD 1
// Call this and the three functions after it only once FusedInHardware() has returned true, since
// a processor without these instructions would fault on them. The inlined body takes on this
// function's target, which lets std::fma become a single instruction.
__attribute__((target("fma"))) AreaSums SumLabelledInHardware(const AreaSumFaces& in, const uint32_t* faces, size_t n,
                                                              const int32_t* labels, int32_t region, bool everyFace) {
    return SumLabelledBody(in, faces, n, labels, region, everyFace);
}
__attribute__((target("fma"))) Vec3f SumNormalsInHardware(const AreaSumFaces& in, const uint32_t* faces, size_t n) {
    return SumNormalsBody(in, faces, n);
}
__attribute__((target("fma"))) void SumByLabelInHardware(const AreaSumFaces& in, const uint32_t* faces, size_t n,
                                                         const int32_t* labels, size_t count, Vec3f* normal,
                                                         Vec3f* centroid, double* area) {
    SumByLabelBody(in, faces, n, labels, count, normal, centroid, area);
}
__attribute__((target("fma"))) void AddNormalsInHardware(const AreaSumFaces& in, const uint32_t* faces, size_t n,
                                                         const uint8_t* active, const int32_t* labels, Vec3f* normal) {
    AddNormalsBody(in, faces, n, active, labels, normal);
}

// The check runs once, on the first call, and the static keeps its answer for later calls from any
// thread.
bool FusedInHardware() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return has;
}
#endif

AreaSums SumLabelled(const AreaSumFaces& in, const uint32_t* faces, size_t n, const int32_t* labels, int32_t region,
                     bool everyFace) {
#ifdef PLYRA_FUSED_BUILD
    if (FusedInHardware()) return SumLabelledInHardware(in, faces, n, labels, region, everyFace);
#endif
    return SumLabelledBody(in, faces, n, labels, region, everyFace);
}

}  // namespace

AreaSums SumFacesLabelled(const AreaSumFaces& in, const uint32_t* faces, size_t n, const int32_t* labels,
                          int32_t region) {
    return SumLabelled(in, faces, n, labels, region, false);
}

// The null labels and region 0 are placeholders that the loop never looks at.
AreaSums SumFaces(const AreaSumFaces& in, const uint32_t* faces, size_t n) {
    return SumLabelled(in, faces, n, nullptr, 0, true);
}

Vec3f SumNormals(const AreaSumFaces& in, const uint32_t* faces, size_t n) {
#ifdef PLYRA_FUSED_BUILD
    if (FusedInHardware()) return SumNormalsInHardware(in, faces, n);
#endif
    return SumNormalsBody(in, faces, n);
}

// Adds to what the three arrays already hold, so they must be zeroed first unless a running total
// is wanted.
void SumFacesByLabel(const AreaSumFaces& in, const uint32_t* faces, size_t n, const int32_t* labels, size_t count,
                     Vec3f* normal, Vec3f* centroid, double* area) {
#ifdef PLYRA_FUSED_BUILD
    if (FusedInHardware()) return SumByLabelInHardware(in, faces, n, labels, count, normal, centroid, area);
#endif
    SumByLabelBody(in, faces, n, labels, count, normal, centroid, area);
}

// Also accumulates into `normal` without clearing it, so successive calls can build up one total.
void AddNormalsByLabel(const AreaSumFaces& in, const uint32_t* faces, size_t n, const uint8_t* active,
                       const int32_t* labels, Vec3f* normal) {
#ifdef PLYRA_FUSED_BUILD
    if (FusedInHardware()) return AddNormalsInHardware(in, faces, n, active, labels, normal);
#endif
    AddNormalsBody(in, faces, n, active, labels, normal);
}

}  // namespace vadura_didaru
