#pragma once
// The parallel frame of the worker functions: a phase runs as T
// participants, participant 0 on the calling thread and the others on
// threads of our own started for the phase. Plug-ins load the library into
// hosts with their own threading runtime, so no shared pool (and no OpenMP)
// is used, and nothing outlives the call. Outputs never depend on T: static
// shares are fixed chunks and every order that reaches an output comes from
// the data.

#include <cstdint>

namespace plyra::bridge_core {

inline constexpr int kMaxParticipants = 64;

// How a call may spread its phases: the participant count of a parallel
// phase (1..64) and whether helper threads may be started (false makes the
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

struct ChunkRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Elements [p*n/T, (p+1)*n/T) of participant p of T, in 64-bit arithmetic.
ChunkRange ChunkOf(int p, int T, uint64_t n);

using PhaseFn = void (*)(int participant, void* args);

// Runs participants 0..T-1 of one phase and returns when all have finished.
// A participant that no started thread claims is run by the calling thread,
// so a failed thread start only costs time.
void ParallelRun(const Frame& frame, int T, PhaseFn fn, void* args);

}  // namespace plyra::bridge_core
