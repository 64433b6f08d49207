#pragma once
// Small dispatch helpers shared by the OpenGL session's source files.

#include <cstdint>

#include "core/compute/gl_buffers.h"
#include "core/compute/gl_primitives.h"
#include "core/compute/gl_shader_cache.h"

namespace vesk_uv::compute::gl {

inline uint32_t CeilDivU(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

inline void BindSsbo(const GlProcs& p, uint32_t index, const GlBuffer& b) {
    p.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, index, b.id);
}

inline void StorageBarrier(const GlProcs& p) { p.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT); }

// Program by shader name from the process-wide cache; 0 when missing.
inline uint32_t Program(const GlProcs& p, const char* name) {
    return GlShaderCache::Instance().GetProgram(p, name, nullptr);
}

// Dispatches `count` items in groups of `local`, then a storage barrier.
inline void DispatchItems(const GlProcs& p, uint32_t program, uint32_t count, uint32_t local) {
    if (count > 0) Dispatch1DGrid2D(p, program, CeilDivU(count, local));
    StorageBarrier(p);
}

}  // namespace vesk_uv::compute::gl
