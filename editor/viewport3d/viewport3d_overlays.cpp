// Screen-space feedback over the 3D image: the live wire, marquee, lasso
// and brush, the planar angle group, the hovered edge and vertex, the
// shortest-path previews, the focus highlight and the seam snap indicator. Colours are theme tokens read every frame; drawn sizes
// follow the display scale, the tool shapes stay in plain pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "core/selection/selection_state.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"

namespace {

// A negative alpha keeps the token's own alpha; zero or more replaces it, so 0 gives a fully
// transparent colour.
ImU32 Col(const char* token, float alpha = -1.0f) {
    ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor(token);
    if (alpha >= 0.0f) c.w = alpha;
    return vesk_uv::ui::PackRGBA8(c);
}

// Corners of a polygon, read through the mesh's own tables when the
// selection has none (a view shown before its selection's topology).
std::vector<uint32_t> PolyCorners(const SharedMesh& m, const SelectionState* sel, uint32_t poly) {
    // Three sources give the loop range, tried in order: the selection's offsets, the mesh's
    // first-loop table, and a running sum of the sizes. The last one costs time in proportion to
    // poly. With sizes 4, 3, 4 and poly 2 it yields b = 7 and e = 11. Negative sizes count as zero
    // here.
    std::vector<uint32_t> out;
    if (poly >= m.P || !m.loop_verts) return out;
    uint64_t b = 0, e = 0;
    if (sel && uint64_t(poly) + 1 < sel->poly_loop_offsets.size()) {
        b = sel->poly_loop_offsets[poly];
        e = sel->poly_loop_offsets[poly + 1];
    } else if (m.poly_first_loop && poly < m.poly_first_loop->size() && m.poly_sizes &&
               poly < m.poly_sizes->size()) {
        b = (*m.poly_first_loop)[poly];
        e = b + uint64_t(std::max((*m.poly_sizes)[poly], 0));
    } else if (m.poly_sizes && poly < m.poly_sizes->size()) {
        for (uint32_t p = 0; p < poly; ++p) b += uint64_t(std::max((*m.poly_sizes)[p], 0));
        e = b + uint64_t(std::max((*m.poly_sizes)[poly], 0));
    }
    // A range past the loop table yields no corners; with no size table at all, b and e stay 0 and
    // the result is empty too.
    if (b > e || e > m.loop_verts->size()) return out;
    for (uint64_t l = b; l < e; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        // One bad index drops the whole polygon, because skipping a single corner would change its
        // shape.
        if (v < 0 || uint32_t(v) >= m.V) return {};
        out.push_back(uint32_t(v));
    }
    return out;
}

void FillFan(ImDrawList* dl, const std::vector<ImVec2>& pts, ImU32 col) {
    vesk_uv::ui::FillTriangleFan(dl, pts.data(), int(pts.size()), col);
}

}  // namespace

// All or nothing: true means every corner has been projected into pts, in loop order. On false,
// pts may hold only the first few corners, so callers test the result before they draw. Clearing
// pts first lets callers reuse one vector across a loop.
bool Viewport3D::ProjectPolygon(uint32_t poly, std::vector<ImVec2>& pts, bool& frontFacing) const {
    pts.clear();
    frontFacing = false;
    if (hiddenMaskActive && poly < hiddenPolyMask.size() && hiddenPolyMask[poly]) return false;
    const std::vector<uint32_t> corners = PolyCorners(*mesh, selection, poly);
    if (corners.size() < 3) return false;
    std::vector<Vec3> p(corners.size());
    for (size_t i = 0; i < corners.size(); ++i)
        if (!VertexPosition(corners[i], p[i])) return false;
    // The fan's summed normal, in double so thin polygons keep their sign.
    double n[3] = {0.0, 0.0, 0.0};
    // Summing the cross products of the fan lets a concave polygon come out right even when some
    // of its triangles wind the other way.
    for (size_t i = 1; i + 1 < p.size(); ++i) {
        const double ax = p[i].x - p[0].x, ay = p[i].y - p[0].y, az = p[i].z - p[0].z;
        const double bx = p[i + 1].x - p[0].x, by = p[i + 1].y - p[0].y, bz = p[i + 1].z - p[0].z;
        n[0] += ay * bz - az * by;
        n[1] += az * bx - ax * bz;
        n[2] += ax * by - ay * bx;
    }
    const Vec3 eye = camera.GetEyePos();
    // Front means the eye lies on the side the normal points to. A unit square wound
    // counter-clockwise in the plane z = 0 sums to n = (0, 0, 2); an eye at z = 5 gives 2 * 5 =
    // 10, so it is front facing. Edge-on or zero-area polygons give 0 and count as back.
    frontFacing = n[0] * (double(eye.x) - p[0].x) + n[1] * (double(eye.y) - p[0].y) +
                      n[2] * (double(eye.z) - p[0].z) >
                  0.0;
    for (const Vec3& q : p) {
        ImVec2 s;
        float d = 0.0f;
        if (!ProjectPoint(q, s, d)) return false;
        pts.push_back(s);
    }
    return true;
}

// Draws the highlight and also runs its countdown, so it has to be called once per frame; a second
// call would make the effect run twice as fast. Unlike ProjectPolygon it ignores the hidden mask
// and the facing, so the face shows even from behind.
void Viewport3D::DrawFocusHighlight(ImDrawList* dl, float dpi) {
    if (highlightFace < 0) return;
    if (!(highlightRemaining > 0.0f)) return;
    // The step is capped at 0.1 s, so one long frame can't use up the whole highlight before it
    // has been seen.
    const float dt = std::min(std::max(ImGui::GetIO().DeltaTime, 0.0f), 0.1f);
    highlightRemaining = std::max(highlightRemaining - dt, 0.0f);
    if (highlightRemaining <= 0.0f) {
        highlightFace = -1;
        return;
    }
    const std::vector<uint32_t> corners = PolyCorners(*mesh, selection, uint32_t(highlightFace));
    if (corners.size() < 3) return;
    std::vector<ImVec2> pts;
    for (uint32_t v : corners) {
        Vec3 p;
        ImVec2 s;
        float d = 0.0f;
        // Corners that don't project are left out rather than ending the draw; three remaining
        // ones are enough for a shape.
        if (VertexPosition(v, p) && ProjectPoint(p, s, d)) pts.push_back(s);
    }
    if (pts.size() < 3) return;
    ImVec2 c(0.0f, 0.0f);
    for (const ImVec2& q : pts) c = ImVec2(c.x + q.x, c.y + q.y);
    c = ImVec2(c.x / float(pts.size()), c.y / float(pts.size()));
    float rMax = 0.0f;
    for (const ImVec2& q : pts) rMax = std::max(rMax, std::hypot(q.x - c.x, q.y - c.y));
    const float T = std::max(highlightDuration, 0.25f);
    // Full strength until the last third of the time, then a linear fade. With T = 3 and 0.5 s
    // left, 3 * 0.5 / 3 gives an alpha factor of 0.5.
    const float a = std::min(1.0f, 3.0f * std::min(1.0f, highlightRemaining / T));
    // A pulse between 0 and 1 driven by the elapsed time; at 7.5 radians per second one beat lasts
    // about 0.84 s. It starts at 0.5.
    const float p = 0.5f + 0.5f * std::sin(7.5f * (T - highlightRemaining));
    FillFan(dl, pts, Col("status_error", a * (0.28f + 0.24f * p)));
    dl->AddPolyline(pts.data(), int(pts.size()), Col("status_warning", a * (0.8f + 0.2f * p)), ImDrawFlags_Closed,
                    dpi * (2.0f + p));
    // The ring stays outside the polygon at 1.45 times its farthest corner, but never below 14
    // scaled pixels, so a face that is tiny on screen can still be found. The pulse adds up to 8
    // more.
    const float k = 8.0f * dpi * p + std::max(14.0f * dpi, 1.45f * rMax);
    dl->AddCircle(c, k + 4.0f * dpi, Col("status_warning", a * (0.28f + 0.22f * p)), 32, 3.0f * dpi);
    dl->AddCircle(c, k, Col("status_error", a * (0.72f + 0.28f * p)), 32, 2.0f * dpi);
}

// Fills and outlines the front-facing polygons of the group, then puts a label beside the mouse.
// When settings is null the angle is read from selection without a test, so the caller must have
// checked selection, as DrawOverlays does.
void Viewport3D::DrawAngleGroup(ImDrawList* dl) {
    std::vector<ImVec2> pts;
    for (uint32_t poly : angleGroupPolys) {
        bool front = false;
        if (poly >= mesh->P || !ProjectPolygon(poly, pts, front) || !front) continue;
        FillFan(dl, pts, Col("vp3d_hover", 0.45f));
        dl->AddPolyline(pts.data(), int(pts.size()), Col("gizmo_active", 0.94f), ImDrawFlags_Closed, 2.0f);
    }
    const float angle = settings ? settings->planar_angle_threshold : selection->angle_threshold_deg;
    char label[96];
    // The count is the whole group, including polygons the loop above skipped as hidden, turned
    // away or not projectable.
    std::snprintf(label, sizeof(label), "Angle Group (<= %.1f deg): %zu faces  [Click to Select]", double(angle),
                  angleGroupPolys.size());
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImVec2 ts = ImGui::CalcTextSize(label);
    const ImVec2 lo(mouse.x + 16.0f, mouse.y + 12.0f);
    // The box is the text size plus 7 pixels left and right and 4 above and below, matching the
    // offset at which the text is drawn.
    const ImVec2 hi(lo.x + ts.x + 14.0f, lo.y + ts.y + 8.0f);
    dl->AddRectFilled(lo, hi, Col("toast_bg"), 4.0f);
    dl->AddRect(lo, hi, Col("gizmo_active", 0.94f), 4.0f, 0, 1.2f);
    dl->AddText(ImVec2(lo.x + 7.0f, lo.y + 4.0f), Col("text_primary"), label);
}

// Draws in back-to-front order: tool shapes first, then edges, paths, the focus highlight and the
// snap mark, with the hovered vertex on top. It reads the hover, path and snap results without
// computing them, and relies on the frame size and origin being set already.
void Viewport3D::DrawOverlays() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float dpi = frameDisplayScale;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // How large the scene is on screen decides dot and line sizes.
    const float R = camera.hasSceneBounds ? std::max(camera.sceneRadius, 0.05f) : 2.0f;
    const Mat4 proj = camera.GetProjMatrix(frameWidth, frameHeight);
    // With a perspective projection this is roughly the scene's diameter in pixels: radius over
    // distance, times the vertical scale and the frame height. The lower bound on the distance
    // avoids a division by zero.
    const float S = R * float(std::max(frameHeight, 1)) * proj.m[1][1] / std::max(camera.distance, 0.0001f);
    const float t = std::clamp((S - 40.0f) / 610.0f, 0.0f, 1.0f);
    // Smoothstep from 40 to 650 pixels, so sizes change gently at both ends while zooming. At S =
    // 345, t and f are both 0.5 and the dot radius becomes 1.5 + 2.7 * 0.5 = 2.85 times dpi.
    const float f = t * t * (3.0f - 2.0f * t);
    const float dot = dpi * (1.5f + 2.7f * f);
    const float w = settings ? settings->selected_edge_width : 3.5f;
    // The floor of 0.85 keeps lines visible on a small scene: with f = 0 and w = 3.5 the formula
    // gives only 0.525 times dpi.
    const float line = dpi * std::max(0.85f, (0.15f + 0.85f * f) * w);
    const float thin = std::max(0.85f, 1.15f * dpi);
    // The wire tool works on vertices and edges only; in other element modes the flag stays false
    // and the branch for marquee, lasso and brush runs.
    const bool wire = selection && selection->shape_tool == SelectionShape::Wire &&
                      (selection->element_mode == SelectionElement::Vertex ||
                       selection->element_mode == SelectionElement::Edge);

    if (wire) {
        DrawLiveWireOverlay(dl, dpi);
    } else {
        if (boxSelecting) {
            // The free corner follows the seam snap when there is one, otherwise the mouse held
            // inside the frame, so the marquee never spills over neighbouring panels.
            const ImVec2 b =
                snapValid ? snapScreenPos
                          : ImVec2(std::clamp(mouse.x, frameOrigin.x, frameOrigin.x + float(frameWidth)),
                                   std::clamp(mouse.y, frameOrigin.y, frameOrigin.y + float(frameHeight)));
            // The drag may go in any direction, so the corners are sorted before drawing.
            const ImVec2 lo(std::min(boxStart.x, b.x), std::min(boxStart.y, b.y));
            const ImVec2 hi(std::max(boxStart.x, b.x), std::max(boxStart.y, b.y));
            dl->AddRectFilled(lo, hi, Col("accent_primary", 0.18f), 0.0f);
            dl->AddRect(lo, hi, Col("gizmo_snap_guide", 0.9f), 0.0f, 0, 1.5f);
        } else if (lassoSelecting && lassoPoints.size() >= 2) {
            for (size_t i = 1; i < lassoPoints.size(); ++i)
                dl->AddLine(lassoPoints[i - 1], lassoPoints[i], Col("gizmo_snap_guide"), 2.0f);
            // The thin, fainter line previews how the lasso closes from the last point back to the
            // first.
            dl->AddLine(lassoPoints.back(), lassoPoints.front(), Col("gizmo_snap_guide", 0.55f), 1.0f);
        } else if (selection && frameHovered && selection->shape_tool == SelectionShape::Paint) {
            dl->AddCircle(mouse, selection->brush_radius, Col("gizmo_snap_guide", 0.86f), 32, 2.0f);
            dl->AddCircleFilled(mouse, selection->brush_radius, Col("accent_primary", 0.12f), 32);
        } else if (selection && frameHovered && selection->shape_tool == SelectionShape::Angle &&
                   !angleGroupPolys.empty()) {
            DrawAngleGroup(dl);
        }
    }

    // Hovered edge.
    uint32_t a = 0, b = 0;
    // The sign test must come before the cast, since -1 would turn into a huge index. EdgeEnds
    // also fills a and b for the lines below.
    if (selection && selection->element_mode == SelectionElement::Edge && hoverEdge >= 0 &&
        EdgeEnds(uint32_t(hoverEdge), a, b) && EdgeHasVisiblePoly(uint32_t(hoverEdge))) {
        Vec3 pa, pb;
        ImVec2 sa, sb;
        float d = 0.0f;
        if (VertexPosition(a, pa) && VertexPosition(b, pb) && ProjectPoint(pa, sa, d) && ProjectPoint(pb, sb, d)) {
            const bool sel = selection->IsEdgeSelected(uint32_t(hoverEdge));
            dl->AddLine(sa, sb, sel ? Col("vp3d_selection", 1.0f) : Col("vp3d_hover", 1.0f), line);
            // The thin bright core goes over the wide line, so the edge stands out against both
            // light and dark surfaces.
            dl->AddLine(sa, sb, Col("icon_active"), thin);
            // An edge shorter than 8 scaled pixels would be hard to notice as a line, so it gets a
            // ring around its midpoint.
            if (std::hypot(sb.x - sa.x, sb.y - sa.y) < 8.0f * dpi)
                dl->AddCircle(ImVec2(0.5f * (sa.x + sb.x), 0.5f * (sa.y + sb.y)), dot, Col("vp3d_hover"), 12,
                              std::max(1.0f, 1.4f * dpi));
        }
    }

    // Edge path preview.
    for (uint32_t e : pathPreviewEdges) {
        if (!EdgeEnds(e, a, b) || !EdgeHasVisiblePoly(e)) continue;
        // Unlike the hovered edge, path edges go through the occlusion test here, unless X-ray is
        // on.
        if (!xRay && !IsEdgeVisible(a, b)) continue;
        Vec3 pa, pb;
        ImVec2 sa, sb;
        float d = 0.0f;
        if (!VertexPosition(a, pa) || !VertexPosition(b, pb) || !ProjectPoint(pa, sa, d) || !ProjectPoint(pb, sb, d))
            continue;
        dl->AddLine(sa, sb, Col("vp3d_hover", 0.86f), line);
        dl->AddLine(sa, sb, Col("gizmo_active", 0.92f), thin);
    }

    // Face path preview; back faces only in X-ray.
    std::vector<ImVec2> pts;
    for (uint32_t poly : pathPreviewFaces) {
        bool front = false;
        if (poly >= mesh->P || !ProjectPolygon(poly, pts, front) || (!xRay && !front)) continue;
        FillFan(dl, pts, Col("vp3d_hover", 0.41f));
        dl->AddPolyline(pts.data(), int(pts.size()), Col("gizmo_active", 0.9f), ImDrawFlags_Closed, 1.8f);
    }

    // Called whatever the tool or element mode, so the countdown goes on even while nothing is
    // hovered.
    DrawFocusHighlight(dl, dpi);

    // Seam snap indicator.
    if (snapValid) {
        const float s = dpi;
        const ImVec2 p = snapScreenPos;
        // Shape as well as colour tells the two cases apart: a circle along a seam, a diamond at
        // an open end.
        if (!snapIsSeamEnd) {
            dl->AddCircleFilled(p, 6.0f * s, Col("vp3d_hover", 0.37f), 16);
            dl->AddCircle(p, 6.0f * s, Col("vp3d_hover"), 16, std::max(1.9f * s, 1.0f));
            dl->AddText(ImVec2(p.x + 10.0f, p.y - 16.0f), Col("vp3d_hover"), "SEAM");
        } else {
            const float r = 7.5f * s;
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
        Vec3 p;
        ImVec2 sp;
        float d = 0.0f;
        if (VertexPosition(uint32_t(hoverVertex), p) && ProjectPoint(p, sp, d)) {
            // Slightly larger than the scaled dot size, so the mark covers a vertex dot drawn at
            // that size; the ring outside adds contrast.
            const float r = dot + 0.6f * dpi;
            const bool sel = selection->IsVertSelected(uint32_t(hoverVertex));
            dl->AddCircleFilled(sp, r, sel ? Col("gizmo_active", 1.0f) : Col("vp3d_hover", 0.95f), 12);
            dl->AddCircle(sp, r + std::max(dpi, 0.7f), Col("icon_active"), 12, std::max(1.0f, 1.4f * dpi));
        }
    }
}
