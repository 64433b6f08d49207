// UV sets across objects: the name caches, switching the active and render
// sets, and the commands that create, delete, rename, move, clear and copy
// sets. Every change runs store, change, reload: the live UVs go into the
// active sets first, so nothing the user edited is lost.

#include <algorithm>
#include <string>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_pages.h"

namespace {

// Returns the first index whose name matches exactly, or -1 when the object has no such set.
// Callers test the sign before casting to an unsigned index, because -1 cast to uint32_t would
// become a huge one.
int FindSet(const MeshObjectSlice& o, const std::string& name) {
    for (size_t i = 0; i < o.uv_sets.size(); ++i)
        if (o.uv_sets[i].name == name) return int(i);
    return -1;
}

// Derives every flag from render_uv_set, so at most one set is flagged. If the index lies past the
// end of the list, all flags become 0. Call it after anything that changes render_uv_set or the
// order of the sets.
void RewriteRenderFlags(MeshObjectSlice& o) {
    for (size_t i = 0; i < o.uv_sets.size(); ++i) o.uv_sets[i].is_render_set = i == o.render_uv_set ? 1 : 0;
}

bool Contains(const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
}

// Indices follow the two swapped sets.
void SwapSets(MeshObjectSlice& o, size_t i, size_t k) {
    std::swap(o.uv_sets[i], o.uv_sets[k]);
    // The else matters: with two separate tests an index moved from i to k would match the second
    // test and go straight back. Swapping 0 and 1 with active 0 and render 1 gives active 1 and
    // render 0, so both still name the same sets as before.
    auto follow = [&](uint32_t& idx) {
        if (idx == i)
            idx = uint32_t(k);
        else if (idx == k)
            idx = uint32_t(i);
    };
    follow(o.active_uv_set);
    follow(o.render_uv_set);
}

}  // namespace

std::string NextNewUVSetName(const std::vector<std::string>& names) {
    // Counting starts one past the number of names, so three names give UVSet_4 first. If a set is
    // already called that, the loop goes on to UVSet_5 and so on until a name is free.
    size_t n = names.size() + 1;
    std::string candidate = "UVSet_" + std::to_string(n);
    while (Contains(names, candidate)) candidate = "UVSet_" + std::to_string(++n);
    return candidate;
}

std::string NextCopyUVSetName(const std::vector<std::string>& names, const std::string& base) {
    std::string candidate = base + "_Copy";
    // The first copy has no number and the numbering starts at 2: UVMap gives UVMap_Copy, then
    // UVMap_Copy_2, then UVMap_Copy_3.
    for (size_t n = 2; Contains(names, candidate); ++n) candidate = base + "_Copy_" + std::to_string(n);
    return candidate;
}

void UVCanvas::RefreshUVSetNameCacheIfNeeded() const {
    const SharedMesh& mesh = Mesh();
    // The cache is reused only if nothing marked it dirty and the revision, the mesh and the
    // active object are all those it was filled from. The active object counts because the cached
    // active name is refreshed along with the list. An empty list is treated as stale and is
    // queried again on the next call.
    if (!doc_.marks.uv_set_cache_dirty && doc_.uv_sets.uv_set_cache_revision == mesh.uv_set_revision &&
        doc_.uv_sets.uv_set_cache_mesh_id == mesh.mesh_id && doc_.uv_sets.uv_set_cache_active_object == mesh.active_object &&
        !doc_.uv_sets.uv_set_names_cache.empty())
        return;
    doc_.uv_sets.uv_set_names_cache = mesh.GetAllUniqueUVSetNames();
    doc_.uv_sets.active_uv_set_name_cache = mesh.GetCurrentActiveUVSetName();
    doc_.uv_sets.uv_set_cache_revision = mesh.uv_set_revision;
    doc_.uv_sets.uv_set_cache_mesh_id = mesh.mesh_id;
    doc_.uv_sets.uv_set_cache_active_object = mesh.active_object;
    doc_.marks.uv_set_cache_dirty = false;
}

// The reference points into the cache itself, so the next refresh rewrites what it refers to. Copy
// the names if they must outlast a change to the sets.
const std::vector<std::string>& UVCanvas::GetCachedUniqueUVSetNames() const {
    RefreshUVSetNameCacheIfNeeded();
    return doc_.uv_sets.uv_set_names_cache;
}

const std::string& UVCanvas::GetCachedActiveUVSetName() const {
    RefreshUVSetNameCacheIfNeeded();
    return doc_.uv_sets.active_uv_set_name_cache;
}

// Must run before a command touches active_uv_set or the order of the sets. The save goes by the
// active index, so changing that first would write the live UVs into the wrong set.
void StoreUVSets(UVCanvas& canvas) {
    SharedMesh& mesh = canvas.Mesh();
    mesh.EnsureDefaultObjectInitialized();
    mesh.SaveActiveUVsToActiveSets(true);
}

void ReloadUVSets(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    mesh.LoadActiveUVsFromActiveSets();
    // The new revision number makes the name cache stale. Copying it to uv_set_revision_seen keeps
    // the two numbers equal, so the canvas's own change does not show up as a difference between
    // them.
    ++mesh.uv_set_revision;
    doc.seen.uv_set_revision_seen = mesh.uv_set_revision;
}

// Last step of the commands that change sets. Pass true when the live UVs may now hold other
// coordinates, since islands, constraints, previews and the gizmo all depend on them. Pass false
// for changes of name, order or render set, which leave the coordinates alone and so let pins and
// a running solve survive.
void UVCanvas::FinalizeUVSetChange(bool liveUVsReloaded) {
    SharedMesh& mesh = Mesh();
    doc_.marks.uv_set_cache_dirty = true;
    if (liveUVsReloaded) {
        // The 2ull makes the product 64-bit so that it cannot wrap at 32 bits. Entries the reload
        // did not supply are filled with zero.
        mesh.uvs.resize(2ull * mesh.L, 0.0f);
        if (doc_.links.selection) {
            // The islands are rebuilt first because the state rederived after them is keyed by
            // island.
            doc_.links.selection->RebuildUVIslands(mesh, false);
            RederiveIslandKeyedState();
        }
        MarkSlimDirty();
        // Pins and slides hold positions of the UVs that were loaded before.
        doc_.constraints.Clear();
        // A Live SLIM worker's iterates belong to the UVs replaced.
        StaleLiveWorker();
        SwitchLiveSlimOff(*this, true);
        doc_.marks.uv_islands_dirty = false;
        EndGpuTransformPreviewCancel();
        ReleaseGizmoHandle(*this);
        UpdateGizmoPivot();
    }
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->SyncUVSetsFromMesh(mesh);
}

void UVCanvas::SwitchUVSetByName(const std::string& name) {
    if (IsEditBusy() || name.empty()) return;
    SharedMesh& mesh = Mesh();
    // A matching current name is not enough to stop here, since another object may own the set
    // while a different one is active on it. The switch is skipped, with no undo step, only when
    // every object that has the set already uses it.
    if (!mesh.objects.empty() && mesh.GetCurrentActiveUVSetName() == name) {
        const bool anyDiffers = std::any_of(mesh.objects.begin(), mesh.objects.end(), [&](const MeshObjectSlice& o) {
            const int s = FindSet(o, name);
            return s >= 0 && uint32_t(s) != o.active_uv_set;
        });
        if (!anyDiffers) return;
    }
    PushUndo(false);
    StoreUVSets(*this);
    int first = -1;
    for (size_t i = 0; i < mesh.objects.size(); ++i) {
        const int s = FindSet(mesh.objects[i], name);
        // Objects without a set of this name keep the one they have active.
        if (s < 0) continue;
        mesh.objects[i].active_uv_set = uint32_t(s);
        if (first < 0) first = int(i);
    }
    // The active object changes only if it lacks the requested set or its index is out of range.
    // It then becomes the first object that has the set, so the current active name agrees with
    // the switch.
    if (first >= 0 && (mesh.active_object >= mesh.objects.size() || FindSet(mesh.objects[mesh.active_object], name) < 0))
        mesh.active_object = uint32_t(first);
    ReloadUVSets(*this);
    FinalizeUVSetChange(true);
    SetStatus("Switched to UV Set: '%s'", name.c_str());
}

void UVCanvas::SwitchUVChannel(uint32_t index) {
    if (IsEditBusy()) return;
    // The index counts through the unique names of all objects, not through one object's own list.
    // The names are held in a local copy, so the string passed on stays valid while the switch
    // makes the cache stale.
    const std::vector<std::string> names = Mesh().GetAllUniqueUVSetNames();
    if (index < names.size()) SwitchUVSetByName(names[index]);
}

void UVCanvas::SwitchAllObjectsUVChannel(uint32_t index) { SwitchUVChannel(index); }

// Works by index on a single object and leaves the active sets of the others alone. The object
// also becomes the active one, which is why the early return needs both the object and the set to
// match.
void UVCanvas::SwitchObjectUVChannel(size_t object, uint32_t set) {
    if (IsEditBusy()) return;
    SharedMesh& mesh = Mesh();
    if (object >= mesh.objects.size() || set >= mesh.objects[object].uv_sets.size()) return;
    if (mesh.active_object == object && mesh.objects[object].active_uv_set == set) return;
    PushUndo(false);
    mesh.EnsureDefaultObjectInitialized();
    if (object < mesh.objects.size()) {
        StoreUVSets(*this);
        mesh.objects[object].active_uv_set = set;
        mesh.active_object = uint32_t(object);
        ReloadUVSets(*this);
    }
    FinalizeUVSetChange(true);
    const MeshObjectSlice& o = mesh.objects[object];
    const char* setName = o.active_uv_set < o.uv_sets.size() ? o.uv_sets[o.active_uv_set].name.c_str() : "UVMap";
    SetStatus("Object '%s' -> UV Set [%u]: '%s'", o.name.c_str(), o.active_uv_set + 1, setName);
}

void UVCanvas::SetActiveRenderUVChannel(uint32_t channel) {
    if (IsEditBusy()) return;
    SharedMesh& mesh = Mesh();
    if (channel >= mesh.uv_channels.size()) return;
    // Taken as a copy because uv_channels is rebuilt below, while the name is still needed for the
    // status text.
    const std::string name = mesh.uv_channels[channel].name;
    mesh.render_uv_channel = channel;
    for (MeshObjectSlice& o : mesh.objects) {
        const int s = FindSet(o, name);
        if (s < 0) continue;
        o.render_uv_set = uint32_t(s);
        RewriteRenderFlags(o);
    }
    mesh.RebuildLegacyUVChannelsCache();
    // Live UVs are not touched here, so there is no store and reload, and the revision step that
    // ReloadUVSets would do is done by hand.
    ++mesh.uv_set_revision;
    doc_.seen.uv_set_revision_seen = mesh.uv_set_revision;
    FinalizeUVSetChange(false);
    SetStatus("Set Render UV Channel to [%u]: '%s'", channel + 1, name.c_str());
}

// Changes the render set of one object only; the other objects and mesh.render_uv_channel keep
// their values.
void UVCanvas::SetObjectActiveRenderUVChannel(size_t object, uint32_t set) {
    if (IsEditBusy()) return;
    SharedMesh& mesh = Mesh();
    if (object >= mesh.objects.size() || set >= mesh.objects[object].uv_sets.size()) return;
    MeshObjectSlice& o = mesh.objects[object];
    o.render_uv_set = set;
    RewriteRenderFlags(o);
    mesh.RebuildLegacyUVChannelsCache();
    ++mesh.uv_set_revision;
    doc_.seen.uv_set_revision_seen = mesh.uv_set_revision;
    FinalizeUVSetChange(false);
    SetStatus("Object '%s' -> Render UV Set: '%s'", o.name.c_str(), o.uv_sets[set].name.c_str());
}

void UVCanvas::AddNewEmptyUVChannel(const char* name) {
    if (IsEditBusy() || Mesh().L == 0) return;
    SharedMesh& mesh = Mesh();
    PushUndo(true);
    // A null or empty name asks for a generated one.
    const std::string n = name && name[0] ? std::string(name) : NextNewUVSetName(mesh.GetAllUniqueUVSetNames());
    StoreUVSets(*this);
    for (MeshObjectSlice& o : mesh.objects) {
        const int s = FindSet(o, n);
        // An object that already has a set of this name just switches to it. Adding another would
        // put two sets of one name in the object, and FindSet would only ever reach the first.
        if (s >= 0) {
            o.active_uv_set = uint32_t(s);
            continue;
        }
        UVChannelData set;
        set.name = n;
        // The new set starts with the coordinates of the object's active set, which the store
        // above has just brought up to date. Zeros, two floats per loop, are used only when the
        // active index names no set.
        if (o.active_uv_set < o.uv_sets.size())
            set.uvs = o.uv_sets[o.active_uv_set].uvs;
        else
            set.uvs.assign(2ull * o.loop_count, 0.0f);
        o.uv_sets.push_back(std::move(set));
        o.active_uv_set = uint32_t(o.uv_sets.size() - 1);
    }
    ReloadUVSets(*this);
    FinalizeUVSetChange(true);
    SetStatus("Created new UV Set -> '%s'", n.c_str());
}

void UVCanvas::AddDuplicateUVChannel(const char* name) {
    if (IsEditBusy() || Mesh().L == 0) return;
    SharedMesh& mesh = Mesh();
    PushUndo(true);
    // One name is used for all objects, while each object copies its own active set. If the
    // current name is UVMap, an object working on a set called Detail also gets its copy as
    // UVMap_Copy.
    const std::string n = name && name[0] ? std::string(name)
                                          : NextCopyUVSetName(mesh.GetAllUniqueUVSetNames(),
                                                              mesh.GetCurrentActiveUVSetName());
    StoreUVSets(*this);
    for (MeshObjectSlice& o : mesh.objects) {
        UVChannelData set;
        set.name = n;
        if (o.active_uv_set < o.uv_sets.size())
            set.uvs = o.uv_sets[o.active_uv_set].uvs;
        else
            set.uvs.assign(2ull * o.loop_count, 0.0f);
        o.uv_sets.push_back(std::move(set));
        o.active_uv_set = uint32_t(o.uv_sets.size() - 1);
    }
    ReloadUVSets(*this);
    FinalizeUVSetChange(true);
    SetStatus("Duplicated UV Set -> '%s'", n.c_str());
}

void UVCanvas::DuplicateUVSetByName(const std::string& source) {
    if (IsEditBusy() || Mesh().L == 0 || source.empty()) return;
    SharedMesh& mesh = Mesh();
    PushUndo(true);
    const std::string n = NextCopyUVSetName(mesh.GetAllUniqueUVSetNames(), source);
    mesh.DuplicateUVSetByName(source, n);
    // The mesh method makes the whole change in this command, so the revision is read only after
    // it returns.
    doc_.seen.uv_set_revision_seen = mesh.uv_set_revision;
    FinalizeUVSetChange(true);
    SetStatus("Duplicated '%s' -> '%s'", source.c_str(), n.c_str());
}

void UVCanvas::DeleteUVSetByName(const std::string& name) {
    if (IsEditBusy() || name.empty()) return;
    SharedMesh& mesh = Mesh();
    // Counts distinct names over all objects, so this guards the mesh as a whole; the size test in
    // the loop guards each object.
    if (mesh.GetAllUniqueUVSetNames().size() <= 1) {
        SetStatus("Cannot remove the only remaining UV Set");
        return;
    }
    PushUndo(true);
    StoreUVSets(*this);
    for (MeshObjectSlice& o : mesh.objects) {
        // An object's last set is kept even if it has the name being deleted. This also keeps n at
        // 1 or more below, so n - 1 cannot wrap.
        if (o.uv_sets.size() < 2) continue;
        const int r = FindSet(o, name);
        if (r < 0) continue;
        o.uv_sets.erase(o.uv_sets.begin() + r);
        const uint32_t n = uint32_t(o.uv_sets.size());
        // Keeps an index on its set after the erase. With sets A, B, C and B removed, index 2
        // becomes 1 and still means C, while index 1 stays and now means C. With C removed, index
        // 2 is past the end and drops to 1.
        auto fix = [&](uint32_t& idx) {
            if (uint32_t(r) < idx)
                --idx;
            else if (idx >= n)
                idx = n - 1;
        };
        fix(o.active_uv_set);
        fix(o.render_uv_set);
        RewriteRenderFlags(o);
    }
    ReloadUVSets(*this);
    FinalizeUVSetChange(true);
    SetStatus("Removed UV Set '%s'", name.c_str());
}

void UVCanvas::RemoveActiveUVChannel() {
    if (IsEditBusy()) return;
    DeleteUVSetByName(Mesh().GetCurrentActiveUVSetName());
}

void UVCanvas::RenameGlobalUVSet(const std::string& oldName, const std::string& newName) {
    if (IsEditBusy() || oldName.empty() || newName.empty() || oldName == newName) return;
    SharedMesh& mesh = Mesh();
    mesh.EnsureDefaultObjectInitialized();
    // Sets are told apart by name: two of one name in an object would leave
    // the second unreachable, and the next save would drop its UVs.
    for (const MeshObjectSlice& o : mesh.objects)
        if (FindSet(o, oldName) >= 0 && FindSet(o, newName) >= 0) {
            SetStatus("Rename UV Set: '%s' already exists", newName.c_str());
            return;
        }
    // Reached only after every object has passed the clash test, so a refused rename leaves no
    // undo step and no object half renamed.
    PushUndo(true);
    for (MeshObjectSlice& o : mesh.objects) {
        const int s = FindSet(o, oldName);
        if (s >= 0) o.uv_sets[size_t(s)].name = newName;
    }
    mesh.RebuildLegacyUVChannelsCache();
    ++mesh.uv_set_revision;
    doc_.seen.uv_set_revision_seen = mesh.uv_set_revision;
    FinalizeUVSetChange(false);
    SetStatus("Renamed UV Set '%s' -> '%s'", oldName.c_str(), newName.c_str());
}

void UVCanvas::RenameActiveUVChannel(const char* newName) {
    if (IsEditBusy() || !newName || !newName[0]) return;
    RenameGlobalUVSet(Mesh().GetCurrentActiveUVSetName(), newName);
}

void UVCanvas::RenameUVSetOnObject(size_t object, size_t set, const std::string& name) {
    if (IsEditBusy() || name.empty()) return;
    SharedMesh& mesh = Mesh();
    mesh.EnsureDefaultObjectInitialized();
    if (object < mesh.objects.size()) {
        const int same = FindSet(mesh.objects[object], name);
        // Finding the name on the very set being renamed is no clash.
        if (same >= 0 && size_t(same) != set) {
            SetStatus("Rename UV Set: '%s' already exists", name.c_str());
            return;
        }
    }
    PushUndo(true);
    if (object < mesh.objects.size() && set < mesh.objects[object].uv_sets.size()) {
        mesh.objects[object].uv_sets[set].name = name;
        mesh.RebuildLegacyUVChannelsCache();
        ++mesh.uv_set_revision;
        doc_.seen.uv_set_revision_seen = mesh.uv_set_revision;
    }
    FinalizeUVSetChange(false);
    SetStatus("Renamed object UV Set to '%s'", name.c_str());
}

void UVCanvas::MoveGlobalUVSet(const std::string& name, bool up) {
    if (IsEditBusy()) return;
    SharedMesh& mesh = Mesh();
    PushUndo(true);
    StoreUVSets(*this);
    for (MeshObjectSlice& o : mesh.objects) {
        const int i = FindSet(o, name);
        if (i < 0) continue;
        // Each object moves the set within its own list, so the neighbour it trades places with
        // can differ between objects. At either end nothing moves.
        if (up && i > 0)
            SwapSets(o, size_t(i), size_t(i - 1));
        else if (!up && size_t(i) + 1 < o.uv_sets.size())
            SwapSets(o, size_t(i), size_t(i + 1));
        RewriteRenderFlags(o);
    }
    ReloadUVSets(*this);
    // The same set stays active under its new index, so the reload brings back the UVs just stored
    // and the islands and pins still fit.
    FinalizeUVSetChange(false);
}

void UVCanvas::MoveActiveUVChannel(int direction) {
    if (IsEditBusy() || direction == 0) return;
    // A negative direction means up, towards index 0.
    MoveGlobalUVSet(Mesh().GetCurrentActiveUVSetName(), direction < 0);
}

void MoveUVSetOnObject(UVCanvas& canvas, size_t object, size_t set, bool up) {
    if (canvas.IsEditBusy()) return;
    SharedMesh& mesh = canvas.Mesh();
    canvas.PushUndo(true);
    mesh.EnsureDefaultObjectInitialized();
    // Moving up needs a set other than 0, or set - 1 would wrap; moving down needs a set after
    // this one.
    const bool valid = object < mesh.objects.size() &&
                       (up ? (set != 0 && set < mesh.objects[object].uv_sets.size())
                           : set + 1 < mesh.objects[object].uv_sets.size());
    if (valid) {
        StoreUVSets(canvas);
        MeshObjectSlice& o = mesh.objects[object];
        SwapSets(o, set, up ? set - 1 : set + 1);
        RewriteRenderFlags(o);
        ReloadUVSets(canvas);
    }
    canvas.FinalizeUVSetChange(false);
}

void UVCanvas::MoveUVSetUp(size_t object, size_t set) { MoveUVSetOnObject(*this, object, set, true); }
void UVCanvas::MoveUVSetDown(size_t object, size_t set) { MoveUVSetOnObject(*this, object, set, false); }

void UVCanvas::ClearUVChannel(uint32_t channel) {
    if (IsEditBusy()) return;
    SharedMesh& mesh = Mesh();
    if (channel >= mesh.uv_channels.size()) return;
    PushUndo(true);
    mesh.SaveActiveUVsToActiveSets(true);
    // Tested again so that the name lookup stays in range even if the save changed the channel
    // list.
    if (channel >= mesh.uv_channels.size()) return;
    const std::string name = mesh.uv_channels[channel].name;
    for (MeshObjectSlice& o : mesh.objects) {
        const int s = FindSet(o, name);
        // Zeroing has to come after the save, which would otherwise write the live UVs back over
        // the zeros. The reload then brings the zeros into the live UVs where this set is active.
        if (s >= 0) std::fill(o.uv_sets[size_t(s)].uvs.begin(), o.uv_sets[size_t(s)].uvs.end(), 0.0f);
    }
    ReloadUVSets(*this);
    FinalizeUVSetChange(true);
    SetStatus("Cleared UV coordinates in UV Set '%s'", name.c_str());
}

void UVCanvas::CopyUVChannelTo(uint32_t source, uint32_t target) {
    if (IsEditBusy()) return;
    SharedMesh& mesh = Mesh();
    if (source >= mesh.uv_channels.size() || target >= mesh.uv_channels.size() || source == target) return;
    PushUndo(true);
    mesh.SaveActiveUVsToActiveSets(true);
    if (source >= mesh.uv_channels.size() || target >= mesh.uv_channels.size()) return;
    const std::string from = mesh.uv_channels[source].name, to = mesh.uv_channels[target].name;
    for (MeshObjectSlice& o : mesh.objects) {
        const int s = FindSet(o, from), t = FindSet(o, to);
        // Objects that lack either set are left as they are. The assignment replaces the target's
        // whole array, including its length.
        if (s >= 0 && t >= 0) o.uv_sets[size_t(t)].uvs = o.uv_sets[size_t(s)].uvs;
    }
    ReloadUVSets(*this);
    FinalizeUVSetChange(true);
    SetStatus("Copied UVs from '%s' to '%s'", from.c_str(), to.c_str());
}

void UVCanvas::SetUVSetTextureResolution(uint32_t w, uint32_t h) {
    if (IsEditBusy()) return;
    const uint32_t W = std::clamp<uint32_t>(w, 64, 16384);
    // A height of 0 asks for a square texture and takes the clamped width: 32 by 0 becomes 64 by
    // 64.
    const uint32_t H = h == 0 ? W : std::clamp<uint32_t>(h, 64, 16384);
    doc_.texture.texture_width = W;
    doc_.texture.texture_height = H;
    // The class, and with it the padding, depends on the width alone.
    const int cls = vesk_uv::ui::ResolutionClass(W);
    const uint32_t fixed = vesk_uv::ui::ClassDefaultPadding(cls);
    uint32_t P;
    if (doc_.links.settings) {
        doc_.links.settings->bleed_texture_res = W;
        doc_.links.settings->bleed_texture_res_y = H;
        // Custom padding is limited to 1 to 512 and leaves bleed_padding_px untouched; the class
        // default is written back to it. Without settings, widths up to 256 use 2 pixels and
        // larger ones the class default.
        if (doc_.links.settings->use_custom_padding_per_res) {
            P = uint32_t(std::clamp(doc_.links.settings->custom_padding[cls], 1, 512));
        } else {
            P = fixed;
            doc_.links.settings->bleed_padding_px = P;
        }
    } else {
        P = W <= 256 ? 2 : fixed;
    }
    doc_.texture.padding_px = P;
    MarkUVsOnlyDirty(false, false);
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateUVMetrics(true);
    // The bleed shown is half the padding, so a padding of 16 reads as 8.0 px.
    SetStatus("UVSet Texture Resolution set to %u x %u px (Padding: %u px | Bleed: %.1f px)", W, H, P,
              double(float(P) * 0.5f));
}

void UVCanvas::SetUVChannelTargetRes(uint32_t channel, uint32_t res) {
    if (IsEditBusy()) return;
    SharedMesh& mesh = Mesh();
    if (channel >= mesh.uv_channels.size()) return;
    mesh.uv_channels[channel].texture_resolution = res;
    // Only the active channel also drives the canvas texture size; for the others the number is
    // just stored.
    if (channel == mesh.active_uv_channel) SetUVSetTextureResolution(res, res);
}
