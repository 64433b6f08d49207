// Stage 5, proxy path: the label borders projected from a coarse proxy
// zig-zag across the fine polygons. Border chains between corner vertices
// are re-routed along the cheapest path through a corridor around them, and
// single polygons that stick out into a neighbouring label are handed over.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/seams/stages/stage5_context.h"
#include "core/seams/stages/stage5_path_search.h"

namespace vadura_didaru {

namespace {

// Tested before a ring is grown, not inside it, so the last ring may carry the corridor past this
// number.
constexpr uint32_t kMaxCorridorVerts = 32767;
constexpr uint32_t kMaxPathSteps = 32768;

// Keeps `border_` and `degree_` in step with the labels it edits in place, so that chains can be
// followed without testing labels again. It holds references to the context and the labels, which
// must outlive it. Run() sizes the per-mesh arrays, RunPass() cuts the borders into chains and
// windows, and Reroute() handles one such piece, either changing the labels as a whole or leaving
// them as they were.
class BorderStraightener {
public:
    BorderStraightener(const Stage5Context& ctx, std::vector<int32_t>& labels) : c_(ctx), labels_(labels) {
        const BorderStraightenSettings s = BorderStraightenSettingsFor(c_.work.mean_edge_length, c_.pre.mean_edge_length);
        rings_ = s.rings;
        window_ = s.window;
        passes_ = s.passes;
    }

    uint32_t Run() {
        const uint32_t V = c_.V, E = c_.E;
        border_.assign(E, 0);
        degree_.assign(V, 0);
        feature_.assign(V, 0);
        corner_.assign(V, 0);
        visited_.assign(E, 0);
        vstamp_.Init(V);
        pstamp_.Init(c_.P);
        estamp_.Init(E);
        interior_.Init(V);
        closed_.Init(V);
        path_.Init(E);
        ring_.assign(V, 0);
        side_.assign(c_.P, 0);
        dist_.assign(V, FLT_MAX);
        predEdge_.assign(V, kNoId);
        predVert_.assign(V, kNoId);
        std::vector<uint32_t> list;
        list.reserve(c_.P / 16 + 256);
        for (uint32_t e = 0; e < E; ++e) {
            if (!c_.ActiveEdge(e)) continue;
            uint32_t a, b;
            c_.Ends(e, a, b);
            if (c_.Barrier(e)) {
                // Ends of barrier edges are kept apart in `feature_`, because the second pass
                // restores the corners from it. Barrier edges do not enter `degree_`.
                for (uint32_t v : {a, b})
                    if (v < V) feature_[v] = corner_[v] = 1;
            } else if (IsBorder(e)) {
                border_[e] = 1;
                list.push_back(e);
                for (uint32_t v : {a, b})
                    if (v < V) ++degree_[v];
            }
        }
        // Needs the complete degrees, so it runs after the edge loop.
        MarkChainEnds(list);
        for (uint32_t pass = 0; pass < passes_; ++pass) {
            if (pass == 1) {
                // The first pass moved borders, so the list, the corners and the visited marks are
                // rebuilt from `border_` and the current degrees.
                std::fill(visited_.begin(), visited_.end(), 0);
                corner_ = feature_;
                list.clear();
                for (uint32_t e = 0; e < E; ++e)
                    if (border_[e]) list.push_back(e);
                if (list.empty()) break;
                MarkChainEnds(list);
            }
            // The half-window shift puts the fixed joints of the first pass inside windows of the
            // second. With a window of 36, joints at 36 and 72 are followed by joints at 18, 54
            // and 90.
            RunPass(list, pass == 1 ? window_ / 2 : 0);
        }
        return snapped_;
    }

private:
    bool IsBorder(uint32_t e) const {
        const uint32_t p = c_.Poly0(e), q = c_.Poly1(e);
        return c_.ActiveEdge(e) && !c_.Barrier(e) && p < c_.P && q < c_.P && labels_[p] != labels_[q];
    }
    bool OnBorder(uint32_t e) const { return e < c_.E && border_[e]; }

    void MarkChainEnds(const std::vector<uint32_t>& list) {
        for (uint32_t e : list) {
            uint32_t a, b;
            c_.Ends(e, a, b);
            for (uint32_t v : {a, b})
                if (v < c_.V && (degree_[v] != 2 || c_.Constrained(v))) corner_[v] = 1;
        }
    }

    // Reroutes edges [i, j) with vertices [i, j], its two ends corners
    // during the call.
    void Window(const std::vector<uint32_t>& edges, const std::vector<uint32_t>& verts, uint32_t i, uint32_t j) {
        const uint32_t a = verts[i], b = verts[j];
        const uint8_t ca = corner_[a], cb = corner_[b];
        corner_[a] = corner_[b] = 1;
        chainEdges_.assign(edges.begin() + i, edges.begin() + j);
        chainVerts_.assign(verts.begin() + i, verts.begin() + j + 1);
        Reroute(chainEdges_, chainVerts_);
        // The split points are put back to what they were; left as corners they would stop later
        // chain walks.
        corner_[b] = cb;
        corner_[a] = ca;
    }

    void RunPass(const std::vector<uint32_t>& list, uint32_t offset) {
        std::vector<uint32_t> edges, verts;
        for (uint32_t e : list) {
            // An earlier reroute may have taken this list entry off the border.
            if (!border_[e] || visited_[e]) continue;
            uint32_t a, b;
            c_.Ends(e, a, b);
            if (a >= c_.V || b >= c_.V) continue;
            // Starts at the corner when just one end is a corner, so the walk runs away from it
            // instead of stopping at once.
            if (!corner_[a] && corner_[b]) std::swap(a, b);
            visited_[e] = 1;
            edges.assign(1, e);
            verts.assign({a, b});
            while (verts.back() < c_.V && !corner_[verts.back()] && verts.back() != a) {
                const uint32_t cur = verts.back();
                uint32_t f = kNoId;
                c_.ForVertEdges(cur, [&](uint32_t g) {
                    if (f == kNoId && border_[g] && !visited_[g]) f = g;
                });
                if (f == kNoId) break;
                visited_[f] = 1;
                edges.push_back(f);
                verts.push_back(c_.OtherEnd(f, cur));
            }
            if (verts.back() >= c_.V) continue;
            const uint32_t k = uint32_t(edges.size());
            const bool closed = verts.back() == a;
            // Reroute() refuses a chain whose ends coincide, so a loop is handled as two halves.
            // Six edges are the least that leave 3 in each half, which is also the least Reroute()
            // accepts.
            if (closed && k > 5 && k <= window_) {
                Window(edges, verts, 0, k / 2);
                Window(edges, verts, k / 2, k);
            } else if (k <= window_) {
                chainEdges_ = edges;
                chainVerts_ = verts;
                Reroute(chainEdges_, chainVerts_);
            } else {
                uint32_t s = 0;
                if (offset != 0 && k > offset + 8) {
                    Window(edges, verts, 0, offset);
                    s = offset;
                }
                while (s < k) {
                    uint32_t t = std::min(s + window_, k);
                    // A rest of fewer than 8 edges joins the window before it. With a window of
                    // 36, a chain of 79 edges is cut into 36 and 43, while one of 80 becomes 36,
                    // 36 and 8.
                    if (t < k && k - t < 8) t = k;
                    Window(edges, verts, s, t);
                    s = t;
                }
            }
        }
    }

    // Detours away from the chord between the chain ends cost more on
    // featureless edges.
    float OffAxis(uint32_t e) const {
        if (chordLength_ <= 1e-6f || c_.Feature(e) >= 0.3f) return 1.0f;
        uint32_t x, y;
        c_.Ends(e, x, y);
        const Vec3f m = (c_.Pos(x) + c_.Pos(y)) * 0.5f;
        // The cross product with the unit chord direction is the distance from the chord line. On
        // an edge with feature 0, one radius away costs a factor of 1.55, and the cap of 2.25,
        // reached at 1.5 radii, limits it to about 2.24. The surcharge fades to nothing as the
        // feature value nears 0.3.
        const float h = ::Length(::Cross(m - chordStart_, chordDir_)) / radius_;
        return 1.0f + 0.55f * (1.0f - c_.Feature(e) / 0.3f) * std::min(h * h, 2.25f);
    }

    // Borders of other chains are walls, but the edges of the chain being rerouted stay open, so
    // the old route competes with the new ones.
    bool PassableEdge(uint32_t e) const { return !c_.Barrier(e) && (!OnBorder(e) || estamp_.Has(e)); }
    bool InLabels(uint32_t q) const { return q < c_.P && (labels_[q] == La_ || labels_[q] == Lb_); }

    // Works in four steps: grow a corridor of vertices and polygons around the chain, pin polygons
    // to either side, search the cheapest path between the chain's ends, then flood both sides up
    // to that path. `labels_`, `border_` and `degree_` are written after the last test, so an
    // early return needs no undo.
    void Reroute(const std::vector<uint32_t>& edges, const std::vector<uint32_t>& verts) {
        const uint32_t V = c_.V, P = c_.P;
        if (edges.size() < 3 || verts.size() < 4) return;
        const uint32_t a = verts.front(), b = verts.back();
        if (a >= V || b >= V || a == b) return;
        const uint32_t p0 = c_.Poly0(edges[0]), p1 = c_.Poly1(edges[0]);
        if (p0 >= P || p1 >= P) return;
        // The first edge names the two labels for the whole chain; polygons with a third label
        // stay out of the corridor.
        La_ = labels_[p0];
        Lb_ = labels_[p1];
        if (La_ < 0 || Lb_ < 0 || La_ == Lb_) return;
        Vec3f sum;
        for (uint32_t e : edges)
            for (uint32_t q : {c_.Poly0(e), c_.Poly1(e)})
                if (q < P) sum += c_.SmoothNormal(q);
        if (Dot(sum, sum) < 1e-12f) return;
        const Vec3f n = sum * (1.0f / std::sqrt(Dot(sum, sum)));
        chordStart_ = c_.Pos(a);
        const Vec3f d = c_.Pos(b) - chordStart_;
        chordLength_ = std::sqrt(Dot(d, d));
        chordDir_ = chordLength_ > 1e-6f ? d * (1.0f / chordLength_) : Vec3f(1, 0, 0);
        // The scale for leaving the chord is 4 mean edges, or a tenth of the chord once that is
        // longer than 40 mean edges.
        radius_ = std::max(4.0f * c_.pre.mean_edge_length, 0.1f * chordLength_);

        vstamp_.Next();
        pstamp_.Next();
        estamp_.Next();
        interior_.Next();
        cverts_.clear();
        cpolys_.clear();
        for (uint32_t e : edges) estamp_.Add(e);
        for (size_t i = 0; i < verts.size(); ++i) {
            const uint32_t v = verts[i];
            if (v < V && !vstamp_.Has(v)) {
                vstamp_.Add(v);
                ring_[v] = 0;
                cverts_.push_back(v);
            }
            // Inner vertices of the chain carry border edges themselves. This set lets the path
            // search pass them although it refuses other vertices with a nonzero degree.
            if (v < V && v != a && v != b) interior_.Add(v);
        }
        size_t ringStart = 0;
        for (uint32_t j = 0; j < rings_; ++j) {
            if (cverts_.size() > kMaxCorridorVerts) break;
            const size_t ringEnd = cverts_.size();
            for (size_t i = ringStart; i < ringEnd; ++i) {
                const uint32_t v = cverts_[i];
                // Past the first ring, corners and vertices on other borders may belong to the
                // corridor but do not spread it further.
                if (!(v == a || v == b || j == 0 || (!corner_[v] && degree_[v] == 0))) continue;
                c_.ForVertEdges(v, [&](uint32_t e) {
                    if (!PassableEdge(e)) return;
                    const uint32_t w = c_.OtherEnd(e, v);
                    if (w >= V || vstamp_.Has(w)) return;
                    // With unit normals, 0.3 admits vertices up to about 72 degrees from the mean
                    // normal, which keeps the corridor from wrapping around the surface. The
                    // negated form also refuses NaN.
                    if (!(Dot(c_.VertexNormal(w), n) > 0.3f) || !InLabels(c_.Poly0(e)) || !InLabels(c_.Poly1(e))) return;
                    vstamp_.Add(w);
                    ring_[w] = uint8_t(j + 1);
                    cverts_.push_back(w);
                });
            }
            if (cverts_.size() == ringEnd) break;
            ringStart = ringEnd;
        }
        for (uint32_t v : cverts_) {
            // Vertices of the outermost ring bring in no polygons of their own, since their
            // surroundings are not fully covered.
            if (ring_[v] >= rings_) continue;
            c_.ForVertPolys(v, [&](uint32_t q) {
                if (!c_.Active(q) || pstamp_.Has(q) || !InLabels(q) || !(Dot(c_.SmoothNormal(q), n) > 0.3f)) return;
                pstamp_.Add(q);
                side_[q] = 0;
                cpolys_.push_back(q);
            });
        }
        if (cpolys_.size() < 4) return;

        side1_.clear();
        side2_.clear();
        uint32_t deepA = kNoId, deepB = kNoId;
        int32_t depthA = -1, depthB = -1;
        for (uint32_t q : cpolys_) {
            int32_t depth = 0;
            uint32_t first, end;
            if (c_.Corners(q, first, end))
                for (uint32_t l = first; l < end; ++l) {
                    const uint32_t v = c_.CornerVert(l);
                    if (v < V && vstamp_.Has(v)) depth = std::max<int32_t>(depth, ring_[v]);
                }
            // A polygon whose label continues outside the corridor is pinned to its present side;
            // handing it over would cut into the part of the label that is not being looked at.
            bool frontier = false;
            c_.ForPolyEdges(q, [&](uint32_t e) {
                if (frontier || c_.Barrier(e)) return;
                const uint32_t r = c_.Other(e, q);
                if (r < P && !pstamp_.Has(r) && labels_[r] == labels_[q]) frontier = true;
            });
            if (frontier) {
                side_[q] = labels_[q] == La_ ? 1 : 2;
                (labels_[q] == La_ ? side1_ : side2_).push_back(q);
            } else if (labels_[q] == La_ && depth >= depthA) {
                deepA = q;
                depthA = depth;
            } else if (labels_[q] == Lb_ && depth >= depthB) {
                deepB = q;
                depthB = depth;
            }
        }
        // Without a pinned polygon the label lies wholly inside the corridor or behind barriers.
        // The polygon farthest from the chain by ring number then serves as the seed, and on a tie
        // the last one found.
        if (side1_.empty() && deepA != kNoId) {
            side_[deepA] = 1;
            side1_.push_back(deepA);
        }
        if (side2_.empty()) {
            if (deepB == kNoId) return;
            side_[deepB] = 2;
            side2_.push_back(deepB);
        }
        if (side1_.empty() || side2_.empty()) return;

        float oldCost = 0.0f;
        // The old route is priced without the straight-run discount that the search applies.
        for (uint32_t e : edges) oldCost += chordLength_ <= 1e-6f ? c_.CutCost(e) : c_.CutCost(e) * OffAxis(e);

        // Entries outside the corridor keep values from earlier calls. They do no harm because the
        // search reads these arrays for corridor vertices.
        for (uint32_t v : cverts_) {
            dist_[v] = FLT_MAX;
            predEdge_[v] = kNoId;
            predVert_[v] = kNoId;
        }
        closed_.Next();
        dist_[a] = 0.0f;
        // Being its own predecessor marks the start, where there is no incoming direction to
        // compare with.
        predVert_[a] = a;
        using Item = std::pair<float, uint32_t>;
        // The standard heap functions put the largest item first; the reversed comparison brings
        // the cheapest one to the front.
        auto greater = [](const Item& x, const Item& y) { return x.first > y.first; };
        heap_.clear();
        heap_.emplace_back(0.0f, a);
        auto vertexOf = [](const Item& item) { return item.second; };
        auto expand = [&](const Item& top) {
            // Plain names, not a structured binding: the lambda below uses
            // them, and clang 14 cannot capture a binding.
            const float dv = top.first;
            const uint32_t v = top.second;
            const uint32_t p = predVert_[v];
            c_.ForVertEdges(v, [&](uint32_t e) {
                if (!PassableEdge(e)) return;
                const uint32_t q0 = c_.Poly0(e), q1 = c_.Poly1(e);
                // Both polygons beside the edge must be in the corridor, since the flood can
                // relabel no others.
                if (q0 >= P || q1 >= P || !pstamp_.Has(q0) || !pstamp_.Has(q1)) return;
                const uint32_t w = c_.OtherEnd(e, v);
                if (w >= V || !vstamp_.Has(w) || closed_.Has(w)) return;
                // The target is exempt because it may be a corner or lie on other borders.
                // Elsewhere the path must not touch such vertices, or the new border would run
                // into another one.
                if (w != b && (ring_[w] >= rings_ || corner_[w] || (degree_[w] != 0 && !interior_.Has(w)) ||
                               !(Dot(c_.VertexNormal(w), n) > 0.3f)))
                    return;
                float cost = c_.CutCost(e) * OffAxis(e);
                if (c_.config.snapLoops && p < V && p != v) {
                    const float s = Dot(Normalize(c_.Pos(w) - c_.Pos(v), Vec3f(0, 0, 1)),
                                        Normalize(c_.Pos(v) - c_.Pos(p), Vec3f(0, 0, 1)));
                    // Going nearly straight on, within about 32 degrees, is cheaper: the factor is
                    // 0.735 at s = 0.9 and 0.70 at s = 1. The price of an edge thus depends on the
                    // route that reached `v`.
                    if (s > 0.85f) cost *= 1.05f - 0.35f * s;
                }
                cost = std::max(cost, 1e-7f);
                if (dv + cost < dist_[w]) {
                    dist_[w] = dv + cost;
                    predEdge_[w] = e;
                    predVert_[w] = v;
                    heap_.emplace_back(dv + cost, w);
                    std::push_heap(heap_.begin(), heap_.end(), greater);
                }
            });
        };
        const bool reached = SettleUntilTarget(heap_, greater, vertexOf, closed_, b, UINT32_MAX, expand);
        // Demands a gain of more than 1 percent: an old cost of 10 has to fall below 9.9. A NaN
        // cost also ends here.
        if (!reached || !(dist_[b] < 0.99f * oldCost)) return;
        pathEdges_.clear();
        if (!WalkPredecessors(a, b, predEdge_, predVert_, V, c_.E, kMaxPathSteps,
                              [&](uint32_t e) { pathEdges_.push_back(e); }))
            return;
        if (pathEdges_.empty()) return;
        path_.Next();
        for (uint32_t e : pathEdges_) path_.Add(e);
        // The straight-run discount can price the old route itself below its
        // own cost; finding it again changes nothing and counts nothing.
        if (pathEdges_.size() == edges.size() &&
            std::all_of(edges.begin(), edges.end(), [&](uint32_t e) { return path_.Has(e); }))
            return;

        // Spreads one side across edges that are neither on the new path nor a barrier nor another
        // chain's border; the old chain is crossed freely. Reaching a polygon of the other side
        // means the path does not separate the two, and the reroute is dropped. The loop uses an
        // index because `list` grows while it is read.
        auto flood = [&](std::vector<uint32_t>& list, uint8_t own, uint8_t other) {
            for (size_t i = 0; i < list.size(); ++i) {
                bool conflict = false;
                c_.ForPolyEdges(list[i], [&](uint32_t e) {
                    if (conflict || c_.Barrier(e) || path_.Has(e) || (OnBorder(e) && !estamp_.Has(e))) return;
                    const uint32_t r = c_.Other(e, list[i]);
                    if (r >= P || !pstamp_.Has(r)) return;
                    if (side_[r] == other) conflict = true;
                    else if (side_[r] == 0) {
                        side_[r] = own;
                        list.push_back(r);
                    }
                });
                if (conflict) return false;
            }
            return true;
        };
        if (!flood(side1_, 1, 2) || !flood(side2_, 2, 1)) return;
        // A corridor polygon that neither flood reached has no side, so the reroute is dropped
        // before a label is written.
        if (side1_.size() + side2_.size() != cpolys_.size()) return;
        for (uint32_t q : side1_) labels_[q] = La_;
        for (uint32_t q : side2_) labels_[q] = Lb_;
        auto adjust = [&](uint32_t e, bool add) {
            if (e >= c_.E) return;
            border_[e] = add ? 1 : 0;
            uint32_t x, y;
            c_.Ends(e, x, y);
            for (uint32_t v : {x, y}) {
                if (v >= V) continue;
                if (add) ++degree_[v];
                else if (degree_[v] != 0) --degree_[v];
            }
        };
        // The old edges are removed before the new ones are added. An edge on both routes thus
        // ends up as a border with its degree unchanged; the other order would erase it.
        for (uint32_t e : edges) adjust(e, false);
        for (uint32_t e : pathEdges_) adjust(e, true);
        ++snapped_;
    }

    const Stage5Context& c_;
    std::vector<int32_t>& labels_;
    uint32_t rings_ = 4, window_ = 36, passes_ = 1;
    // `ring_` is meaningful for vertices in `vstamp_` and `side_` for polygons in `pstamp_`; other
    // entries are left over from earlier calls. `side_` is 0 for undecided, 1 for `La_` and 2 for
    // `Lb_`.
    std::vector<uint8_t> border_, feature_, corner_, visited_, ring_, side_;
    std::vector<uint32_t> degree_;
    StampSet vstamp_, pstamp_, estamp_, interior_, closed_, path_;
    std::vector<float> dist_;
    std::vector<uint32_t> predEdge_, predVert_;
    // These lists and the heap are members so that their memory is reused from one chain to the
    // next.
    std::vector<uint32_t> cverts_, cpolys_, side1_, side2_, pathEdges_, chainEdges_, chainVerts_;
    std::vector<std::pair<float, uint32_t>> heap_;
    int32_t La_ = -1, Lb_ = -1;
    Vec3f chordStart_, chordDir_;
    float chordLength_ = 0.0f, radius_ = 1.0f;
    uint32_t snapped_ = 0;
};

}  // namespace

BorderStraightenSettings BorderStraightenSettingsFor(float workingMeanEdge, float fullMeanEdge) {
    float ratio = workingMeanEdge / std::max(fullMeanEdge, 1e-8f);
    if (!(ratio > 1.0f)) ratio = 1.0f;  // also a non-finite ratio
    // The cap keeps the products below within what lround can return.
    if (ratio > 1e6f) ratio = 1e6f;
    BorderStraightenSettings s;
    // A ratio of 16 gives 10 rings, a window of 56 and 2 passes. Equal edge lengths give the lower
    // limits of 4 and 36 with 1 pass.
    s.rings = uint32_t(std::clamp(std::lround(0.65f * ratio), 4l, 12l));
    s.window = uint32_t(std::clamp(std::lround(3.5f * ratio), 36l, 72l));
    s.passes = ratio > 2.0f ? 2 : 1;
    return s;
}

uint32_t StraightenLabelBorders(const Stage5Context& ctx, std::vector<int32_t>& labels) {
    if (labels.size() < ctx.P || ctx.E == 0 || ctx.V == 0) return 0;
    return BorderStraightener(ctx, labels).Run();
}

// Works through a list of polygons at label borders for up to three passes. A move takes effect at
// once, so polygons later in the same pass already see it, and the next pass looks just at the
// neighbours of moved polygons. A polygon that moves twice counts twice.
uint32_t SmoothLabelBorders(const Stage5Context& ctx, std::vector<int32_t>& labels) {
    const uint32_t P = ctx.P, V = ctx.V;
    if (labels.size() < P) return 0;
    std::vector<uint8_t> inList(P, 0);
    std::vector<uint32_t> list, next;
    list.reserve(P / 16 + 1024);
    auto add = [&](std::vector<uint32_t>& to, uint32_t q) {
        if (q < P && !inList[q]) {
            inList[q] = 1;
            to.push_back(q);
        }
    };
    for (uint32_t e = 0; e < ctx.E; ++e) {
        if (ctx.Barrier(e) || !ctx.ActiveEdge(e)) continue;
        const uint32_t p = ctx.Poly0(e), q = ctx.Poly1(e);
        if (p < P && q < P && labels[p] != labels[q]) {
            add(list, p);
            add(list, q);
        }
    }
    uint32_t moved = 0;
    std::vector<int32_t> ring;
    for (int pass = 0; pass < 3 && !list.empty(); ++pass) {
        // Clearing the marks first lets a polygon of this pass be queued again for the next, while
        // `add` still prevents duplicates.
        for (uint32_t p : list) inList[p] = 0;
        next.clear();
        for (uint32_t p : list) {
            uint32_t first, end;
            if (ctx.Excluded(p) || labels[p] == -1 || !ctx.Corners(p, first, end)) continue;
            const uint32_t n = end - first;
            if (n < 3 || n > 12) continue;
            const int32_t own = labels[p];
            int32_t foreign = -1;
            float ownLen = 0.0f, foreignLen = 0.0f;
            bool ok = true;
            ring.clear();
            for (uint32_t l = first; l < end && ok; ++l) {
                const uint32_t e = ctx.CornerEdge(l);
                // A polygon on a barrier or an open edge stays where it is, as does one that
                // borders two foreign labels.
                if (e == kNoId || ctx.Barrier(e)) {
                    ok = false;
                    break;
                }
                const uint32_t q = ctx.Other(e, p);
                if (q >= P) {
                    ok = false;
                    break;
                }
                ring.push_back(labels[q]);
                if (labels[q] == own) {
                    ownLen += ctx.CutCost(e);
                } else if (foreign == -1 || labels[q] == foreign) {
                    foreign = labels[q];
                    foreignLen += ctx.CutCost(e);
                } else {
                    ok = false;
                }
            }
            // Moving the polygon trades its foreign edges for its own ones as the cut. With equal
            // edge costs a quad with 3 foreign edges moves (1 < 2.88), but one with 2 and 2 stays
            // (2 is not below 1.92). The margin also keeps it from moving straight back.
            if (!ok || foreign == -1 || !(ownLen < 0.96f * foreignLen)) continue;
            uint32_t changes = 0;
            for (size_t i = 0; i < ring.size(); ++i) changes += ring[i] != ring[(i + 1) % ring.size()];
            // Two changes around the ring mean one unbroken run of each label. Own, own, foreign,
            // foreign gives 2; an alternating ring gives 4 and could split the label. A polygon
            // with foreign neighbours all around gives 0 and stays, so a label made of one polygon
            // is not swallowed.
            if (changes != 2) continue;
            for (uint32_t l = first; l < end && ok; ++l) {
                const uint32_t v = ctx.CornerVert(l);
                if (v >= V || ctx.Constrained(v)) {
                    ok = false;
                    break;
                }
                int32_t ownPolys = 0, foreignPolys = 0, ownEdges = 0, foreignEdges = 0;
                ctx.ForVertPolys(v, [&](uint32_t q) {
                    if (q == p || q >= P) return;
                    if (labels[q] == own) ++ownPolys;
                    else if (labels[q] == foreign) ++foreignPolys;
                    else ok = false;
                });
                ctx.ForVertEdges(v, [&](uint32_t e) {
                    if (ctx.Barrier(e)) return;
                    const uint32_t x = ctx.Poly0(e), y = ctx.Poly1(e);
                    if (x >= P || y >= P || x == p || y == p) return;
                    if (labels[x] == own && labels[y] == own) ++ownEdges;
                    if (labels[x] == foreign && labels[y] == foreign) ++foreignEdges;
                });
                // Leaving `p` out, the polygons of one label around the corner must form a single
                // fan, which has one joining edge fewer than polygons. Three polygons with 2 edges
                // pass; two that meet just at the vertex have 0 edges and fail, since the label
                // would be pinched there.
                if (ownPolys != 0 && ownPolys - ownEdges != 1) ok = false;
                if (foreignPolys != 0 && foreignPolys - foreignEdges != 1) ok = false;
            }
            if (!ok) continue;
            labels[p] = foreign;
            ++moved;
            ctx.ForPolyEdges(p, [&](uint32_t e) { add(next, ctx.Other(e, p)); });
        }
        list.swap(next);
    }
    return moved;
}

}  // namespace vadura_didaru
