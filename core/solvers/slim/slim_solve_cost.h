#pragma once
// What a multigrid solve has cost per step on its own team and on one
// thread, for the choice between the two (slim_solve.cpp). A solve's team
// meets at a barrier a few hundred times per solve: when other programs
// hold the cores every meeting waits for a descheduled thread and the team
// can fall behind one thread; on a quiet machine it is several times
// faster. The figures describe the machine's load, so they are shared by
// every optimiser of the process, kept apart by island size and by the
// team's width: a lane of two threads and a team of eight gain very
// differently on one, and one book for both had a 70k-vertex rest on eight
// threads solve alone (9 ms a step against its team's 3.5 ms) on the word
// of lanes of two that measured alone as cheaper.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace slim_detail {

class SolveCostBook {
public:
    // Island sizes by the bit width of their vertex count.
    static constexpr size_t kSizeBuckets = 33;
    // Team widths 1, 2, 3-4, 5-8, 9-16 and more.
    static constexpr size_t kWidthClasses = 6;
    static int SizeBucket(size_t vertices);
    static int WidthClass(int threads);

    // Whether the next solve of an island of this size on a team of this
    // width runs alone. Team first, then, one gap later, one solve alone;
    // after that the cheaper way, with a solve the other way now and then
    // so that a change of load is noticed. A probe that confirms the choice
    // doubles the gap to the next one (up to 64 solves); one that
    // overturns it starts again at 8. The first probe waits a gap too: on a
    // quiet machine a solve alone costs several team solves, and an
    // optimiser's first few iterations are the ones a user waits for.
    bool PreferAlone(int bucket, int widthClass);
    // A solve's cost per step, alone or on the team; for a team solve also
    // what its loops would have cost one thread per step (-1 unknown). A
    // solve that built its island's hierarchy first (`builtFirst`) is not
    // taken: the build is no cost of its steps, and a 70k-vertex rest's
    // first team solve so read at 10 ms a step against 2-3 for the ones
    // after it sent the next eight alone at 7-9 ms a step.
    void Record(int bucket, int widthClass, bool alone, double msPerStep, double aloneGuessMsPerStep,
                bool builtFirst = false);

private:
    struct Cost {
        double teamMs = -1.0, aloneMs = -1.0;
        double aloneGuessMs = -1.0;
        uint32_t solves = 0, nextProbe = 8, probeGap = 8;
        bool probing = false, aloneBeforeProbe = false;
    };
    Cost& At(int bucket, int widthClass);

    std::mutex mutex_;
    std::array<std::array<Cost, kWidthClasses>, kSizeBuckets> costs_{};
};

// The process's book.
SolveCostBook& ProcessSolveCosts();

}  // namespace slim_detail
