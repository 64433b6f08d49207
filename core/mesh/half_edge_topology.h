#pragma once
// The surface topology of every island of a half-edge structure whose wedges
// are built: its faces, wedges (its vertices), edges and border loops, read
// off the structure in one pass instead of a walk of its own. A flattening
// without folds needs an island of genus 0 with a border.

#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"

namespace vesk_uv {

struct HalfEdgeIslandTopology {
    uint32_t faces = 0;
    uint32_t wedges = 0;
    uint64_t edges = 0;  // welded pairs plus border sides
    uint32_t borderLoops = 0;
    int64_t Euler() const { return int64_t(wedges) - int64_t(edges) + int64_t(faces); }
    // Genus 0 with at least one border loop (a disc, or a disc with holes).
    bool Flattenable() const { return faces > 0 && borderLoops >= 1 && 2 - int64_t(borderLoops) - Euler() == 0; }
};

// One record per island; the same for any thread count.
std::vector<HalfEdgeIslandTopology> HalfEdgeIslandTopologies(const HalfEdgeMesh& hem);

}  // namespace vesk_uv
