// The transform gizmo of the 2D window: the selection's box on screen with a
// move centre, U and V arrows, a rotation handle and eight scale handles;
// its hit test, hover cursors, drags (move, rotate, scale with Shift and Alt)
// committed as one undo step, cancel, and drawing.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_large_buffer.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"

namespace {

ImVec4 Tok(const char* name) { return vesk_uv::ui::ThemeManager::Instance().GetColor(name); }
uint32_t Pack(ImVec4 c) { return vesk_uv::ui::PackRGBA8(c); }
// Replaces the alpha and does not multiply it, so the theme colour's own alpha is dropped.
ImVec4 Alpha(ImVec4 c, float a) { return ImVec4(c.x, c.y, c.z, a); }
// Blends the colour only; the alpha stays that of a, which is why callers wrap the result in
// Alpha.
ImVec4 Lerp(ImVec4 a, ImVec4 b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w);
}
float Dist(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Rounded to a multiple of step (halves away from zero); no snapping at 0.
float Snap(float x, float step) { return step > 0.0f ? std::round(x / step) * step : x; }

// Screen positions in pixels, with y growing downwards: the box corners, its centre, the near and
// far ends of the two arrows, and the height of the rotation knob. Hit testing, drawing and
// GizmoHandleRects all take them from Geometry(), so what is seen and what can be grabbed stay
// together.
struct GizmoGeometry {
    float x0, y0, x1, y1, cx, cy, xNear, xFar, yNear, yFar, rotY;
};

// Handle ids: 0 none, 1 move, 2 U arrow, 3 V arrow, 4 rotate, 8 top left, 9 top right, 10 bottom
// left, 11 bottom right, 12 top, 13 bottom, 14 left, 15 right. The drag code relies on the ranges
// 1 to 3 for moves and 8 and up for scales.
bool RightSide(int h) { return h == 9 || h == 11 || h == 15; }
bool LeftSide(int h) { return h == 8 || h == 10 || h == 14; }
// Top means the top on screen, which is the side of the largest V.
bool TopSide(int h) { return h == 8 || h == 9 || h == 12; }
bool BottomSide(int h) { return h == 10 || h == 11 || h == 13; }

}  // namespace

// V grows upwards and screen y downwards, so the top left corner is built from the smallest U and
// the largest V.
void UVCanvas::GetGizmoScreenBounds(const ImVec2& origin, ImVec2& outMin, ImVec2& outMax, ImVec2& outCenter) const {
    const ImVec2 a = win_.view.camera.UVToScreen(GizmoBounds(*this)[0], GizmoBounds(*this)[3], origin);
    const ImVec2 b = win_.view.camera.UVToScreen(GizmoBounds(*this)[1], GizmoBounds(*this)[2], origin);
    const ImVec2 lo(std::min(a.x, b.x), std::min(a.y, b.y)), hi(std::max(a.x, b.x), std::max(a.y, b.y));
    // Taken before the box is widened, so the centre stays on the selection. A lone point at x =
    // 100 gets a box from 82 to 118.
    outCenter = ImVec2(0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y));
    // A single corner or a thin strip still gets a box one can grab.
    outMin = ImVec2(std::min(lo.x, outCenter.x - 18.0f), std::min(lo.y, outCenter.y - 18.0f));
    outMax = ImVec2(std::max(hi.x, outCenter.x + 18.0f), std::max(hi.y, outCenter.y + 18.0f));
}

namespace {

// Places the arrows inside a roomy box and outside a small one, where they would cover the scale
// handles. U and V are decided separately.
GizmoGeometry Geometry(ImVec2 mn, ImVec2 mx, ImVec2 c) {
    GizmoGeometry g{};
    g.x0 = mn.x, g.y0 = mn.y, g.x1 = mx.x, g.y1 = mx.y, g.cx = c.x, g.cy = c.y;
    const float halfW = 0.5f * (g.x1 - g.x0), halfH = 0.5f * (g.y1 - g.y0);
    // Under 140 pixels of width the U arrow starts beyond the right side: a box from 200 to 300
    // puts it at 309 to 342. A box from 200 to 400 has it inside, at 312 to 352.
    if (halfW < 70.0f) {
        g.xNear = g.x1 + 9.0f, g.xFar = g.x1 + 42.0f;
    } else {
        g.xNear = g.cx + 12.0f, g.xFar = g.cx + 52.0f;
    }
    // Up means smaller y. On a low box the V arrow stands above the top side, so the knob moves
    // further up, to 66 pixels, to clear the arrow's end at 42.
    if (halfH < 70.0f) {
        g.yNear = g.y0 - 9.0f, g.yFar = g.y0 - 42.0f, g.rotY = g.y0 - 66.0f;
    } else {
        g.yNear = g.cy - 12.0f, g.yFar = g.cy - 52.0f, g.rotY = g.y0 - 26.0f;
    }
    return g;
}

}  // namespace

// Returns the handle id under the pointer or 0. The order of the tests is the priority where zones
// overlap: knob, corners and sides, arrows, centre, and last the inside of the box.
int32_t UVCanvas::HitTestGizmo(const ImVec2& mouse, const ImVec2& origin, bool* outInsideBox) const {
    if (outInsideBox) *outInsideBox = false;
    if (!GizmoValid(*this)) return 0;
    ImVec2 mn, mx, c;
    GetGizmoScreenBounds(origin, mn, mx, c);
    const GizmoGeometry g = Geometry(mn, mx, c);
    const float x = mouse.x, y = mouse.y;
    if (Dist(mouse, ImVec2(g.cx, g.rotY)) <= 9.5f) return 4;
    // Corners come before the side handles. Even on the smallest box, 36 pixels high, the two do
    // not overlap: the corner reaches 8 pixels from its end, and the side handle starts at 18 -
    // 9.5 = 8.5.
    if (std::fabs(x - g.x0) <= 8.0f) {
        if (std::fabs(y - g.y0) <= 8.0f) return 8;
        if (std::fabs(y - g.y1) <= 8.0f) return 10;
        if (std::fabs(x - g.x0) <= 7.0f && std::fabs(y - g.cy) <= 9.5f) return 14;
        if (std::fabs(x - g.x1) <= 8.0f && std::fabs(x - g.x1) <= 7.0f && std::fabs(y - g.cy) <= 9.5f) return 15;
    } else if (std::fabs(x - g.x1) <= 8.0f) {
        if (std::fabs(y - g.y0) <= 8.0f) return 9;
        if (std::fabs(y - g.y1) <= 8.0f) return 11;
        if (std::fabs(x - g.x1) <= 7.0f && std::fabs(y - g.cy) <= 9.5f) return 15;
    } else if (std::fabs(x - g.cx) <= 9.5f) {
        if (std::fabs(y - g.y0) <= 7.0f) return 12;
        if (std::fabs(y - g.y1) <= 7.0f) return 13;
    }
    // The zone is the shaft with some margin on both ends, plus a circle around the tip, so the
    // arrow head is easier to hit than the thin line.
    if ((x >= g.xNear - 2.0f && x <= g.xFar + 10.0f && std::fabs(y - g.cy) <= 7.5f) ||
        Dist(mouse, ImVec2(g.xFar, g.cy)) <= 10.0f)
        return 2;
    if ((std::fabs(x - g.cx) <= 7.5f && y >= g.yFar - 10.0f && y <= g.yNear + 2.0f) ||
        Dist(mouse, ImVec2(g.cx, g.yFar)) <= 10.0f)
        return 3;
    if (Dist(mouse, ImVec2(g.cx, g.cy)) <= 10.5f) return 1;
    const ImGuiIO& io = ImGui::GetIO();
    const bool boxTool = !Selection() || Selection()->shape_tool == SelectionShape::Box;
    // The empty inside of the box also moves the selection, but only with the box tool and no
    // modifier. With another tool or with Ctrl, Shift or Alt the press has to reach the selection.
    // outInsideBox lets the caller tell this from a hit on the centre handle.
    if (boxTool && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && x >= g.x0 && x <= g.x1 && y >= g.y0 && y <= g.y1) {
        if (outInsideBox) *outInsideBox = true;
        return 1;
    }
    return 0;
}

void UVCanvas::UpdateGizmoHover(const ImVec2& origin, bool hovered) {
    if (win_.view.job_running_frame) {
        win_.transform.gizmo.hovered = 0;
        return;
    }
    // The hover is left alone during a drag or a modal transform; the handle in use was fixed at
    // the press.
    if (win_.transform.modal_transform_mode == 0 && win_.transform.active_gizmo_handle == 0) {
        // A hold of Space draws no gizmo (each iterate would move it): there
        // is nothing to hover, and its bounds wait for the result.
        if (GizmoWaitsForSelection() || SpacebarRelaxActive()) {
            win_.transform.gizmo.hovered = 0;
        } else {
            // The hit test reads the gizmo's bounds and their validity, so these must be brought
            // up to date first.
            RefreshGizmoIfStale(*this);
            win_.transform.gizmo.hovered = hovered ? HitTestGizmo(ImGui::GetIO().MousePos, origin, &win_.transform.gizmo.hover_inside) : 0;
        }
    }
    // The dragged handle sets the cursor even when the pointer has left it, so the cursor does not
    // flicker during a fast drag.
    const int h = win_.transform.active_gizmo_handle != 0 ? win_.transform.active_gizmo_handle : win_.transform.gizmo.hovered;
    ImGuiMouseCursor cursor = -1;
    switch (h) {
        case 1:
            // A move locked to one axis by Shift shows that axis; a free move shows all
            // directions.
            cursor = (win_.transform.active_gizmo_handle == 1 && win_.transform.gizmo.axis_lock == 1)   ? ImGuiMouseCursor_ResizeEW
                     : (win_.transform.active_gizmo_handle == 1 && win_.transform.gizmo.axis_lock == 2) ? ImGuiMouseCursor_ResizeNS
                                                                              : ImGuiMouseCursor_ResizeAll;
            break;
        case 2:
        case 14:
        case 15: cursor = ImGuiMouseCursor_ResizeEW; break;
        case 3:
        case 12:
        case 13: cursor = ImGuiMouseCursor_ResizeNS; break;
        case 4: cursor = ImGuiMouseCursor_Hand; break;
        case 8:
        case 11: cursor = ImGuiMouseCursor_ResizeNWSE; break;
        case 9:
        case 10: cursor = ImGuiMouseCursor_ResizeNESW; break;
        default: break;
    }
    // -1 stands for no request, which leaves the cursor to whoever set it before.
    if (cursor >= 0) ImGui::SetMouseCursor(cursor);
}

// Tells whether the gizmo of a large mesh should hold off collecting the selected loops, so that a
// quick series of selection changes does not pay for the collection each time. Smaller meshes do
// not wait.
bool UVCanvas::GizmoWaitsForSelection() {
    if (!Selection() || Mesh().L < win_.transform.gizmo_wait_loops) return false;
    const int frame = ImGui::GetFrameCount();
    // A new selection revision restarts the count, so the wait runs from the latest change and not
    // from the first.
    if (Selection()->selection_revision != win_.transform.gizmo_wait_revision) {
        win_.transform.gizmo_wait_revision = Selection()->selection_revision;
        win_.transform.gizmo_wait_frame = frame;
    }
    // If the loops are already collected there is nothing left to put off, whatever the count
    // says.
    if (!SelectedLoopsStale()) return false;
    const int waited = frame - win_.transform.gizmo_wait_frame;
    // The first limit holds in any case. After it, the wait goes on only while an image is being
    // drawn, and the second limit ends it even then, so constant drawing cannot keep the gizmo
    // away for good.
    if (waited < win_.transform.gizmo_wait_frames) return true;
    // Asked before this frame's UV image (the last frame's counts) and after
    // it, where an image finished in this frame counts.
    const bool drawing = ViewImageInProgress() || WasViewportRenderedThisFrame() ||
                         (View3D() != nullptr && View3D()->ImageInProgress());
    return drawing && waited < win_.transform.gizmo_wait_most_frames;
}

// Called when UVs moved under an unchanged selection. A small mesh gets its pivot at once; a large
// one marks its targets stale and waits as after a selection change. Without an ImGui context
// there is no frame count to wait on, so the pivot is also updated at once.
void UVCanvas::GizmoFollowsMovedUVs() {
    if (!Selection() || Mesh().L < win_.transform.gizmo_wait_loops || ImGui::GetCurrentContext() == nullptr) {
        UpdateGizmoPivot();
        return;
    }
    MarkTargetsStale(*this);
    // The revision has not changed, so GizmoWaitsForSelection would not restart its count by
    // itself; the revision and the frame are stamped here to do that.
    win_.transform.gizmo_wait_revision = Selection()->selection_revision;
    win_.transform.gizmo_wait_frame = ImGui::GetFrameCount();
}

// Returns false when the press is not for the gizmo, so the caller can use it otherwise. On true,
// the handle, the loops and the starting state are fixed for the whole drag.
bool UVCanvas::TryStartGizmoDrag(const ImVec2& origin) {
    if (win_.transform.gizmo.hovered == 0 || win_.transform.modal_transform_mode != 0 || win_.view.job_running_frame) return false;
    const ImGuiIO& io = ImGui::GetIO();
    // Inside the box, away from the handles, Alt and a double click have other uses, so the gizmo
    // gives them up.
    if (win_.transform.gizmo.hover_inside && (io.KeyAlt || ImGui::IsMouseDoubleClicked(0))) return false;
    // A running or finished pack, or a hold-Space relax, would overwrite
    // the moved UVs.
    if (PackRunning() || PackFinished() || SpacebarRelaxBusy()) return false;
    // The left press now belongs to the gizmo and must no longer count as a camera drag.
    if (RememberedCameraButton() == 0) ForgetLeftCameraButton();
    win_.transform.active_gizmo_handle = win_.transform.gizmo.hovered;
    win_.transform.gizmo.inside_box = win_.transform.gizmo.hover_inside;
    win_.transform.gizmo.start_mouse = {io.MousePos.x, io.MousePos.y};
    const ImVec2 suv = win_.view.camera.ScreenToUV(io.MousePos, origin);
    win_.transform.gizmo.start_uv = {suv.x, suv.y};
    // Ends a box or lasso selection that the same press may have begun.
    win_.pointer.box_active = win_.pointer.lasso_recording = win_.pointer.pointer_dragged = false;
    // The drag transforms exactly these loops, so a stale or empty list is collected again before
    // it is copied.
    if (SelectedLoopsStale() || CollectedUVLoops(*this).empty()) CollectSelectedUVLoops();
    // The drag keeps its own copy, so that a later collection cannot change which loops it moves
    // or break the pairing with the initial UVs.
    plyra::platform::CopyIntoLarge(win_.transform.gizmo.loops, CollectedUVLoops(*this));
    const SharedMesh& mesh = Mesh();
    const bool preview = ShouldUseGpuTransformPreview();
    win_.transform.gizmo.initial.clear();
    if (preview) {
        BeginGpuTransformPreview(win_.transform.gizmo.loops);
    } else {
        const int64_t n = int64_t(win_.transform.gizmo.loops.size());
        // Holds one UV pair per entry of loops, in the same order. The iterations write separate
        // slots, so they can run in parallel. With the preview the array stays empty, as the mesh
        // is not written during the drag.
        win_.transform.gizmo.initial.assign(2 * size_t(n), 0.0f);
#pragma omp parallel for schedule(static) if (n >= 4096)
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t k = win_.transform.gizmo.loops[size_t(i)];
            // A loop without a UV keeps its zero pair, so the later entries do not shift out of
            // step with loops.
            if (2ull * k + 1 >= mesh.uvs.size()) continue;
            win_.transform.gizmo.initial[2 * size_t(i)] = mesh.uvs[2ull * k];
            win_.transform.gizmo.initial[2 * size_t(i) + 1] = mesh.uvs[2ull * k + 1];
        }
    }
    win_.transform.gizmo.axis_lock = 0;
    win_.transform.gizmo.moved = false;
    // Every update works from these starting bounds and the starting pointer, not from the
    // previous frame, so rounding does not add up and returning the pointer undoes the change.
    win_.transform.gizmo.start_bounds = GizmoBounds(*this);
    const float pu = 0.5f * (GizmoBounds(*this)[0] + GizmoBounds(*this)[1]), pv = 0.5f * (GizmoBounds(*this)[2] + GizmoBounds(*this)[3]);
    win_.transform.gizmo.pivot = {pu, pv};
    win_.transform.gizmo.anchor = win_.transform.gizmo.last_anchor = {pu, pv};
    win_.transform.gizmo.rot = win_.transform.gizmo.last_rot = 0.0f;
    // Scale starts at 1 and offset and angle at 0, so a transform read before the first update
    // leaves the UVs as they are.
    win_.transform.gizmo.su = win_.transform.gizmo.sv = win_.transform.gizmo.last_su = win_.transform.gizmo.last_sv = 1.0f;
    win_.transform.gizmo.du = win_.transform.gizmo.dv = win_.transform.gizmo.last_du = win_.transform.gizmo.last_dv = 0.0f;
    if (!preview) BeginLiveCoverage(win_.transform.gizmo.loops);
    return true;
}

// Turns the drag state into one transform of the form move, pivot, angle, scale. Only the part
// that belongs to the active handle is filled in and the rest stays neutral, so
// active_gizmo_handle must still be set when this is called.
UVCanvas::LiveTransform UVCanvas::GizmoDragTransform() const {
    const int h = win_.transform.active_gizmo_handle;
    LiveTransform t{0, 0, win_.transform.gizmo.anchor[0], win_.transform.gizmo.anchor[1], 0, 1, 1};
    if (h >= 1 && h <= 3) {
        t.tx = win_.transform.gizmo.du, t.ty = win_.transform.gizmo.dv;
    } else if (h == 4) {
        // The drag keeps degrees for display and snapping; the transform takes radians, so 90
        // becomes about 1.5708.
        t.theta = win_.transform.gizmo.rot * float(std::numbers::pi / 180.0);
    } else if (h >= 8) {
        t.sx = win_.transform.gizmo.su, t.sy = win_.transform.gizmo.sv;
    }
    return t;
}

// Recomputes the whole transform from the start of the drag, updates the gizmo box, and applies
// the result to the preview or to the mesh if it changed.
void UVCanvas::UpdateGizmoDrag(const ImVec2& origin) {
    const int h = win_.transform.active_gizmo_handle;
    if (h == 0) return;
    const ImGuiIO& io = ImGui::GetIO();
    // Below 1.5 pixels the press is still a click: moved stays false and EndGizmoDrag may pass it
    // on to the selection.
    if (!io.MouseDown[0] || !ImGui::IsMouseDragging(0, 1.5f)) return;
    if (RememberedCameraButton() == 0) ForgetLeftCameraButton();
    const vesk_uv::AppSettings* s = Settings();
    // Zoom is pixels per UV unit, so a drag of 100 pixels at zoom 500 is 0.2 in UV. The minimum
    // prevents a division by zero.
    const float z = std::max(win_.view.camera.zoom, 1e-4f);
    // 8 subdivisions with 2 sub-divisions each give a step of 1/16 = 0.0625. A step of 0 turns
    // snapping off.
    const float step =
        (s && s->grid_snap_enabled) ? 1.0f / float(std::max(1, s->grid_subdivisions * s->grid_sub_divisions)) : 0.0f;
    const float dx = io.MousePos.x - win_.transform.gizmo.start_mouse[0], dy = io.MousePos.y - win_.transform.gizmo.start_mouse[1];
    const auto& sb = win_.transform.gizmo.start_bounds;
    if (h >= 1 && h <= 3) {
        // Screen y grows downwards and V upwards, hence the minus sign.
        float du = dx / z, dv = -dy / z;
        if (h == 1) {
            if (io.KeyShift) {
                // The axis is chosen once, when the pointer is 4 pixels away, and then kept while
                // Shift is held, even if the pointer later drifts further along the other one.
                // Letting go of Shift clears the lock.
                if (win_.transform.gizmo.axis_lock == 0 && (std::fabs(dx) >= 4.0f || std::fabs(dy) >= 4.0f))
                    win_.transform.gizmo.axis_lock = std::fabs(dx) >= std::fabs(dy) ? 1 : 2;
                if (win_.transform.gizmo.axis_lock == 0) {
                    // Under 4 pixels no lock is chosen, but only the larger
                    // component moves.
                    if (std::fabs(dx) >= std::fabs(dy))
                        dv = 0.0f;
                    else
                        du = 0.0f;
                }
            } else {
                win_.transform.gizmo.axis_lock = 0;
            }
            if (win_.transform.gizmo.axis_lock == 1) dv = 0.0f;
            if (win_.transform.gizmo.axis_lock == 2) du = 0.0f;
        } else if (h == 2) {
            dv = 0.0f;
        } else {
            du = 0.0f;
        }
        // The offset is snapped, not the resulting position: with a step of 0.0625 a corner at
        // 0.03 goes to 0.0925 and does not land on a grid line.
        win_.transform.gizmo.du = Snap(du, step), win_.transform.gizmo.dv = Snap(dv, step);
        // The box and its centre follow the drag, while gizmo.pivot keeps the centre from the
        // start, which the next update needs.
        SetGizmoBox(*this, {sb[0] + win_.transform.gizmo.du, sb[1] + win_.transform.gizmo.du, sb[2] + win_.transform.gizmo.dv, sb[3] + win_.transform.gizmo.dv},
                    {win_.transform.gizmo.pivot[0] + win_.transform.gizmo.du, win_.transform.gizmo.pivot[1] + win_.transform.gizmo.dv});
        win_.transform.gizmo.anchor = win_.transform.gizmo.pivot;
    } else if (h == 4) {
        // The angle is measured on screen around the starting pivot, from the pressed point to the
        // pointer.
        const ImVec2 p = win_.view.camera.UVToScreen(win_.transform.gizmo.pivot[0], win_.transform.gizmo.pivot[1], origin);
        const double a1 = std::atan2(double(io.MousePos.y - p.y), double(io.MousePos.x - p.x));
        const double a0 = std::atan2(double(win_.transform.gizmo.start_mouse[1] - p.y), double(win_.transform.gizmo.start_mouse[0] - p.x));
        // The sign is turned because screen y points down: going from the right of the pivot to
        // above it is -90 degrees for atan2 and +90 here, counter-clockwise. The loops below bring
        // the result back to -180 to 180, so crossing the left side does not add a full turn.
        double a = (a1 - a0) * (-180.0 / std::numbers::pi);
        while (a > 180.0) a -= 360.0;
        while (a < -180.0) a += 360.0;
        if (io.KeyShift) {
            // Shift rounds to the step from the settings: 37 degrees with a step of 15 become 30.
            // Ctrl rounds to 5, which makes 35, and Shift wins if both are held.
            const double snap = s ? std::clamp(double(s->gizmo_snap_angle_deg), 1.0, 90.0) : 15.0;
            a = std::round(a / snap) * snap;
        } else if (io.KeyCtrl) {
            a = std::round(a / 5.0) * 5.0;
        }
        // The gizmo box is not changed by a rotation; RenderGizmo draws the starting box turned by
        // this angle instead.
        win_.transform.gizmo.rot = float(a);
        win_.transform.gizmo.anchor = win_.transform.gizmo.pivot;
    } else if (h >= 8) {
        const float W = sb[1] - sb[0], H = sb[3] - sb[2];
        const float du = (io.MousePos.x - win_.transform.gizmo.start_mouse[0]) / z;
        const float dv = -(io.MousePos.y - win_.transform.gizmo.start_mouse[1]) / z;
        // With Alt the box grows on both sides of its centre, so the factor must change twice as
        // fast for the side to stay under the pointer. A width of 0.4 dragged by 0.1 gives 1.25,
        // and 1.5 with Alt.
        const float k = io.KeyAlt ? 2.0f : 1.0f;
        // The top and bottom handles leave U alone and the left and right ones leave V alone;
        // corners scale both.
        const bool scalesU = h != 12 && h != 13, scalesV = h != 14 && h != 15;
        float su = 1.0f, sv = 1.0f;
        if (scalesU) {
            const float sign = RightSide(h) ? 1.0f : -1.0f;
            // Dragging a left handle to the left must enlarge, hence the sign. A box without width
            // gives nothing to divide by, so there 100 pixels change the factor by 1.
            su = W < 1e-7f ? 1.0f + sign * dx / 100.0f : 1.0f + sign * k * du / W;
        }
        if (scalesV) {
            const float sign = TopSide(h) ? 1.0f : -1.0f;
            sv = H < 1e-7f ? 1.0f + sign * (-dy) / 100.0f : 1.0f + sign * k * dv / H;
        }
        if (io.KeyShift) {
            if (scalesU && scalesV) {
                // One factor for both axes, weighted by the squared sizes, so the longer side
                // counts more. For W = 0.3, H = 0.4, su = 1.5 and sv = 1 it is (0.135 + 0.16) /
                // 0.25 = 1.18. A box with almost no size takes the factor that changed more.
                const double w2 = double(W) * W, h2 = double(H) * H;
                float f;
                if (w2 + h2 < 1e-14)
                    f = std::fabs(sv - 1.0f) > std::fabs(su - 1.0f) ? sv : su;
                else
                    f = float((su * w2 + sv * h2) / (w2 + h2));
                su = sv = f;
            } else if (scalesU) {
                sv = su;
            } else {
                su = sv;
            }
        }
        // The lower limit is above zero, so dragging past the opposite side shrinks the selection
        // but cannot mirror or collapse it. A value that is not finite becomes 1, which is no
        // scaling.
        auto clampFactor = [](float f) { return std::isfinite(f) ? std::clamp(f, 1e-4f, 1e4f) : 1.0f; };
        win_.transform.gizmo.su = clampFactor(su), win_.transform.gizmo.sv = clampFactor(sv);
        const float cu = 0.5f * (sb[0] + sb[1]), cv = 0.5f * (sb[2] + sb[3]);
        float au = cu, av = cv;
        // The side opposite the handle stays in place, so it is the anchor: the right handle holds
        // minU, the top one minV. A side handle leaves the other axis at the centre, as Alt does
        // for both.
        if (!io.KeyAlt) {
            if (LeftSide(h)) au = sb[1];
            if (RightSide(h)) au = sb[0];
            if (TopSide(h)) av = sb[2];
            if (BottomSide(h)) av = sb[3];
        }
        win_.transform.gizmo.anchor = {au, av};
        // Moves each side away from the anchor by the factor: U 0.2 to 0.6, anchor 0.2 and factor
        // 1.25 give 0.2 to 0.7.
        const float u0 = au + win_.transform.gizmo.su * (sb[0] - au), u1 = au + win_.transform.gizmo.su * (sb[1] - au);
        const float v0 = av + win_.transform.gizmo.sv * (sb[2] - av), v1 = av + win_.transform.gizmo.sv * (sb[3] - av);
        const std::array<float, 4> box = {std::min(u0, u1), std::max(u0, u1), std::min(v0, v1), std::max(v0, v1)};
        SetGizmoBox(*this, box, {0.5f * (box[0] + box[1]), 0.5f * (box[2] + box[3])});
    }
    // The first update past the threshold always counts; after it, a pointer at rest costs no new
    // transform. The comparison is with the last applied values, so many tiny steps still add up
    // to a change.
    const bool changed = !win_.transform.gizmo.moved || std::fabs(win_.transform.gizmo.du - win_.transform.gizmo.last_du) > 1e-6f ||
                         std::fabs(win_.transform.gizmo.dv - win_.transform.gizmo.last_dv) > 1e-6f ||
                         std::fabs(win_.transform.gizmo.su - win_.transform.gizmo.last_su) > 1e-6f ||
                         std::fabs(win_.transform.gizmo.sv - win_.transform.gizmo.last_sv) > 1e-6f ||
                         std::fabs(win_.transform.gizmo.anchor[0] - win_.transform.gizmo.last_anchor[0]) > 1e-6f ||
                         std::fabs(win_.transform.gizmo.anchor[1] - win_.transform.gizmo.last_anchor[1]) > 1e-6f ||
                         std::fabs(win_.transform.gizmo.rot - win_.transform.gizmo.last_rot) > 1e-5f;
    if (!changed) return;
    const LiveTransform t = GizmoDragTransform();
    if (win_.transform.transform_preview_active) {
        UpdateGpuTransformPreview(t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
    } else {
        // Computed from the initial UVs, so each update replaces the previous one and does not
        // stack on it.
        ApplyLiveTransformLoops(win_.transform.gizmo.loops, win_.transform.gizmo.initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        MarkUVsOnlyDirty(false, false);
    }
    win_.transform.gizmo.moved = true;
    win_.transform.gizmo.last_du = win_.transform.gizmo.du, win_.transform.gizmo.last_dv = win_.transform.gizmo.dv;
    win_.transform.gizmo.last_su = win_.transform.gizmo.su, win_.transform.gizmo.last_sv = win_.transform.gizmo.sv;
    win_.transform.gizmo.last_rot = win_.transform.gizmo.rot;
    win_.transform.gizmo.last_anchor = win_.transform.gizmo.anchor;
}

// Returns true when the press turned out to be a click that should still reach the selection, and
// false when there was no drag, when it was committed, or when the click fell on a handle outside
// the box.
bool UVCanvas::EndGizmoDrag() {
    const int h = win_.transform.active_gizmo_handle;
    if (h == 0) return false;
    const bool inside = win_.transform.gizmo.inside_box, moved = win_.transform.gizmo.moved;
    win_.transform.active_gizmo_handle = 0;
    win_.transform.gizmo.inside_box = false;
    win_.transform.gizmo.axis_lock = 0;
    win_.transform.gizmo.moved = false;
    // The buffers are moved out, so the drag state is already empty while the commit below runs.
    std::vector<uint32_t> loops = std::move(win_.transform.gizmo.loops);
    std::vector<float> initial = std::move(win_.transform.gizmo.initial);
    win_.transform.gizmo.loops.clear();
    win_.transform.gizmo.initial.clear();
    if (!moved) {
        EndGpuTransformPreviewCancel();
        // A still press inside the box is a click, also on a handle that
        // lies inside it (the move handle at the centre, the inner half of a
        // side or corner): a lone selected vertex or a short selected edge
        // lies under them, and a Ctrl, Shift or Alt click there must still
        // reach the selection. Handles outside the box stay inert.
        ImVec2 lo, hi, centre;
        // Must run before the refresh below, so that the click is tested against the box as it
        // stands here.
        GetGizmoScreenBounds(ImVec2(win_.view.canvas_origin[0], win_.view.canvas_origin[1]), lo, hi, centre);
        const float x = win_.transform.gizmo.start_mouse[0], y = win_.transform.gizmo.start_mouse[1];
        const bool inBox = x >= lo.x && x <= hi.x && y >= lo.y && y <= hi.y;
        GizmoPivotRefreshNeeded();
        RefreshGizmoIfStale(*this);
        return inside || inBox;
    }
    // The handle was cleared above, but GizmoDragTransform chooses by it, so it is set again for
    // this one call.
    win_.transform.active_gizmo_handle = h;
    const LiveTransform t = GizmoDragTransform();
    win_.transform.active_gizmo_handle = 0;
    const char* name = "Move";
    // A rotation or scale that ended back at its start keeps the name "Move".
    if (h == 4 && std::fabs(t.theta) > 1e-5f) name = "Rotate";
    if (h >= 8 && (std::fabs(t.sx - 1.0f) > 1e-5f || std::fabs(t.sy - 1.0f) > 1e-5f)) name = "Scale";
    // In a preview the mesh still has its old UVs, so there is nothing to put back first and the
    // commit is one call.
    if (win_.transform.transform_preview_active) {
        CommitGpuTransformToMesh(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy, true);
        plyra::platform::KeepStorage(win_.transform.gizmo.loops, loops);
        return false;
    }
    CommitProfileScope profile(name);
    // The undo step holds the UVs from before the drag.
    RestoreLoopsFromInitialUVs(loops, initial);
    // Must stand between the restore and the second apply: earlier it would record the dragged
    // UVs, later the transformed ones.
    PushUndo(false);
    ApplyLiveTransformLoops(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
    FinishTransformCommit(loops, name);
    plyra::platform::KeepStorage(win_.transform.gizmo.loops, loops);
    plyra::platform::KeepStorage(win_.transform.gizmo.initial, initial);
    return false;
}

// Ends the drag and returns the UVs to where they were. Without an active handle it does nothing.
void UVCanvas::CancelGizmoDrag(bool update3D) {
    if (win_.transform.active_gizmo_handle == 0) return;
    // Read before the preview is cancelled, since the test below needs to know how the drag was
    // shown.
    const bool preview = win_.transform.transform_preview_active;
    EndGpuTransformPreviewCancel();
    // Only a drag without the preview wrote to the mesh, and only once it moved, so only then are
    // there UVs to restore.
    if (win_.transform.gizmo.moved && !preview) {
        RestoreLoopsFromInitialUVs(win_.transform.gizmo.loops, win_.transform.gizmo.initial);
        MarkUVsOnlyDirty(false, false);
        if (update3D && View3D()) View3D()->UpdateUVMetrics(true);
    }
    win_.transform.gizmo.moved = false;
    win_.transform.active_gizmo_handle = 0;
    win_.transform.gizmo.inside_box = false;
    win_.transform.gizmo.axis_lock = 0;
    win_.transform.gizmo.loops.clear();
    win_.transform.gizmo.initial.clear();
    // Comes after the restore, so the pivot is worked out from the restored UVs.
    GizmoPivotRefreshNeeded();
    UpdateGizmoPivot();
}

// Gives the screen areas that the gizmo covers, as left, top, right, bottom. They are somewhat
// larger than the drawn shapes to take in hot sizes and labels. An empty list means no gizmo.
void UVCanvas::GizmoHandleRects(const ImVec2& origin, std::vector<ImVec4>& out) const {
    out.clear();
    // The conditions under which the window draws the gizmo this frame.
    if (!GizmoValid(*this) || win_.view.job_running_frame || win_.transform.modal_transform_mode != 0 || SpacebarRelaxActive()) return;
    ImVec2 mn, mx, c;
    GetGizmoScreenBounds(origin, mn, mx, c);
    const GizmoGeometry g = Geometry(mn, mx, c);
    // The same rule as for the stem in RenderGizmo; the two must change together or the area no
    // longer covers the stem.
    const float stemTop = (g.y1 - g.y0) * 0.5f < 70.0f ? g.y0 - 48.0f : g.y0 - 4.0f;
    out.push_back(ImVec4(g.cx - 12.0f, g.cy - 12.0f, g.cx + 12.0f, g.cy + 12.0f));      // centre
    out.push_back(ImVec4(g.xNear - 2.0f, g.cy - 9.0f, g.xFar + 16.0f, g.cy + 9.0f));    // U arrow and "U"
    out.push_back(ImVec4(g.cx - 9.0f, g.yFar - 12.0f, g.cx + 18.0f, g.yNear + 2.0f));   // V arrow and "V"
    // Reaches from above the knob down to the start of the stem: on a low box from y0 - 76 to y0 -
    // 48, on a tall one from y0 - 36 to y0 - 4.
    out.push_back(ImVec4(g.cx - 10.0f, g.rotY - 10.0f, g.cx + 10.0f, std::max(stemTop, g.rotY + 10.0f)));  // knob
    for (const ImVec2 h : {ImVec2(g.x0, g.y0), ImVec2(g.x1, g.y0), ImVec2(g.x0, g.y1), ImVec2(g.x1, g.y1),
                           ImVec2(g.cx, g.y0), ImVec2(g.cx, g.y1), ImVec2(g.x0, g.cy), ImVec2(g.x1, g.cy)})
        out.push_back(ImVec4(h.x - 8.0f, h.y - 8.0f, h.x + 8.0f, h.y + 8.0f));
}

// Draws from back to front: starting outline, guide lines, box, knob, arrows, scale handles,
// centre, anchor and readout, so the later parts stay visible where they overlap.
void UVCanvas::RenderGizmo(ImDrawList* dl, const ImVec2& origin) {
    if (!GizmoValid(*this)) return;
    const int drag = win_.transform.active_gizmo_handle;
    // During a drag the dragged handle is the highlighted one, wherever the pointer is.
    const int hot = drag != 0 ? drag : win_.transform.gizmo.hovered;
    ImVec2 mn, mx, c;
    GetGizmoScreenBounds(origin, mn, mx, c);
    const GizmoGeometry g = Geometry(mn, mx, c);
    // A darkened window background serves as the outline colour. Most lines are drawn twice, wide
    // in this colour and then thin in their own, so they stand out from any texture below.
    const ImVec4 wbg = Tok("window_bg");
    const ImVec4 kc(std::clamp(wbg.x * 0.35f, 0.0f, 1.0f), std::clamp(wbg.y * 0.35f, 0.0f, 1.0f),
                    std::clamp(wbg.z * 0.35f, 0.0f, 1.0f), 1.0f);
    const uint32_t K85 = Pack(Alpha(kc, 0.85f)), K1 = Pack(kc);
    const ImVec4 gx = Tok("gizmo_x"), gy = Tok("gizmo_y"), gz = Tok("gizmo_z"), ga = Tok("gizmo_active"),
                 ia = Tok("icon_active");
    const auto& sb = win_.transform.gizmo.start_bounds;
    // Shows where the selection was when the drag began, for comparison.
    if (drag != 0 && win_.transform.gizmo.moved) {
        const uint32_t col = Pack(Alpha(Tok("text_secondary"), 0.43f));
        const ImVec2 a = win_.view.camera.UVToScreen(sb[0], sb[3], origin), b = win_.view.camera.UVToScreen(sb[1], sb[2], origin);
        vesk_uv::ui::DrawDashedLine(dl, a, ImVec2(b.x, a.y), col, 1.0f, 5.0f, 4.0f);
        vesk_uv::ui::DrawDashedLine(dl, ImVec2(b.x, a.y), b, col, 1.0f, 5.0f, 4.0f);
        vesk_uv::ui::DrawDashedLine(dl, b, ImVec2(a.x, b.y), col, 1.0f, 5.0f, 4.0f);
        vesk_uv::ui::DrawDashedLine(dl, ImVec2(a.x, b.y), a, col, 1.0f, 5.0f, 4.0f);
    }
    // The pivot from the start of the drag, not the moving centre, so the guide lines below stay
    // still while the box moves along them.
    const ImVec2 dp = win_.view.camera.UVToScreen(win_.transform.gizmo.pivot[0], win_.transform.gizmo.pivot[1], origin);
    const ImVec4 clip = dl->GetClipRectMax().x > 0 ? ImVec4(dl->GetClipRectMin().x, dl->GetClipRectMin().y,
                                                            dl->GetClipRectMax().x, dl->GetClipRectMax().y)
                                                   : ImVec4(0, 0, 0, 0);
    if (drag == 2 || (drag == 1 && win_.transform.gizmo.axis_lock == 1)) {
        dl->AddLine(ImVec2(clip.x, dp.y), ImVec2(clip.z, dp.y), K85, 3.6f);
        dl->AddLine(ImVec2(clip.x, dp.y), ImVec2(clip.z, dp.y), Pack(Alpha(gx, 0.92f)), 1.8f);
    } else if (drag == 3 || (drag == 1 && win_.transform.gizmo.axis_lock == 2)) {
        dl->AddLine(ImVec2(dp.x, clip.y), ImVec2(dp.x, clip.w), K85, 3.6f);
        dl->AddLine(ImVec2(dp.x, clip.y), ImVec2(dp.x, clip.w), Pack(Alpha(gy, 0.92f)), 1.8f);
    }
    if (drag == 4) {
        const float th = win_.transform.gizmo.rot * float(std::numbers::pi / 180.0);
        const float cs = std::cos(th), sn = std::sin(th);
        // Turns a corner around the pivot in UV space and only then converts it to the screen,
        // with the same angle and sign as the transform itself.
        auto rot = [&](float u, float v) {
            const float du = u - win_.transform.gizmo.pivot[0], dv = v - win_.transform.gizmo.pivot[1];
            return win_.view.camera.UVToScreen(win_.transform.gizmo.pivot[0] + cs * du - sn * dv, win_.transform.gizmo.pivot[1] + sn * du + cs * dv,
                                       origin);
        };
        // Listed in order around the box, so that joining each corner to the next, and the last to
        // the first, gives the outline and not a cross.
        const ImVec2 q[4] = {rot(sb[0], sb[2]), rot(sb[1], sb[2]), rot(sb[1], sb[3]), rot(sb[0], sb[3])};
        for (int i = 0; i < 4; ++i) {
            dl->AddLine(q[i], q[(i + 1) % 4], K85, 3.0f);
            dl->AddLine(q[i], q[(i + 1) % 4], Pack(Alpha(gz, 0.96f)), 1.7f);
        }
        dl->AddLine(dp, ImGui::GetIO().MousePos, Pack(Alpha(gz, 0.75f)), 1.5f);
        dl->AddCircle(dp, 28.0f, Pack(Alpha(gz, 0.55f)), 32, 1.5f);
    } else {
        const ImVec2 a(g.x0, g.y0), b(g.x1, g.y1);
        if (drag == 0 && hot == 1)
            dl->AddRectFilled(a, b, Pack(Alpha(gz, 0.05f)));
        else if (drag >= 1 && drag <= 3)
            dl->AddRectFilled(a, b, Pack(Alpha(ga, 0.08f)));
        dl->AddRect(a, b, K85, 0.0f, 0, 2.8f);
        const uint32_t outline = drag != 0  ? Pack(Alpha(ga, 0.94f))
                                 : hot != 0 ? Pack(Alpha(Lerp(gz, ia, 0.3f), 0.92f))
                                            : Pack(Alpha(gz, 0.82f));
        dl->AddRect(a, b, outline, 0.0f, 0, 1.4f);
        // On a box under 48 pixels either way the centre lines would only clutter the handles.
        if (g.x1 - g.x0 >= 48.0f && g.y1 - g.y0 >= 48.0f) {
            const uint32_t col = Pack(Alpha(gz, 0.22f));
            vesk_uv::ui::DrawDashedLine(dl, ImVec2(g.x0 + 8, g.cy), ImVec2(g.x1 - 8, g.cy), col, 1.0f, 4.0f, 4.0f);
            vesk_uv::ui::DrawDashedLine(dl, ImVec2(g.cx, g.y0 + 8), ImVec2(g.cx, g.y1 - 8), col, 1.0f, 4.0f, 4.0f);
        }
    }
    {
        const bool h4 = hot == 4;
        const uint32_t C = h4 ? Pack(Alpha(Lerp(gz, ia, 0.35f), 1.0f)) : Pack(Alpha(gz, 0.92f));
        const float r = h4 ? 6.8f : 5.2f;
        // On a low box the V arrow stands above it and ends at y0 - 42, so the stem starts beyond
        // that, at y0 - 48. On a tall box it starts just above the top side.
        const float stemTop = (g.y1 - g.y0) * 0.5f < 70.0f ? g.y0 - 48.0f : g.y0 - 4.0f;
        dl->AddLine(ImVec2(g.cx, stemTop), ImVec2(g.cx, g.rotY + r), K85, 3.0f);
        dl->AddLine(ImVec2(g.cx, stemTop), ImVec2(g.cx, g.rotY + r), C, 1.6f);
        // The arc's centre lies 26 pixels below the knob and its radius is 26, so the arc passes
        // through the knob. The angles run from about -110 to -70 degrees, evenly to both sides of
        // straight up.
        dl->PathArcTo(ImVec2(g.cx, g.rotY + 26.0f), 26.0f, -1.92f, -1.22f, 12);
        dl->PathStroke(C, 0, h4 ? 2.4f : 1.5f);
        dl->AddCircleFilled(ImVec2(g.cx, g.rotY), r, C, 18);
        dl->AddCircle(ImVec2(g.cx, g.rotY), r, K1, 18, 1.4f);
        dl->AddCircleFilled(ImVec2(g.cx, g.rotY), 2.0f, K1, 10);
    }
    // The arrows are left out during a rotation, as they would not turn with the box.
    if (drag != 4) {
        // A move locked to an axis lights up that axis's arrow, as if the arrow itself were
        // dragged.
        const bool uHot = hot == 2 || (drag == 1 && win_.transform.gizmo.axis_lock == 1);
        const bool vHot = hot == 3 || (drag == 1 && win_.transform.gizmo.axis_lock == 2);
        const float hh = (uHot || vHot) ? 5.6f : 4.8f;
        const uint32_t CU = uHot ? Pack(Alpha(Lerp(gx, ia, 0.35f), 1.0f)) : Pack(Alpha(gx, 0.96f));
        dl->AddLine(ImVec2(g.xNear, g.cy), ImVec2(g.xFar - 8.5f, g.cy), K85, uHot ? 4.8f : 4.2f);
        dl->AddLine(ImVec2(g.xNear, g.cy), ImVec2(g.xFar - 8.5f, g.cy), CU, uHot ? 2.8f : 2.2f);
        const ImVec2 ua(g.xFar + 1, g.cy), ub(g.xFar - 10, g.cy - hh), uc(g.xFar - 10, g.cy + hh);
        dl->AddTriangleFilled(ua, ub, uc, CU);
        dl->AddTriangle(ua, ub, uc, K85, 1.4f);
        // The same letter one pixel off in the dark colour acts as a shadow.
        dl->AddText(ImVec2(g.xFar + 5, g.cy - 7), K85, "U");
        dl->AddText(ImVec2(g.xFar + 4, g.cy - 8), CU, "U");
        const uint32_t CV = vHot ? Pack(Alpha(Lerp(gy, ia, 0.35f), 1.0f)) : Pack(Alpha(gy, 0.96f));
        dl->AddLine(ImVec2(g.cx, g.yNear), ImVec2(g.cx, g.yFar + 8.5f), K85, vHot ? 4.8f : 4.2f);
        dl->AddLine(ImVec2(g.cx, g.yNear), ImVec2(g.cx, g.yFar + 8.5f), CV, vHot ? 2.8f : 2.2f);
        const ImVec2 va(g.cx, g.yFar - 1), vb(g.cx - hh, g.yFar + 10), vc(g.cx + hh, g.yFar + 10);
        dl->AddTriangleFilled(va, vb, vc, CV);
        dl->AddTriangle(va, vb, vc, K85, 1.4f);
        dl->AddText(ImVec2(g.cx + 8, g.yFar - 5), K85, "V");
        dl->AddText(ImVec2(g.cx + 7, g.yFar - 6), CV, "V");
    }
    // Draws one scale handle around p, with a and b as half its width and height; the highlighted
    // one is 1.28 times as large and outlined in the accent colour.
    auto handle = [&](ImVec2 p, float a, float b, int id, ImVec4 fill, ImVec4 hotFill) {
        const bool isHot = hot == id;
        const float f = isHot ? 1.28f : 1.0f;
        const ImVec2 lo(p.x - a * f, p.y - b * f), hi(p.x + a * f, p.y + b * f);
        dl->AddRectFilled(lo, hi, Pack(isHot ? hotFill : fill), 1.5f);
        if (isHot)
            dl->AddRect(lo, hi, Pack(ia), 1.5f, 0, 1.6f);
        else
            dl->AddRect(lo, hi, K1, 1.5f, 0, 1.2f);
    };
    const ImVec4 yf = Alpha(gy, 0.94f), yh = Alpha(Lerp(gy, ia, 0.4f), 1.0f);
    const ImVec4 xf = Alpha(gx, 0.94f), xh = Alpha(Lerp(gx, ia, 0.4f), 1.0f);
    const ImVec4 cf = Alpha(ga, 0.96f), ch = Alpha(Lerp(ga, ia, 0.45f), 1.0f);
    // The sides are drawn before the corners, so on a small box the corners lie on top, matching
    // their priority in HitTestGizmo.
    handle(ImVec2(g.cx, g.y0), 6.0f, 3.5f, 12, yf, yh);
    handle(ImVec2(g.cx, g.y1), 6.0f, 3.5f, 13, yf, yh);
    handle(ImVec2(g.x0, g.cy), 3.5f, 6.0f, 14, xf, xh);
    handle(ImVec2(g.x1, g.cy), 3.5f, 6.0f, 15, xf, xh);
    handle(ImVec2(g.x0, g.y0), 4.8f, 4.8f, 8, cf, ch);
    handle(ImVec2(g.x1, g.y0), 4.8f, 4.8f, 9, cf, ch);
    handle(ImVec2(g.x0, g.y1), 4.8f, 4.8f, 10, cf, ch);
    handle(ImVec2(g.x1, g.y1), 4.8f, 4.8f, 11, cf, ch);
    {
        const bool cHot = hot == 1;
        const uint32_t P = Pack(cHot ? ga : Tok("gizmo_center"));
        const float L = cHot ? 10.0f : 8.5f;
        const ImVec2 cc(g.cx, g.cy);
        // The dark cross goes first and the coloured one over it; in the other order the wide
        // strokes would hide the thin ones.
        for (uint32_t col : {K85, P}) {
            const float w = col == K85 ? 3.0f : 1.6f;
            dl->AddLine(ImVec2(cc.x - L, cc.y), ImVec2(cc.x + L, cc.y), col, w);
            dl->AddLine(ImVec2(cc.x, cc.y - L), ImVec2(cc.x, cc.y + L), col, w);
        }
        const float r = cHot ? 5.2f : 4.2f;
        dl->AddCircleFilled(cc, r, P, 16);
        dl->AddCircle(cc, r, K1, 16, 1.3f);
    }
    // Marks the point that stays fixed while scaling: the opposite side or corner, or the centre
    // with Alt.
    if (drag >= 8) {
        const ImVec2 an = win_.view.camera.UVToScreen(win_.transform.gizmo.anchor[0], win_.transform.gizmo.anchor[1], origin);
        dl->AddCircle(an, 6.5f, Pack(Alpha(gx, 0.94f)), 16, 1.8f);
        dl->AddCircleFilled(an, 2.5f, Pack(ia), 12);
    }
    if (drag != 0 && win_.transform.gizmo.moved) {
        const ImGuiIO& io = ImGui::GetIO();
        char text[96];
        if (drag == 4)
            std::snprintf(text, sizeof(text), "Rot: %+.1f deg%s", double(win_.transform.gizmo.rot), io.KeyShift ? " [Snap]" : "");
        else if (drag >= 8)
            std::snprintf(text, sizeof(text), "Scale U: %.3fx, V: %.3fx%s%s", double(win_.transform.gizmo.su), double(win_.transform.gizmo.sv),
                          io.KeyShift ? " [Uniform]" : "", io.KeyAlt ? " [Center]" : "");
        else
            std::snprintf(text, sizeof(text), "Move dU: %+.3f, dV: %+.3f%s", double(win_.transform.gizmo.du), double(win_.transform.gizmo.dv),
                          win_.transform.gizmo.axis_lock == 1   ? " [U-Lock]"
                          : win_.transform.gizmo.axis_lock == 2 ? " [V-Lock]"
                                                   : "");
        // The text and, further down, its rectangle are kept in the window state, so they can be
        // read after drawing.
        win_.transform.gizmo_readout = text;
        const ImVec2 ts = ImGui::CalcTextSize(text);
        const float bw = ts.x + 12.0f, bh = ts.y + 6.0f;
        // Right of and above the pointer; on its left side near the canvas'
        // right edge, and never past the canvas' top or bottom.
        ImVec2 bmin(io.MousePos.x + 14.0f, io.MousePos.y - 24.0f);
        // Skipped when there is no clip area to keep to. With the right edge at 800, the pointer
        // at 750 and a box 120 wide, 764 + 120 is too far, so the box goes to 750 - 14 - 120 =
        // 616.
        if (clip.z > clip.x) {
            if (bmin.x + bw > clip.z) bmin.x = std::max(io.MousePos.x - 14.0f - bw, clip.x);
            // The inner max keeps the upper limit from falling below the lower one when the canvas
            // is lower than the box, which std::clamp does not allow.
            bmin.y = std::clamp(bmin.y, clip.y, std::max(clip.w - bh, clip.y));
        }
        const ImVec2 bmax(bmin.x + bw, bmin.y + bh);
        win_.transform.gizmo_readout_rect = {bmin.x, bmin.y, bmax.x, bmax.y};
        dl->AddRectFilled(bmin, bmax, Pack(Tok("toast_bg")), 4.0f);
        dl->AddRect(bmin, bmax, Pack(Tok("gizmo_snap_guide")), 4.0f, 0, 1.2f);
        dl->AddText(ImVec2(bmin.x + 6.0f, bmin.y + 3.0f), Pack(Tok("text_primary")), text);
    } else {
        // An empty text marks that no readout is shown; the old rectangle stays behind and means
        // nothing without it.
        win_.transform.gizmo_readout.clear();
    }
}

// Lets go of the handle and nothing else: unlike CancelGizmoDrag it restores no UVs, ends no
// preview and keeps the drag's buffers.
void ReleaseGizmoHandle(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas); win.transform.active_gizmo_handle = 0; }
