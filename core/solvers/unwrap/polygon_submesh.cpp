// A small mesh of just some polygons of a big one, for per-island work whose
// structures would otherwise be sized to the whole mesh.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/mesh/poly_first_loops.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "platform/platform_out_of_memory.h"

namespace {

// From this many polygons the copy runs on the team.
constexpr size_t kTeamPolys = 16384;
constexpr int kChunks = 64;

// The kept polygons and their loops, and a mark for each vertex and side
// they hold, chunk by chunk on the team: the same lists as the walk below
// gives one polygon after another. False for a loop naming no vertex.
template <class LoopsOf, class EdgeOf>
bool MarkPolygonsOnTeam(const SharedMesh& mesh, const std::vector<uint32_t>& polys, LoopsOf&& loopsOf,
                        EdgeOf&& edgeOf, std::vector<uint8_t>& vertexMark, std::vector<uint8_t>& edgeMark,
                        std::vector<uint32_t>& keptPolys, std::vector<uint32_t>& keptFirst,
                        std::vector<uint32_t>& keptSize, std::vector<uint32_t>& subLoopToLoop) {
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const size_t edgeSlots = mesh.edges->size();
    const uint64_t N = polys.size();
    std::vector<uint64_t> chunkPolys(kChunks + 1, 0), chunkLoops(kChunks + 1, 0);
    std::atomic<bool> bad{false};
    auto chunkBegin = [&](int c) { return N * uint64_t(c) / kChunks; };
    auto kept = [&](uint32_t p, uint32_t& b, uint32_t& e) { return p < mesh.P && loopsOf(p, b, e) && e > b; };
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < kChunks; ++c) {
            uint64_t n = 0, loops = 0;
            for (uint64_t i = chunkBegin(c); i < chunkBegin(c + 1); ++i) {
                uint32_t b = 0, e = 0;
                if (!kept(polys[i], b, e)) continue;
                ++n;
                loops += e - b;
                for (uint32_t l = b; l < e; ++l) {
                    const int32_t v = l < lv.size() ? lv[l] : -1;
                    if (v < 0 || uint64_t(v) * 3 + 2 >= pos.size() || uint64_t(v) >= vertexMark.size()) {
                        bad.store(true, std::memory_order_relaxed);
                        continue;
                    }
                    std::atomic_ref<uint8_t>(vertexMark[uint32_t(v)]).store(1, std::memory_order_relaxed);
                    const uint32_t ed = edgeOf(l);
                    if (ed < mesh.E && uint64_t(ed) * 2 + 1 < edgeSlots)
                        std::atomic_ref<uint8_t>(edgeMark[ed]).store(1, std::memory_order_relaxed);
                }
            }
            chunkPolys[size_t(c) + 1] = n;
            chunkLoops[size_t(c) + 1] = loops;
        }
#pragma omp single
        outOfMemory.Run([&] {
            for (int c = 0; c < kChunks; ++c) {
                chunkPolys[size_t(c) + 1] += chunkPolys[size_t(c)];
                chunkLoops[size_t(c) + 1] += chunkLoops[size_t(c)];
            }
            keptPolys.resize(chunkPolys[kChunks]);
            keptFirst.resize(chunkPolys[kChunks]);
            keptSize.resize(chunkPolys[kChunks]);
            subLoopToLoop.resize(chunkLoops[kChunks]);
        });
        // The lists are sized (the single's end orders its flag first).
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < kChunks; ++c) outOfMemory.Run([&] {
            uint64_t n = chunkPolys[size_t(c)], at = chunkLoops[size_t(c)];
            for (uint64_t i = chunkBegin(c); i < chunkBegin(c + 1); ++i) {
                uint32_t b = 0, e = 0;
                if (!kept(polys[i], b, e)) continue;
                keptPolys[n] = polys[i];
                keptFirst[n] = b;
                keptSize[n++] = e - b;
                for (uint32_t l = b; l < e; ++l) subLoopToLoop[at++] = l;
            }
        });
    }
    outOfMemory.ThrowIfRanOut();
    return !bad.load();
}

// The marked entries in order, and each one's place among them.
void NumberMarked(const std::vector<uint8_t>& mark, std::vector<uint32_t>& ids, std::vector<int32_t>* place) {
    const uint64_t n = mark.size();
    std::vector<uint32_t> chunkCount(kChunks + 1, 0);
    auto chunkBegin = [&](int c) { return n * uint64_t(c) / kChunks; };
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < kChunks; ++c) {
            uint32_t k = 0;
            for (uint64_t i = chunkBegin(c); i < chunkBegin(c + 1); ++i) k += mark[i];
            chunkCount[size_t(c) + 1] = k;
        }
#pragma omp single
        outOfMemory.Run([&] {
            for (int c = 0; c < kChunks; ++c) chunkCount[size_t(c) + 1] += chunkCount[size_t(c)];
            ids.resize(chunkCount[kChunks]);
        });
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < kChunks; ++c) outOfMemory.Run([&] {
            uint32_t k = chunkCount[size_t(c)];
            for (uint64_t i = chunkBegin(c); i < chunkBegin(c + 1); ++i) {
                if (place) (*place)[i] = mark[i] ? int32_t(k) : -1;
                if (mark[i]) ids[k++] = uint32_t(i);
            }
        });
    }
    outOfMemory.ThrowIfRanOut();
}

// The mesh of `polys`, whichever record tells a polygon's loops
// (`loopsOf(p, b, e)`: false for none) and a loop's edge (`edgeOf(l)`: an
// id past the mesh's edges for none).
// `standIns`: edges of `mesh` that get, after the polygons, a flat triangle
// of a new vertex each (see the header).
template <class LoopsOf, class EdgeOf>
bool ExtractPolygons(const SharedMesh& mesh, const std::vector<uint32_t>& polys, LoopsOf&& loopsOf, EdgeOf&& edgeOf,
                     SharedMesh& sub, std::vector<uint32_t>& subLoopToLoop, std::vector<uint32_t>* subEdgeToEdge,
                     std::span<const uint32_t> standIns = {}) {
    subLoopToLoop.clear();
    if (subEdgeToEdge) subEdgeToEdge->clear();
    if (!mesh.positions || !mesh.loop_verts || !mesh.poly_sizes || !mesh.edges) return false;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<int32_t>& edges = *mesh.edges;
    std::vector<uint32_t> verts, edgeIds, keptPolys, keptFirst, keptSize;
    // Renumbered in their original order, so that every walk over the small
    // mesh visits things in the order it would on the big one. A large share
    // of the mesh is renumbered by a row over all its vertices and edges: the
    // sorts and the searches of every corner took over half a second for a
    // 560k-face island, the row a fraction of that; a small one is sorted,
    // where a row over the whole mesh would cost more than the island. Both
    // give the same numbers. A large island is marked and numbered on the
    // team.
    const uint32_t vertexCount = uint32_t(std::min<uint64_t>(pos.size() / 3, UINT32_MAX));
    const bool onTeam = polys.size() >= kTeamPolys && 32ull * polys.size() >= mesh.P && !omp_in_parallel() &&
                        omp_get_max_threads() > 1;
    bool byRow = false;
    std::vector<int32_t> vertexRow;
    if (onTeam) {
        std::vector<uint8_t> vertexMark(vertexCount, 0), edgeMark(mesh.E, 0);
        if (!MarkPolygonsOnTeam(mesh, polys, loopsOf, edgeOf, vertexMark, edgeMark, keptPolys, keptFirst, keptSize,
                                subLoopToLoop) ||
            keptPolys.empty()) {
            subLoopToLoop.clear();
            return false;
        }
        byRow = true;
        vertexRow.resize(vertexCount);
        NumberMarked(vertexMark, verts, &vertexRow);
        NumberMarked(edgeMark, edgeIds, nullptr);
    } else {
        keptPolys.reserve(polys.size());
        for (uint32_t p : polys) {
            uint32_t b = 0, e = 0;
            if (p >= mesh.P || !loopsOf(p, b, e) || e <= b) continue;
            keptPolys.push_back(p);
            keptFirst.push_back(b);
            keptSize.push_back(e - b);
            for (uint32_t l = b; l < e; ++l) {
                const int32_t v = l < lv.size() ? lv[l] : -1;
                if (v < 0 || uint64_t(v) * 3 + 2 >= pos.size()) return false;
                verts.push_back(uint32_t(v));
                const uint32_t ed = edgeOf(l);
                if (ed < mesh.E && uint64_t(ed) * 2 + 1 < edges.size()) edgeIds.push_back(ed);
                subLoopToLoop.push_back(l);
            }
        }
        if (keptPolys.empty()) return false;
        byRow = 32ull * keptPolys.size() >= mesh.P;
        if (byRow) {
            vertexRow.assign(vertexCount, -1);
            for (uint32_t v : verts) vertexRow[v] = 0;
            verts.clear();
            for (uint32_t v = 0; v < vertexCount; ++v)
                if (vertexRow[v] == 0) {
                    vertexRow[v] = int32_t(verts.size());
                    verts.push_back(v);
                }
            std::vector<uint8_t> edgeRow(mesh.E, 0);
            for (uint32_t e : edgeIds) edgeRow[e] = 1;
            edgeIds.clear();
            for (uint32_t e = 0; e < mesh.E; ++e)
                if (edgeRow[e]) edgeIds.push_back(e);
        } else {
            std::sort(verts.begin(), verts.end());
            verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
            std::sort(edgeIds.begin(), edgeIds.end());
            edgeIds.erase(std::unique(edgeIds.begin(), edgeIds.end()), edgeIds.end());
        }
    }
    auto newVert = [&](int32_t v) {
        if (byRow) return v >= 0 && uint32_t(v) < vertexCount ? vertexRow[uint32_t(v)] : int32_t(-1);
        const auto it = std::lower_bound(verts.begin(), verts.end(), uint32_t(v));
        return (it != verts.end() && *it == uint32_t(v)) ? int32_t(it - verts.begin()) : int32_t(-1);
    };

    // A stand-in's side must be a side of the polygons kept.
    for (uint32_t e : standIns)
        if (e >= mesh.E || !std::binary_search(edgeIds.begin(), edgeIds.end(), e) || newVert(edges[2ull * e]) < 0 ||
            newVert(edges[2ull * e + 1]) < 0)
            return false;

    auto t = std::make_shared<MeshTopology3D>();
    t->positions.resize((verts.size() + standIns.size()) * 3);
    t->loop_verts.resize(subLoopToLoop.size() + 3 * standIns.size());
    // Each record of the copy is its own: on the team for a large island.
#pragma omp parallel if (onTeam)
    {
#pragma omp for schedule(static) nowait
        for (int64_t i = 0; i < int64_t(verts.size()); ++i)
            for (int k = 0; k < 3; ++k) t->positions[3 * size_t(i) + k] = pos[3ull * verts[size_t(i)] + k];
#pragma omp for schedule(static) nowait
        for (int64_t k = 0; k < int64_t(subLoopToLoop.size()); ++k)
            t->loop_verts[size_t(k)] = newVert(lv[subLoopToLoop[size_t(k)]]);
    }
    for (size_t i = 0; i < standIns.size(); ++i) {
        const int32_t a = edges[2ull * standIns[i]], b = edges[2ull * standIns[i] + 1];
        const size_t w = verts.size() + i;
        for (int k = 0; k < 3; ++k) t->positions[3 * w + k] = 0.5f * (pos[3ull * a + k] + pos[3ull * b + k]);
        const size_t l = subLoopToLoop.size() + 3 * i;
        t->loop_verts[l] = newVert(a);
        t->loop_verts[l + 1] = newVert(b);
        t->loop_verts[l + 2] = int32_t(w);
    }
    t->poly_sizes.resize(keptPolys.size() + standIns.size(), 3);
    t->quad_split.resize(keptPolys.size() + standIns.size(), 0);
    const bool haveSplits = mesh.quad_split && mesh.quad_split->size() >= mesh.P;
#pragma omp parallel for schedule(static) if (onTeam)
    for (int64_t ii = 0; ii < int64_t(keptPolys.size()); ++ii) {
        const size_t i = size_t(ii);
        const uint32_t p = keptPolys[i];
        t->poly_sizes[i] = int32_t(keptSize[i]);
        // The big mesh's own split, whatever rule made it.
        t->quad_split[i] = haveSplits ? (*mesh.quad_split)[p]
                                      : uint8_t(mesh.ChooseCanonicalQuadSplit(p, keptFirst[i]) ? 1 : 0);
    }
    t->edges.resize(edgeIds.size() * 2);
    sub = SharedMesh();
    sub.seams.assign(edgeIds.size(), 0);
#pragma omp parallel for schedule(static) if (onTeam)
    for (int64_t ii = 0; ii < int64_t(edgeIds.size()); ++ii) {
        const size_t i = size_t(ii);
        const uint32_t e = edgeIds[i];
        t->edges[2 * i] = newVert(edges[2ull * e]);
        t->edges[2 * i + 1] = newVert(edges[2ull * e + 1]);
        if (e < mesh.seams.size()) sub.seams[i] = mesh.seams[e];
    }
    sub.mesh_id = mesh.mesh_id;
    sub.V = uint32_t(verts.size() + standIns.size());
    sub.L = uint32_t(subLoopToLoop.size() + 3 * standIns.size());
    sub.P = uint32_t(keptPolys.size() + standIns.size());
    sub.E = uint32_t(edgeIds.size());
    sub.SetTopology(std::move(t));
    sub.uvs.assign(2ull * sub.L, 0.0f);  // a stand-in's at the origin
#pragma omp parallel for schedule(static) if (onTeam)
    for (int64_t kk = 0; kk < int64_t(subLoopToLoop.size()); ++kk) {
        const size_t k = size_t(kk);
        if (2ull * subLoopToLoop[k] + 1 < mesh.uvs.size()) {
            sub.uvs[2 * k] = mesh.uvs[2ull * subLoopToLoop[k]];
            sub.uvs[2 * k + 1] = mesh.uvs[2ull * subLoopToLoop[k] + 1];
        }
    }
    // Pinned corners stay pinned for a relax on the small mesh.
    if (!mesh.pins.empty()) {
        sub.pins.assign(sub.L, 0);
        for (size_t k = 0; k < subLoopToLoop.size(); ++k)
            if (subLoopToLoop[k] < mesh.pins.size()) sub.pins[k] = mesh.pins[subLoopToLoop[k]];
    }
    sub.has_uvs = mesh.has_uvs;
    sub.ignore_uvs = mesh.ignore_uvs;
    if (subEdgeToEdge) *subEdgeToEdge = std::move(edgeIds);
    return true;
}

}  // namespace

bool ExtractPolygonSubmesh(const SharedMesh& mesh, const SelectionState& selection,
                           const std::vector<uint32_t>& polys, std::span<const uint32_t> firstLoops,
                           SharedMesh& sub, std::vector<uint32_t>& subLoopToLoop) {
    subLoopToLoop.clear();
    if (selection.loop_edge.size() != mesh.L || firstLoops.size() != size_t(mesh.P) + 1) return false;
    return ExtractPolygons(
        mesh, polys,
        [&](uint32_t p, uint32_t& b, uint32_t& e) {
            b = firstLoops[p];
            e = firstLoops[size_t(p) + 1];
            return true;
        },
        [&](uint32_t l) { return selection.loop_edge[l]; }, sub, subLoopToLoop, nullptr);
}

bool ExtractPolygonSubmesh(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& polys,
                           SharedMesh& sub, std::vector<uint32_t>& subLoopToLoop,
                           std::vector<uint32_t>& subEdgeToEdge, std::span<const uint32_t> standIns) {
    return ExtractPolygons(
        mesh, polys,
        [&](uint32_t p, uint32_t& b, uint32_t& e) {
            if (p >= hem.faces.size() || hem.faces[p].firstHalfEdge == HalfEdgeMesh::INVALID_INDEX) return false;
            b = hem.faces[p].firstHalfEdge;
            e = b + hem.faces[p].halfEdgeCount;
            return e <= hem.halfEdges.size();
        },
        [&](uint32_t l) { return hem.halfEdges[l].edge; }, sub, subLoopToLoop, &subEdgeToEdge, standIns);
}
