// Adjacency caches derived from the mesh: vertex-to-edge, vertex-to-loop and
// edge-to-loop compressed rows, per-loop maps and polygon normals.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/base/width_thread.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"
#include "diag/crash_logger.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

using plyra::platform::AssignLarge;
using plyra::platform::FirstTouch;
using plyra::platform::ReserveFreshLarge;
using plyra::platform::TouchByTeamIf;

using namespace plyra_selection_detail;

namespace {

constexpr uint32_t kChunks = 64;
// Corners from which a build splits its independent tables between two
// threads.
constexpr uint32_t kTopologyBesideMinLoops = 65536;
constexpr uint32_t kBuckets = 64;


// Compressed rows of n items over K keys: the entries of key k are make(i) for
// the items i whose key is k, ascending. key(i) >= K leaves the item out.
// `offsets` holds K+1 zeros on entry. Serial counting sort when `serial`,
// otherwise a two-level radix pass (64 chunks x 64 buckets) whose result is
// identical to the serial one for every thread count.
template <class Entry, class KeyFn, class MakeFn>
void BuildRadixCSR(uint32_t K, uint32_t n, KeyFn key, MakeFn make, bool serial,
                   std::vector<uint32_t>& offsets, std::vector<Entry>& entries,
                   IndexScratch& scratch) {
    if (serial) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = key(i);
            if (k < K) ++offsets[size_t(k) + 1];
        }
        for (uint32_t k = 0; k < K; ++k) offsets[size_t(k) + 1] += offsets[k];
        entries.resize(offsets[K]);
        std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = key(i);
            if (k < K) entries[cursor[k]++] = make(i);
        }
        return;
    }
    auto bucket_of = [K](uint32_t k) {
        return static_cast<uint32_t>((uint64_t(k) * kBuckets) / K);
    };
    auto chunk_begin = [n](uint32_t c) {
        return static_cast<uint32_t>((uint64_t(n) * c) / kChunks);
    };
    std::vector<uint32_t> count(size_t(kChunks) * kBuckets, 0);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < int(kChunks); ++c) {
        uint32_t* row = &count[size_t(c) * kBuckets];
        const uint32_t b = chunk_begin(c), e = chunk_begin(c + 1);
        for (uint32_t i = b; i < e; ++i) {
            const uint32_t k = key(i);
            if (k < K) ++row[bucket_of(k)];
        }
    }
    std::vector<uint32_t> cursor(size_t(kChunks) * kBuckets, 0);
    uint32_t bucket_begin[kBuckets], bucket_end[kBuckets];
    uint64_t t = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
        bucket_begin[b] = static_cast<uint32_t>(t);
        for (uint32_t c = 0; c < kChunks; ++c) {
            cursor[size_t(c) * kBuckets + b] = static_cast<uint32_t>(t);
            t += count[size_t(c) * kBuckets + b];
        }
        bucket_end[b] = static_cast<uint32_t>(t);
    }
    // The items grouped by bucket.
    uint32_t* const items = scratch.Reserve(t);
    ReserveFreshLarge(entries, t, FirstTouch::Team);
    entries.resize(t);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < int(kChunks); ++c) {
        uint32_t* cur = &cursor[size_t(c) * kBuckets];
        const uint32_t b = chunk_begin(c), e = chunk_begin(c + 1);
        for (uint32_t i = b; i < e; ++i) {
            const uint32_t k = key(i);
            if (k < K) items[cur[bucket_of(k)]++] = i;
        }
    }
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < int(kBuckets); ++b) outOfMemory.Run([&] {
        const uint32_t lo = static_cast<uint32_t>((uint64_t(K) * b + kBuckets - 1) / kBuckets);
        const uint32_t hi = b == int(kBuckets) - 1
                                ? K
                                : static_cast<uint32_t>((uint64_t(K) * (b + 1) + kBuckets - 1) /
                                                        kBuckets);
        if (hi <= lo) return;
        for (uint32_t k = lo + 1; k <= hi; ++k) offsets[k] = 0;
        // The keys are read again: the items of a bucket are ascending.
        for (uint32_t r = bucket_begin[b]; r < bucket_end[b]; ++r) {
            const uint32_t k = key(items[r]);
            ++offsets[size_t(k) + 1];
        }
        uint32_t run = bucket_begin[b];
        for (uint32_t k = lo + 1; k <= hi; ++k) {
            run += offsets[k];
            offsets[k] = run;
        }
        std::vector<uint32_t> local(hi - lo);
        local[0] = bucket_begin[b];
        for (uint32_t k = lo + 1; k < hi; ++k) local[k - lo] = offsets[k];
        for (uint32_t r = bucket_begin[b]; r < bucket_end[b]; ++r) {
            const uint32_t i = items[r];
            entries[local[key(i) - lo]++] = make(i);
        }
    });
    outOfMemory.ThrowIfRanOut();
}

}  // namespace

void SelectionState::LetGoOfLargerMeshStorage(uint32_t V, uint32_t L, uint32_t P, uint32_t E) {
    // The hidden flags of this very mesh are kept.
    if (poly_hidden.size() != P) LetGoIfOversized(poly_hidden, P);
    for (std::vector<uint8_t>* t : {&poly_selected, &poly_object_hidden, &island_selected,
                                    &element_selected, &island_restore_scratch})
        LetGoIfOversized(*t, P);
    for (std::vector<uint8_t>* t : {&loop_selected, &loop_edge_selected}) LetGoIfOversized(*t, L);
    LetGoIfOversized(vert_selected, V);
    for (std::vector<uint8_t>* t : {&edge_selected, &island_border_edges, &uv_split_edges}) LetGoIfOversized(*t, E);
    for (std::vector<uint32_t>* t : {&selected_poly_indices, &poly_island, &poly_element, &remembered_island_polys,
                                     &face_path_stamps, &face_path_predecessor, &face_path_scratch})
        LetGoIfOversized(*t, P);
    for (std::vector<uint32_t>* t : {&selected_vert_indices, &seam_endpoint_vertices, &seam_snap_vertices})
        LetGoIfOversized(*t, V);
    for (std::vector<uint32_t>* t : {&selected_edge_indices, &seam_snap_edges}) LetGoIfOversized(*t, E);
    LetGoIfOversized(face_path_cost, P);
    LetGoIfOversized(face_path_queue, P);
    LetGoIfOversized(seam_vertex_degree, V);
    LetGoIfOversized(island_polys, P);
    LetGoIfOversized(element_polys, P);
    // The Live Wire graph and its searches are rebuilt for every mesh.
    if (path_solver.arcs.capacity() / 2 > size_t(E) * 2 || path_solver.distance.capacity() / 2 > V)
        path_solver = ShortestPathSolver();
}

void SelectionState::BuildTopology(const SharedMesh& mesh, bool ignore_uv, bool elements,
                                   const std::function<void(double)>& stepDone) {
    BuildTopologyPasses(mesh, ignore_uv, elements, stepDone, {}, false);
}

bool SelectionState::TopologyTablesCurrent(const SharedMesh& mesh) const {
    const uint32_t V = mesh.V, L = mesh.L, P = mesh.P, E = mesh.E;
    return topology_tables_revision != 0 && topology_tables_revision == mesh.topology_revision && P != 0 &&
           L != 0 && PolySizes(mesh).size() >= P && poly_loop_offsets.size() == size_t(P) + 1 &&
           loop_vert.size() == L && loop_edge.size() == L && loop_poly.size() == L && loop_next.size() == L &&
           vert_edge_offsets.size() == size_t(V) + 1 && vert_loop_offsets.size() == size_t(V) + 1 &&
           vert_loops.size() == L && edge_loop_offsets.size() == size_t(E) + 1 && edge_loops.size() == L &&
           poly_normals.size() == P;
}

bool SelectionState::BuildTopologyPasses(const SharedMesh& mesh, bool ignore_uv, bool elements,
                                         const std::function<void(double)>& stepDone,
                                         const std::function<bool()>& stopped, bool keepCurrentTables) {
    // The passes' shares, after their time on four million triangles.
    auto done = [&](double share) {
        if (stepDone) stepDone(share);
    };
    auto stop = [&] { return stopped && stopped(); };
    const bool keepTables = keepCurrentTables && TopologyTablesCurrent(mesh);
    // Only a finished build vouches for its tables.
    topology_tables_revision = 0;
    TouchSelection();
    const uint32_t V = mesh.V, L = mesh.L, P = mesh.P, E = mesh.E;
    vesk_uv::diag::CrashLogger::RecordBreadcrumb(
        "TOPO", "BuildTopology V=%u P=%u L=%u E=%u ignore_uv=%d", V, P, L, E, ignore_uv ? 1 : 0);

    LetGoOfLargerMeshStorage(V, L, P, E);
    poly_selected.assign(P, 0);
    loop_selected.assign(L, 0);
    vert_selected.assign(V, 0);
    edge_selected.assign(E, 0);
    loop_edge_selected.assign(L, 0);
    if (poly_hidden.size() != P) {
        poly_hidden.assign(P, 0);
        hidden_poly_count = 0;
    }
    ++visibility_revision;
    SyncObjectVisibility(mesh);

    poly_island.assign(P, 0);
    island_polys.clear();
    islands_join_edges = 0;
    selected_poly_count = selected_vert_count = selected_edge_count = selected_loop_count = 0;
    selected_poly_indices.clear();
    selected_edge_indices.clear();
    selected_vert_indices.clear();
    poly_indices_dirty = edge_indices_dirty = vert_indices_dirty = 0;
    remembered_island_polys.clear();
    has_remembered_islands = 0;
    path_anchor_edge = kNone;
    path_anchor_poly = kNone;
    live_wire_edit_waypoints = 0;
    live_wire_parked = 0;

    if (keepTables) {
        // The tables follow the geometry alone, which has not changed since
        // they were built: what follows the seams and the UVs is rebuilt.
        done(0.6);
        if (stop()) return false;
        RebuildUVIslands(mesh, ignore_uv);
        if (stop()) return false;
        done(0.85);
        FinishTopology(mesh, elements);
        topology_tables_revision = mesh.topology_revision;
        return true;
    }

    // The tables are rewritten whole: storage no copy of this state shares
    // is reused, a shared one is left to its other owners.
    std::vector<uint32_t> veOffsets = vert_edge_offsets.TakeStorage();
    std::vector<VertEdgeEntry> veEntries = vert_edge_entries.TakeStorage();
    std::vector<uint32_t> vlOffsets = vert_loop_offsets.TakeStorage();
    std::vector<uint32_t> vLoops = vert_loops.TakeStorage();
    std::vector<uint32_t> elOffsets = edge_loop_offsets.TakeStorage();
    std::vector<uint32_t> eLoops = edge_loops.TakeStorage();
    std::vector<uint32_t> plOffsets = poly_loop_offsets.TakeStorage();
    std::vector<uint32_t> lVert = loop_vert.TakeStorage();
    std::vector<uint32_t> lEdge = loop_edge.TakeStorage();
    std::vector<uint32_t> lPoly = loop_poly.TakeStorage();
    std::vector<uint32_t> lNext = loop_next.TakeStorage();
    std::vector<Vec3> pNormals = poly_normals.TakeStorage();
    for (std::vector<uint32_t>* t : {&vLoops, &eLoops, &lVert, &lEdge, &lPoly, &lNext}) LetGoIfOversized(*t, L);
    for (std::vector<uint32_t>* t : {&veOffsets, &vlOffsets}) LetGoIfOversized(*t, size_t(V) + 1);
    LetGoIfOversized(elOffsets, size_t(E) + 1);
    LetGoIfOversized(plOffsets, size_t(P) + 1);
    LetGoIfOversized(veEntries, E);
    LetGoIfOversized(pNormals, P);
    veEntries.clear();
    // Fresh corner tables get their pages from the whole team.
    const bool par_loops = L >= 16384;
    auto fill_corners = [&] {
        for (std::vector<uint32_t>* t : {&lVert, &lEdge, &lPoly, &lNext})
            AssignLarge(*t, L, kNone, TouchByTeamIf(par_loops));
    };
    ReserveFreshLarge(pNormals, P, TouchByTeamIf(P >= 16384));
    // Put the rewritten tables in place, before anything reads them: the
    // vertex side (vertex-to-loop rows, normals) may be built on a helper
    // while the islands read the rest.
    auto install_edge_side = [&] {
        vert_edge_offsets.Reset(std::move(veOffsets));
        vert_edge_entries.Reset(std::move(veEntries));
        edge_loop_offsets.Reset(std::move(elOffsets));
        edge_loops.Reset(std::move(eLoops));
        poly_loop_offsets.Reset(std::move(plOffsets));
        loop_vert.Reset(std::move(lVert));
        loop_edge.Reset(std::move(lEdge));
        loop_poly.Reset(std::move(lPoly));
        loop_next.Reset(std::move(lNext));
    };
    auto install_vertex_side = [&] {
        vert_loop_offsets.Reset(std::move(vlOffsets));
        vert_loops.Reset(std::move(vLoops));
        poly_normals.Reset(std::move(pNormals));
    };

    const auto& sizes = PolySizes(mesh);
    if (P == 0 || L == 0 || sizes.size() < P) {
        // Nothing of the previous mesh may survive: every derived table is
        // reset to describe this (empty or damaged) mesh.
        veOffsets.clear();
        veEntries.clear();
        vlOffsets.clear();
        vLoops.clear();
        elOffsets.clear();
        eLoops.clear();
        plOffsets.clear();
        pNormals.assign(P, Vec3{0.0f, 0.0f, 1.0f});
        fill_corners();
        install_edge_side();
        install_vertex_side();
        island_selected.clear();
        island_border_edges.clear();
        uv_split_edges.clear();
        islands_use_uvs = 1;
        seam_vertex_degree.clear();
        seam_endpoint_vertices.clear();
        seam_snap_vertices.clear();
        seam_snap_edges.clear();
        poly_element.clear();
        element_polys.clear();
        element_selected.clear();
        path_solver.BuildGraph(mesh, *this, live_wire_crease_snap != 0, live_wire_valley_bias,
                               live_wire_ridge_bias);
        path_graph_dirty = 0;
        return true;
    }

    const auto& lv = LoopVerts(mesh);
    const auto& edges = Edges(mesh);
    // Radix scratch of this build only; the second one serves a helper
    // building the vertex side beside. Kept on the thread for its next
    // build (4 B a corner each, 92 MB at four million triangles), it lived
    // through everything in between, the seams' peak among it; freed, its
    // blocks stay in the heap at hand for the next build all the same.
    IndexScratch scratch, scratch_beside;
    // Large meshes build independent tables on a helper thread at half the
    // team's width beside this thread's; each table is the one a single
    // thread builds.
    const int beside_width = std::max(1, omp_get_max_threads() / 2);
    const bool beside = L >= kTopologyBesideMinLoops && omp_get_max_threads() >= 2;
    auto run_beside = [&](const std::function<void()>& work, const std::function<void()>& here) {
        if (!beside || !vesk_uv::RunAlongside(beside_width, work, here)) {
            work();
            here();
        }
    };

    // Vertex-to-edge map, keyed by the smaller vertex, beside the corner
    // tables' fill.
    auto vertex_edge_map = [&] {
        veOffsets.assign(size_t(V) + 1, 0);
        {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(E, edges.size() / 2));
            auto key = [&](uint32_t e) -> uint32_t {
                const int32_t a = edges[size_t(e) * 2], b = edges[size_t(e) * 2 + 1];
                if (a < 0 || b < 0 || uint32_t(a) >= V || uint32_t(b) >= V) return kNone;
                return static_cast<uint32_t>(std::min(a, b));
            };
            auto make = [&](uint32_t e) {
                const int32_t a = edges[size_t(e) * 2], b = edges[size_t(e) * 2 + 1];
                return VertEdgeEntry{static_cast<uint32_t>(std::max(a, b)), e};
            };
            // Room for the edge rows' pass over the corners too, so that the
            // scratch is reserved once.
            if (L >= 16384 && E >= 256) scratch.Reserve(std::max<size_t>(n, L));
            if (V > 0)
                BuildRadixCSR<VertEdgeEntry>(V, n, key, make, n < 16384 || V < 256, veOffsets, veEntries, scratch);
        }
    };
    run_beside(fill_corners, vertex_edge_map);
    done(0.3);
    if (stop()) return false;

    // Polygon offsets: prefix sums in 64 bits, saturated at L, so that damaged
    // size tables can never produce a range that wraps around.
    plOffsets.resize(size_t(P) + 1);
    plOffsets[0] = 0;
    {
        uint64_t run = 0;
        for (uint32_t p = 0; p < P; ++p) {
            run += static_cast<uint64_t>(std::max(sizes[p], 0));
            plOffsets[size_t(p) + 1] = static_cast<uint32_t>(std::min<uint64_t>(run, L));
        }
    }
    // A polygon takes its loops only when its whole range lies inside L (the
    // saturated offsets make any range that starts past L fail this test).
    // Read through their storage: the edge side may hand the tables over to
    // the state while the vertex side still reads them (the move keeps it).
    const uint32_t* const poly_first = plOffsets.data();
    auto poly_range_ok = [&](uint32_t p, uint32_t& f, uint32_t& n) {
        const int32_t s = sizes[p];
        if (s < 3) return false;
        f = poly_first[p];
        n = static_cast<uint32_t>(s);
        return uint64_t(n) <= L && uint64_t(f) <= uint64_t(L) - n;
    };

    const bool par_polys = P >= 16384;
#pragma omp parallel for schedule(static) if (par_polys)
    for (int64_t pi = 0; pi < int64_t(P); ++pi) {
        const uint32_t p = static_cast<uint32_t>(pi);
        uint32_t f, n;
        if (!poly_range_ok(p, f, n)) continue;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t loop = f + k, next = f + (k + 1) % n;
            lPoly[loop] = p;
            lNext[loop] = next;
            if (loop >= lv.size()) continue;
            const int32_t a = lv[loop];
            const int32_t b = next < lv.size() ? lv[next] : -1;
            if (a < 0 || uint32_t(a) >= V) continue;
            lVert[loop] = static_cast<uint32_t>(a);
            if (b < 0 || uint32_t(b) >= V) continue;
            const uint32_t lo = static_cast<uint32_t>(std::min(a, b));
            const uint32_t hi = static_cast<uint32_t>(std::max(a, b));
            for (uint32_t r = veOffsets[lo]; r < veOffsets[size_t(lo) + 1]; ++r) {
                if (veEntries[r].other_vertex == hi) {
                    lEdge[loop] = veEntries[r].edge;
                    break;
                }
            }
        }
    }

    done(0.45);
    if (stop()) return false;
    // The vertex side: vertex-to-loop rows, then polygon normals.
    const uint32_t* const loop_vertex = lVert.data();
    // Bound here: on the helper the name would be the helper's own.
    IndexScratch& vertex_scratch = beside ? scratch_beside : scratch;
    auto vertex_side = [&] {
        vlOffsets.assign(size_t(V) + 1, 0);
        vLoops.clear();
        if (V > 0 && L > 0) {
            BuildRadixCSR<uint32_t>(
                V, L, [&](uint32_t l) { return loop_vertex[l]; }, [](uint32_t l) { return l; },
                L < 16384 || V < 256, vlOffsets, vLoops, vertex_scratch);
        }
        // Polygon normals: triangle fan from the first corner, in double precision.
        const auto& pos = Positions(mesh);
        pNormals.assign(P, Vec3{0.0f, 0.0f, 1.0f});
#pragma omp parallel for schedule(static) if (par_polys)
        for (int64_t pi = 0; pi < int64_t(P); ++pi) {
            const uint32_t p = static_cast<uint32_t>(pi);
            uint32_t f32, n32;
            if (!poly_range_ok(p, f32, n32)) continue;
            const uint64_t f = f32;
            const int32_t s = static_cast<int32_t>(n32);
            if (f + uint64_t(s) > lv.size()) continue;
            const int32_t v0 = lv[f];
            if (!HasPosition(pos, v0)) continue;
            const double p0x = pos[size_t(v0) * 3], p0y = pos[size_t(v0) * 3 + 1],
                         p0z = pos[size_t(v0) * 3 + 2];
            double nx = 0, ny = 0, nz = 0;
            for (int32_t j = 1; j + 1 < s; ++j) {
                const int32_t a = lv[f + j], b = lv[f + j + 1];
                if (!HasPosition(pos, a) || !HasPosition(pos, b)) continue;
                const double ax = pos[size_t(a) * 3] - p0x, ay = pos[size_t(a) * 3 + 1] - p0y,
                             az = pos[size_t(a) * 3 + 2] - p0z;
                const double bx = pos[size_t(b) * 3] - p0x, by = pos[size_t(b) * 3 + 1] - p0y,
                             bz = pos[size_t(b) * 3 + 2] - p0z;
                nx += ay * bz - az * by;
                ny += az * bx - ax * bz;
                nz += ax * by - ay * bx;
            }
            const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (len > 1e-12)
                pNormals[p] = Vec3{float(nx / len), float(ny / len), float(nz / len)};
        }
    };
    // The edge side: edge-to-loop rows, then the islands, which read no
    // vertex-side table.
    auto edge_side = [&] {
        elOffsets.assign(size_t(E) + 1, 0);
        eLoops.clear();
        if (E > 0 && L > 0) {
            BuildRadixCSR<uint32_t>(
                E, L, [&](uint32_t l) { return lEdge[l]; }, [](uint32_t l) { return l; },
                L < 16384 || E < 256, elOffsets, eLoops, scratch);
        }
        install_edge_side();
        // On this thread (the vertex side runs beside): the rows and the
        // islands are each a good part of a second on millions of corners.
        done(0.6);
        if (!stop()) RebuildUVIslands(mesh, ignore_uv);
    };
    run_beside(vertex_side, edge_side);
    scratch = IndexScratch{};
    scratch_beside = IndexScratch{};
    install_vertex_side();
    if (stop()) return false;
    done(0.85);
    FinishTopology(mesh, elements);
    topology_tables_revision = mesh.topology_revision;
    return true;
}

void SelectionState::FinishTopology(const SharedMesh& mesh, bool elements) {
    if (elements) {
        RebuildMeshElements(mesh);
    } else {
        poly_element.clear();
        element_polys.clear();
        element_selected.clear();
    }

    if (mesh.P > 200000) {
        path_solver.ResetStart();
        path_graph_dirty = 1;
    } else {
        path_solver.BuildGraph(mesh, *this, live_wire_crease_snap != 0, live_wire_valley_bias,
                               live_wire_ridge_bias);
        path_graph_dirty = 0;
    }
}
