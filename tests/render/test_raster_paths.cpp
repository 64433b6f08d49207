// Which drawing paths a renderer takes: the ones made for a driver that
// rasterises on the CPU only on such a driver, whatever the machine's
// threads, and the surface lanes only where cores are left for them.
#include <gtest/gtest.h>

#include "render/raster_paths.h"

namespace {

using vesk_uv::render::RasterPaths;
using vesk_uv::render::RasterPathsFor;

struct Case {
    const char* renderer;
    unsigned threads;
    bool software;
    int lanes;
};

TEST(RasterPaths, SoftwarePathsFollowTheRendererAndLanesTheCores) {
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 15, true, 4},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 8, true, 4},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 7, true, 2},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 4, true, 2},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 3, true, 0},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 0, true, 0},  // the count unknown
        {"softpipe", 16, true, 4},
        {"Mesa swrast", 16, true, 4},
        {"LLVMPIPE", 8, true, 4},
        // GPUs, a Mesa GPU driver built with LLVM among them, at any count.
        {"NVIDIA GeForce RTX 4070/PCIe/SSE2", 32, false, 0},
        {"NVIDIA GeForce RTX 4070/PCIe/SSE2", 4, false, 0},
        {"AMD Radeon RX 7800 XT (radeonsi, navi32, LLVM 15.0.6, DRM 3.54)", 16, false, 0},
        {"Mesa Intel(R) UHD Graphics 630 (CFL GT2)", 8, false, 0},
        {"Apple M2", 8, false, 0},
        // A renderer that names nothing is taken for a GPU: no path of the
        // CPU's may cost one.
        {"", 16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + " on " + std::to_string(c.threads) + " threads");
        const RasterPaths p = RasterPathsFor(c.renderer, c.threads);
        EXPECT_EQ(p.software, c.software);
        EXPECT_EQ(p.surfaceLanes, c.lanes);
        for (const bool path : {p.previewLane, p.previewClustering, p.laidFills, p.guiPictures, p.guiFramePictures,
                                 p.cheapGuiFills, p.frameBudgets, p.sharedMemoryPresent, p.driverRoom,
                                 p.relaxBelowDrawing})
            EXPECT_EQ(path, c.software);
    }
}

}  // namespace
