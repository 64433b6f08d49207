#pragma once
// Loops that share one team, so that a solver step of several loops opens
// its team once instead of once per loop. Each loop keeps its own serial
// threshold: below it the loop runs on one thread. The team is a ChunkTeam:
// the calling thread runs the stages and the other threads only take the
// loops' chunks, so a loop ends when its chunks are done rather than when
// every thread has reached a barrier (a thread that another program holds
// off its core delays nothing unless it holds a chunk). Every loop returns
// once all of its writes are done. Call from inside (or outside) an `omp
// parallel` region; outside any team a loop simply runs on the caller.

#include "core/solvers/chunk_team.h"

#include <omp.h>

#include <cstdint>

namespace vesk_uv {

// Set while a thread runs a team's stages alone (TeamRegion without the
// team): its loops are then plain loops, because worksharing there would
// bind to whatever outer team the thread is in, such as islands solved side
// by side.
inline thread_local bool t_teamLoopAlone = false;

struct TeamLoopAlone {
    bool saved;
    explicit TeamLoopAlone(bool alone) : saved(t_teamLoopAlone) { t_teamLoopAlone = alone; }
    ~TeamLoopAlone() { t_teamLoopAlone = saved; }
    TeamLoopAlone(const TeamLoopAlone&) = delete;
    TeamLoopAlone& operator=(const TeamLoopAlone&) = delete;
};

// On a team a loop of n items is cut into min(n, kMaxTeamChunks) chunks:
// the bounds follow n only, and each item is written by one body call
// whatever thread runs it.
template <typename Body>
void TeamFor(bool parallel, int64_t n, Body&& body) {
    if (n <= 0) return;
    if (t_teamLoopAlone) {
        for (int64_t i = 0; i < n; ++i) body(i);
    } else if (LeadingTeam() != nullptr) {
        if (!parallel) {
            for (int64_t i = 0; i < n; ++i) body(i);
            return;
        }
        ChunkedFor(n, 1, body);
    } else if (parallel) {
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) body(i);
    } else {
#pragma omp single
        for (int64_t i = 0; i < n; ++i) body(i);
    }
}

// Runs stages (a run of TeamFor loops) on one team when parallel is set,
// else on the calling thread alone, without a team of one through the
// runtime. Inside another parallel region (islands side by side) the stages
// run alone as well: a nested team would get one thread.
template <typename Stages>
void TeamRegion(bool parallel, Stages&& stages) {
    if (parallel && (LeadingTeam() != nullptr || (!omp_in_parallel() && omp_get_max_threads() > 1))) {
        WithChunkTeam(omp_get_max_threads(), [&] {
            const TeamLoopAlone inTeam(false);
            stages();
        });
    } else {
        const TeamLoopAlone alone(true);
        stages();
    }
}

// Runs body(i) for i in [0, n): when parallel is set, on the chunk team this
// thread leads (no fork) or else on a team of its own; otherwise as a plain
// loop. An `if` clause that comes out false still starts a team of one
// through the runtime on every call, which a solver on small islands pays
// hundreds of thousands of times.
template <typename Body>
void ParallelFor(bool parallel, int64_t n, Body&& body) {
    if (!parallel) {
        for (int64_t i = 0; i < n; ++i) body(i);
        return;
    }
    if (n <= 0) return;
    if (LeadingTeam() != nullptr) {
        ChunkedFor(n, 1, body);
        return;
    }
    // Each thread's share as a static split gives it; memory running out in
    // it ends the loop, and the failure reaches the caller after the team.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel
    {
        const int64_t t = omp_get_thread_num(), T = omp_get_num_threads();
        outOfMemory.Run([&] {
            for (int64_t i = n * t / T, end = n * (t + 1) / T; i < end; ++i) body(i);
        });
    }
    outOfMemory.ThrowIfRanOut();
}

// As ParallelFor, but each thread takes the next item as it ends instead of
// a static share: for items of uneven size, where the static split gave one
// thread two large items beside its neighbour's one. Fewer than two items
// run as a plain loop.
template <typename Body>
void ParallelForClaimed(bool parallel, int64_t n, Body&& body) {
    if (!parallel || n < 2) {
        for (int64_t i = 0; i < n; ++i) body(i);
        return;
    }
    if (LeadingTeam() != nullptr) {
        ChunkedFor(n, 1, body);
        return;
    }
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < n; ++i) outOfMemory.Run([&] { body(i); });
    outOfMemory.ThrowIfRanOut();
}

}  // namespace vesk_uv
