#pragma once
/* Plain C interface of the bridge core library, loaded by host-application
 * plug-ins for the array work around a mesh exchange. Every function works
 * on caller-owned buffers only and keeps no state between calls, so calls
 * from several host threads at once are independent. */

#include <stdint.h>

#if defined(__GNUC__)
#define PLYRA_BRIDGE_CORE_API __attribute__((visibility("default")))
#else
#define PLYRA_BRIDGE_CORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes shared by every function. */
enum {
    PLYRA_BC_OK = 0,              /* success, also for empty input */
    PLYRA_BC_BAD_ARGUMENT = -1,   /* null required pointer or bad stride */
    PLYRA_BC_BAD_INDEX = -2,      /* a negative vertex index where all must be valid */
    PLYRA_BC_OUTPUT_TOO_SMALL = -3, /* missing or short output; the needed count was written */
    PLYRA_BC_OUT_OF_MEMORY = -4   /* a temporary could not be allocated; nothing written */
};

/* The interface version: 1. */
PLYRA_BRIDGE_CORE_API int32_t plyra_bridge_core_abi_version(void);

/* Packs pointCount records of `stride` (3 or 4) doubles into float triples;
 * with convertAxes non-zero a point (x, y, z) becomes (x, -z, y). */
PLYRA_BRIDGE_CORE_API int32_t plyra_pack_maya_points(const double* points, uint32_t pointCount, uint32_t stride,
                                                     uint32_t convertAxes, float* outXyz);

/* Lists each undirected edge once as (smaller, larger) + indexBase. With a
 * null or short outEdges the count is written and -3 returned. */
PLYRA_BRIDGE_CORE_API int32_t plyra_extract_unique_edges(const int32_t* polySizes, uint32_t polyCount,
                                                         const int32_t* cornerVerts, uint32_t cornerCount,
                                                         uint32_t indexBase, uint32_t* outEdges,
                                                         uint32_t outEdgeCapacity, uint32_t* outEdgeCount);

/* Welds per-corner UVs of the same vertex within `tolerance` into an indexed
 * list; outU/outV/outCornerUVIds need room for cornerCount entries. */
PLYRA_BRIDGE_CORE_API int32_t plyra_weld_uvs(const int32_t* cornerVerts, const float* cornerUVs, uint32_t cornerCount,
                                             uint32_t vertexCount, float tolerance, uint32_t oneBasedIds,
                                             float* outU, float* outV, uint32_t* outUVCount,
                                             uint32_t* outCornerUVIds);

/* Expands an indexed UV list into one (u, v) pair per corner; corners
 * without a valid UV get (0, 0). */
PLYRA_BRIDGE_CORE_API int32_t plyra_expand_indexed_uvs(const float* u, const float* v, uint32_t uvCount,
                                                       const int32_t* polyUVCounts, uint32_t polyUVCountsLength,
                                                       const int32_t* uvIds, uint32_t uvIdCount,
                                                       const int32_t* polySizes, uint32_t polyCount,
                                                       uint32_t cornerCount, float* outCornerUVs);

#ifdef __cplusplus
}
#endif
