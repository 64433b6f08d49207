#pragma once
// Greedy placement of rotation-variant masks on the 1024 canvas: each
// cluster takes the free position with the lowest score x + floor(1.15 y)
// that a 4-pixel grid with a 7 by 7 refinement finds.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/packing/bit_canvas.h"
#include "core/packing/bit_grid_broadphase.h"
#include "core/packing/cover_reach.h"
#include "core/packing/placed_cluster.h"

namespace vesk_uv::packing {

inline constexpr int kPackCanvasSize = 1024;

struct PlacedGridCluster {
    uint32_t clusterIndex = 0;
    bool isFixed = false;
    int32_t x = 0;
    int32_t y = 0;
    float angleRad = 0.0f;
    int32_t variantIndex = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t maskWidth = 0;
    int32_t maskHeight = 0;
    double scale = 1.0;
};

// The placement of cluster `clusterIndex` as variant `variantIndex` (`v`)
// with its mask's corner at canvas cell (x, y).
inline PlacedGridCluster PlacedVariant(uint32_t clusterIndex, const IslandRasterVariant& v, int32_t variantIndex,
                                       int32_t x, int32_t y) {
    PlacedGridCluster p;
    p.clusterIndex = clusterIndex;
    p.x = x;
    p.y = y;
    p.angleRad = v.angleRad;
    p.variantIndex = variantIndex;
    p.originX = v.originX;
    p.originY = v.originY;
    p.maskWidth = v.mask.width;
    p.maskHeight = v.mask.height;
    return p;
}

// Canvas with the fixed clusters stamped in (dilated, centred on their
// outlines), and their placement entries.
void StampFixedClusters(const std::vector<PlacedCluster>& fixedClusters, int paddingPx, BitCanvas2D& canvas,
                        std::vector<PlacedGridCluster>& placements);
// The same with the moving masks' footprint, so both keep the same gap.
void StampFixedClusters(const std::vector<PlacedCluster>& fixedClusters, MaskFootprint fp, BitCanvas2D& canvas,
                        std::vector<PlacedGridCluster>& placements);

// The free position of the lowest score for one of the variants `vs` on
// `canvas`, as the placement takes it: bk is the variant (-1 when none
// fits), (bx, by) its mask's corner. False only when stopped.
bool FindLowestPosition(const BitCanvas2D& canvas, const std::vector<IslandRasterVariant>& vs, int& bk, int& bx,
                        int& by, const std::atomic<bool>* stop, const std::atomic<bool>* cancel);
// The same with the canvas's cover windows kept by the caller (built on
// `canvas` with every level).
bool FindLowestPosition(const BitCanvas2D& canvas, const CoverReach& reach, const std::vector<IslandRasterVariant>& vs,
                        int& bk, int& bx, int& by, const std::atomic<bool>* stop, const std::atomic<bool>* cancel);

// `reachScratch`, when given, holds the canvas's cover windows while the
// layout is placed: a caller that places many layouts keeps one per worker
// so its storage (about 1.4 MB) is made once, not per layout.
bool TryPlaceLayoutGrid(const std::vector<std::vector<IslandRasterVariant>>& variants,
                        const std::vector<uint32_t>& order, int paddingPx, std::vector<PlacedGridCluster>& outPlacements,
                        BitCanvas2D& outCanvas, uint32_t& failedCluster, const std::vector<PlacedCluster>& fixedClusters,
                        const BitCanvas2D* fixedCanvas, const std::vector<PlacedGridCluster>* fixedPlacements,
                        const std::atomic<bool>* stop, const std::atomic<bool>* cancel,
                        CoverReach* reachScratch = nullptr);

}  // namespace vesk_uv::packing
