#pragma once
// The helper threads of the library: started at the first parallel phase
// that wants them and kept for the library's lifetime, as an operating
// system's default pool is, so that a call's phases (often well under a
// millisecond each) no longer pay for starting threads. Our own threads, no
// OpenMP: the host has its own threading runtime.
//
// A phase is posted as a job that helpers may join while it is open; the
// caller runs participant 0 and then claims participants like any helper,
// so a phase ends even when no helper gets a core. Several host threads may
// post jobs at once; each job names how many helpers it may take.
//
// Lifetime: the pool is a static of the library, so it is ended (its helpers
// woken, told to stop and joined) when the library is unloaded or the
// process exits. A forked child has none of its parent's threads: it
// leaves the parent's pool untouched, starts a pool of its own if it posts
// work, and never joins threads it does not have.

#include <cstdint>

namespace plyra::bridge_core {

using PhaseFn = void (*)(int participant, void* args);

// Runs participants 0..T-1 of fn (T >= 1) with at most `helpers` helper
// threads beside the calling thread, and returns when all have finished;
// every participant's writes are then visible to the caller.
void RunOnHelperPool(int T, int helpers, PhaseFn fn, void* args);

// Helper threads this process's pool has started so far (for tests).
int HelperPoolThreadCount();

}  // namespace plyra::bridge_core
