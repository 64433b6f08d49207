#pragma once
// A small mesh holding only the selected polygons of a larger one, with the
// maps back to the source, and the pins that keep a relaxed part of an
// island welded to its unselected rest.

#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/shared_mesh.h"

class HalfEdgeMesh;

struct CompactSubmeshResult {
    SharedMesh mesh;
    std::vector<uint32_t> loopToSource;
    std::vector<uint32_t> vertexToSource;
    std::vector<uint32_t> sourcePolyLoopStart;  // source P + 1 offsets
    std::vector<uint8_t> sourcePolyActive;
};

// Copies the listed polygons (indices at or above P ignored, duplicates
// taken once) into a compact mesh; positions, edges, seams and UVs follow.
CompactSubmeshResult BuildCompactActiveSubmesh(const SharedMesh& source, std::span<const uint32_t> polys);

// Marks as welded-to-inactive (pinned for the solver) the wedges at both ends
// of every compact boundary edge that the source shares, through the same
// UVs and winding, with exactly one unselected polygon.
void PinInactiveWeldedBoundaryWedges(const SharedMesh& source, const CompactSubmeshResult& sub,
                                     HalfEdgeMesh& halfEdges);
