// Stage 4 disk enforcement: every chart ends a topological disk.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <set>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/stages/disk_repair.h"
#include "core/seams/stages/stage4_disk_enforcement.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::WorkingFromMesh;

namespace {

// Counts distinct ids, so a face left at -1 would add one to the result.
size_t Charts(const vd::WorkingMesh& w) { return std::set<int32_t>(w.face_chart.begin(), w.face_chart.end()).size(); }

size_t Seams(const vd::WorkingMesh& w) {
    size_t n = 0;
    for (uint8_t s : w.edge_seam) n += s != 0;
    return n;
}

// Charts re-derived from the seams; false when one is not a disk.
bool EveryChartDisk(vd::WorkingMesh w) {
    std::vector<uint32_t> queue;
    // The mesh is taken by value because this labelling overwrites face_chart; the caller's ids
    // must survive for its own checks.
    const uint32_t charts = vd::LabelChartsFromSeams(w, queue);
    std::vector<std::vector<uint32_t>> faces(charts);
    for (uint32_t f = 0; f < w.num_faces; ++f) faces[size_t(w.face_chart[f])].push_back(f);
    vd::IslandEvalScratch scratch;
    // The scratch is sized once for the whole mesh and then reused for each chart in the loop.
    scratch.InitForMesh(w.num_faces, w.num_edges);
    for (const auto& list : faces)
        if (!vd::IsDisk(scratch.EvaluateChart(w, list, w.edge_seam))) return false;
    return true;
}

// With fixAll every vertex is constrained, which keeps the pruning from eating seams, so a test
// sees the cuts as the stage first made them.
vd::WorkingMesh OneChart(const SharedMesh& m, bool fixAll = false) {
    vd::WorkingMesh w = WorkingFromMesh(m);
    std::fill(w.face_chart.begin(), w.face_chart.end(), 0);
    if (fixAll) std::fill(w.vertex_constrained.begin(), w.vertex_constrained.end(), 1);
    return w;
}

// Closed n-gon prism: two n-gon caps and n side quads (n + 2 faces).
SharedMesh Prism(int n) {
    std::vector<float> pos;
    for (int z = 0; z < 2; ++z)
        for (int i = 0; i < n; ++i) {
            const double a = 2 * seam_test::kPi * i / n;
            pos.insert(pos.end(), {float(std::cos(a)), float(std::sin(a)), float(z)});
        }
    plyra::test::PolyList polys;
    std::vector<int32_t> bottom, top;
    for (int i = 0; i < n; ++i) {
        // The bottom cap runs backwards (5, 4, 3, 2, 1, 0 for n = 6) while the top runs forwards,
        // so both face outwards and each shared edge is walked in opposite directions by its two
        // faces.
        bottom.push_back(n - 1 - i);
        top.push_back(n + i);
        polys.push_back({i, (i + 1) % n, n + (i + 1) % n, n + i});
    }
    polys.push_back(bottom);
    polys.push_back(top);
    return plyra::test::MakeMesh(pos, polys);
}

// Closed surface of a unit-thick plate of grid cells `mask[j][i]`: one
// handle per hole.
SharedMesh Plate(const std::vector<std::string>& mask) {
    const int ny = int(mask.size()), nx = int(mask[0].size());
    // Cells outside the mask count as empty, so the plate's outer rim gets walls by the same tests
    // as the holes.
    auto in = [&](int i, int j) { return i >= 0 && j >= 0 && i < nx && j < ny && mask[size_t(j)][size_t(i)] == '#'; };
    std::vector<float> pos;
    std::map<std::tuple<int, int, int>, int32_t> ids;
    auto vid = [&](int i, int j, int z) {
        // The candidate id is the number of vertices so far and is used only if the lattice point
        // is new. Sharing ids this way joins neighbouring quads; separate copies of a corner would
        // leave the surface open.
        auto [it, fresh] = ids.try_emplace({i, j, z}, int32_t(pos.size() / 3));
        if (fresh) pos.insert(pos.end(), {float(i), float(j), float(z)});
        return it->second;
    };
    plyra::test::PolyList polys;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (!in(i, j)) continue;
            polys.push_back({vid(i, j, 1), vid(i + 1, j, 1), vid(i + 1, j + 1, 1), vid(i, j + 1, 1)});
            polys.push_back({vid(i, j, 0), vid(i, j + 1, 0), vid(i + 1, j + 1, 0), vid(i + 1, j, 0)});
            // A wall is added only towards an empty cell. One between two filled cells would lie
            // inside the plate and give its edges more than two faces.
            if (!in(i, j - 1)) polys.push_back({vid(i, j, 0), vid(i + 1, j, 0), vid(i + 1, j, 1), vid(i, j, 1)});
            if (!in(i, j + 1))
                polys.push_back({vid(i + 1, j + 1, 0), vid(i, j + 1, 0), vid(i, j + 1, 1), vid(i + 1, j + 1, 1)});
            if (!in(i - 1, j)) polys.push_back({vid(i, j + 1, 0), vid(i, j, 0), vid(i, j, 1), vid(i, j + 1, 1)});
            if (!in(i + 1, j))
                polys.push_back({vid(i + 1, j, 0), vid(i + 1, j + 1, 0), vid(i + 1, j + 1, 1), vid(i + 1, j, 1)});
        }
    return plyra::test::MakeMesh(pos, polys);
}

struct DiskRun {
    // The counters start at 77 so that a run which never writes them can be told from one which
    // writes 0.
    uint32_t cuts = 0, handles = 77, pruned = 77;
};

DiskRun Enforce(vd::WorkingMesh& w, bool keep = false, bool snapLoops = true) {
    // Each call builds its own solver, so two runs share no state and a test that compares them
    // depends on the mesh alone.
    vd::DinicMinCut solver;
    solver.Reserve(4096, 16384);
    AutoSeamConfig cfg;
    cfg.snapLoops = snapLoops;
    DiskRun r;
    r.cuts = vd::RunStage4_EnforceTopologicalDisks(w, solver, cfg, &r.handles, &r.pruned, keep);
    return r;
}

}  // namespace

TEST(Stage4DiskEnforcement, EveryChartEndsADisk) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool handles;  // repaired by a cut graph
        size_t minCharts;
    };
    std::vector<Case> cases;
    cases.push_back({"open cylinder", seam_test::Tube(8, 4), false, 1});
    cases.push_back({"torus", plyra::test::MakeTorus(12, 8), true, 1});
    cases.push_back({"double torus", Plate({"#####", "#.#.#", "#####"}), true, 1});
    cases.push_back({"closed sphere", seam_test::Sphere(8, 6), false, 2});
    cases.push_back({"sheet with two holes", seam_test::FlatGrid(7, 7), false, 1});
    cases.push_back({"flat disk", seam_test::FlatGrid(4, 4), false, 1});
    for (bool snap : {true, false})
        for (Case& c : cases) {
            // The mesh is rebuilt for each case and each snap setting, since Enforce changes the
            // seams and charts in place.
            vd::WorkingMesh w = OneChart(c.mesh, true);
            if (std::string(c.name) == "sheet with two holes")
                for (uint32_t f : {8u, 40u}) {  // faces (1, 1) and (5, 5) become inactive holes
                    // Flagging all edges of the face and giving it an id of its own (9 or 41)
                    // takes it out of chart 0, which then has three borders: the outline and one
                    // around each hole.
                    for (uint32_t k = w.face_vert_offsets[f]; k < w.face_vert_offsets[f + 1]; ++k)
                        w.edge_flags[w.face_corner_edges[k]] |= vd::kEdgeNextToInactive;
                    w.face_chart[f] = 1 + int32_t(f);
                }
            // Taken before Enforce changes the seams; it decides below whether no cut or at least
            // one is expected.
            const bool disk = EveryChartDisk(w);
            const DiskRun r = Enforce(w, false, snap);
            EXPECT_TRUE(EveryChartDisk(w)) << c.name << " snap " << snap;
            EXPECT_GE(Charts(w), c.minCharts) << c.name;
            EXPECT_EQ(r.handles > 0, c.handles) << c.name;
            EXPECT_EQ(r.pruned, 0u) << c.name;  // every vertex fixed
            if (disk) EXPECT_EQ(r.cuts, 0u) << c.name;
            else EXPECT_GT(r.cuts, 0u) << c.name;
        }
}

TEST(Stage4DiskEnforcement, OpenCylinderNeedsOnePath) {
    vd::WorkingMesh w = OneChart(seam_test::Tube(8, 4));
    const DiskRun r = Enforce(w);
    // One path of four edges from rim to rim along a straight column.
    EXPECT_EQ(r.cuts, 4u);
    EXPECT_EQ(r.handles, 0u);
    EXPECT_EQ(r.pruned, 0u);  // both ends on the rims
    EXPECT_TRUE(EveryChartDisk(w));
    // The path opens the tube into one connected sheet, so the chart is cut but not divided.
    EXPECT_EQ(Charts(w), 1u);
}

TEST(Stage4DiskEnforcement, ClosedChartsSplitOrSlit) {
    struct Case {
        int sides;  // prism of sides + 2 faces
        size_t charts;
    };
    // The two cases lie on either side of a size limit: the prism of 12 faces is split in two, the
    // one of 11 stays one chart and is slit.
    for (const Case& c : {Case{10, 2}, Case{9, 1}}) {
        // All vertices fixed: the disks as the passes leave them.
        vd::WorkingMesh w = OneChart(Prism(c.sides), true);
        const DiskRun r = Enforce(w);
        // A closed chart counts as one cut here however many edges become seams: the split leaves
        // a whole loop of them. The open cylinder, by contrast, counts each edge of its path.
        EXPECT_EQ(r.cuts, 1u) << c.sides;
        EXPECT_EQ(Charts(w), c.charts) << c.sides;
        EXPECT_TRUE(EveryChartDisk(w)) << c.sides;
        // Unfixed, the slit of the small prism lies in a smooth enough spot
        // (angle sums 2 pi - 0.70) and the pruning eats it back.
        vd::WorkingMesh free = OneChart(Prism(c.sides));
        const DiskRun rf = Enforce(free);
        if (c.charts == 1) {
            // With the slit gone the prism is closed again, so the disk check is made only in the
            // other branch.
            EXPECT_EQ(Seams(free), 0u);
            EXPECT_GE(rf.pruned, 1u);
        } else {
            EXPECT_TRUE(EveryChartDisk(free));
        }
    }
}

TEST(Stage4DiskEnforcement, EdgeCases) {
    // No faces: nothing happens, the counters keep their values.
    {
        vd::WorkingMesh w;
        const DiskRun r = Enforce(w);
        EXPECT_EQ(r.cuts, 0u);
        EXPECT_EQ(r.handles, 77u);
        EXPECT_EQ(r.pruned, 77u);
    }
    // All disks already: no seam added, the counters still written.
    {
        vd::WorkingMesh w = seam_test::ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 0 : 1; });
        const DiskRun r = Enforce(w);
        EXPECT_EQ(r.cuts, 0u);
        EXPECT_EQ(r.handles, 0u);
        EXPECT_EQ(r.pruned, 0u);
        // A 6 x 4 grid has 2 x (6 + 4) = 20 outline edges, and the line between the charts crosses
        // 4 rows.
        EXPECT_EQ(Seams(w), 20u + 4u);  // the open border and the chart border
        EXPECT_EQ(Charts(w), 2u);
    }
    // Kept seams stay when their array has one entry per edge, else they go.
    for (bool rightLength : {true, false}) {
        // The single seam set below has loose ends, so all vertices are fixed to keep the pruning
        // from removing it.
        vd::WorkingMesh w = OneChart(seam_test::FlatGrid(4, 4), true);
        // An edge with a face on both sides is needed, because outline edges end as seams anyway
        // and would prove nothing. A missing face shows as an index of num_faces or more.
        const uint32_t inner = w.edge_face0[5] < w.num_faces && w.edge_face1[5] < w.num_faces ? 5u : 6u;
        w.edge_seam.assign(w.num_edges, 0);
        w.edge_seam[inner] = 1;
        // One entry too many makes the array unfit for this mesh, so it is reset to num_edges
        // entries even though keep is true.
        if (!rightLength) w.edge_seam.push_back(0);
        Enforce(w, true);
        EXPECT_EQ(w.edge_seam.size(), w.num_edges);
        EXPECT_EQ(w.edge_seam[inner] != 0, rightLength);
    }
    // Identical on a second run.
    {
        vd::WorkingMesh a = OneChart(Plate({"#####", "#.#.#", "#####"}));
        // The copy is made before either run, so both start from the same seams and charts.
        vd::WorkingMesh b = a;
        Enforce(a);
        Enforce(b);
        EXPECT_EQ(a.edge_seam, b.edge_seam);
        EXPECT_EQ(a.face_chart, b.face_chart);
    }
}

TEST(Stage4DiskEnforcement, PruningEatsLooseChainsOnly) {
    // A seam chain of two edges inside a flat sheet: both ends loose.
    struct Case {
        float crease;
        bool constrainEnd;
        size_t left;
    };
    // A crease of 0.45 on the first edge is enough to hold it, 0.449 is not. In the third case the
    // second edge is still eaten from its loose end, which leaves one. With both ends constrained
    // nothing is loose, as the middle vertex joins two seams, and both edges stay.
    for (const Case& c : {Case{0.0f, false, 0}, Case{0.449f, false, 0}, Case{0.45f, false, 1}, Case{0.0f, true, 2}}) {
        vd::WorkingMesh w = OneChart(seam_test::FlatGrid(6, 6));
        // The three vertices lie in a row at (2, 3), (3, 3) and (4, 3), clear of the sheet's
        // outline, so neither end is held by a border.
        const uint32_t a = seam_test::GridVertex(6, 2, 3), b = seam_test::GridVertex(6, 3, 3),
                       d = seam_test::GridVertex(6, 4, 3);
        auto edge = [&](uint32_t x, uint32_t y) {
            // The ends are compared both ways round, so the lookup does not depend on the order in
            // which an edge stores them.
            for (uint32_t e = 0; e < w.num_edges; ++e)
                if ((w.edge_v0[e] == x && w.edge_v1[e] == y) || (w.edge_v0[e] == y && w.edge_v1[e] == x)) return e;
            return vd::kNone;
        };
        const uint32_t e1 = edge(a, b), e2 = edge(b, d);
        w.edge_seam[e1] = w.edge_seam[e2] = 1;
        w.edge_crease[e1] = c.crease;
        if (c.constrainEnd) w.vertex_constrained[a] = w.vertex_constrained[d] = 1;
        std::vector<uint32_t> q;
        vd::LabelChartsFromSeams(w, q);
        const uint32_t pruned = vd::PruneDanglingSeams(w);
        EXPECT_EQ(Seams(w), c.left) << c.crease;
        // What is pruned and what is left must add up to the chain's two edges, so the returned
        // count has to agree with the seam array.
        EXPECT_EQ(pruned, 2u - c.left) << c.crease;
    }
}

TEST(Stage4DiskEnforcement, SlitTakesCheapestEdges) {
    vd::WorkingMesh w = OneChart(Prism(6));
    std::fill(w.edge_cut_cost.begin(), w.edge_cut_cost.end(), 5.0f);
    // Edge 3 is the only cheap one, at 1 against 5, so a cheapest slit has to contain it. The slit
    // takes two edges, hence one more at the full cost.
    w.edge_cut_cost[3] = 1.0f;
    EXPECT_TRUE(vd::SlitClosedChart(w, seam_test::AllFaces(w), 0));
    EXPECT_EQ(w.edge_seam[3], 1);
    EXPECT_EQ(Seams(w), 2u);
    // No open edge: nothing to slit.
    vd::WorkingMesh shut = OneChart(Prism(6));
    std::fill(shut.edge_seam.begin(), shut.edge_seam.end(), 1);
    EXPECT_FALSE(vd::SlitClosedChart(shut, seam_test::AllFaces(shut), 0));
}

TEST(Stage4DiskEnforcement, SweepCountsStepsOnCoincidentCentroids) {
    vd::WorkingMesh w = OneChart(seam_test::FlatGrid(5, 1));
    // With all centroids at one point each step would measure zero and the faces could not be told
    // apart by distance. A least step of 1e-5 times the mean edge length keeps them in order: face
    // 4 is four steps from face 0 along the strip, so d[4] is four such steps.
    std::fill(w.face_centroids.begin(), w.face_centroids.end(), vd::Vec3f(0, 0, 0));
    std::vector<int32_t> local(w.num_faces);
    // The chart is the whole mesh, so each face's index within the chart equals its mesh index.
    for (uint32_t f = 0; f < w.num_faces; ++f) local[f] = int32_t(f);
    std::vector<float> d;
    EXPECT_EQ(vd::SweepChartDistances(w, seam_test::AllFaces(w), local, 0, d), 4u);
    EXPECT_FLOAT_EQ(d[4], 4 * 1e-5f * w.mean_edge_length);
}
