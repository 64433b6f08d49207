// The live wire in the 2D view: waypoints clicked on face corners and joined
// by the selection's shortest-path solver, magnetic snapping to seam ends,
// seam vertices and seam edges, the waypoint edit mode (move, insert, hold to
// branch), the keys, the preview path and the drawing. The chain lives in the
// shared selection, so the 3D view edits the same one; the canvas keeps only
// its hover, press and preview state.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/theme/theme_manager.h"

namespace {

// Waypoints and insertion points react within this distance of the cursor.
constexpr float kWaypointReachPx = 14.0f;
// Holding a pressed waypoint this long starts a branch from it.
constexpr float kBranchHoldSeconds = 0.35f;
// Above this many candidates the snap asks the pick grid instead.
constexpr size_t kListCap = 4096;
// More polygons than this in the query box, and their corners are no longer walked: each snap
// phase asks for one nearest pick instead.
constexpr size_t kRectCap = 4096;
// Stands for a missing vertex and a missing corner alike. As the largest 32-bit value it fails the
// bounds tests below, so an unset index is never used to read an array.
constexpr uint32_t kNoVertex = 0xFFFFFFFFu;

// The false turns off key repeat, so holding Backspace removes one waypoint and not a run of them.
bool KeyPressed(int key) { return ImGui::IsKeyPressed(vesk_uv::keys::KeyCodeToGlfwKey(key), false); }

// A negative alpha keeps the theme's own. 0 to 255 replaces it, so 0xB3 (179) gives about 0.70.
ImU32 Col(const char* token, int alpha = -1) {
    ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor(token);
    if (alpha >= 0) c.w = float(alpha) / 255.0f;
    return vesk_uv::ui::PackRGBA8(c);
}

// Blends the colour channels linearly and ignores both theme alphas. With t = 0.75 the result is
// one quarter a and three quarters b.
ImU32 Mix(const char* a, const char* b, float t, int alpha) {
    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    const ImVec4 x = theme.GetColor(a), y = theme.GetColor(b);
    return vesk_uv::ui::PackRGBA8(ImVec4(x.x + (y.x - x.x) * t, x.y + (y.y - x.y) * t, x.z + (y.z - x.z) * t,
                                         float(alpha) / 255.0f));
}

float Dist2(ImVec2 a, ImVec2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

}  // namespace

bool UVCanvas::LiveWireToolActive() const {
    if (!Selection()) return false;
    const SelectionElement e = Selection()->element_mode;
    return Selection()->shape_tool == SelectionShape::Wire &&
           (e == SelectionElement::Vertex || e == SelectionElement::Edge);
}

// The range tests come first because WireCornerScreen reads the UV pair without checking. A hidden
// list shorter than the polygon count means "not hidden" for the polygons past its end. The 2ull
// makes the index 64-bit, so doubling a large corner number cannot wrap.
bool UVCanvas::WireCornerVisible(uint32_t loop) const {
    const SelectionState& sel = *Selection();
    if (loop >= Mesh().L || loop >= sel.loop_poly.size() || 2ull * loop + 1 >= Mesh().uvs.size()) return false;
    const uint32_t p = sel.loop_poly[loop];
    if (p < sel.poly_hidden.size() && sel.poly_hidden[p]) return false;
    if (p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]) return false;
    return true;
}

// Precondition: the corner has been range-checked by the caller, as there is no test here.
ImVec2 UVCanvas::WireCornerScreen(uint32_t loop, const ImVec2& origin) const {
    // A running transform preview moves the corner on screen only.
    const std::vector<float>& uvs = Mesh().uvs;
    const ImVec2 uv = TransformPreviewUV(uvs[2ull * loop], uvs[2ull * loop + 1], loop);
    return win_.view.camera.UVToScreen(uv.x, uv.y, origin);
}

// A vertex on a UV split has corners at several places in the 2D view. The first visible one in
// corner order is taken, so a marker appears at one of those places. On false, out is left as it
// was.
bool UVCanvas::WireVertexScreen(uint32_t vertex, const ImVec2& origin, ImVec2& out) const {
    if (!Selection() || vertex >= Mesh().V) return false;
    for (uint32_t l : Selection()->GetVertLoops(vertex)) {
        if (!WireCornerVisible(l)) continue;
        out = WireCornerScreen(l, origin);
        return true;
    }
    return false;
}

// Three phases run in order of priority, and the first that finds something ends the search, so
// rank beats distance. With a radius of 15 px the reaches are 18.75 px for seam ends, 15 px for
// seam vertices and 12.75 px for edges: an end 17 px away wins over a plain seam vertex 3 px away.
bool UVCanvas::FindBestSeamSnap2D(ImVec2 cursor, ImVec2 canvasOrigin, float radiusPx, bool slideAlongEdges,
                                  unsigned& outVertex, ImVec2& outUV, bool& outIsSeamEnd) const {
    outVertex = kNoVertex;
    outUV = ImVec2(0, 0);
    outIsSeamEnd = false;
    const SharedMesh& mesh = Mesh();
    if (!Selection() || !Settings() || !Settings()->snap_to_seams || mesh.uvs.size() < 2) return false;
    const SelectionState& sel = *Selection();
    const float r = radiusPx;
    // The radius is divided by the zoom further down to get UV units; the floor keeps that
    // division finite.
    const float zoom = std::max(win_.view.camera.zoom, 0.0001f);
    const ImVec2 cursorUV = win_.view.camera.ScreenToUV(cursor, canvasOrigin);
    // Hidden polygons and those of invisible objects never serve as targets.
    const bool anyHidden = sel.hidden_poly_count != 0 || sel.any_object_hidden != 0;
    // With nothing hidden the per-polygon lookups are skipped and the range tests alone decide.
    // Both branches guarantee that the corner's UV pair can be read.
    auto usable = [&](uint32_t loop) {
        if (anyHidden) return WireCornerVisible(loop);
        return loop < mesh.L && loop < sel.loop_poly.size() && 2ull * loop + 1 < mesh.uvs.size();
    };
    auto seamCount = [&](uint32_t v) -> uint32_t {
        return v < sel.seam_vertex_degree.size() ? sel.seam_vertex_degree[v] : 0u;
    };
    auto cornerVertex = [&](uint32_t loop) { return loop < sel.loop_vert.size() ? sel.loop_vert[loop] : kNoVertex; };
    auto take = [&](uint32_t loop, bool end) {
        outVertex = cornerVertex(loop);
        outUV = ImVec2(mesh.uvs[2ull * loop], mesh.uvs[2ull * loop + 1]);
        outIsSeamEnd = end;
    };

    // Long seam lists are not walked every frame (a million-polygon mesh has
    // tens of thousands of seam vertices): the polygons whose UV box meets
    // the reach around the cursor are asked from the pick grid once, and
    // their corners stand for the lists. Every corner or edge within reach
    // lies in one of them, so the nearest is the one the lists give.
    const bool nearby = std::max({sel.seam_endpoint_vertices.size(), sel.seam_snap_vertices.size(),
                                  sel.seam_snap_edges.size()}) > kListCap;
    // Kept between calls so its memory is reused, which is why it has to be emptied each time.
    thread_local std::vector<uint32_t> polys;
    polys.clear();
    bool crowded = false;  // too many polygons within reach: the nearest pick decides
    if (nearby) {
        // Half the box side in UV units, taken from the widest of the three reaches so that one
        // query serves all phases. At r = 15 and zoom 500 it is 18.75 / 500 = 0.0375.
        const float h = 1.25f * r / zoom;
        std::span<const uint32_t> firsts;
        SelectionShapes::QueryRectUV(cursorUV.x - h, cursorUV.x + h, cursorUV.y - h, cursorUV.y + h, mesh, polys,
                                     firsts, &sel);
        crowded = polys.size() > kRectCap;
    }
    auto eachNearbyCorner = [&](auto&& f) {
        // The corners of polygon p run from its own offset up to the next polygon's, so a polygon
        // without a following offset is skipped.
        for (uint32_t p : polys) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < mesh.L; ++l) f(l);
        }
    };
    // A corner's own side (to the next corner) is a seam, a UV split or an
    // island border: what the snap lists hold.
    auto snapSide = [&](uint32_t l) {
        if (l >= sel.loop_edge.size()) return false;
        const uint32_t e = sel.loop_edge[l];
        return (e < mesh.seams.size() && mesh.seams[e]) || (e < sel.uv_split_edges.size() && sel.uv_split_edges[e]) ||
               (e < sel.island_border_edges.size() && sel.island_border_edges[e]);
    };

    // Phase 1: seam ends, with a quarter more reach.
    float best = (1.25f * r) * (1.25f * r);
    // Distances stay squared to avoid the root. For r = 15 phase 1 starts at 351.56, so a corner
    // 18 px away (324) is taken and one 19 px away (361) is not. The strict comparison keeps the
    // first of two equally near corners, which matters where corners of neighbouring faces
    // coincide.
    auto tryCorner = [&](uint32_t loop, bool end) {
        if (!usable(loop)) return;
        const float d = Dist2(WireCornerScreen(loop, canvasOrigin), cursor);
        if (d < best) {
            best = d;
            take(loop, end);
        }
    };
    if (nearby && crowded) {
        // The pick returns one corner, and only then is it tested for being a seam end. If it is
        // not, the search moves on to phase 2 instead of looking for the next nearest end.
        const uint32_t l = SelectionShapes::PickVertex2D(cursorUV.x, cursorUV.y, 1.25f * r / zoom, mesh, &sel);
        if (l < mesh.L && usable(l) && seamCount(cornerVertex(l)) == 1) take(l, true);
    } else if (nearby) {
        eachNearbyCorner([&](uint32_t l) {
            if (seamCount(cornerVertex(l)) == 1) tryCorner(l, true);
        });
    } else {
        for (uint32_t v : sel.seam_endpoint_vertices)
            if (v < mesh.V)
                for (uint32_t l : sel.GetVertLoops(v)) tryCorner(l, true);
    }
    if (outVertex != kNoVertex) return true;

    // Phase 2: any seam vertex.
    best = r * r;
    // The limit was reset just above because each phase has its own reach; tryCorner and tryEdge
    // shrink the same variable as they find nearer hits.
    if (nearby && crowded) {
        const uint32_t l = SelectionShapes::PickVertex2D(cursorUV.x, cursorUV.y, r / zoom, mesh, &sel);
        if (l < mesh.L && usable(l)) {
            const uint32_t n = seamCount(cornerVertex(l));
            if (n != 0) {
                take(l, n == 1);
                return true;
            }
        }
    } else if (nearby) {
        // A vertex on a snap side: a corner whose side, or whose previous
        // corner's side, is one.
        for (uint32_t p : polys) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t first = sel.poly_loop_offsets[p], stop = std::min(sel.poly_loop_offsets[p + 1], mesh.L);
            for (uint32_t l = first; l < stop; ++l) {
                // The side before a polygon's first corner belongs to its last corner. For corners
                // 8 to 11, the one before 8 is 11.
                const uint32_t before = l > first ? l - 1 : stop - 1;
                // Passing false for the end flag is enough here: a corner with a seam count of 1
                // inside this reach would already have been returned by phase 1, which looks
                // further.
                if (snapSide(l) || snapSide(before)) tryCorner(l, false);
            }
        }
    } else {
        for (uint32_t v : sel.seam_snap_vertices)
            if (v < mesh.V)
                for (uint32_t l : sel.GetVertLoops(v)) tryCorner(l, false);
    }
    if (outVertex != kNoVertex) return true;

    // Phase 3: seam edges, the cursor projected onto each corner edge.
    best = (0.85f * r) * (0.85f * r);
    uint32_t bestA = kNoVertex, bestB = kNoVertex;
    float bestT = 0.0f;
    // Finds the nearest point on the side from a to b, clamped to its ends. For A (0, 0), B (100,
    // 0) and a cursor at (30, 4), t is 0.3 and the squared distance 16, well inside the 162.56
    // allowed at r = 15. A side with almost no length keeps t = 0, which avoids dividing by zero.
    // The always flag accepts the side whatever its distance.
    auto tryEdge = [&](uint32_t a, uint32_t b, bool always) {
        if (!usable(a) || b >= mesh.L || 2ull * b + 1 >= mesh.uvs.size()) return;
        const ImVec2 A = WireCornerScreen(a, canvasOrigin), B = WireCornerScreen(b, canvasOrigin);
        const float ex = B.x - A.x, ey = B.y - A.y, len2 = ex * ex + ey * ey;
        float t = 0.0f;
        if (len2 > 0.000001f) t = std::clamp(((cursor.x - A.x) * ex + (cursor.y - A.y) * ey) / len2, 0.0f, 1.0f);
        const float d = Dist2(ImVec2(A.x + t * ex, A.y + t * ey), cursor);
        if (always || d < best) {
            best = d;
            bestA = a, bestB = b, bestT = t;
        }
    };
    if (nearby && crowded) {
        uint32_t a = kNoVertex, b = kNoVertex;
        const uint32_t e = SelectionShapes::PickEdge2D(cursorUV.x, cursorUV.y, r / zoom, mesh, a, b, -1, &sel);
        const bool seam = e < mesh.seams.size() && mesh.seams[e] != 0;
        const bool border = e < sel.island_border_edges.size() && sel.island_border_edges[e] != 0;
        // The picker was already given a reach, so the side is taken without the distance test;
        // tryEdge is still needed to work out t. Corner a stays at kNoVertex when nothing was
        // picked, and the range test then rejects it.
        if (a < mesh.L && (seam || border)) tryEdge(a, b, true);
    } else if (nearby) {
        eachNearbyCorner([&](uint32_t l) {
            if (snapSide(l) && l < sel.loop_next.size()) tryEdge(l, sel.loop_next[l], false);
        });
    } else {
        for (uint32_t e : sel.seam_snap_edges) {
            if (e >= mesh.E) continue;
            // Every corner on the edge: a corner of either end whose edge it is.
            const int32_t v0 = (*mesh.edges)[2ull * e], v1 = (*mesh.edges)[2ull * e + 1];
            for (const int32_t v : {v0, v1}) {
                if (v < 0 || uint32_t(v) >= mesh.V) continue;
                // Each face on the edge has its own corner there, running from either end
                // depending on its winding, so both ends are searched. On a UV split those sides
                // lie at different places in the view, and each must be tried.
                for (uint32_t l : sel.GetVertLoops(uint32_t(v))) {
                    if (l >= sel.loop_edge.size() || sel.loop_edge[l] != e || l >= sel.loop_next.size()) continue;
                    tryEdge(l, sel.loop_next[l], false);
                }
            }
        }
    }
    if (bestA == kNoVertex) return false;
    // The vertex is the nearer end of the side; exactly halfway, at t = 0.5, it is the second one.
    const uint32_t end = bestT < 0.5f ? bestA : bestB;
    outVertex = cornerVertex(end);
    // Sliding returns the point under the cursor but still names the nearer end as vertex. With u
    // = 0.2 at a, 0.6 at b and t = 0.25, the point has u = 0.3 and the vertex is that of a.
    // Without sliding, point and vertex agree.
    if (slideAlongEdges) {
        const float* a = &mesh.uvs[2ull * bestA];
        const float* b = &mesh.uvs[2ull * bestB];
        outUV = ImVec2(a[0] + bestT * (b[0] - a[0]), a[1] + bestT * (b[1] - a[1]));
        outIsSeamEnd = false;
    } else {
        outUV = ImVec2(mesh.uvs[2ull * end], mesh.uvs[2ull * end + 1]);
        outIsSeamEnd = seamCount(outVertex) == 1;
    }
    return outVertex != kNoVertex;
}

// After a waypoint is moved or inserted, the route can leave edges it used before. Clearing first
// removes those, because the solver's list holds only the new route. The clearing also drops a
// selection made by other means.
void UVCanvas::SelectConfirmedWire(bool deselectFirst) {
    SelectionState& sel = *Selection();
    if (deselectFirst) sel.DeselectAll();
    for (uint32_t e : sel.path_solver.confirmed_edges) sel.SelectEdge(e, true);
    SyncSelectionTo3D();
}

// Turns the pixel radius into UV units, so the reach looks the same at every zoom, then maps the
// picked corner to its mesh vertex. Corners on the two sides of a seam can therefore give the same
// vertex, which is what the solver works with.
uint32_t UVCanvas::WirePickVertex(const ImVec2& pointerUV, float radiusPx) const {
    const SharedMesh& mesh = Mesh();
    const uint32_t l =
        SelectionShapes::PickVertex2D(pointerUV.x, pointerUV.y, radiusPx / std::max(win_.view.camera.zoom, 0.0001f), mesh,
                                      Selection());
    if (l >= mesh.L || l >= Selection()->loop_vert.size()) return kNoVertex;
    const uint32_t v = Selection()->loop_vert[l];
    return v < mesh.V ? v : kNoVertex;
}

// Clears the canvas's own state only. The waypoints and the selected edges stay in the shared
// selection.
void UVCanvas::LeaveLiveWireTool() {
    win_.pointer.live_wire_path.clear();
    win_.pointer.live_wire_preview.clear();
    win_.pointer.wire.pressed = win_.pointer.wire.hovered = win_.pointer.wire.link_vertex = win_.pointer.wire.link = -1;
    win_.pointer.live_wire_grabbed = -1;
    win_.pointer.wire.snap_valid = false;
}

// The order matters: the snap found first is the target for both the grabbed waypoint and the
// preview, and the hover found next is what LiveWirePress acts on when a click comes.
void UVCanvas::StepLiveWire2D(const ImVec2& origin, const ImVec2& mouse, const ImVec2& pointerUV, bool hovered) {
    SelectionState& sel = *Selection();
    ShortestPathSolver& solver = sel.path_solver;
    const ImGuiIO& io = ImGui::GetIO();
    const bool edit = sel.live_wire_edit_waypoints != 0;
    // The edit flag is shared and can change outside this canvas. A press, grab or preview belongs
    // to the mode it began in, so a change drops them. Code here that ends the edit mode writes
    // both the flag and its mirror, so that it is not taken for an outside change.
    if (edit != win_.pointer.wire.edit_mirror) {
        win_.pointer.wire.edit_mirror = edit;
        win_.pointer.live_wire_grabbed = win_.pointer.wire.pressed = -1;
        win_.pointer.live_wire_path.clear();
        win_.pointer.live_wire_preview.clear();
    }
    const bool busy = win_.pointer.box_active || win_.pointer.lasso_recording || win_.transform.modal_transform_mode != 0 || win_.transform.active_gizmo_handle != 0;
    // Cleared before the busy test, so no old snap marker stays on screen during a box, lasso or
    // transform.
    win_.pointer.wire.snap_valid = false;
    win_.pointer.wire.snap_vertex = kNoVertex;
    if (busy) return;
    if (hovered) SnapLiveWireToSeam(mouse, origin);

    // Waypoint and link hover.
    sel.EnsureShortestPathGraph(Mesh());
    win_.pointer.wire.hovered = win_.pointer.wire.link_vertex = win_.pointer.wire.link = -1;
    const float reach2 = kWaypointReachPx * kWaypointReachPx;
    // The first waypoint within reach wins, in chain order, even if a later one is nearer.
    for (size_t i = 0; i < solver.waypoints.size() && win_.pointer.wire.hovered < 0; ++i) {
        const uint32_t v = solver.waypoints[i];
        if (v >= Mesh().V) continue;
        for (uint32_t l : sel.GetVertLoops(v))
            if (WireCornerVisible(l) && Dist2(WireCornerScreen(l, origin), io.MousePos) < reach2) {
                win_.pointer.wire.hovered = int32_t(i);
                break;
            }
    }
    // Insertion points are looked for only when no waypoint is hovered, so a click near a waypoint
    // grabs it and does not insert beside it.
    if (win_.pointer.wire.edit_mirror && win_.pointer.live_wire_grabbed < 0 && win_.pointer.wire.hovered < 0) {
        float best = reach2;
        std::vector<uint32_t> verts, edges;
        for (size_t k = 0; k < solver.links.size(); ++k) {
            if (!solver.GetSegmentPath(k, verts, edges)) continue;
            const ShortestPathSolver::WireLink& link = solver.links[k];
            const uint32_t a = link.from_waypoint < solver.waypoints.size() ? solver.waypoints[link.from_waypoint] : kNoVertex;
            const uint32_t b = link.to_waypoint < solver.waypoints.size() ? solver.waypoints[link.to_waypoint] : kNoVertex;
            for (uint32_t v : verts) {
                // The two ends of a link are waypoints already, so only the vertices between them
                // can become new ones.
                if (v == a || v == b || v >= Mesh().V) continue;
                for (uint32_t l : sel.GetVertLoops(v)) {
                    if (!WireCornerVisible(l)) continue;
                    const float d = Dist2(WireCornerScreen(l, origin), io.MousePos);
                    if (d < best) {
                        best = d;
                        win_.pointer.wire.link_vertex = int32_t(v);
                        win_.pointer.wire.link = int32_t(k);
                    }
                }
            }
        }
    }

    // Long press: a branch; a short one: the waypoint is grabbed.
    if (win_.pointer.wire.pressed >= 0) {
        const float held = float(ImGui::GetTime() - win_.pointer.wire.press_time);
        // Decided while the button is still down: at 0.35 s the branch starts without waiting for
        // the release. A release after, say, 0.2 s grabs the waypoint, which then follows the
        // cursor with the button up until the next press drops it. Branching leaves the edit mode,
        // so the next clicks add points.
        if (io.MouseDown[0] && held >= kBranchHoldSeconds) {
            win_.pointer.wire.edit_mirror = false;
            sel.live_wire_edit_waypoints = 0;
            solver.StartBranchFrom(uint64_t(win_.pointer.wire.pressed));
            win_.pointer.live_wire_path.clear();
            win_.pointer.live_wire_preview.clear();
            win_.pointer.live_wire_grabbed = win_.pointer.wire.pressed = -1;
        } else if (!io.MouseDown[0]) {
            win_.pointer.live_wire_grabbed = win_.pointer.wire.pressed;
            win_.pointer.wire.pressed = -1;
        }
    }

    // A grabbed waypoint follows the cursor; the path is re-routed each frame.
    if (win_.pointer.wire.edit_mirror && win_.pointer.live_wire_grabbed >= 0 && size_t(win_.pointer.live_wire_grabbed) < solver.waypoints.size()) {
        // A seam snap beats the plain pick. The second test below skips the new route while the
        // cursor stays over the same vertex.
        const uint32_t target = win_.pointer.wire.snap_valid ? win_.pointer.wire.snap_vertex : WirePickVertex(pointerUV, 40.0f);
        if (target != kNoVertex && target != solver.waypoints[size_t(win_.pointer.live_wire_grabbed)]) {
            solver.MoveWaypoint(uint64_t(win_.pointer.live_wire_grabbed), target);
            SelectConfirmedWire(true);
        }
    }

    // Keys and the right button.
    bool escape = false;
    // Keys typed into a text field must not edit the wire.
    if (!io.WantTextInput) {
        if (KeyPressed(vesk_uv::keys::Backspace) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt)
            UndoLastLiveWirePoint();
        if (KeyPressed(vesk_uv::keys::Enter) || KeyPressed(vesk_uv::keys::KeypadEnter)) {
            // Finishing deselects nothing, so the wire's edges remain selected; CancelLiveWire
            // takes them out.
            solver.ResetStart();
            win_.pointer.live_wire_path.clear();
            win_.pointer.live_wire_preview.clear();
            win_.pointer.wire.edit_mirror = false;
            sel.live_wire_edit_waypoints = 0;
            win_.pointer.live_wire_grabbed = -1;
        }
        if (KeyPressed(vesk_uv::keys::Escape)) {
            escape = true;
            win_.pointer.escape_handled = true;
        }
    }
    // Escape and a right click in the same frame count as one step back, not two.
    const bool right = !escape && hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    // The click that ended a chain does not open the menu on its release.
    if (right && (LiveWireOwnsRightButton() || !solver.waypoints.empty())) SwallowRightRelease();
    // With a waypoint grabbed, the first Escape or right click only lets go of it, leaving it
    // where it was last moved. The next one cancels the chain.
    if (escape || right) {
        if (win_.pointer.live_wire_grabbed >= 0)
            win_.pointer.live_wire_grabbed = -1;
        else
            CancelLiveWire();
    }

    // The segment a click would add.
    if (!win_.pointer.wire.edit_mirror && solver.start_vertex != kNoVertex) {
        // If no vertex is within reach, the last preview is left in place and does not vanish.
        const uint32_t target = win_.pointer.wire.snap_valid ? win_.pointer.wire.snap_vertex : WirePickVertex(pointerUV, 20.0f);
        if (target != kNoVertex) solver.GetPathTo(target, win_.pointer.live_wire_path, win_.pointer.live_wire_preview);
    }
}

// Handles the edit mode only; outside it a click adds its point on release, in LiveWireRelease. A
// press with a waypoint in hand just puts it down.
void UVCanvas::LiveWirePress() {
    if (!win_.pointer.wire.edit_mirror) return;
    if (win_.pointer.live_wire_grabbed >= 0) {
        win_.pointer.live_wire_grabbed = win_.pointer.wire.pressed = -1;
        return;
    }
    // The press is only recorded here. StepLiveWire2D later tells a hold from a short click by
    // this time.
    if (win_.pointer.wire.hovered >= 0) {
        win_.pointer.wire.pressed = win_.pointer.wire.hovered;
        win_.pointer.wire.press_time = ImGui::GetTime();
    } else if (win_.pointer.wire.link_vertex >= 0 && size_t(win_.pointer.wire.link) < Selection()->path_solver.links.size()) {
        // The link index comes from an earlier hover pass, hence the bounds test above. Inserting
        // changes the links, so the remembered hover is cleared afterwards.
        Selection()->path_solver.InsertWaypointOnLink(uint64_t(win_.pointer.wire.link), uint32_t(win_.pointer.wire.link_vertex));
        SelectConfirmedWire(true);
        win_.pointer.wire.link_vertex = win_.pointer.wire.link = -1;
    }
}

// Asks without sliding, because a waypoint must sit on a vertex. On failure the stored snap is not
// touched, so StepLiveWire2D has to invalidate it at the start of each frame.
unsigned UVCanvas::SnapLiveWireToSeam(const ImVec2& mouse, const ImVec2& origin) {
    unsigned v = kNoVertex;
    ImVec2 uv;
    bool end = false;
    if (!FindBestSeamSnap2D(mouse, origin, 15.0f, false, v, uv, end)) return kNoVertex;
    win_.pointer.wire.snap_valid = true;
    win_.pointer.wire.snap_uv = {uv.x, uv.y};
    win_.pointer.wire.snap_end = end;
    win_.pointer.wire.snap_vertex = v;
    return v;
}

void UVCanvas::LiveWireRelease(const ImVec2& origin, const ImVec2& mouse, const ImVec2& pointerUV) {
    // In the edit mode LiveWirePress has already dealt with the click; going on would add a point
    // as well.
    if (win_.pointer.wire.edit_mirror || win_.pointer.live_wire_grabbed >= 0) return;
    unsigned v = SnapLiveWireToSeam(mouse, origin);
    if (v == kNoVertex) v = WirePickVertex(pointerUV, 16.0f);
    if (v == kNoVertex) {
        win_.pointer.pointer_dragged = false;
        return;
    }
    SelectionState& sel = *Selection();
    // The graph has to be current before AddWaypoint routes over it. The edges it returns are
    // added to the selection, and nothing is deselected.
    sel.EnsureShortestPathGraph(Mesh());
    for (uint32_t e : sel.path_solver.AddWaypoint(v)) sel.SelectEdge(e, true);
    win_.pointer.live_wire_path.clear();
    win_.pointer.live_wire_preview.clear();
    SyncSelectionTo3D();
}

void UVCanvas::ClearLiveWirePreviewState() {
    win_.pointer.live_wire_path.clear();
    win_.pointer.live_wire_preview.clear();
    win_.pointer.wire.pressed = win_.pointer.live_wire_grabbed = win_.pointer.wire.hovered = win_.pointer.wire.link_vertex = win_.pointer.wire.link = -1;
    // The edit mode survives as long as waypoints remain to be edited, for example after undoing
    // one of several points.
    if (!Selection() || Selection()->path_solver.waypoints.empty()) win_.pointer.wire.edit_mirror = false;
    MarkSelectionUploadStale(*this);
    RequestRedraw();
}

void UVCanvas::CancelLiveWire() {
    if (Selection()) {
        SelectionState& sel = *Selection();
        // Runs before the solver is reset, while its list still describes the wire. An edge that
        // was selected before the wire crossed it is deselected too.
        for (uint32_t e : sel.path_solver.confirmed_edges) sel.SelectEdge(e, false);
        sel.path_solver.ResetStart();
        sel.live_wire_edit_waypoints = 0;
    }
    ClearLiveWirePreviewState();
    PropagateLockedStackSelection();
    if (View3D()) {
        View3D()->UpdateSelectionVisuals();
        View3D()->ClearLiveWirePreviewState();
    }
}

bool UVCanvas::UndoLastLiveWirePoint() {
    if (!LiveWireToolActive() || Selection()->path_solver.waypoints.empty()) return false;
    SelectionState& sel = *Selection();
    // The whole wire is deselected, the point removed and the remaining route selected again.
    // Removing C from A-B-C thus takes out the B-C edges but keeps any that A-B also uses.
    // Deselecting after the removal would miss the edges no longer listed.
    for (uint32_t e : sel.path_solver.confirmed_edges) sel.SelectEdge(e, false);
    sel.path_solver.RemoveLastWaypoint();
    for (uint32_t e : sel.path_solver.confirmed_edges) sel.SelectEdge(e, true);
    if (sel.path_solver.waypoints.empty()) sel.live_wire_edit_waypoints = 0;
    ClearLiveWirePreviewState();
    SyncSelectionTo3D();
    if (View3D()) View3D()->ClearLiveWirePreviewState();
    return true;
}

void UVCanvas::DrawLiveWire2D(ImDrawList* dl, const ImVec2& origin) {
    if (!Selection()) return;
    const SelectionState& sel = *Selection();
    // The floor on q keeps the markers readable when the display scale is small.
    const float s = win_.view.display_scale, k = win_.view.zoom_fade, q = std::max(s, 0.55f);
    const SelectionElement mode = sel.element_mode;
    if (LiveWireToolActive()) {
        const SharedMesh& mesh = Mesh();
        // The setting fades with the zoom but not below 0.85 before scaling: a width of 4 at a
        // fade of 0.1 gives 0.4 and is raised to 0.85.
        const float W = s * std::max((Settings() ? Settings()->live_wire_width : 4.0f) * k, 0.85f);
        auto drawEdges = [&](const std::vector<uint32_t>& edges, ImU32 col, float width) {
            for (uint32_t e : edges) {
                if (e >= mesh.E) continue;
                const int32_t v0 = (*mesh.edges)[2ull * e], v1 = (*mesh.edges)[2ull * e + 1];
                for (const int32_t v : {v0, v1}) {
                    if (v < 0 || uint32_t(v) >= mesh.V) continue;
                    for (uint32_t l : sel.GetVertLoops(uint32_t(v))) {
                        // Only the corner whose own side is this edge draws it, once per visible
                        // face, so an edge on a UV split shows on both of its sides.
                        if (l >= sel.loop_edge.size() || sel.loop_edge[l] != e || !WireCornerVisible(l)) continue;
                        const uint32_t n = sel.loop_next[l];
                        if (n >= mesh.L) continue;
                        dl->AddLine(WireCornerScreen(l, origin), WireCornerScreen(n, origin), col, width);
                    }
                }
            }
        };
        drawEdges(sel.path_solver.confirmed_edges, Col("vp3d_live_wire"), W);
        // The preview is drawn twice, a wide line and then a lighter-weight core over it. With W =
        // 4 and q = 1 the widths are 5.2 and 1.68, so the order cannot be swapped.
        drawEdges(win_.pointer.live_wire_preview, Col("vp3d_live_wire_preview"), W + 1.2f * q);
        drawEdges(win_.pointer.live_wire_preview, Mix("vp3d_live_wire_preview", "icon_active", 0.75f, 0xF5),
                  std::max(0.42f * W, 1.0f));
        ImVec2 p;
        if (win_.pointer.wire.edit_mirror && win_.pointer.wire.link_vertex >= 0 && WireVertexScreen(uint32_t(win_.pointer.wire.link_vertex), origin, p)) {
            dl->AddCircleFilled(p, 7.0f * q, Col("status_success"));
            dl->AddCircle(p, 9.0f * q, Col("icon_active"), 16, std::max(1.8f * q, 1.2f));
            dl->AddText(ImVec2(p.x + 12.0f, p.y - 8.0f), Col("status_success"), "+ Add Point (Click)");
        }
        const std::vector<uint32_t>& wps = sel.path_solver.waypoints;
        for (size_t i = 0; i < wps.size(); ++i) {
            if (!WireVertexScreen(wps[i], origin, p)) continue;
            // Tested before the hover, since a grabbed waypoint under the cursor is usually
            // hovered as well. The line to the cursor shows the gap while the waypoint sits on the
            // nearest vertex.
            if (int32_t(i) == win_.pointer.live_wire_grabbed) {
                const float r = 10.5f * q;
                dl->AddCircleFilled(p, r, Col("gizmo_active"));
                dl->AddCircle(p, r + 1.8f * q, Col("icon_active"), 16, std::max(2.0f * q, 1.2f));
                dl->AddCircle(p, r + 4.5f * q, Col("gizmo_active", 0xB3), 0, 1.5f);
                dl->AddLine(p, ImGui::GetIO().MousePos, Col("gizmo_active", 0xC7), 1.5f);
                continue;
            }
            float r;
            ImU32 fill;
            if (int32_t(i) == win_.pointer.wire.hovered) {
                r = 9.0f * q, fill = Col("uv_wire_selected");
            } else if (i + 1 == wps.size()) {
                r = 7.0f * q, fill = Col("vp3d_live_wire");
            } else {
                r = 5.5f * q, fill = Col("accent_secondary", 0xDB);
            }
            dl->AddCircleFilled(p, r, fill);
            dl->AddCircle(p, r + 1.8f * q, Col("icon_active"), 16, std::max(2.0f * q, 1.2f));
        }
    }
    // Stands outside the tool test above, so the marker depends on a valid snap and the element
    // mode alone.
    if (win_.pointer.wire.snap_valid && mode != SelectionElement::Island && mode != SelectionElement::Element) {
        const float qq = std::max(s, 0.6f);
        const ImVec2 p = win_.view.camera.UVToScreen(win_.pointer.wire.snap_uv[0], win_.pointer.wire.snap_uv[1], origin);
        if (win_.pointer.wire.snap_end) {
            const float h = 7.5f * qq;
            const ImVec2 a(p.x, p.y - h), b(p.x + h, p.y), c(p.x, p.y + h), d(p.x - h, p.y);
            dl->AddQuadFilled(a, b, c, d, Col("status_success", 0x8C));
            dl->AddQuad(a, b, c, d, Col("icon_active"), std::max(1.8f * qq, 1.2f));
            dl->AddText(ImVec2(p.x + 10.0f, p.y - 8.0f), Col("status_success"), "SEAM END");
        } else {
            dl->AddCircleFilled(p, 5.5f * qq, Col("uv_wire_hovered", 0x78), 16);
            dl->AddCircle(p, 7.5f * qq, Col("icon_active"), 16, std::max(1.8f * qq, 1.2f));
            dl->AddText(ImVec2(p.x + 10.0f, p.y - 8.0f), Col("uv_wire_hovered"), "SEAM");
        }
    }
}

void ResetLiveWire(UVCanvas& canvas) {
    SelectionState& sel = *canvas.Selection();
    // With another tool or element mode the chain is left untouched. The caller must make sure the
    // canvas has a selection, as it is dereferenced before this test.
    if (sel.shape_tool != SelectionShape::Wire ||
        (sel.element_mode != SelectionElement::Vertex && sel.element_mode != SelectionElement::Edge))
        return;
    sel.path_solver.ResetStart();
    DropLiveWirePath(canvas);
    sel.live_wire_parked = 0;
}

// Drops the canvas's preview only; the waypoints stay in the solver, so ResetLiveWire resets that
// separately.
void DropLiveWirePath(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    win.pointer.live_wire_path.clear();
    win.pointer.live_wire_preview.clear();
    win.pointer.live_wire_active = false;
}
