#pragma once
// The parallel frame of the worker functions: a phase runs as T
// participants, participant 0 on the calling thread and the others on
// threads of our own. Plug-ins load the library into hosts with their own
// threading runtime, so no shared pool (and no OpenMP) is used, and nothing
// outlives the call: a call starts its helpers once, at its first parallel
// phase, hands them each phase in turn and joins them as it returns. Outputs never depend on T: static
// shares are fixed chunks and every order that reaches an output comes from
// the data.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace plyra::bridge_core {

inline constexpr int kMaxParticipants = 64;

class CallTeam;

// How a call may spread its phases: the participant count of a parallel
// phase (1..64) and whether helper threads may be started (false makes the
// calling thread run every share, as when no thread can be started).
struct Frame {
    int participants = 1;
    bool start_threads = true;
    // The call's helpers, when the call has made them (see CallTeam).
    CallTeam* team = nullptr;
};

// The frame of an exported call: T = processors in the calling thread's
// affinity mask, capped at 64.
Frame CallFrame();

// A frame with `participants` clamped to 1..64.
Frame MakeFrame(int participants, bool start_threads = true);

struct ChunkRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Elements [p*n/T, (p+1)*n/T) of participant p of T, in 64-bit arithmetic.
ChunkRange ChunkOf(int p, int T, uint64_t n);

using PhaseFn = void (*)(int participant, void* args);

// Runs participants 0..T-1 of one phase and returns when all have finished.
// A participant that no helper claims is run by the calling thread, so a
// failed thread start, or a helper another program keeps off its core, only
// costs time. Through the frame's team when it has one, else on helpers
// started for this phase alone.
void ParallelRun(const Frame& frame, int T, PhaseFn fn, void* args);

// The helpers of one call. Starting threads costs tens of microseconds each
// and a call has up to five phases, so the helpers are started once, at the
// first phase with more than one participant, and wait between phases;
// the destructor ends and joins them, so nothing outlives the call.
class CallTeam {
public:
    explicit CallTeam(const Frame& frame);
    ~CallTeam();
    CallTeam(const CallTeam&) = delete;
    CallTeam& operator=(const CallTeam&) = delete;

    // The caller's frame with this team in it: pass it to ParallelRun.
    const Frame& frame() const { return frame_; }
    void Run(int T, PhaseFn fn, void* args);
    // Helper threads started so far (for tests).
    int started() const { return started_; }

private:
    struct Phase {
        uint32_t generation = 0;
        int T = 1;
        PhaseFn fn = nullptr;
        void* args = nullptr;
    };
    void Start();
    void HelperLoop();
    // Claims participants of `phase` until none is left. The claim counter
    // carries the phase's generation, so a helper that wakes late can never
    // take a participant of a later phase.
    void Claim(const Phase& phase);

    Frame frame_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Phase phase_;
    bool stop_ = false;
    bool tried_start_ = false;
    // (generation << 32) | next participant to claim.
    std::atomic<uint64_t> claim_{0};
    std::atomic<int> finished_{0};
    std::thread helpers_[kMaxParticipants];
    int started_ = 0;
};

}  // namespace plyra::bridge_core
