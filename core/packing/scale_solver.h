#pragma once
// The search of the final pack: the largest common scale at which every
// cluster fits on the 1024 canvas in one of its allowed rotations, with a
// density ladder, a bisection, a growth of deterministic rounds within the
// time limit, and refinements.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/packing/bit_grid_broadphase.h"
#include "core/packing/cluster_builder.h"
#include "core/packing/layout_grid.h"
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
    // The layout is the rows of masks laid before the search: the time limit
    // came before the search found a denser one.
    bool fromShelfRows = false;
    // A timed solve's clock reached its limit (less the time kept for the
    // enlargement) before the search and growth ended on their own, or
    // before the enlargement was through; not set by the user's stop.
    bool reachedTimeLimit = false;
    // The common scale is as large as a cluster that spans the canvas
    // allows: no layout of these clusters can have a larger one.
    bool heldBySpan = false;
};

struct CachedVariantSet {
    double scale = 0.0;
    std::vector<std::vector<IslandRasterVariant>> variants;
};

// Seconds since the start of a Solve call. The search keeps its time limit by
// this clock; tests hand in their own to reach the limit at a chosen moment.
using SolveClock = std::function<double()>;

// A better layout than the last one handed out, described as Solve would
// return it, while the search still runs (the final pack's live preview).
// Called on a search thread of a timed solve, at most once per
// kPackPreviewIntervalSec of the solve's clock and never in the last such
// interval before the limit, when the result itself is about to come.
using SolvePreviewFn = std::function<void(const ScaleSolveResult&)>;
inline constexpr double kPackPreviewIntervalSec = 0.25;

class UVScaleSolver {
public:
    static ScaleSolveResult Solve(const std::vector<MacroCluster>& clusters, const PackSettings& settings,
                                  PackTelemetry* telemetry, const std::vector<PlacedCluster>& fixedClusters);
    // The same on the given clock (the steady clock when it is empty).
    static ScaleSolveResult Solve(const std::vector<MacroCluster>& clusters, const PackSettings& settings,
                                  PackTelemetry* telemetry, const std::vector<PlacedCluster>& fixedClusters,
                                  const SolveClock& clock);
    // The same, handing improving layouts to `preview` while it searches.
    static ScaleSolveResult Solve(const std::vector<MacroCluster>& clusters, const PackSettings& settings,
                                  PackTelemetry* telemetry, const std::vector<PlacedCluster>& fixedClusters,
                                  const SolveClock& clock, const SolvePreviewFn& preview);
    static FlattenedContoursCSR FlattenClusterContours(const std::vector<MacroCluster>& clusters, RotationMode mode);
    static FlattenedContoursCSR FlattenClusterContours(const std::vector<MacroCluster>& clusters,
                                                       const std::vector<float>& anglesRad);
};

// Padding in canvas pixels: max(2, round(paddingPx / resolutionX * 1024)).
int CanvasPaddingPx(const PackSettings& settings);

// Masks are the dilation of every pixel an outline touches. Two such masks
// of radius r (swept by the block when `block`) that do not overlap keep the
// touched pixels' squares at least this many pixels apart (their pixel-disks
// are lattice disks, so this is below 2r: 1 for r = 1, 2.24 for 2, 6.32 for
// 4; the block alone gives 1).
double FootprintGapPx(int r, bool block = false);

// The smallest footprint (least growth of the masks) whose gap holds the
// requested padding in canvas pixels, and at least one pixel, so that packed
// outlines keep at least the padding between them.
MaskFootprint MaskFootprintFor(const PackSettings& settings);

// The timed growth's variation of a base order: a few entries of its last
// third (usually small clusters) move into its first half.
void PerturbPackOrdering(std::vector<uint32_t>& order, std::mt19937& rng);

// How many rounds the growth after the search may take for a pack of
// `clusters` clusters. A round places every cluster, up to twelve times,
// so a pack of many clusters takes fewer: its growth stays within about the
// work of 8,192 cluster placements a try (48 rounds up to 170 clusters; at
// least 2) and ends on that work, well inside a time limit that would
// otherwise cut it at a point that depends on the machine.
int GrowthRoundsFor(size_t clusters);

// Squeeze: every placed cluster slides left, up and diagonally up-left, four
// rounds, until it touches another mask or the canvas border.
void SqueezeLayout(std::vector<PlacedGridCluster>& placements, BitCanvas2D& canvas, const CachedVariantSet& set);

// Enlargement and centring of a layout whose box leaves up to 15 % of the
// canvas empty in its larger direction; k = 1 and zero offsets otherwise.
struct TileFit {
    double k = 1.0;
    double minX = 0.0, minY = 0.0;  // the layout's minimum corner, tile units
    double offsetX = 0.0, offsetY = 0.0;
};
TileFit FitLayoutToTile(const std::vector<PlacedGridCluster>& placements);

// The twelve cluster orders of the search (ties by index).
std::vector<std::vector<uint32_t>> BuildPackOrderings(const std::vector<MacroCluster>& clusters);

}  // namespace vesk_uv::packing
