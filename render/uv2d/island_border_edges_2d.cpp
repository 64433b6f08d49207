/*
 * Walks the corners of the shown polygons and writes an entry (corner, next corner, open flag) for
 * each side that needs a border: island border edges, sides without an edge, and sides facing a
 * polygon that isn't shown. Each thread of the team fills its own list from its own block of
 * polygons, and the calling thread joins the lists in thread order. Running out of memory inside
 * the team is held in a shared record and thrown only after the team has ended.
 */
#include "render/uv2d/island_border_edges_2d.h"

#include <omp.h>

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::render {

namespace {
constexpr uint32_t kSerialPolys = 16383;
}  // namespace

std::vector<BorderLoopEdge> BuildIslandBorderEdges2D(const SharedMesh& mesh, const SelectionState& sel) {
    std::vector<BorderLoopEdge> edges;
    if (mesh.P == 0 || sel.island_border_edges.empty()) return edges;
    const bool otherSides = sel.hidden_poly_count != 0 || mesh.objects.size() > 1;
    // The offsets hold one entry more than the polygons, so p + 1 stays in range below; an empty
    // table gives no polygons instead of wrapping.
    const uint32_t P =
        std::min<uint32_t>(mesh.P, uint32_t(sel.poly_loop_offsets.size() > 0 ? sel.poly_loop_offsets.size() - 1 : 0));
    auto polyShown = [&](uint32_t p) { return IsPolyShown(mesh, &sel, p); };
    std::vector<std::vector<BorderLoopEdge>> lists;
    // One list per thread of the team, or one on the calling thread for a
    // small mesh, which never starts a team.
    // The lists are the walk's allocations: one that runs out ends the walk
    // (the UI thread refuses the frame) instead of the process.
    plyra::platform::TeamAllocationFailure outOfMemory;
    auto walk = [&] {
#pragma omp single
        // The others wait at the end of the single block, so no thread indexes the lists before
        // they are sized.
        outOfMemory.Run([&] { lists.resize(size_t(omp_get_num_threads())); });
        if (outOfMemory.RanOut()) return;
        outOfMemory.Run([&] {
            const int t = omp_get_thread_num(), T = omp_get_num_threads();
            std::vector<BorderLoopEdge>& out = lists[size_t(t)];
            out.reserve(4096);
            // Contiguous blocks in thread order keep the joined list in polygon order.
            const uint32_t first = uint32_t(uint64_t(P) * t / T), last = uint32_t(uint64_t(P) * (t + 1) / T);
            // The 64-bit products can't wrap; 20000 polygons on 3 threads split at 6666 and 13333.
            for (uint32_t p = first; p < last; ++p) {
                if (!polyShown(p)) continue;
                const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
                if (b < a + 3) continue;
                for (uint32_t c = a; c < b; ++c) {
                    // The last corner joins back to the first: corners 8 to 11 end with side 11-8.
                    const uint32_t next = c + 1 < b ? c + 1 : a;
                    const uint32_t e = c < sel.loop_edge.size() ? sel.loop_edge[c] : SelectionState::kNone;
                    if (e == SelectionState::kNone || int32_t(e) < 0 || e >= sel.island_border_edges.size()) {
                        out.push_back({c, next, 1});
                        continue;
                    }
                    if (sel.island_border_edges[e]) {
                        // An edge with one loop has nothing across, so its side is open.
                        const bool open = e + 1 >= sel.edge_loop_offsets.size() || sel.GetEdgeLoops(e).size() <= 1;
                        out.push_back({c, next, uint8_t(open ? 1 : 0)});
                    } else if (otherSides) {
                        // One neighbour that isn't shown is enough; the break keeps a side from
                        // being listed twice.
                        for (uint32_t o : sel.GetEdgeLoops(e)) {
                            const uint32_t q = o < sel.loop_poly.size() ? sel.loop_poly[o] : SelectionState::kNone;
                            if (q == p || q == SelectionState::kNone) continue;
                            if (!polyShown(q) || (q < sel.poly_object_hidden.size() && sel.poly_object_hidden[q])) {
                                out.push_back({c, next, 0});
                                break;
                            }
                        }
                    }
                }
            }
        });
    };
    if (P > kSerialPolys) {
#pragma omp parallel
        // Each thread runs the whole walk and picks its block by its thread number.
        walk();
    } else {
        walk();
    }
    // Must precede the join, as a failed walk leaves lists partly filled.
    outOfMemory.ThrowIfRanOut();
    size_t total = 0;
    for (const auto& l : lists) total += l.size();
    edges.reserve(total);
    for (const auto& l : lists) edges.insert(edges.end(), l.begin(), l.end());
    return edges;
}

}  // namespace vesk_uv::render
