#pragma once
// The two process-wide caches behind SelectionShapes, and the helpers the
// picking files share. Not part of the public interface: the picking source
// files and their tests include it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <omp.h>

#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_shapes.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

namespace plyra_selection_detail {

inline constexpr int kGridCells = 128;
inline constexpr uint32_t kGridCellCount = kGridCells * kGridCells;  // 16384
inline constexpr uint32_t kMaxCellsPerPoly = 256;
inline constexpr uint32_t kMaxGatherCells = 9829;
inline constexpr uint64_t kMaxGridEntries = 1ull << 26;
inline constexpr uint32_t kMaxLocalOverflow = 131071;

inline bool BoxUsable(const AABB2D& b) {
    return b.min_x <= b.max_x && b.min_y <= b.max_y && std::isfinite(b.min_x) && std::isfinite(b.max_x) &&
           std::isfinite(b.min_y) && std::isfinite(b.max_y);
}

struct SpatialGrid2D {
    float min_x = 0.0f, max_x = 1.0f, min_y = 0.0f, max_y = 1.0f;
    float cells_per_unit_x = 128.0f, cells_per_unit_y = 128.0f;
    std::vector<uint64_t> cell_start;  // empty or kGridCellCount + 1 offsets
    std::vector<uint32_t> cell_polys;
    // Each polygon block's count table, kept from build to build with the
    // entries' storage: the builds follow every UV move, and fresh tables
    // of a million-polygon grid cost their first writes on the UI thread.
    std::vector<std::vector<uint64_t>> block_counts;

    void Build(const SharedMesh& mesh, const std::vector<AABB2D>& boxes, std::vector<uint32_t>& overflow);
    // The same from the polygon count alone: reads nothing but the boxes,
    // so any thread may build a grid it owns.
    void Build(uint32_t P, const std::vector<AABB2D>& boxes, std::vector<uint32_t>& overflow);
    void GetCellRange(float x0, float x1, float y0, float y1, int& cx0, int& cx1, int& cy0, int& cy1) const;
    int CellX(float x) const;
    int CellY(float y) const;
    bool HasCells() const { return cell_start.size() == kGridCellCount + 1; }
};

struct SpatialCache2D {
    uint32_t mesh_id = 0, poly_count = 0, loop_count = 0;
    uint64_t uv_hash = 0;
    bool valid = false;
    std::vector<uint32_t> poly_first_loop;
    std::vector<AABB2D> poly_boxes;
    std::vector<uint32_t> overflow_polys;
    std::vector<uint32_t> overflow_stamp;
    uint32_t overflow_epoch = 1;
    SpatialGrid2D grid;
    uint64_t build_count = 0;  // number of rebuilds, for tests and benchmarks

    void EnsureValid(const SharedMesh& mesh);
    // Whether the cache holds `mesh`'s UVs (whose sampled hash is `hash`):
    // what EnsureValid asks before it rebuilds.
    bool Holds(const SharedMesh& mesh, uint64_t hash) const;
    // The part of a rebuild that reads the mesh: the keys, the first loops
    // and the boxes of the UVs as they are now (the grid is left as it was).
    void TakeBoxes(const SharedMesh& mesh, uint64_t hash);
    // The last part: the overflow list `grid` gave marked, the cache valid.
    void ListOverflow();
    bool GatherRectCandidates(float x0, float x1, float y0, float y1, const SharedMesh& mesh,
                              std::vector<uint32_t>& out);
    bool Ready(uint32_t P) const { return poly_first_loop.size() == P && poly_boxes.size() == P; }
    void AdvanceOverflowEpoch();
    bool InOverflow(uint32_t p) const { return p < overflow_stamp.size() && overflow_stamp[p] == overflow_epoch; }
};

// The UV pick cache (one per process, UI thread only).
SpatialCache2D& UVPickCache();

// Counts every change of the UV pick cache (a rebuild, an invalidation, a
// local refresh): a grid built aside from the boxes of
// one count fits the cache only while the count stands.
uint64_t UVPickCacheChanges();

// Sampled hash of the UV floats (1024 to 2047 samples on big meshes).
uint64_t HashUVSamples(const std::vector<float>& uvs);

// Box of one polygon's corners, stopping at the end of the UV array; NaN
// coordinates leave it unchanged.
AABB2D PolyUVBox(const std::vector<float>& uvs, uint32_t first, int32_t count);

// Per-corner hidden mask: every corner of a hidden polygon. polyFirstLoop is
// the cache's table; when it is too short the first corners are recomputed.
bool BuildHiddenLoopMaskLocal(const SharedMesh& mesh, const SelectionState* state,
                              const std::vector<uint32_t>& polyFirstLoop, std::vector<uint8_t>& out);

// True when the 2D prologue's mesh checks pass (polygons, loops, 2 UV floats
// per loop, a size per polygon).
bool MeshUsable2D(const SharedMesh& mesh);

// Hidden-mask lookup; indices past the mask are visible.
inline bool MaskHidden(const std::vector<uint8_t>& mask, bool use, uint64_t i) {
    return use && i < mask.size() && mask[i] != 0;
}

// A team thread's list for CollectInChunks, kept from call to call with its
// storage: a box over most of a big layout fills lists of megabytes, and
// fresh ones grew the heap and had the kernel clear new pages on every
// thread for every selection, the UI thread's own list among them.
inline std::vector<uint32_t>& KeptChunkList() {
    thread_local std::vector<uint32_t> list;
    return list;
}

// Lets a kept list go when it holds far more room than its last use needed
// (a much smaller selection after a big one), so that a session does not
// hold its largest selection's lists for good.
inline void FitKeptChunkList(std::vector<uint32_t>& list) {
    constexpr size_t kKeepAnyway = size_t(1) << 18;  // 1 MiB of entries
    if (list.capacity() > kKeepAnyway && list.capacity() / 4 > list.size()) std::vector<uint32_t>().swap(list);
    list.clear();
}

// Calls fn(i, list) for i in [0, n) and returns the concatenated lists. Above
// serial_max the range is cut into one contiguous chunk per OpenMP thread and
// the chunks' lists are joined in chunk order, so the result is the ascending
// serial result at any thread count. The join copies on the team into a
// block whose pages the team wrote first: a serial copy into fresh pages
// was most of a big box selection's time on the UI thread.
template <typename Fn>
std::vector<uint32_t> CollectInChunks(uint64_t n, uint64_t serial_max, Fn&& fn) {
    std::vector<uint32_t> result;
    if (n <= serial_max) {
        for (uint64_t i = 0; i < n; ++i) fn(i, result);
        return result;
    }
    const int T = std::max(1, omp_get_max_threads());
    std::vector<std::vector<uint32_t>*> parts(static_cast<size_t>(T), nullptr);
    plyra::platform::TeamAllocationFailure listOutOfMemory;
#pragma omp parallel num_threads(T)
    {
        const uint64_t nt = static_cast<uint64_t>(omp_get_num_threads());
        const uint64_t t = static_cast<uint64_t>(omp_get_thread_num());
        const uint64_t base = n / nt, extra = n % nt;
        const uint64_t begin = t * base + std::min(t, extra);
        const uint64_t end = begin + base + (t < extra ? 1 : 0);
        std::vector<uint32_t>& mine = KeptChunkList();
        mine.clear();
        parts[static_cast<size_t>(t)] = &mine;
        listOutOfMemory.Run([&] {
            for (uint64_t i = begin; i < end; ++i) fn(i, mine);
        });
    }
    listOutOfMemory.ThrowIfRanOut();
    std::vector<size_t> at(parts.size() + 1, 0);
    for (size_t t = 0; t < parts.size(); ++t) at[t + 1] = at[t] + (parts[t] ? parts[t]->size() : 0);
    const size_t total = at[parts.size()];
    plyra::platform::ReserveFreshLarge(result, total, plyra::platform::FirstTouch::Team,
                                       plyra::platform::kLargeBufferBytes / 4);
    result.resize(total);
    // One list a thread, whichever thread wrote it: their owners are idle.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static, 1) num_threads(T)
    for (int t = 0; t < T; ++t) outOfMemory.Run([&] {
        std::vector<uint32_t>* part = parts[static_cast<size_t>(t)];
        if (part == nullptr) return;
        std::copy(part->begin(), part->end(), result.begin() + ptrdiff_t(at[static_cast<size_t>(t)]));
        FitKeptChunkList(*part);
    });
    outOfMemory.ThrowIfRanOut();
    return result;
}

struct BVHNode3D {
    float box_min[3] = {0.0f, 0.0f, 0.0f};
    uint32_t first_or_left = 0;
    float box_max[3] = {0.0f, 0.0f, 0.0f};
    uint32_t count = 0;  // 0: inner node
};

struct SpatialCache3D {
    uint32_t mesh_id = 0, poly_count = 0, loop_count = 0, vert_count = 0;
    uint64_t topology_revision = 0;
    uint64_t position_hash = 0;
    std::vector<uint32_t> poly_first_loop;
    std::vector<uint32_t> item_order;
    std::vector<BVHNode3D> nodes;
    // Every vertex with a position once, at its first corner along the
    // leaves (item_order, corners in order); a leaf owns the vertices whose
    // first corner lies in it, as the range leaf_vertex_range[node] of this
    // list (empty for inner nodes). A vertex inside a frustum has all its
    // polygons in leaves the frustum keeps, so the owned lists of those
    // leaves hold each such vertex once, in the order a corner walk finds it.
    std::vector<uint32_t> leaf_vertex_order;
    std::vector<std::array<uint32_t, 2>> leaf_vertex_range;
    uint64_t build_count = 0;  // number of rebuilds, for tests and benchmarks
    // Largest polygon count built serially; the tests raise it to compare
    // both builders on one mesh.
    uint32_t serial_build_max = 65535;

    void EnsureValid(const SharedMesh& mesh);
    // Whether the cache holds `mesh`'s geometry (whose sampled position hash
    // is `hash`): what EnsureValid asks before it rebuilds.
    bool Holds(const SharedMesh& mesh, uint64_t hash) const;
};

// Starts building the 3D pick hierarchy of `mesh` on a helper thread
// `threads` wide, for the next EnsureValid of BVHPickCache() on this
// geometry to take: a new mesh's first pick in the 3D view (a press, a
// hover snap) would otherwise build it on the UI thread, over a hundred
// milliseconds at a million polygons. Nothing when the cache or a build
// already running holds it, or when the mesh is small or being edited. UI
// thread only.
void BuildBVHPickCacheAhead(const SharedMesh& mesh, int threads);
// Moves the hierarchy built ahead into `cache` (its build count and serial
// limit stay) when it is of `mesh`, waiting for a build still running, and
// lets it go either way. False when there was none of this geometry.
bool TakeBVHBuiltAhead(const SharedMesh& mesh, uint64_t hash, SpatialCache3D& cache);
// Whether a build ahead is still running (for tests and benchmarks).
bool BVHBuildAheadRunning();

// Fills the cache's leaf vertex lists from its tree (called by EnsureValid).
void BuildLeafVertexLists(const SharedMesh& mesh, SpatialCache3D& cache);

// The 3D pick hierarchy (one per process, UI thread only).
SpatialCache3D& BVHPickCache();

// Sampled hash of the position floats (64 to 127 samples).
uint64_t HashPositionSamples(const std::vector<float>& positions);

// Leaf size of the hierarchy for P polygons.
inline uint32_t BVHLeafSize(uint32_t P) { return P > 999999 ? 32u : (P < 100000 ? 8u : 16u); }

// Triangles of polygon p (first loop f, n corners) as corner offsets from f:
// as every solver cuts it (polygon_triangles.h). Calls fn(a, b, c).
template <typename Fn>
inline void ForEachPolyTriangle(const SharedMesh& mesh, uint32_t p, uint32_t f, int32_t n, Fn&& fn) {
    if (n < 3) return;
    ForEachPolygonTriangle(mesh, p, f, uint32_t(n), [&](uint32_t a, uint32_t b, uint32_t c) {
        fn(int32_t(a - f), int32_t(b - f), int32_t(c - f));
    });
}

}  // namespace plyra_selection_detail
