// The five exported C functions. Each asks for the calling thread's frame
// once and hands over to the worker of the same name.

#include "bridge_core/bridge_core_ops.h"
#include "bridge_core/plyra_bridge_core.h"

using namespace plyra::bridge_core;

extern "C" {

// Answers with a constant and asks for no frame, so it touches neither the helper threads nor any
// caller memory.
PLYRA_BRIDGE_CORE_API int32_t plyra_bridge_core_abi_version(void) { return 1; }

PLYRA_BRIDGE_CORE_API int32_t plyra_pack_maya_points(const double* points, uint32_t pointCount, uint32_t stride,
                                                     uint32_t convertAxes, float* outXyz) {
    // An empty call ends before the frame is asked for and before either pointer reaches the
    // worker, so both may be null when pointCount is 0.
    if (pointCount == 0) return PLYRA_BC_OK;
    return PackPoints(CallFrame(), points, pointCount, stride, convertAxes, outXyz);
}

PLYRA_BRIDGE_CORE_API int32_t plyra_extract_unique_edges(const int32_t* polySizes, uint32_t polyCount,
                                                         const int32_t* cornerVerts, uint32_t cornerCount,
                                                         uint32_t indexBase, uint32_t* outEdges,
                                                         uint32_t outEdgeCapacity, uint32_t* outEdgeCount) {
    // Zero counts are passed on too. An early return here would leave outEdgeCount unwritten by
    // this function and skip whatever the worker answers for an empty mesh.
    return ExtractUniqueEdges(CallFrame(), polySizes, polyCount, cornerVerts, cornerCount, indexBase, outEdges,
                              outEdgeCapacity, outEdgeCount);
}

PLYRA_BRIDGE_CORE_API int32_t plyra_weld_uvs(const int32_t* cornerVerts, const float* cornerUVs, uint32_t cornerCount,
                                             uint32_t vertexCount, float tolerance, uint32_t oneBasedIds,
                                             float* outU, float* outV, uint32_t* outUVCount,
                                             uint32_t* outCornerUVIds) {
    // tolerance and oneBasedIds go through unchecked, and outUVCount is left to the worker even
    // when cornerCount is 0.
    return WeldUVs(CallFrame(), cornerVerts, cornerUVs, cornerCount, vertexCount, tolerance, oneBasedIds, outU, outV,
                   outUVCount, outCornerUVIds);
}

// outCornerUVs must hold 2 * cornerCount floats. With polySizes {3, 4}, polyUVCounts {3, 0}, three
// ids and 7 corners, corners 0 to 2 read ids 0 to 2 and corners 3 to 6 get (0, 0).
PLYRA_BRIDGE_CORE_API int32_t plyra_expand_indexed_uvs(const float* u, const float* v, uint32_t uvCount,
                                                       const int32_t* polyUVCounts, uint32_t polyUVCountsLength,
                                                       const int32_t* uvIds, uint32_t uvIdCount,
                                                       const int32_t* polySizes, uint32_t polyCount,
                                                       uint32_t cornerCount, float* outCornerUVs) {
    // Several neighbouring arguments share a type, so a swapped pair would still compile; keep the
    // worker's order.
    return ExpandIndexedUVs(CallFrame(), u, v, uvCount, polyUVCounts, polyUVCountsLength, uvIds, uvIdCount, polySizes,
                            polyCount, cornerCount, outCornerUVs);
}

}  // extern "C"
