#include "platform/platform_large_buffer.h"

#include <omp.h>

#include <cstdint>

namespace plyra::platform {

void TouchPagesWithTeam(void* data, size_t bytes) {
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

}  // namespace plyra::platform
