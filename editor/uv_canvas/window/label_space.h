#pragma once
// Screen rectangles already taken by labels and handles of one frame, so a
// new label can keep off them. A coarse grid of cells over the canvas keeps
// each test to the few rectangles near the new one.

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace vesk_uv::editor {

class LabelSpace {
public:
    // The area covered (a rectangle outside it is clamped into its border cells).
    LabelSpace(float x0, float y0, float x1, float y1, float cell = 64.0f)
        : x0_(x0), y0_(y0), cell_(cell),
          cols_(std::max(1, int((x1 - x0) / cell) + 1)), rows_(std::max(1, int((y1 - y0) / cell) + 1)),
          cells_(size_t(cols_) * size_t(rows_)) {}

    // True when the rectangle (min x, min y, max x, max y) meets a taken one.
    bool Overlaps(const ImVec4& r) const {
        int c0, r0, c1, r1;
        Cells(r, c0, r0, c1, r1);
        for (int y = r0; y <= r1; ++y)
            for (int x = c0; x <= c1; ++x)
                for (int i : cells_[size_t(y) * size_t(cols_) + size_t(x)]) {
                    const ImVec4& t = taken_[size_t(i)];
                    if (r.x < t.z && t.x < r.z && r.y < t.w && t.y < r.w) return true;
                }
        return false;
    }
    void Take(const ImVec4& r) {
        const int i = int(taken_.size());
        taken_.push_back(r);
        int c0, r0, c1, r1;
        Cells(r, c0, r0, c1, r1);
        for (int y = r0; y <= r1; ++y)
            for (int x = c0; x <= c1; ++x) cells_[size_t(y) * size_t(cols_) + size_t(x)].push_back(i);
    }

private:
    // Clamped as floats first: a rectangle far off screen (or not a number)
    // stays in range.
    int Col(float x) const { return Index((x - x0_) / cell_, cols_); }
    int Row(float y) const { return Index((y - y0_) / cell_, rows_); }
    static int Index(float t, int n) { return t > 0.0f ? int(std::min(t, float(n - 1))) : 0; }
    void Cells(const ImVec4& r, int& c0, int& r0, int& c1, int& r1) const {
        c0 = Col(r.x), c1 = Col(r.z), r0 = Row(r.y), r1 = Row(r.w);
    }

    float x0_, y0_, cell_;
    int cols_, rows_;
    std::vector<std::vector<int>> cells_;
    std::vector<ImVec4> taken_;
};

}  // namespace vesk_uv::editor
