#pragma once
// Outlines to canvas masks: scanline fill at pixel centres, exact Euclidean
// disk dilation (so masks laid side by side keep the padding), and one
// dilated mask per allowed rotation of a cluster.

#include <cstdint>
#include <vector>

#include "core/packing/bit_canvas.h"
#include "core/packing/clipper_adapter.h"
#include "core/packing/cover_reach.h"

namespace vesk_uv::packing {

struct IslandRasterVariant {
    float angleRad = 0.0f;
    int32_t originX = 0;      // canvas x of the undilated raster's column 0
    int32_t originY = 0;      // canvas y of its row 0
    int32_t rasterWidth = 0;  // undilated raster size
    int32_t rasterHeight = 0;
    BitCanvas2D mask;         // raster dilated by r: (w + 2r) by (h + 2r), row spans present
    // The mask's runs of set pixels, when the search has listed them for its
    // placements (empty: listed where they are needed).
    std::vector<MaskRun> runs;
};

// Reusable buffers of one worker thread.
struct BitGridScratch {
    std::vector<double> crossings;
    // The raster's crossings by row: row i's are [start[i], start[i + 1]).
    std::vector<uint32_t> rowCrossingStart;
    std::vector<uint32_t> rowCrossingFill;
    std::vector<int32_t> distanceGrid;
    std::vector<int32_t> columnDistance;
    std::vector<int32_t> envelopeSites;
    std::vector<double> envelopeBounds;
    PathsD rotatedPaths;
};

// Dilation radius for a padding in canvas pixels.
inline int DilationRadius(int paddingPx) { return paddingPx > 3 ? paddingPx / 2 : 1; }

// The shape a footprint mask grows by around every pixel its outline
// touches: a lattice disk of `radius`, and with `block` that disk swept one
// pixel right and down (the mask is then one pixel wider and higher). Two
// masks that do not overlap keep the touched pixels' offsets outside the
// shape's difference set; the block alone makes that set the 3 by 3
// neighbourhood, the least that still leaves a full pixel between islands.
struct MaskFootprint {
    int radius = 1;
    bool block = false;
    int Growth() const { return 2 * radius + (block ? 1 : 0); }
};

// The packer's rotation of a point: single-precision cosine and sine. The
// `precise` form (double) exists so that other rasterisers can be compared.
void RotationCosSin(float angleRad, bool precise, double* c, double* s);

namespace BitGridBroadphase {

// Fills the closed polygons (even-odd across all of them) scaled by `scale`.
// originX/Y = floor of the scaled minimum. A raster larger than maxSide (> 0)
// comes back empty (0 by 0) with the out-values still set.
BitCanvas2D RasterizePaths(const PathsD& paths, double scale, int& originX, int& originY, int& width, int& height,
                           int maxSide, BitGridScratch* scratch);

// Grows the set pixels by a closed Euclidean disk of `radius` pixels.
BitCanvas2D DilateBitmask(const BitCanvas2D& mask, int radius, BitGridScratch* scratch);

// Outline pixels count when an edge passes within this many pixels of them,
// so that an outline lying exactly on a pixel border, or moved by the
// rounding of the packed UVs, still keeps its distance to its neighbours.
inline constexpr double kOutlinePixelMargin = 0.01;

// Pixel-centre rasters miss outline parts thinner than a pixel (slivers,
// islands collapsed to a point, thin legs between two pixel centres). This
// adds, to every variant's dilated mask, the disk around each raster pixel
// an outline edge passes through (or within kOutlinePixelMargin of): the
// mask becomes the dilation of every pixel the outline touches, whichever
// rasteriser (this one or a compute session) made it.
void AddOutlinePixels(std::vector<IslandRasterVariant>& variants, const PathsD& paths, double scale, int canvasSize);

// One dilated mask per angle that fits the canvas, in angle order.
std::vector<IslandRasterVariant> BuildRotationVariants(const PathsD& paths, const std::vector<float>& anglesRad,
                                                       double scale, int canvasSize, int paddingPx,
                                                       BitGridScratch* scratch);

// The same with the dilation radius given (0: the raster itself).
std::vector<IslandRasterVariant> BuildRotationVariantsAtRadius(const PathsD& paths,
                                                               const std::vector<float>& anglesRad, double scale,
                                                               int canvasSize, int radius, BitGridScratch* scratch);

// Sets every pixel whose left, upper or upper-left neighbour is set; the
// mask grows by one column and one row.
BitCanvas2D SweepRightAndDown(const BitCanvas2D& mask);

// Masks dilated by fp.radius (from either rasteriser) made footprints:
// the outline's touched pixels added, swept by the block when asked, and
// variants that no longer fit a canvas of canvasSize dropped.
void CompleteFootprints(std::vector<IslandRasterVariant>& variants, const PathsD& paths, double scale, int canvasSize,
                        MaskFootprint fp);

// Footprint masks of one cluster, one per angle that fits, in angle order.
std::vector<IslandRasterVariant> BuildFootprintVariants(const PathsD& paths, const std::vector<float>& anglesRad,
                                                        double scale, int canvasSize, MaskFootprint fp,
                                                        BitGridScratch* scratch);

}  // namespace BitGridBroadphase

}  // namespace vesk_uv::packing
