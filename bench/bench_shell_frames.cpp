/*
 * Writes a quad grid as an OBJ mesh, draws a small ImGui text field, and reduces frame times and
 * triangles to single figures. The functions share no state, so each can be called alone. The
 * field must be drawn inside an open ImGui frame, and both summaries give 0 for an empty list.
 */
#include "bench/bench_shell_frames.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plyra::bench {

bool WriteGridObj(const std::string& path, int64_t polys) {
    const int n = std::max(2, static_cast<int>(std::lround(std::sqrt(static_cast<double>(polys)))));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // The stream writes through this buffer until fclose, so it has to outlive the file, and
    // setvbuf must run before the first write.
    std::vector<char> buf(1 << 20);
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) std::fprintf(f, "v %g %g 0\n", x / double(n), y / double(n));
    // UVs per cell corner, islands of 64 x 64 cells spaced apart.
    const int cells = 64;
    const int tiles = (n + cells - 1) / cells;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            const double u = (x + (x / cells) * 2.0) / double(n + 2 * tiles);
            const double v = (y + (y / cells) * 2.0) / double(n + 2 * tiles);
            std::fprintf(f, "vt %g %g\n", u, v);
        }
    // OBJ indices start at 1. Positions and UVs are written in the same row order, so one index
    // serves both: with n = 2, corner (0, 1) is 4.
    auto id = [n](int x, int y) { return y * (n + 1) + x + 1; };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = id(x, y), b = id(x + 1, y), c = id(x + 1, y + 1), d = id(x, y + 1);
            std::fprintf(f, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, d, d);
        }
    // The error flag has to be read while the stream is open; fclose then flushes the rest and can
    // fail itself.
    const bool written = !std::ferror(f);
    return std::fclose(f) == 0 && written;
}

void DrawFocusField(char* text, size_t size, bool focus) {
    ImGui::SetNextWindowPos(ImVec2(4, 4), ImGuiCond_Always);
    ImGui::Begin("##bench_focus", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Applies to the next widget, so it must stay ahead of the InputText.
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##f", text, size);
    ImGui::End();
}

double MeanOf(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

double Percentile95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The index is truncated: 10 samples give 9.5, so index 9, the largest.
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

// Sutherland-Hodgman against the four sides, then the shoelace formula.
double ClippedTriangleArea(const ImVec2& a, const ImVec2& b, const ImVec2& c, const ImVec4& clip) {
    std::vector<ImVec2> poly{a, b, c}, next;
    const float bounds[4] = {clip.x, clip.y, clip.z, clip.w};
    for (int side = 0; side < 4 && !poly.empty(); ++side) {
        const bool is_x = side % 2 == 0, is_min = side < 2;
        const float edge = bounds[side];
        auto inside = [&](const ImVec2& p) {
            const float v = is_x ? p.x : p.y;
            return is_min ? v >= edge : v <= edge;
        };
        next.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const ImVec2 p = poly[i], q = poly[(i + 1) % poly.size()];
            const bool pin = inside(p), qin = inside(q);
            if (pin) next.push_back(p);
            if (pin != qin) {
                const float pv = is_x ? p.x : p.y, qv = is_x ? q.x : q.y;
                // The ends lie on different sides of the edge, so qv - pv is not zero. From 2 to 6
                // with the edge at 4, t is 0.5.
                const float t = (edge - pv) / (qv - pv);
                next.push_back(ImVec2(p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t));
            }
        }
        poly.swap(next);
    }
    double twice = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const ImVec2 p = poly[i], q = poly[(i + 1) % poly.size()];
        twice += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    // The sum's sign follows the winding, so fabs accepts either order; a triangle clipped away
    // entirely gives 0.
    return std::fabs(twice) * 0.5;
}

}  // namespace plyra::bench
