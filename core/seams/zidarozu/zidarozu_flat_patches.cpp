#include "core/seams/zidarozu/zidarozu_flat_patches.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "core/mesh/union_find.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/seam_stage_times.h"

namespace vadura_didaru {

namespace {

// Two normals whose turn is within this many times their faces' rounding
// noise are one plane: a midpoint child's corners are rounded once each.
constexpr float kNoiseTurns = 4.0f;
// Beyond this turn (about 3 degrees) faces are never one patch, whatever
// their noise: a needle's normal says nothing and joins nothing.
constexpr float kMostTurn = 0.05f;
// The turn a float normal of unit length keeps after its rounding.
constexpr float kLeastTurn = 1e-6f;
// Patches of more faces count as this many for the typical size.
constexpr uint32_t kLargestCounted = 4096;

// A midpoint subdivision makes each coarse face 4^k children: the largest
// such power a typical patch holds is taken as its levels.
uint32_t CoarseFaces(uint32_t typical) {
    uint32_t children = 1;
    while (children <= typical / 4) children *= 4;
    return children;
}

}  // namespace

void StartZidarMode(ZidarState& s) {
    const AutoSeamMode mode = s.config->mode;
    const bool smallMesh = s.A < kHardSurfaceShapeFaces;
    s.hardSurfaceLike = mode == AutoSeamMode::HardSurf || (mode == AutoSeamMode::SmartAuto && smallMesh);
    s.measureFlatPatches = mode == AutoSeamMode::SmartAuto && !smallMesh;
    s.shapeFaces = s.A;
    s.ringScale = 1.0f;
}

FlatPatches MeasureFlatPatches(const ZidarState& s) {
    FlatPatches out;
    const PrecomputedHighMesh& pre = *s.pre;
    if (s.newellNormals.size() < s.F || s.normalNoise.size() < s.F) return out;
    std::vector<uint32_t> parent;
    ResizeFresh(parent, s.F);
    ForEachSeamItem(s.F, [&](int64_t f) { parent[size_t(f)] = uint32_t(f); });
    ForEachSeamItem(s.E, [&](int64_t i) {
        const uint32_t e = uint32_t(i);
        if (pre.edge_flags[e] & 0x0F) return;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (!s.Active(a) || !s.Active(b)) return;
        const Vec3f& na = s.newellNormals[a];
        const Vec3f& nb = s.newellNormals[b];
        if (!(Dot(na, nb) > 0.0f)) return;
        const Vec3f c = Cross(na, nb);
        const float turn = std::sqrt(Dot(c, c));
        const float noise = std::min(kNoiseTurns * (s.normalNoise[a] + s.normalNoise[b]), kMostTurn);
        if (turn <= noise + kLeastTurn) vesk_uv::JoinSetsConcurrent(parent.data(), a, b);
    });
    // Each face's count goes to its root, the set's lowest face.
    std::vector<uint32_t> faces;
    AssignFresh(faces, s.F, 0u);
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (!s.Active(f)) return;
        const uint32_t r = vesk_uv::FindSetRootConcurrent(parent.data(), f);
        std::atomic_ref<uint32_t>(faces[r]).fetch_add(1, std::memory_order_relaxed);
    });
    std::vector<uint64_t> patchesOfSize(kLargestCounted + 1, 0);
    uint64_t patches = 0;
    for (uint32_t f = 0; f < s.F; ++f) {
        if (faces[f] == 0) continue;
        ++patchesOfSize[std::min(faces[f], kLargestCounted)];
        ++patches;
    }
    if (patches == 0) return out;
    // Weighted by their faces, so that the few patches of faces whose
    // normals are rounding noise do not count for more than their share.
    uint64_t faceTotal = 0;
    for (uint32_t size = 1; size <= kLargestCounted; ++size) faceTotal += patchesOfSize[size] * size;
    uint64_t upTo = 0;
    out.typical = kLargestCounted;
    for (uint32_t size = 1; size <= kLargestCounted; ++size) {
        upTo += patchesOfSize[size] * size;
        if (4 * upTo >= faceTotal) {
            out.typical = size;
            break;
        }
    }
    const uint64_t wide = uint64_t(CoarseFaces(out.typical)) * kWideFlatPatches;
    uint64_t inWide = 0, all = 0;
    for (uint32_t f = 0; f < s.F; ++f) {
        all += faces[f];
        if (faces[f] >= wide) inWide += faces[f];
    }
    out.wideShare = all > 0 ? double(inWide) / double(all) : 0.0;
    return out;
}

void SettleZidarMode(ZidarState& s) {
    if (!s.measureFlatPatches) return;
    const SeamStageClock clock("flat_patches");
    const FlatPatches patches = MeasureFlatPatches(s);
    s.normalNoise = {};
    const uint32_t children = CoarseFaces(patches.typical);
    if (children <= 1 || patches.wideShare < kWideFlatShare) return;
    const uint32_t shape = std::max<uint32_t>(1, s.A / children);
    if (shape >= kHardSurfaceShapeFaces) return;
    s.hardSurfaceLike = true;
    s.shapeFaces = shape;
    s.ringScale = float(std::sqrt(double(children)));
}

}  // namespace vadura_didaru
