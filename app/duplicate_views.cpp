// Duplicate 2D and 3D views.
#include "app/duplicate_views.h"

#include <algorithm>
#include <cstdio>

#include "app/shell_scene.h"
#include "core/mesh/shared_mesh.h"
#include "diag/crash_logger.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"

namespace plyra::app {

// Each flag holds one request however often it is set, so two clicks before the next service yield
// a single view.
bool g_request_spawn_2d = false;
bool g_request_spawn_3d = false;

namespace {

// The number is passed twice, for the visible title and for the identifier behind "###": "3D View
// %d###3D_VP_%d" with 4 gives "3D View 4###3D_VP_4". A format needs exactly two %d, and the result
// is cut at 63 characters.
std::string Title(const char* format, int id) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, id, id);
    return buf;
}


}  // namespace

// Sets the editor up completely before the record joins the list. The editor lives on the heap, so
// `e` and any pointer to it stay valid when the record moves or the list grows.
void SpawnDuplicateView2D(ShellScene& scene) {
    DuplicateViews& views = scene.duplicates;
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "SpawnDuplicate2D id=%d (V=%u)", views.next_2d,
                                                 scene.live_mesh->V);
    const int id = views.next_2d++;
    DuplicateView2D v{id, Title("2D UV View %d###2D_UV_%d", id), true, std::make_unique<UVCanvas>(scene.live_mesh)};
    UVCanvas& e = *v.editor;
    e.Init(scene.renderer);
    scene.LinkEditor(e);
    if (scene.live_mesh->V > 0) {
        vesk_uv::render::ScopedUploadBatch batch(scene.renderer);
        e.SyncFromSharedMesh(true);
    }
    views.views_2d.push_back(std::move(v));
}

void SpawnDuplicateView3D(ShellScene& scene) {
    DuplicateViews& views = scene.duplicates;
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "SpawnDuplicate3D id=%d (V=%u)", views.next_3d,
                                                 scene.live_mesh->V);
    const int id = views.next_3d++;
    DuplicateView3D v{id, Title("3D View %d###3D_VP_%d", id), true, std::make_unique<Viewport3D>(scene.live_mesh)};
    Viewport3D& view = *v.view;
    view.Init(scene.renderer);
    // The view borrows the selection, the main canvas and the settings, so all three have to
    // outlive it.
    view.selection = &scene.selection;
    view.SetUVCanvas(scene.canvas.get());
    view.settings = scene.settings;
    if (scene.live_mesh->V > 0) {
        vesk_uv::render::ScopedUploadBatch batch(scene.renderer);
        view.UpdateMesh(*scene.live_mesh, false);
        // The scene's textures, as the main view shows them.
        if (!scene.current_asset.materials.empty()) view.ApplyMaterialAssets(scene.current_asset.materials, nullptr);
    }
    views.views_3d.push_back(std::move(v));
}

void ServiceDuplicateRequests(ShellScene& scene) {
    DuplicateViews& views = scene.duplicates;
    // The canvas is asked first, so its request is taken even when the global flag is also set.
    // Both together spawn one view; with the operands swapped, the canvas's request would be left
    // for a later frame.
    if (scene.canvas->TakeDuplicateRequest() || g_request_spawn_2d) {
        g_request_spawn_2d = false;
        SpawnDuplicateView2D(scene);
    }
    if (scene.view3d->duplicateRequested || g_request_spawn_3d) {
        scene.view3d->duplicateRequested = false;
        g_request_spawn_3d = false;
        SpawnDuplicateView3D(scene);
    }
    // The duplicates are walked after the main requests, so a view spawned just above is visited
    // as well. Requests behind the first one found stay set for a later frame.
    for (DuplicateView2D& v : views.views_2d) {
        if (!v.editor || !v.editor->TakeDuplicateRequest()) continue;
        SpawnDuplicateView2D(scene);  // may move the records: the loop ends here
        break;
    }
    for (DuplicateView3D& v : views.views_3d) {
        if (!v.view || !v.view->duplicateRequested) continue;
        // Cleared before the spawn, because the spawn may reallocate the list and leave `v`
        // dangling.
        v.view->duplicateRequested = false;
        SpawnDuplicateView3D(scene);
        break;
    }
}

void StopDuplicateWork(DuplicateView2D& v) {
    if (!v.editor) return;
    v.editor->CancelAndJoinAsyncCompute();
    v.editor->StopBackgroundPack();
}

// Leaves the record and its editor object in place; they are freed when the record is erased or
// destroyed. A record without an editor is skipped.
void RetireDuplicate(DuplicateView2D& v) {
    if (!v.editor) return;
    StopDuplicateWork(v);
    v.editor->Cleanup();
}

void RetireDuplicate(DuplicateView3D& v) {
    if (v.view) v.view->Cleanup();
}

// Closed records are first retired, while their editors and views still exist, and only then
// erased, which destroys them. The erase shifts the remaining records, so no reference into either
// list may be held across this call.
void RemoveClosedDuplicates(DuplicateViews& views) {
    for (DuplicateView2D& v : views.views_2d)
        if (!v.open) RetireDuplicate(v);
    for (DuplicateView3D& v : views.views_3d)
        if (!v.open) RetireDuplicate(v);
    std::erase_if(views.views_2d, [](const DuplicateView2D& v) { return !v.open; });
    std::erase_if(views.views_3d, [](const DuplicateView3D& v) { return !v.open; });
}

}  // namespace plyra::app
