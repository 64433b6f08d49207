#include "core/mesh/uv_wedging.h"

#include "core/mesh/fresh_array.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kGroupChunks = 64;
constexpr uint64_t kParallelLoops = 65536;     // corner counting and fill
constexpr uint64_t kParallelVertices = 16384;  // grouping and output

// Join tolerance of the UVs across an edge: looser on meshes that carry
// seams at all. The single-precision constants, widened, are the exact
// thresholds, so a difference of exactly 1e-4f still joins.
constexpr double kToleranceWithoutSeams = static_cast<double>(1e-5f);
constexpr double kToleranceWithSeams = static_cast<double>(1e-4f);

const std::vector<int32_t> kNoInts;

// One covered corner: its loop and the neighbouring loops of its polygon.
struct CornerEntry {
    uint32_t loop;
    uint32_t prev;
    uint32_t next;
};

// One polygon side seen from a vertex's corner.
struct FanEdgeEnd {
    uint32_t neighbour;  // vertex at the other end of the side
    uint32_t corner;     // position of the corner in its vertex's sorted row
    uint32_t loop;       // loop through which the neighbour was reached
};

int64_t ChunkBegin(uint64_t n, uint32_t chunks, uint32_t c) {
    return static_cast<int64_t>(n * c / chunks);
}

}  // namespace

bool BuildCanonicalUVWedging(const SharedMesh& mesh, std::span<const uint32_t> poly_offsets,
                             const uint8_t* poly_mask, CanonicalUVWedgingResult& out,
                             const WedgingProgress& progress, UVWedgingApartPairs* apart) {
    // Shares of the passes, about their times on four million triangles.
    auto going = [&](double done) {
        if (progress.fn == nullptr || progress.fn(progress.context, done)) return true;
        out.loop_wedge.assign(out.loop_wedge.size(), -1);
        out.wedge_vertex.clear();
        out.wedge_count = 0;
        return false;
    };
    const uint32_t V = mesh.V;
    const uint32_t L = mesh.L;
    const uint32_t P = mesh.P;
    const uint32_t E = mesh.E;

    // 1. Reset.
    if (apart != nullptr) *apart = UVWedgingApartPairs{};
    out.loop_wedge.assign(L, -1);
    out.wedge_vertex.clear();
    out.wedge_count = 0;

    // 2. Gates.
    const std::vector<int32_t>& loopVerts = mesh.loop_verts ? *mesh.loop_verts : kNoInts;
    const std::vector<int32_t>& polySizes = mesh.poly_sizes ? *mesh.poly_sizes : kNoInts;
    const std::vector<int32_t>& edgeList = mesh.edges ? *mesh.edges : kNoInts;
    if (P == 0 || V == 0 || L <= 2) return false;
    if (poly_offsets.size() < P || polySizes.size() < P || loopVerts.size() < L) return false;

    auto validVertex = [V](int32_t v) { return v >= 0 && static_cast<uint32_t>(v) < V; };

    // 3. Seam adjacency (row of the smaller vertex lists the larger, sorted)
    //    and the UV tolerance.
    const std::vector<uint8_t>& seams = mesh.seams;
    const uint64_t seamCount = std::min<uint64_t>({E, seams.size(), edgeList.size() / 2});
    bool anySeam = false;
    for (uint64_t e = 0; e < seamCount && !anySeam; ++e) anySeam = seams[e] != 0;
    const double tolerance = anySeam ? kToleranceWithSeams : kToleranceWithoutSeams;
    std::vector<uint32_t> seamOffsets;
    std::vector<uint32_t> seamOthers;
    if (anySeam) {
        seamOffsets.assign(static_cast<size_t>(V) + 1, 0);
        auto seamPair = [&](uint64_t e, uint32_t& lo, uint32_t& hi) {
            if (!seams[e]) return false;
            const int32_t a = edgeList[2 * e];
            const int32_t b = edgeList[2 * e + 1];
            if (!validVertex(a) || !validVertex(b) || a == b) return false;
            lo = static_cast<uint32_t>(std::min(a, b));
            hi = static_cast<uint32_t>(std::max(a, b));
            return true;
        };
        uint32_t lo = 0, hi = 0;
        for (uint64_t e = 0; e < seamCount; ++e) {
            if (seamPair(e, lo, hi)) ++seamOffsets[static_cast<size_t>(lo) + 1];
        }
        for (size_t v = 0; v < V; ++v) seamOffsets[v + 1] += seamOffsets[v];
        seamOthers.resize(seamOffsets[V]);
        std::vector<uint32_t> cursor(seamOffsets.begin(), seamOffsets.end() - 1);
        for (uint64_t e = 0; e < seamCount; ++e) {
            if (seamPair(e, lo, hi)) seamOthers[cursor[lo]++] = hi;
        }
        for (size_t v = 0; v < V; ++v) {
            std::sort(seamOthers.begin() + seamOffsets[v], seamOthers.begin() + seamOffsets[v + 1]);
        }
    }
    auto isSeam = [&](uint32_t a, uint32_t b) {
        if (!anySeam) return false;
        const uint32_t lo = std::min(a, b);
        const uint32_t hi = std::max(a, b);
        return std::binary_search(seamOthers.begin() + seamOffsets[lo], seamOthers.begin() + seamOffsets[lo + 1],
                                  hi);
    };

    // 4. Used polygons: active, three corners or more, and the whole span
    //    inside the loop list. A span running past L is left out entirely,
    //    as the half-edge build does. Ranges are summed in 64 bits.
    auto usedSpan = [&](uint64_t i, uint64_t& first, uint64_t& end) {
        if (poly_mask && !poly_mask[i]) return false;
        const int32_t size = polySizes[i];
        if (size < 3) return false;
        first = poly_offsets[i];
        end = first + static_cast<uint64_t>(size);
        return end <= L;
    };
    const bool parallelLoops = L >= kParallelLoops;
    // Spans that overlap could claim more corners than there are loops;
    // such a mesh is malformed and gets no wedging (this also keeps every
    // count below 2^32).
    uint64_t spanTotal = 0;
#pragma omp parallel for schedule(static) reduction(+ : spanTotal) if (parallelLoops)
    for (int64_t i = 0; i < static_cast<int64_t>(P); ++i) {
        uint64_t first = 0, end = 0;
        if (usedSpan(static_cast<uint64_t>(i), first, end)) spanTotal += end - first;
    }
    if (spanTotal > L) return false;

    if (!going(0.15)) return false;

    // 5. Corner table: rows of covered corners per vertex. The counts start
    //    at zero on the team, which also touches their pages first.
    FreshArray<uint32_t> cornerOffsets(static_cast<size_t>(V) + 1);
#pragma omp parallel for schedule(static) if (parallelLoops)
    for (int64_t v = 0; v <= static_cast<int64_t>(V); ++v) cornerOffsets[static_cast<size_t>(v)] = 0;
#pragma omp parallel for schedule(static) if (parallelLoops)
    for (int64_t i = 0; i < static_cast<int64_t>(P); ++i) {
        uint64_t first = 0, end = 0;
        if (!usedSpan(static_cast<uint64_t>(i), first, end)) continue;
        for (uint64_t k = first; k < end; ++k) {
            const int32_t v = loopVerts[k];
            if (validVertex(v)) {
                std::atomic_ref<uint32_t>(cornerOffsets[static_cast<size_t>(v) + 1])
                    .fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    for (size_t v = 0; v < V; ++v) cornerOffsets[v + 1] += cornerOffsets[v];
    const uint32_t cornerTotal = cornerOffsets[V];
    if (cornerTotal <= 2) return false;

    // Scratch arrays filled by the parallel passes are left uninitialised,
    // so that their pages are first touched in parallel.
    std::unique_ptr<CornerEntry[]> corners(new CornerEntry[cornerTotal]);
    {
        std::vector<uint32_t> cursor(cornerOffsets.begin(), cornerOffsets.end() - 1);
#pragma omp parallel for schedule(static) if (parallelLoops)
        for (int64_t i = 0; i < static_cast<int64_t>(P); ++i) {
            uint64_t first = 0, end = 0;
            if (!usedSpan(static_cast<uint64_t>(i), first, end)) continue;
            for (uint64_t k = first; k < end; ++k) {
                const int32_t v = loopVerts[k];
                if (!validVertex(v)) continue;
                const uint32_t pos =
                    std::atomic_ref<uint32_t>(cursor[static_cast<size_t>(v)]).fetch_add(1, std::memory_order_relaxed);
                corners[pos] = CornerEntry{static_cast<uint32_t>(k), static_cast<uint32_t>(k == first ? end - 1 : k - 1),
                                           static_cast<uint32_t>(k + 1 == end ? first : k + 1)};
            }
        }
    }

    if (!going(0.45)) return false;

    // 6. Grouping, per vertex over its own row only.
    const bool hasUVs = mesh.uvs.size() / 2 >= L;
    const std::vector<float>& uvs = mesh.uvs;
    auto uvApart = [&](uint32_t a, uint32_t b) { return WedgingUVsApart(uvs, a, b, tolerance); };
    std::unique_ptr<uint32_t[]> localId(new uint32_t[cornerTotal]);
    // Written for every vertex by the grouping pass below.
    FreshArray<uint32_t> wedgeCount(V);
    const bool parallelVertices = V >= kParallelVertices;
    const uint32_t chunks = parallelVertices ? kGroupChunks : 1;
    // Each chunk's pairs kept apart by their UVs, joined in chunk order.
    std::vector<std::vector<uint32_t>> apartOfChunk(apart != nullptr && hasUVs ? chunks : 0);
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (parallelVertices)
    for (int64_t c = 0; c < static_cast<int64_t>(chunks); ++c) outOfMemory.Run([&] {
        std::vector<uint32_t> parent;
        std::vector<uint32_t> rootId;
        std::vector<FanEdgeEnd> ends;
        // The sides whose UVs refused the join: the two ends' entries.
        std::vector<std::pair<uint32_t, uint32_t>> refused;
        std::vector<uint32_t>* apartHere = apartOfChunk.empty() ? nullptr : &apartOfChunk[static_cast<size_t>(c)];
        parent.reserve(16);
        rootId.reserve(16);
        ends.reserve(32);
        const int64_t vBegin = ChunkBegin(V, chunks, static_cast<uint32_t>(c));
        const int64_t vEnd = ChunkBegin(V, chunks, static_cast<uint32_t>(c) + 1);
        for (int64_t vi = vBegin; vi < vEnd; ++vi) {
            const uint32_t v = static_cast<uint32_t>(vi);
            const uint32_t base = cornerOffsets[v];
            const uint32_t n = cornerOffsets[v + 1] - base;
            if (n == 0) {
                wedgeCount[v] = 0;
                continue;
            }
            if (n == 1) {
                localId[base] = 0;
                wedgeCount[v] = 1;
                continue;
            }
            CornerEntry* row = corners.get() + base;
            // The parallel fill leaves rows in any order; this sort makes
            // them canonical (the full key also orders the duplicates that
            // overlapping spans could produce).
            std::sort(row, row + n, [](const CornerEntry& a, const CornerEntry& b) {
                if (a.loop != b.loop) return a.loop < b.loop;
                if (a.prev != b.prev) return a.prev < b.prev;
                return a.next < b.next;
            });
            ends.clear();
            for (uint32_t p = 0; p < n; ++p) {
                for (uint32_t nl : {row[p].prev, row[p].next}) {
                    const int32_t t = loopVerts[nl];
                    if (validVertex(t) && static_cast<uint32_t>(t) != v) {
                        ends.push_back(FanEdgeEnd{static_cast<uint32_t>(t), p, nl});
                    }
                }
            }
            std::sort(ends.begin(), ends.end(), [](const FanEdgeEnd& a, const FanEdgeEnd& b) {
                if (a.neighbour != b.neighbour) return a.neighbour < b.neighbour;
                if (a.corner != b.corner) return a.corner < b.corner;
                return a.loop < b.loop;
            });
            parent.resize(n);
            std::iota(parent.begin(), parent.end(), 0u);
            refused.clear();
            for (size_t i = 0; i < ends.size();) {
                size_t j = i + 1;
                while (j < ends.size() && ends[j].neighbour == ends[i].neighbour) ++j;
                // Exactly two corners on this side; one is a border, three or
                // more a non-manifold edge, and neither joins.
                if (j - i == 2 && ends[i].corner != ends[i + 1].corner) {
                    const FanEdgeEnd& x = ends[i];
                    const FanEdgeEnd& y = ends[i + 1];
                    bool join = !isSeam(v, x.neighbour);
                    if (join && hasUVs) {
                        join = !uvApart(row[x.corner].loop, row[y.corner].loop) && !uvApart(x.loop, y.loop);
                        if (!join && apartHere != nullptr) refused.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1)});
                    }
                    if (join) JoinSets(parent, x.corner, y.corner);
                }
                i = j;
            }
            rootId.assign(n, kNone);
            uint32_t next = 0;
            for (uint32_t p = 0; p < n; ++p) {
                const uint32_t r = FindSetRoot(parent, p);
                if (rootId[r] == kNone) rootId[r] = next++;
                localId[base + p] = rootId[r];
            }
            wedgeCount[v] = next;
            // A refused side between corners another path joined changes
            // nothing whatever the UVs: only the others are kept.
            for (const auto& [i, j] : refused) {
                const FanEdgeEnd& x = ends[i];
                const FanEdgeEnd& y = ends[j];
                if (localId[base + x.corner] == localId[base + y.corner]) continue;
                apartHere->insert(apartHere->end(), {row[x.corner].loop, row[y.corner].loop, x.loop, y.loop});
            }
        }
    });
    outOfMemory.ThrowIfRanOut();

    // 7. Wedge bases by vertex.
    FreshArray<uint32_t> wedgeBase(V);
    uint64_t wedgeTotal = 0;
    for (uint32_t v = 0; v < V; ++v) {
        wedgeBase[v] = static_cast<uint32_t>(wedgeTotal);
        wedgeTotal += wedgeCount[v];
    }
    // Wedge ids are stored signed.
    if (wedgeTotal <= 2 || wedgeTotal > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;

    if (!going(0.8)) return false;

    // 8. Output.
    out.wedge_count = static_cast<uint32_t>(wedgeTotal);
    out.wedge_vertex.resize(wedgeTotal);
#pragma omp parallel for schedule(static) if (parallelVertices)
    for (int64_t vi = 0; vi < static_cast<int64_t>(V); ++vi) {
        const uint32_t v = static_cast<uint32_t>(vi);
        const uint32_t base = wedgeBase[v];
        for (uint32_t i = 0; i < wedgeCount[v]; ++i) out.wedge_vertex[base + i] = v;
        for (uint32_t j = cornerOffsets[v]; j < cornerOffsets[v + 1]; ++j) {
            out.loop_wedge[corners[j].loop] = static_cast<int32_t>(base + localId[j]);
        }
    }
    if (!going(1.0)) return false;
    if (apart != nullptr) {
        apart->tolerance = tolerance;
        apart->had_uvs = hasUVs;
        size_t total = 0;
        for (const std::vector<uint32_t>& a : apartOfChunk) total += a.size();
        apart->loops.reserve(total);
        for (const std::vector<uint32_t>& a : apartOfChunk) apart->loops.insert(apart->loops.end(), a.begin(), a.end());
    }
    return true;
}

}  // namespace vesk_uv
