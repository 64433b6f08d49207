#include "core/solvers/unwrap/island_cut_paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <queue>
#include <span>
#include <utility>
#include <unordered_map>

#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/position_distance.h"
#include "core/mesh/shared_mesh.h"
#include "core/base/chunk_gather.h"
#include "core/solvers/unwrap/face_runs.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
using Eigen3 = std::array<double, 3>;

bool IsBorderHalfEdge(const HalfEdgeMesh& hem, uint32_t h) {
    return h < hem.halfEdges.size() && hem.halfEdges[h].uvTwin == kNone && hem.halfEdges[h].next != kNone;
}

// The half-edges of the faces that the solvers read (active, with a whole
// corner list).
template <class Fn>
void ForEachFaceHalfEdge(const HalfEdgeMesh& hem, std::span<const uint32_t> faces, Fn&& fn) {
    for (uint32_t f : faces) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        if (!face.active || face.halfEdgeCount < 3 || uint64_t(face.firstHalfEdge) + face.halfEdgeCount > hem.halfEdges.size())
            continue;
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) fn(face.firstHalfEdge + k);
    }
}

// The island's half-edges that the solvers read.
template <class Fn>
void ForEachIslandHalfEdge(const HalfEdgeMesh& hem, uint32_t island, Fn&& fn) {
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    ForEachFaceHalfEdge(hem, std::span<const uint32_t>(faces.data(), faces.size()), std::forward<Fn>(fn));
}

// The 3D angle at half-edge h's corner of its polygon; false for a corner
// whose angle is not finite.
bool CornerAngle(const std::vector<float>& P, const HalfEdgeMesh& hem, uint32_t h, double* t) {
    auto point = [&](uint32_t c) {
        const uint32_t v = hem.halfEdges[c].vertex;
        Eigen3 p{0.0, 0.0, 0.0};
        if (v != kNone && 3ull * v + 2 < P.size())
            for (int k = 0; k < 3; ++k) p[k] = std::isfinite(P[3ull * v + k]) ? double(P[3ull * v + k]) : 0.0;
        return p;
    };
    const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[h];
    if (he.prev == kNone || he.next == kNone) return false;
    const Eigen3 c = point(h), a = point(he.next), b = point(he.prev);
    double u[3], w[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = a[k] - c[k];
        w[k] = b[k] - c[k];
    }
    const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
    const double dot = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
    *t = std::atan2(std::sqrt(x * x + y * y + z * z), dot);
    return std::isfinite(*t);
}

// CornerAngle, read from `kept` where it was worked out before and kept
// there where not (no table: worked out each time). A corner belongs to one
// island and to one wedge, so looks side by side at different islands or
// wedge runs never write the same slot.
bool KeptCornerAngle(const std::vector<float>& P, const HalfEdgeMesh& hem, uint32_t h, CornerAnglesData* kept,
                     double* t) {
    if (kept == nullptr || h >= kept->angle.size()) return CornerAngle(P, hem, h, t);
    double& slot = kept->angle[h];
    if (slot < 0.0) {
        double a = 0.0;
        slot = CornerAngle(P, hem, h, &a) ? a : std::numeric_limits<double>::quiet_NaN();
    }
    *t = slot;
    return std::isfinite(slot);
}

// Calls fn(wedge, angle) for the 3D angle of every corner of the island
// (each polygon as a fan of its corners' angles, which is what a flattening
// has to close); an inner wedge's angles sum to a full turn where the
// surface is flat.
template <class Fn>
void ForEachCornerAngle(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, Fn&& fn,
                        CornerAnglesData* kept = nullptr) {
    const std::vector<float>& P = *mesh.positions;
    ForEachIslandHalfEdge(hem, island, [&](uint32_t h) {
        double t = 0.0;
        if (KeptCornerAngle(P, hem, h, kept, &t)) fn(hem.halfEdges[h].wedge, t);
    });
}

// Run r's share of the turn bound of an island of several wedge runs: its
// wedges' corner angles (a wedge's corners in its own order) and defects.
// The runs' shares are joined in run order. The share so far is handed back
// as soon as it reaches `stopAt`, or when `stop` is set.
double TurnBoundOfRun(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, size_t runs, size_t r,
                      CornerAnglesData* kept, double stopAt = HUGE_VAL, const std::atomic<bool>* stop = nullptr) {
    const std::vector<float>& P = *mesh.positions;
    const std::vector<uint32_t>& wedges = hem.GetIslandWedges(island);
    double bound = 0.0;
    for (uint32_t w : FaceRun(wedges, runs, r)) {
        if (w >= hem.wedges.size() || hem.wedges[w].onBoundary) continue;
        const HalfEdgeMesh::Wedge& wd = hem.wedges[w];
        double angle = 0.0;
        for (uint32_t c = 0; c < wd.cornerCount; ++c) {
            const uint64_t ci = uint64_t(wd.firstCorner) + c;
            if (ci >= hem.wedgeCorners.size()) break;
            const uint32_t h = hem.wedgeCorners[ci];
            if (h >= hem.halfEdges.size()) continue;
            const uint32_t f = hem.halfEdges[h].face;
            if (f >= hem.faces.size()) continue;
            const HalfEdgeMesh::Face& face = hem.faces[f];
            if (!face.active || face.halfEdgeCount < 3 ||
                uint64_t(face.firstHalfEdge) + face.halfEdgeCount > hem.halfEdges.size())
                continue;
            double t = 0.0;
            if (KeptCornerAngle(P, hem, h, kept, &t)) angle += t;
        }
        bound += std::fabs(2.0 * M_PI - angle);
        if (bound >= stopAt || (stop && stop->load(std::memory_order_relaxed))) break;
    }
    return bound;
}

// The island's wedges as a graph of its welded edges.
struct WedgeGraph {
    // wedge -> node: over the span of the island's wedge ids, and beyond it
    // (none in a sound structure) in a map. A hash map of a million-face
    // island's wedges alone took most of a second to fill and read.
    uint32_t lo = 0;
    std::vector<uint32_t> slot;
    std::unordered_map<uint32_t, uint32_t> outside;
    std::vector<uint32_t> wedge;  // node -> wedge
    struct Arc {
        uint32_t to, halfEdge;
        double length;
    };
    // Node i's arcs are arcList[arcStart[i], arcStart[i + 1]), in the order
    // of the island's half-edges: one list, not a list a node (a hundred
    // thousand small blocks on the largest island, grown one arc at a time).
    std::vector<uint32_t> arcStart;
    std::vector<Arc> arcList;
    std::vector<uint8_t> border;

    uint32_t Node(uint32_t w) const {
        if (w >= lo && w - lo < slot.size()) return slot[w - lo];
        auto it = outside.find(w);
        return it == outside.end() ? kNone : it->second;
    }
    std::span<const Arc> Arcs(uint32_t i) const {
        return {arcList.data() + arcStart[i], arcList.data() + arcStart[i + 1]};
    }
};

double WedgeDistance(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t a, uint32_t b) {
    return PositionDistance(*mesh.positions, hem.wedges[a].vertex, hem.wedges[b].vertex);
}

// The island's half-edges that the solvers read, by their place in the walk
// over its faces: firsts[f] is where face f of the island list starts, and
// the last entry is their count (a face the walk skips takes no places).
std::vector<uint32_t> IslandHalfEdgePlaces(const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces) {
    std::vector<uint32_t> firsts(faces.size() + 1, 0);
    uint32_t at = 0;
    for (size_t k = 0; k < faces.size(); ++k) {
        firsts[k] = at;
        const uint32_t f = faces[k];
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        if (!face.active || face.halfEdgeCount < 3 || uint64_t(face.firstHalfEdge) + face.halfEdgeCount > hem.halfEdges.size())
            continue;
        at += face.halfEdgeCount;
    }
    firsts[faces.size()] = at;
    return firsts;
}

// work(place, halfEdge) for each half-edge that ForEachIslandHalfEdge walks,
// by its place in that walk: the island's face runs side by side when no
// team is open, so that what each place writes is that of one walk.
template <class Fn>
void EachIslandHalfEdgePlace(const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces,
                             const std::vector<uint32_t>& firsts, Fn&& work) {
    const size_t runs = FaceRuns(faces.size());
    EachFaceRun(runs, [&](size_t r) {
        const size_t from = runs == 1 ? 0 : r * kFaceRun;
        const size_t to = runs == 1 ? faces.size() : std::min(faces.size(), from + kFaceRun);
        for (size_t k = from; k < to; ++k) {
            const uint32_t count = firsts[k + 1] - firsts[k];
            if (count == 0) continue;
            const uint32_t first = hem.faces[faces[k]].firstHalfEdge;
            for (uint32_t c = 0; c < count; ++c) work(firsts[k] + c, first + c);
        }
    });
}

// The graph as one walk over the island's half-edges builds it: nodes are
// numbered as they are first met (the island's wedges, then any other
// wedge a side leads to), a side without a weld marks both its ends as
// border, and each welded side between two nodes is an arc of its first
// end's, in walk order.
WedgeGraph BuildWedgeGraphInOneWalk(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                    WedgeGraph g) {
    auto node = [&](uint32_t w) {
        const bool inSpan = w >= g.lo && w - g.lo < g.slot.size();
        uint32_t& at = inSpan ? g.slot[w - g.lo] : g.outside.try_emplace(w, kNone).first->second;
        if (at == kNone) {
            at = uint32_t(g.wedge.size());
            g.wedge.push_back(w);
            g.border.push_back(0);
        }
        return at;
    };
    std::vector<std::vector<WedgeGraph::Arc>> arcs(g.wedge.size());
    ForEachIslandHalfEdge(hem, island, [&](uint32_t h) {
        const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[h];
        if (he.wedge == kNone || he.next == kNone || he.next >= hem.halfEdges.size()) return;
        const uint32_t wn = hem.halfEdges[he.next].wedge;
        if (wn == kNone || wn >= hem.wedges.size() || he.wedge >= hem.wedges.size()) return;
        const uint32_t a = node(he.wedge), b = node(wn);
        if (he.uvTwin == kNone) {
            g.border[a] = g.border[b] = 1;
            return;
        }
        if (arcs.size() < g.wedge.size()) arcs.resize(g.wedge.size());
        if (a != b) arcs[a].push_back({b, h, WedgeDistance(mesh, hem, he.wedge, wn)});
    });
    arcs.resize(g.wedge.size());
    g.arcStart.assign(g.wedge.size() + 1, 0);
    for (size_t i = 0; i < arcs.size(); ++i) g.arcStart[i + 1] = g.arcStart[i] + uint32_t(arcs[i].size());
    g.arcList.reserve(g.arcStart.back());
    for (const std::vector<WedgeGraph::Arc>& list : arcs) g.arcList.insert(g.arcList.end(), list.begin(), list.end());
    return g;
}

WedgeGraph BuildWedgeGraph(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    WedgeGraph g;
    uint32_t lo = kNone, hi = 0;
    for (uint32_t w : hem.GetIslandWedges(island))
        if (w < hem.wedges.size()) {
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
    if (lo <= hi) {
        g.lo = lo;
        g.slot.assign(size_t(hi - lo) + 1, kNone);
    }
    for (uint32_t w : hem.GetIslandWedges(island)) {
        if (w >= hem.wedges.size()) continue;
        uint32_t& at = g.slot[w - g.lo];
        if (at != kNone) continue;
        at = uint32_t(g.wedge.size());
        g.wedge.push_back(w);
    }
    g.border.assign(g.wedge.size(), 0);
    // Each side's ends and length by its place in the walk, side by side
    // (the reads of scattered half-edges and positions are most of the
    // build); then the border marks and the arcs in walk order. A side that
    // leads to a wedge not of the island (none in a sound structure) would
    // number a node as the walk meets it: such an island is built in one walk.
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const std::vector<uint32_t> firsts = IslandHalfEdgePlaces(hem, faces);
    const uint32_t places = firsts.back();
    constexpr uint8_t kSkip = 0, kBorder = 1, kWeld = 2;
    std::vector<uint8_t> kind(places, kSkip);
    std::vector<uint32_t> from(places, kNone);
    std::vector<WedgeGraph::Arc> side(places);
    std::atomic<bool> strange{false};
    EachIslandHalfEdgePlace(hem, faces, firsts, [&](uint32_t p, uint32_t h) {
        const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[h];
        if (he.wedge == kNone || he.next == kNone || he.next >= hem.halfEdges.size()) return;
        const uint32_t wn = hem.halfEdges[he.next].wedge;
        if (wn == kNone || wn >= hem.wedges.size() || he.wedge >= hem.wedges.size()) return;
        const uint32_t a = g.Node(he.wedge), b = g.Node(wn);
        if (a == kNone || b == kNone) {
            strange.store(true, std::memory_order_relaxed);
            return;
        }
        from[p] = a;
        side[p] = {b, h, 0.0};
        if (he.uvTwin == kNone) {
            kind[p] = kBorder;
        } else if (a != b) {
            kind[p] = kWeld;
            side[p].length = WedgeDistance(mesh, hem, he.wedge, wn);
        }
    });
    if (strange.load()) return BuildWedgeGraphInOneWalk(mesh, hem, island, std::move(g));
    g.arcStart.assign(g.wedge.size() + 1, 0);
    for (uint32_t p = 0; p < places; ++p) {
        if (kind[p] == kBorder) g.border[from[p]] = g.border[side[p].to] = 1;
        else if (kind[p] == kWeld) ++g.arcStart[from[p] + 1];
    }
    for (size_t i = 0; i < g.wedge.size(); ++i) g.arcStart[i + 1] += g.arcStart[i];
    g.arcList.resize(g.arcStart.back());
    std::vector<uint32_t> next(g.arcStart.begin(), g.arcStart.end() - 1);
    for (uint32_t p = 0; p < places; ++p)
        if (kind[p] == kWeld) g.arcList[next[from[p]]++] = side[p];
    return g;
}

// The island's wedges numbered as WedgeGraph numbers them, each node's arcs
// read off the half-edges when a search first reaches it (the border marks
// come from the island's border loops, which the cut reads anyway).
// A cut between two border sides of a large piece mostly runs a few edges:
// building every arc first cost a third of a second on a piece of half a
// million faces, for a search that reached a handful of nodes. A welded
// side to a wedge outside the island (none in a sound structure) marks the
// graph incomplete: the graph of every arc then numbers that wedge, and
// the search runs again on it.
class WedgesAsReached {
public:
    // `loops`: the island's border loops (IslandBorderLoops), which hold
    // every border side once.
    WedgesAsReached(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                    const std::vector<std::vector<uint32_t>>& loops)
        : mesh_(mesh), hem_(hem), island_(island) {
        const std::vector<uint32_t>& wedges = hem.GetIslandWedges(island);
        uint32_t lo = kNone, hi = 0;
        for (uint32_t w : wedges)
            if (w < hem.wedges.size()) {
                lo = std::min(lo, w);
                hi = std::max(hi, w);
            }
        if (lo <= hi) {
            lo_ = lo;
            slot_.assign(size_t(hi - lo) + 1, kNone);
        }
        for (uint32_t w : wedges) {
            if (w >= hem.wedges.size() || slot_[w - lo_] != kNone) continue;
            slot_[w - lo_] = uint32_t(wedge_.size());
            wedge_.push_back(w);
        }
        border_.assign(wedge_.size(), 0);
        for (const std::vector<uint32_t>& loop : loops)
            for (uint32_t h : loop)
                if (ReadFace(h) != nullptr)
                    if (const std::pair<uint32_t, uint32_t>* e = Ends(h)) border_[e->first] = border_[e->second] = 1;
    }
    uint32_t Size() const { return uint32_t(wedge_.size()); }
    uint32_t Node(uint32_t w) const {
        if (w >= lo_ && w - lo_ < slot_.size()) return slot_[w - lo_];
        return kNone;
    }
    bool Incomplete() const { return incomplete_; }
    // fn(to, halfEdge, length) for each welded side out of node i. Past a
    // thirty-second of the island's nodes the graph gives up (incomplete):
    // read a node at a time, each costs about eight times its share of the
    // graph of every arc (on a 283k-node piece 35k nodes read took 46 ms,
    // that graph 35-50 ms), and a search that goes so far mostly goes much
    // further: the three cuts of two large pieces' crossing sides (4M
    // triangles) reached 15-73 % of the nodes, each read to an eighth first
    // and then searched again on that graph.
    template <class Fn>
    void ForArcs(uint32_t i, Fn&& fn) const {
        if (incomplete_ || ++read_ > std::max<size_t>(4096, wedge_.size() / 32)) {
            incomplete_ = true;
            return;
        }
        ForCorners(i, [&](uint32_t h, uint32_t a, uint32_t b) {
            if (hem_.halfEdges[h].uvTwin == kNone || a == b) return;
            fn(b, h, WedgeDistance(mesh_, hem_, wedge_[a], wedge_[b]));
        });
    }
    bool IsBorder(uint32_t i) const { return border_[i] != 0; }

private:
    // The face of corner h as the graph of every arc reads it (active, with
    // a whole corner list, of the island), or none.
    const HalfEdgeMesh::Face* ReadFace(uint32_t h) const {
        if (h >= hem_.halfEdges.size()) return nullptr;
        const uint32_t f = hem_.halfEdges[h].face;
        if (f >= hem_.faces.size()) return nullptr;
        const HalfEdgeMesh::Face& face = hem_.faces[f];
        if (face.island != island_ || !face.active || face.halfEdgeCount < 3 ||
            uint64_t(face.firstHalfEdge) + face.halfEdgeCount > hem_.halfEdges.size())
            return nullptr;
        return &face;
    }
    // The nodes at the two ends of side h (a wedge outside the island marks
    // the graph incomplete), or none where the graph of every arc skips it.
    const std::pair<uint32_t, uint32_t>* Ends(uint32_t h) const {
        const HalfEdgeMesh::HalfEdge& he = hem_.halfEdges[h];
        if (he.wedge == kNone || he.next == kNone || he.next >= hem_.halfEdges.size()) return nullptr;
        const uint32_t wn = hem_.halfEdges[he.next].wedge;
        if (wn == kNone || wn >= hem_.wedges.size() || he.wedge >= hem_.wedges.size()) return nullptr;
        ends_ = {Node(he.wedge), Node(wn)};
        if (ends_.first == kNone || ends_.second == kNone) {
            incomplete_ = true;
            return nullptr;
        }
        return &ends_;
    }
    template <class Fn>
    void ForCorners(uint32_t i, Fn&& fn) const {
        const HalfEdgeMesh::Wedge& wd = hem_.wedges[wedge_[i]];
        for (uint32_t c = 0; c < wd.cornerCount; ++c) {
            const uint64_t ci = uint64_t(wd.firstCorner) + c;
            if (ci >= hem_.wedgeCorners.size()) break;
            const uint32_t h = hem_.wedgeCorners[ci];
            if (ReadFace(h) == nullptr) continue;
            if (const std::pair<uint32_t, uint32_t>* e = Ends(h)) fn(h, e->first, e->second);
        }
    }

    const SharedMesh& mesh_;
    const HalfEdgeMesh& hem_;
    uint32_t island_;
    uint32_t lo_ = 0;
    std::vector<uint32_t> slot_;
    std::vector<uint32_t> wedge_;
    std::vector<uint8_t> border_;
    mutable std::pair<uint32_t, uint32_t> ends_;
    mutable bool incomplete_ = false;
    mutable size_t read_ = 0;  // nodes whose arcs were read
};

// The graph of every arc, in the terms of the search below.
struct AllArcs {
    const WedgeGraph& g;
    uint32_t Size() const { return uint32_t(g.wedge.size()); }
    uint32_t Node(uint32_t w) const { return g.Node(w); }
    template <class Fn>
    void ForArcs(uint32_t i, Fn&& fn) const {
        for (const WedgeGraph::Arc& arc : g.Arcs(i)) fn(arc.to, arc.halfEdge, arc.length);
    }
    bool IsBorder(uint32_t i) const { return g.border[i] != 0; }
};

// Shortest path from any source node to any target node that enters no other
// border node. Returns its half-edges from the target back to the source
// (empty when none).
template <class Graph>
std::vector<uint32_t> ShortestInsidePath(const Graph& g, const std::vector<uint8_t>& source,
                                         const std::vector<uint8_t>& target) {
    const uint32_t n = g.Size();
    std::vector<double> dist(n, 1e300);
    std::vector<uint32_t> from(n, kNone), via(n, kNone);
    std::vector<uint8_t> done(n, 0);
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (uint32_t i = 0; i < n; ++i)
        if (source[i]) {
            dist[i] = 0.0;
            heap.push({0.0, i});
        }
    while (!heap.empty()) {
        const auto [d, i] = heap.top();
        heap.pop();
        if (done[i] || d > dist[i]) continue;
        done[i] = 1;
        if (target[i]) {
            std::vector<uint32_t> path;
            for (uint32_t x = i; from[x] != kNone; x = from[x]) path.push_back(via[x]);
            return path;
        }
        g.ForArcs(i, [&](uint32_t j, uint32_t halfEdge, double length) {
            if (done[j] || source[j]) return;
            if (!target[j] && g.IsBorder(j)) return;  // a path touches the border only at its ends
            const double nd = d + length;
            if (nd < dist[j] || (nd == dist[j] && i < from[j])) {
                dist[j] = nd;
                from[j] = i;
                via[j] = halfEdge;
                heap.push({nd, j});
            }
        });
    }
    return {};
}

std::vector<uint32_t> ShortestInsidePath(const WedgeGraph& g, const std::vector<uint8_t>& source,
                                         const std::vector<uint8_t>& target) {
    return ShortestInsidePath(AllArcs{g}, source, target);
}

uint32_t SetSeams(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& path) {
    uint32_t set = 0;
    for (uint32_t h : path) {
        const uint32_t e = hem.halfEdges[h].edge;
        if (e < mesh.E && e < mesh.seams.size() && mesh.seams[e] == 0) {
            mesh.seams[e] = 1;
            ++set;
        }
    }
    return set;
}

}  // namespace

std::vector<std::vector<uint32_t>> IslandBorderLoops(const HalfEdgeMesh& hem, uint32_t island) {
    // The border sides of a large island are gathered in runs of its faces
    // side by side (the sort makes the order of the runs moot).
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    std::vector<uint32_t> sides = GatherChunks<uint32_t>(
        faces.size(), faces.size() > 4 * kFaceRun ? kFaceRun : std::max<size_t>(faces.size(), 1),
        [&](size_t from, size_t to, std::vector<uint32_t>& out) {
            ForEachFaceHalfEdge(hem, std::span<const uint32_t>(faces.data() + from, to - from), [&](uint32_t h) {
                if (IsBorderHalfEdge(hem, h)) out.push_back(h);
            });
        });
    std::sort(sides.begin(), sides.end());
    auto isSide = [&](uint32_t h) { return std::binary_search(sides.begin(), sides.end(), h); };
    auto follow = [&](uint32_t h) {
        uint32_t g = hem.halfEdges[h].next;
        for (size_t guard = 0; g != kNone && g < hem.halfEdges.size() && guard <= sides.size() + hem.halfEdges.size(); ++guard) {
            if (isSide(g)) return g;
            const uint32_t t = hem.halfEdges[g].uvTwin;
            if (t == kNone || t >= hem.halfEdges.size()) return kNone;
            g = hem.halfEdges[t].next;
        }
        return kNone;
    };
    std::vector<std::vector<uint32_t>> loops;
    std::vector<uint8_t> seen(sides.size(), 0);
    for (size_t s = 0; s < sides.size(); ++s) {
        if (seen[s]) continue;
        std::vector<uint32_t> loop;
        uint32_t h = sides[s];
        while (h != kNone) {
            const size_t k = size_t(std::lower_bound(sides.begin(), sides.end(), h) - sides.begin());
            if (seen[k]) break;
            seen[k] = 1;
            loop.push_back(h);
            h = follow(h);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

uint32_t CutHolesOpen(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    const std::vector<std::vector<uint32_t>> loops = IslandBorderLoops(hem, island);
    if (loops.size() < 2 || !mesh.positions) return 0;
    const WedgeGraph g = BuildWedgeGraph(mesh, hem, island);
    const uint32_t n = uint32_t(g.wedge.size());
    // Each border node's loop; the longest loop starts the joined set.
    std::vector<uint32_t> loopOf(n, kNone);
    size_t root = 0;
    for (size_t k = 0; k < loops.size(); ++k) {
        if (loops[k].size() > loops[root].size()) root = k;
        for (uint32_t h : loops[k]) {
            const uint32_t i = g.Node(hem.halfEdges[h].wedge);
            if (i != kNone && loopOf[i] == kNone) loopOf[i] = uint32_t(k);
        }
    }
    std::vector<uint8_t> joined(loops.size(), 0), source(n, 0), target(n, 0);
    joined[root] = 1;
    uint32_t set = 0;
    for (size_t step = 1; step < loops.size(); ++step) {
        for (uint32_t i = 0; i < n; ++i) {
            if (loopOf[i] == kNone) continue;
            if (joined[loopOf[i]]) source[i] = 1;
            target[i] = !source[i];
        }
        const std::vector<uint32_t> path = ShortestInsidePath(g, source, target);
        if (path.empty()) break;
        // The path's far end names the loop it reached; every node of the
        // path joins the sources, so later paths branch off it instead of
        // crossing it.
        const uint32_t end = g.Node(hem.halfEdges[hem.halfEdges[path.front()].next].wedge);
        if (end == kNone || loopOf[end] == kNone) break;
        joined[loopOf[end]] = 1;
        for (uint32_t h : path) {
            const uint32_t a = g.Node(hem.halfEdges[h].wedge);
            if (a != kNone) source[a] = 1;
        }
        set += SetSeams(mesh, hem, path);
    }
    return set;
}

namespace {

// Where a cut between two border sides of one loop went: the loop, and the
// runs of close sides it parted, as places along the loop (inclusive,
// counted forward from each run's first).
struct CutRuns {
    size_t loop = 0, aLo = 0, aHi = 0, bLo = 0, bHi = 0;
};

// The path that parts the sides at places `pa` and `pb` of `loop` (see
// CutBetweenBorderSides), with the runs it parts. `every`, when given,
// holds the graph of every arc the island's searches have built so far
// (none yet, or one that `hem` still names: cuts set seams only, and the
// graph reads the structure's welds), for a search that reaches far.
std::vector<uint32_t> PathBetweenBorderSides(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                             const std::vector<std::vector<uint32_t>>& loops, size_t which, size_t pa,
                                             size_t pb, const std::vector<uint32_t>& close, CutRuns* runs,
                                             std::optional<WedgeGraph>* every = nullptr) {
    const std::vector<uint32_t>& loop = loops[which];
    const size_t m = loop.size();
    // Each side's run of neighbours that are close to something too: one
    // cut between the two runs parts them all. Runs stop short of each
    // other.
    auto isClose = [&](size_t k) { return std::binary_search(close.begin(), close.end(), loop[k % m]); };
    size_t aLo = pa, aHi = pa, bLo = pb, bHi = pb;  // inclusive, counted forward from the first
    auto grow = [&](size_t& lo, size_t& hi, size_t otherLo, size_t otherHi) {
        auto inOther = [&](size_t k) {
            const size_t span = (otherHi + m - otherLo) % m;
            return (k + m - otherLo) % m <= span;
        };
        for (size_t guard = 0; guard < m; ++guard) {
            const size_t before = (lo + m - 1) % m;
            if (!isClose(before) || inOther(before) || before == hi) break;
            lo = before;
        }
        for (size_t guard = 0; guard < m; ++guard) {
            const size_t after = (hi + 1) % m;
            if (!isClose(after) || inOther(after) || after == lo) break;
            hi = after;
        }
    };
    if (!close.empty()) {
        grow(aLo, aHi, bLo, bHi);
        grow(bLo, bHi, aLo, aHi);
        // Runs that meet leave no corner between them: part the pair alone.
        if ((aHi + 1) % m == bLo || (bHi + 1) % m == aLo) aLo = aHi = pa, bLo = bHi = pb;
    }
    if (runs) *runs = {which, aLo, aHi, bLo, bHi};
    pa = aHi;
    pb = bHi;
    const size_t startA = aLo, startB = bLo;
    auto pathOn = [&](const auto& g) {
        std::vector<uint8_t> source(g.Size(), 0), target(g.Size(), 0);
        // The corners after `a`'s run up to the start of `b`'s, and those
        // after `b`'s run up to the start of `a`'s. The two stretches meet
        // where each run lies, and the shortest path between them is there,
        // across the one triangle by the run: a fold of the border over
        // itself (sides far apart along the loop that meet) lost a face a
        // cut and kept its next sides crossing, cut after cut. Its path
        // leaves each stretch a quarter of the shorter one away from their
        // meeting places, so that one cut parts the fold.
        const size_t sourceCorners = (startB + m - (pa + 1) % m) % m + 1;
        const size_t targetCorners = (startA + m - (pb + 1) % m) % m + 1;
        const size_t clear = std::min(sourceCorners, targetCorners) / 4;
        for (size_t j = clear; j + clear < sourceCorners; ++j) {
            const uint32_t i = g.Node(hem.halfEdges[loop[(pa + 1 + j) % m]].wedge);
            if (i != kNone) source[i] = 1;
        }
        for (size_t j = clear; j + clear < targetCorners; ++j) {
            const uint32_t i = g.Node(hem.halfEdges[loop[(pb + 1 + j) % m]].wedge);
            if (i != kNone && !source[i]) target[i] = 1;
        }
        return ShortestInsidePath(g, source, target);
    };
    // The search reads the arcs of the nodes it reaches only; where it
    // reaches far or leads outside the island, it runs again on the
    // graph of every arc.
    const WedgesAsReached reached(mesh, hem, island, loops);
    std::vector<uint32_t> path = pathOn(reached);
    if (reached.Incomplete()) {
        std::optional<WedgeGraph> own;
        std::optional<WedgeGraph>& g = every ? *every : own;
        if (!g) g.emplace(BuildWedgeGraph(mesh, hem, island));
        path = pathOn(AllArcs{*g});
    }
    return path;
}

// The loop holding both `a` and `b`, and their places along it.
bool PlacesOnOneLoop(const std::vector<std::vector<uint32_t>>& loops, uint32_t a, uint32_t b, size_t* which, size_t* pa,
                     size_t* pb) {
    for (size_t l = 0; l < loops.size(); ++l) {
        const std::vector<uint32_t>& loop = loops[l];
        const auto ia = std::find(loop.begin(), loop.end(), a), ib = std::find(loop.begin(), loop.end(), b);
        if (ia == loop.end() || ib == loop.end()) continue;
        *which = l;
        *pa = size_t(ia - loop.begin());
        *pb = size_t(ib - loop.begin());
        return true;
    }
    return false;
}

}  // namespace

uint32_t CutBetweenBorderSides(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, uint32_t a, uint32_t b,
                               const std::vector<uint32_t>& close) {
    if (a == b || !mesh.positions) return 0;
    const std::vector<std::vector<uint32_t>> loops = IslandBorderLoops(hem, island);
    size_t which = 0, pa = 0, pb = 0;
    if (!PlacesOnOneLoop(loops, a, b, &which, &pa, &pb)) return 0;
    return SetSeams(mesh, hem, PathBetweenBorderSides(mesh, hem, island, loops, which, pa, pb, close, nullptr));
}

uint32_t CutBetweenBorderSidePairs(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                   const std::vector<uint32_t>& close, uint32_t mostCuts, uint32_t* cuts) {
    if (cuts) *cuts = 0;
    if (pairs.empty() || mostCuts == 0 || !mesh.positions) return 0;
    const std::vector<std::vector<uint32_t>> loops = IslandBorderLoops(hem, island);
    // Per loop, the places a cut taken so far parts or lies near: its runs,
    // the shorter way between them, and kBorderCutClearSides either side.
    std::vector<std::vector<uint8_t>> taken(loops.size());
    for (size_t l = 0; l < loops.size(); ++l) taken[l].assign(loops[l].size(), 0);
    // The places from `from` forward to `to` (inclusive) on a loop of `m`.
    auto forward = [](size_t from, size_t to, size_t m) { return (to + m - from) % m + 1; };
    auto anyTaken = [&](size_t l, size_t from, size_t count) {
        const size_t m = taken[l].size();
        for (size_t k = 0; k < std::min(count, m); ++k)
            if (taken[l][(from + k) % m]) return true;
        return false;
    };
    auto take = [&](size_t l, size_t from, size_t count) {
        const size_t m = taken[l].size();
        for (size_t k = 0; k < std::min(count, m); ++k) taken[l][(from + k) % m] = 1;
    };
    // The shorter stretch between two places, widened by the clearance:
    // its first place and its length.
    auto zone = [&](size_t m, size_t p, size_t q) {
        const size_t ahead = forward(p, q, m), back = forward(q, p, m);
        const size_t from = ahead <= back ? p : q, count = std::min(ahead, back);
        const size_t clear = std::min<size_t>(kBorderCutClearSides, m);
        return std::pair<size_t, size_t>{(from + m - clear) % m, count + 2 * clear};
    };
    // The loop places of each border corner (the corner a side starts at).
    std::unordered_map<uint32_t, std::pair<size_t, size_t>> placeOfWedge;
    for (size_t l = 0; l < loops.size(); ++l)
        for (size_t k = 0; k < loops[l].size(); ++k) placeOfWedge.emplace(hem.halfEdges[loops[l][k]].wedge, std::pair{l, k});
    // Each cut's two ends along its loop: a path between them parts the
    // loop's places from one end up to the other from the rest. A pair with
    // a side on each is parted by that cut already.
    struct Ends {
        size_t loop, from, to;
    };
    std::vector<Ends> ends;
    auto apart = [&](size_t l, size_t p, size_t q) {
        for (const Ends& e : ends) {
            if (e.loop != l) continue;
            const size_t m = loops[l].size(), span = (e.to + m - e.from) % m;
            if (((p + m - e.from) % m < span) != ((q + m - e.from) % m < span)) return true;
        }
        return false;
    };
    uint32_t set = 0, made = 0;
    // The graph of every arc, built by the first search that reaches far
    // and read by the later ones: the notches of a 209k-face piece parted
    // in one step each built it again (25 ms a pair).
    std::optional<WedgeGraph> every;
    for (const auto& [a, b] : pairs) {
        if (made >= mostCuts) break;
        size_t which = 0, pa = 0, pb = 0;
        if (a == b || !PlacesOnOneLoop(loops, a, b, &which, &pa, &pb)) {
            // The first pair alone decides whether anything is cut.
            if (made == 0) return 0;
            continue;
        }
        const size_t m = loops[which].size();
        const auto [zFrom, zCount] = zone(m, pa, pb);
        if (made > 0 && (anyTaken(which, zFrom, zCount) || apart(which, pa, pb))) continue;
        CutRuns runs;
        const std::vector<uint32_t> path =
            PathBetweenBorderSides(mesh, hem, island, loops, which, pa, pb, close, &runs, &every);
        // The path's two border corners (it runs from a target corner back
        // to a source corner), as places along the loop.
        size_t endA = m, endB = m;
        if (!path.empty()) {
            const uint32_t tail = hem.halfEdges[path.front()].next;
            const auto at = placeOfWedge.find(tail < hem.halfEdges.size() ? hem.halfEdges[tail].wedge : kNone);
            const auto from = placeOfWedge.find(hem.halfEdges[path.back()].wedge);
            if (at != placeOfWedge.end() && at->second.first == which) endA = at->second.second;
            if (from != placeOfWedge.end() && from->second.first == which) endB = from->second.second;
        }
        // A cut whose ends are not both found is taken only as the first.
        if (made > 0 && (endA == m || endB == m)) continue;
        const uint32_t s = SetSeams(mesh, hem, path);
        if (made == 0 && s == 0) return 0;
        if (s == 0) continue;
        set += s;
        ++made;
        if (endA == m || endB == m) break;
        ends.push_back({which, std::min(endA, endB), std::max(endA, endB)});
        {
            const size_t clear = std::min<size_t>(kBorderCutClearSides, m);
            take(which, (endA + m - clear) % m, 2 * clear + 1);
            take(which, (endB + m - clear) % m, 2 * clear + 1);
        }
        // What this cut parts: the pair's runs and the stretch between
        // them, each way the shorter.
        take(which, zFrom, zCount);
        const auto [aFrom, aCount] = zone(m, runs.aLo, runs.aHi);
        const auto [bFrom, bCount] = zone(m, runs.bLo, runs.bHi);
        take(which, aFrom, aCount);
        take(which, bFrom, bCount);
        const auto [cFrom, cCount] = zone(m, runs.aHi, runs.bLo);
        const auto [dFrom, dCount] = zone(m, runs.bHi, runs.aLo);
        if (cCount <= dCount) take(which, cFrom, cCount);
        else take(which, dFrom, dCount);
    }
    if (cuts) *cuts = made;
    return set;
}

std::vector<double> IslandTurnBounds(const SharedMesh& mesh, const HalfEdgeMesh& hem,
                                     const std::vector<uint32_t>& islands, CornerAnglesData* kept, double stopAt) {
    std::vector<double> bounds(islands.size(), 0.0);
    if (!mesh.positions) return bounds;
    if (kept != nullptr && kept->angle.size() != hem.halfEdges.size()) kept->angle.assign(hem.halfEdges.size(), -1.0);
    // One task a small island and one a wedge run of a large one, all on
    // the team at once: a large island's runs inside a loop over the
    // islands ran one after the other, and the largest island held the
    // whole team (0.12 s of a million-face unwrap at 8 threads, a third of
    // the one-thread time).
    struct Task {
        uint32_t k;     // the island's place in `islands`
        uint32_t run;   // its run, for a large island
        size_t wedges;  // the wedges it walks
    };
    std::vector<Task> tasks;
    std::vector<size_t> runs(islands.size(), 1), firstPart(islands.size(), 0);
    size_t parts = 0;
    for (size_t k = 0; k < islands.size(); ++k) {
        const size_t w = hem.GetIslandWedges(islands[k]).size();
        runs[k] = FaceRuns(w);
        firstPart[k] = parts;
        if (runs[k] > 1) parts += runs[k];
        for (size_t r = 0; r < runs[k]; ++r) {
            const size_t walked = runs[k] > 1 ? std::min(kFaceRun, w - std::min(w, r * kFaceRun)) : w;
            tasks.push_back({uint32_t(k), uint32_t(r), walked});
        }
    }
    // The longer tasks first (a small island of up to four runs is one
    // task): in island order one of 60k wedges taken last was the walk's
    // last milliseconds on one thread. Each task writes only its own.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.wedges > b.wedges; });
    std::vector<double> part(parts, 0.0);
    // Set once one of a large island's runs reaches `stopAt` alone: its
    // other runs stop where they are. Every defect is finite and at least
    // zero, and such a sum never falls as terms are added, however it
    // rounds: that run's share leaves the whole bound at least as far.
    std::unique_ptr<std::atomic<bool>[]> reached(new std::atomic<bool>[islands.size()]);
    for (size_t k = 0; k < islands.size(); ++k) reached[k].store(false, std::memory_order_relaxed);
    // Angle sums by wedge over the whole mesh: an island owns its wedges,
    // so small islands fill their own entries side by side.
    std::vector<double> angle(hem.wedges.size(), 0.0);
    // The tasks move the calling thread's span as they end, whichever
    // thread takes them: over every island of a four-million-triangle body
    // the walk takes most of a second.
    vesk_uv::compute::WorkCount count(tasks.size());
#pragma omp parallel for schedule(dynamic, 1) if (tasks.size() > 1)
    for (int64_t j = 0; j < int64_t(tasks.size()); ++j) {
        const Task task = tasks[size_t(j)];
        const uint32_t island = islands[task.k];
        if (runs[task.k] > 1) {
            std::atomic<bool>& done = reached[task.k];
            if (!done.load(std::memory_order_relaxed)) {
                const double share = TurnBoundOfRun(mesh, hem, island, runs[task.k], task.run, kept, stopAt, &done);
                if (share >= stopAt) done.store(true, std::memory_order_relaxed);
                part[firstPart[task.k] + task.run] = share;
            }
            (void)count.Add();
            continue;
        }
        ForEachCornerAngle(
            mesh, hem, island,
            [&](uint32_t w, double t) {
                if (w < angle.size()) angle[w] += t;
            },
            kept);
        double bound = 0.0;
        for (uint32_t w : hem.GetIslandWedges(island))
            if (w < hem.wedges.size() && !hem.wedges[w].onBoundary) bound += std::fabs(2.0 * M_PI - angle[w]);
        bounds[task.k] = bound;
        (void)count.Add();
    }
    for (size_t k = 0; k < islands.size(); ++k) {
        if (runs[k] <= 1) continue;
        double bound = 0.0;
        for (size_t r = 0; r < runs[k]; ++r) bound += part[firstPart[k] + r];
        bounds[k] = bound;
    }
    return bounds;
}

std::vector<double> IslandWedgeDefects(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<double> defect(hem.wedges.size(), 0.0);
    if (!mesh.positions) return defect;
    ForEachCornerAngle(mesh, hem, island, [&](uint32_t w, double t) {
        if (w < defect.size()) defect[w] += t;
    });
    for (uint32_t w : hem.GetIslandWedges(island))
        if (w < defect.size()) defect[w] = hem.wedges[w].onBoundary ? 0.0 : 2.0 * M_PI - defect[w];
    return defect;
}

uint32_t CutSlitToWorstCone(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                            const std::vector<uint32_t>& faces) {
    return CutSlitsToWorstCones(mesh, hem, island, {faces});
}

uint32_t CutSlitsToWorstCones(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                              const std::vector<std::vector<uint32_t>>& groups, double leastTurn, SlitEnd end) {
    return SetPathSeams(mesh, hem, SlitPathsToWorstCones(mesh, hem, island, groups, leastTurn, end));
}

uint32_t SetPathSeams(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<std::vector<uint32_t>>& paths) {
    uint32_t set = 0;
    for (const std::vector<uint32_t>& path : paths) set += SetSeams(mesh, hem, path);
    return set;
}

std::vector<std::vector<uint32_t>> SlitPathsToWorstCones(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                                         const std::vector<std::vector<uint32_t>>& groups,
                                                         double leastTurn, SlitEnd end) {
    std::vector<std::vector<uint32_t>> paths;
    if (!mesh.positions || groups.empty()) return paths;
    const WedgeGraph g = BuildWedgeGraph(mesh, hem, island);
    // The graph and the corners' angles each take about half a second on a
    // million-face island: each moves the bar.
    if (!compute::ReportWorkDone(0.1)) return paths;
    const uint32_t n = uint32_t(g.wedge.size());
    // The corners' angles side by side, summed by node in walk order (the
    // order one walk adds them in).
    std::vector<double> angle(n, 0.0);
    {
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
        const std::vector<uint32_t> firsts = IslandHalfEdgePlaces(hem, faces);
        std::vector<double> corner(firsts.back(), 0.0);
        std::vector<uint32_t> at(firsts.back(), kNone);
        const std::vector<float>& P = *mesh.positions;
        EachIslandHalfEdgePlace(hem, faces, firsts, [&](uint32_t p, uint32_t h) {
            double t = 0.0;
            if (!CornerAngle(P, hem, h, &t)) return;
            corner[p] = t;
            at[p] = g.Node(hem.halfEdges[h].wedge);
        });
        for (size_t p = 0; p < at.size(); ++p)
            if (at[p] != kNone) angle[at[p]] += corner[p];
    }
    // Each slit ends on the border or on a slit before it, so the island
    // stays one piece, a disc when it was one.
    std::vector<uint8_t> source(n, 0), target(n, 0);
    for (uint32_t i = 0; i < n; ++i) target[i] = g.border[i];
    // Each slit's search floods the island: on the largest islands of a
    // mesh of millions of faces each search moves the bar.
    if (!compute::ReportWorkDone(0.2)) return paths;
    size_t searched = 0;
    // The turn a group holds: the defects of its inner corners, each once.
    std::vector<uint8_t> counted(leastTurn > 0.0 ? n : 0, 0);
    auto turnOf = [&](const std::vector<uint32_t>& faces) {
        double turn = 0.0;
        std::vector<uint32_t> seen;
        for (uint32_t f : faces) {
            if (f >= hem.faces.size()) continue;
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint32_t i = g.Node(hem.halfEdges[face.firstHalfEdge + k].wedge);
                if (i == kNone || g.border[i] || counted[i]) continue;
                counted[i] = 1;
                seen.push_back(i);
                turn += 2.0 * M_PI - angle[i];
            }
        }
        for (uint32_t i : seen) counted[i] = 0;
        return std::fabs(turn);
    };
    // Each node's 3D path length from the border and the slits so far.
    std::vector<double> depth;
    auto measureDepth = [&] {
        depth.assign(n, 1e300);
        using Item = std::pair<double, uint32_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        for (uint32_t i = 0; i < n; ++i)
            if (target[i]) {
                depth[i] = 0.0;
                heap.push({0.0, i});
            }
        while (!heap.empty()) {
            const auto [d, i] = heap.top();
            heap.pop();
            if (d > depth[i]) continue;
            for (const WedgeGraph::Arc& arc : g.Arcs(i))
                if (d + arc.length < depth[arc.to]) {
                    depth[arc.to] = d + arc.length;
                    heap.push({depth[arc.to], arc.to});
                }
        }
    };
    for (const std::vector<uint32_t>& faces : groups) {
        if (leastTurn > 0.0 && turnOf(faces) < leastTurn) continue;
        if (end == SlitEnd::Deepest) measureDepth();
        uint32_t worst = kNone;
        double most = -1.0;
        for (uint32_t f : faces) {
            if (f >= hem.faces.size()) continue;
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint32_t i = g.Node(hem.halfEdges[face.firstHalfEdge + k].wedge);
                if (i == kNone || target[i]) continue;
                const double defect = end == SlitEnd::Deepest ? depth[i] : std::fabs(2.0 * M_PI - angle[i]);
                if (defect > most || (defect == most && g.wedge[i] < g.wedge[worst])) {
                    most = defect;
                    worst = i;
                }
            }
        }
        if (worst == kNone) continue;
        source[worst] = 1;
        std::vector<uint32_t> path = ShortestInsidePath(g, source, target);
        source[worst] = 0;
        target[worst] = 1;
        for (uint32_t h : path) {
            const uint32_t i = g.Node(hem.halfEdges[h].wedge);
            if (i != kNone) target[i] = 1;
        }
        paths.push_back(std::move(path));
        if (!compute::ReportWorkDone(0.2 + 0.8 * double(++searched) / double(groups.size()))) return paths;
    }
    return paths;
}

std::vector<uint8_t> IslandTurnsAtLeast(const SharedMesh& mesh, const HalfEdgeMesh& hem,
                                        const std::vector<uint32_t>& islands, double least) {
    const std::vector<double> bounds = IslandTurnBounds(mesh, hem, islands, nullptr, least);
    std::vector<uint8_t> at(islands.size(), 0);
    for (size_t k = 0; k < islands.size(); ++k) at[k] = bounds[k] >= least ? 1 : 0;
    return at;
}

}  // namespace vesk_uv
