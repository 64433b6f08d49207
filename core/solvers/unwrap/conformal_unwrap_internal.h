#pragma once
// Steps of the Unwrap operation shared by its sources and tests.

#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

// Walks the active faces of one island: side(h, next) for every side that has
// no welded twin (the island's boundary), then tri(a, b, c) for the corners of
// each triangle (canonical quad split, else a fan). Faces out of range, inactive
// or with corners past the half-edge list are passed over.
template <class Faces, class SideFn, class TriFn>
void ForEachIslandFace(const SharedMesh& mesh, const HalfEdgeMesh& hem, const Faces& faces, SideFn&& side,
                       TriFn&& tri) {
    constexpr uint32_t kNoIndex = HalfEdgeMesh::INVALID_INDEX;
    for (uint32_t f : faces) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        if (!face.active || face.halfEdgeCount < 3) continue;
        const uint32_t first = face.firstHalfEdge, k = face.halfEdgeCount;
        if (uint64_t(first) + k > hem.halfEdges.size()) continue;
        for (uint32_t j = 0; j < k; ++j) {
            const HalfEdgeMesh::HalfEdge& h = hem.halfEdges[first + j];
            if (h.uvTwin != kNoIndex || h.next == kNoIndex) continue;
            side(first + j, h.next);
        }
        if (k == 4) {
            if (mesh.ChooseCanonicalQuadSplit(f, first)) {
                tri(first, first + 1, first + 3);
                tri(first + 1, first + 2, first + 3);
            } else {
                tri(first, first + 1, first + 2);
                tri(first, first + 2, first + 3);
            }
        } else {
            for (uint32_t j = 1; j + 1 < k; ++j) tri(first, first + j, first + j + 1);
        }
    }
}

struct UnwrapFootprints {
    std::vector<IslandFootprint> islands;
    double total3d = 0.0;
    double totalUv = 0.0;
    double sumCenterU = 0.0;
    double sumCenterV = 0.0;
    double rest3d = 0.0;
    double restUv = 0.0;
};

// 3D and absolute UV area of one polygon (canonical quad split, else a fan);
// each triangle's area is added only when finite.
void MeasurePolygonAreas(const SharedMesh& mesh, uint32_t poly, uint32_t firstLoop, double* area3d,
                         double* uvArea);

// Old layout of every island (before flattening) and, for a partial unwrap
// with a target list, the areas of the visible rest of the mesh.
void MeasureIslandFootprints(const SharedMesh& mesh, const HalfEdgeMesh& hem, bool partial,
                             const std::vector<uint32_t>& targets,
                             const std::vector<uint8_t>& exclusion,
                             const std::vector<uint32_t>& polyObject, UnwrapFootprints& out);

// Gives every flattened island its final size and place.
void RescaleAndPlaceIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, const UnwrapFootprints& fp,
                            bool partial, const SmartBleedConfig& config);

class SelectionState;

// One island of the Relax operation.
struct RelaxIslandRecord {
    uint32_t island = 0;
    float centerU = 0.0f, centerV = 0.0f;
    float width = 0.0001f, height = 0.0001f;
    bool mirrored = false;
    bool healthy = false;
    bool healthyWithBadTriangles = false;
    bool processed = false;
};

// Statistics, optional mirroring, health rule and boundary test of one island.
RelaxIslandRecord ClassifyRelaxIsland(SharedMesh& mesh, const SelectionState& selection,
                                      uint32_t island, bool autoUnflip);

// Fit back into the starting box, sliver nudge, mirror back.
void FinishRelaxedIsland(SharedMesh& mesh, const SelectionState& selection,
                         const RelaxIslandRecord& record, bool autoUnflip);
