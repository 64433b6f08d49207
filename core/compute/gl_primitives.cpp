/*
 * Runs compute shaders that scan, sort and sum storage buffers, with the helpers that set uniforms
 * and size the dispatches. The radix sort is built on the exclusive scan, which turns its digit
 * counts into output positions. Both send their work through Dispatch1DGrid2D, which folds large
 * group counts by the device limit found once per process. Each dispatch is followed by a storage
 * barrier, because the next one reads what it wrote. Callers keep the compute context usable
 * throughout and supply the scratch buffers.
 */
#include "core/compute/gl_primitives.h"

#include <mutex>
#include <utility>

namespace vesk_uv::compute::gl {

namespace {

std::once_flag s_max_wg_once;
uint32_t s_max_wg_x = 65535;

void Barrier(const GlProcs& p) { p.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT); }

// Widened to 64 bits so that a + b - 1 cannot wrap for counts near the 32-bit limit. CeilDiv(513,
// 512) gives 2.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) + b - 1) / b); }

void Bind(const GlProcs& p, uint32_t index, const GlBuffer& b) { p.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, index, b.id); }

}  // namespace

uint32_t GetMaxComputeWorkGroupCountX(const GlProcs& p) {
    // The first caller settles the limit for the process. The recorded capability is preferred,
    // then a direct query; 65535 is the fallback, the smallest limit the OpenGL standard allows.
    std::call_once(s_max_wg_once, [&]() {
        const int32_t fromCaps = GLComputeContext::Instance().maxComputeWorkGroupCount[0];
        if (fromCaps > 0) {
            s_max_wg_x = uint32_t(fromCaps);
            return;
        }
        if (p.glGetIntegeri_v != nullptr) {
            GLint v = 0;
            p.glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &v);
            if (v > 0) {
                s_max_wg_x = uint32_t(v);
                return;
            }
        }
        s_max_wg_x = 65535;
    });
    return s_max_wg_x;
}

void SetUniformU(const GlProcs& p, uint32_t program, const char* name, uint32_t value) {
    // The location is -1 for a uniform the linked program does not use. The value goes to
    // `program` itself, whichever program is in use.
    const GLint loc = p.glGetUniformLocation(program, name);
    if (loc >= 0) p.glProgramUniform1ui(program, loc, value);
}
void SetUniformI(const GlProcs& p, uint32_t program, const char* name, int32_t value) {
    const GLint loc = p.glGetUniformLocation(program, name);
    if (loc >= 0) p.glProgramUniform1i(program, loc, value);
}
void SetUniformF(const GlProcs& p, uint32_t program, const char* name, float value) {
    const GLint loc = p.glGetUniformLocation(program, name);
    if (loc >= 0) p.glProgramUniform1f(program, loc, value);
}
void SetUniformD(const GlProcs& p, uint32_t program, const char* name, double value) {
    const GLint loc = p.glGetUniformLocation(program, name);
    if (loc >= 0) p.glProgramUniform1d(program, loc, value);
}

void Dispatch1DGrid2D(const GlProcs& p, uint32_t program, uint32_t groups) {
    Dispatch1DGrid2D(p, program, groups, GetMaxComputeWorkGroupCountX(p));
}

void Dispatch1DGrid2D(const GlProcs& p, uint32_t program, uint32_t groups, uint32_t maxX) {
    if (groups == 0) return;
    if (maxX == 0) maxX = 1;
    if (groups <= maxX) {
        // Set even without folding, because a uniform keeps its value between dispatches and could
        // still hold the stride of an earlier one.
        SetUniformU(p, program, "u_grid_stride_x", groups);
        p.glDispatchCompute(groups, 1, 1);
        return;
    }
    SetUniformU(p, program, "u_grid_stride_x", maxX);
    // Rows are full, so more groups than asked for can run: 100 groups with a limit of 64 become
    // 64 by 2, which is 128. Shaders have to ignore the surplus.
    p.glDispatchCompute(maxX, CeilDiv(groups, maxX), 1);
}

bool GpuExclusiveScan(const GlProcs& p, GlShaderCache& cache, GlBuffer& blockSums, GlBuffer& blockSums2,
                      const GlBuffer& in, GlBuffer& out, uint32_t count) {
    // An empty scan succeeds and leaves `out` untouched, without even resizing it.
    if (count == 0) return true;
    // At the limit of 134217728 elements there are 262144 blocks and 512 second-level sums, just
    // what one final group can scan.
    if (count > kMaxScanCount) return false;
    const uint32_t local = cache.GetProgram(p, "scan_local.comp", nullptr);
    const uint32_t add = cache.GetProgram(p, "scan_add.comp", nullptr);
    if (local == 0 || add == 0) return false;
    if (!out.Resize(p, uint64_t(count) * 4)) return false;

    auto scanLocal = [&](const GlBuffer& src, const GlBuffer& dst, const GlBuffer& sums, uint32_t n, bool writeSums) {
        // Scans each 512-element block by itself and, on request, stores one total per block.
        // Without totals a single group runs, so n must be at most 512; `sums` is then just a
        // buffer to fill binding 2.
        p.glUseProgram(local);
        Bind(p, 0, src);
        Bind(p, 1, dst);
        Bind(p, 2, sums);
        SetUniformU(p, local, "u_count", n);
        SetUniformU(p, local, "u_write_block_sums", writeSums ? 1u : 0u);
        Dispatch1DGrid2D(p, local, writeSums ? CeilDiv(n, 512) : 1);
        Barrier(p);
    };
    auto addSums = [&](const GlBuffer& data, const GlBuffer& sums, uint32_t n) {
        p.glUseProgram(add);
        Bind(p, 0, data);
        Bind(p, 1, sums);
        SetUniformU(p, add, "u_count", n);
        // These groups take 256 elements, so two of them cover one 512-element scan block.
        Dispatch1DGrid2D(p, add, CeilDiv(n, 256));
        Barrier(p);
    };

    if (count <= 512) {
        scanLocal(in, out, out, count, false);
        return true;
    }
    // For 1000000 elements there are 1954 blocks and 4 second-level sums. The blocks are scanned
    // first, then their totals, then the 4 sums. The offsets are added back in reverse: into the
    // 1954 totals, which must be final before they are added to the elements.
    const uint32_t blocks = CeilDiv(count, 512);
    if (!blockSums.Resize(p, uint64_t(blocks) * 4)) return false;
    scanLocal(in, out, blockSums, count, true);
    const uint32_t blocks2 = CeilDiv(blocks, 512);
    if (blocks2 == 1) {
        scanLocal(blockSums, blockSums, blockSums, blocks, false);
    } else {
        if (blockSums2.capacity < uint64_t(blocks2) * 4 && !blockSums2.Resize(p, uint64_t(blocks2) * 4))
            return false;
        scanLocal(blockSums, blockSums, blockSums2, blocks, true);
        scanLocal(blockSums2, blockSums2, blockSums2, blocks2, false);
        addSums(blockSums, blockSums2, blocks);
    }
    addSums(out, blockSums, count);
    // An error recorded before this call and not yet fetched also gives false.
    return p.glGetError() == GL_NO_ERROR;
}

bool GpuRadixSort(const GlProcs& p, GlShaderCache& cache, GpuBuildScratch& s, GlBuffer& keysHi, GlBuffer& keysLo,
                  GlBuffer* values, uint32_t count, uint32_t loBits, uint32_t hiBits) {
    if (count < 2) return true;
    const uint32_t hist = cache.GetProgram(p, "radix_hist.comp", nullptr);
    const uint32_t scatter = cache.GetProgram(p, "radix_scatter.comp", nullptr);
    if (hist == 0 || scatter == 0) return false;
    // Without a value buffer only the two key words are moved.
    const bool carry = values != nullptr && values->id != 0;
    const uint64_t bytes = uint64_t(count) * 4;
    // Each group of 256 keys has four 32-bit counters, hence 16 bytes. 1000 keys make 4 groups and
    // 16 counters. Even the largest 32-bit count needs 67108864 counters, which is within the
    // scan's limit.
    const uint32_t numWgs = CeilDiv(count, 256);
    if (!s.sortKeyLoAlt.Resize(p, bytes) || !s.sortKeyHiAlt.Resize(p, bytes)) return false;
    if (carry && !s.sortValAlt.Resize(p, bytes)) return false;
    if (!s.sortHist.Resize(p, uint64_t(numWgs) * 16) || !s.sortHistScan.Resize(p, uint64_t(numWgs) * 16))
        return false;

    GlBuffer* curHi = &keysHi;
    GlBuffer* curLo = &keysLo;
    // Without values these point at the low keys, but the pass binds the current low keys directly
    // and does not swap them.
    GlBuffer* curVal = carry ? values : &keysLo;
    GlBuffer* altHi = &s.sortKeyHiAlt;
    GlBuffer* altLo = &s.sortKeyLoAlt;
    GlBuffer* altVal = carry ? &s.sortValAlt : &s.sortKeyLoAlt;
    uint32_t passes = 0;
    auto pass = [&](uint32_t hiPass, uint32_t shift) -> bool {
        // One pass orders by two key bits: count the digits per group, scan the counts into start
        // positions, then scatter into the alternate buffers. Swapping the pointers makes that
        // output the next input.
        p.glUseProgram(hist);
        Bind(p, 0, *curHi);
        Bind(p, 1, *curLo);
        Bind(p, 2, s.sortHist);
        SetUniformU(p, hist, "u_count", count);
        SetUniformU(p, hist, "u_shift", shift);
        SetUniformU(p, hist, "u_hi_pass", hiPass);
        SetUniformU(p, hist, "u_num_wgs", numWgs);
        Dispatch1DGrid2D(p, hist, numWgs);
        Barrier(p);
        if (!GpuExclusiveScan(p, cache, s.scanAux[0], s.scanAux[1], s.sortHist, s.sortHistScan, 4 * numWgs))
            return false;
        // The scan has changed both the program and bindings 0 to 2, so everything is set again.
        p.glUseProgram(scatter);
        Bind(p, 0, *curHi);
        Bind(p, 1, *curLo);
        Bind(p, 2, carry ? *curVal : *curLo);
        Bind(p, 3, s.sortHistScan);
        Bind(p, 4, *altHi);
        Bind(p, 5, *altLo);
        Bind(p, 6, carry ? *altVal : *altLo);
        SetUniformU(p, scatter, "u_count", count);
        SetUniformU(p, scatter, "u_shift", shift);
        SetUniformU(p, scatter, "u_hi_pass", hiPass);
        SetUniformU(p, scatter, "u_use_hi", 1u);
        SetUniformU(p, scatter, "u_has_val", carry ? 1u : 0u);
        SetUniformU(p, scatter, "u_num_wgs", numWgs);
        Dispatch1DGrid2D(p, scatter, numWgs);
        Barrier(p);
        std::swap(curHi, altHi);
        std::swap(curLo, altLo);
        if (carry) std::swap(curVal, altVal);
        ++passes;
        return true;
    };
    // Goes from the least significant bits up, low word before high. Since the sort is stable,
    // each pass keeps the earlier order among equal digits. An odd width is rounded up: 5 bits
    // take shifts 0, 2 and 4. If a pass fails, the caller's buffers may be left partly sorted.
    for (uint32_t shift = 0; shift < loBits && shift < 32; shift += 2)
        if (!pass(0, shift)) return false;
    for (uint32_t shift = 0; shift < hiBits && shift < 32; shift += 2)
        if (!pass(1, shift)) return false;
    // After an odd number of passes the result lies in the scratch buffers and is copied back. 32
    // low and 6 high bits take 16 + 3 = 19 passes, so they copy; 32 and 8 take 20 and do not.
    if (passes % 2 == 1) {
        p.glCopyNamedBufferSubData(s.sortKeyLoAlt.id, keysLo.id, 0, 0, GLsizeiptr(bytes));
        p.glCopyNamedBufferSubData(s.sortKeyHiAlt.id, keysHi.id, 0, 0, GLsizeiptr(bytes));
        if (carry) p.glCopyNamedBufferSubData(s.sortValAlt.id, values->id, 0, 0, GLsizeiptr(bytes));
        p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    }
    return p.glGetError() == GL_NO_ERROR;
}

bool GpuReduceSumF64(const GlProcs& p, GlShaderCache& cache, const GlBuffer& partials, GlBuffer& out,
                     uint32_t count, uint32_t outSlot, uint32_t stride, uint32_t componentIdx) {
    // `out` is not resized here, so it must already have room for `outSlot`.
    const uint32_t prog = cache.GetProgram(p, "reduce_sum_f64.comp", nullptr);
    if (prog == 0) return false;
    p.glUseProgram(prog);
    Bind(p, 0, partials);
    Bind(p, 1, out);
    SetUniformU(p, prog, "u_count", count);
    SetUniformU(p, prog, "u_out_slot", outSlot);
    SetUniformU(p, prog, "u_stride", stride);
    SetUniformU(p, prog, "u_component_idx", componentIdx);
    p.glDispatchCompute(1, 1, 1);
    p.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    // True means the sum was dispatched, not that it has finished. The barrier covers later shader
    // reads; a host read needs the buffer update barrier too, as ReadWord issues.
    return true;
}

}  // namespace vesk_uv::compute::gl
