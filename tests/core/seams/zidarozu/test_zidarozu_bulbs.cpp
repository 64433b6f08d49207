// The knob search on a horn standing on a flat disc: the ball's prefix that
// faces every way is bounded by the mean normal asked (a wider bound takes
// more of the horn towards its foot), and a bulb's faces are returned once
// unless given back, when the search finds it again (and not once taken
// back).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "core/seams/zidarozu/zidarozu_bulbs.h"
#include "tests/core/seams/working_mesh_fixtures.h"
#include "tests/support/mesh_builders.h"

namespace vd = vadura_didaru;
using seam_test::AllFaces;
using seam_test::WorkingFromMesh;

namespace {

// A surface of revolution about z: a flat ring from radius 6 in to 0.3, a
// foot bending up into a stalk of radius 0.15, and a head most of a sphere
// of radius 0.3, closed at its top: a knob small against the chart, as a
// horn on a torso. One disc, its border the outer ring.
SharedMesh HornOnDisc() {
    constexpr int kAround = 48;
    constexpr double kHorn = 0.3;  // the horn's scale
    std::vector<std::pair<double, double>> profile;  // (radius, height)
    for (int k = 0; k <= 24; ++k) profile.emplace_back(6.0 - (6.0 - kHorn) * k / 24.0, 0.0);
    // The foot: a quarter turn from (1, 0) up to (0.5, 0.5), at the horn's scale.
    for (int k = 1; k <= 12; ++k) {
        const double a = 0.5 * M_PI * k / 12.0;
        profile.emplace_back(kHorn * (1.0 - 0.5 * std::sin(a)), kHorn * 0.5 * (1.0 - std::cos(a)));
    }
    for (int k = 1; k <= 10; ++k) profile.emplace_back(kHorn * 0.5, kHorn * (0.5 + 0.934 * k / 10.0));
    // The head from its join with the stalk round to just below its top.
    const double from = std::asin(0.5), centre = 1.434 + std::cos(from);
    for (int k = 1; k < 30; ++k) {
        const double a = from + (M_PI - from) * k / 30.0;
        profile.emplace_back(kHorn * std::sin(a), kHorn * (centre - std::cos(a)));
    }
    std::vector<float> pos;
    for (const auto& [r, z] : profile)
        for (int i = 0; i < kAround; ++i) {
            const double t = 2.0 * M_PI * i / kAround;
            pos.insert(pos.end(), {float(r * std::cos(t)), float(r * std::sin(t)), float(z)});
        }
    const int32_t top = int32_t(pos.size() / 3);
    pos.insert(pos.end(), {0.0f, 0.0f, float(kHorn * (centre + 1.0))});
    plyra::test::PolyList tris;
    const int32_t rings = int32_t(profile.size());
    auto id = [&](int32_t ring, int32_t i) { return ring * kAround + (i % kAround); };
    for (int32_t ring = 0; ring + 1 < rings; ++ring)
        for (int32_t i = 0; i < kAround; ++i) {
            tris.push_back({id(ring, i), id(ring + 1, i), id(ring + 1, i + 1)});
            tris.push_back({id(ring, i), id(ring + 1, i + 1), id(ring, i + 1)});
        }
    for (int32_t i = 0; i < kAround; ++i) tris.push_back({id(rings - 1, i), top, id(rings - 1, i + 1)});
    return plyra::test::MakeMesh(pos, tris);
}

// The bulb at `bound` from a fresh search, and its knob (the bulb without
// its path to the border).
struct Found {
    std::vector<uint32_t> bulb, knob;
};
Found Search(const vd::WorkingMesh& w, double bound) {
    vd::BulbScratch d;
    Found out;
    std::vector<uint32_t> neck;
    out.bulb = vd::FindChartBulb(w, AllFaces(w), d, true, &neck, bound);
    std::set_difference(out.bulb.begin(), out.bulb.end(), neck.begin(), neck.end(), std::back_inserter(out.knob));
    return out;
}

}  // namespace

TEST(ChartBulbs, TheFacingBoundSetsHowFarDownTheHornTheKnobReaches) {
    vd::WorkingMesh w = WorkingFromMesh(HornOnDisc());
    w.edge_seam.assign(w.num_edges, 0);
    const Found narrow = Search(w, 0.15), plain = Search(w, vd::kBulbFacingEveryWay), wide = Search(w, 0.35);
    ASSERT_FALSE(narrow.knob.empty());
    // The knob is the horn, its foot aside.
    size_t onHorn = 0;
    for (uint32_t f : plain.knob) onHorn += w.face_centroids[f].z > 0.0f ? 1 : 0;
    EXPECT_GE(double(onHorn), 0.95 * double(plain.knob.size()));
    EXPECT_TRUE(std::includes(plain.knob.begin(), plain.knob.end(), narrow.knob.begin(), narrow.knob.end()));
    EXPECT_TRUE(std::includes(wide.knob.begin(), wide.knob.end(), plain.knob.begin(), plain.knob.end()));
    EXPECT_LT(narrow.knob.size(), plain.knob.size());
    EXPECT_LT(plain.knob.size(), wide.knob.size());
}

TEST(ChartBulbs, ABulbIsReturnedOnceUnlessGivenBack) {
    vd::WorkingMesh w = WorkingFromMesh(HornOnDisc());
    w.edge_seam.assign(w.num_edges, 0);
    const std::vector<uint32_t> faces = AllFaces(w);
    const std::vector<uint32_t> knob = Search(w, vd::kBulbFacingEveryWay).knob;
    ASSERT_FALSE(knob.empty());
    // How many of the knob's faces a second search's bulb holds, after the
    // first one's was given back or not.
    auto again = [&](bool givenBack, double bound, bool takenAgain = false) {
        vd::BulbScratch d;
        const std::vector<uint32_t> first = vd::FindChartBulb(w, faces, d, true);
        if (givenBack) vd::GiveBackBulb(d, first);
        if (takenAgain) vd::GiveBackBulb(d, first, true);
        const std::vector<uint32_t> next = vd::FindChartBulb(w, faces, d, false, nullptr, bound);
        std::vector<uint32_t> shared;
        std::set_intersection(knob.begin(), knob.end(), next.begin(), next.end(), std::back_inserter(shared));
        return shared.size();
    };
    EXPECT_EQ(again(false, vd::kBulbFacingEveryWay), 0u);
    EXPECT_EQ(again(false, 0.35), 0u);
    EXPECT_EQ(again(true, 0.35, true), 0u);
    // Given back, it is found again (its seed's cell may have lost a failed
    // seed's faces meanwhile), and it can be grown further.
    EXPECT_GE(double(again(true, vd::kBulbFacingEveryWay)), 0.99 * double(knob.size()));
    EXPECT_GE(double(again(true, 0.35)), 0.99 * double(knob.size()));
}
