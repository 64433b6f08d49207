#include <omp.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <vector>

#include "core/mesh/half_edge_islands.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "core/mesh/wedge_growth.h"
#include "core/mesh/wedge_uv.h"
#include "platform/platform_out_of_memory.h"

namespace {

constexpr uint32_t kInvalid = HalfEdgeMesh::INVALID_INDEX;
// A half-edge whose wedge is being grown again; no wedge has this number.
constexpr uint32_t kRegrowing = kInvalid - 1;
constexpr int kChunks = 64;
// Below this many half-edges (or vertices grown again) one thread does the
// passes: a team would cost more than they do.
constexpr uint64_t kParallelHalfEdges = 65536;
constexpr size_t kParallelVertices = 2048;
// Where more vertices than one in this many meet a weld that changed, the
// whole rebuild costs about what the local one does and is taken.
constexpr uint64_t kLocalVertexShare = 8;

inline uint64_t ChunkBegin(uint64_t n, int c) { return n * uint64_t(c) / uint64_t(kChunks); }

// One vertex whose wedges are grown again: its old wedges' numbers
// [oldFirst, oldEnd), where its corners start in wedgeCorners, and where
// its growth's lists lie in the scratch rows (its row's slots).
struct RegrownVertex {
    uint32_t vertex = kInvalid;
    uint32_t oldFirst = 0;
    uint32_t oldEnd = 0;
    uint32_t firstCorner = 0;
    uint32_t wedges = 0;
    uint32_t newFirst = 0;
    uint64_t slot = 0;
};

}  // namespace

bool HalfEdgeMesh::RebuildAfterSeams(const SharedMesh& mesh, const BuildSteps& steps) {
    const auto stepDone = [&steps](double done) { return !steps || steps(done); };
    // Anything the local way cannot vouch for is rebuilt whole; its old
    // islands are let go first, so that the whole rebuild keeps none of the
    // lists this one may have left half renumbered.
    const auto whole = [&] {
        islandFaces.clear();
        islandWedges.clear();
        islandCount = 0;
        RebuildWedgesAndIslands(mesh, false, 0.001f, steps);
        return false;
    };
    const auto dropIslands = [&] {
        for (auto& face : faces) face.island = kInvalid;
        for (auto& wedge : wedges) wedge.island = kInvalid;
        islandFaces.clear();
        islandWedges.clear();
        islandCount = 0;
    };
    const uint64_t L = halfEdges.size(), F = faces.size(), W = wedges.size();
    const uint64_t V = vertexHalfEdgeOffsets.empty() ? 0 : vertexHalfEdgeOffsets.size() - 1;
    // Inactive faces weld by UVs, which move between rebuilds: the whole
    // rebuild decides those.
    if (hasInactiveFaces || islandCount == 0 || islandFaces.size() != islandCount ||
        islandWedges.size() != islandCount || V == 0 || W == 0 || W >= kRegrowing ||
        vertexHalfEdgeOffsets[V] != vertexHalfEdges.size() || wedgeCorners.size() != vertexHalfEdges.size())
        return whole();
    const bool team = L >= kParallelHalfEdges && omp_get_max_threads() > 1 && !omp_in_parallel();
    const std::vector<uint8_t>& seams = mesh.seams;
    const auto weldable = [&](uint32_t e) {
        if (e < edgeFlags.size() && edgeFlags[e] != 0) return false;
        return !(e < seams.size() && seams[e] != 0);
    };
    const auto active = [&](uint32_t f) { return f < F && faces[f].active != 0; };
    std::atomic<bool> sound{true};
    const auto unsound = [&sound] { sound.store(false, std::memory_order_relaxed); };

    // 1. The welds that differ from what the seams now say, each pair from
    //    its lower half-edge, in the half-edges' order: a read of every
    //    record, its edge's flags and (only where a weld may be made) its
    //    twin's face.
    std::vector<std::vector<uint32_t>> turned(kChunks);
#pragma omp parallel for schedule(static) if (team)
    for (int c = 0; c < kChunks; ++c) {
        for (uint64_t h = ChunkBegin(L, c); h < ChunkBegin(L, c + 1); ++h) {
            const HalfEdge& a = halfEdges[h];
            const bool was = a.uvTwin != kInvalid;
            if (!active(a.face)) {
                if (was) unsound();
                continue;
            }
            const uint32_t t = a.twin;
            if (was && a.uvTwin != t) unsound();
            if (t == kInvalid || t >= L || t <= h) continue;
            const bool should = weldable(a.edge) && (was || active(halfEdges[t].face));
            if (should != was) turned[size_t(c)].push_back(uint32_t(h));
        }
    }
    if (!sound.load()) return whole();
    if (!stepDone(0.1)) {
        dropIslands();
        return true;
    }

    // 2. The welds turned, their old islands joined where a weld now
    //    crosses between two, and the vertices at their ends.
    const uint32_t oldIslands = islandCount;
    std::vector<uint32_t> ends;
    std::vector<std::pair<uint32_t, uint32_t>> joins;
    for (const std::vector<uint32_t>& chunk : turned)
        for (uint32_t h : chunk) {
            const uint32_t t = halfEdges[h].twin;
            const bool weld = halfEdges[h].uvTwin == kInvalid;
            halfEdges[h].uvTwin = weld ? t : kInvalid;
            halfEdges[t].uvTwin = weld ? h : kInvalid;
            ends.push_back(halfEdges[h].vertex);
            ends.push_back(halfEdges[t].vertex);
            const uint32_t a = faces[halfEdges[h].face].island, b = faces[halfEdges[t].face].island;
            if (a >= oldIslands || b >= oldIslands) return whole();
            if (weld && a != b) joins.emplace_back(a, b);
        }
    turned.clear();
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    if (!ends.empty() && ends.back() >= V) return whole();
    if (ends.size() * kLocalVertexShare > V) return whole();

    // 3. The wedges of each of those vertices grown again, as the whole
    //    rebuild grows them (seeds in the row's order, corners breadth
    //    first), each vertex in its row's slots of scratch lists: only its
    //    own half-edges are read for their wedge and written. Its old
    //    wedges are one run of numbers (wedges go by vertex), their corners
    //    one run of wedgeCorners as long as its row. The islands of its
    //    faces are marked to be flooded again.
    const size_t T = ends.size();
    std::vector<RegrownVertex> regrown(T);
    uint64_t slots = 0;
    for (size_t i = 0; i < T; ++i) {
        regrown[i].vertex = ends[i];
        regrown[i].slot = slots;
        slots += vertexHalfEdgeOffsets[ends[i] + 1] - vertexHalfEdgeOffsets[ends[i]];
    }
    std::vector<uint32_t> corners(slots), starts(slots);
    std::vector<uint8_t> border(slots);
    std::vector<uint8_t> touched(oldIslands, 0);
#pragma omp parallel for schedule(dynamic, 64) if (team && T >= kParallelVertices)
    for (int64_t i = 0; i < int64_t(T); ++i) {
        RegrownVertex& rv = regrown[size_t(i)];
        const uint32_t v = rv.vertex, r0 = vertexHalfEdgeOffsets[v], r1 = vertexHalfEdgeOffsets[v + 1];
        uint32_t lo = kInvalid, hi = 0;
        for (uint32_t j = r0; j < r1; ++j) {
            const uint32_t h = vertexHalfEdges[j];
            const uint32_t w = h < L ? halfEdges[h].wedge : kInvalid;
            const uint32_t island = h < L && active(halfEdges[h].face) ? faces[halfEdges[h].face].island : kInvalid;
            if (w >= W || island >= oldIslands || halfEdges[h].vertex != v) {
                unsound();
                continue;
            }
            std::atomic_ref<uint8_t>(touched[island]).store(1, std::memory_order_relaxed);
            lo = std::min(lo, w);
            hi = std::max(hi, w + 1);
        }
        if (lo == kInvalid || wedges[lo].vertex != v || wedges[hi - 1].vertex != v ||
            uint64_t(wedges[hi - 1].firstCorner) + wedges[hi - 1].cornerCount !=
                uint64_t(wedges[lo].firstCorner) + (r1 - r0)) {
            unsound();
            continue;
        }
        rv.oldFirst = lo;
        rv.oldEnd = hi;
        rv.firstCorner = wedges[lo].firstCorner;
        for (uint32_t j = r0; j < r1; ++j) halfEdges[vertexHalfEdges[j]].wedge = kInvalid;
        uint32_t* list = corners.data() + rv.slot;
        uint32_t count = 0;
        for (uint32_t j = r0; j < r1; ++j) {
            const uint32_t seed = vertexHalfEdges[j];
            if (halfEdges[seed].wedge != kInvalid) continue;
            const uint32_t first = count;
            const uint8_t onBoundary =
                GrowWedgeFromSeed(halfEdges.data(), L, v, seed, kRegrowing, active, list, count);
            starts[rv.slot + rv.wedges] = first;
            border[rv.slot + rv.wedges] = onBoundary;
            ++rv.wedges;
        }
        if (count != r1 - r0) unsound();
    }
    if (!sound.load()) return whole();

    // 4. The new numbers: every wedge after a vertex grown again moves by
    //    what the vertices before it gained or lost, a step that is looked
    //    up by its old number among the grown runs' ends.
    std::vector<uint32_t> runEnds(T);
    std::vector<int64_t> shiftAfter(T);
    int64_t shift = 0;
    for (size_t i = 0; i < T; ++i) {
        if (i > 0 && regrown[i].oldFirst < regrown[i - 1].oldEnd) return whole();
        regrown[i].newFirst = uint32_t(int64_t(regrown[i].oldFirst) + shift);
        shift += int64_t(regrown[i].wedges) - int64_t(regrown[i].oldEnd - regrown[i].oldFirst);
        shiftAfter[i] = shift;
        runEnds[i] = regrown[i].oldEnd;
    }
    const uint64_t newW = uint64_t(int64_t(W) + shift);
    if (newW >= kRegrowing) return whole();
    // The first old number that moves: the wedges before it keep theirs.
    uint32_t movesFrom = kInvalid;
    for (size_t i = 0; i < T && movesFrom == kInvalid; ++i)
        if (shiftAfter[i] != 0) movesFrom = runEnds[i];
    const auto newNumber = [&](uint32_t w) {
        if (w < movesFrom) return w;
        const size_t k = size_t(std::upper_bound(runEnds.begin(), runEnds.end(), w) - runEnds.begin());
        return k == 0 ? w : uint32_t(int64_t(w) + shiftAfter[k - 1]);
    };

    // 5. The wedges again: those of other vertices copied to their new
    //    numbers with their seeds' UVs as they are now (and no island where
    //    theirs is flooded again), the grown ones written; the grown
    //    vertices' corners in their runs of wedgeCorners.
    const std::vector<float>& uvs = mesh.uvs;
    const bool hasUVs = uvs.size() / 2 >= std::max<uint64_t>(mesh.L, L);
    const auto seedUV = [&](Wedge& w) {
        if (!hasUVs) return;
        w.u = vesk_uv::SanitizedUV(uvs[2 * size_t(w.seedHalfEdge)]);
        w.v = vesk_uv::SanitizedUV(uvs[2 * size_t(w.seedHalfEdge) + 1]);
    };
    // Where no number moves the wedges are written where they lie.
    const bool inPlace = movesFrom == kInvalid && newW == W;
    vesk_uv::FreshArray<Wedge> fresh;
    if (!inPlace) fresh.resize(newW);
    Wedge* target = inPlace ? wedges.data() : fresh.data();
    std::atomic<uint64_t> unsetWedges{0};
#pragma omp parallel if (team)
    {
#pragma omp for schedule(static) nowait
        for (int c = 0; c < kChunks; ++c) {
            const uint64_t begin = ChunkBegin(W, c), end = ChunkBegin(W, c + 1);
            size_t k = size_t(std::upper_bound(runEnds.begin(), runEnds.end(), uint32_t(begin)) - runEnds.begin());
            uint64_t unset = 0;
            for (uint64_t w = begin; w < end; ++w) {
                while (k < T && w >= runEnds[k]) ++k;
                if (k < T && w >= regrown[k].oldFirst) continue;
                Wedge out = wedges[w];
                seedUV(out);
                if (out.island >= oldIslands || touched[out.island]) {
                    out.island = kInvalid;
                    ++unset;
                }
                target[size_t(int64_t(w) + (k == 0 ? 0 : shiftAfter[k - 1]))] = out;
            }
            unsetWedges.fetch_add(unset, std::memory_order_relaxed);
        }
#pragma omp for schedule(dynamic, 64)
        for (int64_t i = 0; i < int64_t(T); ++i) {
            const RegrownVertex& rv = regrown[size_t(i)];
            const uint32_t rowCount = vertexHalfEdgeOffsets[rv.vertex + 1] - vertexHalfEdgeOffsets[rv.vertex];
            for (uint32_t j = 0; j < rv.wedges; ++j) {
                const uint32_t first = starts[rv.slot + j];
                const uint32_t end = j + 1 < rv.wedges ? starts[rv.slot + j + 1] : rowCount;
                Wedge w;
                w.seedHalfEdge = corners[rv.slot + first];
                w.vertex = halfEdges[w.seedHalfEdge].vertex;
                seedUV(w);
                w.firstCorner = rv.firstCorner + first;
                w.cornerCount = end - first;
                w.onBoundary = border[rv.slot + j];
                target[rv.newFirst + j] = w;
            }
            std::copy(corners.begin() + int64_t(rv.slot), corners.begin() + int64_t(rv.slot + rowCount),
                      wedgeCorners.begin() + rv.firstCorner);
        }
    }
    if (!inPlace) wedges = std::move(fresh);

    // 6. Each half-edge's wedge by its new number (a read of every record,
    //    a write only where the number moves), then the grown corners'.
    if (movesFrom != kInvalid) {
#pragma omp parallel for schedule(static) if (team)
        for (int64_t h = 0; h < int64_t(L); ++h) {
            const uint32_t w = halfEdges[size_t(h)].wedge;
            if (w == kInvalid || w == kRegrowing || w < movesFrom) continue;
            halfEdges[size_t(h)].wedge = newNumber(w);
        }
    }
#pragma omp parallel for schedule(dynamic, 64) if (team && T >= kParallelVertices)
    for (int64_t i = 0; i < int64_t(T); ++i) {
        const RegrownVertex& rv = regrown[size_t(i)];
        for (uint32_t j = 0; j < rv.wedges; ++j) {
            const Wedge& w = wedges[rv.newFirst + j];
            for (uint32_t q = 0; q < w.cornerCount; ++q) halfEdges[wedgeCorners[w.firstCorner + q]].wedge = rv.newFirst + j;
        }
    }
    uint64_t grownWedges = 0;
    for (const RegrownVertex& rv : regrown) grownWedges += rv.wedges;

    // 7. The marked islands flooded again. Old islands a new weld joins
    //    flood as one set; each set's faces lose their island first, and
    //    no join leaves a set (a wedge changed only at a grown vertex, and
    //    every face there is of a marked island), so the sets flood side
    //    by side, the largest first.
    std::vector<uint32_t> setOf(oldIslands, kInvalid);
    {
        std::vector<uint32_t> parent(oldIslands);
        std::iota(parent.begin(), parent.end(), 0u);
        const auto find = [&](uint32_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        for (const auto& [a, b] : joins) {
            const uint32_t ra = find(a), rb = find(b);
            if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
        }
        for (uint32_t i = 0; i < oldIslands; ++i)
            if (touched[i]) setOf[i] = find(i);
    }
    struct FloodSet {
        std::vector<const std::vector<uint32_t>*> lists;
        uint32_t lowest = kInvalid;
        uint64_t faceCount = 0;
        std::vector<std::vector<uint32_t>> faceLists, wedgeLists;
    };
    std::vector<FloodSet> sets;
    std::vector<uint32_t> setIndex(oldIslands, kInvalid);
    uint64_t reflooded = 0;
    for (uint32_t i = 0; i < oldIslands; ++i) {
        if (setOf[i] == kInvalid) continue;
        if (islandFaces[i].empty()) return whole();
        uint32_t& s = setIndex[setOf[i]];
        if (s == kInvalid) {
            s = uint32_t(sets.size());
            sets.emplace_back();
        }
        FloodSet& set = sets[s];
        set.lists.push_back(&islandFaces[i]);
        set.lowest = std::min(set.lowest, islandFaces[i].front());
        set.faceCount += islandFaces[i].size();
        reflooded += islandFaces[i].size();
    }
    // The marked islands' faces unset, through their lists.
#pragma omp parallel if (team && reflooded >= kParallelHalfEdges / 4)
    for (const FloodSet& set : sets)
        for (const std::vector<uint32_t>* list : set.lists) {
#pragma omp for schedule(static) nowait
            for (int64_t q = 0; q < int64_t(list->size()); ++q) {
                const uint32_t f = (*list)[size_t(q)];
                if (f < F) faces[f].island = kInvalid;
            }
        }
    std::vector<uint32_t> order(sets.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return sets[a].faceCount > sets[b].faceCount; });
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (team && sets.size() > 1)
    for (int64_t j = 0; j < int64_t(order.size()); ++j) outOfMemory.Run([&] {
        FloodSet& set = sets[order[size_t(j)]];
        vesk_uv::FloodClosedFaceSet(*this, set.lists, set.lowest, oldIslands, set.faceLists, set.wedgeLists);
    });
    outOfMemory.ThrowIfRanOut();
    uint64_t floodedFaces = 0, floodedWedges = 0;
    for (const FloodSet& set : sets) {
        for (const auto& list : set.faceLists) floodedFaces += list.size();
        for (const auto& list : set.wedgeLists) floodedWedges += list.size();
    }
    // Every face of the marked islands and every wedge left without an
    // island is found again, none of another island's.
    if (floodedFaces != reflooded || floodedWedges != unsetWedges.load() + grownWedges) return whole();
    if (!stepDone(0.8)) {
        dropIslands();
        return true;
    }

    // 8. The islands numbered by their lowest faces: the old ones left as
    //    they were keep their order, the new ones go in among them. Faces
    //    and wedges of the old ones take their new numbers in one pass
    //    each, the new ones' through their lists.
    struct NewIsland {
        uint32_t lowest;
        std::vector<uint32_t>* faceList;
        std::vector<uint32_t>* wedgeList;
    };
    std::vector<NewIsland> fresher;
    for (FloodSet& set : sets)
        for (size_t k = 0; k < set.faceLists.size(); ++k)
            fresher.push_back({set.faceLists[k].front(), &set.faceLists[k], &set.wedgeLists[k]});
    std::sort(fresher.begin(), fresher.end(),
              [](const NewIsland& a, const NewIsland& b) { return a.lowest < b.lowest; });
    std::vector<uint32_t> numberOf(oldIslands, kInvalid);
    std::vector<std::vector<uint32_t>> faceLists, wedgeLists;
    std::vector<uint32_t> oldOf;  // per new number: the old island, or kInvalid
    std::vector<uint32_t> freshOf;
    faceLists.reserve(oldIslands + fresher.size());
    wedgeLists.reserve(oldIslands + fresher.size());
    {
        size_t k = 0;
        for (uint32_t i = 0; i <= oldIslands; ++i) {
            if (i < oldIslands && touched[i]) continue;
            if (i < oldIslands && islandFaces[i].empty()) return whole();
            const uint32_t lowest = i < oldIslands ? islandFaces[i].front() : kInvalid;
            while (k < fresher.size() && fresher[k].lowest < lowest) {
                oldOf.push_back(kInvalid);
                freshOf.push_back(uint32_t(k));
                faceLists.push_back(std::move(*fresher[k].faceList));
                wedgeLists.push_back(std::move(*fresher[k].wedgeList));
                ++k;
            }
            if (i == oldIslands) break;
            numberOf[i] = uint32_t(faceLists.size());
            oldOf.push_back(i);
            freshOf.push_back(kInvalid);
            faceLists.push_back(std::move(islandFaces[i]));
            wedgeLists.push_back(std::move(islandWedges[i]));
        }
    }
    const uint32_t islands = uint32_t(faceLists.size());
    bool renumbered = false;
    for (uint32_t i = 0; i < oldIslands; ++i) renumbered = renumbered || (numberOf[i] != kInvalid && numberOf[i] != i);
    const auto renumber = [&](uint32_t island) { return island < oldIslands ? numberOf[island] : island; };
#pragma omp parallel if (team)
    {
        if (renumbered) {
#pragma omp for schedule(static) nowait
            for (int64_t f = 0; f < int64_t(F); ++f) {
                uint32_t& island = faces[size_t(f)].island;
                if (island < oldIslands) island = renumber(island);
            }
#pragma omp for schedule(static) nowait
            for (int64_t w = 0; w < int64_t(newW); ++w) {
                uint32_t& island = wedges[size_t(w)].island;
                if (island < oldIslands) island = renumber(island);
            }
        }
        // The old islands' wedge lists by the wedges' new numbers.
        if (movesFrom != kInvalid)
            for (uint32_t n = 0; n < islands; ++n) {
                if (oldOf[n] == kInvalid) continue;
                std::vector<uint32_t>& list = wedgeLists[n];
#pragma omp for schedule(static) nowait
                for (int64_t q = 0; q < int64_t(list.size()); ++q) list[size_t(q)] = newNumber(list[size_t(q)]);
            }
#pragma omp barrier
        // The new islands' faces and wedges by their lists, after the
        // passes above (which leave numbers past the old ones alone).
        for (uint32_t n = 0; n < islands; ++n) {
            if (freshOf[n] == kInvalid) continue;
            const std::vector<uint32_t>& fl = faceLists[n];
            const std::vector<uint32_t>& wl = wedgeLists[n];
#pragma omp for schedule(static) nowait
            for (int64_t q = 0; q < int64_t(fl.size()); ++q) faces[fl[size_t(q)]].island = n;
#pragma omp for schedule(static) nowait
            for (int64_t q = 0; q < int64_t(wl.size()); ++q) wedges[wl[size_t(q)]].island = n;
        }
    }
    islandFaces = std::move(faceLists);
    islandWedges = std::move(wedgeLists);
    islandCount = islands;
    return true;
}
