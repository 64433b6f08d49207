#pragma once
// The shell's long-lived content: the live mesh, the one selection state,
// the current imported asset, the GoZ bridge, the export options with the
// remembered export target, the status line and the bridge toast, and the
// window flags the menus, shortcuts and panels share. One instance lives in
// the shell's frame for the whole run; UI thread only.
//
// The views (UV editor, 3D view) are not part of this build: the scene
// stands in for them where the shell only needs their data (the live mesh,
// the status text, the compute-busy flag), and commands that need a view say
// so in the status line instead of doing nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/duplicate_views.h"
#include "bridge/goz_bridge.h"
#include "bridge/shm_server.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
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

struct ShellScene {
    ShellScene();
    ~ShellScene();
    ShellScene(const ShellScene&) = delete;
    ShellScene& operator=(const ShellScene&) = delete;

    // The live mesh, shared with every view.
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

    // The main editor's status line (at most 127 characters).
    std::string status = "Ready";
    ShellToast toast;
    // A compute job of the main editor runs (no job runs without the editor).
    bool compute_busy = false;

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
    // Counts scene replacements (imports, projects, GoZ): views compare it.
    uint64_t scene_revision = 0;

    // The status line: "Ready" for empty text, cut to 127 bytes.
    void SetStatus(const std::string& text);
    // The toast, also written into the status line ("Ready" when empty).
    void ShowToast(const std::string& text, bool is_error, float seconds);
    void SetWindowTitle(const std::string& base);
    // Replaces the live mesh: topology caches rebuilt, revision bumped.
    void ReplaceLiveMesh(SharedMesh&& mesh, bool ignore_uvs);
    bool HasMesh() const { return live_mesh->V != 0 && live_mesh->P != 0; }
};

}  // namespace plyra::app
