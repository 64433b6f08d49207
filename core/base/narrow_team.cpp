#include "core/base/narrow_team.h"

#include <omp.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/carried_job.h"

namespace vesk_uv {

namespace {

// A thread kept for the marked thread's work of one width; its team is made
// once, as it starts, and keeps its size: every region it opens is of its
// width.
class NarrowHelper {
public:
    explicit NarrowHelper(int width) : width_(width) {}
    NarrowHelper(const NarrowHelper&) = delete;
    NarrowHelper& operator=(const NarrowHelper&) = delete;
    // The helpers live as long as the process: a pool's threads that the
    // runtime still holds at exit are not waited for.
    ~NarrowHelper() = default;

    // Starts the thread and waits until its team is made. False when the
    // thread could not be started.
    bool Start() {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return ready_; });
        thread_.detach();
        return true;
    }
    int Width() const { return width_; }

    void Run(const std::function<void()>& work) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &work;
        carried_ = CurrentJob();
        done_ = false;
        wake_.notify_one();
        finished_.wait(lock, [this] { return done_; });
        if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
    }

private:
    void Loop() {
        omp_set_num_threads(width_);
        if (width_ > 1) {
            // A region with work in it (an empty one may be left out).
#pragma omp parallel num_threads(width_)
            {
                [[maybe_unused]] volatile int member = omp_get_thread_num();
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        ready_ = true;
        finished_.notify_one();
        for (;;) {
            wake_.wait(lock, [this] { return job_ != nullptr; });
            const std::function<void()>* job = job_;
            const CarriedJob carried = carried_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                const ScopedJob forJob(carried);
                (*job)();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            job_ = nullptr;
            failure_ = failure;
            done_ = true;
            finished_.notify_one();
        }
    }

    const int width_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    const std::function<void()>* job_ = nullptr;
    CarriedJob carried_;
    bool ready_ = false;
    bool done_ = true;
    std::exception_ptr failure_;
    std::thread thread_;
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
