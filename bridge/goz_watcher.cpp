// The object-list watcher: a post is reported once the list and every
// file it names have been seen unchanged twice, at least 150 ms apart, so a
// post still being written is never imported half done. The hand-off to a
// running instance goes over the shell's instance socket.
#include <chrono>

#include "bridge/goz_bridge.h"
#include "platform/platform_file_info.h"
#include "platform/platform_instance.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

constexpr int64_t kPollIdleNs = 250'000'000;
constexpr int64_t kPollArmedNs = 100'000'000;
constexpr int64_t kConfirmAfterNs = 149'999'999;
constexpr uint64_t kMinSubToolBytes = 40;

bool Stamp(const fs::path& p, plyra::platform::FileStamp& st) {
    return plyra::platform::QueryFileStamp(p.string(), &st) && st.is_regular;
}

int64_t SystemNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int64_t GoZBridge::Now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool GoZBridge::CaptureWatcherSnapshot(WatcherSnapshot& snapshot) {
    snapshot = WatcherSnapshot();
    snapshot.object_list_path = QueryStatus().object_list_path;
    plyra::platform::FileStamp st;
    if (snapshot.object_list_path.empty() || !Stamp(snapshot.object_list_path, st)) return false;
    snapshot.object_list_size = st.size;
    snapshot.object_list_write_time = st.mtime_ns;
    if (st.size == 0) return false;
    std::vector<fs::path> paths;
    if (!ReadObjectList(snapshot.object_list_path, paths, nullptr) || paths.empty()) return false;
    for (fs::path& p : paths) {
        plyra::platform::FileStamp f;
        if (!Stamp(p, f) || f.size < kMinSubToolBytes) return false;
        snapshot.files.push_back({std::move(p), f.mtime_ns, f.size});
    }
    return true;
}

void GoZBridge::SyncWatcherBaseline() {
    WatcherSnapshot s;
    baseline_ = CaptureWatcherSnapshot(s) ? std::move(s) : WatcherSnapshot();
    has_baseline_ = true;
    pending_armed_ = false;
}

bool GoZBridge::PollAutoImport() {
    const int64_t now = Now();
    const int64_t interval = pending_armed_ ? kPollArmedNs : kPollIdleNs;
    if (last_poll_ != 0 && now - last_poll_ < interval) return false;
    last_poll_ = now;
    WatcherSnapshot current;
    if (!CaptureWatcherSnapshot(current)) {
        pending_armed_ = false;
        return false;
    }
    if (!has_baseline_) {
        baseline_ = std::move(current);
        has_baseline_ = true;
        pending_armed_ = false;
        return false;
    }
    if (current == baseline_) {
        pending_armed_ = false;
        return false;
    }
    if (pending_armed_ && current == pending_) {
        if (now - pending_since_ > kConfirmAfterNs) {
            baseline_ = pending_;
            pending_armed_ = false;
            return true;
        }
        return false;
    }
    pending_ = std::move(current);
    pending_since_ = now;
    pending_armed_ = true;
    return false;
}

bool GoZBridge::HasRecentObjectListUpdate(double max_age_seconds) {
    return HasRecentObjectListUpdate(max_age_seconds, SystemNowNs());
}

bool GoZBridge::HasRecentObjectListUpdate(double max_age_seconds, int64_t now_ns) {
    const GoZStatus status = QueryStatus();
    plyra::platform::FileStamp st;
    if (status.object_list_path.empty() || !Stamp(status.object_list_path, st)) return false;
    const double age = double(now_ns - st.mtime_ns) / 1e9;
    if (age < -2.0 || age > max_age_seconds) return false;
    WatcherSnapshot scratch;
    return CaptureWatcherSnapshot(scratch);
}

bool GoZBridge::SignalExistingInstanceForGoZ() {
    const std::string folder = plyra::platform::InstanceRuntimeFolder();
    return !folder.empty() && plyra::platform::SendInstanceMessage(folder, "goz", 0);
}

}  // namespace vesk_uv::io
