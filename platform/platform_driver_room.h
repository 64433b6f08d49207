#pragma once
// Address space held for the graphics driver. Drawing on the processor, the
// driver allocates as it draws, outside the allocation handler's reach, and
// one of its allocations that failed wrote through the null it got and
// ended the window: a 3.8M-triangle mesh's Select All, the address space
// limited a megabyte above what the window held, needed between 512 MB and
// 1 GB more (with 1 GB it lived). A window on such a driver holds that much
// from its start (untouched, it costs no memory, and the jobs' checks count
// it as taken) and lets it go before its views draw once the limits leave
// less.

#include <cstddef>

namespace plyra::platform {

inline constexpr size_t kDriverRoomBytes = size_t(1) << 30;

// Holds the room (again) where it is not held and the limits leave it twice
// over. True when it is held.
bool HoldRoomForTheDriver();

// Lets the room go where the address-space or data limits leave less than
// it beside what the process holds. True when it was let go now.
bool LetTheDriverHaveItsRoom();

}  // namespace plyra::platform
