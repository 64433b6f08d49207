/*
 * Turns each island's polygons into closed integer outlines for the packer. Border sides are first
 * collected from the mesh as half-edges, snapped to a coarse and a fine grid, then sorted, chained
 * into loops and simplified. ExtractIslandBoundaryPaths64 does this directly, for the caller's
 * origin and scale, and appends the loops as they are. IslandOutlineCache does it once per island
 * at origin 0 and scale 1, unites the loops and keeps them with their area and tolerance. Get
 * traces a single island on demand, Fill traces many on threads, and Reframed moves a stored
 * outline to another pivot and scale, so it needs Get or Fill to have run for that island.
 */
#include "core/packing/island_boundary.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/base/chunk_gather.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/contour_geometry.h"
#include "core/packing/pack_mesh_access.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::packing {

// One side of an island's border: its ends on a coarse grid (to find the
// side that follows) and on the fine grid (the outline's points).
struct BoundaryHalfEdge {
    // At scale 1 a coarse step is 1e-5 of a UV unit and a fine step 1e-7. A corner at u = 0.25 is
    // 25000 on the coarse grid and 2500000 on the fine one.
    int64_t coarseStart[2];
    int64_t coarseEnd[2];
    int64_t fineStart[2];
    int64_t fineEnd[2];
    // Set once the side has joined a loop, so that it goes into one loop at most; collecting
    // leaves it false.
    bool used;
};

namespace {

// Orders by X, then Y. The sort and the binary search in the chaining both rely on this same
// order.
bool Less(const int64_t* a, const int64_t* b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; }
bool Same(const int64_t* a, const int64_t* b) { return a[0] == b[0] && a[1] == b[1]; }

// The island's border half-edges among polys [first, first + count), in
// polygon order: the UV edges whose twin is not a matching corner pair of
// the same island.
void CollectBoundaryHalfEdges(const SharedMesh& mesh, const SelectionState& sel, const uint32_t* first, size_t count,
                              uint32_t islandId, double originU, double originV, double scale,
                              const std::vector<uint8_t>& hidden, bool useHidden,
                              std::vector<BoundaryHalfEdge>& edges) {
    const uint32_t P = mesh.P;
    // Loops without a stored UV pair are cut off here, so the uv lambda may read any loop below L
    // without a further check.
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    // A polygon past the end of the hidden list counts as visible.
    auto hiddenPoly = [&](uint32_t p) { return useHidden && p < hidden.size() && hidden[p] != 0; };
    auto uv = [&](uint32_t l, float* u, float* v) {
        *u = mesh.uvs[2ull * l];
        *v = mesh.uvs[2ull * l + 1];
    };
    edges.reserve(edges.size() + std::min<size_t>(count, 65536));
    // The origin is taken off in double before scaling and rounding. With scale 2, origin 0.2 and
    // u = 0.25, the fine value is 2 * 1e7 * 0.05 = 1000000.
    auto grid = [&](float u, float v, double unit, int64_t* o) {
        o[0] = std::llround(scale * unit * (double(u) - originU));
        o[1] = std::llround(scale * unit * (double(v) - originV));
    };
    for (size_t at = 0; at < count; ++at) {
        const uint32_t p = first[at];
        if (p >= P || hiddenPoly(p)) continue;
        uint32_t b, e;
        if (!PolyLoopRange(sel, L, p, &b, &e) || e - b < 3) continue;
        // A polygon whose loops run past the available UVs is left out whole, since a part of its
        // corners would give a false outline.
        if (size_t(p) + 1 < sel.poly_loop_offsets.size() && sel.poly_loop_offsets[p + 1] > L) continue;
        for (uint32_t i = b; i < e; ++i) {
            const uint32_t next = i + 1 < e ? i + 1 : b;
            float ui, vi, un, vn;
            uv(i, &ui, &vi);
            uv(next, &un, &vn);
            if (!IsPackableUv(ui, vi) || !IsPackableUv(un, vn)) continue;
            bool interior = false;
            const uint32_t edge = i < sel.loop_edge.size() ? sel.loop_edge[i] : 0xFFFFFFFFu;
            // A marked seam is border even where both sides lie on the same UVs, so the search for
            // a twin is skipped.
            const bool seam = edge < mesh.seams.size() && mesh.seams[edge] != 0;
            if (edge != 0xFFFFFFFFu && int32_t(edge) >= 0 && !seam && size_t(edge) + 1 < sel.edge_loop_offsets.size()) {
                for (uint32_t k = sel.edge_loop_offsets[edge]; k < sel.edge_loop_offsets[edge + 1] && !interior; ++k) {
                    if (k >= sel.edge_loops.size()) break;
                    const uint32_t j = sel.edge_loops[k];
                    // The edge's loop list also holds the side itself, which would match its own
                    // corners and make every side interior.
                    if (j == i || j >= L || j >= sel.loop_poly.size()) continue;
                    const uint32_t q = sel.loop_poly[j];
                    if (q >= P || hiddenPoly(q) || sel.GetPolyIsland(q) != islandId) continue;
                    const uint32_t jn = j < sel.loop_next.size() && sel.loop_next[j] < L ? sel.loop_next[j] : j;
                    // The neighbour's side may run either way along the edge. If both loops start
                    // at the same vertex, its corners are compared in order; otherwise they are
                    // swapped, so that the same ends meet.
                    const bool sameVert = i < sel.loop_vert.size() && j < sel.loop_vert.size() &&
                                          sel.loop_vert[i] == sel.loop_vert[j];
                    const uint32_t a0 = sameVert ? j : jn, a1 = sameVert ? jn : j;
                    float pu0, pv0, pu1, pv1;
                    uv(a0, &pu0, &pv0);
                    uv(a1, &pu1, &pv1);
                    // Squared distances in unscaled UV, so the limit is about 1e-4 per corner:
                    // ends 0.00005 apart give 2.5e-9 and match, ends 0.0002 apart give 4e-8 and do
                    // not. Both ends must match for the side to be interior.
                    const float d0 = std::fmaf(ui - pu0, ui - pu0, (vi - pv0) * (vi - pv0));
                    const float d1 = std::fmaf(un - pu1, un - pu1, (vn - pv1) * (vn - pv1));
                    if (d0 <= 9.999999e-9f && d1 <= 9.999999e-9f) interior = true;
                }
            }
            if (interior) continue;
            BoundaryHalfEdge h{};
            grid(ui, vi, 1e5, h.coarseStart);
            grid(un, vn, 1e5, h.coarseEnd);
            grid(ui, vi, 1e7, h.fineStart);
            grid(un, vn, 1e7, h.fineEnd);
            // A side that shrinks to one fine point adds nothing to the outline.
            if (Same(h.fineStart, h.fineEnd)) continue;
            edges.push_back(h);
        }
    }
}

// The half-edges chained into closed loops, each simplified and kept when
// it has an area.
void ChainBoundaryHalfEdges(std::vector<BoundaryHalfEdge>& edges, Paths64& out, double* tolerance) {
    // Sorting puts all sides that start at one coarse point next to each other, so a follower is
    // found by binary search. The array must keep this order until the chaining ends, as sides are
    // referred to by index.
    std::sort(edges.begin(), edges.end(),
              [](const BoundaryHalfEdge& a, const BoundaryHalfEdge& b) { return Less(a.coarseStart, b.coarseStart); });
    for (size_t s = 0; s < edges.size(); ++s) {
        if (edges[s].used) continue;
        Path64 path;
        size_t cur = s;
        const BoundaryHalfEdge& first = edges[s];
        for (;;) {
            BoundaryHalfEdge& c = edges[cur];
            c.used = true;
            path.push_back({c.fineStart[0], c.fineStart[1]});
            // Meeting the first side's start on either grid closes the loop; the start point is
            // not repeated in the path.
            if (Same(c.coarseEnd, first.coarseStart) || Same(c.fineEnd, first.fineStart)) break;
            auto lo = std::lower_bound(edges.begin(), edges.end(), c.coarseEnd,
                                       [](const BoundaryHalfEdge& e, const int64_t* k) { return Less(e.coarseStart, k); });
            // Where several loops touch in one coarse cell, the free side starting at exactly this
            // fine point is preferred. Failing that, the first free one in the cell is taken,
            // which bridges small rounding gaps. With none left the chain ends, and its points are
            // still judged as a closed path.
            size_t pick = edges.size(), anyFree = edges.size();
            for (auto it = lo; it != edges.end() && Same(it->coarseStart, c.coarseEnd); ++it) {
                if (it->used) continue;
                const size_t idx = size_t(it - edges.begin());
                if (anyFree == edges.size()) anyFree = idx;
                if (Same(it->fineStart, c.fineEnd)) {
                    pick = idx;
                    break;
                }
            }
            if (pick == edges.size()) pick = anyFree;
            if (pick == edges.size()) break;
            cur = pick;
        }
        if (path.size() > 2 && SignedArea(path) != 0.0) {
            double t = 0.0;
            Path64 simple = SimplifyClosedContourRdp(path, &t);
            if (simple.size() >= 3 && SignedArea(simple) != 0.0) {
                out.push_back(std::move(simple));
                // Keeps the largest tolerance of the loops kept, on top of what the caller passed
                // in, so the value must be set beforehand.
                if (tolerance) *tolerance = std::max(*tolerance, t);
            }
        }
    }
}

}  // namespace

void ExtractIslandBoundaryPaths64(const SharedMesh& mesh, const SelectionState& sel,
                                  const std::vector<uint32_t>& polys, uint32_t islandId, double originU,
                                  double originV, double scale, const std::vector<uint8_t>& hidden, bool useHidden,
                                  Paths64& out, double* tolerance) {
    std::vector<BoundaryHalfEdge> edges;
    CollectBoundaryHalfEdges(mesh, sel, polys.data(), polys.size(), islandId, originU, originV, scale, hidden, useHidden,
                             edges);
    ChainBoundaryHalfEdges(edges, out, tolerance);
}

IslandOutlineCache::IslandOutlineCache(const SharedMesh& mesh, const SelectionState& selection,
                                       const std::vector<uint8_t>& hidden, bool useHidden)
    : mesh_(mesh),
      selection_(selection),
      hidden_(hidden),
      useHidden_(useHidden),
      done_(selection.island_polys.size(), 0),
      paths_(selection.island_polys.size()),
      area_(selection.island_polys.size(), 0.0),
      tol_(selection.island_polys.size(), 0.0) {}

// An unknown index gives an empty outline. The first call for an island writes to the cache, so
// threads that share it should have the island filled beforehand.
const Paths64& IslandOutlineCache::Get(uint32_t i) {
    static const Paths64 kEmpty;
    if (i >= done_.size()) return kEmpty;
    if (done_[i]) return paths_[i];
    std::vector<BoundaryHalfEdge> edges;
    const std::vector<uint32_t>& polys = selection_.GetIslandPolys(i);
    CollectBoundaryHalfEdges(mesh_, selection_, polys.data(), polys.size(), i, 0.0, 0.0, 1.0, hidden_, useHidden_,
                             edges);
    Finish(i, edges);
    return paths_[i];
}

void IslandOutlineCache::Finish(uint32_t i, std::vector<BoundaryHalfEdge>& edges) {
    // Marked even when no loop comes out, so an island without an outline is not traced again.
    done_[i] = 1;
    Paths64 traced;
    ChainBoundaryHalfEdges(edges, traced, &tol_[i]);
    if (!traced.empty()) UnionNonZero(traced, paths_[i]);
    double a = 0.0;
    for (const Path64& p : paths_[i]) a += std::fabs(SignedArea(p));
    // Fine grid units squared back to UV area: a full UV square is 1e7 by 1e7 = 1e14 units, which
    // gives 1.
    area_[i] = a * 9.999999999999998e-15;
}

// The stop callback may be empty; otherwise it is called from several threads at once and must
// allow that. After a stop, islands not yet finished stay unmarked, and Get can still trace them
// later.
void IslandOutlineCache::Fill(const std::vector<uint32_t>& islands, const std::function<bool()>& stopped) {
    // A large island's border is gathered in chunks of its polygons beside
    // the other islands' (chunks fixed by the polygon count, joined in
    // order: the same half-edges in the same order as one pass over them);
    // then each island's loops are chained and united on their own.
    std::vector<uint32_t> todo;
    // An index listed twice is queued once; otherwise two threads could finish the same island
    // together.
    std::vector<uint8_t> queued(done_.size(), 0);
    for (uint32_t i : islands) {
        if (i >= done_.size() || done_[i] || queued[i]) continue;
        queued[i] = 1;
        todo.push_back(i);
    }
    std::vector<size_t> firstPiece;
    // The pieces of list t are firstPiece[t] up to, but not including, firstPiece[t + 1].
    const std::vector<ListPiece> pieces = ListPieces(
        todo.size(), 8192, [&](size_t t) { return selection_.GetIslandPolys(todo[t]).size(); }, &firstPiece);
    std::vector<std::vector<BoundaryHalfEdge>> gathered(pieces.size());
    std::atomic<bool> halted{false};
    EachChunk(pieces.size(), [&](size_t k) {
        if (halted.load(std::memory_order_relaxed)) return;
        if (stopped && stopped()) {
            halted.store(true);
            return;
        }
        const ListPiece& pc = pieces[k];
        const uint32_t island = todo[pc.list];
        const std::vector<uint32_t>& polys = selection_.GetIslandPolys(island);
        // Filled on the thread, handed over once (the lists' headers share
        // cache lines).
        std::vector<BoundaryHalfEdge> mine;
        CollectBoundaryHalfEdges(mesh_, selection_, polys.data() + pc.from, pc.to - pc.from, island, 0.0, 0.0, 1.0,
                                 hidden_, useHidden_, mine);
        gathered[k] = std::move(mine);
    });
    // Stopped while gathering, some pieces may be missing, so nothing is chained and no island is
    // marked.
    if (halted.load()) return;
    // The islands with the most half-edges first, so that the largest does
    // not start last.
    std::vector<size_t> order(todo.size());
    std::vector<size_t> size(todo.size(), 0);
    for (size_t t = 0; t < todo.size(); ++t) {
        order[t] = t;
        for (size_t k = firstPiece[t]; k < firstPiece[t + 1]; ++k) size[t] += gathered[k].size();
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
    // An exception must not leave an OpenMP loop body, so each island runs inside Run and a
    // failure is raised after the loop.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (todo.size() > 1)
    for (int64_t o = 0; o < int64_t(order.size()); ++o) outOfMemory.Run([&] {
        if (halted.load(std::memory_order_relaxed)) return;
        if (stopped && stopped()) {
            halted.store(true);
            return;
        }
        const size_t t = order[size_t(o)];
        // An island without polygons has no piece: its first piece's place
        // is the next island's.
        std::vector<BoundaryHalfEdge> edges;
        // The first piece is moved rather than copied, so an island of one piece costs no copy;
        // the others are appended in polygon order.
        if (firstPiece[t] < firstPiece[t + 1]) edges = std::move(gathered[firstPiece[t]]);
        edges.reserve(size[t]);
        for (size_t k = firstPiece[t] + 1; k < firstPiece[t + 1]; ++k)
            edges.insert(edges.end(), gathered[k].begin(), gathered[k].end());
        Finish(todo[t], edges);
    });
    outOfMemory.ThrowIfRanOut();
}

// Returns false for an island not yet traced, without tracing it. True may still come with nothing
// added, when the outline is empty.
bool IslandOutlineCache::Reframed(uint32_t i, double pivotU, double pivotV, double scale, Paths64& out) const {
    if (i >= done_.size() || !done_[i]) return false;
    for (const Path64& p : paths_[i]) {
        if (p.size() <= 2) continue;
        Path64 q;
        q.reserve(p.size());
        // Stored points are on the fine grid at scale 1, so the pivot is brought to that grid
        // first: X = 2500000 with pivot 0.2 and scale 2 gives (2500000 - 2000000) * 2 = 1000000,
        // the value direct extraction gives with that origin and scale.
        for (const Point64& pt : p)
            q.push_back({std::llround((double(pt.X) - pivotU * 1e7) * scale),
                         std::llround((double(pt.Y) - pivotV * 1e7) * scale)});
        out.push_back(std::move(q));
    }
    return true;
}

}  // namespace vesk_uv::packing
