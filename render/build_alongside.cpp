#include "render/build_alongside.h"

#include <omp.h>

#include <exception>
#include <mutex>
#include <vector>

#include "core/base/kept_worker.h"
#include "core/base/width_thread.h"

namespace vesk_uv::render {

namespace {

// Builds nest (a helper's work may build beside itself again), so a few
// helpers are kept; past that, a build starts a thread of its own.
constexpr size_t kMostHelpers = 6;

struct HelperPool {
    std::mutex mutex;
    std::vector<KeptWorker*> idle;
    size_t made = 0;
};

// Never destroyed: its helpers wait for work until the process ends, past
// the destruction of statics.
HelperPool& Pool() {
    static HelperPool* pool = new HelperPool;
    return *pool;
}

// A helper thread kept from one build to the next, with its team
// (kept_worker.h).
KeptWorker* TakeHelper() {
    HelperPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.idle.empty()) {
        KeptWorker* h = pool.idle.back();
        pool.idle.pop_back();
        return h;
    }
    if (pool.made >= kMostHelpers) return nullptr;
    auto* h = new KeptWorker;
    if (!h->Start()) {
        delete h;
        return nullptr;
    }
    ++pool.made;
    return h;
}

void GiveBack(KeptWorker* h) {
    HelperPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.idle.push_back(h);
}

}  // namespace

bool BuildAlongside(const std::function<void()>& work, const std::function<void()>& here) {
    const int width = omp_get_max_threads();
    KeptWorker* h = TakeHelper();
    if (h == nullptr) return RunAlongside(width, work, here);
    h->Post(width, work);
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
