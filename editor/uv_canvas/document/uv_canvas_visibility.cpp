// Object visibility, hiding and isolation. Visibility is view state, not an
// edit of the UVs: no undo step, no host notification, and only a job (whose
// hand-back moves the selection back in) keeps it waiting.

#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/document/linked_view_3d.h"

void UVCanvas::SetObjectVisibility(size_t index, bool visible) {
    if (IsJobBusy()) return;
    SharedMesh& mesh = Mesh();
    if (index >= mesh.objects.size()) return;
    mesh.objects[index].visible = visible ? 1 : 0;
    // The flag is written first and the object cache refreshed next, so the selection and the 3D
    // view below work from the new state.
    mesh.RefreshObjectCache();
    if (doc_.links.selection) {
        if (visible)
            doc_.links.selection->SyncObjectVisibility(mesh);
        else
            doc_.links.selection->DeselectHiddenElements(mesh);
    }
    // The hovered element may belong to the object that was just hidden.
    ResetHover(*this);
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->SyncObjectVisibility(mesh);
}

void UVCanvas::IsolateObject(size_t index) {
    if (IsJobBusy()) return;
    SharedMesh& mesh = Mesh();
    if (index >= mesh.objects.size()) return;
    // The chosen object is shown even if it was hidden before, and all others are hidden.
    for (size_t i = 0; i < mesh.objects.size(); ++i) mesh.objects[i].visible = i == index ? 1 : 0;
    mesh.RefreshObjectCache();
    // Moves the active object along, so that it is never one of those just hidden.
    mesh.active_object = static_cast<uint32_t>(index);
    if (doc_.links.selection) doc_.links.selection->DeselectHiddenElements(mesh);
    ResetHover(*this);
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->SyncObjectVisibility(mesh);
    SetStatus("Isolated Object '%s'", mesh.objects[index].name.c_str());
}

void UVCanvas::ShowAllObjects() {
    if (IsJobBusy()) return;
    SharedMesh& mesh = Mesh();
    for (MeshObjectSlice& o : mesh.objects) o.visible = 1;
    mesh.RefreshObjectCache();
    // Nothing becomes hidden here, so no deselection is needed and the hover can stay.
    if (doc_.links.selection) doc_.links.selection->SyncObjectVisibility(mesh);
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->SyncObjectVisibility(mesh);
    SetStatus("Showed All Objects (%zu total)", mesh.objects.size());
}

void UVCanvas::SetObjectLocked(size_t index, bool locked) {
    if (IsJobBusy()) return;
    SharedMesh& mesh = Mesh();
    if (index >= mesh.objects.size()) return;
    mesh.objects[index].locked = locked ? 1 : 0;
}

void UVCanvas::SetObjectColor(size_t index, float r, float g, float b) {
    if (IsJobBusy()) return;
    SharedMesh& mesh = Mesh();
    if (index >= mesh.objects.size()) return;
    mesh.objects[index].color = {r, g, b, 1.0f};
    MarkDirty();
}

void UVCanvas::SelectAllObjectElements(size_t index, bool additive) {
    if (IsJobBusy()) return;
    SharedMesh& mesh = Mesh();
    if (index >= mesh.objects.size() || !doc_.links.selection) return;
    SelectionState& sel = *doc_.links.selection;
    const MeshObjectSlice& o = mesh.objects[index];
    if (!additive) sel.DeselectAll();
    // The sum is made in 64 bits so that first plus count cannot wrap, and the mesh total cuts off
    // a range that runs too far. A first of 100 and a count of 50 select 100 to 149. Polygons and
    // edges follow the same pattern.
    for (uint64_t l = o.loop_first; l < uint64_t(o.loop_first) + o.loop_count && l < mesh.L; ++l)
        sel.SelectLoop(uint32_t(l), true);
    for (uint64_t p = o.poly_first; p < uint64_t(o.poly_first) + o.poly_count && p < mesh.P; ++p)
        sel.SelectPoly(uint32_t(p), true);
    for (uint64_t e = o.edge_first; e < uint64_t(o.edge_first) + o.edge_count && e < mesh.E; ++e)
        sel.SelectEdge(uint32_t(e), true);
    doc_.targets.selected_loops_dirty = true;
    // Marked before UpdateGizmoPivot so that the pivot is worked out from the new selection.
    doc_.targets.gizmo_pivot_dirty = true;
    UpdateGizmoPivot();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateSelectionVisuals();
    SetStatus("Selected all elements of '%s'", o.name.c_str());
}

void UVCanvas::HideSelectedAction() {
    if (IsJobBusy() || !doc_.links.selection) return;
    doc_.links.selection->HideSelected(Mesh());
    ResetHover(*this);
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateBordersVisuals();
    SyncSelectionTo3D();
    // The count is read after hiding, so it also includes polygons hidden by earlier calls.
    SetStatus("Hidden Selected (%zu polygons total hidden)", static_cast<size_t>(doc_.links.selection->hidden_poly_count));
}

void UVCanvas::IsolateSelectedAction() {
    if (IsJobBusy() || !doc_.links.selection) return;
    doc_.links.selection->IsolateSelected(Mesh());
    ResetHover(*this);
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateBordersVisuals();
    SyncSelectionTo3D();
    // No hidden polygons after isolating means everything is in view, so the message says that
    // instead of reporting an isolation of 0.
    if (doc_.links.selection->hidden_poly_count == 0)
        SetStatus("Showed All Polygons");
    else
        SetStatus("Isolated Selection (%zu polygons hidden)", static_cast<size_t>(doc_.links.selection->hidden_poly_count));
}

void UVCanvas::ShowAllHiddenAction() {
    if (IsJobBusy() || !doc_.links.selection) return;
    doc_.links.selection->ShowAllHidden();
    // The group index and the flags on the groups are reset together, or a group would still count
    // as isolated with everything shown.
    doc_.islands.isolated_stack_group = -1;
    for (UVStackGroup& g : doc_.islands.stack_groups) g.isolated = false;
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateBordersVisuals();
    SyncSelectionTo3D();
    SetStatus("Unhidden All Polygons");
}

void UVCanvas::ToggleIsolateAction() {
    if (IsJobBusy() || !doc_.links.selection) return;
    // The choice rests on whether any polygon is hidden, not on how it came to be. After
    // HideSelectedAction has hidden three polygons, this shows them again and does not isolate the
    // selection.
    if (doc_.links.selection->hidden_poly_count == 0)
        IsolateSelectedAction();
    else
        ShowAllHiddenAction();
}
