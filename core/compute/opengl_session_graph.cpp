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

// Smallest even key width that covers n keys.
uint32_t KeyBits(uint32_t n) {
    uint32_t b = 2;
    while (b < 32 && (uint64_t(1) << b) <= n) b += 2;
    return b;
}

bool ReadWord(const GlProcs& p, const GlBuffer& b, uint32_t index, uint32_t& out) {
    if (b.id == 0 || b.size < uint64_t(index + 1) * 4) return false;
    p.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    p.glGetNamedBufferSubData(b.id, GLintptr(index) * 4, 4, &out);
    return p.glGetError() == GL_NO_ERROR;
}

void Copy(const GlProcs& p, const GlBuffer& from, GlBuffer& to, uint64_t bytes, uint64_t toOffset = 0) {
    if (bytes > 0) p.glCopyNamedBufferSubData(from.id, to.id, 0, GLintptr(toOffset), GLsizeiptr(bytes));
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
}

bool Cleared(const GlProcs& p, GlBuffer& b, uint32_t value) {
    b.ClearU32(p, value);
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    return b.id != 0;
}

}  // namespace

bool OpenGLComputeSession::BuildGraphOnGpu(const GlProcs& p, uint32_t T, uint32_t V, uint32_t& E,
                                           std::vector<uint32_t>& toSolve, std::vector<uint32_t>& order,
                                           std::vector<uint32_t>& offsets) {
    const uint32_t extract = Program(p, "topo_extract_edges.comp");
    const uint32_t mark = Program(p, "unique_mark.comp");
    const uint32_t compact = Program(p, "unique_compact.comp");
    const uint32_t jp = Program(p, "jp_color.comp");
    const uint32_t permute = Program(p, "csr_permute.comp");
    if (extract == 0 || mark == 0 || compact == 0 || jp == 0 || permute == 0) return false;
    GlShaderCache& cache = GlShaderCache::Instance();
    GlBuffer* w = scratch.work;
    const uint32_t n6 = 6 * T;
    const uint32_t bits = KeyBits(V);
    auto scan = [&](const GlBuffer& in, GlBuffer& out, uint32_t n) {
        return GpuExclusiveScan(p, cache, scratch.scanAux[0], scratch.scanAux[1], in, out, n);
    };

    // Directed sides, sorted by (row, column) and deduplicated.
    if (!w[0].Resize(p, uint64_t(std::max(n6, 1u)) * 4) || !w[1].Resize(p, uint64_t(std::max(n6, 1u)) * 4) ||
        !w[5].Resize(p, uint64_t(std::max(n6, 1u)) * 4) || !w[4].Resize(p, uint64_t(V + 1) * 4))
        return false;
    E = 0;
    if (n6 > 0) {
        p.glUseProgram(extract);
        BindSsbo(p, 0, TriRestBuf);
        BindSsbo(p, 1, w[0]);
        BindSsbo(p, 2, w[1]);
        SetUniformU(p, extract, "u_mode", 0u);
        SetUniformU(p, extract, "u_tri_count", T);
        DispatchItems(p, extract, T, 256);
        if (!GpuRadixSort(p, cache, scratch, w[0], w[1], nullptr, n6, bits, bits)) return false;
        p.glUseProgram(mark);
        BindSsbo(p, 0, w[0]);
        BindSsbo(p, 1, w[1]);
        BindSsbo(p, 2, w[5]);
        SetUniformU(p, mark, "u_count", n6);
        SetUniformU(p, mark, "u_use_hi", 1u);
        DispatchItems(p, mark, n6, 256);
        if (!scan(w[5], w[6], n6)) return false;
        uint32_t lastFlag = 0, lastScan = 0;
        if (!ReadWord(p, w[5], n6 - 1, lastFlag) || !ReadWord(p, w[6], n6 - 1, lastScan)) return false;
        E = lastFlag + lastScan;
    }
    if (!w[2].Resize(p, uint64_t(std::max(E, 1u)) * 4) || !w[3].Resize(p, uint64_t(std::max(E, 1u)) * 4) ||
        !Cleared(p, w[4], 0) || !Cleared(p, w[3], 0))
        return false;
    if (E > 0) {
        p.glUseProgram(compact);
        BindSsbo(p, 0, w[0]);
        BindSsbo(p, 1, w[1]);
        BindSsbo(p, 2, w[5]);
        BindSsbo(p, 3, w[6]);
        BindSsbo(p, 4, w[2]);
        BindSsbo(p, 5, w[3]);
        BindSsbo(p, 6, w[4]);
        SetUniformU(p, compact, "u_count", n6);
        SetUniformU(p, compact, "u_use_hi", 1u);
        SetUniformU(p, compact, "u_count_rows", 1u);
        DispatchItems(p, compact, n6, 256);
    }
    // w[7]: row offsets in the caller's numbering; w[3]: their columns.
    if (!scan(w[4], w[7], V + 1)) return false;

    // Colouring, one snapshot per round.
    GlBuffer colour, prev, counters;
    auto release = [&] {
        colour.Release(p);
        prev.Release(p);
        counters.Release(p);
    };
    if (!FlagWord.Resize(p, 4) || !colour.Resize(p, uint64_t(V) * 4) || !prev.Resize(p, uint64_t(V) * 4) ||
        !counters.Resize(p, uint64_t(kMaxColorClasses + 1) * 4) || !Cleared(p, colour, kNoIndex) ||
        !Cleared(p, counters, 0)) {
        release();
        return false;
    }
    uint32_t flag = 1;
    for (uint32_t r = 0; r < kColourRounds && flag != 0; ++r) {
        Copy(p, colour, prev, uint64_t(V) * 4);
        FlagWord.ClearU32(p, 0);
        p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
        p.glUseProgram(jp);
        BindSsbo(p, 0, w[7]);
        BindSsbo(p, 1, w[3]);
        BindSsbo(p, 2, colour);
        BindSsbo(p, 3, counters);
        BindSsbo(p, 4, FlagWord);
        BindSsbo(p, 5, prev);
        SetUniformU(p, jp, "u_num_nodes", V);
        SetUniformU(p, jp, "u_seed", 0x9E3779B9u + r * 0x85EBCA6Bu);
        DispatchItems(p, jp, V, 256);
        if (!ReadWord(p, FlagWord, 0, flag)) flag = 2;
        // A node beyond the classes the smoother sweeps fails the build.
        if (flag & 2u) break;
    }
    std::vector<uint32_t> count(kMaxColorClasses + 1, 0);
    const bool counted = counters.Download(p, count.data(), uint64_t(count.size()) * 4);
    if (flag != 0 || !counted) {
        release();
        return false;
    }
    uint32_t numColors = 0;
    while (numColors < kMaxColorClasses && count[numColors] != 0) ++numColors;
    numColors = std::max(numColors, 1u);
    offsets.assign(size_t(numColors) + 1, 0);
    for (uint32_t c = 0; c < numColors; ++c) offsets[c + 1] = offsets[c] + count[c];
    if (offsets.back() != V) {
        release();
        return false;
    }

    // Solve order: a stable sort of (colour, wedge).
    std::vector<uint32_t> iota(V);
    std::iota(iota.begin(), iota.end(), 0u);
    const bool sorted = staging.UploadTo(p, prev, iota.data(), uint64_t(V) * 4) &&
                        staging.UploadTo(p, InvPerm, iota.data(), uint64_t(V) * 4) &&
                        GpuRadixSort(p, cache, scratch, colour, prev, &InvPerm, V, bits, bits);
    release();
    if (!sorted || !ExtraU32.Resize(p, uint64_t(V) * 4) || !w[6].Resize(p, uint64_t(V + 1) * 4) ||
        !Cleared(p, w[6], 0))
        return false;
    auto usePermute = [&](uint32_t mode, uint32_t count) {
        p.glUseProgram(permute);
        BindSsbo(p, 0, ExtraU32);
        BindSsbo(p, 1, InvPerm);
        BindSsbo(p, 2, w[7]);
        BindSsbo(p, 3, w[3]);
        BindSsbo(p, 4, mode == 0 ? w[6] : w[5]);
        BindSsbo(p, 5, w[1]);
        BindSsbo(p, 6, TriRestBuf);
        SetUniformU(p, permute, "u_mode", mode);
        SetUniformU(p, permute, "u_count", count);
        DispatchItems(p, permute, count, 256);
    };
    usePermute(0, V);
    if (!scan(w[6], w[5], V + 1) || !w[1].Resize(p, uint64_t(std::max(E, 1u)) * 4)) return false;
    if (E > 0) usePermute(1, V);
    const uint64_t sysWords = uint64_t(V) + 1 + std::max(E, 1u);
    if (!SysCsr.Resize(p, sysWords * 4) || !Cleared(p, SysCsr, 0)) return false;
    Copy(p, w[5], SysCsr, uint64_t(V + 1) * 4);
    if (E > 0) Copy(p, w[1], SysCsr, uint64_t(E) * 4, uint64_t(V + 1) * 4);
    if (T > 0) usePermute(2, T);

    toSolve.resize(V);
    order.resize(V);
    return ExtraU32.Download(p, toSolve.data(), uint64_t(V) * 4) && InvPerm.Download(p, order.data(), uint64_t(V) * 4);
}

}  // namespace vesk_uv::compute
