// An indexed UV list back into one (u, v) pair per polygon corner. Corners
// without a valid UV get (0, 0); missing inputs give an all-zero output
// rather than an error, because a host may simply have no UVs.

#include <cstring>

#include "bridge_core/bridge_core_ops.h"
#include "bridge_core/heap_array.h"
#include "bridge_core/plyra_bridge_core.h"

namespace plyra::bridge_core {

namespace {

struct ExpandArgs {
    const float* u;
    const float* v;
    uint32_t uvCount;
    const int32_t* polyUVCounts;
    uint32_t polyUVCountsLength;
    const int32_t* uvIds;
    uint32_t uvIdCount;
    const int32_t* polySizes;
    uint32_t polyCount;
    uint32_t cornerCount;
    float* out;
    const uint32_t* firstCorner;
    const uint32_t* firstId;
    int T;
};

inline void Lookup(const ExpandArgs& a, int32_t id, float* dst) {
    if (id >= 0 && static_cast<uint32_t>(id) < a.uvCount) {
        dst[0] = a.u[id];
        dst[1] = a.v[id];
    } else {
        dst[0] = 0.0f;
        dst[1] = 0.0f;
    }
}

inline uint32_t UVCountOf(const ExpandArgs& a, uint32_t i) {
    if (!a.polyUVCounts || i >= a.polyUVCountsLength) return 0;
    const int32_t c = a.polyUVCounts[i];
    return c > 0 ? static_cast<uint32_t>(c) : 0u;
}

void DirectPhase(int p, void* raw) {
    const auto& a = *static_cast<const ExpandArgs*>(raw);
    const ChunkRange r = ChunkOf(p, a.T, a.cornerCount);
    for (uint64_t k = r.begin; k < r.end; ++k) Lookup(a, a.uvIds[k], a.out + 2 * k);
}

void PolygonPhase(int p, void* raw) {
    const auto& a = *static_cast<const ExpandArgs*>(raw);
    const ChunkRange r = ChunkOf(p, a.T, a.polyCount);
    for (uint64_t i = r.begin; i < r.end; ++i) {
        const uint32_t first = a.firstCorner[i];
        if (first >= a.cornerCount) continue;
        const uint32_t f = a.polySizes[i] > 0 ? static_cast<uint32_t>(a.polySizes[i]) : 0u;
        const uint32_t room = a.cornerCount - first;
        const uint32_t n = f < room ? f : room;
        const uint32_t g = UVCountOf(a, static_cast<uint32_t>(i));
        const uint32_t id0 = a.firstId[i];
        const bool mapped = f == g && n != 0 && id0 <= a.uvIdCount && a.uvIdCount - id0 >= g;
        float* dst = a.out + 2 * static_cast<size_t>(first);
        for (uint32_t j = 0; j < n; ++j) {
            if (mapped) {
                Lookup(a, a.uvIds[id0 + j], dst + 2 * j);
            } else {
                dst[2 * j] = 0.0f;
                dst[2 * j + 1] = 0.0f;
            }
        }
    }
}

// Whether every polygon is fully mapped, so that corner k reads id k. The
// check reads every polygon once, so it shares the phase with the direct
// expansion: each participant checks its chunk of polygons and expands its
// chunk of corners. When the check fails the polygon path writes every
// corner again, so the guess costs nothing but time.
struct DirectCheck {
    ExpandArgs* a;
    int T;
    bool fits[kMaxParticipants];
    uint64_t corners[kMaxParticipants];
};

void CheckAndDirectPhase(int p, void* raw) {
    auto& c = *static_cast<DirectCheck*>(raw);
    const ExpandArgs& a = *c.a;
    if (p < c.T) {
        const ChunkRange r = ChunkOf(p, c.T, a.polyCount);
        bool fits = true;
        uint64_t sum = 0;
        for (uint64_t i = r.begin; i < r.end && fits; ++i) {
            const int32_t s = a.polySizes[i];
            fits = s >= 0 && s == a.polyUVCounts[i];
            sum += static_cast<uint64_t>(s);
        }
        c.fits[p] = fits;
        c.corners[p] = sum;
    }
    if (p < a.T) DirectPhase(p, c.a);
}

// Runs the check and the direct expansion; false when the direct path
// does not hold (the output is then to be written by the polygon path).
bool ExpandDirect(const Frame& frame, ExpandArgs& a) {
    if (!a.polyUVCounts || a.polyUVCountsLength < a.polyCount || a.uvIdCount < a.cornerCount) return false;
    DirectCheck c{&a, a.polyCount > kExpandPolygonsParallelAbove ? ShareCount(frame) : 1, {}, {}};
    a.T = a.cornerCount > kExpandDirectParallelAbove ? ShareCount(frame) : 1;
    ParallelRun(frame, c.T > a.T ? c.T : a.T, CheckAndDirectPhase, &c);
    uint64_t sum = 0;
    for (int p = 0; p < c.T; ++p) {
        if (!c.fits[p]) return false;
        sum += c.corners[p];
    }
    return sum == a.cornerCount;
}

}  // namespace

int32_t ExpandIndexedUVs(const Frame& frame, const float* u, const float* v, uint32_t uvCount,
                         const int32_t* polyUVCounts, uint32_t polyUVCountsLength, const int32_t* uvIds,
                         uint32_t uvIdCount, const int32_t* polySizes, uint32_t polyCount, uint32_t cornerCount,
                         float* outCornerUVs) {
    if (cornerCount == 0) return PLYRA_BC_OK;
    if (!outCornerUVs) return PLYRA_BC_BAD_ARGUMENT;
    if (!u || !v || uvCount == 0 || !uvIds || uvIdCount == 0 || !polySizes || polyCount == 0) {
        std::memset(outCornerUVs, 0, sizeof(float) * 2 * static_cast<size_t>(cornerCount));
        return PLYRA_BC_OK;
    }
    ExpandArgs a{u, v, uvCount, polyUVCounts, polyUVCountsLength, uvIds, uvIdCount, polySizes,
                 polyCount, cornerCount, outCornerUVs, nullptr, nullptr, 1};
    if (ExpandDirect(frame, a)) return PLYRA_BC_OK;

    HeapArray<uint32_t> firstCorner, firstId;
    if (!firstCorner.Allocate(polyCount) || !firstId.Allocate(polyCount)) return PLYRA_BC_OUT_OF_MEMORY;
    uint32_t corner = 0, id = 0;
    for (uint32_t i = 0; i < polyCount; ++i) {
        firstCorner[i] = corner;
        firstId[i] = id;
        const uint32_t f = polySizes[i] > 0 ? static_cast<uint32_t>(polySizes[i]) : 0u;
        corner += f < cornerCount - corner ? f : cornerCount - corner;
        const uint32_t g = UVCountOf(a, i);
        id += g < uvIdCount - id ? g : uvIdCount - id;
    }
    if (corner < cornerCount) {
        std::memset(outCornerUVs + 2 * static_cast<size_t>(corner), 0,
                    sizeof(float) * 2 * static_cast<size_t>(cornerCount - corner));
    }
    a.firstCorner = firstCorner.data();
    a.firstId = firstId.data();
    a.T = polyCount > kExpandPolygonsParallelAbove ? ShareCount(frame) : 1;
    ParallelRun(frame, a.T, PolygonPhase, &a);
    return PLYRA_BC_OK;
}

}  // namespace plyra::bridge_core
