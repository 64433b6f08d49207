// The shared entry's triangle data: rest records, the polygon-order
// numbering, quad splits, islands, thread-count independence and the GL
// build into a cache entry; the helpers that build beside the driver calls.
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/selection/selection_state.h"
#include "core/base/width_thread.h"
#include "mesh_builders.h"
#include "render/build_alongside.h"
#include "render/opengl_context.h"
#include "render/shared_mesh_triangles.h"

namespace render = vesk_uv::render;
using plyra::test::MakeMesh;

namespace {

// EXPECT_FLOAT_EQ allows a few units in the last place, so the same check suits values as far
// apart as 1e7 and 1e-12. Corner numbers and the island are left to the callers.
void ExpectRest(const render::TriGpuRestData& r, float a, float b, float c, float area, const char* what) {
    EXPECT_FLOAT_EQ(r.inv_detX_y2, a) << what;
    EXPECT_FLOAT_EQ(r.inv_detX_nx2, b) << what;
    EXPECT_FLOAT_EQ(r.inv_detX_x1, c) << what;
    EXPECT_FLOAT_EQ(r.area_3d, area) << what;
}

// Triangle, quad, two-corner polygon, pentagon.
SharedMesh MixedMesh() {
    // Each vertex is used once and in order, so corner k is vertex k and the expected indices
    // below can be read as either. The sizes 3, 4, 2 and 5 give 1 + 2 + 0 + 3 = 6 triangles.
    const std::vector<float> pos{0, 0, 0, 1, 0, 0, 0, 1, 0,           // 0-2 triangle
                                 2, 0, 0, 3, -0.5f, 0, 5, 0, 0, 3, 0.5f, 0,  // 3-6 kite (long 3-5)
                                 0, 0, 1, 1, 0, 1,                      // 7-8
                                 0, 0, 2, 1, 0, 2, 1.5f, 1, 2, 0.5f, 2, 2, -0.5f, 1, 2};  // 9-13
    return MakeMesh(pos, {{0, 1, 2}, {3, 4, 5, 6}, {7, 8}, {9, 10, 11, 12, 13}});
}

}  // namespace

TEST(TriRest, RightTriangleAndDegenerateCases) {
    const std::vector<float> pos{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
    // Four triples: the right triangle, vertex 3 three times, one starting at vertex -1, and one
    // ending at vertex 9 where only four exist.
    const std::vector<int32_t> corners{0, 1, 2, 3, 3, 3, -1, 1, 2, 0, 1, 9};
    ExpectRest(render::ComputeTriRest(pos.data(), pos.size(), corners.data(), 0, 1, 2, 4), 1, 0, 1, 0.5f, "right");
    const auto r = render::ComputeTriRest(pos.data(), pos.size(), corners.data(), 0, 1, 2, 4);
    EXPECT_EQ(r.l0, 0u);
    EXPECT_EQ(r.l2, 2u);
    EXPECT_EQ(r.island_id, 4u);
    // Coincident corners, a negative vertex and one past the positions.
    for (uint32_t first : {3u, 6u, 9u})
        ExpectRest(render::ComputeTriRest(pos.data(), pos.size(), corners.data(), first, first + 1, first + 2, 0),
                   1e7f, 0, 1e7f, 1e-12f, "degenerate");
}

TEST(SharedMeshTriangles, PolygonOrderNumberingAndQuadSplits) {
    SharedMesh m = MixedMesh();
    std::vector<render::SharedCachedPoly> polys;
    std::vector<uint32_t> idx;
    std::vector<render::TriGpuRestData> rest;
    ASSERT_EQ(render::BuildSharedMeshTriangles(m, nullptr, polys, idx, rest), 6u);
    ASSERT_EQ(polys.size(), 4u);
    // Both are running sums: corners over the sizes 3, 4, 2, 5, and triangles over 1, 2, 0, 3. The
    // two-corner polygon adds no triangle, so it and the pentagon share base 3.
    const uint32_t firstCorner[] = {0, 3, 7, 9}, triBase[] = {0, 1, 3, 3};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(polys[p].firstCorner, firstCorner[p]);
        EXPECT_EQ(polys[p].triBase, triBase[p]);
    }
    ASSERT_EQ(idx.size(), 18u);
    // The kite's 3-5 diagonal is long: the canonical rule splits along 1-3.
    EXPECT_EQ(std::vector<uint32_t>(idx.begin() + 3, idx.begin() + 9), (std::vector<uint32_t>{3, 4, 6, 4, 5, 6}));
    for (size_t t = 0; t < rest.size(); ++t) {
        EXPECT_EQ(rest[t].l0, idx[3 * t]);
        EXPECT_EQ(rest[t].l1, idx[3 * t + 1]);
        EXPECT_EQ(rest[t].l2, idx[3 * t + 2]);
        EXPECT_EQ(rest[t].island_id, 0u);
        // Triangles 3 to 5 are the pentagon's, whose corners start at 9. For earlier triangles the
        // product is 0 and the check holds trivially.
        EXPECT_GE(idx[3 * t], 9u * (t >= 3));
    }
    ExpectRest(rest[0], 1, 0, 1, 0.5f, "first triangle");

    // A stored split flag wins over geometry.
    MeshTopology3D* t = m.EditTopology();
    // Polygon 1 is the kite. Flag 0 stands for the diagonal from its first to its third corner,
    // 3-5, which geometry alone rejected above.
    t->quad_split[1] = 0;
    m.SealTopology();
    render::BuildSharedMeshTriangles(m, nullptr, polys, idx, rest);
    EXPECT_EQ(std::vector<uint32_t>(idx.begin() + 3, idx.begin() + 9), (std::vector<uint32_t>{3, 4, 5, 3, 5, 6}));
}

TEST(SharedMeshTriangles, IslandsFromTheSelectionState) {
    const SharedMesh m = MixedMesh();
    SelectionState s;
    s.island_polys.resize(5);
    // One island per polygon, with ids valid below 5. The two-corner polygon's 4 is in range but
    // never shows up in the output, as that polygon has no triangles.
    s.poly_island = {2, 7, 4, 3};
    std::vector<render::SharedCachedPoly> polys;
    std::vector<uint32_t> idx;
    std::vector<render::TriGpuRestData> rest;
    render::BuildSharedMeshTriangles(m, &s, polys, idx, rest);
    // One entry per triangle: the first polygon's, two for the kite, three for the pentagon.
    const uint32_t expect[] = {2, 0, 0, 3, 3, 3};  // island 7 of 5 becomes 0
    for (int k = 0; k < 6; ++k) EXPECT_EQ(rest[k].island_id, expect[k]) << k;
    // A normal cache of the wrong size is ignored; one of the right size is
    // used for the pentagon's plane (here the true normal, so equal output).
    s.poly_normals.assign(3, Vec3{1, 0, 0});
    // A separate list keeps idx as the baseline. With three normals for four polygons the
    // pentagon, polygon 3, has no entry of its own, and the x axis lies in its plane, so it could
    // not serve as its normal.
    std::vector<uint32_t> idx2;
    render::BuildSharedMeshTriangles(m, &s, polys, idx2, rest);
    EXPECT_EQ(idx2, idx);
    s.poly_normals.assign(4, Vec3{0, 0, 1});
    render::BuildSharedMeshTriangles(m, &s, polys, idx2, rest);
    EXPECT_EQ(idx2, idx);
}

TEST(SharedMeshTriangles, BrokenTablesYieldNothing) {
    SharedMesh m = MixedMesh();
    std::vector<render::SharedCachedPoly> polys;
    // Filled beforehand, so the emptiness check shows that a refused build clears its outputs
    // instead of leaving old data.
    std::vector<uint32_t> idx{1};
    std::vector<render::TriGpuRestData> rest(3);
    MeshTopology3D* t = m.EditTopology();
    // The sizes now add up to 3 + 4 + 2 + 9 = 18 corners, while the mesh has 14.
    t->poly_sizes[3] = 9;  // more corners than the mesh has
    m.SealTopology();
    EXPECT_EQ(render::BuildSharedMeshTriangles(m, nullptr, polys, idx, rest), 0u);
    EXPECT_TRUE(polys.empty() && idx.empty() && rest.empty());
    EXPECT_EQ(render::BuildSharedMeshTriangles(SharedMesh{}, nullptr, polys, idx, rest), 0u);
}

TEST(SharedMeshTriangles, SerialEqualsParallel) {
    // 80 x 80 bent quads: above the serial threshold.
    plyra::test::GridOptions opt;
    // Heights run from 0 to 0.4 and bend the quads: the one at the origin has 0, 0.2, 0 and 0.3
    // around its corners, so the split has real geometry to decide on.
    opt.height = [](int x, int y) { return 0.1 * ((x * 7 + y * 3) % 5); };
    const SharedMesh m = plyra::test::MakeGrid(80, 80, opt);
    // Guards the test's point: should the threshold rise above 6,400 polygons, this fails instead
    // of letting two serial builds be compared.
    ASSERT_GE(m.P, render::kTrianglePassSerialPolys);
    std::vector<render::SharedCachedPoly> p1, p2;
    std::vector<uint32_t> i1, i2;
    std::vector<render::TriGpuRestData> r1, r2;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    render::BuildSharedMeshTriangles(m, nullptr, p1, i1, r1);
    // Asks for at least four threads even where the default is lower, so the second build doesn't
    // fall back to one.
    omp_set_num_threads(std::max(saved, 4));
    render::BuildSharedMeshTriangles(m, nullptr, p2, i2, r2);
    omp_set_num_threads(saved);
    EXPECT_EQ(i1, i2);
    ASSERT_EQ(r1.size(), r2.size());
    // Compares bytes, so the floats must match exactly and not just closely. The size check before
    // it keeps the read inside both arrays.
    EXPECT_EQ(std::memcmp(r1.data(), r2.data(), r1.size() * sizeof(r1[0])), 0);
}

TEST(SharedMeshTriangles, SignatureCarriesTheTopologyRevision) {
    SharedMesh m = MixedMesh();
    const auto a = render::ComputeMeshSignature(m);
    EXPECT_EQ(a.topologyRevision, m.topology_revision);
    EXPECT_EQ(render::ComputeMeshSignature(m), a);
    // Nothing is changed between opening and sealing; the edit alone has to give a new revision.
    m.EditTopology();
    m.SealTopology();
    EXPECT_NE(render::ComputeMeshSignature(m), a) << "an edit keeps id and counts but not the revision";
}

TEST(SharedMeshTriangles, BuiltOnceIntoTheEntry) {
    render::OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    const SharedMesh m = MixedMesh();
    auto e = c.AcquireSharedMeshGpu(render::ComputeMeshSignature(m));
    bool built = false;
    ASSERT_TRUE(render::EnsureSharedMeshTriangles(c, *e, m, nullptr, &built));
    EXPECT_TRUE(built);
    EXPECT_EQ(e->triangleCount, 6u);
    EXPECT_EQ(e->indexCount, 18u);
    EXPECT_TRUE(render::SharedMeshTrianglesPresent(*e, m.P));
    EXPECT_FALSE(render::SharedMeshEntryComplete(*e, m.P)) << "no UV buffer yet";
    // The buffer names are kept to show later that the second call did not recreate them.
    const GLuint index = e->indexBuffer, restBuf = e->triRestBuffer;
    std::vector<uint32_t> gpu(18);
    c.Window().Procs().glGetNamedBufferSubData(index, 0, 18 * 4, gpu.data());
    // The kite's first triangle is 3, 4, 6. A 6 in the third place, not a 5, shows that the
    // geometric split reached the GPU buffer.
    EXPECT_EQ(gpu[3], 3u);
    EXPECT_EQ(gpu[5], 6u);
    // The second holder finds it present and builds nothing.
    auto same = c.AcquireSharedMeshGpu(render::ComputeMeshSignature(m));
    ASSERT_EQ(same.get(), e.get());
    // built is still true from the first call, so the false expected below has to be written by
    // this one.
    ASSERT_TRUE(render::EnsureSharedMeshTriangles(c, *same, m, nullptr, &built));
    EXPECT_FALSE(built);
    EXPECT_EQ(e->indexBuffer, index);
    EXPECT_EQ(e->triRestBuffer, restBuf);
    // A mesh without triangles leaves the entry unbuilt.
    const SharedMesh lines = MakeMesh({0, 0, 0, 1, 0, 0}, {{0, 1}});
    auto le = c.AcquireSharedMeshGpu(render::ComputeMeshSignature(lines));
    // Set by hand so that the failed build has something to reset.
    le->ready = true;
    EXPECT_FALSE(render::EnsureSharedMeshTriangles(c, *le, lines, nullptr, &built));
    EXPECT_FALSE(le->ready);
    EXPECT_EQ(le->triangleCount, 0u);
}

// Top-level builds seen by the thread that runs them.
thread_local int t_topLevelRuns = 0;

// Builds nested deeper than the helpers kept (some then start threads of
// their own) run both parts at once at the caller's width, round after
// round on the same kept helper; a failure of either part comes back once
// both have ended, and the helper serves the next build.
TEST(BuildAlongside, NestedBuildsRunAtOnceAtTheCallersWidthAndFailuresComeBack) {
    // The OpenMP width is set for this thread, so a helper sees 3 only if the build hands it over.
    const vesk_uv::ScopedOmpWidth width(3);
    constexpr int kDepth = 9;
    std::vector<int> runsOfHelper;
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> widthsSeen{0}, met{0};
        // helper and runs need no atomics: only the work part at depth 0 writes them, and they are
        // read after nest(0) has returned, when that part has ended.
        std::thread::id helper;
        int runs = 0;
        std::function<void(int)> nest = [&](int depth) {
            if (depth == kDepth) return;
            std::atomic<int> started{0};
            // Each part announces itself, then yields until the other has started too. The loop is
            // bounded, so parts run one after the other give a missed count instead of a hang.
            // Both parts count a meeting, which makes 2 * 9 = 18 per round.
            auto meet = [&] {
                started.fetch_add(1);
                for (int i = 0; i < 200000 && started.load() < 2; ++i) std::this_thread::yield();
                if (started.load() == 2) met.fetch_add(1);
            };
            EXPECT_TRUE(render::BuildAlongside(
                [&] {
                    if (omp_get_max_threads() == 3) widthsSeen.fetch_add(1);
                    if (depth == 0) {
                        helper = std::this_thread::get_id();
                        // The counter is thread-local, so it grows from round to round only if the
                        // same thread runs the depth 0 work again.
                        runs = ++t_topLevelRuns;
                    }
                    meet();
                    // Nesting inside the work part keeps this level's helper busy until all deeper
                    // levels are done, so the nine levels can't take turns on one helper.
                    nest(depth + 1);
                },
                meet));
        };
        nest(0);
        EXPECT_EQ(widthsSeen.load(), kDepth) << "round " << round;
        EXPECT_EQ(met.load(), 2 * kDepth) << "round " << round;
        EXPECT_NE(helper, std::this_thread::get_id());
        runsOfHelper.push_back(runs);
    }
    // Measured against the first round, not against 1, because the counter lives as long as its
    // thread and may already have counted when the test is repeated in one process.
    EXPECT_EQ(runsOfHelper[2], runsOfHelper[0] + 2) << "the helper is kept between builds";
    EXPECT_EQ(omp_get_max_threads(), 3);

    bool here = false;
    // The work part throws, yet the caller's part must still run to its end before the exception
    // arrives here.
    EXPECT_THROW(render::BuildAlongside([] { throw std::runtime_error("work failed"); }, [&] { here = true; }),
                 std::runtime_error);
    EXPECT_TRUE(here);
    std::atomic<bool> workDone{false};
    try {
        render::BuildAlongside(
            [&] {
                // The caller's part throws at once while the work sleeps. Returning without
                // waiting would find workDone false, and the work would then write to a local that
                // may be gone.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                workDone = true;
            },
            [] { throw std::runtime_error("here failed"); });
        ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error&) {
        EXPECT_TRUE(workDone.load()) << "the work ends before the failure leaves";
    }
    bool ran = false;
    // The caller's part ends immediately, so reading ran afterwards relies on the build waiting
    // for the work.
    EXPECT_TRUE(render::BuildAlongside([&] { ran = true; }, [] {}));
    EXPECT_TRUE(ran);
}
