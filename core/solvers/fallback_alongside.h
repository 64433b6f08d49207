#pragma once
// A way that may not hold, and the way taken where it does not, run at
// once. A large island's coarse start is known to hold only once it is
// laid out, relaxed and carried back, and where it does not the island is
// laid out again from itself: run one after the other, the two add up on
// the island's lane. Where the lane has threads to spare, the fallback
// runs beside the first way on a part of them and is stopped as soon as the
// first way holds; its result is then dropped unread. Either way the
// caller gets the first way's result where it holds and the fallback's
// otherwise, so the layout is the same bits as one after the other; only
// the time (and the threads' work) differ.

#include <functional>

namespace vesk_uv {

// The threads the fallback takes beside the first way out of `width`: half,
// rounded up, and none on one thread. A large island's coarse start, the
// first way, runs mostly on one thread (its coarse island is small) and
// took about as long on two threads as on one, while the fallback's solve
// grows faster with each thread: on a third of a lane of three it held
// the two largest islands of a million-face character about 1.2 s each on
// one thread, the longest stretch of their flattening.
int FallbackWidth(int width);

// Runs `first` on the calling thread and, where it fails, `fallback`: side
// by side where `alongside` is set, the calling thread's OpenMP width is at
// least 2 and no team is open, else one after the other. Side by side, the
// fallback takes FallbackWidth of the width on a helper thread and the
// first way the rest. True when the
// first way held: the fallback then did not run or was stopped (it sees its
// thread's cancel flag raised) and its result must be dropped. False when
// it did not: the fallback then ran to its end, unless the job's cancel was
// raised, which it sees as its own within a few milliseconds. The fallback
// reports its progress into the part from `fallbackFrom` to the end of the
// calling thread's span; side by side, those reports reach the bar only
// once the first way has failed (until then the bar follows the first
// way). One after the other, it does not run once the job is cancelled.
bool FirstOrFallbackAlongside(bool alongside, double fallbackFrom, const std::function<bool()>& first,
                              const std::function<void()>& fallback);

// The same inside an open team: where one of the team's threads has no work
// left (core/base/spare_threads.h), the fallback runs beside the first way
// on it, one thread wide, and is stopped as soon as the first way holds;
// with none free, or outside a team, as FirstOrFallbackAlongside with
// `alongside` set. A helper thread of one thread's width that draws on a
// team's spare threads (ScopedSpareThreads) counts as inside that team. The answer is the same bits either way. While both run
// the bar follows the first way only; the fallback's reports reach it only
// where the two run one after the other.
bool FirstOrFallbackOnSpareThread(double fallbackFrom, const std::function<bool()>& first,
                                  const std::function<void()>& fallback);

}  // namespace vesk_uv
