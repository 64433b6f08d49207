// Topology of full-mesh islands cut open along seams and barrier flags.

#include <gtest/gtest.h>

#include "core/seams/stages/high_island_eval.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;

namespace {

// For the non-empty rows in this test twiceGenus equals 2 - loops - euler, for example 2 - 1 - 1 =
// 0 for a single quad.
struct Expect6 {
    uint32_t v, e, f, loops;
    int32_t euler, twiceGenus;
};

void Check(const vd::HighIslandStats& s, Expect6 x) {
    EXPECT_EQ(s.num_vertices, x.v);
    EXPECT_EQ(s.num_edges, x.e);
    EXPECT_EQ(s.num_faces, x.f);
    EXPECT_EQ(s.num_boundary_loops, x.loops);
    EXPECT_EQ(s.euler_characteristic, x.euler);
    EXPECT_EQ(s.twice_genus, x.twiceGenus);
}

struct Fixture {
    SharedMesh mesh;
    SelectionState sel;
    vd::PrecomputedHighMesh pre;
    vd::HighIslandEval eval;
    std::vector<uint8_t> seams;
    explicit Fixture(SharedMesh m) : mesh(std::move(m)) {
        // The order matters: Record reads the topology built here, and Init must size the tables
        // for this mesh before the first Run.
        sel.BuildTopology(mesh, true);
        pre = seam_test::Record(mesh, sel, std::vector<uint8_t>(mesh.P, 1));
        eval.Init(mesh.P, mesh.E);
        seams.assign(mesh.E, 0);
    }
    vd::HighIslandStats Run(const std::vector<uint32_t>& polys) {
        const vd::HighIslandStats s = eval.Evaluate(mesh, sel, pre, polys, seams);
        // Both lookup tables must be back at -1 after each call, because the tests call Run
        // repeatedly on one fixture with different faces and seams.
        for (int32_t x : eval.poly_local) EXPECT_EQ(x, -1);
        for (int32_t x : eval.edge_corner) EXPECT_EQ(x, -1);
        return s;
    }
};

}  // namespace

TEST(HighIslandEval, Table) {
    {
        Fixture fx(seam_test::FlatGrid(1, 1));
        Check(fx.Run({}), {0, 0, 0, 0, 0, 0});
        Check(fx.Run({0}), {4, 4, 1, 1, 1, 0});
    }
    {
        Fixture fx(seam_test::Cube());
        Check(fx.Run({0, 1, 2, 3, 4, 5}), {8, 12, 6, 0, 2, 0});
        Check(fx.Run({0, 1, 2, 3, 4}), {8, 12, 5, 1, 1, 0});
        // A seam byte or a barrier flag separates like a border.
        fx.seams[0] = 1;
        // The cut edge counts once per side, so 12 edges become 13 while its end vertices stay
        // whole: 8 - 13 + 6 = 1, a disk with one loop.
        Check(fx.Run({0, 1, 2, 3, 4, 5}), {8, 13, 6, 1, 1, 0});
        // Clearing the seam byte first makes the barrier flag alone responsible for the same
        // counts below.
        fx.seams[0] = 0;
        fx.pre.edge_flags[0] |= vd::edge_flags::kKeptSeam;
        Check(fx.Run({0, 1, 2, 3, 4, 5}), {8, 13, 6, 1, 1, 0});
    }
    {
        // Same winding on both sides of the shared edge: not paired.
        Fixture fx(plyra::test::MakeMeshFromPolys({{0, 1, 2}, {0, 1, 3}}));
        // Both triangles run the edge from 0 to 1, so neither corner finds an opposite twin and
        // the edges add up to 3 + 3.
        const vd::HighIslandStats s = fx.Run({0, 1});
        EXPECT_EQ(s.num_edges, 6u);
        EXPECT_EQ(fx.eval.corners.twin, std::vector<int32_t>(6, -1));
    }
}
