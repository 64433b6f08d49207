#include "platform/platform_large_buffer.h"

#include "platform/platform_cpu.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace plyra::platform {

void TouchPagesWithTeam(void* data, size_t bytes) {
    // In small pages: faulted from several threads at once, new large pages
    // clear several times slower than small ones here (512 MiB on six
    // threads: 235-255 ms in large pages, 55-58 ms in small ones).
    AdviseSmallPages(data, bytes);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer builds run no OpenMP (its runtime is not
    // instrumented); the pages are then cleared on first use as usual.
    (void)data;
    (void)bytes;
#else
    auto* raw = static_cast<volatile unsigned char*>(data);
    constexpr size_t kPage = 4096;
    const int64_t pages = int64_t((bytes + kPage - 1) / kPage);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < pages; ++i) raw[size_t(i) * kPage] = 0;
#endif
}

namespace {

constexpr size_t kWarmBlock = size_t(16) << 20;
constexpr size_t kWarmPage = 4096;

// The blocks of a warming, from the calling thread's arena, asking for small
// pages (as TouchPagesWithTeam has them); fewer when the heap runs short.
// With `roomFirst` (the main heap, at most half the trim threshold) the
// heap's new room asks for small pages before the blocks are carved from
// it: the allocator asks for large pages wherever it grows its heap, and
// writing each block's end mark there cleared a 2 MiB page on the calling
// thread (eight of them for 128 MiB, 34-40 ms of the UI thread between two
// frames). Taken whole once, the room faults one large page at its end.
std::vector<void*> TakeWarmBlocks(size_t bytes, bool roomFirst) {
    const size_t count = (bytes + kWarmBlock - 1) / kWarmBlock;
    std::vector<void*> blocks;
    if (count == 0) return blocks;
    if (roomFirst) {
        if (void* room = std::malloc(count * kWarmBlock)) {
            AdviseSmallPages(room, count * kWarmBlock);
            std::free(room);
        }
    }
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        void* b = std::malloc(kWarmBlock);
        if (b == nullptr) break;
        blocks.push_back(b);
    }
    for (void* b : blocks) AdviseSmallPages(b, kWarmBlock);
    return blocks;
}

void WriteWarmBlock(void* block) {
    auto* raw = static_cast<volatile unsigned char*>(block);
    for (size_t at = 0; at < kWarmBlock; at += kWarmPage) raw[at] = 0;
}

// Given back last first, so that they join the top of the heap again.
void GiveBackWarmBlocks(std::vector<void*>& blocks) {
    for (size_t i = blocks.size(); i-- > 0;) std::free(blocks[i]);
    blocks.clear();
}

// The thread that writes the blocks of a warming beside its caller, kept
// for the life of the process (started at the first warming), and the one
// warming it holds.
struct BesideWarmer {
    std::mutex mutex;
    std::condition_variable wake, done;
    std::vector<void*> blocks;
    bool started = false;
    bool busy = false;

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return busy; });
            std::vector<void*> mine;
            mine.swap(blocks);
            lock.unlock();
            // One thread: the caller's frames keep the cores.
            for (void* b : mine) WriteWarmBlock(b);
            GiveBackWarmBlocks(mine);
            lock.lock();
            busy = false;
            done.notify_all();
        }
    }
};

BesideWarmer& Warmer() {
    // Never destroyed: its thread waits for work until the process ends.
    static BesideWarmer* warmer = new BesideWarmer;
    return *warmer;
}

}  // namespace

void WarmHeapWithTeam(size_t bytes) {
    std::vector<void*> blocks = TakeWarmBlocks(bytes, false);
    if (blocks.empty()) return;
#if !defined(__SANITIZE_THREAD__)
    const int64_t n = int64_t(blocks.size());
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) WriteWarmBlock(blocks[size_t(i)]);
#endif
    GiveBackWarmBlocks(blocks);
}

bool WarmHeapBeside(size_t bytes) {
    BesideWarmer& w = Warmer();
    {
        const std::lock_guard<std::mutex> lock(w.mutex);
        if (w.busy) return false;
    }
    std::vector<void*> blocks = TakeWarmBlocks(bytes, true);
    if (blocks.empty()) return true;
    const std::lock_guard<std::mutex> lock(w.mutex);
    if (w.busy) {
        // Another thread's warming came first.
        GiveBackWarmBlocks(blocks);
        return false;
    }
    if (!w.started) {
        try {
            std::thread([&w] { w.Loop(); }).detach();
            w.started = true;
        } catch (const std::system_error&) {
            // No thread to be had: the blocks are written here.
            for (void* b : blocks) WriteWarmBlock(b);
            GiveBackWarmBlocks(blocks);
            return true;
        }
    }
    w.blocks.swap(blocks);
    w.busy = true;
    w.wake.notify_one();
    return true;
}

void WaitHeapWarmedBeside() {
    BesideWarmer& w = Warmer();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.done.wait(lock, [&w] { return !w.busy; });
}

bool KeptWarmHeap::Keep(size_t bytes) {
    if (bytes <= bytes_) return true;
    // The rasteriser's own block size: below any mmap threshold, so from
    // the arena whatever the allocator's settings.
    constexpr size_t kBlock = size_t(64) << 10;
    constexpr size_t kPage = 4096;
    const size_t count = (bytes + kBlock - 1) / kBlock;
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        void* b = std::malloc(kBlock);
        if (b == nullptr) break;
        // Written here, where the clearing is meant to happen.
        auto* raw = static_cast<volatile unsigned char*>(b);
        for (size_t at = 0; at < kBlock; at += kPage) raw[at] = 0;
        blocks.push_back(b);
    }
    // The block taken last lies above the others: kept, it holds them below
    // the top of the heap once they are given back (the old kept block, now
    // among them, goes back too).
    void* kept = std::malloc(kBlock);
    if (kept == nullptr) {
        for (void* b : blocks) std::free(b);
        return false;
    }
    std::free(kept_);
    kept_ = kept;
    for (void* b : blocks) std::free(b);
    if (blocks.size() == count) bytes_ = bytes;
    else bytes_ = std::max(bytes_, blocks.size() * kBlock);
    return blocks.size() == count;
}

void KeptWarmHeap::Release() {
    std::free(kept_);
    kept_ = nullptr;
    bytes_ = 0;
}

}  // namespace plyra::platform
