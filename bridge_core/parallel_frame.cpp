#include "bridge_core/parallel_frame.h"

#include <atomic>
#include <system_error>
#include <thread>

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

ChunkRange ChunkOf(int p, int T, uint64_t n) {
    ChunkRange r;
    const uint64_t t = static_cast<uint64_t>(T);
    r.begin = static_cast<uint64_t>(p) * n / t;
    r.end = (static_cast<uint64_t>(p) + 1) * n / t;
    return r;
}

namespace {

struct PhaseContext {
    PhaseFn fn = nullptr;
    void* args = nullptr;
    int participants = 1;
    std::atomic<uint32_t> next{1};
};

// Claims participants until none is left: a helper normally gets exactly
// one, the caller picks up those of helpers that were never started.
void RunClaimed(PhaseContext& ctx) {
    for (;;) {
        const uint32_t p = ctx.next.fetch_add(1, std::memory_order_relaxed);
        if (p >= static_cast<uint32_t>(ctx.participants)) return;
        ctx.fn(static_cast<int>(p), ctx.args);
    }
}

}  // namespace

void ParallelRun(const Frame& frame, int T, PhaseFn fn, void* args) {
    if (T < 1) T = 1;
    if (T > kMaxParticipants) T = kMaxParticipants;
    if (T == 1) {
        fn(0, args);
        return;
    }
    PhaseContext ctx;
    ctx.fn = fn;
    ctx.args = args;
    ctx.participants = T;
    std::thread helpers[kMaxParticipants];
    int started = 0;
    if (frame.start_threads) {
        for (int i = 1; i < T; ++i) {
            // std::thread reports a failed start only by throwing; the phase
            // then goes on with the helpers it has.
            try {
                helpers[started] = std::thread([&ctx] {
                    const uint32_t p = ctx.next.fetch_add(1, std::memory_order_relaxed);
                    if (p < static_cast<uint32_t>(ctx.participants)) ctx.fn(static_cast<int>(p), ctx.args);
                });
                ++started;
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    fn(0, args);
    RunClaimed(ctx);
    // Joining orders every participant's writes before the caller reads.
    for (int i = 0; i < started; ++i) helpers[i].join();
}

}  // namespace plyra::bridge_core
