#include "core/solvers/unwrap/island_submesh.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/base/chunk_gather.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/indexed_csr.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

// Whether a side the whole mesh's structure finds non-manifold is so, or a
// border, among the island's polygons alone: never two of its half-edges
// there, running opposite ways, which a structure over the island would
// pair as twins.
bool StaysUnpaired(const HalfEdgeMesh& hem, uint32_t side, uint32_t island) {
    const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[side];
    const uint32_t to = hem.ToVertex(side);
    if (to == HalfEdgeMesh::INVALID_INDEX) return false;
    uint32_t inIsland[2] = {0, 0}, count = 0;
    hem.ForEachHalfEdgeOfEdge(he.edge, he.vertex, to, [&](uint32_t h) {
        const uint32_t f = hem.halfEdges[h].face;
        if (f >= hem.faces.size() || hem.faces[f].island != island) return;
        if (count < 2) inIsland[count] = h;
        ++count;
    });
    if (count != 2) return true;
    const uint32_t a = inIsland[0], b = inIsland[1];
    return !(hem.halfEdges[a].vertex == hem.ToVertex(b) && hem.ToVertex(a) == hem.halfEdges[b].vertex);
}

// Below this many records a pass of TakeStructure runs on one thread.
constexpr int64_t kTeamRecords = 16384;

// A UV as a wedge stores it (the build's rule): finite values clamped to
// [-1000, 1000], others 0.
float StoredUV(float x) { return std::isfinite(x) ? std::clamp(x, -1000.0f, 1000.0f) : 0.0f; }

}  // namespace

bool IslandSubmesh::TakeInto(const HalfEdgeMesh& big, uint32_t isl, HalfEdgeMesh& out, bool welds,
                             const HalfEdgeMesh::BuildSteps& steps) const {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    // The share of the work done after each pass (at a million faces the
    // faces' and the wedges' passes take most of it).
    const auto stepDone = [&steps](double done) { return !steps || steps(done); };
    out = HalfEdgeMesh{};
    if (!ownPolys.empty() || isl >= big.islandCount || !mesh.loop_verts || !mesh.edges) return false;
    const uint32_t P = mesh.P, L = mesh.L, E = mesh.E, V = mesh.V;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<int32_t>& ev = *mesh.edges;
    if (P != polys.size() || loops.size() != L || edges.size() != E || lv.size() < L || ev.size() < 2ull * E ||
        mesh.uvs.size() < 2ull * L || mesh.seams.size() < E)
        return false;
    // The copy's polygons are the island's in their order, each with its
    // loops in order: a big loop's place is its face's first plus its own.
    // Rows over the big mesh's faces, wedges and sides give each of the
    // island's its place on the copy (written for the island's alone, and
    // read only for records the big structure puts in the island).
    std::vector<uint32_t> first(size_t(P) + 1, 0);
    for (uint32_t j = 0; j < P; ++j) {
        if (polys[j] >= big.faces.size() || big.faces[polys[j]].island != isl) return false;
        first[j + 1] = first[j] + big.faces[polys[j]].halfEdgeCount;
    }
    if (first[P] != L || (E > 0 && edges.back() >= big.edgeFlags.size())) return false;
    FreshArray<uint32_t> faceAt, wedgeAt, edgeAt;
    faceAt.resize(big.faces.size());
    wedgeAt.resize(welds ? big.wedges.size() : 0);
    edgeAt.resize(E > 0 ? size_t(edges.back()) + 1 : 0);
    // The build numbers wedges by vertex and, at a vertex, by their first
    // corner: the big structure's order, which the copy keeps. The island's
    // wedges in that order, chunk by chunk.
    constexpr int kChunks = 64;
    // (The wedges only where they are taken too.)
    const uint64_t bigW = welds ? big.wedges.size() : 0;
    std::vector<uint32_t> chunkWedges(kChunks + 1, 0);
    const bool teamWedges = int64_t(bigW) >= kTeamRecords;
    auto chunkBegin = [&](int c) { return bigW * uint64_t(c) / kChunks; };
#pragma omp parallel if (teamWedges || int64_t(P) >= kTeamRecords)
    {
#pragma omp for schedule(static) nowait
        for (int64_t j = 0; j < int64_t(P); ++j) faceAt[polys[size_t(j)]] = uint32_t(j);
#pragma omp for schedule(static) nowait
        for (int64_t i = 0; i < int64_t(E); ++i) edgeAt[edges[size_t(i)]] = uint32_t(i);
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < kChunks; ++c) {
            uint32_t n = 0;
            for (uint64_t w = chunkBegin(c); w < chunkBegin(c + 1); ++w) n += big.wedges[w].island == isl ? 1 : 0;
            chunkWedges[size_t(c) + 1] = n;
        }
#pragma omp single
        for (int c = 0; c < kChunks; ++c) chunkWedges[size_t(c) + 1] += chunkWedges[size_t(c)];
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < kChunks; ++c) {
            uint32_t n = chunkWedges[size_t(c)];
            for (uint64_t w = chunkBegin(c); w < chunkBegin(c + 1); ++w)
                if (big.wedges[w].island == isl) wedgeAt[w] = n++;
        }
    }
    const uint32_t W = chunkWedges[kChunks];
    if (welds && W != big.GetIslandWedges(isl).size()) return false;
    std::vector<uint32_t> wedgeIds(W);
    if (welds)
        for (uint32_t w : big.GetIslandWedges(isl)) {
            if (w >= bigW || big.wedges[w].island != isl) return false;
            wedgeIds[wedgeAt[w]] = w;
        }
    if (!stepDone(0.15)) {
        out = HalfEdgeMesh{};
        return false;
    }
    auto copyLoop = [&](uint32_t h) -> uint32_t {
        if (h >= big.halfEdges.size()) return kNone;
        const uint32_t f = big.halfEdges[h].face;
        if (f >= big.faces.size() || big.faces[f].island != isl) return kNone;
        const uint32_t k = h - big.faces[f].firstHalfEdge;
        return k < big.faces[f].halfEdgeCount ? first[faceAt[f]] + k : kNone;
    };
    auto copyWedge = [&](uint32_t w) { return w < bigW && big.wedges[w].island == isl ? wedgeAt[w] : kNone; };
    // Every side of the island's half-edges is one of the copy's (the copy
    // took its sides from them).
    auto copyEdge = [&](uint32_t e) {
        const uint32_t i = e < edgeAt.size() ? edgeAt[e] : kNone;
        return i < E && edges[i] == e ? i : kNone;
    };
    std::atomic<bool> fits{true};
    auto fail = [&] { fits.store(false, std::memory_order_relaxed); };

    // The copy's loop of each of the island's big loops, for the wedges'
    // corners (all of them the island's: a wedge lies in one island).
    FreshArray<uint32_t> loopAt;
    loopAt.resize(welds ? big.halfEdges.size() : 0);
    out.faces.resize(P);
    out.halfEdges.resize(L);
    out.edgeFlags.assign(E, 0);
    // Sides the big structure found non-manifold are counted again among the
    // island's polygons below; the others pair as they did there, inside
    // the island.
    auto bigFlag = [&](uint32_t e) { return e < big.edgeFlags.size() && big.edgeFlags[e] != 0; };
#pragma omp parallel for schedule(static) if (int64_t(P) >= kTeamRecords)
    for (int64_t jj = 0; jj < int64_t(P); ++jj) {
        const uint32_t j = uint32_t(jj);
        const HalfEdgeMesh::Face& bf = big.faces[polys[j]];
        const uint32_t n = bf.halfEdgeCount, at = first[j];
        if (bf.island != isl || bf.active == 0 || n < 3) {
            fail();
            continue;
        }
        out.faces[j] = HalfEdgeMesh::Face{at, n, 0, 1};
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t h = bf.firstHalfEdge + k, own = at + k;
            if (h >= big.halfEdges.size() || loops[own] != h || lv[own] < 0 || uint32_t(lv[own]) >= V) {
                fail();
                break;
            }
            const HalfEdgeMesh::HalfEdge& b = big.halfEdges[h];
            HalfEdgeMesh::HalfEdge a;
            a.vertex = uint32_t(lv[own]);
            a.face = j;
            a.next = at + (k + 1 == n ? 0 : k + 1);
            a.prev = at + (k == 0 ? n - 1 : k - 1);
            a.edge = copyEdge(b.edge);
            if (welds) {
                a.wedge = copyWedge(b.wedge);
                a.uvTwin = b.uvTwin == kNone ? kNone : copyLoop(b.uvTwin);
            }
            if (a.edge != kNone && !bigFlag(b.edge) && b.twin != kNone)
                a.twin = welds && b.twin == b.uvTwin ? a.uvTwin : copyLoop(b.twin);
            if (welds) loopAt[h] = own;
            if (a.edge == kNone || (welds && (a.wedge == kNone || (b.uvTwin != kNone && a.uvTwin == kNone)))) fail();
            out.halfEdges[own] = a;
        }
    }
    if (!fits.load()) {
        out = HalfEdgeMesh{};
        return false;
    }
    if (!stepDone(0.45)) {
        out = HalfEdgeMesh{};
        return false;
    }
    // Vertex rows as the build makes them (both forms give the same rows).
    {
        auto vertexKey = [&](uint64_t h) -> uint32_t {
            const HalfEdgeMesh::HalfEdge& he = out.halfEdges[h];
            return he.face != kNone && he.vertex < V ? he.vertex : kNone;
        };
        auto self = [](uint64_t h) -> uint32_t { return uint32_t(h); };
        if (L >= 32768 && V >= 256)
            BuildIndexedCSRBuckets<uint32_t>(L, V, vertexKey, self, out.vertexHalfEdgeOffsets, out.vertexHalfEdges);
        else
            BuildIndexedCSRSerial<uint32_t>(L, V, vertexKey, self, out.vertexHalfEdgeOffsets, out.vertexHalfEdges);
    }
    if (!stepDone(0.6)) {
        out = HalfEdgeMesh{};
        return false;
    }
    // A side non-manifold on the big mesh: its half-edges among the island's
    // polygons pair, or flag it, by the build's rule.
    std::vector<uint32_t> recount;
    for (uint32_t i = 0; i < E; ++i)
        if (bigFlag(edges[i])) recount.push_back(i);
    for (uint32_t i : recount) {
        const uint32_t va = uint32_t(ev[2ull * i]), vb = uint32_t(ev[2ull * i + 1]);
        uint32_t side[2] = {kNone, kNone}, count = 0;
        out.ForEachHalfEdgeOfEdge(i, va, vb, [&](uint32_t h) {
            if (count < 2) side[count] = h;
            ++count;
        });
        if (count == 2) {
            if (side[0] > side[1]) std::swap(side[0], side[1]);
            HalfEdgeMesh::HalfEdge& ha = out.halfEdges[side[0]];
            HalfEdgeMesh::HalfEdge& hb = out.halfEdges[side[1]];
            if (out.halfEdges[hb.next].vertex == ha.vertex && hb.vertex == out.halfEdges[ha.next].vertex) {
                ha.twin = side[1];
                hb.twin = side[0];
            } else {
                out.edgeFlags[i] = 1;
            }
        } else if (count >= 3) {
            out.edgeFlags[i] = 1;
        }
    }
    if (!welds) {
        // The welds, wedges and islands from the copy's own seams, as the
        // build's last step makes them.
        out.hasInactiveFaces = false;
        out.RebuildWedgesAndIslands(mesh, false, 0.001f, [&](double done) { return stepDone(0.6 + 0.4 * done); });
        if (out.islandCount == 0) {
            out = HalfEdgeMesh{};
            return false;
        }
        return true;
    }
    // The big structure's welds must be the ones a build over the copy
    // makes from its seams (a seam set since it was built, or UVs that split
    // it, and it holds other wedges and islands).
#pragma omp parallel for schedule(static) if (int64_t(L) >= kTeamRecords)
    for (int64_t hh = 0; hh < int64_t(L); ++hh) {
        const HalfEdgeMesh::HalfEdge& a = out.halfEdges[size_t(hh)];
        const bool weld = a.twin != kNone && out.edgeFlags[a.edge] == 0 && mesh.seams[a.edge] == 0;
        if (a.uvTwin != (weld ? a.twin : kNone)) fail();
    }
    if (!stepDone(0.7)) {
        out = HalfEdgeMesh{};
        return false;
    }
    // Wedges in the big order, each with its corners in its order.
    std::vector<uint32_t> firstCorner(size_t(W) + 1, 0);
    for (uint32_t j = 0; j < W; ++j) {
        if (wedgeIds[j] >= big.wedges.size()) {
            out = HalfEdgeMesh{};
            return false;
        }
        firstCorner[j + 1] = firstCorner[j] + big.wedges[wedgeIds[j]].cornerCount;
    }
    if (!fits.load() || firstCorner[W] != L) {
        out = HalfEdgeMesh{};
        return false;
    }
    out.wedges.resize(W);
    out.wedgeCorners.resize(L);
#pragma omp parallel for schedule(static) if (int64_t(W) >= kTeamRecords)
    for (int64_t jj = 0; jj < int64_t(W); ++jj) {
        const uint32_t j = uint32_t(jj);
        const HalfEdgeMesh::Wedge& bw = big.wedges[wedgeIds[j]];
        // Its seed is its first corner.
        bool sound = bw.cornerCount > 0 && uint64_t(bw.firstCorner) + bw.cornerCount <= big.wedgeCorners.size() &&
                     bw.seedHalfEdge == big.wedgeCorners[bw.firstCorner];
        for (uint32_t i = 0; sound && i < bw.cornerCount; ++i) {
            const uint32_t h = big.wedgeCorners[uint64_t(bw.firstCorner) + i];
            const uint32_t own = h < loopAt.size() ? loopAt[h] : kNone;
            sound = own < L && loops[own] == h && out.halfEdges[own].wedge == j;
            if (sound) out.wedgeCorners[firstCorner[j] + i] = own;
        }
        if (!sound) {
            fail();
            continue;
        }
        HalfEdgeMesh::Wedge w;
        const uint32_t seed = out.wedgeCorners[firstCorner[j]];
        w.vertex = out.halfEdges[seed].vertex;
        w.seedHalfEdge = seed;
        w.island = 0;
        w.u = StoredUV(mesh.uvs[2ull * seed]);
        w.v = StoredUV(mesh.uvs[2ull * seed + 1]);
        w.firstCorner = firstCorner[j];
        w.cornerCount = bw.cornerCount;
        w.onBoundary = bw.onBoundary;
        out.wedges[j] = w;
    }
    if (!fits.load()) {
        out = HalfEdgeMesh{};
        return false;
    }
    if (!stepDone(0.9)) {
        out = HalfEdgeMesh{};
        return false;
    }
    // The island's flood order: from its lowest face, as on the big mesh.
    const std::vector<uint32_t>& bigFaces = big.GetIslandFaces(isl);
    const std::vector<uint32_t>& bigWedges = big.GetIslandWedges(isl);
    if (bigFaces.size() != P) {
        out = HalfEdgeMesh{};
        return false;
    }
    out.islandFaces.assign(1, std::vector<uint32_t>(P));
    out.islandWedges.assign(1, std::vector<uint32_t>(W));
    std::vector<uint32_t>& faceList = out.islandFaces[0];
    std::vector<uint32_t>& wedgeList = out.islandWedges[0];
#pragma omp parallel if (int64_t(P) >= kTeamRecords)
    {
#pragma omp for schedule(static) nowait
        for (int64_t k = 0; k < int64_t(P); ++k) {
            const uint32_t f = bigFaces[size_t(k)];
            if (f < big.faces.size() && big.faces[f].island == isl)
                faceList[size_t(k)] = faceAt[f];
            else
                fail();
        }
#pragma omp for schedule(static) nowait
        for (int64_t k = 0; k < int64_t(W); ++k)
            if ((wedgeList[size_t(k)] = copyWedge(bigWedges[size_t(k)])) == kNone) fail();
    }
    if (!fits.load()) {
        out = HalfEdgeMesh{};
        return false;
    }
    out.islandCount = 1;
    out.hasInactiveFaces = false;
    return true;
}

bool IslandSubmesh::TakeStructure(const HalfEdgeMesh& big, uint32_t isl, const HalfEdgeMesh::BuildSteps& steps) {
    return TakeInto(big, isl, hem, true, steps);
}

bool IslandSubmesh::BuildFromRows(const HalfEdgeMesh& big, uint32_t isl, HalfEdgeMesh& out,
                                  const HalfEdgeMesh::BuildSteps& steps) const {
    return TakeInto(big, isl, out, false, steps);
}

bool IslandSubmesh::CopyPolygons(const SharedMesh& big, const HalfEdgeMesh& bigHem, uint32_t isl, bool standIns) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const std::vector<uint32_t>& faces = bigHem.GetIslandFaces(isl);
    std::vector<uint32_t> shared;  // sides of more polygons that need a stand-in
    if (faces.empty() || big.seams.size() < big.E) return false;
    // The faces in chunks on the team (a million-face island's sides took a
    // tenth of a second on one thread); the sides needing a stand-in are
    // sorted below, whatever order the chunks found them in.
    constexpr int kChunks = 64;
    const int64_t F = int64_t(faces.size());
    std::atomic<bool> refused{false};
    std::vector<std::vector<uint32_t>> sharedOf(kChunks);
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (F >= kTeamRecords)
    for (int c = 0; c < kChunks; ++c) outOfMemory.Run([&] {
        const int64_t end = F * (c + 1) / kChunks;
        for (int64_t i = F * c / kChunks; i < end && !refused.load(std::memory_order_relaxed); ++i) {
            const uint32_t f = faces[size_t(i)];
            if (f >= bigHem.faces.size()) {
                refused.store(true, std::memory_order_relaxed);
                break;
            }
            const HalfEdgeMesh::Face& face = bigHem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint64_t h = uint64_t(face.firstHalfEdge) + k;
                bool refuse = h >= bigHem.halfEdges.size();
                const HalfEdgeMesh::HalfEdge& he = bigHem.halfEdges[refuse ? 0 : h];
                // Sides the mesh's edge list lacks are numbered by the build
                // over all the mesh's polygons.
                refuse = refuse || he.edge >= big.E;
                // A side of more than two polygons welds nowhere; on the
                // small mesh it welds nowhere either unless just two of its
                // polygons, running opposite ways, lie in the island
                // (non-manifold corners of a scan are cut into every island
                // around them): such a side gets a stand-in, or the island
                // is refused.
                if (!refuse && he.edge < bigHem.edgeFlags.size() && bigHem.edgeFlags[he.edge] != 0 &&
                    !StaysUnpaired(bigHem, static_cast<uint32_t>(h), isl)) {
                    refuse = !standIns;
                    if (standIns) sharedOf[size_t(c)].push_back(he.edge);
                }
                // A side that may weld to a polygon outside (one the
                // structure left out): the island's parts would weld to it
                // on the big mesh.
                if (!refuse && he.twin != kNone && he.twin < bigHem.halfEdges.size() && big.seams[he.edge] == 0) {
                    const uint32_t g = bigHem.halfEdges[he.twin].face;
                    refuse = g >= bigHem.faces.size() || bigHem.faces[g].island != isl;
                }
                if (refuse) {
                    refused.store(true, std::memory_order_relaxed);
                    break;
                }
            }
        }
    });
    outOfMemory.ThrowIfRanOut();
    if (refused.load()) return false;
    for (const std::vector<uint32_t>& s : sharedOf) shared.insert(shared.end(), s.begin(), s.end());
    *this = IslandSubmesh{};
    // The island's faces in order: on a large island a walk over the
    // structure's faces on the team, where a sort of a million took a
    // tenth of a second on one thread.
    const uint64_t bigF = bigHem.faces.size();
    if (F >= kTeamRecords && 8 * uint64_t(F) >= bigF) {
        std::vector<uint64_t> chunkFaces(kChunks, 0);
        auto chunkBegin = [&](size_t c) { return bigF * uint64_t(c) / kChunks; };
        EachChunk(kChunks, [&](size_t c) {
            uint64_t n = 0;
            for (uint64_t f = chunkBegin(c); f < chunkBegin(c + 1); ++f) n += bigHem.faces[f].island == isl ? 1 : 0;
            chunkFaces[c] = n;
        });
        if (ChunkStarts(chunkFaces) != uint64_t(F)) {
            *this = IslandSubmesh{};
            return false;
        }
        polys.resize(size_t(F));
        EachChunk(kChunks, [&](size_t c) {
            uint64_t n = chunkFaces[c];
            for (uint64_t f = chunkBegin(c); f < chunkBegin(c + 1); ++f)
                if (bigHem.faces[f].island == isl) polys[size_t(n++)] = uint32_t(f);
        });
    } else {
        polys = faces;
        std::sort(polys.begin(), polys.end());
    }
    // Each such side is met from both of its half-edges in the island.
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    if (!ExtractPolygonSubmesh(big, bigHem, polys, mesh, loops, edges, shared) ||
        mesh.P != polys.size() + shared.size()) {
        *this = IslandSubmesh{};
        return false;
    }
    if (!shared.empty()) {
        ownPolys.resize(polys.size());
        for (uint32_t p = 0; p < ownPolys.size(); ++p) ownPolys[p] = p;
    }
    island = 0;
    seams = mesh.seams;
    return true;
}

bool IslandSubmesh::Extract(const SharedMesh& big, const HalfEdgeMesh& bigHem, uint32_t isl, bool standIns,
                            bool report) {
    // The copy takes about a third of the time, the build the rest.
    constexpr double kCopyShare = 0.3;
    const auto reportDone = [report](double done) {
        if (report) (void)compute::ReportWorkDone(done);
        return true;
    };
    const auto structureDone = [&](double done) { return reportDone(kCopyShare + (1.0 - kCopyShare) * done); };
    if (!CopyPolygons(big, bigHem, isl, standIns) || !reportDone(kCopyShare) ||
        (!TakeStructure(bigHem, isl, structureDone) && !hem.Build(mesh, ownPolys, false, 0.001f, structureDone)) ||
        hem.islandCount != 1 ||
        hem.GetIslandFaces(0).size() != polys.size() ||
        hem.GetIslandWedges(0).size() != bigHem.GetIslandWedges(isl).size()) {
        *this = IslandSubmesh{};
        return false;
    }
    (void)reportDone(1.0);
    return true;
}

bool IslandSubmesh::NameOnCopy(const HalfEdgeMesh& big, StoredIslandVerdict& v) const {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    if (hem.islandCount == 0 || polys.empty()) return false;
    // The copy's polygons are the island's in ascending order.
    auto copyFace = [&](uint32_t f) -> uint32_t {
        const auto at = std::lower_bound(polys.begin(), polys.end(), f);
        if (at == polys.end() || *at != f) return kNone;
        const uint32_t j = uint32_t(at - polys.begin());
        return j < hem.faces.size() && hem.faces[j].island == island ? j : kNone;
    };
    auto copyHalfEdge = [&](uint32_t h) -> uint32_t {
        if (h >= big.halfEdges.size()) return kNone;
        const uint32_t f = big.halfEdges[h].face;
        const uint32_t j = f < big.faces.size() ? copyFace(f) : kNone;
        if (j == kNone || h < big.faces[f].firstHalfEdge) return kNone;
        const uint32_t k = h - big.faces[f].firstHalfEdge;
        if (k >= big.faces[f].halfEdgeCount || k >= hem.faces[j].halfEdgeCount) return kNone;
        const uint32_t own = hem.faces[j].firstHalfEdge + k;
        return own < loops.size() && loops[own] == h && hem.halfEdges[own].face == j ? own : kNone;
    };
    StoredIslandVerdict named = v;
    for (uint32_t& f : named.badFaces)
        if ((f = copyFace(f)) == kNone) return false;
    for (uint32_t& h : named.crossingHalfEdges)
        if ((h = copyHalfEdge(h)) == kNone) return false;
    for (std::pair<uint32_t, uint32_t>& pair : named.crossingPairs)
        if ((pair.first = copyHalfEdge(pair.first)) == kNone || (pair.second = copyHalfEdge(pair.second)) == kNone)
            return false;
    for (uint32_t* h : {&named.firstCrossingA, &named.firstCrossingB})
        if (*h != 0xFFFFFFFFu && (*h = copyHalfEdge(*h)) == kNone) return false;
    v = std::move(named);
    return true;
}

void IslandSubmesh::WriteBack(SharedMesh& big) const {
    for (size_t k = 0; k < loops.size(); ++k) {
        const uint64_t l = loops[k];
        if (2 * l + 1 >= big.uvs.size() || 2 * k + 1 >= mesh.uvs.size()) continue;
        big.uvs[2 * l] = mesh.uvs[2 * k];
        big.uvs[2 * l + 1] = mesh.uvs[2 * k + 1];
    }
    for (size_t i = 0; i < edges.size() && i < mesh.seams.size() && i < seams.size(); ++i)
        if (mesh.seams[i] != seams[i] && edges[i] < big.seams.size()) big.seams[edges[i]] = mesh.seams[i];
}

}  // namespace vesk_uv
