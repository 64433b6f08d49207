#include "bridge/shm_server.h"

#include <utility>

const char* BridgeActionName(uint32_t action) {
    switch (action) {
        case 1: return "Cut Seams";
        case 2: return "Weld Seams";
        case 3: return "Relax Finished";
        case 4: return "Pack Finished";
        case 5: return "Transform";
        case 6: return "Manual Sync";
        default: return "Update";
    }
}

const char* BridgeHostName(uint32_t host_kind) {
    if (host_kind == 1) return "Maya";
    if (host_kind == 2) return "3ds Max";
    return "Blender";
}

ShmServer::ShmServer() = default;
ShmServer::~ShmServer() = default;

void ShmServer::UpdateHeartbeat() { ++heartbeat_counter; }

void ShmServer::SetAutoSyncEnabled(bool on) { auto_sync_cached = on; }

bool ShmServer::IsAutoSyncEnabled() const { return auto_sync_cached; }

bool ShmServer::SyncAutoSyncPreference(bool& setting) {
    const bool changed = setting != auto_sync_cached;
    setting = auto_sync_cached;
    return changed;
}

bool ShmServer::InitializeAutoSyncPreference(bool preference) {
    auto_sync_cached = preference;
    return preference;
}

uint64_t ShmServer::GetDccToHostRevision() const { return 0; }
uint64_t ShmServer::GetHostToDccRevision() const { return 0; }

void ShmServer::RecordOutdatedBridgeWarningIfNeeded(uint32_t version) {
    if (version != 4 || outdated_warning_recorded) return;
    outdated_warning_recorded = true;
    pending_warning = std::string("Outdated SHM v4 ") + BridgeHostName(host_kind) +
                      " bridge connected (capped at 64 objects / 8 UV sets). Update the bridge plugin to v5.";
}

bool ShmServer::ConsumeOutdatedBridgeWarning(std::string& out) {
    if (pending_warning.empty()) return false;
    out = std::move(pending_warning);
    pending_warning.clear();
    return true;
}

std::string ShmServer::FormatBridgeStatusBarText() const {
    const std::string app = connected ? BridgeHostName(host_kind) : "DCC";
    if (!IsAutoSyncEnabled()) return "Bridge: " + app + " [Auto-Sync OFF - Manual Mode]";
    if (!last_sync_status.empty()) return last_sync_status;
    return "Bridge: " + app + " [Auto-Sync ON]";
}

bool ShmServer::PollIncomingUpdate(IncomingBridgeUpdate&) { return false; }
bool ShmServer::PollIncomingMesh(SharedMesh&) { return false; }
bool ShmServer::ReadMeshFromShm(SharedMesh&) {
    last_error = "Shared memory is not mapped.";
    return false;
}
bool ShmServer::ReadUVsAndSeamsFromShm(SharedMesh&) {
    last_error = "Shared memory is not mapped.";
    return false;
}
bool ShmServer::PollIncomingTexture(SharedMesh&) { return false; }

bool ShmServer::WriteUVsBack(std::span<const float> uvs, std::span<const uint8_t> seams, const SharedMesh* mesh,
                             uint32_t action, uint32_t uvs_only) {
    if (fail_writes) {
        last_error = "Shared memory is not mapped.";
        return false;
    }
    WriteRecord rec;
    rec.action = action;
    rec.uvs_only = uvs_only;
    rec.mesh_id = mesh ? mesh->mesh_id : 0;
    rec.uvs.assign(uvs.begin(), uvs.end());
    rec.seams.assign(seams.begin(), seams.end());
    writes.push_back(std::move(rec));
    ++last_host_rev;
    last_sync_status = std::string("Synced -> ") + BridgeHostName(host_kind) + ": " + BridgeActionName(action);
    return true;
}

bool ShmServer::NotifyBridgeActionCommitted(PlyraBridgeActionType action, const SharedMesh& mesh) {
    if (suppress_count != 0) return false;
    if (action != PLYRA_ACTION_MANUAL_SYNC && !IsAutoSyncEnabled()) return false;
    if (mesh.uvs.empty() || mesh.L == 0) return false;
    if (host_loop_count != 0 && host_loop_count != mesh.L) return false;
    return WriteUVsBack(mesh.uvs, mesh.seams, &mesh, action, 1);
}

std::span<float> ShmServer::GetMappedUVSpan() { return {}; }
