// The shell's long-lived content objects.
#include "app/shell_scene.h"

#include <cstdio>

#include "app/window_chrome.h"

namespace plyra::app {

namespace io = vesk_uv::io;

ShellDialogs ShellDialogs::Native() {
    ShellDialogs d;
    d.open_mesh = [](const std::filesystem::path& dir) { return io::FileDialogs::OpenMeshDialog(dir); };
    d.save_mesh = [](const std::filesystem::path& dir, const std::string& name, io::MeshExportFormat f) {
        return io::FileDialogs::SaveMeshDialog(dir, name, f);
    };
    d.open_project = [](const std::filesystem::path& dir) { return io::FileDialogs::OpenProjectDialog(dir); };
    d.save_project = [](const std::filesystem::path& dir, const std::string& name) {
        return io::FileDialogs::SaveProjectDialog(dir, name);
    };
    d.open_image = [](const std::filesystem::path& dir) { return io::FileDialogs::OpenImageDialog(dir); };
    return d;
}

ShellScene::ShellScene()
    : live_mesh(std::make_shared<SharedMesh>()),
      io(std::make_unique<io::MeshIOManager>()),
      window_title_base(kStandaloneTitle) {}

ShellScene::~ShellScene() = default;

void ShellScene::SetStatus(const std::string& text) {
    status = text.empty() ? std::string("Ready") : text.substr(0, 127);
}

void ShellScene::ShowToast(const std::string& text, bool is_error, float seconds) {
    toast.text = text;
    toast.error = is_error;
    toast.remaining = seconds;
    SetStatus(text);
}

void ShellScene::ReportFailure(const std::string& text) { ShowToast(text, true, 4.5f); }

void ShellScene::SetWindowTitle(const std::string& base) {
    window_title_base = base;
    if (set_window_title) set_window_title(base);
}

void ShellScene::ReplaceLiveMesh(SharedMesh&& mesh, bool ignore_uvs) {
    // Views hold the shared pointer: the record is replaced in place.
    *live_mesh = std::move(mesh);
    if (live_mesh->seams.size() != live_mesh->E) live_mesh->seams.resize(live_mesh->E, 0);
    // Tool settings stay; masks and caches belong to the old mesh.
    selection.poly_hidden.clear();
    selection.BuildTopology(*live_mesh, ignore_uvs);
    ++scene_revision;
    char text[128];
    std::snprintf(text, sizeof text, "Loaded: Verts: %u | Polys: %u", live_mesh->V, live_mesh->P);
    SetStatus(text);
}

}  // namespace plyra::app
