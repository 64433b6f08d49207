#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "core/compute/compute_backend_manager.h"
#include "core/packing/enlarge_caps.h"
#include "core/packing/island_boundary.h"
#include "core/packing/pack_mesh_access.h"
#include "core/packing/polygon_extractor.h"
#include "core/packing/stack_grouping.h"
#include "core/packing/uv_packer.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/core/packing/pack_expectations.h"
#include "tests/core/packing/pack_layout_checks.h"
#include "tests/core/packing/pack_test_scenes.h"

using namespace vesk_uv::packing;
using namespace pack_test;

namespace {

PackSettings Quick() {
    PackSettings st;
    st.rotationMode = kRotationNone;  // one variant per cluster keeps the tests quick
    st.resolutionX = st.resolutionY = 1024;
    st.paddingPx = 8;
    st.timeLimitSec = 0.0f;  // no timed growth: an exact, repeatable layout
    return st;
}

Scene Mixed() {
    std::vector<IslandShape> s = {Rect(3, 2, 0.1, 2, 2), Rect(1, 4, 0.1, 4, 1), LShape(0.2, 6, 0), Rect(2, 2, 0.05, 8, 3),
                                 Rect(5, 1, 0.1, 1, 7), Rect(6, 1, 0.1, 3, 9)};
    IslandShape ring;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1) ring.cells.push_back({i, j});
    ring.uvScale = 0.1;
    ring.u = 9;
    s.push_back(ring);
    return Build(s);
}

}  // namespace

TEST(FinalPack, SoundLayoutTransformsAndTelemetry) {
    Scene s = Mixed();
    const std::vector<float> before = s.mesh.uvs;
    std::atomic<float> progress{0}, fill{0}, seconds{0};
    std::atomic<uint32_t> iters{0};
    int calls = 0;
    PackTelemetry t;
    t.progress = &progress;
    t.fill = &fill;
    t.seconds = &seconds;
    t.iterations = &iters;
    t.onResult = [&](const std::vector<float>& uvs, float f, uint32_t) {
        ++calls;
        EXPECT_EQ(uvs.size(), before.size());
        EXPECT_GT(f, 0.0f);
    };
    PackSettings st = Quick();
    st.rotationMode = kRotation90;
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, &t);
    EXPECT_EQ(s.mesh.uvs, before) << "the final pack never writes the mesh";
    ExpectSoundLayout(s, r, st);
    ExpectTransformsMap(s, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(progress.load(), 1.0f);
    EXPECT_EQ(fill.load(), r.fill);
    EXPECT_GT(r.fill, 0.4f);
    EXPECT_NE(r.message.find("Packed 7 Islands into UDIM 1001"), std::string::npos) << r.message;
}

TEST(FinalPack, SameLayoutAtOneTwoAndEightThreads) {
    std::vector<float> ref;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        Scene s = Mixed();
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, Quick(), nullptr);
        ASSERT_TRUE(r.success);
        if (ref.empty()) ref = r.uvs;
        else EXPECT_EQ(r.uvs, ref) << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(FinalPack, LockedStackedAndBrokenIslands) {
    // Island 0 locked inside the tile, island 1 of a locked object straddling
    // its edge, islands 2 and 3 identical stacked copies, island 4 has a NaN.
    Scene s = Build({Rect(3, 3, 0.1, 0.1, 0.1), Rect(2, 2, 0.1, 0.9, 0.5), LShape(0.1, 3, 3), LShape(0.1, 3, 3),
                     Rect(2, 1, 0.1, 5, 5), Rect(4, 2, 0.1, 7, 7), Rect(1, 3, 0.1, 9, 9)});
    s.mesh.objects[1].locked = 1;
    const auto off = plyra::test::PolyOffsets(s.mesh);
    s.mesh.uvs[2 * off[s.ranges[4].first]] = std::numeric_limits<float>::quiet_NaN();
    const PackSettings st = Quick();
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {IslandOf(s, 0)}, st, nullptr);
    ASSERT_TRUE(r.success) << r.message;
    for (size_t k : {0, 1, 4})
        for (uint32_t l = off[s.ranges[k].first]; l < off[s.ranges[k].first + s.ranges[k].second]; ++l) {
            const bool nan = std::isnan(s.mesh.uvs[2 * l]);
            if (!nan) {
                EXPECT_EQ(r.uvs[2 * l], s.mesh.uvs[2 * l]) << k;
            }
            EXPECT_EQ(r.uvs[2 * l + 1], s.mesh.uvs[2 * l + 1]) << k;
        }
    EXPECT_NE(r.message.find("1 island(s) with invalid UVs left in place"), std::string::npos) << r.message;
    for (uint32_t l = 0; l < off[s.ranges[2].first + s.ranges[2].second] - off[s.ranges[2].first]; ++l) {
        EXPECT_NEAR(r.uvs[2 * (off[s.ranges[2].first] + l)], r.uvs[2 * (off[s.ranges[3].first] + l)], 1e-5f);
        EXPECT_NEAR(r.uvs[2 * (off[s.ranges[2].first] + l) + 1], r.uvs[2 * (off[s.ranges[3].first] + l) + 1], 1e-5f);
    }
    // The stacked copy follows its owner, and its transform says so.
    ExpectTransformsMap(s, r, {IslandOf(s, 2), IslandOf(s, 3), IslandOf(s, 5), IslandOf(s, 6)});
    // Packed islands keep clear of the locked ones (except the broken one).
    std::vector<std::pair<uint32_t, uint32_t>> judged = {s.ranges[0], s.ranges[1], s.ranges[2], s.ranges[5], s.ranges[6]};
    SharedMesh clean = s.mesh;
    std::vector<float> uvs = r.uvs;
    const LayoutFigures f = JudgeLayout(clean, judged, uvs);
    EXPECT_EQ(f.overlapPx, 0u);
    EXPECT_GE(f.minGap, double(st.paddingPx) / st.resolutionX - 1e-6);
}

TEST(FinalPack, FoldedAndCollapsedIslandsKeepTheirFootprintAndPadding) {
    // Island 0: an interior corner dragged past the island's own border, so
    // its triangles fold out beyond the traced outline. Islands 2 and 3: every
    // UV on one point (no area, smaller than a canvas pixel). Island 6: a
    // sliver far thinner than a canvas pixel, which covers no pixel centre.
    Scene s = Build({Rect(3, 3, 0.1, 2, 2), Rect(2, 2, 0.1, 4, 4), Rect(1, 1, 0.1, 6, 6), Rect(1, 1, 0.1, 8, 8),
                     Rect(4, 1, 0.1, 10, 10), Rect(2, 3, 0.1, 12, 12), Rect(12, 1, 0.05, 14, 14)});
    const auto off = plyra::test::PolyOffsets(s.mesh);
    for (uint32_t l = off[s.ranges[0].first]; l < off[s.ranges[0].first + s.ranges[0].second]; ++l)
        if (std::fabs(s.mesh.uvs[2 * l] - 2.1f) < 1e-5f && std::fabs(s.mesh.uvs[2 * l + 1] - 2.1f) < 1e-5f)
            s.mesh.uvs[2 * l] = 1.75f;
    for (size_t k : {2, 3})
        for (uint32_t l = off[s.ranges[k].first]; l < off[s.ranges[k].first + s.ranges[k].second]; ++l) {
            s.mesh.uvs[2 * l] = 2.0f * float(k) + 2.0f;
            s.mesh.uvs[2 * l + 1] = 2.0f * float(k) + 2.0f;
        }
    for (uint32_t l = off[s.ranges[6].first]; l < off[s.ranges[6].first + s.ranges[6].second]; ++l)
        s.mesh.uvs[2 * l + 1] = 14.0f + (s.mesh.uvs[2 * l + 1] - 14.0f) * 2e-4f;
    for (RotationMode mode : {kRotationNone, kRotation90}) {
        PackSettings st = Quick();
        st.rotationMode = mode;
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        ExpectSoundLayout(s, r, st);
        ExpectTransformsMap(s, r);
    }
}

// A large island's triangles are measured in pieces of its polygons: a fold
// among its last polygons, far from its first piece, still has its
// triangles united into the outline, above the border and to its side.
TEST(FinalPack, AFoldAmongALargeIslandsLastPolygonsIsInItsOutline) {
    struct Case {
        int i, j;          // the dragged corner
        float du, dv;      // how far
        const char* what;
    };
    const Case cases[] = {{50, 88, 0.0f, 0.03f, "above its top border"},
                          {99, 85, 0.03f, 0.0f, "past its right border"}};
    for (const Case& c : cases) {
        Scene s = Build({Rect(100, 90, 0.001, 1, 1), Rect(2, 2, 0.01, 6, 6)});
        ASSERT_GT(s.ranges[0].second, 8192u * 1.05) << "an island of several pieces";
        const auto off = plyra::test::PolyOffsets(s.mesh);
        const float cu = 1.0f + 0.001f * float(c.i), cv = 1.0f + 0.001f * float(c.j);
        int moved = 0;
        for (uint32_t l = off[s.ranges[0].first]; l < off[s.ranges[0].first + s.ranges[0].second]; ++l)
            if (std::fabs(s.mesh.uvs[2 * l] - cu) < 1e-5f && std::fabs(s.mesh.uvs[2 * l + 1] - cv) < 1e-5f) {
                s.mesh.uvs[2 * l] += c.du;
                s.mesh.uvs[2 * l + 1] += c.dv;
                ++moved;
            }
        ASSERT_GT(moved, 0) << c.what;
        PackSettings st = Quick();
        int u = 0, v = 0;
        const std::vector<IslandPolygon> islands =
            PolygonExtractor::ExtractIslands(s.mesh, s.sel, {}, {}, st, u, v, nullptr);
        bool found = false;
        for (const IslandPolygon& is : islands) {
            if (is.islandId != IslandOf(s, 0)) continue;
            found = true;
            double most = -1e300;
            for (const Path64& p : is.contours64)
                for (const Point64& q : p) {
                    const double x = double(q.X) / 1e7 / is.scale + is.pivotU, y = double(q.Y) / 1e7 / is.scale + is.pivotV;
                    most = std::max(most, c.dv > 0.0f ? y : x);
                }
            const double reach = c.dv > 0.0f ? cv + c.dv : cu + c.du;
            EXPECT_GT(most, reach - 0.002) << "the outline holds the triangles folded " << c.what;
        }
        EXPECT_TRUE(found) << c.what;
    }
}

// A dense island with a long jagged border (a comb of 300 teeth): the point
// cap cuts teeth off its traced outline, yet every triangle turns one way,
// so its outline is that traced border grown by the cap's tolerance, with
// no union of its triangles (on a dense mesh that union was most of the
// pack's time), and the pack still keeps it apart from the others. An
// inner corner dragged out past the border still gets the union.
TEST(FinalPack, AnUnfoldedIslandWhoseBorderTheCapCutsKeepsItsTracedOutline) {
    IslandShape comb = Rect(600, 1, 0.005, 1, 1);
    for (int i = 0; i < 600; i += 2) comb.cells.push_back({i, 1});
    Scene s = Build({comb, Rect(2, 2, 0.1, 6, 6), Rect(3, 1, 0.1, 8, 8)});
    PackSettings st = Quick();
    int u = 0, v = 0;
    const std::vector<IslandPolygon> islands = PolygonExtractor::ExtractIslands(s.mesh, s.sel, {}, {}, st, u, v, nullptr);
    const IslandPolygon* r = nullptr;
    for (const IslandPolygon& is : islands)
        if (is.islandId == IslandOf(s, 0)) r = &is;
    ASSERT_NE(r, nullptr);
    IslandOutlineCache cache(s.mesh, s.sel, {}, false);
    ASSERT_FALSE(cache.Get(r->islandId).empty());
    ASSERT_GT(cache.ToleranceOf(r->islandId), 0.0) << "the cap cuts the comb's border";
    Paths64 traced, expected;
    ASSERT_TRUE(cache.Reframed(r->islandId, r->pivotU, r->pivotV, r->scale, traced));
    ASSERT_TRUE(OffsetMiter(traced, std::ceil(cache.ToleranceOf(r->islandId) * r->scale), expected));
    EXPECT_EQ(r->contours64, expected);
    const PackResult packed = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
    ExpectSoundLayout(s, packed, st);

    // The comb with one inner corner dragged below its border.
    const auto off = plyra::test::PolyOffsets(s.mesh);
    Scene folded = s;
    bool dragged = false;
    for (uint32_t l = off[s.ranges[0].first]; l < off[s.ranges[0].first + s.ranges[0].second]; ++l)
        if (std::fabs(folded.mesh.uvs[2 * l] - 2.5f) < 1e-4f && std::fabs(folded.mesh.uvs[2 * l + 1] - 1.005f) < 1e-4f) {
            folded.mesh.uvs[2 * l + 1] = 1.0f - 0.02f;
            dragged = true;
        }
    ASSERT_TRUE(dragged);
    const std::vector<IslandPolygon> again =
        PolygonExtractor::ExtractIslands(folded.mesh, folded.sel, {}, {}, st, u, v, nullptr);
    for (const IslandPolygon& is : again)
        if (is.islandId == IslandOf(folded, 0)) {
            double lowest = 1e300;
            for (const Path64& p : is.contours64)
                for (const Point64& q : p) lowest = std::min(lowest, double(q.Y) / 1e7 / is.scale + is.pivotV);
            EXPECT_LT(lowest, 1.0 - 0.019) << "the outline holds the dragged corner's triangles";
        }
}

TEST(FinalPack, LockedIslandsFoldedPastTheirBorderKeepTheirFootprint) {
    // Island 0 stays in place; an interior corner of it is dragged past its
    // right border, so its triangles reach beyond the traced outline, out
    // where the others are packed next to it.
    Scene s = Build({Rect(3, 3, 0.1, 0.05, 0.05), Rect(2, 2, 0.1, 4, 4), Rect(4, 1, 0.1, 6, 6), Rect(2, 3, 0.1, 8, 8),
                     Rect(3, 1, 0.1, 10, 10), LShape(0.1, 12, 12)});
    const auto off = plyra::test::PolyOffsets(s.mesh);
    for (uint32_t l = off[s.ranges[0].first]; l < off[s.ranges[0].first + s.ranges[0].second]; ++l)
        if (std::fabs(s.mesh.uvs[2 * l] - 0.15f) < 1e-5f && std::fabs(s.mesh.uvs[2 * l + 1] - 0.15f) < 1e-5f)
            s.mesh.uvs[2 * l] = 0.6f;
    for (RotationMode mode : {kRotationNone, kRotation90}) {
        PackSettings st = Quick();
        st.rotationMode = mode;
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {IslandOf(s, 0)}, st, nullptr);
        ExpectSoundLayout(s, r, st);
        for (uint32_t l = off[s.ranges[0].first]; l < off[s.ranges[0].first + s.ranges[0].second]; ++l) {
            EXPECT_EQ(r.uvs[2 * l], s.mesh.uvs[2 * l]);
            EXPECT_EQ(r.uvs[2 * l + 1], s.mesh.uvs[2 * l + 1]);
        }
    }
}

TEST(FinalPack, NothingToPackEmptyAndStopped) {
    Scene s = Mixed();
    SelectionState none;
    EXPECT_EQ(UVPacker::Pack(s.mesh, none, {}, {}, Quick(), nullptr).message, "Pack: Mesh or selection is empty");
    std::unordered_set<uint32_t> all;
    for (uint32_t i = 0; i < s.sel.island_polys.size(); ++i) all.insert(i);
    const PackResult locked = UVPacker::Pack(s.mesh, s.sel, {}, all, Quick(), nullptr);
    EXPECT_FALSE(locked.success);  // nothing moved is no success
    EXPECT_EQ(locked.message, "Pack: No packable islands found");
    // Stopped before anything was traced: Stop & Accept keeps the draft
    // layout, the least there is, and says so.
    std::atomic<bool> stop{true};
    PackTelemetry t;
    t.stop = &stop;
    const PackResult stopped = UVPacker::Pack(s.mesh, s.sel, {}, {}, Quick(), &t);
    EXPECT_TRUE(stopped.success);
    EXPECT_EQ(stopped.uvs.size(), s.mesh.uvs.size());
    EXPECT_NE(stopped.message.find("Stopped before the outlines: draft layout"), std::string::npos) << stopped.message;
}

// A pile of copies stacked exactly on top of each other has the outline of
// one copy, and Stop ends the extraction itself (it used to run to the end
// over every copy before the stop was seen).
TEST(FinalPack, StackedCopiesShareOneOutlineAndStopEndsTheExtraction) {
    std::vector<IslandShape> one = {LShape(0.1, 3, 3)};
    std::vector<IslandShape> pile(600, LShape(0.1, 3, 3));
    const Scene single = Build(one), stacked = Build(pile);
    PackSettings st = Quick();
    st.stackOverlappingIslands = true;
    int u = 0, v = 0;
    const auto a = PolygonExtractor::ExtractIslands(single.mesh, single.sel, {}, {}, st, u, v, nullptr);
    const auto b = PolygonExtractor::ExtractIslands(stacked.mesh, stacked.sel, {}, {}, st, u, v, nullptr);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].stackMembers.size(), pile.size() - 1);
    // The same outline (the pile's pivot may differ in the last bit).
    ASSERT_EQ(a[0].contours64.size(), b[0].contours64.size());
    for (size_t k = 0; k < a[0].contours64.size(); ++k) EXPECT_EQ(a[0].contours64[k].size(), b[0].contours64[k].size());
    EXPECT_NEAR(a[0].contourArea, b[0].contourArea, 1e-4 * a[0].contourArea);

    std::atomic<bool> stop{true};
    ExtractionStop halt;
    halt.stop = &stop;
    EXPECT_TRUE(PolygonExtractor::ExtractIslands(stacked.mesh, stacked.sel, {}, {}, st, u, v, nullptr, nullptr, &halt)
                    .empty());
    EXPECT_TRUE(halt.hit.load());
    ExtractionStop late;
    late.timed = true;
    late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_TRUE(PolygonExtractor::ExtractIslands(stacked.mesh, stacked.sel, {}, {}, st, u, v, nullptr, nullptr, &late)
                    .empty());
    PackTelemetry t;
    t.stop = &stop;
    const PackResult r = UVPacker::Pack(stacked.mesh, stacked.sel, {}, {}, st, &t);
    EXPECT_TRUE(r.success);
    EXPECT_NE(r.message.find("Stopped before the outlines: draft layout"), std::string::npos) << r.message;
}

// Exact copies are joined by their box and outline, not by a test of every
// two of them (20,000 stacked quads spent seconds in that sweep, past a 1 s
// limit); near copies still go through the sweep, which Stop ends.
TEST(FinalPack, ExactCopiesStackWithoutAPairSweepAndStopEndsTheSweep) {
    auto group = [](const Scene& s, const ExtractionStop* stop) {
        const PackPolygonFilter filter = BuildPackPolygonFilter(s.mesh, s.sel);
        const std::vector<uint8_t> present(s.sel.island_polys.size(), 1);
        IslandOutlineCache cache(s.mesh, s.sel, filter.hidden, !filter.hidden.empty());
        return GroupStackedIslands(s.mesh, s.sel, filter, present, {}, true, cache, stop);
    };
    auto mergedCount = [](const StackGrouping& g) {
        size_t m = 0;
        for (uint8_t b : g.merged) m += b;
        return m;
    };
    const std::vector<IslandShape> exact(600, LShape(0.1, 3, 3));
    const StackGrouping a = group(Build(exact), nullptr);
    EXPECT_EQ(mergedCount(a), exact.size() - 1);
    EXPECT_LT(a.sweptPairs, exact.size());  // the pairwise sweep looked at 179,700 pairs
    EXPECT_FALSE(a.stopped);

    std::vector<IslandShape> near;
    for (int k = 0; k < 300; ++k) near.push_back(LShape(0.1, 3 + 1e-4 * k, 3));
    const Scene nearScene = Build(near);
    const StackGrouping b = group(nearScene, nullptr);
    EXPECT_EQ(mergedCount(b), near.size() - 1);
    EXPECT_FALSE(b.stopped);

    std::atomic<bool> stop{true};
    ExtractionStop halt;
    halt.stop = &stop;
    const StackGrouping c = group(nearScene, &halt);
    EXPECT_TRUE(c.stopped);
    EXPECT_LT(c.sweptPairs, b.sweptPairs);
}

TEST(FinalPack, TargetDensityWithoutMaximizeFill) {
    // Islands small enough to fit at the requested density keep that size.
    Scene s = Build({Rect(2, 2, 0.1, 2, 2), Rect(3, 1, 0.05, 4, 1)});
    PackSettings st = Quick();
    st.maximizeFill = false;
    st.individualScaling = false;
    st.targetTexelDensity = 1.024f;  // 0.1 UV per metre at 1024 px
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
    ASSERT_TRUE(r.success);
    SharedMesh packed = s.mesh;
    packed.uvs = r.uvs;
    const Bounds a = RangeBounds(packed, s.ranges[0]), b = RangeBounds(packed, s.ranges[1]);
    EXPECT_NEAR(std::max(a.W(), a.H()), 0.2f, 1e-3f);
    EXPECT_NEAR(std::max(b.W(), b.H()), 0.3f, 1e-3f);
    EXPECT_EQ(r.message.find("Scaled to"), std::string::npos);
    // Too large for the tile at that density: shrunk, and said so.
    st.targetTexelDensity = 10.24f;
    const PackResult big = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
    ASSERT_TRUE(big.success);
    EXPECT_NE(big.message.find("Scaled to"), std::string::npos) << big.message;
}

TEST(FinalPack, PairedStripsKeepThePaddingWhenShrunk) {
    // Long strips in world-sized UVs: the pack scales them down well below 1.
    std::vector<IslandShape> shapes;
    for (int k = 0; k < 6; ++k) shapes.push_back(Rect(8, 1, 0.5, 10.0 * k, 0));
    for (int k = 0; k < 3; ++k) shapes.push_back(Rect(3, 3, 0.5, 10.0 * k, 20));
    Scene s = Build(shapes);
    const PackSettings st = Quick();
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
    ExpectSoundLayout(s, r, st);
}

TEST(FinalPack, ComputeSessionEqualsTheCpuPathAndFailuresFallBack) {
    struct Case {
        uint32_t res, pad;
        bool sessionAsked;  // the session dilates by disks of one pixel or more
    };
    // A disk footprint, a disk swept by the block, and the block alone.
    for (const Case& c : {Case{1024, 8, true}, Case{1024, 2, true}, Case{2048, 2, false}}) {
        Scene s = Mixed();
        PackSettings st = Quick();
        st.resolutionX = st.resolutionY = c.res;
        st.paddingPx = c.pad;
        const PackResult cpu = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        ASSERT_TRUE(cpu.success);
        plyra::testing::CpuTestComputeBackend backend;
        auto& mgr = vesk_uv::compute::ComputeBackendManager::Instance();
        mgr.SetBackendOverride(&backend);
        const PackResult gpu = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        EXPECT_EQ(backend.counters.packRasterCalls > 0, c.sessionAsked) << c.res << " " << c.pad;
        EXPECT_EQ(gpu.uvs, cpu.uvs) << c.res << " " << c.pad;
        for (int mode = 0; mode < 2; ++mode) {
            backend.faults.failPackRaster = mode == 0;
            backend.faults.packRasterDropMeta = mode == 1;
            const PackResult fb = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
            EXPECT_EQ(fb.uvs, cpu.uvs) << mode << " " << c.res << " " << c.pad;
        }
        mgr.SetBackendOverride(nullptr);
    }
}

TEST(FinalPack, ShelfLayoutWhenTheSearchFindsNone) {
    // Needles so long and thin that the search finds no scale for them: the
    // islands' boxes go on shelves instead. The shelves keep off locked
    // islands, shrink until every island fits (or fail, leaving the UVs as
    // they were), and report the fill the layout has. A needle whose span of
    // the tile lies within the search's range is packed at that span by the
    // search itself, and the message says so.
    struct Case {
        const char* name;
        std::vector<IslandShape> islands;
        int locked;  // index of the locked island, or -1
        std::vector<std::pair<size_t, double>> needles;  // island, length / width
        bool fits;
        // The first needle's length after packing: the usable width of the
        // tile (it is the longest island), below 0.8 of it once the shelves
        // had to shrink, or not judged (0).
        enum { kAny, kUsable, kShrunk } length;
        const char* note = "Shelf layout";
    };
    // Strips of ten, nine and eight cells, 1.0, 0.9 and 0.8 long, squashed
    // across to the given aspect (different lengths, so none are stacked).
    const IslandShape strip = Rect(10, 1, 0.1, 3, 3), strip9 = Rect(9, 1, 0.1, 3, 5), strip8 = Rect(8, 1, 0.1, 3, 7);
    const std::vector<Case> cases = {
        {"a needle alone", {strip}, -1, {{0, 500}}, true, Case::kUsable},
        {"a needle and small squares",
         {strip, Rect(1, 1, 0.01, 4, 4), Rect(1, 1, 0.01, 5, 5), Rect(1, 1, 0.01, 6, 6)}, -1, {{0, 500}}, true,
         Case::kAny, "Fill limited by an island that spans the tile"},
        {"beside a locked island", {Rect(3, 3, 0.1, 0.1, 0.1), strip}, 0, {{1, 500}}, true, Case::kAny},
        {"shrunk into the band a locked island leaves", {Rect(10, 10, 0.097, 0.0, 0.03), strip, strip9, strip8}, 0,
         {{1, 2000}, {2, 2000}, {3, 2000}}, true, Case::kShrunk},
        {"no room beside a locked island", {Rect(10, 10, 0.1, 0.0, 0.0), strip}, 0, {{1, 500}}, false, Case::kAny},
    };
    for (const Case& c : cases) {
        Scene s = Build(c.islands);
        {
            const auto off = plyra::test::PolyOffsets(s.mesh);
            for (auto [k, aspect] : c.needles) {
                const float v0 = RangeBounds(s.mesh, s.ranges[k]).minV;
                for (uint32_t l = off[s.ranges[k].first]; l < off[s.ranges[k].first + s.ranges[k].second]; ++l)
                    s.mesh.uvs[2 * l + 1] = v0 + (s.mesh.uvs[2 * l + 1] - v0) * float(10.0 / aspect);
            }
        }
        std::unordered_set<uint32_t> locked;
        if (c.locked >= 0) locked.insert(IslandOf(s, size_t(c.locked)));
        const PackSettings st = Quick();
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, locked, st, nullptr);
        if (!c.fits) {
            EXPECT_FALSE(r.success) << c.name;
            EXPECT_TRUE(r.uvs.empty()) << c.name;
            EXPECT_TRUE(r.transforms.empty()) << c.name;
            EXPECT_NE(r.message.find("do not fit"), std::string::npos) << c.name << ": " << r.message;
            continue;
        }
        ASSERT_TRUE(r.success) << c.name << ": " << r.message;
        EXPECT_NE(r.message.find(c.note), std::string::npos) << c.name << ": " << r.message;
        ExpectSoundLayout(s, r, st);
        ExpectTransformsMap(s, r);
        const auto off = plyra::test::PolyOffsets(s.mesh);
        double area = 0.0;
        for (size_t k = 0; k < s.ranges.size(); ++k) {
            const auto [first, count] = s.ranges[k];
            if (int(k) == c.locked) {
                for (uint32_t l = off[first]; l < off[first + count]; ++l) {
                    EXPECT_EQ(r.uvs[2 * l], s.mesh.uvs[2 * l]) << c.name;
                    EXPECT_EQ(r.uvs[2 * l + 1], s.mesh.uvs[2 * l + 1]) << c.name;
                }
                continue;
            }
            for (uint32_t p = first; p < first + count; ++p) {
                double a = 0.0;
                for (uint32_t l = off[p], e = off[p + 1]; l < e; ++l) {
                    const uint32_t n = l + 1 < e ? l + 1 : off[p];
                    a += double(r.uvs[2 * l]) * r.uvs[2 * n + 1] - double(r.uvs[2 * n]) * r.uvs[2 * l + 1];
                }
                area += 0.5 * std::fabs(a);
            }
        }
        // The fill is the area the layout covers, not a stand-in figure.
        EXPECT_NEAR(r.fill, area, 1e-4) << c.name;
        const size_t firstNeedle = c.needles[0].first;
        const Bounds b = RangeBounds(
            [&] {
                SharedMesh m = s.mesh;
                m.uvs = r.uvs;
                return m;
            }(),
            s.ranges[firstNeedle]);
        const double usable = 1.0 - 2.0 * double(st.paddingPx) / st.resolutionX;
        if (c.length == Case::kShrunk) {
            EXPECT_LT(b.W(), 0.8 * usable + 1e-5) << c.name;
        }
        if (c.length == Case::kUsable) {
            EXPECT_NEAR(b.W(), usable, 1e-4) << c.name;
        }
    }
}

TEST(FinalPack, ZeroAreaCellReachingPastTheOutlineKeepsTheDraftLayout) {
    // Island 0 is two cells; the outer corners of its second cell are pulled
    // onto the shared edge's line and out beyond it, so that cell has no
    // area and adds nothing to the traced outline while its corners reach
    // far past it. Any layout of the outline puts those corners outside the
    // tile: the pack must say so, and keep the draft layout (boxes of every
    // corner, scaled into the tile) instead of a layout reaching outside or
    // no layout at all.
    struct Case {
        float reach;
        RotationMode mode;
        int threads;
    };
    for (const Case c : {Case{5.0f, kRotationNone, 8}, Case{0.5f, kRotation90, 1}}) {
        Scene s = Build({Rect(2, 1, 0.1, 2, 2), Rect(1, 1, 0.1, 4, 4)});
        const auto off = plyra::test::PolyOffsets(s.mesh);
        const uint32_t p = s.ranges[0].first + 1;
        for (uint32_t l = off[p]; l < off[p + 1]; ++l) {
            float& u = s.mesh.uvs[2 * l];
            float& v = s.mesh.uvs[2 * l + 1];
            if (std::fabs(u - 2.2f) < 1e-5f) {
                v = v > 2.05f ? 2.0f + c.reach : 2.0f - 0.6f * c.reach;
                u = 2.1f;
            }
        }
        omp_set_num_threads(c.threads);
        PackSettings st = Quick();
        st.rotationMode = c.mode;
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        EXPECT_TRUE(r.success) << c.reach;
        EXPECT_NE(r.message.find("| 1 island(s) would reach outside the tile: draft layout"), std::string::npos)
            << r.message;
        ASSERT_EQ(r.uvs.size(), s.mesh.uvs.size());
        for (float x : r.uvs) {
            EXPECT_GE(x, 0.0f);
            EXPECT_LE(x, 1.0f);
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

// A final pack that runs out of time, or is stopped, before its search has a
// layout still ends in one: at worst the draft layout at the tile's scale,
// the islands apart by the padding and in the tile, the locked island kept
// where it is and kept off, and the message says how it was made. It used
// to give up with "Time limit reached before any layout was found; UVs
// unchanged" while a layout plainly existed. A limit this short may end
// before or after the outlines on a given machine; a stop raised at the
// start always ends before them.
TEST(FinalPack, OutOfTimeOrStoppedBeforeALayoutStillEndsInOne) {
    std::vector<IslandShape> shapes = {Rect(4, 4, 0.05, 0.02, 0.02)};  // the locked one, in the tile
    for (int k = 0; k < 600; ++k) shapes.push_back(Rect(12, 10, 0.01 + 0.0001 * (k % 7), 2.0 + k, 3.0));
    const Scene s = Build(shapes);
    std::unordered_set<uint32_t> locked = {IslandOf(s, 0)};
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "out of time");
        PackSettings st = Quick();
        st.timeLimitSec = 0.06f;
        st.stackOverlappingIslands = true;
        std::atomic<bool> stop{stopped};
        PackTelemetry t;
        t.stop = &stop;
        const auto t0 = std::chrono::steady_clock::now();
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, locked, st, &t);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_TRUE(r.success) << r.message;
        if (stopped) {
            EXPECT_NE(r.message.find("Stopped before the outlines: draft layout"), std::string::npos) << r.message;
        }
        ASSERT_EQ(r.uvs.size(), s.mesh.uvs.size());
        // The draft layout costs a few passes over the corners, not another
        // time limit.
        EXPECT_LT(seconds, 5.0);
        ExpectTransformsMap(s, r);
        SharedMesh packed = s.mesh;
        packed.uvs = r.uvs;
        const double pad = double(st.paddingPx) / st.resolutionX;
        std::vector<Bounds> boxes;
        for (const auto& range : s.ranges) boxes.push_back(RangeBounds(packed, range));
        const Bounds lockedBefore = RangeBounds(s.mesh, s.ranges[0]);
        EXPECT_EQ(boxes[0].minU, lockedBefore.minU);
        EXPECT_EQ(boxes[0].maxV, lockedBefore.maxV);
        size_t outside = 0, close = 0;
        for (size_t a = 0; a < boxes.size(); ++a) {
            outside += boxes[a].minU < 0.0f || boxes[a].minV < 0.0f || boxes[a].maxU > 1.0f || boxes[a].maxV > 1.0f;
            for (size_t b = a + 1; b < boxes.size(); ++b) close += !ApartAsDisks(boxes[a], boxes[b], float(pad - 1e-6));
        }
        EXPECT_EQ(outside, 0u);
        EXPECT_EQ(close, 0u) << r.message;
        // A layout that uses the tile rather than a corner of it.
        EXPECT_GT(r.fill, 0.2f);
    }
}

TEST(FinalPack, ReportsTheCommonTexelDensityInTheBadgesUnitAndTheEnlargedIslands) {
    // A texture of 512 x 2048 texels: the badges count sqrt(512 x 2048) =
    // 1024 texels across the tile.
    for (const bool boost : {false, true}) {
        SCOPED_TRACE(boost);
        Scene s = Mixed();
        PackSettings st = Quick();
        st.resolutionX = 512;
        st.resolutionY = 2048;
        st.individualScaling = boost;
        st.maxIndividualScale = 1.3f;
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        ASSERT_TRUE(r.success) << r.message;
        s.mesh.uvs = r.uvs;
        ExpectDensityReported(s, r.message, r.texelDensity, 1024.0, boost);
    }
}

// A timed pack whose search ends long before its limit never says the limit
// was reached: it says what it kept. Single long strips end the search at
// once, most often on the rows of masks it lays first.
TEST(FinalPack, ASearchEndedEarlyDoesNotBlameTheTimeLimit) {
    for (const int cells : {40, 80, 160}) {
        const Scene s = Build({Rect(cells, 1, 0.02, 0.5, 0.5)});
        PackSettings st = Quick();
        st.timeLimitSec = 20.0f;
        st.rotationMode = kRotation90;
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        ASSERT_TRUE(r.success) << r.message;
        if (r.seconds < 0.5f * st.timeLimitSec) {
            EXPECT_EQ(r.message.find("Time limit reached"), std::string::npos) << cells << ": " << r.message;
        }
    }
}

TEST(FinalPack, AnIslandAsWideAsTheTileIsPackedAndNamedAsTheLimit) {
    // A strip that holds most of the surface and spans the tile at any
    // density the search would start from: the islands are still packed by
    // their outlines, not laid in rows, and the message says what holds the
    // fill down.
    const Scene s = Build({Rect(40, 1, 0.02, 0.1, 0.1), Rect(2, 2, 0.02, 0.2, 0.3), Rect(1, 3, 0.02, 0.4, 0.3),
                           LShape(0.02, 0.6, 0.3), Rect(3, 1, 0.02, 0.7, 0.6)});
    for (const float limit : {0.0f, 2.0f}) {
        PackSettings st = Quick();
        st.rotationMode = kRotation90;
        st.timeLimitSec = limit;
        const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
        ASSERT_TRUE(r.success) << r.message;
        ExpectSoundLayout(s, r, st);
        EXPECT_NE(r.message.find("Fill limited by an island that spans the tile"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("row layout"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("draft layout"), std::string::npos) << r.message;
    }
    // Islands that leave the search room say nothing of the kind.
    const Scene roomy = Build({Rect(4, 1, 0.02, 0.1, 0.1), Rect(2, 2, 0.02, 0.2, 0.3), LShape(0.02, 0.6, 0.3)});
    const PackResult r = UVPacker::Pack(roomy.mesh, roomy.sel, {}, {}, Quick(), nullptr);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message.find("Fill limited"), std::string::npos) << r.message;
}

namespace {

// The first island of the scenes below: a grid of 12 x 6 unit cells, laid
// out at 0.02 a cell.
void AddBigGridIsland(plyra::test::Builder& b, Scene& s) {
    constexpr int kBig = 12, kBigRows = 6;
    std::vector<int32_t> grid((kBig + 1) * (kBigRows + 1));
    for (int j = 0; j <= kBigRows; ++j)
        for (int i = 0; i <= kBig; ++i) grid[size_t(j * (kBig + 1) + i)] = b.AddVertex(i, j, 0.0);
    for (int j = 0; j < kBigRows; ++j)
        for (int i = 0; i < kBig; ++i) {
            std::vector<int32_t> p;
            for (auto [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                p.push_back(grid[size_t((j + dj) * (kBig + 1) + i + di)]);
                b.uvs.push_back(float(0.1 + 0.02 * (i + di)));
                b.uvs.push_back(float(0.1 + 0.02 * (j + dj)));
            }
            b.polys.push_back(p);
        }
    s.ranges.push_back({0, uint32_t(b.polys.size())});
}

// The scene with its last island: a square grid whose lines lie at `at`
// along both axes in 3D (beside the big grid), its UV cells du x dv; made
// ready to pack.
Scene WithSmallGridIsland(plyra::test::Builder& b, Scene& s, const std::vector<double>& at, double du, double dv) {
    const int n = int(at.size()) - 1;
    std::vector<int32_t> ids(at.size() * at.size());
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) ids[size_t(j * (n + 1) + i)] = b.AddVertex(100.0 + at[size_t(i)], at[size_t(j)], 0.0);
    const uint32_t first = uint32_t(b.polys.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            std::vector<int32_t> p;
            for (auto [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                p.push_back(ids[size_t((j + dj) * (n + 1) + i + di)]);
                b.uvs.push_back(float(0.6 + du * (i + di)));
                b.uvs.push_back(float(0.6 + dv * (j + dj)));
            }
            b.polys.push_back(p);
        }
    s.ranges.push_back({first, uint32_t(b.polys.size()) - first});
    s.mesh = plyra::test::Finish(b);
    plyra::test::SetObjects(s.mesh, s.ranges);
    s.sel.BuildTopology(s.mesh, false);
    return std::move(s);
}

// The small island's texel density over the big one's, the scene packed
// with each island grown up to 1.3 times; not a number where the pack fails.
double SmallOverBigDensityPacked(Scene& s) {
    PackSettings st = Quick();
    st.individualScaling = true;
    st.maxIndividualScale = 1.3f;
    const PackResult r = UVPacker::Pack(s.mesh, s.sel, {}, {}, st, nullptr);
    EXPECT_TRUE(r.success) << r.message;
    if (!r.success) return std::nan("");
    s.mesh.uvs = r.uvs;
    const double big = RangeTexelDensity(s.mesh, s.ranges[0], 1024.0);
    const double small = RangeTexelDensity(s.mesh, s.ranges[1], 1024.0);
    EXPECT_GT(big, 0.0);
    return small / big;
}

// A grid island of 12 x 6 cells beside a small one of 8 x 8 cells that holds
// nearly as many triangles. The small one's cells are even in UV; in 3D its first seven
// columns and rows are narrow strips and the last ones wide (`uneven`), so
// that most of its triangles lie stretched against its own density, or all
// of the same size.
Scene BesideASmallFineIsland(bool uneven) {
    plyra::test::Builder b;
    Scene s;
    constexpr int kSmall = 8;
    AddBigGridIsland(b, s);
    const double narrow = 0.02, wide = 1.0, even = (7 * narrow + wide) / kSmall;
    std::vector<double> at(kSmall + 1, 0.0);
    for (int k = 0; k < kSmall; ++k) at[size_t(k) + 1] = at[size_t(k)] + (!uneven ? even : k < kSmall - 1 ? narrow : wide);
    return WithSmallGridIsland(b, s, at, 0.01, 0.01);
}

}  // namespace

TEST(FinalPack, ASmallIslandOfManyStretchedTrianglesKeepsTheCommonDensity) {
    // Both small islands hold 128 of the 272 triangles on 2 % of the
    // surface, and both have room to grow. Distortion counted triangle by
    // triangle would rise on most of the uneven one's triangles if it grew:
    // it keeps the big island's density. The even one grows as far as an
    // island that holds that many of the triangles may, the shared factor.
    struct Case {
        bool uneven;
        double least, most;
    };
    for (const Case& c :
         {Case{true, 0.999, 1.001}, Case{false, kSharedEnlargeFactor - 0.01, kSharedEnlargeFactor + 0.01}}) {
        Scene s = BesideASmallFineIsland(c.uneven);
        const double ratio = SmallOverBigDensityPacked(s);
        EXPECT_GE(ratio, c.least) << c.uneven;
        EXPECT_LE(ratio, c.most) << c.uneven;
    }
}

// A grid island of 12 x 6 unit cells beside a small one of 4 x 4 cells on a
// surface of side x side (0.5 unless told), whose UV cells are `stretch`
// times as wide and as many times less high as they are in 3D: as much UV
// area as surface, each triangle at 2 (s^2 + 1 / s^2).
Scene BesideASmallStretchedIsland(double stretch, double side = 0.5) {
    plyra::test::Builder b;
    Scene s;
    constexpr int kSmall = 4;
    AddBigGridIsland(b, s);
    std::vector<double> at(kSmall + 1, 0.0);
    for (int k = 0; k <= kSmall; ++k) at[size_t(k)] = side / kSmall * k;
    return WithSmallGridIsland(b, s, at, 0.01 * stretch, 0.01 / stretch);
}

TEST(FinalPack, ASmallIslandThatHoldsTheTailGrowsNoFurtherThanTheTailLetsIt) {
    // The small island holds 32 of the 176 triangles on 0.35 % of
    // the surface, with room to grow. Stretched one way and squeezed the
    // other, its triangles keep their area, so it is not held as a dense
    // cluster; by its share it would grow by the shared factor, taking every
    // one of its triangles, the layout's worst, further up (4.74 -> 5.15). It
    // grows only while they stay within a hundredth of where they were. Even,
    // it takes the shared factor.
    struct Case {
        double stretch, least, most;
    };
    for (const Case& c : {Case{1.35, 0.999, 1.1}, Case{1.0, kSharedEnlargeFactor - 0.01, kSharedEnlargeFactor + 0.01}}) {
        Scene s = BesideASmallStretchedIsland(c.stretch);
        const double ratio = SmallOverBigDensityPacked(s);
        EXPECT_GE(ratio, c.least) << c.stretch;
        EXPECT_LE(ratio, c.most) << c.stretch;
    }
}

TEST(FinalPack, ASmallIslandHeldBackForTheTailGrowsByItsShareWhereHoldingItCostsTheFill) {
    // The stretched island of the scene above on a larger side. Held back
    // for the tail, it gives up its growth to 1.23, which the big island, as
    // wide as the tile lets it be, cannot take: on a side of 1 that is
    // about 0.46 % of the layout's fill, more than the tail is worth, so it
    // grows by its share after all. On a side of 0.8 the fill given up is
    // about 0.3 % and it is held back as on the smaller side.
    struct Case {
        double side, least, most;
    };
    for (const Case& c : {Case{0.8, 0.999, 1.1}, Case{1.0, kSharedEnlargeFactor - 0.01, kSharedEnlargeFactor + 0.01}}) {
        Scene s = BesideASmallStretchedIsland(1.35, c.side);
        const double ratio = SmallOverBigDensityPacked(s);
        EXPECT_GE(ratio, c.least) << c.side;
        EXPECT_LE(ratio, c.most) << c.side;
    }
}

TEST(FinalPack, TheTailLineOfManyTrianglesIsTheirNinetyNinthPercentile) {
    // Above kEnlargeCapsThreadedFrom triangles the line is selected from
    // those above a bound read off a sample: it must be the value a
    // selection over every triangle's energy gives. One cluster holds most
    // of them, one holds a tail of strongly stretched ones (more and fewer
    // than the hundredth above the percentile), one has none measured.
    for (const size_t tail : {size_t(900), size_t(4000), size_t(20000)}) {
        std::mt19937 rng{uint32_t(tail)};
        std::uniform_real_distribution<float> even(2.0f, 2.6f), ratio(0.7f, 1.3f), strong(3.0f, 30.0f);
        std::vector<MacroCluster> clusters(3);
        clusters[0].stretch.resize(150000);
        for (TriangleStretch& t : clusters[0].stretch) t = {even(rng), ratio(rng)};
        clusters[1].stretch.resize(tail);
        for (TriangleStretch& t : clusters[1].stretch) t = {strong(rng), ratio(rng)};
        clusters[0].surfaceArea = 3.0;
        clusters[0].uvArea = 2.0;
        clusters[1].surfaceArea = 0.5;
        clusters[1].uvArea = 0.25;
        clusters[2].surfaceArea = clusters[2].uvArea = 0.1;
        const double q = (3.0 + 0.5 + 0.1) / (2.0 + 0.25 + 0.1);
        std::vector<double> all;
        for (const MacroCluster& c : clusters)
            for (const TriangleStretch& t : c.stretch) all.push_back(StretchEnergyAt(t, q));
        const size_t k = size_t(std::floor(0.99 * double(all.size() - 1)));
        std::nth_element(all.begin(), all.begin() + int64_t(k), all.end());
        EXPECT_EQ(EnlargeTailLine(clusters), all[k]) << tail;
    }
}

TEST(FinalPack, AnIslandsTrianglesAndTheirLogStretchAreCountedAsLaidOut) {
    // Grids of unit quads (two triangles each, 3D area 1/2) at a UV scale s:
    // each triangle's UV area per surface area is s^2. 20 x 20 cells at
    // s = 0.001 multiply 800 ratios of 1e-6, far below what a double holds,
    // so the sum of their logs must not be read off one running product.
    struct Case {
        int nx, ny;
        double scale;
    };
    for (const Case& c : {Case{3, 1, 0.1}, Case{20, 20, 0.001}, Case{4, 2, 3.0}}) {
        const Scene s = Build({Rect(c.nx, c.ny, c.scale, 0.2, 0.2), Rect(2, 2, 0.1, 0.6, 0.6)});
        int u = 0, v = 0;
        const std::vector<IslandPolygon> islands =
            PolygonExtractor::ExtractIslands(s.mesh, s.sel, {}, {}, Quick(), u, v, nullptr);
        bool found = false;
        for (const IslandPolygon& is : islands) {
            if (is.islandId != IslandOf(s, 0)) continue;
            found = true;
            const uint64_t n = uint64_t(2 * c.nx * c.ny);
            EXPECT_EQ(is.triangles, n) << c.nx;
            EXPECT_EQ(is.ratioTriangles, n) << c.nx;
            const double want = double(n) * std::log(c.scale * c.scale);
            EXPECT_NEAR(is.logAreaRatioSum, want, 1e-4 * std::fabs(want)) << c.nx;
        }
        EXPECT_TRUE(found) << c.nx;
    }
}
