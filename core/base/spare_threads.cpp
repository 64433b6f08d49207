#include "core/base/spare_threads.h"

#include <omp.h>

#include <algorithm>
#include <utility>

namespace vesk_uv {

namespace {

thread_local SpareThreads* t_spare = nullptr;

// One off `count` while it is above zero.
bool TakeOne(std::atomic<int>& count) {
    int free = count.load(std::memory_order_acquire);
    while (free > 0)
        if (count.compare_exchange_weak(free, free - 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    return false;
}

}  // namespace

bool SpareThreads::Take() {
    if (!TakeOne(spare_)) return false;
    lent_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool SpareThreads::TakeMore() {
    if (more_ == nullptr || !TakeOne(*more_)) return false;
    lent_.fetch_add(1, std::memory_order_acq_rel);
    return true;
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
    if (spare == nullptr) return lease;
    if (spare->Take()) {
        lease.from_ = spare;
    } else if (spare->TakeMore()) {
        lease.from_ = spare;
        lease.more_ = true;
    }
    return lease;
}

SpareThreadLease& SpareThreadLease::operator=(SpareThreadLease&& other) noexcept {
    if (this != &other) {
        Release();
        from_ = std::exchange(other.from_, nullptr);
        more_ = other.more_;
    }
    return *this;
}

void SpareThreadLease::Release() {
    SpareThreads* from = std::exchange(from_, nullptr);
    if (from == nullptr) return;
    if (more_) from->GiveMore();
    else from->Give();
}

}  // namespace vesk_uv
