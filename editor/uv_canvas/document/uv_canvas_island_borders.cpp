// The island-border list in polygon order and the flag per corner on a
// border: rebuilt whole when the islands changed, read by the renderer's
// feed, the held-border relax constraints and the border alignment.

#include <atomic>
#include <cmath>

#include "diag/commit_profiler.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/uv2d/island_border_edges_2d.h"

void UVCanvas::UpdateIslandBorderCache() {
    doc_.caches.border_edges.clear();
    doc_.caches.loop_on_border.clear();
    doc_.marks.island_caches_dirty = false;
    const SharedMesh& mesh = Mesh();
    if (!doc_.links.selection || mesh.P == 0) return;
    vesk_uv::CommitProfiler::ScopedStage stage(vesk_uv::CommitProfiler::kStageBordersSeams);
    const SelectionState& sel = *doc_.links.selection;
    const uint32_t L = mesh.L;
    if (sel.island_border_edges.empty()) {
        doc_.caches.loop_on_border.assign(L, 0);
        return;
    }
    doc_.caches.border_edges = vesk_uv::render::BuildIslandBorderEdges2D(mesh, sel);

    doc_.caches.loop_on_border.assign(L, 0);
    const std::vector<float>& uv = mesh.uvs;
    // Several threads may mark one corner: the stores are atomic, and
    // equal, so the flags do not depend on the order.
    auto mark = [&](uint32_t c) { std::atomic_ref<uint8_t>(doc_.caches.loop_on_border[c]).store(1, std::memory_order_relaxed); };
    auto spread = [&](uint32_t c) {
        if (c >= L) return;
        mark(c);
        if (c >= sel.loop_vert.size() || c >= sel.loop_poly.size() || 2ull * c + 1 >= uv.size()) return;
        const uint32_t island = sel.GetPolyIsland(sel.loop_poly[c]);
        const float cu = uv[2ull * c], cv = uv[2ull * c + 1];
        for (uint32_t o : sel.GetVertLoops(sel.loop_vert[c])) {
            if (o == c || o >= L || o >= sel.loop_poly.size() || 2ull * o + 1 >= uv.size()) continue;
            if (sel.GetPolyIsland(sel.loop_poly[o]) != island) continue;
            if (std::fabs(uv[2ull * o] - cu) < 1e-4f && std::fabs(uv[2ull * o + 1] - cv) < 1e-4f) mark(o);
        }
    };
    const int64_t n = int64_t(doc_.caches.border_edges.size());
#pragma omp parallel for schedule(static) if (n > 4095)
    for (int64_t i = 0; i < n; ++i) {
        spread(doc_.caches.border_edges[size_t(i)].loopStart);
        spread(doc_.caches.border_edges[size_t(i)].loopEnd);
    }
}
