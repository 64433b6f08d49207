// The frame loop's questions to the views.
#include "app/frame_views.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "app/shell_state.h"
#include "ui/settings/app_settings.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"

namespace plyra::app {

namespace {

// An editor whose window is not drawn has no uploads or redraws to wait
// for: only its background work keeps frames coming.
bool EditorBusy(const UVCanvas& e, bool drawn) {
    // Finished work counts as well as running work: a result waiting to be picked up needs another
    // frame, or it would sit there until some input arrived.
    if (!drawn)
        return e.JobRunning() || e.JobDone() || e.PackRunning() || e.PackFinished();
    return e.HasActiveWorkOrTimers() || e.IsInteractiveDragActive();
}

}  // namespace

bool ViewsBusy(const ShellScene& scene, bool shell_drawn) {
    bool busy = false;
    // Each editor by its own window: a duplicate is drawn whenever the shell
    // is, the main one only while its panel is shown.
    ForEachEditor(scene, [&](const UVCanvas& e, const DuplicateView2D* dup) {
        // The show_2d_viewport setting governs the main editor only; a duplicate goes by its own
        // open flag. Without settings the main panel counts as shown. Both also have to pass the
        // fullscreen gate.
        const bool shown = dup != nullptr ? dup->open && PanelPassesFullscreenGate(dup->title, s_fullscreen_window)
                                          : (scene.settings == nullptr || scene.settings->show_2d_viewport) &&
                                                PanelPassesFullscreenGate(kPanel2D, s_fullscreen_window);
        busy = busy || EditorBusy(e, shell_drawn && shown);
    });
    ForEachView3D(scene, [&](const Viewport3D& v, const DuplicateView3D*) {
        // The 3D views are asked whether or not the shell is drawn, unlike the editors above.
        busy = busy || v.IsInteractiveDragActive() || v.ImageInProgress();
    });
    return busy;
}

bool ViewCanvasHovered(const ShellScene& scene) {
    bool hovered = false;
    ForEachEditor(scene, [&](const UVCanvas& e, const DuplicateView2D*) { hovered = hovered || e.ViewHovered(); });
    ForEachView3D(scene, [&](const Viewport3D& v, const DuplicateView3D*) { hovered = hovered || v.canvasHovered; });
    return hovered;
}

// Lists the editors first, then the 3D views, each with its window and its canvas rectangle as
// left, top, right, bottom. Origin (100, 50) with size 640 by 480 gives (100, 50, 740, 530).
std::vector<ClickSurface> ViewSurfaces(const ShellScene& scene) {
    std::vector<ClickSurface> out;
    auto add = [&](const char* title, float x, float y, float w, float h) {
        // ImGui looks the window up by the same title it was begun with and returns null for one
        // never begun. WasActive drops windows that exist but were not active in the previous
        // frame, whose stored rectangles would be stale.
        ImGuiWindow* win = ImGui::FindWindowByName(title);
        if (win != nullptr && win->WasActive) out.push_back({win, ImVec4(x, y, x + w, y + h)});
    };
    ForEachEditor(scene, [&](const UVCanvas& e, const DuplicateView2D* d) {
        const ImVec2 origin = e.CanvasOrigin(), size = e.CanvasSize();
        add(d != nullptr ? d->title.c_str() : kPanel2D, origin.x, origin.y, size.x, size.y);
    });
    ForEachView3D(scene, [&](const Viewport3D& v, const DuplicateView3D* d) {
        add(d != nullptr ? d->title.c_str() : kPanel3D, v.frameOrigin.x, v.frameOrigin.y, float(v.frameWidth),
            float(v.frameHeight));
    });
    return out;
}

// One rendered view of either kind is enough, and with no view rendered the answer is false.
bool ViewsRendered(const ShellScene& scene) {
    bool rendered = false;
    ForEachEditor(scene, [&](const UVCanvas& e, const DuplicateView2D*) {
        rendered = rendered || e.WasViewportRenderedThisFrame();
    });
    ForEachView3D(scene, [&](const Viewport3D& v, const DuplicateView3D*) {
        rendered = rendered || v.WasRenderedThisFrame();
    });
    return rendered;
}

void AdvanceViewTimers(ShellScene& scene, float dt) {
    ForEachEditor(scene, [dt](UVCanvas& e, DuplicateView2D*) { e.AdvanceFrameTimers(dt); });
}

void ResetViewsRenderedFlags(ShellScene& scene) {
    ForEachEditor(scene, [](UVCanvas& e, DuplicateView2D*) {
        // An editor can have two renderers, the canvas's own and the inspector's 3D one. Either
        // may be null, so each is tested by itself.
        if (e.Renderer2D()) e.Renderer2D()->ResetRenderedThisFrameFlag();
        if (e.InspectorRenderer3D()) e.InspectorRenderer3D()->ResetRenderedThisFrameFlag();
    });
    ForEachView3D(scene, [](Viewport3D& v, DuplicateView3D*) {
        if (v.renderer) v.renderer->ResetRenderedThisFrameFlag();
    });
}

// An editor reports its own pending uploads; a 3D view holds as long as its UV metrics are marked
// dirty.
bool ViewsHoldUploads(const ShellScene& scene) {
    bool hold = false;
    ForEachEditor(scene, [&](const UVCanvas& e, const DuplicateView2D*) {
        hold = hold || e.UploadsPending();
    });
    ForEachView3D(scene, [&](const Viewport3D& v, const DuplicateView3D*) { hold = hold || v.uvMetricsDirty; });
    return hold;
}

// Checks on two levels: `st` lets an unchanged mesh return at once, and behind it each view is
// compared with the mesh by itself, so one that is already up to date is not synced again.
void ResyncUVSets(ShellScene& scene, UVSetSyncState& st) {
    const SharedMesh& m = *scene.live_mesh;
    // The mesh id is compared too, because a replacement mesh may carry the same revision number:
    // going from revision 3 of mesh 7 to revision 3 of mesh 8 still has to resync.
    if (m.uv_set_revision == st.revision && m.mesh_id == st.mesh_id) return;
    st.revision = m.uv_set_revision;
    st.mesh_id = m.mesh_id;
    auto sync_editor = [&m](UVCanvas& e) {
        if (e.UVSetsBehind(m)) e.SyncFromSharedMesh(false);
    };
    auto sync_view = [&m](Viewport3D& v) {
        // Either difference is enough, as in the test above, but against what this view last took
        // over and not against `st`.
        if (v.lastUVSetRevision != m.uv_set_revision || v.lastMeshId != m.mesh_id) v.SyncUVSetsFromMesh(m);
    };
    ForEachEditor(scene, [&](UVCanvas& e, DuplicateView2D*) { sync_editor(e); });
    ForEachView3D(scene, [&](Viewport3D& v, DuplicateView3D*) { sync_view(v); });
}

}  // namespace plyra::app
