/*
 * Registered callbacks sit in a fixed table of atomic slots that are never cleared, so neither
 * function takes a lock.
 */
#include "platform/platform_kept_memory.h"

#include <atomic>

namespace plyra::platform {

namespace {

constexpr int kMostKept = 8;
std::atomic<LetGoOfKeptFn> g_kept[kMostKept];

}  // namespace

bool RegisterKeptMemory(LetGoOfKeptFn letGo) {
    for (std::atomic<LetGoOfKeptFn>& slot : g_kept) {
        // Reset for each slot, because a failed exchange overwrites it.
        LetGoOfKeptFn expected = nullptr;
        if (slot.compare_exchange_strong(expected, letGo)) return true;
    }
    return false;
}

void LetGoOfKeptMemory() {
    for (std::atomic<LetGoOfKeptFn>& slot : g_kept)
        if (const LetGoOfKeptFn letGo = slot.load()) letGo();
}

}  // namespace plyra::platform
