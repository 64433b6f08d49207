// The frame loop's questions to the views.
#include "app/frame_views.h"

#include "app/shell_scene.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"

namespace plyra::app {

namespace {

// An editor whose window is not drawn has no uploads or redraws to wait
// for: only its background work keeps frames coming.
bool EditorBusy(const UVCanvas& e, bool drawn) {
    if (!drawn)
        return e.m_job_running.load() || e.m_job_done.load() || e.m_pack_running.load() || e.m_pack_finished.load();
    return e.HasActiveWorkOrTimers() || e.IsInteractiveDragActive();
}

}  // namespace

bool ViewsBusy(const ShellScene& scene, bool main_2d_drawn) {
    if (EditorBusy(*scene.canvas, main_2d_drawn) || scene.view3d->IsInteractiveDragActive()) return true;
    for (const DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.open && v.editor && EditorBusy(*v.editor, main_2d_drawn)) return true;
    for (const DuplicateView3D& v : scene.duplicates.views_3d)
        if (v.open && v.view && v.view->IsInteractiveDragActive()) return true;
    return false;
}

bool ViewCanvasHovered(const ShellScene& scene) {
    if (scene.canvas->m_view_hovered || scene.view3d->canvasHovered) return true;
    for (const DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.open && v.editor && v.editor->m_view_hovered) return true;
    for (const DuplicateView3D& v : scene.duplicates.views_3d)
        if (v.open && v.view && v.view->canvasHovered) return true;
    return false;
}

bool ViewsRendered(const ShellScene& scene) {
    if (scene.canvas->WasViewportRenderedThisFrame() || scene.view3d->WasRenderedThisFrame()) return true;
    for (const DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.open && v.editor && v.editor->WasViewportRenderedThisFrame()) return true;
    for (const DuplicateView3D& v : scene.duplicates.views_3d)
        if (v.open && v.view && v.view->WasRenderedThisFrame()) return true;
    return false;
}

void AdvanceViewTimers(ShellScene& scene, float dt) {
    scene.canvas->AdvanceFrameTimers(dt);
    for (DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.editor) v.editor->AdvanceFrameTimers(dt);
}

void ResetViewsRenderedFlags(ShellScene& scene) {
    auto reset_editor = [](UVCanvas& e) {
        if (e.m_renderer2d) e.m_renderer2d->ResetRenderedThisFrameFlag();
        if (e.m_inspector_renderer3d) e.m_inspector_renderer3d->ResetRenderedThisFrameFlag();
    };
    reset_editor(*scene.canvas);
    if (scene.view3d->renderer) scene.view3d->renderer->ResetRenderedThisFrameFlag();
    for (DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.editor) reset_editor(*v.editor);
    for (DuplicateView3D& v : scene.duplicates.views_3d)
        if (v.view && v.view->renderer) v.view->renderer->ResetRenderedThisFrameFlag();
}

bool ViewsHoldUploads(const ShellScene& scene) {
    const UVCanvas& e = *scene.canvas;
    return e.m_gpu_rebuild_all || e.m_gpu_uvs_dirty || e.m_gpu_fast_ranges_pending || e.m_renderer_dirty_bits != 0 ||
           e.m_redraw_requested || scene.view3d->uvMetricsDirty;
}

void ResyncUVSets(ShellScene& scene, UVSetSyncState& st) {
    const SharedMesh& m = *scene.live_mesh;
    if (m.uv_set_revision == st.revision && m.mesh_id == st.mesh_id) return;
    st.revision = m.uv_set_revision;
    st.mesh_id = m.mesh_id;
    auto sync_editor = [&m](UVCanvas& e) {
        if (e.m_uv_set_revision_seen != m.uv_set_revision || e.m_mesh_id_seen != m.mesh_id) e.SyncFromSharedMesh(false);
    };
    auto sync_view = [&m](Viewport3D& v) {
        if (v.lastUVSetRevision != m.uv_set_revision || v.lastMeshId != m.mesh_id) v.SyncUVSetsFromMesh(m);
    };
    sync_editor(*scene.canvas);
    sync_view(*scene.view3d);
    for (DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.editor) sync_editor(*v.editor);
    for (DuplicateView3D& v : scene.duplicates.views_3d)
        if (v.view) sync_view(*v.view);
}

}  // namespace plyra::app
