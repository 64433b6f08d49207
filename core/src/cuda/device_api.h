#pragma once
// The one seam between the GPU library and the device it runs on. Compiled
// by nvcc it is a thin layer over the CUDA runtime, CUB and NVTX; compiled by
// g++ it is a host launcher that runs every kernel body in index order on the
// calling thread (atomics become plain operations, sorts and scans come from
// the standard library). The library's sources are written against this
// header only, so both builds run the same host logic and the same kernel
// bodies.
//
// Kernel bodies are small structs with `PLYRA_HD void operator()(uint32_t i)`;
// a launch runs the body once per index below the element count.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#include <nvtx3/nvToolsExt.h>
#define PLYRA_HD __host__ __device__
#define PLYRA_REAL_DEVICE 1
#else
#include <cstdlib>
#define PLYRA_HD
#define PLYRA_REAL_DEVICE 0
#endif

namespace slimcuda {

// Plain vector pairs used by kernel bodies in both builds.
struct F2 {
    float x, y;
};
struct D2 {
    double x, y;
};
struct U4 {
    uint32_t x, y, z, w;
};
struct F4 {
    float x, y, z, w;
};
struct U2 {
    uint32_t x, y;
};

// ---- atomics inside kernel bodies --------------------------------------
// On the device these are the hardware atomics; the host launcher runs one
// body at a time, so plain read-modify-write is exact there.
PLYRA_HD inline void AtomicAddF64(double* p, double v) {
#if defined(__CUDA_ARCH__)
    atomicAdd(p, v);
#else
    *p += v;
#endif
}
PLYRA_HD inline void AtomicAddF32(float* p, float v) {
#if defined(__CUDA_ARCH__)
    atomicAdd(p, v);
#else
    *p += v;
#endif
}
PLYRA_HD inline uint32_t AtomicAddU32(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
    return atomicAdd(p, v);
#else
    const uint32_t old = *p;
    *p = old + v;
    return old;
#endif
}
PLYRA_HD inline void AtomicMaxU32(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
    atomicMax(p, v);
#else
    if (v > *p) *p = v;
#endif
}
PLYRA_HD inline uint32_t AtomicOrU32(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
    return atomicOr(p, v);
#else
    const uint32_t old = *p;
    *p = old | v;
    return old;
#endif
}
PLYRA_HD inline uint32_t AtomicAndU32(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
    return atomicAnd(p, v);
#else
    const uint32_t old = *p;
    *p = old & v;
    return old;
#endif
}
PLYRA_HD inline void AtomicMinU64(unsigned long long* p, unsigned long long v) {
#if defined(__CUDA_ARCH__)
    atomicMin(p, v);
#else
    if (v < *p) *p = v;
#endif
}
PLYRA_HD inline unsigned long long AtomicReadU64(unsigned long long* p) {
#if defined(__CUDA_ARCH__)
    return atomicAdd(p, 0ull);
#else
    return *p;
#endif
}
// Maximum of non-negative doubles through their bit patterns.
PLYRA_HD inline void AtomicMaxNonNegF64(double* p, double v) {
#if defined(__CUDA_ARCH__)
    unsigned long long* a = reinterpret_cast<unsigned long long*>(p);
    unsigned long long old = *a;
    while (__longlong_as_double(static_cast<long long>(old)) < v) {
        const unsigned long long prev =
            atomicCAS(a, old, static_cast<unsigned long long>(__double_as_longlong(v)));
        if (prev == old) break;
        old = prev;
    }
#else
    if (v > *p) *p = v;
#endif
}

namespace dev {

#if PLYRA_REAL_DEVICE
using Error = cudaError_t;
using Stream = cudaStream_t;
using Event = cudaEvent_t;
constexpr Error kSuccess = cudaSuccess;
#else
using Error = int;
using Stream = void*;
using Event = void*;
constexpr Error kSuccess = 0;
// The host launcher's codes: the CUDA runtime's numbers for the same cases.
constexpr Error kErrorMemoryAllocation = 2;
constexpr Error kErrorNotSupported = 801;
#endif

#if PLYRA_REAL_DEVICE
template <class F>
__global__ void KEach(F f, uint32_t n) {
    const uint32_t i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) f(i);
}
#endif

// Runs body(i) for every i < n: one device thread each, blocks of `block`.
template <class F>
inline void Launch(Stream s, uint32_t n, const F& body, uint32_t block = 256) {
    if (n == 0) return;
#if PLYRA_REAL_DEVICE
    const uint32_t grid = (n + block - 1) / block;
    KEach<F><<<grid, block, 0, s>>>(body, n);
#else
    (void)s;
    (void)block;
    for (uint32_t i = 0; i < n; ++i) body(i);
#endif
}

inline Error LastLaunchError() {
#if PLYRA_REAL_DEVICE
    return cudaGetLastError();
#else
    return kSuccess;
#endif
}

inline const char* ErrorText(Error e) {
#if PLYRA_REAL_DEVICE
    return cudaGetErrorString(e);
#else
    switch (e) {
        case 0: return "no error";
        case 2: return "out of memory";
        case 801: return "operation not supported";
        default: return nullptr;
    }
#endif
}

inline Error MemcpyH2D(void* d, const void* h, size_t bytes, Stream s) {
#if PLYRA_REAL_DEVICE
    return cudaMemcpyAsync(d, h, bytes, cudaMemcpyHostToDevice, s);
#else
    (void)s;
    if (bytes) std::memcpy(d, h, bytes);
    return kSuccess;
#endif
}
inline Error MemcpyD2H(void* h, const void* d, size_t bytes, Stream s) {
#if PLYRA_REAL_DEVICE
    return cudaMemcpyAsync(h, d, bytes, cudaMemcpyDeviceToHost, s);
#else
    (void)s;
    if (bytes) std::memcpy(h, d, bytes);
    return kSuccess;
#endif
}
inline Error MemcpyD2D(void* d, const void* src, size_t bytes, Stream s) {
#if PLYRA_REAL_DEVICE
    return cudaMemcpyAsync(d, src, bytes, cudaMemcpyDeviceToDevice, s);
#else
    (void)s;
    if (bytes) std::memmove(d, src, bytes);
    return kSuccess;
#endif
}
inline Error Memset(void* d, int value, size_t bytes, Stream s) {
#if PLYRA_REAL_DEVICE
    return cudaMemsetAsync(d, value, bytes, s);
#else
    (void)s;
    if (bytes) std::memset(d, value, bytes);
    return kSuccess;
#endif
}
inline Error StreamSync(Stream s) {
#if PLYRA_REAL_DEVICE
    return cudaStreamSynchronize(s);
#else
    (void)s;
    return kSuccess;
#endif
}

// Profiling ranges; free when no profiler is attached.
struct ProfileRange {
    explicit ProfileRange(const char* name) {
#if PLYRA_REAL_DEVICE
        nvtxRangePushA(name);
#else
        (void)name;
#endif
    }
    ~ProfileRange() {
#if PLYRA_REAL_DEVICE
        nvtxRangePop();
#endif
    }
    ProfileRange(const ProfileRange&) = delete;
    ProfileRange& operator=(const ProfileRange&) = delete;
};

}  // namespace dev
}  // namespace slimcuda
