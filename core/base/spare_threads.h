#pragma once
// Threads of a team that have no work of their own left, lent to helper
// threads that one of the team's busy threads starts beside itself: the
// team and its helpers together then run no more threads than the team's
// width, however many of its threads start one.

#include <atomic>
#include <cstdint>

namespace vesk_uv {

class SpareThreads {
public:
    // `spare`: the team's threads without work from the start.
    explicit SpareThreads(int spare = 0) : spare_(spare > 0 ? spare : 0) {}
    SpareThreads(const SpareThreads&) = delete;
    SpareThreads& operator=(const SpareThreads&) = delete;

    // One of the team's threads has no more work.
    void Add() { spare_.fetch_add(1, std::memory_order_acq_rel); }
    // One spare thread for a helper, if any is free; given back by Give.
    bool Take();
    void Give() { spare_.fetch_add(1, std::memory_order_acq_rel); }
    // A busy thread of the team that only waits for a while lends itself
    // (Give) and takes itself back after, whether or not its slot is free
    // then: the count may go below zero, and no helper gets a thread until
    // enough are given back.
    void TakeBack() { spare_.fetch_sub(1, std::memory_order_acq_rel); }
    // Threads that work outside the team left free (lanes that ran out of
    // items, core/solvers/item_lanes.h), lent to its helpers after its own
    // spare ones: `more` outlives this record, and what is taken from it is
    // given back to it (TakeMore / GiveMore).
    void AlsoFrom(std::atomic<int>* more) { more_ = more; }
    bool TakeMore();
    void GiveMore() { more_->fetch_add(1, std::memory_order_acq_rel); }
    int Free() const { return spare_.load(std::memory_order_acquire); }
    // How many threads helpers have taken, in all (a lent thread counted
    // each time it is taken).
    int Lent() const { return lent_.load(std::memory_order_acquire); }

private:
    std::atomic<int> spare_;
    std::atomic<int> lent_{0};
    std::atomic<int>* more_ = nullptr;
};

// The spare threads of the team the calling thread works in, for the
// scope's life (none outside every such scope).
class ScopedSpareThreads {
public:
    explicit ScopedSpareThreads(SpareThreads* spare);
    ~ScopedSpareThreads();
    ScopedSpareThreads(const ScopedSpareThreads&) = delete;
    ScopedSpareThreads& operator=(const ScopedSpareThreads&) = delete;

private:
    SpareThreads* saved_;
};

SpareThreads* CurrentSpareThreads();

// A team's loop that hands out `items` items one at a time and lends its
// threads without an item (from the start, or once every item is handed
// out) to the helpers its busy threads start. Each of the team's threads
// makes a Member first thing in the region and calls Done when the loop
// hands it nothing more.
class LendingLoop {
public:
    explicit LendingLoop(int64_t items) : items_(items) {}
    LendingLoop(const LendingLoop&) = delete;
    LendingLoop& operator=(const LendingLoop&) = delete;

    class Member {
    public:
        explicit Member(LendingLoop& loop);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        void Done();

    private:
        LendingLoop& loop_;
        SpareThreads* saved_;
        // The team's threads without an item from the start.
        int64_t idleFromStart_;
        bool done_ = false;
    };

    const SpareThreads& Spare() const { return spare_; }
    // See SpareThreads::AlsoFrom; set before the team's region.
    void AlsoLendFrom(std::atomic<int>* more) { spare_.AlsoFrom(more); }

private:
    int64_t items_;
    std::atomic<bool> counted_{false};
    std::atomic<int64_t> left_{0};
    SpareThreads spare_;
};

// One thread taken from the calling thread's team's spare threads, held
// for the lease's life. Empty when there is no team's budget or nothing
// in it is free.
class SpareThreadLease {
public:
    SpareThreadLease() = default;
    static SpareThreadLease FromCurrentTeam();
    SpareThreadLease(SpareThreadLease&& other) noexcept : from_(other.from_), more_(other.more_) {
        other.from_ = nullptr;
    }
    SpareThreadLease& operator=(SpareThreadLease&& other) noexcept;
    SpareThreadLease(const SpareThreadLease&) = delete;
    SpareThreadLease& operator=(const SpareThreadLease&) = delete;
    ~SpareThreadLease() { Release(); }

    explicit operator bool() const { return from_ != nullptr; }
    void Release();

private:
    SpareThreads* from_ = nullptr;
    // Taken from the threads outside the team (SpareThreads::AlsoFrom).
    bool more_ = false;
};

}  // namespace vesk_uv
