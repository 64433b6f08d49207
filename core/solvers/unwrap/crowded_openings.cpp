#include "core/solvers/unwrap/crowded_openings.h"

#include <omp.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "core/base/chunk_gather.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/embedding_lanes.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_team_split.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
// Slits one embedding sets in an island at most.
constexpr size_t kMostSlits = 8;
// A ground is slit only when it holds at least a quarter turn of curvature
// (a tip, a horn, a closed end: about a full turn). A conformal map crowds
// only about curvature; a flat or developable ground (a long strip, a
// tube's wall) crowds only in the convex embedding, whose border is a
// circle, and the flattening lays it out as it is.
constexpr double kLeastSlitTurn = 0.5 * M_PI;
// The embeddings' share of a round's progress; the slits take the rest.
constexpr double kEmbeddingShare = 0.7;
// The turn bounds that pick the islands to embed, before the embeddings.
constexpr double kBoundsShare = 0.05;

}  // namespace

std::vector<uint32_t> CrowdedFaces(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double crowded) {
    std::vector<uint32_t> out;
    if (!mesh.positions || !mesh.loop_verts) return out;
    const std::vector<uint32_t>& wedges = hem.GetIslandWedges(island);
    const uint32_t n = uint32_t(wedges.size());
    if (n < 4) return out;
    // Each wedge's place in the island's list, over the span of its wedge
    // ids (a hash map of a million-face island's wedges took most of a
    // second to fill and read); the first place of a wedge listed twice.
    uint32_t lo = kNone, hi = 0;
    for (uint32_t w : wedges)
        if (w < hem.wedges.size()) {
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
    std::vector<uint32_t> local(lo <= hi ? size_t(hi - lo) + 1 : 0, kNone);
    std::vector<Eigen::Vector3d> points(n, Eigen::Vector3d::Zero());
    const std::vector<float>& P = *mesh.positions;
    for (uint32_t i = 0; i < n; ++i) {
        if (wedges[i] < hem.wedges.size() && local[wedges[i] - lo] == kNone) local[wedges[i] - lo] = i;
        const uint32_t v = wedges[i] < hem.wedges.size() ? hem.wedges[wedges[i]].vertex : kNone;
        if (v != kNone && 3ull * v + 2 < P.size())
            for (int d = 0; d < 3; ++d) points[i][d] = std::isfinite(P[3ull * v + d]) ? double(P[3ull * v + d]) : 0.0;
    }
    // The island's share of the bar: its tables (the first fifth, about a
    // second at a million faces, reported at its steps), the embedding, the
    // faces.
    if (!compute::ReportWorkDone(0.05)) return out;
    auto id = [&](uint32_t h, uint32_t* o) {
        if (h >= hem.halfEdges.size()) return false;
        const uint32_t w = hem.halfEdges[h].wedge;
        if (w < lo || w > hi || local[w - lo] == kNone) return false;
        *o = local[w - lo];
        return true;
    };
    std::vector<uint32_t> i0, i1, i2, face;
    std::vector<BijectiveUntangler::BoundaryEdge> border;
    ForEachIslandFace(
        mesh, hem, hem.GetIslandFaces(island),
        [&](uint32_t h, uint32_t next) {
            uint32_t a, b;
            if (id(h, &a) && id(next, &b) && a != b) border.push_back({a, b});
        },
        [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            uint32_t a, b, c;
            if (!id(ha, &a) || !id(hb, &b) || !id(hc, &c) || a == b || b == c || a == c) return;
            i0.push_back(a);
            i1.push_back(b);
            i2.push_back(c);
            face.push_back(hem.halfEdges[ha].face);
        });
    if (!compute::ReportWorkDone(0.15)) return out;
    BijectiveUntangler::SanitizeBoundaryEdges(border);
    if (i0.empty() || border.size() < 3) return out;
    if (!compute::ReportWorkDone(0.2)) return out;
    BijectiveUntangler::Layout layout(n, Eigen::Vector2d::Zero());
    {
        // The largest islands' solves take seconds at millions of faces.
        const compute::ScopedWorkSpan solving(0.2, 0.9);
        if (!BijectiveUntangler::ComputeConvexTutteEmbedding(n, points, i0, i1, i2, border, layout, nullptr, true))
            return out;
    }
    if (!compute::ReportWorkDone(0.9)) return out;
    double uvTotal = 0.0, total3d = 0.0;
    std::vector<std::pair<double, uint32_t>> ratio;
    ratio.reserve(i0.size());
    for (size_t t = 0; t < i0.size(); ++t) {
        const Eigen::Vector2d e1 = layout[i1[t]] - layout[i0[t]], e2 = layout[i2[t]] - layout[i0[t]];
        const double uv = e1.x() * e2.y() - e1.y() * e2.x();
        const double a3 = (points[i1[t]] - points[i0[t]]).cross(points[i2[t]] - points[i0[t]]).norm();
        if (!std::isfinite(uv) || !std::isfinite(a3) || !(a3 > 0.0)) continue;
        uvTotal += std::fabs(uv);
        total3d += a3;
        ratio.push_back({uv / a3, uint32_t(t)});
    }
    if (!(uvTotal > 0.0) || !(total3d > 0.0)) return out;
    // Every face below the floor: deep in a long closed tube the solve's
    // rounding leaves the shrunk faces any area and turn, so the lowest few
    // lie anywhere there; the whole crowded ground holds the cone (the
    // tube's tip) that the slit must reach.
    const double floor = crowded * uvTotal / total3d;
    for (const auto& [r, t] : ratio)
        if (r < floor) out.push_back(face[t]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::vector<uint32_t>> CrowdedGrounds(const HalfEdgeMesh& hem, const std::vector<uint32_t>& crowded,
                                                  size_t most) {
    // Faces joined across welded sides, flooded from the lowest face of
    // each ground first.
    std::vector<uint8_t> seen(crowded.size(), 0);
    auto slot = [&](uint32_t f) {
        const auto it = std::lower_bound(crowded.begin(), crowded.end(), f);
        return it != crowded.end() && *it == f ? size_t(it - crowded.begin()) : crowded.size();
    };
    std::vector<std::vector<uint32_t>> grounds;
    for (size_t s = 0; s < crowded.size(); ++s) {
        if (seen[s]) continue;
        seen[s] = 1;
        std::vector<uint32_t> ground{crowded[s]};
        for (size_t q = 0; q < ground.size(); ++q) {
            const uint32_t f = ground[q];
            if (f >= hem.faces.size()) continue;
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint64_t h = uint64_t(face.firstHalfEdge) + k;
                if (h >= hem.halfEdges.size()) continue;
                const uint32_t t = hem.halfEdges[h].uvTwin;
                if (t == kNone || t >= hem.halfEdges.size()) continue;
                const size_t j = slot(hem.halfEdges[t].face);
                if (j == crowded.size() || seen[j]) continue;
                seen[j] = 1;
                ground.push_back(crowded[j]);
            }
        }
        grounds.push_back(std::move(ground));
    }
    // The largest first (ties: the one found first), at most `most`. A few
    // faces beside grounds a hundred times their size are the rounding's
    // scatter about a crowded limb, not a place of their own.
    std::stable_sort(grounds.begin(), grounds.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    size_t keep = 0;
    while (keep < grounds.size() && keep < most && 100 * grounds[keep].size() >= grounds.front().size()) ++keep;
    grounds.resize(keep);
    return grounds;
}

CrowdedOpenings OpenCrowdedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges, double crowded,
                                   const std::vector<uint32_t>& onlyFaces, CornerAnglesData* angles) {
    CrowdedOpenings result;
    std::vector<uint32_t> large;
    if (onlyFaces.empty()) {
        for (uint32_t i = 0; i < hem.islandCount; ++i)
            if (hem.GetIslandWedges(i).size() > minWedges) large.push_back(i);
        // An island too flat for any slit is not embedded at all: the
        // embedding is a solve the size of the island.
        std::vector<double> turn;
        {
            const compute::ScopedWorkSpan bounding(0.0, kBoundsShare);
            turn = IslandTurnBounds(mesh, hem, large, angles);
        }
        (void)compute::ReportWorkDone(kBoundsShare);
        size_t kept = 0;
        for (size_t k = 0; k < large.size(); ++k)
            if (turn[k] >= kLeastSlitTurn) large[kept++] = large[k];
        large.resize(kept);
    } else {
        for (uint32_t f : onlyFaces)
            if (f < hem.faces.size() && hem.faces[f].island < hem.islandCount &&
                hem.GetIslandWedges(hem.faces[f].island).size() > minWedges)
                large.push_back(hem.faces[f].island);
        std::sort(large.begin(), large.end());
        large.erase(std::unique(large.begin(), large.end()), large.end());
    }
    if (large.empty()) return result;
    // One embedding per island, side by side, the largest first; the solves
    // inside look for the job's cancel through each thread's scope.
    std::vector<std::vector<uint32_t>> faces(large.size());
    std::vector<double> weights;
    weights.reserve(large.size());
    for (uint32_t i : large) weights.push_back(double(hem.GetIslandFaces(i).size()));
    std::vector<size_t> order(large.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weights[a] > weights[b]; });
    // The embeddings take most of the span, the slits' searches over the
    // islands the rest, by faces.
    std::optional<compute::ScopedWorkSpan> part(std::in_place, kBoundsShare, kEmbeddingShare);
    compute::WorkTally tally(weights);
    auto embed = [&](size_t k) {
        const compute::ScopedWorkSpan item(tally.Item(k));
        faces[k] = CrowdedFaces(mesh, hem, large[k], crowded);
        tally.Done(k);
    };
    if (large.size() == 1 || omp_in_parallel()) {
        for (size_t k : order)
            if (!compute::ComputeCancelRequested()) embed(k);
    } else {
        // The largest islands' solves take two threads each: the phase
        // lasts as long as the largest solve. The threads of the lanes whose
        // islands are done join the solves still going.
        std::vector<uint64_t> sizes;
        sizes.reserve(order.size());
        for (size_t k : order) sizes.push_back(uint64_t(weights[k]));
        SolveItemsInLendingLanes(
            order.size(), EmbeddingLaneWidths(sizes, std::max(1, omp_get_max_threads())),
            [&](size_t j, size_t) { embed(order[j]); }, [] { return compute::ComputeCancelRequested(); });
    }
    part.reset();
    if (!compute::ReportWorkDone(kEmbeddingShare)) return result;
    // Every crowded ground of an island gets its slit (a limb, a head and
    // a tail crowd apart from each other): one embedding opens them all.
    // The paths are found side by side (they read the island, not the
    // seams) and set in island order.
    std::vector<std::vector<std::vector<uint32_t>>> paths(large.size());
    std::vector<uint8_t> more(large.size(), 0);
    part.emplace(kEmbeddingShare, 1.0);
    std::vector<double> slitWeights(large.size(), 0.0);
    for (size_t k = 0; k < large.size(); ++k) slitWeights[k] = faces[k].empty() ? 0.0 : weights[k];
    compute::WorkTally slitTally(slitWeights);
    // The islands that crowd, largest first, each in a lane of its own of
    // a share of the team by faces: the largest island's graph, angles and
    // searches were one thread's while the others stood idle.
    std::vector<size_t> crowding;
    std::vector<double> crowdingFaces;
    for (size_t k : order)
        if (!faces[k].empty()) {
            crowding.push_back(k);
            crowdingFaces.push_back(weights[k]);
        }
    auto findPaths = [&](size_t k) {
        const compute::ScopedWorkSpan item(slitTally.Item(k));
        std::vector<std::vector<uint32_t>> grounds = CrowdedGrounds(hem, faces[k], kMostSlits + 1);
        more[k] = grounds.size() > kMostSlits;
        if (more[k]) grounds.pop_back();
        paths[k] = SlitPathsToWorstCones(mesh, hem, large[k], grounds, kLeastSlitTurn);
        slitTally.Done(k);
    };
    if (crowding.size() == 1 || omp_in_parallel()) {
        for (size_t k : crowding)
            if (!compute::ComputeCancelRequested()) findPaths(k);
    } else if (!crowding.empty()) {
        SolveItemsInLanes(
            crowding.size(), LaneWidthsByWeight(crowdingFaces, std::max(1, omp_get_max_threads())), false,
            [&](size_t j, size_t) { findPaths(crowding[j]); }, [] { return compute::ComputeCancelRequested(); });
    }
    part.reset();
    if (!compute::ReportWorkDone(1.0)) return result;
    for (size_t k = 0; k < large.size(); ++k) {
        const uint32_t set = SetPathSeams(mesh, hem, paths[k]);
        if (set == 0) continue;
        ++result.islands;
        result.edges += set;
        if (more[k]) result.slitFaces.push_back(hem.GetIslandFaces(large[k]).front());
    }
    return result;
}

CrowdedOpenings OpenClosedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges) {
    CrowdedOpenings result;
    for (uint32_t i = 0; i < hem.islandCount && !compute::ComputeCancelRequested(); ++i) {
        if (hem.GetIslandWedges(i).size() <= minWedges) continue;
        bool border = false;
        for (uint32_t f : hem.GetIslandFaces(i)) {
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount && !border; ++k)
                border = hem.halfEdges[face.firstHalfEdge + k].uvTwin == kNone;
            if (border) break;
        }
        if (border) continue;
        const uint32_t set = SplitClosedIsland(mesh, hem, i);
        if (set == 0) continue;
        ++result.islands;
        result.edges += set;
    }
    return result;
}

CrowdedOpenings OpenHoledIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges,
                                 CornerAnglesData* angles) {
    CrowdedOpenings result;
    // The large islands' border walks side by side, one island a thread
    // (each walk is one thread's: one after the other they cost the whole
    // team the sum of them); the holed ones then in island order. The bar
    // moves by island through the walks (reported by the calling thread,
    // whose span it is), then after the bounds and each cut: on a few
    // million faces each step is a good part of a second on a busy machine.
    std::vector<uint32_t> large;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        if (hem.GetIslandWedges(i).size() > minWedges) large.push_back(i);
    std::vector<uint8_t> holes(large.size(), 0);
    std::atomic<size_t> walked{0};
    const std::thread::id caller = std::this_thread::get_id();
    const auto walk = [&](size_t k) {
        if (compute::ComputeCancelRequested()) return;
        holes[k] = IslandBorderLoops(hem, large[k]).size() >= 2 ? 1 : 0;
        const size_t done = walked.fetch_add(1, std::memory_order_relaxed) + 1;
        if (std::this_thread::get_id() == caller) (void)compute::ReportWorkDone(0.4 * double(done) / double(large.size()));
    };
    // An island of several face runs is walked in its runs on the whole
    // team, one such island after another; the rest then side by side. One
    // thread's walk of a million-face body's largest island was the end of
    // the walks, the rest of the team idle. Each walk writes its own entry.
    std::vector<size_t> inRuns, oneAThread;
    for (size_t k = 0; k < large.size(); ++k)
        (FaceRuns(hem.GetIslandFaces(large[k]).size()) > 1 ? inRuns : oneAThread).push_back(k);
    if (omp_in_parallel()) {
        for (size_t k = 0; k < large.size(); ++k) walk(k);
    } else {
        for (size_t k : inRuns) walk(k);
        EachChunk(oneAThread.size(), [&](size_t j) { walk(oneAThread[j]); });
    }
    if (compute::ComputeCancelRequested()) return result;
    (void)compute::ReportWorkDone(0.4);
    std::vector<uint32_t> holed;
    for (size_t k = 0; k < large.size(); ++k)
        if (holes[k]) holed.push_back(large[k]);
    if (holed.empty()) return result;
    // A flat or developable island with holes is laid out as it lies.
    std::vector<double> turn;
    {
        const compute::ScopedWorkSpan bounding(0.4, 0.6);
        turn = IslandTurnBounds(mesh, hem, holed, angles);
    }
    (void)compute::ReportWorkDone(0.6);
    for (size_t k = 0; k < holed.size() && !compute::ComputeCancelRequested(); ++k) {
        if (k > 0) (void)compute::ReportWorkDone(0.6 + 0.4 * double(k) / double(holed.size()));
        if (turn[k] < kLeastSlitTurn) continue;
        const uint32_t set = CutHolesOpen(mesh, hem, holed[k]);
        if (set == 0) continue;
        ++result.islands;
        result.edges += set;
    }
    return result;
}

}  // namespace vesk_uv
