/*
 * Resolves one ridge-or-valley preference; with placement 0, biases of 6 and 2 give (6 - 2) / 8 =
 * 0.5.
 */
#include "core/seams/auto_seam_config.h"

#include <algorithm>

float AutoSeamConfig::GetEffectivePlacementBias() const {
    constexpr float kZero = 1e-4f;
    if (placement < -kZero || placement > kZero) return std::clamp(placement, -1.0f, 1.0f);
    const float s = ridgeBias + valleyBias;
    if (s > kZero) return std::clamp((ridgeBias - valleyBias) / s, -1.0f, 1.0f);
    return placement;
}
