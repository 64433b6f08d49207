// The GPU library binding, one child process per scenario: the binding is
// fixed for the life of a process, so every scenario gets a fresh one. The
// child runs a copy of this test program placed beside a stand-in GPU
// library, with a stand-in driver reachable by soname through the library
// path, exactly as the production lookup finds them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/cuda_compute_backend.h"
#include "diag/crash_logger.h"
#include "tests/diag/test_support.h"

using namespace vesk_uv::compute;
namespace fs = std::filesystem;

namespace {

// Runs the "bind" scenario with the given stand-ins (empty = none).
plyra_test::ChildResult RunBinding(const std::string& driver, const std::string& library,
                                   const std::string& extra = "") {
    static std::vector<std::unique_ptr<plyra_test::TempDir>> keep;  // removed at exit
    keep.push_back(std::make_unique<plyra_test::TempDir>());
    const std::string dir = keep.back()->path();
    // Separate folders keep the two lookups apart: the driver is found through the library path,
    // the GPU library beside the executable.
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/drv");
    fs::create_directories(dir + "/cfg");
    const std::string exe = dir + "/bin/test_cuda_binding";
    // Copies the running test program itself. The GPU library is looked up in the executable's
    // folder, so the child needs an executable in a folder of its own.
    fs::copy_file("/proc/self/exe", exe);
    fs::permissions(exe, fs::perms::owner_all);
    if (!driver.empty()) fs::copy_file(driver, dir + "/drv/libcuda.so.1");
    if (!library.empty()) fs::copy_file(library, dir + "/bin/libplyra_cuda.so");
    // The dynamic loader reads LD_LIBRARY_PATH at process start, so it has to be in the child's
    // environment from the beginning.
    plyra_test::EnvChanges env = {{"LD_LIBRARY_PATH", dir + "/drv"}, {"XDG_CONFIG_HOME", dir + "/cfg"}};
    std::vector<std::string> args;
    if (!extra.empty()) args.push_back(extra);
    return plyra_test::RunChild("bind", args, env, exe);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

PLYRA_CHILD_SCENARIO(bind) {
    using vesk_uv::diag::CrashLogger;
    CrashLogger::Initialize(true);
    SlimCudaRuntime& rt = SlimCudaRuntime::Instance();
    // The runtime's fields are read only after the backend has been created, so they show the
    // finished binding.
    std::unique_ptr<IUVComputeBackend> backend = CreateCudaComputeBackend();
    std::printf("status=%s\n", rt.status.c_str());
    std::printf("driverOk=%d driverLoaded=%d entryPointsOk=%d libraryLoaded=%d available=%d\n", rt.driverOk,
                rt.nvcudaModule.handle != nullptr, rt.entryPointsOk, rt.libraryModule.handle != nullptr,
                backend->IsAvailable());
    // Shows whether the function slots hold pointers, which must be cleared again when a library
    // is rejected.
    std::printf("stampBound=%d solveBound=%d\n", rt.SlimCuda_PackStampVariant != nullptr,
                rt.SlimCuda_SolveSLIM != nullptr);
    // Null when the binding is unavailable, so the calls below are guarded by a check of the
    // session.
    std::unique_ptr<IUVComputeSession> session = backend->CreateSession();
    std::printf("session=%d vram=%llu\n", session != nullptr, (unsigned long long)backend->GetFreeVramBytes());
    if (session && !args.empty() && args[0] == "calls") {
        std::printf("stamp=%d\n", session->PackStampVariant(0, 1, 2, false));

        // Record copies: the padding that crosses the boundary is zero.
        ComputeMeshDesc mesh;
        std::memset(&mesh, 0xCD, sizeof(mesh));
        mesh.tri_count = 4;
        mesh.wedge_count = 6;
        mesh.island_count = 1;
        session->UploadMesh(mesh);
        using Bytes = const unsigned char* (*)();
        // The hooks are not part of the bound interface, so they are looked up by name in the
        // library that is already loaded.
        auto meshBytes = reinterpret_cast<Bytes>(plyra::platform::FindLibrarySymbol(rt.libraryModule,
                                                                                     "FakeGpu_LastMeshBytes"));
        auto paramBytes = reinterpret_cast<Bytes>(plyra::platform::FindLibrarySymbol(rt.libraryModule,
                                                                                      "FakeGpu_LastParamsBytes"));
        const unsigned char* mb = meshBytes();
        // Three 4-byte counts fill bytes 0 to 11 and the first pointer is aligned to 16, which
        // leaves bytes 12 to 15 as padding.
        std::printf("meshPad=%02x%02x%02x%02x tris=%u\n", mb[12], mb[13], mb[14], mb[15],
                    reinterpret_cast<const ComputeMeshDesc*>(mb)->tri_count);

        ComputeSlimStepParams params;
        std::memset(&params, 0xCD, sizeof(params));
        params.max_iterations = 7;
        ComputeSlimStepResult result;
        std::memset(&result, 0x11, sizeof(result));
        const bool solved = session->SolveSLIM(params, result);
        const unsigned char* pb = paramBytes();
        int padNonZero = 0;
        // Checks two padding gaps of four bytes each, so the counter could reach 8 and must stay
        // 0.
        for (size_t off : {offsetof(ComputeSlimStepParams, _pad0), offsetof(ComputeSlimStepParams, _pad1)})
            for (size_t k = 0; k < 4; ++k) padNonZero += pb[off + k] != 0;
        const unsigned char* rb = reinterpret_cast<const unsigned char*>(&result);
        std::printf("slim=%d paramPadNonZero=%d iters=%d success=%d stop=%d reserved=%02x pct=%.2f\n", solved,
                    padNonZero, result.accepted_iterations, result.success, result.stop_reason,
                    rb[offsetof(ComputeSlimStepResult, _reserved)], result.distortion_percent);

        // Starts with recognisable values. The request for cluster 3 fails and must leave x at -1
        // and the score at 1000000000.
        ComputePackPlacement place{-1, -1, 1000000000, -1, 0, {}};
        const bool placed = session->PackFindBestPlacement(3, 1, place);
        std::printf("placeFail=%d x=%d score=%d\n", placed, place.x, place.score);
        const bool placed0 = session->PackFindBestPlacement(0, 1, place);
        std::printf("place=%d x=%d y=%d score=%d found=%d\n", placed0, place.x, place.y, place.score, place.found);

        ComputePackContoursDesc none{};
        // Filled beforehand, so the sizes printed below show that an empty request clears both
        // outputs.
        std::vector<ComputePackVariantMeta> metas(3);
        std::vector<uint32_t> masks(5, 1u);
        const bool rastered = session->PackRasterizeAndDilate(none, 1.0, 64, 2, metas, &masks);
        std::printf("rasterEmpty=%d metas=%zu masks=%zu\n", rastered, metas.size(), masks.size());
        ComputeIslandTransform2D xf{};
        // A null array with a count of 1 and a real array with a count of 0 must both be refused.
        std::printf("xformNull=%d xformZero=%d\n", session->ApplyIslandTransforms(nullptr, 1),
                    session->ApplyIslandTransforms(&xf, 0));

        // A failing CUDA call inside the library reaches the crash log.
        mesh.tri_count = 0;
        std::printf("uploadFail=%d\n", session->UploadMesh(mesh));
    }
    // The session goes before the backend that created it. Reading the log last includes what was
    // written during this teardown.
    session.reset();
    backend.reset();
    std::printf("log=%s\n", plyra_test::ReadFile(CrashLogger::GetSessionLogPathUtf8()).c_str());
    return 0;
}

// Needs a machine without an installed CUDA driver: the empty folder on the library path does not
// hide one in the system's default locations.
TEST(CudaBinding, NoDriverOnThisMachine) {
    const auto r = RunBinding("", "");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "status=NVIDIA CUDA driver (libcuda.so.1) not found\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "driverOk=0 driverLoaded=0 entryPointsOk=0 libraryLoaded=0 available=0"));
    EXPECT_TRUE(Contains(r.out, "session=0 vram=0"));
    EXPECT_TRUE(Contains(r.out, "[CUDA  ] Unavailable (NVIDIA CUDA driver (libcuda.so.1) not found)")) << r.out;
}

// Each failure leaves one status sentence, an unavailable backend and no session.
TEST(CudaBinding, FailuresReportTheirSentence) {
    struct Case {
        const char* what;
        std::string driver, library;
        const char* status;
        const char* flags;
    };
    // The cases fail one stage later each time. With no devices the driver is unloaded again, and
    // a library lacking SolveSLIM is unloaded too. A refused device leaves both loaded but the
    // backend unavailable.
    const Case cases[] = {
        {"zero devices", FAKE_DRIVER_ZERO, FAKE_GPU_FULL, "CUDA driver initialized with 0 compatible GPUs",
         "driverOk=0 driverLoaded=0 entryPointsOk=0 libraryLoaded=0 available=0"},
        {"no library", FAKE_DRIVER_ONE, "", "Failed to load libplyra_cuda.so",
         "driverOk=1 driverLoaded=1 entryPointsOk=0 libraryLoaded=0 available=0"},
        {"no SolveSLIM", FAKE_DRIVER_ONE, FAKE_GPU_NO_SLIM, "CUDA backend library is missing required entry points",
         "driverOk=1 driverLoaded=1 entryPointsOk=0 libraryLoaded=0 available=0"},
        {"device refused", FAKE_DRIVER_ONE, FAKE_GPU_REFUSE, "SlimCuda_IsAvailable returned 0",
         "driverOk=1 driverLoaded=1 entryPointsOk=1 libraryLoaded=1 available=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = RunBinding(c.driver, c.library);
        ASSERT_TRUE(r.exited) << r.err;
        // The line break after the sentence makes sure that nothing follows it in the status.
        EXPECT_TRUE(Contains(r.out, std::string("status=") + c.status + "\n")) << r.out;
        EXPECT_TRUE(Contains(r.out, c.flags)) << r.out;
        EXPECT_TRUE(Contains(r.out, "session=0 vram=0")) << r.out;
        // The same sentence must also reach the log, inside the Unavailable message.
        EXPECT_TRUE(Contains(r.out, std::string("Unavailable (") + c.status + ")")) << r.out;
    }
    // Unloaded with its pointers cleared, the library's SLIM slot included.
    EXPECT_TRUE(Contains(RunBinding(FAKE_DRIVER_ONE, FAKE_GPU_NO_SLIM).out, "stampBound=0 solveBound=0"));
}

TEST(CudaBinding, ReadyBindingForwardsCalls) {
    const auto r = RunBinding(FAKE_DRIVER_ONE, FAKE_GPU_FULL, "calls");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "status=CUDA device ready\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "available=1"));
    EXPECT_TRUE(Contains(r.out, "session=1 vram=3221225472"));
    EXPECT_TRUE(Contains(r.out, "Ready: 'Fake RTX' SM 8.6 | driver=12.4 runtime=12.1 | VRAM=3072/8192 MiB"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "stamp=1"));
    EXPECT_TRUE(Contains(r.out, "meshPad=00000000 tris=4"));
    EXPECT_TRUE(Contains(r.out, "slim=1 paramPadNonZero=0 iters=7 success=1 stop=2 reserved=11 pct=4.50")) << r.out;
    EXPECT_TRUE(Contains(r.out, "placeFail=0 x=-1 score=1000000000"));
    EXPECT_TRUE(Contains(r.out, "place=1 x=5 y=6 score=696 found=1"));
    EXPECT_TRUE(Contains(r.out, "rasterEmpty=1 metas=0 masks=0"));
    EXPECT_TRUE(Contains(r.out, "xformNull=0 xformZero=0"));
    EXPECT_TRUE(Contains(r.out, "uploadFail=0"));
    // The log cuts the source path to its file name and converts both sizes to MiB: 1 << 20 bytes
    // become 1.0 and 8 << 30 become 8192.0.
    EXPECT_TRUE(Contains(r.out,
                         "err=2 (cudaErrorMemoryAllocation) at upload.cu:77 [cudaMalloc(&tris)] | VRAM=1.0/8192.0 MiB"))
        << r.out;
}

TEST(CudaBinding, OptionalExportMissingStillBinds) {
    const auto r = RunBinding(FAKE_DRIVER_ONE, FAKE_GPU_NO_STAMP, "calls");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "status=CUDA device ready\n")) << r.out;
    // One slot is empty and the other filled: a missing stamp export is tolerated, whereas a
    // missing SolveSLIM is not.
    EXPECT_TRUE(Contains(r.out, "stampBound=0 solveBound=1"));
    // The same call returns 1 with the full library, so 0 here means that the adapter reports
    // failure for an empty slot instead of calling through it.
    EXPECT_TRUE(Contains(r.out, "stamp=0"));
}

// A library planted where the default search would find it is never run:
// the GPU library comes only from the executable's folder.
TEST(CudaBinding, LibraryOnSearchPathIsIgnored) {
    plyra_test::TempDir dir;
    // The driver has to load from this folder, so the run gets past the driver check and reaches
    // the library lookup.
    fs::copy_file(FAKE_DRIVER_ONE, dir / "libcuda.so.1");
    fs::copy_file(FAKE_GPU_FULL, dir / "libplyra_cuda.so");
    plyra_test::TempDir bin;
    // The executable's folder holds nothing but the program, so a lookup limited to that folder
    // must fail.
    fs::copy_file("/proc/self/exe", bin / "t");
    fs::permissions(bin / "t", fs::perms::owner_all);
    const auto r = plyra_test::RunChild("bind", {}, {{"LD_LIBRARY_PATH", dir.path()}, {"XDG_CONFIG_HOME", dir / "c"}},
                                        bin / "t");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "status=Failed to load libplyra_cuda.so\n")) << r.out;
}
