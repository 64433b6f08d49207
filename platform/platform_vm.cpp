/*
 * Wraps mmap, mprotect, madvise and munmap so that a range is reserved without access, opened and
 * closed piece by piece, then unmapped; pointers reach the kernel unrounded, so they must be
 * page-aligned.
 */
#include "platform/platform_vm.h"

#include <sys/mman.h>

namespace plyra::platform {

void* VmReserve(size_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool VmCommit(void* ptr, size_t size) {
    if (size == 0) return true;
    return ptr && mprotect(ptr, size, PROT_READ | PROT_WRITE) == 0;
}

bool VmDecommit(void* ptr, size_t size) {
    if (size == 0) return true;
    if (!ptr) return false;
    // Dropping the pages makes them read back as zero when committed again.
    const bool dropped = madvise(ptr, size, MADV_DONTNEED) == 0;
    // Access is removed even when the drop failed.
    return mprotect(ptr, size, PROT_NONE) == 0 && dropped;
}

bool VmRelease(void* ptr, size_t size) { return ptr && size != 0 && munmap(ptr, size) == 0; }

}  // namespace plyra::platform
