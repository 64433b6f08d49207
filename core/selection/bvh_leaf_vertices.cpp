// The pick hierarchy's leaf vertex lists: each vertex belongs to the leaf
// that holds its first corner along the leaves, so a frustum query over
// vertices visits each one once, without a per-query set of seen vertices.
// Every step writes its own slots, so the lists are the same at any thread
// count.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/selection/pick_caches.h"

namespace plyra_selection_detail {

namespace {

// Meshes up to this many polygons are listed on the calling thread.
constexpr uint32_t kSerialLeafVertexPolys = 32768;

}  // namespace

void BuildLeafVertexLists(const SharedMesh& mesh, SpatialCache3D& cache) {
    cache.leaf_vertex_order.clear();
    cache.leaf_vertex_range.assign(cache.nodes.size(), {0u, 0u});
    const std::vector<float>* pos = mesh.positions;
    const std::vector<int32_t>* lv = mesh.loop_verts;
    const std::vector<int32_t>* sizes = mesh.poly_sizes;
    const uint32_t P = mesh.P, V = mesh.V;
    if (!pos || !lv || !sizes || P == 0 || V == 0 || cache.item_order.size() != P ||
        cache.poly_first_loop.size() != P)
        return;
    const uint64_t usableV = std::min<uint64_t>(V, pos->size() / 3);
    // The first corner of each vertex, as (position along item_order, corner).
    constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> first(size_t(usableV), kNone);
    const bool parallel = P > kSerialLeafVertexPolys;
    const auto corners = [&](uint32_t i, auto&& fn) {
        const uint32_t p = cache.item_order[i];
        const int32_t n = p < sizes->size() ? (*sizes)[p] : 0;
        const uint64_t f = cache.poly_first_loop[p];
        if (n <= 0 || f + uint64_t(n) > lv->size()) return;
        for (uint32_t k = 0; k < uint32_t(n); ++k) {
            const int32_t v = (*lv)[f + k];
            if (v >= 0 && uint64_t(v) < usableV) fn(uint32_t(v), (uint64_t(i) << 32) | k);
        }
    };
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t i = 0; i < int64_t(P); ++i)
        corners(uint32_t(i), [&](uint32_t v, uint64_t key) {
            std::atomic_ref<uint64_t> slot(first[v]);
            uint64_t seen = slot.load(std::memory_order_relaxed);
            while (key < seen && !slot.compare_exchange_weak(seen, key, std::memory_order_relaxed)) {
            }
        });
    // How many vertices each position owns, then where its list starts.
    std::vector<uint32_t> start(size_t(P) + 1, 0);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t i = 0; i < int64_t(P); ++i) {
        uint32_t owned = 0;
        corners(uint32_t(i), [&](uint32_t v, uint64_t key) { owned += first[v] == key ? 1u : 0u; });
        start[size_t(i) + 1] = owned;
    }
    for (uint32_t i = 0; i < P; ++i) start[size_t(i) + 1] += start[i];
    cache.leaf_vertex_order.resize(start[P]);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t i = 0; i < int64_t(P); ++i) {
        uint32_t at = start[size_t(i)];
        corners(uint32_t(i), [&](uint32_t v, uint64_t key) {
            if (first[v] == key) cache.leaf_vertex_order[at++] = v;
        });
    }
    for (size_t ni = 0; ni < cache.nodes.size(); ++ni) {
        const BVHNode3D& n = cache.nodes[ni];
        if (n.count == 0) continue;
        const uint64_t b = std::min<uint64_t>(n.first_or_left, P), e = std::min<uint64_t>(b + n.count, P);
        cache.leaf_vertex_range[ni] = {start[b], start[e]};
    }
}

}  // namespace plyra_selection_detail
