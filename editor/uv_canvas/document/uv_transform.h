#pragma once
// Whole-layout transforms on a flat vector of U, V pairs, about the layout's
// box. Parallel above 4096 pairs; results do not depend on the thread count.

#include <vector>

struct UVTransform {
    // The unit square for an empty vector; NaN never wins a comparison.
    static void ComputeUVBounds(const std::vector<float>& uvs, float& minU, float& maxU, float& minV, float& maxV);
    static void FlipVertical(std::vector<float>& uvs);
    static void FlipHorizontal(std::vector<float>& uvs);
    // Counter-clockwise about the box centre.
    static void Rotate(std::vector<float>& uvs, float degrees);
    // The larger extent becomes 0.96, centred on (0.5, 0.5).
    static void FitTo01(std::vector<float>& uvs);
};
