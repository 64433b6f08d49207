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
    if (frame.team != nullptr) {
        frame.team->Run(T, fn, args);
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

CallTeam::CallTeam(const Frame& frame) : frame_(frame) { frame_.team = this; }

CallTeam::~CallTeam() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (int i = 0; i < started_; ++i) helpers_[i].join();
}

void CallTeam::Start() {
    tried_start_ = true;
    if (!frame_.start_threads) return;
    for (int i = 1; i < frame_.participants; ++i) {
        // std::thread reports a failed start only by throwing; the call then
        // goes on with the helpers it has.
        try {
            helpers_[started_] = std::thread([this] { HelperLoop(); });
            ++started_;
        } catch (const std::system_error&) {
            break;
        }
    }
}

void CallTeam::Claim(const Phase& phase) {
    const uint64_t tag = static_cast<uint64_t>(phase.generation) << 32;
    uint64_t v = claim_.load(std::memory_order_relaxed);
    for (;;) {
        if ((v & ~0xffffffffull) != tag || (v & 0xffffffffull) >= static_cast<uint64_t>(phase.T)) return;
        if (!claim_.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) continue;
        phase.fn(static_cast<int>(v & 0xffffffffull), phase.args);
        // The last participant to finish wakes the caller; the mutex orders
        // every participant's writes before the caller reads them.
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == phase.T) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
        v = claim_.load(std::memory_order_relaxed);
    }
}

void CallTeam::HelperLoop() {
    uint32_t seen = 0;
    for (;;) {
        Phase phase;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || phase_.generation != seen; });
            if (stop_) return;
            phase = phase_;
            seen = phase.generation;
        }
        Claim(phase);
    }
}

void CallTeam::Run(int T, PhaseFn fn, void* args) {
    if (T > frame_.participants) T = frame_.participants;
    if (T <= 1) {
        fn(0, args);
        return;
    }
    if (!tried_start_) Start();
    Phase phase;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_.generation += 1;
        phase_.T = T;
        phase_.fn = fn;
        phase_.args = args;
        phase = phase_;
        finished_.store(0, std::memory_order_relaxed);
        claim_.store(static_cast<uint64_t>(phase.generation) << 32, std::memory_order_relaxed);
    }
    if (started_ > 0) wake_.notify_all();
    // The caller claims too, so the phase ends even when no helper gets a
    // core for a while.
    Claim(phase);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == T; });
}

}  // namespace plyra::bridge_core
