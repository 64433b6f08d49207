/*
 * Straightens the seams between polygon charts by moving polygons from one chart to its neighbour.
 * Run flags the edges whose two polygons lie in different charts, ExtractChain walks them into
 * chains between anchored vertices, and CutChain hands these on in pieces of limited length. For
 * each piece StraightenSeamPiece gathers a corridor around it, searches a cheaper path between the
 * same two end vertices and, if the corridor splits into two sides along that path, rewrites the
 * chart ids. Flags and valences are shared by these steps, so an accepted piece updates them
 * before the next one is read.
 */
#include "core/seams/stages/high_poly_straighten.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/seams/stages/full_mesh_access.h"
#include "core/seams/geometry/turn_cost.h"

namespace vadura_didaru {

namespace {

// Tested before each ring is grown, not per vertex, so the last ring may carry a corridor past
// this count.
constexpr uint32_t kMaxCorridorVerts = 8191;

// The working state of one straightening call, reused for every piece.
struct StraightenScratch {
    std::vector<uint8_t> anchor, seam_flag;
    std::vector<int32_t> seam_valence, quad_valence;
    StampSet vertex_stamp, polygon_stamp, piece_edge_stamp, new_path_stamp;
    // Both are stale outside the current piece: depth holds only for vertices in vertex_stamp,
    // side only for polygons in polygon_stamp. Test the stamp before reading either.
    std::vector<uint8_t> depth, side;
    // Index of an edge in corridor_edges, or -1. Between pieces the whole array is -1, which
    // Release restores.
    std::vector<int32_t> edge_local;
    std::vector<uint32_t> corridor_vertices, corridor_polygons, corridor_edges, side_a, side_b, new_path_edges;
    std::vector<float> distance;
    std::vector<int32_t> predecessor;
    uint32_t accepted = 0;
};

class Straightener : FullMeshAccess {
public:
    Straightener(const SharedMesh& mesh, const SelectionState& sel, const PrecomputedHighMesh& pre,
                 const std::vector<uint8_t>& diagonal, const std::vector<uint8_t>& fixed, const AutoSeamConfig& config,
                 bool wide, std::vector<int32_t>& chart, const std::vector<uint8_t>* component)
        : FullMeshAccess(mesh, sel, pre), diag_(diagonal), fixed_(fixed), config_(config), chart_(chart),
          component_(component) {
        s_ = std::isfinite(config.straightness) ? std::clamp(config.straightness, 0.0f, 1.0f) : 0.0f;
        // The wide corridor weighs turns more strongly, up to a cap: a straightness of 0.5 becomes
        // 0.75, while 1 becomes 1.45 and not 1.5.
        sTurn_ = wide ? std::min(1.5f * s_, 1.45f) : s_;
        window_ = wide ? 64 : 56;
        radius_ = wide ? 8 : 4;
        splitLimit_ = wide ? 128 : 112;
        mel_ = pre.mean_edge_length;
    }

    uint32_t Run() {
        StraightenScratch& k = k_;
        k.anchor.assign(V, 0);
        k.seam_flag.assign(E, 0);
        k.seam_valence.assign(V, 0);
        k.quad_valence.assign(V, 0);
        k.vertex_stamp.Init(V);
        k.polygon_stamp.Init(P);
        k.piece_edge_stamp.Init(E);
        k.new_path_stamp.Init(E);
        k.depth.assign(V, 0);
        k.side.assign(P, 0);
        k.edge_local.assign(E, -1);
        // Diagonals are left out, so a vertex in a regular quad grid still counts four edges after
        // its quads are split into triangles. LoopContinuation relies on this count.
        for (uint32_t e = 0; e < E; ++e) {
            if (!ActiveEdge(e) || Diagonal(e)) continue;
            uint32_t a, b;
            Ends(e, a, b);
            for (uint32_t v : {a, b})
                if (v < V) ++k.quad_valence[v];
        }
        std::vector<uint8_t> visited(E, 0);
        std::vector<uint32_t> seamList, chainEdges, chainVerts;
        // The second pass rebuilds flags, valences and anchors from the charts the first one
        // changed, and shifts the piece borders by half a window. A vertex that was a fixed piece
        // end in the first pass can then move.
        for (int pass = 0; pass < 2; ++pass) {
            std::fill(k.seam_flag.begin(), k.seam_flag.end(), 0);
            std::fill(k.seam_valence.begin(), k.seam_valence.end(), 0);
            std::fill(visited.begin(), visited.end(), 0);
            seamList.clear();
            for (uint32_t v = 0; v < V; ++v)
                k.anchor[v] = Constrained(v) || At(fixed_, v, uint8_t(0)) != 0;
            for (uint32_t e = 0; e < E; ++e) {
                if (!ActiveEdge(e)) continue;
                uint32_t a, b;
                Ends(e, a, b);
                if (Barrier(e)) {
                    for (uint32_t v : {a, b})
                        if (v < V) k.anchor[v] = 1;
                } else if (Poly0(e) < P && Poly1(e) < P && ChartOf(Poly0(e)) != ChartOf(Poly1(e))) {
                    k.seam_flag[e] = 1;
                    seamList.push_back(e);
                    for (uint32_t v : {a, b})
                        if (v < V) ++k.seam_valence[v];
                }
            }
            for (uint32_t e : seamList) {
                uint32_t a, b;
                Ends(e, a, b);
                // A seam valence other than 2 is a junction or a loose end. Anchoring it keeps
                // chains from running through it and keeps new paths off it.
                for (uint32_t v : {a, b})
                    if (v < V && k.seam_valence[v] != 2) k.anchor[v] = 1;
            }
            const uint32_t h = pass == 1 ? window_ / 2 : 0;
            for (uint32_t e : seamList) {
                // seamList is a snapshot from before any piece was moved, so an edge in it may
                // have lost its flag since.
                if (!k.seam_flag[e] || visited[e]) continue;
                if (!ExtractChain(e, visited, chainEdges, chainVerts)) continue;
                CutChain(chainEdges, chainVerts, pass, h);
            }
        }
        return k.accepted;
    }

private:
    bool Diagonal(uint32_t e) const { return At(diag_, e, uint8_t(0)) != 0; }
    int32_t ChartOf(uint32_t p) const { return p < chart_.size() ? chart_[p] : -1; }
    bool Anchor(uint32_t v) const { return v < V && k_.anchor[v]; }
    bool Flagged(uint32_t e) const { return e < E && k_.seam_flag[e]; }

    // First edge at v (vertex-edge order) that `ok` accepts, or kNoId.
    template <typename Ok>
    uint32_t FirstEdgeAt(uint32_t v, Ok&& ok) const {
        // ForVertEdges cannot stop early, so the test on `found` keeps the first hit and spares
        // the later edges the call to `ok`.
        uint32_t found = kNoId;
        ForVertEdges(v, [&](uint32_t f) {
            if (found == kNoId && ok(f)) found = f;
        });
        return found;
    }

    bool ExtractChain(uint32_t e, std::vector<uint8_t>& visited, std::vector<uint32_t>& edges,
                      std::vector<uint32_t>& verts) const {
        uint32_t u0, u1;
        Ends(e, u0, u1);
        if (u0 >= V || u1 >= V) return false;
        uint32_t curV = u0, curE = e;
        // Walks backwards from u0 to the chain's start: an anchor, a loose end or, on a closed
        // loop without anchors, the point where the walk meets e again. Nothing is marked visited
        // here, because the forward walk below must take the same edges again. The step count
        // bounds the loop.
        if (!Anchor(u0)) {
            for (uint32_t steps = 0; steps != E;) {
                const uint32_t c = FirstEdgeAt(curV, [&](uint32_t f) { return f != curE && Flagged(f) && !visited[f]; });
                if (c == kNoId || c >= E || c == e) break;
                ++steps;
                curE = c;
                curV = OtherEnd(c, curV);
                if (curV >= V || Anchor(curV)) break;
            }
        }
        if (curV >= V) return false;
        const uint32_t start = curV;
        visited[curE] = 1;
        edges.assign(1, curE);
        verts.assign({start, OtherEnd(curE, start)});
        // Collects the chain forwards until an anchor, a dead end or the start vertex. A closed
        // chain therefore ends with its first vertex repeated, which is how CutChain recognises
        // it.
        while (verts.back() < V && !Anchor(verts.back()) && verts.back() != start) {
            const uint32_t last = verts.back();
            const uint32_t c = FirstEdgeAt(last, [&](uint32_t f) { return Flagged(f) && !visited[f]; });
            if (c == kNoId || c >= E) break;
            visited[c] = 1;
            edges.push_back(c);
            verts.push_back(OtherEnd(c, last));
        }
        return true;
    }

    void Piece(const std::vector<uint32_t>& edges, const std::vector<uint32_t>& verts, uint32_t i, uint32_t j,
               uint32_t prev, uint32_t next) {
        pieceEdges_.assign(edges.begin() + i, edges.begin() + j);
        pieceVerts_.assign(verts.begin() + i, verts.begin() + j + 1);
        StraightenSeamPiece(pieceEdges_, pieceVerts_, prev, next);
    }

    void CutChain(std::vector<uint32_t>& edges, std::vector<uint32_t>& verts, int pass, uint32_t h) {
        const uint32_t n = uint32_t(edges.size());
        if (n <= 2 || verts.size() != size_t(n) + 1) return;
        const bool closed = verts.back() == verts.front();
        if (closed && n <= 5) return;
        // A closed loop has no two distinct ends to search between, so it is halved. The second
        // pass first turns it by a quarter: with 40 edges the cuts lie at 0 and 20, then at 10 and
        // 30 of the chain as walked.
        if (closed && n <= splitLimit_) {
            if (pass == 1 && n >= 8) {
                const uint32_t r = n / 4;
                std::rotate(edges.begin(), edges.begin() + r, edges.end());
                verts.pop_back();
                std::rotate(verts.begin(), verts.begin() + r, verts.end());
                verts.push_back(verts.front());
            }
            const uint32_t k = n / 2;
            Piece(edges, verts, 0, k, edges[n - 1], edges[k]);
            // The first half may just have moved, so its old edges no longer tell how the seam
            // enters this half; no neighbours are passed.
            Piece(edges, verts, k, n, kNoId, kNoId);
            return;
        }
        if (!closed && n <= window_) {
            Piece(edges, verts, 0, n, kNoId, kNoId);
            return;
        }
        uint32_t s = 0;
        // In the second pass a half window comes first, which shifts all later borders. With a
        // window of 56 and 117 edges, the first pass cuts 0-56 and 56-117, the second 0-28, 28-84
        // and 84-117.
        if (h > 0) {
            Piece(edges, verts, 0, h, kNoId, edges[h]);
            s = h;
        }
        while (s < n) {
            uint32_t end = s + window_;
            // A rest of five edges or fewer joins the last window instead of forming a tiny piece.
            // In the 117-edge case the window would end at 112, so it is stretched by 5.
            if (end >= n || n - end <= 5) end = n;
            // The previous piece may have been rerouted. Its last edge counts as a neighbour only
            // while it is still a seam; otherwise the bend at this end is left unpriced.
            const uint32_t prev = s > 0 && Flagged(edges[s - 1]) ? edges[s - 1] : kNoId;
            const uint32_t next = end < n && Flagged(edges[end]) ? edges[end] : kNoId;
            Piece(edges, verts, s, end, prev, next);
            s = end;
        }
    }

    float Turn(uint32_t x, uint32_t y, uint32_t z, uint32_t e, uint32_t f, bool* reversal) const {
        return TangentGeodesicTurnCost(Pos(x), Pos(y), Pos(z), VertexNormal(y), mel_, sTurn_, Feature(e), Feature(f),
                                       reversal);
    }

    bool SharePolygon(uint32_t e, uint32_t f) const {
        const uint32_t a = Poly0(e), b = Poly1(e), c = Poly0(f), d = Poly1(f);
        return (a < P && (a == c || a == d)) || (b < P && (b == c || b == d));
    }

    // Running straight through a regular quad vertex continues an edge loop.
    bool LoopContinuation(uint32_t v, uint32_t e, uint32_t f) const {
        // At a vertex with four non-diagonal edges, two edges without a common polygon lie
        // opposite each other, so the path goes straight on along the edge loop.
        return config_.snapLoops && loopAllowed_ && v < V && k_.quad_valence[v] == 4 && !Diagonal(e) && !Diagonal(f) &&
               !SharePolygon(e, f);
    }

    // Every exit taken after corridor edges were numbered must come through here. A leftover index
    // would make the next piece skip that edge and read a wrong slot in its own distance table.
    void Release() {
        for (uint32_t f : k_.corridor_edges) k_.edge_local[f] = -1;
        k_.corridor_edges.clear();
    }

    void StraightenSeamPiece(const std::vector<uint32_t>& pe, const std::vector<uint32_t>& pv, uint32_t prev,
                             uint32_t next) {
        StraightenScratch& k = k_;
        const uint32_t n = uint32_t(pe.size());
        if (n <= 2 || pv.size() != size_t(n) + 1) return;
        const uint32_t a = pv.front(), b = pv.back();
        if (a >= V || b >= V || a == b) return;
        const uint32_t p0 = Poly0(pe[0]), p1 = Poly1(pe[0]);
        if (p0 >= P || p1 >= P) return;
        // The two charts on either side of the first edge. Polygons of other charts stay out of
        // the corridor, so only A and B can trade polygons.
        const int32_t A = ChartOf(p0), B = ChartOf(p1);
        if (A < 0 || B < 0 || A == B) return;
        loopAllowed_ = true;
        if (component_) {
            const uint32_t shell = At(pre.poly_shell, p0, kNoId);
            // A missing shell id, or one that is negative as a signed number, uses entry 0 of the
            // mask. A set entry turns off the edge-loop discount for this piece.
            const uint32_t piece = shell == kNoId || int32_t(shell) < 0 ? 0u : shell;
            if (piece < component_->size() && (*component_)[piece]) loopAllowed_ = false;
        }
        if (prev >= E) prev = kNoId;
        if (next >= E) next = kNoId;

        // Cost of the current piece, with the bends into its neighbours.
        float cOld = 0.0f;
        for (uint32_t i = 0; i < n; ++i) cOld += CutCost(pe[i]);
        for (uint32_t i = 1; i < n; ++i) {
            float t = Turn(pv[i - 1], pv[i], pv[i + 1], pe[i - 1], pe[i], nullptr);
            if (LoopContinuation(pv[i], pe[i - 1], pe[i])) t -= 0.32f * s_ * CutCost(pe[i]);
            cOld += t;
        }
        // The bends into the neighbouring seam edges belong to the price on both sides of the
        // comparison. Without them a path could look cheaper while meeting the rest of the seam at
        // a sharp kink.
        if (prev != kNoId) cOld += Turn(OtherEnd(prev, a), a, pv[1], prev, pe[0], nullptr);
        if (next != kNoId) cOld += Turn(pv[n - 1], b, OtherEnd(next, b), pe[n - 1], next, nullptr);
        Vec3f sum;
        for (uint32_t e : pe)
            for (uint32_t q : {Poly0(e), Poly1(e)})
                if (q < P) sum += SmoothNormal(q);
        // Normals that cancel out give no common direction to test the corridor against, so such a
        // piece stays as it is.
        if (Dot(sum, sum) < 1e-12f) return;
        const Vec3f N = Normalize(sum, Vec3f(0, 0, 1));

        // Corridor vertices, ring by ring.
        k.vertex_stamp.Next();
        k.polygon_stamp.Next();
        k.piece_edge_stamp.Next();
        k.corridor_vertices.clear();
        k.corridor_polygons.clear();
        k.corridor_edges.clear();
        for (uint32_t e : pe) k.piece_edge_stamp.Add(e);
        auto inChart = [&](uint32_t q) { return q < P && (ChartOf(q) == A || ChartOf(q) == B); };
        for (uint32_t v : pv)
            if (v < V && !k.vertex_stamp.Has(v)) {
                k.vertex_stamp.Add(v);
                k.depth[v] = 0;
                k.corridor_vertices.push_back(v);
            }
        size_t ringStart = 0;
        for (uint32_t r = 0; radius_ > 0;) {
            if (k.corridor_vertices.size() > kMaxCorridorVerts) break;
            const size_t ringEnd = k.corridor_vertices.size();
            for (size_t i = ringStart; i < ringEnd; ++i) {
                const uint32_t v = k.corridor_vertices[i];
                // All piece vertices grow the first ring. Later rings grow only from vertices that
                // are neither anchored nor on a seam, so the corridor does not spread past another
                // seam.
                if (!(v == a || v == b || r == 0 || (!k.anchor[v] && k.seam_valence[v] == 0))) continue;
                ForVertEdges(v, [&](uint32_t f) {
                    if (Barrier(f) || (Flagged(f) && !k.piece_edge_stamp.Has(f))) return;
                    const uint32_t w = OtherEnd(f, v);
                    if (w >= V || k.vertex_stamp.Has(w)) return;
                    // For unit normals this keeps directions within about 75 degrees of the mean,
                    // so the corridor does not wrap around to the far side of a thin part. The
                    // negated form also rejects NaN.
                    if (!(Dot(N, VertexNormal(w)) > 0.25f)) return;
                    if (!inChart(Poly0(f)) || !inChart(Poly1(f))) return;
                    k.vertex_stamp.Add(w);
                    k.depth[w] = uint8_t(r + 1);
                    k.corridor_vertices.push_back(w);
                });
            }
            if (k.corridor_vertices.size() == ringEnd) break;
            ringStart = ringEnd;
            if (++r >= radius_) break;
        }

        // Corridor polygons.
        for (uint32_t v : k.corridor_vertices) {
            // Vertices of the outermost ring bring in no polygons of their own, since those could
            // reach beyond the vertices gathered above.
            if (k.depth[v] >= radius_) continue;
            ForVertPolys(v, [&](uint32_t q) {
                if (!Active(q) || k.polygon_stamp.Has(q) || !inChart(q) || !(Dot(N, SmoothNormal(q)) > 0.25f)) return;
                k.polygon_stamp.Add(q);
                k.side[q] = 0;
                k.corridor_polygons.push_back(q);
            });
        }
        if (k.corridor_polygons.size() <= 3) return;

        // Corridor edges: inside the corridor, off other seams and anchors.
        auto endOk = [&](uint32_t u) {
            // A path may touch a seam only at the piece's own vertices, which have depth 0;
            // elsewhere it would pinch against another seam. The ends a and b are allowed even
            // when anchored. Depth means something only for stamped vertices, so the caller tests
            // the stamps first.
            return u == a || u == b || (!k.anchor[u] && (k.seam_valence[u] == 0 || k.depth[u] == 0));
        };
        for (uint32_t q : k.corridor_polygons)
            ForPolyEdges(q, [&](uint32_t f) {
                // An inner edge is offered by both of its polygons; the index set on the first
                // visit filters out the second.
                if (k.edge_local[f] != -1 || Barrier(f)) return;
                if (Flagged(f) && !k.piece_edge_stamp.Has(f)) return;
                const uint32_t f0 = Poly0(f), f1 = Poly1(f);
                // With both polygons in the corridor, a path never runs along its rim, and each
                // edge on it has a side to the left and to the right.
                if (f0 >= P || f1 >= P || !k.polygon_stamp.Has(f0) || !k.polygon_stamp.Has(f1)) return;
                uint32_t x, y;
                Ends(f, x, y);
                if (x >= V || y >= V || !k.vertex_stamp.Has(x) || !k.vertex_stamp.Has(y)) return;
                if (!endOk(x) || !endOk(y)) return;
                k.edge_local[f] = int32_t(k.corridor_edges.size());
                k.corridor_edges.push_back(f);
            });
        if (k.corridor_edges.size() <= 2) return Release();

        // Side seeds: corridor polygons next to the rest of their chart, or
        // the deepest polygon of a chart that has none.
        k.side_a.clear();
        k.side_b.clear();
        uint32_t cA = kNoId, cB = kNoId;
        uint32_t dA = 0, dB = 0;
        for (uint32_t q : k.corridor_polygons) {
            uint32_t d = 0;
            uint32_t first, end;
            if (Corners(q, first, end))
                for (uint32_t l = first; l < end; ++l) {
                    const uint32_t v = CornerVert(l);
                    if (v < V && k.vertex_stamp.Has(v)) d = std::max<uint32_t>(d, k.depth[v]);
                }
            bool seeded = false;
            ForPolyEdges(q, [&](uint32_t f) {
                if (seeded || Barrier(f)) return;
                const uint32_t r = Other(f, q);
                // A polygon that touches its own chart outside the corridor has to keep that
                // chart. If it changed, a new seam would appear on the corridor's rim, away from
                // the path.
                if (r >= P || k.polygon_stamp.Has(r) || ChartOf(r) != ChartOf(q)) return;
                seeded = true;
                if (ChartOf(q) == A) {
                    k.side[q] = 1;
                    k.side_a.push_back(q);
                } else {
                    k.side[q] = 2;
                    k.side_b.push_back(q);
                }
            });
            if (seeded) continue;
            // Unseeded polygons compete by their deepest corner, so the fallback seed lies as far
            // from the old seam as possible. On equal depth the later polygon wins.
            if (ChartOf(q) == A && d >= dA) {
                cA = q;
                dA = d;
            } else if (ChartOf(q) == B && d >= dB) {
                cB = q;
                dB = d;
            }
        }
        if (k.side_a.empty() && cA != kNoId) {
            k.side[cA] = 1;
            k.side_a.push_back(cA);
        }
        if (k.side_b.empty() && cB != kNoId) {
            k.side[cB] = 2;
            k.side_b.push_back(cB);
        }
        if (k.side_a.empty() || k.side_b.empty()) return Release();

        // Shortest path over directed corridor edges; a state knows the edge
        // it arrived by, which prices the turn at the next vertex.
        const uint32_t states = 2 * uint32_t(k.corridor_edges.size());
        k.distance.assign(states, FLT_MAX);
        k.predecessor.assign(states, -1);
        // Lower bound for the cost of one step, so that an edge costing nothing still makes the
        // path longer. A mean edge length of 0.01 gives about 1e-8.
        const float m = std::max(mel_ * 1e-6f, 1e-24f);
        float best = FLT_MAX;
        int32_t bestState = -1;
        using Item = std::pair<float, uint32_t>;
        auto greater = [](const Item& x, const Item& y) { return x.first > y.first; };
        heap_.clear();
        auto stateOf = [&](uint32_t f, uint32_t from) {
            uint32_t x, y;
            Ends(f, x, y);
            return 2 * uint32_t(k.edge_local[f]) + (x == from ? 0u : 1u);
        };
        auto fromTo = [&](uint32_t st, uint32_t& x, uint32_t& y) {
            Ends(k.corridor_edges[st / 2], x, y);
            if (st & 1) std::swap(x, y);
        };
        auto push = [&](float cost, uint32_t st) {
            heap_.emplace_back(cost, st);
            std::push_heap(heap_.begin(), heap_.end(), greater);
        };
        const uint32_t prevFar = prev != kNoId ? OtherEnd(prev, a) : kNoId;
        const uint32_t nextFar = next != kNoId ? OtherEnd(next, b) : kNoId;
        ForVertEdges(a, [&](uint32_t f) {
            if (k.edge_local[f] < 0) return;
            const uint32_t w = OtherEnd(f, a);
            float c = CutCost(f);
            if (prev != kNoId) {
                // The path must not run straight back over the previous seam edge. A turn reported
                // as a reversal is accepted only onto an edge with a feature value of at least
                // 0.7.
                if (w == prevFar) return;
                bool reversal = false;
                const float t = Turn(prevFar, a, w, prev, f, &reversal);
                if (reversal && Feature(f) < 0.7f) return;
                c += t;
            }
            const float key = std::max(c, m);
            const uint32_t st = stateOf(f, a);
            if (key < k.distance[st]) {
                k.distance[st] = key;
                push(key, st);
            }
        });
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), greater);
            // Plain names, not a structured binding: the lambda below uses
            // them, and clang 14 cannot capture a binding.
            const float c = heap_.back().first;
            const uint32_t st = heap_.back().second;
            heap_.pop_back();
            // The heap has no decrease-key: an improved state is pushed again, and its older,
            // dearer entry is dropped here.
            if (c > k.distance[st] + 0.25f * m) continue;
            if (c >= best) break;
            const uint32_t e = k.corridor_edges[st / 2];
            uint32_t x, y;
            fromTo(st, x, y);
            // Reaching b does not end the search, because the bend into the next edge is still to
            // be added. An arrival at 2.0 with a bend of 0.5 loses to a later one at 2.2 with a
            // bend of 0.1, so popping goes on until c reaches the best total.
            if (y == b) {
                float total = c;
                if (next != kNoId) {
                    if (x == nextFar) continue;
                    total += Turn(x, b, nextFar, e, next, nullptr);
                }
                if (total < best) {
                    best = total;
                    bestState = int32_t(st);
                }
                continue;
            }
            ForVertEdges(y, [&](uint32_t f) {
                if (f == e || k.edge_local[f] < 0) return;
                const uint32_t w = OtherEnd(f, y);
                if (w == x || w == a) return;
                bool reversal = false;
                const float t = Turn(x, y, w, e, f, &reversal);
                if (reversal && Feature(f) < 0.7f) return;
                float step = t + CutCost(f);
                // At full straightness a step along an edge loop costs 0.68 of its price.
                if (LoopContinuation(y, e, f)) step *= 1.0f - 0.32f * s_;
                const float cost = std::max(step, m) + c;
                const uint32_t ns = stateOf(f, y);
                if (cost < k.distance[ns]) {
                    k.distance[ns] = cost;
                    k.predecessor[ns] = int32_t(st);
                    push(cost, ns);
                }
            });
        }
        // The gain must exceed 1.5 percent: with an old cost of 10 the new path has to come in
        // below 9.85. This stops seams from shifting between nearly equal paths.
        if (bestState < 0 || !(best < 0.985f * cOld)) return Release();

        // The new path, from b back to a; it must be simple and new.
        k.new_path_stamp.Next();
        k.new_path_edges.clear();
        pathVerts_.assign(1, b);
        for (int32_t st = bestState; st >= 0; st = k.predecessor[size_t(st)]) {
            const uint32_t f = k.corridor_edges[size_t(st) / 2];
            if (k.new_path_stamp.Has(f)) return Release();
            k.new_path_stamp.Add(f);
            k.new_path_edges.push_back(f);
            uint32_t x, y;
            fromTo(uint32_t(st), x, y);
            pathVerts_.push_back(x);
            if (k.new_path_edges.size() > k.corridor_edges.size()) break;
        }
        // The search tracks edges, not vertices, so a path can cross itself by reaching a vertex
        // over two different edges. Sorting puts such a repeated vertex side by side, and the path
        // is refused.
        std::sort(pathVerts_.begin(), pathVerts_.end());
        if (std::adjacent_find(pathVerts_.begin(), pathVerts_.end()) != pathVerts_.end()) return Release();
        if (k.new_path_edges.size() == n &&
            std::all_of(pe.begin(), pe.end(), [&](uint32_t e) { return k.new_path_stamp.Has(e); }))
            return Release();

        // Flood each side up to the new path; a meeting is a conflict.
        bool conflict = false;
        auto flood = [&](std::vector<uint32_t>& list, uint8_t own, uint8_t other) {
            for (size_t i = 0; i < list.size() && !conflict; ++i)
                ForPolyEdges(list[i], [&](uint32_t f) {
                    if (conflict || Barrier(f) || k.new_path_stamp.Has(f)) return;
                    // The piece's old seam edges may be crossed, since they are about to be
                    // replaced; the new path, barriers and other seams may not.
                    if (Flagged(f) && !k.piece_edge_stamp.Has(f)) return;
                    const uint32_t r = Other(f, list[i]);
                    if (r >= P || !k.polygon_stamp.Has(r)) return;
                    if (k.side[r] == other) conflict = true;
                    else if (k.side[r] == 0) {
                        k.side[r] = own;
                        list.push_back(r);
                    }
                });
        };
        flood(k.side_a, 1, 2);
        if (!conflict) flood(k.side_b, 2, 1);
        // Every corridor polygon must have been reached from exactly one side. One left at side 0
        // would silently be given to B in the write below.
        if (conflict || k.side_a.size() + k.side_b.size() != k.corridor_polygons.size()) return Release();

        // Old flags and valences come off before the charts change. The new flags are then derived
        // from the charts, so an edge shared by both paths loses one from its valence and gets it
        // back.
        for (uint32_t e : pe)
            if (k.seam_flag[e]) {
                k.seam_flag[e] = 0;
                uint32_t x, y;
                Ends(e, x, y);
                for (uint32_t v : {x, y})
                    if (v < V) --k.seam_valence[v];
            }
        for (uint32_t q : k.corridor_polygons) chart_[q] = k.side[q] == 1 ? A : B;
        for (uint32_t f : k.corridor_edges) {
            const uint32_t f0 = Poly0(f), f1 = Poly1(f);
            if (f0 >= P || f1 >= P || ChartOf(f0) == ChartOf(f1) || k.seam_flag[f]) continue;
            k.seam_flag[f] = 1;
            uint32_t x, y;
            Ends(f, x, y);
            for (uint32_t v : {x, y})
                if (v < V) ++k.seam_valence[v];
        }
        ++k.accepted;
        Release();
    }

    const std::vector<uint8_t>& diag_;
    const std::vector<uint8_t>& fixed_;
    const AutoSeamConfig& config_;
    // The caller's chart ids, edited in place; later pieces and the second pass read the changed
    // values.
    std::vector<int32_t>& chart_;
    const std::vector<uint8_t>* component_;
    float s_ = 0.0f, sTurn_ = 0.0f, mel_ = 0.01f;
    uint32_t window_ = 56, radius_ = 4, splitLimit_ = 112;
    bool loopAllowed_ = true;
    StraightenScratch k_;
    std::vector<uint32_t> pieceEdges_, pieceVerts_, pathVerts_;
    std::vector<std::pair<float, uint32_t>> heap_;
};

}  // namespace

uint32_t StraightenHighPolySeamsGeodesic(const SharedMesh& mesh, const SelectionState& selection,
                                         const PrecomputedHighMesh& pre, const std::vector<uint8_t>& diagonal_mask,
                                         const std::vector<uint8_t>& fixed_vertices, const AutoSeamConfig& config,
                                         bool wide_corridor, std::vector<int32_t>& poly_chart,
                                         const std::vector<uint8_t>* component_mask) {
    // Returns the number of accepted pieces over both passes. Zero means that `poly_chart` was
    // left unchanged, be it for the settings, a tiny mesh, a chart list that is too short or no
    // cheaper path. `component_mask` may be null.
    if (!config.featureSnap && !config.snapLoops) return 0;
    if (pre.num_polys <= 3 || pre.num_edges <= 3) return 0;
    if (poly_chart.size() < pre.num_polys) return 0;
    return Straightener(mesh, selection, pre, diagonal_mask, fixed_vertices, config, wide_corridor, poly_chart,
                        component_mask)
        .Run();
}

}  // namespace vadura_didaru
