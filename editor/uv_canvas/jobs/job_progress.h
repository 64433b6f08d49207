#pragma once
// A job's progress bar: where it stands when one of its solvers reports
// step i of n (progress_span.h), and the text the panel shows for it.

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/pipeline/progress_span.h"

// The percent text of a progress panel for a bar at `value` (0..1), to a
// tenth: a job of minutes on a dense mesh moves the bar by less than a
// percent a second, and a panel that shows it still looks alive.
inline std::string FormatJobPercent(float value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", double(std::clamp(value, 0.0f, 1.0f)) * 100.0);
    return text;
}
