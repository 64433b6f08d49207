#pragma once
// Per-id smoothed values for immediate-mode widgets (fades, highlights,
// slides), and the frame's flag that something is still moving, which keeps
// the main loop from idling. The state exists once for the whole program;
// UI thread only.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace UiAnim {

inline std::unordered_map<uint32_t, float>& StateMap() {
    static std::unordered_map<uint32_t, float> s_state;
    return s_state;
}

inline bool& AnimatingFlag() {
    static bool s_animating = false;
    return s_animating;
}

// Moves the id's value one frame towards the target: the remaining distance
// shrinks by e^(-speed * dt), the frame time clamped to 0..0.05 s so one long
// frame cannot jump. A new id starts at its target.
inline float Smooth(uint32_t id, float target, float speed) {
    auto& map = StateMap();
    const auto it = map.find(id);
    if (it == map.end()) {
        map.emplace(id, target);
        return target;
    }
    const float v = it->second;
    const float d = target - v;
    if (std::fabs(d) <= 0.0015f) {
        it->second = target;
        return target;
    }
    const float dt = ImGui::GetCurrentContext() != nullptr ? std::clamp(ImGui::GetIO().DeltaTime, 0.0f, 0.05f) : 0.0f;
    const float k = 1.0f - std::exp(-speed * dt);
    const float next = std::fma(d, k, v);
    it->second = next;
    if (std::fabs(target - next) > 0.002f) AnimatingFlag() = true;
    return next;
}

}  // namespace UiAnim
