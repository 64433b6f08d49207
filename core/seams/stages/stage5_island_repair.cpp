// Stage 5, proxy path: the islands the seam candidates cut out of the
// active polygons are evaluated and repaired until each is a topological
// disk: handles cut by a tree-cotree graph, extra boundary loops joined by
// the cheapest path, closed islands slit, and the rest detached.

#include <algorithm>
#include <cmath>

#include "core/seams/stages/high_island_eval.h"
#include "core/seams/stages/stage5_context.h"

namespace vadura_didaru {

namespace {

// The scratch arrays are sized for the full mesh once and cleared per island only where they were
// touched, so CutIslandHandles has to leave them zeroed for its next call.
class IslandRepair {
public:
    IslandRepair(const Stage5Context& ctx, std::vector<uint8_t>& mask) : c_(ctx), mask_(mask) {
        eval_.Init(c_.P, c_.E);
        stamp_.Init(c_.V);
        degree_.assign(c_.V, 0);
        anchor_.assign(c_.V, 0);
        tree_.assign(c_.E, 0);
        cut_.assign(c_.E, 0);
        verts_.reserve(4096);
        interior_.reserve(4096);
        queue_.reserve(1024);
    }

    // Groups the active polygons into islands across open edges, repairs them one by one and
    // starts over, since a repair can split an island. It stops after a sweep that changed
    // nothing, or after the third.
    IslandRepairCounts Run() {
        std::vector<int32_t> island(c_.P);
        std::vector<uint32_t> offsets, list, polys;
        list.reserve(c_.pre.active_poly_count);
        for (int sweep = 0; sweep < 3; ++sweep) {
            std::fill(island.begin(), island.end(), -1);
            // Island i owns list[offsets[i]] up to list[offsets[i + 1]], so islands of 5 and 3
            // polygons give offsets 0, 5, 8. The leading 0 makes the next id the size minus one.
            offsets.assign(1, 0u);
            list.clear();
            for (uint32_t s = 0; s < c_.P; ++s) {
                if (!c_.Active(s) || island[s] != -1) continue;
                const int32_t id = int32_t(offsets.size() - 1);
                island[s] = id;
                const size_t start = list.size();
                list.push_back(s);
                // The list doubles as the queue of the flood fill. It is read by index because
                // push_back may move its storage.
                for (size_t h = start; h < list.size(); ++h)
                    c_.ForPolyEdges(list[h], [&](uint32_t e) {
                        if (!Open(e)) return;
                        const uint32_t q = c_.Other(e, list[h]);
                        if (!c_.Active(q) || island[q] != -1) return;
                        island[q] = id;
                        list.push_back(q);
                    });
                offsets.push_back(uint32_t(list.size()));
            }
            changed_ = false;
            for (size_t i = 0; i + 1 < offsets.size(); ++i) {
                polys.assign(list.begin() + offsets[i], list.begin() + offsets[i + 1]);
                RepairIsland(polys);
            }
            if (!changed_) break;
        }
        return counts_;
    }

private:
    // The range test comes first, as it guards the mask lookup. Seams and barriers both separate
    // islands.
    bool Open(uint32_t e) const { return e < c_.E && mask_[e] == 0 && !c_.Barrier(e); }

    void RepairIsland(const std::vector<uint32_t>& polys) {
        // Each round evaluates the island, makes one kind of repair and evaluates again, because
        // the repair changes genus and loop count. A repair that marks nothing ends the loop at
        // once, and after ten rounds the island is left as it stands.
        for (int budget = 10;; --budget) {
            const HighIslandStats s = eval_.Evaluate(c_.mesh, c_.sel, c_.pre, polys, mask_);
            // Handles come first: the loops are joined only when no genus is left to cut.
            if (s.twice_genus > 0) {
                const uint32_t n = CutIslandHandles(polys);
                if (n == 0) return;
                // A handle cut goes into both counters, so the two must not be added up as
                // separate cuts.
                counts_.handle_cuts += n;
                counts_.post_pass_cuts += n;
            } else if (s.num_boundary_loops >= 2) {
                // Reads the corner arrays that the Evaluate call above filled, so the mask must
                // not change between the two.
                const uint32_t n = JoinIslandLoops(s.num_boundary_loops);
                if (n == 0) return;
                counts_.post_pass_cuts += n;
            } else if (s.num_boundary_loops == 1 && s.twice_genus == 0) {
                return;
            } else if (s.num_boundary_loops == 0 && s.twice_genus == 0) {
                if (!SlitClosedIsland(polys)) return;
                counts_.post_pass_cuts += 1;
            } else {
                // Reached with a negative genus and fewer than two loops, a result that none of
                // the repairs above applies to.
                if (DetachFirstPolygon(polys)) {
                    counts_.post_pass_cuts += 1;
                    changed_ = true;
                }
                return;
            }
            changed_ = true;
            if (budget == 1) return;
        }
    }

    // Edges outside a maximum-cost spanning tree of the island's polygons,
    // pruned of branches that end loose away from seams and borders.
    uint32_t CutIslandHandles(const std::vector<uint32_t>& polys) {
        const uint32_t n = uint32_t(polys.size());
        // Borrowed from the evaluator: holds a polygon's index within this island, with negative
        // values meaning outside. The entries are put back to -1 at the end.
        std::vector<int32_t>& local = eval_.poly_local;
        for (uint32_t i = 0; i < n; ++i)
            if (polys[i] < local.size()) local[polys[i]] = int32_t(i);
        auto inIsland = [&](uint32_t p) { return p < local.size() && local[p] >= 0; };
        stamp_.Next();
        verts_.clear();
        interior_.clear();
        for (uint32_t f : polys)
            c_.ForPolyEdges(f, [&](uint32_t e) {
                uint32_t a, b;
                c_.Ends(e, a, b);
                for (uint32_t v : {a, b})
                    if (v < c_.V && !stamp_.Has(v)) {
                        stamp_.Add(v);
                        verts_.push_back(v);
                    }
                if (mask_[e] || c_.Barrier(e)) {
                    // A cut that ends on a seam or barrier is joined to the border there, so such
                    // vertices count as firm ends and are not pruned.
                    for (uint32_t v : {a, b})
                        if (v < c_.V) anchor_[v] = 1;
                } else if (c_.Poly0(e) < c_.P && c_.Poly1(e) < c_.P && c_.Poly0(e) == f && inIsland(c_.Poly1(e))) {
                    interior_.push_back(e);
                    tree_[e] = cut_[e] = 0;
                }
            });
        struct Entry {
            float cost;
            uint32_t local, edge;
        };
        // Puts the costliest edge on top. The tree then crosses the expensive edges and leaves the
        // cheap ones to become cuts.
        auto less = [](const Entry& x, const Entry& y) { return x.cost < y.cost; };
        std::vector<uint8_t> visited(n, 0);
        std::vector<Entry> heap;
        auto pushEdges = [&](uint32_t f) {
            c_.ForPolyEdges(f, [&](uint32_t e) {
                if (!Open(e)) return;
                const uint32_t q = c_.Other(e, f);
                if (q >= c_.P || !inIsland(q) || visited[uint32_t(local[q])]) return;
                heap.push_back({c_.CutCost(e), uint32_t(local[q]), e});
                std::push_heap(heap.begin(), heap.end(), less);
            });
        };
        if (n > 0) {
            visited[0] = 1;
            pushEdges(polys[0]);
        }
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), less);
            const Entry top = heap.back();
            heap.pop_back();
            // A polygon may sit in the heap once per open edge to the tree; the first pop wins and
            // the rest are dropped.
            if (visited[top.local]) continue;
            visited[top.local] = 1;
            tree_[top.edge] = 1;
            pushEdges(polys[top.local]);
        }
        // What the tree does not cross is the cut graph. A closed torus of 4 by 4 quads has 32
        // edges and a tree of 15, which leaves 17 cuts on 16 vertices: two independent loops plus
        // branches for the pruning below to remove.
        for (uint32_t e : interior_)
            if (!tree_[e]) {
                cut_[e] = 1;
                uint32_t a, b;
                c_.Ends(e, a, b);
                for (uint32_t v : {a, b})
                    if (v < c_.V) ++degree_[v];
            }
        queue_.clear();
        for (uint32_t v : verts_)
            if (degree_[v] == 1 && !anchor_[v]) queue_.push_back(v);
        for (size_t h = 0; h < queue_.size(); ++h) {
            const uint32_t v = queue_[h];
            // Checked again because things may have changed since queuing: a lone edge queues both
            // its ends, and removing it from one side leaves the other with degree 0.
            if (degree_[v] != 1 || anchor_[v]) continue;
            uint32_t e = kNoId;
            c_.ForVertEdges(v, [&](uint32_t f) {
                if (e == kNoId && cut_[f]) e = f;
            });
            if (e == kNoId) continue;
            cut_[e] = 0;
            degree_[v] = 0;
            const uint32_t w = c_.OtherEnd(e, v);
            // Taking the edge away may turn its far end into the next loose end, so a branch is
            // eaten back until it meets a fork, a loop or an anchor.
            if (w < c_.V && degree_[w] != 0 && --degree_[w] == 1 && !anchor_[w]) queue_.push_back(w);
        }
        uint32_t count = 0;
        // Only now does the mask change. The edge flags are cleared in the same pass, the vertex
        // data and local indices right after it.
        for (uint32_t e : interior_) {
            if (cut_[e]) {
                mask_[e] = 1;
                ++count;
            }
            tree_[e] = cut_[e] = 0;
        }
        for (uint32_t v : verts_) degree_[v] = anchor_[v] = 0;
        for (uint32_t f : polys)
            if (f < local.size()) local[f] = -1;
        return count;
    }

    // The cheapest path over open edges from the boundary loop with the
    // fewest island vertices to any other loop, on the island's corner
    // structure as the last evaluation left it.
    uint32_t JoinIslandLoops(uint32_t loops) {
        CornerArrays& k = eval_.corners;
        if (k.start.empty() || k.parent.empty()) return 0;
        // One slot per corner. The search runs on the set roots among them, so most arrays below
        // are meaningful only at root indices.
        const uint32_t N = k.start.back();
        std::vector<uint32_t> vertex(N, kNoId), predEdge(N, kNoId), predNode(N, kNoId), offsets(size_t(N) + 1, 0u);
        std::vector<int32_t> label(N, -1);
        std::vector<float> distance(N, 3.4028235e38f);
        std::vector<uint32_t> loopCount(std::max(loops, 1u), 0u);
        // Corners in one set count as one node. The search thus follows the island as it is cut,
        // not the full mesh's vertices.
        auto root = [&](uint32_t q) { return vesk_uv::FindSetRoot(k.parent, q); };
        for (uint32_t q = 0; q < N; ++q) {
            const uint32_t r = root(q);
            if (vertex[r] == kNoId) vertex[r] = k.vertex[q];
            const int32_t L = k.loop[q];
            if (L < 0 || uint32_t(L) >= loopCount.size()) continue;
            const uint32_t nx = k.next[q], r2 = root(nx);
            if (vertex[r2] == kNoId) vertex[r2] = k.vertex[nx];
            // A boundary corner labels both ends of its edge. The first label stays, so a node
            // touched by two loops counts for one of them only.
            for (uint32_t x : {r, r2})
                if (label[x] == -1) {
                    label[x] = L;
                    ++loopCount[size_t(L)];
                }
        }
        // Visits an open inner edge once, from the corner with the lower index. It runs twice, to
        // count and then to fill, and both runs must see the same edges, so the mask may not
        // change in between.
        auto forEachLink = [&](auto&& add) {
            for (uint32_t q = 0; q < N; ++q) {
                const int32_t t = k.twin[q];
                if (t < 0 || uint32_t(t) < q) continue;
                const int32_t e = k.edge[q];
                if (e < 0 || !Open(uint32_t(e))) continue;
                const uint32_t x = root(q), y = root(k.next[q]);
                if (x != y) add(x, y, uint32_t(e));
            }
        };
        forEachLink([&](uint32_t x, uint32_t y, uint32_t) {
            ++offsets[x + 1];
            ++offsets[y + 1];
        });
        // Turns counts into start positions: three nodes with 2, 1 and 1 links hold 0, 2, 1, 1
        // before and 0, 2, 3, 4 after.
        for (uint32_t i = 0; i < N; ++i) offsets[i + 1] += offsets[i];
        std::vector<uint32_t> linkNode(offsets[N]), linkEdge(offsets[N]), fill(offsets.begin(), offsets.end() - 1);
        forEachLink([&](uint32_t x, uint32_t y, uint32_t e) {
            linkNode[fill[x]] = y;
            linkEdge[fill[x]++] = e;
            linkNode[fill[y]] = x;
            linkEdge[fill[y]++] = e;
        });
        int32_t S = 0;
        uint32_t fewest = 0;
        // Here 0 means that no loop has been chosen yet. On a tie the lower loop number stays.
        for (uint32_t L = 0; L < loops; ++L)
            if (loopCount[L] > 0 && (fewest == 0 || loopCount[L] < fewest)) {
                fewest = loopCount[L];
                S = int32_t(L);
            }
        using Item = std::pair<float, uint32_t>;
        auto greater = [](const Item& x, const Item& y) { return x.first > y.first; };
        std::vector<Item> heap;
        // The whole loop starts at distance 0, so the path may leave from whichever of its nodes
        // is best. A start node is its own predecessor, which ends the walk back.
        for (uint32_t r = 0; r < N; ++r)
            if (label[r] == S && root(r) == r) {
                distance[r] = 0.0f;
                predNode[r] = r;
                heap.emplace_back(0.0f, r);
            }
        std::make_heap(heap.begin(), heap.end(), greater);
        uint32_t target = kNoId;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), greater);
            const auto [d, v] = heap.back();
            heap.pop_back();
            // A cheaper entry for this node has been handled already.
            if (d > distance[v]) continue;
            // Nodes settle in order of distance, so the first one on another loop ends the search.
            if (label[v] != -1 && label[v] != S) {
                target = v;
                break;
            }
            for (uint32_t l = offsets[v]; l < offsets[v + 1]; ++l) {
                const uint32_t w = linkNode[l], e = linkEdge[l];
                if (label[w] == S) continue;
                float cost = c_.CutCost(e);
                const uint32_t p = predNode[v];
                if (c_.config.snapLoops && p != v && p < N) {
                    const uint32_t pa = vertex[p], pb = vertex[v], px = vertex[w];
                    if (pa < c_.V && pb < c_.V && px < c_.V && pa != pb && pb != px) {
                        const Vec3f d1 = Normalize(c_.Pos(pb) - c_.Pos(pa), Vec3f(0, 0, 1));
                        const Vec3f d2 = Normalize(c_.Pos(px) - c_.Pos(pb), Vec3f(0, 0, 1));
                        const float s = Dot(d1, d2);
                        // Going straight on is favoured: with s = 1 the factor is 0.5, with s just
                        // above 0.8 it is about 0.63, and a sharper turn pays 1.35. The price
                        // depends on how v was reached, so the path is cheapest for the
                        // predecessors kept, not strictly among all paths.
                        cost *= s > 0.8f ? 1.15f - 0.65f * s : 1.35f;
                    }
                }
                // The floor keeps edges without cost from making a step free.
                const float candidate = std::max(cost, 1e-7f) + d;
                if (distance[w] > candidate) {
                    distance[w] = candidate;
                    predEdge[w] = e;
                    predNode[w] = v;
                    heap.emplace_back(candidate, w);
                    std::push_heap(heap.begin(), heap.end(), greater);
                }
            }
        }
        if (target == kNoId) return 0;
        uint32_t marked = 0;
        uint32_t v = target;
        for (uint32_t steps = 0; steps <= N; ++steps) {
            const uint32_t e = predEdge[v];
            // Start nodes have no incoming edge, so the walk normally ends here; the step limit is
            // a second stop.
            if (e >= c_.E) break;
            if (mask_[e] == 0) {
                mask_[e] = 1;
                ++marked;
            }
            const uint32_t p = predNode[v];
            if (p == v || p >= N) break;
            v = p;
        }
        return marked;
    }

    // Opens a closed island with its cheapest edge and a short, straight
    // run of cheap edges on from it.
    bool SlitClosedIsland(const std::vector<uint32_t>& polys) {
        uint32_t start = kNoId;
        float best = 0.0f;
        for (uint32_t f : polys)
            c_.ForPolyEdges(f, [&](uint32_t e) {
                if (!Open(e)) return;
                if (start == kNoId || c_.CutCost(e) < best) {
                    start = e;
                    best = c_.CutCost(e);
                }
            });
        if (start == kNoId) return false;
        mask_[start] = 1;
        // An island of 100 polygons gets up to 10 edges beyond the first, one of 3 polygons gets
        // up to 2.
        const uint32_t budget = std::max<uint32_t>(2, uint32_t(std::floor(std::sqrt(double(polys.size())))));
        uint32_t p, cur;
        // The run grows from the second end of the first edge only; the first end stays where it
        // is.
        c_.Ends(start, p, cur);
        for (uint32_t walked = 0; walked < budget && cur < c_.V && p < c_.V; ++walked) {
            const Vec3f d = Normalize(c_.Pos(cur) - c_.Pos(p), Vec3f(0, 0, 1));
            uint32_t next = kNoId, far = kNoId;
            float bestScore = 0.0f;
            c_.ForVertEdges(cur, [&](uint32_t e) {
                // Open also rules out the edges this slit has just marked, so the walk cannot take
                // one twice.
                if (!Open(e) || !c_.ActiveEdge(e)) return;
                const uint32_t o = c_.OtherEnd(e, cur);
                if (o == p || o >= c_.V) return;
                const float along = std::max(Dot(d, Normalize(c_.Pos(o) - c_.Pos(cur), Vec3f(0, 0, 1))), 0.0f);
                // The weight runs from 0.7 straight ahead to 1.2 sideways or backwards. A straight
                // edge of cost 1 scores 0.7 and still beats a right-angled one of cost 0.61 with
                // 0.73.
                const float score = (1.2f - 0.5f * along) * c_.CutCost(e);
                if (next == kNoId || score < bestScore) {
                    next = e;
                    far = o;
                    bestScore = score;
                }
            });
            if (next == kNoId) break;
            mask_[next] = 1;
            p = cur;
            cur = far;
        }
        return true;
    }

    // Closes off the first polygon by marking its open edges. The island is not evaluated again in
    // this sweep; a following sweep regroups what remains. A single polygon has nothing to part
    // from.
    bool DetachFirstPolygon(const std::vector<uint32_t>& polys) {
        if (polys.size() <= 1) return false;
        bool any = false;
        c_.ForPolyEdges(polys[0], [&](uint32_t e) {
            if (!Open(e)) return;
            mask_[e] = 1;
            any = true;
        });
        return any;
    }

    const Stage5Context& c_;
    std::vector<uint8_t>& mask_;
    // Carries state between steps: the corner arrays of the last evaluation for joining loops, and
    // the local polygon indices for cutting handles.
    HighIslandEval eval_;
    StampSet stamp_;
    std::vector<int32_t> degree_;
    std::vector<uint8_t> anchor_, tree_, cut_;
    std::vector<uint32_t> verts_, interior_, queue_;
    IslandRepairCounts counts_;
    bool changed_ = false;
};

}  // namespace

// Changes the mask in place and returns what was added. Without polygons it returns zero counts.
IslandRepairCounts RepairIslands(const Stage5Context& ctx, std::vector<uint8_t>& seamMask) {
    if (seamMask.size() < ctx.E) seamMask.resize(ctx.E, 0);
    if (ctx.P == 0) return {};
    return IslandRepair(ctx, seamMask).Run();
}

}  // namespace vadura_didaru
