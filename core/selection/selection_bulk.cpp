// Many vertices selected or deselected at once, as a box or lasso does on a
// big mesh: the end state of one SelectVert per vertex, in list order, with
// the byte writes spread over threads. A vertex owns its corners, so threads
// meet only where the list repeats a vertex; the bytes are exchanged
// atomically and only the thread that changed a byte counts it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include <omp.h>

#include "core/selection/selection_state.h"

namespace {

// Lists up to this size take the plain loop: the thread start would cost more.
constexpr size_t kSerialBulkVertices = 16384;

}  // namespace

void SelectionState::SelectVerts(std::span<const uint32_t> vertices, bool select) {
    if (vertices.size() <= kSerialBulkVertices) {
        for (uint32_t v : vertices) SelectVert(v, select);
        return;
    }
    TouchSelection();
    const int64_t n = int64_t(vertices.size());
    uint64_t vertChanged = 0, loopChanged = 0;
    // The list position of the first vertex whose byte this call changed.
    int64_t firstChanged = std::numeric_limits<int64_t>::max();
#pragma omp parallel for schedule(static) reduction(+ : vertChanged, loopChanged) reduction(min : firstChanged)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t v = vertices[size_t(i)];
        if (v >= vert_selected.size()) continue;
        // Selecting changes only a clear byte, deselecting only a set one.
        std::atomic_ref<uint8_t> vb(vert_selected[v]);
        const bool changes = select ? vb.load(std::memory_order_relaxed) == 0 &&
                                          vb.exchange(1, std::memory_order_relaxed) == 0
                                    : vb.load(std::memory_order_relaxed) != 0 &&
                                          vb.exchange(0, std::memory_order_relaxed) != 0;
        if (changes) {
            ++vertChanged;
            firstChanged = std::min(firstChanged, i);
        }
        for (uint32_t l : GetVertLoops(v)) {
            if (l >= loop_selected.size()) continue;
            std::atomic_ref<uint8_t> b(loop_selected[l]);
            if (select) {
                if (b.load(std::memory_order_relaxed) != 1 && b.exchange(1, std::memory_order_relaxed) != 1)
                    ++loopChanged;
            } else if (b.load(std::memory_order_relaxed) != 0 && b.exchange(0, std::memory_order_relaxed) != 0) {
                ++loopChanged;
            }
        }
    }
    if (select) {
        if (vertChanged > 0) {
            if (selected_vert_count == 0) {
                selected_vert_indices.clear();
                selected_vert_indices.push_back(vertices[size_t(firstChanged)]);
                vert_indices_dirty = vertChanged > 1 ? 1 : 0;
            } else {
                vert_indices_dirty = 1;
            }
        }
        selected_vert_count += vertChanged;
        selected_loop_count += loopChanged;
    } else {
        if (vertChanged > 0) vert_indices_dirty = 1;
        selected_vert_count -= std::min(selected_vert_count, vertChanged);
        selected_loop_count -= std::min(selected_loop_count, loopChanged);
    }
}
