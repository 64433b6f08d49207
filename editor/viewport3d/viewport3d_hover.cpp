// The hover pass of one 3D frame: what lies under the mouse (vertex, edge,
// planar angle group, seam snap point, shortest-path previews). It selects
// nothing; the click, marquee, live wire and commands read its results.
#include <algorithm>

#include <imgui.h>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"

// Refreshes the hover state of the view once per frame, in an order the later steps depend on. The
// seam snap is found first, because the live wire hover that follows takes its target vertex from
// it. Angle group, element pick and shortest-path previews come after that and are skipped when
// the mouse is outside the view or the camera is being dragged. The costlier results are kept
// between frames and recomputed when their inputs change.
void Viewport3D::RunHoverPass(bool hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    // Nothing is picked while a canvas job runs. Clearing snapValid is enough to disable the snap,
    // since LiveWireTargetVertex tests it before reading frameSnapVertex.
    if (canvas && canvas->JobRunning()) {
        snapValid = false;
        hoverVertex = hoverEdge = hoverFace = -1;
        return;
    }
    const bool navigating = cameraDragButton >= 0 || cameraLeftDrag;
    const bool wireTool = selection && selection->shape_tool == SelectionShape::Wire &&
                          (selection->element_mode == SelectionElement::Vertex ||
                           selection->element_mode == SelectionElement::Edge);

    // Seam snap.
    snapValid = false;
    frameSnapVertex = -1;
    if (selection && settings && settings->snap_to_seams) {
        bool run = false;
        bool along = true;
        ImVec2 at = mouse;
        if (selection->shape_tool == SelectionShape::Box && !navigating &&
            selection->element_mode != SelectionElement::Island) {
            if (boxSelecting) {
                // A box drag may leave the view, so the snap is sought at the nearest point of the
                // frame. With an origin of 100 and a width of 800, a mouse at x = 950 looks at x =
                // 900.
                at.x = std::clamp(mouse.x, frameOrigin.x, frameOrigin.x + static_cast<float>(frameWidth));
                at.y = std::clamp(mouse.y, frameOrigin.y, frameOrigin.y + static_cast<float>(frameHeight));
            }
            // A drag already under way keeps snapping even when the mouse is no longer over the
            // view.
            run = hovered || boxSelecting || liveWireDragWaypoint >= 0;
        } else if (wireTool && !navigating) {
            along = false;
            run = hovered || liveWireDragWaypoint >= 0;
        }
        if (run) {
            uint32_t v = 0;
            Vec3 p;
            ImVec2 sp;
            bool end = false;
            if (PickSeamSnap(at, along, v, p, sp, end)) {
                snapValid = true;
                snapPoint = p;
                snapScreenPos = sp;
                snapIsSeamEnd = end;
                frameSnapVertex = static_cast<int32_t>(v);
            }
        }
    }

    // Must run after the snap search and before the early return below; it makes its own check of
    // `hovered`.
    if (wireTool) RunLiveWireHover(hovered);

    auto clearPreviews = [this] {
        pathPreviewEdges.clear();
        pathPreviewFaces.clear();
        pathPreviewEdgeTarget = pathPreviewFaceTarget = -1;
    };
    // The angle group is left in place here, so coming back to the same polygon with the same
    // angle and fill setting needs no new search.
    if (!hovered || navigating) {
        hoverVertex = hoverEdge = hoverFace = -1;
        clearPreviews();
        return;
    }

    // Planar angle group under the cursor.
    if (selection && selection->shape_tool == SelectionShape::Angle && !selectionDragStarted) {
        float t = 0.0f;
        int poly = -1, v = -1, a = -1, b = -1;
        if (!CastPickRay(mouse, t, poly, v, a, b) || poly < 0) {
            angleGroupSeed = -1;
            angleGroupPolys.clear();
        } else {
            // The application settings, when present, take precedence over the angle stored in the
            // selection.
            const float angle = settings ? settings->planar_angle_threshold : selection->angle_threshold_deg;
            const int32_t fill = settings ? settings->angle_fill_holes_threshold : 15;
            // The group is searched again only when the seed polygon, the angle or the fill
            // threshold differs from the last search, or when the last group came out empty.
            // Moving the mouse within one polygon costs just the ray cast.
            if (poly != angleGroupSeed || angle != angleGroupAngle || fill != angleGroupFillGaps ||
                angleGroupPolys.empty()) {
                angleGroupPolys = selection->GetPolysByAngle(static_cast<uint32_t>(poly), angle, *mesh, fill);
                angleGroupSeed = poly;
                angleGroupAngle = angle;
                angleGroupFillGaps = fill;
            }
        }
    }

    // Element under the cursor.
    hoverVertex = hoverEdge = -1;
    // While a marquee or a waypoint drag is running both ids stay -1, so no element lights up
    // under the moving cursor.
    if (selection && !selectionDragStarted && liveWireDragWaypoint < 0) {
        if (selection->element_mode == SelectionElement::Edge)
            hoverEdge = PickEdgeAt(mouse, nullptr, mesh->E <= 80000u);
        else if (selection->element_mode == SelectionElement::Vertex)
            hoverVertex = PickVertexAt(mouse, nullptr);
    }

    // Shift shows the shortest path the click would grow.
    const bool pathMode = selection && selection->shape_tool == SelectionShape::Box && io.KeyShift && !io.KeyCtrl &&
                          !io.KeyAlt && (!settings || settings->edge_shortest_path_mode);
    if (!pathMode) {
        hoverFace = -1;
        clearPreviews();
        return;
    }
    if (selection->element_mode == SelectionElement::Edge) {
        pathPreviewFaces.clear();
        pathPreviewFaceTarget = -1;
        // A path needs a starting point, so there is no preview until an anchor edge exists and at
        // least one edge is selected.
        if (hoverEdge >= 0 && selection->path_anchor_edge != SelectionState::kNone &&
            selection->selected_edge_count > 0) {
            // The solver runs once per target edge; resting on the same edge reuses the stored
            // path.
            if (hoverEdge != pathPreviewEdgeTarget) {
                selection->PreviewEdgeShortestPath(static_cast<uint32_t>(hoverEdge), *mesh, pathPreviewEdges);
                pathPreviewEdgeTarget = hoverEdge;
            }
        } else {
            pathPreviewEdges.clear();
            pathPreviewEdgeTarget = -1;
        }
    } else if (selection->element_mode == SelectionElement::Face && !selectionDragStarted) {
        pathPreviewEdges.clear();
        pathPreviewEdgeTarget = -1;
        const bool anchored = selection->path_anchor_poly != SelectionState::kNone && selection->selected_poly_count > 0;
        hoverFace = -1;
        // The ray is cast only when there is an anchor, because hoverFace serves the path preview
        // and has no use without one.
        if (anchored) {
            float t = 0.0f;
            int poly = -1, v = -1, a = -1, b = -1;
            if (CastPickRay(mouse, t, poly, v, a, b)) hoverFace = poly;
        }
        if (hoverFace >= 0 && anchored) {
            if (hoverFace != pathPreviewFaceTarget) {
                selection->PreviewFaceShortestPath(static_cast<uint32_t>(hoverFace), *mesh, pathPreviewFaces);
                pathPreviewFaceTarget = hoverFace;
            }
        } else {
            pathPreviewFaces.clear();
            pathPreviewFaceTarget = -1;
        }
    } else {
        // Covers the element modes without a path preview, and Face mode while a selection drag is
        // running.
        clearPreviews();
    }
}
