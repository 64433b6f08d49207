/*
 * Checks the commands that turn a mesh selection into per-corner UV constraints by pinning,
 * aligning or flipping. The fixtures bundle a mesh, a SelectionState built from it and a
 * UVConstraintManager; a typical test edits seams or UVs, selects elements, runs a command and
 * inspects the constraint map, the UVs and the pin flags. Islands are found by BuildTopology, so
 * it runs again where a test splits the mesh. Constraints are keyed by corner and not by vertex,
 * so a vertex shared by four quads takes four entries.
 */
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {


// Quads with UVs at 0.1 per cell, so vertex (x, y) starts at (0.1x, 0.1y). The corners of a quad
// run (x, y), (x + 1, y), (x + 1, y + 1), (x, y + 1), which is the k that the tests pass to
// GridCorner. The selection describes the mesh as it was at the last BuildTopology call.
struct Grid {
    uint32_t w, h;
    SharedMesh mesh;
    SelectionState sel;
    UVConstraintManager mgr;
    Grid(uint32_t w_, uint32_t h_) : w(w_), h(h_) {
        mesh = plyra::test::MakeGrid(w, h, {.uvScale = 0.1f, .meshId = 1000, .defaultObject = true});
        sel.BuildTopology(mesh, false);
    }
    // The corners of vertex v lie in vert_loops between its own offset and the next one. An inner
    // vertex yields four, a vertex on a side two.
    std::vector<uint32_t> CornersOf(uint32_t v) const {
        std::vector<uint32_t> out;
        for (uint32_t i = sel.vert_loop_offsets[v]; i < sel.vert_loop_offsets[v + 1]; ++i)
            out.push_back(sel.vert_loops[i]);
        return out;
    }
    float U(uint32_t c) const { return mesh.uvs[2 * c]; }
    float V(uint32_t c) const { return mesh.uvs[2 * c + 1]; }
    // The ordered set makes the comparison with expected corners independent of the map's own
    // order.
    std::set<uint32_t> Constrained() const {
        std::set<uint32_t> s;
        for (const auto& [loop, k] : mgr.constraints) s.insert(loop);
        return s;
    }
};

TEST(PinCommands, NothingSelectedChangesNothing) {
    Grid g(2, 2);
    // The version marks changes to the constraints, so a command that finds nothing to do must
    // leave it as it was.
    const uint64_t v = g.mgr.version;
    g.mgr.PinSelectedHard(g.mesh, g.sel);
    EXPECT_TRUE(g.mgr.constraints.empty());
    EXPECT_EQ(g.mgr.version, v);
    for (uint8_t b : g.mesh.pins) EXPECT_EQ(b, 0);
}

TEST(PinCommands, VertexOnSeamPinsOnlyItsIsland) {
    Grid g(2, 1);
    // Split the middle edge: quad 1 moves right by 0.5 in UV space.
    g.mesh.seams[plyra::test::GridVEdge(2, 1, 1, 0)] = 1;
    // The shift goes with the seam so that the quads no longer share UVs along the middle edge.
    // The rebuild that follows is needed because the constructor saw a single island.
    for (uint32_t k = 0; k < 4; ++k) g.mesh.uvs[2 * plyra::test::GridCorner(2, 1, 0, k)] += 0.5f;
    g.sel.BuildTopology(g.mesh, false);
    ASSERT_EQ(g.sel.island_polys.size(), 2u);
    g.sel.SetElementMode(SelectionElement::Vertex, true);
    const uint32_t c = plyra::test::GridCorner(2, 0, 0, 1);  // quad 0 at vertex (1, 0)
    g.sel.SelectLoop(c, true);
    g.mgr.PinSelectedHard(g.mesh, g.sel);
    // Vertex (1, 0) also owns corner 0 of quad 1. That corner now lies in the other island and
    // must stay out of both the map and the pin flags.
    EXPECT_EQ(g.Constrained(), (std::set<uint32_t>{c}));
    // The flag array starts empty and gets one entry per corner once a hard pin is set.
    EXPECT_EQ(g.mesh.pins.size(), g.mesh.L);
    EXPECT_EQ(g.mesh.pins[c], 1);
    EXPECT_EQ(g.mesh.pins[plyra::test::GridCorner(2, 1, 0, 0)], 0);
    const UVVertexConstraint* k = g.mgr.GetLoopConstraint(c);
    EXPECT_EQ(k->type, UVConstraintType::HardPin);
    EXPECT_EQ(k->u, g.U(c));
    EXPECT_EQ(k->weight, 10000.0f);

    // Without the seam the welded corner of the neighbour follows.
    Grid welded(2, 1);
    welded.sel.SetElementMode(SelectionElement::Vertex, true);
    welded.sel.SelectLoop(c, true);
    welded.mgr.PinSelectedHard(welded.mesh, welded.sel);
    EXPECT_EQ(welded.Constrained(), (std::set<uint32_t>{c, plyra::test::GridCorner(2, 1, 0, 0)}));
}

TEST(PinCommands, EdgeModeCornersListedOnce) {
    Grid g(2, 1);
    g.sel.SetElementMode(SelectionElement::Edge, true);
    g.sel.SelectEdge(plyra::test::GridHEdge(2, 0, 0), true);     // bottom of quad 0
    g.sel.SelectEdge(plyra::test::GridVEdge(2, 1, 1, 0), true);  // the shared side
    const uint64_t v = g.mgr.version;
    // Both edges touch vertex (1, 0), so its corners are reached twice but must be set once.
    // Corners 0, 1 and 2 of quad 0 and corners 3 and 0 of quad 1 make five. The requested weight
    // of 9000 is above the soft pin limit and is stored as 5000.
    g.mgr.PinSelectedSoft(g.mesh, g.sel, 9000.0f);
    const std::set<uint32_t> expected = {plyra::test::GridCorner(2, 0, 0, 0), plyra::test::GridCorner(2, 0, 0, 1), plyra::test::GridCorner(2, 0, 0, 2),
                                         plyra::test::GridCorner(2, 1, 0, 3), plyra::test::GridCorner(2, 1, 0, 0)};
    EXPECT_EQ(g.Constrained(), expected);
    EXPECT_EQ(g.mgr.version, v + 5) << "one version per corner, no duplicates";
    for (const auto& [loop, k] : g.mgr.constraints) {
        EXPECT_EQ(k.type, UVConstraintType::SoftPin);
        EXPECT_EQ(k.weight, 5000.0f);
    }
    EXPECT_TRUE(g.mesh.pins.empty()) << "soft pins leave the pin flags alone";
}

TEST(PinCommands, ShortUVArrayDoesNothing) {
    Grid g(2, 1);
    g.sel.SetElementMode(SelectionElement::Face, true);
    g.sel.SelectPoly(0, true);
    // L is 8 here, so 15 floats remain and the last corner lacks its V. The UVs of the selected
    // quad 0 are still complete, yet nothing is pinned: the length is judged for the whole mesh
    // and not per corner.
    g.mesh.uvs.resize(2 * g.mesh.L - 1);
    g.mgr.PinSelectedHard(g.mesh, g.sel);
    EXPECT_TRUE(g.mgr.constraints.empty());
}

TEST(PinCommands, ClearKeepsPinsUnpinClearsThem) {
    Grid g(2, 1);
    g.sel.SetElementMode(SelectionElement::Face, true);
    g.sel.SelectPoly(0, true);
    g.mgr.PinSelectedHard(g.mesh, g.sel);
    ASSERT_EQ(g.mgr.constraints.size(), 6u);  // quad 0 plus the two welded corners
    // Clear takes no mesh, so it empties the map while the pin flags stay set.
    g.mgr.Clear();
    EXPECT_TRUE(g.mgr.constraints.empty());
    EXPECT_EQ(g.mesh.pins[0], 1);
    const uint64_t v = g.mgr.version;
    // The flags are reset although no constraint is left to erase, and as the map does not change,
    // neither does the version.
    g.mgr.UnpinSelected(g.mesh, g.sel);
    EXPECT_EQ(g.mgr.version, v) << "nothing erased";
    for (uint8_t b : g.mesh.pins) EXPECT_EQ(b, 0);
}

// Moves the UVs of every corner of vertex v by (du, dv).
void Nudge(Grid& g, uint32_t v, float du, float dv) {
    // The corners move together so that their UVs stay equal and the vertex does not come apart in
    // UV space.
    for (uint32_t c : g.CornersOf(v)) {
        g.mesh.uvs[2 * c] += du;
        g.mesh.uvs[2 * c + 1] += dv;
    }
}

TEST(ChainAlignment, HorizontalRow) {
    Grid g(4, 2);
    const float nudge[5] = {0.01f, -0.02f, 0.0f, 0.03f, 0.005f};
    for (uint32_t x = 0; x <= 4; ++x) Nudge(g, plyra::test::GridVertex(4, x, 1), 0.0f, nudge[x]);
    g.sel.BuildTopology(g.mesh, false);
    g.sel.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t x = 0; x < 4; ++x) g.sel.SelectEdge(plyra::test::GridHEdge(4, x, 1), true);

    // Expected target: length-weighted mean of the edge midpoints' V.
    double sum = 0, wsum = 0;
    // Longer edges count for more. The first edge runs from V 0.11 to V 0.08, so its midpoint is
    // 0.095 and its length sqrt(0.1 * 0.1 + 0.03 * 0.03), about 0.104. One corner per vertex is
    // enough, because Nudge moved them all alike.
    for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t a = g.CornersOf(plyra::test::GridVertex(4, x, 1))[0], b = g.CornersOf(plyra::test::GridVertex(4, x + 1, 1))[0];
        const float du = g.U(b) - g.U(a), dv = g.V(b) - g.V(a);
        const float w = std::sqrt(du * du + dv * dv);
        sum += 0.5 * (static_cast<double>(g.V(a)) + g.V(b)) * w;
        wsum += w;
    }
    const float target = static_cast<float>(sum / wsum);

    uint64_t corners = 0;
    // Axis 1 asks for horizontal alignment, while 0 leaves the choice to the chain's shape. The
    // return value counts chains; the number of corners comes back through the pointer, which may
    // be null.
    EXPECT_EQ(g.mgr.AlignSelectedChains(g.mesh, g.sel, 1, &corners), 1u);
    EXPECT_EQ(corners, 16u);  // 2 + 4 + 4 + 4 + 2 corners of the row
    for (uint32_t x = 0; x <= 4; ++x)
        for (uint32_t c : g.CornersOf(plyra::test::GridVertex(4, x, 1))) {
            EXPECT_FLOAT_EQ(g.V(c), target);
            const UVVertexConstraint* k = g.mgr.GetLoopConstraint(c);
            ASSERT_NE(k, nullptr);
            // A horizontal slide keeps its line in v. U remains free, so u is stored as 0.
            EXPECT_EQ(*k, (UVVertexConstraint{c, UVConstraintType::HorizontalSlide, 0.0f, target,
                                              10000.0f}));
        }
    EXPECT_EQ(g.mgr.constraints.size(), corners);
    EXPECT_EQ(g.sel.selected_edge_count, 4u) << "the caller's selection is not changed";
}

TEST(ChainAlignment, ChainAcrossASeamFallsApart) {
    Grid g(4, 2);
    g.mesh.seams[plyra::test::GridVEdge(4, 2, 2, 0)] = 1;
    g.mesh.seams[plyra::test::GridVEdge(4, 2, 2, 1)] = 1;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 2; x < 4; ++x)
            for (uint32_t k = 0; k < 4; ++k) g.mesh.uvs[2 * plyra::test::GridCorner(4, x, y, k) + 1] += 1.0f;
    g.sel.BuildTopology(g.mesh, false);
    ASSERT_EQ(g.sel.island_polys.size(), 2u);
    g.sel.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t x = 0; x < 4; ++x) g.sel.SelectEdge(plyra::test::GridHEdge(4, x, 1), true);
    EXPECT_EQ(g.mgr.AlignSelectedHorizontal(g.mesh, g.sel), 2u);
    // Each side keeps its own line.
    EXPECT_FLOAT_EQ(g.V(plyra::test::GridCorner(4, 0, 1, 0)), 0.1f);
    EXPECT_FLOAT_EQ(g.V(plyra::test::GridCorner(4, 3, 1, 0)), 1.1f);
}

TEST(PinCommands, DamagedPolygonSizesStayInsideTheMesh) {
    for (SelectionElement mode : {SelectionElement::Face, SelectionElement::Edge}) {
        Grid g(2, 1);
        // The selection is made while the mesh is still valid and is not rebuilt after the damage,
        // so the command meets sizes that disagree with the other tables. The mesh has 8 corners
        // and polygon 1 starts at corner 4; taking its size of 1000 at face value would lead to
        // corner 1003.
        g.sel.SetElementMode(mode, true);
        if (mode == SelectionElement::Face) {
            g.sel.SelectPoly(0, true);
            g.sel.SelectPoly(1, true);
        } else {
            for (uint32_t e = 0; e < g.mesh.E; ++e) g.sel.SelectEdge(e, true);
        }
        // The second polygon now claims far more corners than the mesh has.
        g.mesh.EditTopology()->poly_sizes[1] = 1000;
        g.mesh.SealTopology();
        g.mgr.PinSelectedHard(g.mesh, g.sel);
        EXPECT_EQ(g.mesh.pins.size(), g.mesh.L);
        for (const auto& [loop, k] : g.mgr.constraints) EXPECT_LT(loop, g.mesh.L);
        EXPECT_FALSE(g.mgr.constraints.empty());
    }
}

// One hexagon (0,0) (1,0) (2,dy) (2,1) (1,1) (0,1); edge i joins corner i and
// i + 1. Vertex 1 has a single corner, so the chain may grow through it.
struct Hexagon {
    SharedMesh mesh;
    SelectionState sel;
    UVConstraintManager mgr;
    explicit Hexagon(float dy, bool seam_on_second_edge) {
        // The tables are filled and the counts set to match them before SealTopology ends the
        // edit. The selection is built last, since it depends on the finished mesh, its UVs and
        // its seams.
        MeshTopology3D* t = mesh.EditTopology();
        t->positions = {0, 0, 0, 1, 0, 0, 2, dy, 0, 2, 1, 0, 1, 1, 0, 0, 1, 0};
        t->loop_verts = {0, 1, 2, 3, 4, 5};
        t->poly_sizes = {6};
        t->edges = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0};
        mesh.V = 6;
        mesh.L = 6;
        mesh.P = 1;
        mesh.E = 6;
        mesh.SealTopology();
        mesh.mesh_id = 1000;
        for (int i = 0; i < 6; ++i) {
            // UVs are a tenth of the positions, so angles in UV space equal those of the outline,
            // and dy alone sets the bend at vertex 1.
            mesh.uvs.push_back(0.1f * t->positions[3 * i]);
            mesh.uvs.push_back(0.1f * t->positions[3 * i + 1]);
        }
        mesh.seams.assign(6, 0);
        if (seam_on_second_edge) mesh.seams[1] = 1;
        mesh.EnsureDefaultObjectInitialized();
        sel.BuildTopology(mesh, false);
        sel.SetElementMode(SelectionElement::Edge, true);
        // From edge 0 a chain can go on through vertex 1 into edge 1. At vertex 0 the next edge
        // turns by a right angle.
        sel.SelectEdge(0, true);
    }
};

TEST(ChainAlignment, ChainExtension) {
    struct Case {
        float dy;
        bool seam;
        bool extends;
    };
    // The largest bend a chain follows lies between the two tried here, as atan(0.5) is 26.6
    // degrees and atan(0.7) is 35. A seam on edge 1 stops growth even when the line is straight.
    // Growth adds corner 2 and raises the count from 2 to 3; it ends there because the outline
    // turns sharply upwards at vertex 2.
    const Case cases[] = {{0.0f, false, true}, {0.5f, false, true},  // bend of 26.6 degrees
                          {0.7f, false, false},                       // 35 degrees
                          {0.0f, true, false}};
    for (const Case& c : cases) {
        Hexagon hex(c.dy, c.seam);
        uint64_t corners = 0;
        EXPECT_EQ(hex.mgr.AlignSelectedChains(hex.mesh, hex.sel, 1, &corners), 1u);
        EXPECT_EQ(corners, c.extends ? 3u : 2u) << c.dy << " " << c.seam;
        EXPECT_EQ(hex.mgr.GetLoopConstraint(2) != nullptr, c.extends);
        EXPECT_EQ(hex.sel.selected_edge_count, 1u) << "the caller's selection stays as it was";
    }
}

TEST(ChainAlignment, VerticalColumnAndAlreadyStraight) {
    Grid g(4, 2);
    g.sel.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t y = 0; y < 2; ++y) g.sel.SelectEdge(plyra::test::GridVEdge(4, 2, 2, y), true);
    // Kept for an exact comparison, so even the rounding from writing a mean back into the UVs
    // would show.
    const std::vector<float> before = g.mesh.uvs;
    EXPECT_EQ(g.mgr.AlignSelectedVertical(g.mesh, g.sel), 1u);
    EXPECT_EQ(g.mesh.uvs, before) << "a straight chain keeps its UVs";
    for (uint32_t y = 0; y <= 2; ++y)
        for (uint32_t c : g.CornersOf(plyra::test::GridVertex(4, 2, y))) {
            const UVVertexConstraint* k = g.mgr.GetLoopConstraint(c);
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->type, UVConstraintType::VerticalSlide);
            EXPECT_FLOAT_EQ(k->u, 0.2f);
            EXPECT_EQ(k->v, 0.0f);
        }
}

TEST(ChainAlignment, AutomaticPicksEachChainsAxis) {
    Grid g(6, 4);
    g.sel.SetElementMode(SelectionElement::Edge, true);
    g.sel.SelectEdge(plyra::test::GridHEdge(6, 0, 1), true);  // a horizontal pair of edges
    g.sel.SelectEdge(plyra::test::GridHEdge(6, 1, 1), true);
    g.sel.SelectEdge(plyra::test::GridVEdge(6, 4, 4, 2), true);  // a vertical pair, apart from it
    g.sel.SelectEdge(plyra::test::GridVEdge(6, 4, 4, 3), true);
    uint64_t corners = 0;
    // Axis 0 judges the chains one by one from their spread. The first spans 0.2 in U and nothing
    // in V, the second the reverse.
    EXPECT_EQ(g.mgr.AlignSelectedChains(g.mesh, g.sel, 0, &corners), 2u);
    EXPECT_EQ(g.mgr.GetLoopConstraint(g.CornersOf(plyra::test::GridVertex(6, 1, 1))[0])->type,
              UVConstraintType::HorizontalSlide);
    EXPECT_EQ(g.mgr.GetLoopConstraint(g.CornersOf(plyra::test::GridVertex(6, 4, 3))[0])->type,
              UVConstraintType::VerticalSlide);

    // A square's diagonal neighbourhood: one edge each way meeting at a
    // vertex forms one chain; equal spreads make it horizontal.
    Grid t(3, 3);
    t.sel.SetElementMode(SelectionElement::Edge, true);
    // The edges run from (1, 1) to (2, 1) and on to (2, 2), a spread of 0.1 in both U and V.
    t.sel.SelectEdge(plyra::test::GridHEdge(3, 1, 1), true);
    t.sel.SelectEdge(plyra::test::GridVEdge(3, 3, 2, 1), true);
    EXPECT_EQ(t.mgr.AlignSelectedChains(t.mesh, t.sel, 0, nullptr), 1u);
    for (const auto& [loop, k] : t.mgr.constraints)
        EXPECT_EQ(k.type, UVConstraintType::HorizontalSlide);
}

TEST(ChainAlignment, FallbackWithoutLinks) {
    Grid g(3, 3);
    g.sel.SetElementMode(SelectionElement::Vertex, true);
    // A vertex selection gives no edges to link. The four corners of this inner vertex share one
    // UV and are handled as a chain of their own, whose spread is zero both ways, so the tie again
    // goes to horizontal.
    g.sel.SelectVert(plyra::test::GridVertex(3, 1, 1), true);
    const std::vector<float> before = g.mesh.uvs;
    uint64_t corners = 0;
    EXPECT_EQ(g.mgr.AlignSelectedChains(g.mesh, g.sel, 0, &corners), 1u);
    EXPECT_EQ(corners, 4u);
    EXPECT_EQ(g.mesh.uvs, before) << "a single cluster keeps its position";
    for (uint32_t c : g.CornersOf(plyra::test::GridVertex(3, 1, 1)))
        EXPECT_EQ(g.mgr.GetLoopConstraint(c)->type, UVConstraintType::HorizontalSlide);

    Grid empty(2, 2);
    // A start value other than 0 shows that the count is written even when nothing is aligned.
    uint64_t n = 7;
    EXPECT_EQ(empty.mgr.AlignSelectedChains(empty.mesh, empty.sel, 1, &n), 0u);
    EXPECT_EQ(n, 0u);
    empty.mesh.uvs.clear();
    empty.sel.SelectEdge(0, true);
    EXPECT_EQ(empty.mgr.AlignSelectedChains(empty.mesh, empty.sel, 1, &n), 0u);
}

TEST(ChainAlignment, SelectedEdgesConstrainedOrSeams) {
    Grid g(3, 1);
    g.sel.SetElementMode(SelectionElement::Edge, true);
    g.mesh.seams[plyra::test::GridHEdge(3, 0, 0)] = 1;
    g.sel.SelectEdge(plyra::test::GridHEdge(3, 0, 0), true);
    // A seam passes by itself, without a constraint at either end.
    EXPECT_TRUE(AllSelectedEdgesConstrainedOrSeams(g.mesh, g.sel, g.mgr));
    g.sel.SelectEdge(plyra::test::GridHEdge(3, 1, 0), true);  // not a seam, not held
    EXPECT_FALSE(AllSelectedEdgesConstrainedOrSeams(g.mesh, g.sel, g.mgr));
    // One constrained end is not enough. The edge passes once both of its corners have a
    // constraint, and the types may differ: here a hard pin and a soft pin.
    g.mgr.SetHardPin(plyra::test::GridCorner(3, 1, 0, 0), 0, 0);
    EXPECT_FALSE(AllSelectedEdgesConstrainedOrSeams(g.mesh, g.sel, g.mgr));
    g.mgr.SetSoftPin(plyra::test::GridCorner(3, 1, 0, 1), 0, 0, 1);
    EXPECT_TRUE(AllSelectedEdgesConstrainedOrSeams(g.mesh, g.sel, g.mgr));
    // Outside edge mode the answer is false, although the constraints and the seam are still in
    // place.
    g.sel.SetElementMode(SelectionElement::Face, false);
    EXPECT_FALSE(AllSelectedEdgesConstrainedOrSeams(g.mesh, g.sel, g.mgr));
}

TEST(ConstraintFlip, FlipTwiceRestores) {
    Grid g(4, 2);
    g.sel.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t x = 0; x < 4; ++x) g.sel.SelectEdge(plyra::test::GridHEdge(4, x, 1), true);
    ASSERT_EQ(g.mgr.AlignSelectedHorizontal(g.mesh, g.sel), 1u);
    const std::vector<float> aligned = g.mesh.uvs;
    const auto map = g.mgr.constraints;
    // With an empty selection the flip covers all the slides on the mesh, which here form one
    // chain.
    g.sel.DeselectAll();

    const uint64_t v = g.mgr.version;
    // The flip turns the UVs along with the constraint type: a row at V 0.1 with U from 0 to 0.4
    // ends up upright on U = 0.2, its mean. Dropping the points onto that line without turning
    // them would lose their spacing, and the second flip could not bring it back.
    EXPECT_EQ(g.mgr.FlipConstraintsOrientation(g.mesh, g.sel), 1u);
    EXPECT_GT(g.mgr.version, v);
    const float mu = 0.2f;  // the row's mean U
    for (const auto& [loop, k] : g.mgr.constraints) {
        EXPECT_EQ(k.type, UVConstraintType::VerticalSlide);
        EXPECT_FLOAT_EQ(k.u, mu);
        EXPECT_EQ(k.weight, 10000.0f);
        EXPECT_FLOAT_EQ(g.U(loop), mu) << "the chain now lies on its vertical line";
    }
    EXPECT_EQ(g.mgr.FlipConstraintsOrientation(g.mesh, g.sel), 1u);
    EXPECT_EQ(g.mgr.constraints.size(), map.size());
    for (const auto& [loop, k] : g.mgr.constraints) {
        EXPECT_EQ(k.type, UVConstraintType::HorizontalSlide);
        EXPECT_NEAR(k.v, map.at(loop).v, 1e-6);
    }
    // Comparing corner by corner also rules out a second turn in the same sense, which would leave
    // the row end for end, with the point from U 0 at U 0.4. The tolerance allows for the rounding
    // of two turns.
    for (size_t i = 0; i < aligned.size(); ++i) EXPECT_NEAR(g.mesh.uvs[i], aligned[i], 1e-6) << i;
}

// Vertices (0, 1), (1, 1) and (2, 1) are neighbours on one row, but the change of slide type at
// the third breaks the link, so two chains are flipped and not one.
TEST(ConstraintFlip, ChainsOfDifferentTypeStaySeparate) {
    Grid g(4, 2);
    for (uint32_t c : g.CornersOf(plyra::test::GridVertex(4, 0, 1))) g.mgr.SetHorizontalSlide(c, 0.1f, 10.0f);
    for (uint32_t c : g.CornersOf(plyra::test::GridVertex(4, 1, 1))) g.mgr.SetHorizontalSlide(c, 0.1f, 10.0f);
    for (uint32_t c : g.CornersOf(plyra::test::GridVertex(4, 2, 1))) {
        g.mgr.SetVerticalSlide(c, 0.2f, 10.0f);
        // Written straight into the map to get past the setters. The flip brings weights into its
        // own range: the 10 of the other chain is raised to 10000, and this 2e6 is lowered to 1e6.
        g.mgr.constraints[c].weight = 2e6f;  // beyond the setters' range
    }
    EXPECT_EQ(g.mgr.FlipConstraintsOrientation(g.mesh, g.sel), 2u);
    for (uint32_t c : g.CornersOf(plyra::test::GridVertex(4, 0, 1))) {
        EXPECT_EQ(g.mgr.GetLoopConstraint(c)->type, UVConstraintType::VerticalSlide);
        EXPECT_EQ(g.mgr.GetLoopConstraint(c)->weight, 10000.0f);
    }
    for (uint32_t c : g.CornersOf(plyra::test::GridVertex(4, 2, 1))) {
        const UVVertexConstraint* k = g.mgr.GetLoopConstraint(c);
        EXPECT_EQ(k->type, UVConstraintType::HorizontalSlide);
        EXPECT_EQ(k->weight, 1e6f);
        // A single-cluster chain keeps its UV and holds its own coordinate.
        EXPECT_FLOAT_EQ(g.U(c), 0.2f);
        EXPECT_FLOAT_EQ(g.V(c), 0.1f);
        EXPECT_FLOAT_EQ(k->v, 0.1f);
    }
}

TEST(ConstraintFlip, SelectionPicksTheIslandsSlides) {
    // Two islands (a seam splits the grid); slides in both; a face selected in
    // the left island reaches no slide directly, so that island's slides flip.
    Grid g(4, 1);
    g.mesh.seams[plyra::test::GridVEdge(4, 1, 2, 0)] = 1;
    for (uint32_t x = 2; x < 4; ++x)
        for (uint32_t k = 0; k < 4; ++k) g.mesh.uvs[2 * plyra::test::GridCorner(4, x, 0, k)] += 1.0f;
    g.sel.BuildTopology(g.mesh, false);
    ASSERT_EQ(g.sel.island_polys.size(), 2u);
    const uint32_t left = plyra::test::GridCorner(4, 0, 0, 0), right = plyra::test::GridCorner(4, 3, 0, 1);
    g.mgr.SetHorizontalSlide(left, g.V(left), 100.0f);
    g.mgr.SetHorizontalSlide(right, g.V(right), 100.0f);
    g.sel.SetElementMode(SelectionElement::Face, true);
    g.sel.SelectPoly(1, true);  // left island, no slide on its corners
    // Quad 1 covers x = 1 to x = 2, while the left slide sits at vertex (0, 0), so no selected
    // corner has a slide and the flip widens to the island. The right island is not selected and
    // keeps its slide.
    EXPECT_EQ(g.mgr.FlipConstraintsOrientation(g.mesh, g.sel), 1u);
    EXPECT_EQ(g.mgr.GetLoopConstraint(left)->type, UVConstraintType::VerticalSlide);
    EXPECT_EQ(g.mgr.GetLoopConstraint(right)->type, UVConstraintType::HorizontalSlide);

    // Nothing selected: every slide flips.
    g.sel.DeselectAll();
    // The left slide has now been flipped twice and is horizontal again, the right one once. They
    // lie in different islands and count as two chains.
    EXPECT_EQ(g.mgr.FlipConstraintsOrientation(g.mesh, g.sel), 2u);
    EXPECT_EQ(g.mgr.GetLoopConstraint(left)->type, UVConstraintType::HorizontalSlide);
    EXPECT_EQ(g.mgr.GetLoopConstraint(right)->type, UVConstraintType::VerticalSlide);
}

}  // namespace
