// Completion of open seam loops: each seam end that stops inside the surface
// is bridged along a short path of mesh edges to another open end, to the
// seam network or to a border, preferring straight continuations and quad
// edge loops.

#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_map>

#include "core/mesh/shared_mesh.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/geometry/seam_vec.h"
#include "core/selection/selection_state.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// One route from the open end being searched to `vertex`. The arrival direction and the edge-loop
// test need `prevVertex` and `viaEdge`; `length` and `hops` have limits of their own, because
// `cost` is weighted by turning.
struct BridgeSearchNode {
    float cost;
    float length;
    uint32_t hops;
    uint32_t vertex;
    uint32_t viaEdge;
    uint32_t prevVertex;
};
struct NodeLater {
    bool operator()(const BridgeSearchNode& a, const BridgeSearchNode& b) const { return a.cost > b.cost; }
};

struct BridgeCandidate {
    uint32_t joinsNetwork;
    float cost;
    uint32_t startVertex;
    uint32_t endVertex;
    std::vector<uint32_t> edges;
};

// Used in two ways: in `rows`, `prev` is the vertex at the far end of `edge`; in `back`, it is the
// vertex the cheapest route came from.
struct Step {
    uint32_t prev;
    uint32_t edge;
};

}  // namespace

// Collects the open ends, searches from each one, then applies the candidates in one global order.
// No seam is set during the searches, so one search cannot influence another.
SeamLoopCompletion AutoSeamer::CompleteSeamLoops(SharedMesh& mesh, const SelectionState& sel, int maxGap) {
    SeamLoopCompletion out;
    const uint32_t V = mesh.V, P = mesh.P, E = mesh.E;
    if (V == 0 || P == 0 || E == 0 || !mesh.positions || !mesh.edges || mesh.positions->size() < 3ull * V ||
        mesh.edges->size() < 2ull * E)
        return out;
    const uint32_t t = uint32_t(std::clamp(maxGap, 1, 32));
    mesh.seams.resize(E, 0);
    const std::vector<int32_t>& ev = *mesh.edges;
    const std::vector<float>& pos = *mesh.positions;
    auto P3 = [&](uint32_t v) { return Vec3f{pos[3ull * v], pos[3ull * v + 1], pos[3ull * v + 2]}; };
    auto loopPoly = [&](uint32_t l) { return l < sel.loop_poly.size() ? sel.loop_poly[l] : kNone; };
    auto visiblePoly = [&](uint32_t p) {
        if (p >= P) return false;
        if (p < sel.poly_hidden.size() && sel.poly_hidden[p] != 0) return false;
        return mesh.IsPolyVisible(p);
    };

    // Set-up: usable edges (a visible polygon on them), degrees, boundary.
    std::vector<uint8_t> usable(E, 0), boundary(V, 0);
    // `seamNeighbour` and `seamEdge` keep the last seam seen at a vertex, so they are meaningful
    // only where `seamDegree` is 1.
    std::vector<uint32_t> usableDegree(V, 0), seamDegree(V, 0), seamNeighbour(V, kNone), seamEdge(V, kNone);
    double usableTotal = 0, seamTotal = 0;
    uint64_t usableCount = 0, seamCount = 0;
    for (uint32_t e = 0; e < E; ++e) {
        uint32_t visible = 0;
        for (uint32_t l : sel.GetEdgeLoops(e)) visible += visiblePoly(loopPoly(l)) ? 1 : 0;
        if (visible == 0) continue;
        const int32_t a = ev[2ull * e], b = ev[2ull * e + 1];
        if (a < 0 || b < 0 || a == b || uint32_t(a) >= V || uint32_t(b) >= V) continue;
        usable[e] = 1;
        ++usableDegree[a];
        ++usableDegree[b];
        // One visible side makes a border, so the rim beside hidden polygons counts too, and a
        // seam that stops there is not open.
        if (visible == 1) boundary[a] = boundary[b] = 1;
        const float len = Length(P3(uint32_t(b)) - P3(uint32_t(a)));
        usableTotal += len;
        ++usableCount;
        if (mesh.seams[e]) {
            ++seamCount;
            ++seamDegree[a];
            ++seamDegree[b];
            seamNeighbour[a] = uint32_t(b);
            seamNeighbour[b] = uint32_t(a);
            seamEdge[a] = seamEdge[b] = e;
            seamTotal += len;
        }
    }
    if (seamCount == 0 || usableCount == 0) return out;
    float avgLen = seamTotal > 0 ? float(seamTotal / double(seamCount)) : float(usableTotal / double(usableCount));
    avgLen = std::max(avgLen, 1e-6f);
    // With a gap of 4 and seam edges averaging 0.1, a bridge may be at most 4 * 0.1 * 2.5 = 1.0
    // long, which stops routes over long edges that the hop limit alone would pass.
    const float budget = float(t) * avgLen * 2.5f;

    std::vector<uint32_t> openEnds;
    for (uint32_t v = 0; v < V; ++v)
        if (seamDegree[v] == 1 && !boundary[v]) openEnds.push_back(v);
    out.openEndsFound = uint32_t(openEnds.size());
    if (openEnds.empty()) return out;
    auto isOpenEnd = [&](uint32_t v) { return seamDegree[v] == 1 && !boundary[v]; };
    std::vector<Vec3f> outward(V, Vec3f{0, 0, 1});
    for (uint32_t v : openEnds) outward[v] = Normalize(P3(v) - P3(seamNeighbour[v]));

    // Rows of usable edges per vertex, ascending edge order.
    std::vector<uint32_t> rowOff(size_t(V) + 1, 0);
    // Counts go one slot late, so that after the running sum `rowOff[v]` is where the row of v
    // begins and `rowOff[v + 1]` where it ends.
    for (uint32_t e = 0; e < E; ++e)
        if (usable[e]) {
            ++rowOff[size_t(ev[2ull * e]) + 1];
            ++rowOff[size_t(ev[2ull * e + 1]) + 1];
        }
    for (uint32_t v = 0; v < V; ++v) rowOff[v + 1] += rowOff[v];
    std::vector<Step> rows(rowOff[V]);
    {
        std::vector<uint32_t> cur(rowOff.begin(), rowOff.end() - 1);
        for (uint32_t e = 0; e < E; ++e)
            if (usable[e]) {
                const uint32_t a = uint32_t(ev[2ull * e]), b = uint32_t(ev[2ull * e + 1]);
                rows[cur[a]++] = {b, e};
                rows[cur[b]++] = {a, e};
            }
    }
    auto sharePolygon = [&](uint32_t e0, uint32_t e1) {
        for (uint32_t l0 : sel.GetEdgeLoops(e0))
            for (uint32_t l1 : sel.GetEdgeLoops(e1))
                if (loopPoly(l0) != kNone && loopPoly(l0) == loopPoly(l1)) return true;
        return false;
    };

    // Searches.
    std::vector<BridgeCandidate> candidates;
    std::unordered_map<uint32_t, float> bestCost;
    std::unordered_map<uint32_t, Step> back;
    std::vector<BridgeSearchNode> heapStore;
    for (uint32_t s : openEnds) {
        bestCost.clear();
        back.clear();
        heapStore.clear();
        std::priority_queue<BridgeSearchNode, std::vector<BridgeSearchNode>, NodeLater> heap(NodeLater{},
                                                                                            std::move(heapStore));
        uint32_t found = 0;
        bestCost[s] = 0.0f;
        // The start node is treated as having arrived over the seam's last edge, so the first step
        // can also earn the edge-loop discount.
        heap.push({0.0f, 0.0f, 0, s, seamEdge[s], seamNeighbour[s]});
        auto record = [&](uint32_t joins, float cost, uint32_t x) {
            BridgeCandidate c{joins, cost, s, x, {}};
            for (uint32_t v = x; v != s;) {
                const auto it = back.find(v);
                if (it == back.end()) break;
                c.edges.push_back(it->second.edge);
                v = it->second.prev;
            }
            std::reverse(c.edges.begin(), c.edges.end());
            candidates.push_back(std::move(c));
            ++found;
        };
        while (!heap.empty() && found < 6) {
            const BridgeSearchNode node = heap.top();
            heap.pop();
            const uint32_t x = node.vertex;
            const auto bc = bestCost.find(x);
            // A vertex is pushed again each time a cheaper route reaches it; the outdated entries
            // are dropped here.
            if (bc != bestCost.end() && node.cost > bc->second + 1e-6f) continue;
            const Vec3f u = Normalize(P3(x) - P3(node.prevVertex));
            bool expand = false;
            if (x == s) {
                expand = node.hops < t;
            } else if (node.hops < 1) {
                expand = true;
            } else if (x == seamNeighbour[s]) {
                expand = node.hops < t;
            } else if (isOpenEnd(x)) {
                // Meeting the other seam head-on (dot -1) gives 1.25 - 0.55 = 0.7, arriving from
                // the side 1.25, and running the same way 1.8, so ends that point at each other
                // are favoured. The search does not continue through an open end.
                const float factor = std::clamp(1.25f + 0.55f * Dot(u, outward[x]), 0.5f, 1.85f);
                record(0, factor * node.cost, x);
            } else if (seamDegree[x] == 0 && !boundary[x]) {
                expand = node.hops < t;
            } else if (node.hops == 1 && Dot(u, outward[s]) < 0.15f) {
                // The first step hit the network or a border more than about 81 degrees off the
                // seam's own direction. Such a sideways stub is not offered as a bridge, but the
                // search may go on from there.
                expand = t > 1;
            } else {
                record(1, node.cost, x);
                // Joining here is only one candidate; another open end may lie beyond, so the
                // search goes on up to the hop limit.
                expand = node.hops < t;
            }
            if (!expand) continue;
            const Vec3f d = node.hops == 0 ? outward[s] : Normalize(P3(x) - P3(node.prevVertex));
            for (uint32_t k = rowOff[x]; k < rowOff[x + 1]; ++k) {
                const uint32_t w = rows[k].prev, e = rows[k].edge;
                if (mesh.seams[e] || w == node.prevVertex || w == seamNeighbour[s]) continue;
                const float step = Length(P3(w) - P3(x));
                const float newLength = node.length + step;
                const Vec3f g = Normalize(P3(w) - P3(x));
                const float gd = Dot(g, d);
                // A dot of -0.35 is a turn of about 110 degrees; anything sharper is refused.
                if (newLength > budget || gd < -0.35f) continue;
                float kf = 1.0f;
                // At a vertex with four usable edges, the edge that shares no polygon with the
                // incoming one lies opposite it, so taking it follows the quad edge loop.
                if (usableDegree[x] == 4 && node.viaEdge < E && !sharePolygon(node.viaEdge, e)) kf = 0.45f;
                // For an edge of average length, going straight costs 1.3 - 0.65 = 0.65, or about
                // 0.29 along an edge loop, and a right-angle turn 1.3. The floor of 0.05 makes
                // each step raise the cost, even over a zero-length edge.
                const float newCost = node.cost + std::max(0.05f, (step / avgLen) * (1.3f - 0.65f * gd) * kf);
                const auto it = bestCost.find(w);
                if (it == bestCost.end() || it->second > newCost) {
                    bestCost[w] = newCost;
                    back[w] = {x, e};
                    heap.push({newCost, newLength, node.hops + 1, w, e, x});
                }
            }
        }
    }

    // Applying: bridges to open ends first, cheaper first (stable on ties).
    std::stable_sort(candidates.begin(), candidates.end(), [](const BridgeCandidate& a, const BridgeCandidate& b) {
        if (a.joinsNetwork != b.joinsNetwork) return a.joinsNetwork < b.joinsNetwork;
        return a.cost < b.cost;
    });
    std::vector<uint8_t> used(V, 0);
    for (const BridgeCandidate& c : candidates) {
        if (used[c.startVertex]) continue;
        // `seamDegree` dates from before the bridges, so `used` is what shows that an end is
        // already joined; an open end takes part in one bridge at most.
        const bool endOpen = isOpenEnd(c.endVertex);
        if (endOpen && used[c.endVertex]) continue;
        bool blocked = c.edges.empty();
        // An earlier candidate may have taken one of these edges; the whole bridge is then
        // dropped, not shortened.
        for (uint32_t e : c.edges) blocked = blocked || mesh.seams[e] != 0;
        if (blocked) continue;
        for (uint32_t e : c.edges) {
            mesh.seams[e] = 1;
            out.addedEdges.push_back(e);
            ++out.edgesAdded;
        }
        used[c.startVertex] = 1;
        if (endOpen) used[c.endVertex] = 1;
        ++out.gapsCompleted;
    }

    // A fresh count that includes the bridges, because `seamDegree` does not.
    std::vector<uint32_t> degree(V, 0);
    for (uint32_t e = 0; e < E; ++e)
        if (usable[e] && mesh.seams[e]) {
            ++degree[ev[2ull * e]];
            ++degree[ev[2ull * e + 1]];
        }
    for (uint32_t v = 0; v < V; ++v) out.openEndsRemaining += degree[v] == 1 && !boundary[v];
    return out;
}
