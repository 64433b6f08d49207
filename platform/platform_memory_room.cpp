/*
 * Queries the room, sets a margin aside and compares a need with what remains.
 */
#include "platform/platform_memory_room.h"

#include <algorithm>

#include "platform/platform_heap.h"

namespace plyra::platform {

MemoryRoom QueryAllocationRoom() {
    MemoryRoom room;
    if (!QueryMemoryRoom(0, &room)) return room;
    if (room.bound == MemoryBound::kAddressSpace || room.bound == MemoryBound::kData)
        QueryMemoryRoom(QueryHeap().free_bytes, &room);
    return room;
}

// The floor holds up to 8 GiB; a 16 GiB limit keeps 512 MiB.
uint64_t MemoryMarginFor(uint64_t limitBytes) { return std::max<uint64_t>(uint64_t(256) << 20, limitBytes / 32); }

uint64_t RoomBeyondMargin(const MemoryRoom& room) {
    const uint64_t margin = MemoryMarginFor(room.limit_bytes);
    // Compared first, since the unsigned subtraction would wrap below zero.
    return room.free_bytes > margin ? room.free_bytes - margin : 0;
}

bool NeedFits(uint64_t need, const MemoryRoom& room) { return need <= RoomBeyondMargin(room); }

}  // namespace plyra::platform
