#pragma once
// The room a new allocation of this process has, as a job or a stage asks
// before it starts: whether a need fits, with a margin for what the
// threads, the heaps and the rest of the program take meanwhile.

#include <cstdint>

#include "platform/platform_system.h"

namespace plyra::platform {

// QueryMemoryRoom now, the free heap counted where the bound is one of the
// process's own limits (which the heap counts against already).
MemoryRoom QueryAllocationRoom();

// The room kept free beside a need: a 32nd of the bound, at least 256 MiB.
uint64_t MemoryMarginFor(uint64_t limitBytes);

// The bytes of the room a need may take: the room less the margin (0 when
// the margin alone does not fit).
uint64_t RoomBeyondMargin(const MemoryRoom& room);

// `need` bytes and the margin fit the room.
bool NeedFits(uint64_t need, const MemoryRoom& room);

}  // namespace plyra::platform
