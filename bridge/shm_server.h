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
//
// The plug-in may shrink the object at any moment, so every access of the
// mapping, header included, runs under the bus-error guard, and each frame
// follows the object's size (a shrunk object is mapped again at its new
// size, or not at all while it is smaller than the header).

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge/blender_process_bridge.h"
#include "bridge/bridge_action.h"
#include "bridge/shm_protocol.h"
#include "core/mesh/shared_mesh.h"
#include "diag/virtual_memory_arena.h"
#include "platform/platform_fault_guard.h"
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
    // What stands in the way of the link now, one sentence a line, for the
    // status pill's tooltip and the status line: the mapping refused or
    // shrunk, the last post refused (or taken without its object table), the
    // last write-back refused or failed, the plug-in gone. Empty when the
    // link is well.
    std::string FormatBridgeProblemText();

    bool PollIncomingUpdate(IncomingBridgeUpdate& update);
    bool PollIncomingMesh(SharedMesh& out);
    bool ReadMeshFromShm(SharedMesh& out);
    bool ReadUVsAndSeamsFromShm(SharedMesh& out);
    bool PollIncomingTexture(SharedMesh& mesh);
    bool ValidateHeaderBounds(const PlyraMeshHeader& h, bool geometry, std::string& error) const;
    bool ValidateSection(uint64_t offset, uint64_t size) const;
    // The plug-in's object and UV-set tables into the mesh's objects; reads
    // only through `base` and decides from the header copy `h`. False (and
    // last_error) when a table had to be refused: the mesh then has its
    // default object.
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
    // The standing problems behind FormatBridgeProblemText: each is set when
    // its side fails (or succeeds only in part) and cleared by that side's
    // next full success.
    std::string link_problem;       // the mapping refused, shrunk or unusable
    std::string intake_problem;     // the last post refused, or taken without its table
    std::string writeback_problem;  // the last write-back refused or failed

    // Called between the stages of a copy out of the mapping (-1: the poll
    // has decided to take the post, from its one header copy; 0: the copy
    // checked the header; 1: after the arrays, before the torn-read check),
    // so that tests can stage a peer writing during the copy.
    std::function<void(int stage)> copy_stage_hook;

private:
    void Open(const std::string& suffix);
    // Maps the object again when its size changed (a plug-in shrank or grew
    // it, or sized it late), or after an access faulted; once a frame.
    void FollowObjectSize();
    // Adopts the view just mapped: resets a header that is not valid.
    void AdoptView();

    // Runs f (plain loads and stores on the mapping, nothing that owns
    // memory: a fault leaves it without unwinding) under the bus-error guard
    // of the mapped range. False when there is no view or the access
    // faulted; a fault makes the next frame look at the object's size.
    template <class F>
    bool OnMapping(F&& f) const {
        if (!header) return false;
        using Fn = std::remove_reference_t<F>;
        void* ctx = const_cast<void*>(static_cast<const void*>(&f));
        if (plyra::platform::RunWithBusErrorGuard(mapping.base(), mapped_size,
                                                  [](void* p) { (*static_cast<Fn*>(p))(); }, ctx))
            return true;
        mapping_faulted_ = true;
        return false;
    }
    // One guarded copy of the whole live header.
    bool ReadHeader(PlyraMeshHeader& h) const;
    static bool IsValidHeader(const PlyraMeshHeader& h);
    bool HeaderValid() const;
    bool Store32(uint32_t PlyraMeshHeader::*field, uint32_t value);
    bool Or32(uint32_t PlyraMeshHeader::*field, uint32_t bits);
    // Stores `desired` when the field still holds `expected`.
    bool CompareStore32(uint32_t PlyraMeshHeader::*field, uint32_t expected, uint32_t desired);
    // Adds atomically; `after` receives the new value.
    bool Add32(uint32_t PlyraMeshHeader::*field, uint32_t add, uint32_t& after);
    bool Add64(uint64_t PlyraMeshHeader::*field, uint64_t add, uint64_t& after);
    // The copy of a post into a fresh mesh; `geometry` false reads UVs,
    // seams and tables only. `decided` is the header copy the poll decided
    // on (the copy then uses it instead of reading the header again).
    bool ReadPost(SharedMesh& out, bool geometry, const PlyraMeshHeader* decided = nullptr);
    // A failed intake: remembers a post refused for what it holds, so that
    // it is not copied again until the plug-in posts anew.
    void RefusePost(const PlyraMeshHeader& h, const std::string& problem);
    bool IsRefusedPost(const PlyraMeshHeader& h) const;
    bool ResetHeader();

    std::string name_suffix_;
    std::string mapping_name_, mesh_ready_name_, uv_ready_name_;
    mutable bool mapping_faulted_ = false;
    int64_t seen_object_size_ = -1;  // object size at the last mapping attempt
    // The post refused for its content or bounds: its identity and the
    // mapping size it was judged against.
    struct RefusedPost {
        bool set = false;
        uint32_t mesh_id = 0;
        uint64_t dcc_rev = 0;
        uint64_t mapped_size = 0;
    } refused_;
    std::string table_refusal_;  // why ReadObjectsAndSetsFromShm last refused a table
    double peer_checked_ms_ = -1e9;
    bool peer_gone_ = false;
};

// "Maya", "3ds Max" or "Blender" for a host kind.
const char* BridgeHostName(uint32_t host_kind);
