#pragma once
// What the shell's window tests share: the real model they load, pixel
// samples of a panel read back from the frame just drawn, and a run of
// named steps, one every few frames.
#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "render/opengl_context.h"

namespace plyra_test {

// The textured spider of assimp-testmodels (Debian's package).
inline const std::filesystem::path& SpiderObj() {
    static const std::filesystem::path kPath = "/usr/share/assimp/models/OBJ/spider.obj";
    return kPath;
}

// In a test body: skips the test where the model is not installed.
#define PLYRA_SKIP_WITHOUT_SPIDER()                         \
    if (!std::filesystem::exists(plyra_test::SpiderObj())) \
    GTEST_SKIP() << "assimp-testmodels is not installed"

using PanelSamples = std::vector<std::array<uint8_t, 3>>;

// RGB of the GUI window `name` in the frame just drawn, on a grid of points
// (i / div, j / div) of its inner rectangle for i, j in [from, to); the
// rectangle's height is cut by `cut_bottom` pixels first. Empty when the
// window or an OpenGL device is missing.
inline PanelSamples SamplePanel(vesk_uv::render::IRenderer* r, const char* name, int from, int to, int div,
                                float cut_bottom = 0.0f) {
    PanelSamples out;
    auto* gl = dynamic_cast<vesk_uv::render::OpenGLContext*>(r);
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (gl == nullptr || w == nullptr) return out;
    const int h = gl->Window().Height();
    const ImRect in = w->InnerRect;
    const auto& p = gl->Window().Procs();
    for (int j = from; j < to; ++j)
        for (int i = from; i < to; ++i) {
            const int x = int(in.Min.x + in.GetWidth() * float(i) / float(div));
            const int y = int(in.Min.y + (in.GetHeight() - cut_bottom) * float(j) / float(div));
            uint8_t px[4];
            p.glReadPixels(x, h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            out.push_back({px[0], px[1], px[2]});
        }
    return out;
}

// How many samples differ by more than `by` (sum over the channels).
inline size_t CountChanged(const PanelSamples& a, const PanelSamples& b, int by) {
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += std::abs(int(a[i][c]) - int(b[i][c]));
        n += d > by;
    }
    return n;
}

// Pixels of the window-relative rectangle [x0, x1) x [y0, y1) of the back
// buffer, RGB, rows from the top; empty without an OpenGL device.
inline std::vector<uint8_t> ReadBackRect(vesk_uv::render::IRenderer* r, int x0, int y0, int x1, int y1) {
    auto* gl = dynamic_cast<vesk_uv::render::OpenGLContext*>(r);
    if (gl == nullptr || x1 <= x0 || y1 <= y0) return {};
    const int h = gl->Window().Height(), w = x1 - x0, n = y1 - y0;
    std::vector<uint8_t> rgba(size_t(w) * size_t(n) * 4);
    gl->Window().Procs().glReadPixels(x0, h - y1, w, n, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(w) * size_t(n) * 3);
    for (int j = n - 1; j >= 0; --j)
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < 3; ++c) rgb.push_back(rgba[(size_t(j) * size_t(w) + size_t(i)) * 4 + size_t(c)]);
    return rgb;
}

// Pixels of the main menu bar (its first 600 pixels) that stand out from
// its background: the menu names. A bar drawn without text, or a window
// not drawn at all, has none.
inline size_t MenuTextPixels(vesk_uv::render::IRenderer* r) {
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    if (bar == nullptr) return 0;
    const int x1 = int(std::min(bar->Rect().Max.x, 600.0f)), y1 = int(bar->Rect().Max.y);
    const std::vector<uint8_t> px = ReadBackRect(r, 0, 0, x1, y1);
    const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_MenuBarBg);
    size_t n = 0;
    for (size_t i = 0; i + 2 < px.size(); i += 3) {
        const int d = std::abs(int(px[i]) - int(bg.x * 255)) + std::abs(int(px[i + 1]) - int(bg.y * 255)) +
                      std::abs(int(px[i + 2]) - int(bg.z * 255));
        n += d > 120;
    }
    return n;
}

// Named steps run in order, the first once `first` frames are drawn, each
// next `gap` frames after the one before, each under its name as trace.
struct FrameSteps {
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    size_t done = 0;

    // The shell's keep_running: false once every step ran, or after
    // `max_iterations` loop passes.
    std::function<bool(const plyra::app::ShellStats&)> KeepRunning(uint64_t first, uint64_t gap = 4,
                                                                    uint64_t max_iterations = 20000) {
        return [this, next = first, gap, max_iterations](const plyra::app::ShellStats& s) mutable {
            if (done >= steps.size()) return false;
            if (s.frames_drawn >= next) {
                SCOPED_TRACE(steps[done].first);
                steps[done].second();
                ++done;
                next = s.frames_drawn + gap;
            }
            return s.iterations < max_iterations;
        };
    }
    bool AllRan() const { return done == steps.size(); }
};

}  // namespace plyra_test
