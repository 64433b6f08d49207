#pragma once
// The GPU library the suite runs against, bound through the program's own
// binding: the host-launcher build by default, the real library with
// PLYRA_GPU_TEST_LIBRARY=real (on a machine with an NVIDIA GPU). Cases call
// GPU_LIBRARY_OR_SKIP() first: without a usable device they are skipped with
// "no CUDA device".

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/compute/slim_cuda_runtime.h"

namespace plyra_gpu_test {

inline bool RealLibraryWanted() {
    const char* v = std::getenv("PLYRA_GPU_TEST_LIBRARY");
    return v != nullptr && std::strcmp(v, "real") == 0;
}

inline const vesk_uv::compute::SlimCudaRuntime& Lib() {
    static vesk_uv::compute::SlimCudaRuntime rt(
        RealLibraryWanted() ? vesk_uv::compute::CudaBindingFiles{"libcuda.so.1", PLYRA_REAL_GPU_LIBRARY}
                            : vesk_uv::compute::CudaBindingFiles{PLYRA_FAKE_DRIVER, PLYRA_EMULATED_GPU_LIBRARY});
    return rt;
}

inline bool LibraryUsable() {
    const auto& rt = Lib();
    return rt.entryPointsOk && rt.deviceAvailable && rt.SlimCuda_GetLastStallDiag != nullptr;
}

// A session that is destroyed with the scope.
struct Session {
    void* h = nullptr;
    Session() { h = Lib().SlimCuda_CreateSession(); }
    ~Session() {
        if (h) Lib().SlimCuda_DestroySession(h);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    operator void*() const { return h; }
};

}  // namespace plyra_gpu_test

#define GPU_LIBRARY_OR_SKIP()                                                   \
    do {                                                                        \
        if (!::plyra_gpu_test::LibraryUsable()) GTEST_SKIP() << "no CUDA device (" << ::plyra_gpu_test::Lib().status << ")"; \
    } while (0)
