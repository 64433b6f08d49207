#include "core/solvers/first_held_in_order.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/item_lanes.h"

namespace vesk_uv {

namespace {

// How often the calling thread, waiting for the helpers' ways, looks for
// the job's cancel: their solves see only their own thread's flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(2);

// The lane's width from which the first way keeps two threads where every
// thread would otherwise take a way of its own.
constexpr int kFirstWayPairFrom = 4;

}  // namespace

size_t FirstWayHelpers(size_t count, int width) {
    if (count < 2 || width < 2) return 0;
    const size_t helpers = std::min(count - 1, size_t(width - 1));
    // The first way's answer is read whatever the others give; the ways
    // after it only stand in for it failing. On a lane with a way for each
    // thread the first way ran on one thread, and its layout anew could
    // take twice the others' (a character's 20k-wedge torso half: 0.7-0.8 s
    // against 0.3-0.4 s) while they were put back and their threads stood
    // idle until it ended. With two threads for it and the last way taken
    // as the first of the others ends, the stretch cuts of a 104k-triangle
    // character, four ways a look on lanes of four threads, took 3.0 s
    // instead of 3.4.
    if (width >= kFirstWayPairFrom && helpers == size_t(width - 1)) return size_t(width - 2);
    return helpers;
}

size_t FirstHeldInOrder(size_t count, const std::function<bool(size_t k, const std::atomic<bool>* stop)>& attempt_,
                        bool alongside, bool waysOnTally) {
    if (count == 0) return 0;
    std::optional<compute::WorkTally> tally;
    if (waysOnTally) tally.emplace(std::vector<double>(count, 1.0));
    // Each way on its own item of the tally, full once the way ends.
    const std::function<bool(size_t, const std::atomic<bool>*)> onItem = [&](size_t k, const std::atomic<bool>* stop) {
        const compute::ScopedWorkSpan item(tally->Item(k));
        struct Full {
            compute::WorkTally& tally;
            size_t k;
            ~Full() { tally.Done(k); }
        } full{*tally, k};
        return attempt_(k, stop);
    };
    const std::function<bool(size_t, const std::atomic<bool>*)>& attempt = tally ? onItem : attempt_;
    const int width = !alongside || omp_in_parallel() ? 1 : std::max(1, omp_get_max_threads());
    const size_t helpers = FirstWayHelpers(count, width);
    const std::atomic<bool>* jobCancel = compute::CurrentComputeCancelFlag();
    if (helpers == 0) {
        for (size_t k = 0; k < count; ++k)
            if (attempt(k, jobCancel)) return k;
        return count;
    }
    auto jobStopped = [&] { return jobCancel && jobCancel->load(std::memory_order_relaxed); };
    // Every way's own flag; a way before the first held one is stopped only
    // by the job.
    std::unique_ptr<std::atomic<bool>[]> stops(new std::atomic<bool>[count]);
    for (size_t k = 0; k < count; ++k) stops[k].store(false, std::memory_order_relaxed);
    std::mutex m;
    std::condition_variable cv;
    size_t nextWay = 1, held = count, ended = 0;
    bool closed = false;
    // Under the lock.
    auto stopFrom = [&](size_t from) {
        for (size_t k = from; k < count; ++k) stops[k].store(true, std::memory_order_relaxed);
    };
    auto noMore = [&] { return closed || nextWay >= count || nextWay > held; };
    auto close = [&] {
        const std::lock_guard<std::mutex> lock(m);
        closed = true;
        stopFrom(0);
    };
    // Way k's answer, recorded however the way ends.
    struct Settle {
        size_t k;
        bool holds = false;
        std::mutex& m;
        std::condition_variable& cv;
        size_t& held;
        size_t& ended;
        const std::function<void(size_t)>& stopFrom;
        ~Settle() {
            const std::lock_guard<std::mutex> lock(m);
            if (holds && k < held) {
                held = k;
                stopFrom(k + 1);
            }
            ++ended;
            cv.notify_all();
        }
    };
    const std::function<void(size_t)> stopAfter = stopFrom;
    auto take = [&](size_t& k) {
        const std::lock_guard<std::mutex> lock(m);
        if (noMore() || jobStopped()) return false;
        k = nextWay++;
        return true;
    };
    // The threads of a way that ends with no way left to take go to the
    // ways still at work, which widen their teams from their next step on
    // (item_lanes.h): a character's large horn, its first way failed at
    // once, had its second relaxed on one thread for 16 s while the seven
    // threads of the first stood idle. The ways give the same bits on any
    // team, so only the speed changes.
    std::atomic<int> lent{0};
    std::atomic<int> working{0};
    const auto lendOnLeaving = [&](int threads) {
        if (working.fetch_sub(1, std::memory_order_acq_rel) > 1) lent.fetch_add(threads, std::memory_order_acq_rel);
    };
    auto helperLoop = [&] {
        const ScopedLaneOfThread lane(lent, omp_get_max_threads());
        size_t k = 0;
        while (take(k)) {
            Settle s{k, false, m, cv, held, ended, stopAfter};
            const compute::ScopedComputeCancel scope(&stops[k]);
            s.holds = attempt(k, &stops[k]);
        }
        lendOnLeaving(lane.Width());
    };
    std::vector<WidthThread> threads(helpers);
    // The helper that takes the ways left once the first way ends (below).
    WidthThread more;
    bool moreStarted = false;
    // Whatever way the calling thread leaves by, the helpers' ways are
    // stopped before they are joined.
    struct StopOnLeaving {
        const std::function<void()> close;
        const int uncaught = std::uncaught_exceptions();
        ~StopOnLeaving() {
            if (std::uncaught_exceptions() > uncaught) close();
        }
    } stopOnLeaving{close};
    size_t started = 0;
    // The calling thread and every helper that starts.
    working.store(int(threads.size()) + 1, std::memory_order_relaxed);
    for (WidthThread& t : threads) {
        if (!t.Start(1, helperLoop)) break;
        ++started;
    }
    working.fetch_sub(int(threads.size() - started), std::memory_order_acq_rel);
    int firstWidth = std::max(1, width - int(started));
    {
        // Way 0 on the calling thread, with the job's own flag.
        Settle s{0, false, m, cv, held, ended, stopAfter};
        const ScopedOmpWidth own(firstWidth);
        const ScopedLaneOfThread lane(lent, firstWidth);
        s.holds = attempt(0, jobCancel);
        firstWidth = lane.Width();
    }
    // With no helper started the calling thread takes every way itself.
    if (started == 0) {
        size_t k = 0;
        while (take(k)) {
            Settle s{k, false, m, cv, held, ended, stopAfter};
            const compute::ScopedComputeCancel scope(&stops[k]);
            s.holds = attempt(k, &stops[k]);
        }
    }
    // Ways no helper has taken yet go to one more helper on the width the
    // first way had, so that the calling thread's share of the lane works
    // on while the calling thread watches for the job's cancel. Left to the
    // helpers alone, a lane of two threads ran its four ways in turn on its
    // one helper (a character's 20k-wedge part: 9.3 s, where the ways took
    // 1.8-4.7 s each).
    if (started > 0) {
        bool left = false;
        {
            const std::lock_guard<std::mutex> lock(m);
            left = !noMore() && !jobStopped();
        }
        // The helper takes the calling thread's place among those at work.
        if (left) moreStarted = more.Start(firstWidth, helperLoop);
        if (!moreStarted) lendOnLeaving(firstWidth);
    }
    {
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, kCancelPoll, [&] { return noMore() && ended == nextWay; }))
            if (jobStopped()) {
                closed = true;
                stopFrom(0);
            }
    }
    for (WidthThread& t : threads) t.Join();
    if (moreStarted) more.Join();
    return held;
}

}  // namespace vesk_uv
