/*
 * Copies a byte range on the calling thread when it is small and otherwise lets each thread of a
 * team work out its own run of blocks.
 */
#include "io/parallel_memcpy.h"

#include <omp.h>

#include <cstring>

namespace vesk_uv::io {

void VkuvParallelMemcpy(void* dst, const void* src, uint64_t size) {
    if (!dst || !src || size == 0) return;
    if (size < kParallelCopyThreshold) {
        std::memcpy(dst, src, size);
        return;
    }
    const int64_t blocks = int64_t((size + kParallelCopyBlock - 1) / kParallelCopyBlock);
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
#pragma omp parallel
    {
        const int64_t team = omp_get_num_threads();
        const int64_t me = omp_get_thread_num();
        // One thread's end is the next one's first, so no block is missed or copied twice: 9
        // blocks on 4 threads give 0-2, 2-4, 4-6 and 6-9.
        const int64_t first = blocks * me / team;
        const int64_t end = blocks * (me + 1) / team;
        if (end > first) {
            const uint64_t lo = uint64_t(first) * kParallelCopyBlock;
            uint64_t hi = uint64_t(end) * kParallelCopyBlock;
            if (hi > size) hi = size;
            std::memcpy(d + lo, s + lo, hi - lo);
        }
    }
}

}  // namespace vesk_uv::io
