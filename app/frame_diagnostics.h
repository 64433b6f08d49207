#pragma once
// What the frame loop tells the crash logger and the session log: the name
// of the selection tool in use, for the crash report's context block, and
// (on request) each drawn frame's time.

#include <cstdint>

namespace plyra::app {

// 0 "LiveWire", 1 "Box", 2 "Lasso", 3 "PaintBrush", 4 "TargetWeld",
// 5 "RelaxBrush", 6 "Angle", any other value "Other".
const char* CrashToolName(uint32_t tool);

// Whether PLYRA_FRAME_LOG=1 is in the environment (read once).
bool FrameLogEnabled();

// With the frame log on, one session-log line per drawn frame, "[Frame]
// n=<frame> | ms=<from the frame's start to its present> | ui=<of which the
// UI thread's own work: ms less its time inside OpenGL calls and driver
// waits> | ui_cpu=<the UI thread's CPU time outside them> | t=<wall-clock
// seconds>", for timing sessions on large meshes; nothing otherwise.
void LogFrameTime(uint64_t frame, double ms, double gl_ms, double ui_cpu_ms);

}  // namespace plyra::app
