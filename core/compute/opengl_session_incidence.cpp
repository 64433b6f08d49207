// Incidence structures of an uploaded mesh, built on the GPU from the
// triangles in solve order: the corners incident to each wedge, the wedges
// of each island and the boundary (sides used more often in one direction
// than in the other). Lists filled by atomic cursors are sorted per row and
// the boundary entries are ordered on the host, so two uploads of one mesh
// give the same buffers whatever the arrival order on the device.

#include <algorithm>
#include <utility>
#include <vector>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

uint64_t Words(uint64_t n) { return std::max<uint64_t>(n, 1) * 4; }

}  // namespace

bool OpenGLComputeSession::BuildIncidenceOnGpu(const GlProcs& p, uint32_t T, uint32_t V, uint32_t I,
                                               const std::vector<WedgeMeta>& meta, uint32_t& boundaryPairs,
                                               uint32_t& metaWordBase) {
    const uint32_t extract = Program(p, "topo_extract_edges.comp");
    const uint32_t scatter = Program(p, "topo_scatter_vtri.comp");
    if (extract == 0 || scatter == 0) return false;
    GlShaderCache& cache = GlShaderCache::Instance();
    GlBuffer* w = scratch.work;
    auto scan = [&](const GlBuffer& in, GlBuffer& out, uint32_t n) {
        return GpuExclusiveScan(p, cache, scratch.scanAux[0], scratch.scanAux[1], in, out, n);
    };
    const uint32_t n3 = 3 * T;

    // Incident corners of each wedge, (triangle << 2) | corner, ascending.
    GlBuffer counts;
    const bool sized = counts.Resize(p, Words(V + 1)) && Cleared(p, counts, 0) && w[0].Resize(p, Words(n3)) &&
                       w[1].Resize(p, Words(n3)) && w[2].Resize(p, Words(n3)) && w[4].Resize(p, Words(V + 1)) &&
                       w[5].Resize(p, Words(V + 1)) && Cleared(p, w[5], 0) && w[6].Resize(p, Words(n3)) &&
                       VTriCsr.Resize(p, uint64_t(V + 1 + n3) * 4);
    if (!sized) {
        counts.Release(p);
        return false;
    }
    RunPass(p, extract, {&TriRestBuf, &w[0], &w[1], &w[2], &counts}, {Uu("u_mode", 1u), Uu("u_tri_count", T)}, T);
    const bool scanned = scan(counts, w[4], V + 1);
    counts.Release(p);
    if (!scanned) return false;
    RunPass(p, scatter, {&TriRestBuf, &w[4], &w[5], &w[6], &w[6], &w[6]}, {Uu("u_mode", 0u), Uu("u_count", T)}, T);
    RunPass(p, scatter, {&w[4], &w[6], &w[6], &w[6], &w[6], &w[6]}, {Uu("u_mode", 5u), Uu("u_count", V)}, V);
    CopyWords(p, w[4], VTriCsr, V + 1, 0);
    CopyWords(p, w[6], VTriCsr, n3, V + 1);

    // Wedges of each island, ascending solve index.
    if (!w[4].Resize(p, Words(I + 1)) || !Cleared(p, w[4], 0) || !w[5].Resize(p, Words(I + 1)) ||
        !Cleared(p, w[5], 0) || !w[6].Resize(p, Words(I + 1)) || !w[7].Resize(p, Words(V)) ||
        !IslVertCsr.Resize(p, uint64_t(I + 1 + V) * 4))
        return false;
    RunPass(p, scatter, {&WedgeMetaBuf, &w[4], &w[4], &w[4], &w[4], &w[4]}, {Uu("u_mode", 1u), Uu("u_count", V)}, V);
    if (!scan(w[4], w[6], I + 1)) return false;
    RunPass(p, scatter, {&WedgeMetaBuf, &w[6], &w[5], &w[7], &w[7], &w[7]}, {Uu("u_mode", 2u), Uu("u_count", V)}, V);
    RunPass(p, scatter, {&w[6], &w[7], &w[7], &w[7], &w[7], &w[7]}, {Uu("u_mode", 5u), Uu("u_count", I)}, I);
    CopyWords(p, w[6], IslVertCsr, I + 1, 0);
    CopyWords(p, w[7], IslVertCsr, V, I + 1);

    // Boundary: the half-edges sorted by their undirected key, each side
    // with a net direction emitted from both of its ends.
    uint32_t B = 0;
    if (n3 > 0) {
        const uint32_t bits = RadixKeyBits(V);
        if (!GpuRadixSort(p, cache, scratch, w[0], w[1], &w[2], n3, bits, bits)) return false;
        if (!w[3].Resize(p, 4) || !Cleared(p, w[3], 0) || !w[4].Resize(p, Words(2 * n3)) ||
            !w[5].Resize(p, Words(2 * n3)))
            return false;
        RunPass(p, scatter, {&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]}, {Uu("u_mode", 3u), Uu("u_count", n3)}, n3);
        if (!w[3].Download(p, &B, 4) || B > 2 * uint64_t(n3) || (B & 1u) != 0) return false;
    }
    std::vector<uint32_t> vert(B), value(B);
    if (B > 0 && (!w[4].Download(p, vert.data(), uint64_t(B) * 4) || !w[5].Download(p, value.data(), uint64_t(B) * 4)))
        return false;
    std::vector<std::pair<uint32_t, uint32_t>> entries(B);
    for (uint32_t k = 0; k < B; ++k) {
        if (vert[k] >= V || (value[k] >> 1) >= V) return false;
        entries[k] = {vert[k], value[k]};
    }
    std::sort(entries.begin(), entries.end());
    // [offsets (V + 1) | values (max(B, 1)) | lock masks (V)]
    const uint32_t valueWords = std::max(B, 1u);
    std::vector<uint32_t> bnd(size_t(V) + 1 + valueWords + V, 0u);
    std::vector<uint32_t> pairs;
    pairs.reserve(B);
    for (const auto& [from, val] : entries) {
        ++bnd[from + 1];
        if ((val & 1u) == 0) pairs.push_back(from), pairs.push_back(val >> 1);
    }
    for (uint32_t i = 0; i < V; ++i) bnd[i + 1] += bnd[i];
    for (uint32_t k = 0; k < B; ++k) bnd[V + 1 + k] = entries[k].second;
    metaWordBase = V + 1 + valueWords;
    if (B > 0)
        for (uint32_t i = 0; i < V; ++i) bnd[metaWordBase + i] = meta[i].lmask;
    boundaryPairs = uint32_t(pairs.size() / 2);
    if (pairs.empty()) pairs.assign(2, 0u);
    const uint64_t limit = uint64_t(GLComputeContext::Instance().maxShaderStorageBlockSize);
    if (limit > 0 && uint64_t(bnd.size()) * 4 > limit) return false;
    return staging.UploadTo(p, BndCsr, bnd.data(), uint64_t(bnd.size()) * 4) &&
           staging.UploadTo(p, BndEdge, pairs.data(), uint64_t(pairs.size()) * 4);
}

}  // namespace vesk_uv::compute
