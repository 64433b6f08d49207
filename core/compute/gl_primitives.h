#pragma once
// Dispatch rule and the parallel primitives of the OpenGL session: a stable
// radix sort of 64-bit keys held as two 32-bit words, an exclusive scan of
// 32-bit counts and a single-work-group sum of doubles.

#include <cstdint>

#include "core/compute/gl_buffers.h"
#include "core/compute/gl_shader_cache.h"

namespace vesk_uv::compute::gl {

// The two-level scan covers at most 512^3 elements; larger counts are refused.
constexpr uint64_t kMaxScanCount = 512ull * 512ull * 512ull;

uint32_t GetMaxComputeWorkGroupCountX(const GlProcs& p);

// Sets a uniform of `program` when the shader has it.
void SetUniformU(const GlProcs& p, uint32_t program, const char* name, uint32_t value);
void SetUniformI(const GlProcs& p, uint32_t program, const char* name, int32_t value);
void SetUniformF(const GlProcs& p, uint32_t program, const char* name, float value);
void SetUniformD(const GlProcs& p, uint32_t program, const char* name, double value);

// Dispatches `groups` work groups of the program in use, folding counts over
// the device's x limit into rows; shaders rebuild their index from
// "u_grid_stride_x". The second form takes the limit explicitly.
void Dispatch1DGrid2D(const GlProcs& p, uint32_t program, uint32_t groups);
void Dispatch1DGrid2D(const GlProcs& p, uint32_t program, uint32_t groups, uint32_t maxX);

bool GpuRadixSort(const GlProcs& p, GlShaderCache& cache, GpuBuildScratch& scratch, GlBuffer& keysHi,
                  GlBuffer& keysLo, GlBuffer* values, uint32_t count, uint32_t loBits, uint32_t hiBits);
bool GpuExclusiveScan(const GlProcs& p, GlShaderCache& cache, GlBuffer& blockSums, GlBuffer& blockSums2,
                      const GlBuffer& in, GlBuffer& out, uint32_t count);
bool GpuReduceSumF64(const GlProcs& p, GlShaderCache& cache, const GlBuffer& partials, GlBuffer& out,
                     uint32_t count, uint32_t outSlot, uint32_t stride, uint32_t componentIdx);

}  // namespace vesk_uv::compute::gl
