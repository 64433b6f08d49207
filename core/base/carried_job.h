#pragma once
// What a thread holds of the job it works for that every thread helping it
// must hold too: the job's cancel flag. A solve looks for the cancel through
// its own thread, so a thread that runs part of a job's work without the
// job's flag goes on after a stop until its whole share is done. The teams
// and helper threads the solvers use (the chunk team's servers, lane and
// helper threads, OpenMP teams opened through JobParallel) take the flag of
// the thread that hands them work, so no caller passes it on by hand. A
// helper left to finish on its own (core/base/abandonable.h) takes none: it
// may outlive the job and its flag.
//
// Where the job's reports land on the bar is not carried: a team's items
// report through items of a tally (core/compute/compute_progress.h), and a
// helper's report on the caller's span would put its own share of the work
// on the bar as the whole step's.

#include <omp.h>

#include <atomic>

namespace vesk_uv {

struct CarriedJob {
    const std::atomic<bool>* cancel = nullptr;
};

// The job the calling thread works for (no flag without one).
CarriedJob CurrentJob();

// While alive, `job` is the calling thread's job; the previous one comes
// back at the end of the scope.
class ScopedJob {
public:
    explicit ScopedJob(const CarriedJob& job);
    ~ScopedJob();
    ScopedJob(const ScopedJob&) = delete;
    ScopedJob& operator=(const ScopedJob&) = delete;

private:
    CarriedJob previous_;
};

// Runs body() on every thread of an OpenMP team of `threads` (0: the
// calling thread's width; one thread, the caller, unless `parallel`), each
// working for the caller's job. The body may hold worksharing loops (`omp
// for`), which bind to this team.
template <class Body>
void JobParallel(int threads, bool parallel, Body&& body) {
    const CarriedJob job = CurrentJob();
    const int team = threads > 0 ? threads : omp_get_max_threads();
#pragma omp parallel num_threads(team) if (parallel)
    {
        const ScopedJob carried(job);
        body();
    }
}

}  // namespace vesk_uv
