#include "render/build_alongside.h"

#include <omp.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/width_thread.h"

namespace vesk_uv::render {

namespace {

// A helper thread kept from one build to the next. Its OpenMP team stays
// with it: a thread started per build makes its team's threads anew and,
// when it ends, waits for them to end and unmaps their stacks, which for a
// million-quad upload took several milliseconds after the work was done.
class Helper {
public:
    Helper() : thread_([this] { Loop(); }) {}
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Starts `work` with `width` threads; Wait returns once it is done.
    void Start(int width, const std::function<void()>& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        width_ = width;
        job_ = &work;
        done_ = false;
        wake_.notify_one();
    }
    // The failure the work raised, if any.
    std::exception_ptr Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        return std::exchange(failure_, nullptr);
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return job_ != nullptr; });
            const std::function<void()>* job = job_;
            const int width = width_;
            lock.unlock();
            omp_set_num_threads(width);
            std::exception_ptr failure;
            try {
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

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    const std::function<void()>* job_ = nullptr;
    int width_ = 1;
    bool done_ = true;
    std::exception_ptr failure_;
    // Last: the loop starts once everything above exists.
    std::thread thread_;
};

// Builds nest (a helper's work may build beside itself again), so a few
// helpers are kept; past that, a build starts a thread of its own.
constexpr size_t kMostHelpers = 6;

struct HelperPool {
    std::mutex mutex;
    std::vector<Helper*> idle;
    size_t made = 0;
};

// Never destroyed: its helpers wait for work until the process ends, past
// the destruction of statics.
HelperPool& Pool() {
    static HelperPool* pool = new HelperPool;
    return *pool;
}

Helper* TakeHelper() {
    HelperPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.idle.empty()) {
        Helper* h = pool.idle.back();
        pool.idle.pop_back();
        return h;
    }
    if (pool.made >= kMostHelpers) return nullptr;
    try {
        Helper* h = new Helper;
        ++pool.made;
        return h;
    } catch (const std::system_error&) {
        return nullptr;
    }
}

void GiveBack(Helper* h) {
    HelperPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.idle.push_back(h);
}

}  // namespace

bool BuildAlongside(const std::function<void()>& work, const std::function<void()>& here) {
    const int width = omp_get_max_threads();
    Helper* h = TakeHelper();
    if (h == nullptr) return RunAlongside(width, work, here);
    h->Start(width, work);
    try {
        here();
    } catch (...) {
        // The work may use what `here` leaves behind: it ends first.
        h->Wait();
        GiveBack(h);
        throw;
    }
    const std::exception_ptr failure = h->Wait();
    GiveBack(h);
    if (failure) std::rethrow_exception(failure);
    return true;
}

}  // namespace vesk_uv::render
