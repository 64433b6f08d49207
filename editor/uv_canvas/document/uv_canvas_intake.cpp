// Mesh intake: a newly loaded or received mesh, a re-read of the canvas' own
// mesh, and the UVs and seams the host application edited.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/selection/selection_shapes.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "diag/diag_log.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/jobs/uv_canvas_live_relax.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_heap.h"
#include "render/renderer_2d.h"

namespace {

// Figures of the last mesh taken in, for the relax modes' diagnostics.
struct LastMeshDiagnostics {
    uint32_t mesh_id = 0;
    float distortion = 0.0f;
    uint64_t triangles = 0;
    uint64_t islands = 0;
    uint64_t flipped = 0;
};
LastMeshDiagnostics g_last_mesh_diagnostics;

}  // namespace

// The measure reads a snapshot (the sealed topology shared, the UVs, seams
// and pins copied), so the canvas may edit its mesh meanwhile.
struct CanvasDocumentState::IntakeMeasure {
    std::shared_ptr<const SharedMesh> snapshot;
    uint32_t mesh_id = 0;
    size_t verts = 0;
    std::string name;
    vesk_uv::FoldoverRepairResult result;
    std::thread thread;
    std::atomic<bool> done{false};
    // Held until the view has drawn the mesh once: its team would otherwise
    // share the cores with the uploads and the first frame's builds.
    bool launched = false;
    uint32_t polls_held = 0;
};

namespace {

// Polls a held measure waits at most, for a view that never draws.
constexpr uint32_t kIntakeMeasureHeldPolls = 8;

void PublishIntakeMeasure(const uint32_t mesh_id, const size_t verts, const std::string& name,
                          const vesk_uv::FoldoverRepairResult& eval) {
    g_last_mesh_diagnostics = {mesh_id, static_cast<float>(eval.distortion_pct), eval.total_tris, eval.island_count,
                               eval.flips_after};
    RememberMeshOrientation(mesh_id, eval);
    DiagLog::Printf("[Mesh] name=%s | verts=%zu | tris=%zu | islands=%zu | initial_flips=%zu\n", name.c_str(), verts,
                    static_cast<size_t>(eval.total_tris), static_cast<size_t>(eval.island_count),
                    static_cast<size_t>(eval.flips_after));
}

}  // namespace

void UVCanvas::StartIntakeMeasure(const SharedMesh& mesh) {
    // The previous mesh's figures come first, as they were taken first.
    FinishIntakeMeasure();
    auto m = std::make_shared<IntakeMeasure>();
    m->snapshot = std::make_shared<const SharedMesh>(mesh.MakePackSnapshot());
    m->mesh_id = mesh.mesh_id;
    m->verts = mesh.V;
    m->name = !mesh.objects.empty() && !mesh.objects[0].name.empty() ? mesh.objects[0].name : "Mesh";
    doc_.intake.intake_measure = std::move(m);
    // Without a view there is no first frame to wait for.
    if (!Renderer2D()) LaunchIntakeMeasure();
}

void UVCanvas::LaunchIntakeMeasure() {
    IntakeMeasure* m = doc_.intake.intake_measure.get();
    if (m == nullptr || m->launched) return;
    m->launched = true;
    try {
        m->thread = std::thread([m] {
            m->result = vesk_uv::EvaluateMeshDistortionAndFlips(*m->snapshot, nullptr);
            m->done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to be had: measured here, as before.
        m->result = vesk_uv::EvaluateMeshDistortionAndFlips(*m->snapshot, nullptr);
        m->done.store(true, std::memory_order_release);
    }
}

bool UVCanvas::IntakeMeasureLaunched() const { return doc_.intake.intake_measure && doc_.intake.intake_measure->launched; }

void UVCanvas::PollIntakeMeasure() {
    IntakeMeasure* m = doc_.intake.intake_measure.get();
    if (m == nullptr) return;
    // Launched at the first poll after the view took in the mesh (its full
    // rebuild done), or after a few polls of a view that does not draw.
    if (!m->launched && (!doc_.marks.gpu_rebuild_all || ++m->polls_held >= kIntakeMeasureHeldPolls)) LaunchIntakeMeasure();
    if (m->done.load(std::memory_order_acquire)) FinishIntakeMeasure();
}

void UVCanvas::FinishIntakeMeasure() {
    if (!doc_.intake.intake_measure) return;
    LaunchIntakeMeasure();
    std::shared_ptr<IntakeMeasure> m = std::move(doc_.intake.intake_measure);
    doc_.intake.intake_measure.reset();
    if (m->thread.joinable()) m->thread.join();
    PublishIntakeMeasure(m->mesh_id, m->verts, m->name, m->result);
}

void DropTransientMeshState(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.figures.flipped_polys.clear();
    doc.figures.last_flipped_count = 0;
    doc.figures.flip_stats_valid = false;
    ResetFlippedFaceFocus(canvas);
    doc.figures.flip_overlay_flag = false;
    if (doc.links.viewport3d) doc.links.viewport3d->ClearFocusHighlight(true);
}

void UVCanvas::UpdateMesh(SharedMesh&& mesh, bool frameAll) { MoveInMesh(*this, std::move(mesh), frameAll, false); }

void MoveInMesh(UVCanvas& canvas, SharedMesh&& mesh, bool frameAll, bool partsLater) {
    // A previewed mesh's UVs are the renderer's until it lets go of them.
    canvas.ClearImportPreview();
    canvas.CancelAndJoinAsyncCompute();
    DropBackgroundPack(canvas);
    SharedMesh& live = canvas.Mesh();
    const bool sameObject = &mesh == &live;
    if (!sameObject) {
        live = std::move(mesh);
        if (!live.topology) live.SetTopology(SharedMesh::EmptyTopology());
        live.edit_topology.reset();
        live.RebindTopologyViews();
    }
    FinalizeUpdatedMesh(canvas, sameObject, frameAll, partsLater);
}

void UVCanvas::TakeMeshBeside(SharedMesh&& mesh, bool frameAll, const std::function<void()>& here,
                              const std::function<void()>& alongside) {
    MoveInMesh(*this, std::move(mesh), frameAll, true);
    // The previous mesh's measure is published here, on this thread, before
    // the new one is prepared on the helper.
    if (doc_.intake.intake_measure_due) FinishIntakeMeasure();
    ::BuildIslandCachesBeside(*this, here, alongside);
}

void UVCanvas::UpdateMesh(const SharedMesh& mesh, bool frameAll) {
    ClearImportPreview();
    CancelAndJoinAsyncCompute();
    DropBackgroundPack(*this);
    SharedMesh& live = Mesh();
    const bool sameObject = &mesh == &live;
    if (!sameObject) {
        live = mesh;
        if (!live.topology) live.SetTopology(SharedMesh::EmptyTopology());
        live.edit_topology.reset();
        live.RebindTopologyViews();
    }
    FinalizeUpdatedMesh(*this, sameObject, frameAll);
}

void UVCanvas::SyncFromSharedMesh(bool frameAll) { UpdateMesh(Mesh(), frameAll); }

void MakePendingIntakeParts(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (doc.intake.lighting_pending) {
        doc.intake.lighting_pending = false;
        canvas.UpdatePolyLightingCache();
    }
    if (doc.intake.intake_measure_due) {
        doc.intake.intake_measure_due = false;
        canvas.StartIntakeMeasure(canvas.Mesh());
    }
}

void FinalizeUpdatedMesh(UVCanvas& canvas, bool sameObject, bool frameAll, bool partsLater) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    const bool topologyChanged =
        mesh.V != doc.seen.verts_seen || mesh.L != doc.seen.loops_seen || mesh.topology.get() != doc.seen.topology_seen;
    const bool dropTransient = !(sameObject && !topologyChanged);
    if (dropTransient) {
        DropTransientMeshState(canvas);
        // The history describes the previous mesh: an undo would write its
        // arrays into this one.
        doc.undo.Clear();
    }

    if (mesh.L > 0 && mesh.uvs.size() < 2ull * mesh.L) mesh.uvs.assign(2ull * mesh.L, 0.0f);
    if (mesh.E > 0 && mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
    if (frameAll) canvas.RequestFrameAll();

    mesh.SealTopology();
    mesh.EnsureDefaultObjectInitialized();

    doc.seen.mesh_id_seen = mesh.mesh_id;
    doc.seen.verts_seen = mesh.V;
    doc.seen.loops_seen = mesh.L;
    doc.seen.topology_seen = mesh.topology.get();
    doc.seen.uv_set_revision_seen = mesh.uv_set_revision;

    if (canvas.Renderer2D() && !mesh.bridge_texture_rgba.empty() && mesh.bridge_texture_width != 0 &&
        mesh.bridge_texture_height != 0)
        canvas.Renderer2D()->UploadRGBA8Texture(mesh.bridge_texture_rgba.data(), mesh.bridge_texture_width,
                                         mesh.bridge_texture_height, mesh.bridge_texture_name.c_str());

    if (topologyChanged) {
        doc.constraints.Clear();
        canvas.ClearStackGroupsAndLocks();
    }
    SwitchLiveSlimOff(canvas, false);
    if (dropTransient) {
        // The solver's preparation and everything else of the previous mesh
        // are let go; the heap they leave free is given back a few frames on.
        InvalidateSlimNow(canvas);
        ReleaseSlimPreparation(canvas);
        plyra::platform::AskToGiveBackFreeHeap();
    } else {
        canvas.MarkSlimDirty();
    }

    doc.marks.island_caches_dirty = true;
    doc.marks.uv_set_cache_dirty = true;
    doc.intake.lighting_pending = true;
    canvas.MarkDirty();
    doc.intake.intake_measure_due = !sameObject && mesh.V > 0 && mesh.P > 0 && doc.links.viewport3d;
    if (!partsLater) MakePendingIntakeParts(canvas);
    canvas.SetStatus("Loaded: Verts: %u | Polys: %u", mesh.V, mesh.P);
}

template <class MeshRef>
bool ApplyRemoteUVsAndSeamsImpl(UVCanvas& canvas, MeshRef&& incoming, bool moving) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    if (incoming.V != mesh.V || incoming.L != mesh.L || incoming.P != mesh.P || incoming.E != mesh.E ||
        incoming.L == 0)
        return false;
    canvas.CancelAndJoinAsyncCompute();
    // A pack computed from the old UVs would land over the host's edit.
    DropBackgroundPack(canvas);
    const bool hostSentNoSeams = incoming.seams.empty();

    mesh.mesh_id = incoming.mesh_id;
    mesh.has_uvs = incoming.has_uvs;
    mesh.ignore_uvs = incoming.ignore_uvs;
    if (incoming.uvs.size() >= 2ull * mesh.L) {
        if constexpr (std::is_const_v<std::remove_reference_t<MeshRef>>)
            mesh.uvs = incoming.uvs;
        else
            mesh.uvs = std::move(incoming.uvs);
    }
    if (mesh.E > 0 && incoming.seams.size() == mesh.E) {
        if constexpr (std::is_const_v<std::remove_reference_t<MeshRef>>)
            mesh.seams = incoming.seams;
        else
            mesh.seams = std::move(incoming.seams);
    }
    if (mesh.objects.size() == incoming.objects.size()) {
        for (size_t i = 0; i < mesh.objects.size(); ++i) {
            auto& dst = mesh.objects[i];
            auto& src = incoming.objects[i];
            if (dst.loop_count != src.loop_count) continue;
            if constexpr (std::is_const_v<std::remove_reference_t<MeshRef>>)
                dst.uv_sets = src.uv_sets;
            else
                dst.uv_sets = std::move(src.uv_sets);
            dst.active_uv_set = src.active_uv_set;
            dst.render_uv_set = src.render_uv_set;
        }
    }
    if (mesh.uvs.size() < 2ull * mesh.L) mesh.uvs.resize(2ull * mesh.L, 0.0f);
    if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);

    mesh.EnsurePerObjectUVSetsInitialized();
    ++mesh.uv_set_revision;
    doc.seen.uv_set_revision_seen = mesh.uv_set_revision;
    doc.seen.mesh_id_seen = mesh.mesh_id;

    if (moving) {
        InvalidateSlimNow(canvas);
    } else {
        canvas.MarkSlimDirty();
    }
    ForgetSlimWarmStart(canvas);

    if (doc.links.selection) {
        const bool noUVs = mesh.has_uvs == 0;
        if (moving) {
            doc.links.selection->BuildTopology(mesh, noUVs ? true : mesh.ignore_uvs != 0);
        } else {
            doc.links.selection->RebuildUVIslands(mesh, noUVs ? true : mesh.ignore_uvs != 0);
        }
        if (!noUVs && mesh.ignore_uvs == 0 && hostSentNoSeams) {
            // The host's islands are its UV borders: where it sent no seams,
            // every interior border edge becomes one.
            std::vector<uint8_t> borders;
            doc.links.selection->GetIslandBorderEdges(mesh, borders);
            for (uint32_t e = 0; e < mesh.E && e < borders.size(); ++e)
                if (borders[e] && doc.links.selection->GetEdgeLoops(e).size() > 1) mesh.seams[e] = 1;
        }
        doc.links.selection->RebuildUVIslands(mesh, false);
        canvas.RederiveIslandKeyedState();
    }

    doc.marks.island_area_dirty = true;
    doc.marks.island_caches_dirty = true;
    doc.marks.uv_islands_dirty = false;
    if (canvas.LiveSlimActive()) canvas.ReinitLiveSlim();
    canvas.MarkDirty();
    canvas.UpdateGizmoPivot();
    canvas.SyncSelectionTo3D();
    canvas.SetStatus("Synced UVs & Seams from DCC (Mesh #%u)", mesh.mesh_id);
    return true;
}

bool UVCanvas::ApplyRemoteUVsAndSeams(SharedMesh&& incoming) {
    return ApplyRemoteUVsAndSeamsImpl(*this, incoming, true);
}

bool UVCanvas::ApplyRemoteUVsAndSeams(const SharedMesh& incoming) {
    return ApplyRemoteUVsAndSeamsImpl(*this, incoming, false);
}

void SeeUVSetRevision(UVCanvas& canvas, uint64_t revision) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas); doc.seen.uv_set_revision_seen = revision; }
