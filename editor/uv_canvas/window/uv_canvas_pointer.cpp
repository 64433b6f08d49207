// Pointer selection in the 2D view: hover picks, clicks by element mode and
// modifier, double-click islands, box, lasso and paint gestures, Alt loops
// and rings. Every gesture is one selection undo step and is handed to the
// 3D view.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/base/width_thread.h"
#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"

namespace {

// The picks return this for a miss. The hover fields are signed and use -1 instead, so a pick's
// result has to be translated before it is stored there.
constexpr uint32_t kNone = SelectionState::kNone;

}  // namespace

// HandlePointerSelection asks this once, at the press, and keeps the answer in
// press_camera_claimed, so letting go of a modifier in mid-drag does not turn a camera drag into a
// selection. Without settings, Alt alone claims the press.
bool PressIsCameraClaimed(const UVCanvas& canvas) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!canvas.Settings()) return io.KeyAlt;
    for (int slot = 6; slot <= 9; ++slot) {
        const vesk_uv::MouseBind& b = canvas.Settings()->cam_mouse[slot];
        // Selection gestures run on button 0, so a camera bind on another button cannot compete
        // with them and is passed over. The modifiers have to match as well: a bind on Alt plus
        // button 0 leaves a plain press to the selection.
        if (b.Enabled() && b.button == 0 && vesk_uv::ModifiersMatch(io, b.ctrl, b.shift, b.alt)) return true;
    }
    return false;
}

// Paint counts from the press, because paint_pending is set there. Box and lasso count only once
// the drag has passed its threshold.
bool UVCanvas::SelectionGestureActive() const { return win_.pointer.box_active || win_.pointer.lasso_recording || win_.pointer.paint_pending; }

void ClearHover(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.pointer.hover_poly = -1;
    win.pointer.hover_edge = -1;
    win.pointer.hover_loop = -1;
}

// Abandons a gesture under way without applying it: the box or lasso is dropped before its End
// function runs, so the selection stays as it is and no undo step is recorded for it.
void ClearPointerGestures(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.pointer.box_active = win.pointer.lasso_recording = win.pointer.pointer_dragged = win.pointer.camera_dragged = false;
    win.pointer.lasso_screen.clear();
    win.pointer.lasso_uv.clear();
    ResetTargetWeld(canvas);
}

namespace {

// After a UV change of a big mesh the pick cache is stale, and the hover's
// pick would rebuild its grid in this frame (~10 ms at a million polygons):
// the boxes are taken here, the grid is built on the canvas's worker, and
// the hover waits (nothing hovered, so nothing stale is shown) until a later
// frame finds it done and installs it. A click or a box meanwhile builds the
// cache itself as before, and the grid built aside is then dropped.
bool PickGridBuildsAside(UVCanvas& canvas, const SharedMesh& mesh) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    std::shared_ptr<CanvasWindowState::Pointer::PickAside>& aside = win.pointer.pick_aside;
    if (aside) {
        // The acquire pairs with the worker's release store: once done reads true, everything
        // Build wrote is visible here, and Finish may read it without a lock.
        if (!aside->done.load(std::memory_order_acquire)) return true;
        aside->rebuild.Finish(mesh);
        aside.reset();
        return false;
    }
    // Below this polygon count the pick rebuilds its own cache in the frame, and no job is set up.
    if (mesh.P < win.pointer.pick_aside_polys) return false;
    // Shared ownership: the posted lambda holds its own reference, so the job outlives a reset of
    // pick_aside while the worker is still building.
    auto job = std::make_shared<CanvasWindowState::Pointer::PickAside>();
    // When Start declines, nothing is left to wait for and the caller picks at once.
    if (!job->rebuild.Start(mesh)) return false;
    const bool posted = win.worker.Post([job](const std::atomic<bool>& stop) {
        // On the worker alone: a team of its own would take cores from the
        // frames' teams and the rasteriser, and near a memory limit the
        // runtime could not make it (and would end the process). The grid
        // is the same at any width; only the hover's wait grows.
        const vesk_uv::ScopedOmpWidth alone(1);
        // A stop request skips the build, yet done is still set below, so a frame polling the job
        // does not wait forever. Relaxed order is enough, as the flag publishes no other data.
        if (!stop.load(std::memory_order_relaxed)) job->rebuild.Build();
        job->done.store(true, std::memory_order_release);
    });
    if (!posted) {
        // No worker: the grid is built here, as the pick would have.
        job->rebuild.Build();
        job->rebuild.Finish(mesh);
        return false;
    }
    // Stored only after the post succeeded. Had it been stored earlier, a failed post would leave
    // a job whose done flag nobody sets, and the hover would wait on it.
    aside = std::move(job);
    return true;
}

}  // namespace

// The result tells the caller whether snaps and previews may run this frame, not whether something
// is hovered. False means leave them alone (camera motion, a commit, a relax, a grid being built);
// true can come with an empty hover.
bool UpdateHover(UVCanvas& canvas, const ImVec2& pointerUV, bool hovered) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const ImGuiIO& io = ImGui::GetIO();
    bool cameraNav = win.pointer.camera_dragged || UVCanvas::RememberedCameraButton() >= 0;
    if (canvas.Settings()) {
        for (int slot = 6; slot <= 9 && !cameraNav; ++slot)
            cameraNav = canvas.Settings()->cam_mouse[slot].IsDragging(io, -1.0f);
        // With settings, the wheel counts as navigation only if wheel zoom is enabled; without
        // them any wheel motion does. Navigation clears the hover because the view is moving under
        // the pointer.
        if (io.MouseWheel != 0.0f && canvas.Settings()->cam_wheel_zoom_enabled) cameraNav = true;
    } else if (io.MouseWheel != 0.0f) {
        cameraNav = true;
    }
    if (cameraNav) {
        ClearHover(canvas);
        return false;
    }
    // Returns true although nothing is hovered: during a box drag the caller still has to move the
    // box's end corner and refresh its previews.
    if (win.pointer.pointer_dragged || win.transform.modal_transform_mode != 0 || win.transform.active_gizmo_handle != 0 || !hovered || !canvas.Selection()) {
        ClearHover(canvas);
        return true;
    }
    // The frame whose press committed a transform leaves the hover and the
    // box tool's seam snap to the next one: a big commit drops the pick
    // cache, and a pick now would rebuild it in the frame that already
    // carries the commit.
    if (win.pointer.click_committed_transform && win.pointer.click_committed_frame == ImGui::GetFrameCount()) {
        ClearHover(canvas);
        return false;
    }
    // While a hold-Space relax runs, every iterate shown moves the layout
    // under a resting pointer and drops the pick cache: a pick would build
    // it again in each of those frames (a pass over every polygon at a
    // million). The hover stays on its polygon, which moves with the
    // layout, until the relax has landed.
    if (canvas.SpacebarRelaxBusy()) return false;
    const SharedMesh& mesh = canvas.Mesh();
    if (PickGridBuildsAside(canvas, mesh)) {
        ClearHover(canvas);
        return false;
    }
    const uint32_t p = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, canvas.Selection());
    // Polygon first, since the edge pick below takes it as a hint. Both edge fields are cleared
    // here so that a miss, or a mode other than Edge, does not keep the last frame's edge.
    win.pointer.hover_poly = p == kNone ? -1 : int32_t(p);
    win.pointer.hover_edge = win.pointer.hover_loop = -1;
    // Edge hover on big meshes needs a close view. At 1,000,000 polygons and zoom 100 only the
    // polygon is hovered; at zoom 150 the edge is looked up too. Clicking an edge has no such
    // limit.
    if (canvas.Selection()->element_mode == SelectionElement::Edge && (mesh.P <= 999999 || win.view.camera.zoom >= 150.0f)) {
        uint32_t a = kNone, b = kNone;
        // The pick radius is given in pixels and divided by the zoom to get UV units: 12 pixels at
        // zoom 600 is 0.02. The lower bound on the zoom keeps the division finite.
        SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 12.0f / std::max(win.view.camera.zoom, 1e-4f), mesh, a, b,
                                    win.pointer.hover_poly, canvas.Selection());
        // The pick answers with a corner (loop) index, and loop_edge maps it to the edge id. The
        // size test covers a miss as well as a table shorter than the mesh.
        if (a != kNone && a < canvas.Selection()->loop_edge.size()) {
            win.pointer.hover_loop = int32_t(a);
            win.pointer.hover_edge = int32_t(canvas.Selection()->loop_edge[a]);
        }
    }
    return true;
}

// Resolves one click: pick, clear unless a modifier keeps the old selection, then select or
// remove. Needs a non-null Selection(), which the caller checks. The picks are made anew from
// pointerUV instead of using the hover fields, as the hover may be empty or waiting.
void ClickSelect(UVCanvas& canvas, const ImVec2& pointerUV) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    SelectionState& sel = *canvas.Selection();
    const SharedMesh& mesh = canvas.Mesh();
    const ImGuiIO& io = ImGui::GetIO();
    const bool shift = io.KeyShift, ctrl = io.KeyCtrl, alt = io.KeyAlt;
    // Ctrl means remove, and it wins over Shift: with both held, the picked element is taken out.
    const bool add = !ctrl;
    const vesk_uv::AppSettings* s = canvas.Settings();
    const bool pathMode = s ? s->edge_shortest_path_mode : true;
    const bool ringMode = s ? s->edge_selection_ring_mode : false;
    const bool triAware = s ? s->edge_loop_triangle_aware : true;
    const SelectionShape tool = sel.shape_tool;
    // Captured before the switch touches anything; this is the state an undo goes back to.
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
    const float zoom = std::max(win.view.camera.zoom, 1e-4f);
    bool hit = false;
    // The anchors are where a later Shift click takes its path from. They must not outlive the
    // selection they belong to.
    auto resetAnchors = [&] { sel.path_anchor_edge = sel.path_anchor_poly = kNone; };
    // For Ctrl clicks: when the last element has been removed, the anchors go too, so the next
    // Shift click starts a new path.
    auto removedAll = [&] {
        if (sel.selected_poly_count == 0 && sel.selected_vert_count == 0 && sel.selected_edge_count == 0)
            resetAnchors();
    };
    switch (sel.element_mode) {
        case SelectionElement::Vertex: {
            const uint32_t c = SelectionShapes::PickVertex2D(pointerUV.x, pointerUV.y, 14.0f / zoom, mesh, &sel);
            // Leaving the switch with hit still false sends the click to the miss handling below,
            // which decides whether the selection is cleared.
            if (c == kNone || c >= mesh.L) break;
            hit = true;
            if (!shift && !ctrl) sel.DeselectAll();
            sel.SelectLoop(c, add);
            break;
        }
        case SelectionElement::Edge: {
            const uint32_t hint = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, &sel);
            uint32_t a = kNone, b = kNone;
            SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 12.0f / zoom, mesh, a, b,
                                        hint == kNone ? -1 : int(hint), &sel);
            if (a == kNone || a >= sel.loop_edge.size()) break;
            const uint32_t edge = sel.loop_edge[a];
            hit = true;
            // Alt is tested before Ctrl, so here Ctrl swaps loop and ring instead of removing.
            // With ringMode off, Alt gives a loop and Ctrl+Alt a ring; with it on, Alt gives a
            // ring and Ctrl+Alt a loop. Shift keeps what was selected.
            if (alt) {
                if (!shift) sel.DeselectAll();
                if (ctrl == ringMode)
                    sel.SelectEdgeLoop(edge, mesh, triAware);
                else
                    sel.SelectEdgeRing(edge, mesh, triAware);
            } else if (ctrl) {
                sel.SelectLoopEdge(a, false);
                removedAll();
            } else if (shift && tool == SelectionShape::Box && pathMode) {
                // The first Shift click has nothing to connect to, so it selects the edge and
                // makes it the anchor. The following ones grow a shortest path to the clicked
                // edge. With another tool, or path mode off, Shift simply adds the edge in the
                // last branch.
                if (sel.selected_edge_count == 0) {
                    sel.DeselectAll();
                    resetAnchors();
                    sel.SelectLoopEdge(a, true);
                    sel.path_anchor_edge = edge;
                } else {
                    sel.GrowEdgeShortestPath(edge, mesh, true, nullptr);
                }
            } else {
                if (!shift) sel.DeselectAll();
                sel.SelectLoopEdge(a, true);
                sel.path_anchor_edge = edge;
            }
            break;
        }
        case SelectionElement::Face:
        case SelectionElement::Island:
        case SelectionElement::Element: {
            const uint32_t p = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, mesh, &sel);
            if (p == kNone || p >= mesh.P) break;
            hit = true;
            const SelectionElement mode = sel.element_mode;
            // The angle tool is tested before the element mode and the modifiers, so it works the
            // same in Face, Island and Element mode, and Alt does not turn it into a loop click.
            if (tool == SelectionShape::Angle) {
                if (!shift && !ctrl) sel.DeselectAll();
                const float angle = s ? s->planar_angle_threshold : sel.angle_threshold_deg;
                const int fill = s ? s->angle_fill_holes_threshold : 15;
                // The polygons the preview showed, or a fresh query when
                // there was none.
                const std::vector<uint32_t> polys =
                    win.pointer.angle_preview.empty() ? sel.GetPolysByAngle(p, angle, mesh, fill) : win.pointer.angle_preview;
                for (uint32_t q : polys) sel.SelectPoly(q, add);
            } else if (mode == SelectionElement::Island) {
                if (!shift && !ctrl) sel.DeselectAll();
                // Takes a polygon and selects the island it lies in. SelectIslandById, used by box
                // and lasso, takes the island's own id; the two numbers must not be mixed.
                sel.SelectIsland(p, add);
            } else if (mode == SelectionElement::Element) {
                if (!shift && !ctrl) sel.DeselectAll();
                sel.SelectObjectByPoly(p, add, mesh);
            } else if (alt) {
                if (!shift) sel.DeselectAll();
                uint32_t a = kNone, b = kNone;
                // The edge nearest the pointer goes along with the polygon to the loop or ring.
                // The radius is wider than for an edge click (18 pixels against 12); if no edge is
                // that near, -1 is passed.
                SelectionShapes::PickEdge2D(pointerUV.x, pointerUV.y, 18.0f / zoom, mesh, a, b, int(p), &sel);
                const int32_t edge = (a != kNone && a < sel.loop_edge.size()) ? int32_t(sel.loop_edge[a]) : -1;
                if (ctrl == ringMode)
                    sel.SelectFaceLoop(p, edge, mesh);
                else
                    sel.SelectFaceRing(p, edge, mesh);
            } else if (ctrl) {
                sel.SelectPoly(p, false);
                removedAll();
            } else if (shift && tool == SelectionShape::Box && pathMode && sel.path_anchor_poly != kNone &&
                       sel.selected_poly_count != 0) {
                sel.GrowFaceShortestPath(p, mesh, true, nullptr);
            } else {
                if (!shift) sel.DeselectAll();
                sel.SelectPoly(p, true);
                sel.path_anchor_poly = p;
            }
            break;
        }
    }
    // A click ends the preview it may have followed.
    if (sel.element_mode == SelectionElement::Edge) {
        win.pointer.hover_preview_edges.clear();
        win.pointer.path_preview_edge_target = -1;
    } else if (sel.element_mode == SelectionElement::Face) {
        win.pointer.hover_preview_polys.clear();
        win.pointer.path_preview_poly_target = -1;
    }
    // Only a bare click on empty space clears the selection. A miss with a modifier held leaves it
    // alone, so a slip while adding or removing does not lose the work so far.
    if (!hit && !shift && !ctrl && !alt) {
        sel.DeselectAll();
        resetAnchors();
        ClearPathPreviews(canvas);
    }
    // Runs after every click, hit or miss. The order is fixed: the selection is final before the
    // step is recorded against the snapshot and the 3D view is brought up to date.
    canvas.RecordSelectionStep(before);
    canvas.SyncSelectionTo3D();
}

// Applies the finished box. The modifiers are read at the release, not at the press, so they can
// still be changed while the box is being drawn.
void EndBoxSelection(UVCanvas& canvas, const ImVec2& origin) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    SelectionState& sel = *canvas.Selection();
    const SharedMesh& mesh = canvas.Mesh();
    const ImGuiIO& io = ImGui::GetIO();
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
    // The two corners are kept in different spaces: the start in screen pixels, converted here
    // with the current camera, the end already in UV, where it may hold a snapped point.
    const ImVec2 a = win.view.camera.ScreenToUV(ImVec2(win.pointer.box_start[0], win.pointer.box_start[1]), origin);
    const float bu = win.pointer.box_end_uv[0], bv = win.pointer.box_end_uv[1];
    // The tool's own mode holds unless a modifier overrides it: Shift adds, Ctrl subtracts, both
    // intersect. Both are tested first, otherwise Shift alone would win.
    BoxSelectMode mode = sel.box_select_mode;
    if (io.KeyShift && io.KeyCtrl)
        mode = BoxSelectMode::Intersect;
    else if (io.KeyShift)
        mode = BoxSelectMode::Add;
    else if (io.KeyCtrl)
        mode = BoxSelectMode::Subtract;
    // One rule for every element kind: `ids` are the hits, `select` and
    // `selected` the kind's operations, `count` the kind's id range.
    auto apply = [&](const std::vector<uint32_t>& ids, auto select, auto selected, uint32_t count) {
        // Intersect only takes away. With count 5, hits {1, 3} and {1, 2} selected, 2 is
        // deselected, 1 stays, and 3 is not added. The byte table makes each membership test
        // constant time.
        if (mode == BoxSelectMode::Intersect) {
            std::vector<uint8_t> in(count, 0);
            for (uint32_t i : ids)
                if (i < count) in[i] = 1;
            for (uint32_t i = 0; i < count; ++i)
                if (!in[i] && selected(i)) select(i, false);
            return;
        }
        // Clearing comes after the box query and before the hits are selected; Add and Subtract
        // work on the selection as it stands.
        if (mode == BoxSelectMode::Replace) sel.DeselectAll();
        const bool on = mode != BoxSelectMode::Subtract;
        for (uint32_t i : ids)
            if (i < count) select(i, on);
    };
    // Sorting first is required, as std::unique drops only neighbouring duplicates: {4, 2, 4}
    // becomes {2, 4}. Without this, an island would be selected once for each of its polygons in
    // the box.
    auto unique = [](std::vector<uint32_t> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    switch (sel.element_mode) {
        case SelectionElement::Vertex:
            apply(SelectionShapes::BoxSelectVertices2D(a.x, bu, a.y, bv, mesh, &sel),
                  [&](uint32_t c, bool on) { sel.SelectLoop(c, on); },
                  [&](uint32_t c) { return sel.IsLoopSelected(c); }, mesh.L);
            break;
        case SelectionElement::Edge: {
            // The ids are corners standing for edges, which is why the range below is mesh.L and
            // not an edge count.
            std::vector<uint32_t> ids = SelectionShapes::BoxSelectEdges2D(a.x, bu, a.y, bv, mesh, &sel);
            if (mode == BoxSelectMode::Intersect) {
                apply(ids, [&](uint32_t c, bool on) { sel.SelectLoopEdge(c, on); },
                      [&](uint32_t c) { return sel.IsLoopEdgeSelected(c); }, mesh.L);
                break;
            }
            // The same as one call a corner, on several threads for a big box.
            std::erase_if(ids, [&](uint32_t c) { return c >= mesh.L; });
            if (mode == BoxSelectMode::Replace) sel.DeselectAll();
            sel.SelectLoopEdges(ids, mode != BoxSelectMode::Subtract);
            break;
        }
        case SelectionElement::Face:
            apply(SelectionShapes::BoxSelect2D(a.x, bu, a.y, bv, mesh, &sel),
                  [&](uint32_t p, bool on) { sel.SelectPoly(p, on); },
                  [&](uint32_t p) { return sel.IsPolySelected(p); }, mesh.P);
            break;
        case SelectionElement::Island: {
            std::vector<uint32_t> islands;
            // One polygon in the box is enough to take its whole island. The polygon hits are
            // turned into island ids, and from there on the range is the number of islands.
            for (uint32_t p : SelectionShapes::BoxSelect2D(a.x, bu, a.y, bv, mesh, &sel))
                islands.push_back(sel.GetPolyIsland(p));
            apply(unique(islands), [&](uint32_t i, bool on) { sel.SelectIslandById(i, on); },
                  [&](uint32_t i) { return sel.IsIslandSelected(i); }, uint32_t(sel.island_polys.size()));
            break;
        }
        case SelectionElement::Element: {
            std::vector<uint32_t> elements;
            for (uint32_t p : SelectionShapes::BoxSelect2D(a.x, bu, a.y, bv, mesh, &sel))
                elements.push_back(sel.GetPolyElement(p));
            apply(unique(elements), [&](uint32_t i, bool on) { sel.SelectElement(i, on); },
                  [&](uint32_t i) { return sel.IsElementSelected(i); }, uint32_t(sel.element_polys.size()));
            break;
        }
    }
    canvas.RecordSelectionStep(before);
    canvas.SyncSelectionTo3D();
    win.pointer.feed_waits_frame = ImGui::GetFrameCount();
}

// Applies the closed lasso. Unlike the box it ignores box_select_mode and has no intersect: Ctrl
// removes, with or without Shift, Shift adds, and no modifier replaces. The caller makes sure
// there are at least three points.
void EndLassoSelection(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    SelectionState& sel = *canvas.Selection();
    const SharedMesh& mesh = canvas.Mesh();
    const ImGuiIO& io = ImGui::GetIO();
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
    if (!io.KeyShift && !io.KeyCtrl) sel.DeselectAll();
    const bool on = !io.KeyCtrl;
    switch (sel.element_mode) {
        case SelectionElement::Vertex:
            for (uint32_t c : SelectionShapes::LassoSelectVertices2D(win.pointer.lasso_uv, mesh, &sel)) sel.SelectLoop(c, on);
            break;
        case SelectionElement::Edge:
            sel.SelectLoopEdges(SelectionShapes::LassoSelectEdges2D(win.pointer.lasso_uv, mesh, &sel), on);
            break;
        case SelectionElement::Island:
        case SelectionElement::Element: {
            const bool islands = sel.element_mode == SelectionElement::Island;
            // One mark for each island or element, so a group with many polygons inside the lasso
            // is selected once. If polygons of islands 2, 5 and again 2 are hit, marks 2 and 5 are
            // set, and the loop below makes two calls.
            std::vector<uint8_t> marked(islands ? sel.island_polys.size() : sel.element_polys.size(), 0);
            for (uint32_t p : SelectionShapes::LassoSelect2D(win.pointer.lasso_uv, mesh, &sel)) {
                const uint32_t id = islands ? sel.GetPolyIsland(p) : sel.GetPolyElement(p);
                if (id < marked.size()) marked[id] = 1;
            }
            for (uint32_t i = 0; i < marked.size(); ++i)
                if (marked[i]) {
                    if (islands)
                        sel.SelectIslandById(i, on);
                    else
                        sel.SelectElement(i, on);
                }
            break;
        }
        case SelectionElement::Face:
            for (uint32_t p : SelectionShapes::LassoSelect2D(win.pointer.lasso_uv, mesh, &sel)) sel.SelectPoly(p, on);
            break;
    }
    canvas.RecordSelectionStep(before);
    canvas.SyncSelectionTo3D();
    win.pointer.feed_waits_frame = ImGui::GetFrameCount();
    win.pointer.lasso_screen.clear();
    win.pointer.lasso_uv.clear();
}

// One dab of the brush, run in each frame of a paint drag. It neither clears the selection nor
// records undo: the snapshot is taken at the press and recorded at the release, so a stroke of
// many dabs is a single step.
void PaintSelect(UVCanvas& canvas, const ImVec2& pointerUV) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    SelectionState& sel = *canvas.Selection();
    const SharedMesh& mesh = canvas.Mesh();
    const bool on = !ImGui::GetIO().KeyCtrl;
    // The brush radius is in screen pixels, so the brush keeps its size on screen and covers less
    // UV space the closer the view: 30 pixels at zoom 600 is 0.05.
    const float r = sel.brush_radius / std::max(win.view.camera.zoom, 1e-4f);
    switch (sel.element_mode) {
        case SelectionElement::Vertex:
            for (uint32_t c : SelectionShapes::CircleSelectVertices2D(pointerUV.x, pointerUV.y, r, mesh, &sel))
                sel.SelectLoop(c, on);
            break;
        case SelectionElement::Edge:
            for (uint32_t c : SelectionShapes::CircleSelectEdges2D(pointerUV.x, pointerUV.y, r, mesh, &sel))
                sel.SelectLoopEdge(c, on);
            break;
        default:
            for (uint32_t p : SelectionShapes::CircleSelect2D(pointerUV.x, pointerUV.y, r, mesh, &sel)) {
                if (sel.element_mode == SelectionElement::Island)
                    sel.SelectIsland(p, on);
                else
                    sel.SelectPoly(p, on);
            }
            break;
    }
    // Done for each dab, so the 3D view follows the stroke while it is painted and not only at its
    // end.
    canvas.SyncSelectionTo3D();
}

// Runs the pointer's state machine for one frame: hover and previews, then press, drag and
// release, in that order. A press and release that arrive in the same frame are both handled, so a
// very quick click is not lost.
void HandlePointerSelection(UVCanvas& canvas, const ImVec2& origin, bool hovered) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (!canvas.Selection()) return;
    SelectionState& sel = *canvas.Selection();
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 size = canvas.CanvasSize();
    // Held to the canvas, so a box or lasso dragged past the border ends on it: with the origin at
    // 100 and a width of 800, a pointer at 950 counts as 900.
    const ImVec2 mouse(std::clamp(io.MousePos.x, origin.x, origin.x + size.x),
                       std::clamp(io.MousePos.y, origin.y, origin.y + size.y));
    const ImVec2 pointerUV = win.view.camera.ScreenToUV(mouse, origin);
    const bool picking = UpdateHover(canvas, pointerUV, hovered);
    const bool wire = canvas.LiveWireToolActive();
    if (wire)
        canvas.StepLiveWire2D(origin, mouse, pointerUV, hovered);
    else
        canvas.LeaveLiveWireTool();
    if (picking) {
        // The box tool shares the live wire's snap result (and its marker).
        if (sel.shape_tool == SelectionShape::Box && win.transform.modal_transform_mode == 0 && win.transform.active_gizmo_handle == 0 &&
            (hovered || win.pointer.box_active)) {
            SnapBoxCornerToSeam(canvas, io.MousePos, origin);
            // The snapped seam point wins over the pointer, so the box shown ends exactly on the
            // seam its marker points at.
            if (win.pointer.box_active)
                win.pointer.box_end_uv = win.pointer.wire.snap_valid ? win.pointer.wire.snap_uv : std::array<float, 2>{pointerUV.x, pointerUV.y};
        }
        UpdatePathPreviews(canvas);
        UpdateAnglePreview(canvas, pointerUV,
                           win.pointer.pointer_dragged || win.transform.modal_transform_mode != 0 || win.transform.active_gizmo_handle != 0);
    }
    // A gesture already under way goes on when the pointer leaves the canvas; otherwise its
    // release out there would be missed and the box or lasso would stay open.
    if (!hovered && !win.pointer.pointer_dragged && !win.pointer.box_active && !win.pointer.lasso_recording) return;
    const SelectionShape tool = sel.shape_tool;

    // The press that committed a modal transform is the commit's: it does
    // not grab the gizmo of the corners it just placed (a drag set up and
    // torn down again over the whole selection).
    const bool commitPress = win.pointer.click_committed_transform && win.pointer.click_committed_frame == ImGui::GetFrameCount();
    // The call stands last because it starts the drag as a side effect, and the tests before it
    // must have passed. When a handle takes the press, the early return keeps it from also
    // becoming a selection press.
    if (hovered && ImGui::IsMouseClicked(0) && !ImGui::IsMouseReleased(0) && !commitPress && canvas.TryStartGizmoDrag(origin))
        return;
    if (hovered && ImGui::IsMouseClicked(0)) {
        win.pointer.press_camera_claimed = PressIsCameraClaimed(canvas);
        const SelectionElement mode = sel.element_mode;
        // The first click of the pair has already made its own selection at its release. In Vertex
        // and Edge mode a double click is handled as an ordinary press.
        if (ImGui::IsMouseDoubleClicked(0) && !win.pointer.press_camera_claimed &&
            (mode == SelectionElement::Face || mode == SelectionElement::Island || mode == SelectionElement::Element)) {
            const uint32_t p = SelectionShapes::PickPoly2D(pointerUV.x, pointerUV.y, canvas.Mesh(), &sel);
            if (p != kNone) {
                const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(sel);
                if (mode == SelectionElement::Element)
                    sel.SelectElementByPoly(p, !io.KeyCtrl, canvas.Mesh());
                else
                    sel.SelectIsland(p, !io.KeyCtrl);
                canvas.RecordSelectionStep(before);
                canvas.SyncSelectionTo3D();
                // Makes the coming release skip ClickSelect, which would replace the island just
                // selected with the single polygon under the pointer.
                win.pointer.double_click_consumed = true;
            }
        }
        // The raw position, not the clamped one; the drag distance below is measured from it in
        // raw coordinates too.
        win.pointer.press_pos = {io.MousePos.x, io.MousePos.y};
        // Flags left from an earlier gesture are dropped here, so each press starts clean even if
        // the last release was not seen.
        win.pointer.box_active = win.pointer.pointer_dragged = win.pointer.camera_dragged = win.pointer.lasso_recording = false;
        if (wire && !win.pointer.press_camera_claimed) canvas.LiveWirePress();
        if (!win.pointer.double_click_consumed && !win.pointer.press_camera_claimed) {
            if (tool == SelectionShape::Lasso) {
                // The first point is placed at the press itself, so the outline begins where the
                // button went down and not where the drag was recognised.
                win.pointer.lasso_screen.assign(1, mouse);
                win.pointer.lasso_uv.assign(1, pointerUV);
            } else if (tool == SelectionShape::Paint) {
                // Must be captured at the press: the first dab changes the selection, and an undo
                // has to restore the state before it.
                win.pointer.paint_snapshot = SelectionUndoSnapshot::Capture(sel);
                win.pointer.paint_pending = true;
            } else if (tool == SelectionShape::TargetWeld && !canvas.IsEditBusy()) {
                TargetWeldPress(canvas, pointerUV);
            }
        }
    }

    canvas.StepRelaxBrushStroke(pointerUV, hovered);

    // Two tests apply: ImGui's own drag threshold, and the present distance from the press. Once
    // pointer_dragged is set it stays set until the release, so coming back to the starting point
    // does not turn the drag into a click.
    if (io.MouseDown[0] && ImGui::IsMouseDragging(0)) {
        const float dx = io.MousePos.x - win.pointer.press_pos[0], dy = io.MousePos.y - win.pointer.press_pos[1];
        const float dist = std::sqrt(dx * dx + dy * dy);
        if (win.pointer.press_camera_claimed) {
            // A claimed press becomes a camera drag only beyond 9 pixels. Below that it stays a
            // click and reaches ClickSelect at the release, so Alt clicks still pick loops and
            // rings when Alt with this button is bound to the camera.
            if (dist > 9.0f) win.pointer.camera_dragged = true;
        } else if (dist > 4.0f) {
            win.pointer.pointer_dragged = true;
            if (tool == SelectionShape::Box) {
                // Set up once for each drag. The start is the press position, not the pointer's
                // present one, which is already some pixels further on.
                if (!win.pointer.box_active && win.transform.modal_transform_mode == 0) {
                    win.pointer.box_active = true;
                    win.pointer.box_start = win.pointer.press_pos;
                    // The start corner snaps to a seam near the press too.
                    unsigned v = 0;
                    ImVec2 snapUV;
                    bool end = false;
                    if (canvas.FindBestSeamSnap2D(ImVec2(win.pointer.press_pos[0], win.pointer.press_pos[1]), origin, 13.0f, true, v, snapUV,
                                           end)) {
                        // The snap comes back in UV, while box_start is held in screen pixels, so
                        // it is converted back.
                        const ImVec2 at = win.view.camera.UVToScreen(snapUV.x, snapUV.y, origin);
                        win.pointer.box_start = {at.x, at.y};
                    }
                }
                win.pointer.box_end_uv = win.pointer.wire.snap_valid ? win.pointer.wire.snap_uv : std::array<float, 2>{pointerUV.x, pointerUV.y};
            } else if (tool == SelectionShape::TargetWeld) {
                TargetWeldDrag(canvas);
            } else if (tool == SelectionShape::Lasso) {
                win.pointer.lasso_recording = true;
                const ImVec2 last = win.pointer.lasso_screen.empty() ? ImVec2(-1e9f, -1e9f) : win.pointer.lasso_screen.back();
                const float lx = mouse.x - last.x, ly = mouse.y - last.y;
                // A new point is stored only after more than 6 pixels of travel (36 is 6 squared):
                // a step of (4, 4) gives 32 and is skipped, (5, 4) gives 41 and is kept. This
                // bounds the outline's length during slow drags.
                if (win.pointer.lasso_screen.empty() || lx * lx + ly * ly > 36.0f) {
                    win.pointer.lasso_screen.push_back(mouse);
                    win.pointer.lasso_uv.push_back(pointerUV);
                }
            } else if (tool == SelectionShape::Paint && hovered) {
                PaintSelect(canvas, pointerUV);
            }
        }
    }

    if (ImGui::IsMouseReleased(0)) {
        canvas.EndRelaxBrushStroke();
        // The flag lives from the committing press to this release, and click_committed_frame
        // singles out the press's own frame. Cleared here, it lets the next click select again.
        if (win.pointer.click_committed_transform) {
            win.pointer.click_committed_transform = win.pointer.pointer_dragged = false;
            canvas.RequestRedraw();
            // The click was the commit's, not a selection's: the targets
            // and the 3D view's selection stand unless the selection moved
            // meanwhile.
            if (SelectionMovedUnseen(canvas)) canvas.SyncSelectionTo3D();
            RefreshGizmoIfStale(canvas);
            return;
        }
        if (tool == SelectionShape::TargetWeld && win.pointer.tweld.source_edge >= 0) TargetWeldRelease(canvas);
        // Recorded ahead of the branches below, so the stroke gets its step whichever of them ends
        // the gesture.
        if (win.pointer.paint_pending) {
            canvas.RecordSelectionStep(win.pointer.paint_snapshot);
            win.pointer.paint_pending = false;
        }
        // One branch at most handles a release, in this order: a used double click, a camera drag,
        // a selection drag, a live wire click, a plain click. The earlier ones keep the later ones
        // from selecting a second time.
        if (win.pointer.double_click_consumed) {
            win.pointer.double_click_consumed = false;
            win.pointer.box_active = win.pointer.camera_dragged = win.pointer.lasso_recording = false;
        } else if (win.pointer.camera_dragged) {
            win.pointer.camera_dragged = false;
        } else if (win.pointer.pointer_dragged) {
            // Fewer than three points enclose no area; such a lasso is thrown away and the
            // selection stands.
            if (tool == SelectionShape::Lasso && win.pointer.lasso_recording && win.pointer.lasso_uv.size() >= 3)
                EndLassoSelection(canvas);
            else if (tool == SelectionShape::Box && win.pointer.box_active)
                EndBoxSelection(canvas, origin);
            win.pointer.box_active = win.pointer.lasso_recording = false;
            win.pointer.lasso_screen.clear();
            win.pointer.lasso_uv.clear();
        } else if (hovered && wire) {
            canvas.LiveWireRelease(origin, mouse, pointerUV);
        } else if (hovered && tool != SelectionShape::RelaxBrush) {
            ClickSelect(canvas, pointerUV);
        }
        // Cleared after the branches, which still read it, and for those that leave it set, such
        // as a double click whose second press was dragged.
        win.pointer.pointer_dragged = false;
    }
}

// Resets the hovered ids only; the previews and a pick grid being built aside are left as they
// are.
void ResetHover(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.pointer.hover_poly = -1;
    win.pointer.hover_edge = -1;
    win.pointer.hover_loop = -1;
}
