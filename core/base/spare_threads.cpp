#include "core/base/spare_threads.h"

#include <omp.h>

#include <algorithm>
#include <utility>

namespace vesk_uv {

namespace {

thread_local SpareThreads* t_spare = nullptr;

}  // namespace

bool SpareThreads::Take() {
    int free = spare_.load(std::memory_order_acquire);
    while (free > 0) {
        if (spare_.compare_exchange_weak(free, free - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            lent_.fetch_add(1, std::memory_order_acq_rel);
            return true;
        }
    }
    return false;
}

ScopedSpareThreads::ScopedSpareThreads(SpareThreads* spare) : saved_(std::exchange(t_spare, spare)) {}

ScopedSpareThreads::~ScopedSpareThreads() { t_spare = saved_; }

SpareThreads* CurrentSpareThreads() { return t_spare; }

LendingLoop::Member::Member(LendingLoop& loop) : loop_(loop), saved_(t_spare) {
    const int team = omp_get_num_threads();
    if (team > 1) t_spare = &loop_.spare_;
#pragma omp single
    {
        const int64_t idle = std::max<int64_t>(0, int64_t(team) - loop_.items_);
        for (int64_t n = 0; n < idle; ++n) loop_.spare_.Add();
        loop_.idleFromStart_.store(idle, std::memory_order_release);
    }
}

LendingLoop::Member::~Member() {
    Done();
    t_spare = saved_;
}

void LendingLoop::Member::Done() {
    if (std::exchange(done_, true)) return;
    // The first threads out were lent from the start.
    if (loop_.left_.fetch_add(1, std::memory_order_acq_rel) >= loop_.idleFromStart_.load(std::memory_order_acquire))
        loop_.spare_.Add();
}

SpareThreadLease SpareThreadLease::FromCurrentTeam() {
    SpareThreadLease lease;
    SpareThreads* spare = t_spare;
    if (spare && spare->Take()) lease.from_ = spare;
    return lease;
}

SpareThreadLease& SpareThreadLease::operator=(SpareThreadLease&& other) noexcept {
    if (this != &other) {
        Release();
        from_ = std::exchange(other.from_, nullptr);
    }
    return *this;
}

void SpareThreadLease::Release() {
    if (from_) std::exchange(from_, nullptr)->Give();
}

}  // namespace vesk_uv
