#include "core/mesh/half_edge_topology.h"

#include <algorithm>
#include <utility>

#include "core/mesh/union_find.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
// Faces per chunk of the border scan; below two chunks the scan runs alone.
constexpr uint64_t kChunkFaces = 16384;

}  // namespace

std::vector<HalfEdgeIslandTopology> HalfEdgeIslandTopologies(const HalfEdgeMesh& hem) {
    const uint32_t I = hem.islandCount;
    std::vector<HalfEdgeIslandTopology> out(I);
    const uint64_t F = hem.faces.size(), H = hem.halfEdges.size();
    // Border sides (a half-edge of an island face welded to none), as
    // (wedge it starts at, half-edge), gathered in fixed chunks of faces
    // joined in chunk order; half-edge counts per island and chunk.
    const int64_t chunks = int64_t((F + kChunkFaces - 1) / kChunkFaces);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> border(size_t(std::max<int64_t>(chunks, 0)));
    std::vector<std::vector<std::pair<uint32_t, uint64_t>>> sides(border.size());  // (island, half-edges)
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (chunks > 1)
    for (int64_t c = 0; c < chunks; ++c) outOfMemory.Run([&] {
        const uint64_t from = uint64_t(c) * kChunkFaces, to = std::min(F, from + kChunkFaces);
        uint32_t island = kNone;
        uint64_t count = 0;
        for (uint64_t f = from; f < to; ++f) {
            const HalfEdgeMesh::Face& face = hem.faces[f];
            if (!face.active || face.island >= I || face.firstHalfEdge == kNone) continue;
            if (face.island != island) {
                if (island != kNone) sides[size_t(c)].push_back({island, count});
                island = face.island;
                count = 0;
            }
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint64_t h = uint64_t(face.firstHalfEdge) + k;
                if (h >= H) break;
                ++count;
                if (hem.halfEdges[h].uvTwin == kNone) border[size_t(c)].push_back({hem.halfEdges[h].wedge, uint32_t(h)});
            }
        }
        if (island != kNone) sides[size_t(c)].push_back({island, count});
    });
    outOfMemory.ThrowIfRanOut();
    std::vector<uint64_t> halfEdgesOf(I, 0), borderOf(I, 0);
    for (const auto& list : sides)
        for (const auto& [island, count] : list) halfEdgesOf[island] += count;
    std::vector<std::pair<uint32_t, uint32_t>> starts;
    for (const auto& list : border) starts.insert(starts.end(), list.begin(), list.end());
    std::sort(starts.begin(), starts.end());
    // A border side leads on to every border side that starts at the wedge
    // it ends in; each set of sides so joined is one loop.
    const uint32_t B = uint32_t(starts.size());
    std::vector<uint32_t> loops = SingletonSets(B);
    for (uint32_t i = 0; i < B; ++i) {
        const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[starts[i].second];
        const uint32_t end = he.next < H ? hem.halfEdges[he.next].wedge : kNone;
        auto it = std::lower_bound(starts.begin(), starts.end(), std::make_pair(end, 0u));
        for (; it != starts.end() && it->first == end; ++it) JoinSets(loops, i, uint32_t(it - starts.begin()));
    }
    for (uint32_t i = 0; i < B; ++i) {
        const uint32_t island = hem.faces[hem.halfEdges[starts[i].second].face].island;
        ++borderOf[island];
        if (FindSetRoot(loops, i) == i) ++out[island].borderLoops;
    }
    for (uint32_t i = 0; i < I; ++i) {
        HalfEdgeIslandTopology& t = out[i];
        t.faces = uint32_t(hem.GetIslandFaces(i).size());
        t.wedges = uint32_t(hem.GetIslandWedges(i).size());
        // Welded half-edges pair up inside their island.
        t.edges = (halfEdgesOf[i] + borderOf[i]) / 2;
    }
    return out;
}

}  // namespace vesk_uv
