// The vertex graph of an uploaded mesh built on the GPU: directed sides of
// every triangle, sorted and deduplicated into rows, coloured by rounds of
// Jones-Plassmann, and put into solve order (colour classes ascending,
// wedges ascending within a class). Every step is independent of thread
// timing: placements come from stable sorts and scans, and each colouring
// round reads the colours of the previous one.

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

constexpr uint32_t kColourRounds = 256;

void Copy(const GlProcs& p, const GlBuffer& from, GlBuffer& to, uint64_t bytes, uint64_t toOffset = 0) {
    CopyWords(p, from, to, bytes / 4, toOffset / 4);
}

}  // namespace

bool OpenGLComputeSession::BuildGraphOnGpu(const GlProcs& p, uint32_t T, uint32_t V, uint32_t& E,
                                           std::vector<uint32_t>& toSolve, std::vector<uint32_t>& order,
                                           std::vector<uint32_t>& offsets) {
    const uint32_t extract = Program(p, "topo_extract_edges.comp");
    const uint32_t mark = Program(p, "unique_mark.comp");
    const uint32_t compact = Program(p, "unique_compact.comp");
    const uint32_t permute = Program(p, "csr_permute.comp");
    if (extract == 0 || mark == 0 || compact == 0 || permute == 0) return false;
    GlShaderCache& cache = GlShaderCache::Instance();
    GlBuffer* w = scratch.work;
    const uint32_t n6 = 6 * T;
    const uint32_t bits = RadixKeyBits(V);
    auto scan = [&](const GlBuffer& in, GlBuffer& out, uint32_t n) {
        return GpuExclusiveScan(p, cache, scratch.scanAux[0], scratch.scanAux[1], in, out, n);
    };

    // Directed sides, sorted by (row, column) and deduplicated.
    if (!w[0].Resize(p, uint64_t(std::max(n6, 1u)) * 4) || !w[1].Resize(p, uint64_t(std::max(n6, 1u)) * 4) ||
        !w[5].Resize(p, uint64_t(std::max(n6, 1u)) * 4) || !w[4].Resize(p, uint64_t(V + 1) * 4))
        return false;
    E = 0;
    if (n6 > 0) {
        RunPass(p, extract, {&TriRestBuf, &w[0], &w[1], &w[4], &w[4]}, {Uu("u_mode", 0u), Uu("u_tri_count", T)}, T);
        if (!GpuRadixSort(p, cache, scratch, w[0], w[1], nullptr, n6, bits, bits)) return false;
        RunPass(p, mark, {&w[0], &w[1], &w[5]}, {Uu("u_count", n6), Uu("u_use_hi", 1u)}, n6);
        if (!scan(w[5], w[6], n6)) return false;
        uint32_t lastFlag = 0, lastScan = 0;
        if (!ReadWord(p, w[5], n6 - 1, lastFlag) || !ReadWord(p, w[6], n6 - 1, lastScan)) return false;
        E = lastFlag + lastScan;
    }
    if (!w[2].Resize(p, uint64_t(std::max(E, 1u)) * 4) || !w[3].Resize(p, uint64_t(std::max(E, 1u)) * 4) ||
        !Cleared(p, w[4], 0) || !Cleared(p, w[3], 0))
        return false;
    if (E > 0) {
        RunPass(p, compact, {&w[0], &w[1], &w[5], &w[6], &w[2], &w[3], &w[4]},
                {Uu("u_count", n6), Uu("u_use_hi", 1u), Uu("u_count_rows", 1u)}, n6);
    }
    // w[7]: row offsets in the caller's numbering; w[3]: their columns.
    if (!scan(w[4], w[7], V + 1)) return false;

    // Colour classes and the solve order, then the graph in solve order:
    // ExtraU32 maps a wedge to its solve index, InvPerm back; w[5] holds
    // the permuted row offsets and w[1] the permuted columns.
    if (!ColourGraph(p, V, w[7], w[3], kColourRounds, 0x9E3779B9u, offsets) ||
        !PermuteByColour(p, V, E, w[7], w[3], ExtraU32, InvPerm, w[5], w[1]))
        return false;
    const uint64_t sysWords = uint64_t(V) + 1 + std::max(E, 1u);
    if (!SysCsr.Resize(p, sysWords * 4) || !Cleared(p, SysCsr, 0)) return false;
    Copy(p, w[5], SysCsr, uint64_t(V + 1) * 4);
    if (E > 0) Copy(p, w[1], SysCsr, uint64_t(E) * 4, uint64_t(V + 1) * 4);
    if (T > 0) RunPass(p, permute, {&ExtraU32, nullptr, nullptr, nullptr, nullptr, nullptr, &TriRestBuf},
                       {Uu("u_mode", 2u), Uu("u_count", T)}, T);

    toSolve.resize(V);
    order.resize(V);
    return ExtraU32.Download(p, toSolve.data(), uint64_t(V) * 4) && InvPerm.Download(p, order.data(), uint64_t(V) * 4);
}

bool OpenGLComputeSession::ColourGraph(const GlProcs& p, uint32_t n, const GlBuffer& off, const GlBuffer& col,
                                       uint32_t rounds, uint32_t seed0, std::vector<uint32_t>& offsets) {
    const uint32_t jp = Program(p, "jp_color.comp");
    if (jp == 0) return false;
    GlBuffer& colour = scratch.work[0];
    GlBuffer prev, counters;
    auto release = [&] {
        prev.Release(p);
        counters.Release(p);
    };
    if (!FlagWord.Resize(p, 4) || !colour.Resize(p, uint64_t(std::max(n, 1u)) * 4) ||
        !prev.Resize(p, uint64_t(std::max(n, 1u)) * 4) || !counters.Resize(p, uint64_t(kMaxColorClasses + 1) * 4) ||
        !Cleared(p, colour, kNoIndex) || !Cleared(p, counters, 0)) {
        release();
        return false;
    }
    // One snapshot per round: each round reads the colours of the last.
    uint32_t flag = 1;
    for (uint32_t r = 0; r < rounds && flag != 0; ++r) {
        Copy(p, colour, prev, uint64_t(n) * 4);
        FlagWord.ClearU32(p, 0);
        p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
        RunPass(p, jp, {&off, &col, &colour, &counters, &FlagWord, &prev},
                {Uu("u_num_nodes", n), Uu("u_seed", seed0 + r * 0x85EBCA6Bu)}, n);
        if (!ReadWord(p, FlagWord, 0, flag)) flag = 2;
        // A node beyond the classes the smoother sweeps fails the build.
        if (flag & 2u) break;
    }
    std::vector<uint32_t> count(kMaxColorClasses + 1, 0);
    const bool counted = counters.Download(p, count.data(), uint64_t(count.size()) * 4);
    release();
    if (flag != 0 || !counted) return false;
    uint32_t numColors = 0;
    while (numColors < kMaxColorClasses && count[numColors] != 0) ++numColors;
    numColors = std::max(numColors, 1u);
    offsets.assign(size_t(numColors) + 1, 0);
    for (uint32_t c = 0; c < numColors; ++c) offsets[c + 1] = offsets[c] + count[c];
    return offsets.back() == n;
}

bool OpenGLComputeSession::PermuteByColour(const GlProcs& p, uint32_t n, uint32_t E, const GlBuffer& off,
                                           const GlBuffer& col, GlBuffer& perm, GlBuffer& inv, GlBuffer& newOff,
                                           GlBuffer& newCol) {
    const uint32_t permute = Program(p, "csr_permute.comp");
    if (permute == 0) return false;
    GlShaderCache& cache = GlShaderCache::Instance();
    GlBuffer& colour = scratch.work[0];
    const uint32_t bits = RadixKeyBits(std::max(n, kMaxColorClasses));
    // Order: a stable sort of (colour, node).
    std::vector<uint32_t> iota(n);
    std::iota(iota.begin(), iota.end(), 0u);
    GlBuffer index, lengths;
    auto release = [&] {
        index.Release(p);
        lengths.Release(p);
    };
    const uint64_t nBytes = uint64_t(std::max(n, 1u)) * 4;
    bool ok = index.Resize(p, nBytes) && inv.Resize(p, nBytes) && perm.Resize(p, nBytes) &&
              staging.UploadTo(p, index, iota.data(), uint64_t(n) * 4) &&
              staging.UploadTo(p, inv, iota.data(), uint64_t(n) * 4) &&
              GpuRadixSort(p, cache, scratch, colour, index, &inv, n, bits, bits) &&
              lengths.Resize(p, uint64_t(n + 1) * 4) && Cleared(p, lengths, 0) &&
              newOff.Resize(p, uint64_t(n + 1) * 4) && newCol.Resize(p, uint64_t(std::max(E, 1u)) * 4);
    if (ok) {
        RunPass(p, permute, {&perm, &inv, &off, &col, &lengths}, {Uu("u_mode", 0u), Uu("u_count", n)}, n);
        ok = GpuExclusiveScan(p, cache, scratch.scanAux[0], scratch.scanAux[1], lengths, newOff, n + 1);
    }
    if (ok && E > 0)
        RunPass(p, permute, {&perm, &inv, &off, &col, &newOff, &newCol}, {Uu("u_mode", 1u), Uu("u_count", n)}, n);
    release();
    return ok;
}

}  // namespace vesk_uv::compute
