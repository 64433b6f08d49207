// Framing of the 2D view and the camera input its window reads every frame:
// the animated move, the process-wide camera-button memory, wheel, drag
// bindings, the content clamp and the zoom keys.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/hotkey_actions.h"

namespace {

// Starts inverted, so a box that took no point fails Valid(), while a single point gives a valid
// box of zero size. Callers rely on this to tell "nothing to frame" from "one spot".
struct UVBox {
    float minU = 1e9f, maxU = -1e9f, minV = 1e9f, maxV = -1e9f;
    bool Valid() const { return maxU >= minU && maxV >= minV; }
    void Add(float u, float v) {
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
    }
};

// Min and max are order-independent, so per-thread boxes may merge in any
// order; a UV with a non-finite part never counts, so one broken value from
// a file cannot blank the view.
UVBox FiniteUVBounds(const std::vector<float>& uvs, int64_t pairs) {
    UVBox box;
#pragma omp parallel if (pairs > 65536)
    {
        // Each thread gathers into its own box, so the critical section runs once per thread and
        // not once per UV. A thread that found nothing merges its inverted box, which changes
        // nothing. The caller must pass no more pairs than uvs holds.
        UVBox mine;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < pairs; ++i) {
            const float u = uvs[2 * i], v = uvs[2 * i + 1];
            if (std::isfinite(u) && std::isfinite(v)) mine.Add(u, v);
        }
#pragma omp critical
        {
            box.minU = std::min(box.minU, mine.minU);
            box.maxU = std::max(box.maxU, mine.maxU);
            box.minV = std::min(box.minV, mine.minV);
            box.maxV = std::max(box.maxV, mine.maxV);
        }
    }
    return box;
}

// Polygons left out of framing: the hidden mask and hidden objects; empty
// when nothing is hidden.
std::vector<uint8_t> FramingMask(const SharedMesh& mesh, const SelectionState* sel) {
    std::vector<uint8_t> mask;
    BuildHiddenPolyMask(mesh, sel, mask);
    return mask;
}

// The remembered camera button and the right-drag flag, shared by every 2D
// view of the process (UI thread only).
int& CameraButton() {
    // -1 means no button is remembered; otherwise this is an ImGui button index from 0 to 4, which
    // is used directly to index io.MouseDown.
    static int s_cam_button_2d = -1;
    return s_cam_button_2d;
}
bool& RightDragHappened() {
    static bool s_rmb_cam_dragged_2d = false;
    return s_rmb_cam_dragged_2d;
}

// Slots 6 to 9 are the camera drags: HandleCameraInput pans with 6 and 7 and zooms with 8 and 9.
// This only compares the binding and the modifiers held now; whether the button is down is for the
// caller to check.
bool CameraBindButton(const vesk_uv::AppSettings& s, const ImGuiIO& io, int button) {
    for (int slot = 6; slot <= 9; ++slot) {
        const vesk_uv::MouseBind& b = s.cam_mouse[slot];
        if (b.Enabled() && b.button == button && vesk_uv::ModifiersMatch(io, b.ctrl, b.shift, b.alt)) return true;
    }
    return false;
}

}  // namespace

int UVCanvas::RememberedCameraButton() { return CameraButton(); }
bool UVCanvas::RightDragHappened2D() { return RightDragHappened(); }
void UVCanvas::ResetRightDragHappened2D() { RightDragHappened() = false; }
// Clears the memory only if it holds the left button, so a gizmo drag can claim a left press
// without disturbing a camera drag on another button.
void UVCanvas::ForgetLeftCameraButton() {
    if (CameraButton() == 0) CameraButton() = -1;
}
void UVCanvas::ResetCameraButtonMemory() {
    CameraButton() = -1;
    RightDragHappened() = false;
}

ImVec2 UVCanvas::CanvasSize() const { return ImVec2(win_.view.view_size[0], win_.view.view_size[1]); }

// Returns minU, maxU, minV, maxV. The 0-1 tile is the starting value, so it is also the answer for
// a mesh without UVs or without one finite UV.
std::array<float, 4> UVCanvas::FramingBoundsOf(const SharedMesh& mesh, const SelectionState* selection) {
    std::array<float, 4> b = {0.0f, 1.0f, 0.0f, 1.0f};
    if (!mesh.uvs.empty() && mesh.L != 0) {
        // The UV array may be shorter than the loop count claims; the smaller of the two bounds
        // the reads below.
        const int64_t pairs = int64_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
        const std::vector<uint8_t> mask = FramingMask(mesh, selection);
        UVBox box;
        if (!mask.empty() && mesh.poly_sizes) {
            const std::vector<int32_t>& sizes = *mesh.poly_sizes;
            // Running index of the polygon's first loop. It must advance over hidden polygons too:
            // with sizes 4, 3, 4 and the middle one hidden, loops 0-3 and 7-10 are read. A
            // negative size counts as 0.
            uint64_t first = 0;
            for (uint32_t p = 0; p < mesh.P && p < sizes.size(); ++p) {
                const uint64_t n = uint64_t(std::max(sizes[p], 0));
                if (!mask[p])
                    for (uint64_t l = first; l < first + n && l < uint64_t(pairs); ++l) {
                        const float u = mesh.uvs[2 * l], v = mesh.uvs[2 * l + 1];
                        if (std::isfinite(u) && std::isfinite(v)) box.Add(u, v);
                    }
                first += n;
            }
        }
        // Nothing shown to frame (all hidden): the whole layout, finite UVs
        // only, rather than an empty view.
        if (!box.Valid()) box = FiniteUVBounds(mesh.uvs, pairs);
        if (box.Valid()) b[0] = box.minU, b[1] = box.maxU, b[2] = box.minV, b[3] = box.maxV;
        // Every UV on one point (a mesh taken in without UVs has them all at
        // the origin): framing the point would show a tile corner at the
        // deepest zoom, so the 0-1 tile is framed with it.
        if (b[1] - b[0] < 1e-6f && b[3] - b[2] < 1e-6f) {
            // A point at (3, 2) becomes U 0 to 3 and V 0 to 2. A layout that is flat along one
            // axis only does not come here.
            b[0] = std::min(b[0], 0.0f), b[1] = std::max(b[1], 1.0f);
            b[2] = std::min(b[2], 0.0f), b[3] = std::max(b[3], 1.0f);
        }
    }
    return b;
}

void UVCanvas::FrameAll() {
    const std::array<float, 4> b = FramingBoundsOf(Mesh(), Selection());
    win_.view.camera.FrameBounds(b[0], b[1], b[2], b[3], CanvasSize());
}

// Frames the union of what the selected polygons, edges and vertices cover, without hidden
// polygons. With no selection, or when nothing of it can be framed, it acts as FrameAll.
void UVCanvas::FrameSelected() {
    const SharedMesh& mesh = Mesh();
    const SelectionState* sel = Selection();
    if (!sel || mesh.uvs.empty() || mesh.L == 0 ||
        (sel->selected_poly_count == 0 && sel->selected_vert_count == 0 && sel->selected_edge_count == 0)) {
        FrameAll();
        return;
    }
    const std::vector<uint8_t> mask = FramingMask(mesh, sel);
    const size_t pairs = mesh.uvs.size() / 2;
    // A loop beyond the table gives kNone instead of an out-of-range read; masked() then checks
    // that value against the mask's size as well.
    auto loopPoly = [&](uint32_t l) -> uint32_t {
        return l < sel->loop_poly.size() ? sel->loop_poly[l] : SelectionState::kNone;
    };
    auto masked = [&](uint32_t l) {
        const uint32_t p = loopPoly(l);
        return !mask.empty() && p < mask.size() && mask[p];
    };
    UVBox box;
    auto add = [&](uint32_t l) {
        if (l >= pairs || masked(l)) return;
        box.Add(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]);
    };
    // The loops of polygon p run from offsets[p] up to, not including, offsets[p + 1], so a
    // polygon without a following entry has no known end and is skipped.
    for (uint32_t p : sel->GetSelectedPolyIndices()) {
        if (p + 1 >= sel->poly_loop_offsets.size()) continue;
        for (uint32_t l = sel->poly_loop_offsets[p]; l < sel->poly_loop_offsets[p + 1]; ++l) add(l);
    }
    // A side is named by its first corner, so the next loop is added to cover its other end.
    auto addSide = [&](uint32_t l) {
        add(l);
        if (l < sel->loop_next.size()) add(sel->loop_next[l]);
    };
    // An edge can have several sides lying apart in UV space. If some are selected by themselves,
    // just those are framed; if none is, the whole edge counts. With sides 5 and 9 and only 5
    // selected, the view does not stretch to 9.
    for (uint32_t e : sel->GetSelectedEdgeIndices()) {
        const std::span<const uint32_t> sides = sel->GetEdgeLoops(e);
        bool anySide = false;
        for (uint32_t l : sides) anySide = anySide || sel->IsLoopEdgeSelected(l);
        for (uint32_t l : sides)
            if (!anySide || sel->IsLoopEdgeSelected(l)) addSide(l);
    }
    if (sel->selected_vert_count != 0) {
        // No selected loops means the vertices were picked as a whole, so all their UV corners
        // count. Otherwise only the selected corners do, which keeps the other side of a seam out
        // of the frame.
        if (sel->selected_loop_count == 0) {
            for (uint32_t v : sel->GetSelectedVertIndices())
                for (uint32_t l : sel->GetVertLoops(v)) add(l);
        } else {
            for (uint32_t l = 0; l < mesh.L; ++l)
                if (sel->IsLoopSelected(l)) add(l);
        }
    }
    if (!box.Valid()) {
        FrameAll();
        return;
    }
    win_.view.camera.FrameBounds(box.minU, box.maxU, box.minV, box.maxV, CanvasSize());
}

// The array holds elapsed time, duration, start pan, target pan, start zoom, target zoom, and
// StepCameraAnimation reads it by these positions. The start is the camera as it is now, so a new
// move can replace a running one without a jump.
void UVCanvas::StartCameraAnimation(const ImVec2& targetPan, float targetZoom, float duration) {
    win_.focus.flipped_focus_animating = true;
    win_.focus.flipped_focus_anim = {0.0f,         duration,    win_.view.camera.pan.x, win_.view.camera.pan.y,
                            targetPan.x, targetPan.y, win_.view.camera.zoom,  targetZoom};
}

// The 9 pixel threshold keeps a plain click from counting as a camera drag. Without settings, Alt
// alone with the left button is the binding.
bool UVCanvas::LeftCameraDragActive() const {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.MouseDown[0] || !ImGui::IsMouseDragging(0, 9.0f)) return false;
    if (Settings()) return CameraBindButton(*Settings(), io, 0);
    return io.KeyAlt && !io.KeyCtrl && !io.KeyShift;
}

void UVCanvas::StepCameraAnimation() {
    if (!win_.focus.flipped_focus_animating) return;
    const ImGuiIO& io = ImGui::GetIO();
    // The user's own input wins: the move stops where it is and does not jump to its target.
    if (LeftCameraDragActive() || std::fabs(io.MouseWheel) > 1e-4f || io.MouseDown[2]) {
        win_.focus.flipped_focus_animating = false;
        return;
    }
    auto& a = win_.focus.flipped_focus_anim;
    // One frame adds at most 0.1 s, so a long stall does not swallow the whole move.
    a[0] += std::clamp(io.DeltaTime, 0.0f, 0.1f);
    const double s = std::clamp(double(a[0]) / std::max(double(a[1]), 0.01), 0.0, 1.0);
    // Cubic ease-out, fast at first and slow at the end: halfway through the time (s = 0.5) the
    // camera has covered 1 - 0.125 = 0.875 of the way.
    const double e = 1.0 - (1.0 - s) * (1.0 - s) * (1.0 - s);
    auto lerp = [e](double x, double y) { return float(x + (y - x) * e); };
    win_.view.camera.SetPanZoom(ImVec2(lerp(a[2], a[4]), lerp(a[3], a[5])), lerp(a[6], a[7]));
    if (s >= 1.0) win_.focus.flipped_focus_animating = false;
}

void UVCanvas::UpdateCameraMouseButtons(bool hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    int& button = CameraButton();
    bool& rightDragged = RightDragHappened();
    // The memory outlives the button by the release frame, so code that handles the release can
    // still ask which button it was. The right-drag flag below follows the same rule.
    if (button >= 0 && !io.MouseDown[button] && !ImGui::IsMouseReleased(button)) button = -1;
    if (!io.MouseDown[1] && !ImGui::IsMouseReleased(1)) rightDragged = false;
    if (!Settings()) return;
    if (hovered)
        for (int b = 0; b < 5; ++b)
            if (ImGui::IsMouseClicked(b) && CameraBindButton(*Settings(), io, b)) {
                button = b;
                break;
            }
    // A drag that began over the view (button is 1) keeps counting after the pointer leaves it.
    // This reads the button remembered just above, so it must come after that loop.
    if ((button == 1 || hovered) && io.MouseDown[1] && CameraBindButton(*Settings(), io, 1) &&
        ImGui::IsMouseDragging(1, 3.0f))
        rightDragged = true;
}

void UVCanvas::RefreshContentBounds() {
    if (!CacheStale(*this, CanvasCache::UVBounds)) return;
    CacheRefreshed(*this, CanvasCache::UVBounds);
    const SharedMesh& mesh = Mesh();
    UVBox box;
    // The 0-1 tile is part of the content even when all UVs lie elsewhere, so the clamp leaves
    // room to reach it.
    box.Add(0.0f, 0.0f);
    box.Add(1.0f, 1.0f);
    const uint64_t L = std::min<uint64_t>(mesh.L, mesh.uvs.size() / 2);
    // Up to 100000 loops are all read; above that a stride keeps the samples under 50000. For
    // 1000000 loops the stride is 21, about 47600 samples. The bounds of a large mesh are
    // therefore approximate.
    const uint64_t step = L > 100000 ? L / 50000 + 1 : 1;
    for (uint64_t l = 0; l < L; l += step) {
        const float u = mesh.uvs[2 * l], v = mesh.uvs[2 * l + 1];
        if (std::isfinite(u) && std::isfinite(v)) box.Add(u, v);
    }
    win_.caches.uv_bounds = {box.minU, box.maxU, box.minV, box.maxV};
}

void UVCanvas::HandleCameraInput(const ImVec2& origin, bool hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    const vesk_uv::AppSettings* s = Settings();
    const float wheel = io.MouseWheel;
    if (hovered && wheel != 0.0f && std::isfinite(wheel)) {
        const SelectionShape tool = Selection() ? Selection()->shape_tool : SelectionShape::Box;
        // With a brush tool, Shift and the wheel change the brush radius by 5 per notch in place
        // of zooming. While a job runs, the same input falls through to the zoom.
        if (io.KeyShift && !JobRunning() && Selection() &&
            (tool == SelectionShape::Paint || tool == SelectionShape::RelaxBrush)) {
            Selection()->brush_radius = std::clamp(Selection()->brush_radius + 5.0f * wheel, 5.0f, 300.0f);
        } else if (!s || s->cam_wheel_zoom_enabled) {
            const float sens = s ? std::clamp(s->nav_zoom_sensitivity, 0.25f, 3.0f) : 1.0f;
            // At sensitivity 1 one notch is a factor of 1.15 and two are 1.3225. Zooming out uses
            // the reciprocal, so a notch in and a notch out cancel.
            const double f = std::pow(1.0 + 0.15 * sens, std::clamp(std::fabs(wheel), 0.1f, 8.0f));
            const bool in = (s && s->cam_invert_zoom) ? wheel < 0.0f : wheel > 0.0f;
            win_.view.camera.ZoomAt(float(in ? f : 1.0 / f), io.MousePos, origin);
        }
    }

    // While a gizmo drag or a modal transform is active it owns the mouse movement, so the camera
    // must not pan or zoom with it.
    if (win_.transform.active_gizmo_handle == 0 && win_.transform.modal_transform_mode == 0) {
        const float dx = io.MouseDelta.x, dy = io.MouseDelta.y;
        const bool finite = std::isfinite(dx) && std::isfinite(dy);
        if (s && finite) {
            const float zs = std::clamp(s->nav_zoom_sensitivity, 0.25f, 3.0f);
            const float ps = std::clamp(s->nav_pan_sensitivity, 0.25f, 3.0f);
            // Zoom bindings are tested before pan bindings, so zoom wins when both match.
            if (s->cam_mouse[8].IsDragging(io, 0.0f) || s->cam_mouse[9].IsDragging(io, 0.0f)) {
                const float sign = s->cam_invert_zoom ? -1.0f : 1.0f;
                // Moving down 10 pixels at sensitivity 1 gives 1.1. The limits apply per frame, so
                // a sudden jump of the pointer cannot throw the zoom far.
                const float f = std::clamp(1.0f + sign * dy * 0.01f * zs, 0.7f, 1.4f);
                win_.view.camera.ZoomAt(f, io.MousePos, origin);
            } else if (s->cam_mouse[6].IsDragging(io, 0.0f) || s->cam_mouse[7].IsDragging(io, 0.0f)) {
                win_.view.camera.Pan(ps * dx, ps * dy);
            }
        } else if (finite && (ImGui::IsMouseDragging(2, 0.0f) || (io.KeyAlt && ImGui::IsMouseDragging(0, 0.0f)))) {
            win_.view.camera.Pan(dx, dy);
        }
    }

    RefreshContentBounds();
    float minU = win_.caches.uv_bounds[0], maxU = win_.caches.uv_bounds[1], minV = win_.caches.uv_bounds[2], maxV = win_.caches.uv_bounds[3];
    // The cached bounds come from the mesh's UVs, but a preview drag passes its transform to the
    // preview instead. The gizmo box follows the pointer, so it extends the limits to where the
    // selection is shown.
    if (win_.transform.transform_preview_active && GizmoValid(*this)) {
        minU = std::min(minU, GizmoBounds(*this)[0]);
        maxU = std::max(maxU, GizmoBounds(*this)[1]);
        minV = std::min(minV, GizmoBounds(*this)[2]);
        maxV = std::max(maxV, GizmoBounds(*this)[3]);
    }
    win_.view.camera.ClampBounds(CanvasSize(), minU, maxU, minV, maxV);

    // While a setting waits for a new key or button, the press belongs to that capture and must
    // not zoom the view too.
    const bool capture = s && (s->rebinding_hotkey >= 0 || s->rebinding_mouse_slot >= 0 ||
                               s->rebind_hotkey_index >= 0 || s->rebind_mouse_slot >= 0);
    if (!hovered || io.WantTextInput || capture || !s) return;
    // 1.25 and 0.8 are reciprocals, so one step in and one out restore the zoom. The keys act
    // after the clamp above; their result is clamped on the next call.
    if (s->hotkeys[vesk_uv::ZoomIn].IsTriggered(io, false)) win_.view.camera.ZoomAtCenter(1.25f, CanvasSize());
    if (s->hotkeys[vesk_uv::ZoomOut].IsTriggered(io, false)) win_.view.camera.ZoomAtCenter(0.8f, CanvasSize());
    if (s->hotkeys[vesk_uv::ResetView2D].IsTriggered(io, false)) win_.view.camera.ResetView(CanvasSize());
}

// Steps through the flipped polygons, one per call, and starts the camera move to the next one
// that can be shown.
void UVCanvas::FocusNextFlippedFace() {
    SharedMesh& mesh = Mesh();
    if (FlippedPolys(*this).empty()) {
        win_.focus.flipped_cursor = 0;
        ForgetFlippedPolys(*this);
        return;
    }
    if (mesh.P == 0 || mesh.L == 0 || mesh.uvs.empty()) {
        ForgetFlippedPolys(*this);
        win_.focus.flipped_cursor = 0;
        return;
    }
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const size_t n = FlippedPolys(*this).size();
    uint64_t cursor = win_.focus.flipped_cursor;
    // Visits each list entry at most once. The cursor advances before the checks, so an unusable
    // entry is passed over, and the modulo wraps it to the start.
    for (size_t tries = 0; tries < n; ++tries) {
        const uint32_t p = FlippedPolys(*this)[cursor % n];
        ++cursor;
        if (p >= mesh.P || p >= sizes.size() || sizes[p] < 3) continue;
        uint64_t first = 0, count = 0;
        // The selection's offsets give the loop range at once, but are used only if they describe
        // at least 3 loops that end within the mesh. Otherwise the sizes before p are summed:
        // sizes 4, 3, 5 and p = 2 give first 7 and count 5.
        if (Selection() && p + 1 < Selection()->poly_loop_offsets.size() &&
            Selection()->poly_loop_offsets[p + 1] >= Selection()->poly_loop_offsets[p] + 3 &&
            Selection()->poly_loop_offsets[p + 1] <= mesh.L) {
            first = Selection()->poly_loop_offsets[p];
            count = Selection()->poly_loop_offsets[p + 1] - first;
        } else {
            for (uint32_t q = 0; q < p; ++q) first += uint64_t(std::max(sizes[q], 0));
            count = uint64_t(sizes[p]);
            if (first + count > mesh.L) continue;
        }
        if (2 * (first + count) > mesh.uvs.size()) continue;
        // Stored before the UVs are measured, so a polygon without finite UVs ends this call but
        // does not hold up the next one.
        win_.focus.flipped_cursor = cursor;
        float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
        bool any = false;
        for (uint64_t l = first; l < first + count; ++l) {
            const float u = mesh.uvs[2 * l], v = mesh.uvs[2 * l + 1];
            if (!std::isfinite(u) || !std::isfinite(v)) continue;
            any = true;
            minU = std::min(minU, u), maxU = std::max(maxU, u);
            minV = std::min(minV, v), maxV = std::max(maxV, v);
        }
        if (!any) return;
        // Half the framed width is six times the polygon's longer side, so it fills about a
        // twelfth of the frame: a side of 0.02 gives h = 0.12 and a frame 0.24 wide. The minimum
        // keeps a collapsed polygon from asking for an endless zoom.
        const float h = std::max(6.0f * std::max(maxU - minU, maxV - minV), 1e-4f);
        const float cu = (minU + maxU) * 0.5f, cv = (minV + maxV) * 0.5f;
        ImVec2 pan;
        float zoom = 0.0f;
        Camera2D::ComputeFrameBounds(cu - h, cu + h, cv - h, cv + h, ImVec2(win_.view.view_size[0], win_.view.view_size[1]), pan,
                                     zoom);
        win_.focus.flipped_focus_animating = true;
        // Same layout as in StartCameraAnimation, with a duration of 0.28 s.
        win_.focus.flipped_focus_anim = {0.0f, 0.28f, win_.view.camera.pan.x, win_.view.camera.pan.y, pan.x, pan.y, win_.view.camera.zoom, zoom};
        win_.focus.flipped_focus_time_left = 8.0f;
        win_.focus.flipped_focus_duration = 8.0f;
        win_.focus.flipped_focus = int32_t(p);
        if (View3D()) View3D()->FocusOnFace(p, 2.5f);
        return;
    }
    win_.focus.flipped_cursor = cursor;
}

// Drops the focused polygon and stops a running move, leaving the camera where it is.
void ResetFlippedFaceFocus(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.focus.flipped_cursor = 0;
    win.focus.flipped_focus = -1;
    win.focus.flipped_focus_time_left = 0.0f;
    win.focus.flipped_focus_animating = false;
}

// Only the walk starts over. A running camera move and the focus time go on, and the focused
// polygon stays unless none is set.
void RestartFlippedFaceNavigation(UVCanvas& canvas, bool none) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.focus.flipped_cursor = 0;
    if (none) win.focus.flipped_focus = -1;
}
