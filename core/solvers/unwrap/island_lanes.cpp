#include "core/solvers/unwrap/island_lanes.h"

#include <omp.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/compute/compute_cancel.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

namespace {

// The calling thread's OpenMP width for the scope's life: every team a
// solve opens (its own, the chunk team's, the linear algebra's) follows it.
class ThreadWidth {
public:
    explicit ThreadWidth(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(std::max(threads, 1)); }
    ~ThreadWidth() { omp_set_num_threads(saved_); }
    ThreadWidth(const ThreadWidth&) = delete;
    ThreadWidth& operator=(const ThreadWidth&) = delete;

private:
    int saved_;
};

}  // namespace

bool UnwrapIslandsInLanes(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                          const std::vector<int>& widths, const std::atomic<bool>* cancel) {
    if (islands.empty() || widths.empty()) return false;
    std::atomic<size_t> next{0};
    std::atomic<bool> anyOk{false};
    const std::atomic<bool>* jobCancel = vesk_uv::compute::CurrentComputeCancelFlag();
    auto stopped = [&] {
        return (cancel != nullptr && cancel->load(std::memory_order_relaxed)) ||
               vesk_uv::compute::ComputeCancelRequested();
    };
    const size_t lanes = std::min(widths.size(), islands.size());
    // Lane i starts on island i, so the largest islands go to the widest
    // lanes whichever thread starts first; the rest go to whichever lane
    // comes free.
    next.store(lanes, std::memory_order_relaxed);
    auto solve = [&](size_t k, IslandWedgeScratch& scratch) {
        if (UnwrapIslandFromHalfEdge(mesh, hem, islands[k], scratch, nullptr, false, true))
            anyOk.store(true, std::memory_order_relaxed);
    };
    // Lane `lane` solves its first island and those of [from, to) (the
    // first islands of lanes that never started), then whatever is left.
    auto runLane = [&](size_t lane, size_t from, size_t to) {
        IslandWedgeScratch scratch;
        if (stopped()) return;
        solve(lane, scratch);
        for (size_t k = from; k < to && !stopped(); ++k) solve(k, scratch);
        for (;;) {
            const size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= islands.size() || stopped()) return;
            solve(k, scratch);
        }
    };
    std::vector<std::thread> others;
    int othersWidth = 0;
    size_t started = 1;
    for (size_t i = 1; i < lanes; ++i) {
        const int width = widths[i];
        try {
            others.emplace_back([&, width, i] {
                // The job's flag, without its observer: that one hears of
                // the calling thread's points only.
                const vesk_uv::compute::ScopedComputeCancel scope(jobCancel);
                const ThreadWidth own(width);
                runLane(i, 0, 0);
            });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the first lane takes the rest
        }
        othersWidth += width;
        ++started;
    }
    {
        int total = 0;
        for (int w : widths) total += w;
        const ThreadWidth own(total - othersWidth);
        runLane(0, started, lanes);
    }
    for (std::thread& t : others) t.join();
    return anyOk.load();
}
