// The timed growth of the final pack: its layouts must stay sound, it ends
// on its own with the same layout at any thread count, and a stop pressed
// while it runs ends it with the best layout found so far.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/packing/scale_solver.h"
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

// The growth tries orderings in rounds whose lowest success wins, and stops
// once larger scales keep failing: a generous limit is not waited out, and
// the layout is the same whatever the threads (it used to grow on every
// thread with generators of its own until the limit).
TEST(TimedGrowth, EndsOnItsOwnWithTheSameLayoutAtAnyThreadCount) {
    const PackSettings st = Timed(60.0f);
    std::vector<float> ref;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Scene s = Islands();
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        ExpectSoundLayout(s, r, st);
        EXPECT_LT(r.seconds, 20.0f);
        if (ref.empty()) ref = r.uvs;
        else EXPECT_EQ(r.uvs, ref);
    }
    omp_set_num_threads(omp_get_num_procs());
}

// The whole search, growth and enlargement end on their own amount of work:
// with the enlargement on and a limit that does not come, the layout, its
// figures and the count of attempts are the same whatever the limit and the
// threads, and nothing says the limit was reached. (The search used to end
// its growth early by a share of the limit set from how fast a few masks
// were built on this machine at that moment.)
TEST(TimedGrowth, EndsOnItsWorkWhateverTheLimitAndTheThreads) {
    std::vector<IslandShape> shapes;
    for (int k = 0; k < 18; ++k)
        shapes.push_back(k % 3 == 0 ? LShape(0.05 + 0.01 * (k % 4), 2.0 * k, 1)
                                    : Rect(1 + k % 4, 1 + k % 3, 0.04 + 0.005 * (k % 5), 2.0 * k, 5));
    PackResult ref;
    for (const float limit : {30.0f, 1e5f})
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << limit << " s, " << threads << " threads");
            omp_set_num_threads(threads);
            Scene s = Build(shapes);
            PackSettings st = Timed(limit);
            st.individualScaling = true;
            st.maxIndividualScale = 1.3f;
            const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
            ExpectSoundLayout(s, r, st);
            EXPECT_EQ(r.message.find("Time limit"), std::string::npos) << r.message;
            if (ref.uvs.empty()) {
                ref = r;
                continue;
            }
            EXPECT_EQ(r.uvs, ref.uvs);
            EXPECT_EQ(r.iterations, ref.iterations);
            EXPECT_EQ(r.fill, ref.fill);
        }
    omp_set_num_threads(omp_get_num_procs());
    // The enlargement had room to work with.
    EXPECT_NE(ref.message.find("enlarged"), std::string::npos) << ref.message;
}

// A round of the growth places every cluster: a pack of many clusters takes
// fewer rounds, so that its growth ends on its own work well inside the
// limit (a 3,959-cluster pack's growth, cut by its limit at a point that
// depended on the machine and the threads, gave other layouts at 1 and 8
// threads). Up to 170 clusters every pack keeps its 48.
TEST(TimedGrowth, ManyClustersGrowForFewerRounds) {
    const std::pair<size_t, int> rounds[] = {{0, 48},    {1, 48},    {170, 48},    {171, 47},
                                             {1000, 8}, {3959, 2}, {1000000, 2}};
    for (const auto& [clusters, expected] : rounds) EXPECT_EQ(GrowthRoundsFor(clusters), expected) << clusters;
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
    std::vector<float> last;
    t.onResult = [&](const std::vector<float>& uvs, float, uint32_t) {
        ++results;
        last = uvs;
    };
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
    // Layouts shown on the way are followed by the accepted one.
    EXPECT_GE(results, 1);
    EXPECT_EQ(last, r.uvs);
    EXPECT_LT(r.seconds, 30.0f);
}

TEST(TimedGrowth, BetterLayoutsAreShownWhileTheSearchRunsAndTheLastShownIsTheResult) {
    Scene s = Islands();
    const PackSettings st = Timed(2.0f);
    struct Shown {
        double at;
        std::vector<float> uvs;
        float fill;
    };
    std::vector<Shown> shown;
    const auto t0 = std::chrono::steady_clock::now();
    PackTelemetry t;
    t.onResult = [&](const std::vector<float>& uvs, float fill, uint32_t) {
        shown.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), uvs, fill});
    };
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, &t);
    ExpectSoundLayout(s, r, st);
    ASSERT_GE(shown.size(), 2u) << "only the result was reported: no layout was shown while the search ran";
    EXPECT_EQ(shown.back().uvs, r.uvs);
    for (size_t k = 0; k + 1 < shown.size(); ++k) {
        SCOPED_TRACE(k);
        // Every layout shown is one the editor may land: sound, and a few a
        // second at most.
        PackResult preview = r;
        preview.uvs = shown[k].uvs;
        ExpectSoundLayout(s, preview, st);
        EXPECT_GT(shown[k].fill, 0.0f);
        if (k > 0) {
            // Stamped on arrival: a late delivery under load shortens the
            // next gap a little.
            EXPECT_GE(shown[k].at - shown[k - 1].at, 0.15);
        }
    }
}
