// The shell with its real editor and 3D view: replacing the scene reaches
// every view after any running job was cancelled, the shell's own edits are
// undo steps of the editor, a closed duplicate ends its work before it goes,
// and in the running program an imported mesh shows in both panels.
#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "app/bridge_flows.h"
#include "app/duplicate_views.h"
#include "app/frame_views.h"
#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "app/shell_state.h"
#include "app/operator_wiring.h"
#include "render/opengl_context.h"
#include "tests/app/shell_fixtures.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/shell_test_rig.h"
#include "tests/support/editor_meshes.h"
#include "io/mesh_io_manager.h"
#include "render/renderer_3d.h"
#include "ui/settings/app_settings.h"

namespace app = plyra::app;
namespace render = vesk_uv::render;

namespace {

struct Scene {
    vesk_uv::AppSettings settings;
    app::ShellScene scene;
    Scene() {
        scene.settings = &settings;
        scene.LinkViews();
        scene.ReplaceLiveMesh(plyra::test::MakeIslandGrid({}), false);
        app::InitShellOperators(scene);
    }
};

// Holds a job of `editor` on its worker until the job is cancelled; `saw`
// tells whether it ended by the cancel.
void LaunchHeldJob(UVCanvas& editor, SelectionState& sel, std::atomic<bool>& saw) {
    for (uint32_t p = 0; p < editor.Mesh().P; ++p) sel.SelectPoly(p, true);
    JobsOf(editor).job.job_worker_hook = [&editor, &saw] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!JobsOf(editor).job.job_cancel.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        saw = JobsOf(editor).job.job_cancel.load();
    };
    UVCanvas::AsyncComputeJob job;
    job.kind = UVCanvas::AsyncJobKind::SlimRelax;
    job.label = "Relaxing";
    job.iterations = 2;
    for (uint32_t p = 0; p < editor.Mesh().P; ++p) job.active_polys.push_back(p);
    ASSERT_TRUE(editor.PrepareAsyncComputeJob(job));
    editor.LaunchPreparedAsyncComputeJob(std::move(job));
}

}  // namespace

TEST(ShellViews, ReplacingTheSceneCancelsTheJobThenReachesEveryView) {
    Scene s;
    app::ShellScene& scene = s.scene;
    app::SpawnDuplicateView2D(scene);
    app::SpawnDuplicateView3D(scene);
    std::atomic<bool> saw_cancel{false};
    LaunchHeldJob(*scene.canvas, scene.selection, saw_cancel);
    ASSERT_TRUE(scene.ComputeBusy());
    scene.view3d->call_log.clear();
    scene.duplicates.views_3d[0].view->call_log.clear();

    plyra::test::IslandGridOptions bigger;
    bigger.islands_x = 3;
    bigger.mesh_id = 7;
    scene.ReplaceLiveMesh(plyra::test::MakeIslandGrid(bigger), false);
    EXPECT_TRUE(saw_cancel.load()) << "the job ended by the cancel, before the mesh changed";
    EXPECT_FALSE(scene.ComputeBusy());
    const uint32_t P = 3 * 4;
    EXPECT_EQ(scene.live_mesh->P, P);
    EXPECT_EQ(scene.canvas->Mesh().P, P) << "the editor holds the new mesh";
    EXPECT_EQ(scene.canvas->MeshPtr(), scene.live_mesh);
    EXPECT_EQ(scene.view3d->mesh, scene.live_mesh);
    for (Viewport3D* v : {scene.view3d.get(), scene.duplicates.views_3d[0].view.get()})
        EXPECT_EQ(std::count(v->call_log.begin(), v->call_log.end(), "UpdateMesh"), 1);
    EXPECT_EQ(scene.duplicates.views_2d[0].editor->Mesh().P, P);
    EXPECT_EQ(scene.selection.island_polys.size(), 3u) << "topology rebuilt for the new mesh";
    EXPECT_STREQ(scene.canvas->StatusText(), "Loaded: Verts: 27 | Polys: 12");
}

TEST(ShellViews, ClosingADuplicateMidJobCancelsAndJoinsBeforeCleanup) {
    Scene s;
    app::ShellScene& scene = s.scene;
    app::SpawnDuplicateView2D(scene);
    app::SpawnDuplicateView2D(scene);
    UVCanvas& dup = *scene.duplicates.views_2d[0].editor;
    std::atomic<bool> saw_cancel{false};
    LaunchHeldJob(dup, scene.selection, saw_cancel);
    ASSERT_TRUE(JobsOf(dup).job.job_running.load());
    scene.duplicates.views_2d[0].open = false;
    app::RemoveClosedDuplicates(scene.duplicates);
    EXPECT_TRUE(saw_cancel.load());
    ASSERT_EQ(scene.duplicates.views_2d.size(), 1u);
    EXPECT_EQ(scene.duplicates.views_2d[0].title, "2D UV View 3###2D_UV_3");
}

TEST(ShellViews, ShellEditsAreEditorUndoSteps) {
    Scene s;
    app::ShellScene& scene = s.scene;
    SharedMesh& m = *scene.live_mesh;
    // Selection commands: one selection step each.
    ASSERT_TRUE(app::RunShellCommand(scene, "select_all"));
    EXPECT_EQ(scene.selection.selected_poly_count, m.P);
    scene.canvas->Undo();
    EXPECT_EQ(scene.selection.selected_poly_count, 0u) << "one undo takes the whole selection back";

    // Clear All Seams clears the flags as one step, and undo brings them back.
    std::fill(m.seams.begin(), m.seams.begin() + 3, uint8_t{1});
    scene.canvas->SyncFromSharedMesh(false);
    ASSERT_TRUE(app::RunShellCommand(scene, "clear_seams"));
    EXPECT_EQ(std::count(m.seams.begin(), m.seams.end(), uint8_t{1}), 0);
    EXPECT_STREQ(scene.canvas->StatusText(), "Cleared all seams (3 edges)");
    EXPECT_NE(std::find(scene.view3d->call_log.begin(), scene.view3d->call_log.end(), "UpdateSeamsOnly"),
              scene.view3d->call_log.end())
        << "the 3D view shows the change";
    scene.canvas->Undo();
    EXPECT_EQ(std::count(m.seams.begin(), m.seams.end(), uint8_t{1}), 3);
    ASSERT_TRUE(app::RunShellCommand(scene, "clear_seams"));
    ASSERT_TRUE(app::RunShellCommand(scene, "clear_seams"));
    EXPECT_STREQ(scene.canvas->StatusText(), "Clear All Seams: no seams to clear");

    // Frame Selected frames the selection in 2D, not everything.
    scene.selection.SelectPoly(0, true);
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    const uint32_t f0 = scene.selection.poly_loop_offsets[0], f1 = scene.selection.poly_loop_offsets[1];
    for (uint32_t l = f0; l < f1; ++l)
        for (int d = 0; d < 2; ++d) {
            lo[d] = std::min(lo[d], m.uvs[2 * l + d]);
            hi[d] = std::max(hi[d], m.uvs[2 * l + d]);
        }
    WinOf(*scene.canvas).view.frame_all_pending = false;  // the import's framing, served
    ASSERT_TRUE(app::RunShellCommand(scene, "frame_selected"));
    ImVec2 pan;
    float zoom = 0.0f;
    Camera2D::ComputeFrameBounds(lo[0], hi[0], lo[1], hi[1], scene.canvas->CanvasSize(), pan, zoom);
    EXPECT_FALSE(WinOf(*scene.canvas).view.frame_all_pending);
    EXPECT_NEAR(WinOf(*scene.canvas).view.camera.zoom, zoom, 1e-3f * zoom);
    EXPECT_NEAR(WinOf(*scene.canvas).view.camera.pan.x, pan.x, 1e-2f);
    EXPECT_NEAR(WinOf(*scene.canvas).view.camera.pan.y, pan.y, 1e-2f);
    scene.selection.SelectPoly(0, false);

    // Busy: commands of the editor are refused, with the reason.
    JobsOf(*scene.canvas).job.job_running = true;
    EXPECT_FALSE(app::RunShellCommand(scene, "cut_seam"));
    EXPECT_EQ(scene.Status(), "Busy: wait for the running UV compute.");
    JobsOf(*scene.canvas).job.job_running = false;
}

// The solver rows of the menus start their own job on the main editor,
// and the constraint rows reach the editor's pins.
TEST(ShellViews, JobAndConstraintCommandsReachTheirEditorCalls) {
    using Kind = UVCanvas::AsyncJobKind;
    Scene s;
    app::ShellScene& scene = s.scene;
    UVCanvas& e = *scene.canvas;
    struct Row {
        const char* id;
        Kind kind;
    };
    const Row rows[] = {{"unwrap", Kind::Unwrap},
                        {"relax_arap", Kind::ArapRelax},
                        {"slim_relax", Kind::SlimRelax},
                        {"slim_relax_hold", Kind::SlimRelax},
                        {"relax_u", Kind::SlimRelax},
                        {"relax_v", Kind::SlimRelax},
                        {"untangle_relax", Kind::PlanarOrBijectiveRelax},
                        {"planar_reset_relax", Kind::PlanarOrBijectiveRelax}};
    for (const Row& row : rows) {
        scene.selection.SelectAll(*scene.live_mesh);
        JobsOf(e).job.job_worker_hook = [&e] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!JobsOf(e).job.job_cancel.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_TRUE(app::RunShellCommand(scene, row.id)) << row.id;
        EXPECT_TRUE(scene.ComputeBusy()) << row.id << " started a job";
        EXPECT_EQ(JobsOf(e).job.job.kind, row.kind) << row.id;
        EXPECT_FALSE(app::IsCommandEnabled(scene, row.id)) << row.id << " waits for the running job";
        e.CancelAndJoinAsyncCompute();
        e.PollAsyncCompute();
        JobsOf(e).job.job_worker_hook = nullptr;
        EXPECT_FALSE(scene.ComputeBusy());
    }
    // Pins: hard pin on every corner, unpin takes them away again.
    scene.selection.SelectAll(*scene.live_mesh);
    ASSERT_TRUE(app::RunShellCommand(scene, "hard_pin"));
    EXPECT_NE(e.Constraints().GetLoopConstraint(0), nullptr);
    ASSERT_TRUE(app::RunShellCommand(scene, "clear_pins"));
    EXPECT_EQ(e.Constraints().GetLoopConstraint(0), nullptr);
}

// Every per-frame question and the shell's selection edits visit the
// duplicates as well as the main views.
TEST(ShellViews, FrameQuestionsAndSelectionEditsVisitEveryView) {
    Scene s;
    app::ShellScene& scene = s.scene;
    app::SpawnDuplicateView2D(scene);
    app::SpawnDuplicateView3D(scene);
    auto settle = [](UVCanvas& e) {
        DocOf(e).marks.gpu_rebuild_all = DocOf(e).marks.gpu_uvs_dirty = DocOf(e).marks.gpu_fast_ranges_pending = false;
        DocOf(e).marks.renderer_dirty_bits = 0;
        DocOf(e).marks.redraw_requested = false;
    };
    UVCanvas& dup = *scene.duplicates.views_2d[0].editor;
    Viewport3D& dup3d = *scene.duplicates.views_3d[0].view;
    settle(*scene.canvas);
    settle(dup);
    scene.view3d->uvMetricsDirty = dup3d.uvMetricsDirty = false;
    EXPECT_FALSE(app::ViewsHoldUploads(scene));
    DocOf(dup).marks.redraw_requested = true;
    EXPECT_TRUE(app::ViewsHoldUploads(scene)) << "a duplicate's redraw of the last edit";
    DocOf(dup).marks.redraw_requested = false;
    dup3d.uvMetricsDirty = true;
    EXPECT_TRUE(app::ViewsHoldUploads(scene)) << "a duplicate 3D view's metrics";
    dup3d.uvMetricsDirty = false;

    // The main panel hidden: a duplicate still drawn keeps frames coming for
    // its own redraws; without the shell GUI only background work counts.
    s.settings.show_2d_viewport = false;
    DocOf(dup).marks.redraw_requested = true;
    EXPECT_TRUE(app::ViewsBusy(scene, true));
    EXPECT_FALSE(app::ViewsBusy(scene, false));
    DocOf(dup).marks.redraw_requested = false;

    dup3d.call_log.clear();
    ASSERT_TRUE(app::RunShellCommand(scene, "select_all"));
    EXPECT_NE(std::find(dup3d.call_log.begin(), dup3d.call_log.end(), "UpdateSelectionVisuals"), dup3d.call_log.end())
        << "the duplicate 3D view shows the new selection";
}

// Two quads sharing an edge whose UVs are split along it, as a host posts
// them: no seam flags yet.
SharedMesh SplitUVPair() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("plyra_split_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path obj = dir / "pair.obj";
    std::ofstream(obj) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                          "vt 0 0\nvt 0.4 0\nvt 0.4 1\nvt 0 1\nvt 0.6 0\nvt 1 0\nvt 1 1\nvt 0.6 1\n"
                          "f 1/1 2/2 3/3 4/4\nf 2/5 5/6 6/7 3/8\n";
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::MeshAsset asset;
    EXPECT_TRUE(io.LoadMesh(obj, vesk_uv::io::ImportOptions{}, asset)) << asset.error;
    std::filesystem::remove_all(dir);
    SharedMesh m = std::move(asset.mesh);
    std::fill(m.seams.begin(), m.seams.end(), uint8_t{0});
    return m;
}

// Whole meshes from the bridge: seams from UV splits, an unwrap for a mesh
// with seams and no UVs, the planar layout for one without UVs or seams or
// whose UVs are to be ignored, an empty mesh empties the scene, the title follows
// the host kind, and only a repeated sync from the same object keeps the
// views where they are.
TEST(ShellViews, BridgeMeshTakeOver) {
    Scene s;
    app::ShellScene& scene = s.scene;
    scene.bridge = std::make_unique<ShmServer>("plyra_test47v_" + std::to_string(::getpid()));
    scene.LinkViews();
    std::string title;
    scene.set_window_title = [&](const std::string& t) { title = t; };
    auto apply = [&](app::BridgeLoopState& st, SharedMesh&& m, uint32_t action = 0, uint64_t source = 0) {
        st.pending = true;
        st.update = ShmServer::IncomingBridgeUpdate{};
        st.update.mesh = std::move(m);
        st.update.uvs_only = 0;
        st.update.action = action;
        st.update.source_id = source;
        app::ApplyPendingBridgeUpdate(scene, st);
    };
    app::BridgeLoopState st;
    apply(st, SplitUVPair());
    ASSERT_EQ(scene.live_mesh->P, 2u);
    EXPECT_EQ(std::count(scene.live_mesh->seams.begin(), scene.live_mesh->seams.end(), uint8_t{1}), 1)
        << "the shared edge the UVs split is a seam; the mesh border is not";
    EXPECT_EQ(title, "Plyra - [Standalone / Blender Bridge]");
    EXPECT_FALSE(scene.ComputeBusy()) << "UVs present: kept";

    // No UVs, with seams: unwrapped along them at once.
    SharedMesh bare = SplitUVPair();
    bare.has_uvs = 0;
    std::fill(bare.seams.begin(), bare.seams.end(), uint8_t{1});
    scene.bridge->host_kind = 1;
    apply(st, std::move(bare));
    EXPECT_TRUE(scene.ComputeBusy() || JobsOf(*scene.canvas).job.job_done.load()) << "an unwrap job was started";
    scene.canvas->CancelAndJoinAsyncCompute();
    scene.canvas->PollAsyncCompute();
    EXPECT_EQ(title, "Plyra - [Maya Bridge]");

    // No UVs and no seams, or UVs to be ignored: the planar layout, at once.
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "UVs ignored" : "no UVs");
        SharedMesh m = SplitUVPair();
        if (ignore)
            m.ignore_uvs = 1;
        else
            m.has_uvs = 0;
        const std::vector<float> posted = m.uvs;
        apply(st, std::move(m));
        EXPECT_FALSE(scene.ComputeBusy()) << "no unwrap job";
        EXPECT_EQ(std::string(scene.canvas->StatusText()), "Reset UV: Planar projection without Relax");
        const std::vector<float>& uvs = scene.live_mesh->uvs;
        EXPECT_NE(uvs, posted);
        for (float uv : uvs) EXPECT_TRUE(uv >= 0.0f && uv <= 1.0f) << uv;
        EXPECT_EQ(std::count(scene.live_mesh->seams.begin(), scene.live_mesh->seams.end(), uint8_t{1}), 0);
        EXPECT_EQ(scene.view3d->mesh.get(), scene.live_mesh.get()) << "the 3D view shows the same record";
    }

    // Manual syncs: a new object re-frames, the same object again does not.
    scene.bridge->host_kind = 2;
    WinOf(*scene.canvas).view.frame_all_pending = false;
    apply(st, SplitUVPair(), PLYRA_ACTION_MANUAL_SYNC, 41);
    EXPECT_TRUE(WinOf(*scene.canvas).view.frame_all_pending) << "another source object is a new scene";
    EXPECT_EQ(st.last_applied_source_id, 41u);
    WinOf(*scene.canvas).view.frame_all_pending = false;
    apply(st, SplitUVPair(), PLYRA_ACTION_MANUAL_SYNC, 41);
    EXPECT_FALSE(WinOf(*scene.canvas).view.frame_all_pending) << "the same object again keeps the view";
    EXPECT_EQ(title, "Plyra - [3ds Max Bridge]");

    // Zero polygons: the scene is emptied, the common end still runs.
    scene.bridge->host_kind = 0;
    title.clear();
    apply(st, SharedMesh{});
    EXPECT_EQ(scene.live_mesh->P, 0u);
    EXPECT_EQ(title, "Plyra - [Standalone / Blender Bridge]");
    EXPECT_EQ(scene.bridge->suppress_count, 0u) << "poll suppression is lowered again";
    scene.bridge.reset();
    scene.LinkViews();
}

// The running program with a real OBJ on the command line: both views hold
// renderers, and the mesh shows in both panels: samples of each panel
// differ from the same samples of a start without a mesh.
TEST(ShellViews, AnImportedObjShowsInBothPanels) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    const std::filesystem::path& obj = plyra_test::SpiderObj();
    using plyra_test::PanelSamples;
    bool renderers = false;
    auto run = [&](std::vector<std::string> args, PanelSamples& s2d, PanelSamples& s3d) {
        plyra_test::ShellSandbox sb;
        sb.Enter();
        app::ShellHooks hooks;
        hooks.after_render = [&](render::IRenderer* r) {
            if (app::CurrentShellStats().frames_drawn != 5) return;
            app::ShellScene* scene = app::CurrentShellScene();
            renderers = WinOf(*scene->canvas).view.renderer2d && scene->view3d->renderer;
            s2d = plyra_test::SamplePanel(r, "2D UV Viewport", 1, 24, 24, 30.0f);
            s3d = plyra_test::SamplePanel(r, "3D Viewport", 1, 24, 24, 30.0f);
        };
        hooks.keep_running = [](const app::ShellStats& s) { return s.frames_drawn < 6 && s.iterations < 800; };
        EXPECT_EQ(app::RunShell(args, hooks), 0);
    };
    auto changed = [](const PanelSamples& a, const PanelSamples& b) { return plyra_test::CountChanged(a, b, 40); };
    PanelSamples empty2d, empty3d, mesh2d, mesh3d;
    run({"Plyra"}, empty2d, empty3d);
    run({"Plyra", obj.string()}, mesh2d, mesh3d);
    EXPECT_TRUE(renderers) << "both views made their renderers";
    ASSERT_EQ(empty2d.size(), mesh2d.size());
    ASSERT_EQ(empty3d.size(), mesh3d.size());
    ASSERT_FALSE(mesh2d.empty() || mesh3d.empty()) << "both panels are drawn";
    EXPECT_GT(changed(empty2d, mesh2d), mesh2d.size() / 20) << "its UV islands show in the 2D panel";
    EXPECT_GT(changed(empty3d, mesh3d), mesh3d.size() / 20) << "the mesh shows in the 3D panel";

    // A mesh big enough to be shown before the scene takes it (the frame
    // that shows it takes no input) named on the command line: the very
    // first frame is such a frame, and it still reads the window's size.
    plyra_test::TempDir dir;
    const std::string big = dir / "big_grid.obj";
    {
        constexpr int n = 300;  // 90,000 quads: 360,000 corners
        std::string text;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x + y) % 3) + "\n";
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int a = y * (n + 1) + x + 1;
                text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) +
                        " " + std::to_string(a + n + 1) + "\n";
            }
        plyra_test::WriteFile(big, text);
    }
    PanelSamples big2d, big3d;
    run({"Plyra", big}, big2d, big3d);
    ASSERT_EQ(empty3d.size(), big3d.size());
    EXPECT_GT(changed(empty3d, big3d), big3d.size() / 20) << "the big mesh shows in the 3D panel";
}

// File > Import through the (recording) open dialog with a textured OBJ:
// its islands are drawn in the 2D panel (samples of the panel differ from
// the same samples before the import), and its materials reach the 3D view
// (an albedo switches the display to the loaded image).
TEST(ShellViews, ImportThroughTheDialogDrawsIslandsAndAppliesMaterials) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    const std::filesystem::path& obj = plyra_test::SpiderObj();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    app::ShellHooks hooks;
    plyra_test::PanelSamples before, after;
    std::vector<std::filesystem::path> asked;
    size_t materials = 0;
    int display_mode = -1;
    uint32_t polys = 0;
    uint64_t import_frame = 0;
    auto sample = [](render::IRenderer* r, plyra_test::PanelSamples& out) {
        out = plyra_test::SamplePanel(r, "2D UV Viewport", 2, 38, 40);
    };
    hooks.after_render = [&](render::IRenderer* r) {
        const uint64_t f = app::CurrentShellStats().frames_drawn;
        app::ShellScene* scene = app::CurrentShellScene();
        if (f == 4) {
            sample(r, before);
            scene->dialogs.open_mesh = [&](const std::filesystem::path& dir) {
                asked.push_back(dir);
                return obj;
            };
            ASSERT_TRUE(app::RunShellCommand(*scene, "import_mesh"));
            import_frame = f;
            materials = scene->current_asset.materials.size();
            display_mode = scene->settings->texture_display_mode;
            polys = scene->live_mesh->P;
        }
        if (import_frame != 0 && f == import_frame + 12) sample(r, after);
    };
    hooks.keep_running = [&](const app::ShellStats& st) {
        return (import_frame == 0 || st.frames_drawn < import_frame + 13) && st.iterations < 3000;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    ASSERT_EQ(asked.size(), 1u) << "the open dialog was asked once";
    EXPECT_GT(polys, 0u);
    EXPECT_GT(materials, 0u) << "the MTL's materials are the scene's";
    EXPECT_EQ(display_mode, 3) << "the imported albedo is applied to the 3D view";
    ASSERT_EQ(before.size(), after.size());
    ASSERT_FALSE(before.empty());
    EXPECT_GT(plyra_test::CountChanged(before, after, 30), before.size() / 25) << "islands are drawn in the 2D panel";
}

// Space held in the main window relaxes: the press starts the hold-to-relax
// session, every held frame steps it, the release ends it as one undo step.
TEST(ShellViews, HoldingSpaceRelaxesUntilItIsReleased) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    const std::filesystem::path& obj = plyra_test::SpiderObj();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    app::ShellHooks hooks;
    bool started = false, ended = false;
    int iterations = 0, active_frames = 0;
    size_t steps_before = 0, steps_after = 0;
    uint64_t press = 0;
    hooks.after_render = [&](render::IRenderer*) {
        const uint64_t f = app::CurrentShellStats().frames_drawn;
        UVCanvas& c = *app::CurrentShellScene()->canvas;
        ImGuiIO& io = ImGui::GetIO();
        if (f == 6) {
            steps_before = DocOf(c).undo.undo_states.size();
            io.KeysDown[GLFW_KEY_SPACE] = true;  // read by the next frame's shortcuts
            press = f;
        }
        if (press != 0 && f > press) {
            if (JobsOf(c).relax.spacebar_relax_active) {
                started = true;
                ++active_frames;
                iterations = JobsOf(c).relax.spacebar_iterations_done;
            }
            if (f == press + 6) io.KeysDown[GLFW_KEY_SPACE] = false;
            if (f == press + 9) {
                ended = started && !JobsOf(c).relax.spacebar_relax_active;
                steps_after = DocOf(c).undo.undo_states.size();
            }
        }
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        return (press == 0 || s.frames_drawn < press + 10) && s.iterations < 3000;
    };
    ASSERT_EQ(app::RunShell({"Plyra", obj.string()}, hooks), 0);
    EXPECT_TRUE(started) << "the press started the hold-to-relax session";
    EXPECT_GE(active_frames, 4);
    EXPECT_GT(iterations, 0) << "held frames stepped it";
    EXPECT_TRUE(ended) << "the release ended it";
    EXPECT_EQ(steps_after, steps_before + 1);
}

// The shelf's normal-map rows and a dropped normal map on the running
// program's 3D renderer: the settings and the tangents change only after
// the renderer took the map; a file it refuses says so and changes nothing;
// a cancelled dialog does nothing; clearing removes map and path.
TEST(ShellViews, NormalMapRowsChangeSettingsOnlyAfterTheRendererTookTheMap) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    const std::filesystem::path& obj = plyra_test::SpiderObj();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    const std::filesystem::path good = sb.tmp / "wood_normal.bmp";
    const std::filesystem::path bad = sb.tmp / "broken_normal.png";
    std::ofstream(good, std::ios::binary) << plyra_test::TinyBmp();
    std::ofstream(bad, std::ios::binary) << "\x89PNG\r\n\x1a\n not an image";
    app::ShellHooks hooks;
    bool ran = false;
    hooks.after_render = [&](render::IRenderer*) {
        if (app::CurrentShellStats().frames_drawn != 4) return;
        ran = true;
        app::ShellScene& scene = *app::CurrentShellScene();
        vesk_uv::render::IRenderer3D& r3d = *scene.view3d->renderer;
        vesk_uv::AppSettings& st = *scene.settings;
        std::filesystem::path answer;
        scene.dialogs.open_image = [&](const std::filesystem::path&) { return answer; };
        auto status_is = [&](const char* text) { return std::string(scene.canvas->StatusText()) == text; };

        // Refused by the renderer: an error, nothing else changes.
        st.normal_map_path.clear();
        st.normal_map_mode = 0;
        const std::vector<float> tangents = scene.live_mesh->tangents;
        answer = bad;
        app::LoadNormalMapDialog(scene);
        EXPECT_TRUE(status_is("Error: Failed to load normal map")) << scene.canvas->StatusText();
        EXPECT_TRUE(st.normal_map_path.empty());
        EXPECT_EQ(r3d.GetNormalMapTexture(), 0u);
        EXPECT_EQ(scene.live_mesh->tangents, tangents) << "the tangents are untouched";

        // Taken: the path is kept and the tangents are made.
        answer = good;
        app::LoadNormalMapDialog(scene);
        EXPECT_NE(r3d.GetNormalMapTexture(), 0u);
        EXPECT_EQ(st.normal_map_path, good.string());
        EXPECT_EQ(scene.live_mesh->tangents.size(), 4ull * scene.live_mesh->L);

        // A later refusal keeps the map and the path that work.
        const auto held = r3d.GetNormalMapTexture();
        answer = bad;
        app::LoadNormalMapDialog(scene);
        EXPECT_TRUE(status_is("Error: Failed to load normal map"));
        EXPECT_EQ(st.normal_map_path, good.string());
        EXPECT_EQ(r3d.GetNormalMapTexture(), held);

        // A cancelled dialog does nothing.
        scene.SetStatus("Ready");
        answer.clear();
        app::LoadNormalMapDialog(scene);
        EXPECT_TRUE(status_is("Ready"));
        EXPECT_EQ(st.normal_map_path, good.string());

        // Clear: map and path gone.
        app::ClearNormalMap(scene);
        EXPECT_EQ(r3d.GetNormalMapTexture(), 0u);
        EXPECT_TRUE(st.normal_map_path.empty());

        // Dropped: a refused map changes neither the settings nor the mode,
        // a taken one switches the normal mode on.
        app::LoadDroppedTexture(scene, bad);
        EXPECT_TRUE(status_is("Error: Failed to load normal map"));
        EXPECT_TRUE(st.normal_map_path.empty());
        EXPECT_EQ(st.normal_map_mode, 0);
        app::LoadDroppedTexture(scene, good);
        EXPECT_TRUE(status_is("Loaded Normal Map (Linear UNORM)")) << scene.canvas->StatusText();
        EXPECT_EQ(st.normal_map_path, good.string());
        EXPECT_EQ(st.normal_map_mode, 2);
        EXPECT_NE(r3d.GetNormalMapTexture(), 0u);
    };
    hooks.keep_running = [](const app::ShellStats& s) { return s.frames_drawn < 5 && s.iterations < 800; };
    ASSERT_EQ(app::RunShell({"Plyra", obj.string()}, hooks), 0);
    EXPECT_TRUE(ran);
}

// Images dropped on the running program's window: an albedo reaches both
// renderers and its colour appears in both panels, and a normal map changes
// the 3D panel's shading. The 2D view shows the image in the "Tex: Image"
// mode the drop switches to, even from a checker, behind the islands; the
// spider's islands lie six deep over the whole unit tile, so the image is
// drawn across the tiles ("Tile Across UDIMs") where the panel is free.
TEST(ShellViews, DroppedAlbedoReachesBothRenderersAndANormalMapChangesTheShading) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    const std::filesystem::path& obj = plyra_test::SpiderObj();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    const std::filesystem::path albedo = sb.tmp / "paint.bmp";
    const std::filesystem::path normal = sb.tmp / "paint_normal.bmp";
    std::ofstream(albedo, std::ios::binary) << plyra_test::TinyBmp();  // orange (240, 128, 16)
    std::ofstream(normal, std::ios::binary) << plyra_test::TinyBmp();
    using Samples = plyra_test::PanelSamples;
    auto sample = [](render::IRenderer* r, const char* name) { return plyra_test::SamplePanel(r, name, 2, 38, 40); };
    auto orange = [](const Samples& s) {
        size_t n = 0;
        for (const auto& p : s) n += std::abs(p[0] - 240) + std::abs(p[1] - 128) + std::abs(p[2] - 16) < 70;
        return n;
    };
    Samples before3d, after3d, shaded3d, before2d, after2d;
    int mode_after = -1;
    bool shown_2d = false;
    std::string albedo_status, normal_status;
    uint32_t albedo_2d_width = 0;
    uint64_t f_albedo = 0, f_normal = 0;
    app::ShellHooks hooks;
    hooks.after_render = [&](render::IRenderer* r) {
        const uint64_t f = app::CurrentShellStats().frames_drawn;
        app::ShellScene& scene = *app::CurrentShellScene();
        if (f == 3) {
            // A checker shown before the drop; drawn on every tile.
            scene.settings->texture_display_mode = 1;
            scene.settings->bg_texture_tile_udims = true;
        } else if (f == 4) {
            before3d = sample(r, "3D Viewport");
            before2d = sample(r, "2D UV Viewport");
            app::g_dropped_files.push_back(albedo);  // as the window's drop callback queues it
            f_albedo = f;
        } else if (f_albedo != 0 && f == f_albedo + 6) {
            albedo_status = scene.canvas->StatusText();
            albedo_2d_width = WinOf(*scene.canvas).view.renderer2d ? WinOf(*scene.canvas).view.renderer2d->GetCustomTextureWidth() : 0;
            after3d = sample(r, "3D Viewport");
            after2d = sample(r, "2D UV Viewport");
            mode_after = scene.settings->texture_display_mode;
            shown_2d = scene.settings->show_texture_2d;
            app::g_dropped_files.push_back(normal);
            f_normal = f;
        } else if (f_normal != 0 && f == f_normal + 6) {
            normal_status = scene.canvas->StatusText();
            shaded3d = sample(r, "3D Viewport");
        }
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        return (f_normal == 0 || s.frames_drawn < f_normal + 7) && s.iterations < 3000;
    };
    ASSERT_EQ(app::RunShell({"Plyra", obj.string()}, hooks), 0);
    EXPECT_EQ(albedo_status, "Loaded Albedo Texture (sRGB)");
    EXPECT_EQ(normal_status, "Loaded Normal Map (Linear UNORM)");
    ASSERT_FALSE(after3d.empty() || shaded3d.empty() || after2d.empty());
    EXPECT_EQ(albedo_2d_width, 2u) << "the 2D renderer holds the dropped image";
    EXPECT_GT(orange(after3d), orange(before3d) + after3d.size() / 50) << "the albedo shows in the 3D panel";
    EXPECT_EQ(mode_after, 3) << "the checker gave way to the loaded image";
    EXPECT_TRUE(shown_2d);
    EXPECT_GT(orange(after2d), orange(before2d) + after2d.size() / 10) << "the albedo shows in the 2D panel";
    EXPECT_GT(plyra_test::CountChanged(after3d, shaded3d, 12), shaded3d.size() / 50) << "the normal map changes the 3D shading";
}
