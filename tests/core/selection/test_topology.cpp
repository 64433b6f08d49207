// Topology caches, islands and elements: contents on generated meshes,
// thread-count independence and damaged tables.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/mesh/half_edge_mesh.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_state.h"
#include "platform/platform_heap.h"
#include "tests/support/mesh_builders.h"

using Poly = std::vector<int32_t>;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Snapshot {
    std::vector<uint32_t> veo, vlo, vl, elo, el, plo, lv, le, lp, ln, pi, pe;
    std::vector<uint32_t> vee_other, vee_edge;
    std::vector<std::vector<uint32_t>> ip, ep;
    std::vector<uint8_t> ibe, use;
    std::vector<uint16_t> deg;
    std::vector<uint32_t> ends, snapv, snape;
    std::vector<float> normals;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const SelectionState& s) {
    Snapshot r;
    r.veo = s.vert_edge_offsets;
    for (auto& e : s.vert_edge_entries) {
        r.vee_other.push_back(e.other_vertex);
        r.vee_edge.push_back(e.edge);
    }
    r.vlo = s.vert_loop_offsets;
    r.vl = s.vert_loops;
    r.elo = s.edge_loop_offsets;
    r.el = s.edge_loops;
    r.plo = s.poly_loop_offsets;
    r.lv = s.loop_vert;
    r.le = s.loop_edge;
    r.lp = s.loop_poly;
    r.ln = s.loop_next;
    r.pi = s.poly_island;
    r.pe = s.poly_element;
    r.ip = s.island_polys;
    r.ep = s.element_polys;
    r.ibe = s.island_border_edges;
    r.use = s.uv_split_edges;
    r.deg = s.seam_vertex_degree;
    r.ends = s.seam_endpoint_vertices;
    r.snapv = s.seam_snap_vertices;
    r.snape = s.seam_snap_edges;
    for (auto& n : s.poly_normals) r.normals.insert(r.normals.end(), {n.x, n.y, n.z});
    return r;
}

class ThreadGuard {
public:
    ThreadGuard() : saved_(omp_get_max_threads()) {}
    ~ThreadGuard() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

}  // namespace

TEST(Topology, GridCachesAreDocumented) {
    SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});  // 6 vertices, 2 quads, 7 edges
    SelectionState s;
    s.BuildTopology(m, false);
    ASSERT_EQ(s.poly_loop_offsets, (std::vector<uint32_t>{0, 4, 8}));
    EXPECT_EQ(s.loop_poly, (std::vector<uint32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(s.loop_next, (std::vector<uint32_t>{1, 2, 3, 0, 5, 6, 7, 4}));
    EXPECT_EQ(s.loop_vert, (std::vector<uint32_t>{0, 1, 4, 3, 1, 2, 5, 4}));
    ASSERT_EQ(s.vert_edge_offsets.size(), 7u);
    EXPECT_EQ(s.vert_edge_offsets.front(), 0u);
    EXPECT_EQ(s.vert_edge_offsets.back(), 7u);
    // Every corner edge joins its vertex and its successor's vertex.
    const auto& ev = *m.edges;
    for (uint32_t l = 0; l < m.L; ++l) {
        const uint32_t e = s.loop_edge[l];
        ASSERT_LT(e, m.E);
        const uint32_t a = s.loop_vert[l], b = s.loop_vert[s.loop_next[l]];
        EXPECT_EQ(std::minmax<int32_t>(ev[e * 2], ev[e * 2 + 1]),
                  std::minmax<int32_t>(int32_t(a), int32_t(b)));
        EXPECT_EQ(s.FindEdge(a, b), e);
        EXPECT_EQ(s.FindEdge(b, a), e);
    }
    // The shared edge (1, 4) has two corners, ascending; open edges one.
    const uint32_t shared = s.FindEdge(1, 4);
    auto ls = s.GetEdgeLoops(shared);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_LT(ls[0], ls[1]);
    EXPECT_EQ(s.GetEdgeLoops(s.FindEdge(0, 1)).size(), 1u);
    EXPECT_EQ(s.FindEdge(0, 5), kNone);
    // Vertex 1 is used by corners 1 and 4.
    auto vl = s.GetVertLoops(1);
    EXPECT_EQ(std::vector<uint32_t>(vl.begin(), vl.end()), (std::vector<uint32_t>{1, 4}));
    for (const Vec3& n : s.poly_normals) EXPECT_EQ(n, (Vec3{0, 0, 1}));
    EXPECT_EQ(s.island_polys.size(), 1u);
    EXPECT_EQ(s.element_polys.size(), 1u);
    EXPECT_EQ(s.poly_selected.size(), 2u);
    EXPECT_EQ(s.loop_edge_selected.size(), 8u);
}

TEST(Topology, CubeIslandsFollowUVsAndSeams) {
    SharedMesh welded = plyra::test::MakeCube(plyra::test::CubeUVs::Projected);
    SelectionState s;
    s.BuildTopology(welded, false);
    EXPECT_EQ(s.island_polys.size(), 1u);
    for (uint32_t e = 0; e < welded.E; ++e) {
        EXPECT_EQ(s.island_border_edges[e], 0);
        EXPECT_EQ(s.uv_split_edges[e], 0);
    }
    EXPECT_TRUE(s.seam_snap_edges.empty());

    SharedMesh split = plyra::test::MakeCube(plyra::test::CubeUVs::PerFace);
    s.BuildTopology(split, false);
    ASSERT_EQ(s.island_polys.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(s.island_polys[i], std::vector<uint32_t>{i});
    for (uint32_t e = 0; e < split.E; ++e) EXPECT_EQ(s.uv_split_edges[e], 1);
    // Each cube vertex has 3 UV-split edges.
    for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(s.seam_vertex_degree[v], 3);
    EXPECT_TRUE(s.seam_endpoint_vertices.empty());

    // The same cube with UVs ignored is one island; a seam ring around the
    // middle (the four side edges of the top face) cuts it in two.
    s.BuildTopology(split, true);
    EXPECT_EQ(s.island_polys.size(), 1u);
    EXPECT_EQ(s.islands_use_uvs, 0);
    for (auto [a, b] : {std::pair{4, 5}, {5, 7}, {7, 6}, {6, 4}}) split.seams[s.FindEdge(a, b)] = 1;
    s.RebuildUVIslands(split, true);
    ASSERT_EQ(s.island_polys.size(), 2u);
    EXPECT_EQ(s.island_polys[0], (std::vector<uint32_t>{0, 2, 3, 4, 5}));
    EXPECT_EQ(s.island_polys[1], (std::vector<uint32_t>{1}));
    EXPECT_EQ(s.GetPolyIsland(1), 1u);
    // A closed seam loop has no open ends.
    EXPECT_TRUE(s.seam_endpoint_vertices.empty());
    EXPECT_EQ(s.seam_snap_vertices, (std::vector<uint32_t>{4, 5, 6, 7}));
}

TEST(Topology, SeamChainEndsAndOpenBorders) {
    SharedMesh m = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    // Open border edges are snap edges without degree.
    EXPECT_EQ(s.seam_snap_edges.size(), 12u);
    EXPECT_TRUE(s.seam_endpoint_vertices.empty());
    // An open seam chain of two interior edges: two ends, middle degree 2.
    m.seams[s.FindEdge(5, 6)] = 1;
    m.seams[s.FindEdge(6, 10)] = 1;
    s.RebuildUVIslands(m, false);
    EXPECT_EQ(s.seam_endpoint_vertices, (std::vector<uint32_t>{5, 10}));
    EXPECT_EQ(s.seam_vertex_degree[6], 2);
    // The seam still has continuous UVs inside one island: border, no split.
    const uint32_t e = s.FindEdge(5, 6);
    EXPECT_EQ(s.island_border_edges[e], 1);
    EXPECT_EQ(s.uv_split_edges[e], 0);
    EXPECT_EQ(s.island_polys.size(), 1u);
}

TEST(Topology, UVTestAcrossOneEndAndMixedWinding) {
    // Two quads sharing edge (1, 4); UVs match at vertex 1 but not at 4.
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    std::vector<Poly> polys = {{{0, 1, 4, 3}}, {{1, 2, 5, 4}}};
    std::vector<float> uv = {0, 0, 1, 0, 1, 1, 0, 1, /**/ 1, 0, 2, 0, 2, 1, 1, 1.5f};
    SharedMesh m = plyra::test::MakeMesh(pos, polys, uv);
    SelectionState s;
    s.BuildTopology(m, false);
    EXPECT_EQ(s.island_polys.size(), 2u);
    const uint32_t e = s.FindEdge(1, 4);
    EXPECT_EQ(s.island_border_edges[e], 1);
    EXPECT_EQ(s.uv_split_edges[e], 1);

    // Mixed winding: the second quad runs the shared edge the same way
    // (1 -> 4 in both), so corners are compared one to one.
    std::vector<Poly> mixed = {{{0, 1, 4, 3}}, {{1, 4, 5, 2}}};
    std::vector<float> uv2 = {0, 0, 1, 0, 1, 1, 0, 1, /**/ 1, 0, 1, 1, 2, 1, 2, 0};
    SharedMesh w = plyra::test::MakeMesh(pos, mixed, uv2);
    s.BuildTopology(w, false);
    EXPECT_EQ(s.island_polys.size(), 1u);
    // NaN UVs never split.
    w.uvs[0 * 2] = std::nanf("");
    w.uvs[4 * 2] = std::nanf("");
    s.RebuildUVIslands(w, false);
    EXPECT_EQ(s.island_polys.size(), 1u);
}

TEST(Topology, NonManifoldFinAndElements) {
    SharedMesh fin = plyra::test::MakeFin();
    SelectionState s;
    s.BuildTopology(fin, true);
    EXPECT_EQ(s.GetEdgeLoops(s.FindEdge(0, 1)).size(), 3u);
    EXPECT_EQ(s.island_polys.size(), 1u);
    EXPECT_EQ(s.element_polys.size(), 1u);

    // Two cubes sharing vertex 7 of the first as vertex 0 of the second: one
    // element, two islands (UVs ignored, no shared edge).
    SharedMesh a = plyra::test::MakeCube(plyra::test::CubeUVs::Projected);
    std::vector<float> pos = *a.positions;
    for (int v = 0; v < 8; ++v) {
        pos.push_back(float(v & 1) + 1.0f);
        pos.push_back(float((v >> 1) & 1) + 1.0f);
        pos.push_back(float((v >> 2) & 1) + 1.0f);
    }
    std::vector<Poly> polys;
    const std::vector<std::vector<int>> faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (auto& f : faces) polys.push_back({{f[0], f[1], f[2], f[3]}});
    for (auto& f : faces) {
        Poly p;
        for (int v : f) p.push_back(v == 0 ? 7 : v + 8);
        polys.push_back(p);
    }
    SharedMesh two = plyra::test::MakeMesh(pos, polys);
    s.BuildTopology(two, true);
    EXPECT_EQ(s.element_polys.size(), 1u);
    EXPECT_EQ(s.island_polys.size(), 2u);
    // Without the shared vertex: two elements.
    for (auto& p : polys)
        for (auto& v : p)
            if (v == 7 && &p >= &polys[6]) v = 8;
    SharedMesh apart = plyra::test::MakeMesh(pos, polys);
    s.BuildTopology(apart, true);
    EXPECT_EQ(s.element_polys.size(), 2u);
}

TEST(Topology, DuplicateAndDegenerateEdges) {
    SharedMesh m = plyra::test::MakeGrid(1, 1, {.edgesFirstSeen = true});
    MeshTopology3D raw = *m.topology;
    // Duplicate of edge (0, 1) appended, and an edge (2, 2).
    raw.edges.insert(raw.edges.end(), {1, 0, 2, 2});
    plyra::test::SetRawTopology(m, raw, 4, 4, 1, 6);
    SelectionState s;
    s.BuildTopology(m, true);
    const uint32_t e01 = s.FindEdge(0, 1);
    EXPECT_EQ(e01, 0u);
    EXPECT_EQ(s.GetEdgeLoops(4).size(), 0u);   // the duplicate gets no loops
    EXPECT_EQ(s.FindEdge(2, 2), 5u);
    // Both duplicates are listed under vertex 0.
    uint32_t n = 0;
    for (uint32_t k = s.vert_edge_offsets[0]; k < s.vert_edge_offsets[1]; ++k)
        n += s.vert_edge_entries[k].other_vertex == 1;
    EXPECT_EQ(n, 2u);
}

TEST(Topology, DamagedTablesLeaveNoStaleCaches) {
    SharedMesh good = plyra::test::MakeCube(plyra::test::CubeUVs::PerFace);
    SelectionState s;
    s.BuildTopology(good, false);
    ASSERT_EQ(s.island_polys.size(), 6u);
    ASSERT_FALSE(s.path_solver.arc_offsets.empty());

    struct Case {
        const char* name;
        std::vector<int32_t> sizes;
        std::vector<int32_t> loop_verts;
        uint32_t L;
    };
    const std::vector<Case> cases = {
        {"short sizes", {4, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, 8},
        {"negative size", {4, -7, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, 8},
        {"sizes past L", {4, 2000000000, 2000000000, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, 8},
        {"bad vertices", {4, 4}, {0, -1, 2, 3, 4, 99, 6, 7}, 8},
        {"short loop verts", {4, 4}, {0, 1, 2}, 8},
        {"two corners", {2, 3, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshTopology3D raw;
        raw.positions.assign(8 * 3, 0.5f);
        raw.positions[3] = 2.0f;
        raw.loop_verts = c.loop_verts;
        raw.poly_sizes = c.sizes;
        raw.edges = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 0, -1, 3, 2, 50};
        const uint32_t P = c.name == std::string("short sizes") ? 3 : uint32_t(c.sizes.size());
        SharedMesh m;
        plyra::test::SetRawTopology(m, raw, 8, c.L, P, 11);
        s.BuildTopology(m, false);
        EXPECT_EQ(s.poly_normals.size(), P);
        EXPECT_EQ(s.poly_island.size(), P);
        EXPECT_EQ(s.loop_vert.size(), c.L);
        for (uint32_t l = 0; l < c.L; ++l) {
            EXPECT_TRUE(s.loop_vert[l] == kNone || s.loop_vert[l] < 8u);
            EXPECT_TRUE(s.loop_edge[l] == kNone || s.loop_edge[l] < 11u);
            EXPECT_TRUE(s.loop_poly[l] == kNone || s.loop_poly[l] < P);
        }
        if (!s.poly_loop_offsets.empty()) {
            ASSERT_EQ(s.poly_loop_offsets.size(), size_t(P) + 1);
            for (uint32_t o : s.poly_loop_offsets) EXPECT_LE(o, c.L);
        }
        for (const auto& isl : s.island_polys)
            for (uint32_t p : isl) EXPECT_LT(p, P);
        for (uint32_t v : s.seam_snap_vertices) EXPECT_LT(v, 8u);
        for (uint32_t e : s.seam_snap_edges) EXPECT_LT(e, 11u);
        // The graph describes this mesh, not the cube.
        EXPECT_EQ(s.path_solver.vertex_count, 8u);
        EXPECT_EQ(s.path_graph_dirty, 0);
        for (const GraphArc& a : s.path_solver.arcs) EXPECT_LT(a.edge, 11u);
        // Queries and commands on the damaged mesh stay in bounds.
        s.SelectAll(m);
        s.GrowSelection(m);
        s.InvertSelection(m);
        s.DeselectAll();
    }
}

TEST(Topology, EmptyMeshStopsAfterResets) {
    SharedMesh m;
    SelectionState s;
    s.BuildTopology(m, false);
    EXPECT_TRUE(s.vert_edge_offsets.empty());
    EXPECT_TRUE(s.loop_vert.empty());
    EXPECT_TRUE(s.GetSelectedPolyIndices().empty());
    EXPECT_EQ(s.poly_indices_dirty, 0);
}

TEST(Topology, HiddenPolygonsSurviveSameCount) {
    SharedMesh m = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SelectPoly(1, true);
    s.HideSelected(m);
    EXPECT_EQ(s.hidden_poly_count, 1u);
    s.BuildTopology(m, false);
    EXPECT_EQ(s.hidden_poly_count, 1u);
    EXPECT_EQ(s.poly_hidden[1], 1);
    SharedMesh bigger = plyra::test::MakeGrid(3, 2, {.edgesFirstSeen = true});
    s.BuildTopology(bigger, false);
    EXPECT_EQ(s.hidden_poly_count, 0u);
}

TEST(Topology, ParallelPathsMatchSerialBitForBit) {
    ThreadGuard guard;
    // 300 x 60 quads: 18,000 polygons, 72,000 loops, ~36,360 edges, 18,361
    // vertices; above every threshold. Seams and a UV cut make many islands.
    SharedMesh m = plyra::test::MakeGrid(300, 60);
    SelectionState probe;
    probe.BuildTopology(m, false);
    for (uint32_t j = 0; j < 60; j += 3)
        for (uint32_t i = 0; i < 300; ++i) m.seams[probe.FindEdge(j * 301 + i, j * 301 + i + 1)] = 1;
    for (uint32_t p = 0; p < m.P; p += 7) m.uvs[size_t(p) * 8] += 0.5f;
    Snapshot ref;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        SelectionState s;
        s.BuildTopology(m, false);
        Snapshot snap = Take(s);
        if (threads == 1) {
            ref = snap;
            EXPECT_GT(ref.ip.size(), 20u);
            // The radix result equals the counting sort: every key lists
            // exactly its items, ascending.
            std::vector<uint32_t> vo(m.V + 1, 0), eo(m.E + 1, 0);
            for (uint32_t l = 0; l < m.L; ++l) {
                ++vo[s.loop_vert[l] + 1];
                ++eo[s.loop_edge[l] + 1];
            }
            for (uint32_t v = 0; v < m.V; ++v) vo[v + 1] += vo[v];
            for (uint32_t e = 0; e < m.E; ++e) eo[e + 1] += eo[e];
            EXPECT_EQ(s.vert_loop_offsets, vo);
            EXPECT_EQ(s.edge_loop_offsets, eo);
            for (uint32_t v = 0; v < m.V; ++v) {
                auto r = s.GetVertLoops(v);
                for (size_t k = 0; k < r.size(); ++k) {
                    ASSERT_EQ(s.loop_vert[r[k]], v);
                    if (k) {
                        ASSERT_LT(r[k - 1], r[k]);
                    }
                }
            }
            for (uint32_t e = 0; e < m.E; ++e) {
                auto r = s.GetEdgeLoops(e);
                for (size_t k = 0; k < r.size(); ++k) {
                    ASSERT_EQ(s.loop_edge[r[k]], e);
                    if (k) {
                        ASSERT_LT(r[k - 1], r[k]);
                    }
                }
            }
            for (uint32_t v = 0; v < m.V; ++v)
                for (uint32_t k = s.vert_edge_offsets[v] + 1; k < s.vert_edge_offsets[v + 1]; ++k)
                    ASSERT_LT(s.vert_edge_entries[k - 1].edge, s.vert_edge_entries[k].edge);
            EXPECT_EQ(s.vert_edge_offsets.back(), m.E);
        } else {
            EXPECT_TRUE(snap == ref) << "threads=" << threads;
        }
        // The elements built after the rest, as an import builds them
        // beside the 3D upload: none until then, the same ones after.
        SelectionState later;
        later.BuildTopology(m, false, false);
        EXPECT_TRUE(later.poly_element.empty() && later.element_polys.empty() && later.element_selected.empty());
        later.RebuildMeshElements(m);
        EXPECT_TRUE(Take(later) == ref) << "threads=" << threads;
        EXPECT_EQ(later.element_selected.size(), s.element_selected.size());
    }
    // Many islands (> 4096): every polygon its own island.
    SharedMesh many = plyra::test::MakeGrid(300, 60);
    std::fill(many.seams.begin(), many.seams.end(), 1);
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        SelectionState s;
        s.BuildTopology(many, true);
        ASSERT_EQ(s.island_polys.size(), many.P);
        for (uint32_t p = 0; p < many.P; ++p) ASSERT_EQ(s.island_polys[p][0], p);
        if (threads == 1) ref = Take(s);
        else EXPECT_TRUE(Take(s) == ref) << "threads=" << threads;
    }
}

// The elements are found by joining the islands at shared vertices when the
// islands were joined across the edges; they must be the ones the polygon
// build finds. Pieces: a seamed grid (many islands, one element), a
// checkerboard whose squares touch at corners only (single-square islands,
// one element), a bow tie and lone quads, in shuffled polygon order so that
// the numbering by smallest polygon is not the order of the pieces.
TEST(Topology, ElementsJoinedFromIslandsEqualThePolygonBuild) {
    ThreadGuard guard;
    plyra::test::PolyList polys;
    int32_t base = 0;
    auto grid_vertex = [](int32_t b, int32_t nx, int32_t x, int32_t y) { return b + y * (nx + 1) + x; };
    const int32_t gx = 160, gy = 60;
    for (int32_t y = 0; y < gy; ++y)
        for (int32_t x = 0; x < gx; ++x)
            polys.push_back({grid_vertex(base, gx, x, y), grid_vertex(base, gx, x + 1, y),
                             grid_vertex(base, gx, x + 1, y + 1), grid_vertex(base, gx, x, y + 1)});
    base += (gx + 1) * (gy + 1);
    const int32_t cx = 100, cy = 60;
    for (int32_t y = 0; y < cy; ++y)
        for (int32_t x = (y & 1); x < cx; x += 2)
            polys.push_back({grid_vertex(base, cx, x, y), grid_vertex(base, cx, x + 1, y),
                             grid_vertex(base, cx, x + 1, y + 1), grid_vertex(base, cx, x, y + 1)});
    base += (cx + 1) * (cy + 1);
    polys.push_back({base, base + 1, base + 2, base + 3});  // bow tie: one shared vertex
    polys.push_back({base + 2, base + 4, base + 5, base + 6});
    base += 7;
    for (int32_t q = 0; q < 500; ++q, base += 4) polys.push_back({base, base + 1, base + 2, base + 3});
    // A fixed shuffle of the polygon order.
    for (size_t i = polys.size() - 1; i > 0; --i) std::swap(polys[i], polys[(i * 2654435761u) % (i + 1)]);
    SharedMesh m = plyra::test::MakeMeshFromPolys(polys);
    ASSERT_GT(m.V, 16383u);  // the vertices are joined on the team
    // Seams cut the grid into bands of three rows.
    for (int32_t y = 3; y < gy; y += 3)
        for (int32_t x = 0; x < gx; ++x) plyra::test::SetSeam(m, grid_vertex(0, gx, x, y), grid_vertex(0, gx, x + 1, y));

    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        SelectionState s;
        s.BuildTopology(m, true);
        ASSERT_EQ(s.islands_join_edges, 1);
        EXPECT_EQ(s.island_polys.size(), 20u + 3000u + 2u + 500u);
        ASSERT_EQ(s.element_polys.size(), 1u + 1u + 1u + 500u);
        SelectionState by_polys = s;
        by_polys.islands_join_edges = 0;
        by_polys.RebuildMeshElements(m);
        EXPECT_EQ(s.poly_element, by_polys.poly_element) << "threads=" << threads;
        EXPECT_EQ(s.element_polys, by_polys.element_polys) << "threads=" << threads;
        EXPECT_EQ(s.element_selected.size(), s.element_polys.size());
    }
    // Islands that are each an element of their own are taken as they are.
    SharedMesh lone = plyra::test::MakeGrid(40, 30);
    std::fill(lone.seams.begin(), lone.seams.end(), 0);
    SelectionState one;
    one.BuildTopology(lone, true);
    EXPECT_EQ(one.element_polys, one.island_polys);
    EXPECT_EQ(one.poly_element, one.poly_island);
    // Islands adopted from elsewhere are not trusted to lie within elements.
    HalfEdgeMesh he;
    he.faces.resize(lone.P);
    for (uint32_t p = 0; p < lone.P; ++p) he.faces[p].island = 0;
    he.islandCount = 1;
    he.islandFaces = {plyra::test::AllPolys(lone)};
    one.RebuildUVIslandsFromHalfEdge(lone, he, true);
    EXPECT_EQ(one.islands_join_edges, 0);
    one.RebuildMeshElements(lone);
    EXPECT_EQ(one.element_polys.size(), 1u);
}

TEST(Topology, PerCornerUVHeuristicIgnoresUnweldedUVs) {
    SharedMesh m = plyra::test::MakeGrid(320, 320);  // 102,400 polygons
    for (size_t l = 0; l < m.L; ++l) {
        m.uvs[l * 2] = float(l) * 1e-3f;
        m.uvs[l * 2 + 1] = 0.5f;
    }
    SelectionState s;
    s.BuildTopology(m, false);
    EXPECT_EQ(s.islands_use_uvs, 0);
    EXPECT_EQ(s.island_polys.size(), 1u);
}

// After a large mesh, a small one does not keep the large one's tables:
// the heap the state holds is the heap a fresh state holds for it.
TEST(Topology, ASmallerMeshLetsGoOfTheLargerMeshsStorage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own figures";
#else
    const SharedMesh small = plyra::test::MakeGrid(60, 60);
    const auto held = [](const std::function<void(SelectionState&)>& build) {
        const uint64_t before = plyra::platform::QueryHeap().in_use_bytes;
        SelectionState s;
        build(s);
        const uint64_t after = plyra::platform::QueryHeap().in_use_bytes;
        return after > before ? after - before : 0;
    };
    const uint64_t fresh = held([&](SelectionState& s) { s.BuildTopology(small, false); });
    const uint64_t afterLarge = held([&](SelectionState& s) {
        {
            const SharedMesh large = plyra::test::MakeGrid(500, 500);
            s.BuildTopology(large, false);
        }
        s.BuildTopology(small, false);
    });
    EXPECT_LT(afterLarge, fresh + (uint64_t(2) << 20)) << "fresh " << fresh;
#endif
}

// The islands' and elements' rows built for a much smaller mesh hold room
// for its polygons, not for the larger mesh's islands: a table assigned
// from another reuses its rows, and the larger mesh's main island's row
// used to keep its room through every mesh after it.
TEST(Topology, TheIslandAndElementRowsLetGoOfALargerMeshsRoom) {
    const SharedMesh small = plyra::test::MakeGrid(60, 60);
    SelectionState s;
    {
        const SharedMesh large = plyra::test::MakeGrid(500, 500);
        s.BuildTopology(large, false);
    }
    s.BuildTopology(small, false);
    ASSERT_FALSE(s.island_polys.empty());
    ASSERT_FALSE(s.element_polys.empty());
    const auto room = [](const std::vector<std::vector<uint32_t>>& rows) {
        size_t n = 0;
        for (const std::vector<uint32_t>& r : rows) n += r.capacity();
        return n;
    };
    EXPECT_LE(room(s.island_polys), 2 * size_t(small.P));
    EXPECT_LE(room(s.element_polys), 2 * size_t(small.P));
}

// The process-wide pick caches rebuilt for a much smaller mesh hold tables
// of its size, not of the larger mesh they were built for before.
TEST(Topology, ThePickCachesLetGoOfALargerMeshsTables) {
    using namespace plyra_selection_detail;
    SharedMesh large = plyra::test::MakeGrid(400, 400);
    SharedMesh small = plyra::test::MakeGrid(20, 20);
    large.mesh_id = 1;
    small.mesh_id = 2;
    SpatialCache3D& bvh = BVHPickCache();
    SpatialCache2D& uv = UVPickCache();
    bvh.EnsureValid(large);
    uv.EnsureValid(large);
    ASSERT_GE(bvh.item_order.capacity(), size_t(large.P));
    ASSERT_GE(uv.poly_boxes.capacity(), size_t(large.P));
    bvh.EnsureValid(small);
    uv.EnsureValid(small);
    const size_t P = small.P, V = small.V;
    EXPECT_LE(bvh.poly_first_loop.capacity(), 2 * P);
    EXPECT_LE(bvh.item_order.capacity(), 2 * P);
    EXPECT_LE(bvh.nodes.capacity(), 2 * (P / 4 + 1024));
    EXPECT_LE(bvh.leaf_vertex_order.capacity(), 2 * V);
    EXPECT_LE(uv.poly_first_loop.capacity(), 2 * P);
    EXPECT_LE(uv.poly_boxes.capacity(), 2 * P);
    EXPECT_LE(uv.grid.cell_polys.capacity(), 2 * uv.grid.cell_polys.size() + 16);
    // The rebuilt caches still answer for the small mesh.
    EXPECT_TRUE(uv.Ready(small.P));
    EXPECT_EQ(bvh.poly_count, small.P);
}

TEST(Topology, GraphDeferredAboveTwoHundredThousandPolygons) {
    SharedMesh big = plyra::test::MakeGrid(400, 501);  // 200,400 polygons
    SelectionState s;
    s.BuildTopology(big, true);
    EXPECT_EQ(s.path_graph_dirty, 1);
    EXPECT_TRUE(s.path_solver.arc_offsets.empty());
    SharedMesh at = plyra::test::MakeGrid(400, 500);  // exactly 200,000
    s.BuildTopology(at, true);
    EXPECT_EQ(s.path_graph_dirty, 0);
    EXPECT_EQ(s.path_solver.arc_offsets.size(), size_t(at.V) + 1);
}

TEST(Topology, HalfEdgeIslandsAdoptedOnlyWhenTheyCoverTheMesh) {
    SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    HalfEdgeMesh he;
    he.faces.resize(2);
    he.faces[0].island = 1;
    he.faces[1].island = 0;
    he.islandCount = 2;
    he.islandFaces = {{1}, {0}};
    s.RebuildUVIslandsFromHalfEdge(m, he, true);
    EXPECT_EQ(s.poly_island, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(s.islands_use_uvs, 0);
    he.faces[0].island = 7;  // out of range: rebuilt from seams instead
    s.RebuildUVIslandsFromHalfEdge(m, he, true);
    EXPECT_EQ(s.poly_island, (std::vector<uint32_t>{0, 0}));
    he.faces[0].island = 1;
    he.hasInactiveFaces = true;
    s.RebuildUVIslandsFromHalfEdge(m, he, true);
    EXPECT_EQ(s.poly_island, (std::vector<uint32_t>{0, 0}));
}

TEST(Topology, GridWithAHoleAndLockedObjects) {
    // 3 x 3 grid without its centre polygon: the hole's four edges are open.
    SharedMesh full = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    std::vector<float> pos = *full.positions;
    plyra::test::PolyList polys;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            if (i == 1 && j == 1) continue;
            polys.push_back({{j * 4 + i, j * 4 + i + 1, (j + 1) * 4 + i + 1, (j + 1) * 4 + i}});
        }
    SharedMesh m = plyra::test::MakeMesh(pos, polys);
    // Six objects of one or two polygons each, monotonic, the third locked.
    const uint32_t firsts[6] = {0, 1, 2, 4, 6, 7};
    for (int k = 0; k < 6; ++k) {
        MeshObjectSlice o;
        o.poly_first = firsts[k];
        o.poly_count = (k == 5 ? 8 : firsts[k + 1]) - firsts[k];
        o.loop_first = o.poly_first * 4;
        o.loop_count = o.poly_count * 4;
        o.locked = k == 2;
        m.objects.push_back(o);
    }
    m.RefreshObjectCache();
    SelectionState s;
    s.BuildTopology(m, true);
    EXPECT_EQ(s.island_polys.size(), 1u);
    EXPECT_EQ(s.element_polys.size(), 1u);
    for (auto [a, b] : {std::pair{5, 6}, {6, 10}, {10, 9}, {9, 5}}) {
        const uint32_t e = s.FindEdge(a, b);
        EXPECT_EQ(s.GetEdgeLoops(e).size(), 1u);
        EXPECT_EQ(s.island_border_edges[e], 1);
        EXPECT_EQ(s.uv_split_edges[e], 0);
    }
    // 12 outer + 4 hole edges are snap edges, none adds degree.
    EXPECT_EQ(s.seam_snap_edges.size(), 16u);
    EXPECT_TRUE(s.seam_endpoint_vertices.empty());
    // The locked object's polygon (polygon 2) never gets its edges cut.
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectAll(m);
    s.CutSelection(m);
    for (uint32_t l = 8; l < 12; ++l) {
        const uint32_t e = s.loop_edge[l];
        const auto ls = s.GetEdgeLoops(e);
        if (ls.size() == 1) {
            EXPECT_EQ(m.seams[e], 0) << e;  // open edges of the locked polygon stay
        }
    }
}

TEST(Topology, TorusCylinderAndStripCaches) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        uint32_t border_edges;  // open edges
        uint32_t max_corners;
    };
    std::vector<Case> cases;
    cases.push_back({"torus", plyra::test::MakeTorus(8, 6), 0, 2});
    cases.push_back({"cylinder", plyra::test::Finish(plyra::test::Tube({.around = 8, .rows = 3, .height = 1.5})), 16, 2});
    cases.push_back({"strip", plyra::test::MakeTriStrip(4), 10, 2});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState s;
        s.BuildTopology(c.mesh, true);
        EXPECT_EQ(s.island_polys.size(), 1u);
        EXPECT_EQ(s.element_polys.size(), 1u);
        uint32_t open = 0;
        for (uint32_t e = 0; e < c.mesh.E; ++e) {
            const auto ls = s.GetEdgeLoops(e);
            EXPECT_GE(ls.size(), 1u);
            EXPECT_LE(ls.size(), c.max_corners);
            if (ls.size() == 1) {
                ++open;
                EXPECT_EQ(s.island_border_edges[e], 1);
            } else {
                EXPECT_EQ(s.island_border_edges[e], 0);
            }
        }
        EXPECT_EQ(open, c.border_edges);
        EXPECT_EQ(s.seam_snap_edges.size(), c.border_edges);
        EXPECT_EQ(s.vert_loops.size(), c.mesh.L);
        EXPECT_EQ(s.edge_loops.size(), c.mesh.L);
        // Every polygon normal is a unit vector.
        for (const Vec3& n : s.poly_normals) EXPECT_NEAR(Length(n), 1.0f, 1e-5f);
    }
}

TEST(Topology, FewVerticesManyLoopsRadix) {
    // 300 vertices, ~70,000 loops, > 16,384 edges: the radix passes run with
    // few keys per bucket; the result must not depend on the thread count.
    ThreadGuard guard;
    std::vector<float> pos;
    for (int v = 0; v < 300; ++v) pos.insert(pos.end(), {float(v % 17), float(v / 17), float(v % 5)});
    std::vector<Poly> polys;
    uint32_t x = 7;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return int32_t((x >> 8) % 300u);
    };
    while (polys.size() < 23334) {
        const int32_t a = next(), b = next(), c = next();
        if (a == b || b == c || a == c) continue;
        polys.push_back({{a, b, c}});
    }
    SharedMesh m = plyra::test::MakeMesh(pos, polys);
    ASSERT_GT(m.E, 16384u);
    Snapshot ref;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        SelectionState s;
        s.BuildTopology(m, true);
        if (threads == 1) {
            ref = Take(s);
            for (uint32_t v = 0; v < m.V; ++v) {
                auto r = s.GetVertLoops(v);
                for (size_t k = 0; k < r.size(); ++k) {
                    ASSERT_EQ(s.loop_vert[r[k]], v);
                    if (k) {
                        ASSERT_LT(r[k - 1], r[k]);
                    }
                }
            }
            EXPECT_EQ(s.vert_loops.size(), m.L);
            EXPECT_EQ(s.vert_edge_offsets.back(), m.E);
        } else {
            EXPECT_TRUE(Take(s) == ref) << "threads=" << threads;
        }
    }
}

TEST(Topology, AStoppedRebuildLeavesTheStateAsItWas) {
    // The state describes one mesh, with a selection, when a rebuild for
    // another starts: stopped after any of its passes it must still be the
    // first mesh's state whole; not stopped, it is a plain rebuild's. The
    // large grid takes the build whose two sides run beside each other.
    struct Case {
        const char* name;
        SharedMesh first, second;
    };
    const Case cases[] = {
        {"small", plyra::test::MakeGrid(6, 5, {.seamLoop = true}), plyra::test::MakeTorus(12, 8)},
        {"large", plyra::test::MakeGrid(40, 30, {.seamLoop = true}),
         plyra::test::MakeGrid(150, 120, {.seamLoop = true})},
    };
    for (const Case& c : cases) {
        SelectionState before;
        before.BuildTopology(c.first, true);
        before.SetElementMode(SelectionElement::Face, true);
        for (uint32_t p = 0; p < c.first.P; p += 3) before.SelectPoly(p, true);
        ASSERT_GT(before.selected_poly_count, 0u);
        SelectionState plain = before;
        plain.BuildTopology(c.second, true);
        // Stopped before the build, then after each of its four passes; the
        // last never stops.
        for (int stopAt = 0; stopAt <= 5; ++stopAt) {
            SCOPED_TRACE(std::string(c.name) + " stopped after pass " + std::to_string(stopAt));
            SelectionState s = before;
            int passes = 0;
            const bool whole = s.BuildTopologyUnlessStopped(
                c.second, true, true, [&](double) { ++passes; }, [&] { return passes >= stopAt; });
            EXPECT_EQ(whole, stopAt > 4);
            const SelectionState& expected = whole ? plain : before;
            EXPECT_TRUE(Take(s) == Take(expected));
            EXPECT_EQ(s.poly_selected, expected.poly_selected);
            EXPECT_EQ(s.edge_selected, expected.edge_selected);
            EXPECT_EQ(s.loop_selected, expected.loop_selected);
            EXPECT_EQ(s.selected_poly_count, expected.selected_poly_count);
            EXPECT_EQ(s.island_selected, expected.island_selected);
            if (!whole) {
                EXPECT_EQ(s.selection_revision, before.selection_revision);
            }
            // A stop is seen at the next pass's end, never later.
            EXPECT_EQ(passes, std::min(stopAt, 4));
        }
    }
}

TEST(Topology, ARebuildForTheSameGeometryKeepsItsTables) {
    // Only the seams changed since the last build: the stoppable rebuild
    // keeps the tables (the same storage) and gives what a whole build
    // gives. A changed geometry, or tables no whole build vouches for, are
    // built again.
    for (const uint32_t n : {6u, 150u}) {
        SCOPED_TRACE(n);
        SharedMesh mesh = plyra::test::MakeGrid(n, n - 1, {.seamLoop = true});
        const std::vector<uint8_t> seams = mesh.seams;
        std::fill(mesh.seams.begin(), mesh.seams.end(), uint8_t(0));
        SelectionState s;
        s.BuildTopology(mesh, true);
        EXPECT_TRUE(s.TopologyTablesCurrent(mesh));
        mesh.seams = seams;
        SelectionState whole = s;
        whole.BuildTopology(mesh, true);
        const uint32_t* loops = s.loop_edge.data();
        ASSERT_TRUE(s.BuildTopologyUnlessStopped(mesh, true, true, {}, {}));
        EXPECT_EQ(s.loop_edge.data(), loops);
        EXPECT_TRUE(Take(s) == Take(whole));
        EXPECT_GT(s.island_polys.size(), 1u);
        EXPECT_EQ(s.selected_poly_count, 0u);
        EXPECT_EQ(s.poly_selected.size(), mesh.P);

        // A new geometry (the same counts) is not this state's any more.
        SharedMesh moved = mesh;
        (*moved.EditTopology()).positions[2] += 0.5f;
        moved.SealTopology();
        EXPECT_FALSE(s.TopologyTablesCurrent(moved));
        SelectionState wholeMoved = s;
        wholeMoved.BuildTopology(moved, true);
        ASSERT_TRUE(s.BuildTopologyUnlessStopped(moved, true, true, {}, {}));
        EXPECT_TRUE(Take(s) == Take(wholeMoved));
        EXPECT_TRUE(s.TopologyTablesCurrent(moved));

        // A build stopped part-way vouches for nothing.
        SelectionState part = s;
        int passes = 0;
        SelectionState copy = part;
        EXPECT_FALSE(copy.BuildTopologyUnlessStopped(mesh, true, true, [&](double) { ++passes; },
                                                     [&] { return passes >= 1; }));
        EXPECT_TRUE(Take(copy) == Take(part));
        EXPECT_TRUE(copy.TopologyTablesCurrent(moved));
    }
}
