// Polygon layout and the UV topology graph of the straighten pipeline: corners
// of one mesh vertex with the same UV merge into a node, polygons link across
// shared, unseamed, consistently wound UV edges, and the linked polygons form
// islands that each own their nodes.

#include <algorithm>
#include <deque>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

// Turns raw mesh arrays into a node, half-edge and island graph in which UV positions, not just
// vertices, decide what is connected. The layout pass gives every polygon its corner range, and
// both the lock test and the graph builder read that layout, so it must be built first and from
// the same mesh. The graph builder filters polygons, merges corners into nodes, records one
// half-edge per accepted corner, links polygons and finally floods out islands. Corner index is
// the shared key throughout: it addresses the layout, the node table and the half-edge table
// alike.
ValidatedPolyLayout BuildValidatedPolyLayout(const SharedMesh& mesh) {
    ValidatedPolyLayout out;
    if (mesh.V == 0 || mesh.P == 0 || mesh.L == 0 || !mesh.poly_sizes || !mesh.loop_verts) return out;
    if (mesh.poly_sizes->size() < mesh.P || mesh.loop_verts->size() < mesh.L) return out;
    out.polyFirstCorner.assign(mesh.P, 0);
    out.polySize.assign(mesh.P, 0);
    out.cornerPoly.assign(mesh.L, -1);
    uint64_t b = 0;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const int32_t n = (*mesh.poly_sizes)[p];
        // An empty polygon takes no corners and does not move the offset: sizes 4, 0, 3 give first
        // corners 0, 0, 4.
        if (n <= 0) continue;
        // The first polygon that would run past the corner count ends the walk. It and all later
        // ones keep size 0, which the graph builder rejects, while the layout still counts as
        // valid.
        if (b + uint64_t(n) > mesh.L) break;
        out.polySize[p] = uint32_t(n);
        out.polyFirstCorner[p] = uint32_t(b);
        for (uint64_t c = b; c < b + uint64_t(n); ++c) out.cornerPoly[c] = int32_t(p);
        b += uint64_t(n);
    }
    out.valid = true;
    return out;
}

namespace {

// Object whose corner range holds `corner`; object 0 when none does.
uint32_t OwnerObject(const SharedMesh& mesh, uint32_t corner) {
    const auto& objs = mesh.objects;
    const uint32_t n = uint32_t(objs.size());
    if (n <= 1) return 0;
    auto holds = [&](uint32_t j) {
        // The sum is taken in 64 bits so that a range ending near the top of uint32_t does not
        // wrap.
        return corner >= objs[j].loop_first && uint64_t(corner) < uint64_t(objs[j].loop_first) + objs[j].loop_count;
    };
    // The binary search needs starts in ascending order; a short or unordered list is scanned
    // instead.
    if (n <= 4 || !mesh.object_ranges_monotonic) {
        for (uint32_t j = 0; j < n; ++j)
            if (holds(j)) return j;
        return 0;
    }
    // Last object whose range starts at or before the corner, then back over
    // objects with empty ranges.
    uint32_t lo = 0, hi = n;
    // Invariant: every object from hi on starts after the corner, and lo starts at or before it
    // unless lo is still 0. With starts 0, 8, 20, 20, 32, corner 21 ends at lo = 3; if object 3 is
    // empty, the walk back finds object 2.
    while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        if (objs[mid].loop_first <= corner) lo = mid;
        else hi = mid;
    }
    for (uint32_t j = lo + 1; j-- > 0;)
        if (holds(j)) return j;
    return 0;
}

}  // namespace

// A polygon is locked if either test says so: the object owning its first corner is locked, or a
// locked object's polygon range contains it. With a single object the first test alone decides,
// whatever that object's ranges are.
bool IsPolyLocked(const SharedMesh& mesh, const ValidatedPolyLayout& layout, uint32_t poly) {
    if (mesh.objects.empty()) return false;
    const uint32_t first = poly < layout.polyFirstCorner.size() ? layout.polyFirstCorner[poly] : 0;
    if (mesh.objects[OwnerObject(mesh, first)].locked) return true;
    for (const MeshObjectSlice& o : mesh.objects)
        if (o.locked && poly >= o.poly_first && uint64_t(poly) < uint64_t(o.poly_first) + o.poly_count) return true;
    return false;
}

namespace {

// Order-free key, with the larger index in the high half: (3, 7) and (7, 3) both give (7 << 32) |
// 3. EdgeKey puts the smaller index there, so keys of the two functions must not be mixed in one
// map.
inline uint64_t PairKey(uint32_t a, uint32_t b) {
    const uint32_t hi = a > b ? a : b, lo = a > b ? b : a;
    return (uint64_t(hi) << 32) | lo;
}

}  // namespace

// Rebuilds the graph from scratch for the requested polygons. False means no usable polygon was
// left; the graph may then still hold a count of rejected polygons. Out-of-range, repeated and
// locked polygons are dropped without being counted.
bool BuildDirectTopoGraph(const SharedMesh& mesh, const ValidatedPolyLayout& layout, std::span<const uint32_t> polys,
                          DirectTopoGraph& graph) {
    graph = DirectTopoGraph{};
    if (!layout.valid || polys.empty()) return false;

    // Candidates in first-seen order.
    std::vector<uint8_t> seen(mesh.P, 0);
    std::vector<uint32_t> candidates;
    candidates.reserve(polys.size());
    for (uint32_t p : polys) {
        if (p >= mesh.P || seen[p]) continue;
        seen[p] = 1;
        if (layout.polySize[p] < 3) {
            ++graph.rejectedPolys;
            continue;
        }
        if (IsPolyLocked(mesh, layout, p)) continue;
        candidates.push_back(p);
    }
    if (candidates.empty()) return false;

    // Mesh edge lookup by vertex pair; the first of duplicate edges wins.
    std::unordered_map<uint64_t, int32_t> meshEdgeOf;
    // Edges are optional: without them every half-edge keeps meshEdge -1, and since seams are
    // looked up by mesh edge, none is then marked as a seam.
    if (mesh.edges && mesh.edges->size() >= 2ull * mesh.E) {
        meshEdgeOf.reserve(mesh.E);
        for (uint32_t e = 0; e < mesh.E; ++e) {
            const int32_t a = (*mesh.edges)[2ull * e], b = (*mesh.edges)[2ull * e + 1];
            if (a < 0 || b < 0 || uint32_t(a) >= mesh.V || uint32_t(b) >= mesh.V || a == b) continue;
            meshEdgeOf.emplace(PairKey(uint32_t(a), uint32_t(b)), int32_t(e));
        }
    }

    // Corners of polygons that are not accepted stay at kNoNode.
    graph.cornerNode.assign(mesh.L, kNoNode);
    std::unordered_map<uint32_t, std::vector<uint32_t>> vertexNodes;
    vertexNodes.reserve(candidates.size() * 2);
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    // Compared with a squared distance, so corners merge within about 0.001 UV units.
    const float kMerge2 = 1.0000001e-6f;
    std::vector<uint32_t> accepted;
    accepted.reserve(candidates.size());
    std::vector<uint32_t> polyVerts;
    for (uint32_t p : candidates) {
        const uint32_t f = layout.polyFirstCorner[p], n = layout.polySize[p];
        bool ok = true;
        polyVerts.clear();
        // All corners are checked before any node is made, so a rejected polygon leaves no trace
        // in the nodes. A repeated vertex is refused too, which guarantees that the two ends of
        // each half-edge are different vertices and hence different nodes.
        for (uint32_t c = f; c < f + n && ok; ++c) {
            const int32_t v = lv[c];
            if (v < 0 || uint32_t(v) >= mesh.V) ok = false;
            else polyVerts.push_back(uint32_t(v));
        }
        if (ok) {
            std::sort(polyVerts.begin(), polyVerts.end());
            ok = std::adjacent_find(polyVerts.begin(), polyVerts.end()) == polyVerts.end();
        }
        if (!ok) {
            ++graph.rejectedPolys;
            continue;
        }
        for (uint32_t c = f; c < f + n; ++c) {
            const uint32_t v = uint32_t(lv[c]);
            float u = 0.0f, w = 0.0f;
            if (2ull * c + 1 < mesh.uvs.size()) {
                u = mesh.uvs[2ull * c];
                w = mesh.uvs[2ull * c + 1];
            }
            // A NaN would fail every distance test and an infinity would spoil the running mean,
            // so both become 0.
            if (!std::isfinite(u)) u = 0.0f;
            if (!std::isfinite(w)) w = 0.0f;
            const uint8_t pin = c < mesh.pins.size() && mesh.pins[c] ? 1 : 0;
            std::vector<uint32_t>& list = vertexNodes[v];
            uint32_t found = kNoNode;
            // The first node in range wins, not the nearest, and the distance is to the node's
            // current mean. Corners at u 0.5000 and 0.5008 merge at 0.5004; one at 0.5012 then
            // joins too, though it lies 0.0012 from the first. The result therefore depends on
            // polygon order.
            for (uint32_t id : list) {
                const float du = graph.nodes[id].u - u, dv = graph.nodes[id].v - w;
                if (du * du + dv * dv <= kMerge2) {
                    found = id;
                    break;
                }
            }
            if (found != kNoNode) {
                DirectTopoNode& node = graph.nodes[found];
                // The running mean in double: near the top of the float
                // range the weighted sum would overflow in single precision.
                const double k = double(node.corners.size());
                node.u = float((double(node.u) * k + u) / (k + 1.0));
                node.v = float((double(node.v) * k + w) / (k + 1.0));
                // One pinned corner pins the whole node.
                node.pinned |= pin;
                node.corners.push_back(c);
            } else {
                found = uint32_t(graph.nodes.size());
                graph.nodes.push_back(DirectTopoNode{v, u, w, pin, {c}});
                list.push_back(found);
            }
            graph.cornerNode[c] = found;
        }
        accepted.push_back(p);
    }
    if (accepted.empty() || graph.nodes.size() <= 2) return false;

    // Half-edges, keyed by node pair and by vertex pair.
    graph.halfEdges.assign(mesh.L, DirectTopoHalfEdge{});
    std::unordered_map<uint64_t, std::vector<uint32_t>> uvEdgeMap, vertexPairMap;
    uvEdgeMap.reserve(mesh.L);
    vertexPairMap.reserve(mesh.L);
    std::vector<uint64_t> uvEdgeOrder;  // keys in first-insertion order, for a deterministic walk
    uvEdgeOrder.reserve(mesh.L);
    for (uint32_t p : accepted) {
        const uint32_t f = layout.polyFirstCorner[p], n = layout.polySize[p];
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t c = f + i, c2 = f + (i + 1) % n;
            DirectTopoHalfEdge& h = graph.halfEdges[c];
            h.poly = p;
            h.corner = c;
            h.fromNode = graph.cornerNode[c];
            h.toNode = graph.cornerNode[c2];
            const uint32_t va = graph.nodes[h.fromNode].vertex, vb = graph.nodes[h.toNode].vertex;
            auto it = meshEdgeOf.find(PairKey(va, vb));
            h.meshEdge = it == meshEdgeOf.end() ? -1 : it->second;
            h.seam = h.meshEdge >= 0 && uint32_t(h.meshEdge) < mesh.seams.size() && mesh.seams[h.meshEdge] ? 1 : 0;
            h.neighbourPoly = -1;
            auto [uvIt, fresh] = uvEdgeMap.try_emplace(PairKey(h.fromNode, h.toNode));
            if (fresh) uvEdgeOrder.push_back(uvIt->first);
            uvIt->second.push_back(c);
            vertexPairMap[PairKey(va, vb)].push_back(c);
        }
    }

    // Adjacency across manifold, unseamed, oppositely wound UV edges.
    std::unordered_map<uint32_t, std::vector<uint32_t>> adjacency;
    for (uint64_t key : uvEdgeOrder) {
        const std::vector<uint32_t>& list = uvEdgeMap[key];
        // One half-edge is a border of the UV layout; three or more have no unique neighbour.
        if (list.size() != 2) continue;
        DirectTopoHalfEdge& s = graph.halfEdges[list[0]];
        DirectTopoHalfEdge& q = graph.halfEdges[list[1]];
        const uint32_t va = graph.nodes[s.fromNode].vertex, vb = graph.nodes[s.toNode].vertex;
        // Counts the accepted polygons' half-edges on the mesh edge wherever they lie in UV, so an
        // edge used by three polygons links none of them, even if just two coincide in UV.
        if (vertexPairMap[PairKey(va, vb)].size() > 2) continue;
        if (s.seam || q.seam || s.poly == q.poly) continue;
        // Consistent winding runs a shared edge both ways: if s goes A to B, q must go B to A.
        // Equal directions mean one polygon is flipped over the other in UV.
        if (q.toNode != s.fromNode || q.fromNode != s.toNode) continue;
        s.neighbourPoly = int32_t(q.poly);
        q.neighbourPoly = int32_t(s.poly);
        adjacency[s.poly].push_back(q.poly);
        adjacency[q.poly].push_back(s.poly);
    }

    // Islands by breadth-first search; each island owns its nodes.
    std::vector<uint8_t> visited(mesh.P, 0);
    // Kept parallel to graph.nodes, so each node added below needs an entry here as well.
    std::vector<uint32_t> owner(graph.nodes.size(), kNoNode);
    for (uint32_t start : accepted) {
        if (visited[start]) continue;
        const uint32_t islandId = uint32_t(graph.islands.size());
        DirectTopoIsland island;
        std::deque<uint32_t> queue{start};
        visited[start] = 1;
        while (!queue.empty()) {
            const uint32_t p = queue.front();
            queue.pop_front();
            island.polys.push_back(p);
            auto it = adjacency.find(p);
            if (it == adjacency.end()) continue;
            for (uint32_t q : it->second)
                if (!visited[q]) {
                    visited[q] = 1;
                    queue.push_back(q);
                }
        }
        std::unordered_map<uint32_t, uint32_t> copyOf;
        std::vector<uint32_t> copiedNodes;
        for (uint32_t p : island.polys) {
            const uint32_t f = layout.polyFirstCorner[p], n = layout.polySize[p];
            for (uint32_t c = f; c < f + n; ++c) {
                const uint32_t w = graph.cornerNode[c];
                // Islands may still share nodes, since merging looked only at UV distance while
                // linking also respects seams. The first island keeps such a node and later ones
                // get copies. Two quads split by a seam but touching in UV have 6 nodes: the first
                // takes 4, the second claims 2 and copies 2, making 8.
                if (owner[w] == kNoNode) {
                    owner[w] = islandId;
                    island.nodes.push_back(w);
                } else if (owner[w] != islandId) {
                    auto [it, fresh] = copyOf.try_emplace(w, 0u);
                    if (fresh) {
                        // The copy keeps the merged position and pin but starts without corners,
                        // collecting just those of this island.
                        DirectTopoNode copy;
                        copy.vertex = graph.nodes[w].vertex;
                        copy.u = graph.nodes[w].u;
                        copy.v = graph.nodes[w].v;
                        copy.pinned = graph.nodes[w].pinned;
                        it->second = uint32_t(graph.nodes.size());
                        graph.nodes.push_back(std::move(copy));
                        owner.push_back(islandId);
                        island.nodes.push_back(it->second);
                        copiedNodes.push_back(w);
                    }
                    graph.nodes[it->second].corners.push_back(c);
                    graph.cornerNode[c] = it->second;
                }
            }
        }
        if (!copiedNodes.empty()) {
            for (uint32_t w : copiedNodes) {
                std::vector<uint32_t>& cs = graph.nodes[w].corners;
                // Works only after the corners were redirected: those whose cornerNode now names
                // the copy leave the original's list, so each corner is listed by exactly one
                // node.
                cs.erase(std::remove_if(cs.begin(), cs.end(), [&](uint32_t c) { return graph.cornerNode[c] != w; }),
                         cs.end());
            }
            for (uint32_t p : island.polys) {
                const uint32_t f = layout.polyFirstCorner[p], n = layout.polySize[p];
                for (uint32_t i = 0; i < n; ++i) {
                    // The half-edges were filled before the split and still name the original
                    // nodes. Refreshing this island is enough, because linked polygons always
                    // share an island and so the same copies.
                    graph.halfEdges[f + i].fromNode = graph.cornerNode[f + i];
                    graph.halfEdges[f + i].toNode = graph.cornerNode[f + (i + 1) % n];
                }
            }
        }
        graph.islands.push_back(std::move(island));
    }
    return !graph.islands.empty();
}

}  // namespace uv_ops
