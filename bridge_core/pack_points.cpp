// Host points (3 or 4 doubles each) into packed float triples, optionally
// turning a Y-up frame into a Z-up one.

#include <bit>

#include "bridge_core/bridge_core_ops.h"
#include "bridge_core/plyra_bridge_core.h"

namespace plyra::bridge_core {

namespace {

struct PackArgs {
    const double* points;
    uint32_t count;
    uint32_t stride;
    bool convert;
    float* out;
    int T;
};

// The sign flip goes through the bit pattern so that +0 becomes -0.
float FlipSign(float f) { return std::bit_cast<float>(std::bit_cast<uint32_t>(f) ^ 0x80000000u); }

void PackChunk(int p, void* raw) {
    const auto& a = *static_cast<const PackArgs*>(raw);
    const ChunkRange r = ChunkOf(p, a.T, a.count);
    for (uint64_t i = r.begin; i < r.end; ++i) {
        const double* src = a.points + i * a.stride;
        float* dst = a.out + i * 3;
        const float x = static_cast<float>(src[0]);
        const float y = static_cast<float>(src[1]);
        const float z = static_cast<float>(src[2]);
        if (a.convert) {
            dst[0] = x;
            dst[1] = FlipSign(z);
            dst[2] = y;
        } else {
            dst[0] = x;
            dst[1] = y;
            dst[2] = z;
        }
    }
}

}  // namespace

int32_t PackPoints(const Frame& frame, const double* points, uint32_t pointCount, uint32_t stride,
                   uint32_t convertAxes, float* outXyz) {
    if (pointCount == 0) return PLYRA_BC_OK;
    if (!points || !outXyz) return PLYRA_BC_BAD_ARGUMENT;
    if (stride != 3 && stride != 4) return PLYRA_BC_BAD_ARGUMENT;
    PackArgs a{points, pointCount, stride, convertAxes != 0, outXyz, 1};
    a.T = pointCount > kPackParallelAbove ? ShareCount(frame) : 1;
    ParallelRun(frame, a.T, PackChunk, &a);
    return PLYRA_BC_OK;
}

}  // namespace plyra::bridge_core
