#pragma once
// The shell's long-lived content: the live mesh, the one selection state,
// the current imported asset, the GoZ bridge, the export options with the
// remembered export target, the status line and the bridge toast, and the
// window flags the menus, shortcuts and panels share. One instance lives in
// the shell's frame for the whole run; UI thread only.
//
// The scene owns the main UV editor and the main 3D view, linked to each
// other, to the selection, the settings and the bridge: the live mesh is the
// editor's, the status line is the editor's status text, and the compute
// job that makes the shell busy is the editor's job.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/duplicate_views.h"
#include "bridge/goz_bridge.h"
#include "bridge/shm_server.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "io/export_options.h"
#include "io/file_dialogs.h"
#include "io/mesh_asset.h"
#include "io/mesh_io_manager.h"

namespace vesk_uv {
struct AppSettings;
}
namespace vesk_uv::render {
class IRenderer;
}

namespace plyra::app {

struct ShellOperators;

// The bridge toast: a message shown for a while in the bottom right corner.
struct ShellToast {
    std::string text;
    bool error = false;
    float remaining = 0.0f;  // seconds; not drawn at 0 or less
};

// The native dialogs the flows open; tests replace them.
struct ShellDialogs {
    std::function<std::filesystem::path(const std::filesystem::path& dir)> open_mesh;
    std::function<std::optional<vesk_uv::io::SaveMeshDialogResult>(
        const std::filesystem::path& dir, const std::string& name, vesk_uv::io::MeshExportFormat format)>
        save_mesh;
    std::function<std::filesystem::path(const std::filesystem::path& dir)> open_project;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& dir, const std::string& name)>
        save_project;
    std::function<std::filesystem::path(const std::filesystem::path& dir)> open_image;

    // The program's own dialogs (io/file_dialogs.h).
    static ShellDialogs Native();
};

// A big mesh read from a file whose intake waits: both main views show it
// as a preview in the next frame, so the window shows the file's content
// about as soon as it is read, and the frame after that takes it into the
// scene (FinishPendingImport).
struct PendingImport {
    vesk_uv::io::MeshAsset asset;  // the read asset, mesh included
    std::filesystem::path path;
    // The frame that drew the previews has begun: the next one takes it.
    bool preview_frame_begun = false;
};

// A mesh file read on a worker thread: the FBX reader runs in a child
// process that may take long, and the window goes on drawing meanwhile. The
// worker fills `ok` and `asset` and then sets `done`; the frame loop takes
// the result into the scene (PollMeshRead). Setting `cancel` ends the child
// at once; the destructor does so and joins the worker.
struct MeshRead {
    std::filesystem::path path;
    std::chrono::steady_clock::time_point started;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    bool ok = false;
    double read_ms = 0;
    vesk_uv::io::MeshAsset asset;
    std::thread worker;

    MeshRead() = default;
    MeshRead(const MeshRead&) = delete;
    MeshRead& operator=(const MeshRead&) = delete;
    ~MeshRead();
};

struct ShellScene {
    ShellScene();
    ~ShellScene();
    ShellScene(const ShellScene&) = delete;
    ShellScene& operator=(const ShellScene&) = delete;

    // The live mesh: the main editor's, shared with every view.
    std::shared_ptr<SharedMesh> live_mesh;
    SelectionState selection;
    // The importer and exporter (replaceable by tests).
    std::unique_ptr<vesk_uv::io::MeshIOManager> io;
    // What the last import produced besides the mesh (materials, source
    // path, warnings, error text); its own mesh part stays empty.
    vesk_uv::io::MeshAsset current_asset;
    vesk_uv::io::GoZBridge goz;
    // The live link with host-application plug-ins; null when not started
    // (tests of the flows alone).
    std::unique_ptr<ShmServer> bridge;
    vesk_uv::io::ExportOptions export_options;
    std::filesystem::path last_folder;
    std::filesystem::path last_export_path;
    ShellDialogs dialogs;
    // Further view windows on the live mesh and selection.
    DuplicateViews duplicates;

    ShellToast toast;

    // Not owned; may be null.
    vesk_uv::AppSettings* settings = nullptr;
    vesk_uv::render::IRenderer* renderer = nullptr;
    // Sets the main window title (the version is appended by the window
    // chrome); null: no window.
    std::function<void(const std::string& base)> set_window_title;
    std::string window_title_base;
    // Saves the live settings at once (menu toggles that persist).
    std::function<void()> save_settings;

    bool quit = false;
    // "Sync to DCC" from the registry or the shelf: the frame loop serves it
    // at a frame where no compute job runs.
    bool manual_sync_requested = false;
    // Counts scene replacements (imports, projects, GoZ): views compare it.
    uint64_t scene_revision = 0;
    // The last mesh import's file reading alone, in milliseconds (the rest
    // of the import call is the scene's intake of the mesh).
    double last_import_read_ms = 0;
    // The import waiting for its intake, null when none; while it waits the
    // scene (and every panel) is still the one before it.
    std::unique_ptr<PendingImport> pending_import;
    // Meshes with fewer corners are taken at once: their intake is quick.
    uint64_t import_preview_min_loops = 262144;
    // The last pending import's intake, in milliseconds.
    double last_import_intake_ms = 0;
    // FBX files are read on a worker while the frames go on (the window
    // sets it); otherwise the import call reads them itself.
    bool mesh_reads_in_background = false;
    // The read in progress, null when none; while it runs the scene is the
    // one before it. Cancelled reads wait here until their worker is done.
    std::unique_ptr<MeshRead> mesh_read;
    std::vector<std::unique_ptr<MeshRead>> cancelled_reads;
    // The FBX reader's helper program; empty: the one beside the executable.
    std::filesystem::path fbx_reader_helper;

    // The main editor and the main 3D view (built with the scene, linked by
    // LinkViews, given their renderers by InitViews). Declared last: they
    // go before the selection and the bridge they point to.
    std::unique_ptr<UVCanvas> canvas;
    std::unique_ptr<Viewport3D> view3d;
    // The registry's targets on the two views (InitShellOperators); before
    // them in destruction order.
    std::unique_ptr<ShellOperators> operators;

    // The links of the main views to each other, the selection, the
    // settings and the bridge; again after `settings` or `bridge` changed.
    void LinkViews();
    // The links every editor of the scene needs, the main one and each
    // duplicate: selection, 3D view, settings, bridge, history depth,
    // texel-density target and texture size.
    void LinkEditor(UVCanvas& editor);
    // Inside one upload batch: the 3D view's renderer, then the editor's.
    void InitViews();
    // The main editor's status line: "Ready" for empty text, cut to 127 bytes.
    void SetStatus(const std::string& text);
    std::string Status() const { return canvas->StatusText(); }
    // The main editor's job runs (menus and shortcuts that edit wait).
    bool ComputeBusy() const { return canvas->JobRunning(); }
    // Every editor's job cancelled and joined (the main one and the
    // duplicates'): what they computed belongs to the scene being replaced.
    void CancelAndJoinAllCompute();
    // The toast, also written into the status line ("Ready" when empty).
    void ShowToast(const std::string& text, bool is_error, float seconds);
    // A failed operation: an error toast, and the same text in the status line.
    void ReportFailure(const std::string& text);
    void SetWindowTitle(const std::string& base);
    // Replaces the live mesh in every view: jobs cancelled and joined first,
    // then in one upload batch the topology caches, the editor, the 3D view,
    // the duplicates and the current asset's materials; the revision is
    // bumped. `frame_all`: the main 3D view frames the whole mesh (once)
    // instead of re-centring. Returns the material-library message.
    std::string ReplaceLiveMesh(SharedMesh&& mesh, bool ignore_uvs, bool frame_all = false);
    // The same with every choice of a bridge take-over: `same_scene` keeps
    // the 3D cameras and the editor's view (an update of the scene already
    // shown); `seams_from_uv_borders` cuts a seam on every interior edge the
    // UV islands split, when the islands came from the mesh's UVs.
    struct Replacement {
        bool ignore_uvs = false;
        bool frame_all = false;
        bool same_scene = false;
        bool seams_from_uv_borders = false;
    };
    std::string ReplaceLiveMesh(SharedMesh&& mesh, const Replacement& how);
    // The current asset's materials in every 3D view (cleared when it has
    // none); the main view's material-library message.
    std::string ApplyMaterials();
    bool HasMesh() const { return live_mesh->V != 0 && live_mesh->P != 0; }
};

// Every editor of the scene, the main one first, then each duplicate's in
// list order: `f(editor, duplicate)` with the duplicate's record, or null
// for the main editor. Const and non-const scenes alike.
template <class Scene, class F>
void ForEachEditor(Scene& scene, F&& f) {
    f(*scene.canvas, static_cast<decltype(&scene.duplicates.views_2d[0])>(nullptr));
    for (auto& v : scene.duplicates.views_2d)
        if (v.editor) f(*v.editor, &v);
}
// Every 3D view likewise: the main one, then the duplicates'.
template <class Scene, class F>
void ForEachView3D(Scene& scene, F&& f) {
    f(*scene.view3d, static_cast<decltype(&scene.duplicates.views_3d[0])>(nullptr));
    for (auto& v : scene.duplicates.views_3d)
        if (v.view) f(*v.view, &v);
}

}  // namespace plyra::app
