// Every operation on randomly damaged tables stays in bounds (run under the
// address sanitizer build) and keeps the counts consistent.

#include <gtest/gtest.h>

#include <random>

#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {

// Runs the selection, path, hide, cut and weld calls of SelectionState on small grids whose tables
// contradict their counts. DamagedMesh makes one such mesh per iteration, and the test drives a
// single state over it through five element modes, so each mode starts from what the one before
// left in the mesh and the state. Indices are drawn slightly past the end on purpose. After each
// mode the cached selection counts are compared with CountSet over the masks, and the island lists
// are checked once at the end.
uint64_t CountSet(const std::vector<uint8_t>& m) {
    uint64_t n = 0;
    // Counts nonzero bytes instead of adding their values: {0, 7, 1} gives 2, not 8.
    for (uint8_t b : m) n += b != 0;
    return n;
}

// A small grid whose tables are damaged at random: sizes, corner vertices,
// edges, short arrays, UVs and seams.
SharedMesh DamagedMesh(std::mt19937& rng) {
    SharedMesh base = plyra::test::MakeGrid(4, 3, {.edgesFirstSeen = true});
    // A copy of the tables, so the damage leaves base alone and its counts can still be declared
    // for the damaged mesh below.
    MeshTopology3D t = *base.topology;
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    const int damage = pick(8);
    // The bound is drawn again on every pass, which gives one to four passes. The kinds follow
    // each other from the first one drawn, so they never repeat within a mesh: damage 6 can give
    // 6, 7, 0, 1.
    for (int k = 0; k < 1 + pick(4); ++k) {
        switch ((damage + k) % 8) {
            // Sizes from -3 to 5, so negative, empty and degenerate polygons all occur.
            case 0: t.poly_sizes[pick(int(t.poly_sizes.size()))] = pick(9) - 3; break;
            case 1: t.loop_verts[pick(int(t.loop_verts.size()))] = pick(40) - 10; break;
            case 2: t.edges[pick(int(t.edges.size()))] = pick(40) - 10; break;
            case 3: t.loop_verts.resize(pick(int(t.loop_verts.size()) + 1)); break;
            case 4: t.positions.resize(pick(int(t.positions.size()) + 1)); break;
            case 5: t.edges.resize(pick(int(t.edges.size()) + 1)); break;
            // Fits an int32_t alone, but two of them add up to 4,000,000,000, past its maximum of
            // 2,147,483,647; running corner offsets must cope with that.
            case 6: t.poly_sizes[pick(int(t.poly_sizes.size()))] = 2000000000; break;
            default: t.edges.insert(t.edges.end(), {t.edges[0], t.edges[1]}); break;
        }
    }
    SharedMesh m;
    // One less than, equal to or one more than the true edge count, whatever happened to the edge
    // table.
    const uint32_t E = uint32_t(base.E + pick(3)) - 1u;
    plyra::test::SetRawTopology(m, t, base.V, base.L, base.P, E);
    m.uvs = base.uvs;
    // The new size is always below the old one and can be odd, cutting a UV pair in half.
    if (pick(4) == 0) m.uvs.resize(pick(int(m.uvs.size())));
    // From 0 to E + 1 entries, so the seam table can be empty, short or one too long.
    m.seams.assign(pick(int(E) + 2), 0);
    for (auto& s : m.seams) s = pick(3) == 0;
    // The second object starts where the first ends but claims 100 polygons, far more than the
    // grid has, so object ranges have to be clamped too.
    if (pick(3) == 0) {
        MeshObjectSlice a, b;
        a.poly_first = 0;
        a.poly_count = 5;
        a.loop_first = 0;
        a.loop_count = 20;
        a.edge_first = 0;
        a.edge_count = 9;
        b.poly_first = 5;
        b.poly_count = 100;
        b.loop_first = 20;
        b.loop_count = 400;
        b.edge_first = 9;
        b.edge_count = 100;
        b.locked = 1;
        b.visible = pick(2);
        m.objects = {a, b};
        m.RefreshObjectCache();
    }
    return m;
}

}  // namespace

TEST(DamagedMeshes, EveryOperationStaysInBounds) {
    // The fixed seed makes failures repeatable. All iterations share one generator, so replaying a
    // single one means running those before it.
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 300; ++iter) {
        SCOPED_TRACE(iter);
        SharedMesh m = DamagedMesh(rng);
        SelectionState s;
        s.BuildTopology(m, (rng() & 1) != 0);
        const uint32_t P = m.P, E = m.E, V = m.V;
        for (SelectionElement mode : {SelectionElement::Vertex, SelectionElement::Edge,
                                      SelectionElement::Face, SelectionElement::Island,
                                      SelectionElement::Element}) {
            s.SetElementMode(mode, true);
            // P + 2 allows the indices P and P + 1, both past the end; the calls below that use +
            // 1 reach only the first invalid index.
            s.SelectPoly(rng() % (P + 2), true);
            s.SelectVert(rng() % (V + 2), true);
            s.SelectEdge(rng() % (E + 2), true);
            s.SelectLoop(rng() % (m.L + 2), true);
            s.SelectLoopEdge(rng() % (m.L + 2), true);
            s.SelectIsland(rng() % (P + 2), true);
            s.SelectElementByPoly(rng() % (P + 2), true, m);
            s.GrowSelection(m);
            s.ShrinkSelection(m);
            s.InvertSelection(m);
            (void)s.GetPolysByAngle(rng() % (P + 1), 40.0f, m, 5);
            (void)s.GetEdgeLoopIndices(rng() % (E + 1), m, true);
            s.SelectEdgeRing(rng() % (E + 1), m, true);
            s.SetElementMode(mode, true);
            s.SelectFaceLoop(rng() % (P + 1), int32_t(rng() % 5) - 1, m);
            s.SelectIslandBoundaryLoop(rng() % (E + 1), m);
            // Everything is selected and hidden first, so the isolate below starts from a mesh
            // with as little visible as possible.
            s.SelectAll(m);
            s.HideSelected(m);
            s.SelectPoly(rng() % (P + 1), true);
            s.IsolateSelected(m);
            s.ShowAllHidden();
            s.DeselectHiddenElements(m);
            s.SetElementMode(mode, true);
            // Gives the path, cut and weld calls below a mixed selection to work on, after hiding
            // and isolating have disturbed the earlier one.
            for (int k = 0; k < 4; ++k) {
                s.SelectPoly(rng() % (P + 1), true);
                s.SelectEdge(rng() % (E + 1), true);
                s.SelectVert(rng() % (V + 1), true);
            }
            std::vector<uint32_t> out;
            s.GrowEdgeShortestPath(rng() % (E + 1), m, true, &out);
            s.GrowEdgeShortestPath(rng() % (E + 1), m, true, &out);
            // Passes null once, as the output list is optional here.
            s.GrowFaceShortestPath(rng() % (P + 1), m, true, nullptr);
            s.GrowFaceShortestPath(rng() % (P + 1), m, true, &out);
            s.path_solver.AddWaypoint(rng() % (V + 1));
            s.path_solver.AddWaypoint(rng() % (V + 1));
            s.path_solver.FindClosedLoop(rng() % (V + 1), m, s, out);
            // One editing call per mode: 300 meshes by 5 modes make 1500 draws, about 167 for each
            // of the nine branches.
            switch (rng() % 9) {
                case 0: s.CutSelection(m); break;
                case 1: s.CutClosedLoop(m); break;
                case 2: s.WeldSelection(m, WeldMode::StitchAndMove, WeldPriority::TargetToSource); break;
                case 3: s.WeldOnSpot(m); break;
                case 4: s.WeldThreshold(m, 0.3f); break;
                case 5: s.WeldMagnet(m, &out); break;
                case 6: s.WeldIslands(m, &out); break;
                case 7: s.SplitUVSelection(m, 0.01f); break;
                default:
                    s.WeldSingleEdge(m, rng() % (E + 1), int32_t(rng() % 8) - 1);
                    s.TargetWeldEdge(m, rng() % (E + 1), true);
                    break;
            }
            // The counts are kept apart from the masks, so a call that writes a byte without
            // adjusting its count shows up here, in the mode where it happened.
            ASSERT_EQ(s.selected_poly_count, CountSet(s.poly_selected));
            ASSERT_EQ(s.selected_vert_count, CountSet(s.vert_selected));
            ASSERT_EQ(s.selected_edge_count, CountSet(s.edge_selected));
            ASSERT_EQ(s.selected_loop_count, CountSet(s.loop_selected));
            for (uint32_t p : s.GetSelectedPolyIndices()) ASSERT_LT(p, s.poly_selected.size());
        }
        for (const auto& isl : s.island_polys)
            for (uint32_t p : isl) ASSERT_LT(p, P);
    }
}
