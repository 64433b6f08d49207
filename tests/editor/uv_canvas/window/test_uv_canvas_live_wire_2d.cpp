// The live wire in the 2D view, driven frame by frame in a headless GUI:
// the seam snap's phases, clicks that add waypoints and select their paths,
// the preview, Backspace, Enter, Escape and the right button, and the edit
// mode's grab, release and long-press branch.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "tests/editor/view_rig.h"

using namespace plyra::test;

namespace {

// One island of 4 x 4 quads, UV (0.1 x, 0.1 y) at grid vertex y * 5 + x,
// with the bottom row's first two edges (vertices 0-1-2) as seams.
struct WireRig {
    ViewRig view{IslandGridOptions{1, 1, 4}, 1000, 800};
    vesk_uv::AppSettings settings;

    WireRig() {
        UVCanvas& c = view.Canvas();
        DocOf(c).links.settings = &settings;
        SharedMesh& m = view.rig.Mesh();
        m.seams[0] = m.seams[1] = 1;
        SelectionState& sel = view.rig.selection;
        sel.RebuildUVIslands(m, false);
        c.MarkSeamsChanged();
        sel.shape_tool = SelectionShape::Wire;
        sel.element_mode = SelectionElement::Vertex;
        Zoom(1000.0f);
    }
    UVCanvas& C() { return view.Canvas(); }
    SelectionState& Sel() { return view.rig.selection; }
    ShortestPathSolver& Solver() { return view.rig.selection.path_solver; }
    // The camera with UV (0, 0) at canvas point (200, 600).
    void Zoom(float zoom) {
        WinOf(C()).view.camera.SetPanZoom(ImVec2(200.0f, 600.0f - zoom), zoom);
        view.Frame(ViewInput{});
    }
    ImVec2 Vertex(int x, int y) { return view.At(0.1f * float(x), 0.1f * float(y)); }
    uint32_t Id(int x, int y) const { return uint32_t(y * 5 + x); }
    size_t SelectedEdges() const {
        size_t n = 0;
        for (uint32_t e = 0; e < view.rig.mesh->E; ++e) n += view.rig.selection.IsEdgeSelected(e);
        return n;
    }
};

}  // namespace

TEST(LiveWire2D, SeamSnapPhases) {
    WireRig r;
    UVCanvas& c = r.C();
    const ImVec2 o = r.view.Origin();
    unsigned v = 0;
    ImVec2 uv;
    bool end = false;

    // 22 px between vertices: 5 px from the seam vertex 1 and 17 px from the
    // seam end 2, the end wins (its phase reaches 18.75 px).
    r.Zoom(220.0f);
    const ImVec2 v1 = r.Vertex(1, 0);
    ASSERT_TRUE(c.FindBestSeamSnap2D(ImVec2(v1.x + 5.0f, v1.y), o, 15.0f, false, v, uv, end));
    EXPECT_EQ(v, r.Id(2, 0));
    EXPECT_TRUE(end);
    EXPECT_FLOAT_EQ(uv.x, 0.2f);
    // Island borders are snap points too (seam count 0, never an end).
    ASSERT_TRUE(c.FindBestSeamSnap2D(r.Vertex(4, 4), o, 15.0f, false, v, uv, end));
    EXPECT_EQ(v, r.Id(4, 4));
    EXPECT_FALSE(end);
    // Nothing within reach of the cursor (an inner vertex): the outputs are reset.
    EXPECT_FALSE(c.FindBestSeamSnap2D(r.Vertex(2, 3), o, 15.0f, false, v, uv, end));
    EXPECT_EQ(v, 0xFFFFFFFFu);

    // 100 px between vertices: 40 px along the seam edge 0-1 and 3 px off it.
    r.Zoom(1000.0f);
    const ImVec2 p(r.Vertex(0, 0).x + 40.0f, r.Vertex(0, 0).y + 3.0f);
    ASSERT_TRUE(c.FindBestSeamSnap2D(p, o, 13.0f, true, v, uv, end));
    EXPECT_NEAR(uv.x, 0.04f, 1e-4f) << "sliding gives the projected point";
    EXPECT_NEAR(uv.y, 0.0f, 1e-5f);
    EXPECT_FALSE(end);
    ASSERT_TRUE(c.FindBestSeamSnap2D(p, o, 13.0f, false, v, uv, end));
    EXPECT_EQ(v, r.Id(0, 0)) << "the nearer end of the edge";
    EXPECT_TRUE(end);
    // A vertex between two seam edges is a seam vertex, not an end.
    ASSERT_TRUE(c.FindBestSeamSnap2D(ImVec2(r.Vertex(1, 0).x + 2.0f, r.Vertex(1, 0).y), o, 15.0f, false, v, uv, end));
    EXPECT_EQ(v, r.Id(1, 0));
    EXPECT_FALSE(end);

    // Snapping off, or no settings: nothing snaps.
    r.settings.snap_to_seams = false;
    EXPECT_FALSE(c.FindBestSeamSnap2D(r.Vertex(0, 0), o, 15.0f, false, v, uv, end));
    r.settings.snap_to_seams = true;
    // Hidden polygons' corners are never targets.
    r.Sel().poly_hidden.assign(r.view.rig.mesh->P, 1);
    r.Sel().hidden_poly_count = r.view.rig.mesh->P;
    EXPECT_FALSE(c.FindBestSeamSnap2D(r.Vertex(0, 0), o, 15.0f, false, v, uv, end));
}

// The seam point the lists give, walked whole: the nearest seam end within
// 1.25 r, else the nearest seam vertex within r, else the nearest point of a
// seam edge within 0.85 r (the UV of the snap; false when nothing is near).
bool NearestByTheLists(const UVCanvas& c, const SharedMesh& m, const SelectionState& sel, ImVec2 cursor, ImVec2 o,
                       float r, ImVec2& out_uv, bool& out_end) {
    const auto screen = [&](uint32_t l) { return c.Camera().UVToScreen(m.uvs[2 * l], m.uvs[2 * l + 1], o); };
    const auto d2 = [](ImVec2 a, ImVec2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); };
    const std::pair<const std::vector<uint32_t>*, float> vertex_phases[2] = {{&sel.seam_endpoint_vertices, 1.25f * r},
                                                                             {&sel.seam_snap_vertices, r}};
    for (const auto& [list, reach] : vertex_phases) {
        float best = reach * reach;
        bool found = false;
        for (uint32_t v : *list)
            for (uint32_t l : sel.GetVertLoops(v))
                if (const float d = d2(screen(l), cursor); d < best) {
                    best = d, found = true;
                    out_uv = ImVec2(m.uvs[2 * l], m.uvs[2 * l + 1]);
                    out_end = list == &sel.seam_endpoint_vertices;
                }
        if (found) return true;
    }
    float best = 0.85f * r * 0.85f * r;
    bool found = false;
    for (uint32_t l = 0; l < m.L; ++l) {
        const uint32_t e = sel.loop_edge[l];
        if (!std::binary_search(sel.seam_snap_edges.begin(), sel.seam_snap_edges.end(), e)) continue;
        const uint32_t n = sel.loop_next[l];
        const ImVec2 a = screen(l), b = screen(n);
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float t = std::clamp(((cursor.x - a.x) * ex + (cursor.y - a.y) * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
        if (const float d = d2(ImVec2(a.x + t * ex, a.y + t * ey), cursor); d < best) {
            best = d, found = true;
            out_uv = ImVec2(m.uvs[2 * l] + t * (m.uvs[2 * n] - m.uvs[2 * l]),
                            m.uvs[2 * l + 1] + t * (m.uvs[2 * n + 1] - m.uvs[2 * l + 1]));
            out_end = false;
        }
    }
    return found;
}

TEST(LiveWire2D, LongSeamListsSnapToWhatAWalkOfThemGives) {
    // 1,600 islands of 2 x 2 quads (their outer sides borders, one side in
    // 13 a seam): lists longer than a walk a frame. The snap asks the pick
    // grid for the polygons near the cursor, and must land where walking the
    // lists whole would, at scattered pointer positions.
    ViewRig view{IslandGridOptions{40, 40, 2, 0.5f, 0.4f}, 1000, 800};
    vesk_uv::AppSettings settings;
    UVCanvas& c = view.Canvas();
    DocOf(c).links.settings = &settings;
    SharedMesh& m = view.rig.Mesh();
    for (uint32_t e = 0; e < m.E; e += 13) m.seams[e] = 1;
    SelectionState& sel = view.rig.selection;
    sel.RebuildUVIslands(m, false);
    c.MarkSeamsChanged();
    sel.element_mode = SelectionElement::Edge;
    // 0.5 UV between islands is 100 px, a quad's side 40 px.
    WinOf(c).view.camera.SetPanZoom(ImVec2(100.0f, 700.0f), 200.0f);
    view.Frame(ViewInput{});
    ASSERT_GT(sel.seam_snap_vertices.size(), 4096u);
    ASSERT_GT(sel.seam_snap_edges.size(), 4096u);
    ASSERT_FALSE(sel.seam_endpoint_vertices.empty());
    std::sort(sel.seam_snap_edges.begin(), sel.seam_snap_edges.end());
    const ImVec2 o = view.Origin();
    uint32_t s = 12345;
    const auto rnd = [&s] {
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1u << 24);
    };
    int hits[3] = {0, 0, 0};  // ends, other points, nothing
    for (int i = 0; i < 400; ++i) {
        const ImVec2 cursor(o.x + 100.0f + 800.0f * rnd(), o.y + 50.0f + 650.0f * rnd());
        SCOPED_TRACE(testing::Message() << "cursor " << cursor.x << ", " << cursor.y);
        unsigned v = 0;
        ImVec2 uv, want_uv;
        bool end = false, want_end = false;
        const bool want = NearestByTheLists(c, m, sel, cursor, o, 13.0f, want_uv, want_end);
        ASSERT_EQ(c.FindBestSeamSnap2D(cursor, o, 13.0f, true, v, uv, end), want);
        ++hits[!want ? 2 : want_end ? 0 : 1];
        if (!want) continue;
        EXPECT_NEAR(uv.x, want_uv.x, 1e-5f);
        EXPECT_NEAR(uv.y, want_uv.y, 1e-5f);
        EXPECT_EQ(end, want_end);
    }
    EXPECT_GT(hits[0], 10);
    EXPECT_GT(hits[1], 10);
    EXPECT_GT(hits[2], 10);
}

TEST(LiveWire2D, ClicksAddWaypointsAndKeysEndTheChain) {
    WireRig r;
    r.view.Click(r.Vertex(1, 2));
    ASSERT_EQ(r.Solver().waypoints.size(), 1u);
    EXPECT_EQ(r.Solver().waypoints[0], r.Id(1, 2));
    EXPECT_EQ(r.SelectedEdges(), 0u);
    r.view.Wait(20);  // no double click
    r.view.Click(r.Vertex(4, 2));
    ASSERT_EQ(r.Solver().waypoints.size(), 2u);
    EXPECT_EQ(r.SelectedEdges(), 3u) << "the three edges along row 2";
    EXPECT_EQ(r.C().UndoHistory().undo_timeline.size(), 0u) << "the chain records no undo step";

    // Hovering shows the segment a click would add.
    ViewInput hover;
    hover.pos = r.Vertex(4, 4);
    r.view.Frame(hover);
    EXPECT_EQ(WinOf(r.C()).pointer.live_wire_preview.size(), 2u);

    // Backspace with Ctrl does nothing; plain Backspace removes the last point.
    r.view.Key(vesk_uv::keys::Backspace, true);
    EXPECT_EQ(r.Solver().waypoints.size(), 2u);
    r.view.Key(vesk_uv::keys::Backspace);
    EXPECT_EQ(r.Solver().waypoints.size(), 1u);
    EXPECT_EQ(r.SelectedEdges(), 0u);

    // Enter, even with modifiers, ends the chain and keeps its edges selected.
    r.view.Wait(20);
    r.view.Click(r.Vertex(1, 4));
    ASSERT_EQ(r.SelectedEdges(), 2u);
    r.view.Key(vesk_uv::keys::Enter, false, true);
    EXPECT_TRUE(r.Solver().waypoints.empty());
    EXPECT_EQ(r.Solver().start_vertex, 0xFFFFFFFFu);
    EXPECT_EQ(r.SelectedEdges(), 2u);
    EXPECT_FALSE(r.C().UndoLastLiveWirePoint()) << "nothing left to undo";

    // A click far from any corner adds nothing.
    r.view.Wait(20);
    r.view.Click(ImVec2(900, 100));
    EXPECT_TRUE(r.Solver().waypoints.empty());
}

TEST(LiveWire2D, EscapeAndRightClickCancelAndDeselect) {
    WireRig r;
    r.view.Click(r.Vertex(0, 3));
    r.view.Wait(20);
    r.view.Click(r.Vertex(3, 3));
    ASSERT_EQ(r.SelectedEdges(), 3u);
    r.view.Key(vesk_uv::keys::Escape);
    EXPECT_TRUE(WinOf(r.C()).pointer.escape_handled);
    EXPECT_TRUE(r.Solver().waypoints.empty());
    EXPECT_EQ(r.SelectedEdges(), 0u);

    r.view.Wait(20);
    r.view.Click(r.Vertex(0, 3));
    r.view.Wait(20);
    r.view.Click(r.Vertex(2, 3));
    ASSERT_EQ(r.SelectedEdges(), 2u);
    ViewInput right;
    right.pos = r.Vertex(4, 4);
    r.view.Frame(right);
    right.right = true;
    r.view.Frame(right);
    right.right = false;
    r.view.Frame(right);
    EXPECT_TRUE(r.Solver().waypoints.empty());
    EXPECT_EQ(r.SelectedEdges(), 0u);
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the click that ended the chain opens no menu";
    // Without a chain a right click opens the menu as usual.
    right.right = true;
    r.view.Frame(right);
    right.right = false;
    r.view.Frame(right);
    EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

TEST(LiveWire2D, EditModeGrabsReleasesAndBranches) {
    WireRig r;
    r.view.Click(r.Vertex(0, 3));
    r.view.Wait(20);
    r.view.Click(r.Vertex(2, 3));
    r.view.Wait(20);
    r.Sel().live_wire_edit_waypoints = 1;
    r.view.Frame(ViewInput{});

    // A short press and release on waypoint 1 grabs it; it follows the cursor.
    r.view.Click(r.Vertex(2, 3));
    ASSERT_EQ(WinOf(r.C()).pointer.live_wire_grabbed, 1);
    ViewInput move;
    move.pos = r.Vertex(4, 3);
    r.view.Frame(move);
    r.view.Frame(move);
    EXPECT_EQ(r.Solver().waypoints[1], r.Id(4, 3));
    EXPECT_EQ(r.SelectedEdges(), 4u) << "the path is re-routed";
    // Escape only releases it; a second Escape cancels the chain.
    r.view.Key(vesk_uv::keys::Escape);
    EXPECT_EQ(WinOf(r.C()).pointer.live_wire_grabbed, -1);
    EXPECT_EQ(r.Solver().waypoints.size(), 2u);
    r.view.Key(vesk_uv::keys::Escape);
    EXPECT_TRUE(r.Solver().waypoints.empty());
    EXPECT_EQ(r.Sel().live_wire_edit_waypoints, 0);

    // Held for 0.35 s, a waypoint becomes the branch point and edit mode ends.
    r.view.Wait(20);
    r.view.Click(r.Vertex(0, 1));
    r.view.Wait(20);
    r.view.Click(r.Vertex(3, 1));
    r.view.Wait(20);
    r.Sel().live_wire_edit_waypoints = 1;
    r.view.Frame(ViewInput{});
    ViewInput hold;
    hold.pos = r.Vertex(0, 1);
    r.view.Frame(hold);
    hold.left = true;
    for (int i = 0; i < 24; ++i) r.view.Frame(hold);  // 0.4 s at 60 frames a second
    EXPECT_EQ(r.Sel().live_wire_edit_waypoints, 0);
    EXPECT_EQ(r.Solver().active_waypoint, 0u);
    EXPECT_EQ(WinOf(r.C()).pointer.live_wire_grabbed, -1);
    hold.left = false;
    r.view.Frame(hold);
    r.view.Wait(20);
    r.view.Click(r.Vertex(0, 4));
    EXPECT_EQ(r.Solver().waypoints.size(), 3u);
    EXPECT_EQ(r.SelectedEdges(), 6u) << "the branch adds the three edges up from the first point";
}

TEST(LiveWire2D, LeavingTheToolDropsThePreview) {
    WireRig r;
    r.view.Click(r.Vertex(0, 2));
    ViewInput hover;
    hover.pos = r.Vertex(3, 2);
    r.view.Frame(hover);
    ASSERT_FALSE(WinOf(r.C()).pointer.live_wire_preview.empty());
    r.Sel().shape_tool = SelectionShape::Box;
    r.view.Frame(hover);
    EXPECT_TRUE(WinOf(r.C()).pointer.live_wire_preview.empty());
    EXPECT_FALSE(r.C().UndoLastLiveWirePoint()) << "only with the Wire tool";
}

// The editor's Escape action in order: a running job is all it touches;
// otherwise the transform is undone and the seam path dropped in one call,
// and a second call finds nothing left.
TEST(LiveWire2D, TheEscapeActionEndsTheTransformThenThePath) {
    WireRig r;
    UVCanvas& c = r.C();
    r.Sel().element_mode = SelectionElement::Edge;
    r.Sel().EnsureShortestPathGraph(r.view.rig.Mesh());
    for (uint32_t e : r.Solver().AddWaypoint(r.Id(0, 2))) r.Sel().SelectEdge(e, true);
    for (uint32_t e : r.Solver().AddWaypoint(r.Id(3, 2))) r.Sel().SelectEdge(e, true);
    ASSERT_FALSE(r.Solver().confirmed_edges.empty());
    c.MarkSelectionChanged();
    const std::vector<float> before = r.view.rig.Mesh().uvs;
    const ImVec2 p = r.Vertex(4, 4);
    r.view.Frame(ViewInput{.pos = p});
    c.StartModalTransform(1);
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 1);
    r.view.Frame(ViewInput{.pos = ImVec2(p.x + 30, p.y)});

    JobsOf(c).job.job_running.store(true);
    EXPECT_TRUE(c.CancelActiveInteraction());
    EXPECT_TRUE(JobsOf(c).job.job_cancel.load()) << "the job is asked to stop";
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 1) << "nothing else is touched while a job runs";
    EXPECT_EQ(r.Solver().waypoints.size(), 2u);
    JobsOf(c).job.job_running.store(false);
    JobsOf(c).job.job_cancel.store(false);

    EXPECT_TRUE(c.CancelActiveInteraction());
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    EXPECT_EQ(r.view.rig.Mesh().uvs, before);
    EXPECT_TRUE(r.Solver().waypoints.empty()) << "the path went with the same Escape";
    EXPECT_EQ(r.SelectedEdges(), 0u);
    EXPECT_FALSE(c.CancelActiveInteraction()) << "nothing left: the shell may deselect";
}
