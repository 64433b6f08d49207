// The import preview's lists: one pass over the polygons in blocks of a
// fixed size (their triangle counts first, then each block from its running
// sum), each polygon writing only its own triangles and loops.
#include "render/uv2d/import_preview_lists_2d.h"

#include <algorithm>
#include <vector>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_shapes.h"
#include "render/polygon_triangulation.h"
#include "render/uv2d/loop_flags_2d.h"
#include "render/uv2d/uv2d_types.h"

namespace vesk_uv::render {

namespace {

// Polygons a block of the pass takes; fewer than one block's worth run on
// one thread.
constexpr int64_t kPreviewBlockPolys = 16384;

}  // namespace

float ShadedPolygonLight2D(double x, double y, double z) {
    const double key = std::max(0.0, 0.45 * x + 0.35 * y + 0.82 * z);
    const double fill = std::max(0.0, -0.4 * x - 0.25 * y + 0.6 * z);
    return float(std::min(1.0, 0.35 + 0.5 * key + 0.15 * fill));
}

bool BuildImportPreviewLists2D(const SharedMesh& mesh, bool relief, ImportPreviewLists2D& out, bool quadsForm) {
    out.triangles = 0;
    out.anyHidden = false;
    out.quads = false;
    const uint64_t P = mesh.P, L = mesh.L;
    if (P == 0 || L == 0 || mesh.poly_sizes == nullptr || mesh.poly_sizes->size() < P || mesh.uvs.size() < 2 * L)
        return false;
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> first = PolyFirstLoops(mesh, scratch);
    if (first.size() < P + 1 || first[P] > L) return false;
    const int32_t* sizes = mesh.poly_sizes->data();
    // Sizes the first loops capped (damaged) would read past the corners.
    const int64_t blocks = int64_t((P + kPreviewBlockPolys - 1) / kPreviewBlockPolys);
    std::vector<uint64_t> blockTriangles(size_t(blocks) + 1, 0);
    int bad = 0, other = 0;
#pragma omp parallel for schedule(static) reduction(| : bad, other) if (blocks > 1)
    for (int64_t b = 0; b < blocks; ++b) {
        const uint64_t p0 = uint64_t(b) * kPreviewBlockPolys, p1 = std::min<uint64_t>(P, p0 + kPreviewBlockPolys);
        uint64_t t = 0;
        for (uint64_t p = p0; p < p1; ++p) {
            const int32_t n = sizes[p];
            if (n >= 3) t += uint64_t(n - 2);
            if (uint64_t(first[p]) + uint64_t(std::max(n, 0)) > L) bad = 1;
            if (n != 4) other = 1;
        }
        blockTriangles[size_t(b) + 1] = t;
    }
    if (bad) return false;
    for (int64_t b = 0; b < blocks; ++b) blockTriangles[size_t(b) + 1] += blockTriangles[size_t(b)];
    const uint64_t T = blockTriangles[size_t(blocks)];
    if (T == 0 || T > UINT32_MAX / 3) return false;

    std::vector<uint8_t> hidden;
    out.anyHidden = BuildHiddenPolyMask(mesh, nullptr, hidden);
    // Quads alone, their corners in order (the first loops are the sums).
    out.quads = quadsForm && other == 0 && L == 4 * P;
    if (out.quads) {
        out.polyFlags.resize(size_t(P));
        out.splitBits.resize(size_t((P + 31) / 32));
    } else {
        out.corners.resize(size_t(3 * T));
        out.loopFlags.resize(size_t(L));
    }
    const float* positions = mesh.positions != nullptr && !mesh.positions->empty() ? mesh.positions->data() : nullptr;
    const size_t floatCount = mesh.positions != nullptr ? mesh.positions->size() : 0;
    const int32_t* cornerVerts =
        mesh.loop_verts != nullptr && mesh.loop_verts->size() >= L ? mesh.loop_verts->data() : nullptr;
    const bool lit = relief && positions != nullptr && cornerVerts != nullptr;
    // Loops of no polygon of three corners or more are never read; they
    // get a value all the same, so that nothing unwritten reaches the driver.
    const float flat = PackLoopFlagValue(0, lit ? ShadedPolygonLight2D(0, 0, 1) : 1.0f);
    const uint8_t* quadSplits =
        mesh.quad_split != nullptr && mesh.quad_split->size() >= P ? mesh.quad_split->data() : nullptr;
    if (out.quads) {
        // Each block writes its polygons' values and its own words of bits
        // (a block's polygons start at a multiple of 32).
        static_assert(kPreviewBlockPolys % 32 == 0);
        const bool cut = positions != nullptr && cornerVerts != nullptr;
        float* values = out.polyFlags.data();
        uint32_t* bits = out.splitBits.data();
#pragma omp parallel for schedule(static) if (blocks > 1)
        for (int64_t b = 0; b < blocks; ++b) {
            const uint64_t p0 = uint64_t(b) * kPreviewBlockPolys, p1 = std::min<uint64_t>(P, p0 + kPreviewBlockPolys);
            for (uint64_t w = p0 / 32; w < (p1 + 31) / 32; ++w) bits[w] = 0;
            for (uint64_t p = p0; p < p1; ++p) {
                const uint32_t f = uint32_t(4 * p);
                float nx = 0.0f, ny = 0.0f, nz = 0.0f;
                if (lit) ComputePolygonNewellNormal3D(positions, floatCount, cornerVerts, f, 4, nx, ny, nz);
                // Without positions the cut is the fan's (corners 0-2).
                const bool split13 = cut && (quadSplits != nullptr ? quadSplits[p] != 0
                                                                   : mesh.ChooseCanonicalQuadSplit(uint32_t(p), f));
                if (split13) bits[p >> 5] |= 1u << (p & 31);
                const uint32_t hide = !hidden.empty() && hidden[p] ? uint32_t(kLoopFlagHidden) : 0u;
                values[p] = lit ? PackLoopFlagValue(hide, ShadedPolygonLight2D(nx, ny, nz))
                                : (hide != 0 ? PackLoopFlagValue(hide, 1.0f) : flat);
            }
        }
        out.triangles = T;
        return true;
    }
    uint32_t* corners = out.corners.data();
    float* flags = out.loopFlags.data();
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int64_t b = 0; b < blocks; ++b) {
        const uint64_t p0 = uint64_t(b) * kPreviewBlockPolys, p1 = std::min<uint64_t>(P, p0 + kPreviewBlockPolys);
        uint64_t t = blockTriangles[size_t(b)];
        // The loops between this block's first polygon and the next block's.
        const uint64_t l0 = first[p0], l1 = first[p1];
        std::fill(flags + l0, flags + l1, flat);
        if (b == blocks - 1) std::fill(flags + l1, flags + L, flat);
        for (uint64_t p = p0; p < p1; ++p) {
            const int32_t n = sizes[p];
            if (n < 3) continue;
            const uint32_t f = first[p];
            float nx = 0.0f, ny = 0.0f, nz = 0.0f;
            if (lit || (n > 4 && positions != nullptr && cornerVerts != nullptr))
                ComputePolygonNewellNormal3D(positions, floatCount, cornerVerts, f, n, nx, ny, nz);
            uint32_t* tri = corners + 3 * t;
            if (n == 3) {
                tri[0] = f, tri[1] = f + 1, tri[2] = f + 2;
            } else if (n == 4 && positions != nullptr && cornerVerts != nullptr) {
                // As TriangulatePolygon3D cuts a quad along its flag's diagonal.
                const bool split13 = quadSplits != nullptr ? quadSplits[p] != 0
                                                           : mesh.ChooseCanonicalQuadSplit(uint32_t(p), f);
                WriteQuadTriangles3D(f, split13, tri);
            } else {
                const signed char quadMode = n == 4 ? (mesh.ChooseCanonicalQuadSplit(uint32_t(p), f) ? 1 : 0) : -1;
                TriangulatePolygon3D(positions, floatCount, cornerVerts, f, n, nx, ny, nz, tri, quadMode);
            }
            t += uint64_t(n - 2);
            const uint32_t bits = !hidden.empty() && hidden[p] ? uint32_t(kLoopFlagHidden) : 0u;
            const float value = lit ? PackLoopFlagValue(bits, ShadedPolygonLight2D(nx, ny, nz))
                                    : (bits != 0 ? PackLoopFlagValue(bits, 1.0f) : flat);
            std::fill(flags + f, flags + f + uint32_t(n), value);
        }
    }
    out.triangles = T;
    return true;
}

}  // namespace vesk_uv::render
