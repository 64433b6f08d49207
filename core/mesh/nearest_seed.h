#pragma once
// Distances over a graph from several seeds at once (Dijkstra), each node
// labelled with the seed that reaches it first: the Voronoi regions the
// chart and island splits cut between.

#include <cstdint>
#include <functional>
#include <queue>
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
// folded island waiting on its flood.
template <class ForNeighbours>
void GrowFromSeeds(uint32_t nodes, const std::vector<uint32_t>& seeds, ForNeighbours&& forNeighbours,
                   std::vector<double>& dist, std::vector<uint32_t>& label) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    dist.assign(nodes, 1e300);
    label.assign(nodes, kNone);
    // The best seed queued for each node so far, beside its distance in
    // `dist`; a node is settled once it has a label.
    std::vector<uint32_t> queuedSeed(nodes, kNone);
    using Item = std::tuple<double, uint32_t, uint32_t>;  // distance, seed, node
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    auto offer = [&](double d, uint32_t s, uint32_t j) {
        if (label[j] != kNone || d > dist[j] || (d == dist[j] && s >= queuedSeed[j])) return;
        dist[j] = d;
        queuedSeed[j] = s;
        heap.push({d, s, j});
    };
    for (uint32_t s = 0; s < seeds.size(); ++s)
        if (seeds[s] < nodes) offer(0.0, s, seeds[s]);
    while (!heap.empty()) {
        const auto [d, s, i] = heap.top();
        heap.pop();
        if (label[i] != kNone) continue;
        label[i] = s;
        forNeighbours(i, [&, d = d, s = s](uint32_t j, double length) { offer(d + length, s, j); });
    }
}

}  // namespace vesk_uv
