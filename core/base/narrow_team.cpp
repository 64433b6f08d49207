#include "core/base/narrow_team.h"

#include <omp.h>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/kept_worker.h"

namespace vesk_uv {

namespace {

// A thread kept for the marked thread's work of one width; its team is made
// once, as it starts, and keeps its size: every region it opens is of its
// width.
class NarrowHelper {
public:
    explicit NarrowHelper(int width) : width_(width) {}

    // Starts the thread and waits until its team is made. False when the
    // thread could not be started.
    bool Start() {
        return worker_.Start([width = width_] {
            omp_set_num_threads(width);
            if (width > 1) {
                // A region with work in it (an empty one may be left out).
#pragma omp parallel num_threads(width)
                {
                    [[maybe_unused]] volatile int member = omp_get_thread_num();
                }
            }
        });
    }
    int Width() const { return width_; }

    void Run(const std::function<void()>& work) {
        worker_.Post(width_, work);
        if (std::exception_ptr failure = worker_.Wait()) std::rethrow_exception(failure);
    }

private:
    const int width_;
    KeptWorker worker_;
};

thread_local bool t_keeps = false;
// The marked thread's helpers, set before it is marked and never changed.
thread_local std::vector<NarrowHelper*> t_helpers;
// Every helper made, for the life of the process.
std::mutex g_made_mutex;
std::vector<std::unique_ptr<NarrowHelper>>* g_made = nullptr;

}  // namespace

void KeepThisThreadsTeam(std::initializer_list<int> widths) {
    if (t_keeps) return;
    const int own = omp_get_max_threads();
    // The thread's own team whole now, whatever narrower ones ran before.
    if (own > 1 && !omp_in_parallel()) {
#pragma omp parallel num_threads(own)
        {
            [[maybe_unused]] volatile int member = omp_get_thread_num();
        }
    }
    for (const int width : widths) {
        if (width <= 1 || width >= own) continue;
        bool have = false;
        for (const NarrowHelper* h : t_helpers) have = have || h->Width() == width;
        if (have) continue;
        auto helper = std::make_unique<NarrowHelper>(width);
        if (!helper->Start()) continue;
        t_helpers.push_back(helper.get());
        const std::lock_guard<std::mutex> lock(g_made_mutex);
        if (g_made == nullptr) g_made = new std::vector<std::unique_ptr<NarrowHelper>>();
        g_made->push_back(std::move(helper));
    }
    t_keeps = true;
}

bool ThisThreadKeepsItsTeam() { return t_keeps; }

void RunNarrow(int width, const std::function<void()>& work) {
    if (t_keeps && !omp_in_parallel())
        for (NarrowHelper* h : t_helpers)
            if (h->Width() == width) {
                h->Run(work);
                return;
            }
    work();
}

}  // namespace vesk_uv
