// Triangle data of the shared per-mesh entry.
#include "render/shared_mesh_triangles.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "render/build_alongside.h"
#include "render/opengl_context.h"
#include "render/optional_vector.h"
#include "render/polygon_triangulation.h"
#include "platform/platform_large_buffer.h"

using plyra::platform::AssignLargeFitted;
using plyra::platform::ReserveFreshLargeFitted;
using plyra::platform::TouchByTeamIf;

namespace vesk_uv::render {

namespace {


// True when all three floats of vertex v lie inside the array. With 12 floats, v = 3 ends at index
// 11 and passes, v = 4 ends at 14 and fails. The sum is done in 64 bits so that a large v cannot
// wrap.
bool Valid(int32_t v, uint64_t floatCount) { return v >= 0 && 3ull * uint64_t(v) + 2 < floatCount; }

}  // namespace

SharedMeshSignature ComputeMeshSignature(const SharedMesh& mesh) {
    SharedMeshSignature s = ComputeMeshSignature(
        mesh.mesh_id, mesh.P, mesh.L, mesh.V, DataOf(mesh.positions), SizeOf(mesh.positions), DataOf(mesh.poly_sizes),
        SizeOf(mesh.poly_sizes), DataOf(mesh.loop_verts), SizeOf(mesh.loop_verts));
    // Signature equality compares this field too, so a new revision misses the old entry in
    // Acquire even when the hash is unchanged.
    s.topologyRevision = mesh.topology_revision;
    return s;
}

// Lays the triangle flat with its first corner at the origin, the second at (x1, 0) and the third
// at (x2, y2), then stores the inverse of the matrix with those two edges as columns. For (0,0,0),
// (2,0,0), (1,3,0): x1 = 2, d = 2, q = 10, so x2 = 1, y2 = 3, det = 6, the stored terms are 1/2,
// -1/6 and 1/3, and the area is 3.
TriGpuRestData ComputeTriRest(const float* positions, uint64_t floatCount, const int32_t* cornerVerts, uint32_t c0,
                              uint32_t c1, uint32_t c2, uint32_t island) {
    // These defaults stand when a corner has no valid position: the result is a tiny triangle with
    // finite terms and the minimum area of 1e-12.
    float x1 = 1e-7f, d = 0.0f, q = 0.0f;
    const int32_t v0 = cornerVerts[c0], v1 = cornerVerts[c1], v2 = cornerVerts[c2];
    if (positions != nullptr && Valid(v0, floatCount) && Valid(v1, floatCount) && Valid(v2, floatCount)) {
        const float* p0 = positions + 3 * size_t(v0);
        const float* p1 = positions + 3 * size_t(v1);
        const float* p2 = positions + 3 * size_t(v2);
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        x1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        // Written as a negated test so that a NaN length is replaced as well; x1 is a divisor
        // below.
        if (!(x1 > 1e-7f)) x1 = 1e-7f;
        d = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
        q = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    }
    const float x2 = d / x1;
    // For nearly collinear corners rounding can push the difference below zero, so it is clamped
    // before the root.
    const float y2 = std::sqrt(std::max(q - x2 * x2, 1e-14f));
    const float det = std::max(x1 * y2, 1e-14f);
    TriGpuRestData r;
    r.inv_detX_y2 = y2 / det;
    r.inv_detX_nx2 = -x2 / det;
    r.inv_detX_x1 = x1 / det;
    r.area_3d = std::max(0.5f * det, 1e-12f);
    // These are corner numbers, not vertex numbers, so a record can be matched to per-corner UVs.
    r.l0 = c0;
    r.l1 = c1;
    r.l2 = c2;
    r.island_id = island;
    return r;
}

namespace {

// The triangle count BuildSharedMeshTriangles gives (n - 2 for each polygon
// of three corners or more), or 0 where it draws nothing.
uint64_t CountPolygonTriangles(const SharedMesh& mesh) {
    const int32_t* sizes = DataOf(mesh.poly_sizes);
    if (sizes == nullptr || SizeOf(mesh.poly_sizes) < mesh.P || DataOf(mesh.loop_verts) == nullptr ||
        DataOf(mesh.positions) == nullptr)
        return 0;
    uint64_t c = 0, t = 0;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        if (sizes[p] > 0) c += uint64_t(sizes[p]);
        if (sizes[p] >= 3) t += uint64_t(sizes[p] - 2);
    }
    // The corner total must fit the corner array, the same test the build makes; the 32-bit limit
    // on triangles is left to StartSharedMeshTriangles.
    return c <= SizeOf(mesh.loop_verts) ? t : 0;
}

}  // namespace

// Works in two passes: a serial one gives each polygon its place in the output, then a parallel
// one fills those places. Returns the triangle count, or 0 with all three tables empty.
uint32_t BuildSharedMeshTriangles(const SharedMesh& mesh, const SelectionState* state,
                                  std::vector<SharedCachedPoly>& polys, std::vector<uint32_t>& indices,
                                  std::vector<TriGpuRestData>& rest) {
    const uint32_t P = mesh.P;
    const int32_t* sizes = DataOf(mesh.poly_sizes);
    const int32_t* corners = DataOf(mesh.loop_verts);
    const float* positions = DataOf(mesh.positions);
    const uint64_t floatCount = SizeOf(mesh.positions);
    const uint64_t cornerCount = SizeOf(mesh.loop_verts);
    indices.clear();
    rest.clear();
    if (P == 0 || sizes == nullptr || SizeOf(mesh.poly_sizes) < P || corners == nullptr || positions == nullptr) {
        polys.clear();
        return 0;
    }

    // Polygon order: first corner and first triangle are running sums.
    const bool parallel = P >= kTrianglePassSerialPolys;
    ReserveFreshLargeFitted(polys, P, TouchByTeamIf(parallel));
    polys.resize(P);
    uint64_t c = 0, t = 0;
    for (uint32_t p = 0; p < P; ++p) {
        // Sizes 4, 3, 5 give first corners 0, 4, 7 and first triangles 0, 2, 3, with totals of 12
        // corners and 6 triangles. Polygons under three corners still advance the corner sum but
        // take no triangles.
        polys[p] = {uint32_t(c), uint32_t(t)};
        const int32_t n = sizes[p];
        if (n > 0) c += uint64_t(n);
        if (n >= 3) t += uint64_t(n - 2);
    }
    // Triangles address corners; a table that runs past the corner array,
    // or counts that do not fit the 32-bit records, draw nothing.
    if (c > cornerCount || t == 0 || t > UINT32_MAX / 3) {
        polys.clear();
        return 0;
    }
    const uint32_t T = uint32_t(t);
    AssignLargeFitted(indices, 3 * size_t(T), 0u, TouchByTeamIf(parallel));
    AssignLargeFitted(rest, size_t(T), TriGpuRestData{}, TouchByTeamIf(parallel));

    // Cached normals are used only when there is exactly one per polygon; otherwise they are
    // computed from the positions.
    const bool haveNormals = state != nullptr && state->poly_normals.size() == P;
    const uint32_t islandCount = state != nullptr ? uint32_t(state->island_polys.size()) : 0;
    const int64_t polyCount = P;
#pragma omp parallel for schedule(static) if (parallel)
    // Each polygon writes only its own n - 2 triangles starting at triBase, so the threads need no
    // locking and the output order does not depend on their number.
    for (int64_t pi = 0; pi < polyCount; ++pi) {
        const uint32_t p = uint32_t(pi);
        const int32_t n = sizes[p];
        if (n < 3) continue;
        const uint32_t b = polys[p].firstCorner;
        const uint32_t tb = polys[p].triBase;
        float nx = 0.0f, ny = 0.0f, nz = 0.0f;
        // Triangles and quads skip the normal and pass zeros.
        if (n > 4) {
            if (haveNormals) {
                nx = state->poly_normals[p].x;
                ny = state->poly_normals[p].y;
                nz = state->poly_normals[p].z;
            } else {
                ComputePolygonNewellNormal3D(positions, floatCount, corners, b, n, nx, ny, nz);
            }
        }
        // Quads take the mesh's own choice of diagonal, 0 or 1; -1 marks every other size.
        const signed char quadMode = n == 4 ? (mesh.ChooseCanonicalQuadSplit(p, b) ? 1 : 0) : -1;
        uint32_t* out = indices.data() + 3 * size_t(tb);
        TriangulatePolygon3D(positions, floatCount, corners, b, n, nx, ny, nz, out, quadMode);
        uint32_t island = 0;
        if (islandCount > 0) {
            island = state->GetPolyIsland(p);
            // A polygon without a valid island falls back to island 0, keeping island_id a usable
            // index into the island list.
            if (island >= islandCount) island = 0;
        }
        for (int32_t k = 0; k + 2 < n; ++k) {
            const uint32_t* tri = out + 3 * k;
            rest[tb + uint32_t(k)] = ComputeTriRest(positions, floatCount, corners, tri[0], tri[1], tri[2], island);
        }
    }
    return T;
}

// The CPU tables must match the counts as well as the buffers existing. Creating buffers or a
// failed store sets triangleCount to 0, so a half-built entry does not pass.
bool SharedMeshTrianglesPresent(const OpenGLSharedMeshGpu& entry, uint32_t polyCount) {
    return entry.triangleCount > 0 && entry.indexBuffer != 0 && entry.triRestBuffer != 0 &&
           entry.polys.size() == polyCount && entry.triRest.size() == entry.triangleCount;
}

// Storing triangles does not raise ready, so an entry can pass the triangle test and still fail
// this one.
bool SharedMeshEntryComplete(const OpenGLSharedMeshGpu& entry, uint32_t polyCount) {
    return entry.ready && entry.uvBuffer != 0 && SharedMeshTrianglesPresent(entry, polyCount);
}

SharedTriangleBuild StartSharedMeshTriangles(const OpenGLContext& context, const SharedMesh& mesh) {
    SharedTriangleBuild b;
    // Large meshes: the buffers are created at the triangle count the build
    // will give (the running sum it starts with) while it runs.
    const uint64_t expected = mesh.L >= kBuildAlongsideCorners ? CountPolygonTriangles(mesh) : 0;
    // An expected count of 0 selects the plain path, where the build runs first and the buffers
    // are made in StoreSharedMeshTriangles.
    b.expected = expected <= UINT32_MAX / 3 ? expected : 0;
    // Their index list becomes the index buffer's storage where the driver
    // allows it, without clearing fresh storage and copying into it here.
    b.wrap = b.expected > 0 && context.WrapsClientMemory();
    return b;
}

// May run while BuildSharedMeshTriangles fills the same entry and build record. It must stay off
// polys, triRest, indices and triangles, which that build writes.
void CreateSharedMeshTriangleBuffers(OpenGLContext& context, OpenGLSharedMeshGpu& entry, SharedTriangleBuild& b) {
    if (b.expected == 0) return;
    // Nothing is drawn from the entry until its tables are stored.
    entry.ready = false;
    entry.triangleCount = 0;
    entry.indexCount = 0;
    context.DeleteBufferSafe(entry.indexBuffer);
    context.DeleteBufferSafe(entry.triRestBuffer);
    if (!b.wrap)
        context.CreateOrUpdateBuffer(entry.indexBuffer, b.indexCapacity, 12 * b.expected, nullptr, GL_STATIC_DRAW,
                                     false);
    // Null data reserves the size only; the contents follow in StoreSharedMeshTriangles. When
    // wrapping, no index buffer is made here, since its storage will be the finished list.
    context.CreateOrUpdateBuffer(entry.triRestBuffer, b.restCapacity, b.expected * sizeof(TriGpuRestData), nullptr,
                                 GL_STATIC_DRAW, false);
    b.created = true;
}

void BuildSharedMeshTriangles(const SharedMesh& mesh, const SelectionState* state, OpenGLSharedMeshGpu& entry,
                              SharedTriangleBuild& b) {
    // The index list goes into the build record rather than the entry, so that it can later be
    // either uploaded or moved into the entry for wrapping.
    b.triangles = BuildSharedMeshTriangles(mesh, state, entry.polys, b.indices, entry.triRest);
}

// Must run after the build has finished. The counts are set last, once both buffers hold their
// data, so a failure leaves the entry reading as empty.
bool StoreSharedMeshTriangles(OpenGLContext& context, OpenGLSharedMeshGpu& entry, SharedTriangleBuild& b) {
    auto fail = [&] {
        entry.ready = false;
        entry.triangleCount = 0;
        entry.indexCount = 0;
        return false;
    };
    const uint32_t T = b.triangles;
    if (T == 0) return fail();
    // If the buffers were created ahead, the old ones are already gone and deleting here would
    // discard the new ones.
    if (!b.created) {
        context.DeleteBufferSafe(entry.indexBuffer);
        context.DeleteBufferSafe(entry.triRestBuffer);
    }
    // Every path above deleted the buffer that may wrap the old list; queued
    // draws may still read it.
    if (!entry.wrappedIndices.empty()) context.WaitForGpuIdle();
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<uint32_t>().swap(entry.wrappedIndices);
    bool wrapped = false;
    if (b.wrap) {
        context.DeleteBufferSafe(entry.indexBuffer);
        b.indexCapacity = 0;
        // The move hands over the heap block itself, so the wrapped address stays valid while the
        // entry holds it. The vector must not be resized or freed before its buffer is deleted.
        entry.wrappedIndices = std::move(b.indices);
        wrapped = context.WrapClientMemory(entry.indexBuffer, b.indexCapacity, entry.wrappedIndices.data(),
                                           uint64_t(entry.wrappedIndices.size()) * 4);
        if (!wrapped) {
            // The list goes back for an ordinary upload, and the entry's vector is left empty
            // because a filled one means the buffer wraps it.
            b.indices = std::move(entry.wrappedIndices);
            entry.wrappedIndices.clear();
        }
    }
    if ((!wrapped && !context.CreateOrUpdateBuffer(entry.indexBuffer, b.indexCapacity, uint64_t(b.indices.size()) * 4,
                                                   b.indices.data(), GL_STATIC_DRAW, false)) ||
        !context.CreateOrUpdateBuffer(entry.triRestBuffer, b.restCapacity, uint64_t(T) * sizeof(TriGpuRestData),
                                      entry.triRest.data(), GL_STATIC_DRAW, false))
        return fail();
    entry.triangleCount = T;
    entry.indexCount = 3 * T;
    return true;
}

// Returns true when the triangles are usable; built tells whether this call made them, so true
// with built false means they were already there.
bool EnsureSharedMeshTriangles(OpenGLContext& context, OpenGLSharedMeshGpu& entry, const SharedMesh& mesh,
                               const SelectionState* state, bool* built) {
    if (built != nullptr) *built = false;
    if (SharedMeshTrianglesPresent(entry, mesh.P)) return true;
    SharedTriangleBuild b = StartSharedMeshTriangles(context, mesh);
    const auto build = [&] { BuildSharedMeshTriangles(mesh, state, entry, b); };
    // When the side-by-side run is not used or returns false, the build runs here on its own
    // before the store.
    if (b.expected == 0 || !BuildAlongside(build, [&] { CreateSharedMeshTriangleBuffers(context, entry, b); }))
        build();
    const bool stored = StoreSharedMeshTriangles(context, entry, b);
    if (built != nullptr) *built = stored;
    return stored;
}

}  // namespace vesk_uv::render
