#pragma once
// Device-wide sort, unique selection and scan: CUB on the device, the
// standard library in the host launcher. Only the topology unit needs them,
// so the other units do not parse CUB.

#include "core/src/cuda/device_api.h"

#if PLYRA_REAL_DEVICE
#include <cub/device/device_radix_sort.cuh>
#include <cub/device/device_scan.cuh>
#include <cub/device/device_select.cuh>
#endif

namespace slimcuda {
namespace dev {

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
