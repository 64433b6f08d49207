// Stack groups and island locks.
//
// Groups, locks and bake offsets are kept by island id for their callers, but
// island ids change whenever the islands are rebuilt (a cut, weld, unwrap or
// undo renumbers them). The keyed state therefore also remembers polygons
// (island_keys.h), and every reader first derives the ids again when the
// islands were rebuilt since, so a lock stays on the island the user locked
// whichever path rebuilt them.

#include <algorithm>
#include <cstdio>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"

// Keeps named stack groups of UV islands and the set of islands whose transform and texel density
// are frozen, and carries out the user actions on both. The editing actions do nothing while an
// edit is busy; otherwise they bring the island ids up to date, change the groups or locks and
// report in the status line. SnapshotIslandKeys and RederiveIslandKeyedState work as a pair: the
// first ties the current ids to polygons, the second uses that record to renew the ids once the
// selection revision has moved on. A freeze is held both in the locked set and as a flag on the
// group, and either one is enough to lock an island.
bool UVCanvas::IsIslandTransformLocked(uint32_t island) const {
    if (LockedIslands().count(island)) return true;
    // Reads the groups directly because LockedIslands() above has already brought their ids up to
    // date.
    for (const UVStackGroup& g : doc_.islands.stack_groups)
        if (g.lock_transform_td && std::find(g.island_ids.begin(), g.island_ids.end(), island) != g.island_ids.end())
            return true;
    return false;
}

// Returns the id of the first group holding the island, or -1 when none does.
// CreateStackGroupFromSelection takes islands out of their earlier groups, so groups made there do
// not overlap.
int32_t UVCanvas::FindIslandStackGroup(uint32_t island) const {
    for (const UVStackGroup& g : StackGroups())
        if (std::find(g.island_ids.begin(), g.island_ids.end(), island) != g.island_ids.end()) return g.id;
    return -1;
}

// The group id counter is left running, so a later group does not reuse the id of one cleared
// here.
void UVCanvas::ClearStackGroupsAndLocks() {
    doc_.islands.stack_groups.clear();
    doc_.islands.locked_islands.clear();
    doc_.islands.baked_offsets.clear();
    doc_.islands.isolated_stack_group = -1;
    doc_.islands.island_anchors = {};
}

// Must follow each change to the locked set or to group membership, because the next derivation
// works from these anchors. The anchors are reset first, so without a selection state no old ones
// remain.
void SnapshotIslandKeys(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.islands.island_anchors = {};
    if (!doc.links.selection) return;
    doc.islands.island_anchors =
        AnchorIslandKeys(*doc.links.selection, canvas.Mesh().P, doc.islands.locked_islands, doc.islands.stack_groups, doc.islands.baked_offsets);
}

// Const because the readers call it, although it rewrites the keyed state. It ends in one of three
// ways: fresh anchors, nothing to do, or derived ids followed by fresh anchors.
void UVCanvas::RederiveIslandKeyedState() const {
    if (!doc_.links.selection) return;
    const SelectionState& sel = *doc_.links.selection;
    // The anchors are used only if they fit the mesh and the group list. With anchors for two
    // groups and three groups in the list, for example, they are retaken from the current ids.
    if (!doc_.islands.island_anchors.valid || doc_.islands.island_anchors.poly_count != Mesh().P ||
        doc_.islands.island_anchors.groups.size() != doc_.islands.stack_groups.size()) {
        // Nothing taken yet for these polygons (a new mesh, or state set
        // directly): the current ids are the truth.
        SnapshotIslandKeys(*this);
        return;
    }
    // An unchanged revision makes this a cheap check, so callers can repeat it freely, even once
    // per island.
    if (doc_.islands.island_anchors.revision == sel.selection_revision) return;
    DeriveIslandKeys(sel, doc_.islands.island_anchors, doc_.islands.locked_islands, doc_.islands.stack_groups, &doc_.islands.baked_offsets);
    // Anchors of merged or split islands are taken again from the new list.
    SnapshotIslandKeys(*this);
}

const std::unordered_set<uint32_t>& UVCanvas::LockedIslands() const {
    RederiveIslandKeyedState();
    return doc_.islands.locked_islands;
}

const std::vector<UVStackGroup>& UVCanvas::StackGroups() const {
    RederiveIslandKeyedState();
    return doc_.islands.stack_groups;
}

const BakedOffsets& UVCanvas::BakedIslandOffsets() const {
    RederiveIslandKeyedState();
    return doc_.islands.baked_offsets;
}

// An island counts as selected if one of its polygons, loops or loop edges is. The ids come out
// ascending and without duplicates, which the binary search in CreateStackGroupFromSelection
// relies on.
std::vector<uint32_t> UVCanvas::CollectSelectedIslandsForStacks() const {
    std::vector<uint32_t> out;
    if (!doc_.links.selection) return out;
    const SelectionState& sel = *doc_.links.selection;
    const SharedMesh& mesh = Mesh();
    const size_t K = sel.island_polys.size();
    for (uint32_t i = 0; i < K; ++i) {
        bool hit = false;
        for (uint32_t p : sel.island_polys[i]) {
            if (sel.IsPolySelected(p)) {
                hit = true;
                break;
            }
            // A polygon's loops end where the next one's begin, so entry p + 1 must exist. With
            // offsets {0, 4, 7}, polygon 1 owns loops 4 to 6 and polygon 2 is skipped.
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l)
                if (sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l)) {
                    hit = true;
                    break;
                }
            // The break above leaves only the loop over loops; this one ends the search through
            // the island's polygons.
            if (hit) break;
        }
        if (hit) out.push_back(i);
    }
    return out;
}

// The pointer points into the group vector, so adding or removing groups can invalidate it. Null
// means no group has this id.
UVStackGroup* FindStackGroupById(UVCanvas& canvas, int32_t id) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    canvas.RederiveIslandKeyedState();
    for (UVStackGroup& g : doc.islands.stack_groups)
        if (g.id == id) return &g;
    return nullptr;
}

void UVCanvas::CreateStackGroupFromSelection(const char* name, bool lockStack, bool lockTransformTD) {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    if (!doc_.links.selection || Mesh().P == 0) return;
    std::vector<uint32_t> islands = CollectSelectedIslandsForStacks();
    if (doc_.links.selection->island_polys.empty() || islands.empty()) {
        SetStatus("Create Stack Group: Select 1 or more islands first");
        return;
    }
    // An island belongs to one group at a time, so the new group takes its islands from the
    // others. With a group {2, 5} and islands 5 and 7 selected, the old group keeps {2} and the
    // new one gets {5, 7}.
    for (UVStackGroup& g : doc_.islands.stack_groups)
        std::erase_if(g.island_ids, [&](uint32_t id) {
            return std::binary_search(islands.begin(), islands.end(), id);
        });
    std::erase_if(doc_.islands.stack_groups, [](const UVStackGroup& g) { return g.island_ids.empty(); });
    UVStackGroup group;
    group.id = doc_.islands.next_stack_group_id++;
    if (name && name[0]) {
        group.name = name;
    } else {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "Stack Group #%d (%zu)", group.id, islands.size());
        group.name = buf;
    }
    group.island_ids = islands;
    group.lock_stack = lockStack;
    group.lock_transform_td = lockTransformTD;
    // Without the flag, locks the islands already had are left in place.
    if (lockTransformTD) doc_.islands.locked_islands.insert(islands.begin(), islands.end());
    doc_.islands.stack_groups.push_back(std::move(group));
    SnapshotIslandKeys(*this);
    MarkSelectionChanged();
    // The name is read from the stored group because the local one has been moved from.
    SetStatus("Created '%s' with %zu island(s)", doc_.islands.stack_groups.back().name.c_str(), islands.size());
}

void UVCanvas::RemoveStackGroup(int32_t id) {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    UVStackGroup* g = FindStackGroupById(*this, id);
    if (!g) return;
    // This also drops locks that were set on these islands individually.
    if (g->lock_transform_td)
        for (uint32_t island : g->island_ids) doc_.islands.locked_islands.erase(island);
    if (id == doc_.islands.isolated_stack_group) ShowAllHiddenAction();
    // Looked up again because the action above may have touched the groups; the old pointer is not
    // relied on.
    g = FindStackGroupById(*this, id);
    // The name is copied now, since the erase below ends the group's life.
    const std::string removed = g ? g->name : std::string();
    // Matching by address removes this one group, and a null pointer matches nothing.
    std::erase_if(doc_.islands.stack_groups, [&](const UVStackGroup& x) { return &x == g; });
    SnapshotIslandKeys(*this);
    MarkSelectionChanged();
    SetStatus("Removed Stack Group '%s'", removed.c_str());
}

void UVCanvas::SelectStackGroup(int32_t id) {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    UVStackGroup* g = FindStackGroupById(*this, id);
    if (!g || !doc_.links.selection) return;
    SelectionState& sel = *doc_.links.selection;
    sel.DeselectAll();
    sel.SetElementMode(SelectionElement::Island, false);
    for (uint32_t island : g->island_ids)
        for (uint32_t p : sel.GetIslandPolys(island)) sel.SelectPoly(p, true);
    MarkSelectionChanged();
    SyncSelectionTo3D();
    SetStatus("Selected '%s' (%zu islands)", g->name.c_str(), g->island_ids.size());
}

// Calling this for the group that is already isolated shows everything again, so it works as a
// toggle.
void UVCanvas::IsolateStackGroup(int32_t id) {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    if (!doc_.links.selection || Mesh().P == 0) return;
    UVStackGroup* g = FindStackGroupById(*this, id);
    if (!g) return;
    if (id == doc_.islands.isolated_stack_group) {
        ShowAllHiddenAction();
        return;
    }
    for (UVStackGroup& x : doc_.islands.stack_groups) x.isolated = x.id == id;
    doc_.islands.isolated_stack_group = id;
    SelectionState& sel = *doc_.links.selection;
    std::vector<uint32_t> polys;
    for (uint32_t island : g->island_ids)
        for (uint32_t p : sel.GetIslandPolys(island)) polys.push_back(p);
    std::sort(polys.begin(), polys.end());
    polys.erase(std::unique(polys.begin(), polys.end()), polys.end());
    // Polygons hidden by an earlier isolation must come back first, or switching from one group to
    // another could leave the new one hidden.
    sel.ShowAllHidden();
    // IsolateSelected works from the selection, so the user's selection is copied here and
    // replaced by the group's polygons for that call.
    const std::vector<uint8_t> remembered = sel.poly_selected;
    sel.DeselectAll();
    for (uint32_t p : polys) sel.SelectPoly(p, true);
    sel.IsolateSelected(Mesh());
    sel.DeselectAll();
    // Only selection inside the group is restored. If the group holds polygons 4, 5 and 6 and the
    // user had 5 and 9 selected, just 5 is selected again.
    for (uint32_t p : polys)
        if (p < remembered.size() && remembered[p]) sel.SelectPoly(p, true);
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateBordersVisuals();
    SyncSelectionTo3D();
    SetStatus("Isolated '%s' (%zu polygons visible)", g->name.c_str(), polys.size());
}

// Island ids and the locked set stay as they are, so no new snapshot is taken. The flag takes
// effect in PropagateLockedStackSelection.
void UVCanvas::ToggleGroupLockStack(int32_t id) {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    UVStackGroup* g = FindStackGroupById(*this, id);
    if (!g) return;
    g->lock_stack = !g->lock_stack;
    MarkSelectionChanged();
    SetStatus("%s: Lock Stack State %s", g->name.c_str(), g->lock_stack ? "ON (Linked Transforms)" : "OFF");
}

void UVCanvas::ToggleGroupLockTransformTD(int32_t id) {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    UVStackGroup* g = FindStackGroupById(*this, id);
    if (!g) return;
    g->lock_transform_td = !g->lock_transform_td;
    // The locked set follows the group's flag, so unlocking the group also removes locks set on
    // its islands one by one.
    for (uint32_t island : g->island_ids) {
        if (g->lock_transform_td)
            doc_.islands.locked_islands.insert(island);
        else
            doc_.islands.locked_islands.erase(island);
    }
    SnapshotIslandKeys(*this);
    MarkSelectionChanged();
    SetStatus("%s: Lock Transform & Texel Density %s", g->name.c_str(), g->lock_transform_td ? "LOCKED" : "UNLOCKED");
}

void UVCanvas::ToggleLockSelectedIslandsTransformTD() {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    if (!doc_.links.selection || Mesh().P == 0) return;
    const std::vector<uint32_t> islands = CollectSelectedIslandsForStacks();
    if (doc_.links.selection->island_polys.empty() || islands.empty()) {
        SetStatus("Lock Transform & TD: Select 1 or more islands first");
        return;
    }
    // A mixed selection is locked as a whole. With island 3 locked and 7 not, the first call locks
    // both and the second unlocks both.
    const bool anyUnlocked =
        std::any_of(islands.begin(), islands.end(), [&](uint32_t i) { return !IsIslandTransformLocked(i); });
    if (anyUnlocked) {
        doc_.islands.locked_islands.insert(islands.begin(), islands.end());
    } else {
        for (uint32_t island : islands) {
            doc_.islands.locked_islands.erase(island);
            // The group flag alone would keep the island locked, so it has to go too. Unselected
            // members stay locked through their own entries in the locked set.
            for (UVStackGroup& g : doc_.islands.stack_groups)
                if (std::find(g.island_ids.begin(), g.island_ids.end(), island) != g.island_ids.end())
                    g.lock_transform_td = false;
        }
    }
    SnapshotIslandKeys(*this);
    MarkSelectionChanged();
    SetStatus("%s Transform & Texel Density on %zu island(s)", anyUnlocked ? "Locked" : "Unlocked", islands.size());
}

void UVCanvas::UnlockAllIslandsTransformTD() {
    if (IsEditBusy()) return;
    RederiveIslandKeyedState();
    doc_.islands.locked_islands.clear();
    // Both places that hold a lock must be cleared; the linked selection flag, lock_stack, is
    // kept.
    for (UVStackGroup& g : doc_.islands.stack_groups) g.lock_transform_td = false;
    SnapshotIslandKeys(*this);
    MarkSelectionChanged();
    SetStatus("Unlocked all islands (Transform & Texel Density unfrozen)");
}

// Extends an island selection to the other members of groups with lock_stack on. With a group {2,
// 5, 8} and a polygon of 5 selected, all polygons of 2 and 8 are selected as well, while 5 stays
// as it was.
void UVCanvas::PropagateLockedStackSelection() {
    if (!doc_.links.selection || StackGroups().empty() || Mesh().P == 0) return;
    SelectionState& sel = *doc_.links.selection;
    if (sel.element_mode != SelectionElement::Island) return;
    // Filled once and not extended below, so islands added for one group do not pull in another
    // and the order of groups does not matter.
    std::unordered_set<uint32_t> selected;
    for (uint32_t p : sel.GetSelectedPolyIndices())
        if (p < Mesh().P) selected.insert(sel.GetPolyIsland(p));
    if (selected.empty()) return;
    bool changed = false;
    for (const UVStackGroup& g : doc_.islands.stack_groups) {
        if (!g.lock_stack || g.island_ids.empty()) continue;
        if (std::none_of(g.island_ids.begin(), g.island_ids.end(), [&](uint32_t i) { return selected.count(i); }))
            continue;
        for (uint32_t island : g.island_ids) {
            if (selected.count(island)) continue;
            for (uint32_t p : sel.GetIslandPolys(island)) {
                if (!sel.IsPolySelected(p)) changed = true;
                sel.SelectPoly(p, true);
            }
        }
    }
    // A repeated call finds nothing to add and so reports no change.
    if (changed) MarkSelectionChanged();
}
