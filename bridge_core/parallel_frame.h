#pragma once
// The parallel frame of the worker functions: a phase runs as T
// participants, participant 0 on the calling thread and the others on the
// library's helper threads (helper_pool.h), which are started at the first
// parallel phase and kept until the library is unloaded. Plug-ins load the
// library into hosts with their own threading runtime, so the helpers are
// our own threads and no OpenMP is used. Outputs never depend on T or on
// which thread ran a participant: static shares are fixed chunks and every
// order that reaches an output comes from the data.

#include <cstddef>
#include <cstdint>

#include "bridge_core/heap_array.h"
#include "bridge_core/helper_pool.h"

namespace plyra::bridge_core {

inline constexpr int kMaxParticipants = 64;

// How a call may spread its phases: the participant count of a parallel
// phase (1..64) and whether helper threads may be used (false makes the
// calling thread run every share, as when no thread can be started).
struct Frame {
    int participants = 1;
    bool start_threads = true;
};

// The frame of an exported call: T = processors in the calling thread's
// affinity mask, capped at 64.
Frame CallFrame();

// A frame with `participants` clamped to 1..64.
Frame MakeFrame(int participants, bool start_threads = true);

// The participant count of a parallel phase: four shares per thread of the
// frame (at most 64), claimed in turn. A thread that another program keeps
// off its core then holds up a quarter of its fair part instead of all of
// it, and the threads that run take over the shares it never claimed.
int ShareCount(const Frame& frame);

struct ChunkRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Elements [p*n/T, (p+1)*n/T) of participant p of T, in 64-bit arithmetic.
ChunkRange ChunkOf(int p, int T, uint64_t n);

// The first write of participant p of T to its share of a big fresh block
// (shares of whole large pages, one byte per 4 KiB page; blocks under
// kLargePageHintBytes are left alone). The kernel clears a page on its first write, on the writing
// thread: a call's temporaries of a few dozen megabytes then cost a
// millisecond or two on whichever thread came first, while the other
// participants waited for the same pages. Touched share by share, the
// clearing runs side by side. Only for memory no other participant
// writes in the same phase; the bytes written are overwritten later.
void TouchShare(void* block, size_t bytes, int p, int T);

// Runs participants 0..T-1 of one phase (T clamped to 1..64) and returns
// when all have finished. Every one of the T participants runs, whatever
// the frame's count: that count only bounds how many threads share them
// (at most participants - 1 helpers beside the caller). A participant that
// no helper claims is run by the calling thread, so a failed thread start,
// or a helper another program keeps off its core, only costs time.
void ParallelRun(const Frame& frame, int T, PhaseFn fn, void* args);

}  // namespace plyra::bridge_core
