// Modal transforms of the selected UVs (G move, R rotate, S scale): the
// captured corners and their starting UVs, the affine map rebuilt from them
// every frame, cancel, commit with one undo step, and the Escape chain of
// the whole editor.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "core/selection/selection_shapes.h"
#include "diag/crash_logger.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_large_buffer.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"

namespace {

// True only on the frame the key goes down, because repeat is off: holding X flips the axis lock
// once, not on every repeat. With noMods, a held Ctrl, Shift or Alt makes it false. Enter and
// Escape pass false for it, since rotation uses Shift and Ctrl for snapping and must still be
// confirmed or cancelled while they are held.
bool KeyDown(const ImGuiIO& io, int code, bool noMods = true) {
    if (noMods && (io.KeyCtrl || io.KeyShift || io.KeyAlt)) return false;
    const int k = vesk_uv::keys::KeyCodeToGlfwKey(code);
    return k >= 0 && ImGui::IsKeyPressed(k, false);
}

// Halves go away from zero on both sides, so snapping is symmetric: with step 0.25, 0.375 gives
// 1.5, then 2, then 0.5, and -0.375 gives -0.5. The step must not be zero.
float RoundHalfAway(float x, float step) { return std::round(x / step) * step; }

}  // namespace

namespace {

// The point map of a live transform with its sine and cosine taken once:
// every per-point caller goes through it, so the live frames, the commits
// and the preview readback agree to the bit.
struct PreparedTransform {
    // Offset, pivot, scale factors about the pivot, then the cosine and sine of the angle.
    float tx, ty, pu, pv, sx, sy, c, s;
    // False for a pure move; the pivot, scale and angle fields are then ignored.
    bool affine;
};

// A scale within 1e-6 of 1 and an angle within 1e-7 radians count as none. Such a transform
// becomes a plain addition, which spares the corners the rounding of going to the pivot and back.
PreparedTransform Prepare(const UVCanvas::LiveTransform& t) {
    const bool scaled = std::fabs(t.sx - 1.0f) > 1e-6f || std::fabs(t.sy - 1.0f) > 1e-6f;
    const bool rotated = std::fabs(t.theta) > 1e-7f;
    return {t.tx, t.ty, t.pu, t.pv, t.sx, t.sy, std::cos(t.theta), std::sin(t.theta), scaled || rotated};
}

// Scales about the pivot first, then rotates, then adds the offset; another order gives another
// shape when the two scales differ. With pivot (0.5, 0.5), scale 2, a quarter turn and no offset,
// (0.75, 0.5) has du 0.5 and dv 0 and lands on (0.5, 1.0).
inline void MapPoint(const PreparedTransform& t, float u, float v, float& outU, float& outV) {
    if (!t.affine) {
        outU = u + t.tx;
        outV = v + t.ty;
        return;
    }
    const float du = (u - t.pu) * t.sx, dv = (v - t.pv) * t.sy;
    outU = t.tx + t.pu + t.c * du - t.s * dv;
    outV = t.ty + t.pv + t.s * du + t.c * dv;
}

// Writes the mapped starting UVs of the listed corners into `uv` (and, with
// Mirror, the same values into the renderer's copy `gpu`, laid out alike)
// and returns the smallest and largest corner written. The kind of map is
// fixed per instance and the transform is a private copy in every thread, so
// the loop carries no per-corner branch on it and no reload of its values
// after each store into the UV array. The arithmetic is MapPoint's, term for
// term.
template <bool Affine, bool Mirror>
void MapLoops(const uint32_t* ids, int64_t n, const float* initial, float* uv, float* gpu, size_t uvSize,
              const PreparedTransform& prepared, uint32_t& outLo, uint32_t& outHi) {
    // The neutral start values of a minimum and a maximum. If no corner gets written, lo is still
    // kAllOnes, which the caller tests to see that there is no range.
    uint32_t lo = UVCanvas::kAllOnes, hi = 0;
    const PreparedTransform t = prepared;
#pragma omp parallel for schedule(static) firstprivate(t) reduction(min : lo) reduction(max : hi) if (n >= 4096)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t k = ids[i];
        // The 64-bit product keeps 2 * k from wrapping for large indices. A corner past the end of
        // the array is neither written nor counted in lo and hi.
        if (2ull * k + 1 >= uvSize) continue;
        // The starting UVs are packed by position in the list, while uv and gpu are indexed by
        // corner number. Reading the start values and never uv keeps repeated frames from adding
        // up.
        const float u = initial[2 * i], v = initial[2 * i + 1];
        float mu, mv;
        if constexpr (Affine) {
            const float du = (u - t.pu) * t.sx, dv = (v - t.pv) * t.sy;
            mu = t.tx + t.pu + t.c * du - t.s * dv;
            mv = t.ty + t.pv + t.s * du + t.c * dv;
        } else {
            mu = u + t.tx;
            mv = v + t.ty;
        }
        uv[2ull * k] = mu;
        uv[2ull * k + 1] = mv;
        if constexpr (Mirror) {
            // The bounds test above looks at uvSize alone, so gpu must have room for at least as
            // many floats as uv.
            gpu[2ull * k] = mu;
            gpu[2ull * k + 1] = mv;
        }
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    outLo = lo;
    outHi = hi;
}

}  // namespace

// Takes the sine and cosine again on every call, so a loop over many points should call Prepare
// once and use MapPoint.
void UVCanvas::ApplyTransformToPoint(const LiveTransform& t, float u, float v, float& outU, float& outV) {
    MapPoint(Prepare(t), u, v, outU, outV);
}

// Covers background work as well as gestures: a finished pack still blocks until it is taken over,
// because its layout has yet to replace the UVs. InteractionHoldsUVs below asks about the gestures
// alone.
bool UVCanvas::UVEditingBlocked() const {
    return JobRunning() || PackRunning() || PackFinished() || win_.transform.modal_transform_mode != 0 ||
           win_.transform.active_gizmo_handle != 0 || win_.pointer.box_active || win_.pointer.lasso_recording || win_.pointer.relax_stroke_active;
}

// Maps the starting UVs through the whole transform, so each call replaces the result of the one
// before: a move of 0.1 followed by one of 0.15 leaves the corners 0.15 from the start. The live
// frames and the commit both come through here. initialUVs must hold two floats per entry of
// loops, in the same order; on a mismatch nothing is changed.
void UVCanvas::ApplyLiveTransformLoops(const std::vector<uint32_t>& loops, const std::vector<float>& initialUVs,
                                       float tx, float ty, float pivotU, float pivotV, float angleRadians, float sx,
                                       float sy) {
    SharedMesh& mesh = Mesh();
    if (loops.empty() || initialUVs.size() != 2 * loops.size() || mesh.L == 0) return;
    const LiveTransform live{tx, ty, pivotU, pivotV, angleRadians, sx, sy};
    NoteLiveTransform(*this, live, loops.data());
    const PreparedTransform t = Prepare(live);
    const int64_t n = int64_t(loops.size());
    uint32_t lo = kAllOnes, hi = 0;
    // With the renderer's copy equal to the mesh everywhere (nothing waiting
    // to be sent, no UVs held only on the GPU), the moved corners are stored
    // into both at once: the span between the first and the last moved
    // corner, mostly untouched, is not sent again every frame.
    const bool inSync = RendererHoldsMeshUVs(*this) && !LiveSlimActive();
    // The size test matters for memory: with exactly 2 * mesh.L floats in the mesh, the bounds
    // check in MapLoops covers the renderer's copy too. Null selects the loops without Mirror, and
    // the moved span is uploaded afterwards instead.
    float* gpu = win_.view.renderer2d && inSync && mesh.uvs.size() == 2ull * mesh.L ? win_.view.renderer2d->BeginUVWrite(mesh.L)
                                                                              : nullptr;
    float* uv = mesh.uvs.data();
    const size_t size = mesh.uvs.size();
    const float* from = initialUVs.data();
    if (gpu && t.affine)
        MapLoops<true, true>(loops.data(), n, from, uv, gpu, size, t, lo, hi);
    else if (gpu)
        MapLoops<false, true>(loops.data(), n, from, uv, gpu, size, t, lo, hi);
    else if (t.affine)
        MapLoops<true, false>(loops.data(), n, from, uv, nullptr, size, t, lo, hi);
    else
        MapLoops<false, false>(loops.data(), n, from, uv, nullptr, size, t, lo, hi);
    if (win_.view.renderer2d) {
        // False when every corner was skipped or the highest one lies outside the mesh. Otherwise
        // the span runs from lo through hi inclusive: corners 10, 12 and 40 give start 10 and
        // count 31.
        const bool range = lo != kAllOnes && hi < mesh.L;
        // The corners just written already carry the transform; a preview left on in the renderer
        // would move them a second time.
        win_.view.renderer2d->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
        // A write that was begun is ended even without a valid range, with a count of 0, so Begin
        // and End stay paired.
        if (gpu)
            win_.view.renderer2d->EndUVWrite(mesh.uvs, mesh.L, range ? lo : 0, range ? hi - lo + 1 : 0);
        else if (range)
            win_.view.renderer2d->UpdateUVCoordinatesFast(mesh.uvs, mesh.L, lo, hi - lo + 1);
    }
    MarkLiveTransformDrawn(*this);
    SelectionShapes::Invalidate2D();
    if (View3D()) {
        // One counter for all canvases, since it is a function static. With mesh.P above 50000 the
        // 3D metrics are refreshed on every eighth call only, which keeps large meshes responsive
        // during a drag.
        static uint64_t s_live_3d_metrics_tick = 0;
        ++s_live_3d_metrics_tick;
        if (mesh.P <= 50000 || s_live_3d_metrics_tick % 8 == 0) View3D()->UpdateUVMetrics(true);
    }
}

// Writes the mesh array only. The caller has to mark the UVs dirty afterwards, as
// CancelModalTransform does, or the restored values are not announced to anything that draws them.
void UVCanvas::RestoreLoopsFromInitialUVs(const std::vector<uint32_t>& loops, const std::vector<float>& initialUVs) {
    SharedMesh& mesh = Mesh();
    if (loops.empty() || initialUVs.size() != 2 * loops.size()) return;
    const int64_t n = int64_t(loops.size());
    const size_t uvSize = mesh.uvs.size();
#pragma omp parallel for schedule(static) if (n >= 4096)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t k = loops[size_t(i)];
        if (2ull * k + 1 >= uvSize) continue;
        mesh.uvs[2ull * k] = initialUVs[2 * size_t(i)];
        mesh.uvs[2ull * k + 1] = initialUVs[2 * size_t(i) + 1];
    }
}

// Modes are 1 for move, 2 for rotate and 3 for scale. Each early return comes before the mode is
// set, so a refused start leaves the canvas as it was.
void UVCanvas::StartModalTransform(int32_t mode) {
    SharedMesh& mesh = Mesh();
    // A background pack would overwrite the moved UVs with its layout, and
    // a hold-Space relax with its iterates: no transform starts while one
    // runs or waits to be taken over.
    if (JobRunning() || PackRunning() || PackFinished() || SpacebarRelaxBusy()) return;
    if (!Selection() || mesh.L == 0 || mesh.uvs.empty()) return;
    // Has to come before the corner list and the pivot are read below, or the transform could
    // start from those of an earlier selection.
    RefreshGizmoIfStale(*this);
    if (CollectedUVLoops(*this).empty()) return;
    win_.transform.modal_transform_mode = mode;
    // The list keeps its storage from one transform to the next (the commit
    // gives it back): a million corners copied into fresh pages on this
    // thread held the key's frame.
    plyra::platform::CopyIntoLarge(win_.transform.modal.loops, CollectedUVLoops(*this));
    // Fixed for the whole transform: every frame maps from the starting UVs about this same point.
    win_.transform.modal.pivot = GizmoPivot(*this);
    const ImVec2 m = ImGui::GetIO().MousePos;
    win_.transform.modal.start_mouse = {m.x, m.y};
    win_.transform.modal.lock_x = win_.transform.modal.lock_y = false;
    // Makes the first UpdateModalTransform apply its value even when that equals the neutral one
    // in last.
    win_.transform.modal.applied = false;
    // The neutral value: factor 1 for scale, 0 for an offset or an angle. A commit before any
    // mouse movement therefore sees an identity transform.
    const float v0 = mode == 3 ? 1.0f : 0.0f;
    win_.transform.modal.value = {v0, v0};
    win_.transform.modal.last = {v0, v0};
    // Stays empty on the preview path, and CommitModalTransform takes an empty list as the sign of
    // that path.
    win_.transform.modal.initial.clear();
    win_.transform.modal.undo.reset();
    // With the preview the renderer moves the corners while drawing and the
    // mesh is written once, at the commit, which pushes the undo step then.
    if (ShouldUseGpuTransformPreview()) {
        BeginGpuTransformPreview(win_.transform.modal.loops);
        return;
    }
    // Taken now, pushed at the commit: a cancelled transform leaves no step
    // behind and keeps the redo history.
    win_.transform.modal.undo = CaptureUndoStep(false);
    const int64_t n = int64_t(win_.transform.modal.loops.size());
    // Sized for every listed corner, with zeros for those the loop skips, because
    // ApplyLiveTransformLoops rejects a list that is not exactly two floats per corner.
    win_.transform.modal.initial.assign(2 * size_t(n), 0.0f);
#pragma omp parallel for schedule(static) if (n >= 4096)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t k = win_.transform.modal.loops[size_t(i)];
        if (2ull * k + 1 >= mesh.uvs.size()) continue;
        win_.transform.modal.initial[2 * size_t(i)] = mesh.uvs[2ull * k];
        win_.transform.modal.initial[2 * size_t(i) + 1] = mesh.uvs[2ull * k + 1];
    }
    BeginLiveCoverage(win_.transform.modal.loops);
}

// Starts from identity and fills in only what the current mode changes. The two stored numbers
// mean a UV offset, an angle in degrees or two scale factors, depending on the mode; with mode 0
// the result is identity.
UVCanvas::LiveTransform UVCanvas::ModalTransformValues() const {
    LiveTransform t{0, 0, win_.transform.modal.pivot[0], win_.transform.modal.pivot[1], 0, 1, 1};
    if (win_.transform.modal_transform_mode == 1) {
        t.tx = win_.transform.modal.value[0];
        t.ty = win_.transform.modal.value[1];
    } else if (win_.transform.modal_transform_mode == 2) {
        // The value is kept in degrees for snapping and the readout, and turned into radians here:
        // 90 becomes about 1.5708.
        t.theta = win_.transform.modal.value[0] * float(std::numbers::pi / 180.0);
    } else if (win_.transform.modal_transform_mode == 3) {
        t.sx = win_.transform.modal.value[0];
        t.sy = win_.transform.modal.value[1];
    }
    return t;
}

// The closing step of a cancel. Clearing the lists keeps their storage for the next transform, and
// the pivot is recomputed only after the targets are marked stale. The commit does not use it,
// since it moves the lists out and still needs them.
void EndModalState(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.transform.modal_transform_mode = 0;
    win.transform.modal.applied = false;
    win.transform.modal.loops.clear();
    win.transform.modal.initial.clear();
    win.transform.modal.undo.reset();
    MarkTargetsStale(canvas);
    canvas.UpdateGizmoPivot();
}

void UVCanvas::CancelModalTransform() {
    if (win_.transform.modal_transform_mode == 0) return;
    EndGpuTransformPreviewCancel();
    // The preview path kept the mesh untouched: nothing to restore or upload.
    if (win_.transform.modal.applied && win_.transform.modal.initial.size() == 2 * win_.transform.modal.loops.size() && !win_.transform.modal.loops.empty()) {
        RestoreLoopsFromInitialUVs(win_.transform.modal.loops, win_.transform.modal.initial);
        MarkUVsOnlyDirty(false, false);
        // Comes after the restore, so that the reinit finds the starting UVs in the mesh and not
        // the moved ones.
        if (LiveSlimActive()) ReinitLiveSlim();
    }
    EndModalState(*this);
}

// Takes the lists and the undo state into locals and ends the mode first, so the calls below run
// with no modal transform reported as active. The preview path then writes the mesh for the first
// time, while the direct path maps the corners once more and finishes.
void UVCanvas::CommitModalTransform() {
    if (win_.transform.modal_transform_mode == 0) return;
    // Must be read before the mode is set to 0, which would turn the result into identity.
    const LiveTransform t = ModalTransformValues();
    const bool gpuPath = win_.transform.transform_preview_active || win_.transform.modal.initial.empty();
    std::vector<uint32_t> loops = std::move(win_.transform.modal.loops);
    std::vector<float> initial = std::move(win_.transform.modal.initial);
    std::optional<UndoState> before = std::move(win_.transform.modal.undo);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    win_.transform.modal.undo.reset();
    win_.transform.modal_transform_mode = 0;
    win_.transform.modal.applied = false;
    if (gpuPath) {
        // A transform back at identity commits nothing on this path.
        if (std::fabs(t.tx) > 1e-7f || std::fabs(t.ty) > 1e-7f || std::fabs(t.theta) > 1e-7f ||
            std::fabs(t.sx - 1.0f) > 1e-6f || std::fabs(t.sy - 1.0f) > 1e-6f)
            CommitGpuTransformToMesh(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy, true);
        else {
            EndGpuTransformPreviewCancel();
            MarkTargetsStale(*this);
            UpdateGizmoPivot();
        }
        plyra::platform::KeepStorage(win_.transform.modal.loops, loops);
        return;
    }
    if (before) PushCapturedUndoStep(std::move(*before));
    // Scale wins over rotate, and whatever is neither is called a move. FinishTransformCommit
    // compares this text with "Scale", so the two have to change together.
    const char* name = (std::fabs(t.sx - 1.0f) > 1e-5f || std::fabs(t.sy - 1.0f) > 1e-5f) ? "Scale"
                       : std::fabs(t.theta) > 1e-5f                                     ? "Rotate"
                                                                                        : "Move";
    CommitProfileScope profile(name);
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("TOOL", "Transform commit: %s (%zu loops)", name, loops.size());
    vesk_uv::diag::CrashLogger::SetLastOperation(name);
    // Repeats the mapping from the starting UVs, so the mesh gets the exact final value even when
    // the last live update was skipped as too small a change.
    ApplyLiveTransformLoops(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
    FinishTransformCommit(loops, name);
    plyra::platform::KeepStorage(win_.transform.modal.loops, loops);
    plyra::platform::KeepStorage(win_.transform.modal.initial, initial);
}

void UVCanvas::FinishTransformCommit(const std::vector<uint32_t>& loops, const char* name) {
    SharedMesh& mesh = Mesh();
    mesh.SaveActiveUVsToActiveSets(false);
    RefreshSelectionShapesForLoops(loops);
    uint32_t lo = kAllOnes, hi = 0;
    const int64_t n = int64_t(loops.size());
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi) if (n >= 65536)
    for (int64_t i = 0; i < n; ++i) lo = std::min(lo, loops[size_t(i)]), hi = std::max(hi, loops[size_t(i)]);
    if (LiveSlimActive()) ReinitLiveSlim();
    // The last argument is true only for a move or rotation with the bounds warning off. Those two
    // keep lengths, angles and areas, which a scale does not.
    MarkUVsMovedInRange(*this, lo, hi, std::strcmp(name, "Scale") != 0 && !win_.view.show_bounds_warning);
    KeepMovedCornersAsTargets(*this, loops);
    NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
    // GetFrameCount needs a current ImGui context, so the frame is noted only when there is one.
    if (ImGui::GetCurrentContext() != nullptr) win_.pointer.feed_waits_frame = ImGui::GetFrameCount();
}

// Each frame takes the locks, derives the value from the total mouse travel since the start,
// applies it if it changed, and only then looks at confirm and cancel. A click therefore commits
// the position the mouse has in that same frame.
void UVCanvas::UpdateModalTransform(const ImVec2& origin) {
    if (win_.transform.modal_transform_mode == 0) return;
    const ImGuiIO& io = ImGui::GetIO();
    // Projected again every frame, because the angles and distances below are measured in screen
    // pixels around it.
    const ImVec2 pivot = win_.view.camera.UVToScreen(win_.transform.modal.pivot[0], win_.transform.modal.pivot[1], origin);
    if (!io.WantTextInput) {
        // A second press releases the lock, and each key clears the other's, so at most one axis
        // is locked. Nothing toggles while a text field has the keyboard.
        if (KeyDown(io, vesk_uv::keys::X)) {
            win_.transform.modal.lock_x = !win_.transform.modal.lock_x;
            win_.transform.modal.lock_y = false;
        }
        if (KeyDown(io, vesk_uv::keys::Y)) {
            win_.transform.modal.lock_y = !win_.transform.modal.lock_y;
            win_.transform.modal.lock_x = false;
        }
    }
    const ImVec2 m = io.MousePos, s(win_.transform.modal.start_mouse[0], win_.transform.modal.start_mouse[1]);
    // Pixels per UV unit, kept above zero because it divides the mouse travel. At zoom 500, 50
    // pixels to the right give du 0.1; the vertical part changes sign because screen y grows
    // downward and V upward.
    const float z = std::max(win_.view.camera.zoom, 1e-6f);
    if (win_.transform.modal_transform_mode == 1) {
        // + 0.0f turns a negative zero into zero for the readout.
        float du = (m.x - s.x) / z + 0.0f, dv = -(m.y - s.y) / z + 0.0f;
        if (Settings() && Settings()->grid_snap_enabled) {
            // Snaps the offset, not the corner positions: corners that start off the grid stay off
            // it by the same amount. Settings of 4 and 5 give a step of 1/20, so 0.12 becomes
            // 0.10. The floor of 1 avoids a division by zero.
            const float step =
                1.0f / float(std::max(1, Settings()->grid_subdivisions * Settings()->grid_sub_divisions));
            du = RoundHalfAway(du, step);
            dv = RoundHalfAway(dv, step);
        }
        // Lock X means movement along U only, hence V is the part set to zero.
        if (win_.transform.modal.lock_x) dv = 0.0f;
        if (win_.transform.modal.lock_y) du = 0.0f;
        win_.transform.modal.value = {du, dv};
    } else if (win_.transform.modal_transform_mode == 2) {
        // The angle swept around the pivot since the start, in degrees. The negative factor makes
        // a counterclockwise turn on screen positive: from right of the pivot to straight above
        // it, atan2 goes from 0 to -90 and the result is +90.
        float a = float((std::atan2(double(m.y - pivot.y), double(m.x - pivot.x)) -
                         std::atan2(double(s.y - pivot.y), double(s.x - pivot.x))) *
                        (-180.0 / std::numbers::pi));
        // The pair is tested first, since either single test would also match it. A raw 12.6
        // degrees becomes 13 with both keys, 15 with Ctrl and 1.26 with Shift.
        if (io.KeyShift && io.KeyCtrl)
            a = std::round(a);
        else if (io.KeyCtrl)
            a = std::round(a / 5.0f) * 5.0f;
        else if (io.KeyShift)
            a *= 0.1f;
        win_.transform.modal.value = {a, 0.0f};
    } else {
        const float d0 = std::hypot(s.x - pivot.x, s.y - pivot.y), d1 = std::hypot(m.x - pivot.x, m.y - pivot.y);
        // The ratio of the distances to the pivot: from 100 pixels to 150 gives 1.5. It is never
        // negative, so it cannot mirror the UVs. A start within 2 pixels of the pivot keeps the
        // factor at 1, because so small a divisor would make it jump wildly.
        const float f = d0 > 2.0f ? d1 / d0 : 1.0f;
        win_.transform.modal.value = {win_.transform.modal.lock_y ? 1.0f : f, win_.transform.modal.lock_x ? 1.0f : f};
    }
    // A still mouse costs no new mapping or upload, except on the first frame, where applied is
    // still false.
    if (!win_.transform.modal.applied || std::fabs(win_.transform.modal.value[0] - win_.transform.modal.last[0]) > 1e-6f ||
        std::fabs(win_.transform.modal.value[1] - win_.transform.modal.last[1]) > 1e-6f) {
        const LiveTransform t = ModalTransformValues();
        if (win_.transform.transform_preview_active)
            UpdateGpuTransformPreview(t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        else
            ApplyLiveTransformLoops(win_.transform.modal.loops, win_.transform.modal.initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        // Also tells CancelModalTransform that there may be moved corners to restore.
        win_.transform.modal.applied = true;
        win_.transform.modal.last = win_.transform.modal.value;
    }
    FormatModalHud(*this);
    const bool enter = !io.WantTextInput && (KeyDown(io, vesk_uv::keys::Enter, false) ||
                                             KeyDown(io, vesk_uv::keys::KeypadEnter, false));
    if (ImGui::IsMouseClicked(0) || enter) {
        // ImGui reports the same press to everything that asks during this frame, so the flag and
        // frame number record that it was spent here. Enter leaves no such mark.
        if (ImGui::IsMouseClicked(0)) {
            win_.pointer.click_committed_transform = true;
            win_.pointer.click_committed_frame = ImGui::GetFrameCount();
        }
        CommitModalTransform();
    } else if (ImGui::IsMouseClicked(1) || (!io.WantTextInput && KeyDown(io, vesk_uv::keys::Escape, false))) {
        // The Escape flag is picked up by CancelActiveInteraction, which then reports the key as
        // used although the transform is already over.
        if (ImGui::IsMouseClicked(1))
            SwallowRightRelease();
        else
            win_.pointer.escape_handled = true;
        CancelModalTransform();
    }
}

// Writes into the fixed buffer of the window state, where snprintf cuts off text that is too long.
// A mode other than 1, 2 or 3 leaves the old text in place.
void FormatModalHud(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const char* lock = win.transform.modal.lock_x ? "(X Lock)" : win.transform.modal.lock_y ? "(Y Lock)" : "(X/Y to lock)";
    const ImGuiIO& io = ImGui::GetIO();
    char* b = win.transform.modal_hud;
    const size_t n = sizeof(win.transform.modal_hud);
    if (win.transform.modal_transform_mode == 1)
        std::snprintf(b, n, "[G] Move: Dx: %+.4f, Dy: %+.4f %s", double(win.transform.modal.value[0]), double(win.transform.modal.value[1]),
                      lock);
    else if (win.transform.modal_transform_mode == 2) {
        const double a = win.transform.modal.value[0];
        // Tests the modifiers in the same order as UpdateModalTransform, so the text names the
        // snapping really applied; change both together.
        if (io.KeyCtrl && io.KeyShift)
            std::snprintf(b, n, "[R] Rotate: %+.1f deg (Snap 1 deg)", a);
        else if (io.KeyCtrl)
            std::snprintf(b, n, "[R] Rotate: %+.1f deg (Snap 5 deg)", a);
        else if (io.KeyShift)
            std::snprintf(b, n, "[R] Rotate: %+.2f deg (Precision)", a);
        else
            std::snprintf(b, n, "[R] Rotate: %+.1f deg (Ctrl: Snap, Shift: Precision)", a);
    } else if (win.transform.modal_transform_mode == 3) {
        std::snprintf(b, n, "[S] Scale: %.3fx %s", double(win.transform.modal.value[0]), lock);
    }
}

// Returns true when there was something to stop. Apart from a running job, the steps fall through,
// so one call can end several interactions.
bool UVCanvas::CancelActiveInteraction() {
    // Read once and cleared, so an Escape already used by the modal transform counts for a single
    // call.
    bool result = win_.pointer.escape_handled;
    win_.pointer.escape_handled = false;
    // Returns at once: this Escape goes to the job alone, and the other interactions stay as they
    // are.
    if (JobRunning()) {
        CancelAsyncCompute();
        return true;
    }
    if (win_.transform.modal_transform_mode != 0) {
        CancelModalTransform();
        result = true;
    }
    if (SpacebarRelaxActive()) {
        EndSpacebarRelax();
        result = true;
    }
    if (win_.pointer.relax_stroke_active) {
        // A relax stroke keeps what it did as its one undo step.
        EndRelaxBrushStroke();
        result = true;
    }
    if (win_.pointer.box_active || win_.pointer.lasso_recording || win_.pointer.relax_stroke_active || win_.transform.active_gizmo_handle != 0) {
        CancelGizmoDrag(true);
        // The lasso points are dropped along with the flags, both in screen and UV form, so the
        // next lasso starts empty.
        win_.pointer.box_active = win_.pointer.lasso_recording = win_.pointer.relax_stroke_active = win_.pointer.pointer_dragged = false;
        win_.pointer.lasso_screen.clear();
        win_.pointer.lasso_uv.clear();
        result = true;
    }
    // Last, a seam path being built: Escape drops the chain.
    if (LiveWireToolActive()) {
        // Dereferenced without a test, relying on LiveWireToolActive being true only when there is
        // a selection.
        const SelectionState& sel = *Selection();
        // With nothing to drop, the wire tool leaves the result unchanged, so an idle tool does
        // not use up the key. A grabbed index of 0 is a valid waypoint, hence the comparison with
        // >= 0.
        if (!sel.path_solver.confirmed_edges.empty() || !sel.path_solver.waypoints.empty() ||
            sel.live_wire_edit_waypoints || win_.pointer.live_wire_grabbed >= 0) {
            CancelLiveWire();
            result = true;
        }
    }
    return result;
}

// Wider than InteractionHoldsUVs: camera drags count, and so does the wire tool in vertex or edge
// mode, even with no button held. Without a selection it is false whatever the flags say.
bool UVCanvas::IsInteractiveDragActive() const {
    if (!Selection()) return false;
    if (win_.pointer.box_active || win_.pointer.pointer_dragged || win_.pointer.camera_dragged || win_.pointer.lasso_recording || win_.pointer.relax_stroke_active ||
        win_.transform.active_gizmo_handle != 0 || win_.transform.modal_transform_mode != 0)
        return true;
    const SelectionElement e = Selection()->element_mode;
    return Selection()->shape_tool == SelectionShape::Wire &&
           (e == SelectionElement::Vertex || e == SelectionElement::Edge);
}

bool UVCanvas::InteractionHoldsUVs() const {
    return win_.transform.modal_transform_mode != 0 || win_.transform.active_gizmo_handle != 0 || win_.pointer.relax_stroke_active || win_.pointer.box_active ||
           win_.pointer.lasso_recording;
}

// Points into the window state and copies nothing, so the list must be used before the transform
// ends: the commit moves it out and a cancel clears it. A modal transform takes precedence over a
// gizmo drag, and null means neither is active.
const std::vector<uint32_t>* LiveTransformLoops(const UVCanvas& canvas) {
    const CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (win.transform.modal_transform_mode != 0) return &win.transform.modal.loops;
    if (win.transform.active_gizmo_handle != 0) return &win.transform.gizmo.loops;
    return nullptr;
}
