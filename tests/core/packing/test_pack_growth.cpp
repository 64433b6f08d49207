// The timed growth of the final pack runs on every OpenMP thread at once:
// its layouts must stay sound, and a stop pressed while it runs ends it with
// the best layout found so far.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/packing/uv_packer.h"
#include "tests/core/packing/pack_expectations.h"
#include "tests/core/packing/pack_test_scenes.h"

using namespace vesk_uv::packing;
using namespace pack_test;

namespace {

Scene Islands() {
    std::vector<IslandShape> s = {Rect(3, 2, 0.1, 2, 2), Rect(1, 4, 0.1, 4, 1), LShape(0.2, 6, 0), Rect(2, 2, 0.05, 8, 3),
                                 Rect(5, 1, 0.1, 1, 7), Rect(6, 1, 0.1, 3, 9), LShape(0.1, 5, 5), Rect(2, 1, 0.1, 7, 7)};
    return Build(s);
}

PackSettings Timed(float seconds) {
    PackSettings st;
    st.rotationMode = kRotation90;
    st.resolutionX = st.resolutionY = 1024;
    st.paddingPx = 8;
    st.timeLimitSec = seconds;
    return st;
}

}  // namespace

TEST(TimedGrowth, LayoutsStaySound) {
    Scene s = Islands();
    const PackSettings st = Timed(0.3f);
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
    ExpectSoundLayout(s, r, st);
    ExpectTransformsMap(s, r);
}

TEST(TimedGrowth, StopDuringGrowthKeepsTheBestLayout) {
    // The growth's first telemetry fill means a layout exists and the
    // threads are growing it: stop then. Without the stop the pack would run
    // for a minute.
    Scene s = Islands();
    const PackSettings st = Timed(60.0f);
    std::atomic<bool> stop{false};
    std::atomic<float> fill{0.0f};
    PackTelemetry t;
    t.stop = &stop;
    t.fill = &fill;
    int results = 0;
    t.onResult = [&](const std::vector<float>&, float, uint32_t) { ++results; };
    std::thread presser([&] {
        while (fill.load() <= 0.0f) std::this_thread::yield();
        stop.store(true);
    });
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, &t);
    stop.store(true);
    fill.store(1.0f);
    presser.join();
    ExpectSoundLayout(s, r, st);
    ExpectTransformsMap(s, r);
    EXPECT_EQ(results, 1);
    EXPECT_LT(r.seconds, 30.0f);
}
