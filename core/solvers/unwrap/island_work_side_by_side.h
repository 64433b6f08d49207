#pragma once
// Work on several islands of one structure where each island's work reads
// and writes only its own corners and inner edges, so the order it runs in
// changes no result. An island whose relax factors its matrix on one thread
// (no more wedges than the relax's multigrid starts at) runs beside the
// others, one per thread, the largest first: one at a time they left the
// rest of the team idle for seconds each. The larger ones then run one at a
// time, each with the whole team for its solver's own loops (inside the
// side-by-side team each would get one thread, and one large island would
// hold the whole step).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

class HalfEdgeMesh;

namespace vesk_uv {

// Where the parts of an island's relax in rounds lie on the island's span:
// its set-up first, then round `round` of at most `rounds` (a relax that
// stops early leaves the rest to the island's end). The set-up's part is
// what a round of ten iterations costs beside it on a small island.
constexpr double kRelaxSetUpShare = 0.1;
inline std::pair<double, double> RelaxRoundShare(int round, int rounds) {
    const double n = double(rounds > 0 ? rounds : 1);
    return {kRelaxSetUpShare + (1.0 - kRelaxSetUpShare) * double(round) / n,
            kRelaxSetUpShare + (1.0 - kRelaxSetUpShare) * double(round + 1) / n};
}

// The most wedges an island has for the relax to solve it on one thread.
uint32_t OneThreadRelaxWedges();

// work(k) for every k in [0, islands.size()) (islands of `hem`). The
// calling thread's span of the job's bar stands at the share of the
// islands' faces whose work is done; what work(k) reports, on whichever
// thread, lands on island k's part of it (compute_progress.h). Every
// thread raises the job's cancel (`cancel`, else the caller's) as its own;
// memory running out in a side-by-side island's work ends that work, not the
// process (the job is stopped by then).
// With `cost` (one figure a listed island, empty: none) the islands side by
// side start by it, the costliest first, where their faces alone would start
// a small island whose work runs long last, the others' threads idle by its
// end.
void WorkOnIslandsSideBySide(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                             const std::atomic<bool>* cancel, const std::function<void(size_t)>& work,
                             std::span<const double> cost = {});

// As above, for islands whose work gives the same bits on any team: with
// no more islands than threads each island gets a lane of its own, a team
// of the threads shared by the islands' faces (at least one each), so that
// the largest one's work, which the others wait for, runs on most of the
// team once theirs is done; with more, as above. Each island's work is
// the same as there, only on a wider team. With `mostBesideLargest` > 0 no
// lane but the largest island's gets more threads than that, the rest
// going to the largest (for work whose smaller islands gain little from a
// wider team while the largest one's holds the step). With `rootSpeedUp`
// the faces share the team as work that speeds up about as the root of
// its width (LaneWidthsByRootSpeedUp). With `lendThreads` a lane whose
// island is done lends its threads to the lanes still at work, whose solves
// take them from their next loop on (SolveItemsInLendingLanes).
void WorkOnIslandsInLanesBySize(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                                const std::atomic<bool>* cancel, const std::function<void(size_t)>& work,
                                int mostBesideLargest = 0, bool rootSpeedUp = false, bool lendThreads = false);

// As WorkOnIslandsInLanesBySize, also for more islands than threads: each
// island of more faces than the team's share (all the islands' faces over
// its threads) gets a lane of its own, the others share one lane, side by
// side one thread each on it; the lanes' widths by their faces. One thread
// each, the largest held the others' threads idle for most of the step
// (of twelve islands of a 239k-triangle animal, one of 62k faces ran on
// one thread for nine tenths of the step, the others done early).
// With `fewToo` the same for no more islands than threads: one island of a
// 138k-face rest laid out beside five grounds of 140-4,200 faces had a lane
// of three threads by size, and the five lanes of one ended in 10 ms, idle
// while the rest's coarsening ran on its three for 100 ms.
// With `cost` (as above) the islands sharing a lane start by it; the
// lanes' widths still go by faces.
void WorkOnIslandsInLanesByShare(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                                 const std::atomic<bool>* cancel, const std::function<void(size_t)>& work,
                                 bool fewToo = false, std::span<const double> cost = {});

}  // namespace vesk_uv
