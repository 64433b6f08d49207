// The live bridge's updates taken into the scene.
#include "app/bridge_flows.h"

#include <algorithm>
#include <utility>

#include "app/shell_scene.h"
#include "render/renderer_2d.h"
#include "app/window_chrome.h"
#include "diag/crash_logger.h"
#include "ui/settings/app_settings.h"

namespace plyra::app {

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

BridgePollResult PollBridge(ShellScene& scene, BridgeLoopState& st) {
    BridgePollResult r;
    ShmServer* bridge = scene.bridge.get();
    if (!bridge) return r;
    bridge->UpdateHeartbeat();
    bool changed = false;
    if (scene.settings) {
        changed = bridge->SyncAutoSyncPreference(scene.settings->bridge_auto_sync_enabled);
        if (changed && scene.save_settings) scene.save_settings();
    }
    const uint64_t host_rev = bridge->GetHostToDccRevision();
    const uint32_t kind = bridge->host_kind;
    ShmServer::IncomingBridgeUpdate update;
    if (bridge->PollIncomingUpdate(update)) {
        r.raise_window = update.action == PLYRA_ACTION_MANUAL_SYNC || update.update_kind == 1 || scene.live_mesh->V == 0;
        // A newer update replaces one not applied yet.
        st.update = std::move(update);
        st.pending = true;
        std::string warning;
        if (bridge->ConsumeOutdatedBridgeWarning(warning)) scene.ShowToast(warning, true, 6.5f);
        r.activity = true;
    } else {
        r.activity = changed || kind != st.previous_kind || host_rev != st.previous_host_rev;
    }
    st.previous_kind = kind;
    st.previous_host_rev = host_rev;
    // The pill's tooltip shows every standing problem; the status line is
    // told of each new one once, first line first.
    const std::string problem = bridge->FormatBridgeProblemText();
    if (problem != st.shown_problem) {
        st.shown_problem = problem;
        if (!problem.empty()) scene.SetStatus(problem.substr(0, problem.find('\n')));
        r.activity = true;
    }
    return r;
}

void ApplyPendingBridgeUpdate(ShellScene& scene, BridgeLoopState& st) {
    if (!st.pending) return;
    ShmServer* bridge = scene.bridge.get();
    st.pending = false;
    if (!bridge) return;
    bridge->suppress_count += 1;
    ShmServer::IncomingBridgeUpdate& u = st.update;
    SharedMesh incoming = std::move(u.mesh);
    u.mesh = SharedMesh();
    bool full = u.uvs_only == 0;
    // An update of the scene already shown keeps the cameras; a manual sync
    // counts so only from the object applied last.
    const bool manual = u.action == PLYRA_ACTION_MANUAL_SYNC;
    const bool same_scene = scene.live_mesh->V > 0 &&
                            (!manual || (u.source_id != 0 && u.source_id == st.last_applied_source_id));
    // Jobs computed from the scene the host just replaced must not land.
    scene.CancelAndJoinAllCompute();
    const bool taken = !full && scene.canvas->ApplyRemoteUVsAndSeams(std::move(incoming));
    if (!full && !taken) {
        // The UV-only update no longer fits the scene: read the whole mesh.
        SharedMesh reread;
        if (bridge->ReadMeshFromShm(reread) && reread.poly_sizes && reread.poly_sizes->size() >= reread.P &&
            reread.positions && !reread.positions->empty()) {
            incoming = std::move(reread);
            full = true;
        }
    } else if (!full) {
        ++scene.scene_revision;
        ForEachView3D(scene, [&](Viewport3D& v, DuplicateView3D*) { v.SyncUVsAndSeamsOnly(*scene.live_mesh, true); });
        for (DuplicateView2D& v : scene.duplicates.views_2d)
            if (v.editor) v.editor->SyncFromSharedMesh(false);
    }
    if (full) {
        const bool usable = incoming.P == 0 || (incoming.poly_sizes && incoming.poly_sizes->size() >= incoming.P &&
                                                incoming.positions && !incoming.positions->empty());
        if (usable) {
            scene.current_asset = vesk_uv::io::MeshAsset{};
            scene.last_export_path.clear();
            ShellScene::Replacement how;
            how.ignore_uvs = incoming.ignore_uvs != 0 || incoming.has_uvs == 0;
            how.same_scene = same_scene;
            how.seams_from_uv_borders = !how.ignore_uvs;
            const bool has_uvs = incoming.has_uvs != 0, ignored = incoming.ignore_uvs != 0;
            scene.ReplaceLiveMesh(std::move(incoming), how);
            SharedMesh& live = *scene.live_mesh;
            live.bridge_texture_rgba.clear();
            live.bridge_texture_rgba.shrink_to_fit();
            // A mesh without UVs but with seams is unwrapped along them;
            // without seams, or with its UVs to be ignored, it gets the
            // planar layout instead of the zeros or stale UVs it came with.
            const bool seams = std::find(live.seams.begin(), live.seams.end(), uint8_t{1}) != live.seams.end();
            if (!has_uvs && !ignored && live.P > 0 && seams) {
                scene.selection.SelectAll(live);
                scene.canvas->Unwrap();
            } else if ((!has_uvs || ignored) && live.P > 0) {
                scene.canvas->ResetUV();
                for (DuplicateView2D& v : scene.duplicates.views_2d)
                    if (v.editor) v.editor->SyncFromSharedMesh(false);
                for (DuplicateView3D& v : scene.duplicates.views_3d)
                    if (v.view) v.view->SyncUVsAndSeamsOnly(live, true);
            }
        }
    }
    // Common end.
    scene.goz.ClearSubTools();
    if (u.source_id != 0) st.last_applied_source_id = u.source_id;
    const uint32_t kind = bridge->host_kind;
    const char* title = kind == 1 ? "Plyra - [Maya Bridge]" : kind == 2 ? "Plyra - [3ds Max Bridge]" : kStandaloneTitle;
    scene.SetWindowTitle(title);
    CrashLogger::SetActiveBridge(BridgeHostName(kind));
    const SharedMesh& m = *scene.live_mesh;
    CrashLogger::Log(LogLevel::Info, "SHM", "Synced mesh from %s (payload=%u): V=%u P=%u L=%u E=%u Obj=%zu",
                     BridgeHostName(kind), u.uvs_only, m.V, m.P, m.L, m.E, m.objects.size());
    CrashLogger::SetLastOperation("ShmSyncIn");
    if (bridge->suppress_count > 0) bridge->suppress_count -= 1;
}

void PollBridgeTexture(ShellScene& scene) {
    if (!scene.bridge) return;
    SharedMesh& m = *scene.live_mesh;
    if (!scene.bridge->PollIncomingTexture(m)) return;
    const uint64_t w = m.bridge_texture_width, h = m.bridge_texture_height;
    bool main_took = false;
    if (w > 0 && h > 0 && m.bridge_texture_rgba.size() >= w * h * 4) {
        const char* name = m.bridge_texture_name.empty() ? "Bridge Texture" : m.bridge_texture_name.c_str();
        ForEachEditor(scene, [&](UVCanvas& e, DuplicateView2D* dup) {
            if (!e.Renderer2D()) return;
            const bool ok = e.Renderer2D()->UploadRGBA8Texture(m.bridge_texture_rgba.data(), static_cast<uint32_t>(w),
                                                                static_cast<uint32_t>(h), name);
            if (dup == nullptr) main_took = ok;
            e.MarkDirty();
        });
    }
    m.bridge_texture_rgba.clear();
    m.bridge_texture_rgba.shrink_to_fit();
    // The display switches to the image only when the main editor holds it.
    if (main_took && scene.settings) scene.settings->texture_display_mode = 3;
}

}  // namespace plyra::app
