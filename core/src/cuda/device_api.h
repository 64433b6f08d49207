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
#include <cub/device/device_radix_sort.cuh>
#include <cub/device/device_scan.cuh>
#include <cub/device/device_select.cuh>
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

// ---- device-wide primitives (CUB on the device) --------------------------
// Each takes a temporary-storage callback `grow(bytes) -> void*` (null on
// failure) so the caller keeps the scratch memory between calls.

template <class Grow>
inline Error SortKeysU64(Grow grow, const uint64_t* in, uint64_t* out, uint32_t n, Stream s) {
#if PLYRA_REAL_DEVICE
    size_t bytes = 0;
    Error e = cub::DeviceRadixSort::SortKeys(nullptr, bytes, in, out, n, 0, 64, s);
    if (e != kSuccess) return e;
    void* tmp = grow(bytes + 256);
    if (!tmp) return cudaErrorMemoryAllocation;
    return cub::DeviceRadixSort::SortKeys(tmp, bytes, in, out, n, 0, 64, s);
#else
    (void)grow;
    (void)s;
    std::copy(in, in + n, out);
    std::sort(out, out + n);
    return kSuccess;
#endif
}

// Stable by key, as a radix sort is.
template <class Grow>
inline Error SortPairsU64U32(Grow grow, const uint64_t* kin, uint64_t* kout, const uint32_t* vin, uint32_t* vout,
                             uint32_t n, Stream s) {
#if PLYRA_REAL_DEVICE
    size_t bytes = 0;
    Error e = cub::DeviceRadixSort::SortPairs(nullptr, bytes, kin, kout, vin, vout, n, 0, 64, s);
    if (e != kSuccess) return e;
    void* tmp = grow(bytes + 256);
    if (!tmp) return cudaErrorMemoryAllocation;
    return cub::DeviceRadixSort::SortPairs(tmp, bytes, kin, kout, vin, vout, n, 0, 64, s);
#else
    (void)grow;
    (void)s;
    uint32_t* order = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (n ? n : 1)));
    if (!order) return kErrorMemoryAllocation;
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order, order + n, [&](uint32_t a, uint32_t b) { return kin[a] < kin[b]; });
    for (uint32_t i = 0; i < n; ++i) {
        kout[i] = kin[order[i]];
        vout[i] = vin[order[i]];
    }
    std::free(order);
    return kSuccess;
#endif
}

template <class Grow>
inline Error UniqueU64(Grow grow, const uint64_t* in, uint64_t* out, uint32_t* numOut, uint32_t n, Stream s) {
#if PLYRA_REAL_DEVICE
    size_t bytes = 0;
    Error e = cub::DeviceSelect::Unique(nullptr, bytes, in, out, numOut, n, s);
    if (e != kSuccess) return e;
    void* tmp = grow(bytes + 256);
    if (!tmp) return cudaErrorMemoryAllocation;
    return cub::DeviceSelect::Unique(tmp, bytes, in, out, numOut, n, s);
#else
    (void)grow;
    (void)s;
    uint64_t* end = std::unique_copy(in, in + n, out);
    *numOut = static_cast<uint32_t>(end - out);
    return kSuccess;
#endif
}

// out[i] = sum of in[0..i-1]; in and out may be the same array.
template <class Grow>
inline Error ExclusiveSumU32(Grow grow, const uint32_t* in, uint32_t* out, uint32_t n, Stream s) {
#if PLYRA_REAL_DEVICE
    size_t bytes = 0;
    Error e = cub::DeviceScan::ExclusiveSum(nullptr, bytes, in, out, n, s);
    if (e != kSuccess) return e;
    void* tmp = grow(std::max<size_t>(bytes, 256));
    if (!tmp) return cudaErrorMemoryAllocation;
    return cub::DeviceScan::ExclusiveSum(tmp, bytes, in, out, n, s);
#else
    (void)grow;
    (void)s;
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = in[i];
        out[i] = run;
        run += v;
    }
    return kSuccess;
#endif
}

}  // namespace dev
}  // namespace slimcuda
