/*
 * Checks edge and seam extraction, the vertex-to-loop table, tangent generation and the finalize
 * pass that fills counts, objects and messages. Helpers build a mesh by moving arrays into an
 * editable topology, setting the counts and sealing it; the tests then hand it to the function
 * under test. Small meshes are compared with results worked out by hand, large ones between code
 * paths, against a plain reference build or with a single OpenMP thread. Positions belong to
 * vertices, while UVs and tangents belong to loops (polygon corners), so one vertex can carry
 * several of them.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "io/mesh_finalize.h"

using namespace vesk_uv::io;

namespace {

// A mesh from positions, polygon sizes and loop vertices (counts set).
SharedMesh MakeMesh(std::vector<float> pos, std::vector<int32_t> sizes, std::vector<int32_t> lv,
                    std::vector<float> uvs = {}, std::vector<float> normals = {}) {
    // The counts are read from the topology arrays, not from the parameters, which are moved-from
    // by then. Twelve position floats give V = 4.
    SharedMesh m;
    MeshTopology3D* t = m.EditTopology();
    t->positions = std::move(pos);
    t->poly_sizes = std::move(sizes);
    t->loop_verts = std::move(lv);
    t->loop_normals = std::move(normals);
    m.V = static_cast<uint32_t>(t->positions.size() / 3);
    m.L = static_cast<uint32_t>(t->loop_verts.size());
    m.P = static_cast<uint32_t>(t->poly_sizes.size());
    m.uvs = std::move(uvs);
    m.SealTopology();
    return m;
}

// Results of one extraction: two vertex indices per edge, one seam flag per edge and the number of
// edges, so a lone quad gives 8, 4 and 4.
struct EdgeOut {
    std::vector<int32_t> edges;
    std::vector<uint8_t> seams;
    uint32_t added = 0;
};

// Runs the extraction over the whole mesh, with all three ranges starting at 0. The UVs are a
// separate argument, which lets a test pass an array too short for the loops.
EdgeOut Edges(const SharedMesh& m, const std::vector<float>& uvs) {
    EdgeOut e;
    ExtractEdgesAndSeamsParallel(m, 0, m.V, 0, m.P, 0, m.L, uvs, e.edges, e.seams, e.added);
    return e;
}

// Two triangles (0,1,2) and (1,3,2) sharing edge (1,2).
SharedMesh TwoTriangles(float du_at_2) {
    // One UV pair per loop. Vertex 2 is loop 2 with (0, 1) and loop 5 with (du_at_2, 1), while
    // vertex 1 has (1, 0) in both triangles, so du_at_2 alone decides whether the two sides of
    // edge (1,2) disagree.
    std::vector<float> uvs = {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0 + du_at_2, 1};
    return MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {3, 3}, {0, 1, 2, 1, 3, 2}, uvs);
}

// A w x h grid of quads (or triangles), optionally with a UV seam down the
// middle column, large enough for the parallel paths.
SharedMesh Grid(int w, int h, bool triangles, bool seam) {
    // Vertices are laid out row by row, w + 1 per row, which vid below relies on.
    std::vector<float> pos;
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) pos.insert(pos.end(), {float(x), float(y), 0.1f * float((x * 7 + y * 3) % 5)});
    std::vector<int32_t> sizes, lv;
    std::vector<float> uvs;
    auto vid = [&](int x, int y) { return y * (w + 1) + x; };
    auto uv = [&](int x, int y, int cx) {
        float u = float(x) / w;
        // cx is the column of the cell, not of the corner. With w = 200, the vertices at x = 100
        // get u = 0.5 from the cell on their left (cx = 99) and u = 1.0 from the one on their
        // right (cx = 100), while edges inside either half still agree.
        if (seam && cx >= w / 2) u += 0.5f;
        uvs.insert(uvs.end(), {u, float(y) / h});
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
            if (triangles) {
                for (int t : {0, 2}) {
                    // Splits the quad along the diagonal from corner 0 to corner 2: t = 0 gives
                    // corners 0, 1, 2 and t = 2 gives 0, 2, 3. Both triangles pass the same cell
                    // column to uv, so the diagonal is not a seam.
                    const int idx[3] = {0, t == 0 ? 1 : 2, t == 0 ? 2 : 3};
                    sizes.push_back(3);
                    for (int k : idx) {
                        lv.push_back(vid(c[k][0], c[k][1]));
                        uv(c[k][0], c[k][1], x);
                    }
                }
            } else {
                sizes.push_back(4);
                for (auto& k : c) {
                    lv.push_back(vid(k[0], k[1]));
                    uv(k[0], k[1], x);
                }
            }
        }
    return MakeMesh(std::move(pos), std::move(sizes), std::move(lv), std::move(uvs));
}

}  // namespace

TEST(EdgesAndSeams, SingleQuad) {
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {4}, {0, 1, 2, 3}, {0, 0, 1, 0, 1, 1, 0, 1});
    EdgeOut e = Edges(m, m.uvs);
    // Each edge is stored lower index first and the list is sorted by pair, so the closing edge
    // from 3 to 0 appears as 0, 3 in second place.
    EXPECT_EQ(e.edges, (std::vector<int32_t>{0, 1, 0, 3, 1, 2, 2, 3}));
    // A border edge has no second side to differ from, so it is not a seam.
    EXPECT_EQ(e.seams, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(e.added, 4u);
}

TEST(EdgesAndSeams, SeamThresholdAndShortUvs) {
    struct Case {
        float du;
        uint8_t seam;
    };
    // The UV tolerance has to lie between 5e-5 and 2e-4. A NaN difference must not count as a
    // seam.
    for (Case c : {Case{0.0f, 0}, Case{2e-4f, 1}, Case{5e-5f, 0}, Case{NAN, 0}}) {
        SharedMesh m = TwoTriangles(c.du);
        EdgeOut e = Edges(m, m.uvs);
        ASSERT_EQ(e.added, 5u);
        EXPECT_EQ(e.edges, (std::vector<int32_t>{0, 1, 0, 2, 1, 2, 1, 3, 2, 3}));
        // Index 2 is edge (1,2), the only one used by both triangles.
        EXPECT_EQ(e.seams, (std::vector<uint8_t>{0, 0, c.seam, 0, 0})) << c.du;
    }
    SharedMesh m = TwoTriangles(1.0f);
    // Six loops need 12 floats. With only 4 no edge is flagged, although the mesh's own UVs differ
    // by 1.0 across edge (1,2).
    EdgeOut e = Edges(m, std::vector<float>(4, 0.0f));
    EXPECT_EQ(e.seams, (std::vector<uint8_t>(5, 0)));
}

TEST(EdgesAndSeams, DegenerateInput) {
    // Repeated vertex on consecutive corners, polygons of size 0, 1 and -1.
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -1, 4}, {0, 0, 1, 2, 2});
    EdgeOut e;
    // Sizes 0 and -1 take no loops and must not shift the polygons after them. In the quad the
    // step from 2 to 2 is no edge, and the closing step runs from 2 to 0, which leaves three
    // edges.
    ExtractEdgesAndSeamsParallel(m, 0, 3, 0, 4, 0, 5, {}, e.edges, e.seams, e.added);
    // Polygon of size 1 takes loop 0; the quad takes loops 1..4: 0 1 2 2.
    EXPECT_EQ(e.edges, (std::vector<int32_t>{0, 1, 0, 2, 1, 2}));
    EdgeOut none;
    // A vertex count of 0 yields nothing, even though polygons and loops are passed in.
    ExtractEdgesAndSeamsParallel(m, 0, 0, 0, 4, 0, 5, {}, none.edges, none.seams, none.added);
    EXPECT_EQ(none.added, 0u);
    EXPECT_TRUE(none.edges.empty());
}

TEST(EdgesAndSeams, ThreeSidedEdge) {
    // Three triangles on edge (0,1); the third has a different UV at 1.
    std::vector<float> uvs = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 1.5f, 0, 1, 1};
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1}, {3, 3, 3}, {0, 1, 2, 1, 0, 3, 0, 1, 4}, uvs);
    EdgeOut e = Edges(m, m.uvs);
    // (0,1) is the smallest pair in the sorted list, so it comes first and its flag is seams[0].
    EXPECT_EQ(e.edges[0], 0);
    EXPECT_EQ(e.edges[1], 1);
    EXPECT_EQ(e.seams[0], 1);
}

TEST(EdgesAndSeams, BucketedPathMatchesSinglePass) {
    // 40,000 triangles on about 20,000 vertices, with a seam column.
    SharedMesh m = Grid(200, 100, true, true);
    // 200 * 100 cells of two triangles give 120,000 loops. The guard ends the test if the grid
    // were ever made too small for the comparison to mean anything.
    ASSERT_GT(m.L, 32767u);
    EdgeOut par = Edges(m, m.uvs);
    // The single pass: the same polygons with a vertex count below 64
    // cannot be bucketed.
    EdgeOut ser;
    // The loops name vertices up to 20,300, far above the 63 passed here, and the single pass
    // still has to return the edges between them.
    ExtractEdgesAndSeamsParallel(m, 0, 63, 0, m.P, 0, m.L, m.uvs, ser.edges, ser.seams, ser.added);
    EXPECT_EQ(par.edges, ser.edges);
    EXPECT_EQ(par.seams, ser.seams);
    // Each of the 100 rows has one vertical edge at x = 100. The outer borders have one side only
    // and add nothing.
    uint32_t seams = 0;
    for (uint8_t s : par.seams) seams += s;
    EXPECT_EQ(seams, 100u);  // the column edges between the two halves
    const int saved = omp_get_max_threads();
    // The thread setting would outlast this test, so it is put back right after the call.
    omp_set_num_threads(1);
    EdgeOut one = Edges(m, m.uvs);
    omp_set_num_threads(saved);
    EXPECT_EQ(one.edges, par.edges);
    EXPECT_EQ(one.seams, par.seams);
}

TEST(WeldedCsr, SerialAndParallelAgree) {
    // V is 3, so the loops holding -1 and 3 name no vertex. They must be left out of both arrays,
    // leaving one loop for each vertex.
    SharedMesh small = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {3, 2}, {0, 1, 2, -1, 3});
    std::vector<uint32_t> off, loops;
    BuildWeldedToWedgeCSR(small, off, loops);
    // The loops of vertex v run from loops[off[v]] up to, but not including, loops[off[v + 1]], so
    // off has V + 1 entries.
    EXPECT_EQ(off, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(loops, (std::vector<uint32_t>{0, 1, 2}));
    SharedMesh empty;
    // Both vectors still hold the previous result, which the empty mesh has to replace.
    BuildWeldedToWedgeCSR(empty, off, loops);
    EXPECT_EQ(off, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(loops.empty());

    SharedMesh big = Grid(300, 100, false, false);  // 120,000 loops, 30,401 vertices
    ASSERT_GT(big.L, 65535u);
    BuildWeldedToWedgeCSR(big, off, loops);
    std::vector<uint32_t> want_off(big.V + 1, 0), want_loops;
    // Counts go one slot ahead so that the running sum turns them into start offsets. Vertex 0 has
    // one loop and vertex 1, shared by two quads, has two: slots 1 and 2 hold 1 and 2, then become
    // 1 and 3.
    for (uint32_t l = 0; l < big.L; ++l) ++want_off[(*big.loop_verts)[l] + 1];
    for (uint32_t v = 0; v < big.V; ++v) want_off[v + 1] += want_off[v];
    // Walking the loops in ascending order fixes the order inside each vertex, so the tested build
    // has to return the same sequence, not just the same set.
    std::vector<std::vector<uint32_t>> per(big.V);
    for (uint32_t l = 0; l < big.L; ++l) per[(*big.loop_verts)[l]].push_back(l);
    for (auto& p : per) want_loops.insert(want_loops.end(), p.begin(), p.end());
    EXPECT_EQ(off, want_off);
    EXPECT_EQ(loops, want_loops);
}

TEST(Finalize, CountsDefaultObjectAndTangentRule) {
    MeshAsset a;
    a.mesh = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {4}, {0, 1, 2, 3}, {0, 0, 1, 0, 1, 1, 0, 1});
    // With the counts zeroed, the values checked below can only come from the topology arrays.
    a.mesh.V = a.mesh.L = a.mesh.P = 0;
    // Three floats cannot serve 4 loops. As the material has no normal map, the array is emptied
    // rather than rebuilt.
    a.mesh.tangents = {1, 2, 3};
    a.materials.emplace_back();
    ImportOptions opt;
    FinalizeLoadedMeshAsset(opt, a);
    EXPECT_EQ(a.mesh.V, 4u);
    EXPECT_EQ(a.mesh.L, 4u);
    EXPECT_EQ(a.mesh.P, 1u);
    ASSERT_EQ(a.mesh.objects.size(), 1u);
    EXPECT_EQ(a.mesh.objects[0].name, "Mesh");
    EXPECT_TRUE(a.mesh.tangents.empty());
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0], "Import complete: 4 welded verts, 4 wedges/loops, 1 polys, 1 UV channel(s)");

    // Cleared so that the size checks below count the messages of the next call alone.
    a.messages.clear();
    // A normal map on a material is what makes tangents needed: 4 loops of 4 floats give 16, and
    // their message comes before the import summary.
    a.materials[0].has_normal_map = 1;
    FinalizeLoadedMeshAsset(opt, a);
    EXPECT_EQ(a.mesh.tangents.size(), 16u);
    ASSERT_EQ(a.messages.size(), 2u);
    EXPECT_EQ(a.messages[0], "Computed seam-aware TBN tangents across polygon loops.");
    a.messages.clear();
    FinalizeLoadedMeshAsset(opt, a);  // already 4 per loop: kept, no message
    EXPECT_EQ(a.messages.size(), 1u);

    // Without geometry no default object is made, but the offset table still gets its leading 0.
    MeshAsset none;
    FinalizeLoadedMeshAsset(opt, none);
    EXPECT_TRUE(none.mesh.objects.empty());
    EXPECT_EQ(none.welded_vertex_offsets, (std::vector<uint32_t>{0}));
}

TEST(Tangents, Examples) {
    const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<float> out;
    // u follows x and v follows y, so the tangent is +x. The fourth value is the handedness:
    // normal (0, 0, 1) cross tangent gives +y, the direction in which v grows, hence +1.
    SharedMesh m = MakeMesh(quad, {4}, {0, 1, 2, 3}, {0, 0, 1, 0, 1, 1, 0, 1});
    ComputeMeshTangents(m, out);
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ((std::vector<float>(out.begin() + 4 * l, out.begin() + 4 * l + 4)), (std::vector<float>{1, 0, 0, 1}));
    // u now runs against x, so the tangent is -x. Normal cross tangent gives -y while v still
    // grows along +y, hence the sign -1.
    SharedMesh mirrored = MakeMesh(quad, {4}, {0, 1, 2, 3}, {1, 0, 0, 0, 0, 1, 1, 1});
    ComputeMeshTangents(mirrored, out);
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ((std::vector<float>(out.begin() + 4 * l, out.begin() + 4 * l + 4)), (std::vector<float>{-1, 0, 0, -1}));
    // Repeated UVs: no contribution, fallback for n = (0, 0, 1).
    SharedMesh flat = MakeMesh(quad, {4}, {0, 1, 2, 3}, std::vector<float>(8, 0.5f));
    ComputeMeshTangents(flat, out);
    EXPECT_EQ((std::vector<float>(out.begin(), out.begin() + 4)), (std::vector<float>{1, 0, 0, 1}));
    // No UVs: normal-only frames; n = (1, 0, 0) gives (0, 1, 0).
    SharedMesh side = MakeMesh({0, 0, 0, 0, 1, 0, 0, 1, 1}, {3}, {0, 1, 2});
    ComputeMeshTangents(side, out);
    EXPECT_EQ((std::vector<float>(out.begin(), out.begin() + 4)), (std::vector<float>{0, 1, 0, 1}));
    // These two loops belong to no polygon, yet each must get a complete default frame so that the
    // output keeps 4 floats per loop.
    SharedMesh no_polys = MakeMesh(quad, {}, {0, 1});
    ComputeMeshTangents(no_polys, out);
    EXPECT_EQ(out, (std::vector<float>{1, 0, 0, 1, 1, 0, 0, 1}));
    SharedMesh empty;
    ComputeMeshTangents(empty, out);
    EXPECT_TRUE(out.empty());
}

TEST(Tangents, SeamSidesResolvedApart) {
    // Two quads sharing edge (1, 4); the right quad's UVs jump at that edge.
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    // Vertex 1 is loop 1 in the left quad and loop 4 in the right one, so its two tangents start
    // at floats 4 and 16, the slices compared below.
    std::vector<int32_t> lv = {0, 1, 4, 3, 1, 2, 5, 4};
    std::vector<float> same = {0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1};
    // On the right quad u grows along y and v along x, so its own tangent points along +y instead
    // of +x.
    std::vector<float> seam = {0, 0, 1, 0, 1, 1, 0, 1, 5, 0, 5, 2, 6, 2, 6, 0};  // rotated on the right
    std::vector<float> a, b;
    ComputeMeshTangents(MakeMesh(pos, {4, 4}, lv, same), a);
    EXPECT_EQ((std::vector<float>(a.begin() + 4, a.begin() + 8)), (std::vector<float>(a.begin() + 16, a.begin() + 20)));
    ComputeMeshTangents(MakeMesh(pos, {4, 4}, lv, seam), b);
    EXPECT_NE((std::vector<float>(b.begin() + 4, b.begin() + 8)), (std::vector<float>(b.begin() + 16, b.begin() + 20)));
    // The left corner keeps exactly its own frame; blending in the right quad's direction would
    // tilt it.
    EXPECT_EQ((std::vector<float>(b.begin() + 4, b.begin() + 8)), (std::vector<float>{1, 0, 0, 1}));
}

TEST(Tangents, BucketedModeMatchesSerialMode) {
    // Copies of an 8 x 6 quad grid (63 vertices) stacked on the same
    // vertices with different UVs: 19,200 loops. With 63 vertices the
    // serial mode runs; one extra unused vertex makes it bucketed, which must
    // not change a single bit.
    std::vector<float> pos;
    for (int y = 0; y <= 6; ++y)
        for (int x = 0; x <= 8; ++x) pos.insert(pos.end(), {float(x), float(y), 0.05f * float((x * x + y) % 4)});
    std::vector<int32_t> sizes, lv;
    std::vector<float> uvs;
    for (int copy = 0; copy < 100; ++copy)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const int c[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
                sizes.push_back(4);
                for (auto& k : c) {
                    // A row has 9 vertices, so corner (2, 1) is vertex 1 * 9 + 2 = 11.
                    lv.push_back(k[1] * 9 + k[0]);
                    // Every third copy mirrors u, so both handednesses meet at the same vertex;
                    // the offset and the v scale below add further differing UVs there.
                    const float flip = (copy % 3 == 0) ? -1.0f : 1.0f;
                    uvs.insert(uvs.end(), {flip * k[0] * 0.1f + 0.01f * (copy % 5), k[1] * 0.1f * (1 + copy % 2)});
                }
            }
    SharedMesh serial_mesh = MakeMesh(pos, sizes, lv, uvs);
    // The first mesh took a copy of pos, so only the second one grows, from 63 to 64 vertices,
    // while the loops stay identical.
    pos.insert(pos.end(), {50, 50, 50});
    SharedMesh bucketed_mesh = MakeMesh(pos, sizes, lv, uvs);
    ASSERT_EQ(serial_mesh.V, 63u);
    ASSERT_GE(serial_mesh.L, 16384u);
    std::vector<float> serial, bucketed, one_thread;
    ComputeMeshTangents(serial_mesh, serial);
    ComputeMeshTangents(bucketed_mesh, bucketed);
    // Float sums depend on the order of addition, so exact equality holds only if both modes round
    // to the same values at every corner.
    EXPECT_EQ(serial, bucketed);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    ComputeMeshTangents(bucketed_mesh, one_thread);
    omp_set_num_threads(saved);
    EXPECT_EQ(one_thread, bucketed);
    // The length may be off by rounding, but the sign must be exactly 1 or -1. ASSERT stops at the
    // first bad loop instead of reporting up to 19,200 of them.
    for (size_t l = 0; l < serial_mesh.L; ++l) {
        const float* t = &bucketed[4 * l];
        ASSERT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f);
        ASSERT_TRUE(t[3] == 1.0f || t[3] == -1.0f);
    }
}
