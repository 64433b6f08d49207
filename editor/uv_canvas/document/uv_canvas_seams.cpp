// Seam cutting and welding commands.

#include <algorithm>
#include <cstdio>

#include "core/selection/selection_shapes.h"
#include "diag/crash_logger.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer.h"

using vesk_uv::diag::CrashLogger;

namespace {

// Above this polygon count WeldAction still welds but leaves out the relax that follows; a mesh
// with exactly 500000 polygons is still relaxed.
constexpr uint32_t kWeldRelaxMaxPolys = 500000;
constexpr int kWeldRelaxIterations = 15;

}  // namespace

// The gap shrinks as the view zooms in, so gap times zoom stays at 12 between the two limits. A
// zoom of 1000 gives 0.012; a zoom of 100 gives 0.12, cut to 0.025; a zoom of 10000 gives 0.0012,
// raised to 0.002. The lower limit keeps split corners apart at high zoom, the upper one keeps
// them from jumping far when zoomed out.
float SplitGapForZoom(float zoom) {
    float gap = 12.0f / zoom;
    gap = std::max(gap, 0.002f);
    gap = std::min(gap, 0.025f);
    return gap;
}

void RunInUploadBatch(UVCanvas& canvas, const std::function<void()>& work) {
    // The batch lives until work returns, so the uploads made inside it belong to one scope. The
    // work runs before this function returns, which is why callers can capture locals by
    // reference.
    vesk_uv::render::ScopedUploadBatch batch(RenderContext(canvas));
    work();
}

// Common ending of the commands that change seam flags but no UVs, so the 3D view gets a seam
// update and no UV sync. The caller has already pushed its undo step and updated the islands,
// because the island-keyed state and the logged island count are taken from the selection as it is
// now. The selection link must not be null.
void FinishCut(UVCanvas& canvas, const char* status) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    canvas.MarkSeamsChanged();
    canvas.RederiveIslandKeyedState();
    RunInUploadBatch(canvas, [&] {
        if (doc.links.viewport3d) doc.links.viewport3d->UpdateSeamsOnly(mesh);
        canvas.SyncSelectionTo3D();
    });
    canvas.NotifyBridgeActionCommitted(PLYRA_ACTION_CUT_SEAMS);
    CrashLogger::RecordBreadcrumb("TOOL", "SeamCut committed (islands=%zu)", doc.links.selection->island_polys.size());
    CrashLogger::SetLastOperation("CutSeams");
    // The text goes through "%s" so that a percent sign in it is printed and not read as a format.
    canvas.SetStatus("%s", status);
}

void UVCanvas::ClearAllSeamsAction() {
    if (IsEditBusy() || !doc_.links.selection) return;
    SharedMesh& mesh = Mesh();
    // Counted before the flags are wiped, both for the status text and to leave early: a mesh
    // without seams gets no undo step.
    const size_t n = static_cast<size_t>(std::count_if(mesh.seams.begin(), mesh.seams.end(), [](uint8_t f) { return f != 0; }));
    if (n == 0) {
        SetStatus("Clear All Seams: no seams to clear");
        return;
    }
    CommitProfileScope profile("ClearSeams");
    PushUndo(false);
    std::fill(mesh.seams.begin(), mesh.seams.end(), uint8_t{0});
    // The islands depend on the seam flags, so they are rebuilt after the fill and before
    // FinishCut reads them.
    doc_.links.selection->RebuildUVIslands(mesh, false);
    char status[kStatusSize];
    std::snprintf(status, sizeof status, "Cleared all seams (%zu edges)", n);
    FinishCut(*this, status);
}

// Cuts along the selection or, with nothing selected in Edge mode, along the hovered edge. The
// hover index is checked against mesh.E before use, as it may be negative or outside the current
// mesh. Both branches run after the undo step and end in FinishCut.
void UVCanvas::CutAction() {
    if (IsEditBusy() || !doc_.links.selection) return;
    SelectionState& sel = *doc_.links.selection;
    SharedMesh& mesh = Mesh();
    if (!HasSelection(doc_.links.selection) &&
        (sel.element_mode != SelectionElement::Edge || HoverEdge(*this) < 0 || uint32_t(HoverEdge(*this)) >= mesh.E)) {
        SetStatus("Cut: Select edge(s)/faces or hover edge in Edge mode");
        return;
    }
    CommitProfileScope profile("Cut");
    PushUndo(false);
    if (HasSelection(doc_.links.selection)) {
        sel.CutSelection(mesh);
    } else {
        // The seam array may be shorter than the edge count. It is grown with zeros, meaning no
        // seam, so that the write below stays in range.
        if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
        mesh.seams[uint32_t(HoverEdge(*this))] = 1;
        sel.RebuildUVIslands(mesh, false);
    }
    ResetLiveWire(*this);
    // The selection is cleared only now because CutSelection reads it. Resetting the two path
    // anchors as well keeps the next path pick from starting at an element chosen before the cut.
    sel.DeselectAll();
    sel.path_anchor_edge = SelectionState::kNone;
    sel.path_anchor_poly = SelectionState::kNone;
    ClearPathPreviews(*this);
    FinishCut(*this, "Cut seam on selection");
}

// Unlike CutAction, this leaves the selection and the path anchors as they are.
void UVCanvas::CutClosedLoopAction() {
    if (IsEditBusy() || !doc_.links.selection) return;
    CommitProfileScope profile("CutClosedLoop");
    PushUndo(false);
    doc_.links.selection->CutClosedLoop(Mesh());
    FinishCut(*this, "Cut closed seam loop");
}

// Cuts seams and also moves the corners apart, so FinishCut is not enough here: the active UV
// sets, the UV-dependent caches, the gizmo pivot and a running live solver all have to follow the
// new coordinates. The 3D view gets UVs and seams together.
void UVCanvas::SplitUVSelection() {
    if (IsEditBusy() || !doc_.links.selection) return;
    SharedMesh& mesh = Mesh();
    if (mesh.uvs.empty() || mesh.L == 0) return;
    CommitProfileScope profile("SplitUV");
    PushUndo(false);
    const float gap = SplitGapForZoom(Camera().zoom);
    SelectionState& sel = *doc_.links.selection;
    if (!sel.SplitUVSelection(mesh, gap)) {
        SetStatus("No UV vertices or edges to split (Select vertices or edges first)");
        return;
    }
    sel.DeselectAll();
    sel.path_anchor_edge = SelectionState::kNone;
    sel.path_anchor_poly = SelectionState::kNone;
    MarkSlimDirty();
    mesh.SaveActiveUVsToActiveSets(false);
    doc_.marks.gpu_borders_dirty = doc_.marks.island_caches_dirty = doc_.marks.island_area_dirty = doc_.marks.overlay_buffers_dirty = true;
    doc_.targets.selected_loops_dirty = doc_.targets.gizmo_pivot_dirty = true;
    // The island list is taken as current from here on, so the flag is cleared and not set, and
    // the island-keyed state is rederived from that list.
    doc_.marks.uv_islands_dirty = false;
    RederiveIslandKeyedState();
    // A live solver was set up for the UVs from before the split, so it is started again before
    // the views are refreshed.
    if (LiveSlimActive()) ReinitLiveSlim();
    UpdateGizmoPivot();
    MarkUVsOnlyDirty(false, false);
    RunInUploadBatch(*this, [&] {
        if (doc_.links.viewport3d) doc_.links.viewport3d->SyncUVsAndSeamsOnly(mesh, true);
        SyncSelectionTo3D();
    });
    NotifyBridgeActionCommitted(PLYRA_ACTION_CUT_SEAMS);
    CrashLogger::RecordBreadcrumb("TOOL", "SeamCut committed (islands=%zu)", sel.island_polys.size());
    CrashLogger::SetLastOperation("CutSeams");
    SetStatus("Split UV selection (Seams created, corners separated)");
}

// Shared ending of a successful weld: it saves the UVs, marks the caches, rederives the
// island-keyed state and syncs the 3D view. It neither pushes an undo step nor notifies the
// bridge. Both stay with the caller, because WeldAction sends the weld notification only when no
// relax follows.
void WeldTail(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    ResetLiveWire(canvas);
    canvas.MarkSlimDirty();
    mesh.SaveActiveUVsToActiveSets(false);
    doc.marks.gpu_borders_dirty = doc.marks.island_caches_dirty = doc.marks.island_area_dirty = doc.marks.overlay_buffers_dirty = true;
    doc.marks.uv_islands_dirty = false;
    canvas.RederiveIslandKeyedState();
    if (canvas.LiveSlimActive()) canvas.ReinitLiveSlim();
    canvas.MarkUVsOnlyDirty(false, false);
    canvas.UpdateGizmoPivot();
    RunInUploadBatch(canvas, [&] {
        if (doc.links.viewport3d) doc.links.viewport3d->SyncUVsAndSeamsOnly(mesh, true);
        canvas.SyncSelectionTo3D();
    });
}

// Picks a weld by what is selected, polygons before vertices before edges, and falls back to what
// lies under the mouse. The undo state is captured first but pushed only after a weld succeeded,
// so a failed try leaves no step. A successful weld then goes through WeldTail and, if islands
// were reported as welded, an optional relax.
void UVCanvas::WeldAction(bool islands) {
    if (IsEditBusy() || !doc_.links.selection) return;
    SelectionState& sel = *doc_.links.selection;
    // The magnet mode replaces only the plain weld; an island weld ignores it. Control passes on
    // before any undo state is captured, since MagnetWeldAction captures its own.
    if (!islands && sel.weld_mode == WeldMode::Magnet) {
        MagnetWeldAction();
        return;
    }
    SharedMesh& mesh = Mesh();
    const char* action = islands ? "WeldIslands" : "Weld";
    CommitProfileScope profile(action);
    CrashLogger::RecordBreadcrumb("TOOL", "%s invoked (sel_edges=%zu, sel_polys=%zu)", action,
                                  static_cast<size_t>(sel.selected_edge_count),
                                  static_cast<size_t>(sel.selected_poly_count));
    CrashLogger::SetLastOperation(action);
    // The step is kept only when something was welded.
    std::optional<UndoState> before = CaptureUndoStep(false);
    std::vector<uint32_t> welded;
    bool didWeld = false;
    auto selectionWeld = [&](const char* status) {
        if (!sel.WeldSelection(mesh)) return;
        SetStatus("%s", status);
        didWeld = true;
    };
    // When no island weld is possible, the plain selection weld gets a try. In that case didWeld
    // depends on the second attempt.
    auto islandWeld = [&] {
        if (sel.WeldIslands(mesh, &welded)) {
            SetStatus("Welded %zu Islands & Relaxed Connected Edges", welded.size());
            didWeld = true;
        } else {
            selectionWeld("Welded seam on selection");
        }
    };
    const bool polys = sel.selected_poly_count != 0, verts = sel.selected_vert_count != 0,
               edges = sel.selected_edge_count != 0;
    if (polys) {
        // Selected polygons lead to an island weld even in plain mode, unless edges are selected
        // too; then those edges are the target.
        if (!islands && edges)
            selectionWeld("Welded Selected Edge Seams");
        else
            islandWeld();
    } else if (verts) {
        if (islands)
            islandWeld();
        else
            selectionWeld(edges ? "Welded Selected Edge Seams" : "Welded seam on selection");
    } else if (edges) {
        if (islands)
            islandWeld();
        else
            selectionWeld("Welded Selected Edge Seams");
    } else {
        // Nothing selected: the edge or island under the mouse.
        int64_t edge = -1;
        // An edge inside the mesh has a corner on each side. The corner tells which side was
        // pointed at; -1 means it is unknown and only the edge index can be used.
        int32_t corner = -1;
        bool islandPick = false;
        if (HoverEdge(*this) >= 0) {
            edge = HoverEdge(*this);
            corner = HoverLoop(*this);
        } else {
            // The pick radius shrinks with zoom like the split gap: a zoom of 800 gives 0.02 UV
            // units. The floor on zoom prevents a division by zero.
            const float radius = 16.0f / std::max(1e-4f, Camera().zoom);
            const uint32_t hint = SelectionShapes::PickPoly2D(MouseUV().x, MouseUV().y, mesh, &sel);
            uint32_t a = kAllOnes, b = kAllOnes;
            const uint32_t hit = SelectionShapes::PickEdge2D(MouseUV().x, MouseUV().y, radius, mesh, a, b,
                                                             hint == kAllOnes ? -1 : int(hint), &sel);
            // The signed cast rejects corners whose edge entry is an all-ones marker, which would
            // otherwise pass as a huge edge index.
            if (hit != kAllOnes && a < sel.loop_edge.size() && int32_t(sel.loop_edge[a]) >= 0) {
                edge = sel.loop_edge[a];
                corner = int32_t(a);
            } else {
                islandPick = true;
            }
        }
        // An edge index outside the mesh is not used; the island under the mouse is tried instead.
        if (!islandPick && (edge < 0 || uint64_t(edge) >= mesh.E)) islandPick = true;
        if (!islandPick) {
            if (islands) {
                if (corner >= 0)
                    sel.SelectLoopEdge(uint32_t(corner), true);
                else
                    sel.SelectEdge(uint32_t(edge), true);
                if (sel.WeldIslands(mesh, &welded)) {
                    SetStatus("Welded Seam along Island Boundary");
                    didWeld = true;
                }
                // The edge was selected only to give WeldIslands a target. Nothing was selected on
                // entry, so clearing everything brings that state back.
                sel.DeselectAll();
            } else if (sel.WeldSingleEdge(mesh, uint32_t(edge), corner)) {
                SetStatus("Welded Hovered Edge #%d", int(edge));
                didWeld = true;
            }
        } else {
            const uint32_t p = SelectionShapes::PickPoly2D(MouseUV().x, MouseUV().y, mesh, &sel);
            if (p < mesh.P) {
                const uint32_t island = sel.GetPolyIsland(p);
                sel.SelectIslandById(island, true);
                if (sel.WeldIslands(mesh, &welded)) {
                    SetStatus("Welded Hovered Island #%u to Neighbor", island);
                    didWeld = true;
                }
                sel.DeselectAll();
            }
        }
    }
    // The captured undo state is dropped here. The selection is still marked as changed because
    // the hover branches may have selected and cleared elements on the way.
    if (!didWeld) {
        MarkSelectionChanged();
        SetStatus("Nothing to weld");
        return;
    }
    if (before) PushCapturedUndoStep(std::move(*before));
    // The welded islands are relaxed together, unless the mesh is too big
    // for an interactive relax.
    RederiveIslandKeyedState();
    std::vector<uint32_t> relax;
    // The plain weld and the single-edge weld never fill the welded list, so a relax follows only
    // a weld made by WeldIslands.
    if (didWeld && !welded.empty() && mesh.P <= kWeldRelaxMaxPolys) {
        // Island ids of the welded list refer to the islands after the weld.
        for (uint32_t island : welded) {
            if (IsIslandTransformLocked(island)) continue;
            for (uint32_t p : sel.GetIslandPolys(island)) {
                // The hidden arrays may be shorter than the polygon count; a polygon beyond their
                // end counts as visible.
                const bool hidden = p < sel.poly_hidden.size() && sel.poly_hidden[p];
                const bool objectHidden = p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p];
                if (!hidden && !objectHidden) relax.push_back(p);
            }
        }
    }
    WeldTail(*this);
    if (!relax.empty()) {
        MarkSlimDirty();
        doc_.marks.island_caches_dirty = true;
        OptimizeSLIMPolys(kWeldRelaxIterations, HoldBorders(), relax, false, true);
    } else {
        NotifyBridgeActionCommitted(PLYRA_ACTION_WELD_SEAMS);
    }
}

// Welds the selected shells or, with nothing selected, the island under the mouse, which is
// selected only for the call. If the mouse is over no polygon either, WeldMagnet runs with an
// empty selection. As in WeldAction, the undo state is captured early and pushed only on success.
void UVCanvas::MagnetWeldAction() {
    if (IsEditBusy() || !doc_.links.selection) return;
    SelectionState& sel = *doc_.links.selection;
    SharedMesh& mesh = Mesh();
    CommitProfileScope profile("MagnetWeld");
    std::optional<UndoState> before = CaptureUndoStep(false);
    std::vector<uint32_t> shells;
    bool ok = false;
    if (HasSelection(doc_.links.selection)) {
        ok = sel.WeldMagnet(mesh, &shells);
    } else {
        const uint32_t p = SelectionShapes::PickPoly2D(MouseUV().x, MouseUV().y, mesh, &sel);
        if (p < mesh.P) {
            sel.SelectIslandById(sel.GetPolyIsland(p), true);
            ok = sel.WeldMagnet(mesh, &shells);
            sel.DeselectAll();
        } else {
            ok = sel.WeldMagnet(mesh, &shells);
        }
    }
    if (!ok) {
        MarkSelectionChanged();
        SetStatus("Magnet Weld: No internal open UV seam pairs found in target shell(s)");
        return;
    }
    if (before) PushCapturedUndoStep(std::move(*before));
    SetStatus("Magnet Weld: Snapped & welded internal seams on %zu shell(s)",
              shells.size() > 1 ? shells.size() : size_t{1});
    WeldTail(*this);
    NotifyBridgeActionCommitted(PLYRA_ACTION_WELD_SEAMS);
}
