// The default seam strategy end to end: charts of simple solids, the
// statistics line, disks checked from the committed seams.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/seams/auto_seamer.h"
#include "core/seams/seam_strategies.h"
#include "tests/core/seams/seam_fixtures.h"

namespace vd = vadura_didaru;
using namespace seam_test;

TEST(ZidarOZU, CubeGivesSixCharts) {
    SharedMesh mesh = Cube();
    mesh.seams.assign(mesh.E, 0);
    SelectionState sel;
    AutoSeamConfig cfg;
    testing::internal::CaptureStdout();
    const AutoSeamResult r = vd::GenerateSeamsZidarOZU(mesh, sel, cfg, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.seamEdges, 12u);
    EXPECT_EQ(r.finalIslands, 6u);
    EXPECT_EQ(r.initialIslands, 6u);
    EXPECT_TRUE(std::regex_match(out, std::regex("\\[ZidarOZU\\] P=6 \\| smooth=\\d+ms split=\\d+ms potts=\\d+ms "
                                                 "erode=0ms merge=\\d+ms disk=\\d+ms \\| cc=6->6\n")))
        << out;
}
