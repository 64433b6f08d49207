#pragma once
// What the steps of stage 5's proxy path share: the full mesh access, the
// working mesh and the configuration.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/stages/full_mesh_access.h"

namespace vadura_didaru {

struct Stage5Context : FullMeshAccess {
    const WorkingMesh& work;
    const AutoSeamConfig& config;

    Stage5Context(const SharedMesh& m, const SelectionState& s, const PrecomputedHighMesh& p, const WorkingMesh& w,
                  const AutoSeamConfig& c)
        : FullMeshAccess(m, s, p), work(w), config(c) {}
};

// Corridor rings, window length and pass count of the border straightening,
// from how much coarser the working mesh's edges are than the full mesh's.
struct BorderStraightenSettings {
    uint32_t rings = 4, window = 36, passes = 1;
};
BorderStraightenSettings BorderStraightenSettingsFor(float workingMeanEdge, float fullMeanEdge);

// Stage 5 proxy steps (each in its own file).
// Border straightening and local smoothing of the polygon labels; each
// returns the number of accepted changes for the `snapped` count.
uint32_t StraightenLabelBorders(const Stage5Context& ctx, std::vector<int32_t>& labels);
uint32_t SmoothLabelBorders(const Stage5Context& ctx, std::vector<int32_t>& labels);

// Maps the working mesh's cuts inside charts onto paths of full edges;
// returns the number of cuts that needed a path search.
uint32_t TransferWorkingCuts(const Stage5Context& ctx, std::vector<uint8_t>& seamMask);

struct IslandRepairCounts {
    uint32_t handle_cuts = 0;
    uint32_t post_pass_cuts = 0;
};
// Repairs the islands `seamMask` cuts out of the active polygons until
// each is a disk (at most three sweeps of at most ten repairs per island).
IslandRepairCounts RepairIslands(const Stage5Context& ctx, std::vector<uint8_t>& seamMask);

}  // namespace vadura_didaru
