// The transform preview on the GPU: during an interactive transform the 2D
// renderer gets the affine map and a mask of the moved corners and applies
// it while drawing, so the mesh is written once, at the commit. The editor
// keeps the same map and mask so that what it draws over the canvas follows
// the preview. The map comes from the renderer's own row builder, so the
// screen, the CPU mirror and the commit can never disagree.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/jobs/canvas_worker.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/renderer_2d.h"
#include "render/uv2d/uv_view_constants_2d.h"

namespace {

UVCanvas::PreviewMap MapOf(float tx, float ty, float pu, float pv, float theta, float sx, float sy) {
    vesk_uv::render::TransformPreview2D rows;
    vesk_uv::render::SetTransformPreviewRows(rows, true, tx, ty, pu, pv, theta, sx, sy);
    UVCanvas::PreviewMap m;
    m.active = true;
    m.m00 = rows.row0[0], m.m01 = rows.row0[1], m.tx = rows.row0[2];
    m.m10 = rows.row1[0], m.m11 = rows.row1[1], m.ty = rows.row1[2];
    m.det = double(m.m00) * m.m11 - double(m.m01) * m.m10;
    m.absDet = std::fabs(m.det);
    return m;
}

}  // namespace

bool UVCanvas::ShouldUseGpuTransformPreview() const {
    const SharedMesh& mesh = Mesh();
    return Selection() && mesh.L != 0 && !mesh.uvs.empty() && !RendererRebuildPending(*this);
}

UVCanvas::PreviewMap UVCanvas::CurrentPreviewMap() const { return win_.transform.transform_preview_active ? win_.transform.preview_map : PreviewMap{}; }

namespace {

using UndoRoom = CanvasWindowState::Transform::UndoRoom;

// The room for the commit's undo step, made on the canvas's worker: it
// touches only its own arrays, so nothing waits for it and nothing it reads
// can change under it.
std::shared_ptr<UndoRoom> StartUndoRoom(CanvasWorker& worker, size_t uv_floats, size_t seam_bytes) {
    auto room = std::make_shared<UndoRoom>();
    const bool posted = worker.Post([room, uv_floats, seam_bytes](const std::atomic<bool>& stop) {
        auto stopped = [&] { return stop.load(std::memory_order_acquire) || room->dropped.load(std::memory_order_acquire); };
        if (UndoManager::PrepareArrays(room->state, uv_floats, seam_bytes, stopped))
            room->ready.store(true, std::memory_order_release);
    });
    return posted ? room : nullptr;  // no worker: the commit captures as usual
}

// The worker stops making a room no one will use; its storage is let go there.
void DropUndoRoom(std::shared_ptr<UndoRoom>& room) {
    if (room) room->dropped.store(true, std::memory_order_release);
    room.reset();
}

}  // namespace

void UVCanvas::BeginGpuTransformPreview(const std::vector<uint32_t>& loops) {
    SharedMesh& mesh = Mesh();
    // The mesh stays as it is until the commit, whose undo step copies every
    // UV: on a big mesh its fresh memory is made ready meanwhile.
    DropUndoRoom(win_.transform.undo_room);
    if (mesh.L >= win_.transform.undo_room_loops && !JobRunning())
        win_.transform.undo_room = StartUndoRoom(win_.worker, mesh.uvs.size(), mesh.seams.size());
    // The preview starts from the UVs on screen.
    if (LiveSlimActive() && !SlimInvalidatePending(*this)) SyncSlimUVsToMeshIfClean();
    bool useSelection = Selection() && Selection()->element_mode == SelectionElement::Island &&
                        StackGroups().empty() && !RendererRebuildPending(*this) && !SelectionUploadPending(*this) && win_.view.renderer2d;
    if (useSelection)
        for (uint32_t island : LockedIslands()) {
            bool selected = false;
            for (uint32_t p : Selection()->GetIslandPolys(island))
                if (Selection()->IsPolySelected(p)) {
                    selected = true;
                    break;
                }
            if (selected) {
                useSelection = false;
                break;
            }
        }
    if (win_.view.renderer2d) {
        win_.view.renderer2d->SetTransformMaskLoops(loops, useSelection);
        win_.view.renderer2d->SetTransformPreview(true, 0, 0, 0, 0, 0, 1, 1);
    }
    win_.transform.transform_preview_active = true;
    win_.transform.preview_map = MapOf(0, 0, 0, 0, 0, 1, 1);
    win_.transform.preview_loop_mask.clear();
    if (!useSelection) {
        win_.transform.preview_loop_mask.assign(mesh.L, 0);
        uint8_t* mask = win_.transform.preview_loop_mask.data();
        const int64_t n = int64_t(loops.size());
        const uint32_t L = mesh.L;
        // A corner listed twice is written by two threads with the same value.
#pragma omp parallel for schedule(static) if (n >= 65536)
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t l = loops[size_t(i)];
            if (l < L) std::atomic_ref<uint8_t>(mask[l]).store(1, std::memory_order_relaxed);
        }
    }
}

void UVCanvas::UpdateGpuTransformPreview(float tx, float ty, float pivotU, float pivotV, float theta, float sx,
                                         float sy) {
    win_.transform.transform_preview_active = true;
    win_.transform.preview_map = MapOf(tx, ty, pivotU, pivotV, theta, sx, sy);
    if (win_.view.renderer2d) win_.view.renderer2d->SetTransformPreview(true, tx, ty, pivotU, pivotV, theta, sx, sy);
}

bool UVCanvas::PreviewMovesLoop(uint32_t loop) const {
    if (!win_.transform.transform_preview_active) return false;
    if (!win_.transform.preview_loop_mask.empty()) return loop < win_.transform.preview_loop_mask.size() && win_.transform.preview_loop_mask[loop] != 0;
    if (!Selection() || loop >= Mesh().L) return false;
    const uint32_t p = loop < Selection()->loop_poly.size() ? Selection()->loop_poly[loop] : 0;
    return p < Mesh().P && Selection()->IsPolySelected(p);
}

ImVec2 UVCanvas::TransformPreviewUV(float u, float v, uint32_t loop) const {
    if (!PreviewMovesLoop(loop)) return ImVec2(u, v);
    const PreviewMap& m = win_.transform.preview_map;
    return ImVec2(m.m00 * u + m.m01 * v + m.tx, m.m10 * u + m.m11 * v + m.ty);
}

void UVCanvas::EndGpuTransformPreviewCancel() {
    if (win_.view.renderer2d) {
        win_.view.renderer2d->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
        win_.view.renderer2d->ClearTransformMask();
    }
    win_.transform.transform_preview_active = false;
    win_.transform.preview_map = PreviewMap{};
    win_.transform.preview_loop_mask.clear();
    DropUndoRoom(win_.transform.undo_room);
}

void UVCanvas::CommitGpuTransformToMesh(const std::vector<uint32_t>& loops, const std::vector<float>& initialUVs,
                                        float tx, float ty, float pivotU, float pivotV, float theta, float sx,
                                        float sy, bool pushUndo) {
    const bool scale = std::fabs(sx - 1.0f) > 1e-5f || std::fabs(sy - 1.0f) > 1e-5f;
    const char* name = scale ? "Scale" : std::fabs(theta) > 1e-5f ? "Rotate" : "Move";
    CommitProfileScope profile(name);
    std::shared_ptr<UndoRoom> room = std::move(win_.transform.undo_room);
    EndGpuTransformPreviewCancel();
    SharedMesh& mesh = Mesh();
    if (loops.empty() || mesh.L == 0) return;
    if (pushUndo) {
        // The room is used only once the worker is done with it.
        UndoState* ready = room && room->ready.load(std::memory_order_acquire) ? &room->state : nullptr;
        if (std::optional<UndoState> before = CaptureUndoStep(false, ready)) PushCapturedUndoStep(std::move(*before));
        DropUndoRoom(room);
    } else if (!SlimInvalidatePending(*this)) {
        SyncSlimUVsToMeshIfClean();
    }
    const PreviewMap m = MapOf(tx, ty, pivotU, pivotV, theta, sx, sy);
    const bool fromInitial = initialUVs.size() == 2 * loops.size();
    const int64_t n = int64_t(loops.size());
    const size_t uvSize = mesh.uvs.size();
    float* uv = mesh.uvs.data();
    int tileChanged = 0;
#pragma omp parallel for schedule(static) reduction(max : tileChanged) if (n >= 4096)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t k = loops[size_t(i)];
        if (2ull * k + 1 >= uvSize) continue;
        const float su = fromInitial ? initialUVs[2 * size_t(i)] : uv[2ull * k];
        const float sv = fromInitial ? initialUVs[2 * size_t(i) + 1] : uv[2ull * k + 1];
        const float ru = m.m00 * su + m.m01 * sv + m.tx, rv = m.m10 * su + m.m11 * sv + m.ty;
        uv[2ull * k] = ru;
        uv[2ull * k + 1] = rv;
        if (std::floor(su) != std::floor(ru) || std::floor(sv) != std::floor(rv)) tileChanged = 1;
    }
    // Coverage moves only when islands change size or cross into another
    // tile: otherwise the figures measured before the gesture still hold
    // (a move or a turn keeps every area), and the status bar would measure
    // every polygon again in the next frame for them.
    const CoverageMarks coverage = CurrentCoverageMarks(*this);
    FinishTransformCommit(loops, name);
    if (scale || tileChanged) {
        MarkCoverageStale(*this);
    } else {
        PutCoverageMarksBack(*this, coverage);
    }
}
