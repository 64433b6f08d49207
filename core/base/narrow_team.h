#pragma once
// Work that wants fewer threads than its thread's team, on a thread whose
// team must keep its size. The OpenMP runtime keeps one pool of threads for
// each thread that opens teams; a team narrower than the last one ends the
// threads it leaves out, and the next wider team makes them again. On the
// UI thread a view's small team (kept small beside a running job) followed
// by a command's full one made a dozen threads anew each time, and with
// memory nearly gone one of them could not be made: the process ended at a
// step the UI thread would otherwise have refused. A thread that keeps its
// team hands its narrow work to a helper of that width, made with its team
// when the thread is marked, and waits for it; its own pool is never cut.

#include <functional>
#include <initializer_list>

namespace vesk_uv {

// Marks the calling thread as one whose team keeps its size (its own
// width, made whole now), and makes for it now one helper
// thread, with its team, for each width of `widths` narrower than that
// (wider or equal ones are left out). Called once, early, on the thread; a
// helper that cannot be made is left out (its width's work then runs on
// the marked thread itself, as unmarked work does).
void KeepThisThreadsTeam(std::initializer_list<int> widths);

// Runs work() so that its teams of `width` threads do not cut the calling
// thread's pool: on a marked thread, outside any team, with a helper of
// that width, on the helper while this thread waits; anywhere else here.
// A failure work() raises is raised again here. work() runs without the
// calling thread's thread-locals, but for its job (carried_job.h).
void RunNarrow(int width, const std::function<void()>& work);

// Whether the calling thread keeps its team (KeepThisThreadsTeam).
bool ThisThreadKeepsItsTeam();

}  // namespace vesk_uv
