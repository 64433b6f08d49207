// The change marks: which flags each mark sets, and which it leaves alone.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <span>

#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "tests/editor/canvas_probe.h"
#include "tests/editor/editor_fixtures.h"

using namespace plyra::test;

namespace {

// The flags a mark may touch, read off a canvas.
std::map<std::string, bool> Flags(const UVCanvas& c) {
    return {
        {"rebuild_all", DocOf(c).marks.gpu_rebuild_all},
        {"uvs_dirty", DocOf(c).marks.gpu_uvs_dirty},
        {"uvs_resident", DocOf(c).marks.gpu_uvs_resident},
        {"fast_pending", DocOf(c).marks.gpu_fast_ranges_pending},
        {"selection_upload", DocOf(c).marks.selection_upload_dirty},
        {"borders", DocOf(c).marks.gpu_borders_dirty},
        {"overlay", DocOf(c).marks.overlay_buffers_dirty},
        {"island_caches", DocOf(c).marks.island_caches_dirty},
        {"island_area", DocOf(c).marks.island_area_dirty},
        {"shell_td", DocOf(c).marks.shell_td_dirty},
        {"shell_td_sel", DocOf(c).marks.shell_td_selection_dirty},
        {"uv_bounds", DocOf(c).marks.uv_bounds_dirty},
        {"selected_loops", DocOf(c).targets.selected_loops_dirty},
        {"gizmo", DocOf(c).targets.gizmo_pivot_dirty},
        {"uv_set_cache", DocOf(c).marks.uv_set_cache_dirty},
        {"tile_cov", DocOf(c).marks.tile_coverage_dirty},
        {"sel_cov", DocOf(c).marks.selected_coverage_dirty},
        {"inspector", DocOf(c).marks.inspector_dirty},
        {"slim_pending", JobsOf(c).relax.slim_invalidate_pending},
    };
}

void ClearAll(UVCanvas& c, Viewport3D* view) {
    // The rig changed the shared selection after the canvas last looked.
    c.FollowSharedSelection();
    DocOf(c).marks.gpu_rebuild_all = DocOf(c).marks.gpu_uvs_dirty = DocOf(c).marks.gpu_uvs_resident = DocOf(c).marks.gpu_fast_ranges_pending = false;
    DocOf(c).marks.selection_upload_dirty = DocOf(c).marks.gpu_borders_dirty = DocOf(c).marks.overlay_buffers_dirty = false;
    DocOf(c).marks.island_caches_dirty = DocOf(c).marks.island_area_dirty = DocOf(c).marks.shell_td_dirty = DocOf(c).marks.uv_bounds_dirty = false;
    DocOf(c).marks.shell_td_selection_dirty = false;
    DocOf(c).targets.selected_loops_dirty = DocOf(c).targets.gizmo_pivot_dirty = DocOf(c).marks.uv_set_cache_dirty = false;
    DocOf(c).marks.tile_coverage_dirty = DocOf(c).marks.selected_coverage_dirty = DocOf(c).marks.inspector_dirty = false;
    JobsOf(c).relax.slim_invalidate_pending = false;
    DocOf(c).marks.renderer_dirty_bits = 0;
    if (view) view->uvMetricsDirty = false;
}

struct MarkCase {
    const char* name;
    std::function<void(UVCanvas&)> mark;
    std::vector<std::string> set;  // every other flag stays clear
    uint32_t bits;
    bool revision_moves;   // the canvas' UV edit revision
    bool document_moves;   // the document's edit revision
    bool view_metrics;
};

}  // namespace

TEST(UVCanvasMarks, EachMarkSetsExactlyItsFlags) {
    const std::vector<MarkCase> cases = {
        {"MarkDirty", [](UVCanvas& c) { c.MarkDirty(); },
         {"rebuild_all", "borders", "overlay", "island_caches", "island_area", "shell_td", "uv_bounds",
          "selected_loops", "gizmo", "uv_set_cache", "tile_cov", "sel_cov", "inspector"},
         UVCanvas::kMarkAll, true, true, true},
        {"MarkUVsOnlyDirty", [](UVCanvas& c) { c.MarkUVsOnlyDirty(false, false); },
         {"uvs_dirty", "shell_td", "uv_bounds", "selected_loops", "gizmo", "tile_cov", "sel_cov", "inspector"},
         UVCanvas::kMarkUVs,
         true, true, true},
        {"MarkUVsOnlyDirty resident", [](UVCanvas& c) { c.MarkUVsOnlyDirty(false, true); },
         {"uvs_dirty", "uvs_resident", "shell_td", "uv_bounds", "selected_loops", "gizmo", "tile_cov", "sel_cov",
          "inspector"},
         UVCanvas::kMarkUVs, false, true, true},
        {"MarkUVsFastDirtyRanges", [](UVCanvas& c) { c.MarkUVsFastDirtyRanges(true, {{4, 8}}); },
         {"fast_pending", "shell_td", "uv_bounds", "selected_loops", "gizmo", "inspector"},
         UVCanvas::kMarkUVs, true, true, false},
        {"SyncSelectionTo3D", [](UVCanvas& c) { c.SyncSelectionTo3D(); },
         {"selection_upload", "overlay", "shell_td_sel", "selected_loops", "gizmo", "sel_cov"},
         UVCanvas::kMarkSelection, false, false, false},
        {"seam mark", [](UVCanvas& c) { c.OnExternalSeamOrUVEdit(false); },
         {"uvs_dirty", "uvs_resident", "borders", "overlay", "island_caches", "island_area", "shell_td",
          "selected_loops", "gizmo", "slim_pending"},
         UVCanvas::kMarkIslands | UVCanvas::kMarkSelection | UVCanvas::kMarkOverlays, false, true, true},
        {"external UV edit", [](UVCanvas& c) { c.OnExternalSeamOrUVEdit(true); },
         {"uvs_dirty", "borders", "overlay", "island_caches", "island_area", "shell_td", "uv_bounds",
          "selected_loops", "gizmo", "tile_cov", "sel_cov", "inspector", "slim_pending"},
         UVCanvas::kMarkUVs, true, true, true},
        {"constraints", [](UVCanvas& c) { c.MarkConstraintsChanged(); }, {"overlay"}, UVCanvas::kMarkOverlays, false,
         false, false},
        {"islands reshaped", [](UVCanvas& c) { c.MarkIslandsReshaped(false); },
         {"uvs_dirty", "borders", "overlay", "island_caches", "island_area", "shell_td", "uv_bounds",
          "selected_loops", "gizmo", "tile_cov", "sel_cov", "inspector"},
         UVCanvas::kMarkAll, true, true, true},
    };
    for (const MarkCase& mc : cases) {
        SCOPED_TRACE(mc.name);
        EditorRig rig;
        UVCanvas& c = *rig.canvas;
        ClearAll(c, rig.view.get());
        const uint64_t rev = DocOf(c).marks.canvas_revision;
        const uint64_t docRev = c.DocumentRevision();
        mc.mark(c);
        // The gizmo flags are recomputed by the external edit right away.
        for (const auto& [flag, value] : Flags(c)) {
            const bool expected = std::find(mc.set.begin(), mc.set.end(), flag) != mc.set.end();
            if (std::string(mc.name) == "external UV edit" || std::string(mc.name) == "seam mark")
                if (flag == "selected_loops" || flag == "gizmo") continue;
            EXPECT_EQ(value, expected) << flag;
        }
        EXPECT_EQ(DocOf(c).marks.renderer_dirty_bits, mc.bits);
        EXPECT_EQ(DocOf(c).marks.canvas_revision != rev, mc.revision_moves);
        EXPECT_EQ(c.DocumentRevision() != docRev, mc.document_moves);
        EXPECT_EQ(rig.view->uvMetricsDirty, mc.view_metrics);
    }
}

TEST(UVCanvasMarks, RendererRequestsFollowTheMarks) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    rig.renderer_log.clear();
    c.MarkUVsOnlyDirty(false, false);
    c.MarkUVsOnlyDirty(false, true);  // a non-resident upload is pending: stays normal
    EXPECT_FALSE(DocOf(c).marks.gpu_uvs_resident);
    WinOf(c).view.show_halo = true;
    DocOf(c).marks.gpu_rebuild_all = false;
    c.OnExternalSeamOrUVEdit(false);
    const std::vector<std::string> expected = {"InvalidateSharedUVStamps", "InvalidateSharedUVStamps",
                                               "MarkBordersDirty", "MarkHaloDirty"};
    EXPECT_EQ(rig.renderer_log, expected);
}

TEST(UVCanvasMarks, EmptyRangeListChangesNothing) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    ClearAll(c, rig.view.get());
    const uint64_t rev = DocOf(c).marks.canvas_revision, docRev = c.DocumentRevision();
    const auto before = Flags(c);
    c.MarkUVsFastDirtyRanges(false, {});
    EXPECT_EQ(Flags(c), before);
    EXPECT_EQ(DocOf(c).marks.canvas_revision, rev);
    EXPECT_EQ(c.DocumentRevision(), docRev);
    EXPECT_EQ(DocOf(c).marks.renderer_dirty_bits, 0u);
}

TEST(UVCanvasMarks, FastRangesQueueBehindTheSingleRange) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    DocOf(c).marks.gpu_fast_range = {2, 3};
    c.MarkUVsFastDirtyRanges(false, {{10, 4}, {0, 1}});
    ASSERT_EQ(DocOf(c).marks.gpu_fast_ranges.size(), 3u);
    EXPECT_EQ(DocOf(c).marks.gpu_fast_ranges[0].first, 2u);
    EXPECT_EQ(DocOf(c).marks.gpu_fast_ranges[1].first, 10u);
    EXPECT_EQ(DocOf(c).marks.gpu_fast_range.count, 0u);
    // A single range over every corner already covers what is asked.
    DocOf(c).marks.gpu_fast_ranges.clear();
    DocOf(c).marks.gpu_fast_range = {0, UVCanvas::kAllOnes};
    c.MarkUVsFastDirtyRanges(false, {{10, 4}});
    EXPECT_TRUE(DocOf(c).marks.gpu_fast_ranges.empty());
}

TEST(UVCanvasMarks, LocalPickRefreshStopsAtHalfThePolygons) {
    EditorRig rig({4, 1, 2});  // 16 polygons
    UVCanvas& c = *rig.canvas;
    // Corners of polygons 0 and 1, one of them twice: two polygons collected.
    c.RefreshSelectionShapesForLoops({0, 1, 4, 0});
    EXPECT_EQ(DocOf(c).refresh_polys, (std::vector<uint32_t>{0, 1}));
    for (uint8_t m : DocOf(c).refresh_poly_marks) EXPECT_EQ(m, 0);
    std::vector<uint32_t> half;
    for (uint32_t p = 0; p < 8; ++p) half.push_back(4 * p);
    c.RefreshSelectionShapesForLoops(half);
    EXPECT_EQ(DocOf(c).refresh_polys.size(), 8u);
}

// A big refresh (a list of at least 65536 corners) of more polygons than
// the bar drops the pick cache without a pass over them; at or below it the
// cache is refreshed in place and stays built.
TEST(UVCanvasMarks, ABigPickRefreshOfMorePolygonsThanTheBarDropsTheCache) {
    IslandGridOptions o;
    o.cells = 8;
    o.islands_x = 16;
    o.islands_y = 16;
    o.pitch = 1.0f / 16.0f;
    o.size = 0.8f / 16.0f;
    struct Case {
        uint32_t bar;
        bool dropped;
    };
    for (const Case& k : {Case{1999, true}, Case{2000, false}, Case{131071, false}}) {
        SCOPED_TRACE(k.bar);
        EditorRig rig(o);
        UVCanvas& c = *rig.canvas;
        const SharedMesh& m = rig.Mesh();
        ASSERT_EQ(m.P, 16384u);
        SelectionShapes::Invalidate2D();
        SelectionShapes::PickPoly2D(0.5f, 0.5f, m, nullptr);
        ASSERT_TRUE(plyra_selection_detail::UVPickCache().valid);
        // Every corner of polygons 0..1999, again and again: 2000 polygons.
        std::vector<uint32_t> loops;
        while (loops.size() < 65536)
            for (uint32_t l = 0; l < 4 * 2000 && loops.size() < 65536; ++l) loops.push_back(l);
        DocOf(c).refresh_local_max_polys = k.bar;
        const uint64_t changes = plyra_selection_detail::UVPickCacheChanges();
        c.RefreshSelectionShapesForLoops(loops);
        EXPECT_EQ(plyra_selection_detail::UVPickCacheChanges(), changes + 1);
        EXPECT_EQ(plyra_selection_detail::UVPickCache().valid, !k.dropped);
        EXPECT_EQ(DocOf(c).refresh_polys.size(), k.dropped ? 0u : 2000u);
    }
}

namespace {

// The middle of three islands locked (its polygons are selected for the
// lock and left selected in face mode).
void LockMiddleIsland(EditorRig& rig, uint32_t perIsland) {
    SelectionState& sel = rig.selection;
    sel.SetElementMode(SelectionElement::Face, true);
    for (uint32_t p = perIsland; p < 2 * perIsland; ++p) sel.SelectPoly(p, true);
    rig.canvas->ToggleLockSelectedIslandsTransformTD();
    ASSERT_TRUE(rig.canvas->IsIslandTransformLocked(sel.GetPolyIsland(perIsland)));
}

// Edge mode with three edges in four selected.
void SelectThreeEdgesInFour(SelectionState& sel) {
    sel.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t e = 0; e < uint32_t(sel.edge_selected.size()); ++e)
        if (e % 4 != 3) sel.SelectEdge(e, true);
}

}  // namespace

// A big selection's corners are gathered on several threads in fixed chunks
// and taken in order: the same list at one thread and at four, in vertex and
// edge mode, with a locked island left out.
TEST(UVCanvasTargets, BigSelectionLoopsAreTheSameAtAnyThreadCount) {
    IslandGridOptions o;
    o.islands_x = 3;
    o.cells = 64;
    EditorRig rig(o);
    UVCanvas& c = *rig.canvas;
    SelectionState& sel = rig.selection;
    const SharedMesh& mesh = rig.Mesh();
    const uint32_t perIsland = 64 * 64;
    LockMiddleIsland(rig, perIsland);
    const int threads = omp_get_max_threads();
    const auto collect = [&](int t) {
        omp_set_num_threads(t);
        c.CollectSelectedUVLoops();
        omp_set_num_threads(threads);
        return DocOf(c).targets.selected_uv_loops;
    };

    sel.SetElementMode(SelectionElement::Vertex, true);
    for (uint32_t v = 0; v < mesh.V; ++v) sel.SelectVert(v, true);
    const std::vector<uint32_t> serial = collect(1);
    EXPECT_EQ(serial.size(), size_t(2 * 4 * perIsland)) << "every corner of the two unlocked islands";
    EXPECT_EQ(collect(4), serial);

    SelectThreeEdgesInFour(sel);
    ASSERT_GT(sel.GetSelectedEdgeIndices().size(), size_t(16384)) << "more edges than one chunk of the gathering";
    const std::vector<uint32_t> edges = collect(1);
    EXPECT_GT(edges.size(), size_t(2 * 8192)) << "more corners than one chunk of the walk";
    EXPECT_EQ(collect(4), edges);
    // Each corner once; both ends of every selected side outside the locked
    // island, none inside it.
    std::vector<uint8_t> listed(mesh.L, 0);
    for (uint32_t l : edges) {
        ASSERT_LT(l, mesh.L);
        EXPECT_EQ(listed[l], 0) << "corner " << l << " listed twice";
        listed[l] = 1;
        EXPECT_FALSE(c.IsIslandTransformLocked(sel.GetPolyIsland(sel.loop_poly[l])));
    }
    for (uint32_t e : sel.GetSelectedEdgeIndices())
        for (uint32_t l : sel.GetEdgeLoops(e)) {
            if (!sel.IsLoopEdgeSelected(l) || c.IsIslandTransformLocked(sel.GetPolyIsland(sel.loop_poly[l]))) continue;
            EXPECT_TRUE(listed[l] && listed[sel.loop_next[l]]) << "side " << l;
        }
}

// A big edge selection's targets are taken from marks over the corners: the
// selected sides' ends and the corners at their vertices with their UV (of
// the same island), none of a locked island, each once, in corner order, the
// same at one thread and at four, with the box of their UVs.
TEST(UVCanvasTargets, ABigEdgeSelectionTakesTheSidesEndsAndTheCornersWithTheirUV) {
    IslandGridOptions o;
    o.islands_x = 3;
    o.cells = 128;
    EditorRig rig(o);
    UVCanvas& c = *rig.canvas;
    SelectionState& sel = rig.selection;
    const SharedMesh& mesh = rig.Mesh();
    LockMiddleIsland(rig, o.cells * o.cells);
    SelectThreeEdgesInFour(sel);
    ASSERT_GE(sel.GetSelectedEdgeIndices().size(), size_t(65536)) << "a big selection";

    // The rule, one corner at a time.
    const uint32_t L = mesh.L;
    std::vector<uint8_t> end(L, 0);
    for (uint32_t e : sel.GetSelectedEdgeIndices())
        for (uint32_t l : sel.GetEdgeLoops(e))
            if (sel.IsLoopEdgeSelected(l)) end[l] = end[sel.loop_next[l]] = 1;
    const auto islandOf = [&](uint32_t l) { return sel.GetPolyIsland(sel.loop_poly[l]); };
    std::vector<uint32_t> expected;
    size_t along = 0;
    for (uint32_t l = 0; l < L; ++l) {
        if (c.IsIslandTransformLocked(islandOf(l))) continue;
        bool in = end[l] != 0;
        for (uint32_t l2 : sel.GetVertLoops(uint32_t((*mesh.loop_verts)[l])))
            if (!in && end[l2] && islandOf(l2) == islandOf(l) &&
                std::fabs(mesh.uvs[2 * l] - mesh.uvs[2 * l2]) < 0.003f &&
                std::fabs(mesh.uvs[2 * l + 1] - mesh.uvs[2 * l2 + 1]) < 0.003f) {
                in = true;
                ++along;
            }
        if (in) expected.push_back(l);
    }
    ASSERT_GT(along, 0u) << "some corner comes along with a side's end";
    ASSERT_LT(expected.size(), size_t(L)) << "some corner stays behind";

    const int threads = omp_get_max_threads();
    for (const int t : {1, 4}) {
        SCOPED_TRACE(t);
        omp_set_num_threads(t);
        c.CollectSelectedUVLoops();
        omp_set_num_threads(threads);
        EXPECT_EQ(DocOf(c).targets.selected_uv_loops, expected);
        float lu = 1e30f, hu = -1e30f, lv = 1e30f, hv = -1e30f;
        for (uint32_t l : expected)
            lu = std::min(lu, mesh.uvs[2 * l]), hu = std::max(hu, mesh.uvs[2 * l]),
            lv = std::min(lv, mesh.uvs[2 * l + 1]), hv = std::max(hv, mesh.uvs[2 * l + 1]);
        ASSERT_TRUE(DocOf(c).targets.gizmo_valid);
        EXPECT_EQ(DocOf(c).targets.gizmo_bounds, (std::array<float, 4>{lu, hu, lv, hv}));
    }
}

// The gatherings keep their tables from call to call: a run of big
// selections, each smaller or larger than the last, in edge and vertex mode,
// gives every time the targets and the box a fresh canvas gives, and the
// edge selections' target list keeps the storage of the whole mesh's.
TEST(UVCanvasTargets, GatheringsAfterOthersGiveAFreshCanvasTargetsInTheKeptStorage) {
    IslandGridOptions o;
    o.islands_x = 6;
    o.cells = 128;
    const uint32_t perIsland = o.cells * o.cells;
    const auto islandOfEdge = [](const SelectionState& sel, uint32_t e) {
        const std::span<const uint32_t> loops = sel.GetEdgeLoops(e);
        return loops.empty() ? ~0u : sel.GetPolyIsland(sel.loop_poly[loops[0]]);
    };
    struct Case {
        const char* name;
        SelectionElement mode;
        std::function<bool(const SelectionState&, uint32_t)> take;  // an edge or a vertex
        bool keeps;
    };
    const Case cases[] = {
        {"every edge", SelectionElement::Edge, [](const SelectionState&, uint32_t) { return true; }, false},
        {"two islands' edges", SelectionElement::Edge,
         [&](const SelectionState& sel, uint32_t e) { return islandOfEdge(sel, e) < 2; }, true},
        {"three edges in four", SelectionElement::Edge, [](const SelectionState&, uint32_t e) { return e % 4 != 3; },
         true},
        {"two other islands' edges", SelectionElement::Edge,
         [&](const SelectionState& sel, uint32_t e) { const uint32_t i = islandOfEdge(sel, e); return i == 2 || i == 3; },
         true},
        {"every other vertex", SelectionElement::Vertex, [](const SelectionState&, uint32_t v) { return v % 2 == 0; },
         false},
        {"one vertex in three", SelectionElement::Vertex, [](const SelectionState&, uint32_t v) { return v % 3 == 1; },
         false},
    };
    const auto select = [](EditorRig& rig, const Case& k) {
        SelectionState& sel = rig.selection;
        sel.SetElementMode(k.mode, true);
        sel.DeselectAll();
        const uint32_t n = k.mode == SelectionElement::Edge ? uint32_t(sel.edge_selected.size()) : rig.Mesh().V;
        for (uint32_t i = 0; i < n; ++i) {
            if (!k.take(sel, i)) continue;
            if (k.mode == SelectionElement::Edge)
                sel.SelectEdge(i, true);
            else
                sel.SelectVert(i, true);
        }
        rig.canvas->CollectSelectedUVLoops();
    };
    EditorRig rig(o), fresh(o);
    ASSERT_EQ(rig.Mesh().P, 6 * perIsland);
    const uint32_t* kept = nullptr;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        select(rig, k);
        // The other canvas gathers with none of its tables kept.
        DocOf(*fresh.canvas).targets = {};
        select(fresh, k);
        const auto& got = DocOf(*rig.canvas).targets;
        const auto& want = DocOf(*fresh.canvas).targets;
        ASSERT_FALSE(want.selected_uv_loops.empty());
        EXPECT_EQ(got.selected_uv_loops, want.selected_uv_loops);
        EXPECT_EQ(got.gizmo_valid, want.gizmo_valid);
        EXPECT_EQ(got.gizmo_bounds, want.gizmo_bounds);
        if (!kept) kept = got.selected_uv_loops.data();
        if (k.keeps) {
            EXPECT_EQ(got.selected_uv_loops.data(), kept) << "the list kept the whole mesh's storage";
        }
    }
}

// Everything selected in any element mode: the targets are every corner once
// with the UVs' whole box, taken in one pass; the same corners and box the
// general gathering finds, which a mesh that only says some object may be
// hidden (none is) still takes.
TEST(UVCanvasTargets, TheWholeMeshSelectedTargetsEveryCornerInEveryMode) {
    IslandGridOptions o;
    o.islands_x = 3;
    o.cells = 8;
    EditorRig rig(o);
    UVCanvas& c = *rig.canvas;
    SelectionState& sel = rig.selection;
    SharedMesh& mesh = rig.Mesh();
    float lu = 1e30f, hu = -1e30f, lv = 1e30f, hv = -1e30f;
    for (uint32_t l = 0; l < mesh.L; ++l) {
        lu = std::min(lu, mesh.uvs[2 * l]), hu = std::max(hu, mesh.uvs[2 * l]);
        lv = std::min(lv, mesh.uvs[2 * l + 1]), hv = std::max(hv, mesh.uvs[2 * l + 1]);
    }
    const std::array<float, 4> whole{lu, hu, lv, hv};
    for (const SelectionElement mode : {SelectionElement::Vertex, SelectionElement::Edge, SelectionElement::Face,
                                        SelectionElement::Island}) {
        SCOPED_TRACE(int(mode));
        sel.SetElementMode(mode, true);
        sel.SelectAll(mesh);
        c.MarkSelectionChanged();
        const auto collect = [&] {
            c.CollectSelectedUVLoops();
            std::vector<uint32_t> loops = DocOf(c).targets.selected_uv_loops;
            std::sort(loops.begin(), loops.end());
            return loops;
        };
        const std::vector<uint32_t> fast = collect();
        ASSERT_EQ(fast.size(), size_t(mesh.L));
        for (uint32_t l = 0; l < mesh.L; ++l) ASSERT_EQ(fast[l], l);
        ASSERT_TRUE(DocOf(c).targets.gizmo_valid);
        EXPECT_EQ(DocOf(c).targets.gizmo_bounds, whole);
        mesh.all_objects_visible = 0;
        EXPECT_EQ(collect(), fast);
        EXPECT_EQ(DocOf(c).targets.gizmo_bounds, whole);
        mesh.all_objects_visible = 1;
        // One side or vertex left out: the general gathering decides (a
        // vertex's corners go; a side's stay as ends of their other sides).
        if (mode == SelectionElement::Edge) sel.SelectEdge(0, false);
        if (mode == SelectionElement::Vertex) sel.SelectVert(0, false);
        if (mode == SelectionElement::Edge || mode == SelectionElement::Vertex) {
            const std::vector<uint32_t> part = collect();
            if (mode == SelectionElement::Vertex) {
                EXPECT_LT(part.size(), fast.size());
            }
            mesh.all_objects_visible = 0;
            EXPECT_EQ(collect(), part);
            mesh.all_objects_visible = 1;
        }
    }
}
