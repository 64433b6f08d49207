// The live bridge's updates taken into the scene.
#include "app/bridge_flows.h"

#include <utility>

#include "app/shell_scene.h"
#include "app/window_chrome.h"
#include "diag/crash_logger.h"
#include "ui/app_settings.h"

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
        scene.view3d->SyncUVsAndSeamsOnly(*scene.live_mesh, true);
        for (DuplicateView2D& v : scene.duplicates.views_2d)
            if (v.editor) v.editor->SyncFromSharedMesh(false);
        for (DuplicateView3D& v : scene.duplicates.views_3d)
            if (v.view) v.view->SyncUVsAndSeamsOnly(*scene.live_mesh, true);
    }
    if (full) {
        const bool usable = incoming.P == 0 || (incoming.poly_sizes && incoming.poly_sizes->size() >= incoming.P &&
                                                incoming.positions && !incoming.positions->empty());
        if (usable) {
            scene.current_asset = vesk_uv::io::MeshAsset{};
            scene.last_export_path.clear();
            const bool ignore = incoming.ignore_uvs != 0 || incoming.has_uvs == 0;
            scene.ReplaceLiveMesh(std::move(incoming), ignore);
            scene.live_mesh->bridge_texture_rgba.clear();
            scene.live_mesh->bridge_texture_rgba.shrink_to_fit();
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
    // No 2D view in this build takes the image: the pixels are released.
    m.bridge_texture_rgba.clear();
    m.bridge_texture_rgba.shrink_to_fit();
}

}  // namespace plyra::app
