#pragma once
// Independent items (islands) solved in lanes: each lane is a thread with a
// team of its own width, taking the next item as it comes free. A solve on
// a whole team leaves the team idle through every step it runs on one
// thread (the coarse levels of a multigrid cycle, a factorisation); lanes
// of part of the team fill that time with another item's work. Every item
// must give the same bits on any team, so the lanes decide the speed only.

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace vesk_uv {

// Runs solve(k, lane) for k in [0, count) in lanes of the given widths
// (threads, the lane's own thread included), lane i starting on item i (so
// the first items, the largest, go to the widest lanes), the rest to
// whichever lane comes free. Inside solve the OpenMP width is the lane's,
// and with `leadTeam` the thread leads a chunk team of that width
// (`WithChunkTeam`) for all of its lane's items. The first lane runs on the
// calling thread; a lane thread that cannot be started leaves its items to
// the others. `stopped` is asked before each item. A failure raised by a
// lane's solve is raised again here once every lane has ended.
void SolveItemsInLanes(size_t count, const std::vector<int>& widths, bool leadTeam,
                       const std::function<void(size_t item, size_t lane)>& solve,
                       const std::function<bool()>& stopped);

// As SolveItemsInLanes with `leadTeam` (a lane of one thread leads a team
// too), but a lane out of items lends its threads on: each of them (the
// lane's own thread and its team's) joins the team of a lane still at
// work, the narrowest first (the first of equals), which takes it from its
// next loop on; when that lane ends too, the thread looks again. The
// embeddings of a million-triangle body's crowded islands ran in lanes of
// two threads whose small islands were done early, while the largest
// island's solve went on on its two. Only the loops a solve runs on its
// led team (ChunkFor, the multigrid kernels) gain; the items give the same
// bits on any team, so only the speed changes. A failure raised by a
// lane's solve is raised again here once every lane has ended.
void SolveItemsInLendingLanes(size_t count, const std::vector<int>& widths,
                              const std::function<void(size_t item, size_t lane)>& solve,
                              const std::function<bool()>& stopped);

// A lane's solve calls this where the teams it opens next may be wider
// (between steps, never inside a team nor while an object sized to the
// team's width lives): the threads of lanes that have run out of items
// (without `leadTeam`) join the calling lane's width from here on. The
// items give the same bits on any team, so only the speed changes: the
// lane of the largest item, which the others wait for, ran its last
// second on six threads while two stood idle. Nothing outside a lane, or
// inside a narrower width the solve set itself.
void WidenLaneByEndedLanes();

// The count of threads that lanes out of items have left for the calling
// thread's lane and that WidenLaneByEndedLanes has not taken yet (null
// outside a lane). A team the lane opens lends them to its helpers
// (SpareThreads::AlsoFrom) while the lane cannot widen: a character's
// island's lane of four ended 20 ms into the check, and its threads stood
// idle through the 50 ms the other lane's part spent in one untangle.
std::atomic<int>* EndedLanesThreads();

// For work of its own that runs beside other work on threads it started
// (ways beside one another): the calling thread, at its OpenMP width
// `width`, leads a lane of that width that WidenLaneByEndedLanes widens by
// the threads put into `ended`, for the scope's life; the lane the thread
// led before comes back at the end (the width it widened to stays set only
// until the caller's own width scope ends).
class ScopedLaneOfThread {
public:
    ScopedLaneOfThread(std::atomic<int>& ended, int width);
    ~ScopedLaneOfThread();
    ScopedLaneOfThread(const ScopedLaneOfThread&) = delete;
    ScopedLaneOfThread& operator=(const ScopedLaneOfThread&) = delete;
    // The lane's width now, with the threads it has taken.
    int Width() const;

private:
    std::atomic<int>* outerEnded_;
    int outerWidth_;
};

}  // namespace vesk_uv
