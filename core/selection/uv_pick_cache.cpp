// The UV pick cache: one UV box per polygon and a 128 x 128 grid of polygon
// lists over the region where the UVs lie, rebuilt lazily from a sampled UV
// hash and patched in place after local edits.

#include <algorithm>
#include <cstring>

#include "core/base/stream_hash.h"
#include "core/mesh/poly_first_loops.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_internal.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

namespace plyra_selection_detail {
namespace {

// Answers which polygons' UV boxes touch a rectangle, using one process-wide cache that rebuilds
// itself when the mesh or its sampled UV hash no longer matches. A query validates the cache,
// collects candidates from the grid cells under the rectangle plus an overflow list, and falls
// back to testing each box when the grid can't help. After a local edit the cell lists stay as
// built: a polygon whose new box leaves its old cells joins the overflow list instead. That keeps
// one invariant: a usable box is either covered by the cells that list it or its polygon is in
// overflow. Nothing here locks the cache, so rebuilds, edits and queries must not overlap.
SpatialCache2D s_cache_2d;
// Grows when boxes are retaken, edited or invalidated, but not when a query finds the cache
// current. One call can raise it twice (a refresh that ends in Invalidate2D), so compare it for
// inequality rather than counting steps.
uint64_t s_cache_2d_changes = 0;

thread_local std::vector<uint32_t> tl_visit_epoch;
thread_local uint32_t tl_current_epoch = 0;

// Visit marks for `count` polygons: a polygon is visited in this query when
// its entry equals the returned epoch.
std::vector<uint32_t>& AcquireThreadLocalEpoch(uint32_t count, uint32_t& epoch) {
    // Raising the epoch unmarks every polygon without touching the table: marks of 1 from the
    // first query mean nothing once the second runs under 2. Each thread has a single table, so a
    // second call on the same thread ends the previous query's marks.
    if (tl_visit_epoch.size() == count) {
        // When the counter wraps to 0, old marks could equal epochs about to be handed out again,
        // so the table is cleared. Epoch 0 is skipped because it is the value of an unvisited
        // entry.
        if (++tl_current_epoch == 0) {
            std::fill(tl_visit_epoch.begin(), tl_visit_epoch.end(), 0u);
            tl_current_epoch = 1;
        }
    } else {
        tl_visit_epoch.assign(count, 0u);
        tl_current_epoch = 1;
    }
    epoch = tl_current_epoch;
    return tl_visit_epoch;
}


// Clamps to 0..kGridCells - 1 before the cast, because converting an out-of-range float to int is
// undefined. With lo = 0 and 128 cells per unit, 0.5 gives cell 64, while 1.0 gives 128 and is
// clamped to 127.
int CellOf(float value, float lo, float per_unit) {
    const float f = (value - lo) * per_unit;
    if (!(f >= 0.0f)) return 0;  // also NaN
    if (f >= float(kGridCells - 1)) return kGridCells - 1;
    return static_cast<int>(f);
}

// Boxes that only touch the rectangle count as overlapping. An inverted (empty) box fails the test
// against an ordinary rectangle.
bool Overlaps(const AABB2D& b, float x0, float x1, float y0, float y1) {
    return !(x0 > b.max_x) && !(x1 < b.min_x) && !(y0 > b.max_y) && !(y1 < b.min_y);
}

// k-th smallest value (k counted from 0) of a copy.
float KthSmallest(std::vector<float> v, size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

SpatialCache2D& UVPickCache() { return s_cache_2d; }

uint64_t UVPickCacheChanges() { return s_cache_2d_changes; }

// Hashes the length and an even sampling of at most 2047 floats: 2,000 floats use step 1 and are
// all read, 10,000 use step 9 and give 1,112 samples. An edit that falls between samples leaves
// the hash unchanged, so edits have to be reported through RefreshLocalUVEdit or Invalidate2D.
uint64_t HashUVSamples(const std::vector<float>& uvs) {
    const uint64_t W = uvs.size();
    const uint64_t step = std::max<uint64_t>(1, W / 1024);
    vesk_uv::StreamHash h;
    h.Value(W);
    for (uint64_t i = 0; i < W; i += step) {
        uint32_t bits;
        std::memcpy(&bits, &uvs[i], sizeof bits);
        h.Value(bits);
    }
    return h.Finish();
}

// Accumulates from the default AABB2D, which has to be inverted for the min/max steps to work. A
// polygon with no corners, or with NaN in each corner, therefore returns an inverted box that
// callers recognise by min > max. The end is computed in 64 bits so that first + count cannot
// wrap.
AABB2D PolyUVBox(const std::vector<float>& uvs, uint32_t first, int32_t count) {
    AABB2D b;
    if (count <= 0) return b;
    const uint64_t end = uint64_t(first) + uint64_t(count);
    for (uint64_t l = first; l < end && l * 2 + 1 < uvs.size(); ++l) {
        const float u = uvs[l * 2], v = uvs[l * 2 + 1];
        // A corner with one NaN coordinate is dropped whole; otherwise its valid coordinate would
        // still widen the box.
        if (std::isnan(u) || std::isnan(v)) continue;
        b.min_x = std::min(b.min_x, u);
        b.max_x = std::max(b.max_x, u);
        b.min_y = std::min(b.min_y, v);
        b.max_y = std::max(b.max_y, v);
    }
    return b;
}

bool MeshUsable2D(const SharedMesh& mesh) {
    return mesh.P > 0 && mesh.L > 0 && mesh.uvs.size() >= 2ull * mesh.L && PolySizes(mesh).size() >= mesh.P;
}

int SpatialGrid2D::CellX(float x) const { return CellOf(x, min_x, cells_per_unit_x); }
int SpatialGrid2D::CellY(float y) const { return CellOf(y, min_y, cells_per_unit_y); }

void SpatialGrid2D::GetCellRange(float x0, float x1, float y0, float y1, int& cx0, int& cx1, int& cy0,
                                 int& cy1) const {
    // The corners may come in either order, and CellX and CellY clamp, so the result is an ordered
    // range of existing cells even for a rectangle outside the grid. Callers that care about lying
    // outside must test the bounds themselves.
    cx0 = CellX(std::min(x0, x1));
    cx1 = CellX(std::max(x0, x1));
    cy0 = CellY(std::min(y0, y1));
    cy1 = CellY(std::max(y0, y1));
}

void SpatialGrid2D::Build(const SharedMesh& mesh, const std::vector<AABB2D>& boxes,
                          std::vector<uint32_t>& overflow) {
    Build(mesh.P, boxes, overflow);
}

// Chooses the grid region, counts the entries per cell, turns the counts into offsets and then
// fills the lists. Polygons that don't suit the cells go to overflow, and those with unusable
// boxes go nowhere. Bad input leaves cell_start empty, which Holds treats as no cache.
void SpatialGrid2D::Build(uint32_t P, const std::vector<AABB2D>& boxes, std::vector<uint32_t>& overflow) {
    overflow.clear();
    if (P == 0 || boxes.size() < P) {
        cell_start.clear();
        cell_polys.clear();
        return;
    }
    // Full bounds over the usable boxes (min/max: any thread count gives the same).
    float fx0 = 1e30f, fx1 = -1e30f, fy0 = 1e30f, fy1 = -1e30f;
#pragma omp parallel for schedule(static) if (P >= 8192) reduction(min : fx0, fy0) reduction(max : fx1, fy1)
    for (int64_t p = 0; p < int64_t(P); ++p) {
        const AABB2D& b = boxes[size_t(p)];
        if (!BoxUsable(b)) continue;
        fx0 = std::min(fx0, b.min_x);
        fx1 = std::max(fx1, b.max_x);
        fy0 = std::min(fy0, b.min_y);
        fy1 = std::max(fy1, b.max_y);
    }
    // No usable box was found, so the bounds are still inverted; the unit square with a small
    // margin stands in for them.
    if (!(fx0 <= fx1)) {
        min_x = -0.001f; max_x = 1.001f; min_y = -0.001f; max_y = 1.001f;
    } else {
        float bx0 = fx0, bx1 = fx1, by0 = fy0, by1 = fy1;
        if (P >= 128) {
            // Trim against outliers: a few far-away islands must not squeeze
            // every other island into a handful of cells.
            const uint32_t s = std::max<uint32_t>(1, P / 4096);
            std::vector<float> cu, cv;
            cu.reserve(std::min<uint32_t>(P, 4112));
            cv.reserve(std::min<uint32_t>(P, 4112));
            for (uint32_t p = 0; p < P; p += s) {
                const AABB2D& b = boxes[p];
                if (!BoxUsable(b)) continue;
                cu.push_back((b.min_x + b.max_x) * 0.5f);
                cv.push_back((b.min_y + b.max_y) * 0.5f);
            }
            // Uses box centres at about the 1st and 99th percentile, widened by a quarter of their
            // span but at least 0.05. With 1,000 samples k is 10; if those centres are 0 and 1,
            // the region is -0.25 to 1.25, cut to the full bounds. A box at u = 50 then goes to
            // overflow. Below 100 samples k is 0, so the extreme centres themselves are used.
            if (cu.size() >= 64) {
                const size_t n = cu.size(), k = n / 100;
                const float lo_u = KthSmallest(cu, k), hi_u = KthSmallest(cu, n - 1 - k);
                const float lo_v = KthSmallest(cv, k), hi_v = KthSmallest(cv, n - 1 - k);
                const float mu = std::max(std::max(hi_u - lo_u, 0.001f) * 0.25f, 0.05f);
                const float mv = std::max(std::max(hi_v - lo_v, 0.001f) * 0.25f, 0.05f);
                const float ux0 = std::max(lo_u - mu, fx0), ux1 = std::min(hi_u + mu, fx1);
                const float vy0 = std::max(lo_v - mv, fy0), vy1 = std::min(hi_v + mv, fy1);
                if (!(ux1 < ux0) && !(vy1 < vy0)) {
                    bx0 = ux0; bx1 = ux1; by0 = vy0; by1 = vy1;
                }
            }
        }
        // The margin gives the region some width even when all UVs share one point: 0.002 wide
        // means 64,000 cells per unit. The 1e-5 floor below covers coordinates so large that
        // adding 0.001 changes nothing.
        min_x = bx0 - 0.001f; max_x = bx1 + 0.001f;
        min_y = by0 - 0.001f; max_y = by1 + 0.001f;
    }
    const float ex = max_x - min_x, ey = max_y - min_y;
    cells_per_unit_x = float(kGridCells) / (ex > 1e-5f ? ex : 1e-5f);
    cells_per_unit_y = float(kGridCells) / (ey > 1e-5f ? ey : 1e-5f);

    // Cell lists: contiguous polygon blocks, each with its own count table and
    // overflow list; block b writes after blocks 0..b-1 inside every cell, so
    // each cell lists its polygons in ascending order at any thread count.
    const int blocks = P < 16384 ? 1 : std::max(1, omp_get_max_threads());
    // The tables live in a member, so their memory is reused by the next build. They hold counts
    // after the first pass and serve as write cursors in the second.
    std::vector<std::vector<uint64_t>>& counts = block_counts;
    counts.resize(size_t(blocks));
    std::vector<std::vector<uint32_t>> overflows(static_cast<size_t>(blocks));
    auto blockRange = [&](int b, uint32_t& begin, uint32_t& end) {
        // The first `extra` blocks take one polygon more. For P = 20003 and 8 blocks, base is 2500
        // and extra is 3, so block 3 covers 7503 to 10003, end excluded. Both passes must get
        // identical ranges, since each block writes into the slots it counted.
        const uint64_t base = P / uint64_t(blocks), extra = P % uint64_t(blocks);
        begin = uint32_t(uint64_t(b) * base + std::min<uint64_t>(uint64_t(b), extra));
        end = uint32_t(begin + base + (uint64_t(b) < extra ? 1 : 0));
    };
    // 0: not listed; 1: overflow; 2: listed in its cell range.
    auto classify = [&](uint32_t p, int& cx0, int& cx1, int& cy0, int& cy1) -> int {
        // Both passes call this and must get the same answer, or the fill would overrun the
        // counted slots. A box reaching outside the region has to go to overflow because queries
        // that miss the region skip the cells altogether.
        const AABB2D& b = boxes[p];
        if (!BoxUsable(b)) return 0;
        if (b.min_x < min_x || b.max_x > max_x || b.min_y < min_y || b.max_y > max_y) return 1;
        GetCellRange(b.min_x, b.max_x, b.min_y, b.max_y, cx0, cx1, cy0, cy1);
        if (uint64_t(cx1 - cx0 + 1) * uint64_t(cy1 - cy0 + 1) > kMaxCellsPerPoly) return 1;
        return 2;
    };
    // An exception must not leave an OpenMP region, so the allocating work goes through Run and a
    // failure is raised only after the threads have joined.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static, 1) num_threads(blocks) if (blocks > 1)
    for (int b = 0; b < blocks; ++b) outOfMemory.Run([&] {
        uint32_t begin, end;
        blockRange(b, begin, end);
        std::vector<uint64_t>& cnt = counts[size_t(b)];
        cnt.assign(kGridCellCount, 0);
        for (uint32_t p = begin; p < end; ++p) {
            int cx0, cx1, cy0, cy1;
            const int k = classify(p, cx0, cx1, cy0, cy1);
            if (k == 1) overflows[size_t(b)].push_back(p);
            if (k != 2) continue;
            for (int cy = cy0; cy <= cy1; ++cy)
                for (int cx = cx0; cx <= cx1; ++cx) ++cnt[size_t(cy * kGridCells + cx)];
        }
    });
    outOfMemory.ThrowIfRanOut();
    // Running sum with one extra entry, so cell c owns cell_start[c] up to cell_start[c + 1].
    // Counts of 2, 0, 3 give 0, 2, 2, 5, and an empty cell has equal ends.
    cell_start.assign(kGridCellCount + 1, 0);
    for (uint32_t c = 0; c < kGridCellCount; ++c) {
        uint64_t sum = 0;
        for (int b = 0; b < blocks; ++b) sum += counts[size_t(b)][c];
        cell_start[c + 1] = cell_start[c] + sum;
    }
    const uint64_t total = cell_start[kGridCellCount];
    if (total > kMaxGridEntries) {
        // Too many entries: every polygon is tested by every query instead.
        std::fill(cell_start.begin(), cell_start.end(), 0);
        cell_polys.clear();
        overflow.clear();
        for (uint32_t p = 0; p < P; ++p) {
            if (boxes[p].min_x <= boxes[p].max_x && boxes[p].min_y <= boxes[p].max_y) overflow.push_back(p);
        }
        return;
    }
    // Turn the counts into write positions, block after block inside a cell.
    for (uint32_t c = 0; c < kGridCellCount; ++c) {
        // If a cell starts at 10 and blocks 0 and 1 counted 2 and 3 entries, their cursors become
        // 10 and 12, and the next cell starts at 15. The slots are disjoint, so the fill needs no
        // locking.
        uint64_t pos = cell_start[c];
        for (int b = 0; b < blocks; ++b) {
            const uint64_t n = counts[size_t(b)][c];
            counts[size_t(b)][c] = pos;
            pos += n;
        }
    }
    // A grid that must grow takes an eighth more than it needs (the next
    // move's grid is about as large), its pages first written by the team.
    if (cell_polys.capacity() < total) {
        // Frees the old list before reserving the new one, so both are not held at once; its
        // contents are about to be rewritten anyway.
        std::vector<uint32_t>().swap(cell_polys);
        plyra::platform::ReserveFreshLarge(cell_polys, size_t(total + total / 8),
                                           plyra::platform::TouchByTeamIf(blocks > 1));
    }
    cell_polys.resize(size_t(total));
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(static, 1) num_threads(blocks) if (blocks > 1)
    for (int b = 0; b < blocks; ++b) outOfMemory2.Run([&] {
        uint32_t begin, end;
        blockRange(b, begin, end);
        std::vector<uint64_t>& pos = counts[size_t(b)];
        for (uint32_t p = begin; p < end; ++p) {
            int cx0, cx1, cy0, cy1;
            if (classify(p, cx0, cx1, cy0, cy1) != 2) continue;
            for (int cy = cy0; cy <= cy1; ++cy)
                for (int cx = cx0; cx <= cx1; ++cx) cell_polys[size_t(pos[size_t(cy * kGridCells + cx)]++)] = p;
        }
    });
    outOfMemory2.ThrowIfRanOut();
    // Joined in block order, which keeps the overflow list ascending as well.
    for (const auto& o : overflows) overflow.insert(overflow.end(), o.begin(), o.end());
}

// A new epoch empties the overflow membership without touching the stamps; the list itself has to
// be cleared or relisted by the caller.
void SpatialCache2D::AdvanceOverflowEpoch() {
    if (++overflow_epoch == 0) {
        std::fill(overflow_stamp.begin(), overflow_stamp.end(), 0u);
        overflow_epoch = 1;
    }
}

bool SpatialCache2D::Holds(const SharedMesh& mesh, uint64_t hash) const {
    const bool sameMesh = mesh_id == mesh.mesh_id && poly_count == mesh.P && loop_count == mesh.L;
    return valid && sameMesh && uv_hash == hash && Ready(mesh.P) && !grid.cell_start.empty();
}

// The order matters: the grid is built from the boxes TakeBoxes stores, and ListOverflow stamps
// the list that Build fills. Only ListOverflow sets valid, so an exception on the way leaves a
// cache that Holds rejects. An unusable mesh leaves the cache as it was.
void SpatialCache2D::EnsureValid(const SharedMesh& mesh) {
    if (!MeshUsable2D(mesh)) return;
    const uint64_t hash = HashUVSamples(mesh.uvs);
    if (Holds(mesh, hash)) return;
    TakeBoxes(mesh, hash);
    ++build_count;
    grid.Build(mesh.P, poly_boxes, overflow_polys);
    ListOverflow();
}

void SpatialCache2D::TakeBoxes(const SharedMesh& mesh, uint64_t hash) {
    ++s_cache_2d_changes;
    const uint32_t P = mesh.P;
    // Has to be evaluated before the identity fields are overwritten below, since it decides which
    // tables can be kept.
    const bool sameMesh = mesh_id == mesh.mesh_id && poly_count == P && loop_count == mesh.L;
    valid = false;
    // A larger mesh's tables are let go, not kept for the rest of the session.
    LetGoIfOversized(poly_first_loop, P);
    LetGoIfOversized(poly_boxes, P);
    LetGoIfOversized(overflow_stamp, P);
    LetGoIfOversized(overflow_polys, P);
    // The grid's entries (a polygon in each cell it covers) go with another mesh.
    if (!sameMesh) std::vector<uint32_t>().swap(grid.cell_polys);
    // First loops depend on topology, not on UVs, so a rebuild caused by a UV change reuses them.
    // This relies on mesh_id together with both counts identifying the topology.
    if (!(poly_first_loop.size() == P && sameMesh)) {
        std::vector<uint32_t> scratch;
        const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(mesh, scratch);
        poly_first_loop.assign(first.begin(), first.begin() + P);
    }
    mesh_id = mesh.mesh_id;
    uv_hash = hash;
    poly_count = P;
    loop_count = mesh.L;
    poly_boxes.resize(P);
    const std::vector<int32_t>& sizes = PolySizes(mesh);
#pragma omp parallel for schedule(static) if (P >= 8192)
    for (int64_t p = 0; p < int64_t(P); ++p) {
        poly_boxes[size_t(p)] = PolyUVBox(mesh.uvs, poly_first_loop[size_t(p)], sizes[size_t(p)]);
    }
    overflow_polys.clear();
}

// Stamps the members so InOverflow can answer without searching the list. With an empty list the
// stamp table may keep a stale size, which RefreshLocalUVEdit handles when it adds the first
// member.
void SpatialCache2D::ListOverflow() {
    const uint32_t P = poly_count;
    AdvanceOverflowEpoch();
    if (!overflow_polys.empty()) {
        if (overflow_stamp.size() != P) {
            overflow_stamp.assign(P, 0u);
            overflow_epoch = 1;
        }
        for (uint32_t p : overflow_polys)
            if (p < P) overflow_stamp[p] = overflow_epoch;
    }
    valid = true;
}

// Expects x0 <= x1 and y0 <= y1. False means the grid can't serve this rectangle, with `out` left
// empty, and the caller must test all boxes; true with an empty `out` means no hit. Candidates
// come in cell order, not in ascending polygon order.
bool SpatialCache2D::GatherRectCandidates(float x0, float x1, float y0, float y1, const SharedMesh& mesh,
                                          std::vector<uint32_t>& out) {
    out.clear();
    const uint32_t P = mesh.P;
    if (!grid.HasCells() || poly_boxes.size() != P) return false;
    uint32_t epoch = 0;
    std::vector<uint32_t>& visit = AcquireThreadLocalEpoch(P, epoch);
    auto consider = [&](uint32_t p) {
        // A polygon can appear in several cells, and in overflow too after a local edit, so the
        // mark keeps it from being reported twice.
        if (p >= P || visit[p] == epoch) return;
        visit[p] = epoch;
        if (Overlaps(poly_boxes[p], x0, x1, y0, y1)) out.push_back(p);
    };
    // GetCellRange would clamp an outside rectangle onto the border cells. Skipping them loses
    // nothing, because boxes reaching outside the region are in overflow, which is still tested
    // below.
    const bool misses = x1 < grid.min_x || x0 > grid.max_x || y1 < grid.min_y || y0 > grid.max_y;
    if (!misses) {
        int cx0, cx1, cy0, cy1;
        grid.GetCellRange(x0, x1, y0, y1, cx0, cx1, cy0, cy1);
        if (uint64_t(cx1 - cx0 + 1) * uint64_t(cy1 - cy0 + 1) > kMaxGatherCells) return false;
        const uint64_t limit = grid.cell_polys.size();
        for (int cy = cy0; cy <= cy1; ++cy) {
            for (int cx = cx0; cx <= cx1; ++cx) {
                const size_t c = size_t(cy * kGridCells + cx);
                const uint64_t end = std::min(grid.cell_start[c + 1], limit);
                for (uint64_t i = grid.cell_start[c]; i < end; ++i) consider(grid.cell_polys[size_t(i)]);
            }
        }
    }
    for (uint32_t p : overflow_polys) consider(p);
    return true;
}

}  // namespace plyra_selection_detail

using namespace plyra_selection_detail;

// Leaves the boxes, first loops and mesh identity in place, so the next rebuild for the same mesh
// can reuse the first loops.
void SelectionShapes::Invalidate2D() {
    ++s_cache_2d_changes;
    SpatialCache2D& c = s_cache_2d;
    c.valid = false;
    c.uv_hash = 0;
    c.grid.cell_start.clear();
    c.grid.cell_polys.clear();
    c.overflow_polys.clear();
    c.AdvanceOverflowEpoch();
}

// Call this after mesh.uvs holds the new values, and name every polygon whose UVs changed. The
// hash is renewed at the end, so a polygon left out would keep its old box in a cache that counts
// as current.
void SelectionShapes::RefreshLocalUVEdit(std::span<const uint32_t> polys, const SharedMesh& mesh) {
    if (polys.empty()) return;
    ++s_cache_2d_changes;
    SpatialCache2D& c = s_cache_2d;
    const uint32_t P = mesh.P;
    const std::vector<int32_t>& sizes = PolySizes(mesh);
    // A cache that doesn't describe this mesh can't be patched, so it is dropped and the next
    // query rebuilds it.
    if (mesh.L == 0 || mesh.uvs.size() < 2ull * mesh.L || sizes.size() < P || !c.valid ||
        c.mesh_id != mesh.mesh_id || c.poly_count != P || c.loop_count != mesh.L || !c.Ready(P) ||
        c.grid.cell_start.empty()) {
        Invalidate2D();
        return;
    }
    // Whether each polygon's new box leaves the cells its stored box covers,
    // found side by side for a big edit; the ones that leave join the
    // overflow list on this thread, in list order; then the boxes are stored
    // (the callers name each polygon once).
    enum : uint8_t { kSkip = 0, kStays = 1, kLeaves = 2 };
    const int64_t n = int64_t(polys.size());
    std::vector<uint8_t> fate(polys.size(), kSkip);
    const SpatialGrid2D& g = c.grid;
    constexpr int64_t kTeamPolys = 16384;
#pragma omp parallel for schedule(static) if (n >= kTeamPolys)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t p = polys[size_t(i)];
        if (p >= P || sizes[p] <= 0) continue;
        const AABB2D nb = PolyUVBox(mesh.uvs, c.poly_first_loop[p], sizes[p]);
        if (!(nb.min_x <= nb.max_x && nb.min_y <= nb.max_y)) continue;  // empty: keep the stored box
        const AABB2D& ob = c.poly_boxes[p];
        bool stays = false;
        // An old range of cells 10..14 and a new one of 11..13 stays; 13..15 leaves, because cell
        // 15 doesn't list the polygon. An unusable stored box was not listed in cells, so its
        // polygon counts as leaving.
        if (BoxUsable(ob) && nb.min_x >= g.min_x && nb.max_x <= g.max_x && nb.min_y >= g.min_y &&
            nb.max_y <= g.max_y) {
            int ox0, ox1, oy0, oy1, nx0, nx1, ny0, ny1;
            g.GetCellRange(ob.min_x, ob.max_x, ob.min_y, ob.max_y, ox0, ox1, oy0, oy1);
            g.GetCellRange(nb.min_x, nb.max_x, nb.min_y, nb.max_y, nx0, nx1, ny0, ny1);
            stays = nx0 >= ox0 && nx1 <= ox1 && ny0 >= oy0 && ny1 <= oy1;
        }
        fate[size_t(i)] = stays ? kStays : kLeaves;
    }
    for (int64_t i = 0; i < n; ++i) {
        if (fate[size_t(i)] != kLeaves) continue;
        const uint32_t p = polys[size_t(i)];
        // ListOverflow allocates the stamps only when there is something to list, so the table may
        // be absent or sized for another mesh here.
        if (c.overflow_stamp.size() != P) {
            c.overflow_stamp.assign(P, 0u);
            c.overflow_epoch = 1;
            // Members listed so far keep their membership under the new epoch.
            for (uint32_t q : c.overflow_polys)
                if (q < P) c.overflow_stamp[q] = 1;
        }
        if (!c.InOverflow(p)) {
            c.overflow_polys.push_back(p);
            c.overflow_stamp[p] = c.overflow_epoch;
            // Every query tests the whole overflow list, so past this limit a rebuild is
            // preferred. Returning before the boxes are stored does no harm, as the cache is now
            // invalid.
            if (c.overflow_polys.size() > kMaxLocalOverflow) {
                Invalidate2D();
                return;
            }
        }
    }
#pragma omp parallel for schedule(static) if (n >= kTeamPolys)
    // Stored only after all fates are known, since those compare against the old boxes. Each
    // polygon being named once keeps two threads from writing the same box.
    for (int64_t i = 0; i < n; ++i) {
        if (fate[size_t(i)] == kSkip) continue;
        const uint32_t p = polys[size_t(i)];
        c.poly_boxes[p] = PolyUVBox(mesh.uvs, c.poly_first_loop[p], sizes[p]);
    }
    c.uv_hash = HashUVSamples(mesh.uvs);
}

// Returns polygons whose UV box meets the rectangle, not an exact shape test, and accepts corners
// in any order. polyFirstLoop points into the cache, so it must not be used after a later rebuild.
// An empty span means the mesh or the cache was unusable, while an empty `out` with a span means
// no hit.
void SelectionShapes::QueryRectUV(float x0, float x1, float y0, float y1, const SharedMesh& mesh,
                                  std::vector<uint32_t>& out, std::span<const uint32_t>& polyFirstLoop,
                                  const SelectionState* state) {
    out.clear();
    polyFirstLoop = {};
    if (!MeshUsable2D(mesh)) return;
    SpatialCache2D& c = s_cache_2d;
    c.EnsureValid(mesh);
    const uint32_t P = mesh.P;
    if (!c.Ready(P)) return;
    polyFirstLoop = std::span<const uint32_t>(c.poly_first_loop.data(), P);
    std::vector<uint8_t> mask;
    const bool useMask = BuildHiddenPolyMask(mesh, state, mask);
    const float xl = std::min(x0, x1), xh = std::max(x0, x1);
    const float yl = std::min(y0, y1), yh = std::max(y0, y1);
    if (c.GatherRectCandidates(xl, xh, yl, yh, mesh, out)) {
        if (useMask) {
            out.erase(std::remove_if(out.begin(), out.end(), [&](uint32_t p) { return MaskHidden(mask, true, p); }),
                      out.end());
        }
        return;
    }
    // Reached when the grid declined the rectangle: each box gets the same touching-counts test as
    // in Overlaps, with hidden polygons left out first.
    out = CollectInChunks(P, 32767, [&](uint64_t p, std::vector<uint32_t>& list) {
        if (MaskHidden(mask, useMask, p)) return;
        const AABB2D& b = c.poly_boxes[size_t(p)];
        if (xl <= b.max_x && xh >= b.min_x && yl <= b.max_y && yh >= b.min_y) list.push_back(uint32_t(p));
    });
}
