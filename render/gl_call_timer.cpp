// Timing trampolines for the renderers' OpenGL procedure table.
#include "render/gl_call_timer.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "render/gl_call_timer_trampoline.h"
#include "render/gl_render_procs.h"

namespace vesk_uv::render::gl {

namespace {
std::atomic<bool> g_enabled{false};
}  // namespace

namespace detail {
thread_local uint64_t t_gl_ns = 0, t_gl_cpu_ns = 0;

namespace {
uint64_t Read(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
}  // namespace

uint64_t NowNs() { return Read(CLOCK_MONOTONIC); }
uint64_t ThreadCpuNowNs() { return Read(CLOCK_THREAD_CPUTIME_ID); }
}  // namespace detail

void EnableGlCallTiming() { g_enabled.store(true); }
bool GlCallTimingEnabled() { return g_enabled.load(); }
uint64_t ThreadGlCallNs() { return detail::t_gl_ns; }
uint64_t ThreadGlCallCpuNs() { return detail::t_gl_cpu_ns; }
uint64_t ThreadCpuNs() { return detail::ThreadCpuNowNs(); }

// With timing off a scope reads no clock: the thread's CPU clock is a
// system call, and the swap it wraps runs every frame on every machine.
GlTimedScope::GlTimedScope() {
    if (!g_enabled.load(std::memory_order_relaxed)) return;
    t0_ = detail::NowNs();
    c0_ = detail::ThreadCpuNowNs();
    gl0_ = detail::t_gl_ns;
    gl_cpu0_ = detail::t_gl_cpu_ns;
}
// Timed calls made inside the scope (a read-back in a present) are part of
// its time, not counted a second time.
GlTimedScope::~GlTimedScope() {
    if (t0_ == 0) return;
    detail::t_gl_cpu_ns = gl_cpu0_ + (detail::ThreadCpuNowNs() - c0_);
    detail::t_gl_ns = gl0_ + (detail::NowNs() - t0_);
}

namespace {

enum RenderProcIndex : int {
#define PLYRA_GL_PROC_INDEX(name, type, optional) kProc_##name,
    PLYRA_GL_RENDER_PROCS(PLYRA_GL_PROC_INDEX)
#undef PLYRA_GL_PROC_INDEX
};

}  // namespace

void* TimedGlRenderProc(const char* name, void* real) {
    if (!g_enabled.load() || real == nullptr || name == nullptr) return real;
#define PLYRA_GL_PROC_TIMED(proc, type, optional)                          \
    if (std::strcmp(name, #proc) == 0) {                                   \
        using T = detail::Trampoline<kProc_##proc, type>;                  \
        T::real = reinterpret_cast<type>(real);                            \
        return reinterpret_cast<void*>(&T::Call);                          \
    }
    PLYRA_GL_RENDER_PROCS(PLYRA_GL_PROC_TIMED)
#undef PLYRA_GL_PROC_TIMED
    return real;
}

}  // namespace vesk_uv::render::gl
