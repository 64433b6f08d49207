#pragma once
// Loops that share one enclosing parallel region, so that a solver step of
// several loops forks its team once instead of once per loop. Each loop
// keeps its own serial threshold: below it, one thread of the team runs the
// whole loop while the others wait at its end. Every loop ends at a barrier,
// so the next one sees all of its writes. Call from inside (or outside) an
// `omp parallel` region; outside one the loop simply runs on the caller.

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

template <typename Body>
void TeamFor(bool parallel, int64_t n, Body&& body) {
    if (t_teamLoopAlone) {
        for (int64_t i = 0; i < n; ++i) body(i);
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
// runtime.
template <typename Stages>
void TeamRegion(bool parallel, Stages&& stages) {
    if (parallel) {
#pragma omp parallel
        {
            const TeamLoopAlone inTeam(false);
            stages();
        }
    } else {
        const TeamLoopAlone alone(true);
        stages();
    }
}

// Runs body(i) for i in [0, n): on a team of its own when parallel is set,
// else as a plain loop. An `if` clause that comes out false still starts a
// team of one through the runtime on every call, which a solver on small
// islands pays hundreds of thousands of times.
template <typename Body>
void ParallelFor(bool parallel, int64_t n, Body&& body) {
    if (!parallel) {
        for (int64_t i = 0; i < n; ++i) body(i);
        return;
    }
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) body(i);
}

}  // namespace vesk_uv
