#pragma once
// A solver step whose loops would run on one thread inside a team (a part
// laid out side by side with others) takes the threads that team has no
// work for: the calling thread leads a chunk team of itself and the
// team's spare threads free at the start (core/base/spare_threads.h), and
// gives them back at the end. The loops' chunks follow their sizes only,
// so the step gives the same bits on a team of any size.

#include <functional>

namespace vesk_uv {

// Runs work() on the calling thread, leading a chunk team of itself and up
// to `most` spare threads of the team it works in. Without one free, or on
// a thread that leads a team or runs a chunk already, work() runs as it is.
void WithSpareThreadTeam(int most, const std::function<void()>& work);

// On the thread that leads a team WithSpareThreadTeam made, between two of
// its loops: spare threads freed since the team was made join it, up to
// the team's bound. A step that began while the team's other threads were
// busy (a barrier beside a rung it may follow) grows so as they end.
// Elsewhere it does nothing.
void JoinFreedSpareThreads();

}  // namespace vesk_uv
