#pragma once
// The search of the final pack: the largest common scale at which every
// cluster fits on the 1024 canvas in one of its allowed rotations, with a
// density ladder, a bisection, timed growth on all threads and refinements.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/packing/bit_grid_broadphase.h"
#include "core/packing/cluster_builder.h"
#include "core/packing/placed_cluster.h"
#include "core/packing/polygon_extractor.h"
#include "core/packing/uv_packer.h"

namespace vesk_uv::packing {

struct ScaleSolveResult {
    bool ok = false;
    double scale = 1.0;
    double coverage = 0.0;
    int32_t iterations = 0;
    std::vector<PlacedCluster> placements;
    // Per placement: the cluster's members as laid out for it (pairs widen
    // their gap below scale 1); empty for fixed entries.
    std::vector<std::vector<ClusterMember>> members;
    // maximizeFill off and the islands did not fit at their texel density.
    bool shrunkBelowTarget = false;
    // Milliseconds of the ladder and bisection.
    double searchMs = 0.0;
    // Whether the variants came from a compute session at least once.
    bool usedComputeSession = false;
};

struct CachedVariantSet {
    double scale = 0.0;
    std::vector<std::vector<IslandRasterVariant>> variants;
};

class UVScaleSolver {
public:
    static ScaleSolveResult Solve(const std::vector<MacroCluster>& clusters, const PackSettings& settings,
                                  PackTelemetry* telemetry, const std::vector<PlacedCluster>& fixedClusters);
    static FlattenedContoursCSR FlattenClusterContours(const std::vector<MacroCluster>& clusters, RotationMode mode);
    static FlattenedContoursCSR FlattenClusterContours(const std::vector<MacroCluster>& clusters,
                                                       const std::vector<float>& anglesRad);
};

// Padding in canvas pixels: max(2, round(paddingPx / resolutionX * 1024)).
int CanvasPaddingPx(const PackSettings& settings);

// The padding the masks are dilated for. Pixel-centre rasters may miss up to
// a pixel of an outline on each side, so the radius is one pixel more than
// half the exact padding (and never below the canvas padding's radius):
// outlines then keep the padding between them and from the tile border.
int MaskPaddingPx(const PackSettings& settings);

// The twelve cluster orders of the search (ties by index).
std::vector<std::vector<uint32_t>> BuildPackOrderings(const std::vector<MacroCluster>& clusters);

}  // namespace vesk_uv::packing
