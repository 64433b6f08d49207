// The default seam strategy end to end: charts of simple solids, the
// statistics line, disks checked from the committed seams.

#include <gtest/gtest.h>

#include <omp.h>

#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <thread>

#include "core/seams/auto_seamer.h"
#include "core/seams/seam_strategies.h"
#include "core/seams/stages/chart_topology.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using namespace seam_test;

// Calls the strategy directly instead of through RunQuiet because the printed line itself is
// checked. The cube has 12 edges and 6 faces, so 12 seams with 6 islands means that no two faces
// were joined.
TEST(ZidarOZU, CubeGivesSixCharts) {
    SharedMesh mesh = Cube();
    mesh.seams.assign(mesh.E, 0);
    SelectionState sel;
    AutoSeamConfig cfg;
    testing::internal::CaptureStdout();
    const AutoSeamResult r = vd::GenerateSeamsZidarOZU(mesh, sel, cfg, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.seamEdges, 12u);
    EXPECT_EQ(r.finalIslands, 6u);
    EXPECT_EQ(r.initialIslands, 6u);
    // regex_match has to consume the whole capture, so extra output before or after the line fails
    // too. The timings may be any digits, while the erode time is fixed at 0ms.
    EXPECT_TRUE(std::regex_match(out, std::regex("\\[ZidarOZU\\] P=6 \\| smooth=\\d+ms split=\\d+ms potts=\\d+ms "
                                                 "erode=0ms merge=\\d+ms disk=\\d+ms \\| cc=6->6\n")))
        << out;
}

namespace {

// Every island of the committed seams, evaluated on the mesh cut open along
// them: true when each is a disk.
bool AllIslandsAreDisks(const SharedMesh& mesh, std::string* why) {
    // Islands are found here by flooding across unseamed edges, without using the islands the run
    // reports, so the check does not depend on its bookkeeping. The string behind why is written
    // only when the result is false, and it names the first island that fails.
    const vd::WorkingMesh w = WorkingFromMesh(mesh);
    vd::IslandEvalScratch s;
    s.InitForMesh(w.num_faces, w.num_edges);
    std::vector<uint8_t> cut(mesh.seams.begin(), mesh.seams.end());
    // cut is indexed by edge number below, so a seam array shorter than the edge count is padded
    // with zeros, which read as not cut.
    cut.resize(w.num_edges, 0);
    std::vector<int> island(w.num_faces, -1);
    int islands = 0;
    for (uint32_t f0 = 0; f0 < w.num_faces; ++f0) {
        if (island[f0] >= 0) continue;
        std::vector<uint32_t> faces{f0};
        island[f0] = islands;
        // faces is both the queue and the finished island. It grows inside the loop, so it is
        // walked by index: push_back may reallocate and would invalidate the iterators of a
        // range-for.
        for (size_t q = 0; q < faces.size(); ++q)
            for (uint32_t k = w.face_vert_offsets[faces[q]]; k < w.face_vert_offsets[faces[q] + 1]; ++k) {
                const uint32_t e = w.face_corner_edges[k];
                if (e == vd::kNone || cut[e]) continue;
                // An edge stores its two faces in no particular order as seen from here, so the
                // neighbour is whichever one is not the current face. On an open border it is
                // kNone and the flood stops there.
                const uint32_t g = w.edge_face0[e] == faces[q] ? w.edge_face1[e] : w.edge_face0[e];
                if (g == vd::kNone || island[g] >= 0) continue;
                // Marked when queued, not when visited. Otherwise a face reached from two
                // neighbours would enter the list twice and be evaluated twice.
                island[g] = islands;
                faces.push_back(g);
            }
        const vd::ChartTopology t = s.EvaluateChart(w, faces, cut);
        // A disk has exactly one boundary loop and no handles. An uncut sphere fails with 0 loops
        // and an open tube with 2, while a torus with one small hole has a single loop and is
        // caught only by its genus.
        if (t.boundaryLoops != 1 || t.twiceGenus != 0) {
            *why = "island " + std::to_string(islands) + " of " + std::to_string(faces.size()) + " faces: loops " +
                   std::to_string(t.boundaryLoops) + ", twice genus " + std::to_string(t.twiceGenus);
            return false;
        }
        ++islands;
    }
    return true;
}

// Runs through the public AutoSeamer entry and drops what it prints. GoogleTest allows one stdout
// capture at a time, so a caller must not hold its own capture around this call.
AutoSeamResult RunQuiet(SharedMesh& mesh, SelectionState& sel, const AutoSeamConfig& cfg,
                        const std::atomic<bool>* cancel = nullptr, std::atomic<float>* progress = nullptr) {
    testing::internal::CaptureStdout();
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, cancel, progress);
    testing::internal::GetCapturedStdout();
    return r;
}

// Everything a run may change, for bit-for-bit comparisons.
struct Snapshot {
    std::vector<uint8_t> seams;
    std::vector<float> uvs;
    std::vector<uint8_t> polySel, edgeSel, vertSel;
    std::vector<uint32_t> loopEdge;
    std::vector<std::vector<uint32_t>> islands;
    // Takes full copies, so a snapshot made before a run keeps the old state while the run writes
    // to the mesh and the selection.
    Snapshot(const SharedMesh& m, const SelectionState& s)
        : seams(m.seams), uvs(m.uvs), polySel(s.poly_selected), edgeSel(s.edge_selected), vertSel(s.vert_selected),
          loopEdge(s.loop_edge), islands(s.island_polys) {}
    // Compares member by member, so a field added to the struct joins the comparison by itself
    // once the constructor fills it.
    bool operator==(const Snapshot&) const = default;
};

}  // namespace

TEST(ZidarOZU, ClosedAndOpenSolidsEndInDisks) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        AutoSeamMode mode;
    };
    const Case cases[] = {
        {"cylinder", Tube(24, 10), AutoSeamMode::SmartAuto},
        {"cylinder organic", Tube(24, 10), AutoSeamMode::Organic},
        {"torus", plyra::test::MakeTorus(32, 16), AutoSeamMode::SmartAuto},
        {"torus organic", plyra::test::MakeTorus(32, 16), AutoSeamMode::Organic},
        {"sphere", Sphere(32, 16), AutoSeamMode::SmartAuto},
        {"sphere organic", Sphere(32, 16), AutoSeamMode::Organic},
        {"double torus", HoledSlab(5, 3, {{1, 1}, {3, 1}}), AutoSeamMode::SmartAuto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the cases are const and the run writes seams into the mesh.
        SharedMesh mesh = c.mesh;
        mesh.seams.assign(mesh.E, 0);
        SelectionState sel;
        AutoSeamConfig cfg;
        cfg.mode = c.mode;
        const AutoSeamResult r = RunQuiet(mesh, sel, cfg);
        // None of these shapes is a disk when uncut, so a result without seams cannot be right.
        EXPECT_GT(r.seamEdges, 0u);
        EXPECT_EQ(r.finalIslands, sel.island_polys.size());
        std::string why;
        EXPECT_TRUE(AllIslandsAreDisks(mesh, &why)) << why;
    }
}

TEST(ZidarOZU, EmptyMeshAndBadInput) {
    {
        SharedMesh empty;
        SelectionState sel;
        testing::internal::CaptureStdout();
        const AutoSeamResult r = vd::GenerateSeamsZidarOZU(empty, sel, AutoSeamConfig{}, nullptr, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The counts are unsigned, so one sum of 0 stands for all of them being 0.
        EXPECT_EQ(r.seamEdges + r.finalIslands + r.initialIslands, 0u);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(std::vector<float>&)> spoil;
    };
    // Positions are packed three floats to a vertex: 3 * 5 is the x of vertex 5, and 3 * 7 + 2 is
    // the z of vertex 7. The lambdas hold nan and inf by reference, so both must outlive this
    // table.
    const Case cases[] = {
        {"NaN vertex", [&](std::vector<float>& p) { p[3 * 5] = nan; }},
        {"infinite vertex", [&](std::vector<float>& p) { p[3 * 7 + 2] = inf; }},
        {"all NaN", [&](std::vector<float>& p) { std::fill(p.begin(), p.end(), nan); }},
        {"collapsed", [&](std::vector<float>& p) { std::fill(p.begin(), p.end(), 1.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh base = Sphere(16, 8);
        std::vector<float> pos = *base.positions;
        c.spoil(pos);
        PolyList polys;
        // l is not reset between polygons, since loop_verts is one flat list. With sizes 3 and 4,
        // the first polygon takes entries 0 to 2 and the second 3 to 6.
        for (uint32_t p = 0, l = 0; p < base.P; ++p) {
            std::vector<int32_t> poly;
            for (int32_t k = 0; k < (*base.poly_sizes)[p]; ++k) poly.push_back((*base.loop_verts)[l++]);
            polys.push_back(poly);
        }
        SharedMesh mesh = MakeMesh(pos, polys);
        mesh.uvs.assign(6, 0.25f);  // short: grows, keeping what it held
        SelectionState sel;
        // The mesh and selection carry over between modes, so the second and third runs start from
        // what the previous one left, including the UV array already grown. No seam layout is
        // expected of such input, only array sizes and preserved UVs.
        for (int mode = 0; mode < 3; ++mode) {
            AutoSeamConfig cfg;
            cfg.mode = AutoSeamMode(mode);
            RunQuiet(mesh, sel, cfg);
            ASSERT_EQ(mesh.uvs.size(), 2ull * mesh.L);
            // Index 5 is the last of the six values stored before the run and index 6 the first
            // one added, so this pair checks both sides of the join. The size is asserted first
            // because these reads need it.
            EXPECT_EQ(mesh.uvs[5], 0.25f);
            EXPECT_EQ(mesh.uvs[6], 0.0f);
            EXPECT_EQ(mesh.seams.size(), mesh.E);
        }
    }
}

TEST(ZidarOZU, CancelBeforeAndDuringTheRun) {
    SharedMesh mesh = Sphere(48, 24);
    mesh.seams.assign(mesh.E, 0);
    // A lone seam and a UV array of only 4 floats are states that a run would normally change, so
    // any write made despite the cancel shows up in the snapshot.
    mesh.seams[3] = 1;
    mesh.uvs.resize(4);
    SelectionState sel;
    // Built before the snapshot, so that the comparison covers filled selection arrays and islands
    // and not just empty ones.
    sel.BuildTopology(mesh, true);
    const Snapshot before(mesh, sel);
    AutoSeamConfig cfg;
    std::atomic<bool> cancel{true};
    std::atomic<float> progress{0.33f};
    const AutoSeamResult r = vd::GenerateSeamsZidarOZU(mesh, sel, cfg, &cancel, &progress);
    EXPECT_TRUE(Snapshot(mesh, sel) == before);
    // The odd starting value shows that a run cancelled from the start does not touch progress,
    // not even to reset it to 0.
    EXPECT_EQ(progress.load(), 0.33f);
    EXPECT_EQ(r.seamEdges + r.finalIslands + r.initialIslands + r.diskCuts, 0u);

    // A cancel raised while the run goes on: either the run finished first,
    // or it returns the zero result with the seam flags as they were.
    for (float at : {0.04f, 0.08f, 0.22f, 0.56f, 0.76f}) {
        SharedMesh m = Sphere(48, 24);
        m.seams.assign(m.E, 0);
        m.seams[3] = 1;
        const std::vector<uint8_t> seams = m.seams;
        SelectionState s;
        std::atomic<bool> stop{false};
        std::atomic<float> prog{0.0f};
        std::atomic<bool> done{false};
        // The watcher raises the cancel once progress reaches the threshold. The done flag is its
        // second way out, for a run that ends without the watcher ever seeing that value.
        std::thread watcher([&] {
            while (!done.load() && prog.load() < at) std::this_thread::yield();
            stop.store(true);
        });
        testing::internal::CaptureStdout();
        const AutoSeamResult rr = vd::GenerateSeamsZidarOZU(m, s, cfg, &stop, &prog);
        testing::internal::GetCapturedStdout();
        // Must come before join: if the threshold was never reached, the watcher would otherwise
        // spin forever and join would not return.
        done.store(true);
        watcher.join();
        // Timing decides which outcome occurs, so both are accepted. Zero seam edges identifies
        // the cancelled run, since a finished run on a closed sphere must cut something.
        if (rr.seamEdges == 0) {
            EXPECT_EQ(m.seams, seams) << at;
            EXPECT_EQ(rr.finalIslands + rr.initialIslands, 0u);
        } else {
            EXPECT_EQ(prog.load(), 0.5f);
        }
    }
}

TEST(ZidarOZU, CommittedIslandsAreThoseOfAWholeTopologyRebuild) {
    // Above the size where the commit rebuilds the islands alone: what the
    // run leaves must be what a whole rebuild on the committed seams gives.
    SharedMesh mesh = Sphere(640, 320);
    // Keeps the mesh on the large side of the size limit. If Sphere ever produced fewer polygons,
    // the test would stop here and not pass on the other path.
    ASSERT_GT(mesh.P, 200000u);
    mesh.seams.assign(mesh.E, 0);
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    testing::internal::CaptureStdout();
    const AutoSeamResult r = vd::GenerateSeamsZidarOZU(mesh, sel, AutoSeamConfig{}, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(r.seamEdges, 0u);
    // The rebuild starts from a copy of the run's own selection state, so the selected flags going
    // in are the same and differences come from the topology.
    SelectionState whole = sel;
    whole.BuildTopology(mesh, true);
    // With a single island the comparisons below would say little about how islands are split and
    // numbered.
    EXPECT_GT(sel.island_polys.size(), 1u);
    EXPECT_EQ(r.finalIslands, uint32_t(whole.island_polys.size()));
    // Vector equality also compares numbering and order: the same islands listed in another order
    // fail. A new derived field in SelectionState needs its own line here.
    EXPECT_EQ(sel.poly_island, whole.poly_island);
    EXPECT_EQ(sel.island_polys, whole.island_polys);
    EXPECT_EQ(sel.island_selected, whole.island_selected);
    EXPECT_EQ(sel.islands_use_uvs, whole.islands_use_uvs);
    EXPECT_EQ(sel.islands_join_edges, whole.islands_join_edges);
    EXPECT_EQ(sel.poly_element, whole.poly_element);
    EXPECT_EQ(sel.element_polys, whole.element_polys);
    EXPECT_EQ(sel.element_selected, whole.element_selected);
    EXPECT_EQ(sel.island_border_edges, whole.island_border_edges);
    EXPECT_EQ(sel.uv_split_edges, whole.uv_split_edges);
    EXPECT_EQ(sel.seam_vertex_degree, whole.seam_vertex_degree);
    EXPECT_EQ(sel.seam_endpoint_vertices, whole.seam_endpoint_vertices);
    EXPECT_EQ(sel.seam_snap_vertices, whole.seam_snap_vertices);
    EXPECT_EQ(sel.seam_snap_edges, whole.seam_snap_edges);
    EXPECT_EQ(sel.poly_selected, whole.poly_selected);
    EXPECT_EQ(sel.selected_poly_count, whole.selected_poly_count);
    EXPECT_EQ(sel.path_graph_dirty, whole.path_graph_dirty);
}

namespace {

// Two unit cubes side by side: vertices 0-7 and polygons 0-5 are the first.
SharedMesh TwoCubes() {
    SharedMesh a = Cube(1.0f, 0.0f);
    std::vector<float> pos = *a.positions;
    // The second cube is the first moved by 3 along x. The coordinates are read from a, not from
    // pos, which is growing.
    for (int v = 0; v < 8; ++v) pos.insert(pos.end(), {(*a.positions)[3 * v] + 3.0f, (*a.positions)[3 * v + 1],
                                                      (*a.positions)[3 * v + 2]});
    PolyList polys;
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t p = 0; p < 6; ++p) {
            // The cube has only four-cornered polygons, so corner c of polygon p is loop 4 * p +
            // c. In the second pass 8 is added: vertex 1 becomes 9, and polygon 2 is appended as
            // polygon 8. The tests below rely on this numbering for their object ranges and for
            // telling the cubes apart.
            std::vector<int32_t> poly;
            for (int c = 0; c < 4; ++c) poly.push_back((*a.loop_verts)[4 * p + c] + 8 * pass);
            polys.push_back(poly);
        }
    return MakeMesh(pos, polys);
}

}  // namespace

TEST(ZidarOZU, SeamsOfExcludedObjectsSurviveAShortSeamArray) {
    // The second cube is locked or hidden, so the run leaves its seams
    // alone, also when the stored seam array falls short of the edge count.
    struct Case {
        const char* name;
        bool locked;
        size_t missing;  // entries cut off the end of the seam array
    };
    const Case cases[] = {{"locked", true, 0}, {"locked, short", true, 1}, {"hidden, short", false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh mesh = TwoCubes();
        mesh.objects.resize(2);
        mesh.objects[0].poly_first = 0;
        mesh.objects[0].poly_count = 6;
        mesh.objects[1].poly_first = 6;
        mesh.objects[1].poly_count = 6;
        if (c.locked) mesh.objects[1].locked = 1;
        else mesh.objects[1].visible = 0;
        const size_t kept = mesh.E - c.missing;
        // Both cubes start with all their stored edges seamed. The first must still come out with
        // its 12 cube edges, while the second must come out exactly as stored.
        mesh.seams.assign(kept, 1);
        SelectionState sel;
        const AutoSeamResult r = RunQuiet(mesh, sel, AutoSeamConfig{});
        ASSERT_EQ(mesh.seams.size(), size_t(mesh.E));
        uint32_t first = 0;
        // The cubes share no vertex, so the first endpoint alone tells which cube an edge belongs
        // to. Entries past the stored end must read 0: with 24 edges and 3 missing, kept is 21 and
        // edges 21 to 23 of the second cube count as unseamed.
        for (uint32_t e = 0; e < mesh.E; ++e) {
            if ((*mesh.edges)[2 * e] < 8) first += mesh.seams[e] != 0;
            else EXPECT_EQ(mesh.seams[e], e < kept ? 1 : 0) << "edge " << e;
        }
        EXPECT_EQ(first, 12u);
        // The reported count covers the whole mesh, including seams of the object that was left
        // out.
        EXPECT_EQ(r.seamEdges, CountSeams(mesh));
    }
}

TEST(ZidarOZU, SelectedOnlyKeepsOutsideSeamsAndSelection) {
    SharedMesh mesh = TwoCubes();
    mesh.seams.assign(mesh.E, 0);
    // Vertices 8 and 9 belong to the second cube, which stays unselected. EdgeOf gives a signed
    // index, so it is checked before being used as a subscript.
    const int32_t outsideSeam = EdgeOf(mesh, 8, 9);
    ASSERT_GE(outsideSeam, 0);
    mesh.seams[size_t(outsideSeam)] = 1;
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    for (uint32_t p = 0; p < 6; ++p) sel.SelectPoly(p, true);
    const std::vector<uint8_t> polySel = sel.poly_selected, edgeSel = sel.edge_selected, vertSel = sel.vert_selected;
    AutoSeamConfig cfg;
    cfg.selectedOnly = true;
    const AutoSeamResult r = RunQuiet(mesh, sel, cfg);
    EXPECT_EQ(sel.poly_selected, polySel);
    EXPECT_EQ(sel.edge_selected, edgeSel);
    EXPECT_EQ(sel.vert_selected, vertSel);
    uint32_t inside = 0, outside = 0;
    // The conditional picks which counter to increase, again by the first endpoint: below 8 is the
    // selected cube.
    for (uint32_t e = 0; e < mesh.E; ++e)
        if (mesh.seams[e]) ((*mesh.edges)[2 * e] < 8 ? inside : outside) += 1;
    EXPECT_EQ(inside, 12u);
    EXPECT_EQ(outside, 1u);
    EXPECT_EQ(mesh.seams[size_t(outsideSeam)], 1);
    // 12 seams cut inside the selection plus the 1 kept outside, so the result counts seams that
    // the run did not make.
    EXPECT_EQ(r.seamEdges, 13u);

    // Outside selected-only mode, seams the run does not cut disappear.
    SharedMesh grid = FlatGrid(4, 4);
    grid.seams.assign(grid.E, 0);
    const int32_t inner = EdgeOf(grid, GridVertex(4, 1, 1), GridVertex(4, 2, 1));
    // A flat grid is already one disk and needs no cut, so this inner seam can only be left over
    // from before and must be cleared.
    grid.seams[size_t(inner)] = 1;
    SelectionState gs;
    RunQuiet(grid, gs, AutoSeamConfig{});
    EXPECT_EQ(CountSeams(grid), 0u);
}

TEST(ZidarOZU, ProgressEndsWhereTheUnwrapContinues) {
    for (bool autoUnwrap : {true, false}) {
        SharedMesh mesh = Sphere(16, 8);
        SelectionState sel;
        AutoSeamConfig cfg;
        cfg.autoUnwrap = autoUnwrap;
        std::atomic<float> progress{0.0f};
        RunQuiet(mesh, sel, cfg, nullptr, &progress);
        // When an unwrap is to follow, seaming fills only the first half of the bar. Without one
        // it has to reach 1, or the bar would stop halfway.
        EXPECT_EQ(progress.load(), autoUnwrap ? 0.5f : 1.0f);
    }
}

TEST(ZidarOZU, SameSeamsForAnyThreadCountAndRepeatedRuns) {
    // The larger torus has enough polygons for the working mesh to be built
    // on a helper thread beside the components from two threads on; one
    // thread builds it after the label passes.
    struct Case {
        int nu, nv;
        AutoSeamMode mode;
    };
    for (const Case c : {Case{40, 20, AutoSeamMode::SmartAuto}, Case{40, 20, AutoSeamMode::Organic},
                         Case{160, 110, AutoSeamMode::SmartAuto}}) {
        std::vector<std::vector<uint8_t>> results;
        std::vector<AutoSeamResult> counts;
        // The single-threaded run comes first and is the reference for the others. Having 8 twice
        // also catches results that vary between runs at the same thread count.
        for (int threads : {1, 8, 8, 3}) {
            omp_set_num_threads(threads);
            // A fresh mesh and selection for each run, so that seams from an earlier run cannot
            // influence the next.
            SharedMesh mesh = plyra::test::MakeTorus(c.nu, c.nv);
            SelectionState sel;
            AutoSeamConfig cfg;
            cfg.mode = c.mode;
            counts.push_back(RunQuiet(mesh, sel, cfg));
            results.push_back(mesh.seams);
        }
        // The thread count set above outlasts this loop, so it is put back to the processor count
        // for the tests that run afterwards in the same process.
        omp_set_num_threads(omp_get_num_procs());
        // Without this, runs that all cut nothing would compare equal and pass.
        EXPECT_GT(counts[0].seamEdges, 0u) << c.nu;
        for (size_t i = 1; i < results.size(); ++i) {
            EXPECT_EQ(results[i], results[0]) << c.nu << " run " << i;
            EXPECT_EQ(counts[i].seamEdges, counts[0].seamEdges) << c.nu << " run " << i;
            EXPECT_EQ(counts[i].diskCuts, counts[0].diskCuts) << c.nu << " run " << i;
            EXPECT_EQ(counts[i].finalIslands, counts[0].finalIslands) << c.nu << " run " << i;
        }
    }
}
