#pragma once
// Loops that share one enclosing parallel region, so that a solver step of
// several loops forks its team once instead of once per loop. Each loop
// keeps its own serial threshold: below it, one thread of the team runs the
// whole loop while the others wait at its end. Every loop ends at a barrier,
// so the next one sees all of its writes. Call from inside (or outside) an
// `omp parallel` region; outside one the loop simply runs on the caller.

#include <cstdint>

namespace vesk_uv {

template <typename Body>
void TeamFor(bool parallel, int64_t n, Body&& body) {
    if (parallel) {
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) body(i);
    } else {
#pragma omp single
        for (int64_t i = 0; i < n; ++i) body(i);
    }
}

}  // namespace vesk_uv
