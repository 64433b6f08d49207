#pragma once
// Distances over a graph from several seeds at once (Dijkstra), each node
// labelled with the seed that reaches it first: the Voronoi regions the
// chart and island splits cut between.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

namespace vesk_uv {

// `forNeighbours(i, visit)` calls `visit(j, length)` for every neighbour j of
// node i. Unreached nodes keep distance 1e300 and label 0xFFFFFFFF. Ties go
// to the lower seed, then the lower node: the result is deterministic.
// A node is queued again only when a seed reaches it sooner than before
// (or as soon from a lower seed): every other entry would be taken after
// the one that labels it and passed over, and on an island of 260,000
// faces the heap held three entries a face, each split of a CAD part's
// folded island waiting on its flood. No two entries are then alike, so
// any heap takes them in the same order: a four-way one, half as deep as
// a binary one, misses the cache half as often.
template <class ForNeighbours>
void GrowFromSeeds(uint32_t nodes, const std::vector<uint32_t>& seeds, ForNeighbours&& forNeighbours,
                   std::vector<double>& dist, std::vector<uint32_t>& label) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    dist.assign(nodes, 1e300);
    label.assign(nodes, kNone);
    // The best seed queued for each node so far, beside its distance in
    // `dist`; a node is settled once it has a label.
    std::vector<uint32_t> queuedSeed(nodes, kNone);
    struct Item {
        double d;
        uint32_t seed, node;
        bool operator<(const Item& o) const { return std::tie(d, seed, node) < std::tie(o.d, o.seed, o.node); }
    };
    std::vector<Item> heap;
    auto push = [&](Item item) {
        size_t at = heap.size();
        heap.push_back(item);
        while (at > 0) {
            const size_t up = (at - 1) / 4;
            if (!(item < heap[up])) break;
            heap[at] = heap[up];
            at = up;
        }
        heap[at] = item;
    };
    auto pop = [&] {
        const Item top = heap.front();
        const Item last = heap.back();
        heap.pop_back();
        const size_t n = heap.size();
        size_t at = 0;
        while (n > 0) {
            const size_t first = 4 * at + 1;
            if (first >= n) break;
            size_t least = first;
            const size_t end = std::min(first + 4, n);
            for (size_t c = first + 1; c < end; ++c)
                if (heap[c] < heap[least]) least = c;
            if (!(heap[least] < last)) break;
            heap[at] = heap[least];
            at = least;
        }
        if (n > 0) heap[at] = last;
        return top;
    };
    auto offer = [&](double d, uint32_t s, uint32_t j) {
        if (label[j] != kNone || d > dist[j] || (d == dist[j] && s >= queuedSeed[j])) return;
        dist[j] = d;
        queuedSeed[j] = s;
        push({d, s, j});
    };
    for (uint32_t s = 0; s < seeds.size(); ++s)
        if (seeds[s] < nodes) offer(0.0, s, seeds[s]);
    while (!heap.empty()) {
        const Item top = pop();
        if (label[top.node] != kNone) continue;
        label[top.node] = top.seed;
        forNeighbours(top.node, [&, d = top.d, s = top.seed](uint32_t j, double length) { offer(d + length, s, j); });
    }
}

// `nearest` lowered to the distance from node `seed` wherever that is less,
// as GrowFromSeeds from `seed` alone and a minimum with it would leave it,
// bit for bit. The flood goes no further than the nodes it brings nearer:
// a node no nearer to `seed` has none beyond it nearer either (no length
// is negative). Spreading seeds each farthest from the ones before, a
// full flood for each of 31 seeds over a 246k-face island took 1.7 s of a
// 5.7 s step; each such flood covers only the new seed's own region.
template <class ForNeighbours>
void BringNearerToSeed(uint32_t seed, ForNeighbours&& forNeighbours, std::vector<double>& nearest) {
    if (seed >= nearest.size() || !(0.0 < nearest[seed])) return;
    struct Item {
        double d;
        uint32_t node;
        bool operator<(const Item& o) const { return std::tie(o.d, o.node) < std::tie(d, node); }
    };
    std::vector<Item> heap;
    nearest[seed] = 0.0;
    heap.push_back({0.0, seed});
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        const Item top = heap.back();
        heap.pop_back();
        // An entry a sooner one overtook since.
        if (top.d > nearest[top.node]) continue;
        forNeighbours(top.node, [&, d = top.d](uint32_t j, double length) {
            const double to = d + length;
            if (!(to < nearest[j])) return;
            nearest[j] = to;
            heap.push_back({to, j});
            std::push_heap(heap.begin(), heap.end());
        });
    }
}

}  // namespace vesk_uv
