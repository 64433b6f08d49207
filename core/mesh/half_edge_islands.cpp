#include "core/mesh/half_edge_islands.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <numeric>

#include "core/mesh/union_find.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kInvalid = HalfEdgeMesh::INVALID_INDEX;
// Below this many active faces one flood costs less than the team.
constexpr size_t kParallelSeeds = 16384;
// Islands of at least this many faces are kept across a rebuild: their
// flood holds one thread for milliseconds to a tenth of a second.
constexpr size_t kKeptIslandFaces = 32768;

bool FaceActive(const HalfEdgeMesh& hem, uint32_t f) { return f < hem.faces.size() && hem.faces[f].active != 0; }

// One island's flood from its seed: faces through their half-edges' wedges,
// wedges through their corners' faces. `mayEnter(face)` and
// `mayEnterWedge(wedge)` only ever refuse what belongs to another island.
template <class MayEnter, class MayEnterWedge>
void FloodIsland(HalfEdgeMesh& hem, uint32_t seed, uint32_t island, std::vector<uint32_t>& faceList,
                 std::vector<uint32_t>& wedgeList, MayEnter&& mayEnter, MayEnterWedge&& mayEnterWedge) {
    const uint64_t halfEdgeCount = hem.halfEdges.size();
    const size_t wedgeCount = hem.wedges.size(), cornerCount = hem.wedgeCorners.size();
    constexpr size_t kAheadFace = 24, kAheadHalfEdges = 16, kAheadWedges = 8, kAheadCorners = 4;
    hem.faces[seed].island = island;
    faceList.push_back(seed);
    for (size_t q = 0; q < faceList.size(); ++q) {
        // The records of faces further on in the queue are asked for ahead,
        // the nearer a face the further along its chain of reads (its
        // record, its half-edges, their wedges, the wedges' corners), as
        // the flood by rows does: one face's reads after another's waited
        // on memory each.
        const size_t queued = faceList.size();
        if (q + kAheadFace < queued) __builtin_prefetch(&hem.faces[faceList[q + kAheadFace]]);
        if (q + kAheadHalfEdges < queued) {
            const HalfEdgeMesh::Face& ahead = hem.faces[faceList[q + kAheadHalfEdges]];
            if (ahead.firstHalfEdge < halfEdgeCount) __builtin_prefetch(&hem.halfEdges[ahead.firstHalfEdge]);
        }
        if (q + kAheadWedges < queued) {
            const HalfEdgeMesh::Face& ahead = hem.faces[faceList[q + kAheadWedges]];
            for (uint32_t k = 0; k < ahead.halfEdgeCount; ++k) {
                const uint64_t h = uint64_t(ahead.firstHalfEdge) + k;
                if (h >= halfEdgeCount) break;
                if (hem.halfEdges[h].wedge < wedgeCount) __builtin_prefetch(&hem.wedges[hem.halfEdges[h].wedge]);
            }
        }
        if (q + kAheadCorners < queued) {
            const HalfEdgeMesh::Face& ahead = hem.faces[faceList[q + kAheadCorners]];
            for (uint32_t k = 0; k < ahead.halfEdgeCount; ++k) {
                const uint64_t h = uint64_t(ahead.firstHalfEdge) + k;
                if (h >= halfEdgeCount) break;
                const uint32_t w = hem.halfEdges[h].wedge;
                if (w >= wedgeCount) continue;
                const HalfEdgeMesh::Wedge& wedge = hem.wedges[w];
                if (wedge.island != kInvalid) continue;
                for (uint32_t i = 0; i < wedge.cornerCount && uint64_t(wedge.firstCorner) + i < cornerCount; ++i) {
                    const uint32_t c = hem.wedgeCorners[wedge.firstCorner + i];
                    if (c < halfEdgeCount) __builtin_prefetch(&hem.halfEdges[c]);
                }
            }
        }
        const HalfEdgeMesh::Face& face = hem.faces[faceList[q]];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t h = face.firstHalfEdge + k;
            if (h >= halfEdgeCount) break;
            const uint32_t w = hem.halfEdges[h].wedge;
            if (w == kInvalid || !mayEnterWedge(w) || hem.wedges[w].island != kInvalid) continue;
            hem.wedges[w].island = island;
            wedgeList.push_back(w);
            const HalfEdgeMesh::Wedge& wedge = hem.wedges[w];
            for (uint32_t i = 0; i < wedge.cornerCount; ++i) {
                const uint32_t g = hem.halfEdges[hem.wedgeCorners[wedge.firstCorner + i]].face;
                if (FaceActive(hem, g) && mayEnter(g) && hem.faces[g].island == kInvalid) {
                    hem.faces[g].island = island;
                    faceList.push_back(g);
                }
            }
        }
    }
}

// FloodIsland over the rows of `rows` (IslandFloodRows): each half-edge's
// wedge, each wedge's corners and each corner's face (kInvalid where
// inactive) are read there, the faces reached are marked in `reached` and
// the wedges entered in `entered` instead of their records: a face costs a
// few reads of small arrays where the flood reads each of its half-edges',
// wedges' and corners' records (about forty lines of cache a face), so the
// largest island, flooded on one thread, holds the team for less of the
// floods' time. Every active corner of a wedge it enters is of the wedge's
// set (the joins made it so), so only the wedges are asked. The lists come
// out as FloodIsland's; the faces' and wedges' islands are left to the
// caller.
// `tick(n)` hears every so many faces taken, n of them since the last.
template <class MayEnterWedge, class Tick>
void FloodIslandByRows(const HalfEdgeMesh& hem, uint32_t seed, const IslandFloodRows& rows, uint8_t* reached,
                       uint8_t* entered, std::vector<uint32_t>& faceList, std::vector<uint32_t>& wedgeList,
                       MayEnterWedge&& mayEnterWedge, Tick&& tick) {
    constexpr size_t kTickFaces = size_t(1) << 16;
    constexpr size_t kAheadFace = 24, kAheadHalfEdges = 16, kAheadWedges = 8, kAheadCorners = 4;
    const uint64_t halfEdgeCount = rows.halfEdgeWedges.size();
    const uint32_t* wedgeOf = rows.halfEdgeWedges.data();
    const IslandFloodRows::CornerSpan* span = rows.wedgeCorners.data();
    const uint32_t* cornerFace = rows.cornerFaces.data();
    const size_t wedgeCount = rows.wedgeCorners.size();
    reached[seed] = 1;
    faceList.push_back(seed);
    for (size_t q = 0; q < faceList.size(); ++q) {
        if (q % kTickFaces == kTickFaces - 1) tick(kTickFaces);
        // The queue runs well ahead of the face taken: the rows of faces
        // further on are fetched ahead, the nearer a face the further along
        // the reads it makes (its record, its half-edges' wedges, their
        // corner spans, the faces of the wedges' corners), so that the flood
        // waits on memory for a few faces at once instead of one read after
        // another.
        const size_t queued = faceList.size();
        if (q + kAheadFace < queued) __builtin_prefetch(&hem.faces[faceList[q + kAheadFace]]);
        if (q + kAheadHalfEdges < queued) {
            const HalfEdgeMesh::Face& ahead = hem.faces[faceList[q + kAheadHalfEdges]];
            if (ahead.firstHalfEdge < halfEdgeCount) __builtin_prefetch(wedgeOf + ahead.firstHalfEdge);
        }
        if (q + kAheadWedges < queued) {
            const HalfEdgeMesh::Face& ahead = hem.faces[faceList[q + kAheadWedges]];
            for (uint32_t k = 0; k < ahead.halfEdgeCount; ++k) {
                const uint32_t h = ahead.firstHalfEdge + k;
                if (h >= halfEdgeCount) break;
                const uint32_t w = wedgeOf[h];
                if (w < wedgeCount) {
                    __builtin_prefetch(span + w);
                    __builtin_prefetch(entered + w);
                }
            }
        }
        if (q + kAheadCorners < queued) {
            const HalfEdgeMesh::Face& ahead = hem.faces[faceList[q + kAheadCorners]];
            for (uint32_t k = 0; k < ahead.halfEdgeCount; ++k) {
                const uint32_t h = ahead.firstHalfEdge + k;
                if (h >= halfEdgeCount) break;
                const uint32_t w = wedgeOf[h];
                if (w < wedgeCount) __builtin_prefetch(cornerFace + span[w].first);
            }
        }
        const HalfEdgeMesh::Face& face = hem.faces[faceList[q]];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t h = face.firstHalfEdge + k;
            if (h >= halfEdgeCount) break;
            const uint32_t w = wedgeOf[h];
            if (w == kInvalid || !mayEnterWedge(w) || entered[w]) continue;
            entered[w] = 1;
            wedgeList.push_back(w);
            const uint32_t* corner = cornerFace + span[w].first;
            for (uint32_t i = 0; i < span[w].count; ++i) {
                const uint32_t g = corner[i];
                if (g != kInvalid && !reached[g]) {
                    reached[g] = 1;
                    faceList.push_back(g);
                }
            }
        }
    }
}

// Where each face of `faces` starts in a list of the faces' welds in their
// half-edges' order, and the list's length as the last entry: counted and
// written in fixed chunks side by side (on one thread the prefix over a
// million-face island cost milliseconds, twice a rebuild).
std::vector<uint32_t> WeldStarts(const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces) {
    constexpr size_t kChunk = 65536;
    const size_t n = faces.size(), chunks = (n + kChunk - 1) / kChunk;
    const auto count = [&](uint32_t f) { return f < hem.faces.size() ? hem.faces[f].halfEdgeCount : 0u; };
    std::vector<uint32_t> at(n + 1, 0);
    std::vector<uint32_t> sums(chunks, 0);
#pragma omp parallel if (chunks > 1 && !omp_in_parallel())
    {
#pragma omp for schedule(static)
        for (int64_t k = 0; k < int64_t(chunks); ++k) {
            uint32_t sum = 0;
            for (size_t q = size_t(k) * kChunk; q < std::min(n, size_t(k + 1) * kChunk); ++q) sum += count(faces[q]);
            sums[size_t(k)] = sum;
        }
#pragma omp single
        {
            uint32_t sum = 0;
            for (uint32_t& c : sums) {
                const uint32_t here = c;
                c = sum;
                sum += here;
            }
        }
#pragma omp for schedule(static)
        for (int64_t k = 0; k < int64_t(chunks); ++k) {
            uint32_t sum = sums[size_t(k)];
            for (size_t q = size_t(k) * kChunk; q < std::min(n, size_t(k + 1) * kChunk); ++q) {
                sum += count(faces[q]);
                at[q + 1] = sum;
            }
        }
    }
    return at;
}

void FloodOneByOne(HalfEdgeMesh& hem, const std::vector<uint32_t>& seeds) {
    size_t facesLeft = seeds.size();
    size_t wedgesLeft = hem.wedges.size();
    std::vector<uint32_t> faceList;
    std::vector<uint32_t> wedgeList;
    faceList.reserve(facesLeft);
    wedgeList.reserve(wedgesLeft);
    // Lists that use less than half of their room are stored as exact-size
    // copies; fuller ones are moved and the scratch list reserved afresh.
    auto store = [](std::vector<uint32_t>& scratch, size_t left, std::vector<std::vector<uint32_t>>& dst) {
        if (scratch.size() * 2 < scratch.capacity()) {
            dst.emplace_back(scratch.begin(), scratch.end());
            scratch.clear();
        } else {
            dst.push_back(std::move(scratch));
            scratch = std::vector<uint32_t>();
            scratch.reserve(left);
        }
    };
    const auto any = [](uint32_t) { return true; };
    for (uint32_t seed : seeds) {
        if (hem.faces[seed].island != kInvalid) continue;
        faceList.clear();
        wedgeList.clear();
        FloodIsland(hem, seed, hem.islandCount++, faceList, wedgeList, any, any);
        facesLeft -= std::min(facesLeft, faceList.size());
        wedgesLeft -= std::min(wedgesLeft, wedgeList.size());
        store(faceList, facesLeft, hem.islandFaces);
        store(wedgeList, wedgesLeft, hem.islandWedges);
    }
}

// Island `i` (root `root`) as `kept` lists it: its faces in their order,
// its wedges where its seed corners lie now. False, with nothing of it set,
// where a face or a wedge is not of its set or already taken (listed
// twice). Checked and set on the team: on one thread a kept island of a
// fifth of a million-triangle mesh held a rebuild's floods for tens of
// milliseconds.
bool TakeKeptIsland(HalfEdgeMesh& hem, const KeptIsland& kept, uint32_t i, uint32_t root,
                    const FreshArray<uint32_t>& parent, const FreshArray<uint32_t>& wedgeRoot,
                    std::vector<uint32_t>& faceList, std::vector<uint32_t>& wedgeList) {
    const int64_t F = int64_t(kept.faces.size()), W = int64_t(kept.wedgeSeeds.size());
    const size_t faceTotal = hem.faces.size(), wedgeTotal = hem.wedges.size();
    std::atomic<bool> sound{true};
    // A mark is set only where it was unset: the second of two listings of
    // one face or wedge fails.
    const auto take = [&](uint32_t& island) {
        uint32_t unset = kInvalid;
        return std::atomic_ref<uint32_t>(island).compare_exchange_strong(unset, i, std::memory_order_relaxed);
    };
    wedgeList.assign(size_t(W), kInvalid);
    std::vector<uint8_t> tookFace(size_t(F), 0);
#pragma omp parallel if (F + W >= int64_t(kParallelSeeds))
    {
#pragma omp for schedule(static) nowait
        for (int64_t q = 0; q < F; ++q) {
            const uint32_t f = kept.faces[size_t(q)];
            if (f < faceTotal && parent[f] == root && take(hem.faces[f].island))
                tookFace[size_t(q)] = 1;
            else
                sound.store(false, std::memory_order_relaxed);
        }
#pragma omp for schedule(static)
        for (int64_t q = 0; q < W; ++q) {
            const uint32_t h = kept.wedgeSeeds[size_t(q)];
            const uint32_t w = h < hem.halfEdges.size() ? hem.halfEdges[h].wedge : kInvalid;
            if (w < wedgeTotal && wedgeRoot[w] == root && take(hem.wedges[w].island))
                wedgeList[size_t(q)] = w;
            else
                sound.store(false, std::memory_order_relaxed);
        }
        if (!sound.load()) {
            // Nothing of it stays set: the island is flooded instead.
#pragma omp for schedule(static) nowait
            for (int64_t q = 0; q < F; ++q)
                if (tookFace[size_t(q)]) hem.faces[kept.faces[size_t(q)]].island = kInvalid;
#pragma omp for schedule(static)
            for (int64_t q = 0; q < W; ++q)
                if (wedgeList[size_t(q)] != kInvalid) hem.wedges[wedgeList[size_t(q)]].island = kInvalid;
        }
    }
    if (sound.load()) {
        faceList = kept.faces;
        return true;
    }
    wedgeList.clear();
    return false;
}

// The islands found first as sets of faces that share a wedge, then flooded
// side by side, each from its lowest face, so that every list comes out as
// the one-by-one flood writes it. False, with nothing kept, when the sets and
// the floods disagree (a structure whose corners and faces do not match).
bool FloodSideBySide(HalfEdgeMesh& hem, const std::vector<uint32_t>& seeds, std::vector<KeptIsland>* kept,
                     IslandFloodRows* given, const std::function<void(double)>& steps) {
    const auto report = [&](double done) {
        if (steps) steps(done);
    };
    const int64_t faceCount = int64_t(hem.faces.size());
    const int64_t wedgeCount = int64_t(hem.wedges.size());
    FreshArray<uint32_t> parent, wedgeRoot;
    parent.resize(size_t(faceCount));
    wedgeRoot.resize(size_t(wedgeCount));
    // A kept island whose welds all hold is a set as it stands: every weld
    // of its faces stays inside it, so its wedges hold only its corners.
    // Its faces hang under its lowest face (the first of its flood) and its
    // wedges are its own without a join (three quarters of a 3.8M-face
    // mesh's joins after a cut, where only the cut islands changed). A
    // wedge found to reach out of such a set, or into one, sends the whole
    // pass back to the joins of every wedge.
    FreshArray<uint8_t> held, heldWedge;
    bool anyHeld = false;
    if (kept)
        for (const KeptIsland& k : *kept) anyHeld = anyHeld || !k.faces.empty();
    if (anyHeld) {
        held.resize(size_t(faceCount));
        heldWedge.resize(size_t(wedgeCount));
    }
    // Each corner's face (kInvalid where inactive), each half-edge's wedge
    // and each wedge's corners, for the joins and the floods below: the
    // caller's, or read once on the team.
    const int64_t corners = int64_t(hem.wedgeCorners.size());
    const int64_t halfEdgeCount = int64_t(hem.halfEdges.size());
    IslandFloodRows rows;
    if (given != nullptr) std::swap(rows, *given);
    const bool haveFaces = rows.cornerFaces.size() == size_t(corners);
    const bool haveWedges = rows.halfEdgeWedges.size() == size_t(halfEdgeCount);
    const bool haveSpans = rows.wedgeCorners.size() == size_t(wedgeCount);
    if (!haveFaces) rows.cornerFaces.resize(size_t(corners));
    if (!haveWedges) rows.halfEdgeWedges.resize(size_t(halfEdgeCount));
    if (!haveSpans) rows.wedgeCorners.resize(size_t(wedgeCount));
    const uint32_t* cornerFace = rows.cornerFaces.data();
    const IslandFloodRows::CornerSpan* span = rows.wedgeCorners.data();
    FreshArray<uint8_t> reached, entered;
    reached.resize(size_t(faceCount));
    entered.resize(size_t(wedgeCount));
#pragma omp parallel
    {
#pragma omp for schedule(static) nowait
        for (int64_t f = 0; f < faceCount; ++f) reached[size_t(f)] = 0;
#pragma omp for schedule(static) nowait
        for (int64_t w = 0; w < wedgeCount; ++w) entered[size_t(w)] = 0;
#pragma omp for schedule(static) nowait
        for (int64_t h = 0; h < (haveWedges ? 0 : halfEdgeCount); ++h)
            rows.halfEdgeWedges[size_t(h)] = hem.halfEdges[size_t(h)].wedge;
#pragma omp for schedule(static) nowait
        for (int64_t w = 0; w < (haveSpans ? 0 : wedgeCount); ++w)
            rows.wedgeCorners[size_t(w)] = {hem.wedges[size_t(w)].firstCorner, hem.wedges[size_t(w)].cornerCount};
#pragma omp for schedule(static)
        for (int64_t c = 0; c < (haveFaces ? 0 : corners); ++c) {
            const uint32_t h = hem.wedgeCorners[size_t(c)];
            const uint32_t g = h < hem.halfEdges.size() ? hem.halfEdges[h].face : kInvalid;
            rows.cornerFaces[size_t(c)] = FaceActive(hem, g) ? g : kInvalid;
        }
    }
    report(haveFaces ? 0.08 : 0.15);
    std::atomic<bool> apart{true};
    const auto joinAll = [&](bool withHeld) {
#pragma omp parallel
        {
#pragma omp for schedule(static)
            for (int64_t f = 0; f < faceCount; ++f) {
                parent[size_t(f)] = uint32_t(f);
                if (withHeld) held[size_t(f)] = 0;
            }
            if (withHeld) {
#pragma omp for schedule(static)
                for (int64_t w = 0; w < wedgeCount; ++w) heldWedge[size_t(w)] = 0;
                for (const KeptIsland& k : *kept) {
                    if (k.faces.empty()) continue;
                    const uint32_t root = k.faces.front();
#pragma omp for schedule(static) nowait
                    for (int64_t q = 0; q < int64_t(k.faces.size()); ++q) {
                        const uint32_t f = k.faces[size_t(q)];
                        if (f >= uint32_t(faceCount) || f < root) {
                            apart.store(false, std::memory_order_relaxed);
                            continue;
                        }
                        parent[f] = root;
                        held[f] = 1;
                    }
#pragma omp for schedule(static)
                    for (int64_t q = 0; q < int64_t(k.wedgeSeeds.size()); ++q) {
                        const uint32_t h = k.wedgeSeeds[size_t(q)];
                        const uint32_t w = h < hem.halfEdges.size() ? hem.halfEdges[h].wedge : kInvalid;
                        if (w < uint32_t(wedgeCount))
                            heldWedge[w] = 1;
                        else
                            apart.store(false, std::memory_order_relaxed);
                    }
                }
            }
#pragma omp for schedule(static)
            for (int64_t w = 0; w < wedgeCount; ++w) {
                const IslandFloodRows::CornerSpan wedge = span[w];
                uint32_t first = kInvalid;
                if (withHeld && heldWedge[size_t(w)]) {
                    // Its corners' faces all of one held set, never joined: the
                    // set's root is read as it was hung.
                    for (uint32_t i = 0; i < wedge.count; ++i) {
                        const uint32_t g = cornerFace[wedge.first + i];
                        if (g == kInvalid) continue;
                        if (!held[g]) {
                            apart.store(false, std::memory_order_relaxed);
                            break;
                        }
                        const uint32_t r = std::atomic_ref<uint32_t>(parent[g]).load(std::memory_order_relaxed);
                        if (first == kInvalid) first = r;
                        else if (r != first) apart.store(false, std::memory_order_relaxed);
                    }
                    wedgeRoot[size_t(w)] = first;
                    continue;
                }
                for (uint32_t i = 0; i < wedge.count; ++i) {
                    const uint32_t g = cornerFace[wedge.first + i];
                    if (g == kInvalid) continue;
                    if (withHeld && held[g]) {
                        apart.store(false, std::memory_order_relaxed);
                        break;
                    }
                    if (first == kInvalid) first = g;
                    else JoinSetsConcurrent(parent.data(), first, g);
                }
                wedgeRoot[size_t(w)] = first;
            }
            // Every face then points at its root, the set's lowest face: joins
            // hang higher roots under lower ones.
#pragma omp for schedule(static)
            for (int64_t f = 0; f < faceCount; ++f) {
                const uint32_t r = FindSetRootConcurrent(parent.data(), uint32_t(f));
                std::atomic_ref<uint32_t>(parent[size_t(f)]).store(r, std::memory_order_relaxed);
            }
#pragma omp for schedule(static)
            for (int64_t w = 0; w < wedgeCount; ++w)
                if (wedgeRoot[size_t(w)] != kInvalid) wedgeRoot[size_t(w)] = parent[wedgeRoot[size_t(w)]];
        }
    };
    joinAll(anyHeld);
    report(0.4);
    if (anyHeld && !apart.load()) {
        joinAll(false);
        report(0.5);
    }
    // A set's root is its lowest face and active (inactive faces join
    // nothing): the roots met in the seeds' order number the islands as the
    // one-by-one flood does.
    std::vector<uint32_t> islandOf(size_t(faceCount), kInvalid);
    std::vector<uint32_t> roots, faceCounts;
    for (uint32_t f : seeds) {
        const uint32_t r = parent[f];
        if (r == f) {
            islandOf[f] = uint32_t(roots.size());
            roots.push_back(f);
            faceCounts.push_back(0);
        }
        if (islandOf[r] == kInvalid) return false;
        ++faceCounts[islandOf[r]];
    }
    report(0.55);
    const uint32_t islands = uint32_t(roots.size());
    std::vector<uint32_t> wedgeCounts(islands, 0);
    for (int64_t w = 0; w < wedgeCount; ++w) {
        const uint32_t r = wedgeRoot[size_t(w)];
        if (r == kInvalid) continue;
        if (islandOf[r] == kInvalid) return false;
        ++wedgeCounts[islandOf[r]];
    }
    hem.islandFaces.resize(islands);
    hem.islandWedges.resize(islands);
    std::vector<uint32_t> order(islands);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return faceCounts[a] > faceCounts[b]; });
    // A kept island whose welds all hold, and whose set is the one found
    // here (its lowest face a root, as many faces and wedges), is its
    // island's lists again.
    std::vector<KeptIsland*> takenBy(islands, nullptr);
    if (kept)
        for (KeptIsland& k : *kept) {
            if (k.faces.empty() || k.faces.front() >= uint32_t(faceCount)) continue;
            const uint32_t r = k.faces.front();
            const uint32_t i = parent[r] == r ? islandOf[r] : kInvalid;
            if (i != kInvalid && faceCounts[i] == k.faces.size() && wedgeCounts[i] == k.wedgeSeeds.size())
                takenBy[i] = &k;
        }
    report(0.6);
    // The kept islands first, each on the team.
    std::vector<uint8_t> taken(islands, 0);
    for (uint32_t i = 0; i < islands; ++i)
        if (takenBy[i])
            taken[i] = TakeKeptIsland(hem, *takenBy[i], i, roots[i], parent, wedgeRoot, hem.islandFaces[i],
                                      hem.islandWedges[i]);
    // The floods' share of the work by faces taken, reported by the calling
    // thread (the team's first), which alone may call the steps: it floods
    // the largest island not taken itself, the rest are shared out as they come (the
    // largest islands are each one thread's chain). Each flood writes only
    // its own island's lists and faces, so who floods which changes
    // nothing. It reports from inside its own flood only: which of the rest
    // it takes depends on when the others wake, and so would the count of
    // reports.
    uint64_t floodFaces = 0;
    for (uint32_t i = 0; i < islands; ++i)
        if (!taken[i]) floodFaces += faceCounts[i];
    report(0.65);
    std::atomic<uint64_t> flooded{0};
    const auto tick = [&](uint64_t n, bool reports) {
        const uint64_t done = flooded.fetch_add(n, std::memory_order_relaxed) + n;
        if (reports && floodFaces > 0) report(0.65 + 0.3 * double(std::min(done, floodFaces)) / double(floodFaces));
    };
    std::atomic<bool> agree{true};
    plyra::platform::TeamAllocationFailure outOfMemory;
    const auto flood = [&](size_t j, bool reports) {
        const uint32_t i = order[j], root = roots[i];
        std::vector<uint32_t>& faceList = hem.islandFaces[i];
        std::vector<uint32_t>& wedgeList = hem.islandWedges[i];
        if (taken[i]) return;
        faceList.reserve(faceCounts[i]);
        wedgeList.reserve(wedgeCounts[i]);
        bool ok = true;
        FloodIslandByRows(
            hem, root, rows, reached.data(), entered.data(), faceList, wedgeList,
            [&](uint32_t w) { return (w < wedgeRoot.size() && wedgeRoot[w] == root) || (ok = false); },
            [&](uint64_t n) { tick(n, reports); });
        if (!ok || faceList.size() != faceCounts[i] || wedgeList.size() != wedgeCounts[i])
            agree.store(false, std::memory_order_relaxed);
    };
    size_t largest = 0;
    while (largest < islands && taken[order[largest]]) ++largest;
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0 && largest < islands) outOfMemory.Run([&] { flood(largest, true); });
#pragma omp for schedule(dynamic, 1)
        for (int64_t j = 0; j < int64_t(islands); ++j)
            if (size_t(j) != largest) outOfMemory.Run([&] { flood(size_t(j), false); });
    }
    outOfMemory.ThrowIfRanOut();
    report(0.95);
    // Every island's faces are its set's, all of them (as many, none of
    // another set): each face and each wedge a flood entered takes its set's
    // island, side by side.
    if (agree.load()) {
#pragma omp parallel
        {
#pragma omp for schedule(static) nowait
            for (int64_t f = 0; f < faceCount; ++f) {
                const uint32_t r = parent[size_t(f)];
                if (reached[size_t(f)] && r < islandOf.size()) hem.faces[size_t(f)].island = islandOf[r];
            }
#pragma omp for schedule(static)
            for (int64_t w = 0; w < wedgeCount; ++w) {
                const uint32_t r = wedgeRoot[size_t(w)];
                if (entered[size_t(w)] && r < islandOf.size()) hem.wedges[size_t(w)].island = islandOf[r];
            }
        }
    }
    if (!agree.load()) {
        for (auto& face : hem.faces) face.island = kInvalid;
        for (auto& wedge : hem.wedges) wedge.island = kInvalid;
        hem.islandFaces.clear();
        hem.islandWedges.clear();
        return false;
    }
    hem.islandCount = islands;
    return true;
}

}  // namespace

std::vector<KeptIsland> KeepLargeIslands(HalfEdgeMesh& hem, bool withWelds) {
    std::vector<KeptIsland> kept;
    const bool team = hem.faces.size() >= kParallelSeeds && omp_get_max_threads() > 1 && !omp_in_parallel();
    if (!team) return kept;
    for (uint32_t i = 0; i < hem.islandCount && i < hem.islandFaces.size() && i < hem.islandWedges.size(); ++i)
        if (hem.islandFaces[i].size() >= kKeptIslandFaces) {
            KeptIsland k;
            k.faces = std::move(hem.islandFaces[i]);
            k.wedgeSeeds.resize(hem.islandWedges[i].size());
            kept.push_back(std::move(k));
            kept.back().wedgeSeeds.swap(hem.islandWedges[i]);
        }
    // Each face's welds in its half-edges' order (a prefix over the faces'
    // half-edge counts), and each wedge's seed corner, on the team.
    const uint64_t halfEdgeCount = hem.halfEdges.size();
    for (KeptIsland& k : kept) {
        const std::vector<uint32_t> at = withWelds ? WeldStarts(hem, k.faces) : std::vector<uint32_t>{0};
        k.welds.resize(at.back());
        std::atomic<bool> sound{true};
#pragma omp parallel
        {
#pragma omp for schedule(static) nowait
            for (int64_t q = 0; q < (withWelds ? int64_t(k.faces.size()) : 0); ++q) {
                const uint32_t f = k.faces[size_t(q)];
                if (f >= hem.faces.size()) continue;
                const HalfEdgeMesh::Face& face = hem.faces[f];
                for (uint32_t e = 0; e < face.halfEdgeCount; ++e) {
                    const uint64_t h = uint64_t(face.firstHalfEdge) + e;
                    k.welds[at[size_t(q)] + e] = h < halfEdgeCount ? hem.halfEdges[h].uvTwin : kInvalid;
                }
            }
#pragma omp for schedule(static)
            for (int64_t w = 0; w < int64_t(k.wedgeSeeds.size()); ++w) {
                const uint32_t id = k.wedgeSeeds[size_t(w)];
                if (id < hem.wedges.size())
                    k.wedgeSeeds[size_t(w)] = hem.wedges[id].seedHalfEdge;
                else
                    sound.store(false, std::memory_order_relaxed);
            }
        }
        if (!sound.load()) k = KeptIsland{};
    }
    return kept;
}

void FloodClosedFaceSet(HalfEdgeMesh& hem, const std::vector<const std::vector<uint32_t>*>& sets, uint32_t lowest,
                        uint32_t mark, std::vector<std::vector<uint32_t>>& faceLists,
                        std::vector<std::vector<uint32_t>>& wedgeLists) {
    const auto any = [](uint32_t) { return true; };
    const auto unreached = [&](uint32_t f) { return FaceActive(hem, f) && hem.faces[f].island == kInvalid; };
    const auto floodFrom = [&](uint32_t seed) {
        faceLists.emplace_back();
        wedgeLists.emplace_back();
        FloodIsland(hem, seed, mark, faceLists.back(), wedgeLists.back(), any, any);
    };
    // The lowest face roots its island. A cut that parts nothing leaves no
    // face unreached, and only the parts cut off are sorted.
    if (unreached(lowest)) floodFrom(lowest);
    std::vector<uint32_t> left;
    for (const std::vector<uint32_t>* set : sets)
        for (uint32_t f : *set)
            if (unreached(f)) left.push_back(f);
    std::sort(left.begin(), left.end());
    for (uint32_t f : left)
        if (unreached(f)) floodFrom(f);
}

void FloodHalfEdgeIslands(HalfEdgeMesh& hem, const std::vector<uint32_t>& seeds, std::vector<KeptIsland>* kept,
                          IslandFloodRows* rows, const std::function<void(double)>& steps) {
    hem.islandCount = 0;
    hem.islandFaces.clear();
    hem.islandWedges.clear();
    const bool team = seeds.size() >= kParallelSeeds && omp_get_max_threads() > 1 && !omp_in_parallel();
    if (kept && team) {
        // A kept island whose welds changed anywhere is flooded anew.
        for (KeptIsland& k : *kept) {
            if (k.weldsHold) continue;
            std::atomic<bool> holds{!k.faces.empty()};
            const std::vector<uint32_t> at = WeldStarts(hem, k.faces);
            if (at.back() != k.welds.size()) holds = false;
#pragma omp parallel for schedule(static) if (holds.load())
            for (int64_t q = 0; q < int64_t(k.faces.size()); ++q) {
                if (!holds.load(std::memory_order_relaxed)) continue;
                const uint32_t f = k.faces[size_t(q)];
                if (f >= hem.faces.size() || !FaceActive(hem, f)) {
                    holds.store(false, std::memory_order_relaxed);
                    continue;
                }
                const HalfEdgeMesh::Face& face = hem.faces[f];
                for (uint32_t e = 0; e < face.halfEdgeCount; ++e) {
                    const uint64_t h = uint64_t(face.firstHalfEdge) + e;
                    if (h >= hem.halfEdges.size() || hem.halfEdges[h].uvTwin != k.welds[at[size_t(q)] + e])
                        holds.store(false, std::memory_order_relaxed);
                }
            }
            if (!holds.load()) k = KeptIsland{};
        }
    }
    if (kept && team && steps) steps(0.05);
    if (team && FloodSideBySide(hem, seeds, kept, rows, steps)) return;
    FloodOneByOne(hem, seeds);
}

}  // namespace vesk_uv
