// The Linux layer: files by descriptor, folder listing and wildcards, clocks,
// the executable's image, virtual memory, the page sizes of fresh blocks and
// spawning with an argument vector.

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_cpu.h"
#include "platform/platform_fatal.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_io.h"
#include "platform/platform_paths.h"
#include "platform/platform_system.h"
#include "platform/platform_vm.h"
#include "tests/diag/test_support.h"

namespace fs = std::filesystem;
namespace pf = plyra::platform;
using plyra_test::TempDir;

TEST(PlatformFiles, CreateWriteReadAndExclusive) {
    TempDir t;
    const std::string p = t / "a.txt";
    int fd = pf::CreateFileForWrite(p.c_str());
    ASSERT_NE(fd, pf::kInvalidFile);
    const std::string big(200000, 'q');  // more than one 64 KiB chunk
    EXPECT_TRUE(pf::WriteAll(fd, big.data(), big.size()));
    pf::CloseFile(fd);
    EXPECT_EQ(plyra_test::ReadFile(p), big);

    bool exists = false;
    EXPECT_EQ(pf::CreateNewFileForWrite(p.c_str(), &exists), pf::kInvalidFile);
    EXPECT_TRUE(exists);
    fd = pf::CreateNewFileForWrite((t / "b.txt").c_str(), &exists);
    EXPECT_NE(fd, pf::kInvalidFile);
    EXPECT_FALSE(exists);
    pf::CloseFile(fd);
    EXPECT_EQ(pf::CreateNewFileForWrite((t / "missing/c.txt").c_str(), &exists), pf::kInvalidFile);
    EXPECT_FALSE(exists);

    fd = pf::OpenFileForRead(p.c_str());
    ASSERT_NE(fd, pf::kInvalidFile);
    EXPECT_EQ(pf::FileSizeOf(fd), 200000);
    ASSERT_TRUE(pf::SeekTo(fd, 199990));
    char buf[32];
    EXPECT_EQ(pf::ReadSome(fd, buf, sizeof(buf)), 10);
    EXPECT_EQ(pf::ReadSome(fd, buf, sizeof(buf)), 0);
    pf::CloseFile(fd);
    EXPECT_EQ(pf::OpenFileForRead(t.path().c_str()), pf::kInvalidFile) << "a folder is not a file";
    EXPECT_EQ(pf::CreateFileForWrite(""), pf::kInvalidFile);
    EXPECT_FALSE(pf::WriteAll(pf::kInvalidFile, "x", 1));
}

TEST(PlatformFiles, UpdateInPlaceRefusesLinks) {
    TempDir t;
    const std::string p = t / "a.bin";
    plyra_test::WriteFile(p, "0123456789");
    int fd = pf::OpenExistingFileForUpdate(p.c_str());
    ASSERT_NE(fd, pf::kInvalidFile);
    ASSERT_TRUE(pf::SeekTo(fd, 0));
    EXPECT_TRUE(pf::WriteAll(fd, "ab", 2));
    EXPECT_TRUE(pf::TruncateFile(fd, 6));
    pf::CloseFile(fd);
    EXPECT_EQ(plyra_test::ReadFile(p), "ab2345");
    // A link in the file's place, a missing file and a folder are refused.
    const std::string link = t / "link.bin";
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    EXPECT_EQ(pf::OpenExistingFileForUpdate(link.c_str()), pf::kInvalidFile);
    EXPECT_EQ(pf::OpenExistingFileForUpdate((t / "missing").c_str()), pf::kInvalidFile);
    EXPECT_EQ(pf::OpenExistingFileForUpdate(t.path().c_str()), pf::kInvalidFile);
    EXPECT_FALSE(pf::TruncateFile(pf::kInvalidFile, 0));
    EXPECT_EQ(plyra_test::ReadFile(p), "ab2345");
}

TEST(PlatformFiles, ListingPatternsAndDelete) {
    TempDir t;
    plyra_test::WriteFile(t / "crash_1.txt", "12345");
    plyra_test::WriteFile(t / "CRASH_2.TXT", "1");
    plyra_test::WriteFile(t / "other.log", "");
    fs::create_directory(t / "crash_dir.txt");
    plyra_test::SetAgeSeconds(t / "crash_1.txt", 3600);
    std::vector<pf::DirEntryInfo> all;
    ASSERT_TRUE(pf::ListDirectory(t.path(), [&](const pf::DirEntryInfo& e) {
        all.push_back(e);
        return true;
    }));
    ASSERT_EQ(all.size(), 4u);
    for (const auto& e : all) {
        if (e.name == "crash_1.txt") {
            EXPECT_EQ(e.size, 5u);
            EXPECT_FALSE(e.is_directory);
            const int64_t age_s = (pf::RealtimeNs() - e.mtime_ns) / 1000000000;
            EXPECT_NEAR(static_cast<double>(age_s), 3600.0, 5.0);
        }
        if (e.name == "crash_dir.txt") {
            EXPECT_TRUE(e.is_directory);
        }
    }
    int seen = 0;
    pf::ListDirectory(t.path(), [&](const pf::DirEntryInfo&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2) << "the callback stops the listing";
    EXPECT_FALSE(pf::ListDirectory(t / "missing", [](const pf::DirEntryInfo&) { return true; }));

    EXPECT_TRUE(pf::MatchesPattern("crash_*.txt", "CRASH_2.TXT", true));
    EXPECT_FALSE(pf::MatchesPattern("crash_*.txt", "CRASH_2.TXT", false));
    EXPECT_TRUE(pf::MatchesPattern("plyra_session_*.log", "plyra_session_20261214_083015.log", true));
    EXPECT_FALSE(pf::MatchesPattern("crash_*.txt", "crash_1.dmp", true));
    EXPECT_TRUE(pf::DeleteFile(t / "other.log"));
    EXPECT_FALSE(pf::DeleteFile(t / "other.log"));
}

TEST(PlatformSystem, ClocksAndTexts) {
    const uint64_t a = pf::MonotonicMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(pf::MonotonicMs() - a, 20u);
    EXPECT_EQ(pf::CurrentThreadId(), static_cast<uint32_t>(getpid())) << "the main thread's id is the process id";
    uint32_t other = 0;
    std::thread([&] { other = pf::CurrentThreadId(); }).join();
    EXPECT_NE(other, pf::CurrentThreadId());
    EXPECT_GE(pf::LogicalProcessorCount(), 1u);
    char os[128];
    pf::FormatOsVersion(os, sizeof(os));
    EXPECT_EQ(std::string(os).rfind("Linux (Kernel ", 0), 0u) << os;

    // The signal-safe local time agrees with the C library's.
    pf::CacheLocalTimeOffset();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const pf::LocalTime x = pf::LocalTimeNow();
        const pf::LocalTime y = pf::LocalTimeNowSignalSafe();
        if (x.second != y.second) continue;  // crossed a second boundary
        EXPECT_EQ(x.year, y.year);
        EXPECT_EQ(x.month, y.month);
        EXPECT_EQ(x.day, y.day);
        EXPECT_EQ(x.hour, y.hour);
        EXPECT_EQ(x.minute, y.minute);
        break;
    }
    pf::MemoryStatus m;
    ASSERT_TRUE(pf::QueryMemoryStatus(&m));
    EXPECT_GT(m.total_bytes, 0u);
    EXPECT_LE(m.available_bytes, m.total_bytes);
    EXPECT_LE(m.load_percent, 100u);
}

// A function of this executable itself: the platform's own functions live in
// a shared library where the build links its libraries shared.
[[gnu::noinline]] static int FunctionOfThisExecutable() { return 7; }

TEST(PlatformSystem, ExecutableImage) {
    char path[4096];
    const size_t n = pf::ReadExecutablePath(path, sizeof(path));
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(path), plyra_test::SelfExePath());
    char tiny[8];
    EXPECT_EQ(pf::ReadExecutablePath(tiny, sizeof(tiny)), sizeof(tiny)) << "a cut path is reported as such";

    // The load base is what the module lookup reports for this executable,
    // and base + (address - base) maps back to the file's addresses.
    pf::ModuleLookup m;
    ASSERT_TRUE(pf::LookupAddress(reinterpret_cast<void*>(&FunctionOfThisExecutable), &m));
    EXPECT_EQ(m.module_base, pf::ExecutableLoadBase());
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&FunctionOfThisExecutable), &info), 0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(info.dli_fbase), pf::ExecutableLoadBase());
    // A position-independent executable records 0; the file and the memory
    // headers agree.
    EXPECT_EQ(pf::ExecutableImageBase(path), pf::ExecutableImageBase(nullptr));
    EXPECT_EQ(pf::ExecutableImageBase("/nonexistent"), pf::ExecutableImageBase(nullptr));
}

TEST(PlatformVm, ReserveCommitDecommitRelease) {
    const size_t size = 1u << 24;
    auto* p = static_cast<unsigned char*>(pf::VmReserve(size));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(pf::VmCommit(p, 65536 * 2));
    std::memset(p, 0xCD, 65536 * 2);
    ASSERT_TRUE(pf::VmDecommit(p + 65536, 65536));
    ASSERT_TRUE(pf::VmCommit(p + 65536, 65536));
    EXPECT_EQ(p[0], 0xCD);
    EXPECT_EQ(p[65536], 0) << "decommitted pages read back as zero";
    EXPECT_TRUE(pf::VmRelease(p, size));
    EXPECT_EQ(pf::VmReserve(0), nullptr);
}

namespace {

// Kilobytes of large pages the process's mappings hold inside [begin, end)
// (whole mappings that overlap it), from /proc/self/smaps.
uint64_t LargePageKilobytesIn(uintptr_t begin, uintptr_t end) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    uint64_t kb = 0;
    while (std::getline(smaps, line)) {
        unsigned long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2 && line.find(':') > line.find(' ')) {
            inside = a < end && b > begin;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            std::istringstream in(line.substr(14));
            uint64_t n = 0;
            in >> n;
            kb += n;
        }
    }
    return kb;
}

bool LargePagesOnRequest() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(f, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

}  // namespace

TEST(PlatformLargeBuffer, BlocksTheTeamTouchesFirstTakeSmallPages) {
    // Two blocks asked for large pages; the team writes the second first.
    // Whether the kernel has a free large page at the moment of a fault
    // depends on the machine's whole memory: a busy machine may hand out
    // none, and then the block written alone shows nothing to compare with.
    // A few fresh tries, then the comparison is left to a quieter run.
    constexpr size_t kHuge = size_t(2) << 20, kBytes = size_t(16) << 20;
    const size_t mapped = 2 * kBytes + 2 * kHuge;
    const bool onRequest = LargePagesOnRequest();
    bool compared = !onRequest;
    for (int attempt = 0; attempt < 5; ++attempt) {
        void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(raw, MAP_FAILED);
        const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kHuge - 1) & ~(kHuge - 1);
        auto* serial = reinterpret_cast<unsigned char*>(at);
        auto* team = serial + kBytes + kHuge;
        pf::AdviseLargePages(serial, kBytes);
        pf::AdviseLargePages(team, kBytes);
        for (size_t i = 0; i < kBytes; i += 4096) serial[i] = 1;
        pf::TouchPagesWithTeam(team, kBytes);
        for (size_t i = 0; i < kBytes; i += 4096) team[i] = 1;
        EXPECT_EQ(LargePageKilobytesIn(at + kBytes + kHuge, at + 2 * kBytes + kHuge), 0u);
        // The hint holds where nothing asked otherwise: the test can see large pages.
        const bool sawLarge = onRequest && LargePageKilobytesIn(at, at + kBytes) > 0;
        munmap(raw, mapped);
        if (sawLarge || !onRequest) {
            compared = true;
            break;
        }
    }
    if (!compared) GTEST_SKIP() << "the kernel gave no large page to a block written alone in five tries";
}

// A view's table fitted to each mesh: a block more than twice the new count
// (and large) is let go, one within twice is kept, small ones are left to
// the allocator; the plain reservation keeps whatever it has.
TEST(PlatformLargeBuffer, FittedTablesLetGoOfABlockMoreThanTwiceTheirSize) {
    struct Case {
        size_t had, count;
        bool kept;
    };
    constexpr size_t kM = size_t(1) << 20;  // four-byte elements: 4 MiB
    const Case cases[] = {
        {4 * kM, 100, false},          // a large mesh's table, then a small mesh's
        {4 * kM, 2 * kM + 1, true},    // more than half still needed
        {4 * kM, 2 * kM - 1, false},   // less than half
        {kM / 2, 10, true},            // 2 MiB: below the size worth a block of its own
        {4 * kM, 4 * kM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.had << " -> " << c.count);
        std::vector<uint32_t> fitted(c.had, 7u), plain(c.had, 7u), assigned(c.had, 7u);
        pf::ReserveFreshLargeFitted(fitted, c.count);
        pf::ReserveFreshLarge(plain, c.count);
        pf::AssignLargeFitted(assigned, c.count, 3u);
        EXPECT_GE(fitted.capacity(), c.count);
        EXPECT_EQ(fitted.capacity() >= c.had, c.kept);
        EXPECT_GE(plain.capacity(), c.had);
        EXPECT_EQ(assigned.capacity() >= c.had, c.kept);
        ASSERT_EQ(assigned.size(), c.count);
        EXPECT_EQ(assigned.front(), 3u);
        EXPECT_EQ(assigned.back(), 3u);
    }
}

namespace {

// Pages of [p, p + bytes) the process holds no memory for: not written
// since the kernel gave them.
[[maybe_unused]] size_t AbsentPages(const void* p, size_t bytes) {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t b = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes + kPage - 1) & ~(kPage - 1);
    std::vector<unsigned char> resident((e - b) / kPage);
    if (mincore(reinterpret_cast<void*>(b), e - b, resident.data()) != 0) return resident.size();
    size_t absent = 0;
    for (unsigned char r : resident) absent += (r & 1) == 0 ? 1 : 0;
    return absent;
}

}  // namespace

// A caller can have the team write the pages of blocks below the default
// size: a block at or above the caller's threshold comes back with every
// page written, and the assignment fills it.
TEST(PlatformLargeBuffer, ATeamTouchThresholdOfItsOwnWritesTheSmallerBlocksPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer builds write no pages with the team";
#else
    constexpr size_t kM = size_t(1) << 20;
    static_assert(3 * kM < pf::kTeamTouchMinBytes, "the blocks lie below the default threshold");
    struct Case {
        size_t bytes, threshold;
        pf::FirstTouch touch;
        bool written;  // every page written right after the reservation
    };
    const Case cases[] = {
        {3 * kM, kM, pf::FirstTouch::Team, true},
        {2 * kM, 2 * kM, pf::FirstTouch::Team, true},  // the threshold itself
        {3 * kM, pf::kTeamTouchMinBytes, pf::FirstTouch::Team, false},
        {3 * kM, kM, pf::FirstTouch::OnUse, false},
        {kM / 2, kM, pf::FirstTouch::Team, false},
    };
    // Kept alive to the end, so that no case is given a block an earlier one wrote.
    std::vector<std::vector<uint32_t>> blocks;
    blocks.reserve(std::size(cases) * 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, threshold " << c.threshold);
        const size_t count = c.bytes / sizeof(uint32_t);
        std::vector<uint32_t>& reserved = blocks.emplace_back();
        pf::ReserveFreshLarge(reserved, count, c.touch, c.threshold);
        ASSERT_GE(reserved.capacity(), count);
        if (c.written) {
            EXPECT_EQ(AbsentPages(reserved.data(), c.bytes), 0u);
        }
        std::vector<uint32_t>& assigned = blocks.emplace_back();
        pf::AssignLarge(assigned, count, 5u, c.touch, c.threshold);
        ASSERT_EQ(assigned.size(), count);
        EXPECT_EQ(assigned.front(), 5u);
        EXPECT_EQ(assigned.back(), 5u);
    }
#endif
}

TEST(PlatformLargeBuffer, KeptWarmHeapServesAThreadsBlocksFromWrittenPagesDrawAfterDraw) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep no per-thread arenas";
#else
    // More than the first heap of a thread's arena (64 MiB), taken twice in
    // blocks of the software rasteriser's size and given back each time, as
    // two draws do.
    constexpr size_t kKept = size_t(96) << 20, kBlock = (size_t(64) << 10) + 16;
    constexpr size_t kBlocks = kKept / 16 * 15 / kBlock;
    size_t absent[2] = {0, 0};
    bool kept = false;
    std::thread([&] {
        pf::KeptWarmHeap heap;
        kept = heap.Keep(kKept) && heap.Bytes() >= kKept;
        std::vector<void*> blocks(kBlocks, nullptr);
        for (size_t& a : absent) {
            for (void*& b : blocks) b = std::malloc(kBlock);
            for (void* b : blocks) a += b == nullptr ? 1 : AbsentPages(b, kBlock);
            for (void* b : blocks) std::free(b);
        }
    }).join();
    EXPECT_TRUE(kept);
    EXPECT_EQ(absent[0], 0u) << "blocks on pages nobody wrote";
    EXPECT_EQ(absent[1], 0u) << "the heap past the first went with the blocks given back";
#endif
}

PLYRA_CHILD_SCENARIO(echo_args) {
    // Writes its arguments, one per line, to the file named first.
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) text += args[i] + "\n";
    plyra_test::WriteFile(args.at(0) + ".tmp", text);
    std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str());
    return 0;
}

TEST(PlatformSpawn, ArgumentsReachTheProgramUnchanged) {
    TempDir t;
    const std::string out = t / "args.txt";
    const std::vector<std::string> tricky = {"a b", "$(touch " + (t / "pwned") + ")", "; rm -rf /", "'\"", "*"};
    std::vector<std::string> argv = {plyra_test::SelfExePath(), "--plyra-child", "echo_args", out};
    argv.insert(argv.end(), tricky.begin(), tricky.end());
    ASSERT_TRUE(pf::SpawnDetached(argv));
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string want;
    for (const auto& a : tricky) want += a + "\n";
    EXPECT_EQ(plyra_test::ReadFile(out), want);
    EXPECT_FALSE(fs::exists(t / "pwned"));
    EXPECT_FALSE(pf::SpawnDetached({"plyra-no-such-program-here"}));
    EXPECT_FALSE(pf::SpawnDetached({}));
}

TEST(PlatformPaths, RoamingConfigFolder) {
    TempDir t;
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    std::string dir;
    setenv("XDG_CONFIG_HOME", (t / "x/y").c_str(), 1);
    ASSERT_TRUE(pf::GetRoamingConfigDir(&dir));
    EXPECT_EQ(dir, t / "x/y");
    EXPECT_TRUE(fs::is_directory(dir)) << "created when missing";
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", (t / "h").c_str(), 1);
    ASSERT_TRUE(pf::GetRoamingConfigDir(&dir));
    EXPECT_EQ(dir, t / "h/.config");
    setenv("HOME", "relative", 1);
    EXPECT_FALSE(pf::GetRoamingConfigDir(&dir));
    EXPECT_TRUE(dir.empty());
    if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    if (old_home) {
        setenv("HOME", saved_home.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

TEST(PlatformFatal, RegistersAndBackTrace) {
    pf::CpuRegisters r;
    pf::CaptureCurrentRegisters(&r);
    EXPECT_NE(r.rsp, 0u);
    EXPECT_NE(r.rip, 0u);
    void* frames[16];
    pf::PreloadBackTrace();
    EXPECT_GE(pf::CaptureBackTrace(frames, 16), 2);
    EXPECT_TRUE(pf::EnsureAlternateSignalStack());
    EXPECT_TRUE(pf::EnsureAlternateSignalStack()) << "a second call keeps the stack";
}
