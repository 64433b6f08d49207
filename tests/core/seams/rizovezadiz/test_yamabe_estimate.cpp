// The Yamabe-flow distortion estimate of a chart and the directed geodesic
// router that draws new seams through a chart.

#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <random>

#include <omp.h>

#include "core/seams/rizovezadiz/directed_geodesic_cut.h"
#include "core/seams/rizovezadiz/yamabe_estimate.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::AllFaces;
using seam_test::WorkingFromMesh;

namespace {

// Keeps an estimate next to the scratch it was computed with, because the tests read the solver's
// wedge arrays and matrix after the solve, and worstWedge is an index into those arrays.
struct Solved {
    vd::YamabeChartEstimate r;
    vd::IslandEvalScratch islands;
    vd::YamabeScratch flow;
};

// Runs one solve and checks what must hold for any chart, empty, closed or degenerate. The island
// scratch is sized to the mesh first. The checks are EXPECTs, so after a failure the caller still
// goes on to its own assertions.
void Solve(Solved& s, const vd::WorkingMesh& w, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& cut) {
    s.islands.InitForMesh(w.num_faces, w.num_edges);
    s.r = vd::SolveChartYamabe(w, faces, cut, s.islands, s.flow);
    // The solver has to hand the scratch back with each face slot at -1, so that no slot from this
    // chart is left behind for the next one.
    for (int32_t x : s.islands.faceSlot) EXPECT_EQ(x, -1);
    EXPECT_TRUE(std::isfinite(s.r.distortionP98));
    EXPECT_TRUE(std::isfinite(s.r.distortionMax));
    EXPECT_TRUE(std::isfinite(s.r.normalCoherence));
    // Equality is allowed: a flat chart reports 0 for both.
    EXPECT_GE(s.r.distortionMax, s.r.distortionP98);
}

// Compares x and y and ignores the height z. With lo 0.5 and hi 7.5 on an 8 x 8 grid, coordinates
// 0 and 8 count as border and 1 to 7 as interior.
bool OnGridBorder(const vd::WorkingMesh& w, uint32_t v, float lo, float hi) {
    const vd::Vec3f& p = w.positions[v];
    return p.x <= lo || p.y <= lo || p.x >= hi || p.y >= hi;
}

}  // namespace

// In these charts each vertex lies on the boundary, so there is no interior vertex whose curvature
// could be spread. That is why the zeros are compared exactly and no worst wedge or vertex is
// expected. The square, for example, has Euler characteristic 4 - 5 + 2 = 1.
TEST(YamabeEstimate, FlatChartsSkipTheSolve) {
    struct Case {
        const char* name;
        std::vector<float> pos;
        plyra::test::PolyList polys;
        // A negative area skips the area and coherence checks. The non-planar quad uses this,
        // since its area and normals depend on the diagonal it is split along.
        float area;
    };
    // The tilted triangle has edge vectors (1, 0, 1) and (0, 1, 1). Their cross product is (-1,
    // -1, 1), of length sqrt(3), so the area is sqrt(3) / 2.
    const Case cases[] = {
        {"square of two triangles", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, {{0, 1, 2}, {0, 2, 3}}, 4.0f},
        {"tilted triangle", {0, 0, 0, 1, 0, 1, 0, 1, 1}, {{0, 1, 2}}, float(std::sqrt(3.0) / 2.0)},
        {"one non-planar quad", {0, 0, 0, 1, 0, 0.3f, 1, 1, 0, 0, 1, 0.3f}, {{0, 1, 2, 3}}, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vd::WorkingMesh w = WorkingFromMesh(seam_test::MakeMesh(c.pos, c.polys));
        Solved s;
        Solve(s, w, AllFaces(w), std::vector<uint8_t>(w.num_edges, 0));
        EXPECT_EQ(s.r.topology.boundaryLoops, 1);
        EXPECT_EQ(s.r.topology.eulerChar, 1);
        EXPECT_EQ(s.r.distortionP98, 0.0f);
        EXPECT_EQ(s.r.distortionMax, 0.0f);
        EXPECT_EQ(s.r.worstWedge, vd::kNone);
        EXPECT_EQ(s.r.worstVertex, vd::kNone);
        if (c.area > 0.0f) {
            EXPECT_FLOAT_EQ(s.r.normalCoherence, 1.0f);
            EXPECT_NEAR(s.r.area, c.area, 1e-5f);
        }
    }
    // With no faces the coherence must come out as 1, not as a division by zero area. The cut mask
    // is empty too, although the mesh has edges, so it must not be indexed here.
    Solved empty;
    vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(2, 2));
    Solve(empty, w, {}, {});
    EXPECT_EQ(empty.r.topology.faceCount, 0);
    EXPECT_EQ(empty.r.normalCoherence, 1.0f);
}

TEST(YamabeEstimate, CapDistortionGrowsWithCurvature) {
    float last = 0.0f;
    // Each bend makes a steeper paraboloid with its top at vertex (4, 4). At 0.3 the corners sit
    // 0.3 * 32 = 9.6 below the top. `last` carries the previous result over, so the growth must be
    // strict, and the first cap must already be above 0.
    for (double bend : {0.04, 0.08, 0.16, 0.3}) {
        SCOPED_TRACE(bend);
        const vd::WorkingMesh w = WorkingFromMesh(
            seam_test::Grid(8, 8, [&](int i, int j) { return -bend * ((i - 4) * (i - 4) + (j - 4) * (j - 4)); }));
        Solved s;
        Solve(s, w, AllFaces(w), std::vector<uint8_t>(w.num_edges, 0));
        EXPECT_TRUE(vd::IsDisk(s.r));
        EXPECT_GT(s.r.distortionP98, last);
        last = s.r.distortionP98;
        // Has to be an ASSERT, because the next checks use worstVertex and worstWedge as indices.
        ASSERT_NE(s.r.worstVertex, vd::kNone);
        EXPECT_FALSE(OnGridBorder(w, s.r.worstVertex, 0.5f, 7.5f));
        // worstWedge counts wedges of the chart while worstVertex is a mesh vertex; wedgeVertex
        // maps one to the other, and the two must name the same place.
        EXPECT_EQ(s.flow.wedgeVertex[s.r.worstWedge], s.r.worstVertex);
    }
}

TEST(YamabeEstimate, ClosedAndDegenerateChartsStayFinite) {
    {
        // Every wedge of a closed sphere is a variable; the area-weighted
        // correction leaves a right-hand side that sums to zero.
        const vd::WorkingMesh w = WorkingFromMesh(seam_test::Sphere(12, 8));
        Solved s;
        Solve(s, w, AllFaces(w), std::vector<uint8_t>(w.num_edges, 0));
        EXPECT_EQ(s.r.topology.boundaryLoops, 0);
        // Without cuts each vertex has a single wedge: 7 rings of 12 plus 2 poles give 86.
        EXPECT_EQ(s.flow.wedgeVariable.size(), size_t(s.r.topology.vertexCount));
        for (int32_t u : s.flow.wedgeVariable) EXPECT_GE(u, 0);
        double sum = 0.0, mag = 0.0;
        for (double r : s.flow.rhs) {
            sum += r;
            mag += std::abs(r);
        }
        // On a closed surface a constant shift of the log scale changes nothing, so the system has
        // a solution only if the right-hand side sums to zero. The tolerance grows with the summed
        // magnitudes, since rounding does too.
        EXPECT_NEAR(sum, 0.0, 1e-9 * std::max(1.0, mag));
        // The area-weighted normals of a closed surface cancel out.
        EXPECT_LT(s.r.normalCoherence, 0.05f);
        for (double u : s.flow.wedgeLogScale) EXPECT_TRUE(std::isfinite(u));
    }
    {
        // Collapsed triangles (coincident corners) and a bent chart.
        std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 1, 0.5f, 0, 1, 0, 0.5f, 0.5f, 1, 0.5f, 0.5f, 1};
        // Vertices 4 and 5 coincide, so the last two triangles have zero area and an edge of zero
        // length. They also make edges 2-4 and 3-4 border three faces each.
        const plyra::test::PolyList polys = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {4, 5, 2}, {5, 4, 3}};
        const vd::WorkingMesh w = WorkingFromMesh(seam_test::MakeMesh(pos, polys));
        Solved s;
        Solve(s, w, AllFaces(w), std::vector<uint8_t>(w.num_edges, 0));
        for (double u : s.flow.wedgeLogScale) EXPECT_TRUE(std::isfinite(u));
    }
}

TEST(YamabeEstimate, QuadSplitAndCylinderTest) {
    // A closed pillow of two quads, front and back. Equal diagonals split
    // along the first-to-third corner; a shorter second diagonal wins.
    for (float squeeze : {1.0f, 0.5f}) {
        SCOPED_TRACE(squeeze);
        // Diagonal 0-2 has length 2 and diagonal 1-3 has length 2 * squeeze, so they tie at 1 and
        // the second wins at 0.5 with length 1. The back quad also starts at vertex 0, so on a tie
        // both sides pick 0-2.
        const std::vector<float> pos = {0, -1, 0, squeeze, 0, 0, 0, 1, 0, -squeeze, 0, 0};
        const vd::WorkingMesh w = WorkingFromMesh(seam_test::MakeMesh(pos, {{0, 1, 2, 3}, {0, 3, 2, 1}}));
        Solved s;
        Solve(s, w, AllFaces(w), std::vector<uint8_t>(w.num_edges, 0));
        // The queries below pass vertex numbers as row and column numbers, which is valid only
        // while wedges are numbered like the vertices.
        ASSERT_EQ(s.flow.wedgeVertex, (std::vector<uint32_t>{0, 1, 2, 3}));
        // Scans row a of the compressed sparse matrix for column b. Two corners of a quad that
        // share no side can be coupled only through the diagonal, so a stored entry reveals the
        // split; its value is not read.
        auto coupled = [&](int a, int b) {
            for (int32_t q = s.flow.rowStart[a]; q < s.flow.rowStart[a + 1]; ++q)
                if (s.flow.columns[q] == b) return true;
            return false;
        };
        EXPECT_EQ(coupled(0, 2), squeeze == 1.0f);
        EXPECT_EQ(coupled(1, 3), squeeze != 1.0f);
    }
    const vd::WorkingMesh tube = WorkingFromMesh(seam_test::Tube(16, 4));
    Solved s;
    Solve(s, tube, AllFaces(tube), std::vector<uint8_t>(tube.num_edges, 0));
    EXPECT_EQ(s.r.topology.boundaryLoops, 2);
    EXPECT_LT(s.r.normalCoherence, 0.85f);
    EXPECT_EQ(s.r.cylinderLike, 1);
    const vd::WorkingMesh plate = WorkingFromMesh(seam_test::FlatGrid(3, 3));
    // Reuses the Solved of the tube, so a cylinderLike flag left over from the first solve would
    // show up here.
    Solve(s, plate, AllFaces(plate), std::vector<uint8_t>(plate.num_edges, 0));
    EXPECT_EQ(s.r.cylinderLike, 0);
}

// ---------------------------------------------------------------------------
// Router.

namespace {

// Builds a byte mask of n entries. Repeated indices do no harm, but each index must be below n, as
// nothing checks it.
std::vector<uint8_t> Mask(size_t n, std::initializer_list<uint32_t> set) {
    std::vector<uint8_t> m(n, 0);
    for (uint32_t i : set) m[i] = 1;
    return m;
}

// Checks the path is a connected chain of usable edges from a source to a goal.
void ExpectValidPath(const vd::WorkingMesh& w, const std::vector<uint32_t>& path, const std::vector<uint32_t>& sources,
                     const std::vector<uint8_t>& targets, const std::vector<uint8_t>& blocked) {
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> isSource(w.num_vertices, 0);
    for (uint32_t v : sources) isSource[v] = 1;
    const uint32_t e0 = path[0];
    // Edges are stored without a direction, so the walk starts at whichever end of the first edge
    // is a source. `at` is then the vertex reached so far.
    uint32_t at = isSource[w.edge_v0[e0]] ? w.edge_v0[e0] : w.edge_v1[e0];
    ASSERT_TRUE(isSource[at]);
    for (size_t i = 0; i < path.size(); ++i) {
        const uint32_t e = path[i];
        // A set bit among the low four flags makes an edge unusable; the reference search further
        // down applies the same mask.
        EXPECT_EQ(w.edge_flags[e] & 0xF, 0);
        EXPECT_EQ(blocked[e], 0);
        ASSERT_TRUE(w.edge_v0[e] == at || w.edge_v1[e] == at);
        if (i > 0) {
            EXPECT_NE(e, path[i - 1]);
        }
        at = w.edge_v0[e] == at ? w.edge_v1[e] : w.edge_v0[e];
        // The last vertex is exempt, because a goal may itself be a source.
        if (i + 1 < path.size()) {
            EXPECT_FALSE(isSource[at]);
        }
    }
    EXPECT_TRUE(targets[at]);
}

}  // namespace

TEST(DirectedGeodesicCut, WithoutStraightnessItIsAPlainShortestPath) {
    vd::WorkingMesh w = WorkingFromMesh(seam_test::Grid(9, 7, [](int i, int j) { return 0.1 * std::sin(i + 2 * j); }));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> cost(0.2f, 3.0f);
    // Random costs replace those of the mesh, so the cheapest route is unrelated to the shape of
    // the grid. The reference reads the same values, so the check does not depend on the numbers
    // drawn.
    for (float& c : w.edge_cut_cost) c = cost(rng);
    AutoSeamConfig cfg;
    // With straightness and loop snapping off, the cost of a path is the plain sum of its edge
    // costs, which is what the reference minimises.
    cfg.straightness = 0.0f;
    cfg.snapLoops = false;
    const std::vector<uint8_t> faces(w.num_faces, 1), none(w.num_edges, 0);
    for (auto [src, dst] : {std::pair{seam_test::GridVertex(9, 0, 3), seam_test::GridVertex(9, 9, 4)},
                            std::pair{seam_test::GridVertex(9, 2, 2), seam_test::GridVertex(9, 7, 5)}}) {
        std::vector<uint32_t> path;
        const std::vector<uint8_t> goal = Mask(w.num_vertices, {uint32_t(dst)});
        ASSERT_TRUE(vd::RouteChartDirectedGeodesicCut(w, faces, none, {}, {uint32_t(src)}, goal, cfg, path));
        ExpectValidPath(w, path, {uint32_t(src)}, goal, none);
        double got = 0.0;
        for (uint32_t e : path) got += w.edge_cut_cost[e];
        // Reference: vertex Dijkstra over interior edges (a quad grid never
        // turns sharper than 90 degrees, so nothing else is forbidden).
        std::vector<double> dist(w.num_vertices, 1e300);
        std::priority_queue<std::pair<double, uint32_t>, std::vector<std::pair<double, uint32_t>>, std::greater<>> q;
        dist[src] = 0.0;
        q.push({0.0, uint32_t(src)});
        while (!q.empty()) {
            auto [d, v] = q.top();
            q.pop();
            // A vertex is pushed again whenever its distance drops, so outdated entries stay in
            // the queue and are skipped here.
            if (d > dist[v]) continue;
            for (uint32_t k = w.vert_edge_offsets[v]; k < w.vert_edge_offsets[v + 1]; ++k) {
                const uint32_t e = w.vert_edges[k];
                if (w.edge_flags[e] & 0xF) continue;
                const uint32_t n = w.edge_v0[e] == v ? w.edge_v1[e] : w.edge_v0[e];
                if (d + w.edge_cut_cost[e] < dist[n]) {
                    dist[n] = d + w.edge_cut_cost[e];
                    q.push({dist[n], n});
                }
            }
        }
        // Compares costs and not edges, since two different paths may tie.
        EXPECT_NEAR(got, dist[dst], 1e-4 * dist[dst]);
    }
}

TEST(DirectedGeodesicCut, SnapsToQuadGridLoops) {
    const vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(10, 7));
    AutoSeamConfig cfg;
    cfg.snapLoops = true;
    const std::vector<uint8_t> faces(w.num_faces, 1), none(w.num_edges, 0);
    std::vector<uint8_t> goal(w.num_vertices, 0);
    // The whole right border is a goal, so the path is free to end in another row; staying at y =
    // 3 has to come from the router.
    for (int j = 0; j <= 7; ++j) goal[seam_test::GridVertex(10, 10, j)] = 1;
    const uint32_t src = uint32_t(seam_test::GridVertex(10, 0, 3));
    std::vector<uint32_t> path;
    ASSERT_TRUE(vd::RouteChartDirectedGeodesicCut(w, faces, none, {}, {src}, goal, cfg, path));
    ExpectValidPath(w, path, {src}, goal, none);
    EXPECT_EQ(path.size(), 10u);
    for (uint32_t e : path) {
        EXPECT_EQ(w.positions[w.edge_v0[e]].y, 3.0f);
        EXPECT_EQ(w.positions[w.edge_v1[e]].y, 3.0f);
    }
    // Identical input, identical path.
    std::vector<uint32_t> again;
    ASSERT_TRUE(vd::RouteChartDirectedGeodesicCut(w, faces, none, {}, {src}, goal, cfg, again));
    EXPECT_EQ(again, path);
}

TEST(DirectedGeodesicCut, RespectsSourcesGoalsAndBlockedEdges) {
    const vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(6, 6));
    AutoSeamConfig cfg;
    const std::vector<uint8_t> faces(w.num_faces, 1);
    const uint32_t a = uint32_t(seam_test::GridVertex(6, 1, 3)), b = uint32_t(seam_test::GridVertex(6, 5, 3));
    // A source that is also a goal does not end the search at once.
    std::vector<uint8_t> goal = Mask(w.num_vertices, {a, b});
    std::vector<uint32_t> path;
    const std::vector<uint8_t> none(w.num_edges, 0);
    ASSERT_TRUE(vd::RouteChartDirectedGeodesicCut(w, faces, none, {}, {a}, goal, cfg, path));
    ExpectValidPath(w, path, {a}, goal, none);
    // From x = 1 to x = 5 along the row. Stopping at the source would give an empty path, which
    // ExpectValidPath rejects.
    EXPECT_EQ(path.size(), 4u);
    // Blocking the straight row makes the path go round; other sources are
    // never passed through.
    std::vector<uint8_t> blocked(w.num_edges, 0);
    // The edge number comes from the shared mesh and indexes a mask of the working mesh, so this
    // relies on both numbering their edges alike.
    blocked[uint32_t(seam_test::EdgeOf(seam_test::FlatGrid(6, 6), seam_test::GridVertex(6, 3, 3),
                                       seam_test::GridVertex(6, 4, 3)))] = 1;
    // The second source, (3, 4), lies right beside the blocked edge, where a detour from the first
    // would be likely to cross it.
    const std::vector<uint32_t> sources = {a, uint32_t(seam_test::GridVertex(6, 3, 4))};
    goal = Mask(w.num_vertices, {b});
    ASSERT_TRUE(vd::RouteChartDirectedGeodesicCut(w, faces, blocked, {}, sources, goal, cfg, path));
    ExpectValidPath(w, path, sources, goal, blocked);
    // Faces outside the region take their edges with them; empty inputs fail.
    std::vector<uint8_t> half(w.num_faces, 0);
    // Keeps the columns with centroids at x = 0.5, 1.5 and 2.5. The source at x = 1 is inside, the
    // goal at x = 5 is cut off.
    for (uint32_t f = 0; f < w.num_faces; ++f) half[f] = w.face_centroids[f].x < 3.0f;
    EXPECT_FALSE(vd::RouteChartDirectedGeodesicCut(w, half, none, {}, {a}, goal, cfg, path));
    // `path` still held the route of the previous call, so a failed search must clear it.
    EXPECT_TRUE(path.empty());
    EXPECT_FALSE(vd::RouteChartDirectedGeodesicCut(w, faces, none, {}, {}, goal, cfg, path));
    EXPECT_FALSE(vd::RouteChartDirectedGeodesicCut(w, faces, std::vector<uint8_t>(w.num_edges, 1), {}, {a}, goal, cfg,
                                                   path));
}

TEST(YamabeEstimate, LargeChartsGiveTheSameEstimateOnAnyTeam) {
    // 140 x 140 quads: 19,321 interior wedges, past the size at which the
    // solver could split its smoothing over the team.
    const int n = 140;
    // x and y run from -0.5 to 0.5. A saddle with ripples on top gives curvature of both signs
    // across the chart.
    const vd::WorkingMesh w = WorkingFromMesh(seam_test::Grid(n, n, [&](int i, int j) {
        const double x = (i - n / 2) / double(n), y = (j - n / 2) / double(n);
        return 12.0 * (x * x - 0.5 * y * y) + 3.0 * std::sin(9.0 * x) * std::cos(7.0 * y);
    }));
    const std::vector<uint32_t> faces = AllFaces(w);
    const std::vector<uint8_t> cut(w.num_edges, 0);
    // The thread count is global to the process, so it is saved here and restored before the
    // checks, leaving later tests unaffected.
    const int team = omp_get_max_threads();
    Solved one, eight;
    omp_set_num_threads(1);
    Solve(one, w, faces, cut);
    omp_set_num_threads(8);
    Solve(eight, w, faces, cut);
    omp_set_num_threads(team);
    // Rules out a pass in which both runs merely report zero.
    EXPECT_GT(one.r.distortionP98, 0.0f);
    // Exact equality is intended: floating-point sums depend on their order, so the solver must
    // not let the team size change how it adds things up.
    EXPECT_EQ(one.r.distortionP98, eight.r.distortionP98);
    EXPECT_EQ(one.r.distortionMax, eight.r.distortionMax);
    EXPECT_EQ(one.r.worstWedge, eight.r.worstWedge);
    EXPECT_EQ(one.flow.wedgeLogScale, eight.flow.wedgeLogScale);
}
