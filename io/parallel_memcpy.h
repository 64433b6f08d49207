#pragma once
// Copy of large blocks by the OpenMP team: below 4 MiB a plain copy, above
// it 512 KiB blocks, each thread one contiguous run of them.

#include <cstdint>

namespace vesk_uv::io {

constexpr uint64_t kParallelCopyThreshold = uint64_t(4) << 20;
constexpr uint64_t kParallelCopyBlock = uint64_t(512) << 10;

// Nothing when either pointer is null or size is 0.
void VkuvParallelMemcpy(void* dst, const void* src, uint64_t size);

}  // namespace vesk_uv::io
