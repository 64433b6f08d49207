// The OpenGL compute context, shader cache, buffers and primitives on the
// headless surfaceless display. Small sizes only: the software rasteriser
// is slow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/gl_buffers.h"
#include "core/compute/gl_compute_context.h"
#include "core/compute/gl_primitives.h"
#include "core/compute/gl_shader_cache.h"
#include "core/compute/opengl_compute_backend.h"
#include "diag/crash_logger.h"
#include "platform/platform_gl.h"
#include "tests/diag/test_support.h"

using namespace vesk_uv::compute;
using namespace vesk_uv::compute::gl;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

GLComputeContext& Ctx() { return GLComputeContext::Instance(); }

// Runs `scenario` in a copy of this program placed in a fresh folder, so that
// it may get its own "shaders/" folder beside it.
plyra_test::ChildResult RunCopied(const std::string& scenario, const std::function<void(const std::string&)>& prep,
                                  plyra_test::EnvChanges env = {}) {
    // Static, so every folder lives until this program exits and no copy is removed while a child
    // may still use it. The pointers keep each object in place when the vector grows.
    static std::vector<std::unique_ptr<plyra_test::TempDir>> keep;
    keep.push_back(std::make_unique<plyra_test::TempDir>());
    const std::string dir = keep.back()->path();
    // On Linux this link leads to the running executable. The child runs the copy, so the folder
    // that counts as beside the program is `dir`, not the build folder.
    fs::copy_file("/proc/self/exe", dir + "/t");
    fs::permissions(dir + "/t", fs::perms::owner_all);
    fs::create_directories(dir + "/cfg");
    // Runs before the child starts, so the files it writes are there from the child's first
    // lookup. An empty function skips the step.
    if (prep) prep(dir);
    env.push_back({"XDG_CONFIG_HOME", dir + "/cfg"});
    return plyra_test::RunChild(scenario, {}, env, dir + "/t");
}

void WriteText(const std::string& path, const std::string& text) {
    // An output stream does not create missing folders; without this step the open would fail and
    // the write would be lost without an error. The temporary stream closes at the end of its
    // statement, so the file is complete on return.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(GlComputeContext, HeadlessCoreContextWithFp64) {
    GLComputeContext& c = Ctx();
    ASSERT_TRUE(c.initialized) << c.lastError;
    EXPECT_TRUE(c.lastError.empty());
    // Folds the version into one number, 4.5 into 45 and 4.6 into 46, so that one comparison
    // covers both parts.
    EXPECT_GE(c.majorVersion * 10 + c.minorVersion, 45);
    EXPECT_TRUE(c.hasFp64);
    EXPECT_GE(c.maxComputeSharedMemory, 32768);
    EXPECT_GT(c.maxComputeWorkGroupCount[0], 0);
    EXPECT_FALSE(c.renderer.empty());
    EXPECT_NE(GLComputeContext::GetInternalNativeContextIfInitialized(), nullptr);
    // Initialisation leaves nothing current on the creating thread.
    EXPECT_FALSE(GLComputeContext::IsAnyContextCurrent());
    // No Win32 interop on this platform; the slots stay.
    EXPECT_FALSE(c.hasMemoryObjectInterop);
    EXPECT_FALSE(c.hasSemaphoreInterop);

    OpenGLComputeBackend backend;
    EXPECT_TRUE(backend.IsAvailable());
    EXPECT_NE(backend.CreateSession(), nullptr);
    EXPECT_EQ(std::string(backend.GetName()), "OpenGL 4.5 Compute (" + c.renderer + ")");
    // Both sides are char pointers, so this compares addresses and not characters. The backend has
    // to keep the text in one place; building a new string on each call would fail here.
    EXPECT_EQ(backend.GetName(), backend.GetName());  // the same text every time
    uint8_t luid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A marker value: a refused selection must leave the caller's index as it was, which is
    // checked further down.
    int32_t index = 42;
    EXPECT_EQ(backend.GetDeviceLuid(luid, nullptr), c.hasDeviceLuid);
    // A null identifier is refused whether or not the driver reports one, so this check stands
    // outside the condition below.
    EXPECT_FALSE(backend.SelectDeviceByLuid(nullptr, &index));
    if (!c.hasDeviceLuid) {
        EXPECT_FALSE(backend.SelectDeviceByLuid(luid, &index));
        EXPECT_EQ(index, 42);
    }
}

TEST(GlComputeContext, NestedScopesOnAWorkerMakeCurrentOnce) {
    ASSERT_TRUE(Ctx().initialized);
    // The current OpenGL context is a property of the thread, so a new thread starts with none
    // whatever the test thread has done. A failed ASSERT in here returns from the lambda only, and
    // the join still takes place.
    std::thread worker([] {
        EXPECT_FALSE(GLComputeContext::IsAnyContextCurrent());
        {
            GLComputeContext::ScopedCurrent outer(Ctx());
            ASSERT_TRUE(outer.ok());
            EXPECT_FALSE(outer.foreign());
            EXPECT_TRUE(Ctx().IsInternalContextCurrent());
            {
                // The same thread enters a second time while the outer scope is open, so this must
                // neither block on the context lock nor switch contexts.
                GLComputeContext::ScopedCurrent inner(Ctx());
                EXPECT_TRUE(inner.ok());
                EXPECT_FALSE(inner.foreign());
            }
            // The inner scope did not release what the outer one made current.
            EXPECT_TRUE(Ctx().IsInternalContextCurrent());
        }
        EXPECT_FALSE(GLComputeContext::IsAnyContextCurrent());
    });
    worker.join();
}

TEST(GlComputeContext, ForeignContextStaysCurrent) {
    ASSERT_TRUE(Ctx().initialized);
    std::thread worker([] {
        // A second context, made by the worker itself, plays the part of a host application that
        // already has its own OpenGL state on this thread.
        plyra::platform::GlContextRecord mine;
        char err[128] = {};
        ASSERT_TRUE(plyra::platform::CreateCoreGlContext(plyra::platform::HeadlessGlDisplay(), nullptr, &mine, err))
            << err;
        ASSERT_TRUE(plyra::platform::MakeGlContextCurrent(mine));
        {
            GLComputeContext::ScopedCurrent scope(Ctx());
            EXPECT_TRUE(scope.ok());
            EXPECT_TRUE(scope.foreign());
            // The scope holds the context lock like any other: another thread
            // cannot enter the compute context meanwhile.
            bool entered = true;
            // The attempt has to come from another thread: one made by the thread that holds the
            // lock would prove nothing. A successful attempt unlocks again on the same thread, so
            // a failed check does not leave the context locked for later tests.
            std::thread other([&] { entered = Ctx().mutex.try_lock(); if (entered) Ctx().mutex.unlock(); });
            other.join();
            EXPECT_FALSE(entered);
        }
        // Leaving the scope must not have released or replaced the context the worker had made
        // current before it.
        EXPECT_EQ(plyra::platform::CurrentGlContextHandle(), mine.context);
        plyra::platform::DestroyGlContext(&mine);
    });
    worker.join();
}

PLYRA_CHILD_SCENARIO(gl_backend_log) {
    // The logger starts before the backend, because the parent test looks for the backend's
    // start-up line in the session log printed at the end.
    vesk_uv::diag::CrashLogger::Initialize(true);
    auto backend = CreateOpenGLComputeBackend();
    std::printf("available=%d name=%s session=%d native=%d\n", backend->IsAvailable(), backend->GetName(),
                backend->CreateSession() != nullptr,
                GLComputeContext::GetInternalNativeContextIfInitialized() != nullptr);
    std::printf("log=%s\n", plyra_test::ReadFile(vesk_uv::diag::CrashLogger::GetSessionLogPathUtf8()).c_str());
    return 0;
}

// A caller's context is current when the compute context starts: on a
// driver capped below 4.5 the start fails and the caller's context is
// current again afterwards.
PLYRA_CHILD_SCENARIO(gl_failed_start) {
    vesk_uv::diag::CrashLogger::Initialize(true);
    plyra::platform::GlContextRecord mine;
    char err[128] = {};
    // Version 3.3 lies below the 4.3 cap that the parent test sets, so the caller's context can be
    // created where the compute context's 4.5 cannot.
    if (!plyra::platform::CreateGlContext(plyra::platform::HeadlessGlDisplay(), 3, 3, nullptr, 0, 0, &mine, err)) {
        std::printf("no caller context: %s\n", err);
        return 1;
    }
    plyra::platform::MakeGlContextCurrent(mine);
    auto backend = CreateOpenGLComputeBackend();
    std::printf("available=%d name=%s session=%d native=%d callerBack=%d\n", backend->IsAvailable(),
                backend->GetName(), backend->CreateSession() != nullptr,
                GLComputeContext::GetInternalNativeContextIfInitialized() != nullptr,
                plyra::platform::CurrentGlContextHandle() == mine.context);
    std::string pre;
    std::printf("precompile=%d text=%s\n", PrecompileAllOpenGLComputeShaders(&pre), pre.c_str());
    std::printf("log=%s\n", plyra_test::ReadFile(vesk_uv::diag::CrashLogger::GetSessionLogPathUtf8()).c_str());
    plyra::platform::RestoreGlContext({}, mine.display);
    plyra::platform::DestroyGlContext(&mine);
    return 0;
}

TEST(GlComputeBackend, ReadyLine) {
    // A child process is needed because the compute context is a single shared instance: in this
    // process an earlier test may have started it already, and its start-up line would not be
    // written again.
    const auto r = RunCopied("gl_backend_log", nullptr);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "available=1 name=OpenGL 4.5 Compute (")) << r.out;
    EXPECT_TRUE(Contains(r.out, "[GLCOMP] OpenGL Compute ready: '")) << r.out;
    EXPECT_TRUE(Contains(r.out, ", GL 4.5, fp64=1)") || Contains(r.out, ", GL 4.6, fp64=1)")) << r.out;
}

TEST(GlComputeBackend, FailedStartRestoresCallerContext) {
    // Mesa reads this variable when it creates a context and then reports 4.3 at most. It is set
    // for the child only, so the compute context of this process keeps its real version.
    const auto r = RunCopied("gl_failed_start", nullptr, {{"MESA_GL_VERSION_OVERRIDE", "4.3"}});
    ASSERT_TRUE(r.exited) << r.err;
    // Without a context there is no renderer text to put in brackets, so the backend gives a fixed
    // name.
    EXPECT_TRUE(Contains(r.out, "available=0 name=OpenGL 4.5+ Compute session=0 native=0 callerBack=1")) << r.out;
    EXPECT_TRUE(Contains(r.out, "precompile=0 text=")) << r.out;
    EXPECT_TRUE(Contains(r.out, "[GLCOMP] OpenGL Compute unavailable: ")) << r.out;
}

TEST(GlShaderCache, EveryEmbeddedShaderBuilds) {
    // The exact count is pinned, so adding or removing a shader has to be matched here.
    ASSERT_EQ(kEmbeddedShaderCount, 41u);
    // Strictly ascending names mean a sorted table and also rule out duplicates, since two equal
    // names would fail the comparison.
    for (size_t i = 1; i < kEmbeddedShaderCount; ++i)
        EXPECT_LT(std::string(kEmbeddedShaders[i - 1].name), std::string(kEmbeddedShaders[i].name));
    // Exactly 17 characters are taken, the length of the expected line. It has to be the very
    // start of the source, since GLSL allows only white space and comments before it.
    for (size_t i = 0; i < kEmbeddedShaderCount; ++i)
        EXPECT_EQ(std::string(kEmbeddedShaders[i].source, 17), "#version 450 core") << kEmbeddedShaders[i].name;
    std::string err;
    EXPECT_TRUE(PrecompileAllOpenGLComputeShaders(&err)) << err;
    // The precompile call above is made with no scope open here, while a direct cache request
    // compiles on the calling thread and needs the context current.
    GLComputeContext::ScopedCurrent scope(Ctx());
    ASSERT_TRUE(scope.ok());
    err.clear();
    EXPECT_EQ(GlShaderCache::Instance().GetProgram(Ctx().procs, "no_such_shader.comp", &err), 0u);
    EXPECT_EQ(err, "Missing embedded shader: no_such_shader.comp");
}

PLYRA_CHILD_SCENARIO(gl_overrides) {
    GLComputeContext::ScopedCurrent scope(Ctx());
    if (!scope.ok()) return 1;
    GlShaderCache& cache = GlShaderCache::Instance();
    std::string err;
    // This name is not in the embedded table, so a non-zero program can only have come from the
    // file beside the executable.
    const uint32_t extra = cache.GetProgram(Ctx().procs, "extra_only_on_disk.comp", &err);
    std::printf("extra=%d\n", extra != 0);
    err.clear();
    const uint32_t broken = cache.GetProgram(Ctx().procs, "scan_add.comp", &err);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    std::printf("broken=%u err_starts=%d\n", broken, err.rfind("scan_add.comp: ", 0) == 0);
    err.clear();
    std::printf("broken_again=%u\n", cache.GetProgram(Ctx().procs, "scan_add.comp", &err));
    // The error text is optional: with a null pointer the program is still returned.
    std::printf("empty_uses_builtin=%d\n", cache.GetProgram(Ctx().procs, "reduce_sum_f64.comp", nullptr) != 0);
    return 0;
}

TEST(GlShaderCache, FilesBesideTheProgramOverride) {
    const auto r = RunCopied("gl_overrides", [](const std::string& dir) {
        WriteText(dir + "/shaders/extra_only_on_disk.comp",
                  "#version 450 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n");
        // The version line is valid and the body is not, so the failure comes from the compiler.
        // The embedded shader of this name would build; a result of 0 shows that a broken file is
        // reported and not quietly replaced by the built-in source.
        WriteText(dir + "/shaders/scan_add.comp", "#version 450 core\nthis is not glsl\n");
        // An empty file, unlike a broken one, does not count as an override, and the embedded
        // source is used.
        WriteText(dir + "/shaders/reduce_sum_f64.comp", "");
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "extra=1")) << r.out;
    EXPECT_TRUE(Contains(r.out, "broken=0 err_starts=1")) << r.out;
    EXPECT_TRUE(Contains(r.out, "broken_again=0"));
    EXPECT_TRUE(Contains(r.out, "empty_uses_builtin=1"));
    // One block per failed compile: the file is read and compiled again.
    const std::string block = "[GL-SHADER] Compile error in scan_add.comp:\n";
    const size_t first = r.err.find(block);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(block, first + 1), std::string::npos);
}

TEST(GlBuffers, GrowthRuleAndStagingRing) {
    GLComputeContext::ScopedCurrent scope(Ctx());
    ASSERT_TRUE(scope.ok());
    const GlProcs& p = Ctx().procs;
    GlBuffer b;
    // A request for 0 bytes still gives a usable buffer: size 4, capacity 256. The next request,
    // 200, fits and keeps the same buffer object; 300 does not fit, and the capacity becomes 512.
    ASSERT_TRUE(b.Resize(p, 0));
    EXPECT_EQ(b.size, 4u);
    EXPECT_EQ(b.capacity, 256u);
    const uint32_t first = b.id;
    ASSERT_TRUE(b.Resize(p, 200));
    EXPECT_EQ(b.id, first);
    EXPECT_EQ(b.size, 200u);
    ASSERT_TRUE(b.Resize(p, 300));
    EXPECT_EQ(b.capacity, 512u);

    GlBuffer empty;
    // An upload of nothing accepts a null source and still creates the buffer object, but it
    // records size 0, where a resize to 0 records 4.
    ASSERT_TRUE(empty.Upload(p, nullptr, 0));
    EXPECT_NE(empty.id, 0u);
    EXPECT_EQ(empty.size, 0u);
    // The sevens show whether a refused download touched the destination: 16 bytes are asked of a
    // buffer holding none.
    uint32_t out[4] = {7, 7, 7, 7};
    EXPECT_FALSE(empty.Download(p, out, 16));
    EXPECT_EQ(out[0], 7u);

    GlPersistentBuffer ring;
    GlBuffer dst;
    std::vector<uint8_t> bytes(100);
    // Each upload of 100 bytes takes a slot of 256, so 4096 uploads use 4096 * 256 = 1,048,576
    // bytes. That fills the ring to its last byte without wrapping or growing.
    for (int i = 0; i < 4096; ++i) {
        bytes[0] = uint8_t(i);
        ASSERT_TRUE(ring.UploadTo(p, dst, bytes.data(), bytes.size()));
    }
    EXPECT_EQ(ring.capacity, 1u << 20);
    EXPECT_EQ(ring.cursor, 1u << 20);
    // The last upload of the loop wrote uint8_t(4095) = 255 here, so reading back 99 proves that
    // the upload after the wrap reached the destination.
    bytes[0] = 99;
    ASSERT_TRUE(ring.UploadTo(p, dst, bytes.data(), bytes.size()));
    EXPECT_EQ(ring.cursor, 256u);  // waited on a fence and started again at 0
    std::vector<uint8_t> back(100);
    ASSERT_TRUE(ring.DownloadFrom(p, dst, back.data(), back.size()));
    EXPECT_EQ(back[0], 99);
    EXPECT_EQ(ring.cursor, 0u);
    // These calls need the context, which is still current because the scope was declared first
    // and ends last.
    b.Release(p);
    empty.Release(p);
    dst.Release(p);
    ring.Release(p);
}

// Keeps the compute context current, and its lock held, for the whole of each test, so the test
// bodies can call OpenGL directly.
class GlPrimitives : public ::testing::Test {
protected:
    void SetUp() override {
        // On the heap because the scope has to open here and close in TearDown, which a local
        // variable could not do.
        scope = std::make_unique<GLComputeContext::ScopedCurrent>(Ctx());
        // A fatal failure in SetUp makes the framework skip the test body, though TearDown still
        // runs.
        ASSERT_TRUE(scope->ok());
    }
    void TearDown() override {
        // The buffers and the scratch space go first and the scope last; once the scope is gone
        // the context may no longer be current for the release calls.
        for (GlBuffer* b : {&a, &b2, &c, &d}) b->Release(Ctx().procs);
        scratch.Release(Ctx().procs);
        scope.reset();
    }
    const GlProcs& P() { return Ctx().procs; }
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    std::vector<uint32_t> Read(const GlBuffer& b, size_t n) {
        std::vector<uint32_t> v(n);
        EXPECT_TRUE(b.Download(P(), v.data(), n * 4));
        return v;
    }
    std::unique_ptr<GLComputeContext::ScopedCurrent> scope;
    GpuBuildScratch scratch;
    GlBuffer a, b2, c, d;
};

// Sizes on both sides of the 256 and 512 boundaries, where off-by-one errors show. The last is 512
// * 512 + 1: it makes 513 blocks of 512, one more than a single block of block sums can hold, so
// the scan needs its second level.
const uint32_t kSizes[] = {1, 255, 256, 257, 512, 513, 262145};

TEST_F(GlPrimitives, RadixSortIsStable) {
    std::mt19937 rng(7);
    for (uint32_t n : kSizes) {
        SCOPED_TRACE(n);
        // Finds the smallest even number of bits, from 2 up, with 2^bits above n: 255 gives 8, 256
        // gives 10 and 262145 gives 20. The 64-bit one keeps the shift from overflowing for large
        // n.
        uint32_t bits = 2;
        while (bits < 32 && (1ull << bits) <= n) bits += 2;
        // Few distinct keys, so that ties are common and stability shows.
        std::uniform_int_distribution<uint32_t> key(0, std::min<uint32_t>(n, 37));
        std::vector<uint32_t> hi(n), lo(n), val(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Keeps the keys within the width given to the sort. The shift is capped at 31, since
            // shifting a 32-bit one by 32 is undefined.
            hi[i] = key(rng) % (1u << std::min(bits, 31u));
            lo[i] = key(rng) % (1u << std::min(bits, 31u));
            // The payload is the element's original position, so after the sort it tells where
            // each entry came from and in what order ties were left.
            val[i] = i;
        }
        ASSERT_TRUE(a.Upload(P(), hi.data(), n * 4));
        ASSERT_TRUE(b2.Upload(P(), lo.data(), n * 4));
        ASSERT_TRUE(c.Upload(P(), val.data(), n * 4));
        ASSERT_TRUE(GpuRadixSort(P(), GlShaderCache::Instance(), scratch, a, b2, &c, n, bits, bits));
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        // Sorts positions and not keys, by the high word first and then the low one. order[i] is
        // then the source of output entry i, directly comparable with the payload.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            return std::tie(hi[x], lo[x]) < std::tie(hi[y], lo[y]);
        });
        const auto gh = Read(a, n), gl = Read(b2, n), gv = Read(c, n);
        bool same = true;
        // Stops at the first mismatch and reports one failure, not one for each of up to 262,145
        // elements.
        for (uint32_t i = 0; i < n && same; ++i)
            same = gv[i] == order[i] && gh[i] == hi[order[i]] && gl[i] == lo[order[i]];
        EXPECT_TRUE(same);
    }
}

TEST_F(GlPrimitives, ExclusiveScanMatchesStd) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> count(0, 9);
    for (uint32_t n : kSizes) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> in(n), want(n);
        for (uint32_t& x : in) x = count(rng);
        // Each output is the sum of the inputs before it: 3, 1, 4 becomes 0, 3, 4. With counts of
        // at most 9 the largest total is 2,359,305, far from overflowing.
        std::exclusive_scan(in.begin(), in.end(), want.begin(), 0u);
        ASSERT_TRUE(a.Upload(P(), in.data(), n * 4));
        // The input buffer must come out of this call unchanged, because the in-place scan below
        // starts from it and expects the same result.
        ASSERT_TRUE(GpuExclusiveScan(P(), GlShaderCache::Instance(), scratch.scanAux[0], scratch.scanAux[1], a, b2, n));
        EXPECT_EQ(Read(b2, n), want);
        // In place.
        ASSERT_TRUE(GpuExclusiveScan(P(), GlShaderCache::Instance(), scratch.scanAux[0], scratch.scanAux[1], a, a, n));
        EXPECT_EQ(Read(a, n), want);
    }
    // Beyond two levels of block sums the scan would be wrong: refused.
    EXPECT_FALSE(GpuExclusiveScan(P(), GlShaderCache::Instance(), scratch.scanAux[0], scratch.scanAux[1], a, b2,
                                  uint32_t(kMaxScanCount + 1)));
}

TEST_F(GlPrimitives, ReduceSumF64InFixedOrder) {
    const uint32_t n = 1000, stride = 3;
    std::vector<double> partials(n * stride);
    // Values of very different size, so that adding them in another order would be likely to
    // change the last bits of the sum.
    for (uint32_t i = 0; i < partials.size(); ++i) partials[i] = 1.0 / (1.0 + i) + (i % 7) * 1e-9;
    ASSERT_TRUE(a.Upload(P(), partials.data(), partials.size() * 8));
    std::vector<double> zero(4, 0.0);
    ASSERT_TRUE(c.Upload(P(), zero.data(), 32));
    // Sums component 1 of each group of three doubles and writes the total to slot 2 of the
    // output. The other slots start at zero, and slot 0 is checked to have stayed so.
    ASSERT_TRUE(GpuReduceSumF64(P(), GlShaderCache::Instance(), a, c, n, 2, stride, 1));
    std::vector<double> out(4);
    ASSERT_TRUE(c.Download(P(), out.data(), 32));
    // The shader's order: 256 strided partial sums, then a halving tree.
    double s[256];
    // Sum t takes entries t, t + 256, t + 512 and so on. With n = 1000, sums 0 to 231 have four
    // terms and the others three.
    for (uint32_t t = 0; t < 256; ++t) {
        s[t] = 0.0;
        for (uint32_t i = t; i < n; i += 256) s[t] += partials[i * stride + 1];
    }
    // First s[128..255] is added to s[0..127], then the upper half of what remains, until s[1] is
    // added to s[0] and the total stands there.
    for (uint32_t h = 128; h > 0; h >>= 1)
        for (uint32_t t = 0; t < h; ++t) s[t] += s[t + h];
    // Compared exactly, without a tolerance: floating-point addition depends on its order, and
    // that order is what this test fixes.
    EXPECT_EQ(out[2], s[0]);
    EXPECT_EQ(out[0], 0.0);
}

TEST_F(GlPrimitives, GridFoldsPastTheXLimit) {
    const uint32_t n = 5000;  // 20 groups of 256, folded into rows of 3
    std::vector<uint32_t> zeros(n, 0u), sums(16);
    // Elements fall into blocks of 512, so 5000 of them use entries 0 to 9. Starting at 100 makes
    // each block's offset distinct and unlike the zeros in the data.
    for (uint32_t i = 0; i < sums.size(); ++i) sums[i] = 100 + i;
    ASSERT_TRUE(a.Upload(P(), zeros.data(), n * 4));
    ASSERT_TRUE(b2.Upload(P(), sums.data(), sums.size() * 4));
    const uint32_t prog = GlShaderCache::Instance().GetProgram(P(), "scan_add.comp", nullptr);
    ASSERT_NE(prog, 0u);
    P().glUseProgram(prog);
    P().glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, a.id);
    P().glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, b2.id);
    // 20 groups of 256 are 5,120 invocations for 5,000 elements, so the shader needs the count to
    // know where the data ends.
    SetUniformU(P(), prog, "u_count", n);
    Dispatch1DGrid2D(P(), prog, 20, 3);
    P().glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    const auto got = Read(a, n);
    bool ok = true;
    // Block 0 has nothing before it and stays 0. Element 511 gives 0, element 512 gives 101 and
    // element 1024 gives 102.
    for (uint32_t i = 0; i < n && ok; ++i) ok = got[i] == (i / 512 > 0 ? 100 + i / 512 : 0u);
    EXPECT_TRUE(ok);
}
