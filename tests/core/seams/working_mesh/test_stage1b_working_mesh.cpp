// Stage 1B: direct or decimated working mesh, and the decimation's rules.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/stage1b_working_mesh.h"
#include "core/seams/geometry/sym_quadric.h"
#include "tests/core/seams/seam_fixtures.h"

namespace vd = vadura_didaru;

namespace {

// A wavy height field of nx x ny quads, plus `extraTriangles` separate
// triangles beside it.
SharedMesh WavyGrid(int nx, int ny, int extraTriangles) {
    std::vector<float> pos;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            pos.insert(pos.end(), {float(i), float(j), float(2.0 * std::sin(i * 0.11) * std::cos(j * 0.07))});
    plyra::test::PolyList polys;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            polys.push_back({seam_test::GridVertex(nx, i, j), seam_test::GridVertex(nx, i + 1, j),
                             seam_test::GridVertex(nx, i + 1, j + 1), seam_test::GridVertex(nx, i, j + 1)});
    // Each extra triangle brings three vertices of its own, b being the first new index.
    // Neighbours touch at (-5 - t, 0, 0) but share no index, so each adds one separate triangle to
    // the count.
    for (int t = 0; t < extraTriangles; ++t) {
        const int32_t b = int32_t(pos.size() / 3);
        pos.insert(pos.end(), {-5.0f - t, 0, 0, -4.0f - t, 0, 0, -4.5f - t, 1, 0});
        polys.push_back({b, b + 1, b + 2});
    }
    return plyra::test::MakeMesh(pos, polys);
}

struct Built {
    SharedMesh mesh;
    SelectionState sel;
    vd::PrecomputedHighMesh pre;
    vd::WorkingMesh work;
};

// Runs the selection topology, the precompute and Stage 1B in that order on one heap object.
// `threads` = 0 keeps the current OpenMP width. The ids in `hiddenPolys` must be distinct: the
// flags absorb a repeat, but hidden_poly_count takes the list's length.
std::unique_ptr<Built> Build(SharedMesh m, const std::vector<uint32_t>& hiddenPolys = {}, int threads = 0) {
    auto b = std::make_unique<Built>();
    b->mesh = std::move(m);
    b->sel.BuildTopology(b->mesh, true);
    if (!hiddenPolys.empty()) {
        b->sel.poly_hidden.assign(b->mesh.P, 0);
        for (uint32_t p : hiddenPolys) b->sel.poly_hidden[p] = 1;
        b->sel.hidden_poly_count = uint32_t(hiddenPolys.size());
    }
    AutoSeamConfig cfg;
    vd::RunStage0_Precompute(b->mesh, b->sel, cfg, b->pre, nullptr, nullptr);
    b->work.bbox_diagonal = 1.0f;
    b->work.total_area = 1.0;
    b->work.mean_edge_length = 0.01f;
    // The width changes only after the precompute, so a thread comparison varies Stage 1B alone;
    // the old width is put back for the tests that follow.
    const int before = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    vd::RunStage1B_BuildWorkingMesh(b->mesh, b->sel, cfg, b->pre, b->work);
    omp_set_num_threads(before);
    return b;
}

}  // namespace

TEST(Stage1BWorkingMesh, ProxyTargets) {
    struct Case {
        uint64_t T, lower, upper;
    };
    // The expected numbers fit a lower target of T / 120 held between 25,000 and 48,000, and an
    // upper one of three times that but at least 120,000. T = 5,000,000 gives 41,666 and 124,998;
    // T = 6,000,000 would give 50,000, so the cap leaves 48,000 and 144,000.
    for (const Case& c : {Case{60001, 25000, 120000}, Case{2999999, 25000, 120000}, Case{3000000, 25000, 120000},
                          Case{5000000, 41666, 124998}, Case{6000000, 48000, 144000},
                          Case{100000000, 48000, 144000}}) {
        const vd::ProxyTargets t = vd::ProxyTriangleTargets(c.T);
        EXPECT_EQ(t.lower, c.lower) << c.T;
        EXPECT_EQ(t.upper, c.upper) << c.T;
    }
}

TEST(Stage1BWorkingMesh, QuadricTargets) {
    // Every plane contains the edge: the target is the midpoint.
    vd::SymQuadric q = vd::SymQuadric::Plane(vd::Vec3f(0, 0, 1), 0.0, 1.0);
    // The planes z = 0 and y = 0 meet in the x axis, so the error is zero all along the edge and x
    // has no unique minimum.
    q += vd::SymQuadric::Plane(vd::Vec3f(0, 1, 0), 0.0, 1.0);
    vd::Vec3f out;
    const double err = q.SolveOptimalTarget(vd::Vec3f(0, 0, 0), vd::Vec3f(1, 0, 0), out);
    EXPECT_NEAR(out.x, 0.5f, 1e-5f);
    EXPECT_NEAR(out.y, 0.0f, 1e-6f);
    EXPECT_NEAR(err, 0.0, 1e-9);
    // Three planes through a corner off the segment: the minimiser is too
    // far, so the best of the ends and the midpoint (ties keep the first).
    vd::SymQuadric corner = vd::SymQuadric::Plane(vd::Vec3f(1, 0, 0), -5.0, 1.0);
    corner += vd::SymQuadric::Plane(vd::Vec3f(0, 1, 0), -5.0, 1.0);
    corner += vd::SymQuadric::Plane(vd::Vec3f(0, 0, 1), -5.0, 1.0);
    // The three planes meet at (5, 5, 5). Their squared distances add up to 75 at the first end,
    // 70.25 at the midpoint and 66 at the second end, which wins.
    corner.SolveOptimalTarget(vd::Vec3f(0, 0, 0), vd::Vec3f(1, 0, 0), out);
    EXPECT_EQ(out, vd::Vec3f(1, 0, 0));
    vd::SymQuadric zero;
    zero.SolveOptimalTarget(vd::Vec3f(2, 2, 2), vd::Vec3f(2, 2, 2), out);
    EXPECT_EQ(out, vd::Vec3f(2, 2, 2));
}

TEST(Stage1BWorkingMesh, DirectUpToTheLimitProxyAbove) {
    // 150 x 200 quads make exactly 60,000 triangles.
    const auto direct = Build(WavyGrid(150, 200, 0));
    EXPECT_EQ(direct->pre.active_tri_count, 60000u);
    EXPECT_EQ(direct->work.is_proxy, 0);
    // The direct mesh keeps quads as faces; only the limit counts triangles.
    EXPECT_EQ(direct->work.num_faces, 30000u);

    // One more triangle (and hidden polygons along one row, which makes
    // locked vertices).
    std::vector<uint32_t> hidden;
    // Hides quads 40 to 59 of row 100, which takes away 40 triangles. With the 41 extra ones that
    // makes 60,000 - 40 + 41 = 60,001.
    for (uint32_t i = 40; i < 60; ++i) hidden.push_back(100 * 150 + i);
    const auto proxy = Build(WavyGrid(150, 200, 41), hidden, 8);
    ASSERT_EQ(proxy->pre.active_tri_count, 60001u);
    const vd::WorkingMesh& w = proxy->work;
    ASSERT_EQ(w.is_proxy, 1);
    // Collapsing an inner edge removes two triangles, so a count of 25,001 can step over the
    // target of 25,000 to 24,999.
    EXPECT_TRUE(w.num_faces == 25000u || w.num_faces == 24999u) << w.num_faces;
    EXPECT_EQ(w.face_vert_offsets.back(), 3 * w.num_faces);
    for (uint32_t f = 0; f < w.num_faces; ++f) {
        const uint32_t p = w.face_source_poly[f];
        ASSERT_LT(p, proxy->mesh.P);
        EXPECT_TRUE(proxy->pre.active_poly[p] && !proxy->pre.degenerate_poly[p]) << f;
    }
    // Locked vertices (next to the hidden row) stay where they were.
    const std::vector<float>& pos = *proxy->mesh.positions;
    // Counts edge ends, not distinct vertices. It only has to end above zero, which proves that
    // the loop found borders to check.
    uint32_t locked = 0;
    for (uint32_t e = 0; e < proxy->mesh.E; ++e) {
        if (!(proxy->pre.edge_flags[e] & vd::edge_flags::kBorder)) continue;
        for (int k = 0; k < 2; ++k) {
            const uint32_t v = uint32_t((*proxy->mesh.edges)[2 * e + k]);
            const int32_t wv = w.full_to_working_vertex[v];
            // Stops before the casts below, where -1 would become a huge subscript.
            ASSERT_GE(wv, 0);
            EXPECT_NEAR(w.positions[size_t(wv)].x, pos[3 * v], 1e-3f);
            EXPECT_NEAR(w.positions[size_t(wv)].y, pos[3 * v + 1], 1e-3f);
            EXPECT_EQ(w.vertex_constrained[size_t(wv)], 1);
            ++locked;
        }
    }
    EXPECT_GT(locked, 0u);
    // The source lists are the inverse of the vertex map.
    ASSERT_EQ(w.vert_source_offsets.size(), size_t(w.num_vertices) + 1);
    for (uint32_t wv = 0; wv < w.num_vertices; ++wv)
        for (uint32_t j = w.vert_source_offsets[wv]; j < w.vert_source_offsets[wv + 1]; ++j)
            EXPECT_EQ(w.full_to_working_vertex[w.vert_source_verts[j]], int32_t(wv));
    // Hidden polygons' own vertices that touch no active polygon map nowhere.
    EXPECT_EQ(w.edge_seam.size(), w.num_edges);
    EXPECT_EQ(w.face_chart, std::vector<int32_t>(w.num_faces, -1));
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        // A NaN fails this comparison, but infinity passes it, hence the second check.
        EXPECT_GT(w.edge_cut_cost[e], 0.0f);
        EXPECT_TRUE(std::isfinite(w.edge_cut_cost[e]));
    }

    // The same proxy on one thread.
    const auto serial = Build(WavyGrid(150, 200, 41), hidden, 1);
    EXPECT_EQ(serial->work.face_verts, w.face_verts);
    EXPECT_EQ(serial->work.face_source_poly, w.face_source_poly);
    EXPECT_EQ(serial->work.edge_cut_cost, w.edge_cut_cost);
    ASSERT_EQ(serial->work.positions.size(), w.positions.size());
    for (size_t v = 0; v < w.positions.size(); ++v) EXPECT_EQ(serial->work.positions[v], w.positions[v]);
}
