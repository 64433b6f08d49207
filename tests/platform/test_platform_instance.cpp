// The single-instance lock and its socket: hand-off words, stale sockets
// after a killed holder, peers of another user, the runtime folder rule.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform_instance.h"
#include "tests/diag/test_support.h"

namespace pf = plyra::platform;
using plyra_test::TempDir;

namespace {

// Polls every 5 ms until at least `want` words have come or `ms` has passed. The result may be
// shorter after a timeout, and longer when one poll brings several words, so callers check what
// they got.
std::vector<std::string> PollFor(pf::SingleInstance& inst, size_t want, int ms = 2000) {
    std::vector<std::string> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (all.size() < want && std::chrono::steady_clock::now() < deadline) {
        for (auto& w : inst.PollMessages()) all.push_back(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

}  // namespace

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstReleases) {
    TempDir t;
    pf::SingleInstance first, second;
    bool usable = false;
    ASSERT_TRUE(first.TryAcquire(t.path(), &usable));
    EXPECT_TRUE(usable);
    EXPECT_TRUE(first.Held());
    EXPECT_GE(first.ListenFd(), 0);
    // Both objects live in one process, so the refusal holds between two instances here too, not
    // just between processes. `usable` separates the two reasons for false: lock taken, or folder
    // unfit.
    EXPECT_FALSE(second.TryAcquire(t.path(), &usable));
    EXPECT_TRUE(usable) << "a held lock is not an unusable folder";
    first.Release();
    EXPECT_FALSE(std::filesystem::exists(t / pf::kInstanceSocketName)) << "the socket name goes with the holder";
    EXPECT_TRUE(second.TryAcquire(t.path(), &usable));
}

TEST(SingleInstance, HandOffWordsArriveInOrderAndOthersAreDropped) {
    TempDir t;
    pf::SingleInstance inst;
    ASSERT_TRUE(inst.TryAcquire(t.path()));
    EXPECT_TRUE(pf::SendInstanceMessage(t.path(), "activate"));
    EXPECT_TRUE(pf::SendInstanceMessage(t.path(), "goz"));
    // Only the fixed words may be sent at all.
    EXPECT_FALSE(pf::SendInstanceMessage(t.path(), "/etc/passwd"));
    // Neither word is polled for until both sends have returned, so the first poll may bring both
    // at once. Their order is checked below.
    const auto words = PollFor(inst, 2);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], "activate");
    EXPECT_EQ(words[1], "goz");
    // PollFor stops at two words, so this last poll catches a third that came late, such as the
    // refused path.
    EXPECT_TRUE(inst.PollMessages().empty());
}

namespace {

// A same-user peer that connects and says nothing (closed by the destructor).
struct SilentPeer {
    // -1 marks a peer that did not connect; the destructor then closes nothing.
    int fd = -1;
    explicit SilentPeer(const std::string& folder) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = folder + "/" + pf::kInstanceSocketName;
        // The +1 copies the terminating zero too. The whole path has to fit `sun_path`, 108 bytes
        // on Linux, so the temporary folder's name must be short.
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // A Unix stream connect succeeds once the connection is queued at the listener, so no poll
        // has to run for the constructor to finish.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~SilentPeer() {
        if (fd >= 0) close(fd);
    }
};

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(SingleInstance, SilentPeersNeverHoldUpThePoll) {
    TempDir t;
    pf::SingleInstance inst;
    ASSERT_TRUE(inst.TryAcquire(t.path()));
    // Held by pointer, so that a growing vector moves pointers and not peers: a copied peer would
    // close the same descriptor twice.
    std::vector<std::unique_ptr<SilentPeer>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<SilentPeer>(t.path()));
        ASSERT_GE(silent.back()->fd, 0);
    }
    double slowest = 0.0;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(inst.PollMessages().empty());
        // The slowest single poll counts, not the sum: one poll that waits is one stalled frame,
        // even if the other four return at once.
        slowest = std::max(slowest, MsSince(t0));
    }
    EXPECT_LT(slowest, 50.0) << "the UI thread waited on silent peers";
    // A peer that talks afterwards still gets through, and the silent ones
    // are let go once their time is up.
    EXPECT_TRUE(pf::SendInstanceMessage(t.path(), "activate"));
    EXPECT_EQ(PollFor(inst, 1), std::vector<std::string>{"activate"});
}

// Fills the listener's queue with connections nobody accepts, then checks that a send with a 300
// ms limit gives up by itself.
TEST(SingleInstance, SendToAFullBacklogEndsAtItsDeadline) {
    TempDir t;
    pf::SingleInstance inst;
    ASSERT_TRUE(inst.TryAcquire(t.path()));
    // Never polled: the queue of waiting connections fills up.
    std::vector<int> queued;
    // 64 is just an upper limit. The sockets do not block, so the first connect that finds the
    // queue full fails at once and ends the loop, whatever the queue's length.
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = t.path() + "/" + pf::kInstanceSocketName;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // Stored before the connect, so the descriptor whose connect fails is closed as well.
        queued.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    }
    struct CloseAll {
        std::vector<int>& fds;
        ~CloseAll() {
            for (int fd : fds) close(fd);
        }
    } closer{queued};
    // The send runs on its own thread so that a hang shows as a failed test. The future is
    // declared after `closer` and `inst`, so it is destroyed first, and its destructor waits for
    // the send while both still exist.
    auto sent = std::async(std::launch::async, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = pf::SendInstanceMessage(t.path(), "goz", 300);
        return std::make_pair(ok, MsSince(t0));
    });
    if (sent.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        inst.Release();  // frees the blocked connect so the test can end
        sent.wait();
        FAIL() << "the send outlived its deadline";
    }
    const auto [ok, ms] = sent.get();
    EXPECT_FALSE(ok);
    // Well above the 300 ms asked for, to allow for a loaded machine, yet far below the 5 s wait
    // above.
    EXPECT_LT(ms, 1500.0);
}

TEST(SingleInstance, SendWithoutAnInstanceFailsAfterItsTimeout) {
    TempDir t;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(pf::SendInstanceMessage(t.path(), "activate", 100));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(pf::SendInstanceMessage("", "activate", 10));
}

TEST(SingleInstance, PeersOfAnotherUserAreRefused) {
    TempDir t;
    pf::SingleInstance inst;
    ASSERT_TRUE(inst.TryAcquire(t.path()));
    // The test cannot connect as another user, so it shifts the expected id by one instead; its
    // own id then counts as the foreign one.
    inst.SetExpectedPeerUid(pf::CurrentUserId() + 1);
    // The sender still sees success: the refusal happens on the receiving side and is not reported
    // back.
    EXPECT_TRUE(pf::SendInstanceMessage(t.path(), "goz"));
    // No word is expected, so this polls for the full 300 ms, which also gives the instance its
    // chance to meet and count the peer.
    const auto words = PollFor(inst, 1, 300);
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(inst.RefusedPeers(), 1u);
}

// A child process takes the lock and is killed, so no destructor or Release runs and its socket
// file stays behind. The pipe tells the parent when the lock is held.
TEST(SingleInstance, AStartAfterAKilledHolderTakesOver) {
    TempDir t;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        pf::SingleInstance holder;
        const char ok = holder.TryAcquire(t.path()) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // The child must never return into the test runner, nor release the lock; it sleeps until
        // the kill.
        for (;;) pause();
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    pf::SingleInstance me;
    EXPECT_FALSE(me.TryAcquire(t.path()));
    kill(pid, SIGKILL);
    int status = 0;
    // `kill` only sends the signal. Once waitpid returns, the child has ended and the kernel has
    // closed what it held open; a TryAcquire before that could still be refused.
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);
    // The stale socket file is still there; the new holder replaces it.
    EXPECT_TRUE(std::filesystem::exists(t / pf::kInstanceSocketName));
    ASSERT_TRUE(me.TryAcquire(t.path()));
    EXPECT_TRUE(pf::SendInstanceMessage(t.path(), "activate"));
    EXPECT_EQ(PollFor(me, 1), std::vector<std::string>{"activate"});
}

TEST(SingleInstance, RuntimeFolderMustBeOwnAndPrivate) {
    TempDir t;
    const char* old_xdg = std::getenv("XDG_RUNTIME_DIR");
    // Copied because later setenv calls may invalidate the pointer from getenv. The old pointer
    // itself then serves only to tell set from unset.
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved_tmp = old_tmp ? old_tmp : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", t.path().c_str(), 1);
    const std::string folder = pf::InstanceRuntimeFolder();
    EXPECT_EQ(folder, t.path() + "/plyra-" + std::to_string(getuid()));
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner has full access,
    // others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder others may enter is not used.
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(pf::InstanceRuntimeFolder(), "");
    chmod(folder.c_str(), 0700);
    // Nor a link to a folder.
    std::filesystem::remove(folder);
    std::filesystem::create_directory(t / "elsewhere");
    // The target is private and the user's own, so the link is the only ground left for refusing
    // it.
    chmod((t / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(t / "elsewhere", folder);
    EXPECT_EQ(pf::InstanceRuntimeFolder(), "");
    // An existing XDG_RUNTIME_DIR is taken as it is.
    setenv("XDG_RUNTIME_DIR", (t / "elsewhere").c_str(), 1);
    EXPECT_EQ(pf::InstanceRuntimeFolder(), t / "elsewhere");
    // A variable that was unset is unset again rather than left empty, so later tests in this
    // process see the environment they would have had.
    if (old_xdg) setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    if (old_tmp) setenv("TMPDIR", saved_tmp.c_str(), 1); else unsetenv("TMPDIR");
}
