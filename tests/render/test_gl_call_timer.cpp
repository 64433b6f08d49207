// The per-thread time inside OpenGL: a timed call inside a timed scope (a
// present that reads the frame back) counts once, so the program's own
// share of a frame (the frame less that time) is never below zero.
#include <GL/glcorearb.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "render/gl_call_timer.h"

namespace gl = vesk_uv::render::gl;

namespace {

void APIENTRY SlowFinish() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

uint64_t NowNs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

TEST(GlCallTimer, ACallInsideAScopeCountsOnce) {
    gl::EnableGlCallTiming();
    auto finish = reinterpret_cast<PFNGLFINISHPROC>(gl::TimedGlRenderProc("glFinish", reinterpret_cast<void*>(&SlowFinish)));
    ASSERT_NE(reinterpret_cast<void*>(finish), reinterpret_cast<void*>(&SlowFinish)) << "the entry is timed";

    // A call alone counts its time.
    uint64_t before = gl::ThreadGlCallNs();
    uint64_t t0 = NowNs();
    finish();
    uint64_t wall = NowNs() - t0;
    uint64_t counted = gl::ThreadGlCallNs() - before;
    EXPECT_GE(counted, 30000000u);
    EXPECT_LE(counted, wall);

    // Two calls in a scope: the scope's time, no more.
    before = gl::ThreadGlCallNs();
    const uint64_t cpu_before = gl::ThreadGlCallCpuNs();
    const uint64_t thread_cpu0 = gl::ThreadCpuNs();
    t0 = NowNs();
    {
        const gl::GlTimedScope scope;
        finish();
        finish();
    }
    wall = NowNs() - t0;
    counted = gl::ThreadGlCallNs() - before;
    EXPECT_GE(counted, 60000000u);
    EXPECT_LE(counted, wall);
    EXPECT_LE(gl::ThreadGlCallCpuNs() - cpu_before, gl::ThreadCpuNs() - thread_cpu0);

    // Scopes inside scopes too.
    before = gl::ThreadGlCallNs();
    t0 = NowNs();
    {
        const gl::GlTimedScope outer;
        finish();
        {
            const gl::GlTimedScope inner;
            finish();
        }
    }
    wall = NowNs() - t0;
    counted = gl::ThreadGlCallNs() - before;
    EXPECT_GE(counted, 60000000u);
    EXPECT_LE(counted, wall);
}

}  // namespace
