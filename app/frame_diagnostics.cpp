// Crash-logger context of the frame loop.
#include "app/frame_diagnostics.h"

#include <chrono>
#include <cstring>

#include "diag/diag_log.h"
#include "platform/platform_io.h"

namespace plyra::app {

const char* CrashToolName(uint32_t tool) {
    static const char* const kNames[] = {"LiveWire", "Box", "Lasso", "PaintBrush", "TargetWeld", "RelaxBrush", "Angle"};
    return tool < sizeof kNames / sizeof kNames[0] ? kNames[tool] : "Other";
}

bool FrameLogEnabled() {
    static const bool enabled = [] {
        const char* v = plyra::platform::GetEnv("PLYRA_FRAME_LOG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return enabled;
}

void LogFrameTime(uint64_t frame, double ms, double gl_ms, double ui_cpu_ms) {
    if (!FrameLogEnabled()) return;
    // Wall-clock seconds, so that a timing script can place each frame
    // among the inputs it sent.
    const double t =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    DiagLog::Printf("[Frame] n=%llu | ms=%.1f | ui=%.1f | ui_cpu=%.1f | t=%.3f\n",
                    static_cast<unsigned long long>(frame), ms, ms - gl_ms, ui_cpu_ms, t);
}

}  // namespace plyra::app
