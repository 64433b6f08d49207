// Cylinder cutting: tube-like parts of the target polygons are cut off their
// flat caps and open along one seam from end to end, so that each tube wall
// unrolls into a rectangle. Runs on the UI thread; with unwrapAfter the
// unwrap and the rectify of the tube walls run as a background job.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <queue>
#include <unordered_map>
#include <vector>

#include "diag/crash_logger.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "ui/settings/app_settings.h"

using vesk_uv::diag::CrashLogger;

namespace {

// Double-precision vector for the geometry sums below; mesh positions are read as floats and
// widened here.
struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator-(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(const V3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Len(const V3& a) { return std::sqrt(Dot(a, a)); }

// Smoothness figures of one grown region. The coherence is the length of the area-weighted normal
// sum over the summed area: 1 for a flat cap, about 0.64 for half a round tube wall, and 0 for a
// full ring, whose normals cancel.
struct SmoothRegion {
    float coherence = 0.0f;
    float area = 0.0f;
    uint32_t count = 0;
};

// Stands for no polygon, no edge or no vertex. As the largest uint32_t it also fails range tests
// such as r >= P, so a result of otherPoly needs no separate check.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// One polygon or two on an edge, in the order the island's corners meet it.
struct EdgeFaces {
    // A third polygon on the same edge is not recorded here, although the use count kept beside
    // this table goes on rising.
    uint32_t first = kNone, second = kNone;
};

}  // namespace

void UVCanvas::CutCylindersAction(bool unwrapAfter) {
    if (IsEditBusy() || PackRunning() || !doc_.links.selection) return;
    SharedMesh& mesh = Mesh();
    if (mesh.P == 0 || mesh.V == 0) return;
    CommitProfileScope profile("CutCylinders");
    // Must come before the first write to mesh.seams, since the job started at the end captures no
    // undo step of its own.
    PushUndo(false);
    // Later steps write seams by edge index after testing against E alone, so the array has to
    // reach that length first.
    if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
    SelectionState& sel = *doc_.links.selection;
    const uint32_t P = mesh.P, E = mesh.E, L = mesh.L;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<uint32_t>& offsets = sel.poly_loop_offsets;
    // An index beyond the position array yields the origin instead of reading out of bounds.
    auto position = [&](uint32_t v) {
        return 3ull * v + 2 < pos.size() ? V3{pos[3ull * v], pos[3ull * v + 1], pos[3ull * v + 2]} : V3{};
    };
    // Gives the half-open corner range [b, e) of polygon p, cut off at L. False means that p has
    // no offsets or no corners, and b and e must then not be used.
    auto cornersOf = [&](uint32_t p, uint32_t& b, uint32_t& e) {
        if (p + 1 >= offsets.size()) return false;
        b = offsets[p];
        e = std::min(offsets[p + 1], L);
        return e > b;
    };

    // Step 1: targets, polygon geometry and the centre of the target.
    std::vector<uint8_t> target(P, 0);
    // With no polygon selected the whole mesh is the target.
    const bool anySelected = sel.selected_poly_count != 0;
    for (uint32_t p = 0; p < P; ++p)
        target[p] = anySelected ? (p < sel.poly_selected.size() && sel.poly_selected[p] ? 1 : 0) : 1;
    // Polygons that are too small or have under three corners keep these stand-by values: an
    // upward normal and a tiny positive area, so that later weighting and division still work.
    std::vector<V3> normal(P, V3{0, 1, 0});
    std::vector<double> area(P, 1e-8);
    std::vector<V3> centroid(P);
    // The box starts inside out, so lo.x <= hi.x afterwards tells whether any target polygon was
    // added to it.
    V3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    for (uint32_t p = 0; p < P; ++p) {
        uint32_t b, e;
        if (!cornersOf(p, b, e) || e - b < 3) continue;
        V3 c;
        for (uint32_t l = b; l < e; ++l) c = c + position(sel.loop_vert[l]);
        c = c * (1.0 / double(e - b));
        const V3 v0 = position(sel.loop_vert[b]);
        // The summed fan cross products point along the normal and are twice the area long. A unit
        // square gives two vectors of length 1, so len is 2 and the area 1. Summing vectors before
        // taking the length lets the reversed triangles of a concave polygon subtract correctly.
        V3 a;
        for (uint32_t l = b + 1; l + 1 < e; ++l)
            a = a + Cross(position(sel.loop_vert[l]) - v0, position(sel.loop_vert[l + 1]) - v0);
        const double len = Len(a);
        if (len > 1e-8) {
            normal[p] = a * (1.0 / len);
            area[p] = std::max(len / 2.0, 1e-8);
            centroid[p] = c;
        }
        if (!target[p]) continue;
        const V3& k = centroid[p];
        lo = {std::min(lo.x, k.x), std::min(lo.y, k.y), std::min(lo.z, k.z)};
        hi = {std::max(hi.x, k.x), std::max(hi.y, k.y), std::max(hi.z, k.z)};
    }
    // Middle of the box around the target's centroids; the cost function uses it to tell
    // inward-facing edges from outward-facing ones.
    const V3 C = lo.x <= hi.x ? (lo + hi) * 0.5 : V3{};

    auto edgeCorners = [&](uint32_t e) { return sel.GetEdgeLoops(e); };
    // The polygon across edge e from q. Borders, edges with more than two corners and edges that q
    // does not touch give kNone, so regions do not grow over them.
    auto otherPoly = [&](uint32_t e, uint32_t q) -> uint32_t {
        const auto ls = edgeCorners(e);
        if (ls.size() != 2) return kNone;
        const uint32_t a = sel.loop_poly[ls[0]], b = sel.loop_poly[ls[1]];
        return a == q ? b : b == q ? a : kNone;
    };

    // Step 2: smooth regions grown across gentle bends.
    std::vector<int32_t> region(P, -1);
    std::vector<SmoothRegion> regions;
    for (uint32_t seed = 0; seed < P; ++seed) {
        if (!target[seed] || region[seed] >= 0) continue;
        const int32_t id = int32_t(regions.size());
        // Serves as both queue and member list. It grows while it is walked, hence the loop by
        // index, and its final size is the region's polygon count.
        std::vector<uint32_t> work{seed};
        region[seed] = id;
        V3 sumN;
        double sumA = 0.0;
        for (size_t i = 0; i < work.size(); ++i) {
            const uint32_t q = work[i];
            sumN = sumN + normal[q] * area[q];
            sumA += area[q];
            uint32_t b, e;
            if (!cornersOf(q, b, e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                const uint32_t edge = sel.loop_edge[l];
                if (edge >= E || mesh.seams[edge]) continue;
                const uint32_t r = otherPoly(edge, q);
                if (r >= P || !target[r] || region[r] >= 0) continue;
                // Neighbours are compared with each other, not with the seed, so a region can
                // follow a bend all the way round. The limit is about 49 degrees: the walls of an
                // eight-sided tube (45 degrees, 0.71) join, those of a six-sided one (60 degrees,
                // 0.5) stay separate regions.
                if (Dot(normal[q], normal[r]) < 0.65) continue;
                // Marked when queued, not when visited, so that a polygon reached from two
                // neighbours enters the list once.
                region[r] = id;
                work.push_back(r);
            }
        }
        regions.push_back({float(Len(sumN) / std::max(sumA, 1e-8)), float(sumA), uint32_t(work.size())});
    }

    // Step 3: cap seams where a flat region meets a curved one.
    uint64_t capSeams = 0, longSeams = 0;
    for (uint32_t e = 0; e < E; ++e) {
        const auto ls = edgeCorners(e);
        if (ls.size() != 2) continue;
        const uint32_t a = sel.loop_poly[ls[0]], b = sel.loop_poly[ls[1]];
        if (a >= P || b >= P) continue;
        bool cut = false;
        // The outline of the target is cut whatever the angle, which keeps tubes from running on
        // into polygons outside it.
        if (target[a] != target[b]) {
            cut = true;
        } else if (target[a] && region[a] != region[b]) {
            const double d = Dot(normal[a], normal[b]);
            if (d < 0.65) {
                const float ca = regions[size_t(region[a])].coherence, cb = regions[size_t(region[b])].coherence;
                // A flat region against a curved one is cut at once, such as a cap (1.0) on a
                // round wall (near 0). Two flat ones need a bend beyond about 63 degrees: box
                // sides at 90 degrees are cut, while the six-sided tube's walls, at 0.5, stay
                // together and can still be found as one tube. Two strongly curved ones need about
                // 81 degrees.
                if ((ca >= 0.6f) != (cb >= 0.6f))
                    cut = true;
                else if (ca >= 0.48f || cb >= 0.48f)
                    cut = d < 0.45;
                else
                    cut = d < 0.15;
            }
        }
        // Seams that were already there are kept and not counted, so the reported figure covers
        // new cap seams alone.
        if (cut && !mesh.seams[e]) {
            mesh.seams[e] = 1;
            ++capSeams;
        }
    }

    // Step 4: islands from seams alone; tubes get their longitudinal seams.
    sel.RebuildUVIslands(mesh, true);
    // Polygons of every island treated as a tube or cut along a closed loop, collected for the job
    // to rectify.
    std::vector<uint32_t> tubeWalls;
    std::unordered_map<uint32_t, uint32_t> use;
    std::unordered_map<uint32_t, EdgeFaces> faces;
    auto seam = [&](uint32_t e) { return e < mesh.seams.size() && mesh.seams[e] != 0; };
    for (uint32_t island = 0; island < sel.island_polys.size(); ++island) {
        const std::vector<uint32_t>& polys = sel.GetIslandPolys(island);
        // Even a three-sided tube made of three quads is passed over by this limit.
        if (polys.size() <= 3) continue;
        if (std::none_of(polys.begin(), polys.end(), [&](uint32_t p) { return p < P && target[p]; })) continue;

        // 4a: edge tables in corner order.
        use.clear();
        faces.clear();
        // Edges in the order the corners meet them. Later steps walk this list instead of the hash
        // maps, whose order is unspecified, so the choice of loops and paths does not depend on
        // hashing.
        std::vector<uint32_t> edgeOrder;
        for (uint32_t p : polys) {
            uint32_t b, e;
            if (!cornersOf(p, b, e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                const uint32_t edge = sel.loop_edge[l];
                if (edge >= E) continue;
                // Counts corners within this island alone: 1 is a border, 2 an inner edge or a
                // seam with the island on both sides, more a non-manifold edge.
                uint32_t& n = use[edge];
                if (n == 0) {
                    faces[edge] = {p, kNone};
                    edgeOrder.push_back(edge);
                } else if (n == 1) {
                    faces[edge].second = p;
                }
                ++n;
            }
        }
        // Preference for hiding the seam: edges facing the target's centre are cheap, outward ones
        // dear. With a normal along x, facing the centre gives 1 - 0.35 = 0.65 and facing away
        // 1.35; normals towards +Y or +Z add a little. The result stays positive, which the
        // shortest-path search below relies on.
        auto cost = [&](uint32_t e) -> double {
            const int32_t* ev = &(*mesh.edges)[2ull * e];
            const V3 m = (position(uint32_t(ev[0])) + position(uint32_t(ev[1]))) * 0.5;
            V3 n{0, 1, 0};
            const auto it = faces.find(e);
            if (it != faces.end() && it->second.second != kNone && it->second.first < P && it->second.second < P) {
                const V3 s = normal[it->second.first] + normal[it->second.second];
                const double len = Len(s);
                if (len > 1e-8) n = s * (1.0 / len);
            }
            V3 d = C - m;
            const double dl = Len(d);
            d = dl > 1e-8 ? d * (1.0 / dl) : V3{0, 1, 0};
            return std::clamp(1.0 - 0.35 * Dot(n, d) + 0.1 * (n.y + n.z), 0.4, 1.6);
        };
        // At a quad-grid vertex with four edges, the one straight ahead is the one that shares no
        // polygon with the edge just walked. Edges without an entry count as sharing, so they are
        // not taken for a straight continuation.
        auto sharePoly = [&](uint32_t e1, uint32_t e2) {
            const auto a = faces.find(e1), b = faces.find(e2);
            if (a == faces.end() || b == faces.end()) return true;
            const uint32_t pa[2] = {a->second.first, a->second.second}, pb[2] = {b->second.first, b->second.second};
            for (uint32_t x : pa)
                for (uint32_t y : pb)
                    if (x != kNone && x == y) return true;
            return false;
        };
        auto hasEntry = [&](uint32_t e) { return faces.count(e) != 0; };

        // 4b: border edges.
        std::vector<uint32_t> border;
        // A seam inside the island counts as border too. In a tube that already has a seam from
        // end to end, that seam links both rims into one component, so step 4d finds a single loop
        // and does not cut it again.
        for (uint32_t e : edgeOrder)
            if (use[e] == 1 || seam(e)) border.push_back(e);

        // 4c: a closed island is cut along one closed loop.
        if (border.empty()) {
            // Without any border, as on a torus, there are no rims to connect. The search starts
            // at the first corner of the first polygon; if it finds no loop the island is left as
            // it is.
            uint32_t b, e;
            if (!cornersOf(polys.front(), b, e)) continue;
            const uint32_t v = sel.loop_vert[b];
            sel.EnsureShortestPathGraph(mesh);
            std::vector<uint32_t> loop;
            if (sel.path_solver.FindClosedLoop(v, mesh, sel, loop) && !loop.empty()) {
                for (uint32_t edge : loop)
                    if (edge < mesh.seams.size()) mesh.seams[edge] = 1;
                longSeams += loop.size();
                tubeWalls.insert(tubeWalls.end(), polys.begin(), polys.end());
            }
            continue;
        }

        // 4d: boundary loops as connected components of the border.
        std::unordered_map<uint32_t, std::vector<uint32_t>> adjacency;
        // Keeps the vertices in first-met order, which fixes the numbering of the loops and thus
        // which one is the start loop.
        std::vector<uint32_t> borderVerts;
        for (uint32_t e : border) {
            const uint32_t a = uint32_t((*mesh.edges)[2ull * e]), b = uint32_t((*mesh.edges)[2ull * e + 1]);
            for (uint32_t x : {a, b})
                if (!adjacency.count(x)) borderVerts.push_back(x);
            adjacency[a].push_back(b);
            adjacency[b].push_back(a);
        }
        std::unordered_map<uint32_t, bool> queued;
        std::vector<std::vector<uint32_t>> loops;
        for (uint32_t s : borderVerts) {
            if (queued[s]) continue;
            std::vector<uint32_t> component;
            std::deque<uint32_t> q{s};
            queued[s] = true;
            while (!q.empty()) {
                const uint32_t x = q.front();
                q.pop_front();
                component.push_back(x);
                for (uint32_t y : adjacency[x])
                    if (!queued[y]) {
                        queued[y] = true;
                        q.push_back(y);
                    }
            }
            // Drops a component of two vertices, which is a lone seam edge and not a rim.
            if (component.size() >= 3) loops.push_back(std::move(component));
        }
        // A single loop means a patch that already lies open, such as a disc; nothing has to be
        // joined.
        if (loops.size() < 2) continue;

        // 4e: a tube.
        tubeWalls.insert(tubeWalls.end(), polys.begin(), polys.end());

        // 4f: the walk graph over inner, uncut edges.
        std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> graph;
        for (uint32_t e : edgeOrder) {
            if (use[e] < 2 || seam(e)) continue;
            const uint32_t a = uint32_t((*mesh.edges)[2ull * e]), b = uint32_t((*mesh.edges)[2ull * e + 1]);
            graph[a].push_back({b, e});
            graph[b].push_back({a, e});
        }
        // Counts inner, uncut edges only: 4 within a regular quad grid, but usually 1 on the rim
        // of a tube.
        auto valence = [&](uint32_t v) {
            const auto it = graph.find(v);
            return it == graph.end() ? size_t{0} : it->second.size();
        };

        // 4g: connect the start loop to each further loop in turn.
        std::unordered_map<uint32_t, int32_t> loopOf;
        // Number 0 means part of the start set, a positive number a loop still to be reached, and
        // -1 an ordinary inner vertex.
        for (size_t k = 0; k < loops.size(); ++k)
            for (uint32_t v : loops[k]) loopOf[v] = int32_t(k);
        std::vector<uint32_t> startSet = loops[0];
        auto loopNumber = [&](uint32_t v) -> int32_t {
            const auto it = loopOf.find(v);
            return it == loopOf.end() ? -1 : it->second;
        };
        // Merges a reached loop and the path to it into the start set, so the next search may
        // branch off from any of them. In a T-piece with three rims, the second cut can start on
        // the first one. A vertex listed twice merely repeats work.
        auto joinStart = [&](int32_t reached, const std::vector<uint32_t>& path) {
            for (auto& [v, k] : loopOf)
                if (k == reached) k = 0;
            for (uint32_t v : loops[size_t(reached)]) startSet.push_back(v);
            for (uint32_t v : path) {
                loopOf[v] = 0;
                startSet.push_back(v);
            }
        };
        const uint32_t polyCount = uint32_t(polys.size());
        // Each round joins one more loop, so n loops take at most n - 1 rounds.
        for (size_t round = 0; round + 1 < loops.size(); ++round) {
            // Straight walks along quad-grid lines first.
            double bestScore = 1e300;
            std::vector<uint32_t> bestEdges, bestVerts;
            int32_t bestLoop = -1;
            for (uint32_t s : startSet) {
                const auto gs = graph.find(s);
                if (gs == graph.end()) continue;
                for (const auto& [n0, e0] : gs->second) {
                    if (seam(e0)) continue;
                    std::vector<uint32_t> verts{s, n0}, edges{e0};
                    double total = cost(e0);
                    uint32_t v = n0, prev = e0;
                    int32_t reached = -1;
                    // Follows the grid line until it meets another loop. Coming back to the start
                    // set, leaving the regular grid, finding no opposite edge, crossing its own
                    // track or growing too long ends the walk with reached still at -1, and the
                    // walk is discarded.
                    while (true) {
                        const int32_t k = loopNumber(v);
                        if (k > 0) {
                            reached = k;
                            break;
                        }
                        if (k == 0) break;
                        if (valence(v) != 4) break;
                        uint32_t nextV = kNone, nextE = kNone;
                        for (const auto& [w, e2] : graph[v]) {
                            if (e2 == prev || seam(e2) || !hasEntry(e2) || !hasEntry(prev) || sharePoly(e2, prev))
                                continue;
                            nextV = w;
                            nextE = e2;
                            break;
                        }
                        if (nextE == kNone) break;
                        if (std::find(verts.begin(), verts.end(), nextV) != verts.end()) break;
                        edges.push_back(nextE);
                        verts.push_back(nextV);
                        total += cost(nextE);
                        if (edges.size() - 1 >= size_t(polyCount) + 4) break;
                        prev = nextE;
                        v = nextV;
                    }
                    if (reached <= 0) continue;
                    // The mean cost per edge, not the total, so length does not count: twenty
                    // edges at 0.7 beat three at 0.9. On a tie the walk found first stays.
                    const double score = total / double(edges.size());
                    if (score < bestScore) {
                        bestScore = score;
                        bestEdges = edges;
                        bestVerts = verts;
                        bestLoop = reached;
                    }
                }
            }
            if (bestLoop > 0) {
                for (uint32_t e : bestEdges) mesh.seams[e] = 1;
                longSeams += bestEdges.size();
                joinStart(bestLoop, bestVerts);
                continue;
            }

            // Otherwise the cheapest path, with turns penalised and straight
            // quad-grid continuations favoured.
            std::unordered_map<uint32_t, double> dist;
            std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pred;  // vertex -> (from, edge)
            using Entry = std::pair<double, uint32_t>;
            std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
            // All start vertices enter at distance 0 and without a predecessor. Weights are not
            // negative, so none of them gains one later, and that absence is what ends the trace
            // back.
            for (uint32_t s : startSet) {
                dist[s] = 0.0;
                heap.push({0.0, s});
            }
            uint32_t reachedVertex = kNone;
            while (!heap.empty()) {
                const auto [d, v] = heap.top();
                heap.pop();
                // A vertex is pushed again when its distance improves; the older, longer entries
                // are skipped here.
                if (d > dist[v]) continue;
                // Entries leave the heap nearest first, so the first vertex of another loop ends
                // the search.
                if (loopNumber(v) > 0) {
                    reachedVertex = v;
                    break;
                }
                const auto pv = pred.find(v);
                const bool source = pv == pred.end();
                for (const auto& [w, e] : graph[v]) {
                    if (seam(e)) continue;
                    const V3 Pv = position(v), Pw = position(w);
                    // Unlike the straight walks, which weigh edges equally, this search includes
                    // the edge length.
                    double weight = cost(e) * Len(Pw - Pv);
                    if (!source) {
                        const uint32_t u = pv->second.first, p = pv->second.second;
                        V3 din = Pv - position(u), dout = Pw - Pv;
                        const double li = Len(din), lo2 = Len(dout);
                        din = li > 1e-8 ? din * (1.0 / li) : V3{0, 1, 0};
                        dout = lo2 > 1e-8 ? dout * (1.0 / lo2) : V3{0, 1, 0};
                        // The turn factor is 1 straight ahead, 2.5 at a right angle and 4 when
                        // doubling back. Together with the next factor, a straight grid step costs
                        // 0.35 times its weight and a right-angled turn 6.25 times. The first edge
                        // out of a start vertex has no direction to compare and keeps its plain
                        // weight.
                        const double turn = 1.0 + 1.5 * (1.0 - std::clamp(Dot(din, dout), -1.0, 1.0));
                        const bool straight =
                            e != p && hasEntry(e) && hasEntry(p) && !sharePoly(e, p) && valence(v) == 4;
                        weight *= turn * (straight ? 0.35 : 2.5);
                    }
                    const double nd = d + weight;
                    const auto dw = dist.find(w);
                    if (dw == dist.end() || nd < dw->second) {
                        dist[w] = nd;
                        pred[w] = {v, e};
                        heap.push({nd, w});
                    }
                }
            }
            // No further loop can be reached, so the remaining rounds are dropped. Seams from
            // earlier rounds stay, and the island remains among the tube walls.
            if (reachedVertex == kNone) break;
            const int32_t reached = loopNumber(reachedVertex);
            std::vector<uint32_t> path{reachedVertex};
            // Walks back from the reached rim to the start set, marking each edge on the way; path
            // ends up holding both end vertices.
            for (uint32_t v = reachedVertex;;) {
                const auto it = pred.find(v);
                if (it == pred.end()) break;
                if (it->second.second < mesh.seams.size()) {
                    mesh.seams[it->second.second] = 1;
                    ++longSeams;
                }
                v = it->second.first;
                path.push_back(v);
            }
            joinStart(reached, path);
        }
    }

    // Step 5: refresh.
    sel.RebuildUVIslands(mesh, unwrapAfter);
    // Without a job the selection is cleared; otherwise it has to survive, because the job's scope
    // is read from it below.
    if (!unwrapAfter) sel.DeselectAll();
    if (doc_.links.viewport3d) {
        doc_.links.viewport3d->UpdateSeamsOnly(mesh);
        doc_.links.viewport3d->UpdateSelectionVisuals();
    }
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateBordersVisuals();
    SyncSelectionTo3D();

    // Step 6a: the unwrap and rectify job; the command's undo step covers
    // the seams and the unwrap together.
    if (unwrapAfter) {
        const uint64_t selected = sel.selected_poly_count;
        AsyncComputeJob job;
        job.kind = AsyncJobKind::Unwrap;
        // Limited to the selection only when that is a real part of the mesh; none or all selected
        // means the whole mesh.
        job.selected_only = selected > 0 && selected < mesh.P;
        job.label = "Unwrapping & Rectifying Cylinders...";
        job.capture_undo = false;
        job.notify_bridge = true;
        job.bridge_action = PLYRA_ACTION_CUT_SEAMS;
        job.constraints = doc_.constraints;
        job.slim_params = JobSlimParams(*this, JobSlimOverrides::Unwrap);
        job.iterations = 25;
        job.bleed = BleedConfig(*this);
        job.rectify_polys = std::move(tubeWalls);
        job.rectify_slim_iterations = doc_.links.settings ? doc_.links.settings->rectify_slim_iterations : 18;
        job.rectify_keep_constraints = doc_.links.settings ? doc_.links.settings->rectify_keep_constraints : false;
        char text[128];
        std::snprintf(text, sizeof text,
                      "Cut Cylinders: %zu cap seams, %zu longitudinal seams (Tube Walls Unwrapped & Rectified)",
                      size_t(capSeams), size_t(longSeams));
        job.message = text;
        // A job that is refused falls through to step 6b, and its message is dropped with it. The
        // locked layouts have to be handed over before the launch, which moves the job away.
        if (PrepareAsyncComputeJob(job)) {
            HandLockedLayoutsToJob(job);
            LaunchPreparedAsyncComputeJob(std::move(job));
            return;
        }
    }

    // Step 6b: seams only (or a refused job).
    NotifyBridgeActionCommitted(PLYRA_ACTION_CUT_SEAMS);
    CrashLogger::RecordBreadcrumb("TOOL", "SeamCut committed (islands=%zu)", sel.island_polys.size());
    CrashLogger::SetLastOperation("CutSeams");
    SetStatus("Cut Cylinders: %zu cap seams, %zu longitudinal seams marked", size_t(capSeams), size_t(longSeams));
}
