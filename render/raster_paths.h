#pragma once
// The drawing paths made for a driver that rasterises on the CPU. Such a
// driver runs vertex work, clipping and triangle binning on the thread that
// issues each draw and pays for every pixel of every GUI triangle, so the
// renderers spread that work over extra contexts and frames and keep
// pictures of unchanged windows. On a GPU all of it costs time (contexts,
// threads, hashing, a depth merge, images that take several frames) and
// buys nothing: there the plain draws run.

#include <cstdint>
#include <string_view>

namespace vesk_uv::render {

struct RasterPaths {
    // The renderer draws on the CPU; every path below is off without it.
    bool software = false;
    // GL contexts that draw a big surface at once, merged by depth (below
    // 2: none). Each takes a core; fewer than four leave none to spare.
    int surfaceLanes = 0;
    // A big import preview drawn on a context of its own, and clustered
    // where its triangles are far below a pixel.
    bool previewLane = false;
    bool previewClustering = false;
    // The 2D view's dense fills laid down on the CPU team by the
    // rasteriser's own coverage rules.
    bool laidFills = false;
    // A GUI window drawn from a picture of itself while it does not change.
    bool guiPictures = false;
    // The whole GUI kept in a picture and drawn again only where it
    // changed (the one window's picture is then not needed).
    bool guiFramePictures = false;
    // The tool shelf's filled shapes cut into triangles that touch fewer
    // pixel blocks, and its background left out under opaque children.
    bool cheapGuiFills = false;
    // A change of a big mesh drawn over several frames, a triangle budget
    // a frame.
    bool frameBudgets = false;
    // The window's frame read back and handed to the window system through
    // shared memory, not sent through the display connection by the
    // driver's present.
    bool sharedMemoryPresent = false;
    // Address space held for the driver, which allocates as it draws, and
    // given to it when the process's limits run short (platform_driver_room.h).
    bool driverRoom = false;
    // A hold-Space relax (its worker and every thread that works for it)
    // below the program's other threads (platform_thread_priority.h): the
    // frames that show its iterates are drawn by the driver's threads on
    // the same cores, and wait for them behind the relax. On a GPU the
    // frame wants no core of the relax's.
    bool relaxBelowDrawing = false;
};

// The paths for the renderer named `renderer` (GL_RENDERER) on a machine of
// `hardwareThreads` threads.
RasterPaths RasterPathsFor(std::string_view renderer, unsigned hardwareThreads);

}  // namespace vesk_uv::render
