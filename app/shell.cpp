// The application shell: start-up, frame loop and shutdown.
#include "app/shell.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "app/command_line.h"
#include "app/device_renderer.h"
#include "app/frame_diagnostics.h"
#include "app/frame_views.h"
#include "app/gui_layout_file.h"
#include "app/theme_colors.h"
#include "app/ui_step_memory.h"
#include "app/ui_warm_heap.h"
#include "app/bridge_flows.h"
#include "app/idle_throttle.h"
#include "app/layout_tree.h"
#include "app/operator_wiring.h"
#include "app/popup_click.h"
#include "app/mesh_flows.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "app/shell_state.h"
#include "app/window_chrome.h"
#include "bench/headless/headless_modes.h"
#include "bridge/goz_bridge.h"
#include "core/base/narrow_team.h"
#include "core/compute/compute_backend_manager.h"
#include "diag/commit_profiler.h"
#include "diag/crash_logger.h"
#include "diag/diag_log.h"
#include "diag/user_paths.h"
#include "diag/version.h"
#include "editor/viewport3d/viewport3d.h"
#include "platform/platform_driver_room.h"
#include "platform/platform_heap.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_instance.h"
#include "platform/platform_io.h"
#include "platform/platform_window.h"
#include "render/gl_call_timer.h"
#include "render/opengl_context.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/settings/app_settings.h"
#include "ui/shelf/tool_shelf.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"
#include "ui/dialogs/welcome_dialog.h"

namespace plyra::app {

namespace pf = plyra::platform;
namespace render = vesk_uv::render;
namespace compute = vesk_uv::compute;
using vesk_uv::AppSettings;
using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

ShellStats g_stats;
ShellScene* g_scene = nullptr;

// Wakes the idle wait when a later instance connects: the frame loop's own
// poll then takes the message.
class InstanceWatcher {
public:
    explicit InstanceWatcher(int fd) : fd_(fd) {
        if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~InstanceWatcher() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        while (!stop_.load()) {
            if (pf::WaitReadable(fd_, 100)) {
                pf::PostEmptyWindowEvent();
                // Give the UI thread time to accept before looking again.
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The idle wait: up to 33 ms for input, a posted wake-up or the timeout.
// The window system hands out what arrives during the wait at once (its
// callbacks run inside it), so the count is returned: those events are the
// next iteration's activity, or a mouse move that lands in a wait would be
// taken without waking a frame.
int WaitForIdleEvents() { return pf::WaitWindowEvents(0.033); }

// Exactly one mode runs; its result is the exit code. Nothing of the
// interactive start (lock, window, settings, device) exists.
int RunHeadlessMode(const StartRequest& req) {
    switch (req.mode) {
        case HeadlessMode::GoZSelfTest:
            return vesk_uv::io::GoZBridge::RunSelfTest();
        case HeadlessMode::ManyObjects:
            return vesk_uv::RunUnlimitedScalabilitySelfTest();
        case HeadlessMode::SeamBenchmark:
            return vesk_uv::RunAutoSeamBenchmarks();
        case HeadlessMode::UvDiagnostic:
            return vesk_uv::RunUvDiagnosticProbe(req.diag_mesh_path, req.diag_mode);
        case HeadlessMode::ComputeBenchmark:
            return vesk_uv::RunComputeBenchmarks(req.bench_argument);
        case HeadlessMode::None:
            break;
    }
    return 1;
}

void RebuildFonts(render::IRenderer* renderer, AppSettings& settings, ShellScene* scene) {
    settings.font_rebuild_pending = false;
    CrashLogger::RecordBreadcrumb("UI", "Rebuilding font atlas (scale=%.2f, font_sz=%.1f)", settings.ui_scale,
                                  settings.font_size);
    renderer->WaitForGpuIdle();
    ImGui::GetIO().Fonts->Clear();
    FontManager::BuildActiveFont(settings);
    vesk_uv::ui::ThemeManager::Instance().ApplyToImGuiStyle(settings.ui_scale, settings.font_size);
    // Only the font texture is replaced: the GUI backend's other objects
    // stay as they are (re-made, its buffers would refuse every draw).
    if (!renderer->RebuildImGuiFontTexture())
        CrashLogger::Log(LogLevel::Error, "UI", "The GUI font texture could not be rebuilt");
    if (scene != nullptr && !FontManager::LastBuildStatus().empty()) scene->SetStatus(FontManager::LastBuildStatus());
}

}  // namespace

const ShellStats& CurrentShellStats() { return g_stats; }
ShellScene* CurrentShellScene() { return g_scene; }

int RunShell(const std::vector<std::string>& args, const ShellHooks& hooks) {
    g_stats = ShellStats{};

    // ---- Start-up: crash logger and headless modes --------------------------
    // The logs folder is touched only by a run that keeps going: a second
    // interactive start hands over without rotating or truncating the files
    // of the instance that runs.
    const CrashLoggerSwitches crash = ParseCrashLoggerSwitches(args);
    CrashLogger::Initialize(crash.silent, false);
    const StartRequest req = ParseStartRequest(args);
    auto open_logs = [](bool beside_running_instance = false) {
        CrashLogger::OpenSessionLogs(beside_running_instance);
        CrashLogger::Log(LogLevel::Info, "APP", "WinMain startup (version=%s, sha=%s)", plyra::GetVersionFull(),
                         plyra::GetGitHash());
    };
    if (crash.crash_test) {
        open_logs();
        vesk_uv::diag::TriggerControlledCrashForDiagnostics();
    }
    if (req.mode != HeadlessMode::None) {
        // A headless run never becomes the instance, and must not rotate or
        // truncate the logs of one that runs: it holds the lock only while it
        // opens the logs, and beside a running instance it keeps to its own
        // session log.
        pf::SingleInstance probe;
        bool usable = false;
        const bool alone = probe.TryAcquire(pf::InstanceRuntimeFolder(), &usable) || !usable;
        open_logs(!alone);
        probe.Release();
        return RunHeadlessMode(req);
    }

    // ---- Single instance ----------------------------------------------------
    const std::string runtime_folder = pf::InstanceRuntimeFolder();
    auto instance = std::make_unique<pf::SingleInstance>();
    bool folder_usable = false;
    if (!instance->TryAcquire(runtime_folder, &folder_usable) && folder_usable) {
        // Another instance runs: hand the request over and end. GoZ file
        // names are not passed; the first instance reads the GoZ object list.
        const bool goz = req.goz_request || vesk_uv::io::GoZBridge::HasRecentObjectListUpdate(10.0);
        const char* word = goz ? "goz" : "activate";
        if (!pf::SendInstanceMessage(runtime_folder, word))
            CrashLogger::Log(LogLevel::Warn, "APP", "Running instance did not answer the '%s' hand-off", word);
        return 0;
    }
    open_logs();

    if (vesk_uv::CommitProfiler::IsEnabled()) {
        std::printf("[COMMIT-PROF] Enabled (PLYRA_COMMIT_PROF=1)\n");
        std::fflush(stdout);
    }

    // This thread's team keeps its size from here on: the 3D view's small
    // teams run on a kept team of their own (core/base/narrow_team.h), so a
    // later step at the full width never has to make threads again.
    vesk_uv::KeepThisThreadsTeam({kViewport3DMaxThreads});

    // ---- Main window ----------------------------------------------------------
    if (!pf::InitWindowSystem()) {
        const std::string why = pf::LastWindowSystemError();
        std::fprintf(stderr,
                     "Plyra needs a display for its window (DISPLAY is not set or cannot be opened%s%s). "
                     "Headless modes: --bench-compute, --diag-uv, --bench-autoseam, --test-goz, "
                     "--test-unlimited, --test-crash-logger-silent.\n",
                     why.empty() ? "" : ": ", why.c_str());
        instance->Release();
        return 1;
    }
    pf::WorkArea area;
    const bool have_area = pf::PrimaryMonitorWorkArea(&area);
    const WindowRect rect = ComputeMainWindowRect(area.x, area.y, area.width, area.height, have_area);
    pf::WindowRequest wr;
    wr.title = kStandaloneTitle;
    wr.x = rect.x;
    wr.y = rect.y;
    wr.width = rect.width;
    wr.height = rect.height;
    wr.visible = false;
    std::string window_error;
    GLFWwindow* window = pf::CreateMainWindow(wr, &window_error);
    if (window == nullptr) {
        std::fprintf(stderr, "Plyra: %s\n", window_error.c_str());
        pf::ShutdownWindowSystem();
        instance->Release();
        return 1;
    }
    ApplyAppWindowTitle(window, kStandaloneTitle);
    render::RegisterOpenGLImGuiBridge();

    // ---- Backend choice and device renderer -------------------------------------
    // The frame log tells the UI thread's own work from its time in OpenGL.
    if (FrameLogEnabled()) render::gl::EnableGlCallTiming();
    BackendChoice choice;
    {
        AppSettings boot;
        boot.LoadFromFile(plyra::GetSettingsPathUtf8());
        compute::ComputeBackendManager& mgr = compute::ComputeBackendManager::Instance();
        choice = ChooseBackends(boot.compute_backend_mode, boot.renderer_backend_mode,
                                pf::GetEnv("PLYRA_COMPUTE_BACKEND"), static_cast<int>(mgr.GetMode()),
                                pf::GetEnv("PLYRA_RENDERER_BACKEND"), JoinedCommandLine(args));
        CrashLogger::RecordBreadcrumb("APP", "ComputeBackendManager::SetMode");
        mgr.SetMode(static_cast<compute::ComputeBackendMode>(choice.compute_mode));
    }
    compute::IUVComputeBackend* active = compute::ComputeBackendManager::Instance().GetActiveBackend();
    const bool prefer_gl =
        active != nullptr && compute::ComputeBackendManager::Instance().GetActiveKind() == compute::kComputeBackendOpenGL;
    g_startup_renderer_mode = choice.renderer_mode;
    CrashLogger::RecordBreadcrumb("APP", "CreateDeviceRenderer");
    if (!CreateDeviceRenderer(window, static_cast<render::RendererBackendMode>(choice.renderer_mode), prefer_gl)) {
        std::fprintf(stderr, "Plyra: no graphics device could be started\n");
        CleanupDeviceRenderer();
        pf::DestroyMainWindow(window);
        pf::ShutdownWindowSystem();
        instance->Release();
        return 1;
    }
    render::IRenderer* renderer = DeviceRenderer();
    if (hooks.on_device) hooks.on_device(renderer);

    pf::ShowWindow(window);
    pf::MaximizeWindow(window);

    // ---- GUI context --------------------------------------------------------------
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // The layout tree comes from the layout file, read below.
    CurrentLayout() = ShellLayout{};
    InstallLayoutSettingsHandler();
    // The shell reads and writes the layout file itself: the library would
    // trust whatever the file holds.
    const std::filesystem::path layout_file = plyra::GetUserConfigDir() / "imgui.ini";
    ImGui::GetIO().IniFilename = nullptr;
    // The layout sizes the panels: a resize border of a pinned panel would
    // only fight the splitters, and its hover margin would cover them.
    ImGui::GetIO().ConfigWindowsResizeFromEdges = false;
    bool quit = false;
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    InstallShellEventHandlers(window, &quit);
    if (!renderer->InitImGuiBackend(window)) {
        RemoveShellEventHandlers(window);
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        CleanupDeviceRenderer();
        pf::DestroyMainWindow(window);
        pf::ShutdownWindowSystem();
        instance->Release();
        return 1;
    }
    // Read once the GUI can start: a start that ends before its first frame
    // for another reason must not count against the file.
    LoadGuiLayoutFile(layout_file);
    // The shelf is the largest steady window: drawn from kept pixels while
    // its lists repeat, a software rasteriser shades one rectangle for it,
    // and cheaper triangles when it changes. A GPU draws it plainly.
    renderer->SetCachedGuiWindow(kPanelShelf);
    vesk_uv::ToolShelf::SetCheapDrawing(renderer->Paths().cheapGuiFills);
    // Before the views and the jobs take the address space it needs.
    if (renderer->Paths().driverRoom) (void)plyra::platform::HoldRoomForTheDriver();

    // ---- Live settings ------------------------------------------------------------
    vesk_uv::ui::ThemeManager& theme = vesk_uv::ui::ThemeManager::Instance();
    theme.Init(std::string());  // built-in templates, then the user's files
    AppSettings settings;
    const bool loaded = settings.LoadFromFile(plyra::GetSettingsPathUtf8());
    theme.SyncFromAppSettings(settings);
    FontManager::Init();
    settings.font_index = FontManager::ResolveFontIndex(settings.selected_font_name, settings.font_index);
    ImGui::GetIO().Fonts->Clear();
    FontManager::BuildActiveFont(settings);
    theme.ApplyToImGuiStyle(settings.ui_scale, settings.font_size);
    // The first-run dialog opens once the first frame has created the
    // workspace windows: a window that first appears while a modal is open
    // trips the GUI library's modal bookkeeping.
    bool open_welcome = !settings.welcome_completed;
    compute::ComputeBackendManager& mgr = compute::ComputeBackendManager::Instance();
    CrashLogger::Log(LogLevel::Info, "CFG", "Settings loaded=%d | renderer=%s | compute=%s | ui_scale=%.2f",
                     loaded ? 1 : 0, renderer->GetBackendName(), mgr.GetActiveBackendName(),
                     static_cast<double>(settings.ui_scale));
    DiagLog::Init(renderer->GetBackendName(), mgr.IsCudaAvailable() ? "ready" : "off");
    settings.compute_backend_mode = static_cast<int>(mgr.GetMode());
    // A renderer asked for by name that did not start is not kept: an
    // override leaves the settings' own choice, a stored choice becomes
    // automatic, and the settings window sees no pending restart for it.
    const bool asked_renderer_started = RendererModeStarted(choice.renderer_mode, renderer);
    if (choice.renderer_override && asked_renderer_started) settings.renderer_backend_mode = choice.renderer_mode;
    if (!asked_renderer_started) {
        if (!choice.renderer_override) settings.renderer_backend_mode = 0;
        g_startup_renderer_mode = settings.renderer_backend_mode;
        CrashLogger::Log(LogLevel::Warn, "CFG", "Renderer mode %d is not available here: %s is used, the mode is not kept",
                         choice.renderer_mode, renderer->GetBackendName());
    }

    // ---- Long-lived content and initial content -----------------------------
    ShellScene scene;
    scene.settings = &settings;
    scene.renderer = renderer;
    scene.dialogs = ShellDialogs::Native();
    scene.set_window_title = [window](const std::string& base) { ApplyAppWindowTitle(window, base); };
    scene.save_settings = [&settings] {
        if (!settings.SaveToFile(plyra::GetSettingsPathUtf8()))
            CrashLogger::Log(LogLevel::Warn, "CFG", "Settings could not be saved to %s",
                             plyra::GetSettingsPathUtf8().c_str());
    };
    g_scene = &scene;
    // The live bridge: the first host after a fresh header publishes the
    // user's auto-sync preference, later ones adopt the header's.
    scene.bridge = std::make_unique<ShmServer>();
    // The views make their renderers, then are linked to each other, the
    // selection, the settings and the bridge.
    scene.InitViews();
    scene.LinkViews();
    settings.bridge_auto_sync_enabled = scene.bridge->InitializeAutoSyncPreference(settings.bridge_auto_sync_enabled);
    // Named commands for the menus, keys, top bar and tool shelf.
    InitShellOperators(scene);
    BridgeLoopState bridge_state;
    ShellFrameState frame_state;
    // The window goes on drawing while an FBX file is read.
    scene.mesh_reads_in_background = true;
    if (!req.goz_files.empty()) {
        std::vector<std::filesystem::path> goz;
        for (const std::string& f : req.goz_files) goz.emplace_back(f);
        ImportGoZFiles(scene, goz);
    } else if (req.goz_request || vesk_uv::io::GoZBridge::HasRecentObjectListUpdate(10.0)) {
        ImportGoZFiles(scene, {});  // a fresh post in ZBrush's object list
    } else {
        // What ZBrush posted before this start counts as handled.
        scene.goz.SyncWatcherBaseline();
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string ext = GetLowerExtension(args[i]);
            if (ext == ".fbx" || ext == ".obj") {
                ImportMeshFile(scene, args[i]);
                break;
            }
        }
    }

    InstanceWatcher watcher(instance->ListenFd());
    if (hooks.on_started) hooks.on_started(window, renderer);

    // ---- Frame loop -----------------------------------------------------------------
    uint32_t idle_counter = 0;
    bool first_frame = true;
    UiWarmHeap warm_heap;
    bool goz_pending = false;
    uint64_t diag_frame_counter = 0;
    UVSetSyncState uv_sync;
    PopupClickState popup_click;
    uint32_t popups_mesh_id = scene.live_mesh->mesh_id;
    int waited_events = 0;  // delivered inside the last idle wait
    for (;;) {
        ++g_stats.iterations;
        bool frame_done = false;
        const int events = pf::PollWindowEvents() + waited_events;
        waited_events = 0;
        if (pf::WindowShouldClose(window)) quit = true;
        if (quit) break;

        bool activity = events > 0;
        // The frame's work is one step memory running out refuses
        // (app/ui_step_memory.h); the loop goes on with the next frame.
        try {
            OpenUiStep(scene);
            for (const std::string& word : instance->PollMessages()) {
                activity = true;
                if (word == "goz") {
                    ++g_stats.goz_requests;
                    goz_pending = true;
                } else {
                    ++g_stats.activations;
                }
                pf::RaiseWindow(window);
            }
            // The live bridge: heartbeat, auto-sync, and a post kept as pending.
            const BridgePollResult bridge_poll = PollBridge(scene, bridge_state);
            if (bridge_poll.raise_window) pf::RaiseWindow(window);
            if (bridge_poll.activity) activity = true;
            // A hand-off from another start, or a new post that has settled in
            // ZBrush's object list; either waits while a file is read, so that
            // the scene takes them in order.
            if (!goz_pending && !MeshReadRunning(scene) && scene.goz.PollAutoImport()) {
                pf::RaiseWindow(window);
                goz_pending = true;
            }
            if (goz_pending && !MeshReadRunning(scene)) {
                ImportGoZFiles(scene, {});
                goz_pending = false;
                idle_counter = 0;
                activity = true;
            }

            do {
                if (hooks.window_minimised ? hooks.window_minimised() : pf::IsWindowIconified(window)) {
                    // No frame shows a preview now: the waiting import goes in.
                    PollMeshRead(scene);
                    FinishPendingImport(scene);
                    waited_events += WaitForIdleEvents();
                    idle_counter = 0;
                    break;
                }
                ImGuiIO& io = ImGui::GetIO();
                FrameStartState fs;
                fs.first_frame = first_frame;
                fs.activity = activity || bridge_state.pending || ShellKeyEventsHeld() || scene.pending_import;
                fs.dropped_files = !g_dropped_files.empty();
                fs.resize_pending = g_ResizeWidth != 0 || g_ResizeHeight != 0;
                fs.font_rebuild = settings.font_rebuild_pending;
                fs.toast_visible = scene.toast.remaining > 0.0f;
                fs.want_text_input = io.WantTextInput;
                fs.mouse_down = ImGui::IsAnyMouseDown();
                fs.item_active = ImGui::IsAnyItemActive();
                fs.item_hovered = ImGui::IsAnyItemHovered() && !ViewCanvasHovered(scene);
                fs.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
                // A file being read keeps frames coming for its progress.
                fs.editor_busy = ViewsBusy(scene, static_cast<bool>(hooks.draw_shell_gui)) || MeshReadRunning(scene);
                const bool was_idle = idle_counter > 15;
                if (!DecideFrameStart(idle_counter, fs)) {
                    ++g_stats.idle_skips;
                    waited_events += WaitForIdleEvents();
                    break;
                }
                const bool idle_draw = was_idle && idle_counter > 15;
                const auto frame_t0 = std::chrono::steady_clock::now();
                const uint64_t frame_gl_ns0 = render::gl::ThreadGlCallNs();
                const uint64_t frame_gl_cpu_ns0 = render::gl::ThreadGlCallCpuNs();
                const uint64_t frame_cpu_ns0 = render::gl::GlCallTimingEnabled() ? render::gl::ThreadCpuNs() : 0;
                ResetViewsRenderedFlags(scene);
                AdvanceViewTimers(scene, io.DeltaTime);

                if (g_ResizeWidth != 0 && g_ResizeHeight != 0) {
                    const int w = static_cast<int>(g_ResizeWidth), h = static_cast<int>(g_ResizeHeight);
                    g_ResizeWidth = g_ResizeHeight = 0;
                    ++g_stats.resizes;
                    if (!renderer->ResizeSwapChain(w, h)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(16));
                        break;
                    }
                }
                if (settings.font_rebuild_pending) RebuildFonts(renderer, settings, &scene);
                if (!renderer->BeginFrame()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(16));
                    break;
                }

                // A file read in the background lands first: a big one is then
                // shown by this frame like any other.
                PollMeshRead(scene);
                // A big import read by the last frame: this frame shows it in the
                // views and takes no input, so nothing done with the old scene
                // can follow the import; the next one takes the mesh first.
                if (scene.pending_import && scene.pending_import->preview_frame_begun) FinishPendingImport(scene);
                const bool preview_frame = scene.pending_import != nullptr;
                if (preview_frame) scene.pending_import->preview_frame_begun = true;
                if (!preview_frame) {
                    // Finished jobs land before anything of this frame.
                    scene.canvas->PollAsyncCompute();
                    for (DuplicateView2D& v : scene.duplicates.views_2d)
                        if (v.editor) v.editor->PollAsyncCompute();
                    // Dropped files, in order of dropping (they wait while a job
                    // runs or a file is read).
                    if (!g_dropped_files.empty() && !scene.ComputeBusy() && !MeshReadRunning(scene)) {
                        g_stats.dropped_files += g_dropped_files.size();
                        HandleDroppedFiles(scene, g_dropped_files);
                    }
                    // Then the pending bridge update (it waits for a file being
                    // read), and a new bridge texture.
                    if (!MeshReadRunning(scene)) ApplyPendingBridgeUpdate(scene, bridge_state);
                    if (!scene.ComputeBusy()) PollBridgeTexture(scene);
                    ServiceDuplicateRequests(scene);
                    ResyncUVSets(scene, uv_sync);
                    ServeManualSyncRequest(scene);
                    BeginShellGuiFrameInput();
                }
                renderer->ImGuiNewFrame();
                // Mouse and keys wait in the window system for the next frame;
                // a first frame still reads the window's size (a big mesh named
                // on the command line is previewed by the very first frame).
                if (!preview_frame || ImGui::GetIO().DisplaySize.x < 0.0f) ImGui_ImplGlfw_NewFrame();
                if (hooks.before_gui_frame) hooks.before_gui_frame();
                ImGui::NewFrame();
                // A click that closes a popup also reaches the button under it;
                // Escape closes the popup on top; a new mesh closes them all.
                ForwardPopupClosingClick(popup_click, ViewSurfaces(scene));
                CloseTopPopupOnEscape();
                if (scene.live_mesh->mesh_id != popups_mesh_id) {
                    popups_mesh_id = scene.live_mesh->mesh_id;
                    ClosePopupsOfAReplacedScene();
                }
                // Widgets that still move during this frame set it again.
                UiAnim::AnimatingFlag() = false;
                // The 3D views size their overlays by the window's DPI scale.
                const float dpi = pf::WindowContentScale(window);
                ForEachView3D(scene, [dpi](Viewport3D& v, DuplicateView3D*) { v.windowDpiScale = dpi; });
                // Tab moves no keyboard focus between widgets: it belongs to the
                // full-screen toggle.
                ImGui::PushAllowKeyboardFocus(false);
                if (hooks.draw_shell_gui) {
                    const auto gui_t0 = std::chrono::steady_clock::now();
                    DrawShellFrame(scene, frame_state);
                    g_stats.shell_gui_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - gui_t0).count();
                }
                if (hooks.draw_gui) hooks.draw_gui();
                ImGui::PopAllowKeyboardFocus();

                // The commit report of the last edit waits while a view still
                // has its upload or redraw of that edit to do.
                vesk_uv::CommitProfiler::OnFrameEnd(ViewsHoldUploads(scene));

                ++diag_frame_counter;
                CrashLogger::SetFrameIndex(diag_frame_counter);
                if (diag_frame_counter % 16 == 1) {
                    const SharedMesh& m = *scene.live_mesh;
                    CrashLogger::UpdateSceneMeshStats(m.V, m.P, m.L, m.E, static_cast<uint32_t>(m.objects.size()),
                                                      static_cast<uint32_t>(scene.current_asset.materials.size()),
                                                      static_cast<uint32_t>(m.uv_channels.size()),
                                                      static_cast<uint32_t>(scene.selection.island_polys.size()));
                    CrashLogger::SetActiveTool(CrashToolName(static_cast<uint32_t>(scene.selection.shape_tool)));
                    const ImVec2 vs = ImGui::GetMainViewport()->Size;
                    CrashLogger::SetViewportSize(static_cast<uint32_t>(vs.x > 0 ? vs.x : 0),
                                                 static_cast<uint32_t>(vs.y > 0 ? vs.y : 0));
                }

                FinishPopupClickFrame(popup_click);
                ImGui::Render();
                const ImVec4 bg = ThemeColorOr("window_bg", "panel_bg");
                const float clear[4] = {bg.x, bg.y, bg.z, 1.0f};
                const auto draw_t0 = std::chrono::steady_clock::now();
                const bool drawn = renderer->EndFrameAndPresent(ImGui::GetDrawData(), clear, true);
                const auto draw_t1 = std::chrono::steady_clock::now();
                g_stats.last_frame_gui_draw_ms = std::chrono::duration<double, std::milli>(draw_t1 - draw_t0).count();
                g_stats.last_frame_swap_ms = 0;
                if (drawn) {
                    if (hooks.after_render) hooks.after_render(renderer);
                    const auto swap_t0 = std::chrono::steady_clock::now();
                    renderer->PresentSwapChainOnly(true);
                    g_stats.last_frame_swap_ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - swap_t0).count();
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(16));
                }
                ++g_stats.frames_drawn;
                if (idle_draw) ++g_stats.frames_drawn_idle;
                if (first_frame) LayoutStartSurvived(layout_file);
                SaveGuiLayoutFile(layout_file, false);
                g_stats.last_frame_ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_t0).count();
                g_stats.last_frame_gl_ms = double(render::gl::ThreadGlCallNs() - frame_gl_ns0) / 1e6;
                g_stats.last_frame_gl_cpu_ms = double(render::gl::ThreadGlCallCpuNs() - frame_gl_cpu_ns0) / 1e6;
                g_stats.last_frame_cpu_ms =
                    render::gl::GlCallTimingEnabled() ? double(render::gl::ThreadCpuNs() - frame_cpu_ns0) / 1e6 : 0.0;
                LogFrameTime(g_stats.frames_drawn, g_stats.last_frame_ms, g_stats.last_frame_gl_ms,
                             g_stats.last_frame_cpu_ms - g_stats.last_frame_gl_cpu_ms);
                // Memory a job or a replaced mesh left free, once the views have
                // let go of theirs (platform_heap.h).
                const bool give_back_due = plyra::platform::FreeHeapGiveBackAsked();
                plyra::platform::GiveBackFreeHeapIfAsked();
                // Then room for the UI thread's next tables (app/ui_warm_heap.h).
                if (const uint64_t warm = warm_heap.AfterFrame(
                        scene.live_mesh ? scene.live_mesh->P : 0,
                        scene.pending_import != nullptr || plyra::platform::FreeHeapGiveBackAsked(),
                        give_back_due && !plyra::platform::FreeHeapGiveBackAsked(), plyra::platform::MainHeapEnd(),
                        !ViewsRendered(scene))) {
                    // Its pages are written beside this thread: clearing
                    // them here held the next frame back by 50-110 ms.
                    if (plyra::platform::WarmHeapBeside(size_t(warm)))
                        warm_heap.Warmed(plyra::platform::MainHeapEnd());
                    else
                        warm_heap.Missed();
                }

                FrameEndState fe;
                fe.activity = activity || ShellKeyEventsHeld() || scene.pending_import ||
                              plyra::platform::FreeHeapGiveBackAsked();
                fe.dropped_files = !g_dropped_files.empty();
                fe.resize_pending = g_ResizeWidth != 0 || g_ResizeHeight != 0;
                fe.font_rebuild = settings.font_rebuild_pending;
                fe.mouse_down = ImGui::IsAnyMouseDown();
                fe.item_active = ImGui::IsAnyItemActive();
                fe.want_text_input = io.WantTextInput;
                // A toast fades out frame by frame.
                fe.animating = scene.toast.remaining > 0.0f || UiAnim::AnimatingFlag();
                fe.editor_busy = ViewsBusy(scene, static_cast<bool>(hooks.draw_shell_gui));
                fe.view_rendered = ViewsRendered(scene);
                if (AccountFrameEnd(idle_counter, fe, settings.idle_throttle_enabled)) {
                    ++g_stats.end_waits;
                    waited_events += WaitForIdleEvents();
                }
                frame_done = true;
            } while (false);
            KeepUiStep(scene);
        } catch (const std::bad_alloc&) {
            ++g_stats.steps_refused_for_memory;
            RefuseUiStep(scene);
            frame_done = true;
        } catch (const std::system_error& e) {
            // A helper thread the step needed could not be made.
            if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory)
                throw;
            ++g_stats.steps_refused_for_memory;
            RefuseUiStep(scene);
            frame_done = true;
        }

        if (frame_done) first_frame = false;
        if (frame_done && open_welcome) {
            vesk_uv::ui::WelcomeDialog::Open();
            open_welcome = false;
        }
        g_stats.idle_counter = idle_counter;
        if (hooks.keep_running && !hooks.keep_running(g_stats)) quit = true;
        if (scene.quit) quit = true;
        if (quit) break;
    }
    if (hooks.on_stopping) hooks.on_stopping(g_stats);
    g_scene = nullptr;

    // ---- Shutdown ---------------------------------------------------------------------
    // The watcher reads the instance socket: it goes first. Settings are
    // saved while the instance lock is still held, so that a new instance
    // cannot read the old file and later overwrite the new one.
    auto step = [](const char* what) { g_stats.shutdown_steps.emplace_back(what); };
    watcher.Stop();
    step("watcher joined");
    // No worker outlives the objects it was started for: the duplicates'
    // jobs and packs end first, then the main editor's.
    for (DuplicateView2D& v : scene.duplicates.views_2d) StopDuplicateWork(v);
    CancelMeshRead(scene, false);
    scene.cancelled_reads.clear();  // joined: their children are ended
    scene.canvas->CancelAndJoinAsyncCompute();
    scene.canvas->StopBackgroundPack();
    step("view work stopped");
    if (settings.auto_save_settings_on_exit) {
        if (settings.SaveToFile(plyra::GetSettingsPathUtf8()))
            step("settings saved");
        else
            CrashLogger::Log(LogLevel::Warn, "CFG", "Settings could not be saved to %s",
                             plyra::GetSettingsPathUtf8().c_str());
    }
    instance->Release();
    step("instance released");
    renderer->WaitForGpuIdle();
    step("gpu idle");
    // Every view's GPU objects go while the device still exists.
    for (DuplicateView2D& v : scene.duplicates.views_2d) RetireDuplicate(v);
    scene.duplicates.views_2d.clear();
    for (DuplicateView3D& v : scene.duplicates.views_3d) RetireDuplicate(v);
    scene.duplicates.views_3d.clear();
    step("duplicates cleaned up");
    scene.canvas->Cleanup();
    scene.view3d->Cleanup();
    step("main views cleaned up");
    renderer->ShutdownImGuiBackend();
    vesk_uv::ui::AboutDialog::Shutdown();
    step("gui backend shut down");
    SaveGuiLayoutFile(layout_file, true);
    RemoveShellEventHandlers(window);
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    step("gui context destroyed");
    CleanupDeviceRenderer();
    step("device renderer destroyed");
    pf::DestroyMainWindow(window);
    pf::ShutdownWindowSystem();
    step("window destroyed");
    DiagLog::Shutdown();
    CrashLogger::Shutdown();
    step("logs closed");
    return 0;
}

}  // namespace plyra::app
