#pragma once
// Ways tried in turn until one holds, where each gives its answer from the
// same start whatever the others did (each ends where it began when it does
// not hold). One after the other, a lane whose ways each spend most of
// their time on one thread (an island's relax factors its matrix on one)
// leaves its other threads idle while the ways that do not hold run their
// course. Where the lane has threads to spare, the ways after the first
// start beside it, one thread each, and a way is stopped as soon as one
// before it holds. The answer is the first way that holds, the one trying
// them in turn gives: only the time (and the threads' work) differ.

#include <atomic>
#include <cstddef>
#include <functional>

namespace vesk_uv {

// Runs attempt(k, stop) for k = 0, 1, ... until one returns true and
// returns that k (`count` when none does). With `alongside` and the calling
// thread's OpenMP width w (no team open), up to w ways run at once: the calling
// thread takes way 0 at what the helpers (FirstWayHelpers) leave of w,
// helpers of one thread each take the next ways as they come free (once way 0 ends, one more
// helper on its width takes them too, while the calling thread watches for
// the job's cancel), and no way starts once one before it has held. The
// threads of a way that ends with no way left to take (the calling
// thread's too) go to the ways still at work, which take them at their
// next WidenLaneByEndedLanes (item_lanes.h). `stop` is the way's own cancel flag, its thread's
// too: raised once a way before it holds or the job is cancelled (seen
// within a few milliseconds); a way that sees it may end as it likes, its
// answer is not read. A way must leave the state the caller reads as it
// found it when it returns false, and must not read what another way
// writes.
// Otherwise, or with w = 1, they run in turn on the calling thread with
// the job's flag.
// With `waysOnTally` the ways share the calling thread's progress span
// (compute_progress.h) as equal items of a tally: each way reports on its
// own item, from whichever thread, and an item is full once its way ends.
// Ways on parts of the span in turn would, side by side, stand the bar at
// the last way's reports while the earlier ones work below them unseen.
// Without it a way on the calling thread reports on that thread's span and
// one on a helper nowhere.
size_t FirstHeldInOrder(size_t count, const std::function<bool(size_t k, const std::atomic<bool>* stop)>& attempt,
                        bool alongside = true, bool waysOnTally = false);

// How many helpers take ways beside the first on a lane of `width`
// threads: one for each way after the first, at most one for each thread
// but the calling one's; where that leaves the first way one thread of a
// lane of four or more, one fewer, so that it runs on two.
size_t FirstWayHelpers(size_t count, int width);

}  // namespace vesk_uv
