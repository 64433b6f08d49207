// Single instance over flock and a Unix stream socket.
#include "platform/platform_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace plyra::platform {

namespace {

// lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it points at a
// proper folder. No group or other bit may be set: mode 0700 passes, 0750 does not.
bool IsSafeOwnFolder(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool FillSockAddr(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // sun_path is a fixed array of 108 bytes on Linux and must also hold the closing null: a path
    // of 107 characters fits, one of 108 is refused instead of being cut to a different name.
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Checked at both ends: SendInstanceMessage refuses other words, and ReadPeer drops them silently.
bool IsKnownWord(const std::string& w) { return w == "goz" || w == "activate"; }

}  // namespace

uint32_t CurrentUserId() { return static_cast<uint32_t>(getuid()); }

std::string InstanceRuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is passed over, since it would name a different folder for each working
    // directory.
    if (xdg != nullptr && xdg[0] == '/') {
        struct stat st{};
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    std::string folder = base + "/plyra-" + std::to_string(getuid());
    // EEXIST is the normal case from the second start on. mkdir leaves an existing folder's owner
    // and mode as they were, hence the check that follows.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // A folder another user made (or a link to one) could catch our messages.
    if (!IsSafeOwnFolder(folder)) return {};
    return folder;
}

SingleInstance::~SingleInstance() { Release(); }

// `usable` turns true once the lock file opens, so false with `usable` true means the lock was not
// obtained. Failures after the lock still return true: the process is the instance, but ListenFd
// stays -1 and PollMessages returns nothing.
bool SingleInstance::TryAcquire(const std::string& folder, bool* usable) {
    if (usable) *usable = false;
    // flock belongs to the open file description, so a lock this object still held would make the
    // new attempt below fail against itself.
    Release();
    if (folder.empty()) return false;
    const std::string lock_path = folder + "/" + kInstanceLockName;
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (usable) *usable = true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    lock_fd_ = fd;

    // The lock holder owns the socket name: a file left by a crashed
    // instance is replaced.
    socket_path_ = folder + "/" + kInstanceSocketName;
    sockaddr_un addr{};
    if (!FillSockAddr(socket_path_, &addr)) return true;
    // bind fails when the name exists. Removing it is right only under the lock, which rules out a
    // live instance listening there.
    unlink(socket_path_.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return true;
    // bind creates the socket file with the mode the umask leaves, here nothing for group and
    // others. The umask is process-wide, so it is put back at once.
    const mode_t old_mask = umask(077);
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old_mask);
    if (!bound || listen(s, 8) != 0) {
        close(s);
        return true;
    }
    listen_fd_ = s;
    return true;
}

namespace {

// A peer writes its word and closes; one that keeps silent this long is
// dropped, and no more than this many wait at once.
constexpr int64_t kPeerWaitMs = 200;
// When full, PollMessages drops the oldest peer to make room for the newest.
constexpr size_t kMaxPendingPeers = 16;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A peer that sends "goz\n" and closes gives 4 bytes, then 0, and the trimmed word passes. Without
// the close, recv reports EAGAIN: accepted at 1000 ms, the peer is kept at 1150 and finished at
// 1200, and what it sent by then still counts if it is a known word.
bool SingleInstance::ReadPeer(PendingPeer& p, int64_t now_ms, std::vector<std::string>& words) {
    bool done = false;
    while (p.got < sizeof p.buf) {
        const ssize_t n = recv(p.fd, p.buf + p.got, sizeof p.buf - p.got, 0);
        if (n > 0) {
            p.got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            done = now_ms - p.accepted_ms >= kPeerWaitMs;
            break;
        }
        done = true;  // closed, or failed
        break;
    }
    // A full buffer ends the loop by its condition with `done` still false, so that peer is
    // finished here.
    if (p.got == sizeof p.buf) done = true;
    if (!done) return false;
    std::string w(p.buf, p.got);
    while (!w.empty() && (w.back() == '\n' || w.back() == '\0')) w.pop_back();
    if (IsKnownWord(w)) words.push_back(w);
    return true;
}

std::vector<std::string> SingleInstance::PollMessages() {
    std::vector<std::string> words;
    if (listen_fd_ < 0) return words;
    const uint32_t expected = expected_uid_ == UINT32_MAX ? CurrentUserId() : expected_uid_;
    const int64_t now = NowMs();
    // Earlier peers first, so that words keep their order.
    for (size_t i = 0; i < pending_.size();) {
        if (ReadPeer(pending_[i], now, words)) {
            close(pending_[i].fd);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // The bound keeps one call short however many peers connect; the rest wait in the backlog for
    // the next call.
    for (int i = 0; i < 16; ++i) {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode; without
        // the flag, recv in ReadPeer could stall the caller.
        int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != expected) {
            ++refused_peers_;
            close(c);
            continue;
        }
        PendingPeer p;
        p.fd = c;
        p.accepted_ms = now;
        if (ReadPeer(p, now, words)) {
            close(c);
            continue;
        }
        if (pending_.size() >= kMaxPendingPeers) {
            close(pending_.front().fd);
            pending_.erase(pending_.begin());
        }
        pending_.push_back(p);
    }
    return words;
}

// The name is removed while the lock is still held. After unlocking, a new instance could already
// have bound its own socket there, and this unlink would delete it. The lock file itself stays.
// Calling this again does nothing.
void SingleInstance::Release() {
    for (PendingPeer& p : pending_) close(p.fd);
    pending_.clear();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        if (!socket_path_.empty()) unlink(socket_path_.c_str());
    }
    socket_path_.clear();
    if (lock_fd_ >= 0) {
        flock(lock_fd_, LOCK_UN);
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

// The deadline is checked after an attempt, so even a timeout of 0 tries once.
bool SendInstanceMessage(const std::string& folder, const std::string& word, int timeout_ms) {
    if (folder.empty() || !IsKnownWord(word)) return false;
    sockaddr_un addr{};
    if (!FillSockAddr(folder + "/" + kInstanceSocketName, &addr)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Non-blocking: a full backlog makes connect fail at once (EAGAIN)
        // rather than wait past the deadline.
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) return false;
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // MSG_NOSIGNAL turns a vanished reader into a failed send instead of a SIGPIPE. True
            // means the kernel took the whole word, not that the instance has read it; the close
            // then marks its end.
            const bool ok = send(s, word.data(), word.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(word.size());
            close(s);
            return ok;
        }
        close(s);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

bool WaitReadable(int fd, int timeout_ms) {
    // Sleeping the full time keeps a watcher's loop from spinning while there is no socket.
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace plyra::platform
