// Crash-logger context of the frame loop.
#include "app/frame_diagnostics.h"

namespace plyra::app {

const char* CrashToolName(uint32_t tool) {
    static const char* const kNames[] = {"LiveWire", "Box", "Lasso", "PaintBrush", "TargetWeld", "RelaxBrush", "Angle"};
    return tool < sizeof kNames / sizeof kNames[0] ? kNames[tool] : "Other";
}

}  // namespace plyra::app
