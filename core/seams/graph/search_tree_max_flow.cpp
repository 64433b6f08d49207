// Maximum flow by two search trees grown from the source and the sink and
// kept between augmentations (orphans re-adopted instead of every search
// starting afresh). On the large, shallow-capacity graphs of the chart
// bisection it needs a fraction of the level-graph phases' work. The cut it
// leaves is read the same way: `level` >= 0 on the nodes reachable from
// the source in the residual graph.

#include <algorithm>
#include <cstdint>

#include "core/seams/graph/dinic_min_cut.h"

namespace vadura_didaru {

namespace {
constexpr float kResidual = 1e-7f;  // an arc counts while its residual exceeds this
constexpr float kInfinity = 1e30f;
constexpr int8_t kFree = 0, kSourceTree = 1, kSinkTree = 2;
constexpr int32_t kNoArc = -1, kTerminal = -2;
}  // namespace

float DinicMinCut::ComputeMaxFlowSearchTrees(int s, int t) {
    const size_t n = size_t(num_nodes);
    std::vector<int8_t> tree(n, kFree);
    // Per node the arc the flow takes between it and its parent: parent ->
    // node in the source tree, node -> parent in the sink tree.
    std::vector<int32_t> parentArc(n, kNoArc);
    std::vector<uint8_t> queued(n, 0);
    std::vector<int32_t> active, orphans;
    size_t activeHead = 0;
    auto activate = [&](int32_t v) {
        if (!queued[size_t(v)]) {
            queued[size_t(v)] = 1;
            active.push_back(v);
        }
    };
    tree[size_t(s)] = kSourceTree;
    tree[size_t(t)] = kSinkTree;
    parentArc[size_t(s)] = parentArc[size_t(t)] = kTerminal;
    activate(s);
    activate(t);
    // The parent of v in its tree.
    auto parentOf = [&](int32_t v) {
        const int32_t a = parentArc[size_t(v)];
        return tree[size_t(v)] == kSourceTree ? arc_to[size_t(a ^ 1)] : arc_to[size_t(a)];
    };
    // Whether v's chain of parents still ends at its tree's terminal.
    auto rooted = [&](int32_t v) {
        for (int32_t steps = 0; steps <= num_nodes; ++steps) {
            const int32_t a = parentArc[size_t(v)];
            if (a == kTerminal) return true;
            if (a == kNoArc) return false;
            v = parentOf(v);
        }
        return false;
    };

    float total = 0.0f;
    for (int64_t round = 1; total < kInfinity; ++round) {
        if (round % 1024 == 0 && Cancelled()) break;
        // Grow the trees from the active nodes until they touch.
        int32_t bridge = kNoArc;  // arc from a source-tree node into a sink-tree node
        while (bridge == kNoArc && activeHead < active.size()) {
            const int32_t p = active[activeHead];
            if (tree[size_t(p)] == kFree) {
                queued[size_t(p)] = 0;
                ++activeHead;
                continue;
            }
            const bool fromSource = tree[size_t(p)] == kSourceTree;
            for (int32_t a = head[size_t(p)]; a != -1; a = arc_next[size_t(a)]) {
                const int32_t flowArc = fromSource ? a : (a ^ 1);  // the arc in the direction of flow
                if (!(arc_cap[size_t(flowArc)] > kResidual)) continue;
                const int32_t q = arc_to[size_t(a)];
                if (tree[size_t(q)] == kFree) {
                    tree[size_t(q)] = tree[size_t(p)];
                    parentArc[size_t(q)] = flowArc;
                    activate(q);
                } else if (tree[size_t(q)] != tree[size_t(p)]) {
                    bridge = flowArc;
                    break;
                }
            }
            if (bridge == kNoArc) {
                queued[size_t(p)] = 0;
                ++activeHead;
            }
        }
        if (bridge == kNoArc) break;

        // Augment along source -> bridge -> sink by the bottleneck.
        // The path runs from the bridge's tail up to its terminal and from
        // its head up to the other; both halves are walked the same way.
        const int32_t ends[2] = {arc_to[size_t(bridge ^ 1)], arc_to[size_t(bridge)]};
        float limit = arc_cap[size_t(bridge)];
        for (int32_t end : ends)
            for (int32_t v = end; parentArc[size_t(v)] != kTerminal; v = parentOf(v))
                limit = std::min(limit, arc_cap[size_t(parentArc[size_t(v)])]);
        limit = std::min(limit, kInfinity);
        auto push = [&](int32_t a) {
            arc_cap[size_t(a)] -= limit;
            arc_cap[size_t(a ^ 1)] += limit;
        };
        push(bridge);
        for (int32_t end : ends)
            for (int32_t v = end; parentArc[size_t(v)] != kTerminal;) {
                const int32_t a = parentArc[size_t(v)], up = parentOf(v);
                push(a);
                if (!(arc_cap[size_t(a)] > kResidual)) {
                    parentArc[size_t(v)] = kNoArc;
                    orphans.push_back(v);
                }
                v = up;
            }
        total += limit;

        // Adopt the orphans: a new parent in the same tree whose chain still
        // reaches the terminal, or the orphan leaves its tree and its
        // children become orphans in turn.
        for (size_t o = 0; o < orphans.size(); ++o) {
            const int32_t p = orphans[o];
            const bool inSource = tree[size_t(p)] == kSourceTree;
            int32_t found = kNoArc;
            for (int32_t a = head[size_t(p)]; a != -1 && found == kNoArc; a = arc_next[size_t(a)]) {
                const int32_t q = arc_to[size_t(a)];
                if (tree[size_t(q)] != tree[size_t(p)]) continue;
                const int32_t flowArc = inSource ? (a ^ 1) : a;  // q -> p in the source tree, p -> q in the sink tree
                if (!(arc_cap[size_t(flowArc)] > kResidual)) continue;
                if (rooted(q)) found = flowArc;
            }
            if (found != kNoArc) {
                parentArc[size_t(p)] = found;
                continue;
            }
            for (int32_t a = head[size_t(p)]; a != -1; a = arc_next[size_t(a)]) {
                const int32_t q = arc_to[size_t(a)];
                if (tree[size_t(q)] != tree[size_t(p)]) continue;
                const int32_t flowArc = inSource ? (a ^ 1) : a;
                if (arc_cap[size_t(flowArc)] > kResidual) activate(q);
                const int32_t qa = parentArc[size_t(q)];
                if (qa >= 0 && parentOf(q) == p) {
                    parentArc[size_t(q)] = kNoArc;
                    orphans.push_back(q);
                }
            }
            tree[size_t(p)] = kFree;
        }
        orphans.clear();
        // The growing node may have lost its tree; it is looked at again.
        if (activeHead < active.size() && tree[size_t(active[activeHead])] == kFree) {
            queued[size_t(active[activeHead])] = 0;
            ++activeHead;
        }
        if (activeHead > 4096 && activeHead * 2 > active.size()) {
            active.erase(active.begin(), active.begin() + std::ptrdiff_t(activeHead));
            activeHead = 0;
        }
    }
    Bfs(s, -1);
    return total;
}

}  // namespace vadura_didaru
