#pragma once
// The four worker functions behind the exported C interface, with the frame
// as an explicit argument so that tests can run them at any participant
// count (and with thread starts refused) in one process.

#include <cstdint>

#include "bridge_core/parallel_frame.h"

namespace plyra::bridge_core {

// Phases above these element counts run in parallel.
inline constexpr uint32_t kPackParallelAbove = 16383;
inline constexpr uint32_t kEdgesParallelAbove = 4095;
inline constexpr uint32_t kWeldCheckParallelAbove = 16383;
inline constexpr uint32_t kWeldParallelAbove = 4095;
inline constexpr uint32_t kWeldMinVertices = 64;
inline constexpr uint32_t kExpandDirectParallelAbove = 16383;
inline constexpr uint32_t kExpandPolygonsParallelAbove = 4095;

int32_t PackPoints(const Frame& frame, const double* points, uint32_t pointCount, uint32_t stride,
                   uint32_t convertAxes, float* outXyz);

int32_t ExtractUniqueEdges(const Frame& frame, const int32_t* polySizes, uint32_t polyCount,
                           const int32_t* cornerVerts, uint32_t cornerCount, uint32_t indexBase, uint32_t* outEdges,
                           uint32_t outEdgeCapacity, uint32_t* outEdgeCount);

int32_t WeldUVs(const Frame& frame, const int32_t* cornerVerts, const float* cornerUVs, uint32_t cornerCount,
                uint32_t vertexCount, float tolerance, uint32_t oneBasedIds, float* outU, float* outV,
                uint32_t* outUVCount, uint32_t* outCornerUVIds);

int32_t ExpandIndexedUVs(const Frame& frame, const float* u, const float* v, uint32_t uvCount,
                         const int32_t* polyUVCounts, uint32_t polyUVCountsLength, const int32_t* uvIds,
                         uint32_t uvIdCount, const int32_t* polySizes, uint32_t polyCount, uint32_t cornerCount,
                         float* outCornerUVs);

}  // namespace plyra::bridge_core
