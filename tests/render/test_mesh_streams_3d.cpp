// CPU streams of the 3D upload: corner streams, object colours, meshlets,
// wire vertices, mean edge length and the edge streams.
#include <omp.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "mesh_builders.h"
#include "render/gl3d/mesh_streams_3d.h"
#include "render/shared_mesh_triangles.h"

namespace render = vesk_uv::render;
using plyra::test::MakeMesh;

namespace {

// A triangle plus `count` edges between random vertices of a point cloud.
SharedMesh EdgeCloud(uint32_t count, uint32_t verts, uint32_t seed, std::vector<int32_t>* edgesOut = nullptr) {
    // A constant seed per call makes a test build the same cloud on each run with the same
    // standard library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-5.0f, 5.0f);
    std::uniform_int_distribution<int32_t> vert(0, int32_t(verts) - 1);
    std::vector<float> pos(3 * size_t(verts));
    for (float& p : pos) p = coord(rng);
    std::vector<int32_t> edges(2 * size_t(count));
    // Ends are drawn independently, so an edge may join a vertex to itself or repeat an earlier
    // one. Each index is valid, because the distribution includes both of its bounds and stops at
    // verts - 1.
    for (int32_t& e : edges) e = vert(rng);
    if (edgesOut != nullptr) *edgesOut = edges;
    // The one triangle uses vertices 0, 1 and 2, so verts must be at least 3.
    return MakeMesh(pos, {{0, 1, 2}}, {}, &edges);
}

// The triangle tables and the corner streams of a mesh, as the upload builds them.
struct Streams {
    // polys, idx and rest are the triangle tables filled by BuildSharedMeshTriangles; pn and sel
    // are the corner streams, with one entry per polygon corner.
    std::vector<render::SharedCachedPoly> polys;
    std::vector<uint32_t> idx;
    std::vector<render::TriGpuRestData> rest;
    uint32_t triangles = 0;
    std::vector<render::PosNormVertex> pn;
    std::vector<float> sel;
};

// Runs the two builders in turn with null for their optional argument. The corner streams cover
// all m.L corners, including those of polygons that give no triangle.
Streams BuildStreams(const SharedMesh& m) {
    Streams s;
    s.triangles = render::BuildSharedMeshTriangles(m, nullptr, s.polys, s.idx, s.rest);
    render::BuildCornerStreams(m, nullptr, m.L, s.pn, s.sel);
    return s;
}

}  // namespace

TEST(MeshStreams3D, ObjectColoursAndCodes) {
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {{0, 1, 2}, {1, 3, 2}, {0, 1, 3}, {0, 1}});
    // A mesh without objects still gets one RGBA entry, the default colour, so index 0 can be
    // looked up. With three objects the table has 3 * 4 = 12 floats.
    const auto none = render::BuildObjectColorTable(m);
    ASSERT_EQ(none.size(), 4u);
    EXPECT_FLOAT_EQ(none[0], 0.28f);
    EXPECT_FLOAT_EQ(none[1], 0.72f);
    EXPECT_FLOAT_EQ(none[2], 0.88f);
    EXPECT_FLOAT_EQ(none[3], 1.0f);
    m.objects.resize(3);
    m.objects[0].poly_first = 0, m.objects[0].poly_count = 1;
    m.objects[1].poly_first = 1, m.objects[1].poly_count = 1;
    m.objects[2].poly_first = 1, m.objects[2].poly_count = 1;  // overlaps object 1: the later wins
    m.objects[1].color = {0.1f, 0.2f, 0.3f, 1.0f};
    EXPECT_EQ(render::BuildObjectColorTable(m).size(), 12u);
    // Polygon 1 is claimed by objects 1 and 2 and ends up with 2. Polygons 2 and 3 belong to no
    // object and fall back to index 0.
    EXPECT_EQ(render::BuildPolyObjectIndices(m), (std::vector<int32_t>{0, 2, 0, 0}));
    const Streams st = BuildStreams(m);
    const std::vector<render::PosNormVertex>& pn = st.pn;
    // The eleven corners come from sizes 3, 3, 3 and 2. Corners 3 to 5 are those of polygon 1,
    // whose object index 2 appears as 4 in the stream.
    EXPECT_EQ(st.sel, (std::vector<float>{0, 0, 0, 4, 4, 4, 0, 0, 0, 0, 0}));
    // Flat shading without corner normals; the two-corner polygon stays zero.
    EXPECT_FLOAT_EQ(pn[3].nz, 1.0f);
    EXPECT_FLOAT_EQ(pn[10].nz, 0.0f);
    // Corner 10 is on vertex 1, which lies at x = 1, so a zero here shows that the position was
    // not written for the two-corner polygon.
    EXPECT_FLOAT_EQ(pn[10].px, 0.0f);
}

TEST(MeshStreams3D, CornerNormalsReplaceThePolygonNormal) {
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
    // Topology is changed between EditTopology and SealTopology, and the mesh is used only after
    // it is sealed.
    MeshTopology3D* t = m.EditTopology();
    // One normal per corner, with lengths 2, 1e-13 and 3. The first and last must come out with
    // length 1; the middle one is too short to give a direction.
    t->loop_normals = {0, 0, 2, 1e-13f, 0, 0, 0, 3, 0};
    m.SealTopology();
    const std::vector<render::PosNormVertex> pn = BuildStreams(m).pn;
    EXPECT_FLOAT_EQ(pn[0].nz, 1.0f);
    EXPECT_FLOAT_EQ(pn[1].nz, 1.0f) << "a 1e-13 normal gives way to the polygon normal";
    EXPECT_FLOAT_EQ(pn[1].nx, 0.0f);
    EXPECT_FLOAT_EQ(pn[2].ny, 1.0f);
    const auto wire = render::BuildWirePositions(m, pn);
    ASSERT_EQ(wire.size(), 3u);
    // Vertex 2 has a single corner, so its wire normal is simply that corner's normal.
    EXPECT_FLOAT_EQ(wire[2].ny, 1.0f);
    EXPECT_FLOAT_EQ(wire[1].px, 1.0f);
}

TEST(MeshStreams3D, WireNormalsGatheredOnTheTeamMatchTheSerialSums) {
    // A bumpy 150 x 150 grid (22,801 vertices, above the serial threshold)
    // with per-corner normals of mixed lengths, so the sums round.
    plyra::test::GridOptions opt;
    opt.height = [](int x, int y) { return 0.37 * std::sin(0.9 * x) * std::cos(1.3 * y); };
    SharedMesh m = plyra::test::MakeGrid(150, 150, opt);
    std::vector<render::PosNormVertex> pn = BuildStreams(m).pn;
    // Adds 0 to 0.006 depending on the corner. Sums of such values depend on the order of addition
    // in their last bits, so a gathering pass that visits corners in another order would be
    // noticed.
    for (size_t j = 0; j < pn.size(); ++j) pn[j].nx += 1e-3f * float(j % 7);
    SelectionState state;
    state.BuildTopology(m, true);
    // Compares bytes rather than values, so even a difference in the last bit or in the sign of a
    // zero counts.
    auto same = [](const std::vector<render::PosNormVertex>& a, const std::vector<render::PosNormVertex>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
    };
    // The OpenMP thread count outlives the test, so it is saved here and put back before the first
    // ASSERT, which could leave the function early.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto serial = render::BuildWirePositions(m, pn);
    // Asks for at least four threads, so that the team pass is requested on a machine with fewer
    // cores too.
    omp_set_num_threads(std::max(saved, 4));
    const auto gathered = render::BuildWirePositions(m, pn, &state);
    // A state of another mesh with the same counts falls back to the serial pass.
    SharedMesh other = plyra::test::MakeGrid(150, 150, opt);
    MeshTopology3D* t = other.EditTopology();
    // Swapping two corners' vertices keeps every count and changes only the connections. A check
    // of counts alone would take this state for a match and gather from the wrong corners.
    std::swap(t->loop_verts[0], t->loop_verts[1]);
    other.SealTopology();
    SelectionState stale;
    stale.BuildTopology(other, true);
    const auto fallback = render::BuildWirePositions(m, pn, &stale);
    omp_set_num_threads(saved);
    ASSERT_EQ(serial.size(), m.V);
    EXPECT_TRUE(same(serial, gathered));
    EXPECT_TRUE(same(serial, fallback));
    // The comparisons above would also pass if all three results were wrong in the same way; this
    // checks that a middle vertex's normal points roughly up.
    EXPECT_NEAR(serial[plyra::test::GridVertex(150, 75, 75)].nz, 1.0f, 0.5f);
}

TEST(MeshStreams3D, PlainMeshletsFromTenThousandTriangles) {
    // A strip of n quads has 2n triangles, so the cases sit on both sides of the 10,000 limit,
    // which itself gets meshlets. 10,000 = 156 * 64 + 16, hence 157 meshlets with 16 triangles in
    // the last.
    for (const auto& [quadsX, tris, meshlets, last] :
         {std::tuple{4999u, 9998u, 0u, 0u}, std::tuple{5000u, 10000u, 157u, 16u}}) {
        const SharedMesh m = plyra::test::MakeGrid(quadsX, 1);
        const Streams st = BuildStreams(m);
        ASSERT_EQ(st.triangles, tris);
        std::vector<render::MeshletCullBounds> b;
        std::vector<uint32_t> first;
        render::BuildPlainMeshlets(st.rest, st.pn, b, first);
        ASSERT_EQ(b.size(), meshlets);
        // Below the limit the list is empty, and back() on an empty vector is undefined.
        if (meshlets == 0) continue;
        EXPECT_EQ(b.back().index_count, 3 * last);
        // first holds the first triangle of each meshlet: the last one starts at 9984.
        EXPECT_EQ(first[156], 156u * 64);
        // Meshlet 0 covers quads 0..31: x in 0..32, y in 0..1.
        EXPECT_FLOAT_EQ(b[0].cx, 16.0f);
        EXPECT_FLOAT_EQ(b[0].cy, 0.5f);
        // From the centre (16, 0.5) to a corner of the 32 x 1 box is sqrt(256.25), about 16.008,
        // plus the 1e-4 margin.
        EXPECT_NEAR(b[0].radius, std::sqrt(16.0f * 16.0f + 0.25f) + 1e-4f, 1e-4f);
    }
}

// Polygons of 2 to 6 corners (sizes cycling) over random points, one corner
// on a vertex that does not exist (drawn at the origin): enough polygons for the team passes and
// triangles for meshlets.
SharedMesh MixedPolygons() {
    std::mt19937 rng(7);
    // Away from the origin, where the corner without a vertex lies.
    std::uniform_real_distribution<float> coord(1.0f, 4.0f);
    std::uniform_int_distribution<int32_t> vert(0, 2999);
    std::vector<float> pos(3 * 3000);
    for (float& p : pos) p = coord(rng);
    plyra::test::PolyList polys;
    for (int p = 0; p < 5000; ++p) {
        // Five polygons in a row have 2, 3, 4, 5 and 6 corners, which makes 20 corners and 0 + 1 +
        // 2 + 3 + 4 = 10 triangles. 5000 polygons thus give 20,000 corners and exactly 10,000
        // triangles, the fewest that get plain meshlets, so the number of polygons cannot be
        // lowered.
        std::vector<int32_t> poly(size_t(2 + p % 5));
        for (int32_t& v : poly) v = vert(rng);
        polys.push_back(poly);
    }
    SharedMesh m = MakeMesh(pos, polys);
    // 3000 is the first index past the vertices. Corner 1234 = 61 * 20 + 14 is the first corner of
    // a six-corner polygon, so the bad index falls on a polygon that is drawn, not on one that is
    // skipped anyway.
    m.EditTopology()->loop_verts[1234] = 3000;
    m.SealTopology();
    return m;
}

TEST(MeshStreams3D, CornerStreamsAndMeshletsAlikeOnAnyTeamAndWithoutTheStreams) {
    const SharedMesh m = MixedPolygons();
    const int saved = omp_get_max_threads();
    std::vector<Streams> runs;
    // One thread gives the reference; 3 and 8 split the polygons at different places, so a result
    // that depended on the split would differ between runs.
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        runs.push_back(BuildStreams(m));
    }
    // Restored before the assertions, which may return from the test.
    omp_set_num_threads(saved);
    const Streams& one = runs[0];
    ASSERT_GE(one.triangles, 10000u);
    ASSERT_EQ(one.pn.size(), m.L);
    // The size test comes first: memcmp reads as many bytes as a has, which would run past a
    // shorter b.
    auto bytesEqual = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
    };
    for (size_t r = 1; r < runs.size(); ++r) {
        EXPECT_TRUE(bytesEqual(one.pn, runs[r].pn)) << "run " << r;
        EXPECT_TRUE(bytesEqual(one.sel, runs[r].sel)) << "run " << r;
    }
    // Each corner of a drawn polygon holds its own vertex (its first corner
    // the running sum of the sizes); the missing vertex and the two-corner
    // polygons' corners stay at the origin.
    const std::vector<float>& pos = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    // Counts corners across all polygons in mesh order and is not reset per polygon, so c indexes
    // both loop_verts and the corner stream.
    uint32_t c = 0;
    for (int32_t n : *m.poly_sizes)
        for (int32_t k = 0; k < n; ++k, ++c) {
            const int32_t v = lv[c];
            const bool placed = n >= 3 && v < 3000;
            // Exact equality is right here, since positions are expected to be copied without
            // arithmetic. Points lie between 1 and 4, so a zero cannot be mistaken for a real
            // coordinate.
            ASSERT_EQ(one.pn[c].px, placed ? pos[3 * size_t(v)] : 0.0f) << "corner " << c;
            ASSERT_EQ(one.pn[c].pz, placed ? pos[3 * size_t(v) + 2] : 0.0f) << "corner " << c;
        }
    // Meshlets from the mesh itself equal those from the corner stream.
    std::vector<render::MeshletCullBounds> fromStream, fromMesh;
    std::vector<uint32_t> firstStream, firstMesh;
    render::BuildPlainMeshlets(one.rest, one.pn, fromStream, firstStream);
    render::BuildPlainMeshlets(one.rest, m, m.L, fromMesh, firstMesh);
    // Two empty lists would compare equal, so the test first makes sure that there are meshlets.
    ASSERT_FALSE(fromStream.empty());
    EXPECT_TRUE(bytesEqual(fromStream, fromMesh));
    EXPECT_EQ(firstStream, firstMesh);
}

TEST(MeshStreams3D, MeanEdgeLengthSampling) {
    // 70,000 unit edges: every edge sampled; 200,000: every third.
    for (uint32_t E : {70000u, 200000u}) {
        std::vector<float> pos;
        // Vertex i lies at x = i and each edge joins neighbours, so every edge has length 1 and
        // any sample has the mean 1. E edges need E + 1 vertices, hence the <=.
        for (uint32_t i = 0; i <= E; ++i) pos.insert(pos.end(), {float(i), 0.0f, 0.0f});
        std::vector<int32_t> edges;
        for (uint32_t i = 0; i < E; ++i) edges.insert(edges.end(), {int32_t(i), int32_t(i + 1)});
        // edges[2] is the first end of edge 1. A step of three visits edges 0, 3, 6 and so on, and
        // passes over it.
        if (E == 200000) edges[2] = -1;  // edge 1, not sampled, would count as invalid
        const SharedMesh m = MakeMesh(pos, {{0, 1, 2}}, {}, &edges);
        EXPECT_FLOAT_EQ(render::ComputeMeanEdgeLength(m, 10.0f), 1.0f);
    }
    const SharedMesh dot = MakeMesh({0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1, 2}});
    // With all points in one place there is no length to average, and the result comes from the
    // second argument: 2 % of 10 is 0.2. With 0 it is 1e-4, so the result stays above zero.
    EXPECT_FLOAT_EQ(render::ComputeMeanEdgeLength(dot, 10.0f), 0.2f);
    EXPECT_FLOAT_EQ(render::ComputeMeanEdgeLength(dot, 0.0f), 1e-4f);
}

TEST(MeshStreams3D, EdgeStreamsDropInvalidEdges) {
    // Five edges on three vertices: the second has a negative end and the fourth ends at 7. Each
    // is dropped as a whole, and the others keep their order.
    std::vector<int32_t> edges{0, 1, -1, 2, 1, 2, 2, 7, 0, 2};
    const SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}, {}, &edges);
    const auto s = render::BuildEdgeStreams(m, render::ComputeMeshBounds(m));
    EXPECT_EQ(s.indices, (std::vector<uint32_t>{0, 1, 1, 2, 0, 2}));
    EXPECT_TRUE(s.chunks.empty());
    EXPECT_TRUE(s.decimated.empty());
}

TEST(MeshStreams3D, CellOrderAboveQuarterMillionEdges) {
    std::vector<int32_t> edges;
    // Exactly at the limit, which still counts as small; one edge more switches to cell order.
    const SharedMesh small = EdgeCloud(250000, 5000, 1);
    const auto keep = render::BuildEdgeStreams(small, render::ComputeMeshBounds(small));
    EXPECT_TRUE(keep.chunks.empty()) << "250,000 edges keep mesh order";
    EXPECT_EQ(std::vector<uint32_t>(keep.indices.begin(), keep.indices.begin() + 4),
              (std::vector<uint32_t>{uint32_t((*small.edges)[0]), uint32_t((*small.edges)[1]),
                                     uint32_t((*small.edges)[2]), uint32_t((*small.edges)[3])}));

    SharedMesh m = EdgeCloud(250001, 5000, 2, &edges);
    MeshTopology3D* t = m.EditTopology();
    // Edge e occupies entries 2e and 2e + 1, so entry 10 is the first end of edge 5 and entry 13
    // the second end of edge 6. One bad end is enough to lose the edge.
    t->edges[10] = -1;  // edge 5 is left out
    t->edges[13] = 5000;  // edge 6 too: past the vertices
    m.SealTopology();
    const render::MeshBounds3D bounds = render::ComputeMeshBounds(m);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto serial = render::BuildEdgeStreams(m, bounds);
    omp_set_num_threads(std::max(saved, 4));
    const auto parallel = render::BuildEdgeStreams(m, bounds);
    omp_set_num_threads(saved);
    // Cell order must not depend on the number of threads: the index lists must match element by
    // element, not just hold the same edges.
    EXPECT_EQ(serial.indices, parallel.indices);
    ASSERT_EQ(serial.chunks.size(), parallel.chunks.size());
    EXPECT_LE(serial.chunks.size(), 216u);
    EXPECT_EQ(serial.indices.size(), 2u * (250001 - 2));
    uint32_t sum = 0, next = 0;
    for (const auto& c : serial.chunks) {
        // The chunks must follow each other in the index list without gaps, so that together they
        // draw each kept edge once.
        EXPECT_EQ(c.firstIndex, next);
        next += c.indexCount;
        sum += c.indexCount;
        // Every end point lies in its chunk's box.
        for (uint32_t i = c.firstIndex; i < c.firstIndex + c.indexCount; ++i) {
            const float* p = &(*m.positions)[3 * size_t(serial.indices[i])];
            EXPECT_TRUE(p[0] >= c.minX && p[0] <= c.maxX && p[1] >= c.minY && p[2] <= c.maxZ);
            // Stops at the first bad end point; otherwise a wrong box could print a message for
            // each of about half a million indices.
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_EQ(sum, serial.indices.size());
    EXPECT_TRUE(serial.decimated.empty());
}

TEST(MeshStreams3D, CellOrderKeepsEdgesWithNonFinitePositionsInsideTheGrid) {
    // Every intake refuses such positions; the cell order must not rely on it.
    SharedMesh m = EdgeCloud(250001, 5000, 5);
    // Taken while all positions are still finite, so that one of the three runs pairs good bounds
    // with bad points.
    const render::MeshBounds3D finite = render::ComputeMeshBounds(m);
    const float inf = std::numeric_limits<float>::infinity();
    MeshTopology3D* t = m.EditTopology();
    // Besides NaN and the infinities there are two finite values whose difference, 6e38, overflows
    // a float to infinity.
    const float bad[] = {std::nanf(""), inf, -inf, std::nanf(""), 3e38f, -3e38f};
    // Shifting by the axis gives each vertex a mix of bad values, and over the 60 vertices each
    // value occurs on each axis.
    for (size_t v = 0; v < 60; ++v)
        for (size_t a = 0; a < 3; ++a) t->positions[3 * v + a] = bad[(v + a) % 6];
    m.SealTopology();
    // Bounds that are themselves unusable on two axes: NaN as the lower x and infinity as the
    // upper y.
    render::MeshBounds3D broken = finite;
    broken.min[0] = std::nanf("");
    broken.max[1] = inf;
    for (const render::MeshBounds3D& bounds : {finite, broken, render::ComputeMeshBounds(m)}) {
        const auto s = render::BuildEdgeStreams(m, bounds);
        // Unlike an edge with a bad index, an edge with a bad position is kept, so the full count
        // must come out whatever the bounds.
        ASSERT_EQ(s.indices.size(), 2u * 250001);
        EXPECT_LE(s.chunks.size(), 216u);
        uint64_t sum = 0;
        for (const auto& c : s.chunks) sum += c.indexCount;
        EXPECT_EQ(sum, s.indices.size());
        // The same edges as the mesh, only reordered.
        std::vector<uint64_t> got, want;
        for (size_t e = 0; e < 250001; ++e) {
            // Packs an edge into one number with its first end in the high half. Sorting then
            // compares whole edges, and an edge with its ends swapped would not match.
            got.push_back(uint64_t(s.indices[2 * e]) << 32 | s.indices[2 * e + 1]);
            // Goes through uint32_t first, as widening a negative int32_t directly would fill the
            // high half with ones.
            want.push_back(uint64_t(uint32_t((*m.edges)[2 * e])) << 32 | uint32_t((*m.edges)[2 * e + 1]));
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST(MeshStreams3D, DecimatedStreamAboveOneMillionEdges) {
    const SharedMesh a = EdgeCloud(1000000, 2000, 3);
    EXPECT_TRUE(render::BuildEdgeStreams(a, render::ComputeMeshBounds(a)).decimated.empty());
    const SharedMesh b = EdgeCloud(1000001, 2000, 4);
    const auto s = render::BuildEdgeStreams(b, render::ComputeMeshBounds(b));
    // Every fourth edge is kept: 0, 4, up to 1,000,000, which is 250,001 edges or 500,002 indices.
    ASSERT_EQ(s.decimated.size(), 500002u);
    // The second kept edge is edge 4, whose ends are entries 8 and 9.
    EXPECT_EQ(s.decimated[2], uint32_t((*b.edges)[8]));
    EXPECT_EQ(s.decimated[3], uint32_t((*b.edges)[9]));
}
