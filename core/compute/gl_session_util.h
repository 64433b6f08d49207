#pragma once
// Small dispatch helpers shared by the OpenGL session's source files.

#include <cstdint>
#include <initializer_list>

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

// Smallest even radix-key width that covers n keys.
inline uint32_t RadixKeyBits(uint32_t n) {
    uint32_t b = 2;
    while (b < 32 && (uint64_t(1) << b) <= n) b += 2;
    return b;
}

// Word `index` of a buffer, after the writes before it.
inline bool ReadWord(const GlProcs& p, const GlBuffer& b, uint32_t index, uint32_t& out) {
    if (b.id == 0 || b.size < uint64_t(index + 1) * 4) return false;
    p.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    p.glGetNamedBufferSubData(b.id, GLintptr(index) * 4, 4, &out);
    return p.glGetError() == GL_NO_ERROR;
}

// Copies `words` u32 words between buffers, then a barrier for the users.
inline void CopyWords(const GlProcs& p, const GlBuffer& from, GlBuffer& to, uint64_t words, uint64_t toWord = 0,
                      uint64_t fromWord = 0) {
    if (words > 0)
        p.glCopyNamedBufferSubData(from.id, to.id, GLintptr(fromWord * 4), GLintptr(toWord * 4),
                                   GLsizeiptr(words * 4));
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
}

// Clears a buffer to a u32 value; false when it has no storage.
inline bool Cleared(const GlProcs& p, GlBuffer& b, uint32_t value) {
    b.ClearU32(p, value);
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    return b.id != 0;
}

// A uniform of a pass, set by name (a missing uniform is skipped).
struct PassUniform {
    enum class Kind { U32, I32, F64 };
    const char* name;
    Kind kind;
    uint32_t u = 0;
    int32_t i = 0;
    double d = 0.0;
};
inline PassUniform Uu(const char* name, uint32_t v) { return {name, PassUniform::Kind::U32, v, 0, 0.0}; }
inline PassUniform Ui(const char* name, int32_t v) { return {name, PassUniform::Kind::I32, 0, v, 0.0}; }
inline PassUniform Ud(const char* name, double v) { return {name, PassUniform::Kind::F64, 0, 0, v}; }

// Makes `program` current with its storage buffers bound at 0, 1, 2, ...
// in list order (a null entry leaves that binding as it is) and its
// uniforms set.
inline void UsePass(const GlProcs& p, uint32_t program, std::initializer_list<const GlBuffer*> bindings,
                    std::initializer_list<PassUniform> uniforms) {
    p.glUseProgram(program);
    uint32_t index = 0;
    for (const GlBuffer* b : bindings) {
        if (b != nullptr) BindSsbo(p, index, *b);
        ++index;
    }
    for (const PassUniform& u : uniforms) {
        switch (u.kind) {
            case PassUniform::Kind::U32: SetUniformU(p, program, u.name, u.u); break;
            case PassUniform::Kind::I32: SetUniformI(p, program, u.name, u.i); break;
            case PassUniform::Kind::F64: SetUniformD(p, program, u.name, u.d); break;
        }
    }
}

// UsePass, then `count` items in groups of `local` and a storage barrier.
inline void RunPass(const GlProcs& p, uint32_t program, std::initializer_list<const GlBuffer*> bindings,
                    std::initializer_list<PassUniform> uniforms, uint32_t count, uint32_t local = 256) {
    UsePass(p, program, bindings, uniforms);
    DispatchItems(p, program, count, local);
}

}  // namespace vesk_uv::compute::gl
