#pragma once
// Time spent inside OpenGL calls, per thread. On a software rasteriser the
// driver does the GPU's work on the calling thread, so a frame's wall time
// says little about what the program itself costs; with timing on, every
// entry of the procedure tables loaded afterwards (the renderers' table and
// the GUI backend's) is a trampoline that adds its call's time to the
// calling thread's total. The frame time less that total is the program's
// own work: what a user with a GPU waits for.

#include <cstdint>

namespace vesk_uv::render::gl {

// Turns timing on for every table loaded from now on (off by default: the
// trampolines cost a clock read per call). Call before the contexts start.
void EnableGlCallTiming();
bool GlCallTimingEnabled();

// The calling thread's nanoseconds inside timed calls (and inside
// `GlTimedScope`s), since the thread started: wall time, and of that the
// thread's own CPU time. On a loaded machine a thread waits for a core
// inside and outside the calls alike; its CPU time outside them is the
// program's work whatever the load.
uint64_t ThreadGlCallNs();
uint64_t ThreadGlCallCpuNs();
// The calling thread's CPU time since it started.
uint64_t ThreadCpuNs();

// With timing on: the trampoline that times `real` when `name` is one of
// the renderers' table entries; else `real` itself.
void* TimedGlRenderProc(const char* name, void* real);

// With timing on: replaces the GUI backend's loaded entry points by timing
// trampolines (after the backend loaded them; again after each reload).
void TimeGuiBackendGlProcs();

// Counts its lifetime as time in OpenGL: waits for the driver's work done
// outside a call (a software rasteriser's raster threads, a buffer swap).
// Timed calls inside it count once, as part of it.
class GlTimedScope {
public:
    GlTimedScope();
    ~GlTimedScope();
    GlTimedScope(const GlTimedScope&) = delete;
    GlTimedScope& operator=(const GlTimedScope&) = delete;

private:
    uint64_t t0_ = 0, c0_ = 0;
    uint64_t gl0_ = 0, gl_cpu0_ = 0;  // the thread's totals at the start
};

}  // namespace vesk_uv::render::gl
