#pragma once
// Steps of the Unwrap operation shared by its sources and tests.

#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

class SelectionState;

// A mesh of just `polys` (their vertices, loops and edges renumbered in their
// original order, UVs, seams and quad splits copied) and, per loop of it, the
// loop of `mesh` it came from. Needs the selection's per-corner edges and the
// mesh's first loops (P + 1 entries). False when nothing usable is left.
bool ExtractPolygonSubmesh(const SharedMesh& mesh, const SelectionState& selection,
                           const std::vector<uint32_t>& polys, std::span<const uint32_t> firstLoops,
                           SharedMesh& sub, std::vector<uint32_t>& subLoopToLoop);
// The same from a half-edge structure over `mesh` (its faces' loops, its
// half-edges' edges), with, per edge of the small mesh, the edge of `mesh`.
// Each edge of `standIns` (a side of more polygons than the ones kept) gets,
// after them, a flat triangle on a vertex of its own, so that a structure
// over the kept polygons alone finds that side shared by more than two:
// `subLoopToLoop` and `subEdgeToEdge` stop before the stand-ins.
bool ExtractPolygonSubmesh(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& polys,
                           SharedMesh& sub, std::vector<uint32_t>& subLoopToLoop,
                           std::vector<uint32_t>& subEdgeToEdge, std::span<const uint32_t> standIns = {});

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

// Whether the island's current UVs (the mesh's, at its corners) hold a
// flipped triangle or a border that crosses itself.
bool IslandLayoutInvalid(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// True when every island of `hem` is laid out unfolded with a symmetric
// Dirichlet energy (scaled to its 3D area) within `floor` per unit area of
// the isometric 4, or within what its float UVs can hold: nothing a relax
// could improve.
bool LayoutIsIsometric(const SharedMesh& mesh, const HalfEdgeMesh& hem, double floor);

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
