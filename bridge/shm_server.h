#pragma once
// The host side of the live shared-memory link with host-application
// plug-ins (bridge/shm_protocol.h is the wire format). One instance per run,
// UI thread only, neither copied nor moved. Every failure is a false result
// with a sentence in `last_error` and a line in the "SHM" log.
//
// The mapping and the two events are per-user POSIX objects named after the
// protocol's names, the user id and a suffix (the constructor's, else the
// PLYRA_BRIDGE_SUFFIX variable), so that tests and peers of one test stay
// apart from the user's own link.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/blender_process_bridge.h"
#include "bridge/bridge_action.h"
#include "bridge/shm_protocol.h"
#include "core/mesh/shared_mesh.h"
#include "diag/virtual_memory_arena.h"
#include "platform/platform_shm.h"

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

    // Opens the link under the suffix of PLYRA_BRIDGE_SUFFIX (none when unset).
    ShmServer();
    explicit ShmServer(const std::string& name_suffix);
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
    bool ValidateHeaderBounds(const PlyraMeshHeader& h, bool geometry, std::string& error) const;
    bool ValidateSection(uint64_t offset, uint64_t size) const;
    // The plug-in's object and UV-set tables into the mesh's objects; reads
    // only through `base` and decides from the header copy `h`.
    bool ReadObjectsAndSetsFromShm(const PlyraMeshHeader& h, const uint8_t* base, SharedMesh& mesh);

    // Writes UVs (2 per loop) and seam flags back to the host with the action
    // code; false (and last_error) when nothing could be written.
    bool WriteUVsBack(std::span<const float> uvs, std::span<const uint8_t> seams, const SharedMesh* mesh,
                      uint32_t action, uint32_t uvs_only);
    // The gate of the editor's commit hook: true when a write-back happened.
    bool NotifyBridgeActionCommitted(PlyraBridgeActionType action, const SharedMesh& mesh);
    std::span<float> GetMappedUVSpan();

    // The Blender process path (not available on this platform: both find
    // nothing; see bridge/blender_process_bridge.h).
    bool TryPollExternalAnchor(SharedMesh& mesh, bool require_newer);
    bool PollExternalBlenderProcess(SharedMesh& mesh, uint64_t remote_mesh, std::string_view uv_map_name);

    // Whether the mapping holds the header (the view exists and is at least
    // a header long).
    bool IsMapped() const { return header != nullptr; }

    // --- state ------------------------------------------------------------
    plyra::platform::SharedMemoryObject mapping;
    PlyraMeshHeader* header = nullptr;  // start of the mapped view
    plyra::platform::NamedSemaphore mesh_ready_event;
    plyra::platform::NamedSemaphore uv_ready_event;
    vesk_uv::VirtualMemoryArena arena;
    vesk_uv::MeshSoABuffers soa_buffers;
    vesk_uv::memory_bridge::BlenderProcessBridge blender_bridge;
    vesk_uv::memory_bridge::RemoteMeshSnapshot remote_snapshot;
    uint64_t mapped_size = 0;
    uint32_t last_mesh_id = 0;
    uint32_t last_anchor_mesh_serial = 0;
    uint64_t last_anchor_commit_seq = 0;
    uint64_t last_dcc_rev = 0;
    uint64_t last_host_rev = 0;
    uint64_t last_source_id = 0;
    uint32_t heartbeat_counter = 0;
    uint32_t host_kind = 0;       // 0 Blender, 1 Maya, 2 3ds Max
    uint32_t suppress_count = 0;  // non-zero: no poll and no write-back at all
    bool auto_sync_cached = true;
    bool external_source = false;
    bool outdated_warning_recorded = false;
    bool connected = false;
    std::string last_error;
    std::string last_sync_status;
    std::string pending_warning;

    // Called between the stages of a copy out of the mapping (0: after the
    // header copy, 1: after the arrays, before the torn-read check), so that
    // tests can stage a peer writing during the copy.
    std::function<void(int stage)> copy_stage_hook;

private:
    void Open(const std::string& suffix);
    // Retries a mapping that was too small to hold the header (its creator
    // may not have sized it yet), at most every 250 ms.
    void RetryMappingIfSmall();
    bool HeaderValid() const;
    uint32_t LoadHeader32(uint32_t PlyraMeshHeader::*field) const;
    uint64_t LoadHeader64(uint64_t PlyraMeshHeader::*field) const;
    void StoreHeader32(uint32_t PlyraMeshHeader::*field, uint32_t value);
    // The copy of a post into a fresh mesh; `geometry` false reads UVs,
    // seams and tables only.
    bool ReadPost(SharedMesh& out, bool geometry);
    void ResetHeader();

    std::string name_suffix_;
    std::string mapping_name_, mesh_ready_name_, uv_ready_name_;
    double last_map_retry_ms_ = -1e9;
    uint64_t rejected_dcc_rev_ = UINT64_MAX;  // content rejection logged for this revision
};

// "Maya", "3ds Max" or "Blender" for a host kind.
const char* BridgeHostName(uint32_t host_kind);
