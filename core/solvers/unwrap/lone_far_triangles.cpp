#include "core/solvers/unwrap/lone_far_triangles.h"

#include <omp.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <vector>

#include <Eigen/Core>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/island_patch_relax.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "core/solvers/worst_percent_place.h"

namespace vesk_uv {
namespace {

// Rings about the far triangles, in turn: the first that keeps a better
// layout ends the island's tries.
constexpr int kRings[] = {2, 4, 8};
// The barrier iterations of one patch, as the patch relax of the check runs.
constexpr int kPatchIterations = 64;
// Rounds of tries, each from the best layout kept so far with its far
// triangles looked for again.
constexpr int kRounds = 8;
// A drawn-out spot spreads over its patch: the island's worst percent by
// count may rise by this factor at most (a fair grid's 4.0 -> 4.0x).
constexpr double kWorstPercentSlack = 1.02;
// Shares of the way from the start to a relax that leaves the island wrong
// with the margin, largest first.
constexpr double kPartOfTheWay[] = {0.5, 0.25, 0.125};

struct IslandLook {
    double mean = 0.0;  // by 3D area
    double p99 = 0.0;   // by count
    std::vector<uint32_t> far;  // faces past the line, sorted, at most the bound plus one
    double area3 = 0.0;
    // The far triangles' energy above the isometric floor, by 3D area.
    double farExcess = 0.0;
};

// The island's energies at its own scale (its UV area given its 3D area),
// each triangle read as the distorted islands' measure reads it
// (MeasureIslandDistortion): the same figures to the bit, and the same
// triangles past the line as the energies that measure keeps.
IslandLook LookAtIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double farEnergy,
                        uint32_t mostFaces) {
    IslandLook look;
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    double area3 = 0.0, areaUv = 0.0;
    ForEachReadableTriangle(mesh, hem, faces, [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t) {
        double e1[3], e2[3];
        area3 += SidesAndArea3D(p, e1, e2);
        areaUv += TriangleUvArea(t);
    });
    if (!(area3 > 0.0) || !(areaUv > 0.0)) return look;
    const double s = std::sqrt(area3 / areaUv);
    std::vector<double> energies;
    double sum = 0.0;
    ForEachReadableTriangle(mesh, hem, faces, [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t h) {
        double a = 0.0;
        const double e = TriangleSymDirichlet(p, t, s, a);
        if (!(a > 0.0)) return;
        energies.push_back(e);
        sum += e * a;
        if (e > farEnergy) {
            look.farExcess += (e - 4.0) * a;
            if (look.far.size() <= mostFaces) look.far.push_back(hem.halfEdges[h].face);
        }
    });
    if (energies.empty()) return IslandLook{};
    look.mean = sum / area3;
    look.area3 = area3;
    look.p99 = energies[WorstPercentPlace(energies)];
    std::sort(look.far.begin(), look.far.end());
    look.far.erase(std::unique(look.far.begin(), look.far.end()), look.far.end());
    return look;
}


// The patch about `faces` relaxed where it lies, its share of the island's
// border free, the island's other border sides about it held in the
// iterations' border: the sides it may not cross. A far triangle at the foot
// of a slit has its corners on the border, whose lips lie close; moved
// freely, a lip crossed the other one on every such island of a slab with
// tunnels, and held, the triangle could not move.
bool RelaxPatchBesideHeldSides(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                               const std::vector<uint32_t>& faces, int rings) {
    const std::vector<float>& P = *mesh.positions;
    IslandPatch patch;
    if (!GatherIslandPatch(mesh, hem, island, faces, rings, {.moveBorder = true}, patch)) return false;
    if (std::none_of(patch.movable.begin(), patch.movable.end(), [](uint8_t m) { return m != 0; })) return false;
    std::unordered_map<uint32_t, uint32_t> local;
    for (uint32_t i = 0; i < uint32_t(patch.wedges.size()); ++i) local.emplace(patch.wedges[i], i);
    std::vector<uint32_t> wedges = patch.wedges;
    std::vector<Eigen::Vector2d> start = patch.uv;
    std::vector<uint8_t> held(wedges.size());
    for (size_t i = 0; i < held.size(); ++i) held[i] = patch.movable[i] ? 0 : 1;
    std::vector<std::pair<uint32_t, uint32_t>> sides;
    for (const std::array<uint32_t, 3>& t : patch.tris)
        for (int k = 0; k < 3; ++k) sides.emplace_back(t[k], t[(k + 1) % 3]);
    std::vector<std::pair<uint32_t, uint32_t>> sorted = sides;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<uint32_t, uint32_t>> border;
    for (const auto& [a, b] : sides)
        if (!std::binary_search(sorted.begin(), sorted.end(), std::pair{b, a})) border.emplace_back(a, b);
    // The box the patch lies in, grown by its own size: the sides its moves
    // can reach.
    Eigen::Vector2d lo = start[0], hi = start[0];
    for (const Eigen::Vector2d& q : start) {
        lo = lo.cwiseMin(q);
        hi = hi.cwiseMax(q);
    }
    const Eigen::Vector2d grow = hi - lo;
    lo -= grow;
    hi += grow;
    std::vector<std::pair<uint32_t, uint32_t>> have = border;
    std::sort(have.begin(), have.end());
    auto localOf = [&](uint32_t h) {
        const uint32_t w = hem.halfEdges[h].wedge;
        const auto [it, added] = local.emplace(w, uint32_t(wedges.size()));
        if (added) {
            wedges.push_back(w);
            start.emplace_back(mesh.uvs[2ull * h], mesh.uvs[2ull * h + 1]);
            held.push_back(1);
        }
        return it->second;
    };
    for (uint32_t f : hem.GetIslandFaces(island)) {
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t h = face.firstHalfEdge + k;
            const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[h];
            if (he.uvTwin != HalfEdgeMesh::INVALID_INDEX || he.next >= hem.halfEdges.size()) continue;
            if (he.wedge >= hem.wedges.size() || hem.halfEdges[he.next].wedge >= hem.wedges.size()) continue;
            const Eigen::Vector2d a(mesh.uvs[2ull * h], mesh.uvs[2ull * h + 1]);
            const Eigen::Vector2d b(mesh.uvs[2ull * he.next], mesh.uvs[2ull * he.next + 1]);
            if (std::max(a.x(), b.x()) < lo.x() || std::min(a.x(), b.x()) > hi.x() || std::max(a.y(), b.y()) < lo.y() ||
                std::min(a.y(), b.y()) > hi.y())
                continue;
            const std::pair<uint32_t, uint32_t> side{localOf(h), localOf(he.next)};
            if (side.first == side.second || std::binary_search(have.begin(), have.end(), side)) continue;
            border.push_back(side);
        }
    }
    const uint32_t n = uint32_t(wedges.size());
    std::vector<Eigen::Vector3d> points(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t v = 3ull * hem.wedges[wedges[i]].vertex;
        if (v + 2 >= P.size()) return false;
        points[i] = Eigen::Vector3d(P[v], P[v + 1], P[v + 2]);
        if (!points[i].allFinite() || !start[i].allFinite()) return false;
    }
    std::vector<uint32_t> i0, i1, i2;
    for (const std::array<uint32_t, 3>& t : patch.tris) {
        i0.push_back(t[0]);
        i1.push_back(t[1]);
        i2.push_back(t[2]);
    }
    std::vector<BijectiveUntangler::BoundaryEdge> edges;
    for (const auto& [a, b] : border) edges.emplace_back(a, b);
    const Eigen::Vector2d origin = start[0];
    BijectiveUntangler::Layout uv(n);
    for (uint32_t i = 0; i < n; ++i) uv[i] = start[i] - origin;
    if (!BijectiveUntangler::RelaxWithHeldCorners(n, points, i0, i1, i2, edges, held, uv, kPatchIterations)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!held[i] && !(uv[i] + origin).allFinite()) return false;
    bool any = false;
    for (uint32_t i = 0; i < uint32_t(patch.wedges.size()); ++i) {
        if (held[i]) continue;
        const Eigen::Vector2d q = uv[i] + origin;
        any = PutPatchCorner(mesh, hem, patch, i, float(q.x()), float(q.y())) || any;
    }
    return any;
}

}  // namespace

LoneFarTrianglesReport MendLoneFarOffTriangles(SharedMesh& mesh, const HalfEdgeMesh& hem, double farEnergy,
                                               uint32_t mostFaces, double leastShare, const std::atomic<bool>* cancel,
                                               const DistortedMeasures* measures) {
    LoneFarTrianglesReport report;
    if (!mesh.positions || !mesh.loop_verts || hem.islandCount == 0) return report;
    // An island the relax of the distorted islands left measured, with no
    // triangle past the line, is not looked at again: its 3D area is the
    // measure's (the whole layout's walk cost 60 ms at a million triangles
    // and 190 ms at four, where it found a handful of islands).
    const uint32_t I = hem.islandCount;
    std::vector<double> areaOf(I, 0.0);
    std::vector<uint32_t> looked;
    for (uint32_t i = 0; i < I; ++i) {
        IslandDistortion held;
        const std::vector<double>* energies = measures ? measures->Held(hem, i, held) : nullptr;
        if (energies) {
            areaOf[i] = held.area3;
            if (std::none_of(energies->begin(), energies->end(), [farEnergy](double e) { return e > farEnergy; }))
                continue;
        }
        looked.push_back(i);
    }
    // The looks read only: side by side; the relaxes in island order.
    std::vector<IslandLook> looks(I);
    const bool parallel = !omp_in_parallel() && omp_get_max_threads() > 1;
#pragma omp parallel for schedule(dynamic, 1) if (parallel && looked.size() > 1)
    for (int64_t k = 0; k < int64_t(looked.size()); ++k) {
        const uint32_t i = looked[size_t(k)];
        looks[i] = LookAtIsland(mesh, hem, i, farEnergy, mostFaces);
        areaOf[i] = looks[i].area3;
    }
    double area3 = 0.0;
    for (const double a : areaOf) area3 += a;
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < I; ++i)
        if (!looks[i].far.empty() && looks[i].far.size() <= mostFaces && looks[i].farExcess >= leastShare * area3)
            found.push_back(i);
    report.islands = uint32_t(found.size());
    // Each island's tries touch only its own corners: side by side.
    std::vector<uint8_t> mended(found.size(), 0);
#pragma omp parallel for schedule(dynamic, 1) if (parallel && found.size() > 1)
    for (int64_t k = 0; k < int64_t(found.size()); ++k) {
        const uint32_t i = found[size_t(k)];
        const IslandLook& start = looks[i];
        if (cancel && cancel->load(std::memory_order_relaxed)) continue;
        const std::vector<uint32_t> loops = IslandLoops(hem, i);
        const std::vector<float> before = SaveUVs(mesh, loops);
        // Every try starts from the best layout so far; the best is kept.
        std::vector<float> best = before;
        IslandLook bestLook = start;
        bool kept = false;
        for (int round = 0; round < kRounds; ++round) {
            bool better = false;
            const std::vector<float> from = best;
            const IslandLook fromLook = bestLook;
            if (fromLook.far.empty() || fromLook.far.size() > mostFaces) break;
            for (int t = 0; t < 2 * int(std::size(kRings)); ++t) {
                const int rings = kRings[size_t(t) % std::size(kRings)];
                const bool beside = t < int(std::size(kRings));
                const bool relaxed = beside ? RelaxPatchBesideHeldSides(mesh, hem, i, fromLook.far, rings)
                                            : RelaxPatchWhereItLies(mesh, hem, i, fromLook.far, rings, {.moveBorder = false});
                bool valid = relaxed && CheckStoredIsland(mesh, hem, i, false, kStoredLayoutMargin).Valid();
                // A relax that brings the lips of a slit too close is taken
                // part of the way: the far triangle opens long before the
                // lips meet.
                if (relaxed && !valid) {
                    const std::vector<float> to = SaveUVs(mesh, loops);
                    std::vector<float> part(to.size());
                    for (const double share : kPartOfTheWay) {
                        for (size_t k = 0; k < to.size(); ++k)
                            part[k] = float(double(from[k]) + share * (double(to[k]) - double(from[k])));
                        LoadUVs(mesh, loops, part);
                        valid = CheckStoredIsland(mesh, hem, i, false, kStoredLayoutMargin).Valid();
                        if (valid) break;
                    }
                }
                if (valid) {
                    const IslandLook now = LookAtIsland(mesh, hem, i, farEnergy, mostFaces);
                    if (now.mean < bestLook.mean && now.p99 <= kWorstPercentSlack * start.p99) {
                        best = SaveUVs(mesh, loops);
                        bestLook = now;
                        better = true;
                    }
                }
                LoadUVs(mesh, loops, from);
            }
            if (!better) break;
            kept = true;
        }
        LoadUVs(mesh, loops, kept ? best : before);
        mended[size_t(k)] = kept ? 1 : 0;
    }
    for (uint8_t m : mended) report.mended += m;
    return report;
}

}  // namespace vesk_uv
