#pragma once
// The shortest-path search shared by the legacy seamer's cuts and snap:
// Dijkstra over the vertex-edge rows with per-search stamps, so that nothing
// is cleared between searches. Ties leave in the heap's order.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/seams/legacy/legacy_seamer.h"

namespace legacy_seamer {

class VertexSearch {
public:
    struct Node {
        float dist;
        uint32_t vertex;
    };

    explicit VertexSearch(uint32_t V) : stamp_(V, 0), dist_(V, 0.0f), parentV_(V, kNone), parentE_(V, kNone) {}

    void Begin() {
        if (++cur_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0u);
            cur_ = 1;
        }
        heap_.clear();
    }
    bool Reached(uint32_t v) const { return stamp_[v] == cur_; }
    float Dist(uint32_t v) const { return dist_[v]; }
    uint32_t ParentVertex(uint32_t v) const { return Reached(v) ? parentV_[v] : kNone; }
    uint32_t ParentEdge(uint32_t v) const { return Reached(v) ? parentE_[v] : kNone; }

    void AddSource(uint32_t v) {
        if (Reached(v)) return;
        Set(v, 0.0f, kNone, kNone);
    }

    // Pops until the heap is empty or stop(u) holds for a popped vertex u
    // (returned; kNone otherwise). cost(u, n, e) < 0 forbids the step.
    // `farthest`, when given, receives the popped vertex of largest distance
    // (the first of equals).
    template <typename Cost, typename Stop>
    uint32_t Run(const LegacyRun& r, Cost&& cost, Stop&& stop, uint32_t* farthest = nullptr) {
        float farDist = -1.0f;
        if (farthest) *farthest = kNone;
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), Later);
            const Node top = heap_.back();
            heap_.pop_back();
            const uint32_t u = top.vertex;
            if (top.dist > dist_[u]) continue;  // stale entry
            if (farthest && top.dist > farDist) {
                farDist = top.dist;
                *farthest = u;
            }
            if (stop(u)) return u;
            for (uint32_t k = r.vertexEdgeOffsets[u]; k < r.vertexEdgeOffsets[u + 1]; ++k) {
                const VertexEdge& ve = r.vertexEdges[k];
                const float c = cost(u, ve.neighbour, ve.edge);
                if (c < 0.0f) continue;
                const float d = top.dist + c;
                if (!Reached(ve.neighbour) || dist_[ve.neighbour] > d) Set(ve.neighbour, d, u, ve.edge);
            }
        }
        return kNone;
    }

    // Edges from v back to the source it was reached from.
    void PathTo(uint32_t v, std::vector<uint32_t>& edges, std::vector<uint32_t>* vertices) const {
        edges.clear();
        if (vertices) vertices->assign(1, v);
        while (Reached(v) && parentE_[v] != kNone) {
            edges.push_back(parentE_[v]);
            v = parentV_[v];
            if (vertices) vertices->push_back(v);
        }
    }

private:
    static bool Later(const Node& a, const Node& b) { return a.dist > b.dist; }
    void Set(uint32_t v, float d, uint32_t pv, uint32_t pe) {
        stamp_[v] = cur_;
        dist_[v] = d;
        parentV_[v] = pv;
        parentE_[v] = pe;
        heap_.push_back({d, v});
        std::push_heap(heap_.begin(), heap_.end(), Later);
    }

    std::vector<uint32_t> stamp_;
    std::vector<float> dist_;
    std::vector<uint32_t> parentV_, parentE_;
    uint32_t cur_ = 0;
    std::vector<Node> heap_;
};

}  // namespace legacy_seamer
