// Loop joining and handle cut graphs of disk enforcement.

#include <algorithm>
#include <cmath>

#include "core/seams/stages/disk_repair.h"

namespace vadura_didaru {

// Flood-fills the faces across open edges and replaces all previous chart ids. Ids rise with each
// chart's lowest face, and a face without open edges becomes a chart of its own. The queue belongs
// to the caller, so its memory can be reused.
uint32_t LabelChartsFromSeams(WorkingMesh& mesh, std::vector<uint32_t>& queue) {
    const uint32_t F = mesh.num_faces;
    mesh.face_chart.assign(F, -1);
    int32_t next = 0;
    for (uint32_t s = 0; s < F; ++s) {
        if (mesh.face_chart[s] != -1) continue;
        const int32_t id = next++;
        mesh.face_chart[s] = id;
        queue.clear();
        queue.push_back(s);
        for (size_t h = 0; h < queue.size(); ++h) {
            const uint32_t f = queue[h];
            for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
                const uint32_t e = mesh.face_corner_edges[k];
                if (!IsOpenWorkingEdge(mesh, e)) continue;
                const uint32_t g = OtherWorkingFace(mesh, e, f);
                if (g >= F || mesh.face_chart[g] != -1) continue;
                // Labelled when queued rather than when taken out, so a face enters the queue
                // once.
                mesh.face_chart[g] = id;
                queue.push_back(g);
            }
        }
    }
    return uint32_t(next);
}

namespace {

// Straight continuations are cheaper and turns dearer, so that joining paths
// follow edge loops.
float TurnFactor(const WorkingMesh& mesh, uint32_t a, uint32_t b, uint32_t x) {
    const Vec3f d1 = Normalize(mesh.positions[b] - mesh.positions[a], Vec3f(0, 0, 1));
    const Vec3f d2 = Normalize(mesh.positions[x] - mesh.positions[b], Vec3f(0, 0, 1));
    const float s = d1.x * d2.x + d1.y * d2.y + d1.z * d2.z;
    // A straight continuation (s = 1) costs 0.5 of the edge, s = 0.9 gives 0.565, and a right
    // angle (s = 0) gives 1.35.
    return s > 0.8f ? 1.15f - 0.65f * s : 1.35f;
}

// The standard heap functions keep the largest element on top; the reversed comparison brings the
// shortest distance there.
struct HeapGreater {
    bool operator()(const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b) const {
        return a.first > b.first;
    }
};

}  // namespace

// Runs Dijkstra from the boundary loop with the fewest vertices to the nearest vertex of another
// loop and marks the path as seams. The nodes are roots of corner classes, so a mesh vertex that
// the cut-open chart holds twice counts as two nodes. `topo` and the scratch corners must come
// from the same evaluation of this chart. One call joins one pair of loops, and 0 means that no
// new seam was marked.
uint32_t JoinBoundaryLoops(WorkingMesh& mesh, IslandEvalScratch& scratch, const ChartTopology& topo, bool snapLoops,
                           LoopJoinBuffers& b, std::vector<uint32_t>* markedEdges) {
    CornerArrays& c = scratch.corners;
    if (c.start.empty() || c.parent.empty()) return 0;
    const uint32_t N = c.start.back();
    const uint32_t V = mesh.num_vertices, E = mesh.num_edges;
    const uint32_t loops = uint32_t(std::max(topo.boundaryLoops, 0));
    b.vertex.assign(N, kNone);
    b.label.assign(N, -1);
    b.distance.assign(N, 3.4028235e38f);
    b.pred_edge.assign(N, kNone);
    b.pred_node.assign(N, kNone);
    b.link_offsets.assign(size_t(N) + 1, 0u);
    b.loop_count.assign(std::max(loops, 1u), 0u);
    auto root = [&](uint32_t k) { return vesk_uv::FindSetRoot(c.parent, k); };

    // A boundary corner stands for the edge to its next corner, so both ends get the loop's label.
    // Where two loops touch at a vertex, the first one to label it keeps it and counts it.
    for (uint32_t k = 0; k < N; ++k) {
        const uint32_t r = root(k);
        if (b.vertex[r] == kNone) b.vertex[r] = c.vertex[k];
        const int32_t L = c.loop[k];
        if (L < 0 || uint32_t(L) >= b.loop_count.size()) continue;
        const uint32_t n = c.next[k];
        const uint32_t r2 = root(n);
        if (b.vertex[r2] == kNone) b.vertex[r2] = c.vertex[n];
        for (uint32_t q : {r, r2})
            if (b.label[q] == -1) {
                b.label[q] = L;
                ++b.loop_count[size_t(L)];
            }
    }

    // Links between chart vertices across open edges, each edge once.
    auto forEachLink = [&](auto&& add) {
        for (uint32_t k = 0; k < N; ++k) {
            const int32_t t = c.twin[k];
            // Skips boundary corners and the second corner of each pair.
            if (t < 0 || uint32_t(t) < k) continue;
            const int32_t e = c.edge[k];
            if (e < 0 || !IsOpenWorkingEdge(mesh, uint32_t(e))) continue;
            const uint32_t x = root(k), y = root(c.next[k]);
            if (x != y) add(x, y, uint32_t(e));
        }
    };
    // The first pass counts links one slot ahead, so that the running sum yields start offsets:
    // nodes with 2, 3 and 1 links get 0, 2, 5 and the end 6. The second pass fills the lists.
    forEachLink([&](uint32_t x, uint32_t y, uint32_t) {
        ++b.link_offsets[x + 1];
        ++b.link_offsets[y + 1];
    });
    for (uint32_t i = 0; i < N; ++i) b.link_offsets[i + 1] += b.link_offsets[i];
    b.link_node.resize(b.link_offsets[N]);
    b.link_edge.resize(b.link_offsets[N]);
    {
        std::vector<uint32_t>& fill = b.pred_edge;  // borrowed as the fill cursor, reset below
        std::copy(b.link_offsets.begin(), b.link_offsets.begin() + N, fill.begin());
        forEachLink([&](uint32_t x, uint32_t y, uint32_t e) {
            b.link_node[fill[x]] = y;
            b.link_edge[fill[x]++] = e;
            b.link_node[fill[y]] = x;
            b.link_edge[fill[y]++] = e;
        });
        // The path walk at the end stops at a node whose predecessor edge is kNone, so the cursors
        // must not remain here.
        std::fill(fill.begin(), fill.end(), kNone);
    }

    int32_t S = 0;
    uint32_t best = 0;
    // A `best` of 0 means that no loop has been chosen yet. Equal counts keep the lower loop id.
    for (uint32_t L = 0; L < loops; ++L)
        if (b.loop_count[L] > 0 && (best == 0 || b.loop_count[L] < best)) {
            best = b.loop_count[L];
            S = int32_t(L);
        }

    b.heap.clear();
    for (uint32_t r = 0; r < N; ++r)
        if (b.label[r] == S && root(r) == r) {
            b.distance[r] = 0.0f;
            // The whole start loop is seeded at distance 0, and a node that is its own predecessor
            // marks the beginning of a path.
            b.pred_node[r] = r;
            b.heap.emplace_back(0.0f, r);
        }
    std::make_heap(b.heap.begin(), b.heap.end(), HeapGreater{});

    uint32_t target = kNone;
    while (!b.heap.empty()) {
        std::pop_heap(b.heap.begin(), b.heap.end(), HeapGreater{});
        const auto [d, v] = b.heap.back();
        b.heap.pop_back();
        if (d > b.distance[v]) continue;
        // Nodes leave the heap in order of distance, so the first one on another loop ends the
        // search.
        if (b.label[v] != -1 && b.label[v] != S) {
            target = v;
            break;
        }
        for (uint32_t l = b.link_offsets[v]; l < b.link_offsets[v + 1]; ++l) {
            const uint32_t w = b.link_node[l], e = b.link_edge[l];
            if (b.label[w] == S) continue;
            float cost = mesh.edge_cut_cost[e];
            if (snapLoops) {
                const uint32_t p = b.pred_node[v];
                // A start node has no incoming direction, so the first edge of a path keeps its
                // plain cost.
                if (p != v && p < N) {
                    const uint32_t pa = b.vertex[p], pb = b.vertex[v], px = b.vertex[w];
                    if (pa < V && pb < V && px < V && px != pb && pa != pb) cost *= TurnFactor(mesh, pa, pb, px);
                }
            }
            // Costs of zero or below count as 1e-7, as the search relies on steps that do not
            // shorten a path.
            const float candidate = std::max(cost, 1e-7f) + d;
            if (b.distance[w] > candidate) {
                b.distance[w] = candidate;
                b.pred_edge[w] = e;
                b.pred_node[w] = v;
                b.heap.emplace_back(candidate, w);
                std::push_heap(b.heap.begin(), b.heap.end(), HeapGreater{});
            }
        }
    }
    if (target == kNone) return 0;

    uint32_t marked = 0;
    uint32_t v = target;
    // Follows the predecessors from the target back to the start loop. The step limit bounds the
    // walk by the number of corners.
    for (uint32_t steps = 0; steps <= N; ++steps) {
        const uint32_t e = b.pred_edge[v];
        if (e >= E) break;
        if (mesh.edge_seam[e] == 0) {
            mesh.edge_seam[e] = 1;
            ++marked;
            if (markedEdges) markedEdges->push_back(e);
        }
        const uint32_t p = b.pred_node[v];
        if (p == v || p >= N) break;
        v = p;
    }
    return marked;
}

// Must run for a mesh before CutHandleGraph works on its charts. It sets the per-vertex and
// per-edge marks to zero, and CutHandleGraph relies on finding `anchor`, `tree` and `cut` that
// way.
void HandleCutBuffers::Init(const WorkingMesh& mesh) {
    stamp.assign(mesh.num_vertices, 0u);
    generation = 0;
    degree.assign(mesh.num_vertices, 0);
    anchor.assign(mesh.num_vertices, 0);
    tree.assign(mesh.num_edges, 0);
    cut.assign(mesh.num_edges, 0);
    chart_vertices.clear();
    chart_vertices.reserve(2048);
    interior_edges.clear();
    interior_edges.reserve(8192);
    queue.clear();
    queue.reserve(2048);
    heap.clear();
    heap.reserve(4096);
}

// Cuts a chart along the edges that a spanning tree of its faces does not cross, after trimming
// loose ends. The faces stay connected through the tree, so the chart does not fall apart. On a
// closed torus of 3 by 3 quads, 8 of the 18 edges are in the tree; the other 10 connect 9 vertices
// and so contain two independent cycles, which trimming keeps. `faceLocal` must be -1 on entry and
// is so again on return.
uint32_t CutHandleGraph(WorkingMesh& mesh, const std::vector<uint32_t>& chart, std::vector<int32_t>& faceLocal,
                        HandleCutBuffers& b) {
    const uint32_t V = mesh.num_vertices, E = mesh.num_edges, F = mesh.num_faces;
    const uint32_t n = uint32_t(chart.size());
    if (n == 0) return 0;
    for (uint32_t i = 0; i < n; ++i) faceLocal[chart[i]] = int32_t(i);
    // When the counter wraps to 0, old stamps could match new generations, so they are cleared and
    // counting restarts at 1.
    if (++b.generation == 0) {
        std::fill(b.stamp.begin(), b.stamp.end(), 0u);
        b.generation = 1;
    }
    b.chart_vertices.clear();
    b.interior_edges.clear();
    for (uint32_t f : chart)
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (e >= E) continue;
            for (uint32_t v : {mesh.edge_v0[e], mesh.edge_v1[e]})
                if (v < V && b.stamp[v] != b.generation) {
                    b.stamp[v] = b.generation;
                    b.chart_vertices.push_back(v);
                }
            if (!IsOpenWorkingEdge(mesh, e)) {
                // Ends of seams and other closed edges are anchored, so that a cut branch reaching
                // the existing boundary is not trimmed away from it.
                for (uint32_t v : {mesh.edge_v0[e], mesh.edge_v1[e]})
                    if (v < V) b.anchor[v] = 1;
                continue;
            }
            const uint32_t g = mesh.edge_face1[e];
            // Taking the edge only from its first face lists it once.
            if (mesh.edge_face0[e] == f && g < F && faceLocal[g] != -1) {
                b.interior_edges.push_back(e);
                b.tree[e] = 0;
                b.cut[e] = 0;
            }
        }

    // Maximum-cost dual spanning tree (Prim), so that the edges it does not
    // cross are the cheap ones.
    b.visited.assign(n, 0);
    b.heap.clear();
    // Unlike HeapGreater, this order puts the dearest edge on top, as a maximum tree needs.
    auto costLess = [](const HandleCutBuffers::Entry& x, const HandleCutBuffers::Entry& y) { return x.cost < y.cost; };
    auto pushFace = [&](uint32_t f) {
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (!IsOpenWorkingEdge(mesh, e)) continue;
            const uint32_t g = OtherWorkingFace(mesh, e, f);
            if (g >= F || faceLocal[g] == -1 || b.visited[uint32_t(faceLocal[g])]) continue;
            b.heap.push_back({mesh.edge_cut_cost[e], uint32_t(faceLocal[g]), e});
            std::push_heap(b.heap.begin(), b.heap.end(), costLess);
        }
    };
    b.visited[0] = 1;
    pushFace(chart[0]);
    while (!b.heap.empty()) {
        std::pop_heap(b.heap.begin(), b.heap.end(), costLess);
        const HandleCutBuffers::Entry top = b.heap.back();
        b.heap.pop_back();
        // A face can wait in the heap once per neighbouring edge. The dearest entry reaches it
        // first and becomes the tree edge; later ones are dropped.
        if (b.visited[top.local]) continue;
        b.visited[top.local] = 1;
        b.tree[top.edge] = 1;
        pushFace(chart[top.local]);
    }

    for (uint32_t v : b.chart_vertices) b.degree[v] = 0;
    for (uint32_t e : b.interior_edges)
        if (!b.tree[e]) {
            b.cut[e] = 1;
            ++b.degree[mesh.edge_v0[e]];
            ++b.degree[mesh.edge_v1[e]];
        }

    // Dangling branches go back to a cycle or to an anchored vertex.
    b.queue.clear();
    for (uint32_t v : b.chart_vertices)
        if (b.degree[v] == 1 && !b.anchor[v]) b.queue.push_back(v);
    for (size_t h = 0; h < b.queue.size(); ++h) {
        const uint32_t v = b.queue[h];
        // The degree can have changed since the vertex was queued. If a single edge is left
        // between two tips, both are queued, and removing it for the first leaves the second at 0.
        if (b.degree[v] != 1 || b.anchor[v]) continue;
        uint32_t edge = kNone;
        for (uint32_t j = mesh.vert_edge_offsets[v]; j < mesh.vert_edge_offsets[v + 1]; ++j)
            if (b.cut[mesh.vert_edges[j]]) {
                edge = mesh.vert_edges[j];
                break;
            }
        if (edge == kNone) continue;
        b.cut[edge] = 0;
        b.degree[v] = 0;
        const uint32_t w = mesh.edge_v0[edge] == v ? mesh.edge_v1[edge] : mesh.edge_v0[edge];
        if (w < V && b.degree[w] != 0) {
            const int32_t was = b.degree[w]--;
            // Going from 2 cut edges to 1 makes the neighbour the new tip, so trimming continues
            // along the branch.
            if (was == 2 && !b.anchor[w]) b.queue.push_back(w);
        }
    }

    uint32_t marked = 0;
    for (uint32_t e : b.interior_edges) {
        if (b.cut[e]) {
            mesh.edge_seam[e] = 1;
            ++marked;
        }
        // The trimming step looks at every edge around a vertex, including those of neighbouring
        // charts, so marks left behind would be taken for cuts of the next chart.
        b.cut[e] = 0;
        b.tree[e] = 0;
    }
    for (uint32_t v : b.chart_vertices) {
        b.degree[v] = 0;
        b.anchor[v] = 0;
    }
    for (uint32_t f : chart) faceLocal[f] = -1;
    return marked;
}

}  // namespace vadura_didaru
