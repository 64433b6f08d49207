/*
 * Binds the NVIDIA driver and the GPU library in one pass and keeps the outcome in flags, function
 * pointers and a status text. Initialize goes from driver to device count, library, exports and
 * finally the availability query, and returns at the first step that fails. The flags driverOk,
 * entryPointsOk and deviceAvailable therefore turn true in that order, and a later one implies the
 * earlier ones. The status text tells where the chain stopped.
 */
#include "core/compute/slim_cuda_runtime.h"

#include <string_view>

namespace vesk_uv::compute {

namespace {

using CuInitFn = int (*)(unsigned int);
using CuDeviceGetCountFn = int (*)(int*);

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CudaBindingFiles DefaultCudaBindingFiles() {
    CudaBindingFiles files;
    files.driver = "libcuda.so.1";
    // The library name is appended without a separator, so a non-empty directory string has to end
    // with one.
    const std::string dir = plyra::platform::ExecutableDirectory();
    // Without the executable's folder there is no safe place to look: the
    // load then fails instead of searching.
    files.library = dir.empty() ? std::string("libplyra_cuda.so") : dir + "libplyra_cuda.so";
    return files;
}

SlimCudaRuntime& SlimCudaRuntime::Instance() {
    // A function-local static is constructed once even if several threads make the first call; the
    // others wait until the binding is done.
    static SlimCudaRuntime inst(DefaultCudaBindingFiles());
    return inst;
}

SlimCudaRuntime::SlimCudaRuntime(const CudaBindingFiles& files) { Initialize(files); }

SlimCudaRuntime::~SlimCudaRuntime() {
    driverOk = false;
    entryPointsOk = false;
    deviceAvailable = false;
    // The pointers lead into the library, so they are dropped before it is closed.
    ClearEntryPoints();
    plyra::platform::CloseLibrary(libraryModule);
    plyra::platform::CloseLibrary(nvcudaModule);
}

void SlimCudaRuntime::ClearEntryPoints() {
#define PLYRA_CLEAR_ENTRY(name, required) name = nullptr;
    PLYRA_SLIM_CUDA_ENTRY_POINTS(PLYRA_CLEAR_ENTRY)
#undef PLYRA_CLEAR_ENTRY
}

void SlimCudaRuntime::Initialize(const CudaBindingFiles& files) {
    using namespace plyra::platform;
    const std::string driverName = BaseName(files.driver);
    nvcudaModule = OpenSystemLibrary(files.driver.c_str());
    if (nvcudaModule.handle == nullptr) {
        status = "NVIDIA CUDA driver (" + driverName + ") not found";
        return;
    }
    auto cuInit = reinterpret_cast<CuInitFn>(FindLibrarySymbol(nvcudaModule, "cuInit"));
    auto cuDeviceGetCount =
        reinterpret_cast<CuDeviceGetCountFn>(FindLibrarySymbol(nvcudaModule, "cuDeviceGetCount"));
    int count = 0;
    // The order of the tests matters: a missing symbol is caught before it is called, and the
    // device count is asked for only after cuInit succeeded.
    if (cuInit == nullptr || cuDeviceGetCount == nullptr || cuInit(0) != 0 || cuDeviceGetCount(&count) != 0 ||
        count <= 0) {
        CloseLibrary(nvcudaModule);
        status = "CUDA driver initialized with 0 compatible GPUs";
        return;
    }
    driverOk = true;

    libraryModule = OpenLibraryAtPath(files.library.c_str());
    if (libraryModule.handle == nullptr) {
        status = "Failed to load " + BaseName(files.library);
        return;
    }
    bool missingRequired = false;
// An absent optional export leaves its pointer null without failing the binding, so callers have
// to test such a pointer before they use it.
#define PLYRA_RESOLVE_ENTRY(entry, required)                                                  \
    entry = reinterpret_cast<decltype(entry)>(FindLibrarySymbol(libraryModule, #entry));      \
    if ((required) && entry == nullptr) missingRequired = true;
    PLYRA_SLIM_CUDA_ENTRY_POINTS(PLYRA_RESOLVE_ENTRY)
#undef PLYRA_RESOLVE_ENTRY
    if (missingRequired) {
        entryPointsOk = false;
        // Other exports may have resolved already; they are reset too, because the library is
        // closed next.
        ClearEntryPoints();
        CloseLibrary(libraryModule);
        status = "CUDA backend library is missing required entry points";
        return;
    }
    entryPointsOk = true;
    uint64_t freeBytes = 0;
    deviceAvailable = SlimCuda_IsAvailable(&smMajor, &smMinor, &freeBytes) != 0;
    // The free memory is a snapshot from binding time and is not refreshed here.
    freeVramBytes = freeBytes;
    status = deviceAvailable ? "CUDA device ready" : "SlimCuda_IsAvailable returned 0";
}

}  // namespace vesk_uv::compute
