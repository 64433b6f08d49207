#include "platform/platform_large_buffer.h"

#include "platform/platform_cpu.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace plyra::platform {

void TouchPagesWithTeam(void* data, size_t bytes) {
    // In small pages: faulted from several threads at once, new large pages
    // clear several times slower than small ones here (512 MiB on six
    // threads: 235-255 ms in large pages, 55-58 ms in small ones).
    AdviseSmallPages(data, bytes);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer builds run no OpenMP (its runtime is not
    // instrumented); the pages are then cleared on first use as usual.
    (void)data;
    (void)bytes;
#else
    auto* raw = static_cast<volatile unsigned char*>(data);
    constexpr size_t kPage = 4096;
    const int64_t pages = int64_t((bytes + kPage - 1) / kPage);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < pages; ++i) raw[size_t(i) * kPage] = 0;
#endif
}

void WarmHeapWithTeam(size_t bytes) {
    constexpr size_t kBlock = size_t(16) << 20;
    const size_t count = (bytes + kBlock - 1) / kBlock;
    if (count == 0) return;
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        void* b = std::malloc(kBlock);
        if (b == nullptr) break;
        blocks.push_back(b);
    }
#if !defined(__SANITIZE_THREAD__)
    // Small pages, as TouchPagesWithTeam has them.
    for (void* b : blocks) AdviseSmallPages(b, kBlock);
    constexpr size_t kPage = 4096;
    const int64_t n = int64_t(blocks.size());
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        auto* raw = static_cast<volatile unsigned char*>(blocks[size_t(i)]);
        for (size_t at = 0; at < kBlock; at += kPage) raw[at] = 0;
    }
#endif
    // Given back last first, so that they join the top of the heap again.
    for (size_t i = blocks.size(); i-- > 0;) std::free(blocks[i]);
}

bool KeptWarmHeap::Keep(size_t bytes) {
    if (bytes <= bytes_) return true;
    // The rasteriser's own block size: below any mmap threshold, so from
    // the arena whatever the allocator's settings.
    constexpr size_t kBlock = size_t(64) << 10;
    constexpr size_t kPage = 4096;
    const size_t count = (bytes + kBlock - 1) / kBlock;
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        void* b = std::malloc(kBlock);
        if (b == nullptr) break;
        // Written here, where the clearing is meant to happen.
        auto* raw = static_cast<volatile unsigned char*>(b);
        for (size_t at = 0; at < kBlock; at += kPage) raw[at] = 0;
        blocks.push_back(b);
    }
    // The block taken last lies above the others: kept, it holds them below
    // the top of the heap once they are given back (the old kept block, now
    // among them, goes back too).
    void* kept = std::malloc(kBlock);
    if (kept == nullptr) {
        for (void* b : blocks) std::free(b);
        return false;
    }
    std::free(kept_);
    kept_ = kept;
    for (void* b : blocks) std::free(b);
    if (blocks.size() == count) bytes_ = bytes;
    else bytes_ = std::max(bytes_, blocks.size() * kBlock);
    return blocks.size() == count;
}

void KeptWarmHeap::Release() {
    std::free(kept_);
    kept_ = nullptr;
    bytes_ = 0;
}

}  // namespace plyra::platform
