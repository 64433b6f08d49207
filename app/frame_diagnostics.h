#pragma once
// What the frame loop tells the crash logger about the session: the name of
// the selection tool in use, for the crash report's context block.

#include <cstdint>

namespace plyra::app {

// 0 "LiveWire", 1 "Box", 2 "Lasso", 3 "PaintBrush", 4 "TargetWeld",
// 5 "RelaxBrush", 6 "Angle", any other value "Other".
const char* CrashToolName(uint32_t tool);

}  // namespace plyra::app
