#pragma once
// One timing trampoline per table entry: the entry's real function, called
// with the clocks read on both sides. Driver entry points are the same for
// every context of a process, so one real pointer per entry serves all.

#include <cstdint>

namespace vesk_uv::render::gl::detail {

extern thread_local uint64_t t_gl_ns, t_gl_cpu_ns;
uint64_t NowNs();
uint64_t ThreadCpuNowNs();

// Wall and this thread's CPU time of one call.
struct CallClock {
    uint64_t t0 = NowNs(), c0 = ThreadCpuNowNs();
    ~CallClock() {
        t_gl_cpu_ns += ThreadCpuNowNs() - c0;
        t_gl_ns += NowNs() - t0;
    }
};

template <int Id, typename F>
struct Trampoline;

template <int Id, typename R, typename... A>
struct Trampoline<Id, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static R Call(A... a) {
        const CallClock clock;
        return real(a...);
    }
};

}  // namespace vesk_uv::render::gl::detail
