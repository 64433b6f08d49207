// Screen-space feedback over the 3D image: the marquee, lasso and brush,
// the hovered edge and vertex, the shortest-path edge preview and the seam
// snap indicator. Colours are theme tokens read every frame; drawn sizes
// follow the display scale, the tool shapes stay in plain pixels.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "core/selection/selection_state.h"
#include "editor/viewport3d.h"
#include "ui/app_settings.h"
#include "ui/theme_manager.h"

namespace {

// A negative alpha, the default, keeps the token's own; zero or more replaces it, so 0 gives a
// fully transparent colour.
ImU32 Col(const char* token, float alpha = -1.0f) {
    ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor(token);
    if (alpha >= 0.0f) c.w = alpha;
    return vesk_uv::ui::PackRGBA8(c);
}

}  // namespace

// Everything goes into the current ImGui window's draw list, so the call belongs between that
// window's Begin and End, after whatever it must cover. Later blocks paint over earlier ones: the
// hovered vertex ends up on top.
void Viewport3D::DrawOverlays() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float dpi = frameDisplayScale;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // How large the scene is on screen decides dot and line sizes.
    const float R = camera.hasSceneBounds ? std::max(camera.sceneRadius, 0.05f) : 2.0f;
    const Mat4 proj = camera.GetProjMatrix(frameWidth, frameHeight);
    // With a perspective projection, m[1][1] is the cotangent of half the vertical field of view,
    // so S approximates the scene's diameter in pixels. The floors keep a zero height or distance
    // from breaking the division.
    const float S = R * float(std::max(frameHeight, 1)) * proj.m[1][1] / std::max(camera.distance, 0.0001f);
    // Maps 40 pixels or less to 0 and 650 or more to 1, then smooths the ramp. S = 345 gives t =
    // 0.5 and f = 0.5, hence a dot of 2.85 times the display scale.
    const float t = std::clamp((S - 40.0f) / 610.0f, 0.0f, 1.0f);
    const float f = t * t * (3.0f - 2.0f * t);
    const float dot = dpi * (1.5f + 2.7f * f);
    const float w = settings ? settings->selected_edge_width : 3.5f;
    // The width setting applies in full only at f = 1. With w = 3.5, f = 0.5 gives about 2.01,
    // while f = 0 gives 0.525 and is raised to 0.85, so lines never vanish on a distant scene.
    const float line = dpi * std::max(0.85f, (0.15f + 0.85f * f) * w);
    const float thin = std::max(0.85f, 1.15f * dpi);
    // Wire replaces the area tools only in vertex and edge mode; in other modes the marquee, lasso
    // and brush below are still drawn.
    const bool wire = selection && selection->shape_tool == SelectionShape::Wire &&
                      (selection->element_mode == SelectionElement::Vertex ||
                       selection->element_mode == SelectionElement::Edge);

    if (!wire) {
        if (boxSelecting) {
            // A valid snap point wins over the mouse. Otherwise the corner is held inside the
            // frame, even when the drag leaves it.
            const ImVec2 b =
                snapValid ? snapScreenPos
                          : ImVec2(std::clamp(mouse.x, frameOrigin.x, frameOrigin.x + float(frameWidth)),
                                   std::clamp(mouse.y, frameOrigin.y, frameOrigin.y + float(frameHeight)));
            // The drag may run in any direction: from (300, 200) to (100, 50) gives lo (100, 50)
            // and hi (300, 200).
            const ImVec2 lo(std::min(boxStart.x, b.x), std::min(boxStart.y, b.y));
            const ImVec2 hi(std::max(boxStart.x, b.x), std::max(boxStart.y, b.y));
            dl->AddRectFilled(lo, hi, Col("accent_primary", 0.18f), 0.0f);
            dl->AddRect(lo, hi, Col("gizmo_snap_guide", 0.9f), 0.0f, 0, 1.5f);
        } else if (lassoSelecting && lassoPoints.size() >= 2) {
            for (size_t i = 1; i < lassoPoints.size(); ++i)
                dl->AddLine(lassoPoints[i - 1], lassoPoints[i], Col("gizmo_snap_guide"), 2.0f);
            // Closes the loop from the newest point to the first, fainter and thinner because this
            // side has not been drawn by the user.
            dl->AddLine(lassoPoints.back(), lassoPoints.front(), Col("gizmo_snap_guide", 0.55f), 1.0f);
        } else if (selection && frameHovered && selection->shape_tool == SelectionShape::Paint) {
            dl->AddCircle(mouse, selection->brush_radius, Col("gizmo_snap_guide", 0.86f), 32, 2.0f);
            dl->AddCircleFilled(mouse, selection->brush_radius, Col("accent_primary", 0.12f), 32);
        }
    }

    // Hovered edge.
    uint32_t a = 0, b = 0;
    // A negative hoverEdge means none, so the sign is tested before the cast to unsigned. EdgeEnds
    // fills a and b, which the block then relies on.
    if (selection && selection->element_mode == SelectionElement::Edge && hoverEdge >= 0 &&
        EdgeEnds(uint32_t(hoverEdge), a, b) && EdgeHasVisiblePoly(uint32_t(hoverEdge))) {
        Vec3 pa, pb;
        ImVec2 sa, sb;
        float d = 0.0f;
        // Both ends must project; otherwise the edge is dropped whole, not clipped.
        if (VertexPosition(a, pa) && VertexPosition(b, pb) && ProjectPoint(pa, sa, d) && ProjectPoint(pb, sb, d)) {
            const bool sel = selection->IsEdgeSelected(uint32_t(hoverEdge));
            dl->AddLine(sa, sb, sel ? Col("vp3d_selection", 1.0f) : Col("vp3d_hover", 1.0f), line);
            dl->AddLine(sa, sb, Col("icon_active"), thin);
            // An edge this short on screen hardly shows as a line, so a ring marks its midpoint.
            // At a display scale of 2 the limit is 16 pixels.
            if (std::hypot(sb.x - sa.x, sb.y - sa.y) < 8.0f * dpi)
                dl->AddCircle(ImVec2(0.5f * (sa.x + sb.x), 0.5f * (sa.y + sb.y)), dot, Col("vp3d_hover"), 12,
                              std::max(1.0f, 1.4f * dpi));
        }
    }

    // Edge path preview.
    for (uint32_t e : pathPreviewEdges) {
        if (!EdgeEnds(e, a, b) || !EdgeHasVisiblePoly(e)) continue;
        // X-ray also shows occluded edges. The test needs the ends just fetched, and a skipped
        // edge leaves the rest of the path drawn.
        if (!xRay && !IsEdgeVisible(a, b)) continue;
        Vec3 pa, pb;
        ImVec2 sa, sb;
        float d = 0.0f;
        if (!VertexPosition(a, pa) || !VertexPosition(b, pb) || !ProjectPoint(pa, sa, d) || !ProjectPoint(pb, sb, d))
            continue;
        dl->AddLine(sa, sb, Col("vp3d_hover", 0.86f), line);
        dl->AddLine(sa, sb, Col("gizmo_active", 0.92f), thin);
    }

    // Seam snap indicator.
    if (snapValid) {
        const float s = dpi;
        const ImVec2 p = snapScreenPos;
        if (!snapIsSeamEnd) {
            dl->AddCircleFilled(p, 6.0f * s, Col("vp3d_hover", 0.37f), 16);
            dl->AddCircle(p, 6.0f * s, Col("vp3d_hover"), 16, std::max(1.9f * s, 1.0f));
            dl->AddText(ImVec2(p.x + 10.0f, p.y - 16.0f), Col("vp3d_hover"), "SEAM");
        } else {
            const float r = 7.5f * s;
            // Corners run around the point, left, top, right, bottom; another order could make the
            // outline cross itself.
            const ImVec2 l(p.x - r, p.y), t2(p.x, p.y - r), rr(p.x + r, p.y), bt(p.x, p.y + r);
            dl->AddQuadFilled(l, t2, rr, bt, Col("gizmo_active", 0.47f));
            dl->AddQuad(l, t2, rr, bt, Col("gizmo_active"), std::max(1.9f * s, 1.0f));
            dl->AddText(ImVec2(p.x + 10.0f, p.y - 16.0f), Col("gizmo_active"), "SEAM END");
        }
    }

    // Hovered vertex.
    if (selection && selection->element_mode == SelectionElement::Vertex && hoverVertex >= 0 &&
        uint32_t(hoverVertex) < mesh->V &&
        !(hiddenMaskActive && uint32_t(hoverVertex) < hiddenVertMask.size() && hiddenVertMask[hoverVertex])) {
        // An index beyond the end of the hidden mask counts as visible.
        Vec3 p;
        ImVec2 sp;
        float d = 0.0f;
        if (VertexPosition(uint32_t(hoverVertex), p) && ProjectPoint(p, sp, d)) {
            const float r = dot + 0.6f * dpi;
            const bool sel = selection->IsVertSelected(uint32_t(hoverVertex));
            dl->AddCircleFilled(sp, r, sel ? Col("gizmo_active", 1.0f) : Col("vp3d_hover", 0.95f), 12);
            dl->AddCircle(sp, r + std::max(dpi, 0.7f), Col("icon_active"), 12, std::max(1.0f, 1.4f * dpi));
        }
    }
}
