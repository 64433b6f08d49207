// plyra_bench fonts: the cost of the font catalogue scan and of one font
// atlas build with its upload (headless OpenGL through EGL), beside the GUI
// library's own default font, and of applying and reading a theme.
//
//   plyra_bench fonts [--scale S] [--repeats N]
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "render/opengl_context.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/theme_manager.h"

namespace {

using plyra::bench::NowMs;
using plyra::bench::Out;

// Takes a copy, so the caller's order survives the sort. The list mustn't be empty, which repeats
// >= 1 ensures. An even count gives the upper middle value: 1, 2, 3, 9 gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Clear, build with `add`, upload, wait for the GPU: as the shell rebuilds.
template <class Add>
double TimedRebuild(vesk_uv::render::OpenGLContext& gl, Add add) {
    // The clock starts before the first wait, so finishing pending GPU work is part of the figure.
    // The last wait makes the upload count in full and not just its submission.
    const double t0 = NowMs();
    gl.WaitForGpuIdle();
    ImGui::GetIO().Fonts->Clear();
    add();
    ImGui::GetIO().Fonts->Build();
    gl.RebuildImGuiFontTexture();
    gl.WaitForGpuIdle();
    return NowMs() - t0;
}

// The font scan needs no graphics and runs first. The atlas timings need the ImGui context and the
// GL backend, and the theme timings need the ImGui context, so teardown comes after all of them.
int RunFontsBench(const plyra::bench::BenchArgs& args) {
    bool ok = true;
    const double scale = args.GetDouble("scale", 1.0, &ok);
    const int64_t repeats = args.GetInt("repeats", 7, &ok);
    // Written as !(scale > 0.0) so that a NaN is refused too.
    if (!ok || !(scale > 0.0) || repeats < 1) return plyra::bench::Fail("--scale > 0 and --repeats >= 1");

    const double s0 = NowMs();
    // Reset and Init lie inside the timed span, so scan_ms covers building the catalogue from the
    // start.
    FontManager::ResetForTesting();
    FontManager::Init();
    FontManager::ScanSystemFonts();
    const double scan_ms = NowMs() - s0;
    Out("catalogue", static_cast<uint64_t>(FontManager::GetAvailableFonts().size()));
    Out("scan_ms", scan_ms);

    ImGui::CreateContext();
    // Stops ImGui from reading or writing its settings file in the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    vesk_uv::render::RegisterOpenGLImGuiBridge();
    vesk_uv::render::OpenGLContext gl;
    if (!gl.Init(nullptr, 64, 64) || !gl.InitImGuiBackend(nullptr) || !gl.CreateImGuiDeviceObjects()) {
        ImGui::DestroyContext();
        return plyra::bench::Fail("no headless OpenGL context: " + gl.GetLastInitError());
    }
    vesk_uv::AppSettings s;
    s.font_size = 16.0f;
    s.ui_scale = static_cast<float>(scale);
    std::vector<double> atlas, fallback, big;
    // The three builds alternate within each round, so a slow spell of the machine affects them
    // all alike.
    for (int64_t i = 0; i < repeats; ++i) {
        atlas.push_back(TimedRebuild(gl, [&] { FontManager::BuildActiveFont(s); }));
        fallback.push_back(TimedRebuild(gl, [&] {
            ImFontConfig cfg;
            // Uses the same pixel size as the font under test, for instance 24 at a scale of 1.5,
            // to keep the two atlases comparable.
            cfg.SizePixels = 16.0f * static_cast<float>(scale);
            ImGui::GetIO().Fonts->AddFontDefault(&cfg);
        }));
        // Changes a copy, so s stays valid for the next round. 22 at a scale of 2 asks for 44
        // pixels, whatever --scale says.
        vesk_uv::AppSettings b = s;
        b.font_size = 22.0f;
        b.ui_scale = 2.0f;
        big.push_back(TimedRebuild(gl, [&] { FontManager::BuildActiveFont(b); }));
    }
    Out("font", FontManager::GetAvailableFonts()[static_cast<size_t>(
                    FontManager::ResolveFontIndex(s.selected_font_name, s.font_index))].display_name);
    Out("atlas_px", static_cast<double>(16.0 * scale));
    Out("atlas_ms", Median(atlas));
    Out("atlas_ms_max", *std::max_element(atlas.begin(), atlas.end()));
    Out("default_atlas_ms", Median(fallback));
    Out("rebuild_22px_x2_ms", Median(big));

    auto& tm = vesk_uv::ui::ThemeManager::Instance();
    // One call is too short to time alone. 10 ms for 2000 calls gives 5 microseconds each.
    const int kApply = 2000;
    const double a0 = NowMs();
    for (int i = 0; i < kApply; ++i) tm.ApplyToImGuiStyle(static_cast<float>(scale), 16.0f);
    Out("theme_apply_us", (NowMs() - a0) * 1000.0 / kApply);

    std::error_code ec;
    const auto path = std::filesystem::temp_directory_path(ec) / "plyra_bench_theme.ini";
    vesk_uv::ui::ThemeTemplate t = tm.templates.front();
    t.name = "Bench";
    if (!vesk_uv::ui::ThemeManager::WriteThemeFile(path.string(), t)) return plyra::bench::Fail("theme write failed");
    const int kRead = 300;
    const double r0 = NowMs();
    for (int i = 0; i < kRead; ++i) {
        // A new object for each read keeps values from an earlier pass out of the next one.
        vesk_uv::ui::ThemeTemplate back;
        if (!vesk_uv::ui::ThemeManager::ReadThemeFile(path.string(), back)) return plyra::bench::Fail("theme read failed");
    }
    Out("theme_read_us", (NowMs() - r0) * 1000.0 / kRead);
    std::filesystem::remove(path, ec);

    // The backend goes first, while the GL context and the ImGui context it uses still exist.
    gl.ShutdownImGuiBackend();
    gl.Cleanup();
    ImGui::DestroyContext();
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("fonts", "fonts [--scale S] [--repeats N]  (headless EGL: catalogue scan, atlas build and upload)",
                    RunFontsBench);
