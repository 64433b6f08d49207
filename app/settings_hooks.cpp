/*
 * Gathers the settings window's access to the running shell into one struct of callbacks and
 * addresses. Each callback captures a raw pointer or nothing, so it reads live state when called
 * and owns nothing. Hooks for the bridge, the canvas and the 3D view metrics are assigned only
 * when that part exists; otherwise they keep their default value.
 */
#include "app/settings_hooks.h"

#include "app/mesh_flows.h"
#include "app/shell_scene.h"
#include "app/shell_state.h"
#include "core/compute/compute_backend_manager.h"
#include "diag/user_paths.h"
#include "render/renderer.h"

namespace plyra::app {

// The result must not outlive the scene, its views, its bridge or its renderer.
vesk_uv::ui::SettingsBridgeHooks MakeSettingsHooks(ShellScene& scene) {
    namespace ui = vesk_uv::ui;
    namespace compute = vesk_uv::compute;
    ui::SettingsBridgeHooks h;
    ShellScene* sc = &scene;
    if (scene.bridge != nullptr) {
        ShmServer* server = scene.bridge.get();
        h.bridge_status = [server] {
            return ui::BridgeLinkStatus{server->connected, static_cast<int>(server->host_kind)};
        };
        h.get_bridge_auto_sync = [server] { return server->IsAutoSyncEnabled(); };
        h.set_bridge_auto_sync = [server](bool on) { server->SetAutoSyncEnabled(on); };
    }
    // Captures nothing and queries anew on each call; the folder stays empty when no executable
    // path was found.
    h.query_goz_status = [] {
        const vesk_uv::io::GoZStatus st = vesk_uv::io::GoZBridge::QueryStatus();
        ui::GoZPageStatus out;
        out.gozbrush_found = st.gozbrush_found;
        out.app_registered = st.app_registered;
        if (!st.gozbrush_exe.empty()) out.gozbrush_dir = plyra::PathToUtf8(st.gozbrush_exe.parent_path());
        out.app_dir = plyra::PathToUtf8(st.app_dir);
        return out;
    };
    h.goz_subtool_count = [sc] { return sc->goz.records().size(); };
    vesk_uv::render::IRenderer* renderer = scene.renderer;
    h.renderer_name = [renderer]() { return renderer != nullptr ? renderer->GetBackendName() : nullptr; };
    // An address, so the window sees RunShell's correction: a stored mode 2 that failed to start
    // reads 0 here.
    h.startup_renderer_mode = &g_startup_renderer_mode;
    h.set_compute_backend_mode = [](int mode) {
        compute::ComputeBackendManager::Instance().SetMode(static_cast<compute::ComputeBackendMode>(mode));
    };
    h.compute_backend_name = [] { return compute::ComputeBackendManager::Instance().GetActiveBackendName(); };
    // Also an address: writes through it land in the scene's own options.
    h.export_options = &scene.export_options;
    // The editor and the 3D view keep copies of some settings and caches
    // built from others.
    if (UVCanvas* canvas = scene.canvas.get()) {
        h.set_undo_limit = [canvas](int n) { canvas->UndoHistory().SetMaxHistory(n); };
        h.set_texture_resolution = [canvas](uint32_t w, uint32_t hh) { canvas->SetUVSetTextureResolution(w, hh); };
        h.set_packing_padding = [canvas](uint32_t px) { canvas->SetPaddingPx(px); };
        h.set_texel_density_target = [canvas](float td) { canvas->SetTargetTexelDensity(td); };
        h.mark_uvs_dirty = [canvas] { canvas->MarkUVsOnlyDirty(false, false); };
        h.measure_texel_density = [canvas] { return canvas->MeasureTexelDensity(); };
        h.apply_texel_density = [canvas](float td) { canvas->ApplyTexelDensity(td); };
    }
    if (Viewport3D* view = scene.view3d.get()) h.update_uv_metrics = [view] { view->UpdateUVMetrics(true); };
    // A theme colour of the canvas or the 3D view changed: both redraw.
    h.refresh_views = [sc] {
        if (sc->canvas) sc->canvas->MarkUVsOnlyDirty(false, false);
        if (sc->view3d) sc->view3d->UpdateUVMetrics(true);
    };
    h.on_install_goz = [sc] { InstallGoZBridge(*sc); };
    // The empty list names no files, as for a hand-off from another start.
    h.on_import_goz = [sc] { ImportGoZFiles(*sc, {}); };
    h.on_send_to_zbrush = [sc] { SendUVsToZBrush(*sc); };
    return h;
}

}  // namespace plyra::app
