#include "core/solvers/unwrap/island_uv_backup.h"

#include <algorithm>

#include "core/base/chunk_gather.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

namespace {

// Loops copied in chunks of this many, side by side when there are several
// and no team is open: a large island's save and its putting back ran on
// one thread, several times along its new layout, while the team waited
// (a character's 513k-face island: 1.5M loops).
constexpr size_t kLoopChunk = 1u << 16;

}  // namespace

std::vector<uint32_t> IslandLoops(const HalfEdgeMesh& hem, uint32_t island) {
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    auto loopsOf = [&](uint32_t f) { return f < hem.faces.size() ? hem.faces[f].halfEdgeCount : 0u; };
    const size_t chunks = FixedChunks(faces.size(), kLoopChunk);
    // Each chunk of faces counts its loops, then writes them at its place.
    std::vector<uint64_t> starts(chunks, 0);
    EachChunk(chunks, [&](size_t k) {
        uint64_t n = 0;
        for (size_t i = k * kLoopChunk, e = std::min(faces.size(), (k + 1) * kLoopChunk); i < e; ++i) n += loopsOf(faces[i]);
        starts[k] = n;
    });
    std::vector<uint32_t> loops(ChunkStarts(starts));
    EachChunk(chunks, [&](size_t k) {
        uint64_t at = starts[k];
        for (size_t i = k * kLoopChunk, e = std::min(faces.size(), (k + 1) * kLoopChunk); i < e; ++i) {
            const uint32_t f = faces[i];
            const uint32_t count = loopsOf(f);
            for (uint32_t c = 0; c < count; ++c) loops[at++] = hem.faces[f].firstHalfEdge + c;
        }
    });
    return loops;
}

std::vector<float> SaveUVs(const SharedMesh& mesh, const std::vector<uint32_t>& loops) {
    std::vector<float> out(2 * loops.size());
    EachChunk(FixedChunks(loops.size(), kLoopChunk), [&](size_t k) {
        for (size_t i = k * kLoopChunk, e = std::min(loops.size(), (k + 1) * kLoopChunk); i < e; ++i) {
            const uint64_t l = loops[i];
            const bool in = 2 * l + 1 < mesh.uvs.size();
            out[2 * i] = in ? mesh.uvs[2 * l] : 0.0f;
            out[2 * i + 1] = in ? mesh.uvs[2 * l + 1] : 0.0f;
        }
    });
    return out;
}

void LoadUVs(SharedMesh& mesh, const std::vector<uint32_t>& loops, const std::vector<float>& uvs, size_t from) {
    EachChunk(FixedChunks(loops.size(), kLoopChunk), [&](size_t k) {
        for (size_t i = k * kLoopChunk, e = std::min(loops.size(), (k + 1) * kLoopChunk); i < e; ++i) {
            const uint64_t l = loops[i];
            if (2 * l + 1 >= mesh.uvs.size() || 2 * (from + i) + 1 >= uvs.size()) continue;
            mesh.uvs[2 * l] = uvs[2 * (from + i)];
            mesh.uvs[2 * l + 1] = uvs[2 * (from + i) + 1];
        }
    });
}

}  // namespace vesk_uv
