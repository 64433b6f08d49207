// The RizovezAdiz chart cutters, its thresholds and the whole strategy run
// through the seam front end on generated meshes.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "core/base/width_thread.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/rizovezadiz/chart_cutters.h"
#include "core/seams/rizovezadiz/feature_bisection.h"
#include "core/seams/rizovezadiz/rizovezadiz_run.h"
#include "core/seams/rizovezadiz/unrolling_cutters.h"
#include "core/seams/seam_strategies.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/stages/chart_stage_threads.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::AllFaces;
using seam_test::WorkingFromMesh;

namespace {

// Builds meshes of known topology (holed plates, tubes, slabs with handles, spheres), cuts them
// and judges the seams mostly by the topology of the opened charts. The first tests call single
// cutters on a working mesh with one seam byte per edge and a scratch that must be initialised to
// that mesh's face and edge counts. Later ones drive single steps of a run object, then the whole
// strategy, whose committed seams are flooded into islands that must be disks. Repeats with
// reversed faces or other thread counts must give identical seams.
vd::ChartTopology Topology(const vd::WorkingMesh& w, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& cut) {
    vd::IslandEvalScratch s;
    s.InitForMesh(w.num_faces, w.num_edges);
    return s.EvaluateChart(w, faces, cut);
}

// Every island of the committed seams, cut open along them, is a disk.
void ExpectAllIslandsDisks(const SharedMesh& mesh) {
    const vd::WorkingMesh w = WorkingFromMesh(mesh);
    // The mesh's seam flags are used directly as working-mesh flags, which relies on both
    // numbering their edges alike; the resize gives further working edges an uncut flag.
    std::vector<uint8_t> cut(mesh.seams.begin(), mesh.seams.end());
    cut.resize(w.num_edges, 0);
    // Islands: faces joined across edges that are neither seams nor borders.
    std::vector<int32_t> island(w.num_faces, -1);
    // Each face not yet labelled starts a new island, so isolated faces form islands of their own
    // and are checked too.
    int count = 0;
    for (uint32_t s = 0; s < w.num_faces; ++s) {
        if (island[s] >= 0) continue;
        std::vector<uint32_t> faces{s};
        island[s] = count;
        // `faces` is both the queue and the finished island. The loop goes by index because
        // push_back may move the storage.
        for (size_t q = 0; q < faces.size(); ++q)
            for (uint32_t k = w.face_vert_offsets[faces[q]]; k < w.face_vert_offsets[faces[q] + 1]; ++k) {
                const uint32_t e = w.face_corner_edges[k];
                // A seam and an edge with one of its low four flag bits set both stop the walk.
                if (cut[e] || (w.edge_flags[e] & 0xF)) continue;
                // Takes the face on the other side of the edge; the range check on the next line
                // skips an edge that has no such face.
                const uint32_t g = w.edge_face0[e] == faces[q] ? w.edge_face1[e] : w.edge_face0[e];
                if (g < w.num_faces && island[g] < 0) {
                    island[g] = count;
                    faces.push_back(g);
                }
            }
        // The same cut flags are passed on, so a seam with the island on both sides also opens it.
        // A tube with one lengthwise seam stays one island and still counts as a disk.
        const vd::ChartTopology t = Topology(w, faces, cut);
        EXPECT_TRUE(vd::IsDisk(t)) << "island " << count << " of " << faces.size() << " faces: loops "
                                   << t.boundaryLoops << " twiceGenus " << t.twiceGenus;
        ++count;
    }
}

// Selects the algorithm and leaves the other settings at their defaults; tests that need more
// change the returned copy.
AutoSeamConfig RizovezAdiz() {
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode::RizovezAdiz;
    return cfg;
}

// The quads of an n x n grid of unit cells without the listed cells.
plyra::test::PolyList HoledGridQuads(int n, std::initializer_list<std::pair<int, int>> holes) {
    // Vertices are numbered as in the full grid, so a hole removes a quad without shifting the
    // indices of the others. Repeated holes do no harm, and cells outside the grid match nothing.
    plyra::test::PolyList polys;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            bool hole = false;
            for (auto [hi, hj] : holes) hole = hole || (hi == i && hj == j);
            if (!hole)
                polys.push_back({seam_test::GridVertex(n, i, j), seam_test::GridVertex(n, i + 1, j),
                                 seam_test::GridVertex(n, i + 1, j + 1), seam_test::GridVertex(n, i, j + 1)});
        }
    return polys;
}

// A flat n x n grid with square holes of one cell at the given cells.
SharedMesh HoledPlate(int n, std::initializer_list<std::pair<int, int>> holes) {
    // The positions cover the whole grid whatever the holes. A 2 x 2 block of holes therefore
    // leaves its middle vertex without a face.
    std::vector<float> pos;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pos.insert(pos.end(), {float(i), float(j), 0.0f});
    return seam_test::MakeMesh(pos, HoledGridQuads(n, holes));
}

// An open tube of `around` quads around and `rows` high, radius 1, its axis
// along y through (cx, 0, 0).
SharedMesh TubeAlongY(int around, int rows, float cx = 0.0f) {
    // With `around` divisible by 4 a column of vertices falls at x = cx on the -z side: for 16 it
    // is column 12, at 270 degrees. The seam tests count on that column.
    std::vector<float> pos;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < around; ++i) {
            const double a = 2 * seam_test::kPi * i / around;
            pos.insert(pos.end(), {cx + float(std::cos(a)), 0.5f * float(j), float(std::sin(a))});
        }
    plyra::test::PolyList polys;
    // The column index wraps, so the tube closes without doubled vertices and its two open rims
    // are its boundary loops.
    auto vid = [&](int i, int j) { return int32_t(j * around + (i % around)); };
    // The corners go up before they go around, which by the right-hand rule turns the normals away
    // from the axis.
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < around; ++i) polys.push_back({vid(i, j), vid(i, j + 1), vid(i + 1, j + 1), vid(i + 1, j)});
    return seam_test::MakeMesh(pos, polys);
}

// A closed slab of thickness 1 around an n x n plate with one-cell holes:
// a closed surface of genus equal to the number of holes.
SharedMesh HoledSlab(int n, std::initializer_list<std::pair<int, int>> holes) {
    // For one handle per hole, the holes have to be apart from each other and from the outer
    // border. Two that meet at a corner would put four walls on one vertical edge.
    std::vector<float> pos;
    for (int layer = 0; layer < 2; ++layer)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) pos.insert(pos.end(), {float(i), float(j), -float(layer)});
    // The lower copy of top vertex v is v + bottom.
    const int32_t bottom = (n + 1) * (n + 1);
    const plyra::test::PolyList top = HoledGridQuads(n, holes);
    // Holds the directed edges of the top quads. An edge inside the plate appears in both
    // directions, one on a border in a single direction.
    std::set<std::pair<int32_t, int32_t>> halfEdges;
    for (const auto& q : top)
        for (size_t k = 0; k < q.size(); ++k) halfEdges.insert({q[k], q[(k + 1) % q.size()]});
    plyra::test::PolyList polys = top;
    for (const auto& q : top) {
        // The bottom quad lists its corners backwards, so it faces away from the top one.
        polys.push_back({q[3] + bottom, q[2] + bottom, q[1] + bottom, q[0] + bottom});
        for (size_t k = 0; k < q.size(); ++k) {
            const int32_t a = q[k], b = q[(k + 1) % q.size()];
            // A directed edge without its opposite lies on the outer border or around a hole and
            // gets a wall. The wall walks b to a above and a to b below, against both quads it
            // joins, so the surface closes with one orientation.
            if (!halfEdges.count({b, a})) polys.push_back({b, a, a + bottom, b + bottom});
        }
    }
    return seam_test::MakeMesh(pos, polys);
}

std::vector<uint32_t> Reversed(std::vector<uint32_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(RizovezAdizCutters, CylindricalWallSeamOnThePreferredSide) {
    const vd::WorkingMesh w = WorkingFromMesh(TubeAlongY(16, 6));
    vd::IslandEvalScratch s;
    s.InitForMesh(w.num_faces, w.num_edges);
    // Mirror plane x = 0, axis along y: the seam lies in the plane, on -z.
    std::vector<uint8_t> seams(w.num_edges, 0);
    // The counter starts at a value no result here should have, so a cutter that did not write it
    // would be noticed.
    uint32_t added = 99;
    ASSERT_TRUE(vd::TryUnrollCylindricalWallDeterministic(w, AllFaces(w), {}, true, 0, 0.0f, true, s, added, seams));
    // The tube is six quads high, so one straight lengthwise seam has six edges.
    EXPECT_EQ(added, 6u);
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        if (!seams[e]) continue;
        for (uint32_t v : {w.edge_v0[e], w.edge_v1[e]}) {
            EXPECT_NEAR(w.positions[v].x, 0.0f, 1e-4f);
            EXPECT_LT(w.positions[v].z, 0.0f);
        }
    }
    EXPECT_TRUE(vd::IsDisk(s.EvaluateChart(w, AllFaces(w), seams)));
    // The face order does not matter.
    std::vector<uint8_t> reversed(w.num_edges, 0);
    ASSERT_TRUE(vd::TryUnrollCylindricalWallDeterministic(w, Reversed(AllFaces(w)), {}, true, 0, 0.0f, true, s, added,
                                                          reversed));
    // Equal seams from a reversed face list show that the choice of column does not hang on the
    // order in which faces are visited.
    EXPECT_EQ(reversed, seams);
    // Moved off the mirror plane, the default side is used.
    const vd::WorkingMesh off = WorkingFromMesh(TubeAlongY(16, 6, 5.0f));
    vd::IslandEvalScratch so;
    so.InitForMesh(off.num_faces, off.num_edges);
    std::vector<uint8_t> offSeams(off.num_edges, 0);
    ASSERT_TRUE(vd::TryUnrollCylindricalWallDeterministic(off, AllFaces(off), {}, true, 0, 0.0f, true, so, added, offSeams));
    // Starts true and drops as soon as one seam edge begins away from x = 5. The assertion above
    // it requires a successful cut.
    bool onPlaneSide = true;
    for (uint32_t e = 0; e < off.num_edges; ++e)
        if (offSeams[e]) onPlaneSide = onPlaneSide && std::abs(off.positions[off.edge_v0[e]].x - 5.0f) < 1e-4f;
    EXPECT_FALSE(onPlaneSide);
    // Refusals: disabled, three faces, a flat annulus.
    std::vector<uint8_t> none(w.num_edges, 0);
    EXPECT_FALSE(vd::TryUnrollCylindricalWallDeterministic(w, AllFaces(w), {}, false, 0, 0.0f, false, s, added, none));
    EXPECT_FALSE(vd::TryUnrollCylindricalWallDeterministic(w, {0, 1, 2}, {}, false, 0, 0.0f, true, s, added, none));
    // A refusal has to write 0 here, since the counter still held the count of the last success.
    EXPECT_EQ(added, 0u);
    // The annulus has two boundary loops like the tube, so loop count alone cannot tell them
    // apart; it is refused although the loops match.
    const vd::WorkingMesh annulus = WorkingFromMesh(HoledPlate(6, {{2, 2}, {3, 2}, {2, 3}, {3, 3}}));
    vd::IslandEvalScratch sa;
    sa.InitForMesh(annulus.num_faces, annulus.num_edges);
    std::vector<uint8_t> an(annulus.num_edges, 0);
    EXPECT_FALSE(vd::TryUnrollCylindricalWallDeterministic(annulus, AllFaces(annulus), {}, false, 0, 0.0f, true, sa, added, an));
    // The refused cut must leave the seam array as it was.
    EXPECT_EQ(an, std::vector<uint8_t>(annulus.num_edges, 0));
}

TEST(RizovezAdizCutters, PlanarHolesBridgedToTheBorder) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool cuts;
        bool checkReversed;  // no two candidate bridges of equal score
    };
    // The last two shapes have a single boundary loop and so no hole to bridge. The dome is curved
    // as well.
    Case cases[] = {
        {"plate with one hole", HoledPlate(9, {{4, 4}}), true, true},
        {"plate with two holes", HoledPlate(12, {{3, 5}, {8, 6}}), true, false},
        {"open dome", seam_test::Sphere(12, 8, true, 0), false, false},
        {"plain plate", seam_test::FlatGrid(4, 4), false, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vd::WorkingMesh w = WorkingFromMesh(c.mesh);
        vd::IslandEvalScratch s;
        s.InitForMesh(w.num_faces, w.num_edges);
        std::vector<uint8_t> seams(w.num_edges, 0);
        uint32_t added = 99;
        EXPECT_EQ(vd::TryRoutePlanarHoleBridgesDeterministic(w, AllFaces(w), {}, s, added, seams), c.cuts);
        if (!c.cuts) {
            // A refusal still sets the counter to 0 and writes no seam.
            EXPECT_EQ(added, 0u);
            EXPECT_EQ(seams, std::vector<uint8_t>(w.num_edges, 0));
            continue;
        }
        EXPECT_GT(added, 0u);
        // A plate with k holes has k + 1 boundary loops. The bridges have to join them into one
        // without cutting a piece off.
        EXPECT_TRUE(vd::IsDisk(s.EvaluateChart(w, AllFaces(w), seams)));
        // Where two bridges score the same, the face order may choose between them, so the
        // comparison is limited to cases without such ties.
        if (!c.checkReversed) continue;
        std::vector<uint8_t> reversed(w.num_edges, 0);
        vd::TryRoutePlanarHoleBridgesDeterministic(w, Reversed(AllFaces(w)), {}, s, added, reversed);
        EXPECT_EQ(reversed, seams);
    }
}

TEST(RizovezAdizCutters, GenusHandlesOpenToGenusZero) {
    const vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeTorus(16, 8));
    vd::IslandEvalScratch s;
    s.InitForMesh(w.num_faces, w.num_edges);
    std::vector<uint8_t> seams(w.num_edges, 0);
    // A torus has genus 1, stored doubled as 2; this also confirms that the fixture is what the
    // test needs.
    ASSERT_EQ(s.EvaluateChart(w, AllFaces(w), seams).twiceGenus, 2);
    const int added = vd::OpenChartGenusHandlesClean(w, AllFaces(w), {}, AutoSeamConfig{}, s, seams);
    EXPECT_GT(added, 0);
    int set = 0;
    for (uint8_t b : seams) set += b;
    // The sum of the seam bytes equals the returned count only if the flags are 0 or 1 and no edge
    // was counted twice.
    EXPECT_EQ(set, added);
    EXPECT_EQ(s.EvaluateChart(w, AllFaces(w), seams).twiceGenus, 0);
    // Identical input gives identical seams.
    std::vector<uint8_t> again(w.num_edges, 0);
    vd::OpenChartGenusHandlesClean(w, AllFaces(w), {}, AutoSeamConfig{}, s, again);
    EXPECT_EQ(again, seams);

    // Genus 0 and tiny charts are left alone.
    const vd::WorkingMesh sphere = WorkingFromMesh(seam_test::Sphere(10, 6));
    vd::IslandEvalScratch t;
    t.InitForMesh(sphere.num_faces, sphere.num_edges);
    std::vector<uint8_t> none(sphere.num_edges, 0);
    EXPECT_EQ(vd::OpenChartGenusHandlesClean(sphere, AllFaces(sphere), {}, AutoSeamConfig{}, t, none), 0);
    EXPECT_EQ(none, std::vector<uint8_t>(sphere.num_edges, 0));
    // Two handles need two passes; each committed loop lowered the genus.
    const vd::WorkingMesh slab = WorkingFromMesh(HoledSlab(7, {{2, 3}, {4, 3}}));
    vd::IslandEvalScratch ss;
    ss.InitForMesh(slab.num_faces, slab.num_edges);
    std::vector<uint8_t> slabSeams(slab.num_edges, 0);
    // Two separate holes through the slab give genus 2, stored as 4.
    ASSERT_EQ(ss.EvaluateChart(slab, AllFaces(slab), slabSeams).twiceGenus, 4);
    EXPECT_GT(vd::OpenChartGenusHandlesClean(slab, AllFaces(slab), {}, AutoSeamConfig{}, ss, slabSeams), 0);
    EXPECT_EQ(ss.EvaluateChart(slab, AllFaces(slab), slabSeams).twiceGenus, 0);
    // A fresh array for the three-face chart, because `seams` already holds the cuts of the full
    // torus.
    std::vector<uint8_t> torusSeams(w.num_edges, 0);
    EXPECT_EQ(vd::OpenChartGenusHandlesClean(w, {0, 1, 2}, {}, AutoSeamConfig{}, s, torusSeams), 0);
}

TEST(RizovezAdizCutters, TubeUnrollingJoinsLoops) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        int loopsBefore;
    };
    // The last field is the loop count before cutting: two rims for the tube, the outer border
    // plus two holes for the plate, one for the disk and none for the sphere.
    Case cases[] = {
        {"cylinder", seam_test::Tube(12, 4), 2},
        {"plate with two holes", HoledPlate(9, {{2, 2}, {6, 5}}), 3},
        {"disk", seam_test::FlatGrid(4, 4), 1},
        {"closed sphere", seam_test::Sphere(8, 6), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vd::WorkingMesh w = WorkingFromMesh(c.mesh);
        vd::IslandEvalScratch s;
        s.InitForMesh(w.num_faces, w.num_edges);
        std::vector<uint8_t> seams(w.num_edges, 0);
        ASSERT_EQ(s.EvaluateChart(w, AllFaces(w), seams).boundaryLoops, c.loopsBefore);
        const int32_t added = vd::UnrollMultiBoundaryTubeClean(w, AllFaces(w), {}, AutoSeamConfig{}, s, seams);
        const vd::ChartTopology after = s.EvaluateChart(w, AllFaces(w), seams);
        // With at most one loop there is nothing to join, so the chart must come back with no seam
        // added and its loop count as before. This includes the closed sphere.
        if (c.loopsBefore <= 1) {
            EXPECT_EQ(added, 0);
            EXPECT_EQ(after.boundaryLoops, c.loopsBefore);
        } else {
            EXPECT_GT(added, 0);
            EXPECT_TRUE(vd::IsDisk(after));
        }
    }
}

TEST(RizovezAdizCutters, BisectionSplitsAlongTheCheapestCrossSection) {
    // A long strip; the column of edges at x = 6 is cheap.
    vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(12, 2));
    // The exact comparison works because small whole coordinates are exact in float. Both ends
    // have to be at x = 6, which picks the column and not the edges that merely touch it.
    for (uint32_t e = 0; e < w.num_edges; ++e)
        if (w.positions[w.edge_v0[e]].x == 6.0f && w.positions[w.edge_v1[e]].x == 6.0f) w.edge_cut_cost[e] = 0.05f;
    // The chart starts as label 0; a successful cut gives one half the new label passed in, 7 in
    // the first call.
    w.face_chart.assign(w.num_faces, 0);
    vd::DinicMinCut solver;
    std::vector<uint8_t> seams = w.edge_seam;
    // The seams go into a copy, so the original flags in `w` remain for the comparison below. The
    // last argument limits the mean border cost, and 1e9 in effect lifts that limit.
    ASSERT_TRUE(vd::BisectChartAlongFeatureMinCut(w, solver, AllFaces(w), seams, 7, 1e9f));
    for (uint32_t f = 0; f < w.num_faces; ++f) {
        const bool left = w.face_centroids[f].x < 6.0f;
        // Which half receives label 7 is left open. The last face lies right of the cut, so its
        // label tells which side to expect for the others.
        EXPECT_EQ(w.face_chart[f] == 7, w.face_chart[w.num_faces - 1] == 7 ? !left : left) << f;
    }
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        // The flag test comes first because an edge on the mesh border has no second face to look
        // up.
        const bool border = !(w.edge_flags[e] & 0xF) && w.face_chart[w.edge_face0[e]] != w.face_chart[w.edge_face1[e]];
        // The result is the old seams plus the new border, with nothing else set.
        EXPECT_EQ(seams[e] != 0, border || w.edge_seam[e]) << e;
    }
    // An expensive mean border is refused and leaves everything unchanged.
    vd::WorkingMesh smooth = WorkingFromMesh(seam_test::FlatGrid(24, 2));
    smooth.face_chart.assign(smooth.num_faces, 0);
    // Every edge costs 0.8, over the limit 0.52 of the first call. The second call splits the same
    // chart with the limit lifted, so the limit alone explains the refusal.
    for (float& c : smooth.edge_cut_cost) c = 0.8f;
    std::vector<uint8_t> untouched = smooth.edge_seam;
    EXPECT_FALSE(vd::BisectChartAlongFeatureMinCut(smooth, solver, AllFaces(smooth), untouched, 1, 0.52f));
    EXPECT_EQ(untouched, smooth.edge_seam);
    EXPECT_EQ(smooth.face_chart, std::vector<int32_t>(smooth.num_faces, 0));
    EXPECT_TRUE(vd::BisectChartAlongFeatureMinCut(smooth, solver, AllFaces(smooth), untouched, 1, 1e9f));
    // An hourglass tube whose every edge is cheap (a strongly curved organic
    // part): its normals fold around the axis, but no face qualifies as a
    // fold terminal, and a fold cut would only ring a seed face. The halves
    // come from the tube's extent instead, split at the waist.
    std::vector<float> pos;
    const int around = 12, rows = 40;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < around; ++i) {
            // The radius falls from 1.5 at both ends to 1.0 at row 20, so the shortest ring is
            // halfway up.
            const double a = 2 * seam_test::kPi * i / around, r = 1.0 + std::abs(j - rows / 2) / double(rows);
            pos.insert(pos.end(), {float(r * std::cos(a)), float(r * std::sin(a)), 0.25f * float(j)});
        }
    plyra::test::PolyList polys;
    auto vid = [&](int i, int j) { return int32_t(j * around + (i % around)); };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < around; ++i) polys.push_back({vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)});
    vd::WorkingMesh tube = WorkingFromMesh(seam_test::MakeMesh(pos, polys));
    tube.face_chart.assign(tube.num_faces, 0);
    // Cost grows with length at one rate everywhere, so no edge is favoured for its place and a
    // short ring wins through its length.
    for (uint32_t e = 0; e < tube.num_edges; ++e) tube.edge_cut_cost[e] = 0.03f * tube.edge_length[e];
    std::vector<uint8_t> ts = tube.edge_seam;
    ASSERT_TRUE(vd::BisectChartAlongFeatureMinCut(tube, solver, AllFaces(tube), ts, 1, 1e9f));
    uint32_t split = 0;
    for (int32_t c : tube.face_chart) split += c == 1;
    // Of 480 faces, the new chart has to hold more than 160 and fewer than 320, which rules out a
    // ring around a seed face.
    EXPECT_GT(split, tube.num_faces / 3);
    EXPECT_LT(split, tube.num_faces - tube.num_faces / 3);
    // Five faces are never split.
    vd::WorkingMesh five = WorkingFromMesh(seam_test::FlatGrid(5, 1));
    five.face_chart.assign(five.num_faces, 0);
    std::vector<uint8_t> fs = five.edge_seam;
    EXPECT_FALSE(vd::BisectChartAlongFeatureMinCut(five, solver, AllFaces(five), fs, 1, 1e9f));
}

TEST(RizovezAdizCutters, LargeChartBisectsAlikeAtAnyThreadCount) {
    // Charts of thousands of faces whose normals fold (a sheet bent in two,
    // a tube): their fold and extent cuts may run side by side.
    struct Case {
        const char* name;
        SharedMesh mesh;
    };
    std::vector<Case> cases;
    // The height |i - 64| creases the sheet along its middle column. Both shapes have 9,216 faces,
    // above the 8,192 asserted below.
    cases.push_back({"bent sheet", seam_test::Grid(128, 72, [](int i, int) { return std::abs(i - 64) * 1.0; })});
    cases.push_back({"tube", seam_test::Tube(96, 96)});
    for (Case& c : cases) {
        vd::WorkingMesh start = WorkingFromMesh(c.mesh);
        start.face_chart.assign(start.num_faces, 0);
        ASSERT_GE(start.num_faces, 8192u) << c.name;
        const std::vector<int32_t> charts =
            seam_test::ExpectSameChartsAtThreadCounts(start, [](vd::WorkingMesh& w, vd::DinicMinCut& solver) {
                // The seams are a local copy and dropped afterwards; the result compared between
                // thread counts is the chart labels in `w`.
                std::vector<uint8_t> seams = w.edge_seam;
                EXPECT_TRUE(vd::BisectChartAlongFeatureMinCut(w, solver, AllFaces(w), seams, 1, 1e9f));
            });
        uint32_t split = 0;
        for (int32_t id : charts) split += id == 1;
        // With 9,216 faces both halves need more than 418, a loose bound that still excludes a
        // sliver.
        EXPECT_GT(split, start.num_faces / 22) << c.name;
        EXPECT_LT(split, start.num_faces - start.num_faces / 22) << c.name;
    }
}

TEST(RizovezAdizRun, ThresholdsAndWorkingMeshChoice) {
    struct Case {
        float tol;
        int minFaces;
        float limit, coherence;
        uint32_t minCutFaces;
    };
    // The face minimum follows twice minFaces but not below 12: 6 gives 12, 7 gives 14, and 1 is
    // lifted to 12.
    const Case cases[] = {{0.0f, 6, 0.321f, 0.154f, 12}, {1.0f, 7, 1.059f, 0.046f, 14}, {0.65f, 1, 0.813f, 0.082f, 12}};
    for (const Case& c : cases) {
        AutoSeamConfig cfg;
        cfg.distortionTol = c.tol;
        cfg.minFaces = c.minFaces;
        const vd::RizovezAdizThresholds t = vd::ComputeRizovezAdizThresholds(cfg, 10.0);
        EXPECT_NEAR(t.distortionLimit, c.limit, 1e-5f);
        EXPECT_NEAR(t.coherenceFloor, c.coherence, 1e-5f);
        EXPECT_EQ(t.minCutFaces, c.minCutFaces);
        // The area minimum is 0.0075 of the total area 10.0 in all three cases, whatever the
        // tolerance and minFaces.
        EXPECT_NEAR(t.minCutArea, 0.075, 1e-7);
    }
    // Both limits are strict. Above 180,000 the second count also has to be large enough, 90,001
    // and not 90,000; above 450,000 the first count decides alone, even with a second count of 0.
    EXPECT_FALSE(vd::RizovezAdizWantsProxy(180000, 1000000));
    EXPECT_FALSE(vd::RizovezAdizWantsProxy(180001, 90000));
    EXPECT_TRUE(vd::RizovezAdizWantsProxy(180001, 90001));
    EXPECT_FALSE(vd::RizovezAdizWantsProxy(450000, 0));
    EXPECT_TRUE(vd::RizovezAdizWantsProxy(450001, 0));
}

TEST(RizovezAdizStrategy, CutsEveryShapeIntoDisks) {
    struct Case {
        const char* name;
        SharedMesh mesh;
    };
    Case cases[] = {
        {"closed sphere", seam_test::Sphere(16, 10)},
        {"torus", plyra::test::MakeTorus(16, 8)},
        {"open cylinder", seam_test::Tube(16, 6)},
        {"plate with holes", HoledPlate(10, {{3, 3}, {6, 6}})},
        {"cube", seam_test::Cube()},
        {"slab with two handles", HoledSlab(7, {{2, 3}, {4, 3}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(c.mesh, true);
        std::atomic<float> progress{0.0f};
        const AutoSeamResult r = AutoSeamer::GenerateSeams(c.mesh, sel, RizovezAdiz(), nullptr, &progress);
        EXPECT_GT(r.seamEdges, 0u);
        // The run worked on the polygons themselves, one working face each, and not on a proxy.
        EXPECT_EQ(r.workingFaces, c.mesh.P);
        EXPECT_EQ(r.usedProxy, 0);
        EXPECT_TRUE(std::isfinite(r.maxChartDistortion));
        // Under the default settings the progress stops halfway; the next test switches the unwrap
        // off and gets 1.0.
        EXPECT_EQ(progress.load(), 0.5f);
        // Judges the seams written back to the mesh, so an error in committing them would show as
        // well as one in cutting.
        ExpectAllIslandsDisks(c.mesh);
    }
}

TEST(RizovezAdizStrategy, FrontEndContract) {
    // Progress ends at 1.0 without the unwrap; a short UV array grows and
    // keeps its entries.
    {
        SharedMesh mesh = seam_test::Sphere(12, 8);
        // Three floats are one and a half coordinate pairs, so the array ends in the middle of a
        // loop's entry. It has to grow to two per loop, with zeros after the old values.
        mesh.uvs = {0.25f, 0.75f, 0.5f};
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        AutoSeamConfig cfg = RizovezAdiz();
        cfg.autoUnwrap = false;
        std::atomic<float> progress{0.0f};
        AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, &progress);
        EXPECT_EQ(progress.load(), 1.0f);
        ASSERT_EQ(mesh.uvs.size(), 2u * mesh.L);
        EXPECT_EQ(mesh.uvs[0], 0.25f);
        EXPECT_EQ(mesh.uvs[1], 0.75f);
        EXPECT_EQ(mesh.uvs[2], 0.5f);
        EXPECT_EQ(mesh.uvs[3], 0.0f);
    }
    // Identical seams for 1 and 8 threads and for two runs.
    {
        std::vector<uint8_t> first;
        // The first pass sets the reference, the second changes the thread count, and the third
        // repeats the second to expose chance differences at the same count.
        for (int threads : {1, 8, 8}) {
            omp_set_num_threads(threads);
            SharedMesh mesh = seam_test::Sphere(20, 12);
            SelectionState sel;
            sel.BuildTopology(mesh, true);
            AutoSeamer::GenerateSeams(mesh, sel, RizovezAdiz(), nullptr, nullptr);
            if (first.empty()) first = mesh.seams;
            else EXPECT_EQ(mesh.seams, first) << threads;
        }
        omp_set_num_threads(omp_get_num_procs());
    }
    // Selected only: seams outside the selection stay, the masks come back.
    {
        SharedMesh mesh = seam_test::Grid(8, 8, [](int i, int j) { return 0.3 * std::sin(i) * std::cos(j); });
        // This edge lies at the far corner of the grid, away from the first 20 polygons selected
        // below.
        const int32_t outside = seam_test::EdgeOf(mesh, seam_test::GridVertex(8, 7, 7), seam_test::GridVertex(8, 8, 7));
        mesh.seams[size_t(outside)] = 1;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        for (uint32_t p = 0; p < 20; ++p) sel.SelectPoly(p, true);
        // Copies taken before the run, because the selection object is handed to it and has to
        // come back unchanged.
        const std::vector<uint8_t> polys = sel.poly_selected, edges = sel.edge_selected, verts = sel.vert_selected;
        AutoSeamConfig cfg = RizovezAdiz();
        cfg.selectedOnly = true;
        AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
        EXPECT_EQ(mesh.seams[size_t(outside)], 1);
        EXPECT_EQ(sel.poly_selected, polys);
        EXPECT_EQ(sel.edge_selected, edges);
        EXPECT_EQ(sel.vert_selected, verts);
    }
    // A cancel raised during the run: either the run reached its commit
    // before it saw the flag (a loaded machine may not schedule the watcher
    // in time), or it returns the zero result with the seam flags as they
    // were. The large mesh makes the second outcome the usual one.
    {
        SharedMesh mesh = seam_test::Sphere(128, 96);
        const int32_t kept = seam_test::EdgeOf(mesh, 1, 2);
        // One seam is set beforehand so that a cancelled run which cleared the flags would differ
        // from `before`.
        mesh.seams[size_t(kept)] = 1;
        const std::vector<uint8_t> before = mesh.seams;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        // `watching` holds the main thread back until the watcher runs, and `done` ends the
        // watcher's wait if the progress never reaches 0.2.
        std::atomic<bool> cancel{false}, watching{false}, done{false};
        std::atomic<float> progress{0.0f};
        std::thread watcher([&] {
            watching.store(true);
            while (!done.load() && progress.load() < 0.2f) std::this_thread::yield();
            // Also reached when the run has already finished; the flag then has no further effect.
            cancel.store(true);
        });
        while (!watching.load()) std::this_thread::yield();
        const AutoSeamResult r = vd::GenerateSeamsRizovezAdiz(mesh, sel, RizovezAdiz(), &cancel, &progress);
        // Has to come before the join: a run that ended with its progress under 0.2 would
        // otherwise leave the watcher spinning and the join waiting on it.
        done.store(true);
        watcher.join();
        // No seam edges stands for the cancelled outcome, since a finished run on a closed sphere
        // has to cut it.
        if (r.seamEdges == 0) {
            EXPECT_EQ(mesh.seams, before);
            EXPECT_EQ(r.workingFaces + r.yamabeSplits, 0u);
            // A late watcher lets the run pass a few phases first; the
            // progress stays at the last phase's value and never reaches
            // the end value (no phase value equals it).
            EXPECT_NE(progress.load(), 0.5f);
        } else {
            EXPECT_GE(progress.load(), 0.5f);
        }
    }
    // Bad input: nothing to cut gives the zero result without a crash.
    {
        SharedMesh empty = seam_test::MakeMesh({}, {});
        SelectionState sel;
        sel.BuildTopology(empty, true);
        const AutoSeamResult r = vd::GenerateSeamsRizovezAdiz(empty, sel, RizovezAdiz(), nullptr, nullptr);
        EXPECT_EQ(r.seamEdges + r.workingFaces + r.finalIslands, 0u);
        // Non-finite and collapsed positions still give a finished run.
        SharedMesh broken = seam_test::Sphere(12, 8);
        // Edits a copy of the positions and builds a new mesh from it, so the source sphere stays
        // intact for its polygon lists.
        std::vector<float> pos = *broken.positions;
        // Index 3 is the x of vertex 1 and index 7 the y of vertex 2. The loop below moves
        // vertices 4 to 7 to the origin, which collapses the faces between them.
        pos[3] = std::numeric_limits<float>::quiet_NaN();
        pos[7] = std::numeric_limits<float>::infinity();
        for (int k = 12; k < 24; ++k) pos[size_t(k)] = 0.0f;
        SharedMesh bad = seam_test::MakeMesh(pos, [&] {
            plyra::test::PolyList polys;
            // Start of the current polygon in the flat corner list. It advances by each polygon's
            // size, so polygons of mixed size are split correctly.
            size_t loop = 0;
            for (uint32_t p = 0; p < broken.P; ++p) {
                const int32_t n = (*broken.poly_sizes)[p];
                polys.emplace_back(broken.loop_verts->begin() + std::ptrdiff_t(loop),
                                   broken.loop_verts->begin() + std::ptrdiff_t(loop + size_t(n)));
                loop += size_t(n);
            }
            return polys;
        }());
        SelectionState badSel;
        badSel.BuildTopology(bad, true);
        const AutoSeamResult br = AutoSeamer::GenerateSeams(bad, badSel, RizovezAdiz(), nullptr, nullptr);
        EXPECT_TRUE(std::isfinite(br.maxChartDistortion));
        // Even with broken geometry there is one seam flag per edge.
        EXPECT_EQ(bad.seams.size(), bad.E);
        SharedMesh grid = seam_test::FlatGrid(3, 3);
        SelectionState none;
        none.BuildTopology(grid, true);
        AutoSeamConfig cfg = RizovezAdiz();
        cfg.selectedOnly = true;  // nothing selected: stage 0 decides by itself
        // The result is not examined; the call just has to return.
        vd::GenerateSeamsRizovezAdiz(grid, none, cfg, nullptr, nullptr);
    }
}

namespace {

// Seams on every border between two charts of the working mesh.
void SeamChartBorders(vd::WorkingMesh& w) {
    // Sets flags and does not clear them, so a caller that changes the charts has to reset the
    // seams first. Edges without a face on both sides are skipped.
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const uint32_t f0 = w.edge_face0[e], f1 = w.edge_face1[e];
        if (f0 < w.num_faces && f1 < w.num_faces && w.face_chart[f0] != w.face_chart[f1]) w.edge_seam[e] = 1;
    }
}

}  // namespace

TEST(RizovezAdizRun, JudgingAndMergingCharts) {
    const AutoSeamConfig cfg = RizovezAdiz();
    {
        // A closed chart is queued whatever its size, with 100 on top (and
        // the shortfall of its normal coherence).
        vd::WorkingMesh w = WorkingFromMesh(seam_test::Sphere(10, 6));
        vd::RizovezAdizRun run(w, cfg);
        // The steps are called one by one here, so the test itself prepares the scratch and the
        // limits that JudgeChart reads.
        run.islands.InitForMesh(w.num_faces, w.num_edges);
        run.limits = vd::ComputeRizovezAdizThresholds(cfg, w.total_area);
        run.JudgeChart(0, AllFaces(w));
        ASSERT_EQ(run.queue.size(), 1u);
        const vd::ChartWorkItem& item = run.queue.top();
        const float shortfall = std::max(run.limits.coherenceFloor - item.estimate.normalCoherence, 0.0f);
        // Normals of a closed sphere point every way and largely cancel, so the coherence falls
        // below the floor and the shortfall really enters the priority.
        EXPECT_GT(shortfall, 0.0f);
        // The priority is the distortion above its limit, plus 100 for the closed chart, plus the
        // shortfall.
        EXPECT_NEAR(item.priority, item.estimate.distortionP98 - run.limits.distortionLimit + 100.0f + shortfall, 1e-4f);
        // A flat disk, and a small chart with a boundary, are accepted.
        vd::WorkingMesh g = WorkingFromMesh(seam_test::Grid(3, 3, [](int i, int j) { return 0.4 * (i * i + j * j); }));
        vd::RizovezAdizRun small(g, cfg);
        small.islands.InitForMesh(g.num_faces, g.num_edges);
        small.limits = vd::ComputeRizovezAdizThresholds(cfg, g.total_area);
        // This chart is a curved bowl, but with just nine faces and an open border it stays out of
        // the queue.
        small.JudgeChart(0, AllFaces(g));
        EXPECT_TRUE(small.queue.empty());
    }
    struct Case {
        const char* name;
        int chartsAfter;
        bool mandatory;
        bool ring;
    };
    // The joined ring would have two boundary loops and be no disk, so its halves stay apart
    // although both are flat.
    const Case cases[] = {
        {"two halves merge", 1, false, false},
        {"a mandatory border edge keeps them apart", 2, true, false},
        {"two halves of a ring stay apart (annulus)", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::WorkingMesh w = c.ring ? WorkingFromMesh(HoledPlate(6, {{2, 2}, {3, 2}, {2, 3}, {3, 3}}))
                                   : seam_test::ChartedGrid(6, 6, [](int i, int) { return i < 3 ? 0 : 1; });
        if (c.ring) {
            // Splitting at x = 3 cuts through the hole and leaves two C-shaped charts, each a disk
            // by itself.
            for (uint32_t f = 0; f < w.num_faces; ++f) w.face_chart[f] = w.face_centroids[f].x < 3.0f ? 0 : 1;
            // The limits below are computed from this total, so the area minimum grows tenfold
            // while the charts keep their size.
            w.total_area *= 10.0;
        }
        // Follows the labelling, because the seams are derived from the chart numbers.
        SeamChartBorders(w);
        vd::RizovezAdizRun run(w, cfg);
        run.islands.InitForMesh(w.num_faces, w.num_edges);
        run.limits = vd::ComputeRizovezAdizThresholds(cfg, w.total_area);
        run.mandatorySeams.assign(w.num_edges, 0);
        if (c.mandatory)
            for (uint32_t e = 0; e < w.num_edges; ++e)
                if (w.edge_seam[e] && !(w.edge_flags[e] & 0xF)) {
                    // One mandatory edge on the shared border is enough to keep the charts apart.
                    // Edges on the mesh border are passed over, as they separate no charts.
                    run.mandatorySeams[e] = 1;
                    break;
                }
        run.RunMergingPasses();
        EXPECT_EQ(run.RelabelCharts(), c.chartsAfter);
        // Two charts becoming one is a single merge; in the other cases the counter must stay 0.
        EXPECT_EQ(run.collapseAndMergeCount, uint32_t(c.chartsAfter == 1 ? 1 : 0));
    }
}

TEST(RizovezAdizStrategy, ReportsRefinementDistortionAndSymmetry) {
    // An open cylinder along y, mirror-symmetric about x = 0: one axial seam
    // in the mirror plane on the -z side.
    SharedMesh mesh = TubeAlongY(16, 6);
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, RizovezAdiz(), nullptr, nullptr);
    EXPECT_EQ(r.symmetryDetected, 1);
    EXPECT_EQ(r.symmetryAxis, 0);
    EXPECT_NEAR(r.symmetryPlane, 0.0f, 1e-4f);
    EXPECT_GT(r.symmetryMatch, 0.9f);
    uint32_t inner = 0;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        // Leaves out seams on the open rims, where an edge has fewer than two loops, and counts
        // just the seams inside the wall.
        if (!mesh.seams[e] || sel.GetEdgeLoops(e).size() < 2) continue;
        ++inner;
        for (int k = 0; k < 2; ++k) {
            const int32_t v = (*mesh.edges)[2 * e + uint32_t(k)];
            // Positions are stored as x, y, z in turn, so offset 0 is tested against the mirror
            // plane and offset 2 for the -z side.
            EXPECT_NEAR((*mesh.positions)[3 * size_t(v)], 0.0f, 1e-4f);
            EXPECT_LT((*mesh.positions)[3 * size_t(v) + 2], 0.0f);
        }
    }
    // Six rows give six edges, so the seam is one straight line with no side branches.
    EXPECT_EQ(inner, 6u);
    ExpectAllIslandsDisks(mesh);
    // A closed sphere is refined by the queue and reports its distortion.
    SharedMesh sphere = seam_test::Sphere(16, 10);
    SelectionState ss;
    ss.BuildTopology(sphere, true);
    const AutoSeamResult rs = AutoSeamer::GenerateSeams(sphere, ss, RizovezAdiz(), nullptr, nullptr);
    EXPECT_GE(rs.yamabeSplits, 1u);
    EXPECT_GT(rs.maxChartDistortion, 0.0f);
    EXPECT_TRUE(std::isfinite(rs.maxChartDistortion));
    EXPECT_EQ(rs.symmetryDetected, 1);
}

TEST(RizovezAdizStrategy, LargeRunAlikeAtAnyThreadCount) {
    // A closed sphere of thousands of faces: its charts' closing estimates
    // are taken side by side; seams and the distortion they report are the
    // same at any thread count.
    std::vector<uint8_t> first;
    float distortion = -1.0f;
    for (int t : {1, 8, 8}) {
        SCOPED_TRACE(t);
        const vesk_uv::ScopedOmpWidth width(t);
        SharedMesh mesh = seam_test::Sphere(128, 66);
        // Confirms that the mesh is large enough for the test to mean something, should the sphere
        // generator change.
        ASSERT_GE(mesh.P, 8192u);
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, RizovezAdiz(), nullptr, nullptr);
        EXPECT_GE(r.yamabeSplits, 1u);
        EXPECT_TRUE(std::isfinite(r.maxChartDistortion));
        EXPECT_GT(r.maxChartDistortion, 0.0f);
        if (first.empty()) {
            first = mesh.seams;
            distortion = r.maxChartDistortion;
        } else {
            EXPECT_EQ(mesh.seams, first);
            // Compared exactly, so a maximum or sum that depended on the order of the threads
            // would fail.
            EXPECT_EQ(r.maxChartDistortion, distortion);
        }
    }
}

TEST(RizovezAdizStrategy, ProxyPathJustAboveTheDirectLimit) {
    // 181,196 free-form triangles: past 180,000 the charts are cut on a
    // decimated proxy and stage 5 projects them back onto the polygons.
    SharedMesh mesh = seam_test::Sphere(302, 300);
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    std::atomic<float> progress{0.0f};
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, RizovezAdiz(), nullptr, &progress);
    EXPECT_EQ(r.usedProxy, 1);
    // The working faces are those of the proxy here, so there have to be some, but fewer than the
    // mesh has polygons.
    EXPECT_GT(r.workingFaces, 0u);
    EXPECT_LT(r.workingFaces, mesh.P);
    EXPECT_GT(r.seamEdges, 0u);
    EXPECT_TRUE(std::isfinite(r.maxChartDistortion));
    EXPECT_EQ(progress.load(), 0.5f);
    // Checked on the full mesh: the charts have to remain disks after they were projected back
    // from the proxy.
    ExpectAllIslandsDisks(mesh);
}

TEST(RizovezAdizRun, RibbonMovesThatHurtAChartAreGivenBack) {
    // Each case: the charts before the ribbon collapse, the charts it left,
    // how many grown charts go back, and the charts in the end. The deep cap
    // slice before is a disk within the limit; joined back, the cap is not.
    using ChartOf = std::function<int32_t(const vd::Vec3f&)>;
    struct Case {
        const char* name;
        SharedMesh mesh;
        ChartOf before, after;
        uint32_t reverted;
        int chartsAfter;
    };
    // In the last case the slice joins chart 0 while the chart at x < -0.6 merely changes its
    // number from 2 to 1. One chart grew, so one is given back, and a changed number alone must
    // not count as growth.
    const Case cases[] = {
        {"a flat chart joining a flat neighbour stays joined", seam_test::FlatGrid(6, 6),
         [](const vd::Vec3f& c) { return c.x < 1.0f ? 1 : 0; }, [](const vd::Vec3f&) { return 0; }, 0, 1},
        {"a ring closed by the collapse is given back", HoledPlate(6, {{2, 2}, {3, 2}, {2, 3}, {3, 3}}),
         [](const vd::Vec3f& c) { return c.x < 3.0f ? 0 : 1; }, [](const vd::Vec3f&) { return 0; }, 1, 2},
        {"a slice of a deep cap joined back to the cap is given back", seam_test::Sphere(16, 12, false, 11),
         [](const vd::Vec3f& c) { return c.x > 0.3f ? 1 : 0; }, [](const vd::Vec3f&) { return 0; }, 1, 2},
        {"a chart the collapse did not grow keeps its faces", seam_test::Sphere(16, 12, false, 11),
         [](const vd::Vec3f& c) { return c.x > 0.3f ? 1 : c.x < -0.6f ? 2 : 0; },
         [](const vd::Vec3f& c) { return c.x < -0.6f ? 1 : 0; }, 1, 3},
    };
    const AutoSeamConfig cfg = RizovezAdiz();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::WorkingMesh w = WorkingFromMesh(c.mesh);
        w.total_area *= 10.0;
        // Clears the seams first, so that the snapshot below holds the chart borders and nothing
        // else.
        w.edge_seam.assign(w.num_edges, 0);
        for (uint32_t f = 0; f < w.num_faces; ++f) w.face_chart[f] = c.before(w.face_centroids[f]);
        SeamChartBorders(w);
        // Charts and seams are saved together before the second labelling replaces them; the
        // revert needs both to restore the old state.
        const std::vector<int32_t> chartsBefore = w.face_chart;
        const std::vector<uint8_t> seamsBefore = w.edge_seam;
        // Cleared again because SeamChartBorders just adds flags, and the old borders would
        // survive the relabelling.
        w.edge_seam.assign(w.num_edges, 0);
        for (uint32_t f = 0; f < w.num_faces; ++f) w.face_chart[f] = c.after(w.face_centroids[f]);
        SeamChartBorders(w);
        vd::RizovezAdizRun run(w, cfg);
        run.islands.InitForMesh(w.num_faces, w.num_edges);
        run.limits = vd::ComputeRizovezAdizThresholds(cfg, w.total_area);
        run.mandatorySeams.assign(w.num_edges, 0);
        EXPECT_EQ(run.RevertHarmfulRibbonMoves(chartsBefore, seamsBefore, std::vector<uint8_t>(w.num_edges, 0)),
                  c.reverted);
        // Counts the charts after the revert: the slice is separate again, so the last case is
        // back to three.
        EXPECT_EQ(run.RelabelCharts(), c.chartsAfter);
        // Given back, the borders are those of the charts before.
        if (c.reverted > 0)
            for (uint32_t e = 0; e < w.num_edges; ++e)
                if (!(w.edge_flags[e] & 0xF)) {
                    // Equality in both directions: no old border may be missing and no border of
                    // the collapsed charts may remain.
                    EXPECT_EQ(w.edge_seam[e], seamsBefore[e]) << "edge " << e;
                }
    }
}
