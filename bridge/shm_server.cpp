// The bridge server's lifecycle: opening the per-user mapping and events,
// adopting or resetting the header, the heartbeat, the auto-sync switch
// shared with the plug-ins, the revision accessors, the outdated-plug-in
// notice and the status-bar text.
#include "bridge/shm_server.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "diag/crash_logger.h"

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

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

const char* BridgeHostName(uint32_t host_kind) { return PlyraHostKindName(host_kind); }

namespace {

std::string SuffixFromEnvironment() {
    const char* s = std::getenv(kPlyraBridgeSuffixVariable);
    return s ? std::string(s) : std::string();
}

double SteadyMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ShmServer::ShmServer() : ShmServer(SuffixFromEnvironment()) {}

ShmServer::ShmServer(const std::string& name_suffix) : name_suffix_(name_suffix) { Open(name_suffix); }

void ShmServer::Open(const std::string& suffix) {
    namespace pf = plyra::platform;
    mapping_name_ = pf::PerUserIpcName(kPlyraMappingBaseName, suffix);
    mesh_ready_name_ = pf::PerUserIpcName(kPlyraMeshReadyBaseName, suffix);
    uv_ready_name_ = pf::PerUserIpcName(kPlyraUvReadyBaseName, suffix);

    std::string err;
    if (!mapping.Open(mapping_name_, kPlyraMappingMaxSize, kPlyraMappingMaxSize, sizeof(PlyraMeshHeader), &err)) {
        last_error = "Shared memory buffer could not be created or opened: " + err;
        CrashLogger::Log(LogLevel::Error, "SHM", "shared memory open failed (%s)", err.c_str());
    } else if (!mapping.base()) {
        last_error = "Mapped shared memory region is smaller than PlyraMeshHeader.";
        CrashLogger::Log(LogLevel::Error, "SHM", "Shared memory region too small (%lld bytes); retrying later",
                         static_cast<long long>(mapping.ObjectSize()));
    } else {
        header = reinterpret_cast<PlyraMeshHeader*>(mapping.base());
        mapped_size = mapping.mapped_size();
        // Nobody else holds the object: whatever it contains was left by a
        // session that ended, not posted by a live plug-in.
        if (!mapping.created() && mapping.IsSoleUser()) {
            CrashLogger::Log(LogLevel::Info, "SHM", "No live peer on the shared memory buffer; header reset");
            ResetHeader();
        }
        const uint32_t magic = LoadHeader32(&PlyraMeshHeader::magic);
        const uint32_t version = LoadHeader32(&PlyraMeshHeader::version);
        const uint32_t id = LoadHeader32(&PlyraMeshHeader::mesh_id);
        const uint64_t rev = LoadHeader64(&PlyraMeshHeader::dcc_rev);
        const bool adopt = magic == kPlyraHeaderMagic &&
                           (version == kPlyraProtocolVersion || (version == kPlyraLegacyProtocolVersion && id != 0));
        if (!adopt) {
            ResetHeader();
        } else if (id != 0 || (version == kPlyraProtocolVersion && rev != 0)) {
            connected = true;
            host_kind = PlyraHostKindFromFlags(LoadHeader32(&PlyraMeshHeader::flags));
        }
        auto_sync_cached = LoadHeader32(&PlyraMeshHeader::auto_sync) != 0;
    }
    // Event failures are not reported: an invalid event is simply never
    // waited on or signalled.
    mesh_ready_event.Open(mesh_ready_name_, nullptr);
    uv_ready_event.Open(uv_ready_name_, nullptr);
}

ShmServer::~ShmServer() {
    pending_warning.clear();
    last_sync_status.clear();
    last_error.clear();
    remote_snapshot.uv_map_name.clear();
    blender_bridge.Detach();
    arena.Release();
    uv_ready_event.Close();
    mesh_ready_event.Close();
    header = nullptr;
    // The last user of the names removes all three.
    if (mapping.Close(true)) {
        plyra::platform::UnlinkSemaphore(mesh_ready_name_);
        plyra::platform::UnlinkSemaphore(uv_ready_name_);
    }
}

void ShmServer::ResetHeader() {
    PlyraMeshHeader fresh{};
    fresh.magic = kPlyraHeaderMagic;
    fresh.version = kPlyraProtocolVersion;
    fresh.auto_sync = 1;
    std::memcpy(header, &fresh, sizeof(fresh));
    std::atomic_thread_fence(std::memory_order_release);
}

void ShmServer::RetryMappingIfSmall() {
    if (header || !mapping.is_open()) return;
    const double now = SteadyMs();
    if (now - last_map_retry_ms_ < 250.0) return;
    last_map_retry_ms_ = now;
    std::string err;
    if (!mapping.Remap(&err) || !mapping.base()) return;
    header = reinterpret_cast<PlyraMeshHeader*>(mapping.base());
    mapped_size = mapping.mapped_size();
    const uint32_t magic = LoadHeader32(&PlyraMeshHeader::magic);
    const uint32_t version = LoadHeader32(&PlyraMeshHeader::version);
    const uint32_t id = LoadHeader32(&PlyraMeshHeader::mesh_id);
    if (magic != kPlyraHeaderMagic || (version != kPlyraProtocolVersion && !(version == kPlyraLegacyProtocolVersion && id != 0)))
        ResetHeader();
    auto_sync_cached = LoadHeader32(&PlyraMeshHeader::auto_sync) != 0;
    last_error.clear();
    CrashLogger::Log(LogLevel::Info, "SHM", "Shared memory buffer mapped after retry (%llu bytes)",
                     static_cast<unsigned long long>(mapped_size));
}

uint32_t ShmServer::LoadHeader32(uint32_t PlyraMeshHeader::*field) const {
    return std::atomic_ref<uint32_t>(header->*field).load(std::memory_order_acquire);
}

uint64_t ShmServer::LoadHeader64(uint64_t PlyraMeshHeader::*field) const {
    return std::atomic_ref<uint64_t>(header->*field).load(std::memory_order_acquire);
}

void ShmServer::StoreHeader32(uint32_t PlyraMeshHeader::*field, uint32_t value) {
    std::atomic_ref<uint32_t>(header->*field).store(value, std::memory_order_release);
}

bool ShmServer::HeaderValid() const {
    if (!header) return false;
    const uint32_t version = LoadHeader32(&PlyraMeshHeader::version);
    return LoadHeader32(&PlyraMeshHeader::magic) == kPlyraHeaderMagic &&
           (version == kPlyraProtocolVersion || version == kPlyraLegacyProtocolVersion);
}

void ShmServer::UpdateHeartbeat() {
    RetryMappingIfSmall();
    if (!HeaderValid()) return;
    heartbeat_counter += 1;
    StoreHeader32(&PlyraMeshHeader::heartbeat, heartbeat_counter);
    if (LoadHeader32(&PlyraMeshHeader::mesh_id) != 0 || LoadHeader64(&PlyraMeshHeader::dcc_rev) != 0) {
        connected = true;
        host_kind = PlyraHostKindFromFlags(LoadHeader32(&PlyraMeshHeader::flags));
    }
}

void ShmServer::SetAutoSyncEnabled(bool on) {
    auto_sync_cached = on;
    if (!HeaderValid()) return;
    StoreHeader32(&PlyraMeshHeader::auto_sync, on ? 1u : 0u);
    std::atomic_ref<uint32_t>(header->pref_flags).fetch_or(kPlyraPrefAutoSyncInitialised, std::memory_order_acq_rel);
}

bool ShmServer::IsAutoSyncEnabled() const {
    if (HeaderValid()) return LoadHeader32(&PlyraMeshHeader::auto_sync) != 0;
    return auto_sync_cached;
}

bool ShmServer::SyncAutoSyncPreference(bool& setting) {
    const bool valid = HeaderValid();
    const bool v = valid ? LoadHeader32(&PlyraMeshHeader::auto_sync) != 0 : auto_sync_cached;
    const bool changed = (valid && auto_sync_cached != v) || setting != v;
    auto_sync_cached = v;
    setting = v;
    return changed;
}

bool ShmServer::InitializeAutoSyncPreference(bool preference) {
    if (!HeaderValid()) {
        auto_sync_cached = preference;
        return preference;
    }
    if ((LoadHeader32(&PlyraMeshHeader::pref_flags) & kPlyraPrefAutoSyncInitialised) == 0) {
        StoreHeader32(&PlyraMeshHeader::auto_sync, preference ? 1u : 0u);
        std::atomic_ref<uint32_t>(header->pref_flags).fetch_or(kPlyraPrefAutoSyncInitialised, std::memory_order_acq_rel);
        auto_sync_cached = preference;
        return preference;
    }
    const bool v = LoadHeader32(&PlyraMeshHeader::auto_sync) != 0;
    auto_sync_cached = v;
    return v;
}

uint64_t ShmServer::GetDccToHostRevision() const {
    return HeaderValid() ? LoadHeader64(&PlyraMeshHeader::dcc_rev) : 0;
}

uint64_t ShmServer::GetHostToDccRevision() const {
    return HeaderValid() ? LoadHeader64(&PlyraMeshHeader::host_rev) : 0;
}

void ShmServer::RecordOutdatedBridgeWarningIfNeeded(uint32_t version) {
    if (version != kPlyraLegacyProtocolVersion || outdated_warning_recorded) return;
    outdated_warning_recorded = true;
    pending_warning = std::string("Outdated SHM v4 ") + BridgeHostName(host_kind) +
                      " bridge connected (capped at 64 objects / 8 UV sets). Update the bridge plugin to v5.";
    CrashLogger::Log(LogLevel::Warn, "SHM", "%s", pending_warning.c_str());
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

bool ShmServer::TryPollExternalAnchor(SharedMesh&, bool) {
    // The add-on's anchor is never mapped on this platform, and the probe
    // would find nothing to attach to: no update, no probe.
    return false;
}

bool ShmServer::PollExternalBlenderProcess(SharedMesh&, uint64_t, std::string_view) {
    using vesk_uv::memory_bridge::MemoryBridgeError;
    const MemoryBridgeError st = blender_bridge.AttachToProcess(blender_bridge.process_id, false, true);
    if (st != MemoryBridgeError::Success) {
        last_error = vesk_uv::memory_bridge::kBlenderReadingUnavailable;
        return false;
    }
    return false;
}
