#pragma once
// The display scale both editor views draw their sizes with: the
// framebuffer scale, or the window's content scale where the framebuffer
// scale is unusable or exactly 1 (on a scaled desktop the window system
// scales the content, not the framebuffer).

#include <cmath>

inline float Viewport3DDisplayScale(float framebufferScale, float windowScale) {
    const auto usable = [](float s) { return std::isfinite(s) && s > 0.5f && s <= 8.0f; };
    if (!usable(framebufferScale)) return usable(windowScale) ? windowScale : 1.0f;
    if (std::fabs(framebufferScale - 1.0f) < 0.001f && usable(windowScale)) return windowScale;
    return framebufferScale;
}
