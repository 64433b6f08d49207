// Keeping the 3D view in step with the UV editor without full uploads: each
// operation copies only what changed into a private mesh (nothing when the
// view shares the editor's object) and refreshes only the matching buffers.
#include <imgui.h>

#include <string>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "io/mesh_finalize.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"

// Brings the view's mesh and render buffers up to date after an edit made elsewhere. Each sync
// method takes over the changed fields and then refreshes buffers, with seams and island borders
// going through UpdateBordersVisuals. Costly work can be put off: uvMetricsDirty marks stale UV
// metrics, and selectionVisualsPendingFrame marks a selection upload that ApplySelectionVisuals
// makes later. SwitchUVChannel writes the chosen set into the flat UV array and reuses
// SyncUVSetsFromMesh for the refresh.
int Viewport3D::EffectiveOverlay() const {
    if (settings && settings->sync_3d_overlay && canvas) return canvas->OverlayMode();
    return overlayMode;
}

// Once a renderer exists, mesh must be set. Without a selection only the seam buffers are rebuilt,
// and the island borders stay as they were last uploaded.
void Viewport3D::UpdateBordersVisuals() {
    Trace("UpdateBordersVisuals");
    if (!renderer) return;
    vesk_uv::render::ScopedUploadBatch batch(graphicsContext);
    if (selection) {
        renderer->UpdateIslandBorders(selection->island_border_edges, *mesh, selection);
        renderer->UpdateSeamBuffers(*mesh, selection);
    } else {
        renderer->UpdateSeamBuffers(*mesh, nullptr);
    }
}

void Viewport3D::UpdateSelectionVisuals() {
    Trace("UpdateSelectionVisuals");
    // Meshes below selectionWaitCorners corners upload at once. Larger ones wait, but only with an
    // ImGui context, since the frame counter is read from it.
    const bool wait = mesh && mesh->L >= selectionWaitCorners && ImGui::GetCurrentContext() != nullptr;
    if (wait) {
        // Changes of one frame are taken together.
        if (selectionVisualsPendingFrame < 0) selectionVisualsPendingFrame = ImGui::GetFrameCount();
    } else {
        selectionVisualsPendingFrame = -1;
        if (renderer && selection) renderer->UpdateSelection(*selection, *mesh);
    }
    MarkCanvasSelectionVisualsDirty();
}

void Viewport3D::ApplySelectionVisuals() {
    // The mark is cleared before the upload, so calling this again without a new change does
    // nothing.
    if (selectionVisualsPendingFrame < 0) return;
    selectionVisualsPendingFrame = -1;
    if (renderer && selection) renderer->UpdateSelection(*selection, *mesh);
}

void Viewport3D::UpdateSeamsOnly(const SharedMesh& m) {
    Trace("UpdateSeamsOnly");
    if (&m != mesh.get()) mesh->seams = m.seams;
    vesk_uv::render::ScopedUploadBatch batch(graphicsContext);
    UpdateBordersVisuals();
}

void Viewport3D::SyncUVsAndSeamsOnly(const SharedMesh& m, bool withUVs) {
    Trace(withUVs ? "SyncUVsAndSeamsOnly(uvs)" : "SyncUVsAndSeamsOnly");
    if (&m != mesh.get()) {
        mesh->seams = m.seams;
        if (withUVs) mesh->uvs = m.uvs;
    }
    // Set even when the mesh is shared, because the UV values changed although nothing had to be
    // copied.
    if (withUVs) uvMetricsDirty = true;
    vesk_uv::render::ScopedUploadBatch batch(graphicsContext);
    UpdateBordersVisuals();
}

void Viewport3D::SyncObjectVisibility(const SharedMesh& m) {
    Trace("SyncObjectVisibility");
    if (&m != mesh.get()) {
        mesh->objects = m.objects;
        mesh->active_object = m.active_object;
        mesh->RefreshObjectCache();
    }
    UpdateBordersVisuals();
    // The selection is uploaded right here whatever the mesh size, so an upload still waiting
    // would only repeat it.
    selectionVisualsPendingFrame = -1;
    if (renderer && selection) renderer->UpdateSelection(*selection, *mesh);
    hiddenMaskVersion = 0;
    projectionDirty = occlusionDirty = true;
    liveWireSentValid = false;
    MarkCanvasSelectionVisualsDirty();
}

void Viewport3D::UpdateUVMetrics(bool uvsChanged) {
    Trace(uvsChanged ? "UpdateUVMetrics(uvs)" : "UpdateUVMetrics");
    // While the canvas still has a UV upload pending, the flag stays set and the work is left for
    // later. Calls that report no UV change are not held back.
    if (uvsChanged && canvas && canvas->UVUploadPending()) {
        uvMetricsDirty = true;
        return;
    }
    uvMetricsDirty = false;
    SyncUVMetricsNow(uvsChanged);
}

void Viewport3D::SyncUVMetricsNow(bool uvsChanged) {
    if (!renderer) return;
    const int eff = EffectiveOverlay();
    if (settings && uvsChanged) {
        // Tangents depend on the UVs, so they are recomputed only when a normal map is both
        // switched on and loaded and the mesh is not empty.
        if (settings->normal_map_mode > 0 && renderer->GetNormalMapTexture() != 0 && mesh->L > 0 && mesh->P > 0) {
            vesk_uv::io::ComputeMeshTangents(*mesh, tangentScratch);
            renderer->UpdateTangents(tangentScratch, mesh->L);
        }
        // A heatmap needs its metrics rebuilt from the new UVs. Overlay 0 needs only the
        // coordinates, and only if the texture is shown and the shared UVs were not already
        // refreshed this frame.
        if (eff != 0) {
            renderer->UpdateUVMetrics(*mesh, selection, true);
        } else if (settings->show_texture_3d && !renderer->AreSharedUVsFreshThisFrame()) {
            renderer->UpdateUVCoordinatesFast(mesh->uvs, mesh->L, 0, UINT32_MAX);
        }
        return;
    }
    if (eff != 0) renderer->UpdateUVMetrics(*mesh, selection, uvsChanged);
}

void Viewport3D::SyncUVSetsFromMesh(const SharedMesh& src) {
    Trace("SyncUVSetsFromMesh");
    // This comes first because src may then prove to be the view's own mesh, which skips the copy
    // below.
    if (canvas && canvas->MeshPtr() && canvas->MeshPtr() != mesh) mesh = canvas->MeshPtr();
    // Equal counts are not enough: a different topology object also sends the mesh through
    // UpdateMesh.
    if (src.L != lastLoopCount || src.V != lastVertexCount || src.P != lastPolyCount || src.E != lastEdgeCount ||
        src.topology.get() != lastTopology) {
        UpdateMesh(src, lastVertexCount != 0);
        return;
    }
    if (&src != mesh.get()) {
        mesh->mesh_id = src.mesh_id;
        mesh->uvs = src.uvs;
        mesh->seams = src.seams;
        mesh->objects = src.objects;
        mesh->active_object = src.active_object;
        mesh->uv_channels = src.uv_channels;
        mesh->active_uv_channel = src.active_uv_channel;
        mesh->render_uv_channel = src.render_uv_channel;
        mesh->uv_set_revision = src.uv_set_revision;
        mesh->RefreshObjectCache();
    }
    lastMeshId = mesh->mesh_id;
    lastUVSetRevision = mesh->uv_set_revision;
    if (renderer && !mesh->uvs.empty() && mesh->L > 0) {
        vesk_uv::render::ScopedUploadBatch batch(graphicsContext);
        renderer->UpdateUVCoordinatesFast(mesh->uvs, mesh->L, 0, UINT32_MAX);
    }
    uvMetricsDirty = true;
    UpdateBordersVisuals();
    UpdateSelectionVisuals();
}

void Viewport3D::SwitchUVChannel(uint32_t uvSetIndex) {
    if (switchingUVChannel) return;
    // Stops a nested call from switching again while the first is running. The destructor clears
    // the flag on every return, including the one for an index out of range.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    } guard(switchingUVChannel);

    if (canvas) {
        canvas->SwitchUVChannel(uvSetIndex);
        lastUVSetRevision = canvas->Mesh().uv_set_revision;
        return;
    }
    SharedMesh& m = *mesh;
    const std::vector<std::string> names = m.GetAllUniqueUVSetNames();
    if (uvSetIndex >= names.size()) return;
    if (m.objects.empty() && (m.V != 0 || m.L != 0)) m.EnsureDefaultObjectInitialized();
    m.EnsurePerObjectUVSetsInitialized();
    m.RefreshObjectCache();
    const std::string& name = names[uvSetIndex];
    int32_t firstWith = -1;
    bool activeHas = false;
    // The index counts unique names over the whole mesh, while each object has its own slots. With
    // names A and B, index 1 selects slot 0 in an object that holds only B. Objects without the
    // name keep their active set.
    for (size_t o = 0; o < m.objects.size(); ++o) {
        MeshObjectSlice& obj = m.objects[o];
        for (size_t k = 0; k < obj.uv_sets.size(); ++k) {
            if (obj.uv_sets[k].name != name) continue;
            obj.active_uv_set = static_cast<uint32_t>(k);
            if (firstWith < 0) firstWith = static_cast<int32_t>(o);
            if (o == m.active_object) activeHas = true;
            break;
        }
    }
    if (!activeHas && firstWith >= 0) m.active_object = static_cast<uint32_t>(firstWith);
    m.uvs.resize(size_t(m.L) * 2);
    for (const MeshObjectSlice& obj : m.objects) {
        if (obj.active_uv_set >= obj.uv_sets.size()) continue;
        const std::vector<float>& set = obj.uv_sets[obj.active_uv_set].uvs;
        const size_t n = size_t(obj.loop_count) * 2;
        const size_t first = size_t(obj.loop_first) * 2;
        // Each corner has two floats, so loop_first 6 and loop_count 3 fill floats 12 to 17. An
        // object whose set is too short, or whose range passes the end, is skipped and its part of
        // the array stays as it was.
        if (set.size() < n || first + n > m.uvs.size()) continue;
        std::copy(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(n),
                  m.uvs.begin() + static_cast<std::ptrdiff_t>(first));
    }
    m.RebuildLegacyUVChannelsCache();
    // Raised before the sync, which stores the new number in lastUVSetRevision.
    ++m.uv_set_revision;
    SyncUVSetsFromMesh(m);
}
