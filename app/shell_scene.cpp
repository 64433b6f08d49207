// The shell's long-lived content objects.
#include "app/shell_scene.h"

#include <algorithm>
#include <cstdio>

#include "app/mesh_flows.h"
#include "app/operator_wiring.h"
#include "app/window_chrome.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"

namespace plyra::app {

namespace io = vesk_uv::io;
namespace render = vesk_uv::render;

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

ShellScene::ShellScene() : io(std::make_unique<io::MeshIOManager>()), window_title_base(kStandaloneTitle) {
    // The editor makes its own empty mesh; the 3D view shares it.
    canvas = std::make_unique<UVCanvas>(nullptr);
    live_mesh = canvas->MeshPtr();
    view3d = std::make_unique<Viewport3D>(live_mesh);
    LinkViews();
}

void ShellScene::LinkViews() {
    LinkEditor(*canvas);
    view3d->selection = &selection;
    view3d->SetUVCanvas(canvas.get());
    view3d->settings = settings;
}

void ShellScene::LinkEditor(UVCanvas& editor) {
    editor.Link({.selection = &selection, .viewport3d = view3d.get(), .settings = settings, .bridge = bridge.get()});
    if (settings != nullptr) {
        editor.UndoHistory().SetMaxHistory(settings->undo_history_limit);
        editor.SetTargetTexelDensity(settings->target_texel_density);
        // Linking is no user action: the status line keeps what it said.
        const std::string said = editor.StatusText();
        editor.SetUVSetTextureResolution(settings->bleed_texture_res, settings->bleed_texture_res_y);
        editor.SetStatus("%s", said.c_str());
    }
}

void ShellScene::InitViews() {
    render::ScopedUploadBatch batch(renderer);
    view3d->Init(renderer);
    canvas->Init(renderer);
}

void ShellScene::CancelAndJoinAllCompute() {
    canvas->CancelAndJoinAsyncCompute();
    for (DuplicateView2D& v : duplicates.views_2d)
        if (v.editor) v.editor->CancelAndJoinAsyncCompute();
}

MeshRead::~MeshRead() {
    cancel.store(true);
    if (worker.joinable()) worker.join();
}

ShellScene::~ShellScene() = default;

void ShellScene::SetStatus(const std::string& text) {
    canvas->SetStatus("%s", text.empty() ? "Ready" : text.substr(0, UVCanvas::kStatusSize - 1).c_str());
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

std::string ShellScene::ReplaceLiveMesh(SharedMesh&& mesh, bool ignore_uvs, bool frame_all) {
    Replacement how;
    how.ignore_uvs = ignore_uvs;
    how.frame_all = frame_all;
    return ReplaceLiveMesh(std::move(mesh), how);
}

std::string ShellScene::ReplaceLiveMesh(SharedMesh&& mesh, const Replacement& how) {
    // A file import still waiting came first: taken before this one. A
    // file still being read would land on top of this mesh: it is given up.
    FinishPendingImport(*this);
    CancelMeshRead(*this, false);
    const bool ignore_uvs = how.ignore_uvs, frame_all = how.frame_all;
    // A job still running reads copies of the old scene; its result would
    // land on the new one.
    CancelAndJoinAllCompute();
    std::string message;
    {
        render::ScopedUploadBatch batch(renderer);
        if (mesh.seams.size() != mesh.E) mesh.seams.resize(mesh.E, 0);
        // Tool settings stay; masks and caches belong to the old mesh.
        selection.poly_hidden.clear();
        // The 3D elements are built beside the 3D view's upload, below.
        selection.BuildTopology(mesh, ignore_uvs, false);
        if (how.seams_from_uv_borders && !ignore_uvs && selection.islands_use_uvs) {
            // Interior edges only: a mesh border is no cut.
            const size_t n = std::min<size_t>(mesh.seams.size(), selection.island_border_edges.size());
            for (size_t e = 0; e < n; ++e)
                if (selection.island_border_edges[e] && e + 1 < selection.edge_loop_offsets.size() &&
                    selection.edge_loop_offsets[e + 1] - selection.edge_loop_offsets[e] >= 2)
                    mesh.seams[e] = 1;
        }
        // Every view holds the shared pointer: the record is replaced in place.
        // Framed once, below, when the caller frames the whole mesh. The 3D
        // view's upload leaves the mesh and the selection as they are and
        // reads no 3D elements, so the editor's own parts of the intake and
        // the elements are built meanwhile.
        canvas->TakeMeshBeside(
            std::move(mesh), !how.same_scene,
            [&] { view3d->UpdateMesh(*live_mesh, frame_all || how.same_scene); },
            [&] { selection.RebuildMeshElements(*live_mesh); });
        for (DuplicateView2D& v : duplicates.views_2d)
            if (v.editor) v.editor->SyncFromSharedMesh(!how.same_scene);
        for (DuplicateView3D& v : duplicates.views_3d)
            if (v.view) v.view->UpdateMesh(*live_mesh, how.same_scene);
        message = ApplyMaterials();
    }
    if (frame_all) view3d->FrameAll();
    ++scene_revision;
    return message;
}

std::string ShellScene::ApplyMaterials() {
    // The old scene's textures must not stay on a mesh that has none.
    std::string message;
    const std::vector<io::MaterialAsset>& materials = current_asset.materials;
    auto apply = [&materials](Viewport3D& view, std::string* status) {
        if (materials.empty())
            view.ClearMaterialTextures();
        else
            view.ApplyMaterialAssets(materials, status);
    };
    apply(*view3d, &message);
    for (DuplicateView3D& v : duplicates.views_3d)
        if (v.view) apply(*v.view, nullptr);
    return message;
}

}  // namespace plyra::app
