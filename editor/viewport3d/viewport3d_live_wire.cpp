// The live wire in the 3D view: waypoints placed on the model and joined by
// the selection's shortest-path solver, the rubber band to the cursor, the
// waypoint edit mode (move, insert, hold to branch), its keys and its
// drawing. The path itself lives in the shared selection, so the UV editor
// edits the same one; the view keeps only its hover and drag state.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/key_codes.h"
#include "ui/theme/theme_manager.h"

namespace {

// Waypoints and insertion points react within this distance of the cursor.
constexpr float kWaypointReachPx = 14.0f;
// Holding a pressed waypoint this long starts a branch from it.
constexpr float kBranchHoldSeconds = 0.35f;

bool KeyPressed(int key, bool repeat) { return ImGui::IsKeyPressed(vesk_uv::keys::KeyCodeToGlfwKey(key), repeat); }

// A negative alpha keeps the alpha of the theme colour; zero or more replaces it.
ImU32 Col(const char* token, float alpha = -1.0f) {
    ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor(token);
    if (alpha >= 0.0f) c.w = alpha;
    return vesk_uv::ui::PackRGBA8(c);
}

float Dist(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

bool Viewport3D::LiveWireToolActive() const {
    return selection && selection->shape_tool == SelectionShape::Wire &&
           (selection->element_mode == SelectionElement::Vertex || selection->element_mode == SelectionElement::Edge);
}

// Leaving the tool sends one empty set of lines, and liveWireLinesUploaded keeps that from being
// repeated every frame.
void Viewport3D::UploadLiveWireLines() {
    if (!renderer) return;
    if (LiveWireToolActive()) {
        const std::vector<uint32_t>& confirmed = selection->path_solver.confirmed_edges;
        // The lines only change with the path, the rubber band, the hidden
        // polygons or a new upload of the mesh; a resting wire sends nothing.
        const bool same = liveWireSentValid && liveWireSentConfirmed == confirmed &&
                          liveWireSentPreview == liveWireHoverPathEdges &&
                          liveWireSentVisibility == selection->visibility_revision;
        if (!same) {
            renderer->UpdateLiveWireLines(confirmed, liveWireHoverPathEdges, *mesh, selection);
            liveWireSentConfirmed = confirmed;
            liveWireSentPreview = liveWireHoverPathEdges;
            liveWireSentVisibility = selection->visibility_revision;
            liveWireSentValid = true;
        }
        liveWireLinesUploaded = true;
    } else if (liveWireLinesUploaded) {
        SendEmptyLiveWireLines(selection);
    }
}

// Besides clearing the lines it records the empty state as sent. The next UploadLiveWireLines
// therefore compares against empty lists and sends a remaining path again.
void Viewport3D::SendEmptyLiveWireLines(const SelectionState* state) {
    liveWireLinesUploaded = false;
    if (!renderer) return;
    const std::vector<uint32_t> none;
    renderer->UpdateLiveWireLines(none, none, *mesh, state);
    liveWireSentConfirmed.clear();
    liveWireSentPreview.clear();
    liveWireSentVisibility = selection ? selection->visibility_revision : 0;
    liveWireSentValid = true;
}

// The shared selection holds the edit flag and the view keeps a copy, so a difference means the
// mode was switched elsewhere. Code in this view that ends the mode writes both, as the branch
// start does, or the next frame would be taken for a switch.
void Viewport3D::MirrorLiveWireEditFlag() {
    if (!selection) return;
    const bool flag = selection->live_wire_edit_waypoints != 0;
    if (flag == liveWireEditWaypoints) return;
    liveWireEditWaypoints = flag;
    liveWireDragWaypoint = liveWirePressedWaypoint = -1;
    liveWireHoverPathEdges.clear();
    liveWireHoverPathVerts.clear();
}

// Returns the seam snap vertex if there is one, else the vertex from the pick ray. A result of -1
// has two meanings that rayHit separates: false when the ray missed the model, true when it hit
// but gave no usable vertex.
int32_t Viewport3D::LiveWireTargetVertex(ImVec2 mouse, bool& rayHit) const {
    rayHit = false;
    if (snapValid && frameSnapVertex >= 0 && uint32_t(frameSnapVertex) < mesh->V) {
        rayHit = true;
        return frameSnapVertex;
    }
    float t = 0.0f;
    int poly = -1, v = -1, a = -1, b = -1;
    if (!CastPickRay(mouse, t, poly, v, a, b)) return -1;
    rayHit = true;
    return v >= 0 && uint32_t(v) < mesh->V ? v : -1;
}

// Needs a selection. The projected point may be written to `out` even when the waypoint turns out
// to be hidden, so it is valid only on a true result.
bool Viewport3D::WaypointScreen(uint32_t waypoint, ImVec2& out) const {
    const auto& wps = selection->path_solver.waypoints;
    if (waypoint >= wps.size()) return false;
    const uint32_t v = wps[waypoint];
    Vec3 p;
    float depth = 0.0f;
    return v < mesh->V && VertexPosition(v, p) && ProjectPoint(p, out, depth) && IsVertexVisible(v, p);
}

// Replaces the whole selection with the path. Moving or inserting a waypoint can reroute links,
// and edges of the old route would otherwise stay selected.
void Viewport3D::SelectConfirmedPath() {
    selection->DeselectAll();
    for (uint32_t e : selection->path_solver.confirmed_edges) selection->SelectEdge(e, true);
    UpdateSelectionVisuals();
}

void Viewport3D::RunLiveWireHover(bool hovered) {
    // Returning here leaves a picked-up waypoint picked up, so the move goes on when the mouse
    // comes back into the view.
    if (!hovered || selectionDragStarted) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    ShortestPathSolver& solver = selection->path_solver;
    liveWireHoverWaypoint = liveWireInsertVertex = liveWireInsertLink = -1;

    // The first waypoint in list order within 14 pixels wins, even if a later one is closer.
    for (size_t i = 0; i < solver.waypoints.size(); ++i) {
        ImVec2 s;
        if (WaypointScreen(uint32_t(i), s) && Dist(s, mouse) < kWaypointReachPx) {
            liveWireHoverWaypoint = int32_t(i);
            break;
        }
    }

    bool rayHit = false;
    const bool navigating = cameraDragButton >= 0 || cameraLeftDrag;
    if (!liveWireEditWaypoints) {
        if (!navigating && solver.start_vertex != SelectionState::kNone) {
            const int32_t target = LiveWireTargetVertex(mouse, rayHit);
            // Off the model the rubber band disappears. A hit without a usable vertex keeps the
            // last band, which avoids flicker.
            if (!rayHit) {
                liveWireHoverPathEdges.clear();
                liveWireHoverPathVerts.clear();
            } else if (target >= 0) {
                solver.GetPathTo(uint32_t(target), liveWireHoverPathVerts, liveWireHoverPathEdges);
            }
        }
    } else {
        // Insertion point: the nearest inner vertex of any link.
        if (liveWireDragWaypoint < 0 && liveWireHoverWaypoint < 0 && !solver.links.empty()) {
            float best = kWaypointReachPx;
            std::vector<uint32_t> verts, edges;
            for (size_t k = 0; k < solver.links.size(); ++k) {
                if (!solver.GetSegmentPath(k, verts, edges)) continue;
                const auto& link = solver.links[k];
                // The ends of a link are waypoints already and must not be offered again. An index
                // past the list becomes ~0u, a value the vertex range test rejects anyway.
                const uint32_t ends[2] = {
                    link.from_waypoint < solver.waypoints.size() ? solver.waypoints[link.from_waypoint] : ~0u,
                    link.to_waypoint < solver.waypoints.size() ? solver.waypoints[link.to_waypoint] : ~0u};
                for (uint32_t v : verts) {
                    if (v == ends[0] || v == ends[1] || v >= mesh->V) continue;
                    Vec3 p;
                    ImVec2 s;
                    float depth = 0.0f;
                    if (!VertexPosition(v, p) || !ProjectPoint(p, s, depth) || !IsVertexVisible(v, p)) continue;
                    const float d = Dist(s, mouse);
                    // Starts from the 14 pixel reach and tightens with each hit over all links: a
                    // vertex at 9 pixels is replaced by one at 6, and a later one at exactly 6
                    // changes nothing.
                    if (d < best) {
                        best = d;
                        liveWireInsertVertex = int32_t(v);
                        liveWireInsertLink = int32_t(k);
                    }
                }
            }
        }
        // One click does one thing, in this order: put down the moving waypoint, press the one
        // under the cursor, or insert a point. A click that belongs to a camera gesture does none
        // of them.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !LeftButtonIsCameraGesture()) {
            if (liveWireDragWaypoint >= 0) {
                liveWireDragWaypoint = liveWirePressedWaypoint = -1;
            } else if (liveWireHoverWaypoint >= 0) {
                liveWirePressedWaypoint = liveWireHoverWaypoint;
                liveWirePressTime = ImGui::GetTime();
            } else if (liveWireInsertVertex >= 0) {
                solver.InsertWaypointOnLink(uint64_t(liveWireInsertLink), uint32_t(liveWireInsertVertex));
                SelectConfirmedPath();
                liveWireInsertVertex = liveWireInsertLink = -1;
            }
        }
        if (liveWirePressedWaypoint >= 0) {
            // Compared in float: a hold of 0.35 s measured by frame times
            // counts as 0.35 s.
            const float held = static_cast<float>(ImGui::GetTime() - liveWirePressTime);
            // Holding the button for 0.35 s leaves the edit mode and branches from the pressed
            // waypoint. Both copies of the edit flag are cleared, so MirrorLiveWireEditFlag sees
            // no change on the next frame.
            if (io.MouseDown[0] && held >= kBranchHoldSeconds) {
                liveWireEditWaypoints = false;
                selection->live_wire_edit_waypoints = 0;
                solver.StartBranchFrom(uint64_t(liveWirePressedWaypoint));
                liveWireHoverPathEdges.clear();
                liveWireHoverPathVerts.clear();
                liveWirePressedWaypoint = liveWireDragWaypoint = -1;
            } else if (!io.MouseDown[0]) {
                liveWireDragWaypoint = liveWirePressedWaypoint;
                liveWirePressedWaypoint = -1;
            }
        }
        if (liveWireDragWaypoint >= 0) {
            const int32_t target = LiveWireTargetVertex(mouse, rayHit);
            // The path is solved again only when the target vertex really changes, so a resting
            // cursor costs no search and leaves the selection alone.
            if (target >= 0 && size_t(liveWireDragWaypoint) < solver.waypoints.size() &&
                solver.waypoints[size_t(liveWireDragWaypoint)] != uint32_t(target)) {
                solver.MoveWaypoint(uint64_t(liveWireDragWaypoint), uint32_t(target));
                SelectConfirmedPath();
            }
        }
    }

    if (!io.WantTextInput) {
        // Only plain Backspace removes a point; with Ctrl, Shift or Alt held the key is left
        // alone.
        if (KeyPressed(vesk_uv::keys::Backspace, false) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt)
            UndoLastLiveWirePoint();
        if (KeyPressed(vesk_uv::keys::Enter, false) || KeyPressed(vesk_uv::keys::KeypadEnter, false)) {
            // The path's edges stay selected for the cut that follows.
            solver.ResetStart();
            liveWireHoverPathEdges.clear();
            liveWireHoverPathVerts.clear();
            liveWireEditWaypoints = false;
            liveWireDragWaypoint = -1;
            selection->live_wire_edit_waypoints = 0;
        }
    }

    // A right click or Escape drops a dragged waypoint, else the path. A
    // right click with no path to drop stays free to open the quick actions.
    const bool pathOpen = !solver.waypoints.empty() || liveWireEditWaypoints || liveWireDragWaypoint >= 0 ||
                          liveWirePressedWaypoint >= 0;
    bool cancel = false;
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && !rightButtonCameraUsed) {
        if (pathOpen) {
            // Tells the input pass, which handles the same release later in the frame, not to open
            // the quick actions.
            rightClickConsumed = true;
            if (KeyPressed(vesk_uv::keys::Escape, false)) escapeConsumed = true;
            cancel = true;
        }
    } else if (KeyPressed(vesk_uv::keys::Escape, false) && !io.WantTextInput && !escapeConsumed) {
        escapeConsumed = true;
        cancel = true;
    }
    if (cancel) {
        // Cancelling goes in two stages: the first drops just the moving waypoint where it is, and
        // the next one discards the path.
        if (liveWireDragWaypoint >= 0)
            liveWireDragWaypoint = liveWirePressedWaypoint = -1;
        else
            CancelLiveWire();
    }
}

// Adds a waypoint at the cursor; the edit mode has its own clicks and is excluded. Unlike
// SelectConfirmedPath this only adds the new edges, so what was selected before remains selected.
void Viewport3D::LiveWireClick() {
    if (!selection || liveWireEditWaypoints || liveWireDragWaypoint >= 0) return;
    // The graph has to exist for this mesh before AddWaypoint searches it.
    selection->EnsureShortestPathGraph(*mesh);
    bool rayHit = false;
    const int32_t target = LiveWireTargetVertex(ImGui::GetIO().MousePos, rayHit);
    if (target < 0) return;
    // No undo step for a waypoint: the cut that follows records one.
    for (uint32_t e : selection->path_solver.AddWaypoint(uint32_t(target))) selection->SelectEdge(e, true);
    liveWireHoverPathEdges.clear();
    liveWireHoverPathVerts.clear();
    if (canvas) canvas->ClearLiveWirePreviewState();
    UpdateSelectionVisuals();
}

// Takes the path's edges out of the selection before resetting the solver, since confirmed_edges
// is the list that names them. Enter resets the solver without this step, which is why its edges
// stay selected.
void Viewport3D::CancelLiveWire() {
    if (selection) {
        for (uint32_t e : selection->path_solver.confirmed_edges) selection->SelectEdge(e, false);
        selection->path_solver.ResetStart();
        selection->live_wire_edit_waypoints = 0;
    }
    ClearLiveWirePreviewState();
}

// Returns false when the tool is not active or there is no waypoint, so a caller can tell that
// nothing was undone.
bool Viewport3D::UndoLastLiveWirePoint() {
    if (!LiveWireToolActive() || selection->path_solver.waypoints.empty()) return false;
    ShortestPathSolver& solver = selection->path_solver;
    // All path edges are deselected and the remaining ones selected again. An edge shared by the
    // removed link and an earlier one thus ends up selected.
    for (uint32_t e : solver.confirmed_edges) selection->SelectEdge(e, false);
    solver.RemoveLastWaypoint();
    for (uint32_t e : solver.confirmed_edges) selection->SelectEdge(e, true);
    if (solver.waypoints.empty()) selection->live_wire_edit_waypoints = 0;
    ClearLiveWirePreviewState();
    return true;
}

// Returns true if something was cancelled here or Escape had already been used by the wire.
// Reading escapeConsumed also clears it, so each use is reported once.
bool Viewport3D::CancelActiveInteraction() {
    bool result = escapeConsumed;
    escapeConsumed = false;
    if (boxSelecting || lassoSelecting) {
        boxSelecting = lassoSelecting = selectionDragStarted = false;
        lassoPoints.clear();
        result = true;
    }
    if (LiveWireToolActive() && (!selection->path_solver.waypoints.empty() || selection->live_wire_edit_waypoints ||
                                 liveWireDragWaypoint >= 0)) {
        for (uint32_t e : selection->path_solver.confirmed_edges) selection->SelectEdge(e, false);
        selection->path_solver.ResetStart();
        selection->live_wire_edit_waypoints = 0;
        ClearLiveWirePreviewState();
        result = true;
    }
    return result;
}

void Viewport3D::ClearLiveWirePreviewState() {
    Trace("ClearLiveWirePreviewState");
    liveWireHoverPathEdges.clear();
    liveWireHoverPathVerts.clear();
    liveWireDragWaypoint = liveWireHoverWaypoint = liveWireInsertVertex = liveWireInsertLink = -1;
    liveWirePressedWaypoint = -1;
    // The edit mode survives while waypoints remain, for example after undoing one of several, and
    // ends with the last one.
    if (!selection || selection->path_solver.waypoints.empty()) liveWireEditWaypoints = false;
    if (renderer) {
        // Empties the wire lines and then sends the selection to the renderer, as callers have
        // usually just changed which edges are selected.
        SendEmptyLiveWireLines(nullptr);
        if (selection) renderer->UpdateSelection(*selection, *mesh);
    }
    // The canvas's rubber band and hover ids follow the same chain.
    MarkCanvasSelectionVisualsDirty();
    if (canvas) canvas->ClearLiveWirePreviewState();
}

// Expects a selection. escapeConsumed is set only when something was dropped, which keeps
// RunLiveWireHover from acting on the same press and leaves an unused Escape to others.
void Viewport3D::LiveWireEscapeKey() {
    const bool pathOpen = !selection->path_solver.waypoints.empty() || selection->live_wire_edit_waypoints;
    bool acted = false;
    if (liveWireDragWaypoint >= 0) {
        liveWireDragWaypoint = liveWirePressedWaypoint = -1;
        acted = true;
    } else if (pathOpen || liveWirePressedWaypoint >= 0) {
        CancelLiveWire();
        acted = true;
    }
    if (acted) escapeConsumed = true;
}

// Expects a selection and scales marker sizes by `s`. The insertion point is drawn first, so
// waypoint markers that overlap it lie on top.
void Viewport3D::DrawLiveWireOverlay(ImDrawList* dl, float s) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float ringWidth = std::max(1.8f * s, 1.0f);
    if (liveWireEditWaypoints && liveWireInsertVertex >= 0 && uint32_t(liveWireInsertVertex) < mesh->V) {
        Vec3 p;
        ImVec2 sp;
        float depth = 0.0f;
        // The order matters: VertexPosition fills `p`, which the projection and the visibility
        // test then read.
        if (VertexPosition(uint32_t(liveWireInsertVertex), p) && ProjectPoint(p, sp, depth) &&
            IsVertexVisible(uint32_t(liveWireInsertVertex), p)) {
            dl->AddCircleFilled(sp, 7.0f * s, Col("status_success"), 16);
            dl->AddCircle(sp, 9.0f * s, Col("icon_active"), 16, ringWidth);
            dl->AddText(ImVec2(sp.x + 12.0f, sp.y - 8.0f), Col("status_success"), "+ Add Point (Click)");
        }
    }
    const auto& wps = selection->path_solver.waypoints;
    for (size_t i = 0; i < wps.size(); ++i) {
        ImVec2 sp;
        if (!WaypointScreen(uint32_t(i), sp)) continue;
        float r = 4.5f * s;
        ImU32 col = Col("accent_secondary", 0.86f);
        // One look per waypoint, by priority: moving, then hovered, then last in the list, then
        // plain. The last waypoint gets the larger 6.0 radius only while it is neither moving nor
        // hovered.
        if (int32_t(i) == liveWireDragWaypoint) {
            r = 9.5f * s;
            col = Col("gizmo_active");
        } else if (int32_t(i) == liveWireHoverWaypoint) {
            r = 8.0f * s;
            col = Col("vp3d_selection");
        } else if (i + 1 == wps.size()) {
            r = 6.0f * s;
            col = Col("vp3d_live_wire");
        }
        dl->AddCircleFilled(sp, r, col, 16);
        dl->AddCircle(sp, r + std::max(1.5f * s, 0.8f), Col("icon_active"), 16, ringWidth);
        // The moving waypoint gets a second ring and a line to the cursor. It sits on a mesh
        // vertex, so the line shows the gap when the mouse is between vertices or off the model.
        if (int32_t(i) == liveWireDragWaypoint) {
            const float w = std::max(1.5f * s, 1.0f);
            dl->AddCircle(sp, 13.5f * s, Col("gizmo_active", 0.7f), 16, w);
            dl->AddLine(sp, mouse, Col("gizmo_active", 0.78f), w);
        }
    }
}
