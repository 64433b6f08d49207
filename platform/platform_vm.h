#pragma once
// Address-space reservation with on-demand commit.

#include <cstddef>

namespace plyra::platform {

// Reserves `size` bytes of address space with no access. nullptr on failure.
void* VmReserve(size_t size);

// Makes [ptr, ptr + size) readable and writable; new pages read as zero.
bool VmCommit(void* ptr, size_t size);

// Gives the physical pages back and removes access; the range stays
// reserved and reads as zero once committed again.
bool VmDecommit(void* ptr, size_t size);

// Releases a whole reservation.
bool VmRelease(void* ptr, size_t size);

}  // namespace plyra::platform
