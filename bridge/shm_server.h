#pragma once
// The host side of the live shared-memory link with host-application
// plug-ins. This form holds the server's state and answers every operation as
// an unmapped bridge does; writes are kept in memory (the last UVs, seams and
// action) so that the editor side can run against it before the mapping
// exists. One instance per run, UI thread only, neither copied nor moved.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bridge/bridge_action.h"
#include "core/mesh/shared_mesh.h"

class ShmServer {
public:
    // What one poll hands the shell.
    struct IncomingBridgeUpdate {
        SharedMesh mesh;
        uint32_t uvs_only = 0;
        uint32_t action = 0;
        uint32_t update_kind = 0;
        uint64_t dcc_rev = 0;
        uint64_t source_id = 0;
    };

    // One recorded write-back.
    struct WriteRecord {
        uint32_t action = 0;
        uint32_t uvs_only = 0;
        uint32_t mesh_id = 0;
        std::vector<float> uvs;
        std::vector<uint8_t> seams;
    };

    ShmServer();
    ~ShmServer();
    ShmServer(const ShmServer&) = delete;
    ShmServer& operator=(const ShmServer&) = delete;
    ShmServer(ShmServer&&) = delete;
    ShmServer& operator=(ShmServer&&) = delete;

    void UpdateHeartbeat();
    void SetAutoSyncEnabled(bool on);
    bool IsAutoSyncEnabled() const;
    // True when the user's setting changed; the setting follows the bridge.
    bool SyncAutoSyncPreference(bool& setting);
    bool InitializeAutoSyncPreference(bool preference);
    uint64_t GetDccToHostRevision() const;
    uint64_t GetHostToDccRevision() const;
    void RecordOutdatedBridgeWarningIfNeeded(uint32_t version);
    bool ConsumeOutdatedBridgeWarning(std::string& out);
    std::string FormatBridgeStatusBarText() const;

    bool PollIncomingUpdate(IncomingBridgeUpdate& update);
    bool PollIncomingMesh(SharedMesh& out);
    bool ReadMeshFromShm(SharedMesh& out);
    bool ReadUVsAndSeamsFromShm(SharedMesh& out);
    bool PollIncomingTexture(SharedMesh& mesh);

    // Writes UVs (2 per loop) and seam flags back to the host with the action
    // code; false (and last_error) when nothing could be written.
    bool WriteUVsBack(std::span<const float> uvs, std::span<const uint8_t> seams, const SharedMesh* mesh,
                      uint32_t action, uint32_t uvs_only);
    // The gate of the editor's commit hook: true when a write-back happened.
    bool NotifyBridgeActionCommitted(PlyraBridgeActionType action, const SharedMesh& mesh);
    std::span<float> GetMappedUVSpan();

    // --- state ------------------------------------------------------------
    uint64_t mapped_size = 0;
    uint32_t last_mesh_id = 0;
    uint64_t last_dcc_rev = 0;
    uint64_t last_host_rev = 0;
    uint64_t last_source_id = 0;
    uint32_t heartbeat_counter = 0;
    uint32_t host_kind = 0;       // 0 Blender, 1 Maya, 2 3ds Max
    uint32_t suppress_count = 0;  // non-zero: no write-back at all
    bool auto_sync_cached = true;
    bool external_source = false;
    bool outdated_warning_recorded = false;
    bool connected = false;
    std::string last_error;
    std::string last_sync_status;
    std::string pending_warning;

    // Host loop count the write-backs are measured against; 0 while no host
    // mesh is known.
    uint32_t host_loop_count = 0;
    // Every write-back in order (the unmapped form keeps them here).
    std::vector<WriteRecord> writes;
    // Refuse WriteUVsBack as a failed mapping would.
    bool fail_writes = false;
};

// "Maya", "3ds Max" or "Blender" for a host kind.
const char* BridgeHostName(uint32_t host_kind);
