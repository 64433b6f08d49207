// The bridge server's lifecycle: opening the per-user mapping and events,
// adopting or resetting the header, the heartbeat, the auto-sync switch
// shared with the plug-ins, the revision accessors, the outdated-plug-in
// notice and the status-bar text.
#include "bridge/shm_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "diag/crash_logger.h"
#include "platform/environment.h"

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

// Opens the host's end of a shared-memory link and keeps it usable while a peer may resize, reset
// or leave the buffer. Open maps the object and either adopts the header it finds or writes a
// fresh one; later UpdateHeartbeat calls follow size changes before they touch the header. Readers
// take a private header copy and check magic and version, while single-field writes go through
// OnMapping, where a fault gives false and makes the next FollowObjectSize map again. When no
// valid header can be read, auto_sync_cached stands in for the shared switch.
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

// An unset variable comes back as null, and a std::string must not be built from a null pointer,
// so it becomes an empty suffix.
std::string SuffixFromEnvironment() {
    const char* s = plyra::platform::GetEnv(kPlyraBridgeSuffixVariable);
    return s ? std::string(s) : std::string();
}

// Uses the monotonic clock, so setting the system time cannot stretch or shorten the interval in
// FormatBridgeProblemText. The start point is arbitrary; only differences between two results mean
// something.
double SteadyMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ShmServer::ShmServer() : ShmServer(SuffixFromEnvironment()) {}

ShmServer::ShmServer(const std::string& name_suffix) : name_suffix_(name_suffix) { Open(name_suffix); }

void ShmServer::Open(const std::string& suffix) {
    namespace pf = plyra::platform;
    // The names stay in members because the destructor needs the two event names again to unlink
    // the semaphores.
    mapping_name_ = pf::PerUserIpcName(kPlyraMappingBaseName, suffix);
    mesh_ready_name_ = pf::PerUserIpcName(kPlyraMeshReadyBaseName, suffix);
    uv_ready_name_ = pf::PerUserIpcName(kPlyraUvReadyBaseName, suffix);

    std::string err;
    // Three outcomes: refused, mapped but too small, usable. Only the last sets `header`; in the
    // other two it stays null, so OnMapping turns down every access.
    if (!mapping.Open(mapping_name_, kPlyraMappingMaxSize, kPlyraMappingMaxSize, sizeof(PlyraMeshHeader), &err)) {
        last_error = "Shared memory buffer could not be created or opened: " + err;
        link_problem = "The live link is off for this run: " + err;
        CrashLogger::Log(LogLevel::Error, "SHM", "shared memory open failed (%s)", err.c_str());
    } else if (!mapping.base()) {
        last_error = "Mapped shared memory region is smaller than PlyraMeshHeader.";
        link_problem = "The plug-in's shared memory buffer is smaller than its header; the link waits until it is sized.";
        // FollowObjectSize compares against this size and leaves the object alone until it
        // differs.
        seen_object_size_ = mapping.ObjectSize();
        CrashLogger::Log(LogLevel::Error, "SHM", "Shared memory region too small (%lld bytes); retrying later",
                         static_cast<long long>(seen_object_size_));
    } else {
        header = reinterpret_cast<PlyraMeshHeader*>(mapping.base());
        mapped_size = mapping.mapped_size();
        seen_object_size_ = mapping.ObjectSize();
        // Nobody else holds the object: whatever it contains was left by a
        // session that ended, not posted by a live plug-in.
        if (!mapping.created() && mapping.IsSoleUser()) {
            CrashLogger::Log(LogLevel::Info, "SHM", "No live peer on the shared memory buffer; header reset");
            ResetHeader();
        }
        // Read after the possible reset, so a mesh_id left by an ended session cannot set
        // `connected` below.
        PlyraMeshHeader h{};
        if (ReadHeader(h)) {
            // A header of the current version is kept even when it names no mesh. A legacy one is
            // kept only with a non-zero mesh_id; an empty legacy header is rewritten in the
            // current version.
            const bool adopt = h.magic == kPlyraHeaderMagic &&
                               (h.version == kPlyraProtocolVersion ||
                                (h.version == kPlyraLegacyProtocolVersion && h.mesh_id != 0));
            if (!adopt) {
                ResetHeader();
            } else if (h.mesh_id != 0 || (h.version == kPlyraProtocolVersion && h.dcc_rev != 0)) {
                connected = true;
                host_kind = PlyraHostKindFromFlags(h.flags);
            }
        }
        // The header is read a second time because it may just have been reset. If that read
        // fails, automatic sync counts as on.
        uint32_t auto_sync = 1;
        if (ReadHeader(h)) auto_sync = h.auto_sync;
        auto_sync_cached = auto_sync != 0;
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
    // Sampled while the handles are still open, because the choice of what to unlink below depends
    // on the state before closing.
    const bool held_mapping = mapping.is_open();
    const bool mesh_ready_ours = mesh_ready_event.created(), uv_ready_ours = uv_ready_event.created();
    uv_ready_event.Close();
    mesh_ready_event.Close();
    // Dropped before the mapping closes, so no pointer into the unmapped view is left.
    header = nullptr;
    // The last user of the names removes all three. Without a mapping (it
    // was refused) nobody shares the events through it: this process removes
    // the ones it created.
    if (mapping.Close(true)) {
        plyra::platform::UnlinkSemaphore(mesh_ready_name_);
        plyra::platform::UnlinkSemaphore(uv_ready_name_);
    } else if (!held_mapping) {
        if (mesh_ready_ours) plyra::platform::UnlinkSemaphore(mesh_ready_name_);
        if (uv_ready_ours) plyra::platform::UnlinkSemaphore(uv_ready_name_);
    }
}

// Replaces the whole header with a fresh one, which drops the mesh id, revisions and offsets a
// peer had left. `header` and `mapped_size` must already describe the view. False means the
// guarded copy failed and the header content cannot be relied on.
bool ShmServer::ResetHeader() {
    PlyraMeshHeader fresh{};
    fresh.magic = kPlyraHeaderMagic;
    fresh.version = kPlyraProtocolVersion;
    fresh.auto_sync = 1;
    const bool ok = plyra::platform::GuardedCopy(header, &fresh, sizeof(fresh), mapping.base(), mapped_size);
    // Orders the plain bytes above before any later atomic store, such as the auto_sync store in
    // AdoptView.
    std::atomic_thread_fence(std::memory_order_release);
    return ok;
}

void ShmServer::AdoptView() {
    header = reinterpret_cast<PlyraMeshHeader*>(mapping.base());
    mapped_size = mapping.mapped_size();
    // Cleared before the first access, so that a fault in the read below is recorded anew and the
    // next frame maps again.
    mapping_faulted_ = false;
    PlyraMeshHeader h{};
    if (!ReadHeader(h)) return;
    const bool valid = h.magic == kPlyraHeaderMagic &&
                       (h.version == kPlyraProtocolVersion || (h.version == kPlyraLegacyProtocolVersion && h.mesh_id != 0));
    if (!valid && ResetHeader()) {
        // The user's choice survives the plug-in's new buffer.
        Store32(&PlyraMeshHeader::auto_sync, auto_sync_cached ? 1u : 0u);
        // With the flag set, a later InitializeAutoSyncPreference takes the value just stored
        // instead of overwriting it.
        Or32(&PlyraMeshHeader::pref_flags, kPlyraPrefAutoSyncInitialised);
    } else if (valid) {
        // A valid header comes from a peer, so its switch wins over the cached one.
        auto_sync_cached = h.auto_sync != 0;
    }
}

// With a view, maps again when the usable size differs or an access faulted. A view of 8192 bytes
// whose object shrank to 4096 no longer matches, so the header is dropped and Remap tried. A
// negative size means the query failed, and the current view is kept.
void ShmServer::FollowObjectSize() {
    if (!mapping.is_open()) return;
    const int64_t size = mapping.ObjectSize();
    if (size < 0) return;
    // Capped before the comparison, so an object larger than the maximum still equals a view
    // mapped at the maximum and is not mapped again each frame.
    const uint64_t usable = std::min<uint64_t>(static_cast<uint64_t>(size), kPlyraMappingMaxSize);
    if (header && usable == mapped_size && !mapping_faulted_) {
        seen_object_size_ = size;
        return;
    }
    // Unmapped: tried again only when the object's size changed.
    if (!header && size == seen_object_size_) return;
    seen_object_size_ = size;
    const uint64_t before = mapped_size;
    // Cleared before Remap, since the old address may not survive it. If Remap fails, IsMapped
    // stays false and later accesses are refused.
    header = nullptr;
    mapped_size = 0;
    std::string err;
    if (!mapping.Remap(&err) || !mapping.base()) {
        // Without a header, only a change of size triggers the next attempt, so the fault flag is
        // no longer needed.
        mapping_faulted_ = false;
        link_problem = "The plug-in shrank the shared memory buffer to " + std::to_string(size) +
                       " bytes, less than its header; the link waits until the buffer is sized again.";
        last_error = link_problem;
        CrashLogger::Log(LogLevel::Error, "SHM", "Shared memory buffer is %lld bytes (was mapped at %llu); unmapped",
                         static_cast<long long>(size), static_cast<unsigned long long>(before));
        return;
    }
    AdoptView();
    link_problem.clear();
    CrashLogger::Log(LogLevel::Info, "SHM", "Shared memory buffer mapped at %llu bytes (was %llu)",
                     static_cast<unsigned long long>(mapped_size), static_cast<unsigned long long>(before));
}

// On false, `h` may be partly filled and must not be used. The copy is no atomic snapshot either:
// a plug-in can write during it, which is why ReadPost reads the header again after copying.
bool ShmServer::ReadHeader(PlyraMeshHeader& h) const {
    return OnMapping([&] { std::memcpy(&h, header, sizeof(h)); });
}

// Looser than the rule for adopting a header in Open and AdoptView: a legacy header with mesh_id 0
// passes here.
bool ShmServer::IsValidHeader(const PlyraMeshHeader& h) {
    return h.magic == kPlyraHeaderMagic && (h.version == kPlyraProtocolVersion || h.version == kPlyraLegacyProtocolVersion);
}

bool ShmServer::HeaderValid() const {
    PlyraMeshHeader h{};
    return ReadHeader(h) && IsValidHeader(h);
}

// The release order lets a peer that loads this field with acquire also see what was written
// before it.
bool ShmServer::Store32(uint32_t PlyraMeshHeader::*field, uint32_t value) {
    return OnMapping([&] { std::atomic_ref<uint32_t>(header->*field).store(value, std::memory_order_release); });
}

// An atomic read-modify-write keeps bits that a plug-in sets at the same moment; a load followed
// by a store could lose them.
bool ShmServer::Or32(uint32_t PlyraMeshHeader::*field, uint32_t bits) {
    return OnMapping([&] { std::atomic_ref<uint32_t>(header->*field).fetch_or(bits, std::memory_order_acq_rel); });
}

// True says only that the access did not fault, not that the swap took place. When the field holds
// something else it is left as it is.
bool ShmServer::CompareStore32(uint32_t PlyraMeshHeader::*field, uint32_t expected, uint32_t desired) {
    return OnMapping([&] { std::atomic_ref<uint32_t>(header->*field).compare_exchange_strong(expected, desired); });
}

// fetch_add returns the old value, so `add` is added once more: a field of 7 with `add` 1 gives
// `after` 8. On false, `after` is not set.
bool ShmServer::Add32(uint32_t PlyraMeshHeader::*field, uint32_t add, uint32_t& after) {
    return OnMapping([&] { after = std::atomic_ref<uint32_t>(header->*field).fetch_add(add, std::memory_order_acq_rel) + add; });
}

bool ShmServer::Add64(uint64_t PlyraMeshHeader::*field, uint64_t add, uint64_t& after) {
    return OnMapping([&] { after = std::atomic_ref<uint64_t>(header->*field).fetch_add(add, std::memory_order_acq_rel) + add; });
}

void ShmServer::UpdateHeartbeat() {
    FollowObjectSize();
    PlyraMeshHeader h{};
    if (!ReadHeader(h) || !IsValidHeader(h)) return;
    // Counted in this process and stored as a whole, so the count carries on after a header reset.
    // It advances only when there is a valid header to receive it.
    heartbeat_counter += 1;
    Store32(&PlyraMeshHeader::heartbeat, heartbeat_counter);
    if (h.mesh_id != 0 || h.dcc_rev != 0) {
        connected = true;
        host_kind = PlyraHostKindFromFlags(h.flags);
    }
}

void ShmServer::SetAutoSyncEnabled(bool on) {
    // Set even without a valid header: AdoptView later writes this value into the header it
    // resets.
    auto_sync_cached = on;
    if (!HeaderValid()) return;
    Store32(&PlyraMeshHeader::auto_sync, on ? 1u : 0u);
    // Raised after the value is stored, so a peer that sees the flag also finds the choice it
    // stands for.
    Or32(&PlyraMeshHeader::pref_flags, kPlyraPrefAutoSyncInitialised);
}

bool ShmServer::IsAutoSyncEnabled() const {
    PlyraMeshHeader h{};
    if (ReadHeader(h) && IsValidHeader(h)) return h.auto_sync != 0;
    return auto_sync_cached;
}

bool ShmServer::SyncAutoSyncPreference(bool& setting) {
    PlyraMeshHeader h{};
    const bool valid = ReadHeader(h) && IsValidHeader(h);
    const bool v = valid ? h.auto_sync != 0 : auto_sync_cached;
    // True when either the cache or the setting lagged behind. If a plug-in clears auto_sync while
    // both are true, this call returns true and sets both to false; the next call returns false.
    const bool changed = (valid && auto_sync_cached != v) || setting != v;
    auto_sync_cached = v;
    setting = v;
    return changed;
}

// The first side to set the flag decides. While it is clear, the preference goes into the header;
// once it is set, the header's value is returned and the preference ignored. Without a valid
// header the preference reaches only the cache.
bool ShmServer::InitializeAutoSyncPreference(bool preference) {
    PlyraMeshHeader h{};
    if (!ReadHeader(h) || !IsValidHeader(h)) {
        auto_sync_cached = preference;
        return preference;
    }
    if ((h.pref_flags & kPlyraPrefAutoSyncInitialised) == 0) {
        Store32(&PlyraMeshHeader::auto_sync, preference ? 1u : 0u);
        Or32(&PlyraMeshHeader::pref_flags, kPlyraPrefAutoSyncInitialised);
        auto_sync_cached = preference;
        return preference;
    }
    const bool v = h.auto_sync != 0;
    auto_sync_cached = v;
    return v;
}

// 0 stands both for a header that has no revision yet and for one that cannot be read or is not
// valid.
uint64_t ShmServer::GetDccToHostRevision() const {
    PlyraMeshHeader h{};
    return ReadHeader(h) && IsValidHeader(h) ? h.dcc_rev : 0;
}

uint64_t ShmServer::GetHostToDccRevision() const {
    PlyraMeshHeader h{};
    return ReadHeader(h) && IsValidHeader(h) ? h.host_rev : 0;
}

void ShmServer::RecordOutdatedBridgeWarningIfNeeded(uint32_t version) {
    if (version != kPlyraLegacyProtocolVersion || outdated_warning_recorded) return;
    // Stays set after the text has been consumed, so later legacy posts do not bring the notice
    // back.
    outdated_warning_recorded = true;
    pending_warning = std::string("Outdated SHM v4 ") + BridgeHostName(host_kind) +
                      " bridge connected (capped at 64 objects / 8 UV sets). Update the bridge plugin to v5.";
    CrashLogger::Log(LogLevel::Warn, "SHM", "%s", pending_warning.c_str());
}

bool ShmServer::ConsumeOutdatedBridgeWarning(std::string& out) {
    if (pending_warning.empty()) return false;
    out = std::move(pending_warning);
    // A moved-from string has unspecified content; clearing it is what makes the next call return
    // false.
    pending_warning.clear();
    return true;
}

std::string ShmServer::FormatBridgeStatusBarText() const {
    const std::string app = connected ? BridgeHostName(host_kind) : "DCC";
    // Checked before last_sync_status, so manual mode shows even after an earlier successful sync.
    if (!IsAutoSyncEnabled()) return "Bridge: " + app + " [Auto-Sync OFF - Manual Mode]";
    if (!last_sync_status.empty()) return last_sync_status;
    return "Bridge: " + app + " [Auto-Sync ON]";
}

std::string ShmServer::FormatBridgeProblemText() {
    // Whether the plug-in still holds the object: read from the kernel's lock
    // table, at most once a second (the pill asks every frame).
    const double now = SteadyMs();
    // The initial -1e9 makes the first call check at once. After a check at 5000 ms, calls before
    // 6000 ms reuse the stored answer.
    if (now - peer_checked_ms_ >= 1000.0) {
        peer_checked_ms_ = now;
        // `connected` is required so that a plug-in that has not appeared yet is not reported as
        // gone, and only a holder count of exactly 0 counts.
        peer_gone_ = connected && header && mapping.OtherHolders() == 0;
    }
    std::string text;
    auto line = [&](const std::string& s) {
        if (s.empty()) return;
        if (!text.empty()) text += '\n';
        text += s;
    };
    line(link_problem);
    // A mapping problem already explains the silence, so the closed-link sentence is left out
    // beside it.
    if (peer_gone_ && link_problem.empty())
        line(std::string("The ") + BridgeHostName(host_kind) + " plug-in has closed the link; nothing is received or sent until it connects again.");
    line(intake_problem);
    line(writeback_problem);
    return text;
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
