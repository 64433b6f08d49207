/*
 * Turns a mesh and its UVs into a graph of wedges and triangles, then measures how far each
 * connected island is flipped or stretched. BuildMeshUVGraph has to succeed first, since the
 * measuring code reads its triangles, rest matrices and component lists. EvaluateIsland then makes
 * two passes over an island, because the scale used by the energies comes from the areas of the
 * first, and AggregateIslandStatsToResult folds the islands into one result. Parallel loops write
 * to slots of their own, and floating-point sums are joined in a fixed order, so the figures do
 * not depend on the number of threads.
 */
#include "core/mesh/poly_first_loops.h"
#include "core/solvers/foldover/foldover_repair.h"

#include <omp.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "core/compute/compute_progress.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/indexed_csr.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "core/mesh/uv_wedging.h"
#include "core/solvers/foldover/foldover_repair_internal.h"
#include "diag/diag_log.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

using plyra::platform::ReserveFreshLarge;
using plyra::platform::TouchByTeamIf;

namespace vesk_uv {

namespace foldover {

namespace {

inline bool Fin(double x) { return std::isfinite(x); }

// Below this many polygons the graph's triangles are built on one thread.
constexpr uint32_t kParallelGraphPolys = 16384;
// Triangles per run of a large component's passes.
constexpr size_t kGraphRun = 16384;

// A loop is fixed by a pin, by the held mask or by a constraint of a type other than None. An
// index beyond the end of the pins or the mask counts as free there, so short or empty arrays are
// allowed.
bool LoopFixed(const SharedMesh& mesh, const UVConstraintManager* cm, uint32_t loop) {
    if (!mesh.pins.empty() && loop < mesh.pins.size() && mesh.pins[loop] != 0) return true;
    if (cm == nullptr) return false;
    if (cm->has_held_loops != 0 && loop < cm->held_loop_mask.size() && cm->held_loop_mask[loop] != 0)
        return true;
    if (!cm->constraints.empty()) {
        const UVVertexConstraint* c = cm->GetLoopConstraint(loop);
        if (c != nullptr && c->type != UVConstraintType::None) return true;
    }
    return false;
}

}  // namespace

// A null or empty polys means the whole mesh. The graph is cleared on entry, but a false return
// can come late, for example when no triangle is kept, and then leaves it partly filled; callers
// must not use it after a failure.
bool BuildMeshUVGraph(const SharedMesh& mesh, const std::vector<uint32_t>* polys,
                      const UVConstraintManager* constraints, MeshUVGraph& graph,
                      bool build_adjacency, bool reportProgress, UVWedgingApartPairs* apart) {
    graph = MeshUVGraph{};
    if (apart != nullptr) *apart = UVWedgingApartPairs{};
    // The phases' rough shares of the build's time.
    auto reached = [reportProgress](double done) {
        if (reportProgress) (void)vesk_uv::compute::ReportWorkDone(done);
    };
    const uint32_t V = mesh.V, L = mesh.L, P = mesh.P;
    if (V == 0 || L < 3 || P == 0) return false;
    if (!mesh.positions || !mesh.loop_verts || !mesh.poly_sizes) return false;
    // The products are taken in 64 bits, since 3 * V and 2 * L can pass the 32-bit range on a
    // large mesh.
    if (mesh.positions->size() < 3ull * V || mesh.loop_verts->size() < L ||
        mesh.poly_sizes->size() < P || mesh.uvs.size() < 2ull * L)
        return false;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    // The span may point into scratch, so scratch has to live as long as offsets is read.
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> offsets = vesk_uv::PolyFirstLoops(mesh, scratch);

    std::vector<uint8_t> mask;
    const bool useMask = polys != nullptr && !polys->empty();
    if (useMask) {
        mask.assign(P, 0);
        // Indices outside the mesh are ignored, and a repeated polygon just sets its mark again.
        for (uint32_t p : *polys)
            if (p < P) mask[p] = 1;
    }
    auto chosen = [&](uint32_t p) { return !useMask || mask[p] != 0; };
    // An n-gon gives n - 2 triangles, so a quad counts 2. The end is clipped to L, and a selection
    // with nothing to cut stops here before the costly wedging.
    uint64_t expected = 0;
    for (uint32_t p = 0; p < P; ++p) {
        if (!chosen(p) || sizes[p] <= 2) continue;
        const uint64_t end = std::min<uint64_t>(offsets[p + 1], L);
        if (end > offsets[p] + 2ull) expected += end - offsets[p] - 2;
    }
    if (expected == 0) return false;

    CanonicalUVWedgingResult wedging;
    {
        // The wedges' passes move the bar through their share (at four
        // million triangles a good part of a second on a busy machine); the
        // build itself is never stopped by the report.
        std::optional<compute::ScopedWorkSpan> wedgingPart;
        WedgingProgress moves;
        if (reportProgress) {
            // The span covers the wedging's share of the bar and closes with this block, before
            // the next phase reports 0.3 of the whole.
            wedgingPart.emplace(0.0, 0.3);
            moves.fn = [](void*, double done) {
                (void)vesk_uv::compute::ReportWorkDone(done);
                return true;
            };
        }
        if (!BuildCanonicalUVWedging(mesh, std::span<const uint32_t>(offsets.data(), P),
                                     useMask ? mask.data() : nullptr, wedging, moves, apart))
            return false;
    }
    const uint32_t W = wedging.wedge_count;
    // A triangle needs three different wedges, so two or fewer cannot hold one.
    if (W <= 2) return false;
    reached(0.3);
    graph.wedge_count = W;
    graph.wedge_vertex = std::move(wedging.wedge_vertex);
    graph.wedge_vertex.resize(W, 0);
    const std::vector<int32_t>& lw = wedging.loop_wedge;
    // Gives -1 for a loop outside the table or without a valid wedge. The 64-bit result has room
    // for that mark beside every 32-bit index.
    auto wedgeOf = [&](uint32_t loop) -> int64_t {
        if (loop >= lw.size()) return -1;
        const int32_t w = lw[loop];
        return (w >= 0 && uint32_t(w) < W) ? w : -1;
    };

    // Each wedge's loops in loop order (the parallel rows are the serial
    // ones at any thread count).
    {
        auto key = [&](uint64_t l) -> uint32_t {
            const int64_t w = wedgeOf(uint32_t(l));
            // W is one past the last row and stands for a loop that belongs to no wedge.
            return w >= 0 ? uint32_t(w) : W;
        };
        auto self = [](uint64_t l) -> uint32_t { return uint32_t(l); };
        if (P >= kParallelGraphPolys)
            BuildIndexedCSRBuckets<uint32_t>(L, W, key, self, graph.wedge_loop_offsets, graph.wedge_loops);
        else
            BuildIndexedCSRSerial<uint32_t>(L, W, key, self, graph.wedge_loop_offsets, graph.wedge_loops);
    }
    graph.wedge_uv.assign(W, Eigen::Vector2d(0.0, 0.0));
    graph.wedge_fixed.assign(W, 0);
#pragma omp parallel for schedule(static) if (P >= kParallelGraphPolys)
    for (int64_t wi = 0; wi < int64_t(W); ++wi) {
        const uint32_t w = uint32_t(wi);
        const uint32_t b = graph.wedge_loop_offsets[w], e = graph.wedge_loop_offsets[w + 1];
        if (b == e) continue;
        // The first loop speaks for the whole wedge. The rows are in loop order, so this is the
        // lowest loop at any thread count.
        graph.wedge_uv[w] = WedgeUV(mesh.uvs, graph.wedge_loops[b]);
        // One fixed loop fixes the wedge, because its loops share a single UV in the graph and
        // cannot move apart.
        for (uint32_t k = b; k < e; ++k)
            if (LoopFixed(mesh, constraints, graph.wedge_loops[k])) {
                graph.wedge_fixed[w] = 1;
                break;
            }
    }

    reached(0.45);
    const float* pos = mesh.positions->data();
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    // Fails on a vertex index out of range; makeTri then keeps the triangle but marks it
    // degenerate.
    auto position = [&](uint32_t loop, Eigen::Vector3d* out) {
        const int32_t vi = lv[loop];
        if (vi < 0 || uint32_t(vi) >= V) return false;
        *out = Eigen::Vector3d(pos[3ull * vi], pos[3ull * vi + 1], pos[3ull * vi + 2]);
        return true;
    };
    // The corners of polygon p's triangles, as every solver cuts it.
    auto eachTri = [&](uint32_t p, uint32_t slots, auto&& fn) {
        // slots + 2 turns the triangle count back into the number of corners, already clipped to
        // the loops the mesh has.
        ForEachPolygonTriangle(mesh, p, offsets[p], slots + 2, [&](uint32_t a, uint32_t b, uint32_t d) {
            const uint32_t c[3] = {a, b, d};
            fn(c);
        });
    };
    // Zero means the polygon is skipped. Both passes below take their slots from here, so they cut
    // each polygon in the same way.
    auto triSlots = [&](uint32_t p) -> uint32_t {
        if (!chosen(p) || sizes[p] < 3) return 0;
        const uint32_t first = offsets[p];
        const uint32_t end = uint32_t(std::min<uint64_t>(offsets[p + 1], L));
        return end <= first + 2 ? 0 : end - first - 2;
    };
    // A triangle with a missing or repeated wedge is left out.
    auto wedgesOk = [&](const uint32_t c[3]) {
        const int64_t a = wedgeOf(c[0]), b = wedgeOf(c[1]), d = wedgeOf(c[2]);
        return a >= 0 && b >= 0 && d >= 0 && a != b && b != d && a != d;
    };
    // Fills in the 3D area, the longest squared edge and the inverse rest matrix. Corners without
    // a usable position leave the triangle in the graph, where it still joins wedges into a
    // component, but marked so that the measuring passes skip it.
    auto makeTri = [&](uint32_t p, const uint32_t c[3]) {
        GraphTri t;
        t.w0 = uint32_t(wedgeOf(c[0]));
        t.w1 = uint32_t(wedgeOf(c[1]));
        t.w2 = uint32_t(wedgeOf(c[2]));
        t.poly = p;
        Eigen::Vector3d p0, p1, p2;
        const bool ok = position(c[0], &p0) && position(c[1], &p1) && position(c[2], &p2);
        if (!ok || !p0.allFinite() || !p1.allFinite() || !p2.allFinite()) {
            t.degenerate = 1;
            return t;
        }
        const Eigen::Vector3d e1 = p1 - p0, e2 = p2 - p0;
        const double A = 0.5 * e1.cross(e2).norm();
        const double Lsq = std::max({e1.squaredNorm(), e2.squaredNorm(), (p2 - p1).squaredNorm()});
        t.area3d = A;
        t.max_edge_sq = Lsq;
        const double e1sq = e1.squaredNorm();
        const double twoA = 2.0 * A;
        // Twice the area is longest edge times height, so Lsq * 1e-6 > twoA means the height is
        // under a millionth of that edge. With an edge of 1 and a height of 5e-7, twoA is 5e-7,
        // less than 1e-6, and the triangle is degenerate. The other bounds keep the divisions
        // below away from zero.
        if (!Fin(A) || !Fin(Lsq) || Lsq <= 1e-30 || Lsq * 1e-6 > twoA || e1sq <= 1e-30 ||
            !Fin(twoA) || twoA <= 1e-30) {
            t.degenerate = 1;
        } else {
            const double len1 = std::sqrt(e1sq);
            // The triangle is laid flat with its first edge along x, and the inverse of its edge
            // matrix is stored row by row. For corners (0,0,0), (2,0,0), (1,1,0), len1 is 2, the
            // dot product 2 and twoA 2, giving 0.5, -0.5, 0, 1. UV edges equal to the flat ones
            // then multiply to the identity, which is no distortion.
            t.rest_inv[0] = 1.0 / len1;
            t.rest_inv[1] = -(e1.dot(e2) / len1) / twoA;
            t.rest_inv[2] = 0.0;
            t.rest_inv[3] = len1 / twoA;
        }
        return t;
    };
    // Two passes over the polygons, each polygon's triangles at the offset
    // of its kept count: polygon order, as a serial pass would give, at any
    // thread count.
    const bool parallel = P >= kParallelGraphPolys;
    // Counts are stored one place up, so the running sum turns them into start offsets: kept
    // counts 2, 0, 1 become 0, 2, 2, 3.
    std::vector<uint32_t> triStart(size_t(P) + 1, 0);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t pi = 0; pi < int64_t(P); ++pi) {
        const uint32_t p = uint32_t(pi), slots = triSlots(p);
        if (slots == 0) continue;
        uint32_t kept = 0;
        eachTri(p, slots, [&](const uint32_t c[3]) { kept += wedgesOk(c) ? 1 : 0; });
        triStart[size_t(p) + 1] = kept;
    }
    for (uint32_t p = 0; p < P; ++p) triStart[size_t(p) + 1] += triStart[p];
    // Reserving first means the resize below does not have to reallocate.
    ReserveFreshLarge(graph.tris, triStart[P], TouchByTeamIf(parallel));
    graph.tris.resize(triStart[P]);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t pi = 0; pi < int64_t(P); ++pi) {
        const uint32_t p = uint32_t(pi), slots = triSlots(p);
        if (slots == 0) continue;
        uint32_t at = triStart[p];
        eachTri(p, slots, [&](const uint32_t c[3]) {
            // The same test as in the counting pass. If the two differed, a polygon would write
            // into its neighbour's slots or leave some unfilled.
            if (wedgesOk(c)) graph.tris[at++] = makeTri(p, c);
        });
    }
    if (graph.tris.empty()) return false;
    reached(0.75);

    // The components: every set's root is its lowest wedge whatever the
    // order of the joins, so the triangles join side by side; the components
    // are then numbered by their first triangle, as one pass would.
    const int64_t T = int64_t(graph.tris.size());
    std::vector<uint32_t> parent = SingletonSets(W);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t t = 0; t < T; ++t) {
        const GraphTri& g = graph.tris[size_t(t)];
        // Two joins are enough, since w1 and w2 then meet through w0.
        JoinSetsConcurrent(parent.data(), g.w0, g.w1);
        JoinSetsConcurrent(parent.data(), g.w0, g.w2);
    }
    std::vector<uint32_t> root(W);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t w = 0; w < int64_t(W); ++w) root[size_t(w)] = FindSetRootConcurrent(parent.data(), uint32_t(w));
    parent = {};
    // Components numbered by their first triangle: each root's first
    // triangle is the least of its triangles, found side by side.
    std::vector<uint32_t> rootNumber(W, 0xFFFFFFFFu);
    uint32_t C = 0;
    if (parallel) {
        // One array serves twice: first it holds each root's lowest triangle, then its component
        // number. That works because byFirst copies the lowest triangles out before the numbers
        // are written.
        std::vector<uint32_t>& firstTri = rootNumber;
#pragma omp parallel for schedule(static)
        for (int64_t t = 0; t < T; ++t) {
            std::atomic_ref<uint32_t> first(firstTri[root[graph.tris[size_t(t)].w0]]);
            uint32_t seen = first.load(std::memory_order_relaxed);
            // An atomic minimum: a failed exchange reloads seen, and the loop ends once a lower
            // triangle is in place. Relaxed order is enough, as only the value counts and it is
            // read after the parallel loop has finished.
            while (uint32_t(t) < seen && !first.compare_exchange_weak(seen, uint32_t(t), std::memory_order_relaxed)) {
            }
        }
        std::vector<std::pair<uint32_t, uint32_t>> byFirst;  // (first triangle, root)
        for (uint32_t w = 0; w < W; ++w)
            if (firstTri[w] != 0xFFFFFFFFu) byFirst.push_back({firstTri[w], w});
        std::sort(byFirst.begin(), byFirst.end());
        // If root 5 first appears in triangle 0 and root 2 in triangle 7, root 5 becomes component
        // 0 and root 2 component 1, the same numbers the serial branch gives.
        for (const auto& [t, r] : byFirst) rootNumber[r] = C++;
    } else {
        for (const GraphTri& t : graph.tris) {
            const uint32_t r = root[t.w0];
            if (rootNumber[r] == 0xFFFFFFFFu) rootNumber[r] = C++;
        }
    }
    graph.component_count = C;
    reached(0.85);
    graph.wedge_component.resize(W);
#pragma omp parallel for schedule(static) if (parallel)
    // A wedge without triangles is its own root and has no number, so its component is 0xFFFFFFFF.
    // Code that indexes by component has to check for that.
    for (int64_t w = 0; w < int64_t(W); ++w) graph.wedge_component[size_t(w)] = rootNumber[root[size_t(w)]];
    graph.component_wedges.assign(C, {});
    graph.component_tris.assign(C, {});
    if (C == 1 && parallel) {
        // One component: its triangles are all of them, its wedges those of
        // any triangle, both in order.
        std::vector<uint32_t>& all = graph.component_tris[0];
        all.resize(size_t(T));
#pragma omp parallel for schedule(static)
        for (int64_t t = 0; t < T; ++t) all[size_t(t)] = uint32_t(t);
        std::vector<uint32_t>& wedges = graph.component_wedges[0];
        const int64_t runs = int64_t((W + kGraphRun - 1) / kGraphRun);
        std::vector<uint32_t> runStart(size_t(runs) + 1, 0);
#pragma omp parallel for schedule(static)
        for (int64_t r = 0; r < runs; ++r) {
            const uint32_t end = uint32_t(std::min<uint64_t>(W, uint64_t(r + 1) * kGraphRun));
            uint32_t n = 0;
            // Even with one component, wedges that no triangle uses must be left out, hence the
            // test for 0.
            for (uint32_t w = uint32_t(r * int64_t(kGraphRun)); w < end; ++w) n += graph.wedge_component[w] == 0 ? 1 : 0;
            // Each run counts its wedges first, so that after the running sum it can write its own
            // stretch of the list without meeting the others.
            runStart[size_t(r) + 1] = n;
        }
        for (int64_t r = 0; r < runs; ++r) runStart[size_t(r) + 1] += runStart[size_t(r)];
        wedges.resize(runStart[size_t(runs)]);
#pragma omp parallel for schedule(static)
        for (int64_t r = 0; r < runs; ++r) {
            const uint32_t end = uint32_t(std::min<uint64_t>(W, uint64_t(r + 1) * kGraphRun));
            uint32_t at = runStart[size_t(r)];
            for (uint32_t w = uint32_t(r * int64_t(kGraphRun)); w < end; ++w)
                if (graph.wedge_component[w] == 0) wedges[at++] = w;
        }
    } else {
        // Counting first lets each list be reserved at its exact size.
        std::vector<uint32_t> wedgeCount(C, 0), triCount(C, 0);
        for (uint32_t w = 0; w < W; ++w)
            if (graph.wedge_component[w] != 0xFFFFFFFFu) ++wedgeCount[graph.wedge_component[w]];
        // Any corner would do here, as all three wedges of a triangle are in one component.
        for (const GraphTri& t : graph.tris) ++triCount[graph.wedge_component[t.w0]];
        for (uint32_t c = 0; c < C; ++c) {
            graph.component_wedges[c].reserve(wedgeCount[c]);
            graph.component_tris[c].reserve(triCount[c]);
        }
        for (uint32_t w = 0; w < W; ++w) {
            const uint32_t c = graph.wedge_component[w];
            if (c != 0xFFFFFFFFu) graph.component_wedges[c].push_back(w);
        }
        for (uint32_t t = 0; t < graph.tris.size(); ++t)
            graph.component_tris[graph.wedge_component[graph.tris[t].w0]].push_back(t);
    }

    // A triangle is degenerate against its component's mean area. A large
    // component is walked in runs side by side, its area summed in run order.
    for (uint32_t c = 0; c < C; ++c) {
        const std::vector<uint32_t>& tris = graph.component_tris[c];
        const size_t n = tris.size();
        // Up to 65536 triangles stay in one run; 65537 make five, the last holding a single
        // triangle.
        const int64_t runs = n > 4 * kGraphRun ? int64_t((n + kGraphRun - 1) / kGraphRun) : 1;
        auto from = [&](int64_t r) { return runs == 1 ? 0 : size_t(r) * kGraphRun; };
        auto to = [&](int64_t r) { return runs == 1 ? n : std::min(n, size_t(r + 1) * kGraphRun); };
        std::vector<double> part(static_cast<size_t>(runs), 0.0);
#pragma omp parallel for schedule(dynamic, 1) if (runs > 1)
        for (int64_t r = 0; r < runs; ++r)
            for (size_t i = from(r); i < to(r); ++i) {
                const double a = graph.tris[tris[i]].area3d;
                // Floating-point sums depend on their order, so each run keeps a partial sum of
                // its own and they are added in run order below.
                if (Fin(a) && a > 0.0) part[size_t(r)] += a;
            }
        double sum = 0.0;
        for (double x : part) sum += x;
        // The mean is over all the component's triangles, those already marked degenerate
        // included. A listed component has at least one triangle, so n is not zero.
        const double S = sum / double(n);
#pragma omp parallel for schedule(dynamic, 1) if (runs > 1)
        for (int64_t r = 0; r < runs; ++r)
            for (size_t i = from(r); i < to(r); ++i) {
                GraphTri& g = graph.tris[tris[i]];
                if (g.degenerate) continue;
                // Adds a size test that needs the whole component: with a mean area of 0.01, a
                // triangle below 1e-12 is dropped however good its shape. When S is zero this test
                // is off and only the edge and shape tests apply.
                if (!Fin(g.area3d) || !Fin(g.max_edge_sq) || g.max_edge_sq <= 1e-30 ||
                    (S > 0.0 && g.area3d < 1e-10 * S) || g.max_edge_sq * 1e-6 > 2.0 * g.area3d)
                    g.degenerate = 1;
            }
    }

    if (build_adjacency) {
        // Offsets are counted one place up and then summed, so the triangles of wedge w lie from
        // offsets[w] up to offsets[w + 1].
        graph.wedge_tri_offsets.assign(size_t(W) + 1, 0);
        for (const GraphTri& t : graph.tris) {
            graph.wedge_tri_offsets[t.w0 + 1]++;
            graph.wedge_tri_offsets[t.w1 + 1]++;
            graph.wedge_tri_offsets[t.w2 + 1]++;
        }
        for (uint32_t w = 0; w < W; ++w) graph.wedge_tri_offsets[w + 1] += graph.wedge_tri_offsets[w];
        graph.wedge_tris.resize(graph.wedge_tri_offsets[W]);
        // The cursors are a copy, because the offsets themselves must still mark the row starts
        // afterwards. Triangles are visited in order, so each row comes out ascending.
        std::vector<uint32_t> cursor(graph.wedge_tri_offsets.begin(), graph.wedge_tri_offsets.end() - 1);
        for (uint32_t t = 0; t < graph.tris.size(); ++t) {
            const GraphTri& g = graph.tris[t];
            graph.wedge_tris[cursor[g.w0]++] = t;
            graph.wedge_tris[cursor[g.w1]++] = t;
            graph.wedge_tris[cursor[g.w2]++] = t;
        }
    }
    return true;
}

namespace {

// A large island's triangles in runs of this many, side by side, each run's
// sums joined in run order (the same at any thread count); an island of up
// to four runs is summed in one pass.
constexpr size_t kEvalRun = kGraphRun;

// The first pass over tris[from, to): counts, 3D area and signed UV areas.
void SumAreas(const MeshUVGraph& graph, const std::vector<uint32_t>& tris, size_t from, size_t to, IslandEvalStats& s,
              double& area3d) {
    for (size_t i = from; i < to; ++i) {
        const GraphTri& g = graph.tris[tris[i]];
        if (g.degenerate) continue;
        s.tri_count++;
        area3d += g.area3d;
        const Eigen::Vector2d a = graph.wedge_uv[g.w0], b = graph.wedge_uv[g.w1], c = graph.wedge_uv[g.w2];
        // This is twice the signed area: positive for counter-clockwise, negative for clockwise.
        // An exact zero goes into neither count.
        const double x = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
        const double half = 0.5 * x;
        if (Fin(std::abs(half))) {
            s.signed_uv_area += half;
            s.abs_uv_area += std::abs(half);
            if (x > 0.0) s.pos_area_tris++;
            else if (x < 0.0) s.neg_area_tris++;
        }
    }
}

// The second pass over tris[from, to) at the island's scale: energies and flips.
void SumEnergies(const MeshUVGraph& graph, const std::vector<uint32_t>& tris, size_t from, size_t to, double scale,
                 IslandEvalStats& s, std::vector<uint32_t>* flipped_out) {
    for (size_t i = from; i < to; ++i) {
        const uint32_t t = tris[i];
        const GraphTri& g = graph.tris[t];
        if (g.degenerate) continue;
        const Eigen::Vector2d a = graph.wedge_uv[g.w0], b = graph.wedge_uv[g.w1], c = graph.wedge_uv[g.w2];
        const double e1x = scale * (b.x() - a.x()), e1y = scale * (b.y() - a.y());
        const double e2x = scale * (c.x() - a.x()), e2y = scale * (c.y() - a.y());
        const double* m = g.rest_inv;
        // The scaled UV edges times the inverse rest matrix give the 2x2 map from the flat 3D
        // triangle to UV space, with rows (p, q) and (r, tt).
        const double p = e1x * m[0] + e2x * m[2], q = e1x * m[1] + e2x * m[3];
        const double r = e1y * m[0] + e2y * m[2], tt = e1y * m[1] + e2y * m[3];
        const double det = p * tt - q * r;
        double E;
        // A collapsed triangle, with a determinant of exactly zero, counts as flipped too. It gets
        // 50, which is also the cap on an unflipped triangle's energy, so one bad triangle cannot
        // swamp the mean.
        if (!Fin(det) || det <= 0.0) {
            s.flipped_count++;
            s.flipped_area += g.area3d;
            if (flipped_out) flipped_out->push_back(t);
            E = 50.0;
        } else {
            double s1, s2;
            SingularValues2x2(p, q, r, tt, &s1, &s2);
            // The clamp keeps the squares and their inverses finite, even for a singular value
            // near zero.
            s1 = std::clamp(s1, 1e-4, 1e4);
            s2 = std::clamp(s2, 1e-4, 1e4);
            // Zero when both singular values are 1, and it grows alike for stretch and shrink. For
            // s1 = 2 and s2 = 0.5 it is 0.25 * (4 + 0.25 + 0.25 + 4) - 1 = 1.125.
            E = 0.25 * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2)) - 1.0;
            E = Fin(E) ? std::clamp(E, 0.0, 50.0) : 50.0;
        }
        s.energy_area_sum += E * g.area3d;
        s.area_sum += g.area3d;
    }
}

}  // namespace

// MeasureMeshUVGraph uses this to choose where to run in parallel, and EvaluateIsland asks the
// same question, so the two agree. An island out of range counts as one run, since evaluating it
// returns at once.
bool IslandEvaluatesInOneRun(const MeshUVGraph& graph, uint32_t island) {
    return island >= graph.component_tris.size() || graph.component_tris[island].size() <= 4 * kEvalRun;
}

// Returns default stats for an unknown or empty island. flipped_out is appended to and not
// cleared, so pass an empty list unless the flips of several islands are to be gathered.
IslandEvalStats EvaluateIsland(const MeshUVGraph& graph, uint32_t island,
                               std::vector<uint32_t>* flipped_out) {
    IslandEvalStats s;
    if (island >= graph.component_tris.size()) return s;
    const std::vector<uint32_t>& tris = graph.component_tris[island];
    if (tris.empty()) return s;
    const size_t n = tris.size();
    const int64_t runs = IslandEvaluatesInOneRun(graph, island) ? 1 : int64_t((n + kEvalRun - 1) / kEvalRun);
    auto from = [&](int64_t r) { return runs == 1 ? 0 : size_t(r) * kEvalRun; };
    auto to = [&](int64_t r) { return runs == 1 ? n : std::min(n, size_t(r + 1) * kEvalRun); };
    double area3d = 0.0;
    if (runs == 1) {
        SumAreas(graph, tris, 0, n, s, area3d);
    } else {
        std::vector<IslandEvalStats> part(static_cast<size_t>(runs));
        std::vector<double> partArea(static_cast<size_t>(runs), 0.0);
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
        // An exception may not leave an OpenMP region, so a failed allocation is held by the guard
        // and thrown again after the loop.
        for (int64_t r = 0; r < runs; ++r) outOfMemory.Run([&] {
            SumAreas(graph, tris, from(r), to(r), part[size_t(r)], partArea[size_t(r)]);
        });
        outOfMemory.ThrowIfRanOut();
        for (int64_t r = 0; r < runs; ++r) {
            const IslandEvalStats& p = part[size_t(r)];
            s.tri_count += p.tri_count;
            area3d += partArea[size_t(r)];
            s.signed_uv_area += p.signed_uv_area;
            s.abs_uv_area += p.abs_uv_area;
            s.pos_area_tris += p.pos_area_tris;
            s.neg_area_tris += p.neg_area_tris;
        }
    }
    // Without 3D area or usable triangles there is nothing to compare against, so the second pass
    // is skipped and no flips are counted.
    if (area3d <= 1e-18 || s.tri_count == 0) return s;
    if (s.abs_uv_area > 1e-30) {
        // The scale brings the UV area up or down to the 3D area, so a uniform resize of the UVs
        // costs nothing. With a 3D area of 4 and a UV area of 1 it is 2. When the UV area is next
        // to nothing, the default scale stays.
        const double r = std::sqrt(area3d / s.abs_uv_area);
        if (Fin(r) && r > 0.0) s.scale = r;
    }
    if (runs == 1) {
        SumEnergies(graph, tris, 0, n, s.scale, s, flipped_out);
        return s;
    }
    // Fresh partial stats for the second pass. Only its four sums are joined below, because the
    // counts and UV areas are already in s.
    std::vector<IslandEvalStats> part(static_cast<size_t>(runs));
    std::vector<std::vector<uint32_t>> flipped(flipped_out ? static_cast<size_t>(runs) : 0);
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t r = 0; r < runs; ++r) outOfMemory2.Run([&] {
        SumEnergies(graph, tris, from(r), to(r), s.scale, part[size_t(r)], flipped_out ? &flipped[size_t(r)] : nullptr);
    });
    outOfMemory2.ThrowIfRanOut();
    for (int64_t r = 0; r < runs; ++r) {
        const IslandEvalStats& p = part[size_t(r)];
        s.flipped_count += p.flipped_count;
        s.flipped_area += p.flipped_area;
        s.energy_area_sum += p.energy_area_sum;
        s.area_sum += p.area_sum;
        // Joining in run order gives the flips in the same order as a single pass would.
        if (flipped_out) flipped_out->insert(flipped_out->end(), flipped[size_t(r)].begin(), flipped[size_t(r)].end());
    }
    return s;
}

// The mean energy weighted by 3D area, from 0 to 50. With no usable area it falls back on the
// flips: any flip gives the worst value, none gives 0.
double MeanDistortion(const IslandEvalStats& s) {
    if (Fin(s.energy_area_sum) && Fin(s.area_sum) && s.area_sum > 1e-18)
        return std::clamp(s.energy_area_sum / s.area_sum, 0.0, 50.0);
    return s.flipped_count > 0 ? 50.0 : 0.0;
}

// Flips decide first, so 3 flips beat 4 whatever the distortion. At equal flips the mean must be
// lower by more than 1e-6, so equal or nearly equal stats return false and rounding noise does not
// pass for progress.
bool IsStrictlyBetterStats(const IslandEvalStats& a, const IslandEvalStats& b) {
    if (a.flipped_count < b.flipped_count) return true;
    if (a.flipped_count > b.flipped_count) return false;
    return MeanDistortion(a) < MeanDistortion(b) - 1e-6;
}

// The stats must come from the same UVs, as the area test relies on them. Points that are not
// finite or lie beyond 1e7 are rejected, and so is a layout squeezed onto a horizontal or vertical
// line.
bool IsCandidateUVValid(const std::vector<Eigen::Vector2d>& uvs, const IslandEvalStats& stats) {
    if (uvs.empty() || stats.tri_count == 0 || !Fin(stats.abs_uv_area) || stats.abs_uv_area <= 1e-24)
        return false;
    double minU = 1e300, maxU = -1e300, minV = 1e300, maxV = -1e300;
    for (const Eigen::Vector2d& p : uvs) {
        if (!Fin(p.x()) || !Fin(p.y()) || std::abs(p.x()) > 1e7 || std::abs(p.y()) > 1e7) return false;
        minU = std::min(minU, p.x());
        maxU = std::max(maxU, p.x());
        minV = std::min(minV, p.y());
        maxV = std::max(maxV, p.y());
    }
    return !(maxU - minU <= 1e-12 || maxV - minV <= 1e-12);
}

// Sets the after figures and leaves flips_before to the caller. trisOut lists the flipped
// triangles in island order, while flipped_polys ends up sorted and without repeats. Islands
// beyond the end of stats are left out of the sums, though island_count still includes them.
void AggregateIslandStatsToResult(const MeshUVGraph& graph,
                                  const std::vector<IslandEvalStats>& stats,
                                  const std::vector<std::vector<uint32_t>>* flippedPer,
                                  FoldoverRepairResult& result, std::vector<uint32_t>* trisOut) {
    result.flipped_polys.clear();
    if (trisOut) trisOut->clear();
    if (graph.component_count == 0) {
        result.distortion_pct = 0.0f;
        result.flips_after = 0;
        result.total_tris = result.pos_area_tris = result.neg_area_tris = 0;
        result.inverted_islands = result.island_count = 0;
        return;
    }
    double energy = 0.0, area = 0.0, flippedArea = 0.0;
    uint64_t flips = 0, tris = 0, pos = 0, neg = 0, inverted = 0;
    for (uint32_t i = 0; i < graph.component_count && i < stats.size(); ++i) {
        const IslandEvalStats& s = stats[i];
        // Counts an island whose signed UV area is negative as a whole, that is, one that lies
        // mostly mirrored.
        if (s.tri_count > 0 && s.signed_uv_area < 0.0) inverted++;
        if (flippedPer && i < flippedPer->size()) {
            for (uint32_t t : (*flippedPer)[i]) {
                if (trisOut) trisOut->push_back(t);
                if (t < graph.tris.size()) result.flipped_polys.push_back(graph.tris[t].poly);
            }
        }
        energy += s.energy_area_sum;
        area += s.area_sum;
        flippedArea += s.flipped_area;
        flips += s.flipped_count;
        tris += s.tri_count;
        pos += s.pos_area_tris;
        neg += s.neg_area_tris;
    }
    double base = 0.0;
    if (Fin(energy) && Fin(area) && area > 1e-18) {
        const double m = std::max(0.0, energy / area);
        // Maps the open-ended energy onto a percentage: a mean of 0 gives 0, a mean of 3 gives 1 -
        // 1/2, or 50, and the cap of 50 gives about 86.
        base = std::clamp((1.0 - 1.0 / std::sqrt(std::min(m, 50.0) + 1.0)) * 100.0, 0.0, 100.0);
    }
    double pct = base;
    if (flips > 0) {
        // With flips present the result is the larger of the distortion and the flipped share of
        // the area, and at least 0.1, so a few tiny flips do not show as zero. With 2 of 10 area
        // units flipped the share is 20, but a base of 35 would win.
        double d = (Fin(area) && area > 1e-18 && Fin(flippedArea)) ? 100.0 * flippedArea / area : 0.1;
        if (!Fin(d) || !(d > 0.1)) d = 0.1;
        pct = std::min(100.0, std::max(d, base));
    }
    result.distortion_pct = static_cast<float>(pct);
    result.flips_after = static_cast<uint32_t>(flips);
    result.total_tris = tris;
    result.pos_area_tris = pos;
    result.neg_area_tris = neg;
    result.inverted_islands = inverted;
    result.island_count = graph.component_count;
    std::sort(result.flipped_polys.begin(), result.flipped_polys.end());
    // Two flipped triangles of one polygon add it twice; the sort puts the repeats side by side so
    // that unique can drop them.
    result.flipped_polys.erase(std::unique(result.flipped_polys.begin(), result.flipped_polys.end()),
                               result.flipped_polys.end());
    if (flips > 0)
        DiagLog::Printf("[FlipDiag] tris=%zu | flips=%zu | pos_area_tris=%zu | neg_area_tris=%zu | "
                        "inverted_islands=%zu/%zu | solver_sign=%s\n",
                        size_t(tris), size_t(flips), size_t(pos), size_t(neg), size_t(inverted),
                        size_t(graph.component_count), "det2d>0(CCW)");
}

// Twice the signed area after each coordinate has been rounded to float. Points such as 1.0 and
// 1.00000001 become one float, so a triangle that is positive in double can come out flat here. A
// coordinate that is not finite gives -1, which RawFlipped reads as a flip.
double Orient2D_F32(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
    const double v[6] = {a.x(), a.y(), b.x(), b.y(), c.x(), c.y()};
    double r[6];
    for (int i = 0; i < 6; ++i) {
        const float f = StoredFloat(v[i]);
        if (!std::isfinite(f)) return -1.0;
        r[i] = f;
    }
    // The fused step takes the first product without rounding it, which loses less when the two
    // products nearly cancel.
    return std::fma(r[2] - r[0], r[5] - r[1], -((r[3] - r[1]) * (r[4] - r[0])));
}

}  // namespace foldover

namespace foldover {

// graphShare is the part of the progress bar the caller has already used for the graph; the
// islands fill the rest by triangle count.
FoldoverRepairResult MeasureMeshUVGraph(const MeshUVGraph& graph, bool reportProgress, double graphShare) {
    FoldoverRepairResult result;
    const double kGraphShare = graphShare;
    std::vector<foldover::IslandEvalStats> stats(graph.component_count);
    std::vector<std::vector<uint32_t>> flipped(graph.component_count);
    // At least 1, so that an empty graph does not divide by zero.
    const double allTris = double(std::max<size_t>(graph.tris.size(), 1));
    size_t trisDone = 0;
    const auto reportDone = [&] {
        // With a share of 0.6 and half the triangles done, the bar stands at 0.8.
        if (reportProgress) (void)compute::ReportWorkDone(kGraphShare + (1.0 - kGraphShare) * double(trisDone) / allTris);
    };
    // Islands of one run side by side, a whole island to a thread (one after
    // the other they held the team idle: about 40 ms at a million triangles
    // in 82 islands); the larger ones in turn, their runs side by side. An
    // island's figures are the same on any thread, and they are joined in
    // island order.
    std::vector<uint32_t> oneRun, several;
    for (uint32_t c = 0; c < graph.component_count; ++c)
        (foldover::IslandEvaluatesInOneRun(graph, c) ? oneRun : several).push_back(c);
    plyra::platform::TeamAllocationFailure outOfMemory3;
#pragma omp parallel for schedule(dynamic, 1) if (oneRun.size() > 1)
    for (int64_t j = 0; j < int64_t(oneRun.size()); ++j) outOfMemory3.Run([&] {
        const uint32_t c = oneRun[size_t(j)];
        // Each island writes only its own entries, which were made before the loop, so no lock is
        // needed.
        stats[c] = foldover::EvaluateIsland(graph, c, &flipped[c]);
    });
    outOfMemory3.ThrowIfRanOut();
    // Counted after the loop because trisDone is a plain variable that the threads must not share.
    for (uint32_t c : oneRun) trisDone += graph.component_tris[c].size();
    reportDone();
    for (uint32_t c : several) {
        // Called from outside a parallel loop, so that the loops inside EvaluateIsland can have
        // the whole team.
        stats[c] = foldover::EvaluateIsland(graph, c, &flipped[c]);
        trisDone += graph.component_tris[c].size();
        reportDone();
    }
    foldover::AggregateIslandStatsToResult(graph, stats, &flipped, result, nullptr);
    // Nothing has been repaired here, so the counts before and after are the same.
    result.flips_before = result.flips_after;
    return result;
}

}  // namespace foldover

// Builds a graph for this one measurement, without constraints or adjacency, as the evaluation
// reads neither. A failed build returns a default result.
FoldoverRepairResult EvaluateMeshDistortionAndFlips(const SharedMesh& mesh,
                                                    const std::vector<uint32_t>* polys,
                                                    bool reportProgress) {
    foldover::MeshUVGraph graph;
    // The graph about three fifths of the time, the islands the rest.
    constexpr double kGraphShare = 0.6;
    {
        // The span ends with this block, so the reports from the islands are again made against
        // the whole bar.
        std::optional<compute::ScopedWorkSpan> building;
        if (reportProgress) building.emplace(0.0, kGraphShare);
        if (!foldover::BuildMeshUVGraph(mesh, polys, nullptr, graph, false, reportProgress)) return {};
    }
    return foldover::MeasureMeshUVGraph(graph, reportProgress, kGraphShare);
}

// Applies the graph's edge, shape and relative area limits to three bare points. A ref_area of
// zero or less turns the relative area test off. With a longest edge of 1 and a height of 1e-7,
// twice the area is 1e-7, below 1e-6, so the last line returns true.
bool IsDegenerate3DTri(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c,
                       double ref_area) {
    if (!a.allFinite() || !b.allFinite() || !c.allFinite()) return true;
    const double Lsq = std::max({(b - a).squaredNorm(), (c - a).squaredNorm(), (c - b).squaredNorm()});
    if (!std::isfinite(Lsq) || Lsq <= 1e-30) return true;
    const double A = 0.5 * (b - a).cross(c - a).norm();
    if (!std::isfinite(A)) return true;
    if (ref_area > 0.0 && A < 1e-10 * ref_area) return true;
    return Lsq * 1e-6 > 2.0 * A;
}

}  // namespace vesk_uv
