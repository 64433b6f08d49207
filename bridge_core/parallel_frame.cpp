#include "bridge_core/parallel_frame.h"

#include "platform/platform_cpu.h"

namespace plyra::bridge_core {

Frame MakeFrame(int participants, bool start_threads) {
    Frame f;
    f.participants = participants < 1 ? 1 : (participants > kMaxParticipants ? kMaxParticipants : participants);
    f.start_threads = start_threads;
    return f;
}

Frame CallFrame() {
    const uint32_t n = platform::AffinityProcessorCount();
    return MakeFrame(n > static_cast<uint32_t>(kMaxParticipants) ? kMaxParticipants : static_cast<int>(n));
}

int ShareCount(const Frame& frame) {
    if (frame.participants <= 1) return 1;
    const int shares = 4 * frame.participants;
    return shares < kMaxParticipants ? shares : kMaxParticipants;
}

ChunkRange ChunkOf(int p, int T, uint64_t n) {
    ChunkRange r;
    const uint64_t t = static_cast<uint64_t>(T);
    r.begin = static_cast<uint64_t>(p) * n / t;
    r.end = (static_cast<uint64_t>(p) + 1) * n / t;
    return r;
}

void TouchShare(void* block, size_t bytes, int p, int T) {
    constexpr size_t kPage = 4096;
    if (block == nullptr || bytes < kLargePageHintBytes) return;
    // Shares of whole large pages: the first write to a large page clears
    // all of it, and participants whose shares fell in the same one would
    // wait for each other's fault. Every small page is still written, for
    // when the system gives no large pages.
    const size_t large = (bytes + kLargePageBytes - 1) / kLargePageBytes;
    const ChunkRange r = ChunkOf(p, T, large);
    volatile unsigned char* base = static_cast<unsigned char*>(block);
    const size_t end = r.end * kLargePageBytes < bytes ? r.end * kLargePageBytes : bytes;
    for (size_t at = r.begin * kLargePageBytes; at < end; at += kPage) base[at] = 0;
}

void ParallelRun(const Frame& frame, int T, PhaseFn fn, void* args) {
    if (T < 1) T = 1;
    if (T > kMaxParticipants) T = kMaxParticipants;
    const int threads = frame.start_threads ? (frame.participants < T ? frame.participants : T) : 1;
    RunOnHelperPool(T, threads - 1, fn, args);
}

}  // namespace plyra::bridge_core
