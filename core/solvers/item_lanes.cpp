#include "core/solvers/item_lanes.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/base/width_thread.h"
#include "core/solvers/chunk_team.h"

namespace vesk_uv {

namespace {

// The lane the calling thread leads: the threads its ended neighbours left,
// and its width now.
struct LaneOfThread {
    std::atomic<int>* ended = nullptr;
    int width = 0;
};
thread_local LaneOfThread t_lane;

// Lanes 1 .. lanes - 1 on threads of their own, each `runLane(i, width, 0, 0)`; where
// no more threads are to be had, `cannotStart(i)` hears of the first lane
// left out, and the calling thread runs lane 0 with the threads the others
// do not take, then the items `runLane(0, own, started, lanes)` after the
// lanes started. The threads are those of every width.
template <class RunLane, class CannotStart>
void RunLanes(const std::vector<int>& widths, size_t lanes, RunLane&& runLane, CannotStart&& cannotStart) {
    std::vector<WidthThread> others(lanes);
    int othersWidth = 0;
    size_t started = 1;
    for (size_t i = 1; i < lanes; ++i) {
        const int width = widths[i];
        // The lane's thread works for the calling thread's job (without its
        // observer, which hears of the calling thread's points only).
        if (!others[i].Start(width, [&, i, width] { runLane(i, width, 0, 0); })) {
            cannotStart(i);
            break;
        }
        othersWidth += width;
        ++started;
    }
    int total = 0;
    for (int w : widths) total += w;
    {
        const int own = std::max(1, total - othersWidth);
        const ScopedOmpWidth width(own);
        runLane(0, own, started, lanes);
    }
    for (WidthThread& t : others) t.Join();
}

}  // namespace

void WidenLaneByEndedLanes() {
    LaneOfThread& lane = t_lane;
    if (lane.ended == nullptr || omp_in_parallel() || omp_get_max_threads() != lane.width) return;
    const int more = lane.ended->exchange(0, std::memory_order_acq_rel);
    if (more <= 0) return;
    lane.width += more;
    omp_set_num_threads(lane.width);
}

std::atomic<int>* EndedLanesThreads() { return t_lane.ended; }

ScopedLaneOfThread::ScopedLaneOfThread(std::atomic<int>& ended, int width)
    : outerEnded_(t_lane.ended), outerWidth_(t_lane.width) {
    // A thread leading a chunk team works at that team's width.
    t_lane = {LeadingTeam() == nullptr ? &ended : nullptr, std::max(1, width)};
}

ScopedLaneOfThread::~ScopedLaneOfThread() { t_lane = {outerEnded_, outerWidth_}; }

int ScopedLaneOfThread::Width() const { return t_lane.width; }

void SolveItemsInLanes(size_t count, const std::vector<int>& widths, bool leadTeam,
                       const std::function<void(size_t item, size_t lane)>& solve,
                       const std::function<bool()>& stopped) {
    if (count == 0 || widths.empty()) return;
    const size_t lanes = std::min(widths.size(), count);
    std::atomic<size_t> next{lanes};
    // Threads of lanes out of items, for the lanes still at work.
    std::atomic<int> ended{0};
    std::atomic<size_t> working{0};
    // Lane `lane` solves its first item and those of [from, to) (the first
    // items of lanes that never started), then whatever is left.
    auto runLane = [&](size_t lane, int width, size_t from, size_t to) {
        auto items = [&] {
            if (stopped()) return;
            solve(lane, lane);
            for (size_t k = from; k < to && !stopped(); ++k) solve(k, lane);
            for (;;) {
                const size_t k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= count || stopped()) return;
                solve(k, lane);
            }
        };
        if (leadTeam) {
            WithChunkTeam(width, items);
            return;
        }
        // Out of items (or failed): its threads go to a lane still at work
        // (the last one to end lends to none).
        struct Lent {
            std::atomic<int>& ended;
            std::atomic<size_t>& working;
            LaneOfThread outer;
            ~Lent() {
                if (working.fetch_sub(1, std::memory_order_acq_rel) > 1)
                    ended.fetch_add(t_lane.width, std::memory_order_acq_rel);
                t_lane = outer;
            }
        } lent{ended, working, t_lane};
        t_lane = {&ended, width};
        items();
    };
    working.store(lanes, std::memory_order_relaxed);
    // No more threads to be had: the first lane takes the rest.
    RunLanes(widths, lanes, runLane, [&](size_t i) { working.fetch_sub(lanes - i, std::memory_order_acq_rel); });
}

namespace {

// A lane's team, which threads of ended lanes may join while it is open.
struct LendingLane {
    ChunkTeam team;
    std::mutex m;
    std::condition_variable left;
    bool open = false;
    int next = 1;       // the index the next joining thread serves
    int own = 1;        // the lane's own threads on it
    int borrowers = 0;  // threads of other lanes serving it now
};

class LendingLanes {
public:
    explicit LendingLanes(size_t lanes) : lanes_(new LendingLane[lanes]), count_(lanes) {}

    LendingLane& operator[](size_t lane) { return lanes_[lane]; }

    // Serves the open lanes' teams, one after another, until none is open.
    void Lend() {
        for (;;) {
            LendingLane* target = nullptr;
            int index = 0;
            {
                const std::lock_guard<std::mutex> pick(pick_);
                int narrowest = 0;
                for (size_t i = 0; i < count_; ++i) {
                    LendingLane& l = lanes_[i];
                    const std::lock_guard<std::mutex> lock(l.m);
                    if (l.open && (target == nullptr || l.own + l.borrowers < narrowest)) {
                        target = &l;
                        narrowest = l.own + l.borrowers;
                    }
                }
                if (target == nullptr) return;
                const std::lock_guard<std::mutex> lock(target->m);
                index = target->next++;
                ++target->borrowers;
            }
            target->team.Widen(index + 1);
            target->team.Serve(index);
            const std::lock_guard<std::mutex> lock(target->m);
            --target->borrowers;
            target->left.notify_all();
        }
    }

    // The lane's team is closed to new threads and its loops end; returns
    // once every thread that joined it has left it.
    void Close(size_t lane) {
        LendingLane& l = lanes_[lane];
        {
            const std::lock_guard<std::mutex> pick(pick_);
            const std::lock_guard<std::mutex> lock(l.m);
            l.open = false;
        }
        l.team.Close();
        std::unique_lock<std::mutex> lock(l.m);
        l.left.wait(lock, [&] { return l.borrowers == 0; });
    }

private:
    std::unique_ptr<LendingLane[]> lanes_;
    size_t count_;
    std::mutex pick_;
};

}  // namespace

void SolveItemsInLendingLanes(size_t count, const std::vector<int>& widths,
                              const std::function<void(size_t item, size_t lane)>& solve,
                              const std::function<bool()>& stopped) {
    if (count == 0 || widths.empty()) return;
    const size_t lanes = std::min(widths.size(), count);
    std::atomic<size_t> next{lanes};
    LendingLanes teams(lanes);
    // Every lane's team is open before any lane can end: a lane that ends
    // early finds the others to lend to. A lane of one thread leads a team
    // too, which it runs alone until a thread joins it.
    for (size_t i = 0; i < lanes; ++i) {
        teams[i].team.SetSize(1);
        teams[i].open = true;
    }
    auto runLane = [&](size_t lane, int width, size_t from, size_t to) {
        LendingLane& mine = teams[lane];
        {
            // The lane's own threads serve its team, then lend themselves
            // on once it closes.
            std::vector<std::unique_ptr<WidthThread>> servers;
            int started = 1;
            for (int index = 1; index < width; ++index) {
                auto t = std::make_unique<WidthThread>();
                if (!t->Start(1, [&mine, &teams, index] {
                        mine.team.Serve(index);
                        teams.Lend();
                    }))
                    break;
                servers.push_back(std::move(t));
                started = index + 1;
            }
            {
                const std::lock_guard<std::mutex> lock(mine.m);
                mine.next = std::max(mine.next, started);
                mine.own = started;
            }
            mine.team.Widen(started);
            {
                // Closed also when a solve fails: the threads serving the
                // team return from it, and the failure goes on up.
                struct CloseOnExit {
                    LendingLanes& teams;
                    size_t lane;
                    ~CloseOnExit() { teams.Close(lane); }
                } closing{teams, lane};
                const LeadScope lead(&mine.team);
                if (!stopped()) solve(lane, lane);
                for (size_t k = from; k < to && !stopped(); ++k) solve(k, lane);
                for (;;) {
                    const size_t k = next.fetch_add(1, std::memory_order_relaxed);
                    if (k >= count || stopped()) break;
                    solve(k, lane);
                }
            }
            teams.Lend();
            for (auto& t : servers) t->Join();
        }
    };
    // No more threads to be had: the first lane takes the rest, and the
    // lanes never started take no threads.
    RunLanes(widths, lanes, runLane, [&](size_t i) {
        for (size_t j = i; j < lanes; ++j) teams.Close(j);
    });
}

}  // namespace vesk_uv
