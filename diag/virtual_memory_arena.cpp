/*
 * Hands out memory by moving an offset through one reserved address range. AllocateRaw reserves
 * the range on first use and commits pages as the offset advances, Trim gives back committed pages
 * above the offset, and Release returns to the unreserved state. Throughout, used <= committed <=
 * reserved holds.
 */
#include "diag/virtual_memory_arena.h"

#include <cstring>

#include "platform/platform_vm.h"

namespace vesk_uv {

namespace {

// Rounds v up to a multiple of a (a > 0); false on overflow.
bool RoundUp(uint64_t v, uint64_t a, uint64_t* out) {
    const uint64_t rem = v % a;
    if (rem == 0) {
        *out = v;
        return true;
    }
    // For v = 70000 and a = 65536, rem is 4464 and add is 61072, giving 131072. The check comes
    // before the addition because an unsigned sum would wrap silently.
    const uint64_t add = a - rem;
    if (v > UINT64_MAX - add) return false;
    *out = v + add;
    return true;
}

}  // namespace

ArenaResult VirtualMemoryArena::AllocateRaw(uint64_t size, uint64_t align, bool zeroFill) {
    uint64_t offset = 0;
    if (base == nullptr) {
        reserved = committed = used = 0;
        void* p = plyra::platform::VmReserve(static_cast<size_t>(kReserveBytes));
        if (!p) return {nullptr, ArenaError::ReserveFailed};
        base = static_cast<uint8_t*>(p);
        reserved = kReserveBytes;
        if (size > reserved) return {nullptr, ArenaError::OutOfSpace};
        offset = 0;
    } else {
        const uint64_t a = align > 16 ? align : 16;
        // Comparing the remaining room with size, instead of adding first, means a huge size can't
        // wrap; the sum below relies on it. With used = 100 and size = 40, offset is 112 and end
        // is 152.
        if (!RoundUp(used, a, &offset) || offset > reserved || reserved - offset < size) {
            return {nullptr, ArenaError::OutOfSpace};
        }
    }
    const uint64_t end = offset + size;
    if (committed < end) {
        uint64_t new_end = 0;
        if (!RoundUp(end, kCommitStep, &new_end) || new_end > reserved) new_end = reserved;
        if (new_end != committed) {
            // Only the pages beyond the current commit are requested. On failure used and
            // committed are unchanged, so the arena stays consistent.
            if (!plyra::platform::VmCommit(base + committed, static_cast<size_t>(new_end - committed))) {
                return {nullptr, ArenaError::CommitFailed};
            }
            committed = new_end;
        }
    }
    used = end;
    uint8_t* ptr = base + offset;
    if (zeroFill && size != 0) std::memset(ptr, 0, static_cast<size_t>(size));
    return {ptr, ArenaError::None};
}

bool VirtualMemoryArena::Trim(uint64_t keep_bytes) {
    if (!base) return true;
    uint64_t keep = keep_bytes > used ? keep_bytes : used;
    // Trim never commits more: a target above the committed size counts as success. With used =
    // 70000, committed = 196608 and keep_bytes = 0, keep becomes 131072 and one step is given
    // back.
    if (!RoundUp(keep, kCommitStep, &keep) || keep > committed) return true;
    if (keep == committed) return true;
    if (!plyra::platform::VmDecommit(base + keep, static_cast<size_t>(committed - keep))) return false;
    committed = keep;
    return true;
}

bool VirtualMemoryArena::Release() {
    if (!base) return true;
    const bool ok = plyra::platform::VmRelease(base, static_cast<size_t>(reserved));
    // Cleared even when the release fails, so the next AllocateRaw makes a new reservation.
    // Pointers handed out earlier are invalid from here on.
    base = nullptr;
    reserved = committed = used = 0;
    return ok;
}

}  // namespace vesk_uv
