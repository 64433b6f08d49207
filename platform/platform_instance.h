#pragma once
// The single-instance rule: one interactive process per user holds an
// advisory lock on "plyra-instance.lock" and listens on the Unix socket
// "plyra-instance.sock", both in the user's runtime folder. A later start
// that cannot take the lock sends one short word ("goz" or "activate") over
// the socket and ends. The lock dies with its process, so a start after a
// crash takes over and replaces the stale socket. Only peers of the same
// user are listened to, and nothing but the fixed words passes.

#include <cstdint>
#include <string>
#include <vector>

namespace plyra::platform {

inline constexpr const char* kInstanceLockName = "plyra-instance.lock";
inline constexpr const char* kInstanceSocketName = "plyra-instance.sock";

// $XDG_RUNTIME_DIR when it is an existing folder; otherwise "plyra-<uid>"
// in the temporary folder, created with mode 0700 and accepted only when it
// is a real folder owned by this user that nobody else may enter. Empty when
// neither is usable.
std::string InstanceRuntimeFolder();

uint32_t CurrentUserId();

class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock in `folder`. True: this process is the instance; the
    // socket is (re)created and listens. False: another live process holds
    // the lock (or the folder is unusable: then `usable` is false).
    bool TryAcquire(const std::string& folder, bool* usable = nullptr);

    // Messages from same-user peers that arrived since the last call, never
    // blocking. Connections of any other user are closed unread;
    // SetExpectedPeerUid changes whom to expect (tests).
    std::vector<std::string> PollMessages();
    void SetExpectedPeerUid(uint32_t uid) { expected_uid_ = uid; }
    uint32_t RefusedPeers() const { return refused_peers_; }

    // The listening socket's descriptor (for a watcher's poll), -1 when none.
    int ListenFd() const { return listen_fd_; }
    bool Held() const { return lock_fd_ >= 0; }

    // Closes the socket and removes its name, then releases the lock.
    void Release();

private:
    // An accepted peer whose word has not fully arrived: read on later calls
    // instead of waiting for it.
    struct PendingPeer {
        int fd = -1;
        char buf[16] = {};
        size_t got = 0;
        int64_t accepted_ms = 0;
    };
    // Reads what `p` has sent so far; true when the peer is done with (its
    // word complete, closed, failed or out of time) and may be closed.
    static bool ReadPeer(PendingPeer& p, int64_t now_ms, std::vector<std::string>& words);

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::vector<PendingPeer> pending_;
    std::string socket_path_;
    uint32_t expected_uid_ = UINT32_MAX;  // UINT32_MAX: this process's user
    uint32_t refused_peers_ = 0;
};

// Sends one word to the instance listening in `folder`, retrying for up to
// `timeout_ms` while the instance is still starting. True when delivered.
bool SendInstanceMessage(const std::string& folder, const std::string& word, int timeout_ms = 2000);

// Waits up to `timeout_ms` for `fd` to become readable (a watcher's wait);
// true when it is.
bool WaitReadable(int fd, int timeout_ms);

}  // namespace plyra::platform
