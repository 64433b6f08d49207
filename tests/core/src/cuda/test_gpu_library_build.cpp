// The built GPU libraries as files, and the real library on a machine
// without an NVIDIA driver.
//   - device code for 7.5, 8.6 and 8.9 plus PTX 8.9 in the fat binary;
//   - exactly the 35 SlimCuda_ exports, nothing else exported;
//   - the CUDA runtime linked in (no libcudart or libcuda needed);
//   - without a device: one report line and one callback for the device
//     count, no session, silent zeros for null sessions.

#include <gtest/gtest.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/cuda_compute_backend.h"
#include "core/compute/slim_cuda_runtime.h"
#include "platform/platform_dynlib.h"
#include "tests/diag/test_support.h"

namespace {

struct ElfFile {
    std::vector<unsigned char> bytes;
    const Elf64_Ehdr* eh = nullptr;
    bool Load(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
        if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
        eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
        return std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64;
    }
    const Elf64_Shdr* Sections() const { return reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff); }
    const Elf64_Shdr* Section(const char* name) const {
        const Elf64_Shdr* sh = Sections();
        const char* names = reinterpret_cast<const char*>(bytes.data() + sh[eh->e_shstrndx].sh_offset);
        for (int i = 0; i < eh->e_shnum; ++i)
            if (std::strcmp(names + sh[i].sh_name, name) == 0) return &sh[i];
        return nullptr;
    }
    // Defined, exported dynamic symbols.
    std::set<std::string> Exports() const {
        std::set<std::string> out;
        const Elf64_Shdr* sym = Section(".dynsym");
        const Elf64_Shdr* str = Section(".dynstr");
        if (!sym || !str) return out;
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sym->sh_offset);
        const char* names = reinterpret_cast<const char*>(bytes.data() + str->sh_offset);
        for (size_t i = 0; i < sym->sh_size / sizeof(Elf64_Sym); ++i) {
            const Elf64_Sym& s = syms[i];
            const int bind = ELF64_ST_BIND(s.st_info);
            if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT) continue;
            out.insert(names + s.st_name);
        }
        return out;
    }
    std::vector<std::string> Needed() const {
        std::vector<std::string> out;
        const Elf64_Shdr* dyn = Section(".dynamic");
        const Elf64_Shdr* str = Section(".dynstr");
        if (!dyn || !str) return out;
        const auto* d = reinterpret_cast<const Elf64_Dyn*>(bytes.data() + dyn->sh_offset);
        const char* names = reinterpret_cast<const char*>(bytes.data() + str->sh_offset);
        for (size_t i = 0; i < dyn->sh_size / sizeof(Elf64_Dyn) && d[i].d_tag != DT_NULL; ++i)
            if (d[i].d_tag == DT_NEEDED) out.push_back(names + d[i].d_un.d_val);
        return out;
    }
    // The device images of the fat binary: "sm_NN" for machine code,
    // "compute_NN" for PTX.
    std::set<std::string> DeviceImages() const {
        std::set<std::string> out;
        const Elf64_Shdr* fb = Section(".nv_fatbin");
        if (!fb) return out;
        const unsigned char* p = bytes.data() + fb->sh_offset;
        const size_t size = fb->sh_size;
        size_t pos = 0;
        while (pos + 16 <= size) {
            uint32_t magic;
            uint16_t headerSize;
            uint64_t fatSize;
            std::memcpy(&magic, p + pos, 4);
            if (magic != 0xBA55ED50u) {
                pos += 8;
                continue;
            }
            std::memcpy(&headerSize, p + pos + 6, 2);
            std::memcpy(&fatSize, p + pos + 8, 8);
            size_t e = pos + headerSize;
            const size_t end = std::min(size, pos + headerSize + size_t(fatSize));
            while (e + 32 <= end) {
                uint16_t kind;
                uint32_t ehs, padded, sm;
                std::memcpy(&kind, p + e, 2);
                std::memcpy(&ehs, p + e + 4, 4);
                std::memcpy(&padded, p + e + 8, 4);
                std::memcpy(&sm, p + e + 28, 4);
                out.insert((kind == 2 ? "sm_" : "compute_") + std::to_string(sm));
                if (ehs == 0) break;
                e += size_t(ehs) + padded;
            }
            pos = end;
        }
        return out;
    }
};

const char* const kExports[] = {
    "SlimCuda_IsAvailable", "SlimCuda_GetDeviceInfo", "SlimCuda_GetDeviceLuid", "SlimCuda_SelectDeviceByLuid",
    "SlimCuda_SetErrorCallback", "SlimCuda_CreateSession", "SlimCuda_DestroySession", "SlimCuda_GetLastStallDiag",
    "SlimCuda_UploadMesh", "SlimCuda_SyncUVsToGpu", "SlimCuda_SyncUVsToGpu_F64", "SlimCuda_ReadbackUVs",
    "SlimCuda_ReadbackUVs_F64", "SlimCuda_UpdateConstraints", "SlimCuda_ApplyIslandTransforms", "SlimCuda_SolveSLIM",
    "SlimCuda_SolveLSCM", "SlimCuda_SolveMvcTutte", "SlimCuda_ComputeDistortion", "SlimCuda_BindDx12SharedUV",
    "SlimCuda_BindDx12SharedFence", "SlimCuda_ScatterDx12UVs", "SlimCuda_ScatterDx12UVsSynced",
    "SlimCuda_UnbindDx12SharedUV", "SlimCuda_BindGLSharedUV", "SlimCuda_ScatterGLUVs", "SlimCuda_UnbindGLSharedUV",
    "SlimCuda_PackInitCanvas", "SlimCuda_PackClearCanvas", "SlimCuda_PackUploadCanvas", "SlimCuda_PackReadbackCanvas",
    "SlimCuda_PackRasterizeAndDilate", "SlimCuda_PackReadbackDilatedMasks", "SlimCuda_PackFindBestPlacement",
    "SlimCuda_PackStampVariant"};

std::set<std::string> ExpectedExports() { return std::set<std::string>(std::begin(kExports), std::end(kExports)); }

}  // namespace

TEST(GpuLibraryBuild, EmulatedLibraryExportsExactlyTheInterface) {
    ElfFile f;
    ASSERT_TRUE(f.Load(PLYRA_EMULATED_GPU_LIBRARY));
    EXPECT_EQ(ExpectedExports().size(), 35u);
    EXPECT_EQ(f.Exports(), ExpectedExports());
}

#if PLYRA_HAVE_REAL_GPU_LIBRARY
TEST(GpuLibraryBuild, RealLibraryCarriesThreeArchitecturesAndPtx) {
    ElfFile f;
    ASSERT_TRUE(f.Load(PLYRA_REAL_GPU_LIBRARY));
    const std::set<std::string> images = f.DeviceImages();
    for (const char* want : {"sm_75", "sm_86", "sm_89", "compute_89"})
        EXPECT_TRUE(images.count(want)) << want;
    EXPECT_EQ(f.Exports(), ExpectedExports());
    for (const std::string& lib : f.Needed()) {
        EXPECT_EQ(lib.find("libcudart"), std::string::npos) << lib;
        EXPECT_EQ(lib.find("libcuda."), std::string::npos) << lib;
    }
}

// The real library loaded straight by path: on this machine the runtime
// finds no driver.
PLYRA_CHILD_SCENARIO(real_no_device) {
    using namespace plyra::platform;
    DynamicLibrary lib = OpenLibraryAtPath(PLYRA_REAL_GPU_LIBRARY);
    if (!lib.handle) return 2;
    auto setCb = reinterpret_cast<decltype(&SlimCuda_SetErrorCallback)>(FindLibrarySymbol(lib, "SlimCuda_SetErrorCallback"));
    auto avail = reinterpret_cast<decltype(&SlimCuda_IsAvailable)>(FindLibrarySymbol(lib, "SlimCuda_IsAvailable"));
    auto create = reinterpret_cast<decltype(&SlimCuda_CreateSession)>(FindLibrarySymbol(lib, "SlimCuda_CreateSession"));
    auto upload = reinterpret_cast<decltype(&SlimCuda_UploadMesh)>(FindLibrarySymbol(lib, "SlimCuda_UploadMesh"));
    auto pack = reinterpret_cast<decltype(&SlimCuda_PackInitCanvas)>(FindLibrarySymbol(lib, "SlimCuda_PackInitCanvas"));
    auto stall = reinterpret_cast<decltype(&SlimCuda_GetLastStallDiag)>(FindLibrarySymbol(lib, "SlimCuda_GetLastStallDiag"));
    auto destroy = reinterpret_cast<decltype(&SlimCuda_DestroySession)>(FindLibrarySymbol(lib, "SlimCuda_DestroySession"));
    static int calls = 0;
    static int lastCode = 0;
    setCb([](int32_t code, const char*, const char*, int32_t, const char* expr, uint64_t, uint64_t) {
        ++calls;
        lastCode = code;
        std::printf("callback expr=%s\n", expr ? expr : "(null)");
    });
    int32_t ma = -1, mi = -1;
    uint64_t fr = 7;
    const int ok = avail(&ma, &mi, &fr);
    std::fflush(stdout);
    std::printf("available=%d calls=%d code=%d\n", ok, calls, lastCode);
    void* s = create();
    std::printf("session=%d calls=%d\n", s != nullptr, calls);
    std::printf("nullUpload=%d nullPack=%d\n", upload(nullptr, nullptr), pack(nullptr, 8));
    destroy(nullptr);
    std::printf("stallStable=%d stallEmpty=%d\n", stall() == stall(), stall()[0] == '\0');
    std::printf("calls=%d\n", calls);
    return 0;
}

TEST(GpuLibraryBuild, RealLibraryWithoutDeviceSaysSoOnce) {
    const auto r = plyra_test::RunChild("real_no_device");
    ASSERT_TRUE(r.exited) << r.err;
    if (r.out.find("available=1") != std::string::npos) GTEST_SKIP() << "a CUDA device is present";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Exactly one report line, with the device-count expression, code 35 and no VRAM.
    size_t lines = 0;
    for (size_t p = r.err.find("[SLIM-CUDA]"); p != std::string::npos; p = r.err.find("[SLIM-CUDA]", p + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << r.err;
    EXPECT_NE(r.err.find("(SlimCuda_IsAvailable(cudaGetDeviceCount)) failed: err=35 ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(") [VRAM 0.0/0.0 MiB]\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("callback expr=SlimCuda_IsAvailable(cudaGetDeviceCount)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("available=0 calls=1 code=35\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("session=0 calls=1\n"), std::string::npos) << "no session, no further report";
    EXPECT_NE(r.out.find("nullUpload=0 nullPack=0\n"), std::string::npos);
    EXPECT_NE(r.out.find("stallStable=1 stallEmpty=1\n"), std::string::npos);
    EXPECT_NE(r.out.find("calls=1\n"), std::string::npos);
}

// Through the program's binding the real library is never reached here:
// there is no driver, the backend is unavailable and the manager falls back.
TEST(GpuLibraryBuild, ManagerFallsBackWithoutDriver) {
    vesk_uv::compute::SlimCudaRuntime rt({"libcuda.so.1", PLYRA_REAL_GPU_LIBRARY});
    if (rt.deviceAvailable) GTEST_SKIP() << "a CUDA device is present";
    vesk_uv::compute::CudaComputeBackend backend(rt);
    EXPECT_FALSE(backend.IsAvailable());
    EXPECT_EQ(backend.CreateSession(), nullptr);
    auto& mgr = vesk_uv::compute::ComputeBackendManager::Instance();
    EXPECT_FALSE(mgr.IsCudaAvailable());
    EXPECT_NE(mgr.GetActiveKind(), vesk_uv::compute::kComputeBackendCuda);
}
#endif
