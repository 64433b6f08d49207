// What the 2D window draws itself around the renderer's image: the canvas
// and tile backgrounds, the grid inside the 0-1 tile, tile outlines and UDIM
// numbers, the bleed safe area, shell texel-density labels and the brackets,
// badges and tooltip of transform-locked islands.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/window/label_space.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace {

using vesk_uv::ui::PackRGBA8;

ImVec4 Color(const char* token) { return vesk_uv::ui::ThemeManager::Instance().GetColor(token); }
uint32_t Packed(const char* token) { return PackRGBA8(Color(token)); }
uint32_t WithAlpha(const char* token, uint32_t alpha) { return (Packed(token) & 0x00FFFFFFu) | (alpha << 24); }
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

struct CanvasRect {
    float x0, y0, x1, y1;
};

// A horizontal or vertical segment dropped when outside the canvas grown by
// 2 px, then cut to the canvas (grid) or to the canvas grown by 2 px (tiles).
void ClippedLine(ImDrawList* dl, const CanvasRect& c, ImVec2 a, ImVec2 b, uint32_t col, float w, bool grow) {
    const float g = grow ? 2.0f : 0.0f;
    if (a.y == b.y) {
        if (a.y < c.y0 - 2.0f || a.y > c.y1 + 2.0f) return;
        const float lo = std::max(std::min(a.x, b.x), c.x0 - g), hi = std::min(std::max(a.x, b.x), c.x1 + g);
        if (hi <= lo) return;
        dl->AddLine(ImVec2(lo, a.y), ImVec2(hi, a.y), col, w);
    } else {
        if (a.x < c.x0 - 2.0f || a.x > c.x1 + 2.0f) return;
        const float lo = std::max(std::min(a.y, b.y), c.y0 - g), hi = std::min(std::max(a.y, b.y), c.y1 + g);
        if (hi <= lo) return;
        dl->AddLine(ImVec2(a.x, lo), ImVec2(a.x, hi), col, w);
    }
}

void FillClipped(ImDrawList* dl, const CanvasRect& c, ImVec2 a, ImVec2 b, uint32_t col) {
    const float x0 = std::max(std::min(a.x, b.x), c.x0), x1 = std::min(std::max(a.x, b.x), c.x1);
    const float y0 = std::max(std::min(a.y, b.y), c.y0), y1 = std::min(std::max(a.y, b.y), c.y1);
    if (x1 > x0 && y1 > y0) dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), col);
}

}  // namespace

float UVCanvas::ComputeZoomFade() const {
    const double z = std::max(double(win_.view.camera.zoom), 1e-4);
    double e = std::max(double(win_.caches.uv_bounds[1]) - win_.caches.uv_bounds[0], double(win_.caches.uv_bounds[3]) - win_.caches.uv_bounds[2]);
    e = (!std::isfinite(e) || e <= 1e-4) ? 1.0 : std::clamp(e, 0.05, 1.5);
    const double t = std::clamp((z * e - 40.0) / 610.0, 0.0, 1.0);
    const double smooth = t * t * (3.0 - 2.0 * t);
    return float(0.15 + 0.85 * smooth);
}

void DrawCanvasBackground(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const CanvasRect c{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
    dl->AddRectFilled(origin, ImVec2(c.x1, c.y1), Packed("uv_canvas_bg"));
    const bool labels = !canvas.Settings() || canvas.Settings()->show_udim_labels;
    if (labels) {
        const uint32_t outer = Packed("uv_outer_tile_fill");
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 5; ++col) {
                if (r == 0 && col == 0) continue;
                FillClipped(dl, c, win.view.camera.UVToScreen(float(col), float(r), origin),
                            win.view.camera.UVToScreen(float(col + 1), float(r + 1), origin), outer);
            }
    }
    FillClipped(dl, c, win.view.camera.UVToScreen(0, 0, origin), win.view.camera.UVToScreen(1, 1, origin),
                Packed("uv_udim_tile_fill"));
}

void DrawCanvasOverlays(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size, bool hovered) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const vesk_uv::AppSettings* s = canvas.Settings();
    const CanvasRect c{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
    const ImVec2 t0 = win.view.camera.UVToScreen(0, 0, origin), t1 = win.view.camera.UVToScreen(1, 1, origin);
    auto uvLine = [&](float u0, float v0, float u1, float v1, uint32_t col, float w, bool grow) {
        ClippedLine(dl, c, win.view.camera.UVToScreen(u0, v0, origin), win.view.camera.UVToScreen(u1, v1, origin), col, w, grow);
    };

    // Grid inside the 0-1 tile.
    if (!s || s->show_grid_2d) {
        const int n = std::clamp(s ? s->grid_subdivisions : 4, 1, 64);
        int m = s ? s->grid_sub_divisions : 4;
        const bool minor = !s || m >= 2;
        m = std::min(m, 16);
        if (minor && m >= 1) {
            const int cells = n * m;
            const float spacing = std::fabs(t1.x - t0.x) / float(cells);
            if (spacing >= 8.0f) {
                const uint32_t col = Packed("uv_grid_minor");
                for (int i = 1; i < cells; ++i) {
                    if (i % m == 0) continue;
                    const float f = float(i) / float(cells);
                    uvLine(0, f, 1, f, col, 1.0f, false);
                    uvLine(f, 0, f, 1, col, 1.0f, false);
                }
            }
        }
        if (n != 1) {
            const uint32_t col = Packed("uv_grid_major");
            for (int j = 1; j < n; ++j) {
                const float f = float(j) / float(n);
                uvLine(0, f, 1, f, col, 1.0f, false);
                uvLine(f, 0, f, 1, col, 1.0f, false);
            }
        }
    }

    // The 0-1 tile outline, always.
    const uint32_t border = Packed("uv_udim_border");
    uvLine(0, 0, 1, 0, border, 1.8f, true);
    uvLine(0, 1, 1, 1, border, 1.8f, true);
    uvLine(0, 0, 0, 1, border, 1.8f, true);
    uvLine(1, 0, 1, 1, border, 1.8f, true);

    // Outer tile outlines and the UDIM numbers.
    if (!s || s->show_udim_labels) {
        const uint32_t outer = WithAlpha("uv_udim_border", 0x59);
        const uint32_t label = Packed("uv_tile_label");
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 5; ++col) {
                const ImVec2 a = win.view.camera.UVToScreen(float(col), float(r), origin);
                const ImVec2 b = win.view.camera.UVToScreen(float(col + 1), float(r + 1), origin);
                const float x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
                const float y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
                if (x1 < c.x0 || x0 > c.x1 || y1 < c.y0 || y0 > c.y1) continue;
                if (r != 0 || col != 0) {
                    const float u0 = float(col), u1 = float(col + 1), v0 = float(r), v1 = float(r + 1);
                    uvLine(u0, v0, u1, v0, outer, 1.0f, true);
                    uvLine(u0, v1, u1, v1, outer, 1.0f, true);
                    uvLine(u0, v0, u0, v1, outer, 1.0f, true);
                    uvLine(u1, v0, u1, v1, outer, 1.0f, true);
                }
                const float lx = x0 + 6.0f, ly = y1 - 19.0f;
                if (lx < c.x0 - 64.0f || lx > c.x1 + 4.0f || ly < c.y0 - 24.0f || ly > c.y1 + 4.0f) continue;
                char text[16];
                std::snprintf(text, sizeof(text), "%d", 1001 + col + 10 * r);
                dl->AddText(ImVec2(lx, ly), label, text);
            }
    }

    // Bleed safe area.
    const float b = canvas.BleedWidthUV();
    if (win.view.show_halo && b < 0.25f) {
        const uint32_t col = WithAlpha("uv_bleed_band", 0x4D);
        uvLine(b, b, 1 - b, b, col, 1.0f, true);
        uvLine(b, 1 - b, 1 - b, 1 - b, col, 1.0f, true);
        uvLine(b, b, b, 1 - b, col, 1.0f, true);
        uvLine(1 - b, b, 1 - b, 1 - b, col, 1.0f, true);
    }

    win.view.zoom_fade = canvas.ComputeZoomFade();
    win.view.td_labels_drawn = 0;
    win.view.td_label_rects.clear();
    // A previewed mesh has no islands yet: its labels come once it is taken in.
    if (canvas.ImportPreviewShown()) return;
    const SharedMesh& mesh = canvas.Mesh();
    if (!canvas.Selection() || mesh.P == 0 || mesh.uvs.empty()) return;
    const bool labelsOn = s && s->show_shell_td_info;
    if (!labelsOn && canvas.LockedIslands().empty()) return;
    canvas.RefreshShellTDCacheIfNeeded();

    const ImVec2 va = win.view.camera.ScreenToUV(ImVec2(c.x0 - 100.0f, c.y0 - 100.0f), origin);
    const ImVec2 vb = win.view.camera.ScreenToUV(ImVec2(c.x1 + 100.0f, c.y1 + 100.0f), origin);
    const float vis[4] = {std::min(va.x, vb.x), std::max(va.x, vb.x), std::min(va.y, vb.y), std::max(va.y, vb.y)};
    auto boxVisible = [&](float lu, float hu, float lv, float hv) {
        return !(hu < vis[0] || lu > vis[1] || hv < vis[2] || lv > vis[3]);
    };
    auto screenRect = [&](float lu, float hu, float lv, float hv) {
        const ImVec2 p = win.view.camera.UVToScreen(lu, lv, origin), q = win.view.camera.UVToScreen(hu, hv, origin);
        return CanvasRect{std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
    };
    if (labelsOn) DrawShellTDLabels(canvas, origin, c.x0, c.y0, c.x1, c.y1, vis, hovered);

    // Lock brackets, badges and the tooltip.
    if (canvas.LockedIslands().empty()) return;
    const float ds = win.view.display_scale;
    const ImVec4 err = Color("status_error");
    const uint32_t bracket = (PackRGBA8(err) & 0x00FFFFFFu) | (230u << 24);
    std::vector<uint32_t> locked(canvas.LockedIslands().begin(), canvas.LockedIslands().end());
    std::sort(locked.begin(), locked.end());
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (uint32_t id : locked) {
        if (id >= win.caches.shell_td_cache.size() || !win.caches.shell_td_cache[id].valid) continue;
        const UVCanvas::CachedShellTD& r = win.caches.shell_td_cache[id];
        if (!boxVisible(r.min_u, r.max_u, r.min_v, r.max_v)) continue;
        const CanvasRect q = screenRect(r.min_u, r.max_u, r.min_v, r.max_v);
        const float L = std::min(16.0f * std::max(ds, 0.65f), std::max(5.0f, 0.2f * (q.x1 - q.x0)));
        const float w = std::max(2.5f * ds, 1.2f);
        dl->AddLine(ImVec2(q.x0, q.y0), ImVec2(q.x0 + L, q.y0), bracket, w);
        dl->AddLine(ImVec2(q.x0, q.y0), ImVec2(q.x0, q.y0 + L), bracket, w);
        dl->AddLine(ImVec2(q.x1, q.y0), ImVec2(q.x1 - L, q.y0), bracket, w);
        dl->AddLine(ImVec2(q.x1, q.y0), ImVec2(q.x1, q.y0 + L), bracket, w);
        dl->AddLine(ImVec2(q.x0, q.y1), ImVec2(q.x0 + L, q.y1), bracket, w);
        dl->AddLine(ImVec2(q.x0, q.y1), ImVec2(q.x0, q.y1 - L), bracket, w);
        dl->AddLine(ImVec2(q.x1, q.y1), ImVec2(q.x1 - L, q.y1), bracket, w);
        dl->AddLine(ImVec2(q.x1, q.y1), ImVec2(q.x1, q.y1 - L), bracket, w);
        if (!labelsOn && q.x1 - q.x0 >= 24.0f && q.y1 - q.y0 >= 16.0f) {
            const char* text = "[LOCKED]";
            const ImVec2 ts = ImGui::CalcTextSize(text);
            const ImVec2 tp((q.x0 + q.x1 - ts.x) * 0.5f, (q.y0 + q.y1 - ts.y) * 0.5f);
            const ImVec2 bmin(tp.x - 6.0f, tp.y - 3.0f), bmax(tp.x + ts.x + 6.0f, tp.y + ts.y + 3.0f);
            const ImVec4 fill = Mix(Color("toast_bg"), err, 0.22f);
            dl->AddRectFilled(bmin, bmax, (PackRGBA8(fill) & 0x00FFFFFFu) | (230u << 24), 4.0f);
            dl->AddRect(bmin, bmax, PackRGBA8(err), 4.0f, 0, 1.5f);
            dl->AddText(tp, PackRGBA8(Mix(err, Color("text_primary"), 0.65f)), text);
        }
        if (ImGui::IsWindowHovered() && mouse.x >= q.x0 && mouse.x <= q.x1 && mouse.y >= q.y0 && mouse.y <= q.y1) {
            ImGui::BeginTooltip();
            ImGui::TextColored(err, "LOCKED UV ISLAND #%u", id);
            ImGui::Separator();
            ImGui::Text("Transform, Rotation, and Texel Density are frozen.");
            ImGui::TextDisabled("This shell acts as an immovable obstacle during UV Packing.");
            ImGui::EndTooltip();
        }
    }
}

void UVCanvas::RefreshShellTDCacheIfNeeded() {
    if (!Selection()) return;
    uint32_t W, H;
    TexelResolution(*this, W, H);
    if (Selection()->visibility_revision != win_.caches.shell_td_visibility_seen) MarkCacheStale(*this, CanvasCache::IslandAreas);
    if (CacheStale(*this, CanvasCache::IslandAreas) || CacheStale(*this, CanvasCache::ShellTD) || W != win_.caches.shell_td_tex_w || H != win_.caches.shell_td_tex_h ||
        win_.caches.shell_td_cache.size() != Selection()->island_polys.size())
        RebuildShellTDCache();
    else if (CacheStale(*this, CanvasCache::ShellTDSelection))
        RefreshShellTDSelection();
}

void DrawShellTDLabels(UVCanvas& canvas, const ImVec2& origin, float cx0, float cy0, float cx1, float cy1,
                                 const float vis[4], bool hovered) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const vesk_uv::AppSettings& s = *canvas.Settings();
    const SelectionState& sel = *canvas.Selection();
    const float ds = win.view.display_scale;
    const int unit = s.td_unit_mode;
    const float factor = unit == 1 ? 100.0f : unit == 2 ? 2.54f : 1.0f;
    const char* unitText = unit == 1 ? "tx/m" : unit == 2 ? "tx/in" : "tx/cm";
    const bool selectedOnly = s.shell_td_selected_only && sel.selected_poly_count != 0;
    const UVCanvas::PreviewMap pm = canvas.CurrentPreviewMap();

    auto movedBy = [&](const UVCanvas::CachedShellTD& r) {
        if (!pm.active || canvas.IsIslandTransformLocked(r.island)) return false;
        if (win.transform.preview_loop_mask.empty()) return r.any_selected != 0;
        return r.all_selected && r.rep_loop < win.transform.preview_loop_mask.size() && win.transform.preview_loop_mask[r.rep_loop];
    };
    struct Shown {
        float lu, hu, lv, hv;
        double absArea, signedArea;
        bool moved;
    };
    auto shownBox = [&](const UVCanvas::CachedShellTD& r) {
        Shown b{r.min_u, r.max_u, r.min_v, r.max_v, r.uv_area, r.uv_area_signed, movedBy(r)};
        if (b.moved) {
            float lu = 1e30f, hu = -1e30f, lv = 1e30f, hv = -1e30f;
            const float cu[4] = {r.min_u, r.max_u, r.min_u, r.max_u}, cv[4] = {r.min_v, r.min_v, r.max_v, r.max_v};
            for (int k = 0; k < 4; ++k) {
                const float u = pm.m00 * cu[k] + pm.m01 * cv[k] + pm.tx, v = pm.m10 * cu[k] + pm.m11 * cv[k] + pm.ty;
                lu = std::min(lu, u), hu = std::max(hu, u), lv = std::min(lv, v), hv = std::max(hv, v);
            }
            b.lu = lu, b.hu = hu, b.lv = lv, b.hv = hv;
            b.absArea = r.uv_area * pm.absDet;
            b.signedArea = r.uv_area_signed * pm.det;
        }
        return b;
    };
    auto toScreen = [&](const Shown& b, float& x0, float& y0, float& x1, float& y1) {
        const ImVec2 p = win.view.camera.UVToScreen(b.lu, b.lv, origin), q = win.view.camera.UVToScreen(b.hu, b.hv, origin);
        x0 = std::min(p.x, q.x), x1 = std::max(p.x, q.x), y0 = std::min(p.y, q.y), y1 = std::max(p.y, q.y);
    };
    auto visible = [&](const Shown& b) { return !(b.hu < vis[0] || b.lu > vis[1] || b.hv < vis[2] || b.lv > vis[3]); };

    int64_t hoveredShell = -1;
    if (hovered) {
        if (win.pointer.hover_poly >= 0 && uint32_t(win.pointer.hover_poly) < canvas.Mesh().P) {
            hoveredShell = sel.GetPolyIsland(uint32_t(win.pointer.hover_poly));
        } else {
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            float best = 0.0f;
            for (const UVCanvas::CachedShellTD& r : win.caches.shell_td_cache) {
                if (!r.valid || r.area3d <= 1e-18) continue;
                const Shown b = shownBox(r);
                if (!visible(b)) continue;
                float x0, y0, x1, y1;
                toScreen(b, x0, y0, x1, y1);
                if (mouse.x < x0 || mouse.x > x1 || mouse.y < y0 || mouse.y > y1) continue;
                const float area = std::max((x1 - x0) * (y1 - y0), 1.0f);
                if (hoveredShell < 0 || area < best) hoveredShell = r.island, best = area;
            }
        }
    }

    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    struct Label {
        char text[96];
        ImVec2 tp, bmin, bmax;  // text position and background box
        float sx0, sy0, sx1, sy1;  // the shell's screen rectangle
        uint32_t outline, textCol;
    };
    // The label of one shell, placed on the centre of its box; false when
    // it is culled or does not fit the shell.
    auto make = [&](const UVCanvas::CachedShellTD& r, bool isHovered, Label& l) {
        const Shown b = shownBox(r);
        if (!visible(b) || b.absArea <= 1e-16) return false;
        float x0, y0, x1, y1;
        toScreen(b, x0, y0, x1, y1);
        if (x1 < cx0 - 100.0f || x0 > cx1 + 100.0f || y1 < cy0 - 100.0f || y0 > cy1 + 100.0f) return false;
        const bool locked = canvas.IsIslandTransformLocked(r.island);
        const bool flipped = b.moved ? b.signedArea < -1e-10 : r.flipped != 0;
        const double value = b.moved ? double(r.texel_density) * std::sqrt(std::max(pm.absDet, 0.0)) * factor
                                     : double(r.texel_density) * factor;
        std::snprintf(l.text, sizeof(l.text), unit == 1 ? "%.0f %s%s%s%s" : "%.2f %s%s%s%s", value, unitText,
                      flipped ? " [FLIP]" : "", locked ? " [LOCK]" : "",
                      canvas.FindIslandStackGroup(r.island) >= 0 ? " [STK]" : "");
        const ImVec2 ts = ImGui::CalcTextSize(l.text);
        if (!isHovered && (ts.x > 0.85f * (x1 - x0) || (y1 - y0) < 18.0f * ds)) return false;
        const ImVec2 cpos = win.view.camera.UVToScreen((b.lu + b.hu) * 0.5f, (b.lv + b.hv) * 0.5f, origin);
        l.tp = ImVec2(cpos.x - ts.x * 0.5f, cpos.y - ts.y * 0.5f);
        l.bmin = ImVec2(l.tp.x - 4.0f * ds, l.tp.y - 2.0f * ds);
        l.bmax = ImVec2(l.tp.x + ts.x + 4.0f * ds, l.tp.y + ts.y + 2.0f * ds);
        l.sx0 = x0, l.sy0 = y0, l.sx1 = x1, l.sy1 = y1;
        if (isHovered)
            l.outline = WithAlpha("uv_wire_hovered", 0xF2);
        else if (locked)
            l.outline = WithAlpha("status_error", 0xEB);
        else if (flipped)
            l.outline = WithAlpha("uv_flipped_tint", 0xEB);
        else if (r.any_selected)
            l.outline = WithAlpha("status_success", 0xE0);
        else
            l.outline = WithAlpha("toast_border", 0xA6);
        if (locked)
            l.textCol = PackRGBA8(Mix(theme.GetColor("status_error"), theme.GetColor("text_primary"), 0.55f));
        else if (flipped)
            l.textCol = PackRGBA8(Mix(theme.GetColor("uv_flipped_tint"), theme.GetColor("text_primary"), 0.35f));
        else
            l.textCol = Packed("badge_text");
        return true;
    };
    auto draw = [&](const Label& l) {
        win.view.td_label_rects.push_back(ImVec4(l.bmin.x, l.bmin.y, l.bmax.x, l.bmax.y));
        dl->AddRectFilled(l.bmin, l.bmax, IM_COL32(18, 20, 24, 209), 3.0f * ds);
        dl->AddRect(l.bmin, l.bmax, l.outline, 3.0f * ds, 0, 1.0f);
        dl->AddText(l.tp, l.textCol, l.text);
    };

    // Labels never cover one another or the gizmo's handles: a label that
    // would is moved one or two label heights below or above its centre
    // while that stays on its shell, or left out. The hovered shell's label
    // is placed first.
    vesk_uv::editor::LabelSpace taken(cx0 - 100.0f, cy0 - 100.0f, cx1 + 100.0f, cy1 + 100.0f);
    std::vector<ImVec4> handles;
    canvas.GizmoHandleRects(origin, handles);
    for (const ImVec4& h : handles) taken.Take(h);
    Label hoveredLabel;
    bool hoveredShown = false;
    if (hoveredShell >= 0 && size_t(hoveredShell) < win.caches.shell_td_cache.size()) {
        const UVCanvas::CachedShellTD& r = win.caches.shell_td_cache[size_t(hoveredShell)];
        hoveredShown = r.valid && r.area3d > 1e-18 && make(r, true, hoveredLabel);
        if (hoveredShown) taken.Take(ImVec4(hoveredLabel.bmin.x, hoveredLabel.bmin.y, hoveredLabel.bmax.x,
                                            hoveredLabel.bmax.y));
    }
    auto place = [&](Label& l) {
        const float h = l.bmax.y - l.bmin.y + 2.0f;
        for (const float dy : {0.0f, h, -h, 2.0f * h, -2.0f * h}) {
            const ImVec4 box(l.bmin.x, l.bmin.y + dy, l.bmax.x, l.bmax.y + dy);
            const float mid = 0.5f * (box.y + box.w);
            if (dy != 0.0f && (mid < l.sy0 || mid > l.sy1)) continue;
            if (taken.Overlaps(box)) continue;
            taken.Take(box);
            l.tp.y += dy, l.bmin.y += dy, l.bmax.y += dy;
            return true;
        }
        return false;
    };

    const bool capped = canvas.Mesh().P > 100000;
    int drawn = 0;
    for (const UVCanvas::CachedShellTD& r : win.caches.shell_td_cache) {
        if (int64_t(r.island) == hoveredShell) continue;
        if (capped && drawn >= 160) break;
        if (!r.valid || r.area3d <= 1e-18) continue;
        if (selectedOnly && !r.any_selected) continue;
        Label l;
        if (!make(r, false, l) || !place(l)) continue;
        draw(l);
        ++drawn;
    }
    if (hoveredShown) {
        draw(hoveredLabel);
        ++drawn;
    }
    win.view.td_labels_drawn = drawn;
}
