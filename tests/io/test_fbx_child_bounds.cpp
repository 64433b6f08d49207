// The FBX reader's child in its bounds, and the record it sends believed in
// nothing: a real file whose array length was made huge fails at the memory
// limit; stand-ins for the helper that sleep, that exit while something they
// started holds the pipe, or that send records lying about their sizes fail
// within the time limit or at once, with their reason, without the parent
// allocating what the record claims, and with nothing left running.

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/asset_transfer.h"
#include "io/fbx_child_read.h"
#include "io/mesh_io_manager.h"
#include "io_test_util.h"
#include "platform/platform_bounded_child.h"
#include "platform/platform_system.h"
#include "tests/support/process_probes.h"

using namespace vesk_uv::io;
using io_test::TempDir;
using io_test::WriteFile;
using plyra::test::NoChildLeft;
using plyra::test::OpenDescriptors;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

// A stand-in for the helper program: a shell script.
fs::path FakeHelper(const TempDir& dir, const std::string& body) {
    const fs::path p = dir / "fake_fbx_child";
    WriteFile(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

struct Load {
    bool ok = false;
    double seconds = 0;
    MeshAsset asset;
};

Load Read(const fs::path& file, const FbxReaderBounds& bounds) {
    MeshIOManager mgr;
    Load r;
    const auto t0 = std::chrono::steady_clock::now();
    r.ok = mgr.LoadMesh(file, ImportOptions{}, r.asset, bounds);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

uint64_t PeakResident() {
    plyra::platform::ResidentMemory m;
    return plyra::platform::QueryResidentMemory(&m) ? m.peak_bytes : 0;
}

// The magic a record starts with, as the writer writes it.
std::string Magic() {
    std::string record;
    SerializeMeshAsset(false, MeshAsset{}, record);
    return record.substr(0, 8);
}

// The magic, then these bytes.
std::string Record(std::initializer_list<unsigned> b) {
    std::string s = Magic();
    for (unsigned c : b) s.push_back(char(c));
    return s;
}

// The record's magic, a total length, the success byte and the first
// array's count (positions, as floats), with no bytes of the array behind.
std::string HeaderOnly(uint64_t total, uint64_t floats) {
    std::string s = Magic();
    s.append(reinterpret_cast<const char*>(&total), 8);
    s.push_back('\1');
    s.append(reinterpret_cast<const char*>(&floats), 8);
    return s;
}

}  // namespace

// The seventh mesh of the spider's binary FBX with the top byte of its
// corner-index array length changed (0x126 becomes 0x25000126): the
// library sizes the array from that field before reading it.
TEST(FbxChildBounds, AnArrayLengthMadeHugeRunsOutOfTheMemoryLimit) {
    const fs::path spider = "/usr/share/assimp/models/FBX/spider.fbx";
    if (!fs::exists(spider)) GTEST_SKIP() << "assimp-testmodels is not installed";
    if (!plyra::platform::ChildMemoryLimitApplies())
        GTEST_SKIP() << "no memory limit under a sanitizer: the child would take the machine's memory";
    std::string bytes = io_test::Slurp(spider);
    const std::string key = "PolygonVertexIndexi";
    size_t at = std::string::npos;
    for (int k = 0; k < 7; ++k) at = bytes.find(key, at == std::string::npos ? 0 : at + 1);
    ASSERT_NE(at, std::string::npos);
    const size_t top = at + key.size() + 3;
    ASSERT_EQ(bytes[top], '\0');
    bytes[top] = '\x25';
    TempDir dir;
    WriteFile(dir / "spider.fbx", bytes);
    FbxReaderBounds bounds;
    bounds.memory_limit_bytes = uint64_t(1) << 30;
    const Load r = Read(dir / "spider.fbx", bounds);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.asset.error, "The FBX reader ran out of its 1 GB memory limit while reading " +
                                 (dir / "spider.fbx").string());
    EXPECT_LT(r.seconds, 20.0);
    EXPECT_EQ(r.asset.mesh.P, 0u);
    // The file as it was imports under the same limit.
    const Load good = Read(spider, bounds);
    EXPECT_TRUE(good.ok) << good.asset.error;
    EXPECT_GT(good.asset.mesh.P, 1000u);
}

TEST(FbxChildBounds, AChildThatSleepsEndsAtTheTimeLimit) {
    TempDir dir;
    WriteFile(dir / "m.fbx", "not read by the stand-in");
    FbxReaderBounds bounds;
    bounds.helper = FakeHelper(dir, "exec sleep 60");
    bounds.time_limit_s = 1;
    const Load r = Read(dir / "m.fbx", bounds);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.asset.error, "The FBX reader did not finish within 1 s while reading " + (dir / "m.fbx").string());
    EXPECT_GE(r.seconds, 0.9);
    EXPECT_LT(r.seconds, 6.0);
    EXPECT_TRUE(NoChildLeft());
}

// The stand-in exits at once; a process it started keeps the pipe open for
// a minute. The read ends with the child, well inside the time limit, and
// the process it started is ended.
TEST(FbxChildBounds, AChildThatExitsWhileItsDescendantHoldsThePipe) {
    TempDir dir;
    WriteFile(dir / "m.fbx", "not read by the stand-in");
    FbxReaderBounds bounds;
    bounds.helper = FakeHelper(dir, "sleep 60 &\necho $! > '" + (dir / "pid").string() + "'\nexit 0");
    bounds.time_limit_s = 60;
    const Load r = Read(dir / "m.fbx", bounds);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(StartsWith(r.asset.error, "The FBX reader's result was refused (the record ends early)")) << r.asset.error;
    EXPECT_LT(r.seconds, 5.0);
    EXPECT_TRUE(plyra::test::ProcessEnded(static_cast<pid_t>(std::atol(io_test::Slurp(dir / "pid").c_str()))));
    EXPECT_TRUE(NoChildLeft());
}

TEST(FbxChildBounds, TheCancelFlagEndsTheReadAtOnce) {
    TempDir dir;
    WriteFile(dir / "m.fbx", "not read by the stand-in");
    std::atomic<bool> cancel{false};
    FbxReaderBounds bounds;
    bounds.helper = FakeHelper(dir, "exec sleep 60");
    bounds.cancel = &cancel;
    std::thread flag([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.store(true);
    });
    const Load r = Read(dir / "m.fbx", bounds);
    flag.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.asset.error, kFbxReadCancelled);
    EXPECT_LT(r.seconds, 3.0);
    EXPECT_TRUE(NoChildLeft());
}

// Records a broken child could send. Each is refused with its reason before
// its claim is allocated, whether it comes through the pipe or from memory;
// nothing throws, the child is reaped and no descriptor stays open.
TEST(FbxChildRecord, RecordsThatLieAboutTheirSizesAreRefusedWithoutTheMemory) {
    struct Case {
        const char* what;
        std::string record;
        uint64_t tail_bytes;  // written after the record
        uint64_t limit;       // the reader's memory limit, which bounds the record
        const char* reason;
    };
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    const std::vector<Case> cases = {
        {"25 bytes that claim 384 Mi floats",
         Record({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00}),
         0, 4 * kGiB, "its length is more than the reader may take"},
        {"25 bytes that claim more floats than a vector can hold, then 4 MB",
         Record({0xfe, 0xff, 0x50, 0x53, 0x32, 0x00, 0x28, 0xff, 0xff, 0xff, 0x32, 0x32, 0x00, 0x28, 0x32, 0x28, 0x32}),
         4 * kMiB, 4 * kGiB, "its length is more than the reader may take"},
        {"a length within the limit and 384 Mi floats, with no bytes behind them",
         HeaderOnly(2 * kGiB, uint64_t(384) << 20), 0, 4 * kGiB, "the record ends early"},
        {"a count within a vast limit but of more vertices than a mesh may have",
         HeaderOnly(uint64_t(3) << 40, uint64_t(1) << 39), 0, uint64_t(4) << 40, "an array is larger than a mesh may be"},
        {"a count beyond the length", HeaderOnly(2 * kGiB, uint64_t(1) << 32), 0, 4 * kGiB,
         "a count runs past the record's end"},
    };
    const size_t fds_before = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / "record.bin", c.record);
        WriteFile(dir / "m.fbx", "not read by the stand-in");
        std::string script = "cat '" + (dir / "record.bin").string() + "'";
        if (c.tail_bytes != 0) script += "\nhead -c " + std::to_string(c.tail_bytes) + " /dev/zero";
        FbxReaderBounds bounds;
        bounds.helper = FakeHelper(dir, script);
        bounds.memory_limit_bytes = c.limit;
        bounds.time_limit_s = 30;
        ASSERT_TRUE(plyra::platform::ResetPeakResident());
        const uint64_t before = PeakResident();
        const Load r = Read(dir / "m.fbx", bounds);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.asset.error, std::string("The FBX reader's result was refused (") + c.reason + ") while reading " +
                                     (dir / "m.fbx").string());
        EXPECT_LT(r.seconds, 5.0);
        EXPECT_LT(PeakResident(), before + 64 * kMiB) << "the claim was not allocated";
        EXPECT_TRUE(NoChildLeft());

        // From memory, as a whole record and as a stream.
        bool ok = false;
        MeshAsset asset;
        asset.error = "untouched";
        std::string why;
        EXPECT_FALSE(DeserializeMeshAsset(c.record, ok, asset, &why));
        EXPECT_FALSE(why.empty());
        size_t at = 0;
        const ByteReader from_memory = [&](void* data, size_t len) -> int64_t {
            const size_t n = std::min(len, c.record.size() - at);
            std::memcpy(data, c.record.data() + at, n);
            at += n;
            return int64_t(n);
        };
        why.clear();
        EXPECT_FALSE(ReadMeshAsset(from_memory, c.limit, ok, asset, &why));
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(asset.error, "untouched");
        EXPECT_LT(PeakResident(), before + 64 * kMiB);
    }
    EXPECT_EQ(OpenDescriptors(), fds_before);
}
