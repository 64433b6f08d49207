// A crumpled knob's curvature measure and its cut through its cones: on an
// open box (a cube without its top, each side a grid) the four bottom
// corners are the only inner vertices with a defect (a right angle each);
// the cut must join each of them to the border and leave one disc.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/zidarozu/zidarozu_bulb_cones.h"
#include "tests/core/seams/working_mesh_fixtures.h"
#include "tests/support/mesh_builders.h"

namespace vd = vadura_didaru;
using seam_test::AllFaces;
using seam_test::WorkingFromMesh;

namespace {

// The sides of a unit cube gridded n x n, the top (z = 1) left out when
// `open`, and a flat n x n grid when `flat`.
SharedMesh Box(int n, bool open, bool flat) {
    std::map<std::tuple<int, int, int>, int32_t> ids;
    std::vector<float> pos;
    auto vertex = [&](int x, int y, int z) {
        const auto key = std::make_tuple(x, y, z);
        const auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        const int32_t id = int32_t(pos.size() / 3);
        pos.push_back(float(x) / float(n));
        pos.push_back(float(y) / float(n));
        pos.push_back(float(z) / float(n));
        ids.emplace(key, id);
        return id;
    };
    plyra::test::PolyList polys;
    // One side: the plane where axis `a` is `at`, wound by `flip`.
    auto side = [&](int a, int at, bool flip) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                int c[4][3];
                const int uv[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                for (int k = 0; k < 4; ++k) {
                    c[k][a] = at;
                    c[k][(a + 1) % 3] = uv[k][0];
                    c[k][(a + 2) % 3] = uv[k][1];
                }
                std::vector<int32_t> q;
                for (int k = 0; k < 4; ++k) q.push_back(vertex(c[k][0], c[k][1], c[k][2]));
                if (flip) std::swap(q[1], q[3]);
                polys.push_back(q);
            }
    };
    side(2, 0, true);
    if (!flat) {
        side(0, 0, true);
        side(0, n, false);
        side(1, 0, true);
        side(1, n, false);
        if (!open) side(2, n, false);
    }
    return plyra::test::MakeMesh(pos, polys);
}

}  // namespace

TEST(BulbCones, DefectAndCutOfGriddedPieces) {
    struct Case {
        const char* name;
        bool open, flat;
        double spheres;   // |K| / 4 pi over the inner vertices
        size_t corners;   // inner vertices with a right-angle defect
    };
    const Case cases[] = {
        {"flat grid", true, true, 0.0, 0},
        {"open box", true, false, 0.5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::WorkingMesh w = WorkingFromMesh(Box(4, c.open, c.flat));
        w.edge_seam.assign(w.num_edges, 0);
        const std::vector<uint32_t> faces = AllFaces(w);
        vd::DefectScratch scratch;
        EXPECT_NEAR(vd::AbsoluteDefect(w, faces, scratch), c.spheres, 1e-5);
        // The scratch is left clear for the next piece.
        EXPECT_NEAR(vd::AbsoluteDefect(w, faces, scratch), c.spheres, 1e-5);
        const std::vector<uint32_t> cut = vd::CutBulbThroughCones(w, faces, 0.3);
        EXPECT_EQ(cut.empty(), c.corners == 0);
        for (uint32_t e : cut) EXPECT_EQ(w.edge_seam[e], 1);
        vd::IslandEvalScratch eval;
        eval.InitForMesh(w.num_faces, w.num_edges);
        EXPECT_TRUE(vd::IsDisk(eval.EvaluateChart(w, faces, w.edge_seam)));
        // Each bottom corner off the border now ends a cut edge.
        size_t reached = 0;
        for (uint32_t v = 0; v < w.positions.size(); ++v) {
            const vd::Vec3f p = w.positions[v];
            const bool corner = (p.x == 0.0f || p.x == 1.0f) && (p.y == 0.0f || p.y == 1.0f) && p.z == 0.0f;
            if (!corner || c.flat) continue;
            bool onCut = false;
            for (uint32_t e : cut) onCut = onCut || w.edge_v0[e] == v || w.edge_v1[e] == v;
            reached += onCut ? 1 : 0;
        }
        EXPECT_EQ(reached, c.corners);
        // The cut is a tree hung on the border: it opens no second piece.
        EXPECT_LT(cut.size(), size_t(4 * 4 * 2));
    }
    // A closed box has no border for a tree to hang on: nothing is cut.
    vd::WorkingMesh closed = WorkingFromMesh(Box(4, false, false));
    closed.edge_seam.assign(closed.num_edges, 0);
    vd::DefectScratch scratch;
    EXPECT_NEAR(vd::AbsoluteDefect(closed, AllFaces(closed), scratch), 1.0, 1e-5);
    EXPECT_TRUE(vd::CutBulbThroughCones(closed, AllFaces(closed), 0.3).empty());
}
