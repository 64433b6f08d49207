#pragma once
// Shader-storage buffers of the OpenGL session and the persistently mapped
// staging ring its host transfers go through. All functions run with the
// compute context usable on the calling thread.

#include <cstdint>

#include "core/compute/gl_compute_context.h"

namespace vesk_uv::compute::gl {

// Grows by whole 256-byte steps and never shrinks, so repeated solves on one
// mesh reallocate nothing. A growth does not keep the old contents.
struct GlBuffer {
    uint32_t id = 0;
    uint64_t size = 0;
    uint64_t capacity = 0;

    bool Resize(const GlProcs& p, uint64_t bytes);
    bool Upload(const GlProcs& p, const void* data, uint64_t bytes);
    bool Download(const GlProcs& p, void* out, uint64_t bytes) const;
    void ClearU32(const GlProcs& p, uint32_t value);
    void Release(const GlProcs& p);
};

struct GlPersistentBuffer {
    uint32_t id = 0;
    void* mapped = nullptr;
    uint64_t capacity = 0;
    uint64_t cursor = 0;

    bool UploadTo(const GlProcs& p, GlBuffer& dst, const void* src, uint64_t bytes);
    bool DownloadFrom(const GlProcs& p, const GlBuffer& src, void* out, uint64_t bytes);
    void Release(const GlProcs& p);
};

// Scratch buffers of the GPU builds and primitives.
struct GpuBuildScratch {
    GlBuffer work[8];
    GlBuffer scanAux[2];
    GlBuffer sortKeyHiAlt;
    GlBuffer sortKeyLoAlt;
    GlBuffer sortValAlt;
    GlBuffer sortHist;
    GlBuffer sortHistScan;

    void Release(const GlProcs& p);
};

// Waits (at most 5 s) until the GPU has finished the commands issued so far.
bool GlFenceWait(const GlProcs& p);

}  // namespace vesk_uv::compute::gl
