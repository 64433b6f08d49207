#pragma once
// A step's items shared out to a team that moves the job's bar as they end.
// The team is one that works for the caller's job (JobParallel), so the
// items' looks for the cancel see the job's flag, and each item's units of
// work move the span of the thread that made the count: a plain team's
// members hold neither, and a count moved from them reported work done
// while they went on past a stop. The count and its team come together
// here so that no counted loop runs on a plain team.

#include <omp.h>

#include <cstddef>
#include <cstdint>

#include "core/base/carried_job.h"
#include "core/compute/compute_progress.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::compute {

class CountedTeam {
public:
    // `total` units of work, reported on the calling thread's span.
    explicit CountedTeam(uint64_t total) : count_(total) {}
    CountedTeam(const CountedTeam&) = delete;
    CountedTeam& operator=(const CountedTeam&) = delete;

    // Calls work(i) for every i of [0, items), handed out one at a time,
    // on a team of the caller's width (on the caller alone unless
    // `parallel`); work(i) returns how many of the units it did. Memory
    // running out in an item ends the items and reaches the caller as
    // std::bad_alloc.
    template <class Work>
    void Items(size_t items, bool parallel, Work&& work) {
        const int64_t n = int64_t(items);
        plyra::platform::TeamAllocationFailure failure;
        JobParallel(0, parallel, [&] {
#pragma omp for schedule(dynamic, 1)
            for (int64_t i = 0; i < n; ++i) failure.Run([&] {
                const uint64_t units = work(size_t(i));
                if (units > 0) (void)count_.Add(units);
            });
        });
        failure.ThrowIfRanOut();
    }

private:
    WorkCount count_;
};

}  // namespace vesk_uv::compute
