/*
 * Tests how the process-wide backend manager picks CUDA, OpenGL or the CPU solvers, and checks the
 * CPU test backend that can take their place. Cases that depend on the environment start a child
 * process, whose scenario prints key=value lines and often its session log, and the parent
 * searches that text. Expectations adapt to the machine: without an OpenGL compute context some
 * cases skip, and a software renderer changes the expected choice. The override, parsing and
 * session cases run directly in the test process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/compute/compute_backend_manager.h"
#include "diag/crash_logger.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/diag/test_support.h"

using namespace vesk_uv::compute;
using plyra::testing::CpuTestComputeBackend;
using plyra::testing::ScopedComputeBackend;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Restarts one character after each hit, so overlapping matches count separately: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The manager is one per process and reads the environment once: each case
// runs in a child of its own.
plyra_test::ChildResult RunManager(const std::string& scenario, std::optional<std::string> env,
                                   const std::vector<std::string>& args = {}) {
    // Static, so each child's configuration folder outlives this call and stays in place until the
    // test program exits.
    static std::vector<std::unique_ptr<plyra_test::TempDir>> keep;
    keep.push_back(std::make_unique<plyra_test::TempDir>());
    // An empty optional stands for an unset variable, which differs from one set to an empty
    // string. LP_NUM_THREADS limits the threads of Mesa's llvmpipe renderer.
    return plyra_test::RunChild(scenario, args,
                                {{"PLYRA_COMPUTE_BACKEND", env},
                                 {"XDG_CONFIG_HOME", keep.back()->path()},
                                 {"LP_NUM_THREADS", std::string("2")}});
}

}  // namespace

PLYRA_CHILD_SCENARIO(manager_mode) {
    std::printf("mode=%d\n", int(ComputeBackendManager::Instance().GetMode()));
    return 0;
}

PLYRA_CHILD_SCENARIO(manager_query) {
    vesk_uv::diag::CrashLogger::Initialize(true);
    auto& m = ComputeBackendManager::Instance();
    // The mode must be set before the first backend request below. Without an argument, the mode
    // taken from the environment stands.
    if (!args.empty()) m.SetMode(static_cast<ComputeBackendMode>(std::atoi(args[0].c_str())));
    // Kept for comparison with the second request, which must return the same pointer.
    IUVComputeBackend* first = m.GetActiveBackend();
    std::printf("name=%s\nkind=%d ready=%d\n", m.GetActiveBackendName(), int(m.GetActiveKind()), m.IsGpuReady());
    IUVComputeBackend* again = m.GetActiveBackend();
    // The availability queries come after the choice has been printed, because they may start a
    // backend that the mode itself never asked for. glSame also reads 1 when no backend was handed
    // out.
    std::printf("stable=%d cuda=%d opengl=%d glSame=%d\n", first == again, m.IsCudaAvailable(), m.IsOpenGLAvailable(),
                first == nullptr || m.GetBackend(kComputeBackendOpenGL) == first);
    // Printed last, so the log covers all the queries above and the parent can count how often
    // each message occurred.
    std::printf("log=%s\n", plyra_test::ReadFile(vesk_uv::diag::CrashLogger::GetSessionLogPathUtf8()).c_str());
    return 0;
}

PLYRA_CHILD_SCENARIO(manager_kind_none) {
    vesk_uv::diag::CrashLogger::Initialize(true);
    // The log is printed afterwards as well, since a null result alone would not show that no
    // backend had been started.
    std::printf("none=%d\n", ComputeBackendManager::Instance().GetBackend(kComputeBackendNone) == nullptr);
    std::printf("log=%s\n", plyra_test::ReadFile(vesk_uv::diag::CrashLogger::GetSessionLogPathUtf8()).c_str());
    return 0;
}

TEST(ComputeBackendManager, EnvironmentSetsTheMode) {
    // The expected numbers are 0 for automatic, 1 for CUDA and 2 for OpenGL. Letter case is
    // ignored but spaces are not trimmed, so "opengl " falls back to automatic.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::string("FORCE_OpenGL"), 2}, {std::string("opengl "), 0}, {std::string(""), 0},
        {std::nullopt, 0},                {std::string("Cuda"), 1},    {std::string("auto"), 0},
    };
    for (const auto& [value, mode] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        const auto r = RunManager("manager_mode", value);
        ASSERT_TRUE(r.exited) << r.err;
        // The trailing newline makes the match exact, so mode=2 cannot match a longer number.
        EXPECT_TRUE(Contains(r.out, "mode=" + std::to_string(mode) + "\n")) << r.out;
    }
}

// Auto (and any unknown mode) asks CUDA, then OpenGL; each backend is created
// once however often it is asked for. Without a CUDA device the OpenGL
// backend is the one handed out, unless its driver rasterises on the CPU:
// then the CPU solvers are, and the log says why.
TEST(ComputeBackendManager, AutoAsksBothBackendsOnce) {
    // The empty string passes no argument and keeps the default mode, while "7" is a number
    // outside the known modes. Both must behave alike.
    for (const char* mode : {"", "7"}) {
        SCOPED_TRACE(mode);
        const auto r = RunManager("manager_query", std::nullopt,
                                  mode[0] ? std::vector<std::string>{mode} : std::vector<std::string>{});
        ASSERT_TRUE(r.exited) << r.err;
        if (!Contains(r.out, "OpenGL Compute ready: ")) GTEST_SKIP() << "no OpenGL compute context";
        // 23 is the length of the searched text including its opening quote, so `at` lands on the
        // first character of the renderer name.
        const size_t at = r.out.find("OpenGL Compute ready: '") + 23;
        const std::string renderer = r.out.substr(at, r.out.find('\'', at) - at);
        // The same classifier the manager's choice is described by decides which outcome to expect
        // on this machine.
        if (IsSoftwareGlRenderer(renderer)) {
            // OpenGL still counts as available here. It is only passed over by the automatic
            // choice, so kind is 0 while opengl is 1.
            EXPECT_TRUE(Contains(r.out, "name=CPU Fallback\nkind=0 ready=0")) << r.out;
            EXPECT_TRUE(Contains(r.out, "stable=1 cuda=0 opengl=1")) << r.out;
            EXPECT_EQ(Count(r.out, "rasterises on the CPU: the automatic choice uses the CPU solvers"), 1u) << r.out;
        } else {
            EXPECT_TRUE(Contains(r.out, "name=OpenGL 4.5 Compute (")) << r.out;
            EXPECT_TRUE(Contains(r.out, ")\nkind=2 ready=1")) << r.out;
            EXPECT_TRUE(Contains(r.out, "stable=1 cuda=0 opengl=1 glSame=1"));
        }
        // The scenario asks for the backend repeatedly, so a count above one would mean that it
        // was created again.
        EXPECT_EQ(Count(r.out, "OpenGL Compute ready: "), 1u) << r.out;
        EXPECT_EQ(Count(r.out, "Unavailable (NVIDIA CUDA driver (libcuda.so.1) not found)"), 1u) << r.out;
    }
}

// Asked for by name, a software driver is used all the same.
TEST(ComputeBackendManager, OpenGLModeTakesASoftwareDriverToo) {
    const auto r = RunManager("manager_query", std::string("opengl"));
    ASSERT_TRUE(r.exited) << r.err;
    if (!Contains(r.out, "OpenGL Compute ready: ")) GTEST_SKIP() << "no OpenGL compute context";
    EXPECT_TRUE(Contains(r.out, ")\nkind=2 ready=1")) << r.out;
    // The explanation belongs to the automatic choice only, so it must be absent when OpenGL was
    // requested.
    EXPECT_FALSE(Contains(r.out, "the automatic choice uses the CPU solvers")) << r.out;
}

TEST(ComputeBackendManager, SoftwareRenderersAreKnownByName) {
    // The Radeon entry mentions LLVM and is still hardware, so that word alone must not classify a
    // renderer. An empty name counts as hardware.
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"GDI Generic", true},
        {"LLVMPIPE", true},
        {"NVIDIA GeForce RTX 4070/PCIe/SSE2", false},
        {"AMD Radeon RX 7800 XT (radeonsi, navi32, LLVM 15.0.6, DRM 3.54)", false},
        {"Mesa Intel(R) UHD Graphics 630 (CFL GT2)", false},
        {"", false},
    };
    for (const auto& [name, software] : cases) EXPECT_EQ(IsSoftwareGlRenderer(name), software) << name;
}

TEST(ComputeBackendManager, CudaModeNeverAsksOpenGL) {
    const auto r = RunManager("manager_query", std::string("cuda"));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "name=CPU Fallback\nkind=0 ready=0")) << r.out;
    // Only the explicit availability query afterwards starts the context.
    const size_t cudaLine = r.out.find("Unavailable (NVIDIA CUDA driver");
    const size_t glLine = r.out.find("OpenGL Compute ready: ");
    ASSERT_NE(cudaLine, std::string::npos) << r.out;
    ASSERT_NE(glLine, std::string::npos) << r.out;
    // Positions in the log stand for time: the CUDA refusal has to come before the OpenGL start.
    EXPECT_LT(cudaLine, glLine);
}

TEST(ComputeBackendManager, KindNoneCreatesNothing) {
    const auto r = RunManager("manager_kind_none", std::nullopt);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(Contains(r.out, "none=1"));
    // The log tags of both backends must be missing, which shows that neither was even tried.
    EXPECT_FALSE(Contains(r.out, "[CUDA  ]")) << r.out;
    EXPECT_FALSE(Contains(r.out, "[GLCOMP]")) << r.out;
}

TEST(ComputeBackendManager, ParsesEnvironmentModes) {
    struct Case { const char* text; ComputeBackendMode mode; };
    // Calling the parser directly also covers a null pointer, which is treated like an unset
    // variable.
    const Case cases[] = {
        {"cuda", kComputeBackendModeCuda},        {"ForceCuda", kComputeBackendModeCuda},
        {"force_cuda", kComputeBackendModeCuda},  {"GL", kComputeBackendModeOpenGL},
        {"opengl", kComputeBackendModeOpenGL},    {"FORCE_OPENGL", kComputeBackendModeOpenGL},
        {"forceopengl", kComputeBackendModeOpenGL}, {"opengl ", kComputeBackendModeAuto},
        {"auto", kComputeBackendModeAuto},        {"", kComputeBackendModeAuto},
        {nullptr, kComputeBackendModeAuto},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseComputeBackendMode(c.text), c.mode) << (c.text ? c.text : "(null)");
}

TEST(ComputeBackendManager, OverrideBecomesActiveWhileAvailable) {
    // Declared outside the inner block, so it outlives the scope object that holds its address.
    CpuTestComputeBackend backend;
    {
        ScopedComputeBackend scope(&backend);
        auto& m = ComputeBackendManager::Instance();
        EXPECT_TRUE(m.IsGpuReady());
        EXPECT_EQ(m.GetActiveBackend(), &backend);
        EXPECT_STREQ(m.GetActiveBackendName(), "CPU test backend");
        // Changed while the override is installed: the manager must ask for availability on each
        // call rather than remember the earlier answer.
        backend.available = false;
        EXPECT_FALSE(m.IsGpuReady());
        EXPECT_EQ(m.GetActiveBackend(), nullptr);
    }
    // What comes back now depends on the machine, so the check is only that the override is gone.
    EXPECT_NE(ComputeBackendManager::Instance().GetActiveBackend(), &backend);
}

namespace {
// Unit right triangle pair forming the square (0,0)-(1,1), rest frame = identity.
struct SquareDesc {
    // Read by column, the triangles are (0, 1, 2) and (0, 2, 3), sharing the diagonal from node 0
    // to node 2.
    uint32_t v0[2] = {0, 0}, v1[2] = {1, 2}, v2[2] = {2, 3};
    // Rest corners per triangle: (0,0),(1,0),(1,1) and (0,0),(1,1),(0,1).
    float ix00[2], ix01[2], ix10[2], ix11[2], area[2] = {0.5f, 0.5f};
    // The starting UVs equal the rest shape, so the square begins without distortion.
    float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    uint32_t island[4] = {0, 0, 0, 0};
    uint32_t anchor[1] = {0};
    SquareDesc() {
        // Inverse of [[1,1],[0,1]] (edge vectors as columns) = [[1,-1],[0,1]].
        ix00[0] = 1; ix01[0] = -1; ix10[0] = 0; ix11[0] = 1;
        // Inverse of [[1,0],[1,1]] = [[1,0],[-1,1]].
        ix00[1] = 1; ix01[1] = 0; ix10[1] = -1; ix11[1] = 1;
    }
    // The descriptor points into this object's arrays, so the object must stay alive and in place
    // while the descriptor is used.
    ComputeMeshDesc Desc() {
        ComputeMeshDesc d{};
        d.tri_count = 2; d.wedge_count = 4; d.island_count = 1;
        d.tri_v0 = v0; d.tri_v1 = v1; d.tri_v2 = v2;
        d.tri_ix00 = ix00; d.tri_ix01 = ix01; d.tri_ix10 = ix10; d.tri_ix11 = ix11;
        d.tri_area = area; d.wedge_u = u; d.wedge_v = v; d.wedge_island = island;
        d.island_anchor = anchor;
        return d;
    }
};
}  // namespace

TEST(CpuTestComputeSession, LscmReproducesIsometricSquareFromTwoPins) {
    CpuTestComputeBackend backend;
    auto s = backend.CreateSession();
    ASSERT_TRUE(s);
    SquareDesc sq;
    double ru[4] = {0, 1, 1, 0}, rv[4] = {0, 0, 1, 1};
    // Only the opposite corners 0 and 2 are pinned. Two pins fix position, rotation and scale,
    // which a conformal solve otherwise leaves open.
    uint8_t pins[4] = {3, 0, 3, 0};
    EXPECT_FALSE(s->SolveLSCM(pins, ru, rv, 1e-6, 200));  // no mesh yet
    ASSERT_TRUE(s->UploadMesh(sq.Desc()));
    // The pinned corners start at their targets, while nodes 1 and 3 are displaced to (0.3, 0.1)
    // and (-0.2, 0.7). The solve has to bring them back to the square.
    double su[4] = {0, 0.3, 1, -0.2}, sv[4] = {0, 0.1, 1, 0.7};
    ASSERT_TRUE(s->SolveLSCM(pins, su, sv, 1e-6, 200));
    double ou[4], ov[4];
    ASSERT_TRUE(s->ReadbackUVsF64(ou, ov, 4));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ou[i], ru[i], 1e-6);
        EXPECT_NEAR(ov[i], rv[i], 1e-6);
    }
    // The refused call before the upload counts too, so the counter records attempts rather than
    // successes.
    EXPECT_EQ(backend.counters.lscmSolves, 2);
    // Null outputs are accepted when the count is zero.
    EXPECT_TRUE(s->ReadbackUVsF64(nullptr, nullptr, 0));
}

TEST(CpuTestComputeSession, InjectedFailures) {
    CpuTestComputeBackend backend;
    SquareDesc sq;
    backend.faults.failUpload = true;
    auto s = backend.CreateSession();
    EXPECT_FALSE(s->UploadMesh(sq.Desc()));
    // The session reads the faults through its backend at call time, so clearing the flag lets the
    // same session succeed.
    backend.faults.failUpload = false;
    ASSERT_TRUE(s->UploadMesh(sq.Desc()));
    uint8_t pins[4] = {3, 3, 3, 3};
    double u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    backend.faults.failTutte = true;
    EXPECT_FALSE(s->SolveMvcTutte(pins, u, v, 1e-11, 120));
    backend.faults.failTutte = false;
    EXPECT_TRUE(s->SolveMvcTutte(pins, u, v, 1e-11, 120));
    // Spoils one entry of the output. The readback itself still reports success, so callers have
    // to check the values.
    backend.faults.nanReadbackIndex = 2;
    double ou[4], ov[4];
    ASSERT_TRUE(s->ReadbackUVsF64(ou, ov, 4));
    EXPECT_TRUE(std::isnan(ou[2]));
    EXPECT_FALSE(std::isnan(ou[1]));
    // Affects new sessions only. The existing one goes on to solve below and reports the requested
    // 30 iterations.
    backend.failCreateSession = true;
    EXPECT_EQ(backend.CreateSession(), nullptr);
    ComputeSlimStepParams p{};
    p.max_iterations = 30;
    ComputeSlimStepResult r{};
    EXPECT_TRUE(s->SolveSLIM(p, r));
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.accepted_iterations, 30);
}
