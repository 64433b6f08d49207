// Named shared memory and semaphores between processes of one user: the
// exclusive 0600 create, the owner and mode checks, the liveness lock, the
// late-sized object, the counting semaphore drained as an event, and the bus
// error of a shrunk object turned into a failed copy.

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_fatal.h"
#include "platform/platform_fault_guard.h"
#include "platform/platform_shm.h"
#include "tests/diag/test_support.h"

namespace pf = plyra::platform;

namespace {

std::string UniqueName(const char* what) {
    return pf::PerUserIpcName(what, ".t" + std::to_string(getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

struct NameCleanup {
    std::string name;
    bool sem = false;
    ~NameCleanup() { sem ? pf::UnlinkSemaphore(name) : pf::UnlinkSharedMemory(name); }
};

}  // namespace

TEST(PlatformShm, NamesCarryTheUserAndSuffix) {
    const std::string n = pf::PerUserIpcName("PlyraMeshBuffer", ".x");
    EXPECT_EQ(n, "/PlyraMeshBuffer." + std::to_string(geteuid()) + ".x");
}

TEST(PlatformShm, ExclusiveCreateIsPrivateSparseAndReopened) {
    const std::string name = UniqueName("ShmA");
    NameCleanup clean{name};
    pf::SharedMemoryObject a;
    std::string err;
    ASSERT_TRUE(a.Open(name, 1ull << 31, 1ull << 31, 128, &err)) << err;
    EXPECT_TRUE(a.created());
    EXPECT_EQ(a.mapped_size(), 1ull << 31);
    struct stat st{};
    ASSERT_EQ(fstat(a.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the 2 GiB object must stay sparse";
    a.base()[1000] = 42;

    pf::SharedMemoryObject b;
    ASSERT_TRUE(b.Open(name, 1ull << 31, 1ull << 20, 128, &err)) << err;
    EXPECT_FALSE(b.created());
    EXPECT_EQ(b.mapped_size(), 1ull << 20) << "the size is capped";
    EXPECT_EQ(b.base()[1000], 42);
}

TEST(PlatformShm, LooseModeAndForeignOwnerAreRefused) {
    const std::string name = UniqueName("ShmB");
    NameCleanup clean{name};
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    pf::SharedMemoryObject s;
    std::string err;
    EXPECT_FALSE(s.Open(name, 4096, 4096, 128, &err));
    EXPECT_NE(err.find("grants access to other users"), std::string::npos) << err;
    ASSERT_EQ(fchmod(fd, 0600), 0);
    if (fchown(fd, geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot give the object to another user here (not privileged): the owner check is untested";
    }
    err.clear();
    EXPECT_FALSE(s.Open(name, 4096, 4096, 128, &err));
    EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
    close(fd);
}

TEST(PlatformShm, LivenessLockTellsWhetherAPeerIsAlive) {
    const std::string name = UniqueName("ShmC");
    NameCleanup clean{name};
    std::string err;
    pf::SharedMemoryObject a;
    ASSERT_TRUE(a.Open(name, 4096, 4096, 128, &err)) << err;
    EXPECT_TRUE(a.IsSoleUser());
    EXPECT_EQ(a.OtherHolders(), 0);
    {
        pf::SharedMemoryObject b;
        ASSERT_TRUE(b.Open(name, 4096, 4096, 128, &err)) << err;
        EXPECT_EQ(a.OtherHolders(), 1) << "the other side's lock, read without touching ours";
        EXPECT_EQ(b.OtherHolders(), 1);
        EXPECT_FALSE(a.IsSoleUser());
        EXPECT_FALSE(b.IsSoleUser()) << "a refused check must keep the side's own lock";
        EXPECT_FALSE(a.IsSoleUser());
        EXPECT_FALSE(b.Close(true)) << "a peer is alive: the name stays";
    }
    EXPECT_EQ(a.OtherHolders(), 0);
    EXPECT_TRUE(a.IsSoleUser());
    EXPECT_TRUE(a.Close(true));
    EXPECT_LT(shm_open(name.c_str(), O_RDWR, 0), 0) << "the last user removes the name";
}

namespace {

// Other programs' locks coming and going on files of their own, as on any
// busy machine: each thread takes and drops a lock on its own file every few
// microseconds, while more files stay locked throughout.
struct ForeignLockChurn {
    std::vector<int> fds;
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    ForeignLockChurn(const std::string& stem, int churning, int steady) {
        for (int i = 0; i < churning + steady; ++i) {
            const std::string name = stem + "." + std::to_string(i);
            const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            shm_unlink(name.c_str());
            if (fd < 0) continue;
            fds.push_back(fd);
            if (i >= churning) flock(fd, LOCK_SH);
        }
        for (int i = 0; i < churning && i < static_cast<int>(fds.size()); ++i) {
            threads.emplace_back([this, fd = fds[static_cast<size_t>(i)]] {
                while (!stop.load(std::memory_order_relaxed)) {
                    flock(fd, LOCK_SH);
                    usleep(20);
                    flock(fd, LOCK_UN);
                    usleep(20);
                }
            });
        }
    }
    ~ForeignLockChurn() {
        stop = true;
        for (auto& t : threads) t.join();
        for (int fd : fds) close(fd);
    }
};

// Bytes of the kernel's lock table as it reads now.
size_t LockTableBytes() {
    const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) total += static_cast<size_t>(n);
    close(fd);
    return total;
}

}  // namespace

// The count is read from the kernel's lock table, which other programs'
// locks change at any moment. A table that one read of the kernel's gives
// whole must give the exact count every time, wherever its reads would
// split it: few locks, and a few more.
TEST(PlatformShm, HolderCountStaysExactWhileOtherLocksComeAndGo) {
    if (LockTableBytes() > 2048)
        GTEST_SKIP() << "the machine's lock table is already longer than the count is exact for";
    const std::string name = UniqueName("ShmE");
    NameCleanup clean{name};
    std::string err;
    pf::SharedMemoryObject a, b;
    ASSERT_TRUE(a.Open(name, 4096, 4096, 128, &err)) << err;
    ASSERT_TRUE(b.Open(name, 4096, 4096, 128, &err)) << err;
    for (const int steady : {0, 6}) {
        ForeignLockChurn churn(UniqueName("ShmChurn"), 3, steady);
        ASSERT_EQ(churn.fds.size(), static_cast<size_t>(3 + steady));
        int wrong = 0, first_wrong = 0;
        for (int i = 0; i < 2000; ++i) {
            const int n = a.OtherHolders();
            if (n != 1 && wrong++ == 0) first_wrong = n;
        }
        EXPECT_EQ(wrong, 0) << steady << " steady locks: a count of " << first_wrong;
    }
}

TEST(PlatformShm, ObjectSizedLateIsMappedOnRetry) {
    const std::string name = UniqueName("ShmD");
    NameCleanup clean{name};
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);
    pf::SharedMemoryObject s;
    std::string err;
    ASSERT_TRUE(s.Open(name, 1 << 20, 1 << 20, 128, &err));
    EXPECT_EQ(s.base(), nullptr);
    EXPECT_FALSE(s.Remap(&err));
    ASSERT_EQ(ftruncate(fd, 8192), 0);
    EXPECT_TRUE(s.Remap(&err)) << err;
    EXPECT_EQ(s.mapped_size(), 8192u);
    EXPECT_TRUE(s.Reserve(0, 8192));
    close(fd);
}

TEST(PlatformShm, SemaphoreCountsDrainAndRefuseLooseModes) {
    const std::string name = UniqueName("Sem");
    NameCleanup clean{name, true};
    std::string err;
    pf::NamedSemaphore a, b;
    ASSERT_TRUE(a.Open(name, &err)) << err;
    ASSERT_TRUE(b.Open(name, &err)) << err;
    EXPECT_TRUE(a.created());
    EXPECT_FALSE(b.created()) << "opened, not created";
    EXPECT_FALSE(b.Wait(10));
    a.Post();
    a.Post();
    a.Post();
    EXPECT_EQ(b.Drain(), 3);
    EXPECT_EQ(b.Drain(), 0);
    a.Post();
    EXPECT_TRUE(b.Wait(1000));
    a.Close();
    b.Close();
    ASSERT_EQ(chmod(("/dev/shm/sem." + name.substr(1)).c_str(), 0666), 0);
    err.clear();
    EXPECT_FALSE(a.Open(name, &err));
    EXPECT_NE(err.find("grants access to other users"), std::string::npos) << err;
}

namespace {

// Maps two pages, then shrinks the object under the mapping: the second
// page is no longer backed.
struct ShrunkMapping {
    std::string name;
    int fd = -1;
    uint8_t* base = nullptr;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    explicit ShrunkMapping(std::string n) : name(std::move(n)) {
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // The child dies by the bus error: the name must not outlive it.
        shm_unlink(name.c_str());
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(2 * page)) != 0) return;
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return;
        base = static_cast<uint8_t*>(p);
        std::memset(base, 7, 2 * page);
        if (ftruncate(fd, static_cast<off_t>(page)) != 0) base = nullptr;
    }
    ~ShrunkMapping() {
        if (base) munmap(base, 2 * page);
        if (fd >= 0) close(fd);
        shm_unlink(name.c_str());
    }
};

int GuardedCopiesSurvive() {
    ShrunkMapping m(pf::PerUserIpcName("ShmGuard", ".c" + std::to_string(getpid())));
    if (!m.base) return 10;
    std::string dst(2 * m.page, '\0');
    if (!pf::GuardedCopy(dst.data(), m.base, m.page, m.base, 2 * m.page)) return 11;
    if (dst[0] != 7) return 12;
    const uint64_t before = pf::GuardedBusErrorCount();
    if (pf::GuardedCopy(dst.data(), m.base, 2 * m.page, m.base, 2 * m.page)) return 13;
    if (pf::GuardedFill(m.base, 0, 2 * m.page, m.base, 2 * m.page)) return 14;
    if (pf::GuardedBusErrorCount() != before + 2) return 15;
    // The guard is gone after the call: the same access unguarded still ends
    // the process by the bus error.
    volatile uint8_t v = m.base[m.page + 1];
    (void)v;
    return 16;
}

}  // namespace

PLYRA_CHILD_SCENARIO(bus_guard_plain) { return GuardedCopiesSurvive(); }

PLYRA_CHILD_SCENARIO(bus_guard_with_crash_handler) {
    // The crash handler owns the signal: the guard must still win inside
    // its range, and the handler must still report everything else.
    pf::EnsureAlternateSignalStack();
    pf::InstallFatalSignalHandlers([](const pf::FatalSignalInfo& info) {
        const char msg[] = "crash handler ran\n";
        if (info.kind == pf::FatalKind::BusError) (void)!write(2, msg, sizeof(msg) - 1);
    });
    return GuardedCopiesSurvive();
}

TEST(PlatformFaultGuard, BusErrorInGuardedCopyIsAFailedCopy) {
    for (const char* scenario : {"bus_guard_plain", "bus_guard_with_crash_handler"}) {
        const plyra_test::ChildResult r = plyra_test::RunChild(scenario);
        // The child must get past both guarded copies (exit codes 10-16 say
        // where it stopped) and then die by the unguarded access. Without a
        // crash handler of ours, the address sanitizer's own handler reports
        // that access and exits instead.
        const bool sanitizer_report = r.exited && r.exit_code == 1 && r.err.find("AddressSanitizer: BUS") != std::string::npos;
        EXPECT_TRUE((r.signaled && r.signal == SIGBUS) || sanitizer_report)
            << scenario << " exit " << r.exit_code << " " << r.err;
    }
    const plyra_test::ChildResult r = plyra_test::RunChild("bus_guard_with_crash_handler");
    EXPECT_NE(r.err.find("crash handler ran"), std::string::npos) << r.err;
}
