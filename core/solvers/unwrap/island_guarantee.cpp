#include "core/solvers/unwrap/island_guarantee.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <queue>
#include <tuple>
#include <unordered_map>

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/nearest_seed.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
static_assert(IslandGuaranteeOptions{}.largeIslandWedges == kUntangleMaxWedges,
              "the check takes large islands where the flattening stops untangling them");
// Islands above this many faces are mended on the whole team.
constexpr size_t kTeamIslandFaces = 20000;

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// The loops of an island's faces, for saving and restoring its UVs.
std::vector<uint32_t> IslandLoops(const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<uint32_t> loops;
    for (uint32_t f : hem.GetIslandFaces(island)) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) loops.push_back(face.firstHalfEdge + k);
    }
    return loops;
}

std::vector<float> SaveUVs(const SharedMesh& mesh, const std::vector<uint32_t>& loops) {
    std::vector<float> out;
    out.reserve(2 * loops.size());
    for (uint32_t l : loops) {
        const bool in = 2ull * l + 1 < mesh.uvs.size();
        out.push_back(in ? mesh.uvs[2ull * l] : 0.0f);
        out.push_back(in ? mesh.uvs[2ull * l + 1] : 0.0f);
    }
    return out;
}

void LoadUVs(SharedMesh& mesh, const std::vector<uint32_t>& loops, const std::vector<float>& uvs, size_t from = 0) {
    for (size_t i = 0; i < loops.size(); ++i) {
        const uint64_t l = loops[i];
        if (2 * l + 1 >= mesh.uvs.size() || 2 * (from + i) + 1 >= uvs.size()) continue;
        mesh.uvs[2 * l] = uvs[2 * (from + i)];
        mesh.uvs[2 * l + 1] = uvs[2 * (from + i) + 1];
    }
}

// Valid with room to spare: no border sides closer than the margin, so the
// pack's moves keep the island valid.
bool Sound(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    return CheckStoredIsland(mesh, hem, island, false, kStoredLayoutMargin).Valid();
}

// Mirrors an island's corners about the vertical line through the middle
// of their u range.
void MirrorIsland(SharedMesh& mesh, const std::vector<uint32_t>& loops) {
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (uint32_t l : loops) {
        if (2ull * l + 1 >= mesh.uvs.size() || !std::isfinite(mesh.uvs[2ull * l])) continue;
        const float u = mesh.uvs[2ull * l];
        lo = any ? std::min(lo, u) : u;
        hi = any ? std::max(hi, u) : u;
        any = true;
    }
    const double mid = 0.5 * (double(lo) + double(hi));
    for (uint32_t l : loops)
        if (2ull * l + 1 < mesh.uvs.size()) mesh.uvs[2ull * l] = float(2.0 * mid - double(mesh.uvs[2ull * l]));
}

// One island in the untangler's terms: its wedges numbered locally, their
// 3D points, its triangles and its border.
struct LocalIsland {
    std::vector<uint32_t> wedges;
    std::vector<Eigen::Vector3d> points;
    std::vector<uint32_t> i0, i1, i2;
    std::vector<BijectiveUntangler::BoundaryEdge> border;
};

LocalIsland BuildLocalIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    LocalIsland li;
    li.wedges = hem.GetIslandWedges(island);
    std::unordered_map<uint32_t, uint32_t> local;
    local.reserve(li.wedges.size());
    const std::vector<float>& P = *mesh.positions;
    for (uint32_t i = 0; i < li.wedges.size(); ++i) {
        local.emplace(li.wedges[i], i);
        const uint32_t w = li.wedges[i];
        const uint32_t v = w < hem.wedges.size() ? hem.wedges[w].vertex : kNone;
        Eigen::Vector3d p = Eigen::Vector3d::Zero();
        if (v != kNone && 3ull * v + 2 < P.size())
            for (int d = 0; d < 3; ++d) p[d] = std::isfinite(P[3ull * v + d]) ? double(P[3ull * v + d]) : 0.0;
        li.points.push_back(p);
    }
    auto id = [&](uint32_t h, uint32_t* out) {
        if (h >= hem.halfEdges.size()) return false;
        auto it = local.find(hem.halfEdges[h].wedge);
        if (it == local.end()) return false;
        *out = it->second;
        return true;
    };
    ForEachIslandFace(
        mesh, hem, hem.GetIslandFaces(island),
        [&](uint32_t h, uint32_t next) {
            uint32_t a, b;
            if (id(h, &a) && id(next, &b) && a != b) li.border.push_back({a, b});
        },
        [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            uint32_t a, b, c;
            if (!id(ha, &a) || !id(hb, &b) || !id(hc, &c) || a == b || b == c || a == c) return;
            li.i0.push_back(a);
            li.i1.push_back(b);
            li.i2.push_back(c);
        });
    BijectiveUntangler::SanitizeBoundaryEdges(li.border);
    return li;
}

// The untangler on the island's current layout, kept where it is and at its
// size. True when the stored result passes the check; otherwise the island
// keeps the UVs it came with.
bool UntangleIsland(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    const LocalIsland li = BuildLocalIsland(mesh, hem, island);
    const uint32_t n = uint32_t(li.wedges.size());
    if (n < 3 || li.i0.empty() || li.border.empty()) return false;
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const std::vector<float> before = SaveUVs(mesh, loops);
    BijectiveUntangler::Layout layout(n, Eigen::Vector2d::Zero());
    for (uint32_t i = 0; i < n; ++i) {
        const HalfEdgeMesh::Wedge& wd = hem.wedges[li.wedges[i]];
        if (wd.cornerCount == 0 || wd.firstCorner >= hem.wedgeCorners.size()) continue;
        const uint64_t l = hem.wedgeCorners[wd.firstCorner];
        if (2 * l + 1 < mesh.uvs.size()) layout[i] = Eigen::Vector2d(mesh.uvs[2 * l], mesh.uvs[2 * l + 1]);
        if (!layout[i].allFinite()) layout[i].setZero();
    }
    const BijectiveUntangler::UntangleConfig cfg{30, 3, 0.0025, 10.0, false, true, true, false, true, false};
    if (!BijectiveUntangler::UntangleAndRelaxScaffold(n, li.points, li.i0, li.i1, li.i2, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, li.border, layout, cfg))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!layout[i].allFinite()) {
            LoadUVs(mesh, loops, before);
            return false;
        }
        ForEachWedgeCorner(hem, li.wedges[i], [&](uint64_t l) {
            if (2 * l + 1 >= mesh.uvs.size()) return;
            mesh.uvs[2 * l] = float(layout[i].x());
            mesh.uvs[2 * l + 1] = float(layout[i].y());
        });
    }
    if (Sound(mesh, hem, island)) return true;
    LoadUVs(mesh, loops, before);
    return false;
}

double TriangleArea3D(const std::vector<float>& P, int32_t a, int32_t b, int32_t c) {
    if (a < 0 || b < 0 || c < 0 || 3ull * uint64_t(std::max({a, b, c})) + 2 >= P.size()) return 0.0;
    const double e1[3] = {double(P[3ull * b]) - P[3ull * a], double(P[3ull * b + 1]) - P[3ull * a + 1],
                          double(P[3ull * b + 2]) - P[3ull * a + 2]};
    const double e2[3] = {double(P[3ull * c]) - P[3ull * a], double(P[3ull * c + 1]) - P[3ull * a + 1],
                          double(P[3ull * c + 2]) - P[3ull * a + 2]};
    const double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2], z = e1[0] * e2[1] - e1[1] * e2[0];
    const double area = 0.5 * std::sqrt(x * x + y * y + z * z);
    return std::isfinite(area) ? area : 0.0;
}

// 3D and absolute UV area of an island, and the centre of its UV box.
struct IslandExtent {
    double area3d = 0.0, areaUv = 0.0;
    double cu = 0.0, cv = 0.0, width = 0.0;
};

IslandExtent MeasureIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    IslandExtent x;
    const std::vector<float>& uv = mesh.uvs;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    ForEachIslandFace(
        mesh, hem, hem.GetIslandFaces(island), [](uint32_t, uint32_t) {},
        [&](uint32_t a, uint32_t b, uint32_t c) {
            if (2ull * std::max({a, b, c}) + 1 >= uv.size()) return;
            x.area3d += TriangleArea3D(*mesh.positions, lv[a], lv[b], lv[c]);
            const double s = 0.5 * ((double(uv[2ull * b]) - uv[2ull * a]) * (double(uv[2ull * c + 1]) - uv[2ull * a + 1]) -
                                    (double(uv[2ull * b + 1]) - uv[2ull * a + 1]) * (double(uv[2ull * c]) - uv[2ull * a]));
            if (std::isfinite(s)) x.areaUv += std::fabs(s);
            for (uint32_t h : {a, b, c})
                for (int d = 0; d < 2; ++d)
                    if (std::isfinite(uv[2ull * h + d])) {
                        lo[d] = std::min(lo[d], double(uv[2ull * h + d]));
                        hi[d] = std::max(hi[d], double(uv[2ull * h + d]));
                    }
        });
    if (lo[0] <= hi[0] && lo[1] <= hi[1]) {
        x.cu = 0.5 * (lo[0] + hi[0]);
        x.cv = 0.5 * (lo[1] + hi[1]);
        x.width = hi[0] - lo[0];
    }
    return x;
}

// Face centroids in 3D, for the distances of the split.
Eigen::Vector3d FaceCentroid(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t f) {
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    const HalfEdgeMesh::Face& face = hem.faces[f];
    const std::vector<float>& P = *mesh.positions;
    uint32_t n = 0;
    for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
        const uint32_t v = hem.halfEdges[face.firstHalfEdge + k].vertex;
        if (v == kNone || 3ull * v + 2 >= P.size()) continue;
        for (int d = 0; d < 3; ++d) c[d] += std::isfinite(P[3ull * v + d]) ? double(P[3ull * v + d]) : 0.0;
        ++n;
    }
    return n ? Eigen::Vector3d(c / double(n)) : c;
}

// Splits an island in two along the edges between the faces nearer to one
// seed than the other (distances over face centroids, across welded
// edges). The seeds are the two places farthest apart among where the
// layout goes wrong: the faces of crossing border sides and of flipped
// triangles. Returns the seam flags set (0 when no split was found).
uint32_t SplitIsland(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const StoredIslandVerdict& why) {
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    if (faces.size() < 2) return 0;
    std::unordered_map<uint32_t, uint32_t> slot;
    slot.reserve(faces.size());
    for (uint32_t i = 0; i < faces.size(); ++i) slot.emplace(faces[i], i);
    const uint32_t F = uint32_t(faces.size());
    std::vector<Eigen::Vector3d> centre(F);
    for (uint32_t i = 0; i < F; ++i) centre[i] = FaceCentroid(mesh, hem, faces[i]);
    // Neighbours across welded sides.
    auto forNeighbours = [&](uint32_t i, auto&& fn) {
        const HalfEdgeMesh::Face& face = hem.faces[faces[i]];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t h = face.firstHalfEdge + k, t = hem.halfEdges[h].uvTwin;
            if (t == kNone || t >= hem.halfEdges.size()) continue;
            auto it = slot.find(hem.halfEdges[t].face);
            if (it != slot.end()) fn(it->second, h);
        }
    };
    // Distances from a set of seeds; label = index of the nearest seed.
    auto grow = [&](const std::vector<uint32_t>& seeds, std::vector<double>& dist, std::vector<uint32_t>& label) {
        GrowFromSeeds(
            F, seeds,
            [&](uint32_t i, auto&& visit) { forNeighbours(i, [&](uint32_t j, uint32_t) { visit(j, (centre[i] - centre[j]).norm()); }); },
            dist, label);
    };
    std::vector<uint32_t> trouble;
    auto addFace = [&](uint32_t f) {
        auto it = slot.find(f);
        if (it != slot.end()) trouble.push_back(it->second);
    };
    if (why.firstCrossingA != kNone && why.firstCrossingA < hem.halfEdges.size()) addFace(hem.halfEdges[why.firstCrossingA].face);
    if (why.firstCrossingB != kNone && why.firstCrossingB < hem.halfEdges.size()) addFace(hem.halfEdges[why.firstCrossingB].face);
    for (uint32_t h : why.crossingHalfEdges)
        if (h < hem.halfEdges.size()) addFace(hem.halfEdges[h].face);
    for (uint32_t f : why.badFaces) addFace(f);
    std::vector<double> dist;
    std::vector<uint32_t> label;
    uint32_t a = trouble.empty() ? 0 : trouble[0], b = kNone;
    if (trouble.size() >= 2 && trouble[0] != trouble[1] && why.firstCrossingA != kNone) {
        b = trouble[1];  // the two sides of the first crossing
    } else {
        // The trouble face farthest from the first one; failing that (one
        // place only), the face farthest from it at all.
        grow({a}, dist, label);
        double best = 0.0;
        for (uint32_t t : trouble)
            if (dist[t] < 1e300 && dist[t] > best) { best = dist[t]; b = t; }
        if (b == kNone)
            for (uint32_t i = 0; i < F; ++i)
                if (dist[i] < 1e300 && dist[i] > best) { best = dist[i]; b = i; }
    }
    if (b == kNone || b == a) return 0;
    grow({a, b}, dist, label);
    uint32_t set = 0;
    for (uint32_t i = 0; i < F; ++i) {
        if (label[i] != 0) continue;
        forNeighbours(i, [&](uint32_t j, uint32_t h) {
            if (label[j] != 1) return;
            const uint32_t e = hem.halfEdges[h].edge;
            if (e < mesh.E && e < mesh.seams.size() && mesh.seams[e] == 0) {
                mesh.seams[e] = 1;
                ++set;
            }
        });
    }
    return set;
}

// Where the island's convex embedding crowds: a closed tube's tip, or a
// long finger with no border on it, shrinks in the embedding below what a
// float holds, and no flattening from that start opens it again. Returns
// the local vertex of the most crowded triangle when its area is below
// kCrowded of its share, else kNone.
constexpr double kCrowded = 1e-8;

uint32_t CrowdedVertex(const LocalIsland& li) {
    const uint32_t n = uint32_t(li.wedges.size());
    if (n < 3 || li.i0.empty() || li.border.size() < 3) return kNone;
    BijectiveUntangler::Layout layout(n, Eigen::Vector2d::Zero());
    if (!BijectiveUntangler::ComputeConvexTutteEmbedding(n, li.points, li.i0, li.i1, li.i2, li.border, layout, nullptr))
        return kNone;
    double uvTotal = 0.0, total3d = 0.0;
    std::vector<double> ratio(li.i0.size(), 1e300);
    for (size_t t = 0; t < li.i0.size(); ++t) {
        const Eigen::Vector2d e1 = layout[li.i1[t]] - layout[li.i0[t]], e2 = layout[li.i2[t]] - layout[li.i0[t]];
        const double uv = e1.x() * e2.y() - e1.y() * e2.x();
        const double a3 = (li.points[li.i1[t]] - li.points[li.i0[t]]).cross(li.points[li.i2[t]] - li.points[li.i0[t]]).norm();
        if (!std::isfinite(uv) || !std::isfinite(a3) || !(a3 > 0.0)) continue;
        uvTotal += std::fabs(uv);
        total3d += a3;
        ratio[t] = uv / a3;
    }
    if (!(uvTotal > 0.0) || !(total3d > 0.0)) return kNone;
    const double share = uvTotal / total3d;
    size_t worst = 0;
    for (size_t t = 1; t < ratio.size(); ++t)
        if (ratio[t] < ratio[worst]) worst = t;
    return ratio[worst] < kCrowded * share ? li.i0[worst] : kNone;
}

// Opens a crowded island with a seam from its most crowded vertex to the
// nearest point of its border, along the shortest path over its welded
// edges: the crowded part then lies along the border of the embedding.
// Returns the seam flags set (0 when nothing crowds or no path was found).
uint32_t CutCrowdedTip(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    const LocalIsland li = BuildLocalIsland(mesh, hem, island);
    const uint32_t from = CrowdedVertex(li);
    const uint32_t n = uint32_t(li.wedges.size());
    if (from == kNone || from >= n) return 0;
    std::unordered_map<uint32_t, uint32_t> local;
    local.reserve(n);
    for (uint32_t i = 0; i < n; ++i) local.emplace(li.wedges[i], i);
    // The island's welded sides as a graph of its vertices, each link with
    // the mesh edge it runs along.
    struct Link {
        uint32_t to, edge;
        double length;
    };
    std::vector<std::vector<Link>> links(n);
    for (uint32_t f : hem.GetIslandFaces(island)) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t h = face.firstHalfEdge + k;
            if (h >= hem.halfEdges.size()) continue;
            const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[h];
            if (he.uvTwin == kNone || he.next == kNone || he.next >= hem.halfEdges.size()) continue;
            const auto a = local.find(he.wedge), b = local.find(hem.halfEdges[he.next].wedge);
            if (a == local.end() || b == local.end() || a->second == b->second) continue;
            links[a->second].push_back({b->second, he.edge, (li.points[a->second] - li.points[b->second]).norm()});
        }
    }
    std::vector<uint8_t> onBorder(n, 0);
    for (const auto& [a, b] : li.border) {
        if (a < n) onBorder[a] = 1;
        if (b < n) onBorder[b] = 1;
    }
    if (onBorder[from]) return 0;
    std::vector<double> dist(n, 1e300);
    std::vector<uint32_t> prev(n, kNone), prevEdge(n, kNone);
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    dist[from] = 0.0;
    heap.push({0.0, from});
    uint32_t reached = kNone;
    while (!heap.empty()) {
        const auto [d, i] = heap.top();
        heap.pop();
        if (d > dist[i]) continue;
        if (onBorder[i]) {
            reached = i;
            break;
        }
        for (const Link& l : links[i])
            if (d + l.length < dist[l.to]) {
                dist[l.to] = d + l.length;
                prev[l.to] = i;
                prevEdge[l.to] = l.edge;
                heap.push({dist[l.to], l.to});
            }
    }
    uint32_t set = 0;
    for (uint32_t i = reached; i != kNone && i != from; i = prev[i]) {
        const uint32_t e = prevEdge[i];
        if (e < mesh.E && e < mesh.seams.size() && mesh.seams[e] == 0) {
            mesh.seams[e] = 1;
            ++set;
        }
    }
    return set;
}

// A failing island cut into parts until each passes or the bound is met.
// Returns the parts still failing.
struct CutOutcome {
    uint32_t edges = 0;
    uint32_t failing = 0;
};

CutOutcome CutUntilValid(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const IslandGuaranteeOptions& opt,
                         const std::atomic<bool>* cancel) {
    CutOutcome out;
    const IslandExtent whole = MeasureIsland(mesh, hem, island);
    // UV area per 3D area of the island, kept by its parts.
    const double density = whole.area3d > 0.0 && whole.areaUv > 0.0 ? whole.areaUv / whole.area3d : 1.0;
    struct Piece {
        std::shared_ptr<const HalfEdgeMesh> hem;
        uint32_t island;
        StoredIslandVerdict why;
    };
    std::vector<Piece> queue;
    std::shared_ptr<const HalfEdgeMesh> borrowed(std::shared_ptr<const HalfEdgeMesh>(), &hem);
    queue.push_back({borrowed, island, CheckStoredIsland(mesh, hem, island, true, kStoredLayoutMargin)});
    std::vector<std::pair<std::shared_ptr<const HalfEdgeMesh>, uint32_t>> done;  // parts, in order
    uint32_t parts = 1, cuts = 0;
    IslandWedgeScratch scratch;
    for (size_t q = 0; q < queue.size(); ++q) {
        Piece piece = queue[q];
        if (Stopped(cancel) || parts >= opt.maxParts || cuts >= opt.maxParts) {
            done.push_back({piece.hem, piece.island});
            ++out.failing;
            continue;
        }
        std::vector<uint32_t> polys = piece.hem->GetIslandFaces(piece.island);
        std::sort(polys.begin(), polys.end());
        // A large island that crowds in its embedding is opened where it
        // crowds (it stays one island); any other is split in two.
        const bool large = piece.hem->GetIslandWedges(piece.island).size() > opt.largeIslandWedges;
        uint32_t set = large ? CutCrowdedTip(mesh, *piece.hem, piece.island) : 0;
        const bool opened = set > 0;
        if (!opened) set = SplitIsland(mesh, *piece.hem, piece.island, piece.why);
        if (set == 0) {
            done.push_back({piece.hem, piece.island});
            ++out.failing;
            continue;
        }
        out.edges += set;
        ++cuts;
        auto sub = std::make_shared<HalfEdgeMesh>();
        if (!sub->Build(mesh, polys, false, 0.001f) || sub->islandCount < (opened ? 1u : 2u)) {
            done.push_back({piece.hem, piece.island});
            ++out.failing;
            continue;
        }
        parts += sub->islandCount - 1;
        for (uint32_t j = 0; j < sub->islandCount; ++j) {
            // Unit area at the origin, then the island's density.
            if (!UnwrapIslandFromHalfEdge(mesh, *sub, j, scratch, nullptr, false, true)) {
                queue.push_back({sub, j, CheckStoredIsland(mesh, *sub, j, true, kStoredLayoutMargin)});
                continue;
            }
            const IslandExtent px = MeasureIsland(mesh, *sub, j);
            const double s = px.areaUv > 0.0 ? std::sqrt(density * px.area3d / px.areaUv) : 1.0;
            for (uint32_t f : sub->GetIslandFaces(j)) {
                const HalfEdgeMesh::Face& face = sub->faces[f];
                for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                    const uint64_t l = face.firstHalfEdge + k;
                    if (2 * l + 1 >= mesh.uvs.size()) continue;
                    mesh.uvs[2 * l] = float(double(mesh.uvs[2 * l]) * s);
                    mesh.uvs[2 * l + 1] = float(double(mesh.uvs[2 * l + 1]) * s);
                }
            }
            StoredIslandVerdict v = CheckStoredIsland(mesh, *sub, j, true, kStoredLayoutMargin);
            if (v.Valid()) done.push_back({sub, j});
            else queue.push_back({sub, j, std::move(v)});
        }
    }
    // The parts side by side, centred where the island was.
    if (opt.placePartsBeside) {
        double total = 0.0;
        std::vector<IslandExtent> ext;
        for (const auto& [h, j] : done) {
            ext.push_back(MeasureIsland(mesh, *h, j));
            total += ext.back().width;
        }
        const double gap = 0.02 * std::sqrt(std::max(whole.areaUv, 1e-30));
        double x = whole.cu - 0.5 * (total + gap * double(done.size() > 0 ? done.size() - 1 : 0));
        for (size_t k = 0; k < done.size(); ++k) {
            const double du = x + 0.5 * ext[k].width - ext[k].cu, dv = whole.cv - ext[k].cv;
            x += ext[k].width + gap;
            const auto& [h, j] = done[k];
            for (uint32_t f : h->GetIslandFaces(j)) {
                const HalfEdgeMesh::Face& face = h->faces[f];
                for (uint32_t i = 0; i < face.halfEdgeCount; ++i) {
                    const uint64_t l = face.firstHalfEdge + i;
                    if (2 * l + 1 >= mesh.uvs.size()) continue;
                    mesh.uvs[2 * l] = float(double(mesh.uvs[2 * l]) + du);
                    mesh.uvs[2 * l + 1] = float(double(mesh.uvs[2 * l + 1]) + dv);
                }
            }
        }
        // A move rounds every corner again: judge the parts where they lie.
        out.failing = 0;
        for (const auto& [h, j] : done)
            if (!CheckStoredIsland(mesh, *h, j).Valid()) ++out.failing;
    }
    return out;
}

}  // namespace

uint32_t CountInvalidIslands(const SharedMesh& mesh, const HalfEdgeMesh& hem) {
    std::vector<uint8_t> bad(hem.islandCount, 0);
#pragma omp parallel for schedule(dynamic, 1) if (hem.islandCount > 1)
    for (int64_t i = 0; i < int64_t(hem.islandCount); ++i) bad[size_t(i)] = !CheckStoredIsland(mesh, hem, uint32_t(i)).Valid();
    uint32_t n = 0;
    for (uint8_t b : bad) n += b;
    return n;
}

IslandGuaranteeReport EnsureValidIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<float>& flattened,
                                         const IslandGuaranteeOptions& options, const std::atomic<bool>* cancel) {
    IslandGuaranteeReport report;
    const uint32_t I = hem.islandCount;
    report.checked = I;
    if (I == 0 || !mesh.positions || !mesh.loop_verts) return report;
    enum : uint8_t { kValid, kRestored, kUntangled, kFailing };
    std::vector<uint8_t> state(I, kValid), failedFirst(I, 0);
    auto mend = [&](uint32_t i) {
        if (Stopped(cancel) || Sound(mesh, hem, i)) return;
        const bool validAtFirst = CheckStoredIsland(mesh, hem, i).Valid();
        failedFirst[i] = 1;
        // Each check of a large island's layout takes a good part of a
        // second: a cancel is looked for between them. The job drops what
        // a cancelled mend leaves.
        if (Stopped(cancel)) return;
        const std::vector<uint32_t> loops = IslandLoops(hem, i);
        const std::vector<float> original = SaveUVs(mesh, loops);
        if (flattened.size() == mesh.uvs.size()) {
            const std::vector<float> relaxed = SaveUVs(mesh, loops);
            for (uint32_t l : loops) {
                mesh.uvs[2ull * l] = flattened[2ull * l];
                mesh.uvs[2ull * l + 1] = flattened[2ull * l + 1];
            }
            if (Sound(mesh, hem, i)) {
                state[i] = kRestored;
                return;
            }
            LoadUVs(mesh, loops, relaxed);  // the flattening was no better
        }
        if (Stopped(cancel)) return;
        // An island laid out mirrored (most triangles clockwise) turns over
        // first: the untangler keeps the orientation it starts from.
        {
            const StoredIslandVerdict v = CheckStoredIsland(mesh, hem, i, true);
            if (v.triangles > 0 && 2ull * v.flipped > v.triangles) {
                MirrorIsland(mesh, loops);
                if (Sound(mesh, hem, i)) {
                    state[i] = kRestored;
                    return;
                }
            }
        }
        if (Stopped(cancel)) return;
        if (hem.GetIslandWedges(i).size() <= options.largeIslandWedges && UntangleIsland(mesh, hem, i)) {
            state[i] = kUntangled;
        } else {
            // Border sides this close share texels and cross once moved:
            // such an island is cut like a crossed one, from the layout it
            // came with.
            if (validAtFirst) LoadUVs(mesh, loops, original);
            state[i] = kFailing;
        }
    };
    // The islands are mended side by side, one per thread, except the large
    // ones: each of those goes to the whole team afterwards, one at a time
    // (the untangler's own loops are parallel, and inside the side-by-side
    // team they got one thread, which left one large island to hold the
    // whole stage). The untangler gives the same bits on any team, so the
    // split decides only the speed. Every thread raises the job's cancel as
    // its own, for the untangler's polls.
    std::vector<uint8_t> large(I, 0);
    for (uint32_t i = 0; i < I; ++i) large[i] = hem.GetIslandFaces(i).size() > kTeamIslandFaces;
    const std::atomic<bool>* jobCancel = cancel ? cancel : compute::CurrentComputeCancelFlag();
#pragma omp parallel if (I > 1)
    {
        std::optional<compute::ScopedComputeCancel> scope;
        if (compute::CurrentComputeCancelFlag() != jobCancel) scope.emplace(jobCancel);
#pragma omp for schedule(dynamic, 1)
        for (int64_t ii = 0; ii < int64_t(I); ++ii)
            if (!large[size_t(ii)]) mend(uint32_t(ii));
    }
    {
        std::optional<compute::ScopedComputeCancel> scope;
        if (compute::CurrentComputeCancelFlag() != jobCancel) scope.emplace(jobCancel);
        for (uint32_t i = 0; i < I; ++i)
            if (large[i]) mend(i);
    }
    for (uint32_t i = 0; i < I; ++i) {
        report.failedAtFirst += failedFirst[i];
        report.restored += state[i] == kRestored;
        report.untangled += state[i] == kUntangled;
    }
    // What the untangler could not mend is cut, in island order.
    for (uint32_t i = 0; i < I; ++i) {
        if (state[i] != kFailing) continue;
        if (Stopped(cancel)) {
            ++report.invalid;
            continue;
        }
        const CutOutcome c = CutUntilValid(mesh, hem, i, options, cancel);
        if (c.edges > 0) {
            ++report.cutIslands;
            report.cutEdges += c.edges;
            report.seamsChanged = true;
        }
        report.invalid += c.failing;
    }
    return report;
}

}  // namespace vesk_uv
