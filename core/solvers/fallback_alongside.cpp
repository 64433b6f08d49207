#include "core/solvers/fallback_alongside.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/spare_threads.h"
#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/chunk_team.h"

namespace vesk_uv {

namespace {

// How often the calling thread, waiting for the fallback, looks for the
// job's cancel: the fallback's solves see only their own thread's flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(2);

// Threads serving the fallback's team, each as one index of it; joined when
// the group goes, which the team's close lets them reach.
class Servers {
public:
    explicit Servers(ChunkTeam& team) : team_(team) {}
    ~Servers() {
        for (std::thread& t : threads_) t.join();
    }
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;
    // Starts servers for the indices [from, to); returns the index after the
    // last one started (a thread that cannot be had ends the run).
    int Start(int from, int to) {
        int index = from;
        for (; index < to; ++index) {
            try {
                threads_.emplace_back([this, index] { team_.Serve(index); });
            } catch (const std::system_error&) {
                break;
            }
        }
        return index;
    }

private:
    ChunkTeam& team_;
    std::vector<std::thread> threads_;
};

// Closes the team when the leader leaves, also by a failure.
struct CloseOnExit {
    ChunkTeam& team;
    ~CloseOnExit() { team.Close(); }
};

// The first way, then, where it fails and the job goes on, the fallback
// on this thread, reporting in the span from `fallbackFrom`.
bool FirstThenFallback(double fallbackFrom, const std::function<bool()>& first, const std::function<void()>& fallback) {
    if (first()) return true;
    if (compute::ComputeCancelRequested()) return false;
    const compute::ScopedWorkSpan part(fallbackFrom, 1.0);
    fallback();
    return false;
}

}  // namespace

int FallbackWidth(int width) { return width >= 2 ? (width + 1) / 2 : 0; }

bool FirstOrFallbackAlongside(bool alongside, double fallbackFrom, const std::function<bool()>& first,
                              const std::function<void()>& fallback) {
    const int width = omp_get_max_threads();
    auto inTurn = [&] { return FirstThenFallback(fallbackFrom, first, fallback); };
    const int fallbackWidth = FallbackWidth(width);
    if (!alongside || fallbackWidth < 1 || omp_in_parallel()) return inTurn();

    // While both run the bar follows the first way: the fallback's reports
    // stand on the part above the first way's, where they would hold the
    // bar while the first way's fall below it unseen (a large part's solve
    // beside the untangler's: 2-3 s of a still bar). They count from the
    // moment the first way fails.
    std::optional<compute::WorkGate> gate;
    {
        const compute::ScopedWorkSpan part(fallbackFrom, 1.0);
        gate.emplace();
    }
    const compute::WorkSpan fallbackSpan = gate->Span();
    // The fallback's own flag: raised where the first way holds, and where
    // the job is cancelled.
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    bool fallbackEnded = false;
    bool held = false;
    const int firstWidth = width - fallbackWidth;
    // The fallback's solves run their loops on a team of their own, led by
    // the fallback's thread. Where the first way does not hold, its threads
    // join that team, so that the fallback, now the way taken, finishes on
    // the whole width instead of on its half while the rest stand idle.
    // The solves give the same bits on a team of any size.
    ChunkTeam team;
    team.SetSize(1);
    // Each side starts its own servers: the fallback's thread those of its
    // half, the calling thread the rest once the first way has failed.
    Servers ownServers(team), joiners(team);
    auto work = [&] {
        {
            const CloseOnExit closing{team};
            team.Widen(ownServers.Start(1, fallbackWidth));
            const LeadScope lead(&team);
            const compute::ScopedComputeCancel scope(&stop);
            const compute::ScopedWorkSpan span(fallbackSpan);
            fallback();
        }
        const std::lock_guard<std::mutex> lock(m);
        fallbackEnded = true;
        cv.notify_all();
    };
    auto here = [&] {
        {
            const ScopedOmpWidth own(firstWidth);
            held = first();
        }
        if (held || compute::ComputeCancelRequested()) {
            stop.store(true, std::memory_order_relaxed);
            return;
        }
        gate->Open();
        team.Widen(joiners.Start(fallbackWidth, width));
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, kCancelPoll, [&] { return fallbackEnded; }))
            if (compute::ComputeCancelRequested()) stop.store(true, std::memory_order_relaxed);
    };
    if (!RunAlongside(fallbackWidth, work, here)) return inTurn();
    return held;
}

bool FirstOrFallbackOnSpareThread(double fallbackFrom, const std::function<bool()>& first,
                                  const std::function<void()>& fallback) {
    // A helper a team's thread started on one thread of the team's spare
    // ones draws on them too.
    if (!omp_in_parallel() && (CurrentSpareThreads() == nullptr || omp_get_max_threads() >= 2))
        return FirstOrFallbackAlongside(true, fallbackFrom, first, fallback);
    auto inTurn = [&] { return FirstThenFallback(fallbackFrom, first, fallback); };
    SpareThreadLease lease = SpareThreadLease::FromCurrentTeam();
    if (!lease) return inTurn();
    // The fallback's own flag: raised where the first way holds, where the
    // job is cancelled, and where the first way leaves by a failure.
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    bool fallbackEnded = false;
    WidthThread helper;
    // The helper draws on the same spare threads for loops of its own
    // (SpareThreadLease), as the team's threads do.
    SpareThreads* const spare = CurrentSpareThreads();
    const bool started = helper.Start(1, [&] {
        {
            const compute::ScopedComputeCancel scope(&stop);
            const ScopedSpareThreads inTeam(spare);
            fallback();
        }
        const std::lock_guard<std::mutex> lock(m);
        fallbackEnded = true;
        cv.notify_all();
    });
    if (!started) {
        lease.Release();
        return inTurn();
    }
    // Raised before the helper is joined, on every way out.
    struct StopOnExit {
        std::atomic<bool>& stop;
        ~StopOnExit() { stop.store(true, std::memory_order_relaxed); }
    } stopping{stop};
    const bool held = first();
    if (held || compute::ComputeCancelRequested()) {
        stop.store(true, std::memory_order_relaxed);
        helper.Join();
        return held;
    }
    {
        // This thread only waits from here: its slot is lent to the team's
        // spare threads meanwhile, for the fallback's loops to take (a
        // barrier worked out beside an LSCM rung that then failed kept the
        // team of two it began with while this thread stood idle).
        spare->Give();
        struct TakeBackOnExit {
            SpareThreads* spare;
            ~TakeBackOnExit() { spare->TakeBack(); }
        } takingBack{spare};
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, kCancelPoll, [&] { return fallbackEnded; }))
            if (compute::ComputeCancelRequested()) stop.store(true, std::memory_order_relaxed);
    }
    helper.Join();
    return false;
}

}  // namespace vesk_uv
