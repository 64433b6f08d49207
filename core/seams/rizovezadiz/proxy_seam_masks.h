#pragma once
// The seams a decimated proxy must keep: its flagged edges and the full
// mesh's hard primitive borders, hard split-normal edges and material
// borders carried over through the proxy's vertex correspondence. Seam
// candidates of the prepass are carried as cheap edges instead.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/hard_surface_prepass.h"
#include "core/seams/precomputed_high_mesh.h"
#include "core/seams/working_mesh.h"

namespace vadura_didaru {

// `forced` and `quadDiagonals` come back with one entry per proxy edge
// (the proxy has no quad diagonals: all zero). A proxy edge onto which a
// hard or material full edge maps is forced; one onto which only a
// candidate maps gets its cut cost lowered to 0.018 of its length.
void ProxyMandatorySeams(const AutoSeamConfig& config, const PrecomputedHighMesh& pre,
                         const HardSurfacePrepass& prepass, WorkingMesh& work,
                         const std::vector<int32_t>& fullEdgeVerts, const std::vector<uint8_t>& hardEdges,
                         const std::vector<uint8_t>& materialEdges, const std::vector<float>& valley,
                         const std::vector<float>& ridge, std::vector<uint8_t>& forced,
                         std::vector<uint8_t>& quadDiagonals);

}  // namespace vadura_didaru
