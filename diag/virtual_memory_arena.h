#pragma once
// A bump allocator over one 4 GiB reservation of address space. Physical
// memory is committed behind the bump pointer in 64 KiB steps, so an unused
// arena costs nothing but address space. All allocations are dropped together
// by the owner (Reset), who may also give committed memory back (Trim) and
// finally frees the reservation (Release); the arena has no destructor.
// Not synchronised: one thread at a time.

#include <cstdint>

namespace vesk_uv {

enum class ArenaError : uint8_t {
    None = 0,
    ReserveFailed = 2,
    CommitFailed = 3,
    OutOfSpace = 4,
};

struct ArenaResult {
    void* ptr = nullptr;
    ArenaError error = ArenaError::None;
};

struct VirtualMemoryArena {
    static constexpr uint64_t kReserveBytes = 4294967296ull;  // 4 GiB
    static constexpr uint64_t kCommitStep = 65536;

    uint8_t* base = nullptr;
    uint64_t reserved = 0;
    uint64_t committed = 0;  // a multiple of 64 KiB, or equal to reserved
    uint64_t used = 0;       // bump offset, alignment gaps included

    // `align` is 0 or a power of two; below 16 counts as 16. `zeroFill`
    // clears the block (memory committed before the last Reset keeps its old
    // bytes otherwise).
    ArenaResult AllocateRaw(uint64_t size, uint64_t align, bool zeroFill);

    // Owner operations.
    void Reset() { used = 0; }
    // Decommits everything above max(keep_bytes, used), rounded up to a
    // commit step. Trim(0) after Reset decommits everything.
    bool Trim(uint64_t keep_bytes);
    // Frees the whole reservation; the arena is unreserved again.
    bool Release();
};

}  // namespace vesk_uv
