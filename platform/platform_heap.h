#pragma once
// The memory the allocator holds after it was freed, and giving it back.
//
// The program takes every block from the allocator's heaps (see
// kProgramAllocatorTunables): freed blocks stay written and are reused by
// the next import or draw without the kernel clearing new pages. A freed
// block that lies below a live one stays with the process, though, and a
// large job frees gigabytes below what outlives it: without a bound the
// program would keep its largest job's peak for the rest of the session.
// So at the points where a large amount of memory has just been freed (a
// job handed back or dropped, a mesh replaced), the free heap is measured,
// and when more of it is free than the program has in use (and more than
// kHeldFreeHeapMinBytes), every free page of every heap is given back to
// the system. What the program keeps free is then bounded by what it holds:
// enough for the next import or job of the size it works at, not its
// largest job's peak. Blocks given back are cleared anew by the kernel when
// they are used again: after a job that freed far more than the program
// holds, the next import of a big mesh pays that once.

#include <atomic>
#include <cstdint>

namespace plyra::platform {

// Free heap kept whatever the program holds.
inline constexpr uint64_t kHeldFreeHeapMinBytes = uint64_t(64) << 20;

struct HeapFigures {
    uint64_t free_bytes = 0;    // free in the heaps: written or given back already
    uint64_t in_use_bytes = 0;  // handed out and not freed
    uint64_t system_bytes = 0;  // the heaps' size, free and in use
};

// The allocator's own figures now (all its arenas). Costs a walk over its
// free lists: a fraction of a millisecond.
HeapFigures QueryHeap();

struct HeapGiveBack {
    bool given = false;     // the free pages were given back
    uint64_t free_bytes = 0;  // free heap found before
    double ms = 0.0;        // the time it took, measuring included
};

// The most free heap kept after a job or an intake: the bytes in use, at
// least kHeldFreeHeapMinBytes.
uint64_t HeldFreeHeapBound(const HeapFigures& figures);

// Gives every free page of the heaps back when more is free than
// HeldFreeHeapBound allows. The blocks stay the allocator's; their pages are
// cleared anew when they are used again.
HeapGiveBack GiveBackFreeHeap();

// Gives every free page of the heaps back when more than `keepBytes` of the
// heaps is free, whatever is in use. For the start of work that threads
// side by side will do: each thread draws on one of the two heaps, and the
// free blocks a heap holds serve only its own threads, so that the other
// heap grows beside them and the process holds both.
HeapGiveBack GiveBackFreeHeapAbove(uint64_t keepBytes);

// Asks for GiveBackFreeHeap at the next settle point: the owner of the
// main loop calls GiveBackFreeHeapIfAsked once a frame, and it runs two
// calls after the latest request, once the views have let go of what they
// drew from. Any thread.
void AskToGiveBackFreeHeap();
// True when it gave the free heap back in this call.
bool GiveBackFreeHeapIfAsked();
// A request is waiting: the main loop keeps drawing until it has run.
bool FreeHeapGiveBackAsked();

// The end of the main thread's heap (the program break; 0 where it is not
// known): it moves up when a block the UI thread asked for found no free
// room and the heap grew, whose first writes then fault in new pages.
uint64_t MainHeapEnd();

}  // namespace plyra::platform
