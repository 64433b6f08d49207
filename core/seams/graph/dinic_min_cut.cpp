#include "core/seams/graph/dinic_min_cut.h"

#include <algorithm>
#include <stdexcept>

namespace vadura_didaru {

namespace {
constexpr float kResidual = 1e-7f;
constexpr float kInfinity = 1e30f;
constexpr int kPollEvery = 1024;  // augmentations between looks at the cancel flag

// An infinite capacity never saturates, so the search would find the same
// path for ever.
float ClampedCapacity(float c) {
    if (!(c >= 0.0f)) return c < 0.0f ? c : 0.0f;
    return std::min(c, kInfinity);
}
}  // namespace

void DinicMinCut::Reserve(int n, int m) {
    if (n < 0 || m < 0) throw std::length_error("DinicMinCut::Reserve: negative size");
    head.reserve(size_t(n));
    level.reserve(size_t(n));
    cur_arc.reserve(size_t(n));
    queue.reserve(size_t(n));
    arc_next.reserve(2 * size_t(m));
    arc_to.reserve(2 * size_t(m));
    arc_cap.reserve(2 * size_t(m));
}

void DinicMinCut::Reset(int n) {
    num_nodes = n;
    num_arcs = 0;
    head.assign(size_t(n), -1);
    level.assign(size_t(n), -1);
    cur_arc.assign(size_t(n), -1);
    queue.resize(size_t(n));
    arc_next.clear();
    arc_to.clear();
    arc_cap.clear();
}

void DinicMinCut::AddDirectedEdge(int u, int v, float c) {
    c = ClampedCapacity(c);
    const int32_t id = num_arcs;
    arc_to.push_back(v);
    arc_cap.push_back(c);
    arc_next.push_back(head[u]);
    head[u] = id;
    arc_to.push_back(u);
    arc_cap.push_back(0.0f);
    arc_next.push_back(head[v]);
    head[v] = id + 1;
    num_arcs += 2;
}

void DinicMinCut::AddUndirectedEdge(int u, int v, float c) {
    AddDirectedEdge(u, v, c);
    arc_cap[size_t(num_arcs) - 1] = arc_cap[size_t(num_arcs) - 2];
}

void DinicMinCut::Bfs(int s, int stopAt) {
    std::fill(level.begin(), level.end(), -1);
    level[s] = 0;
    int32_t qh = 0, qt = 0;
    queue[qt++] = s;
    while (qh < qt) {
        const int32_t u = queue[qh++];
        for (int32_t a = head[u]; a != -1; a = arc_next[a]) {
            const int32_t w = arc_to[a];
            if (arc_cap[a] > kResidual && level[w] < 0) {
                level[w] = level[u] + 1;
                if (w == stopAt) return;
                queue[qt++] = w;
            }
        }
    }
}

float DinicMinCut::ComputeMaxFlow(int s, int t) {
    float total = 0.0f;
    bool stop = false;
    while (!stop && !Cancelled()) {
        Bfs(s, t);
        if (level[t] < 0) break;
        std::copy(head.begin(), head.begin() + num_nodes, cur_arc.begin());
        for (int pushes = 1;; ++pushes) {
            const float f = Dfs(s, t, kInfinity);
            if (!(f > 0.0f)) break;
            total += f;
            if (total >= kInfinity || (pushes % kPollEvery == 0 && Cancelled())) {
                stop = true;
                break;
            }
        }
    }
    Bfs(s, -1);
    return total;
}

// The recursive form: at u, for each arc from the cursor that is usable and
// leads one level down, recurse with min(f, cap); a push above the threshold
// returns up (the cursor stays), otherwise the cursor advances; an exhausted
// node returns 0. Here the recursion is a stack of the arcs taken with the
// limit each call would have received. Every arc taken has a residual above
// the threshold, so a path that reaches t always pushes.
float DinicMinCut::Dfs(int u, int t, float f) {
    if (f <= kResidual || u == t) return f;
    path_.clear();
    limits_.clear();
    int32_t node = u;
    float limit = f;
    for (;;) {
        if (node == t) {
            for (int32_t a : path_) {
                arc_cap[a] -= limit;
                arc_cap[a ^ 1] += limit;
            }
            return limit;
        }
        bool advanced = false;
        for (int32_t a = cur_arc[node]; a != -1; a = cur_arc[node]) {
            const int32_t w = arc_to[a];
            if (arc_cap[a] > kResidual && level[w] == level[node] + 1) {
                path_.push_back(a);
                limits_.push_back(limit);
                limit = std::min(limit, arc_cap[a]);
                node = w;
                advanced = true;
                break;
            }
            cur_arc[node] = arc_next[a];
        }
        if (advanced) continue;
        // node is dead for this phase: its caller moves past the arc.
        if (path_.empty()) return 0.0f;
        const int32_t a = path_.back();
        path_.pop_back();
        limit = limits_.back();
        limits_.pop_back();
        node = arc_to[a ^ 1];
        cur_arc[node] = arc_next[a];
    }
}

}  // namespace vadura_didaru
