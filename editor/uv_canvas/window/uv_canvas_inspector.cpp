// The multi-channel inspector: a window of its own that shows any UV set of
// the mesh without making it the edited one, as a 2D layout over the unit
// tile and, beside it, the mesh rendered with that set through a 3D renderer
// the inspector owns. The 3D pane re-uploads only when the mesh's identity
// or counts change and refreshes UVs only when they or the choice changed.

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_window.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/input_bindings.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"

namespace {

ImVec4 Tok(const char* name) { return vesk_uv::ui::ThemeManager::Instance().GetColor(name); }

// Overrides the token's alpha; a caller that wants the theme's own alpha has to pass it in, as the
// 2D pane does for its background.
uint32_t Packed(const char* name, float alpha) {
    ImVec4 c = Tok(name);
    c.w = alpha;
    return vesk_uv::ui::PackRGBA8(c);
}

void Tip(const char* title, const char* body) { vesk_uv::AppSettings::DrawRichTooltip(title, body, nullptr, true); }

// The highlighted look of the inspected channel and of the toggles that are on.
void PushHighlight() {
    // Leaves three colours on ImGui's style stack, so a caller must pop exactly three after its
    // button. The hover colour is 12% brighter and capped at 1: 0.95 becomes 1, not 1.064.
    const ImVec4 a = Tok("tool_active");
    ImGui::PushStyleColor(ImGuiCol_Button, a);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(std::min(a.x * 1.12f, 1.0f), std::min(a.y * 1.12f, 1.0f),
                                                         std::min(a.z * 1.12f, 1.0f), 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
}

// Reports the click and leaves the state to the caller. `on` is a copy, so the pop matches the
// push whatever the caller does with its flag afterwards.
bool ToggleButton(const char* label, bool on) {
    if (on) PushHighlight();
    const bool clicked = ImGui::Button(label);
    if (on) ImGui::PopStyleColor(3);
    return clicked;
}

// Fills b as min x, max x, min y, max y, min z, max z, the order both camera calls take. On false
// b must not be used: it is either untouched or still holds the inverted start values.
bool PositionBounds(const SharedMesh& mesh, float b[6]) {
    if (!mesh.positions || mesh.V == 0) return false;
    const std::vector<float>& p = *mesh.positions;
    // The vertex count is capped by the positions present: V = 10 with 27 floats reads 9 vertices.
    const size_t n = std::min<size_t>(mesh.V, p.size() / 3);
    b[0] = b[2] = b[4] = FLT_MAX;
    b[1] = b[3] = b[5] = -FLT_MAX;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const float x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
        // One NaN or infinite coordinate drops the whole vertex, so a broken point cannot stretch
        // the bounds and throw the camera off.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        b[0] = std::min(b[0], x), b[1] = std::max(b[1], x);
        b[2] = std::min(b[2], y), b[3] = std::max(b[3], y);
        b[4] = std::min(b[4], z), b[5] = std::max(b[5], z);
        any = true;
    }
    return any;
}

// Accepts scales above 0.5 up to and including 8; zero, negative, NaN and infinite values fail, so
// the caller moves on to its next source.
bool ScaleUsable(float s) { return std::isfinite(s) && s > 0.5f && s <= 8.0f; }

// Shared by every canvas for the whole run.
bool s_extra_3d_show_tex = true;
bool s_extra_3d_show_wire = true;

}  // namespace

// The result is the number of cells per side, and 0 means no inner lines. Without settings it is
// 4; a setting of 1 or less gives 0, and 40 is cut to 16.
int UVCanvas::InspectorGridCount(const vesk_uv::AppSettings* s) {
    if (!s) return 4;
    return s->grid_subdivisions > 1 ? std::min(s->grid_subdivisions, 16) : 0;
}

// Thins out the 2D drawing of large meshes. 60000 polygons are drawn in full, 60001 give a stride
// of 2, and 100000 a stride of 3, so 33334 are visited. Above the limit the number visited stays
// between about 30000 and 45000.
uint32_t UVCanvas::InspectorPolyStride(uint32_t polys) { return polys <= 60000 ? 1u : std::max(polys / 30000u, 1u); }

// The active channel is read from mesh.uvs, the array being edited, and another channel from its
// own array. An own array shorter than two floats per loop falls back to mesh.uvs, which may be
// short as well, so callers check the size again. The reference points into the mesh and must not
// outlive it.
const std::vector<float>& UVCanvas::InspectedUVs() const {
    const SharedMesh& mesh = Mesh();
    const uint32_t i = win_.inspector.inspector_channel;
    if (i >= mesh.uv_channels.size() || i == mesh.active_uv_channel) return mesh.uvs;
    const std::vector<float>& own = mesh.uv_channels[i].uvs;
    return own.size() >= 2ull * mesh.L ? own : mesh.uvs;
}

void UVCanvas::ResetInspectorView() {
    // The pane the user sees; before it was ever drawn, a square default.
    const ImVec2 pane = win_.inspector.inspector_pane_size[0] > 1.0f && win_.inspector.inspector_pane_size[1] > 1.0f
                            ? ImVec2(win_.inspector.inspector_pane_size[0], win_.inspector.inspector_pane_size[1])
                            : ImVec2(320.0f, 320.0f);
    // Resets both cameras, even when the 3D pane is hidden. The 2D one frames the unit tile, not
    // the layout, so islands outside the tile may stay out of view.
    win_.inspector.inspector_camera2d.FrameBounds(0.0f, 1.0f, 0.0f, 1.0f, pane);
    float b[6];
    // With no finite position there is nothing to frame, and the 3D camera keeps its view.
    if (PositionBounds(Mesh(), b)) {
        win_.inspector.inspector_camera3d.SetSceneBounds(b[0], b[1], b[2], b[3], b[4], b[5]);
        win_.inspector.inspector_camera3d.FocusOnBounds(b[0], b[1], b[2], b[3], b[4], b[5]);
    }
}

void UVCanvas::RenderExtraChannelViews() {
    if (!win_.inspector.inspector_open) {
        // Forgetting the framing while the window is closed makes the 2D pane centre the tile
        // again at the next opening. The 3D camera is left alone.
        win_.inspector.inspector_2d_framed = false;
        return;
    }
    ImGui::SetNextWindowSize(ImVec2(760, 440), ImGuiCond_FirstUseEver);
    // The window's close button clears inspector_open through this pointer; the branch above acts
    // on it in the next frame.
    const bool visible = ImGui::Begin("Multi-Channel UV Inspector (2D / 3D)", &win_.inspector.inspector_open);
    if (!visible) {
        ImGui::End();
        return;
    }
    const SharedMesh& mesh = Mesh();
    // The clamp below computes size - 1, which would wrap round for an empty list, and both panes
    // index the list without a test of their own.
    if (mesh.uv_channels.empty()) {
        ImGui::TextDisabled("No UV channels available yet. Send a mesh from Blender.");
        ImGui::End();
        return;
    }
    // The mesh may have lost channels since the choice was made: choice 3 with two channels left
    // becomes 1.
    win_.inspector.inspector_channel = std::min<uint32_t>(win_.inspector.inspector_channel, uint32_t(mesh.uv_channels.size() - 1));

    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(Tok("accent_primary"), "Inspect UV Channel:");
    ImGui::SameLine();
    for (uint32_t i = 0; i < mesh.uv_channels.size(); ++i) {
        char label[160];
        std::snprintf(label, sizeof(label), "[%u] %s%s##ex_ch_%u", i + 1, mesh.uv_channels[i].name.c_str(),
                      i == mesh.active_uv_channel ? " (Active)" : "", i);
        // Taken before the click can change the choice, so the highlight is pushed and popped
        // under the same condition.
        const bool inspected = i == win_.inspector.inspector_channel;
        if (inspected) PushHighlight();
        const bool clicked = ImGui::Button(label);
        if (inspected) ImGui::PopStyleColor(3);
        Tip("Inspect UV Channel",
            "Preview this UV Set inside the split 2D/3D inspector without leaving your current edit channel.");
        if (clicked) win_.inspector.inspector_channel = i;
        ImGui::SameLine();
    }
    if (win_.inspector.inspector_channel != mesh.active_uv_channel) {
        // Switching the edited channel is locked while a compute job runs; choosing a channel to
        // look at above is not.
        ImGui::BeginDisabled(JobRunning());
        if (ImGui::Button("Make Active in Main Editor")) SwitchUVChannel(win_.inspector.inspector_channel);
        ImGui::EndDisabled();
        Tip("Activate Inspected UV Channel", "Switch the main 2D and 3D editors to edit this UV Set.");
        ImGui::SameLine();
    }
    ImGui::Checkbox("Show 3D Split Preview", &win_.inspector.inspector_show_3d);
    char body[128];
    std::snprintf(body, sizeof(body), "Toggle the hardware %s interactive 3D preview alongside the 2D channel preview.",
                  win_.view.render_context ? win_.view.render_context->GetBackendName() : "GPU");
    Tip("3D Split Preview", body);
    ImGui::SameLine();
    if (win_.inspector.inspector_show_3d) {
        if (ToggleButton("3D Tex##extra_3d_tex", s_extra_3d_show_tex)) s_extra_3d_show_tex = !s_extra_3d_show_tex;
        Tip("3D Inspector Texture",
            "Toggle checkerboard or custom texture mapping on the inspected UV channel in the 3D preview.");
        ImGui::SameLine();
        if (ToggleButton("Wire##extra_3d_wire", s_extra_3d_show_wire)) s_extra_3d_show_wire = !s_extra_3d_show_wire;
        Tip("3D Inspector Wireframe", "Toggle shaded wireframe edge overlay on the 3D inspector preview.");
        ImGui::SameLine();
    }
    if (ImGui::Button("Reset View")) ResetInspectorView();
    Tip("Reset Inspector View", "Re-center both the 2D UV preview camera and 3D orbit camera.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float height = std::max(avail.y, 120.0f);
    // With the 3D pane shown, 760 pixels give the 2D pane 0.52 * 760 - 4 = 391.2. The 3D pane asks
    // for width 0, which ImGui takes as the rest of the row.
    const float width = win_.inspector.inspector_show_3d ? 0.52f * avail.x - 4.0f : avail.x;
    // Both panes use the wheel to zoom, so the child windows must not scroll with it.
    const ImGuiWindowFlags paneFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::BeginChild("##Extra2DPane", ImVec2(width, height), true, paneFlags)) DrawInspector2DPane();
    // EndChild is due whatever BeginChild returned, hence its place outside the condition; the
    // same holds for the 3D pane.
    ImGui::EndChild();
    if (win_.inspector.inspector_show_3d) {
        ImGui::SameLine();
        if (ImGui::BeginChild("##Extra3DPane", ImVec2(0, height), true, paneFlags)) DrawInspector3DPane();
        ImGui::EndChild();
    }
    ImGui::End();
}

void UVCanvas::DrawInspector2DPane() {
    const SharedMesh& mesh = Mesh();
    const vesk_uv::AppSettings* s = Settings();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // ImGui does not accept an invisible button of zero size, so a collapsed pane still counts as
    // one pixel.
    const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f));
    // Kept for ResetInspectorView, which runs from the toolbar and outside this child window.
    win_.inspector.inspector_pane_size = {size.x, size.y};
    // The tile centred in the pane the first time the window shows it: the
    // camera was made before the pane had a size.
    if (!win_.inspector.inspector_2d_framed && size.x > 1.0f && size.y > 1.0f) {
        win_.inspector.inspector_camera2d.FrameBounds(0.0f, 1.0f, 0.0f, 1.0f, size);
        win_.inspector.inspector_2d_framed = true;
    }
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    dl->AddRectFilled(origin, end, Packed("uv_canvas_bg", Tok("uv_canvas_bg").w));

    // The button claims left and middle presses on the pane, so a drag pans the view and does not
    // move the window.
    ImGui::InvisibleButton("##Extra2DCanvasBtn", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    if (ImGui::IsItemHovered()) {
        const ImGuiIO& io = ImGui::GetIO();
        // The two factors are inverses, so one notch in and one out cancel. The cursor position is
        // passed so that the zoom is about the point under it.
        if (io.MouseWheel > 0.0f) win_.inspector.inspector_camera2d.ZoomAt(1.15f, io.MousePos, origin);
        if (io.MouseWheel < 0.0f) win_.inspector.inspector_camera2d.ZoomAt(1.0f / 1.15f, io.MousePos, origin);
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f) || ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
            win_.inspector.inspector_camera2d.Pan(io.MouseDelta.x, io.MouseDelta.y);
    }

    // Read after the input above, so this frame already shows the moved view.
    const Camera2D& cam = win_.inspector.inspector_camera2d;
    // UV (0, 1) serves as the upper left corner and (1, 0) as the lower right, because v grows
    // upwards on screen.
    const ImVec2 t0 = cam.UVToScreen(0.0f, 1.0f, origin), t1 = cam.UVToScreen(1.0f, 0.0f, origin);
    dl->AddRectFilled(t0, t1, vesk_uv::ui::PackRGBA8(Tok("uv_udim_tile_fill")));
    // Only display modes 2 and 3 put an image behind the tile here; in another mode the plain fill
    // remains.
    if (win_.view.renderer2d && s && s->show_texture_2d && (s->texture_display_mode == 2 || s->texture_display_mode == 3)) {
        const uint64_t tex = s->texture_display_mode == 2 ? win_.view.renderer2d->GetSymbolCheckerTexture()
                                                           : win_.view.renderer2d->GetCustomTexture();
        if (tex)
            dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), t0, t1, ImVec2(0, 0),
                         ImVec2(1, 1), Packed("icon_active", 0.75f));
    }
    const int n = InspectorGridCount(s);
    const uint32_t minor = vesk_uv::ui::PackRGBA8(Tok("uv_grid_minor"));
    // n cells need n - 1 inner lines each way: 4 gives lines at 0.25, 0.5 and 0.75, and 0 gives
    // none. The outer edges are the border drawn afterwards.
    for (int i = 1; i < n; ++i) {
        const float t = float(i) / float(n);
        dl->AddLine(cam.UVToScreen(1.0f, t, origin), cam.UVToScreen(0.0f, t, origin), minor, 1.0f);
        dl->AddLine(cam.UVToScreen(t, 1.0f, origin), cam.UVToScreen(t, 0.0f, origin), minor, 1.0f);
    }
    dl->AddRect(t0, t1, vesk_uv::ui::PackRGBA8(Tok("uv_udim_border")), 0.0f, 0, 1.5f);

    const std::vector<float>& uvs = InspectedUVs();
    // Once this size check holds, a loop index below mesh.L is enough to read a UV pair, which the
    // range test in the loop below relies on.
    if (uvs.size() >= 2ull * mesh.L && mesh.poly_sizes && mesh.poly_first_loop) {
        const std::vector<int32_t>& sizes = *mesh.poly_sizes;
        const std::vector<uint32_t>& firsts = *mesh.poly_first_loop;
        const SelectionState* sel = Selection();
        const uint32_t stride = InspectorPolyStride(mesh.P);
        const uint32_t fill = Packed("uv_fill_unselected", 0.37f), fillFlip = Packed("uv_flipped_tint", 0.43f);
        const uint32_t edge = Packed("text_secondary", 0.57f), edgeFlip = Packed("uv_flipped_tint", 0.78f);
        std::vector<ImVec2> pts;
        // Both arrays are bounded separately from mesh.P, so lists shorter than the count end the
        // loop early.
        for (uint32_t p = 0; p < mesh.P && p < sizes.size() && p < firsts.size(); p += stride) {
            const int32_t k = sizes[p];
            if (k < 3) continue;
            // The hidden flags may cover fewer polygons than the mesh has; a polygon without a
            // flag is drawn.
            if (sel && p < sel->poly_hidden.size() && sel->poly_hidden[p]) continue;
            if (sel && p < sel->poly_object_hidden.size() && sel->poly_object_hidden[p]) continue;
            const uint64_t first = firsts[p];
            // The sum is taken in 64 bits, so a large first index cannot wrap round and pass the
            // test. Together with k >= 3 it guarantees the three corners read next.
            if (first + uint64_t(k) > mesh.L) continue;
            const float* a = &uvs[2 * first];
            const float* b = a + 2;
            const float* c = a + 4;
            // Twice the signed area of the first three corners, negative when they run clockwise
            // in UV space. (0,0), (1,0), (0,1) gives 1 and is normal; (0,0), (0,1), (1,0) gives -1
            // and is flipped. The small margin keeps triangles of nearly no area from being tinted
            // through rounding.
            const bool flipped = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]) < -1e-7f;
            pts.clear();
            for (int32_t j = 0; j < k; ++j) pts.push_back(cam.UVToScreen(a[2 * j], a[2 * j + 1], origin));
            // A fan around corner 0: a quad becomes the triangles 0 1 2 and 0 2 3.
            for (int32_t j = 1; j + 1 < k; ++j)
                dl->AddTriangleFilled(pts[0], pts[size_t(j)], pts[size_t(j) + 1], flipped ? fillFlip : fill);
            // The modulo closes the outline from the last corner to the first. An edge shared by
            // two drawn polygons is drawn twice, so its translucent colour looks denser.
            for (int32_t j = 0; j < k; ++j)
                dl->AddLine(pts[size_t((j + 1) % k)], pts[size_t(j)], flipped ? edgeFlip : edge, 1.0f);
        }
    }
    char label[160];
    // The index was clamped by RenderExtraChannelViews earlier in the frame; this function must
    // not be called without that step.
    std::snprintf(label, sizeof(label), "2D UV - Channel [%u]: %s", win_.inspector.inspector_channel + 1,
                  mesh.uv_channels[win_.inspector.inspector_channel].name.c_str());
    dl->AddText(ImVec2(origin.x + 8.0f, origin.y + 6.0f), Packed("status_warning", 0.94f),
                vesk_uv::ui::TextFittingWidth(label, size.x - 16.0f).c_str());
}

void UVCanvas::DrawInspector3DPane() {
    const SharedMesh& mesh = Mesh();
    const vesk_uv::AppSettings* s = Settings();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    dl->AddRectFilled(origin, ImVec2(origin.x + avail.x, origin.y + avail.y),
                      vesk_uv::ui::PackRGBA8(Tok("vp3d_bg_bottom")));
    // The render target needs whole, positive sizes, so tiny panes are rounded up to 4; `drawable`
    // below skips rendering for them.
    const int w = std::max(int(avail.x), 4), h = std::max(int(avail.y), 4);
    win_.inspector.inspector_pane3d_size = {w, h};

    // The renderer is made when the pane is first drawn, not with the window. If creation yields
    // nothing, the pane shows its background and label, and the next frame tries again.
    if (!win_.inspector.inspector_renderer3d && win_.view.render_context) {
        if (std::unique_ptr<vesk_uv::render::IRenderer3D> r = win_.view.render_context->CreateRenderer3D()) {
            if (win_.inspector.inspector_renderer3d) win_.inspector.inspector_renderer3d->Cleanup();
            win_.inspector.inspector_renderer3d = std::move(r);
            // A new renderer holds no mesh. Clearing the cache forces an upload even if it happens
            // to sit at the address of an earlier one.
            win_.inspector.inspector_upload = InspectorUploadCache{};
        }
    }
    ImGui::InvisibleButton("##Extra3DCanvasBtn", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    vesk_uv::render::IRenderer3D* r = win_.inspector.inspector_renderer3d.get();
    const bool drawable = r && avail.x >= 4.0f && avail.y >= 4.0f && mesh.V > 0 && mesh.P > 0;
    if (drawable) {
        // The refresh comes before the input: a new mesh reframes the camera, and this frame's
        // drag must be applied on top of that.
        RefreshInspector3D(*r);
        if (hovered) HandleInspector3DInput(h);
        // The overrides below go into a copy, so the inspector's texture toggle does not change
        // the settings the main view reads. `copy` must live until RenderScene returns, as the
        // arguments hold its address.
        vesk_uv::AppSettings copy = s ? *s : vesk_uv::AppSettings{};
        copy.show_texture_3d = s_extra_3d_show_tex;
        // Modes 0 and 1 are replaced by the symbol checker, so that switching the texture on here
        // gives a texture whatever the main view displays.
        if (s_extra_3d_show_tex && (copy.texture_display_mode == 0 || copy.texture_display_mode == 1))
            copy.texture_display_mode = 2;
        uint64_t tex = 0;
        if (win_.view.renderer2d) {
            const uint64_t checker = win_.view.renderer2d->GetSymbolCheckerTexture();
            const uint64_t custom = win_.view.renderer2d->GetCustomTexture();
            // Mode 2 takes the checker. Another mode takes the custom texture and falls back to
            // the checker when there is none.
            tex = copy.texture_display_mode == 2 ? checker : (custom ? custom : checker);
        }
        const float fb = ImGui::GetIO().DisplayFramebufferScale.x;
        float scale = 1.0f;
        // A framebuffer scale that differs from 1 wins. Otherwise the window's content scale is
        // tried, since a framebuffer scale of 1 may only mean that it is not reported there: 1
        // with a content scale of 1.5 gives 1.5. If neither is usable, scale stays 1.
        if (ScaleUsable(fb) && std::fabs(fb - 1.0f) >= 0.001f)
            scale = fb;
        else if (ScaleUsable(plyra::platform::MainWindowContentScale()))
            scale = plyra::platform::MainWindowContentScale();
        else if (ScaleUsable(fb))
            scale = fb;
        // Without a render target of this size nothing is drawn over the background, and only the
        // label follows.
        if (r->EnsureRenderTarget(w, h)) {
            // Seams, borders and holes are shown only for the edited channel, as they come from
            // the selection state that belongs to it.
            const bool active = win_.inspector.inspector_channel == mesh.active_uv_channel && Selection() != nullptr;
            vesk_uv::render::SceneDrawArgs a;
            a.showBordersAndHoles = active;
            a.overlayMode = 0;
            a.targetTexelDensity = TargetTexelDensity();
            a.textureResolution = float(TextureWidth(*this));
            a.stretchSensitivity = 1.0f;
            a.xray = false;
            // These colours are pointers into the live settings, not the copy; null stands for no
            // settings, and the widths then use fixed values.
            a.colMeshHoles = s ? &s->col_mesh_holes.x : nullptr;
            a.colIslandBorder = s ? &s->col_island_border.x : nullptr;
            a.seamWidth = s ? s->seam_line_width : 3.0f;
            a.islandBorderWidth = s ? s->island_border_width : 3.0f;
            a.meshHoleWidth = s ? s->mesh_hole_width : 3.5f;
            a.selectedEdgeWidth = s ? s->selected_edge_width : 3.5f;
            a.liveWireWidth = s ? s->live_wire_width : 4.0f;
            a.settings = &copy;
            a.customTexture = tex;
            a.showSeams = active;
            a.showVertexDots = false;
            a.showSelectedVertexDots = false;
            a.dpiScale = scale;
            r->RenderScene(win_.inspector.inspector_camera3d,
                           s_extra_3d_show_wire ? vesk_uv::render::ShadingMode::ShadedWireframe
                                                : vesk_uv::render::ShadingMode::Shaded,
                           w, h, a);
            if (const uint64_t target = r->GetRenderTargetTexture()) {
                float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
                // Backends differ in which way up a render target is stored, so the context
                // supplies the corner coordinates; the defaults show the texture unturned.
                if (win_.view.render_context) win_.view.render_context->GetRenderTargetImGuiUVs(u0, v0, u1, v1);
                dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(target)), origin,
                             ImVec2(origin.x + float(w), origin.y + float(h)), ImVec2(u0, v0), ImVec2(u1, v1),
                             IM_COL32_WHITE);
            }
        }
    }
    // The longest form that fits the pane: a long backend name goes first,
    // then the hint; the channel is cut last.
    // Appended piece by piece: g++ 12 at -O3 reports a false overlap
    // (-Wrestrict) for a literal prepended to a temporary string.
    std::string channel = "[";
    channel += std::to_string(win_.inspector.inspector_channel + 1);
    channel += "] ";
    channel += mesh.uv_channels[win_.inspector.inspector_channel].name;
    const std::string backend = win_.view.render_context ? win_.view.render_context->GetBackendName() : "GPU";
    // Leaves 8 pixels on each side, matching the label's inset.
    const float room = avail.x - 16.0f;
    std::string label = "3D UV Preview (" + backend + ") - " + channel + " (Drag Orbit, Wheel Zoom)";
    if (ImGui::CalcTextSize(label.c_str()).x > room) label = "3D UV Preview - " + channel + " (Drag Orbit, Wheel Zoom)";
    if (ImGui::CalcTextSize(label.c_str()).x > room) label = "3D UV Preview - " + channel;
    dl->AddText(ImVec2(origin.x + 8.0f, origin.y + 6.0f), Packed("accent_secondary", 0.94f),
                vesk_uv::ui::TextFittingWidth(label, room).c_str());
}

// Works in two steps. A different renderer, mesh, topology or element count uploads the whole mesh
// and forces the second step, which otherwise runs only when the cache is stale or the channel,
// the UV set revision or the hidden count changed. A frame without changes returns before any
// buffer is touched.
void UVCanvas::RefreshInspector3D(vesk_uv::render::IRenderer3D& r) {
    const SharedMesh& mesh = Mesh();
    InspectorUploadCache& c = win_.inspector.inspector_upload;
    // Kept only to compare addresses; the cache never reads through it, so it may outlive the
    // topology.
    const MeshTopology3D* topology = mesh.topology.get();
    bool refresh = false;
    if (c.renderer != &r || c.mesh_id != int64_t(mesh.mesh_id) || c.topology != topology || c.verts != mesh.V ||
        c.polys != mesh.P || c.loops != mesh.L) {
        // The camera is refocused only for another mesh or a new renderer. An edit that changes
        // counts or topology updates the scene bounds but keeps the user's angle and distance.
        const bool frame = c.renderer != &r || c.mesh_id != int64_t(mesh.mesh_id);
        r.UploadMesh(mesh, true, Selection());
        float b[6];
        if (PositionBounds(mesh, b)) {
            win_.inspector.inspector_camera3d.SetSceneBounds(b[0], b[1], b[2], b[3], b[4], b[5]);
            if (frame) win_.inspector.inspector_camera3d.FocusOnBounds(b[0], b[1], b[2], b[3], b[4], b[5]);
        }
        c.renderer = &r;
        c.mesh_id = int64_t(mesh.mesh_id);
        c.topology = topology;
        c.verts = mesh.V, c.polys = mesh.P, c.loops = mesh.L;
        refresh = true;
    }
    const uint64_t hidden = Selection() ? Selection()->hidden_poly_count : 0;
    if (!refresh && !CacheStale(*this, CanvasCache::Inspector) && c.channel == win_.inspector.inspector_channel && c.uv_set_revision == mesh.uv_set_revision &&
        c.hidden == hidden)
        return;
    const std::vector<float>& uvs = InspectedUVs();
    // With too few UVs the buffer keeps its earlier content, since the renderer is told to read
    // mesh.L pairs.
    if (mesh.L != 0 && uvs.size() >= 2ull * mesh.L) r.UpdateLocalUVBuffer(uvs, mesh.L);
    r.UpdateSeamBuffers(mesh, Selection());
    if (Selection()) {
        r.UpdateSelection(*Selection(), mesh);
        // The call takes a reference, so an empty list with static lifetime stands in for "no
        // borders". Passing it for a channel that is not edited clears borders left from the
        // active one.
        static const std::vector<uint8_t> kNone;
        const bool active = win_.inspector.inspector_channel == mesh.active_uv_channel;
        r.UpdateIslandBorders(active ? Selection()->island_border_edges : kNone, mesh, Selection());
    }
    // The cache is marked as current only after the updates; a new value that decides the contents
    // has to be stored here and compared in the early return above.
    CacheRefreshed(*this, CanvasCache::Inspector);
    c.channel = win_.inspector.inspector_channel;
    c.uv_set_revision = mesh.uv_set_revision;
    c.hidden = hidden;
}

// Called only while the pane is hovered, so a drag pauses when the pointer leaves it. The else-if
// chain allows one drag motion per frame, and the user's bindings come before the fixed buttons.
void UVCanvas::HandleInspector3DInput(int paneHeight) {
    const ImGuiIO& io = ImGui::GetIO();
    const vesk_uv::AppSettings* s = Settings();
    Camera3D& cam = win_.inspector.inspector_camera3d;
    const float sign = s && s->cam_invert_zoom ? -1.0f : 1.0f;
    // Only the direction of the wheel counts, not its amount. The factors are inverses, so a notch
    // each way cancels; the invert setting swaps them.
    if (io.MouseWheel != 0.0f) cam.Zoom(sign * io.MouseWheel > 0.0f ? 0.85f : 1.0f / 0.85f);
    const ImVec2 d = io.MouseDelta;
    // Without settings this is false for each pair, which leaves the fixed buttons further down in
    // charge.
    auto dragging = [&](int a, int b) {
        return s && (s->cam_mouse[a].IsDragging(io, 0.0f) || s->cam_mouse[b].IsDragging(io, 0.0f));
    };
    // Of the binding slots, 2 and 3 pan, 4 and 5 zoom, and 0 and 1 orbit. If several are held, the
    // earlier branch wins.
    if (dragging(2, 3)) {
        cam.Pan(d.x, d.y, paneHeight);
    } else if (dragging(4, 5)) {
        // Dragging down by 10 pixels gives a factor of 0.9 and up by 10 gives 1.1; with the zoom
        // inverted it is the other way round.
        cam.Zoom(1.0f - sign * 0.01f * d.y);
    } else if (dragging(0, 1)) {
        cam.Orbit(d.x, d.y);
    } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Right, 0.0f) ||
               (ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f) && io.KeyShift)) {
        // Shift with the middle button has to be tested before the plain middle button below,
        // which would otherwise turn the pan into an orbit.
        cam.Pan(d.x, d.y, paneHeight);
    } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) ||
               ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f)) {
        cam.Orbit(d.x, d.y);
    }
}
