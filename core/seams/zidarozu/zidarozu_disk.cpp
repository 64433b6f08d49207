#include "core/seams/zidarozu/zidarozu_disk.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <memory>

#include <omp.h>

#include "core/compute/compute_progress.h"
#include "core/mesh/indexed_csr.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/stages/chart_topology.h"
#include "core/seams/working_mesh/direct_working_mesh.h"
#include "core/seams/stages/disk_repair.h"
#include "core/seams/zidarozu/zidarozu_bulb_cones.h"
#include "core/seams/zidarozu/zidarozu_bulbs.h"
#include "core/seams/zidarozu/zidarozu_steps.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

// The disk repairs run side by side from this many faces in charts to
// repair, in at least two lanes and at most kDiskLanes. The largest chart
// bounds the phase (at four million faces one chart's evaluation is half
// the charts' time), and every lane holds a scratch the size of the working
// mesh: a lane is added only while the charts hold another largest chart's
// worth of faces (a character at a million faces: four charts of 110k-220k
// faces, which two lanes took two by two).
constexpr uint64_t kDiskLaneFaces = 65536;
// From this many working faces the charts' face lists are sorted side by side.
constexpr uint32_t kSideBySideChartListFaces = 65536;
constexpr int kDiskLanes = 4;

// Lanes for charts of `repairFaces` faces in all, the largest `largest`.
int DiskLanes(uint64_t repairFaces, uint64_t largest, size_t charts) {
    if (repairFaces < kDiskLaneFaces || largest == 0) return 1;
    const uint64_t shares = (repairFaces + largest - 1) / largest;
    const int wanted = int(std::clamp<uint64_t>(shares, 2, uint64_t(kDiskLanes)));
    return std::min({omp_get_max_threads(), wanted, int(charts)});
}

bool Hard(const WorkingMesh& w, uint32_t e) { return (w.edge_flags[e] & kEdgeBarrierMask) != 0; }

// Per-chart search state, sized once per working mesh.
struct DiskScratch {
    IslandEvalScratch eval;
    std::vector<uint32_t> parentVertex, parentEdge;
    std::vector<uint8_t> isSource, onBorder, treeEdge, cutEdge;
    std::vector<uint32_t> cutDegree;
    std::vector<uint32_t> touched;
    DualTree tree;
    LoopJoinBuffers join;
    BulbScratch bulbs;
    DefectScratch defect;

    void Init(const WorkingMesh& w) {
        eval.InitForMesh(w.num_faces, w.num_edges);
        AssignFresh(parentVertex, w.num_vertices, kNone);
        AssignFresh(parentEdge, w.num_vertices, kNone);
        AssignFresh(isSource, w.num_vertices, uint8_t(0));
        AssignFresh(onBorder, w.num_vertices, uint8_t(0));
        AssignFresh(cutDegree, w.num_vertices, 0u);
        AssignFresh(treeEdge, w.num_edges, uint8_t(0));
        AssignFresh(cutEdge, w.num_edges, uint8_t(0));
        AssignFresh(tree.faceToLocal, w.num_faces, int32_t(-1));
    }
    // Init's tables taken (their pages written by the team) without their
    // values: on the thread whose heap is to hold them.
    void Reserve(const WorkingMesh& w) {
        using plyra::platform::FirstTouch;
        using plyra::platform::ReserveFreshLarge;
        ReserveFreshLarge(eval.faceSlot, w.num_faces, FirstTouch::Team, kSeamTeamTouchBytes);
        ReserveFreshLarge(eval.edgeFirstCorner, w.num_edges, FirstTouch::Team, kSeamTeamTouchBytes);
        for (std::vector<uint32_t>* v : {&parentVertex, &parentEdge, &cutDegree})
            ReserveFreshLarge(*v, w.num_vertices, FirstTouch::Team, kSeamTeamTouchBytes);
        for (std::vector<uint8_t>* v : {&isSource, &onBorder})
            ReserveFreshLarge(*v, w.num_vertices, FirstTouch::Team, kSeamTeamTouchBytes);
        for (std::vector<uint8_t>* v : {&treeEdge, &cutEdge})
            ReserveFreshLarge(*v, w.num_edges, FirstTouch::Team, kSeamTeamTouchBytes);
        ReserveFreshLarge(tree.faceToLocal, w.num_faces, FirstTouch::Team, kSeamTeamTouchBytes);
    }
    void Touch(uint32_t v) { touched.push_back(v); }
    void ResetTouched() {
        for (uint32_t v : touched) {
            parentVertex[v] = parentEdge[v] = kNone;
            isSource[v] = onBorder[v] = 0;
            cutDegree[v] = 0;
        }
        touched.clear();
    }
};

// Each repair lists the edges it turned into seams in `changed`.
bool CutCheapestEdge(WorkingMesh& w, const std::vector<uint32_t>& faces, std::vector<uint32_t>& changed) {
    uint32_t best = kNone;
    for (uint32_t f : faces)
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
            const uint32_t e = w.face_corner_edges[j];
            if (e >= w.num_edges || w.edge_seam[e] || Hard(w, e)) continue;
            if (best == kNone || w.edge_cut_cost[e] < w.edge_cut_cost[best]) best = e;
        }
    if (best == kNone) return false;
    w.edge_seam[best] = 1;
    changed.push_back(best);
    return true;
}

// Joins the smallest boundary loop to another one by the cheapest interior
// path; `d.eval` holds this chart's evaluation. The search runs over vertex
// fans: where a handle loop passes through a boundary vertex the two loops
// meet there, and a path that started at the shared vertex on the wrong side
// would cut the chart in two instead of joining the loops.
bool JoinLoops(WorkingMesh& w, DiskScratch& d, const ChartTopology& t, std::vector<uint32_t>& changed) {
    return JoinBoundaryLoops(w, d.eval, t, false, d.join, &changed) > 0;
}

bool CutHandle(WorkingMesh& w, const std::vector<uint32_t>& faces, DiskScratch& d, std::vector<uint32_t>& changed) {
    DualTree& t = d.tree;
    t.localToFace = faces;
    for (uint32_t i = 0; i < faces.size(); ++i) t.faceToLocal[faces[i]] = int32_t(i);
    t.inTree.assign(faces.size(), 0);
    t.heap.clear();
    std::vector<uint32_t> treeEdges;
    t.inTree[0] = 1;
    PushDualTreeEdges(w, t, 0);
    while (!t.heap.empty()) {
        const DualTreeEdge top = PopDualTreeEdge(t);
        if (t.inTree[size_t(top.localFace)]) continue;
        t.inTree[size_t(top.localFace)] = 1;
        d.treeEdge[top.edge] = 1;
        treeEdges.push_back(top.edge);
        PushDualTreeEdges(w, t, uint32_t(top.localFace));
    }
    std::vector<uint32_t> cuts;
    for (uint32_t f : faces)
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
            const uint32_t e = w.face_corner_edges[j];
            if (e >= w.num_edges) continue;
            const uint32_t v0 = w.edge_v0[e], v1 = w.edge_v1[e];
            if (v0 >= w.num_vertices || v1 >= w.num_vertices) continue;
            if (w.edge_seam[e] || Hard(w, e)) {
                d.Touch(v0);
                d.Touch(v1);
                d.onBorder[v0] = d.onBorder[v1] = 1;
                continue;
            }
            const uint32_t g = w.edge_face1[e];
            if (w.edge_face0[e] != f || g >= w.num_faces || t.faceToLocal[g] < 0 || d.treeEdge[e] || d.cutEdge[e])
                continue;
            d.cutEdge[e] = 1;
            cuts.push_back(e);
            d.Touch(v0);
            d.Touch(v1);
            ++d.cutDegree[v0];
            ++d.cutDegree[v1];
        }
    for (uint32_t f : faces) t.faceToLocal[f] = -1;
    for (uint32_t e : treeEdges) d.treeEdge[e] = 0;

    std::vector<uint32_t> queue;
    for (uint32_t e : cuts)
        for (uint32_t v : {w.edge_v0[e], w.edge_v1[e]})
            if (d.cutDegree[v] == 1 && !d.onBorder[v]) queue.push_back(v);
    for (size_t q = 0; q < queue.size(); ++q) {
        const uint32_t v = queue[q];
        if (d.cutDegree[v] != 1 || d.onBorder[v]) continue;
        for (uint32_t k = w.vert_edge_offsets[v]; k < w.vert_edge_offsets[size_t(v) + 1]; ++k) {
            const uint32_t e = w.vert_edges[k];
            if (e >= w.num_edges || !d.cutEdge[e]) continue;
            d.cutEdge[e] = 0;
            d.cutDegree[v] = 0;
            const uint32_t u = w.edge_v0[e] == v ? w.edge_v1[e] : w.edge_v0[e];
            if (d.cutDegree[u] != 0 && --d.cutDegree[u] == 1 && !d.onBorder[u]) queue.push_back(u);
            break;
        }
    }
    // The remaining cut edges, cheapest first (cut-edge order on ties).
    std::vector<uint32_t> candidates;
    for (uint32_t e : cuts)
        if (d.cutEdge[e]) candidates.push_back(e);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](uint32_t a, uint32_t b) { return w.edge_cut_cost[a] < w.edge_cut_cost[b]; });
    uint32_t chosen = kNone;
    // Breadth-first over the remaining cut edges other than the chosen one,
    // from `start` to `target` (kNone: to the first chart-border vertex),
    // never through a vertex marked in `isSource`; the vertex reached, or
    // kNone.
    std::vector<uint32_t> visited, bfs;
    auto reach = [&](uint32_t start, uint32_t target) {
        const bool toBorder = target == kNone;
        auto done = [&](uint32_t v) { return v == target || (toBorder && d.onBorder[v]); };
        if (done(start)) return start;
        d.isSource[start] = 1;
        visited.push_back(start);
        bfs.assign(1, start);
        for (size_t q = 0; q < bfs.size(); ++q) {
            const uint32_t v = bfs[q];
            for (uint32_t k = w.vert_edge_offsets[v]; k < w.vert_edge_offsets[size_t(v) + 1]; ++k) {
                const uint32_t e = w.vert_edges[k];
                if (e >= w.num_edges || e == chosen || !d.cutEdge[e]) continue;
                const uint32_t u = w.edge_v0[e] == v ? w.edge_v1[e] : w.edge_v0[e];
                if (u >= w.num_vertices || d.isSource[u]) continue;
                d.isSource[u] = 1;
                visited.push_back(u);
                d.parentVertex[u] = v;
                d.parentEdge[u] = e;
                if (done(u)) return u;
                bfs.push_back(u);
            }
        }
        return kNone;
    };
    auto unvisit = [&] {
        for (uint32_t v : visited) {
            d.isSource[v] = 0;
            d.Touch(v);  // its parent links are cleared at the end
        }
    };
    // The path edges from `end` back to `start`, and its vertices.
    std::vector<uint32_t> arc, arcVerts;
    auto trace = [&](uint32_t end, uint32_t start) {
        uint32_t v = end;
        arcVerts.push_back(v);
        for (uint32_t step = 0; step < w.num_edges && v != start && d.parentEdge[v] != kNone; ++step) {
            arc.push_back(d.parentEdge[v]);
            v = d.parentVertex[v];
            arcVerts.push_back(v);
        }
    };
    // A cut edge closes a loop of cut edges around a handle or, once the
    // border has grown through the chart, lies on a cut-graph arc whose two
    // ends meet the border. Either cut lowers the genus by one and never
    // splits the chart, since the dual tree stays whole; without the arc
    // case a chart with many handles stops being cut long before it is a
    // disk. An edge that only links a loop to the border does neither; the
    // next cheapest is tried (a bounded number of them).
    constexpr size_t kMaxTries = 32;
    bool closed = false;
    for (size_t i = 0; i < candidates.size() && i < kMaxTries && !closed; ++i) {
        chosen = candidates[i];
        const uint32_t from = w.edge_v1[chosen], to = w.edge_v0[chosen];
        arc.clear();
        arcVerts.clear();
        closed = reach(from, to) != kNone;
        if (closed) {
            trace(to, from);
        } else {
            // No loop through the edge: each end must run to the border on
            // its own side (the two halves are then disjoint).
            unvisit();
            const uint32_t end = reach(from, kNone);
            if (end != kNone) {
                trace(end, from);
                unvisit();
                for (uint32_t v : arcVerts) {
                    d.isSource[v] = 1;
                    visited.push_back(v);
                }
                const uint32_t other = reach(to, kNone);
                closed = other != kNone;
                if (closed) trace(other, to);
            }
        }
        unvisit();
        visited.clear();
    }
    uint32_t fresh = 0;
    if (closed) {
        for (uint32_t e : arc) {
            if (!w.edge_seam[e]) {
                ++fresh;
                changed.push_back(e);
            }
            w.edge_seam[e] = 1;
        }
        if (!w.edge_seam[chosen]) {
            ++fresh;
            changed.push_back(chosen);
        }
        w.edge_seam[chosen] = 1;
    }
    for (uint32_t e : cuts) d.cutEdge[e] = 0;
    d.ResetTouched();
    return fresh > 0;
}

uint32_t MakeDisk(WorkingMesh& w, const std::vector<uint32_t>& faces, DiskScratch& d,
                  const std::atomic<bool>* cancel, uint32_t* handleLoops, bool* cancelled) {
    auto stop = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    uint32_t cuts = 0;
    std::vector<uint32_t> changed;
    ChartTopology t = d.eval.EvaluateChart(w, faces, w.edge_seam);
    // Twelve repairs, or as many as the chart's topology needs when it has
    // more handles: every kept repair lowers the genus or the loop count,
    // and a handle takes one cut and at most two loop joins. A chart with
    // many handles would otherwise stay unflattenable.
    const int64_t genus = std::max<int64_t>(t.twiceGenus, 0) / 2;
    const int64_t loops = std::max<int64_t>(t.boundaryLoops, 0);
    const int64_t budget = std::max<int64_t>(12, 3 * genus + loops + 2);
    for (int64_t step = 0; step < budget; ++step) {
        if (stop()) {
            *cancelled = true;
            return cuts;
        }
        if (t.boundaryLoops == 1 && t.twiceGenus == 0) return cuts;
        changed.clear();
        bool ok = false, handle = false;
        if (t.boundaryLoops == 0) {
            ok = CutCheapestEdge(w, faces, changed);
        } else if (t.boundaryLoops > 1) {
            ok = JoinLoops(w, d, t, changed);
        } else if (t.twiceGenus > 0) {
            ok = CutHandle(w, faces, d, changed);
            handle = true;
        }
        if (!ok) return cuts;
        // A repair stays only when it brings the chart closer to a disk: a
        // lower genus, or at the same genus a first boundary loop or fewer
        // loops. A cut that splits the chart apart is undone.
        const ChartTopology n = d.eval.EvaluateChart(w, faces, w.edge_seam);
        const bool better = n.twiceGenus >= 0 &&
                            (n.twiceGenus < t.twiceGenus ||
                             (n.twiceGenus == t.twiceGenus &&
                              (t.boundaryLoops == 0 ? n.boundaryLoops >= 1 : n.boundaryLoops < t.boundaryLoops)));
        if (!better) {
            for (uint32_t e : changed) w.edge_seam[e] = 0;
            return cuts;
        }
        if (handle && handleLoops) ++*handleLoops;
        ++cuts;
        t = n;
    }
    return cuts;
}

// A chart's repairs, then, once it is a disc, its knobs parted off one by
// one and each cut open through its cones (zidarozu_bulbs.h,
// zidarozu_bulb_cones.h). A knob counts only when its curvature is that of
// a crumpled piece, many spheres' worth of angle defect, on a small share
// of the chart's area: a smooth bump or a wide curved part is laid out
// well with its chart, and parting it off would only add seams. The search
// pays only on large charts, where such a knob makes the whole chart's
// flattening stretched: a character's torso halves of 39k-40k faces, a horn
// in each, came out a seventh stretched and took 2.5 s of stretch cuts of
// the mesh's 3.9 s (1.3 s with both horns parted off, its p99 6.04 -> 5.14,
// its fill 0.738 -> 0.792), where on the same character at a quarter of the
// faces (charts of 10k-11k) a horn parted off lowered the fill 0.769 ->
// 0.707. A part-off stays only when the knob and the rest are discs.
constexpr int kMaxBulbsPerChart = 8;
constexpr size_t kBulbChartFaces = size_t(1) << 15;
constexpr double kBulbMinDefect = 6.5;     // in spheres (4 pi)
constexpr double kBulbMaxAreaShare = 0.1;  // of the chart's
constexpr double kBulbConeDefect = 0.3;    // radians
// A bulb that holds less than a knob's curvature is looked at again grown
// while its mean normal stays under this: a horn whose foot opens out
// slowly faces every way only near its tip (that character's second horn:
// 5.2 spheres in 6.4k faces, 7.2 in 10k grown so, as its first horn's
// 8.5 and the knobs of the finer versions' 7.1-8.6). One that holds less
// than half a knob's curvature is no horn's tip, and is not grown again (a
// machine part's bulbs of 0.5-1.8 spheres: the wider one of 1.3 took half
// its chart, refused).
constexpr double kBulbWideFacing = 0.35;
constexpr double kBulbWideFromDefect = 0.5 * kBulbMinDefect;
// The faces of the path that joins a knob to its chart's border (one face
// wide) this small against the knob's size (the square roots of their
// areas): the path is a sliver that the knob's flattening, started on a
// coarser copy of the knob, folds, and it becomes a chart of its own.
constexpr double kBulbNeckOwnChart = 0.004;

// The area of the faces `faces` (a face of no finite area counts none).
double FacesArea(const WorkingMesh& w, const std::vector<uint32_t>& faces) {
    double area = 0.0;
    for (uint32_t f : faces) area += std::isfinite(w.face_areas[f]) ? double(w.face_areas[f]) : 0.0;
    return area;
}

// Seams on the open edges between the faces `from` and the faces `to`
// (ascending).
void SeamBetween(WorkingMesh& w, const std::vector<uint32_t>& from, const std::vector<uint32_t>& to) {
    for (uint32_t f : from)
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
            const uint32_t e = w.face_corner_edges[j];
            if (e >= w.num_edges || w.edge_seam[e] || Hard(w, e)) continue;
            const uint32_t g = w.edge_face0[e] == f ? w.edge_face1[e] : w.edge_face0[e];
            if (g < w.num_faces && std::binary_search(to.begin(), to.end(), g)) w.edge_seam[e] = 1;
        }
}

uint32_t MakeDiskPartingBulbs(WorkingMesh& w, const std::vector<uint32_t>& faces, DiskScratch& d,
                              const std::atomic<bool>* cancel, uint32_t* handleLoops, bool* cancelled) {
    uint32_t cuts = MakeDisk(w, faces, d, cancel, handleLoops, cancelled);
    if (*cancelled || faces.size() < kBulbChartFaces) return cuts;
    // A chart that holds fewer spheres' worth of curvature than one knob
    // holds has none to search for (the measure first: most large charts
    // stop there, and it costs less than the chart's disc check).
    if (!(AbsoluteDefect(w, faces, d.defect) >= kBulbMinDefect) || !IsDisk(d.eval.EvaluateChart(w, faces, w.edge_seam)))
        return cuts;
    const double chartArea = FacesArea(w, faces);
    std::vector<uint32_t> rest = faces, left;
    std::vector<std::pair<uint32_t, uint8_t>> before;
    for (int b = 0; b < kMaxBulbsPerChart; ++b) {
        std::vector<uint32_t> neck;
        std::vector<uint32_t> bulb = FindChartBulb(w, rest, d.bulbs, b == 0, &neck);
        if (bulb.empty()) break;
        double bulbDefect = AbsoluteDefect(w, bulb, d.defect);
        if (!(bulbDefect >= kBulbMinDefect) && bulbDefect >= kBulbWideFromDefect) {
            GiveBackBulb(d.bulbs, bulb);
            std::vector<uint32_t> wideNeck;
            std::vector<uint32_t> wide = FindChartBulb(w, rest, d.bulbs, false, &wideNeck, kBulbWideFacing);
            // Where the wider search finds none, the bulb stays refused and
            // the search goes on past it.
            if (wide.empty()) {
                GiveBackBulb(d.bulbs, bulb, true);
                continue;
            }
            bulb.swap(wide);
            neck.swap(wideNeck);
            bulbDefect = AbsoluteDefect(w, bulb, d.defect);
        }
        const double bulbArea = FacesArea(w, bulb);
        if (!(bulbArea <= kBulbMaxAreaShare * chartArea) || !(bulbDefect >= kBulbMinDefect)) continue;
        before.clear();
        for (uint32_t f : rest)
            for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
                const uint32_t e = w.face_corner_edges[j];
                if (e < w.num_edges) before.emplace_back(e, w.edge_seam[e]);
            }
        left.clear();
        std::set_difference(rest.begin(), rest.end(), bulb.begin(), bulb.end(), std::back_inserter(left));
        SeamBetween(w, bulb, left);
        std::vector<uint32_t> knob = bulb;
        const double neckArea = FacesArea(w, neck);
        const bool ownNeck =
            !neck.empty() && std::sqrt(neckArea / double(neck.size())) < kBulbNeckOwnChart * std::sqrt(bulbArea);
        if (ownNeck) {
            knob.clear();
            std::set_difference(bulb.begin(), bulb.end(), neck.begin(), neck.end(), std::back_inserter(knob));
            SeamBetween(w, neck, knob);
        }
        uint32_t loopsHere = 0;
        const uint32_t restCuts = MakeDisk(w, left, d, cancel, &loopsHere, cancelled);
        if (*cancelled) return cuts;
        const bool kept = IsDisk(d.eval.EvaluateChart(w, knob, w.edge_seam)) &&
                          (!ownNeck || IsDisk(d.eval.EvaluateChart(w, neck, w.edge_seam))) &&
                          IsDisk(d.eval.EvaluateChart(w, left, w.edge_seam));
        if (!kept) {
            for (const auto& [e, v] : before) w.edge_seam[e] = v;
            continue;
        }
        cuts += (ownNeck ? 2 : 1) + restCuts;
        const std::vector<uint32_t> coneCut = CutBulbThroughCones(w, knob, kBulbConeDefect);
        if (!coneCut.empty() && IsDisk(d.eval.EvaluateChart(w, knob, w.edge_seam)))
            ++cuts;
        else
            for (uint32_t e : coneCut) w.edge_seam[e] = 0;
        if (handleLoops) *handleLoops += loopsHere;
        rest.swap(left);
    }
    return cuts;
}

// Storage of `v` given back.
template <class T>
void Drop(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// The label phases' tables that neither the disk phase nor the commit
// reads, given back before the working mesh is built: at a million faces
// they are a sixth of the run's heap, and the working mesh's tables and the
// charts' repairs then take their room instead of growing the heap past it.
// Kept: the labels and region normals, the face adjacency (the commit's
// island count) and the components' counters.
void DropLabelTables(ZidarState& s) {
    Drop(s.newellNormals);
    Drop(s.smoothNormals);
    Drop(s.earlyNormals);
    Drop(s.midNormals);
    Drop(s.faceArea);
    Drop(s.faceMinAffinity);
    Drop(s.hardNormalEdge);
    Drop(s.blocked);
    Drop(s.creaseStrength);
    Drop(s.growthCost);
    Drop(s.affinity);
    Drop(s.affinityBlend);
    Drop(s.floodRows);
    Drop(s.floodNormalRows);
    Drop(s.floodAhead);
    Drop(s.floodQuick);
    Drop(s.floodLabels);
    Drop(s.componentFaces);
    Drop(s.plainCornerFaces);
}

// The precompute's tables that only the fields the disc repairs never read
// are copied from (WorkingMeshFields::ChartRepairs), and that the
// components and the label passes never read: given back before the
// working mesh is built, which beside the components is the run's peak.
void DropPrecomputeNotCopied(PrecomputedHighMesh& pre) {
    Drop(pre.poly_normal_smooth);
    Drop(pre.poly_edge_feature_max);
    Drop(pre.poly_edge_weight_mean);
    Drop(pre.poly_shell);
    Drop(pre.edge_feature_weight);
    Drop(pre.edge_cost_scale);
    Drop(pre.vert_normal_smooth);
    Drop(pre.vert_signed_field);
    Drop(pre.vert_feature_max);
}

// The precompute's tables that the working mesh holds its own copies of
// and that the components and the label passes never read, given back as
// soon as it is built (a build beside those phases would otherwise hold
// them, and the working mesh, to their end).
void DropPrecomputeOnlyCopied(PrecomputedHighMesh& pre) {
    Drop(pre.degenerate_poly);
    Drop(pre.poly_normal);
    Drop(pre.poly_area);
    Drop(pre.edge_signed_curvature);
    Drop(pre.edge_sharpness);
    Drop(pre.edge_feature);
    Drop(pre.edge_cut_cost);
    Drop(pre.feature_vert);
}

// The rest of the copied tables, which the label passes read: given back
// once they are done. Kept: what the commit reads (the active polygons, the
// edge flags, the polygons' seam regions).
void DropPrecomputeReadByLabels(PrecomputedHighMesh& pre) {
    Drop(pre.poly_centroid);
    Drop(pre.edge_poly0);
    Drop(pre.edge_poly1);
    Drop(pre.edge_length);
    Drop(pre.vert_edge_offsets);
    Drop(pre.vert_edges);
}

}  // namespace

void DropSmoothingOnlyTables(ZidarState& s) {
    Drop(s.earlyNormals);
    Drop(s.midNormals);
    Drop(s.hardNormalEdge);
}

void DropCostsTheRowsCarry(ZidarState& s) {
    if (s.floodRows.size() == size_t(s.F) || s.floodNormalRows.size() == size_t(s.F)) Drop(s.growthCost);
}

void DropComponentOnlyTables(ZidarState& s) {
    Drop(s.floodRows);
    Drop(s.floodNormalRows);
    Drop(s.floodAhead);
    Drop(s.floodQuick);
    Drop(s.floodLabels);
    Drop(s.growthCost);
    Drop(s.faceMinAffinity);
    Drop(s.componentFaces);
}

uint32_t MakeChartDisk(WorkingMesh& w, int32_t /*chart*/, const std::vector<uint32_t>& chartFaces,
                       const std::atomic<bool>* cancel, uint32_t* handleLoops, bool* cancelled) {
    DiskScratch d;
    d.Init(w);
    bool c = false;
    const uint32_t n = chartFaces.size() < 2 ? 0 : MakeDisk(w, chartFaces, d, cancel, handleLoops, &c);
    if (cancelled) *cancelled = c;
    return n;
}

void WriteZidarEdgeCosts(ZidarState& s) {
    PrecomputedHighMesh& pre = *s.pre;
    ResizeFresh(pre.edge_sharpness, s.E);
    ResizeFresh(pre.edge_feature, s.E);
    ResizeFresh(pre.edge_cut_cost, s.E);
    const float floor = 1e-6f * pre.mean_edge_length;
    ForEachSeamItem(s.E, [&](int64_t i) {
        const uint32_t e = uint32_t(i);
        const float cs = s.creaseStrength[e];
        pre.edge_sharpness[e] = cs;
        pre.edge_feature[e] = cs;
        const float cost = pre.edge_length[e] * s.affinityBlend[e];
        pre.edge_cut_cost[e] = std::isfinite(cost) ? std::max(cost, floor) : floor;
    });
}

void BuildZidarWorkingMesh(ZidarState& s, WorkingMesh& w, const std::function<void(double)>& stepDone) {
    WriteZidarEdgeCosts(s);
    DropPrecomputeNotCopied(*s.pre);
    w.bbox_diagonal = 1.0f;
    w.total_area = 1.0;
    w.mean_edge_length = 0.01f;
    BuildDirectWorkingMesh(*s.mesh, *s.selection, *s.pre, w, stepDone, WorkingMeshFields::ChartRepairs, s.cancel);
    DropPrecomputeOnlyCopied(*s.pre);
}

bool RunZidarDiskPhase(ZidarState& s, WorkingMesh& w, bool built) {
    // The phase's share of the bar (the commit that follows takes the
    // rest, zidarozu_driver.cpp), after their time on four million
    // triangles, so that the bar moves through the working mesh's build and
    // the charts' repairs.
    using vesk_uv::compute::ReportWorkDone;
    if (!built) {
        // The edge costs read the smoothing's weights, which go with the
        // label tables, before the working mesh takes their room.
        WriteZidarEdgeCosts(s);
        DropLabelTables(s);
        DropPrecomputeNotCopied(*s.pre);
        ReportWorkDone(kDiskShareCosts);
        SeamStageClock clock("working_mesh");
        w.bbox_diagonal = 1.0f;
        w.total_area = 1.0;
        w.mean_edge_length = 0.01f;
        BuildDirectWorkingMesh(
            *s.mesh, *s.selection, *s.pre, w,
            [](double share) { ReportWorkDone(kDiskShareCosts + (kDiskShareWorkingMesh - kDiskShareCosts) * share); },
            WorkingMeshFields::ChartRepairs, s.cancel);
        DropPrecomputeOnlyCopied(*s.pre);
        if (s.Cancelled()) return false;
    } else {
        DropLabelTables(s);
    }
    DropPrecomputeReadByLabels(*s.pre);
    ReportWorkDone(kDiskShareWorkingMesh);
    ForEachSeamItem(w.num_faces, [&](int64_t f) {
        const uint32_t src = w.face_source_poly[size_t(f)];
        w.face_chart[size_t(f)] = src < s.F ? std::max(s.labels[src], 0) : 0;
    });
    ForEachSeamItem(w.num_edges, [&](int64_t e) {
        const uint32_t a = w.edge_face0[size_t(e)], b = w.edge_face1[size_t(e)];
        const bool differ = a < w.num_faces && b < w.num_faces && w.face_chart[a] != w.face_chart[b];
        w.edge_seam[size_t(e)] = (w.edge_flags[size_t(e)] & kEdgeBarrierMask) || differ ? 1 : 0;
    });
    const uint32_t K = std::max<uint32_t>(uint32_t(s.regionNormals.size()), 1u);
    // Each chart's faces ascending: a counting sort by chart, side by side
    // on large meshes with the same rows.
    std::vector<std::vector<uint32_t>> charts(K);
    {
        std::vector<uint32_t> offsets, members;
        auto key = [&](uint64_t f) { return uint32_t(w.face_chart[size_t(f)]); };
        auto face = [](uint64_t f) { return uint32_t(f); };
        if (w.num_faces >= kSideBySideChartListFaces)
            vesk_uv::BuildIndexedCSRBuckets(w.num_faces, K, key, face, offsets, members);
        else
            vesk_uv::BuildIndexedCSRSerial(w.num_faces, K, key, face, offsets, members);
        ForEachSeamItem(K, [&](int64_t k) {
            charts[size_t(k)].assign(members.begin() + offsets[size_t(k)], members.begin() + offsets[size_t(k) + 1]);
        });
    }
    SeamStageClock clock("disk_charts");
    std::vector<uint32_t> order;
    uint64_t repairFaces = 0;
    for (uint32_t k = 0; k < K; ++k)
        if (charts[k].size() >= 2) {
            order.push_back(k);
            repairFaces += charts[k].size();
        }
    uint64_t largest = 0;
    for (uint32_t k : order) largest = std::max<uint64_t>(largest, charts[k].size());
    const int lanes = DiskLanes(repairFaces, largest, order.size());
    if (lanes <= 1) {
        DiskScratch d;
        d.Init(w);
        // The charts by their faces: a large one takes long to evaluate.
        const double allFaces = std::max(1.0, double(w.num_faces));
        uint64_t facesDone = 0;
        for (uint32_t k : order) {
            ReportWorkDone(kDiskShareWorkingMesh +
                           (kDiskShareCharts - kDiskShareWorkingMesh) * double(facesDone) / allFaces);
            facesDone += charts[k].size();
            if (s.Cancelled()) return false;
            bool cancelled = false;
            s.diskCuts += MakeDiskPartingBulbs(w, charts[k], d, s.cancel, &s.handleLoops, &cancelled);
            if (cancelled) return false;
        }
    } else {
        // Charts side by side, the largest first. A chart's repairs read and
        // write only the seam flags of its own edges (its border edges are
        // seams already and stay so), so what each chart gets does not
        // depend on the lane or the moment it runs. The lanes' scratches are
        // taken here, from the calling thread's heap, which the stages after
        // this one take their tables from again; each lane fills its own.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return charts[a].size() > charts[b].size(); });
        std::vector<double> weights(order.size());
        for (size_t i = 0; i < order.size(); ++i) weights[i] = double(charts[order[i]].size());
        std::vector<uint32_t> cuts(order.size(), 0), loops(order.size(), 0);
        std::vector<uint8_t> stopped(order.size(), 0);
        std::vector<std::unique_ptr<DiskScratch>> scratch(static_cast<size_t>(lanes));
        for (std::unique_ptr<DiskScratch>& d : scratch) {
            d = std::make_unique<DiskScratch>();
            d->Reserve(w);
        }
        std::vector<uint8_t> ready(scratch.size(), 0);
        {
            const vesk_uv::compute::ScopedWorkSpan span(kDiskShareWorkingMesh, kDiskShareCharts);
            vesk_uv::compute::WorkTally tally(weights);
            plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) num_threads(lanes)
            for (int64_t i = 0; i < int64_t(order.size()); ++i) outOfMemory.Run([&] {
                if (s.Cancelled()) {
                    stopped[size_t(i)] = 1;
                    return;
                }
                const size_t lane = size_t(omp_get_thread_num());
                DiskScratch& d = *scratch[lane];
                if (!ready[lane]) {
                    d.Init(w);
                    ready[lane] = 1;
                }
                const vesk_uv::compute::ScopedWorkSpan item(tally.Item(size_t(i)));
                bool cancelled = false;
                cuts[size_t(i)] =
                    MakeDiskPartingBulbs(w, charts[order[size_t(i)]], d, s.cancel, &loops[size_t(i)], &cancelled);
                stopped[size_t(i)] = cancelled ? 1 : 0;
                tally.Done(size_t(i));
            });
            outOfMemory.ThrowIfRanOut();
        }
        for (size_t i = 0; i < order.size(); ++i) {
            if (stopped[i]) return false;
            s.diskCuts += cuts[i];
            s.handleLoops += loops[i];
        }
    }
    ReportWorkDone(kDiskShareCharts);
    return !s.Cancelled();
}

}  // namespace vadura_didaru
