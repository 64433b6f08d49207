/*
 * Manages OpenGL buffers that grow on demand and moves data between them and the CPU, either
 * directly or through a persistently mapped staging buffer. Uploads through staging take
 * successive slots behind a cursor, and a fence wait comes before slots are used again. Growing
 * discards a buffer's contents, so callers fill it afterwards. Results are judged by glGetError,
 * so an error left over from an earlier call would be blamed on the next one. The calls need the
 * GL context current.
 */
#include "core/compute/gl_buffers.h"

#include <algorithm>
#include <cstring>

#include "diag/crash_logger.h"

namespace vesk_uv::compute::gl {

namespace {

// RoundUp(300, 256) is 555 / 256 * 256 = 512, and an exact multiple stays as it is. The step must
// not be 0.
constexpr uint64_t RoundUp(uint64_t v, uint64_t step) { return (v + step - 1) / step * step; }

// The growth rule shared by every (re)allocation.
bool Grow(const GlProcs& p, GlBuffer& b, uint64_t requested) {
    if (requested == 0) requested = 4;
    // Buffers never shrink here: one that is large enough keeps its id and contents.
    if (b.id != 0 && b.capacity >= requested) return true;
    if (b.id != 0) p.glDeleteBuffers(1, &b.id);
    // Emptied before the new allocation, so a failure leaves a valid empty buffer and not a
    // deleted id. This also sets size to 0, which the callers set again.
    b = GlBuffer{};
    GLuint id = 0;
    p.glCreateBuffers(1, &id);
    const uint64_t cap = RoundUp(requested, 256);
    p.glNamedBufferData(id, GLsizeiptr(cap), nullptr, GL_DYNAMIC_COPY);
    const GLenum e = p.glGetError();
    if (id == 0 || e != GL_NO_ERROR) {
        diag::CrashLogger::RecordOpenGLError(e, "HIGH", "GLCOMP_BUF", "GlBuffer::Resize NamedBufferData failed");
        if (id != 0) p.glDeleteBuffers(1, &id);
        return false;
    }
    b.id = id;
    b.capacity = cap;
    return true;
}

bool RecreateStaging(const GlProcs& p, GlPersistentBuffer& s, uint64_t n) {
    if (s.id != 0) {
        // A cursor past 0 means copies issued since the last wait may still be reading this
        // memory.
        if (s.cursor != 0) GlFenceWait(p);
        if (s.mapped != nullptr) p.glUnmapNamedBuffer(s.id);
        p.glDeleteBuffers(1, &s.id);
        s = GlPersistentBuffer{};
    }
    GLuint id = 0;
    p.glCreateBuffers(1, &id);
    const GLbitfield storage = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_CLIENT_STORAGE_BIT;
    p.glNamedBufferStorage(id, GLsizeiptr(n), nullptr, storage);
    if (id == 0 || p.glGetError() != GL_NO_ERROR) {
        if (id != 0) p.glDeleteBuffers(1, &id);
        return false;
    }
    // The mapping is not coherent: with explicit flushing, each range the CPU writes must be
    // flushed before the GPU may rely on it, as UploadTo does.
    const GLbitfield access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_FLUSH_EXPLICIT_BIT;
    void* ptr = p.glMapNamedBufferRange(id, 0, GLsizeiptr(n), access);
    if (ptr == nullptr || p.glGetError() != GL_NO_ERROR) {
        if (ptr != nullptr) p.glUnmapNamedBuffer(id);
        p.glDeleteBuffers(1, &id);
        return false;
    }
    s.id = id;
    s.mapped = ptr;
    s.capacity = n;
    s.cursor = 0;
    return true;
}

}  // namespace

bool GlFenceWait(const GlProcs& p) {
    GLsync fence = p.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr) return false;
    // The flush bit sends the fence to the GPU, without which the wait might never end by itself.
    // The limit is in nanoseconds, so 5 seconds; running out of time counts as failure.
    const GLenum r = p.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 5000000000ull);
    p.glDeleteSync(fence);
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

bool GlBuffer::Resize(const GlProcs& p, uint64_t bytes) {
    const uint64_t requested = bytes == 0 ? 4 : bytes;
    if (!Grow(p, *this, requested)) return false;
    size = requested;
    return true;
}

bool GlBuffer::Upload(const GlProcs& p, const void* data, uint64_t bytes) {
    if (!Grow(p, *this, std::max<uint64_t>(bytes, 4))) return false;
    if (bytes > 0 && data != nullptr) p.glNamedBufferSubData(id, 0, GLsizeiptr(bytes), data);
    size = bytes;
    return p.glGetError() == GL_NO_ERROR;
}

bool GlBuffer::Download(const GlProcs& p, void* out, uint64_t bytes) const {
    if (bytes == 0) return true;
    // Checked against size, the bytes last asked for, and not against the rounded capacity.
    if (out == nullptr || id == 0 || size < bytes) return false;
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    p.glGetNamedBufferSubData(id, 0, GLsizeiptr(bytes), out);
    return p.glGetError() == GL_NO_ERROR;
}

void GlBuffer::ClearU32(const GlProcs& p, uint32_t value) {
    if (id == 0 || capacity == 0) return;
    // Fills the whole capacity, so words beyond size are set too.
    p.glClearNamedBufferData(id, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &value);
    p.glGetError();
}

void GlBuffer::Release(const GlProcs& p) {
    if (id != 0) p.glDeleteBuffers(1, &id);
    *this = GlBuffer{};
}

bool GlPersistentBuffer::UploadTo(const GlProcs& p, GlBuffer& dst, const void* src, uint64_t bytes) {
    if (bytes == 0) return Grow(p, dst, 4);
    if (src == nullptr) return false;
    const uint64_t slot = RoundUp(bytes, 256);
    if (mapped == nullptr || capacity < slot) {
        // Room for at least two slots, and no less than 1 MiB: 300 bytes take a 512-byte slot,
        // 1024 rounds up to 4096, and the minimum makes it 1048576.
        if (!RecreateStaging(p, *this, std::max<uint64_t>(RoundUp(2 * slot, 4096), 1u << 20))) return false;
    }
    if (capacity < cursor + slot) {
        // Starting over at 0 would overwrite bytes the GPU has yet to copy. With 512-byte slots in
        // 1 MiB, 2048 uploads fit and the next one waits here.
        if (!GlFenceWait(p)) return false;
        cursor = 0;
    }
    if (dst.id == 0 || dst.capacity < bytes) {
        if (!Grow(p, dst, slot)) return false;
    }
    // Set after Grow, which resets it when it reallocates.
    dst.size = bytes;
    std::memcpy(static_cast<uint8_t*>(mapped) + cursor, src, size_t(bytes));
    p.glFlushMappedNamedBufferRange(id, GLintptr(cursor), GLsizeiptr(bytes));
    p.glMemoryBarrier(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    p.glCopyNamedBufferSubData(id, dst.id, GLintptr(cursor), 0, GLsizeiptr(bytes));
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    // Moves by the rounded slot, so offsets stay multiples of 256.
    cursor += slot;
    return p.glGetError() == GL_NO_ERROR;
}

bool GlPersistentBuffer::DownloadFrom(const GlProcs& p, const GlBuffer& src, void* out, uint64_t bytes) {
    if (bytes == 0) return true;
    if (src.id == 0) return false;
    if (mapped == nullptr || capacity < bytes) {
        if (!RecreateStaging(p, *this, std::max<uint64_t>(RoundUp(2 * bytes, 4096), 1u << 20))) return false;
    }
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    p.glCopyNamedBufferSubData(src.id, id, 0, 0, GLsizeiptr(bytes));
    p.glMemoryBarrier(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT);
    // The copy is only queued until this returns; reading the mapping earlier could yield old
    // bytes.
    if (!GlFenceWait(p)) return false;
    if (out != nullptr) std::memcpy(out, mapped, size_t(bytes));
    // The wait has also finished the earlier uploads, so all slots are free again.
    cursor = 0;
    return true;
}

void GlPersistentBuffer::Release(const GlProcs& p) {
    if (id != 0) {
        if (mapped != nullptr) p.glUnmapNamedBuffer(id);
        p.glDeleteBuffers(1, &id);
    }
    *this = GlPersistentBuffer{};
}

// Released buffers end up empty with id 0, so the scratch can be used again and will grow anew.
void GpuBuildScratch::Release(const GlProcs& p) {
    for (GlBuffer& b : work) b.Release(p);
    for (GlBuffer& b : scanAux) b.Release(p);
    sortKeyHiAlt.Release(p);
    sortKeyLoAlt.Release(p);
    sortValAlt.Release(p);
    sortHist.Release(p);
    sortHistScan.Release(p);
}

}  // namespace vesk_uv::compute::gl
