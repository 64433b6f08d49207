#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/mesh_validation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "core/mesh/half_edge_islands.h"
#include "core/mesh/indexed_csr.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/wedge_growth.h"
#include "core/mesh/wedge_uv.h"
#include "platform/platform_out_of_memory.h"

namespace {

constexpr uint32_t kInvalid = HalfEdgeMesh::INVALID_INDEX;
constexpr uint32_t kChunks = 64;

// Serial thresholds of the parallel passes. Every pass gives the same result
// on either side of its threshold; below it the team would cost more than
// the work.
constexpr uint64_t kParallelFaces = 16384;          // activation, polygon pass, island resets/seeds
constexpr uint64_t kParallelEdgePairs = 65535;      // edge lookup table: more than this many pairs
constexpr uint64_t kParallelRowLoops = 32768;       // vertex and edge rows ...
constexpr uint64_t kParallelRowKeys = 256;          // ... with at least this many rows
constexpr uint64_t kParallelTwinEdges = 16384;      // twin pairing
constexpr uint64_t kParallelHalfEdges = 16384;      // the welds' UV checks
// A rebuild's resets and welds: three light loops, which on a 9,100-face
// piece (27,000 half-edges) took 0.1 ms on one thread and 0.25-0.65 ms on a
// team of eight woken for them beside other work.
constexpr uint64_t kParallelWelds = 65536;
constexpr uint64_t kParallelVertices = 16384;       // wedge growth
// How far ahead the rebuild's passes ask for the records they will read
// (half-edges for the welds and the numbering, vertices for the growth).
constexpr uint64_t kWeldsAhead = 32;
constexpr uint32_t kCornersAhead = 6;
constexpr uint32_t kNumberedAhead = 32;

const std::vector<int32_t> kNoInts;

// Build refuses out-of-range loop vertices first; this only keeps the
// conversion defined.
inline uint32_t ReadVertex(int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

struct UVReader {
    const std::vector<float>& uvs;
    float tol2;

    float U(uint32_t loop) const { return vesk_uv::SanitizedUV(uvs[2 * static_cast<size_t>(loop)]); }
    float V(uint32_t loop) const { return vesk_uv::SanitizedUV(uvs[2 * static_cast<size_t>(loop) + 1]); }
    bool Match(uint32_t a, uint32_t b) const {
        const float du = U(a) - U(b);
        const float dv = V(a) - V(b);
        return du * du + dv * dv <= tol2;
    }
};

// Whether UVs can be held against a structure's welds at all: no face
// inactive (welds to those are decided by UVs), an island, and a UV for
// every corner and half-edge.
bool WeldsCanHoldUVs(const HalfEdgeMesh& hem, const SharedMesh& mesh) {
    return !hem.hasInactiveFaces && hem.islandCount != 0 &&
           mesh.uvs.size() / 2 >= std::max<uint64_t>(mesh.L, hem.halfEdges.size());
}

// Clears `holds` where a weld of faces faceOf(0 .. count-1) parts its two
// sides' UVs (a face the structure does not hold counts as one); each weld
// is looked at from the lower of its half-edges. Shared out on the team
// that calls it, without a wait at the end.
template <class FaceOf>
void WeldsOfFacesHold(const HalfEdgeMesh& hem, const UVReader& uv, int64_t count, FaceOf&& faceOf,
                      std::atomic<bool>& holds) {
    const auto& halfEdges = hem.halfEdges;
    const uint64_t halfEdgeCount = halfEdges.size();
#pragma omp for schedule(static) nowait
    for (int64_t k = 0; k < count; ++k) {
        const uint32_t f = faceOf(k);
        if (f >= hem.faces.size()) {
            holds.store(false, std::memory_order_relaxed);
            continue;
        }
        const uint64_t first = hem.faces[f].firstHalfEdge, end = first + hem.faces[f].halfEdgeCount;
        for (uint64_t hi = first; hi < end && hi < halfEdgeCount; ++hi) {
            const uint32_t h = static_cast<uint32_t>(hi);
            const uint32_t t = halfEdges[h].uvTwin;
            if (t == kInvalid || t <= h || t >= halfEdgeCount) continue;
            const uint32_t an = halfEdges[h].next, bn = halfEdges[t].next;
            if (an >= halfEdgeCount || bn >= halfEdgeCount || !uv.Match(h, bn) || !uv.Match(an, t))
                holds.store(false, std::memory_order_relaxed);
        }
    }
}

inline int ChunkCount(bool parallel) { return parallel ? static_cast<int>(kChunks) : 1; }

inline uint64_t ChunkBegin(uint64_t n, int chunks, int c) {
    return n * static_cast<uint64_t>(c) / static_cast<uint64_t>(chunks);
}

}  // namespace

bool HalfEdgeMesh::Build(const SharedMesh& mesh, std::span<const uint32_t> polys, bool splitByUV,
                         float uvTolerance, const BuildSteps& steps) {
    // The share of the build's time done after each step (measured at
    // 3.8M faces: the rows and twins a third, the wedges and islands the
    // rest, most of it the islands' flood).
    const auto stepDone = [&steps](double done) { return !steps || steps(done); };
    // 1. Start over.
    auto clearAll = [this]() {
        halfEdges.clear();
        faces.clear();
        wedges.clear();
        wedgeCorners.clear();
        edgeFlags.clear();
        vertexHalfEdgeOffsets.clear();
        vertexHalfEdges.clear();
        islandCount = 0;
        islandFaces.clear();
        islandWedges.clear();
        hasInactiveFaces = false;
    };
    clearAll();

    const std::vector<int32_t>& loopVerts = mesh.loop_verts ? *mesh.loop_verts : kNoInts;
    const std::vector<int32_t>& polySizes = mesh.poly_sizes ? *mesh.poly_sizes : kNoInts;
    const std::vector<int32_t>& edgeList = mesh.edges ? *mesh.edges : kNoInts;
    const uint32_t V = mesh.V;
    const uint32_t L = mesh.L;
    const uint32_t P = mesh.P;
    const uint32_t E = mesh.E;
    if (V == 0 || P == 0 || L == 0 || loopVerts.size() < L || polySizes.size() < P) return false;
    // A loop naming no vertex is refused, never read as some other vertex.
    if (!vesk_uv::CheckLoopVertices(mesh).empty()) return false;

    // 2. The requested subset. Faces and half-edges are allocated unwritten:
    //    the polygon pass writes every record (step 5).
    std::vector<uint8_t> wanted;
    if (!polys.empty()) {
        wanted.assign(P, 0);
        for (uint32_t p : polys) {
            if (p < P) wanted[p] = 1;
        }
    }
    faces.resize(P);

    // 3. One half-edge per loop.
    halfEdges.resize(L);

    // 4. Edge lookup table: row of the smaller vertex lists (larger vertex,
    //    edge id) in edge-list order. Both arrays are allocated unwritten:
    //    the row build writes every entry.
    struct EdgeEntry {
        uint32_t other;
        uint32_t edge;
    };
    const uint64_t pairCount = std::min<uint64_t>(E, edgeList.size() / 2);
    vesk_uv::FreshArray<uint32_t> lookupOffsets;
    vesk_uv::FreshArray<EdgeEntry> lookup;
    {
        auto key = [&](uint64_t e) -> uint32_t {
            const int32_t a = edgeList[2 * e];
            const int32_t b = edgeList[2 * e + 1];
            if (a < 0 || b < 0) return kInvalid;
            const uint32_t lo = static_cast<uint32_t>(std::min(a, b));
            return lo < V ? lo : kInvalid;
        };
        auto payload = [&](uint64_t e) -> EdgeEntry {
            const int32_t a = edgeList[2 * e];
            const int32_t b = edgeList[2 * e + 1];
            return EdgeEntry{static_cast<uint32_t>(std::max(a, b)), static_cast<uint32_t>(e)};
        };
        if (pairCount > kParallelEdgePairs) {
            vesk_uv::BuildIndexedCSRBuckets<EdgeEntry>(pairCount, V, key, payload, lookupOffsets, lookup);
        } else {
            vesk_uv::BuildIndexedCSRSerial<EdgeEntry>(pairCount, V, key, payload, lookupOffsets, lookup);
        }
    }
    auto findEdge = [&](uint32_t a, uint32_t b) -> uint32_t {
        const uint32_t lo = std::min(a, b);
        const uint32_t hi = std::max(a, b);
        if (lo >= V) return kInvalid;
        for (uint32_t j = lookupOffsets[lo]; j < lookupOffsets[lo + 1]; ++j) {
            if (lookup[j].other == hi) return lookup[j].edge;
        }
        return kInvalid;
    };

    // 5. Polygon pass. Loop offsets are 64-bit running sums of the sizes, so a
    //    malformed size list can never wrap around to a span inside the loops.
    //    One team runs the size sums, their prefix, the records and the
    //    reset of loops past the last polygon: one fork instead of three.
    const bool parallelFaces = P >= kParallelFaces;
    const int chunks = ChunkCount(parallelFaces);
    std::vector<uint64_t> chunkFirstLoop(static_cast<size_t>(chunks) + 1, 0);
    std::vector<std::vector<uint32_t>> missingSides(static_cast<size_t>(chunks));
    std::vector<uint8_t> chunkHasInactive(static_cast<size_t>(chunks), 0);
    uint64_t tail = 0;
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel if (parallelFaces)
    {
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < chunks; ++c) {
            uint64_t loops = 0;
            const uint64_t end = ChunkBegin(P, chunks, c + 1);
            for (uint64_t i = ChunkBegin(P, chunks, c); i < end; ++i) {
                const int32_t s = polySizes[i];
                if (s > 0) loops += static_cast<uint64_t>(s);
            }
            chunkFirstLoop[static_cast<size_t>(c) + 1] = loops;
        }
#pragma omp single
        {
            for (int c = 0; c < chunks; ++c) chunkFirstLoop[c + 1] += chunkFirstLoop[c];
            tail = std::min<uint64_t>(chunkFirstLoop[static_cast<size_t>(chunks)], L);
        }
#pragma omp for schedule(dynamic, 1) nowait
        for (int c = 0; c < chunks; ++c) outOfMemory.Run([&] {
            uint64_t first = chunkFirstLoop[c];
            std::vector<uint32_t>& missing = missingSides[c];
            const uint64_t end = ChunkBegin(P, chunks, c + 1);
            for (uint64_t i = ChunkBegin(P, chunks, c); i < end; ++i) {
                const int32_t s = polySizes[i];
                Face& face = faces[i];
                if (s <= 2 || first + static_cast<uint64_t>(s) > L) {
                    // A polygon that cannot be used keeps every default, and so
                    // do the loops it would have owned.
                    face = Face{};
                    if (s > 0) {
                        const uint64_t stop = std::min<uint64_t>(first + static_cast<uint64_t>(s), L);
                        for (uint64_t h = first; h < stop; ++h) halfEdges[h] = HalfEdge{};
                        first += static_cast<uint64_t>(s);
                    }
                    continue;
                }
                const uint32_t n = static_cast<uint32_t>(s);
                const uint32_t f = static_cast<uint32_t>(first);
                const uint8_t active = wanted.empty() ? 1 : wanted[i];
                face = Face{f, n, kInvalid, active};
                if (!active) chunkHasInactive[c] = 1;
                for (uint32_t k = 0; k < n; ++k) {
                    const uint32_t h = f + k;
                    const uint32_t nextLoop = f + (k + 1 == n ? 0 : k + 1);
                    HalfEdge he;
                    he.vertex = ReadVertex(loopVerts[h]);
                    he.face = static_cast<uint32_t>(i);
                    he.next = nextLoop;
                    he.prev = f + (k == 0 ? n - 1 : k - 1);
                    he.edge = findEdge(he.vertex, ReadVertex(loopVerts[nextLoop]));
                    if (he.edge == kInvalid) missing.push_back(h);
                    halfEdges[h] = he;
                }
                first += n;
            }
        });
        // Loops past the last polygon belong to none.
#pragma omp for schedule(static)
        for (int64_t h = static_cast<int64_t>(tail); h < static_cast<int64_t>(L); ++h)
            halfEdges[static_cast<size_t>(h)] = HalfEdge{};
    }
    outOfMemory.ThrowIfRanOut();
    for (uint8_t flag : chunkHasInactive) hasInactiveFaces = hasInactiveFaces || flag != 0;

    // 6. Sides missing from the edge list get ids from E upward, one per
    //    unordered vertex pair, numbered in polygon and corner order.
    uint64_t nextEdgeId = E;
    {
        size_t missingCount = 0;
        for (const auto& m : missingSides) missingCount += m.size();
        std::unordered_map<uint64_t, uint32_t> appended;
        appended.reserve(missingCount);
        for (const auto& m : missingSides) {
            for (uint32_t h : m) {
                HalfEdge& he = halfEdges[h];
                const uint32_t to = halfEdges[he.next].vertex;
                const uint64_t lo = std::min(he.vertex, to);
                const uint64_t hi = std::max(he.vertex, to);
                auto [it, inserted] = appended.try_emplace((lo << 32) | hi, 0u);
                if (inserted) {
                    // Edge ids are 32-bit with 0xFFFFFFFF meaning none.
                    if (nextEdgeId >= kInvalid) {
                        clearAll();
                        return false;
                    }
                    it->second = static_cast<uint32_t>(nextEdgeId++);
                }
                he.edge = it->second;
            }
        }
    }
    const uint32_t edgeCount = static_cast<uint32_t>(nextEdgeId);  // E'
    // Every side has its id: the lookup's room goes before the rows take
    // theirs.
    lookupOffsets = vesk_uv::FreshArray<uint32_t>();
    lookup = vesk_uv::FreshArray<EdgeEntry>();

    if (!stepDone(0.08)) return false;

    // 7. Vertex and edge rows over the half-edges of valid polygons. The
    //    edge rows serve the twins alone.
    vesk_uv::FreshArray<uint32_t> edgeHalfEdgeOffsets;  // E' + 1
    vesk_uv::FreshArray<uint32_t> edgeHalfEdges;
    {
        auto vertexKey = [&](uint64_t h) -> uint32_t {
            const HalfEdge& he = halfEdges[h];
            return (he.face != kInvalid && he.vertex < V) ? he.vertex : kInvalid;
        };
        auto edgeKey = [&](uint64_t h) -> uint32_t {
            const HalfEdge& he = halfEdges[h];
            return (he.face != kInvalid && he.edge < edgeCount) ? he.edge : kInvalid;
        };
        auto self = [](uint64_t h) -> uint32_t { return static_cast<uint32_t>(h); };
        // The parallel rows read each key four times (two counts and two
        // placings): read from the half-edges, whose records are many times
        // a key's size, that was four passes over them a build. The keys
        // are gathered once into an array of their own, one row kind at a
        // time.
        vesk_uv::FreshArray<uint32_t> keys;
        auto gathered = [&keys](uint64_t h) -> uint32_t { return keys[h]; };
        auto gather = [&](auto&& keyOf) {
            if (keys.size() < L) keys.resize(L);
#pragma omp parallel for schedule(static)
            for (int64_t h = 0; h < static_cast<int64_t>(L); ++h) keys[static_cast<size_t>(h)] = keyOf(uint64_t(h));
        };
        if (L >= kParallelRowLoops && V >= kParallelRowKeys) {
            gather(vertexKey);
            vesk_uv::BuildIndexedCSRBuckets<uint32_t>(L, V, gathered, self, vertexHalfEdgeOffsets, vertexHalfEdges);
        } else {
            vesk_uv::BuildIndexedCSRSerial<uint32_t>(L, V, vertexKey, self, vertexHalfEdgeOffsets,
                                                     vertexHalfEdges);
        }
        // The vertex rows and the edge rows each take about a third of a
        // second at four million triangles.
        if (!stepDone(0.19)) return false;
        if (L >= kParallelRowLoops && edgeCount >= kParallelRowKeys) {
            gather(edgeKey);
            vesk_uv::BuildIndexedCSRBuckets<uint32_t>(L, edgeCount, gathered, self, edgeHalfEdgeOffsets,
                                                      edgeHalfEdges);
        } else {
            vesk_uv::BuildIndexedCSRSerial<uint32_t>(L, edgeCount, edgeKey, self, edgeHalfEdgeOffsets,
                                                     edgeHalfEdges);
        }
    }

    if (!stepDone(0.3)) return false;

    // 8. Twins and non-manifold flags. Each half-edge lies in one edge row,
    //    so the writes of different edges never meet.
    edgeFlags.assign(edgeCount, 0);
#pragma omp parallel for schedule(static) if (edgeCount >= kParallelTwinEdges)
    for (int64_t ei = 0; ei < static_cast<int64_t>(edgeCount); ++ei) {
        const size_t e = static_cast<size_t>(ei);
        const uint32_t begin = edgeHalfEdgeOffsets[e];
        const uint32_t count = edgeHalfEdgeOffsets[e + 1] - begin;
        if (count == 2) {
            const uint32_t a = edgeHalfEdges[begin];
            const uint32_t b = edgeHalfEdges[begin + 1];
            HalfEdge& ha = halfEdges[a];
            HalfEdge& hb = halfEdges[b];
            if (halfEdges[hb.next].vertex == ha.vertex && hb.vertex == halfEdges[ha.next].vertex) {
                ha.twin = b;
                hb.twin = a;
            } else {
                edgeFlags[e] = 1;
            }
        } else if (count >= 3) {
            edgeFlags[e] = 1;
        }
    }

    edgeHalfEdgeOffsets = vesk_uv::FreshArray<uint32_t>();
    edgeHalfEdges = vesk_uv::FreshArray<uint32_t>();
    if (!stepDone(0.33)) return false;

    // 9. Welds, wedges and islands.
    RebuildWedgesAndIslands(mesh, splitByUV, uvTolerance, [&](double done) { return stepDone(0.33 + 0.67 * done); });
    return islandCount != 0;
}

bool HalfEdgeMesh::RebuildOver(const HalfEdgeMesh& built, const SharedMesh& mesh, std::span<const uint32_t> polys,
                               bool splitByUV, float uvTolerance, const BuildSteps& steps) {
    if (&built == this || built.faces.size() != mesh.P || built.halfEdges.size() != mesh.L || mesh.P == 0 ||
        built.vertexHalfEdgeOffsets.size() != uint64_t(mesh.V) + 1)
        return Build(mesh, polys, splitByUV, uvTolerance, steps);
    *this = built;
    std::vector<uint8_t> wanted;
    if (!polys.empty()) {
        wanted.assign(mesh.P, 0);
        for (uint32_t p : polys)
            if (p < mesh.P) wanted[p] = 1;
    }
    // As the polygon pass marks them: a polygon that cannot be used keeps
    // every default.
    hasInactiveFaces = false;
    for (size_t i = 0; i < faces.size(); ++i) {
        Face& face = faces[i];
        if (face.firstHalfEdge == kInvalid) continue;
        face.active = wanted.empty() ? 1 : wanted[i];
        hasInactiveFaces = hasInactiveFaces || face.active == 0;
    }
    RebuildWedgesAndIslands(mesh, splitByUV, uvTolerance, steps);
    return islandCount != 0;
}

bool HalfEdgeMesh::WeldsHoldUVs(const SharedMesh& mesh, float uvTolerance) const {
    if (!WeldsCanHoldUVs(*this, mesh)) return false;
    const UVReader uv{mesh.uvs, uvTolerance * uvTolerance};
    std::atomic<bool> holds{true};
    // Every face in the order the faces lie (with none inactive every one is
    // in an island): every island's faces in their lists' order read the
    // same welds 2.3 times as slowly (93 ms against 40 on one thread for
    // 2.9M half-edges).
    const int64_t count = static_cast<int64_t>(faces.size());
#pragma omp parallel if (halfEdges.size() >= kParallelHalfEdges)
    WeldsOfFacesHold(*this, uv, count, [](int64_t k) { return static_cast<uint32_t>(k); }, holds);
    return holds.load();
}

bool HalfEdgeMesh::WeldsHoldUVs(const SharedMesh& mesh, float uvTolerance, std::span<const uint32_t> islands) const {
    if (!WeldsCanHoldUVs(*this, mesh)) return false;
    uint64_t listed = 0;
    for (uint32_t island : islands) {
        if (island >= islandCount) return false;
        listed += GetIslandFaces(island).size();
    }
    const UVReader uv{mesh.uvs, uvTolerance * uvTolerance};
    std::atomic<bool> holds{true};
    // One team over every island's faces, each island's shared out in turn
    // without a wait between them.
#pragma omp parallel if (listed >= kParallelHalfEdges / 4)
    for (uint32_t island : islands) {
        const std::vector<uint32_t>& faceList = GetIslandFaces(island);
        WeldsOfFacesHold(
            *this, uv, static_cast<int64_t>(faceList.size()), [&](int64_t k) { return faceList[size_t(k)]; }, holds);
    }
    return holds.load();
}

void HalfEdgeMesh::RebuildWedgesAndIslands(const SharedMesh& mesh, bool splitByUV, float uvTolerance,
                                           const BuildSteps& steps) {
    const auto stepDone = [&steps](double done) { return !steps || steps(done); };
    // 0. The large islands as they stand: where their welds come out the
    //    same, the flood would list them as they are (a million-face
    //    island's flood is a tenth of a second on one thread).
    //    Their welds are compared below as the new ones are made, in the
    //    half-edges' and faces' own order (the kept faces' welds gathered
    //    in flood order and read again so cost a million-face rebuild 18 ms
    //    on eight threads): each face still holds its island's number, and
    //    a kept island is listed under it.
    std::vector<vesk_uv::KeptIsland> kept = vesk_uv::KeepLargeIslands(*this, false);
    const bool compareWelds = !kept.empty();
    std::vector<uint32_t> keptOf;
    std::vector<uint8_t> weldChanged(kept.size(), 0);
    vesk_uv::FreshArray<uint32_t> oldTwins;
    if (compareWelds) {
        keptOf.assign(islandCount, kInvalid);
        for (size_t k = 0; k < kept.size(); ++k) {
            const uint32_t f = kept[k].faces.empty() ? kInvalid : kept[k].faces.front();
            const uint32_t island = f < faces.size() ? faces[f].island : kInvalid;
            if (island >= keptOf.size()) {
                weldChanged[k] = 1;
            } else if (keptOf[island] != kInvalid) {
                weldChanged[k] = 1;  // two lists of one island: neither is taken
                weldChanged[keptOf[island]] = 1;
            } else {
                keptOf[island] = uint32_t(k);
            }
        }
        oldTwins.resize(halfEdges.size());
    }
    // 1. Start over on the derived data.
    wedges.clear();
    wedgeCorners.clear();
    islandFaces.clear();
    islandWedges.clear();
    islandCount = 0;

    const uint64_t halfEdgeCount = halfEdges.size();
    const uint64_t faceCount = faces.size();
    wedgeCorners.reserve(halfEdgeCount);
    const std::vector<float>& uvs = mesh.uvs;
    // The UVs are read per half-edge (= loop), so they must also cover the
    // half-edges of this structure when it was built from another mesh.
    const bool hasUVs = uvs.size() / 2 >= std::max<uint64_t>(mesh.L, halfEdgeCount);
    const UVReader uv{uvs, uvTolerance * uvTolerance};
    const std::vector<uint8_t>& seams = mesh.seams;

    auto faceActive = [&](uint32_t f) { return f < faceCount && faces[f].active != 0; };
    auto faceValidInactive = [&](uint32_t f) {
        return f < faceCount && faces[f].firstHalfEdge != kInvalid && faces[f].active == 0;
    };
    // An edge id may be welded: not non-manifold, not a seam.
    auto edgeWeldable = [&](uint32_t e) {
        if (e < edgeFlags.size() && edgeFlags[e] != 0) return false;
        if (e < seams.size() && seams[e] != 0) return false;
        return true;
    };
    auto validHalfEdge = [&](uint32_t h) { return h < halfEdgeCount; };

    // 2. Resets, then 3. welded edges, in one team: a weld writes the
    //    uvTwin of a later half-edge, so the resets end at a barrier first.
    //    Each pair is decided once from its lower half-edge; only uvTwin is
    //    written and nobody reads it in this pass. The faces' islands are
    //    unset after the welds, each face's welds compared with those it had
    //    first where it is of a kept island.
    const bool compareUVs = splitByUV && hasUVs;
    const bool parallelHalfEdges = halfEdgeCount >= kParallelWelds;
    const uint32_t vertexCount =
        vertexHalfEdgeOffsets.empty() ? 0u : static_cast<uint32_t>(vertexHalfEdgeOffsets.size() - 1);
    const bool parallelVertices = vertexCount >= kParallelVertices;
    // Where the wedges are numbered side by side (step 4), the numbering
    // also fills the rows the islands' joins and floods read in place of
    // the records (half_edge_islands.h); each half-edge's wedge there is
    // unset here with its record's. One thread floods the islands one by
    // one without them.
    const bool rowsForFloods = parallelVertices && omp_get_max_threads() > 1 && !omp_in_parallel();
    vesk_uv::IslandFloodRows floodRows;
    if (rowsForFloods) floodRows.halfEdgeWedges.resize(halfEdgeCount);
#pragma omp parallel if (parallelHalfEdges || faceCount >= kParallelFaces)
    {
#pragma omp for schedule(static)
        for (int64_t h = 0; h < static_cast<int64_t>(halfEdgeCount); ++h) {
            HalfEdge& he = halfEdges[static_cast<size_t>(h)];
            if (compareWelds) oldTwins[static_cast<size_t>(h)] = he.uvTwin;
            he.wedge = kInvalid;
            he.uvTwin = kInvalid;
            if (rowsForFloods) floodRows.halfEdgeWedges[static_cast<size_t>(h)] = kInvalid;
        }
#pragma omp for schedule(static)
        for (int64_t hi = 0; hi < static_cast<int64_t>(halfEdgeCount); ++hi) {
            const uint32_t h = static_cast<uint32_t>(hi);
            // The twin lies in another face, anywhere in the table, and is
            // written: asked for a few records ahead, its line comes while
            // the records before it are decided (the pass waited on memory).
            if (uint64_t(hi) + kWeldsAhead < halfEdgeCount) {
                const uint32_t ahead = halfEdges[size_t(hi) + kWeldsAhead].twin;
                if (ahead < halfEdgeCount) __builtin_prefetch(&halfEdges[ahead], 1);
            }
            const HalfEdge& a = halfEdges[h];
            if (!faceActive(a.face)) continue;
            const uint32_t t = a.twin;
            if (t == kInvalid || t <= h || !validHalfEdge(t)) continue;
            const HalfEdge& b = halfEdges[t];
            if (!faceActive(b.face)) continue;
            if (!edgeWeldable(a.edge)) continue;
            if (compareUVs) {
                if (!validHalfEdge(a.next) || !validHalfEdge(b.next)) continue;
                if (!uv.Match(h, b.next) || !uv.Match(a.next, t)) continue;
            }
            halfEdges[h].uvTwin = t;
            halfEdges[t].uvTwin = h;
        }
#pragma omp for schedule(static)
        for (int64_t fi = 0; fi < static_cast<int64_t>(faceCount); ++fi) {
            Face& face = faces[static_cast<size_t>(fi)];
            const uint32_t k = compareWelds && face.island < keptOf.size() ? keptOf[face.island] : kInvalid;
            if (k != kInvalid) {
                bool same = face.active != 0;
                for (uint32_t e = 0; e < face.halfEdgeCount && same; ++e) {
                    const uint64_t h = uint64_t(face.firstHalfEdge) + e;
                    same = h < halfEdgeCount && halfEdges[h].uvTwin == oldTwins[h];
                }
                if (!same) std::atomic_ref<uint8_t>(weldChanged[k]).store(1, std::memory_order_relaxed);
            }
            face.island = kInvalid;
        }
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        if (weldChanged[k] || kept[k].faces.empty())
            kept[k] = vesk_uv::KeptIsland{};
        else
            kept[k].weldsHold = true;
    }
    oldTwins = vesk_uv::FreshArray<uint32_t>();

    if (!stepDone(0.1)) return;

    // 4. Wedges, grown per vertex range. A wedge only ever touches
    //    half-edges of its own vertex, so ranges are independent; each range
    //    numbers its wedges locally and the join adds the range's offsets.
    //    A range never holds more corners, or wedges, than its vertices have
    //    half-edges, so every range grows its lists in its own slice of
    //    shared arrays (at its vertices' first row slot): no range allocates.
    //    A wedge's corners lie together in its range's corner list, so the
    //    slices keep only where each wedge's corners start and whether it
    //    meets the border; the records are written once the counts are
    //    known (slices of whole records would spread a few written bytes
    //    over every page of room the size of the half-edges).
    const int ranges = ChunkCount(parallelVertices);
    struct RangeCounts {
        uint32_t wedges = 0;
        uint32_t corners = 0;
    };
    std::vector<RangeCounts> grown(static_cast<size_t>(ranges));
    const size_t rowSlots = vertexCount == 0 ? 0 : vertexHalfEdgeOffsets[vertexCount];
    vesk_uv::FreshArray<uint32_t> rangeStarts;
    vesk_uv::FreshArray<uint8_t> rangeBorder;
    vesk_uv::FreshArray<uint32_t> rangeCorners;
    rangeStarts.resize(rowSlots);
    rangeBorder.resize(rowSlots);
    rangeCorners.resize(rowSlots);
    auto rangeSlot = [&](int r) -> size_t {
        if (vertexCount == 0) return 0;
        return vertexHalfEdgeOffsets[static_cast<uint32_t>(ChunkBegin(vertexCount, ranges, r))];
    };
#pragma omp parallel for schedule(dynamic, 1) if (parallelVertices)
    for (int r = 0; r < ranges; ++r) {
        RangeCounts& count = grown[static_cast<size_t>(r)];
        uint32_t* starts = rangeStarts.data() + rangeSlot(r);
        uint8_t* border = rangeBorder.data() + rangeSlot(r);
        uint32_t* corners = rangeCorners.data() + rangeSlot(r);
        uint32_t cornerCount = 0;
        const uint32_t vBegin = static_cast<uint32_t>(ChunkBegin(vertexCount, ranges, r));
        const uint32_t vEnd = static_cast<uint32_t>(ChunkBegin(vertexCount, ranges, r + 1));
        for (uint32_t v = vBegin; v < vEnd; ++v) {
            // A vertex's corners lie in faces scattered through the tables:
            // the records of a vertex a few ahead are asked for, and the
            // faces of one nearer (its records come by then), so that the
            // growth below finds them at hand.
            if (v + kCornersAhead < vEnd) {
                const uint32_t far = v + kCornersAhead;
                for (uint32_t j = vertexHalfEdgeOffsets[far]; j < vertexHalfEdgeOffsets[far + 1]; ++j)
                    if (vertexHalfEdges[j] < halfEdgeCount) __builtin_prefetch(&halfEdges[vertexHalfEdges[j]], 1);
            }
            if (v + kCornersAhead / 2 < vEnd) {
                const uint32_t near = v + kCornersAhead / 2;
                for (uint32_t j = vertexHalfEdgeOffsets[near]; j < vertexHalfEdgeOffsets[near + 1]; ++j) {
                    const uint32_t c = vertexHalfEdges[j];
                    if (c >= halfEdgeCount) continue;
                    const HalfEdge& ch = halfEdges[c];
                    if (ch.face < faceCount) __builtin_prefetch(&faces[ch.face]);
                    if (ch.prev < halfEdgeCount) __builtin_prefetch(&halfEdges[ch.prev]);
                }
            }
            for (uint32_t j = vertexHalfEdgeOffsets[v]; j < vertexHalfEdgeOffsets[v + 1]; ++j) {
                const uint32_t seed = vertexHalfEdges[j];
                if (!validHalfEdge(seed)) continue;
                HalfEdge& seedHe = halfEdges[seed];
                if (seedHe.vertex != v || seedHe.wedge != kInvalid || !faceActive(seedHe.face)) continue;

                const uint32_t firstCorner = cornerCount;
                // The corner list doubles as the breadth-first queue.
                const uint8_t onBoundary = GrowWedgeFromSeed(halfEdges.data(), halfEdgeCount, v, seed, count.wedges,
                                                             faceActive, corners, cornerCount);
                starts[count.wedges] = firstCorner;
                border[count.wedges] = onBoundary;
                ++count.wedges;
            }
        }
        count.corners = cornerCount;
    }
    if (!stepDone(0.3)) {
        // Stopped with the wedges grown but not numbered: no half-edge
        // keeps a range's own number.
#pragma omp parallel for schedule(static) if (parallelHalfEdges)
        for (int64_t h = 0; h < static_cast<int64_t>(halfEdgeCount); ++h) halfEdges[static_cast<size_t>(h)].wedge = kInvalid;
        return;
    }
    // Wedge i of range r: its vertex and UVs are its seed's (its first
    // corner), its corners run to the next wedge's first.
    auto rangeWedge = [&](int r, uint32_t i, uint32_t cornerOffset) {
        const uint32_t* starts = rangeStarts.data() + rangeSlot(r);
        const uint32_t* corners = rangeCorners.data() + rangeSlot(r);
        const RangeCounts& count = grown[static_cast<size_t>(r)];
        const uint32_t first = starts[i];
        const uint32_t end = i + 1 < count.wedges ? starts[i + 1] : count.corners;
        const uint32_t seed = corners[first];
        Wedge w;
        w.vertex = halfEdges[seed].vertex;
        w.seedHalfEdge = seed;
        if (hasUVs) {
            w.u = uv.U(seed);
            w.v = uv.V(seed);
        }
        w.firstCorner = first + cornerOffset;
        w.cornerCount = end - first;
        w.onBoundary = rangeBorder[rangeSlot(r) + i];
        return w;
    };
    if (ranges == 1) {
        wedges.resize(grown[0].wedges);
        for (uint32_t i = 0; i < grown[0].wedges; ++i) wedges[i] = rangeWedge(0, i, 0);
        wedgeCorners.insert(wedgeCorners.end(), rangeCorners.begin(), rangeCorners.begin() + grown[0].corners);
    } else {
        std::vector<uint32_t> wedgeBase(static_cast<size_t>(ranges) + 1, 0);
        std::vector<uint32_t> cornerBase(static_cast<size_t>(ranges) + 1, 0);
        for (int r = 0; r < ranges; ++r) {
            wedgeBase[r + 1] = wedgeBase[r] + grown[r].wedges;
            cornerBase[r + 1] = cornerBase[r] + grown[r].corners;
        }
        wedges.resize(wedgeBase[ranges]);
        wedgeCorners.resize(cornerBase[ranges]);
        // Each corner's face and each half-edge's wedge come with the
        // corner's record here, each wedge's corners with its own (every
        // corner grown is of an active face).
        if (rowsForFloods) {
            floodRows.cornerFaces.resize(cornerBase[ranges]);
            floodRows.wedgeCorners.resize(wedgeBase[ranges]);
        }
#pragma omp parallel for schedule(dynamic, 1)
        for (int r = 0; r < ranges; ++r) {
            const uint32_t* corners = rangeCorners.data() + rangeSlot(r);
            for (uint32_t i = 0; i < grown[r].wedges; ++i) {
                const Wedge w = rangeWedge(r, i, cornerBase[r]);
                wedges[wedgeBase[r] + i] = w;
                if (rowsForFloods) floodRows.wedgeCorners[wedgeBase[r] + i] = {w.firstCorner, w.cornerCount};
            }
            for (uint32_t i = 0; i < grown[r].corners; ++i) {
                const uint32_t h = corners[i];
                // Corners come in wedge order, their records anywhere.
                if (i + kNumberedAhead < grown[r].corners && corners[i + kNumberedAhead] < halfEdgeCount)
                    __builtin_prefetch(&halfEdges[corners[i + kNumberedAhead]], 1);
                wedgeCorners[cornerBase[r] + i] = h;
                HalfEdge& he = halfEdges[h];
                he.wedge += wedgeBase[r];
                if (rowsForFloods) {
                    floodRows.cornerFaces[cornerBase[r] + i] = he.face;
                    floodRows.halfEdgeWedges[h] = he.wedge;
                }
            }
        }
    }
    grown.clear();
    rangeStarts = vesk_uv::FreshArray<uint32_t>();
    rangeBorder = vesk_uv::FreshArray<uint8_t>();
    rangeCorners = vesk_uv::FreshArray<uint32_t>();

    if (!stepDone(0.4)) return;

    // 5. Wedges that reach an inactive face across an edge that would weld.
    //    UVs are compared whenever the mesh has them. Each wedge writes only
    //    its own flag, so a team goes over them: on one thread the wedges of
    //    a 560k-face piece of a large mesh held the piece's build 70 ms.
    if (hasInactiveFaces) {
        const int64_t wedgeCount = static_cast<int64_t>(wedges.size());
#pragma omp parallel for schedule(static) if (static_cast<uint64_t>(wedgeCount) >= kParallelVertices)
        for (int64_t wi = 0; wi < wedgeCount; ++wi) {
            Wedge& w = wedges[static_cast<size_t>(wi)];
            for (uint32_t i = 0; i < w.cornerCount && !w.weldedToInactive; ++i) {
                const uint32_t t = wedgeCorners[w.firstCorner + i];
                const uint32_t sides[2] = {t, halfEdges[t].prev};
                for (uint32_t s : sides) {
                    if (!validHalfEdge(s)) continue;
                    const HalfEdge& sh = halfEdges[s];
                    const uint32_t tw = sh.twin;
                    if (tw == kInvalid || !validHalfEdge(tw)) continue;
                    const HalfEdge& th = halfEdges[tw];
                    if (!faceValidInactive(th.face) || !edgeWeldable(sh.edge)) continue;
                    if (hasUVs) {
                        if (!validHalfEdge(sh.next) || !validHalfEdge(th.next)) continue;
                        if (!uv.Match(s, th.next) || !uv.Match(sh.next, tw)) continue;
                    }
                    w.weldedToInactive = 1;
                    break;
                }
            }
        }
    }

    if (!stepDone(0.42)) return;

    // 6. Islands: faces through shared wedges, seeded by the active faces in
    //    increasing order.
    std::vector<uint32_t> seeds;
    if (hasInactiveFaces && faceCount >= kParallelFaces) {
        std::vector<std::vector<uint32_t>> chunkSeeds(kChunks);
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
        for (int c = 0; c < static_cast<int>(kChunks); ++c) outOfMemory.Run([&] {
            const uint64_t end = ChunkBegin(faceCount, kChunks, c + 1);
            for (uint64_t f = ChunkBegin(faceCount, kChunks, c); f < end; ++f) {
                if (faces[f].active) chunkSeeds[c].push_back(static_cast<uint32_t>(f));
            }
        });
        outOfMemory.ThrowIfRanOut();
        size_t total = 0;
        for (const auto& s : chunkSeeds) total += s.size();
        seeds.reserve(total);
        for (const auto& s : chunkSeeds) seeds.insert(seeds.end(), s.begin(), s.end());
    } else {
        for (uint64_t f = 0; f < faceCount; ++f) {
            if (faces[f].active) seeds.push_back(static_cast<uint32_t>(f));
        }
    }

    // A no heard inside the floods stops the build once they end, with no
    // islands, as a no at any other step.
    bool stopped = false;
    vesk_uv::FloodHalfEdgeIslands(*this, seeds, &kept, &floodRows, [&](double done) {
        if (!stopped && !stepDone(0.42 + 0.58 * done)) stopped = true;
    });
    if (stopped) {
#pragma omp parallel if (parallelHalfEdges || faceCount >= kParallelFaces)
        {
#pragma omp for schedule(static) nowait
            for (int64_t f = 0; f < static_cast<int64_t>(faceCount); ++f) faces[static_cast<size_t>(f)].island = kInvalid;
#pragma omp for schedule(static) nowait
            for (int64_t w = 0; w < static_cast<int64_t>(wedges.size()); ++w) wedges[static_cast<size_t>(w)].island = kInvalid;
        }
        islandFaces.clear();
        islandWedges.clear();
        islandCount = 0;
    }
}

namespace {
// The one empty list handed out for island indices out of range.
const std::vector<uint32_t>& EmptyIslandList() {
    static const std::vector<uint32_t> s_empty;
    return s_empty;
}
}  // namespace

const std::vector<uint32_t>& HalfEdgeMesh::GetIslandFaces(uint32_t island) const {
    return island < islandFaces.size() ? islandFaces[island] : EmptyIslandList();
}

const std::vector<uint32_t>& HalfEdgeMesh::GetIslandWedges(uint32_t island) const {
    return island < islandWedges.size() ? islandWedges[island] : EmptyIslandList();
}
