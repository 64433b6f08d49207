// Polygons with no 3D area (a tooth whose tip ring lies on its point) end up
// in one chart, with no seam between two of them, however the seams came
// split them.

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "core/seams/seam_post_pass.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;

// An open cone of n sides: a band of quads from the base ring to a middle
// ring, then a tip whose ring of n corners lies on the point, as a tooth's
// does: between each two real triangles a sliver with two corners on the
// point, and a cap of triangles all on the point.
struct FlatTip {
    SharedMesh mesh;
    std::vector<uint8_t> flat;  // per polygon
    int32_t base0, mid0, tip0, point;
    int n;
};

FlatTip MakeFlatTip(int n) {
    FlatTip t;
    t.n = n;
    std::vector<float> pos;
    auto add = [&](double x, double y, double z) {
        pos.insert(pos.end(), {float(x), float(y), float(z)});
        return int32_t(pos.size() / 3 - 1);
    };
    t.base0 = int32_t(pos.size() / 3);
    for (int i = 0; i < n; ++i) add(std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), 0.0);
    t.mid0 = int32_t(pos.size() / 3);
    for (int i = 0; i < n; ++i) add(0.5 * std::cos(2 * kPi * i / n), 0.5 * std::sin(2 * kPi * i / n), 1.0);
    t.tip0 = int32_t(pos.size() / 3);
    for (int i = 0; i < n; ++i) add(0.0, 0.0, 2.0);
    t.point = add(0.0, 0.0, 2.0);
    auto R = [&](int i) { return t.base0 + (i + n) % n; };
    auto Q = [&](int i) { return t.mid0 + (i + n) % n; };
    auto P = [&](int i) { return t.tip0 + (i + n) % n; };
    PolyList polys;
    for (int i = 0; i < n; ++i) {
        polys.push_back({R(i), R(i + 1), Q(i + 1), Q(i)});
        t.flat.push_back(0);
        polys.push_back({Q(i), Q(i + 1), P(i + 1)});
        t.flat.push_back(0);
        polys.push_back({Q(i), P(i + 1), P(i)});
        t.flat.push_back(1);
        polys.push_back({P(i), P(i + 1), t.point});
        t.flat.push_back(1);
    }
    t.mesh = MakeMesh(pos, polys);
    return t;
}

// The polygons on the two sides of each manifold edge.
std::vector<std::pair<uint32_t, uint32_t>> EdgeSides(const SelectionState& sel, uint32_t E) {
    std::vector<std::pair<uint32_t, uint32_t>> sides(E, {~0u, ~0u});
    for (uint32_t e = 0; e < E; ++e) {
        const auto loops = sel.GetEdgeLoops(e);
        if (loops.size() == 2) sides[e] = {sel.loop_poly[loops[0]], sel.loop_poly[loops[1]]};
    }
    return sides;
}

TEST(FlatRegionCharts, FlatPolygonsLieInOneChartWithNoSeamBetweenThem) {
    constexpr int n = 8;
    struct Case {
        const char* name;
        // Seams set before the post-pass, as vertex pairs by ring corner.
        std::vector<std::pair<int, int>> ringSeams;  // (base i, mid i) and (mid i, tip i) pairs
        bool throughThePoint;                        // also tip 0 - point - tip n/2
        bool seamsKept;                              // the post-pass changes no seam
    };
    const Case cases[] = {
        // The tip parted in two by a seam through its point: the flat
        // polygons of one half join the other's chart.
        {"parted through the point", {{0, 0}, {n / 2, n / 2}}, true, false},
        // A slit from the base up to the middle ring: the flat polygons lie
        // in one chart already.
        {"slit to the middle ring", {{0, 0}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatTip t = MakeFlatTip(n);
        SharedMesh& mesh = t.mesh;
        for (const auto& [b, m] : c.ringSeams) {
            mesh.seams[size_t(EdgeOf(mesh, t.base0 + b, t.mid0 + m))] = 1;
            if (c.throughThePoint) mesh.seams[size_t(EdgeOf(mesh, t.mid0 + m, t.tip0 + m))] = 1;
        }
        if (c.throughThePoint) {
            mesh.seams[size_t(EdgeOf(mesh, t.tip0, t.point))] = 1;
            mesh.seams[size_t(EdgeOf(mesh, t.tip0 + n / 2, t.point))] = 1;
        }
        const std::vector<uint8_t> before = mesh.seams;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        if (c.throughThePoint) {
            ASSERT_EQ(sel.island_polys.size(), 2u);
        }
        AutoSeamResult result;
        RunSeamPostPass(mesh, sel, {}, nullptr, result);
        if (c.seamsKept) {
            EXPECT_EQ(mesh.seams, before);
        }
        sel.BuildTopology(mesh, true);
        const auto sides = EdgeSides(sel, mesh.E);
        for (uint32_t e = 0; e < mesh.E; ++e) {
            const auto [a, b] = sides[e];
            if (a < mesh.P && b < mesh.P && t.flat[a] && t.flat[b]) {
                EXPECT_EQ(mesh.seams[e], 0) << "edge " << e;
            }
        }
        std::set<uint32_t> flatCharts;
        for (uint32_t p = 0; p < mesh.P; ++p)
            if (t.flat[p]) flatCharts.insert(sel.GetPolyIsland(p));
        EXPECT_EQ(flatCharts.size(), 1u);
        // The real polygons keep the charts they had: the seams between them
        // are as they came.
        for (uint32_t e = 0; e < mesh.E; ++e) {
            const auto [a, b] = sides[e];
            if (a < mesh.P && b < mesh.P && !t.flat[a] && !t.flat[b]) {
                EXPECT_EQ(mesh.seams[e], before[e]) << "edge " << e;
            }
        }
        EXPECT_EQ(sel.island_polys.size(), c.throughThePoint ? 2u : 1u);
    }
}

TEST(FlatRegionCharts, ANeedleBesideASeamIsLeftAlone) {
    // A needle A M B (M between A and B) under a large triangle A B C with
    // the seam between them: the needle's ring holds more area in the large
    // triangle's chart, yet its corners lie apart, so the seams stay.
    const std::vector<float> pos = {0, 0, 0, 2, 0, 0, 1, 0, 0, 1, 3, 0, 1, -1, 0};
    enum { A, B, M, C, D };
    SharedMesh mesh = MakeMesh(pos, {{A, B, C}, {B, A, M}, {A, D, M}, {M, D, B}});
    mesh.seams[size_t(EdgeOf(mesh, A, B))] = 1;
    const std::vector<uint8_t> before = mesh.seams;
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    AutoSeamResult result;
    RunSeamPostPass(mesh, sel, {}, nullptr, result);
    EXPECT_EQ(mesh.seams, before);
}

}  // namespace
