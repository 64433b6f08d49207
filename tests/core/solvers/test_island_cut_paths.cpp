// The guarantee's short cuts, each a path of welded edges between places of
// an island's border: a slit from the border to the most curved corner of
// some faces (the island stays one piece, its border one loop longer by the
// slit's two sides), and a path that joins a hole to the outer border.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <queue>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// A 6 x 6 grid of quads whose vertex (cx, cy) rises into a cone, by
// default the middle one into a sharp cone.
SharedMesh ConeGrid(int cx = 3, int cy = 3, double height = 8.0) {
    Builder b;
    for (int y = 0; y <= 6; ++y)
        for (int x = 0; x <= 6; ++x) b.AddVertex(x, y, x == cx && y == cy ? height : 0.0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) b.polys.push_back({y * 7 + x, y * 7 + x + 1, (y + 1) * 7 + x + 1, (y + 1) * 7 + x});
    return Finish(b);
}

uint32_t SeamCount(const SharedMesh& m) {
    uint32_t n = 0;
    for (uint8_t s : m.seams) n += s != 0;
    return n;
}

TEST(IslandCutPaths, ASlitRunsFromTheBorderToTheConeAndKeepsOnePiece) {
    SharedMesh m = ConeGrid();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_EQ(vesk_uv::IslandBorderLoops(hem, 0).size(), 1u);
    // The four quads around the cone's apex (polygons 14, 15, 20, 21).
    const uint32_t set = vesk_uv::CutSlitToWorstCone(m, hem, 0, {14, 15, 20, 21});
    // The nearest border is three edges from the apex.
    EXPECT_EQ(set, 3u);
    EXPECT_EQ(SeamCount(m), 3u);
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    EXPECT_EQ(cut.islandCount, 1u);
    const auto loops = vesk_uv::IslandBorderLoops(cut, 0);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 24u + 2u * 3u);
}

TEST(IslandCutPaths, ADeepSlitRunsToTheGroundsCornerFarthestFromTheBorder) {
    // A 6 x 6 grid of quads with a cone one edge in from a corner: the slit
    // to the most curved corner is one edge long; the deep one runs three
    // edges to the middle vertex, the only corner three edges in.
    std::vector<uint32_t> all(36);
    for (uint32_t f = 0; f < 36; ++f) all[f] = f;
    for (const auto end : {vesk_uv::SlitEnd::MostCurved, vesk_uv::SlitEnd::Deepest}) {
        SharedMesh m = ConeGrid(1, 1, 1.5);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        const uint32_t set = vesk_uv::CutSlitsToWorstCones(m, hem, 0, {all}, 0.0, end);
        const int32_t apex = end == vesk_uv::SlitEnd::Deepest ? 3 * 7 + 3 : 1 * 7 + 1;
        EXPECT_EQ(set, end == vesk_uv::SlitEnd::Deepest ? 3u : 1u);
        uint32_t atApex = 0;
        for (uint32_t e = 0; e < m.E; ++e)
            if (m.seams[e] && ((*m.edges)[2 * e] == apex || (*m.edges)[2 * e + 1] == apex)) ++atApex;
        EXPECT_EQ(atApex, 1u);
        HalfEdgeMesh cut;
        ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
        EXPECT_EQ(cut.islandCount, 1u);
    }
}

TEST(IslandCutPaths, AHoleIsJoinedToTheBorderByItsShortestPath) {
    // A 7 x 7 grid without its middle quad: one hole, two border loops; the
    // hole lies three edges from the outer border.
    Builder b;
    for (int y = 0; y <= 7; ++y)
        for (int x = 0; x <= 7; ++x) b.AddVertex(x, y, 0.1 * std::sin(x + y));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            if (!(x == 3 && y == 3)) b.polys.push_back({y * 8 + x, y * 8 + x + 1, (y + 1) * 8 + x + 1, (y + 1) * 8 + x});
    SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(vesk_uv::IslandBorderLoops(hem, 0).size(), 2u);
    EXPECT_EQ(vesk_uv::CutHolesOpen(m, hem, 0), 3u);
    HalfEdgeMesh cut;
    ASSERT_TRUE(cut.Build(m, {}, false, 0.001f));
    EXPECT_EQ(cut.islandCount, 1u);
    EXPECT_EQ(vesk_uv::IslandBorderLoops(cut, 0).size(), 1u);
}

}  // namespace

namespace {

// The turn bound as the header states it, summed wedge by wedge: each inner
// wedge's defect from its corners' 3D angles.
double TurnBoundByHand(const SharedMesh& m, const HalfEdgeMesh& hem, uint32_t island) {
    const std::vector<float>& P = *m.positions;
    auto at = [&](uint32_t h) {
        const uint32_t v = hem.halfEdges[h].vertex;
        return std::array<double, 3>{P[3 * v], P[3 * v + 1], P[3 * v + 2]};
    };
    double bound = 0.0;
    for (uint32_t w : hem.GetIslandWedges(island)) {
        const HalfEdgeMesh::Wedge& wd = hem.wedges[w];
        if (wd.onBoundary) continue;
        double angle = 0.0;
        for (uint32_t c = 0; c < wd.cornerCount; ++c) {
            const uint32_t h = hem.wedgeCorners[wd.firstCorner + c];
            const auto o = at(h), a = at(hem.halfEdges[h].next), b = at(hem.halfEdges[h].prev);
            double u[3], v[3];
            for (int k = 0; k < 3; ++k) {
                u[k] = a[k] - o[k];
                v[k] = b[k] - o[k];
            }
            const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
            angle += std::atan2(std::sqrt(x * x + y * y + z * z), u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
        }
        bound += std::fabs(2.0 * std::numbers::pi - angle);
    }
    return bound;
}

// A bumpy sheet of 72,000 quads (walked in wedge runs) between two small cone
// grids of 6 x 6 quads, their cones `first` and `last` high.
SharedMesh SheetBetweenCones(double first, double last) {
    Builder b;
    auto cones = [&](double height) {
        Builder c;
        for (int y = 0; y <= 6; ++y)
            for (int x = 0; x <= 6; ++x) c.AddVertex(x + 1000.0, y, x == 3 && y == 3 ? height : 0.0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                c.polys.push_back({y * 7 + x, y * 7 + x + 1, (y + 1) * 7 + x + 1, (y + 1) * 7 + x});
        b.Append(c);
    };
    cones(first);
    constexpr int nx = 300, ny = 240;
    Builder sheet;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) sheet.AddVertex(x, y, 2.0 * std::sin(x / 7.0) * std::cos(y / 5.0));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            sheet.polys.push_back({y * (nx + 1) + x, y * (nx + 1) + x + 1, (y + 1) * (nx + 1) + x + 1,
                                   (y + 1) * (nx + 1) + x});
    b.Append(sheet);
    cones(last);
    return Finish(b);
}

}  // namespace

// Islands of every size at once: a bumpy sheet of 72,000 quads (summed in
// wedge runs side by side) between small cone grids. Each island's bound is
// its own inner corners' defects, whichever thread summed which run, and
// the same bits on a team of one and of eight.
TEST(IslandCutPaths, TurnBoundsOfLargeAndSmallIslandsAreTheirDefectsOnAnyTeam) {
    const SharedMesh m = SheetBetweenCones(8.0, 3.0);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<uint32_t> islands = {0, 1, 2};
    uint32_t large = 0;
    for (uint32_t i : islands)
        if (hem.GetIslandWedges(i).size() > hem.GetIslandWedges(large).size()) large = i;
    ASSERT_GT(hem.GetIslandWedges(large).size(), 4u * 16384u);

    auto onTeam = [&](int threads) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const std::vector<double> bounds = vesk_uv::IslandTurnBounds(m, hem, islands);
        omp_set_num_threads(before);
        return bounds;
    };
    const std::vector<double> one = onTeam(1);
    ASSERT_EQ(one.size(), islands.size());
    for (size_t k = 0; k < islands.size(); ++k) {
        const double byHand = TurnBoundByHand(m, hem, islands[k]);
        EXPECT_GT(byHand, 0.1) << "island " << islands[k];
        EXPECT_NEAR(one[k], byHand, 1e-9 * byHand) << "island " << islands[k];
    }
    EXPECT_EQ(onTeam(8), one);
    EXPECT_EQ(onTeam(3), one);
    // An island's bound does not depend on the islands beside it.
    for (size_t k = 0; k < islands.size(); ++k) {
        const std::vector<double> alone = vesk_uv::IslandTurnBounds(m, hem, {islands[k]});
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone[0], one[k]) << "island " << islands[k];
    }
    // Angles kept from earlier looks give every later look the same bits:
    // the large island's first (its runs fill their own slots side by
    // side), then all three on a team of eight, the small ones' slots
    // filled there and the large one's read, then all of them read.
    vesk_uv::CornerAnglesData kept;
    const size_t largeAt = size_t(std::find(islands.begin(), islands.end(), large) - islands.begin());
    EXPECT_EQ(vesk_uv::IslandTurnBounds(m, hem, {large}, &kept)[0], one[largeAt]);
    auto keptOnTeam = [&](int threads) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const std::vector<double> bounds = vesk_uv::IslandTurnBounds(m, hem, islands, &kept);
        omp_set_num_threads(before);
        return bounds;
    };
    EXPECT_EQ(keptOnTeam(8), one);
    EXPECT_EQ(keptOnTeam(1), one);
}

// Whether an island's turn reaches a bound is the answer of its whole
// bound, for every island of every size and on any team: where a run of
// the sheet reaches it alone (a slit's least turn), where only all its runs
// together do (its bound itself), and where none does (just above it).
TEST(IslandCutPaths, AnIslandsTurnReachesABoundJustWhereItsWholeBoundDoes) {
    const SharedMesh m = SheetBetweenCones(8.0, 3.0);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    const std::vector<uint32_t> islands = {0, 1, 2};
    const std::vector<double> bounds = vesk_uv::IslandTurnBounds(m, hem, islands);
    std::vector<double> leasts = {0.0, 0.25 * std::numbers::pi, 1e300};
    for (double b : bounds) leasts.insert(leasts.end(), {0.5 * b, b, std::nextafter(b, HUGE_VAL), 2.0 * b});
    size_t reached = 0, missed = 0;
    for (int threads : {1, 8}) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        for (double least : leasts) {
            const std::vector<uint8_t> at = vesk_uv::IslandTurnsAtLeast(m, hem, islands, least);
            ASSERT_EQ(at.size(), islands.size());
            for (size_t k = 0; k < islands.size(); ++k) {
                EXPECT_EQ(at[k] != 0, bounds[k] >= least) << "island " << k << " least " << least << " team " << threads;
                (bounds[k] >= least ? reached : missed) += 1;
            }
            // One island asked alone answers as among the others.
            for (size_t k = 0; k < islands.size(); ++k)
                EXPECT_EQ(vesk_uv::IslandTurnsAtLeast(m, hem, {islands[k]}, least)[0], at[k]) << k;
        }
        omp_set_num_threads(before);
    }
    EXPECT_GT(reached, 0u);
    EXPECT_GT(missed, 0u);
    EXPECT_TRUE(vesk_uv::IslandTurnsAtLeast(m, hem, {}, 1.0).empty());
}

// A slit moves no corner: the angles kept before it serve the look at the
// slit island after its half-edges are built again, to the bit.
TEST(IslandCutPaths, AnglesKeptBeforeASlitServeTheLookAfterIt) {
    SharedMesh m = ConeGrid();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    vesk_uv::CornerAnglesData kept;
    const double before = vesk_uv::IslandTurnBounds(m, hem, {0u}, &kept)[0];
    EXPECT_EQ(before, vesk_uv::IslandTurnBounds(m, hem, {0u})[0]);
    ASSERT_EQ(vesk_uv::CutSlitToWorstCone(m, hem, 0, {14, 15, 20, 21}), 3u);
    ASSERT_TRUE(hem.RebuildAfterSeams(m));
    ASSERT_EQ(hem.islandCount, 1u);
    const double fresh = vesk_uv::IslandTurnBounds(m, hem, {0u})[0];
    // The slit's corners are border corners now: the bound is the rest.
    EXPECT_LT(fresh, before);
    EXPECT_EQ(vesk_uv::IslandTurnBounds(m, hem, {0u}, &kept)[0], fresh);
}

namespace {

// The 3D length of a path of half-edges, each from its corner to the next.
double PathLength(const SharedMesh& m, const HalfEdgeMesh& hem, const std::vector<uint32_t>& path) {
    const std::vector<float>& P = *m.positions;
    double length = 0.0;
    for (uint32_t h : path) {
        const uint32_t a = hem.halfEdges[h].vertex, b = hem.halfEdges[hem.halfEdges[h].next].vertex;
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = double(P[3 * a + k]) - P[3 * b + k];
            d2 += d * d;
        }
        length += std::sqrt(d2);
    }
    return length;
}

}  // namespace

// Slits on an island of many face runs (a sheet of 72,000 quads, its
// corners moved off the grid in its plane so that no two ways out are as
// long, with three sharp cones and a flat patch): each group's slit starts
// at its cone's apex
// and is as short as the grid's shortest way from there to the border or a
// slit before it (a search on the grid by hand); the flat patch holds too
// little turn for a slit. The same paths on teams of one, three and eight,
// for the slit to the most curved corner and for the deepest one.
TEST(IslandCutPaths, SlitsOnALargeIslandAreTheShortestWaysOutOnAnyTeam) {
    constexpr int nx = 300, ny = 240;
    const int apexes[3][2] = {{40, 120}, {150, 60}, {285, 130}};
    Builder b;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) {
            double z = 0.0;
            for (const auto& a : apexes)
                if (x == a[0] && y == a[1]) z = 6.0;
            const bool inner = x > 0 && y > 0 && x < nx && y < ny;
            const double dx = inner ? 0.3 * std::sin(12.9898 * x + 78.233 * y) : 0.0;
            const double dy = inner ? 0.3 * std::sin(39.346 * x + 11.135 * y) : 0.0;
            b.AddVertex(x + dx, y + dy, z);
        }
    auto quad = [&](int x, int y) { return uint32_t(y * nx + x); };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            b.polys.push_back({y * (nx + 1) + x, y * (nx + 1) + x + 1, (y + 1) * (nx + 1) + x + 1, (y + 1) * (nx + 1) + x});
    const SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandFaces(0).size(), 4u * 16384u);
    // The four quads about each apex, and four flat ones far from them all.
    std::vector<std::vector<uint32_t>> groups;
    for (const auto& a : apexes)
        groups.push_back({quad(a[0] - 1, a[1] - 1), quad(a[0], a[1] - 1), quad(a[0] - 1, a[1]), quad(a[0], a[1])});
    groups.push_back({quad(200, 120), quad(201, 120), quad(200, 121), quad(201, 121)});

    auto onTeam = [&](int threads, vesk_uv::SlitEnd end) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        auto paths = vesk_uv::SlitPathsToWorstCones(m, hem, 0, groups, 1.0, end);
        omp_set_num_threads(before);
        return paths;
    };
    const auto one = onTeam(1, vesk_uv::SlitEnd::MostCurved);
    ASSERT_EQ(one.size(), 3u);

    // The grid's shortest ways by hand: from each apex in turn to the
    // border, the apexes before it and their slits.
    const std::vector<float>& P = *m.positions;
    const int V = (nx + 1) * (ny + 1);
    std::vector<uint8_t> target(size_t(V), 0);
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x)
            if (x == 0 || y == 0 || x == nx || y == ny) target[size_t(y * (nx + 1) + x)] = 1;
    for (size_t k = 0; k < one.size(); ++k) {
        const int apex = apexes[k][1] * (nx + 1) + apexes[k][0];
        ASSERT_FALSE(one[k].empty());
        EXPECT_EQ(int(hem.halfEdges[one[k].back()].vertex), apex) << "slit " << k;
        std::vector<double> dist(size_t(V), 1e300);
        using Item = std::pair<double, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        dist[size_t(apex)] = 0.0;
        heap.push({0.0, apex});
        double shortest = -1.0;
        while (!heap.empty()) {
            const auto [d, v] = heap.top();
            heap.pop();
            if (d > dist[size_t(v)]) continue;
            if (target[size_t(v)]) {
                shortest = d;
                break;
            }
            const int x = v % (nx + 1), y = v / (nx + 1);
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : next) {
                if (q[0] < 0 || q[1] < 0 || q[0] > nx || q[1] > ny) continue;
                const int w = q[1] * (nx + 1) + q[0];
                double d2 = 0.0;
                for (int c = 0; c < 3; ++c) {
                    const double e = double(P[3 * size_t(v) + c]) - P[3 * size_t(w) + c];
                    d2 += e * e;
                }
                if (d + std::sqrt(d2) < dist[size_t(w)]) {
                    dist[size_t(w)] = d + std::sqrt(d2);
                    heap.push({dist[size_t(w)], w});
                }
            }
        }
        ASSERT_GT(shortest, 0.0);
        EXPECT_NEAR(PathLength(m, hem, one[k]), shortest, 1e-9 * shortest) << "slit " << k;
        target[size_t(apex)] = 1;
        for (uint32_t h : one[k]) target[hem.halfEdges[h].vertex] = 1;
    }
    EXPECT_EQ(onTeam(3, vesk_uv::SlitEnd::MostCurved), one);
    EXPECT_EQ(onTeam(8, vesk_uv::SlitEnd::MostCurved), one);
    const auto deepest = onTeam(1, vesk_uv::SlitEnd::Deepest);
    EXPECT_EQ(deepest.size(), 3u);
    EXPECT_EQ(onTeam(3, vesk_uv::SlitEnd::Deepest), deepest);
    EXPECT_EQ(onTeam(8, vesk_uv::SlitEnd::Deepest), deepest);
}
