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

LendingLoop::Member::Member(LendingLoop& loop)
    : loop_(loop),
      saved_(t_spare),
      idleFromStart_(std::max<int64_t>(0, int64_t(omp_get_num_threads()) - loop.items_)) {
    if (omp_get_num_threads() > 1) t_spare = &loop_.spare_;
    // The first thread in lends the threads without an item: no barrier,
    // where a thread the system has not yet run would hold up every other
    // one's start. A helper asking before then finds fewer threads free,
    // never more.
    if (!loop_.counted_.exchange(true, std::memory_order_acq_rel))
        for (int64_t n = 0; n < idleFromStart_; ++n) loop_.spare_.Add();
}

LendingLoop::Member::~Member() {
    Done();
    t_spare = saved_;
}

void LendingLoop::Member::Done() {
    if (std::exchange(done_, true)) return;
    // The first threads out were lent from the start.
    if (loop_.left_.fetch_add(1, std::memory_order_acq_rel) >= idleFromStart_) loop_.spare_.Add();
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
