#include "platform/platform_driver_room.h"

#include <sys/mman.h>

#include <mutex>

#include "platform/platform_system.h"

namespace plyra::platform {

namespace {

std::mutex g_mutex;
void* g_room = nullptr;  // guarded by g_mutex

}  // namespace

bool HoldRoomForTheDriver() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_room != nullptr) return true;
    if (!LimitsLeaveRoom(2 * kDriverRoomBytes)) return false;
    // No access and no reserve: address space alone, which the limit on it
    // counts and the machine's memory does not.
    void* p = mmap(nullptr, kDriverRoomBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    g_room = p;
    return true;
}

bool LetTheDriverHaveItsRoom() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_room == nullptr || LimitsLeaveRoom(kDriverRoomBytes)) return false;
    munmap(g_room, kDriverRoomBytes);
    g_room = nullptr;
    return true;
}

}  // namespace plyra::platform
