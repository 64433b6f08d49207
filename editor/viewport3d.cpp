/*
 * Keeps a 3D view's mesh in step with the one the UV editor changes, copying just the parts each
 * call is about. A source that already is the view's own mesh is not copied, since both sides may
 * share it. After a full or UV-set update the mesh's id, counts and revision are remembered, and
 * uvMetricsDirty marks the metrics as out of date. The synchronisation calls also add their name
 * to call_log, in call order.
 */
#include "editor/viewport3d.h"

#include "render/renderer.h"
#include "render/renderer_3d.h"

// An empty mesh stands in for null, because the other methods dereference the pointer without a
// test.
Viewport3D::Viewport3D(std::shared_ptr<SharedMesh> m) : mesh(std::move(m)) {
    if (!mesh) mesh = std::make_shared<SharedMesh>();
}

Viewport3D::~Viewport3D() = default;

bool Viewport3D::Init(vesk_uv::render::IRenderer* context) {
    call_log.emplace_back("Init");
    graphicsContext = context;
    if (context && !renderer) renderer = context->CreateRenderer3D();
    TakeSignature(*mesh);
    return renderer != nullptr;
}

void Viewport3D::Cleanup() {
    call_log.emplace_back("Cleanup");
    renderer.reset();
    graphicsContext = nullptr;
}

// The topology pointer is stored for its identity alone and does not keep the topology alive.
void Viewport3D::TakeSignature(const SharedMesh& m) {
    lastMeshId = m.mesh_id;
    lastVertexCount = m.V;
    lastLoopCount = m.L;
    lastPolyCount = m.P;
    lastEdgeCount = m.E;
    lastTopology = m.topology.get();
    lastUVSetRevision = m.uv_set_revision;
}

void Viewport3D::UpdateMesh(const SharedMesh& m, bool) {
    call_log.emplace_back("UpdateMesh");
    if (&m != mesh.get()) *mesh = m;
    TakeSignature(*mesh);
    uvMetricsDirty = true;
}

void Viewport3D::SetUVCanvas(UVCanvas* c) { canvas = c; }

void Viewport3D::UpdateSeamsOnly(const SharedMesh& m) {
    call_log.emplace_back("UpdateSeamsOnly");
    if (&m != mesh.get()) mesh->seams = m.seams;
}

void Viewport3D::UpdateUVMetrics(bool fast) {
    call_log.emplace_back(fast ? "UpdateUVMetrics(fast)" : "UpdateUVMetrics");
    uvMetricsDirty = fast;
}

// The partial copy below leaves positions and topology as they are, so it fits only a mesh of the
// same shape. If a count or the topology pointer differs, say 26 loops against 24, the whole mesh
// is copied instead.
void Viewport3D::SyncUVSetsFromMesh(const SharedMesh& m) {
    call_log.emplace_back("SyncUVSetsFromMesh");
    if (&m != mesh.get() && (m.V != mesh->V || m.L != mesh->L || m.P != mesh->P || m.E != mesh->E ||
                             m.topology.get() != mesh->topology.get())) {
        UpdateMesh(m, true);
        return;
    }
    if (&m != mesh.get()) {
        mesh->mesh_id = m.mesh_id;
        mesh->uvs = m.uvs;
        mesh->seams = m.seams;
        mesh->objects = m.objects;
        mesh->active_object = m.active_object;
        mesh->uv_channels = m.uv_channels;
        mesh->active_uv_channel = m.active_uv_channel;
        mesh->render_uv_channel = m.render_uv_channel;
        mesh->uv_set_revision = m.uv_set_revision;
    }
    lastUVSetRevision = m.uv_set_revision;
    uvMetricsDirty = true;
}

void Viewport3D::SyncUVsAndSeamsOnly(const SharedMesh& m, bool withUVs) {
    call_log.emplace_back(withUVs ? "SyncUVsAndSeamsOnly(uvs)" : "SyncUVsAndSeamsOnly");
    if (&m != mesh.get()) {
        mesh->seams = m.seams;
        if (withUVs) mesh->uvs = m.uvs;
    }
    uvMetricsDirty = true;
}

void Viewport3D::SyncObjectVisibility(const SharedMesh& m) {
    call_log.emplace_back("SyncObjectVisibility");
    // Flags are matched by index, so lists of different length are left alone.
    if (&m != mesh.get() && m.objects.size() == mesh->objects.size())
        for (size_t i = 0; i < m.objects.size(); ++i) mesh->objects[i].visible = m.objects[i].visible;
}

void Viewport3D::UpdateBordersVisuals() { call_log.emplace_back("UpdateBordersVisuals"); }
void Viewport3D::UpdateSelectionVisuals() { call_log.emplace_back("UpdateSelectionVisuals"); }
void Viewport3D::ClearLiveWirePreviewState() { call_log.emplace_back("ClearLiveWirePreviewState"); }

void Viewport3D::FocusOnFace(uint32_t poly, float seconds) {
    call_log.emplace_back("FocusOnFace");
    // An index out of range changes nothing but the log.
    if (poly >= mesh->P) return;
    flyActive = true;
    highlightFace = static_cast<int32_t>(poly);
    // Short times are raised to a quarter second: 0.1 becomes 0.25, while 2.0 stays.
    highlightDuration = seconds < 0.25f ? 0.25f : seconds;
    highlightRemaining = highlightDuration;
}
