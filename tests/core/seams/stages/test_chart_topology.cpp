// Topology of cut-open charts and the tangent-plane turn cost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/geometry/turn_cost.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::AllFaces;
using seam_test::WorkingFromMesh;

namespace {

struct Counts {
    int v, e, f, loops, euler, twiceGenus;
};

void Expect(const vd::ChartTopology& t, Counts c) {
    EXPECT_EQ(t.vertexCount, c.v);
    EXPECT_EQ(t.edgeCount, c.e);
    EXPECT_EQ(t.faceCount, c.f);
    EXPECT_EQ(t.boundaryLoops, c.loops);
    EXPECT_EQ(t.eulerChar, c.euler);
    EXPECT_EQ(t.twiceGenus, c.twiceGenus);
}

vd::ChartTopology Eval(vd::IslandEvalScratch& s, const vd::WorkingMesh& w, const std::vector<uint32_t>& faces,
                       const std::vector<uint8_t>& cut) {
    const vd::ChartTopology t = s.EvaluateChart(w, faces, cut);
    for (int32_t x : s.faceSlot) EXPECT_EQ(x, -1);
    for (int32_t x : s.edgeFirstCorner) EXPECT_EQ(x, -1);
    return t;
}

}  // namespace

TEST(ChartTopology, CountsOfTypicalCharts) {
    vd::IslandEvalScratch s;
    {
        const vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMeshFromPolys({{0, 1, 2}}));
        s.InitForMesh(w.num_faces, w.num_edges);
        Expect(Eval(s, w, {}, {}), {0, 0, 0, 0, 0, 0});
        Expect(Eval(s, w, {0}, {}), {3, 3, 1, 1, 1, 0});
    }
    {
        // Closed tetrahedron; one cut edge opens it into a disk.
        const vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMeshFromPolys({{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}));
        s.InitForMesh(w.num_faces, w.num_edges);
        Expect(Eval(s, w, AllFaces(w), {}), {4, 6, 4, 0, 2, 0});
        std::vector<uint8_t> cut(w.num_edges, 0);
        cut[0] = 1;
        Expect(Eval(s, w, AllFaces(w), cut), {4, 7, 4, 1, 1, 0});
        const vd::ChartTopology again = Eval(s, w, AllFaces(w), cut);
        EXPECT_EQ(again.edgeCount, 7);
        // A flagged edge separates like a cut one.
        for (uint8_t bit : {1, 2, 4, 8}) {
            vd::WorkingMesh f = w;
            f.edge_flags[0] = bit;
            Expect(Eval(s, f, AllFaces(f), {}), {4, 7, 4, 1, 1, 0});
        }
        // The face order does not change the counts.
        Expect(Eval(s, w, {3, 1, 0, 2}, cut), {4, 7, 4, 1, 1, 0});
    }
    {
        // Bow-tie: two triangles sharing one vertex.
        const vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMeshFromPolys({{0, 1, 2}, {0, 3, 4}}));
        s.InitForMesh(w.num_faces, w.num_edges);
        Expect(Eval(s, w, AllFaces(w), {}), {6, 6, 2, 2, 2, -2});
    }
    {
        // Same winding on both sides of the shared edge: not paired.
        const vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMeshFromPolys({{0, 1, 2}, {0, 1, 3}}));
        s.InitForMesh(w.num_faces, w.num_edges);
        const vd::ChartTopology t = Eval(s, w, AllFaces(w), {});
        EXPECT_EQ(t.edgeCount, 6);
        EXPECT_EQ(s.corners.twin, (std::vector<int32_t>(6, -1)));
    }
}

TEST(ChartTopology, TorusAndCube) {
    vd::IslandEvalScratch s;
    const int nu = 8, nv = 6;
    const vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeTorus(nu, nv));
    s.InitForMesh(w.num_faces, w.num_edges);
    const vd::ChartTopology closed = Eval(s, w, AllFaces(w), {});
    EXPECT_EQ(closed.eulerChar, 0);
    EXPECT_EQ(closed.boundaryLoops, 0);
    EXPECT_EQ(closed.twiceGenus, 2);
    // Cut along one ring of edges: a tube with two loops.
    std::vector<uint8_t> cut(w.num_edges, 0);
    int cutCount = 0;
    // Edges whose two faces lie in different rows 0 and nv-1 (wrap row).
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
        if (a == vd::kNone || b == vd::kNone) continue;
        const int ra = int(a) / nu, rb = int(b) / nu;
        if ((ra == 0 && rb == nv - 1) || (rb == 0 && ra == nv - 1)) {
            cut[e] = 1;
            ++cutCount;
        }
    }
    ASSERT_EQ(cutCount, nu);
    const vd::ChartTopology tube = Eval(s, w, AllFaces(w), cut);
    EXPECT_EQ(tube.boundaryLoops, 2);
    EXPECT_EQ(tube.twiceGenus, 0);

    const vd::WorkingMesh cube = WorkingFromMesh(seam_test::Cube());
    s.InitForMesh(cube.num_faces, cube.num_edges);
    Expect(Eval(s, cube, AllFaces(cube), {}), {8, 12, 6, 0, 2, 0});
    const vd::ChartTopology open = Eval(s, cube, {0, 1, 2, 3, 4}, {});
    Expect(open, {8, 12, 5, 1, 1, 0});
    EXPECT_TRUE(vd::IsDisk(open));
    // Vertex class roots are the smallest corner of each class.
    for (uint32_t q = 0; q < s.corners.parent.size(); ++q) EXPECT_LE(vesk_uv::FindSetRoot(s.corners.parent, q), q);
}

TEST(TurnCost, Table) {
    const vd::Vec3f up(0, 0, 1), o(0, 0, 0);
    bool rev = true;
    EXPECT_FLOAT_EQ(vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {1, 0, 0}, up, 1, 1, 0, 0, &rev), 0.0f);
    EXPECT_FALSE(rev);
    EXPECT_NEAR(vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {0, 1, 0}, up, 2, 0.5f, 0, 0, &rev), 0.945f, 1e-6);
    EXPECT_NEAR(vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {-2, 0, 0}, up, 1, 1, 0, 0, &rev), 3.29f, 1e-5);
    EXPECT_TRUE(rev);
    // c = -0.3 exactly is no reversal.
    const float s = std::sqrt(1.0f - 0.09f);
    const float atEdge = vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {-0.3f, s, 0}, up, 1, 1, 0, 0, &rev);
    EXPECT_NEAR(atEdge, 1.5015f, 1e-4);
    // Tiny strength returns 0 but still writes the flag.
    rev = false;
    EXPECT_EQ(vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {-2, 0, 0}, up, 1, 1e-4f, 0, 0, &rev), 0.0f);
    EXPECT_TRUE(rev);
    EXPECT_GT(vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {-2, 0, 0}, up, 1, 2e-4f, 0, 0, nullptr), 0.0f);
    // Strong features on both sides cut the price to 0.3.
    const float weak = vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {0, 1, 0}, up, 1, 1, 0.67f, 0.68f, nullptr);
    const float strong = vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {0, 1, 0}, up, 1, 1, 0.68f, 0.68f, nullptr);
    EXPECT_NEAR(strong, 0.3f * weak, 1e-6);
    // Only the tangent direction matters.
    EXPECT_FLOAT_EQ(vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {0, 1, 5}, up, 1, 1, 0, 0, nullptr),
                    vd::TangentGeodesicTurnCost({-1, 0, 0}, o, {0, 1, 0}, up, 1, 1, 0, 0, nullptr));
}

namespace {

// Faces of `w` joined across edges that are neither cut nor flagged, each
// piece ascending.
std::vector<std::vector<uint32_t>> Pieces(const vd::WorkingMesh& w, const std::vector<uint8_t>& cut) {
    std::vector<int> piece(w.num_faces, -1);
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t s = 0; s < w.num_faces; ++s) {
        if (piece[s] >= 0) continue;
        piece[s] = int(out.size());
        std::vector<uint32_t> faces{s};
        for (size_t q = 0; q < faces.size(); ++q) {
            const uint32_t f = faces[q];
            for (uint32_t k = w.face_vert_offsets[f]; k < w.face_vert_offsets[f + 1]; ++k) {
                const uint32_t e = w.face_corner_edges[k];
                if (e == vd::kNone || cut[e] || (w.edge_flags[e] & vd::kEdgeBarrierMask)) continue;
                const uint32_t g = w.edge_face0[e] == f ? w.edge_face1[e] : w.edge_face0[e];
                if (g == vd::kNone || piece[g] >= 0) continue;
                piece[g] = piece[s];
                faces.push_back(g);
            }
        }
        std::sort(faces.begin(), faces.end());
        out.push_back(faces);
    }
    return out;
}

}  // namespace

// Random cut masks on closed and open surfaces of known genus: every piece
// the cuts leave is a manifold with boundary, so its Euler characteristic
// matches the counts, its twice-genus is even, never negative and never
// above the surface's, and the scratch tables are back to -1 after each call.
TEST(ChartTopology, RandomCutMasksKeepEulerAndGenus) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        int genus;
        int loops;  // boundary loops of the uncut surface
    };
    const Case cases[] = {
        {"grid", seam_test::FlatGrid(6, 5), 0, 1},
        {"cylinder", seam_test::Tube(8, 4), 0, 2},
        {"sphere", seam_test::Sphere(10, 6), 0, 0},
        {"torus", plyra::test::MakeTorus(10, 6), 1, 0},
        {"double torus", seam_test::HoledSlab(5, 3, {{1, 1}, {3, 1}}), 2, 0},
    };
    std::mt19937 rng(12345);
    vd::IslandEvalScratch s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vd::WorkingMesh w = WorkingFromMesh(c.mesh);
        s.InitForMesh(w.num_faces, w.num_edges);
        const vd::ChartTopology whole = Eval(s, w, AllFaces(w), std::vector<uint8_t>(w.num_edges, 0));
        EXPECT_EQ(whole.twiceGenus, 2 * c.genus);
        EXPECT_EQ(whole.boundaryLoops, c.loops);
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<uint8_t> cut(w.num_edges, 0);
            const double p = 0.05 + 0.02 * (trial % 10);
            for (uint8_t& x : cut) x = std::uniform_real_distribution<double>(0, 1)(rng) < p;
            for (const std::vector<uint32_t>& piece : Pieces(w, cut)) {
                std::vector<uint32_t> order = piece;
                std::shuffle(order.begin(), order.end(), rng);
                const vd::ChartTopology t = Eval(s, w, order, cut);
                EXPECT_EQ(t.eulerChar, t.vertexCount - t.edgeCount + t.faceCount);
                EXPECT_EQ(t.faceCount, int(piece.size()));
                EXPECT_EQ(t.twiceGenus % 2, 0);
                EXPECT_GE(t.twiceGenus, 0);
                EXPECT_LE(t.twiceGenus, 2 * c.genus);
                const vd::ChartTopology sorted = Eval(s, w, piece, cut);
                EXPECT_EQ(sorted.vertexCount, t.vertexCount);
                EXPECT_EQ(sorted.boundaryLoops, t.boundaryLoops);
            }
        }
    }
}

// Cases of the evaluation the other tests do not reach: faces without
// corners, a third face on one edge, and a chart cut along a torus meridian.
TEST(ChartTopology, CornerlessFacesAndThirdCorners) {
    vd::IslandEvalScratch s;
    {
        vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMeshFromPolys({{0, 1, 2}}));
        // Two faces without corners after the real one.
        w.num_faces = 3;
        w.face_vert_offsets = {0, 3, 3, 3};
        s.InitForMesh(w.num_faces, w.num_edges);
        Expect(Eval(s, w, {1, 2}, {}), {0, 0, 2, 0, 2, 0});
        Expect(Eval(s, w, {1}, {}), {0, 0, 1, 0, 1, 1});
        Expect(Eval(s, w, {0, 1}, {}), {3, 3, 2, 1, 2, -1});
    }
    {
        // Three triangles on edge 0-1 (a fin): two pair, the third is boundary.
        vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeFin());
        for (uint8_t& f : w.edge_flags) f = 0;  // pair them as the raw corners say
        s.InitForMesh(w.num_faces, w.num_edges);
        const vd::ChartTopology t = Eval(s, w, AllFaces(w), {});
        int twins = 0;
        for (int32_t x : s.corners.twin) twins += x >= 0;
        EXPECT_EQ(twins, 2);
        EXPECT_EQ(t.edgeCount, 8);
    }
}
