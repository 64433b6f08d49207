/*
 * Opens closed charts with a short seam path, passes the charts on to the disc cut, and brings
 * topology, selection and counts up to date. The order matters: flat regions are gathered and the
 * islands remade first, closed islands are then looked for among those, and the topology is
 * rebuilt before the disc cut. `total` collects the seams set on the way and decides whether the
 * rebuilds and the recount run. A cancel returns 0 even when seams have already been written, so
 * the caller has to put them back.
 */
#include "core/seams/seam_post_pass.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/compute/compute_progress.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/active_poly_mask.h"
#include "core/seams/chart_disc_repair.h"
#include "core/seams/flat_region_charts.h"
#include "core/selection/selection_state.h"

namespace {

struct PostPassEdge {
    uint32_t edge;
    uint32_t endA;
    uint32_t endB;
    float angle;
    float length;
};

// Sharper first, then longer, then the lower edge index.
bool Better(const PostPassEdge& a, const PostPassEdge& b) {
    // The tolerances keep rounding noise from deciding, but they make the order non-transitive:
    // angles 0, 0.00008 and 0.00016 tie in neighbouring pairs while the outer two do not. It suits
    // the best-of scans below, not std::sort, which needs a strict weak ordering.
    if (std::fabs(a.angle - b.angle) > 1e-4f) return a.angle > b.angle;
    if (std::fabs(a.length - b.length) > 1e-6f) return a.length > b.length;
    return a.edge < b.edge;
}

}  // namespace

// The selection's loop offsets and islands must already match the mesh, since they are read here
// before any full rebuild.
uint32_t RunSeamPostPass(SharedMesh& mesh, SelectionState& sel, const AutoSeamConfig& config,
                         const std::atomic<bool>* cancel, AutoSeamResult& result) {
    if (cancel && cancel->load()) return 0;
    const uint32_t V = mesh.V, P = mesh.P, E = mesh.E;
    if (P <= 1 || E <= 1 || V <= 2) return 0;
    if (!mesh.positions || !mesh.edges || mesh.positions->size() < 3ull * V || mesh.edges->size() < 2ull * E) return 0;
    if (mesh.seams.size() < E) mesh.seams.resize(E, 0);

    std::vector<uint8_t> savedP, savedE, savedV;
    // A topology rebuild resets the selection masks, so a run limited to a selection keeps copies
    // and puts them back at the end.
    const bool saved = config.selectedOnly && sel.selected_poly_count != 0;
    if (saved) {
        savedP = sel.poly_selected;
        savedE = sel.edge_selected;
        savedV = sel.vert_selected;
    }
    std::vector<uint8_t> active;
    uint32_t activeCount = 0;
    bool anyProtected = false;
    vadura_didaru::BuildActiveAndProtectedPolyMask(mesh, sel, config.selectedOnly, saved ? &savedP : nullptr, active,
                                                   activeCount, anyProtected);
    if (activeCount <= 1) return 0;
    // Polygons with no 3D area go to one chart first, so that no seam below
    // or in the unwrap runs between them; only the seams changed, so only the
    // islands are made again.
    uint32_t total = vadura_didaru::GatherFlatRegionsIntoOneChart(mesh, sel, active);
    if (total != 0) sel.RebuildUVIslands(mesh, true);

    const std::vector<int32_t>& ev = *mesh.edges;
    const std::vector<float>& pos = *mesh.positions;
    const auto& off = sel.poly_loop_offsets;
    // Without one normal per polygon the angles all stay 0, and the path follows the longest edges
    // instead.
    const bool haveNormals = sel.poly_normals.size() == P;
    auto loopsOf = [&](uint32_t p, uint32_t& f, uint32_t& end) {
        if (uint64_t(p) + 1 >= off.size()) return false;
        f = off[p];
        end = off[p + 1];
        return true;
    };
    auto loopEdge = [&](uint32_t k) -> int64_t {
        if (k >= sel.loop_edge.size()) return -1;
        // The cast through int32_t turns 0xFFFFFFFF into -1, so such an entry and an out-of-range
        // loop fail the same `e < 0` test.
        return int64_t(int32_t(sel.loop_edge[k]));
    };
    auto loopPoly = [&](uint32_t l) -> uint32_t { return l < sel.loop_poly.size() ? sel.loop_poly[l] : 0xFFFFFFFFu; };

    // The island lists are not remade inside the loop. That works because a closed island shares
    // no edge with another, so opening one cannot change the test of the next.
    const uint32_t islandCount = uint32_t(sel.island_polys.size());
    std::vector<uint32_t> edges;
    std::vector<PostPassEdge> recs;
    std::unordered_map<uint32_t, std::vector<uint32_t>> at;
    std::unordered_set<uint32_t> used;
    std::vector<uint8_t> visited;
    std::vector<uint32_t> path;
    for (uint32_t i = 0; i < islandCount; ++i) {
        // A job's progress: the closed charts first, by chart.
        if ((i & 15) == 0) vesk_uv::compute::ReportWorkDone(0.3 * double(i) / double(islandCount));
        const std::vector<uint32_t>& polys = sel.GetIslandPolys(i);
        if (polys.size() < 2) continue;

        // Closed: every side is an unseamed manifold edge to an active polygon of this island.
        bool closed = true;
        // One inactive polygon is enough to leave the whole island alone, and an edge without
        // exactly two loops makes it count as not closed.
        for (uint32_t p : polys) {
            if (p >= P || !active[p]) { closed = false; break; }
            uint32_t f = 0, end = 0;
            if (!loopsOf(p, f, end)) { closed = false; break; }
            for (uint32_t k = f; k < end && closed; ++k) {
                const int64_t e = loopEdge(k);
                if (e < 0 || e >= int64_t(E) || mesh.seams[size_t(e)] != 0) { closed = false; break; }
                if (uint64_t(e) + 1 >= sel.edge_loop_offsets.size()) { closed = false; break; }
                const auto ls = sel.GetEdgeLoops(uint32_t(e));
                if (ls.size() != 2) { closed = false; break; }
                const uint32_t pa = loopPoly(ls[0]), pb = loopPoly(ls[1]);
                const uint32_t o = pa == p ? pb : pa;
                if (o >= P || !active[o] || sel.GetPolyIsland(o) != i) closed = false;
            }
            if (!closed) break;
        }
        if (!closed) continue;

        edges.clear();
        for (uint32_t p : polys) {
            uint32_t f = 0, end = 0;
            loopsOf(p, f, end);
            for (uint32_t k = f; k < end; ++k) {
                const int64_t e = loopEdge(k);
                if (e >= 0 && e < int64_t(E)) edges.push_back(uint32_t(e));
            }
        }
        // Both polygons of an edge list it, so the duplicates have to go before records are made.
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        if (edges.size() < 2) continue;

        recs.clear();
        at.clear();
        at.reserve(edges.size());
        for (uint32_t e : edges) {
            const int32_t a = ev[2ull * e], b = ev[2ull * e + 1];
            if (a < 0 || b < 0 || a == b || uint32_t(std::max(a, b)) >= V) continue;
            const float dx = pos[3ull * b] - pos[3ull * a], dy = pos[3ull * b + 1] - pos[3ull * a + 1],
                        dz = pos[3ull * b + 2] - pos[3ull * a + 2];
            float angle = 0.0f;
            const auto ls = sel.GetEdgeLoops(e);
            if (ls.size() == 2 && haveNormals) {
                const uint32_t pa = loopPoly(ls[0]), pb = loopPoly(ls[1]);
                if (pa < P && pb < P)
                    angle = std::acos(std::clamp(Dot(sel.poly_normals[pa], sel.poly_normals[pb]), -1.0f, 1.0f));
            }
            // `at` holds positions in `recs`, not edge numbers, so that they can index `visited`
            // directly.
            const uint32_t idx = uint32_t(recs.size());
            recs.push_back({e, uint32_t(a), uint32_t(b), angle, std::sqrt(dx * dx + dy * dy + dz * dz)});
            at[uint32_t(a)].push_back(idx);
            at[uint32_t(b)].push_back(idx);
        }
        if (recs.size() < 2) continue;

        uint32_t seed = 0;
        for (uint32_t k = 1; k < recs.size(); ++k)
            if (Better(recs[k], recs[seed])) seed = k;
        // About the square root of the polygon count: 6 polygons give ceil(2.45) = 3 edges, 100
        // give 10. Growth stops earlier when neither end can go on.
        const uint32_t target = std::max<uint32_t>(3, uint32_t(std::ceil(std::sqrt(double(polys.size())))));
        visited.assign(recs.size(), 0);
        used.clear();
        used.reserve(2ull * target + 4);
        path.clear();
        path.push_back(recs[seed].edge);
        visited[seed] = 1;
        used.insert(recs[seed].endA);
        used.insert(recs[seed].endB);
        uint32_t front = recs[seed].endA, back = recs[seed].endB;
        auto other = [&](const PostPassEdge& rec, uint32_t v) { return rec.endA == v ? rec.endB : rec.endA; };
        // Best unvisited record at v (optionally avoiding used vertices), against `best`.
        auto scan = [&](uint32_t v, bool avoidUsed, int64_t best) {
            auto it = at.find(v);
            if (it == at.end()) return best;
            for (uint32_t k : it->second) {
                if (visited[k]) continue;
                // Keeping off vertices already on the path stops it from closing a loop, which
                // could cut the chart into pieces instead of opening it.
                if (avoidUsed && used.count(other(recs[k], v))) continue;
                if (best < 0 || Better(recs[k], recs[size_t(best)])) best = k;
            }
            return best;
        };
        while (path.size() < target) {
            const int64_t atFront = scan(front, true, -1);
            // The back end has to beat the front's best to win. An edge joining the two ends is
            // not eligible, as both are in `used`, so equality with `atFront` tells which end
            // grows.
            const int64_t best = scan(back, true, atFront);
            if (best < 0) break;
            const bool fromFront = best == atFront;
            const PostPassEdge& rec = recs[size_t(best)];
            visited[size_t(best)] = 1;
            path.push_back(rec.edge);
            if (fromFront) {
                front = other(rec, front);
                used.insert(front);
            } else {
                back = other(rec, back);
                used.insert(back);
            }
        }
        // The path holds the seed edge at least, so `< 2` means the seed alone;
        // g++ 12 reads the push_back below an exact `== 1` test as a write into
        // an empty array (-Warray-bounds).
        if (path.size() < 2) {
            // A single seam edge splits neither of its end vertices, so a second edge is tried
            // here even if it leads to a used vertex.
            const int64_t best = scan(back, false, scan(front, false, -1));
            if (best >= 0) path.push_back(recs[size_t(best)].edge);
        }
        for (uint32_t e : path) mesh.seams[e] = 1;
        // The island had no seams, so each edge of the path is newly set and counts once.
        total += uint32_t(path.size());
        result.diskCuts += 1;
    }

    // Every chart handed on to the unwrap must be a disc: split at
    // non-manifold edges, then cut charts with handles or several border
    // loops (the closed ones were opened above).
    vesk_uv::compute::ReportWorkDone(0.3);
    if (cancel && cancel->load()) return 0;
    // The disc cut is given `sel`, which has to know the new seams by then; with nothing set, the
    // existing topology still fits.
    if (total != 0) sel.BuildTopology(mesh, true);
    vesk_uv::compute::ReportWorkDone(0.5);
    if (cancel && cancel->load()) return 0;
    ChartDiscRepair discs;
    {
        const vesk_uv::compute::ScopedWorkSpan cutting(0.5, 0.8);
        discs = CutChartsToDiscs(mesh, sel, active, cancel);
    }
    vesk_uv::compute::ReportWorkDone(0.8);
    // The run's seams and UVs go back as they were (auto_seamer.cpp).
    if (cancel && cancel->load()) return 0;
    result.nonManifoldSeams += discs.nonManifoldSeams;
    result.discRepairs += discs.chartsCut;
    // Replaced by the latest check, while the two counts above add up.
    result.invalidCharts = discs.invalidCharts;
    const uint32_t discSeams = discs.nonManifoldSeams + discs.cutEdges;
    total += discSeams;

    // When no seam was set, `seamEdges` and `finalIslands` keep the values the caller passed in.
    if (total != 0) {
        // The rebuild made before the disc cut is still current unless that cut set seams of its
        // own.
        if (discSeams != 0) sel.BuildTopology(mesh, true);
        // Has to follow the last rebuild, which would reset the masks again.
        if (saved && !savedP.empty()) sel.RestoreSelection(savedP, savedE, savedV, mesh);
        uint32_t count = 0;
        // Counts all seams of the mesh, including those that were there before this pass, unlike
        // `total`.
        for (uint32_t e = 0; e < E; ++e) count += mesh.seams[e] != 0;
        result.seamEdges = count;
        result.finalIslands = uint32_t(sel.island_polys.size());
    }
    return total;
}
