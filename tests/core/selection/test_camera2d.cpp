// The 2D view camera: zoom about a point, framing a box, the reachability
// clamp and the two mappings.
#include <gtest/gtest.h>

#include "core/selection/camera2d.h"

// Checks the camera against hand-worked pan and zoom values. The expected numbers follow one
// mapping: screen x is origin + pan + u * zoom, while screen y uses 1 - v, so v grows upwards. A
// new camera starts at zoom 400 and pan (100, 100), which several tests rely on without setting
// it. Tables hold the cases that differ only in their numbers.
TEST(Camera2D, ZoomAtKeepsThePointUnderTheCursor) {
    struct Case {
        float factor;
        float expectZoom;
    };
    // From zoom 400 the factors give 800, 4e-7 and 4e11; the last two stop at the zoom limits 2
    // and 1e7. The point must stay fixed even then, so the pan has to follow the limited zoom, not
    // the requested factor.
    for (const Case& c : {Case{2.0f, 800.0f}, Case{1e-9f, 2.0f}, Case{1e9f, 1e7f}}) {
        Camera2D cam;
        const ImVec2 origin(10, 20), cursor(310, 170);
        const ImVec2 before = cam.ScreenToUV(cursor, origin);
        cam.ZoomAt(c.factor, cursor, origin);
        EXPECT_FLOAT_EQ(cam.zoom, c.expectZoom);
        const ImVec2 after = cam.ScreenToUV(cursor, origin);
        EXPECT_NEAR(after.x, before.x, 1e-4);
        EXPECT_NEAR(after.y, before.y, 1e-4);
    }
    Camera2D cam;
    cam.ZoomAtCenter(0.5f, ImVec2(400, 400));
    EXPECT_FLOAT_EQ(cam.zoom, 200.0f);
    EXPECT_FLOAT_EQ(cam.pan.x, 150.0f);  // u under x=200 was 0.25
}

TEST(Camera2D, FrameBoundsCentresTheBox) {
    struct Case {
        float minU, maxU, minV, maxV;
        float w, h;
        float zoom, panX, panY;
    };
    // The expected zooms fit a border of 40 on each side, with at least 100 left to fill. First
    // row: min(400 / 1, 300 / 1) = 300, pan x = 240 - 0.5 * 300 = 90. The point gives 100 / 2e-4 =
    // 5e5.
    const Case cases[] = {
        {0, 1, 0, 1, 480, 380, 300, 90, 40},             // limited by the height
        {0, 2, 0, 1, 480, 1000, 200, 40, 400},           // limited by the width
        {0.5f, 0.5f, 0.5f, 0.5f, 100, 100, 5e5f, 50 - 0.5f * 5e5f, 50 - 0.5f * 5e5f},  // a point
        {0, 1, 0.3f, 0.3f, 120, 120, 100, 10, 60 - 0.7f * 100},                         // a line: height 0.25
        {0, 1e-9f, 0, 1e-9f, 200, 200, 6e5f, 100, 100 - 6e5f},                          // tiny: both 2e-4
    };
    for (const Case& c : cases) {
        Camera2D cam;
        cam.FrameBounds(c.minU, c.maxU, c.minV, c.maxV, ImVec2(c.w, c.h));
        EXPECT_NEAR(cam.zoom, c.zoom, c.zoom * 1e-5) << c.maxU;
        // The tolerance grows with the pan, as floats near 6e5 are 0.0625 apart; the fixed 1e-3
        // covers small pans.
        EXPECT_NEAR(cam.pan.x, c.panX, std::abs(c.panX) * 1e-5 + 1e-3) << c.maxU;
        EXPECT_NEAR(cam.pan.y, c.panY, std::abs(c.panY) * 1e-5 + 1e-3) << c.maxU;
        ImVec2 p;
        float z;
        // The static form must give the same numbers without changing a camera, hence the exact
        // comparison.
        Camera2D::ComputeFrameBounds(c.minU, c.maxU, c.minV, c.maxV, ImVec2(c.w, c.h), p, z);
        EXPECT_EQ(z, cam.zoom);
        EXPECT_EQ(p.x, cam.pan.x);
    }
}

TEST(Camera2D, ClampBoundsKeepsContentReachable) {
    struct Case {
        float panX, panY, zoom;
        float expectX, expectY;
    };
    // Box [0,1]^2 widened to [-2,3]; view 400 x 300.
    const Case cases[] = {
        {100, 100, 100, 100, 100},                 // inside the limits
        {1e6f, 100, 100, 400 - 48 + 200, 100},     // too far right: highest = 352 + 2 * 100
        {-1e6f, 100, 100, 48 - 300, 100},          // too far left: lowest = 48 - 3 * 100
        {100, -1e6f, 100, 100, 48 - 300},          // lowest y = 48 - (1 - (-2)) * 100
        {100, 100, 1.0f, 100, 100},                // zoom raised to 2 first
    };
    for (const Case& c : cases) {
        Camera2D cam;
        cam.pan = ImVec2(c.panX, c.panY);
        cam.zoom = c.zoom;
        cam.ClampBounds(ImVec2(400, 300), 0, 1, 0, 1);
        EXPECT_FLOAT_EQ(cam.pan.x, c.expectX) << c.panX;
        EXPECT_FLOAT_EQ(cam.pan.y, c.expectY) << c.panY;
        EXPECT_GE(cam.zoom, 2.0f);
    }
    Camera2D cam;
    cam.pan = ImVec2(-1e6f, 0);
    // A view 1 wide is narrower than the 48 that must stay visible.
    cam.ClampBounds(ImVec2(1, 300), 0, 1, 0, 1);
    EXPECT_EQ(cam.pan.x, -1e6f);  // no room: left alone
}

TEST(Camera2D, MappingsAndReset) {
    Camera2D cam;
    const ImVec2 s = cam.UVToScreen(0.25f, 0.75f, ImVec2(5, 7));
    EXPECT_FLOAT_EQ(s.x, 5 + 100 + 100);
    EXPECT_FLOAT_EQ(s.y, 7 + 100 + 100);
    const ImVec2 uv = cam.ScreenToUV(s, ImVec2(5, 7));
    EXPECT_FLOAT_EQ(uv.x, 0.25f);
    EXPECT_FLOAT_EQ(uv.y, 0.75f);
    cam.ResetView(ImVec2(500, 300));
    // 300 - 80 = 220 from the shorter side; the pan 250 - 110 = 140 centres the unit square.
    EXPECT_FLOAT_EQ(cam.zoom, 220);
    EXPECT_FLOAT_EQ(cam.pan.x, 140);
    EXPECT_FLOAT_EQ(cam.pan.y, 40);
    cam.SetPanZoom(ImVec2(1, 2), 1e9f);
    EXPECT_FLOAT_EQ(cam.zoom, 1e7f);
}
