/*
 * Switches the CPU drawing paths on together for a software driver; any other name gets the
 * defaults, all off.
 */
#include "render/raster_paths.h"

#include "core/base/software_renderer.h"

namespace vesk_uv::render {

RasterPaths RasterPathsFor(std::string_view renderer, unsigned hardwareThreads) {
    RasterPaths p;
    if (!IsSoftwareGlRenderer(renderer)) return p;
    p.software = true;
    // 6 threads give 2 lanes, 8 or more give 4, and 3 or a count of 0 none.
    p.surfaceLanes = hardwareThreads >= 8 ? 4 : hardwareThreads >= 4 ? 2 : 0;
    p.previewLane = true;
    p.previewClustering = true;
    p.laidFills = true;
    p.guiPictures = true;
    p.guiFramePictures = true;
    p.cheapGuiFills = true;
    p.frameBudgets = true;
    p.sharedMemoryPresent = true;
    p.driverRoom = true;
    p.relaxBelowDrawing = true;
    return p;
}

}  // namespace vesk_uv::render
