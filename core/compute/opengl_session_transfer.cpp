// UV and pin transfer between the caller (its wedge order) and the OpenGL
// session (solve order), per-island rigid transforms on the GPU, and the
// scatter of solved UVs into a renderer's OpenGL buffer.

#include <algorithm>
#include <utility>
#include <vector>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

// Writes caller wedge i to slot k = wedgeToSolve[i], as the pair uv[2k], uv[2k + 1], 16 bytes a
// wedge. If wedgeToSolve[3] is 7, u[3] lands in uv[14] and v[3] in uv[15]. The count must equal
// wedgeCount because the whole buffer is replaced; a shorter input would leave zeros in the other
// slots. It makes no context current itself, so the caller must hold a ScopedCurrent.
template <typename T>
bool SyncUVs(OpenGLComputeSession& s, const T* u, const T* v, uint32_t count) {
    if (!s.ready || u == nullptr || v == nullptr || count != s.wedgeCount) return false;
    std::vector<double> uv(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t k = s.wedgeToSolve[i];
        uv[2 * k] = double(u[i]);
        uv[2 * k + 1] = double(v[i]);
    }
    return s.staging.UploadTo(GLComputeContext::Instance().procs, s.UVCur, uv.data(), uint64_t(count) * 16);
}

// The inverse of SyncUVs, but it takes its own context scope and accepts a count below wedgeCount.
// The double values are narrowed when T is float.
template <typename T>
bool ReadUVs(OpenGLComputeSession& s, T* u, T* v, uint32_t count) {
    if (!s.ready) return false;
    // Tested before the pointers, so a request for no wedges succeeds even with null arrays.
    if (count == 0) return true;
    if (u == nullptr || v == nullptr || count > s.wedgeCount) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    // Room for the whole mesh even when count is smaller: the first count caller wedges may lie
    // anywhere in solve order.
    std::vector<double> uv(size_t(s.wedgeCount) * 2);
    if (!s.staging.DownloadFrom(ctx.procs, s.UVCur, uv.data(), uint64_t(s.wedgeCount) * 16)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t k = s.wedgeToSolve[i];
        u[i] = T(uv[2 * k]);
        v[i] = T(uv[2 * k + 1]);
    }
    return true;
}

}  // namespace

bool OpenGLComputeSession::SyncUVsToGpu(const float* u, const float* v, uint32_t count) {
    if (!ready) return false;
    GLComputeContext::ScopedCurrent scope(GLComputeContext::Instance());
    return scope.ok() && SyncUVs(*this, u, v, count);
}

// With a non-zero finalizeAfterTutte the post-Tutte step runs on the UVs just uploaded, inside the
// same context scope. A false result can therefore come from that step, after UVCur has already
// been replaced.
bool OpenGLComputeSession::SyncUVsToGpuF64(const double* u, const double* v, uint32_t count,
                                           int32_t finalizeAfterTutte) {
    if (!ready) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok() || !SyncUVs(*this, u, v, count)) return false;
    return finalizeAfterTutte == 0 || FinalizePostTutteSession(ctx.procs);
}

bool OpenGLComputeSession::ReadbackUVs(float* u, float* v, uint32_t count) { return ReadUVs(*this, u, v, count); }

bool OpenGLComputeSession::ReadbackUVsF64(double* u, double* v, uint32_t count) {
    return ReadUVs(*this, u, v, count);
}

// Replaces the pins and targets of the whole mesh, so nothing carries over from an earlier call. A
// null pin_flags unpins each wedge, and a null target array sets that coordinate's target to 0.
bool OpenGLComputeSession::UpdateConstraints(const ComputeConstraintDesc& desc) {
    if (!ready || desc.wedge_count != wedgeCount) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    for (uint32_t i = 0; i < wedgeCount; ++i) {
        WedgeMeta& m = solveWedgeMeta[wedgeToSolve[i]];
        // The anchor bit comes from baseWedgeMeta, which stays in the caller's order and never
        // receives pins, so it survives repeated updates. Only the low three bits of a pin flag
        // pass: a flag of 11 (binary 1011) becomes 3.
        m.lmask = (baseWedgeMeta[i].lmask & kIslandAnchor) | (desc.pin_flags ? (desc.pin_flags[i] & 7u) : 0u);
        m.tgu = desc.target_u ? desc.target_u[i] : 0.f;
        m.tgv = desc.target_v ? desc.target_v[i] : 0.f;
    }
    if (!staging.UploadTo(ctx.procs, WedgeMetaBuf, solveWedgeMeta.data(), uint64_t(wedgeCount) * sizeof(WedgeMeta)))
        return false;
    // Set only once the GPU holds the new records; UploadMesh raises the same flag for a new mesh.
    mgStale = true;
    return true;
}

// Changes UVCur in place on the GPU, so no UVs travel to the CPU and a caller that needs the new
// values must read them back. The transforms are uploaded afresh on each call.
bool OpenGLComputeSession::ApplyIslandTransforms(const ComputeIslandTransform2D* transforms, uint32_t count) {
    if (!ready || transforms == nullptr || count == 0 || wedgeCount == 0) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    const uint32_t prog = Program(p, "slim_apply_transforms.comp");
    if (prog == 0) return false;
    if (!staging.UploadTo(p, IslandTransforms, transforms, uint64_t(count) * sizeof(ComputeIslandTransform2D)))
        return false;
    RunPass(p, prog, {&WedgeMetaBuf, &IslandTransforms, &UVCur},
            {Uu("u_num_wedges", wedgeCount), Uu("u_num_islands", count)}, wedgeCount);
    // Blocks until the pass is complete, so the new UVs are in place when the call returns.
    p.glFinish();
    return true;
}

// Stores which loops each wedge feeds, for ScatterGLUVs to use later. wedgeLoopOffsets needs
// wedgeCount + 1 entries: with two wedges and offsets 0, 2, 3, wedge 0 has entries 0 and 1 of
// loopIndices and wedge 1 has entry 2. The buffer must hold 8 bytes a loop, so 1000 loops need
// 8000 bytes.
bool OpenGLComputeSession::BindGLSharedUV(uint32_t glBuffer, uint64_t sizeBytes, uint32_t loopCount,
                                          const uint32_t* wedgeLoopOffsets, const uint32_t* loopIndices) {
    if (!ready || glBuffer == 0 || loopCount == 0 || sizeBytes < uint64_t(loopCount) * 8 ||
        wedgeLoopOffsets == nullptr || loopIndices == nullptr)
        return false;
    // The offsets must rise, or the scatter would read past the index list.
    for (uint32_t w = 0; w < wedgeCount; ++w)
        if (wedgeLoopOffsets[w + 1] < wedgeLoopOffsets[w]) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    // The name must denote a buffer in this context's share group; glIsBuffer also says no to a
    // name that was generated but never bound.
    if (p.glIsBuffer != nullptr && p.glIsBuffer(glBuffer) == GL_FALSE) return false;
    const uint32_t total = wedgeLoopOffsets[wedgeCount];
    const uint32_t zero = 0;
    // With no loop entries a single zero word is uploaded, so the index buffer is never empty and
    // loopIndices is not read.
    if (!staging.UploadTo(p, WedgeLoopOff, wedgeLoopOffsets, (uint64_t(wedgeCount) + 1) * 4) ||
        !staging.UploadTo(p, WedgeLoopIdx, total > 0 ? loopIndices : &zero, uint64_t(std::max(total, 1u)) * 4))
        return false;
    glSharedBuffer = glBuffer;
    glLoopCount = loopCount;
    glSharedBound = true;
    return true;
}

// Needs a successful BindGLSharedUV first. The order is fixed: wait for the renderer's fence,
// write its buffer, issue the barrier, then create the fence that the renderer waits on.
bool OpenGLComputeSession::ScatterGLUVs() {
    if (!ready || !glSharedBound || glSharedBuffer == 0) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    const uint32_t prog = Program(p, "slim_scatter_loops.comp");
    if (prog == 0) return false;
    // Drains old errors so that the check after the dispatch does not blame this pass for them.
    while (p.glGetError() != GL_NO_ERROR) {
    }
    // The renderer's draws that read the buffer must be done before we
    // overwrite it: a barrier in its own context does not order ours.
    const uint64_t waitFence = std::exchange(glWaitFence, 0);
    // The exchange has already cleared glWaitFence, so one fence is waited on by one scatter only.
    if (waitFence != 0 && p.glClientWaitSync != nullptr) {
        const GLsync s = reinterpret_cast<GLsync>(uintptr_t(waitFence));
        GLenum r = GL_TIMEOUT_EXPIRED;
        // At most 50 waits of 100 ms, five seconds in all. GL_WAIT_FAILED also ends the loop, and
        // then, as after a timeout, nothing is written to the renderer's buffer.
        for (int i = 0; i < 50 && r == GL_TIMEOUT_EXPIRED; ++i)
            r = p.glClientWaitSync(s, GL_SYNC_FLUSH_COMMANDS_BIT, 100000000ull);
        if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) return false;
    }
    // The session's four buffers are set here and the renderer's buffer is added by hand at
    // binding 4, which is why this does not go through RunPass.
    UsePass(p, prog, {&InvPerm, &WedgeLoopOff, &WedgeLoopIdx, &UVCur},
            {Uu("u_num_wedges", wedgeCount), Uu("u_loop_count", glLoopCount)});
    // The renderer's buffer is a bare name it keeps.
    p.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, glSharedBuffer);
    // One work group for each 256 wedges, rounded up: 1000 wedges need 4 groups.
    if (wedgeCount > 0) Dispatch1DGrid2D(p, prog, CeilDivU(wedgeCount, 256));
    if (p.glGetError() != GL_NO_ERROR) return false;
    p.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
    // The renderer's queue waits for this fence before it draws again.
    if (p.glFenceSync != nullptr) {
        // A done fence that nobody took is deleted before its handle is overwritten, or it would
        // leak.
        if (glDoneFence != 0 && p.glDeleteSync != nullptr)
            p.glDeleteSync(reinterpret_cast<GLsync>(uintptr_t(glDoneFence)));
        glDoneFence = uint64_t(reinterpret_cast<uintptr_t>(p.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)));
        // Without the flush the fence might stay in this context's command queue, and a wait on it
        // from another context might never end.
        p.glFlush();
    }
    // In a foreign scope the call may return while the GPU is still writing; the done fence is
    // then the way to learn that it has finished.
    if (!scope.foreign()) p.glFinish();
    return true;
}

// Passes ownership of the fence to the caller: the next scatter no longer deletes it. A second
// call returns 0 until another scatter has made a new fence.
uint64_t OpenGLComputeSession::TakeGLSharedUVDoneFence() { return std::exchange(glDoneFence, 0); }

// Only forgets the name. The renderer still owns the buffer, and the loop tables stay allocated
// until DestroyAll.
void OpenGLComputeSession::UnbindGLSharedUV() {
    glSharedBound = false;
    glSharedBuffer = 0;
}

}  // namespace vesk_uv::compute
