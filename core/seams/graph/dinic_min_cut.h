#pragma once
// The one maximum-flow / minimum-cut solver of the seam chart stages. One
// object serves a whole run: Reserve once, then per graph Reset, add arcs,
// ComputeMaxFlow, and read `level` (>= 0 = source side of the cut).

#include <atomic>
#include <cstdint>
#include <vector>

namespace vadura_didaru {

class DinicMinCut {
public:
    std::vector<int32_t> head;      // first arc leaving a node, -1 none
    std::vector<int32_t> arc_next;  // next arc of the same node, -1 end
    std::vector<int32_t> arc_to;
    std::vector<float> arc_cap;     // residual capacity
    std::vector<int32_t> level;     // BFS level; after the flow, >= 0 = reachable from the source
    std::vector<int32_t> cur_arc;   // per-node cursor of the blocking-flow phase
    std::vector<int32_t> queue;
    int32_t num_nodes = 0;
    int32_t num_arcs = 0;
    // Read now and then by the flow loops, which stop early when it is set
    // (the cut they leave is then meaningless). May be null.
    const std::atomic<bool>* cancel = nullptr;

    // Room for n nodes and m arc pairs; a negative count throws length_error.
    void Reserve(int n, int m);
    void Reset(int n);
    // Capacities are clamped to [0, 1e30] with NaN read as 0, so that the
    // flow always saturates some arc; the total flow stops at 1e30 too.
    void AddDirectedEdge(int u, int v, float c);
    // Capacity c both ways.
    void AddUndirectedEdge(int u, int v, float c);
    // s and t distinct nodes below num_nodes. Returns the total flow.
    float ComputeMaxFlow(int s, int t);
    // The same maximum flow and the same reading of `level`, by two search
    // trees kept between augmentations; much faster on large graphs whose
    // level graph would need many phases.
    float ComputeMaxFlowSearchTrees(int s, int t);
    // One augmenting path of the current level graph from u, at most f.
    // Iterative (a long chart makes the level of the sink tens of thousands
    // deep); it visits arcs in the same order and moves the cursors by the
    // same rule as the plain recursive search.
    float Dfs(int u, int t, float f);

    bool Cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

private:
    void Bfs(int s, int stopAt);
    std::vector<int32_t> path_;   // arcs of the current partial path
    std::vector<float> limits_;   // flow limit before each of those arcs
};

}  // namespace vadura_didaru
