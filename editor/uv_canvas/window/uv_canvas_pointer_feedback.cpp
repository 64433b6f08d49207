// What the selection tools draw over the canvas: the hovered edge, the two
// sides of selected seam edges joined by a dashed link, the shortest-path
// and Planar Angle previews, the lasso, the paint and relax brushes and the
// Target Weld guide.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"

namespace {

// At most this many edges get the two-sided highlight, and only on meshes
// with at most kPairMaxEdges edges (it scans the edge selection).
constexpr int kPairMaxDrawn = 256;
// The limit is inclusive: a mesh with exactly 500000 edges is still scanned, and with one more
// DrawEdgeHighlights stops after the single hovered edge.
constexpr uint32_t kPairMaxEdges = 500000;

ImVec4 Token(const char* token) { return vesk_uv::ui::ThemeManager::Instance().GetColor(token); }

// A negative alpha keeps the theme's own. Any other value replaces the top byte, so 0 is a real
// request for full transparency. Keep it within 0 to 255, as higher bits are shifted out: 256
// would come out as 0.
uint32_t Packed(const char* token, int alpha = -1) {
    const uint32_t c = vesk_uv::ui::PackRGBA8(Token(token));
    return alpha < 0 ? c : ((c & 0x00FFFFFFu) | (uint32_t(alpha) << 24));
}

// For colours that were mixed in code and have no token; the alpha held in c is ignored.
uint32_t WithAlpha(const ImVec4& c, float alpha) { return vesk_uv::ui::PackRGBA8(ImVec4(c.x, c.y, c.z, alpha)); }

// Rounds to the nearest byte instead of cutting off: 0.55 gives 140.25 + 0.5, stored as 140, and
// 1.0 gives 255.
int AlphaByte(float a) { return int(std::clamp(a, 0.0f, 1.0f) * 255.0f + 0.5f); }

ImVec2 Mid(ImVec2 a, ImVec2 b) { return ImVec2(0.5f * (a.x + b.x), 0.5f * (a.y + b.y)); }

}  // namespace

// The selection check here also covers the helpers, which dereference canvas.Selection() without
// testing it. An ImDrawList paints in call order, so previews lie lowest and the brush and weld
// guides end up on top.
void DrawPointerFeedback(UVCanvas& canvas, const ImVec2& origin) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (!canvas.Selection()) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    DrawToolPreviews(canvas, dl, origin);
    DrawEdgeHighlights(canvas, dl, origin);
    // The lasso points are already screen positions, so origin is not added. One point alone makes
    // no stroke.
    if (win.pointer.lasso_recording && win.pointer.lasso_screen.size() >= 2) {
        dl->AddPolyline(win.pointer.lasso_screen.data(), int(win.pointer.lasso_screen.size()), Packed("gizmo_snap_guide"), 0, 2.0f);
        // The thinner, fainter line from the newest point back to the first shows how the outline
        // closes.
        dl->AddLine(win.pointer.lasso_screen.back(), win.pointer.lasso_screen.front(), Packed("gizmo_snap_guide", 0x8C), 1.0f);
    }
    DrawBrushAndWeldFeedback(canvas, dl, origin);
}

void DrawEdgeHighlights(UVCanvas& canvas, ImDrawList* dl, const ImVec2& origin) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const SelectionState& sel = *canvas.Selection();
    if (sel.element_mode != SelectionElement::Edge) return;
    const SharedMesh& mesh = canvas.Mesh();
    const float s = win.view.display_scale, k = win.view.zoom_fade;
    // Remaps the zoom fade so that 0.15 or less gives 0 and 1 gives 1. A fade of 0.575 gives 0.5,
    // and the dot radius below becomes 1.5 + 1.35 = 2.85 times the display scale.
    const float smooth = std::clamp((k - 0.15f) / 0.85f, 0.0f, 1.0f);
    const float edgeW = canvas.Settings() ? canvas.Settings()->selected_edge_width : 3.5f;
    // The floor keeps the line visible when zoomed out: a width of 3.5 at a fade of 0.2 would be
    // 0.7 and is raised to 0.85 before scaling.
    const float w = s * std::max(edgeW * k, 0.85f);
    const float dotR = s * (1.5f + 2.7f * smooth);
    // Screen position of one face corner, or false when the index has no UV. The 2ull widens the
    // sum to 64 bits, so a huge index cannot wrap round and pass the size test.
    auto corner = [&](uint32_t l, ImVec2& out) {
        if (l >= mesh.L || 2ull * l + 1 >= mesh.uvs.size()) return false;
        // Drawn where a running transform preview shows the corner.
        const ImVec2 uv = canvas.TransformPreviewUV(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1], l);
        out = win.view.camera.UVToScreen(uv.x, uv.y, origin);
        return true;
    };
    // A side of an edge: the face corner and the one after it in its polygon.
    auto side = [&](uint32_t l, ImVec2& a, ImVec2& b) {
        // The size test has to come first because loop_next[l] is read last. Point a may already
        // be written when this returns false, so use the points only after true.
        return l < sel.loop_next.size() && corner(l, a) && corner(sel.loop_next[l], b);
    };
    auto shown = [&](uint32_t l) { return l < sel.loop_poly.size() && PolyShown(canvas, sel.loop_poly[l]); };

    // The hovered edge, with a dot at its middle when it is too short to see.
    if (win.pointer.hover_edge >= 0 && uint32_t(win.pointer.hover_edge) < mesh.E && win.pointer.hover_loop >= 0 && shown(uint32_t(win.pointer.hover_loop))) {
        const uint32_t l = uint32_t(win.pointer.hover_loop);
        ImVec2 a, b;
        if (side(l, a, b)) {
            // Two strokes on the same line: a wide one at full alpha, then a thin core that must
            // come second to stay visible.
            dl->AddLine(a, b, Packed(sel.IsLoopEdgeSelected(l) ? "uv_wire_selected" : "uv_wire_hovered", 255), w);
            dl->AddLine(a, b, Packed("icon_active"), std::max(1.15f * s, 0.85f));
            // Measured on screen, so the same edge gains or loses its ring with zoom. At display
            // scale 1, ends that lie 3 px and 4 px apart on the two axes are 5 px apart, under the
            // 8 px limit.
            if (std::hypot(b.x - a.x, b.y - a.y) < 8.0f * s)
                dl->AddCircle(Mid(a, b), dotR, Packed("uv_wire_hovered"), 12, std::max(1.4f * s, 1.0f));
        }
    }

    // Both sides of the hovered and the selected edges, joined where a seam
    // parted them.
    if (mesh.E > kPairMaxEdges) return;
    // The hovered edge goes in first, so the cap can never push it out, and the scan skips it to
    // avoid drawing it twice. The scan ends as soon as the list holds kPairMaxDrawn entries, which
    // favours low edge numbers.
    std::vector<uint32_t> edges;
    if (win.pointer.hover_edge >= 0 && uint32_t(win.pointer.hover_edge) < mesh.E) edges.push_back(uint32_t(win.pointer.hover_edge));
    if (sel.selected_edge_count != 0)
        for (uint32_t e = 0; e < mesh.E && e < sel.edge_selected.size() && edges.size() < size_t(kPairMaxDrawn); ++e)
            if (sel.edge_selected[e] && int32_t(e) != win.pointer.hover_edge) edges.push_back(e);
    const float borderW = canvas.Settings() ? canvas.Settings()->island_border_width : 3.0f;
    const ImVec4 selCol = Token("uv_wire_selected"), act = Token("icon_active");
    // A mix 55 percent of the way from the selected to the active colour: a channel going from 0.2
    // to 0.6 becomes 0.42.
    const ImVec4 link(selCol.x + 0.55f * (act.x - selCol.x), selCol.y + 0.55f * (act.y - selCol.y),
                      selCol.z + 0.55f * (act.z - selCol.z), 1.0f);
    for (uint32_t e : edges) {
        // An edge with fewer than two face corners has no partner side to show; if hovered, it was
        // already drawn above. Only the first two entries are used, even when more faces share the
        // edge.
        const auto loops = sel.GetEdgeLoops(e);
        if (loops.size() < 2) continue;
        ImVec2 side2[2][2];
        bool visible[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            const uint32_t l = loops[i];
            if (!shown(l) || !side(l, side2[i][0], side2[i][1])) continue;
            visible[i] = true;
            // Asked per side rather than per edge, so the two sides of one edge can be drawn in
            // different states.
            if (sel.IsLoopEdgeSelected(l)) {
                dl->AddLine(side2[i][0], side2[i][1], Packed("uv_wire_selected"), w);
            } else {
                dl->AddLine(side2[i][0], side2[i][1], Packed("uv_wire_hovered"), w);
                dl->AddLine(side2[i][0], side2[i][1], Packed("icon_active"), std::max(1.15f * s, 0.8f));
            }
        }
        // The link needs side A shown; side B's place counts even when hidden.
        if (!visible[0]) continue;
        // A hidden side B never reached the side() call in the loop, so its points are still unset
        // and are worked out here.
        if (!visible[1] && !side(loops[1], side2[1][0], side2[1][1])) continue;
        const ImVec2 ma = Mid(side2[0][0], side2[0][1]), mb = Mid(side2[1][0], side2[1][1]);
        // Sides that still lie together have the same middle and need no link. Unlike the ring's
        // limit above, these 8 px do not grow with the display scale.
        if (std::hypot(mb.x - ma.x, mb.y - ma.y) <= 8.0f) continue;
        // The wide, faint pass goes under the narrow one; both get the same end points and the
        // same 6 and 4, so their dashes fall in the same places.
        vesk_uv::ui::DrawDashedLine(dl, ma, mb, Packed("uv_wire_hovered", AlphaByte(0.55f)),
                                    s * std::max(borderW * k, 0.65f), 6.0f, 4.0f);
        vesk_uv::ui::DrawDashedLine(dl, ma, mb, WithAlpha(link, 0.94f), std::max(1.2f * s, 0.8f), 6.0f, 4.0f);
        dl->AddCircleFilled(ma, dotR, Packed("uv_wire_selected"));
        dl->AddCircleFilled(mb, dotR, Packed("uv_wire_hovered"));
    }
}

// Only draws lists that UpdatePathPreviews and UpdateAnglePreview have filled. Positions come
// straight from the mesh UVs, without the running transform that DrawEdgeHighlights applies.
void DrawToolPreviews(UVCanvas& canvas, ImDrawList* dl, const ImVec2& origin) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const SelectionState& sel = *canvas.Selection();
    const SharedMesh& mesh = canvas.Mesh();
    const float s = win.view.display_scale;
    // One buffer shared by all polygons; its points hold only until the next polygon() call.
    std::vector<ImVec2> pts;
    // The polygon's corners on screen; false for hidden or broken polygons.
    auto polygon = [&](uint32_t p) {
        pts.clear();
        // A polygon's corners run from its own offset up to the next one, hence the p + 1 test.
        // With offsets 0, 4, 7, polygon 1 has corners 4, 5 and 6.
        if (!PolyShown(canvas, p) || p + 1 >= sel.poly_loop_offsets.size()) return false;
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l) {
            // One bad corner drops the whole polygon rather than drawing a partial shape.
            if (l >= mesh.L || 2ull * l + 1 >= mesh.uvs.size()) return false;
            pts.push_back(win.view.camera.UVToScreen(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1], origin));
        }
        return pts.size() >= 3;
    };
    if (sel.element_mode == SelectionElement::Edge && !win.pointer.hover_preview_edges.empty()) {
        const float edgeW = canvas.Settings() ? canvas.Settings()->selected_edge_width : 3.5f;
        const float w = s * std::max(edgeW * win.view.zoom_fade, 0.85f);
        for (uint32_t e : win.pointer.hover_preview_edges) {
            if (e >= mesh.E) continue;
            // Goes through each face corner of the edge, so an edge parted by a seam lights up in
            // both places.
            for (uint32_t l : sel.GetEdgeLoops(e)) {
                if (l >= mesh.L || l >= sel.loop_next.size() || l >= sel.loop_poly.size()) continue;
                const uint32_t n = sel.loop_next[l];
                if (!PolyShown(canvas, sel.loop_poly[l]) || 2ull * n + 1 >= mesh.uvs.size()) continue;
                const ImVec2 a = win.view.camera.UVToScreen(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1], origin);
                const ImVec2 b = win.view.camera.UVToScreen(mesh.uvs[2ull * n], mesh.uvs[2ull * n + 1], origin);
                dl->AddLine(a, b, Packed("uv_wire_hovered", 255), w);
                dl->AddLine(a, b, Packed("icon_active", 0xE6), std::max(1.15f * s, 0.85f));
            }
        }
    }
    if (sel.element_mode == SelectionElement::Face)
        for (uint32_t p : win.pointer.hover_preview_polys)
            if (polygon(p)) vesk_uv::ui::FillTriangleFan(dl, pts.data(), int(pts.size()), Packed("uv_fill_hovered", 0x4D));
    if (sel.shape_tool == SelectionShape::Angle)
        for (uint32_t p : win.pointer.angle_preview)
            if (polygon(p)) {
                vesk_uv::ui::FillTriangleFan(dl, pts.data(), int(pts.size()), Packed("uv_fill_hovered", 0x69));
                dl->AddPolyline(pts.data(), int(pts.size()), Packed("gizmo_active", 0xF0), ImDrawFlags_Closed,
                                std::max(2.0f * s, 1.0f));
            }
}

void DrawBrushAndWeldFeedback(UVCanvas& canvas, ImDrawList* dl, const ImVec2& origin) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const SelectionState& sel = *canvas.Selection();
    const ImVec2 m = ImGui::GetIO().MousePos;
    // The radius is in screen pixels and is drawn as it is. StepRelaxBrushStroke divides the same
    // number by the zoom to get UV units: 40 px at a zoom of 800 covers 0.05.
    const float r = sel.brush_radius;
    if (sel.shape_tool == SelectionShape::Paint && win.view.view_hovered) {
        dl->AddCircleFilled(m, r, Packed("accent_primary", 0x1F), 32);
        dl->AddCircle(m, r, Packed("gizmo_snap_guide", 0xDB), 32, 2.0f);
    }
    if (sel.shape_tool == SelectionShape::RelaxBrush && win.view.view_hovered) {
        // The same condition that StepRelaxBrushStroke passes to ApplyRelaxBrush, so the ring's
        // colour tells what a dab will do. Change both together.
        const bool held = canvas.HoldBorders() || ImGui::GetIO().KeyCtrl;
        const char* token = held ? "status_success" : "accent_secondary";
        dl->AddCircleFilled(m, r, Packed(token, 0x21), 36);
        dl->AddCircle(m, r, Packed(token, 0xEB), 36, 2.2f);
        dl->AddCircle(m, 0.5f * r, Packed("icon_active", 0x59), 24, 1.0f);
    }
    // A negative source edge means that no weld drag is running.
    if (win.pointer.tweld.source_edge < 0) return;
    const ImVec2 press(win.pointer.tweld.press[0], win.pointer.tweld.press[1]);
    const SharedMesh& mesh = canvas.Mesh();
    const uint32_t a = uint32_t(win.pointer.tweld.target_a), b = uint32_t(win.pointer.tweld.target_b);
    // The signed values are tested because a negative one turns into a huge number in a and b.
    // Testing the larger corner covers both: corners 7 and 12 need more than 25 UV floats.
    const bool target = win.pointer.tweld.target_a >= 0 && win.pointer.tweld.target_b >= 0 && 2ull * std::max(a, b) + 1 < mesh.uvs.size();
    if (win.pointer.tweld.over_target && target) {
        const float q = std::max(win.view.display_scale, 0.6f);
        const ImVec2 pa = win.view.camera.UVToScreen(mesh.uvs[2ull * a], mesh.uvs[2ull * a + 1], origin);
        const ImVec2 pb = win.view.camera.UVToScreen(mesh.uvs[2ull * b], mesh.uvs[2ull * b + 1], origin);
        const ImVec2 mid = Mid(pa, pb);
        dl->AddLine(press, mid, Packed("status_success", AlphaByte(0.86f)), 2.5f * q);
        dl->AddLine(pa, pb, Packed("status_success"), 4.5f * q);
        dl->AddCircle(mid, 8.0f * q, Packed("status_success"), 16, std::max(2.0f * q, 1.2f));
        const char* label = "Snap & Weld";
        const ImVec2 ts = ImGui::CalcTextSize(label);
        // AddText takes the top left corner, so this centres the label on the pointer with its
        // bottom 10 px above. With 14 px text and the mouse at y 300, it starts at 276.
        dl->AddText(ImVec2(m.x - 0.5f * ts.x, m.y - 10.0f - ts.y), Packed("status_success"), label);
    } else {
        // Also drawn when the source edge has no usable partner, so the drag still shows a line to
        // the pointer.
        dl->AddLine(press, m, Packed("status_warning", 0xB3), 1.5f);
        dl->AddCircle(m, 5.0f, Packed("status_warning"), 12, 1.5f);
    }
}
