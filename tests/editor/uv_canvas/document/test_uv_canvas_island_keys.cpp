// Island locks, stack groups and bake offsets stay on their polygons through
// every path that rebuilds the islands: a background job's hand-back, Cut
// Cylinders, a planar reset, seam-loop completion with each lazy rebuild (a
// frame, the relax brush, a SLIM job, Live SLIM, hold-Space relax), cuts and
// welds from either view, undo and redo, a switch of UV set; and seam runs
// leave a locked island whole.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <imgui.h>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/support/mesh_builders.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"

using namespace plyra::test;

namespace {

constexpr int kAround = 8, kRows = 3;

struct TubeSeams {
    bool caps = false;          // seams around both caps
    bool ring_with_gap = false; // 6 of the 8 edges of the ring above row 0
    bool ring = false;          // all 8 edges of that ring: the tube in two
};

// A capped tube of 8 x 3 quads, every UV at zero, and after it a plane of
// 2 x 2 quads laid at u in [2, 3] with its middle corner pulled aside (so a
// relax would move it). The plane is always the last island.
std::shared_ptr<SharedMesh> TubeAndPlane(const TubeSeams& s) {
    std::vector<float> pos;
    for (int r = 0; r <= kRows; ++r)
        for (int i = 0; i < kAround; ++i) {
            const double a = 2.0 * M_PI * i / kAround;
            pos.insert(pos.end(), {float(std::cos(a)), float(std::sin(a)), float(2.0 * r / kRows)});
        }
    auto v = [](int r, int i) { return int32_t(r * kAround + (i % kAround)); };
    PolyList polys;
    for (int r = 0; r < kRows; ++r)
        for (int i = 0; i < kAround; ++i) polys.push_back({v(r, i), v(r, i + 1), v(r + 1, i + 1), v(r + 1, i)});
    std::vector<int32_t> bottom, top;
    for (int i = kAround - 1; i >= 0; --i) bottom.push_back(v(0, i));
    for (int i = 0; i < kAround; ++i) top.push_back(v(kRows, i));
    polys.push_back(bottom);
    polys.push_back(top);
    const int32_t base = int32_t(pos.size() / 3);
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x) pos.insert(pos.end(), {3.0f + float(x), float(y), 5.0f});
    auto pv = [base](int x, int y) { return base + y * 3 + x; };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) polys.push_back({pv(x, y), pv(x + 1, y), pv(x + 1, y + 1), pv(x, y + 1)});
    std::vector<float> uvs;
    for (const auto& p : polys)
        for (int32_t vert : p) {
            if (vert < base) {
                uvs.insert(uvs.end(), {0.0f, 0.0f});
                continue;
            }
            const int k = vert - base, x = k % 3, y = k / 3;
            const float pull = (x == 1 && y == 1) ? 0.2f : 0.0f;
            uvs.insert(uvs.end(), {2.0f + 0.5f * float(x) + pull, 0.5f * float(y) + pull});
        }
    auto mesh = std::make_shared<SharedMesh>(MakeMesh(pos, polys, uvs));
    mesh->mesh_id = 31;
    if (s.caps)
        for (int i = 0; i < kAround; ++i) {
            SetSeam(*mesh, v(0, i), v(0, i + 1));
            SetSeam(*mesh, v(kRows, i), v(kRows, i + 1));
        }
    if (s.ring_with_gap || s.ring)
        for (int i = 0; i < (s.ring ? kAround : 6); ++i) SetSeam(*mesh, v(1, i), v(1, i + 1));
    return mesh;
}

constexpr uint32_t kPlaneFirst = kAround * kRows + 2;  // first polygon of the plane
constexpr uint32_t kPlanePolys = 4;

// One frame of the editor window, as the shell draws it.
void RenderOneFrame(EditorRig& rig) {
    plyra_test::HeadlessGuiContext gui(1000, 800);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 800));
    bool open = true;
    rig.canvas->Render(rig.bridge, &open, "2D UV Viewport");
    ImGui::Render();
}

uint32_t IslandOf(const EditorRig& rig, uint32_t poly) { return rig.selection.poly_island[poly]; }

std::vector<float> PlaneUVs(const SharedMesh& m) {
    const uint32_t first = 4 * (kAround * kRows) + 2 * kAround;  // the plane's first corner
    return {m.uvs.begin() + 2 * first, m.uvs.begin() + 2 * (first + 4 * kPlanePolys)};
}

// Every polygon selected, in Face mode (the relax modes want a selection).
void SelectEverything(EditorRig& rig) {
    rig.selection.SetElementMode(SelectionElement::Face, false);
    for (uint32_t p = 0; p < rig.Mesh().P; ++p) rig.selection.SelectPoly(p, true);
}

// Locks the plane, puts the tube's first polygon and the plane in a stack
// group and bakes the plane (the group's copy) one tile to the right, all by
// today's island numbers.
void KeyThePlane(EditorRig& rig) {
    UVCanvas& c = *rig.canvas;
    rig.selection.element_mode = SelectionElement::Island;
    rig.selection.DeselectAll();
    rig.selection.SelectIslandById(IslandOf(rig, kPlaneFirst), true);
    c.ToggleLockSelectedIslandsTransformTD();
    ASSERT_TRUE(c.IsIslandTransformLocked(IslandOf(rig, kPlaneFirst)));
    rig.selection.SelectIslandById(IslandOf(rig, 0), true);
    c.CreateStackGroupFromSelection("pair", true, false);
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 1u);
    c.OffsetStackedDuplicates(1, 0);
    ASSERT_EQ(DocOf(c).islands.baked_offsets.count(IslandOf(rig, kPlaneFirst)), 1u) << c.StatusText();
    rig.selection.DeselectAll();
}

// The keyed state sits on the plane's island and on nothing else.
void ExpectKeysOnThePlane(EditorRig& rig) {
    UVCanvas& c = *rig.canvas;
    const uint32_t plane = IslandOf(rig, kPlaneFirst);
    for (uint32_t p = kPlaneFirst; p < kPlaneFirst + kPlanePolys; ++p) EXPECT_EQ(IslandOf(rig, p), plane);
    EXPECT_TRUE(c.IsIslandTransformLocked(plane)) << "plane is island " << plane;
    for (uint32_t i = 0; i < rig.selection.island_polys.size(); ++i)
        if (i != plane) {
            EXPECT_FALSE(c.IsIslandTransformLocked(i)) << "island " << i;
        }
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 1u);
    const std::vector<uint32_t>& ids = DocOf(c).islands.stack_groups[0].island_ids;
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], IslandOf(rig, 0));
    EXPECT_EQ(ids[1], plane);
    // (The caps, stacked on the tube at the origin, are baked too.)
    EXPECT_EQ(DocOf(c).islands.baked_offsets.count(plane), 1u);
}

}  // namespace

TEST(UVCanvasIslandKeys, ABackgroundJobsHandBackKeepsTheLockedPlaneAndItsKeys) {
    vesk_uv::AppSettings settings;
    settings.auto_seam.autoUnwrap = true;
    settings.auto_seam.autoPack = true;
    EditorRig rig(TubeAndPlane({}));
    DocOf(*rig.canvas).links.settings = &settings;
    KeyThePlane(rig);
    const std::vector<float> before = PlaneUVs(rig.Mesh());
    const size_t islandsBefore = rig.selection.island_polys.size();
    rig.canvas->AutoSeam();
    ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load());
    WaitJobDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    ASSERT_GT(rig.selection.island_polys.size(), islandsBefore) << rig.canvas->StatusText();
    EXPECT_EQ(PlaneUVs(rig.Mesh()), before);
    ExpectKeysOnThePlane(rig);
}

TEST(UVCanvasIslandKeys, CutCylindersKeepsTheLockedPlaneAndItsKeys) {
    EditorRig rig(TubeAndPlane({}));
    KeyThePlane(rig);
    const std::vector<float> before = PlaneUVs(rig.Mesh());
    rig.selection.element_mode = SelectionElement::Face;
    for (uint32_t p = 0; p < rig.Mesh().P; ++p) rig.selection.SelectPoly(p, true);
    rig.canvas->CutCylindersAction(true);
    ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load()) << rig.canvas->StatusText();
    // The seams are in before the job runs: the islands were rebuilt.
    ExpectKeysOnThePlane(rig);
    WaitJobDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    ASSERT_GE(rig.selection.island_polys.size(), 4u) << rig.canvas->StatusText();
    EXPECT_EQ(PlaneUVs(rig.Mesh()), before);
    ExpectKeysOnThePlane(rig);
}

TEST(UVCanvasIslandKeys, APlanarResetKeepsTheKeysOnThePlane) {
    EditorRig rig(TubeAndPlane({.caps = true}));
    ASSERT_EQ(rig.selection.island_polys.size(), 4u);
    KeyThePlane(rig);
    rig.canvas->ResetUV();
    ASSERT_EQ(rig.selection.island_polys.size(), 2u);
    ExpectKeysOnThePlane(rig);
}

TEST(UVCanvasIslandKeys, SeamLoopCompletionAndTheLazyRebuildsKeepTheKeys) {
    // Closing the ring splits the tube in two: the plane moves from island 1
    // to island 2. The islands are rebuilt later, by whichever comes first.
    struct Case {
        const char* name;
        std::function<void(EditorRig&)> rebuild;
        bool plane_untouched;
    };
    const Case cases[] = {
        {"a frame of the window", RenderOneFrame, true},
        {"a relax brush dab on the plane",
         [](EditorRig& r) { r.canvas->ApplyRelaxBrush(3.7f, 0.7f, 0.6f, 1.0f, false); }, true},
        {"a SLIM relax job",
         [](EditorRig& r) {
             r.canvas->OptimizeSLIM(5, false);
             ASSERT_TRUE(JobsOf(*r.canvas).job.job_running.load()) << r.canvas->StatusText();
             WaitJobDone(*r.canvas);
             r.canvas->PollAsyncCompute();
         },
         true},
        {"a Live SLIM step after its solver was marked stale",
         [](EditorRig& r) {
             SelectEverything(r);
             r.canvas->ToggleLiveSlim();
             ASSERT_TRUE(JobsOf(*r.canvas).relax.live_slim_active) << r.canvas->StatusText();
             // As after an edit: the next step prepares the solver again.
             r.canvas->MarkSlimDirty();
             for (int i = 0; i < 3; ++i) r.canvas->StepLiveSlimFrame();
             r.canvas->ToggleLiveSlim();
         },
         true},
        {"a hold-Space relax of everything",
         [](EditorRig& r) {
             SelectEverything(r);
             UVCanvas& c = *r.canvas;
             HoldSpace(c, 4);
             ASSERT_FALSE(c.SpacebarRelaxBusy());
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EditorRig rig(TubeAndPlane({.ring_with_gap = true}));
        ASSERT_EQ(rig.selection.island_polys.size(), 2u);
        KeyThePlane(rig);
        const std::vector<float> before = PlaneUVs(rig.Mesh());
        rig.canvas->CompleteSeamLoops();
        ASSERT_TRUE(DocOf(*rig.canvas).marks.uv_islands_dirty) << rig.canvas->StatusText();
        k.rebuild(rig);
        ASSERT_EQ(rig.selection.island_polys.size(), 3u) << rig.canvas->StatusText();
        ExpectKeysOnThePlane(rig);
        if (k.plane_untouched) {
            EXPECT_EQ(PlaneUVs(rig.Mesh()), before);
        }
    }
}

TEST(UVCanvasIslandKeys, TheRelaxBrushMovesThePlaneOnlyWhenItIsNotLocked) {
    // The fixture's own check: unlocked, the same dab does move the plane.
    EditorRig rig(TubeAndPlane({}));
    const std::vector<float> before = PlaneUVs(rig.Mesh());
    rig.canvas->ApplyRelaxBrush(2.7f, 0.7f, 0.6f, 1.0f, false);
    EXPECT_NE(PlaneUVs(rig.Mesh()), before);
}

namespace {

// The edges of the ring above row 0 that the mesh's seams leave open (none,
// or the two of ring_with_gap), selected in Edge mode.
void SelectRingEdges(EditorRig& rig, int from, int to) {
    SelectionState& s = rig.selection;
    s.DeselectAll();
    s.SetElementMode(SelectionElement::Edge, false);
    for (int i = from; i < to; ++i) {
        const uint32_t e = s.FindEdge(uint32_t(kAround + i), uint32_t(kAround + (i + 1) % kAround));
        ASSERT_NE(e, SelectionState::kNone);
        s.SelectEdge(e, true);
    }
}

}  // namespace

TEST(UVCanvasIslandKeys, CutsAndWeldsFromEitherViewUndoRedoAndAUVSetSwitchKeepTheKeys) {
    // Each command splits the tube in two along the ring above row 0 (the
    // plane moves from island 1 to island 2) or joins it again (2 to 1).
    struct Case {
        const char* name;
        TubeSeams seams;
        std::function<void(EditorRig&)> edit;
        size_t islands_after;
    };
    auto cut2d = [](EditorRig& r) {
        SelectRingEdges(r, 6, kAround);
        r.canvas->CutAction();
    };
    const Case cases[] = {
        {"a cut in the 2D view", {.ring_with_gap = true}, cut2d, 3},
        {"a cut from the 3D view",
         {.ring_with_gap = true},
         [](EditorRig& r) {
             // What the 3D view's C does: the shared selection cuts, then
             // the editor hears of the seam edit.
             SelectRingEdges(r, 6, kAround);
             r.canvas->PushUndo(false);
             r.selection.CutSelection(r.Mesh());
             r.selection.DeselectAll();
             r.canvas->OnExternalSeamOrUVEdit(false);
         },
         3},
        {"a weld in the 2D view",
         {.ring = true},
         [](EditorRig& r) {
             SelectRingEdges(r, 0, kAround);
             r.canvas->WeldAction(false);
         },
         2},
        {"the undo of a cut",
         {.ring_with_gap = true},
         [&](EditorRig& r) {
             cut2d(r);
             ASSERT_EQ(r.selection.island_polys.size(), 3u);
             ExpectKeysOnThePlane(r);  // taken again for three islands
             r.canvas->Undo();
         },
         2},
        {"its redo",
         {.ring_with_gap = true},
         [&](EditorRig& r) {
             cut2d(r);
             r.canvas->Undo();
             ASSERT_EQ(r.selection.island_polys.size(), 2u);
             ExpectKeysOnThePlane(r);
             r.canvas->Redo();
         },
         3},
        {"a switch to a UV set whose layout splits the tube",
         {},
         [](EditorRig& r) {
             // The new set, a copy made active, lays row 0 and the bottom
             // cap apart from the rest of the tube.
             SharedMesh& m = r.Mesh();
             r.canvas->AddNewEmptyUVChannel("Split");
             const std::vector<uint32_t>& off = r.selection.poly_loop_offsets;
             for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, uint32_t(kAround * kRows)})
                 for (uint32_t l = off[p]; l < off[p + 1]; ++l) m.uvs[2 * l] = m.uvs[2 * l + 1] = 0.5f;
             m.SaveActiveUVsToActiveSets(false);
             r.canvas->SwitchUVSetByName("UVMap");
             ASSERT_EQ(r.selection.island_polys.size(), 2u);
             ExpectKeysOnThePlane(r);
             r.canvas->SwitchUVSetByName("Split");
         },
         3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EditorRig rig(TubeAndPlane(k.seams));
        rig.Mesh().EnsureDefaultObjectInitialized();
        KeyThePlane(rig);
        k.edit(rig);
        ASSERT_EQ(rig.selection.island_polys.size(), k.islands_after) << rig.canvas->StatusText();
        ExpectKeysOnThePlane(rig);
    }
}

namespace {

// The seam flags of the tube's edges (both ends on the tube), in edge order.
std::vector<uint8_t> TubeSeamFlags(const SharedMesh& m) {
    const int32_t tubeVerts = kAround * (kRows + 1);
    std::vector<uint8_t> out;
    for (uint32_t e = 0; e < m.E; ++e) {
        const int32_t a = (*m.edges)[2 * e], b = (*m.edges)[2 * e + 1];
        if (a < tubeVerts && b < tubeVerts) out.push_back(e < m.seams.size() ? m.seams[e] : 0);
    }
    return out;
}

std::vector<uint32_t> PolysOfIsland(EditorRig& rig, uint32_t island) {
    std::vector<uint32_t> out;
    for (uint32_t p = 0; p < rig.Mesh().P; ++p)
        if (IslandOf(rig, p) == island) out.push_back(p);
    return out;
}

void RunToTheHandBack(EditorRig& rig) {
    ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load()) << rig.canvas->StatusText();
    WaitJobDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
}

}  // namespace

TEST(UVCanvasIslandKeys, SeamRunsNeitherCutNorJoinALockedIsland) {
    // The tube cannot lie flat as it is: unlocked, every one of these runs
    // cuts it.
    // Locked (the whole closed tube, or its body between the two cap seams)
    // it keeps its seams, its polygons, its lock and its layout.
    struct Run {
        const char* name;
        bool unwrap, pack, plain_unwrap;
    };
    const Run runs[] = {
        {"automatic seams", false, false, false},
        {"automatic seams, unwrap and pack", true, true, false},
        {"automatic seams and unwrap", true, false, false},
        {"unwrap", false, false, true},
    };
    for (const Run& run : runs)
        for (const bool caps : {false, true})
            for (const bool lock : {true, false}) {
                // The unwrap lays the body between two cap seams (a ring)
                // flat without a cut: only the closed tube shows it cutting.
                if (run.plain_unwrap && caps) continue;
                SCOPED_TRACE(std::string(run.name) + (caps ? ", cap seams" : ", closed tube") +
                             (lock ? ", locked" : ", unlocked"));
                vesk_uv::AppSettings settings;
                settings.auto_seam.autoUnwrap = run.unwrap;
                settings.auto_seam.autoPack = run.pack;
                EditorRig rig(TubeAndPlane({.caps = caps}));
                DocOf(*rig.canvas).links.settings = &settings;
                const uint32_t tube = IslandOf(rig, 0);
                const std::vector<uint32_t> tubePolys = PolysOfIsland(rig, tube);
                ASSERT_EQ(tubePolys.size(), caps ? size_t(kAround * kRows) : size_t(kAround * kRows + 2));
                if (lock) {
                    rig.selection.element_mode = SelectionElement::Island;
                    rig.selection.DeselectAll();
                    rig.selection.SelectIslandById(tube, true);
                    rig.canvas->ToggleLockSelectedIslandsTransformTD();
                    ASSERT_TRUE(rig.canvas->IsIslandTransformLocked(tube));
                    rig.selection.DeselectAll();
                }
                const std::vector<uint8_t> seamsBefore = TubeSeamFlags(rig.Mesh());
                const std::vector<float> uvsBefore = rig.Mesh().uvs;
                if (run.plain_unwrap)
                    rig.canvas->Unwrap();
                else
                    rig.canvas->AutoSeam();
                RunToTheHandBack(rig);
                if (!lock) {
                    EXPECT_NE(TubeSeamFlags(rig.Mesh()), seamsBefore) << rig.canvas->StatusText();
                    continue;
                }
                EXPECT_EQ(TubeSeamFlags(rig.Mesh()), seamsBefore) << rig.canvas->StatusText();
                const uint32_t now = IslandOf(rig, 0);
                EXPECT_EQ(PolysOfIsland(rig, now), tubePolys);
                EXPECT_TRUE(rig.canvas->IsIslandTransformLocked(now));
                for (uint32_t p : tubePolys)
                    for (uint32_t l = rig.selection.poly_loop_offsets[p]; l < rig.selection.poly_loop_offsets[p + 1];
                         ++l) {
                        EXPECT_EQ(rig.Mesh().uvs[2 * l], uvsBefore[2 * l]) << "corner " << l;
                        EXPECT_EQ(rig.Mesh().uvs[2 * l + 1], uvsBefore[2 * l + 1]) << "corner " << l;
                    }
            }
}
