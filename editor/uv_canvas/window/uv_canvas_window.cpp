// The 2D window of the UV editor: its life with the device renderer, and one
// frame of it in a fixed order: finished background work first, then the
// toolbar, the canvas item and its input, the renderer's buffers and image,
// the overlays, the info panel and the progress displays.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "bridge/shm_server.h"
#include "core/compute/compute_backend_manager.h"
#include "core/selection/selection_shapes.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "diag/diag_log.h"
#include "diag/user_paths.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/display_scale.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_window.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_pages.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"

namespace {

uint32_t Token(const char* name) { return vesk_uv::ui::PackRGBA8(vesk_uv::ui::ThemeManager::Instance().GetColor(name)); }

}  // namespace


float UVCanvas::BleedWidthUV() const {
    return 0.5f * float(std::max<uint32_t>(PaddingPx(*this), 1)) / float(std::max<uint32_t>(TextureWidth(*this), 64));
}

// The 2D view follows the same scale rule as the 3D view, with the main
// window's content scale as the window's.
float UVCanvas::ComputeDisplayScale() {
    return Viewport3DDisplayScale(ImGui::GetIO().DisplayFramebufferScale.x, plyra::platform::MainWindowContentScale());
}

bool UVCanvas::Init(vesk_uv::render::IRenderer* context) {
    win_.view.render_context = context;
    if (context) {
        win_.view.renderer2d.reset();
        win_.view.renderer2d = context->CreateRenderer2D();
        if (win_.view.renderer2d) win_.view.renderer2d->SetFrameTriangleBudget(kFrameTriangleBudget);
    }
    // Whatever the mesh holds is uploaded whole by the first frame.
    MarkRendererReplaced();
    return win_.view.renderer2d != nullptr;
}

std::unique_ptr<vesk_uv::render::IRenderer2D> UVCanvas::ReleaseRenderer2D() { return std::move(win_.view.renderer2d); }

void UVCanvas::AdoptRenderer2D(std::unique_ptr<vesk_uv::render::IRenderer2D> renderer) {
    win_.view.renderer2d = std::move(renderer);
}

bool UVCanvas::TakeDuplicateRequest() {
    const bool asked = win_.view.duplicate_requested;
    win_.view.duplicate_requested = false;
    return asked;
}

void UVCanvas::Cleanup() {
    ClearImportPreview();
    CancelAndJoinAsyncCompute();
    // A shown preview goes back and the document's busy token is released,
    // or the other views of the mesh would stay blocked.
    UndoPackPreview(*this);
    DropBackgroundPack(*this);
    FlushPendingSlimInvalidate();
    ReleaseSlimInteropOnMainThread();
    if (win_.inspector.inspector_renderer3d) {
        win_.inspector.inspector_renderer3d->Cleanup();
        win_.inspector.inspector_renderer3d.reset();
    }
    if (win_.view.renderer2d) {
        win_.view.renderer2d->Cleanup();
        win_.view.renderer2d.reset();
    }
    win_.view.render_context = nullptr;
    ForgetSpacebarWarmState(*this);
}

bool UVCanvas::ShowImportPreview(const SharedMesh& mesh) {
    if (!win_.view.renderer2d || mesh.P == 0) return false;
    vesk_uv::render::ImportPreviewLook2D look;
    look.mode = vesk_uv::render::UVOverlayMode(win_.view.overlay_mode);
    look.boundsWarning = win_.view.show_bounds_warning;
    look.relief = win_.view.shade_polys;
    look.settings = Settings();
    if (!win_.view.renderer2d->ShowImportPreview(mesh, look)) return false;
    // Hidden polygons are the mesh's own (its hidden objects) until the
    // scene's selection describes it.
    win_.view.import_preview.bounds = FramingBoundsOf(mesh, nullptr);
    win_.view.import_preview.framePending = true;
    return true;
}

void UVCanvas::ClearImportPreview() {
    win_.view.import_preview.framePending = false;
    if (win_.view.renderer2d) win_.view.renderer2d->ClearImportPreview();
}

bool UVCanvas::ImportPreviewShown() const { return win_.view.renderer2d && win_.view.renderer2d->ImportPreviewShown(); }

bool UVCanvas::ViewImageInProgress() const { return win_.view.renderer2d && win_.view.renderer2d->FrameInProgress(); }

bool UVCanvas::WasViewportRenderedThisFrame() const {
    if (win_.view.renderer2d && win_.view.renderer2d->WasRenderedThisFrame()) return true;
    if (win_.inspector.inspector_show_3d && win_.inspector.inspector_renderer3d) return win_.inspector.inspector_renderer3d->WasRenderedThisFrame();
    return false;
}

// --- per-frame settings and toolbar --------------------------------------------

void DrawToolbar(UVCanvas& canvas) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const bool popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool inBar = win.view.toolbar_rect_valid && mouse.x >= win.view.toolbar_rect[0] && mouse.y >= win.view.toolbar_rect[1] &&
                       mouse.x <= win.view.toolbar_rect[2] && mouse.y <= win.view.toolbar_rect[3];
    const float target = (popupOpen || !win.view.canvas_interaction_prev || inBar) ? 1.0f : 0.38f;
    const uint32_t id = ImGui::GetID("##uv2d_tb_alpha");
    const auto it = UiAnim::StateMap().find(id);
    const float speed = (it != UiAnim::StateMap().end() && target > it->second) ? 4.2f : 2.4f;
    win.view.toolbar_alpha = UiAnim::Smooth(id, target, speed);

    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, win.view.toolbar_alpha * ImGui::GetStyle().Alpha);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 4));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 4));
    vesk_uv::AppSettings* s = canvas.Settings();
    const bool expanded = !s || s->show_2d_toolbar;
    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    if (!expanded) {
        ImGui::PushStyleColor(ImGuiCol_Button, theme.GetColor("header_hovered"));
        ImGui::PushStyleColor(ImGuiCol_Text, theme.GetColor("text_primary"));
        const bool clicked = ImGui::Button("v Toolbar##col_2d_tb");
        ImGui::PopStyleColor(2);
        if (clicked && s) {
            s->show_2d_toolbar = true;
            s->SaveToFile(plyra::GetSettingsPathUtf8());
        }
    } else {
        const bool clicked = ImGui::Button("^##col_2d_tb");
        if (clicked && s) {
            s->show_2d_toolbar = false;
            s->SaveToFile(plyra::GetSettingsPathUtf8());
        }
    }
    if (s && !s->show_2d_toolbar)
        vesk_uv::AppSettings::DrawRichTooltip("Expand 2D Toolbar", "Expand the 2D UV Viewport toolbar.", nullptr,
                                              false);
    else
        vesk_uv::AppSettings::DrawRichTooltip(
            "Collapse 2D Toolbar", "Collapse the 2D UV Viewport toolbar to maximize canvas space.", nullptr, false);
    if (expanded) canvas.DrawDisplayPopups();
    canvas.DrawTexelPaddingPopups(expanded);
    ImGui::PopStyleVar(3);
}

// On a renderer that keeps a frame budget (the CPU rasteriser, which draws
// every image of a big mesh whole in its frame) a big mesh's image waits
// while a change of this frame reaches the renderer only in the next (a
// commit's buffers, the overlay lists after the UVs sent): the shown image
// (a move's last preview) stays, and the image is drawn once the change is
// all in. Two frames in a row at most, and never at a new size.
bool ImageWaitsForNextFrame(UVCanvas& canvas, const ImVec2& size, bool changeWaits) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const vesk_uv::render::IRenderer2D* r = win.view.renderer2d.get();
    const int frame = ImGui::GetFrameCount();
    const uint64_t budget = r != nullptr ? r->FrameTriangleBudget() : 0;
    const SharedMesh& mesh = canvas.Mesh();
    const uint64_t triangles = mesh.L > 2ull * mesh.P ? uint64_t(mesh.L) - 2ull * mesh.P : 0;
    const bool consecutive = win.view.image_waited_frame == frame - 1;
    const bool waits = changeWaits && budget > 0 && triangles > budget && r->GetRenderTargetTexture() != 0 &&
                       win.view.image_size[0] == int(size.x) && win.view.image_size[1] == int(size.y) &&
                       !(consecutive && win.view.image_waits >= 2);
    if (waits) {
        win.view.image_waits = consecutive ? win.view.image_waits + 1 : 1;
        win.view.image_waited_frame = frame;
    }
    return waits;
}

void DrawRendererImage(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size, bool draw) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    if (!win.view.renderer2d) return;
    const int w = int(size.x), h = int(size.y);
    if (draw && !win.view.renderer2d->EnsureRenderTarget(w, h)) return;
    const vesk_uv::AppSettings* s = canvas.Settings();
    const bool wire = win.view.wireframe_mode == 1 || win.view.wireframe_mode == 2;
    if (draw) win.view.image_size = {w, h};
    if (draw)
        win.view.renderer2d->Render2D(win.view.camera, w, h, vesk_uv::render::UVOverlayMode(win.view.overlay_mode), wire, win.view.show_borders,
                           win.view.show_halo, win.view.show_overlap, win.view.show_bounds_warning, win.view.shade_polys, canvas.TargetTexelDensity(),
                           float(TextureWidth(canvas)), canvas.BleedWidthUV(), s ? s->bleed_line_width : 2.8f,
                           s ? s->bleed_fill_opacity : 0.85f, s ? s->wireframe_opacity : 0.25f,
                           s ? s->overlap_glow_opacity : 0.9f, s ? s->island_border_width : 2.0f, s,
                           win.view.display_scale);
    const uint64_t tex = win.view.renderer2d->GetRenderTargetTexture();
    if (!tex) return;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (win.view.render_context) win.view.render_context->GetRenderTargetImGuiUVs(u0, v0, u1, v1);
    // While a big view's new image is drawn over a few frames, the shown one
    // may come from another camera: it is put where this camera puts its
    // UVs, so a pan or zoom answers at once.
    ImVec2 a(origin), b(origin.x + size.x, origin.y + size.y);
    float panX = 0, panY = 0, zoom = 0;
    if (win.view.renderer2d->ShownCamera(panX, panY, zoom) && zoom > 0.0f &&
        (panX != win.view.camera.pan.x || panY != win.view.camera.pan.y || zoom != win.view.camera.zoom)) {
        const float k = win.view.camera.zoom / zoom;
        a = ImVec2(origin.x + win.view.camera.pan.x - panX * k, origin.y + win.view.camera.pan.y - panY * k);
        b = ImVec2(a.x + size.x * k, a.y + size.y * k);
    }
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), a, b,
                                         ImVec2(u0, v0), ImVec2(u1, v1), IM_COL32_WHITE);
}

// --- info panel ----------------------------------------------------------------------

void DrawInfoPanel(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    // A progress bar moved down off the tile's labels takes the panel's place.
    win.view.info_panel_rect = {0, 0, 0, 0};
    if ((win.view.job_running_frame || canvas.PackRunning()) &&
        canvas.PlacedHudGeometry(origin, size).y > UVCanvas::ComputeHudGeometry(origin, size).y)
        return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    char suffix[96];
    std::snprintf(suffix, sizeof(suffix), "Bleed: %upx (%u Mip)  |  RMB: Context Menu",
                  unsigned(std::max<uint32_t>(PaddingPx(canvas), 1)), unsigned(MipLevels(canvas)));
    std::string head, flipped, tail;
    if (win.view.job_running_frame || canvas.PackRunning()) {
        head = suffix;
    } else {
        head = canvas.StatusText();
        if (!FlippedPolys(canvas).empty()) {
            const size_t cut = head.rfind(" (");
            if (cut != std::string::npos && head.find("flipped)", cut) != std::string::npos) head.resize(cut);
            head += " ";
            char f[48];
            std::snprintf(f, sizeof(f), "(%zu flipped)", FlippedPolys(canvas).size());
            flipped = f;
        }
        tail = std::string("  |  ") + suffix;
    }
    // The text stays inside the canvas: the tail (bleed and the menu hint)
    // goes first; a status still too long is broken into lines, so that the
    // figures at a result's end stay readable. The flipped count stays whole,
    // on the last line or one of its own.
    const float room = size.x - 20.0f - 16.0f;
    const ImVec2 sf = flipped.empty() ? ImVec2(0, 0) : ImGui::CalcTextSize(flipped.c_str());
    ImVec2 st = tail.empty() ? ImVec2(0, 0) : ImGui::CalcTextSize(tail.c_str());
    std::vector<std::string> lines{head};
    if (ImGui::CalcTextSize(head.c_str()).x + sf.x + st.x > room) {
        tail.clear();
        st = ImVec2(0, 0);
        lines = vesk_uv::ui::TextLinesFittingWidth(head, std::max(room, 0.0f), UVCanvas::kInfoPanelLines);
        if (lines.empty()) lines.emplace_back();
        if (!flipped.empty() && ImGui::CalcTextSize(lines.back().c_str()).x + sf.x > room) lines.emplace_back();
    }
    const float lineH = ImGui::GetTextLineHeight();
    float wide = 0.0f;
    for (const std::string& l : lines) wide = std::max(wide, ImGui::CalcTextSize(l.c_str()).x);
    const float lastW = ImGui::CalcTextSize(lines.back().c_str()).x;
    wide = std::max(wide, lastW + sf.x + st.x);
    const float tall = lineH * float(lines.size());
    const ImVec2 bmin(origin.x + 10.0f, origin.y + size.y - tall - 16.0f);
    const ImVec2 bmax(bmin.x + wide + 16.0f, bmin.y + tall + 8.0f);
    win.view.info_panel_rect = {bmin.x, bmin.y, bmax.x, bmax.y};
    dl->AddRectFilled(bmin, bmax, (Token("toast_bg") & 0x00FFFFFFu) | 0xD6000000u, 4.0f);
    dl->AddRect(bmin, bmax, (Token("toast_border") & 0x00FFFFFFu) | 0xB8000000u, 4.0f, 0, 1.0f);
    ImVec2 p(bmin.x + 8.0f, bmin.y + 4.0f);
    const uint32_t text = Token("badge_text");
    for (size_t i = 0; i < lines.size(); ++i) {
        dl->AddText(ImVec2(p.x, p.y + lineH * float(i)), text, lines[i].c_str());
    }
    p = ImVec2(p.x + lastW, p.y + lineH * float(lines.size() - 1));
    win.view.flip_text_rect_valid = false;
    if (!flipped.empty()) {
        const ImVec2 fmax(p.x + sf.x, p.y + sf.y);
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const bool hovered = mouse.x >= p.x && mouse.x <= fmax.x && mouse.y >= p.y && mouse.y <= fmax.y;
        auto& theme = vesk_uv::ui::ThemeManager::Instance();
        ImVec4 c = theme.GetColor("status_warning");
        if (hovered) {
            const ImVec4 t = theme.GetColor("text_primary");
            c = ImVec4(c.x + (t.x - c.x) * 0.3f, c.y + (t.y - c.y) * 0.3f, c.z + (t.z - c.z) * 0.3f,
                       c.w + (t.w - c.w) * 0.3f);
        }
        const uint32_t col = vesk_uv::ui::PackRGBA8(c);
        dl->AddText(p, col, flipped.c_str());
        if (hovered) {
            dl->AddLine(ImVec2(p.x, fmax.y), fmax, col, 1.0f);
            ImGui::SetTooltip("Click to focus flipped triangle (cycles through remaining flips)");
        }
        win.view.flip_text_rect = {p.x, p.y, fmax.x, fmax.y};
        win.view.flip_text_rect_valid = true;
        p.x += sf.x;
    }
    if (!tail.empty()) dl->AddText(p, text, tail.c_str());
}

// --- one frame -------------------------------------------------------------------------

void UVCanvas::Render(ShmServer& server, bool* open, const char* title) {
    PollAsyncCompute();
    FollowSharedSelection();
    FollowOtherViewsEdits();
    if (server.IsAutoSyncEnabled() && WorkflowHint() == 3) SetWorkflowHint(0);
    win_.view.view_hovered = false;
    if (open && !*open) return;
    win_.view.job_running_frame = JobRunning();
    ImGui::Begin(title && *title ? title : "2D UV Viewport", open,
                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    TakeBackgroundPackResults();
    CopyFrameSettings();

    const ImVec2 barMin = ImGui::GetCursorScreenPos();
    DrawToolbar(*this);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float contentRight = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    win_.view.toolbar_rect = {barMin.x, barMin.y, contentRight, origin.y};
    win_.view.toolbar_rect_valid = contentRight > barMin.x && origin.y > barMin.y;

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(avail.x, 50.0f), std::max(avail.y, 50.0f));
    win_.view.view_size = {size.x, size.y};
    win_.view.canvas_origin = {origin.x, origin.y};
    if (win_.view.frame_all_pending && size.x > 100.0f && size.y > 100.0f) {
        win_.view.frame_all_pending = false;
        FrameAll();
    }
    // A previewed mesh is framed as it will be once taken in; nothing of
    // this view's own mesh (tools, overlays, its buffers) runs meanwhile.
    const bool previewing = ImportPreviewShown();
    if (previewing && win_.view.import_preview.framePending && size.x > 100.0f && size.y > 100.0f) {
        win_.view.import_preview.framePending = false;
        const std::array<float, 4>& b = win_.view.import_preview.bounds;
        win_.view.camera.FrameBounds(b[0], b[1], b[2], b[3], CanvasSize());
    }
    StepCameraAnimation();

    ImGui::InvisibleButton("canvas_clip", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    ImGui::SetItemAllowOverlap();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    win_.view.view_hovered = hovered;
    bool clickTaken = false;
    if (win_.view.flip_text_rect_valid && hovered && ImGui::IsMouseClicked(0)) {
        const ImVec2 m = ImGui::GetIO().MousePos;
        if (m.x >= win_.view.flip_text_rect[0] && m.x <= win_.view.flip_text_rect[2] && m.y >= win_.view.flip_text_rect[1] &&
            m.y <= win_.view.flip_text_rect[3]) {
            FocusNextFlippedFace();
            clickTaken = true;
        }
    }
    HandleLostRelease(*this);
    UpdateCameraMouseButtons(hovered);
    win_.view.canvas_interaction_prev = CanvasInteractionActive(*this, active);
    UpdateGizmoHover(origin, hovered);

    if (hovered || CanvasInteractionActive(*this, active)) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        if (hovered) {
            const ImVec2 uv = win_.view.camera.ScreenToUV(mouse, origin);
            win_.view.mouse_uv = {uv.x, uv.y};
            if (!ImGui::GetIO().WantTextInput && !previewing) HandleCanvasShortcuts(*this, hovered);
        }
        HandleCameraInput(origin, hovered);
        const ImVec2 uv = win_.view.camera.ScreenToUV(mouse, origin);
        win_.view.mouse_uv = {uv.x, uv.y};
        if (!win_.view.job_running_frame && !previewing) {
            HandleCanvasTools(*this, origin, hovered, active, clickTaken);
        } else {
            ResetHover(*this);
        }
        if (!previewing) HandleContextMenuOpening();
    }
    DrawContextMenu();
    // One Live SLIM step a frame, after this frame's edits and before drawing.
    PollLiveSlim();
    if (LiveSlimActive() && !win_.view.job_running_frame && !previewing) StepLiveSlimFrame();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), true);
    const auto feedT0 = std::chrono::steady_clock::now();
    if (win_.view.render_context) win_.view.render_context->BeginUploadBatch();
    // A big mesh's box or lasso let go, or its transform committed, in this
    // frame: its buffers come in the next (the change's marks keep frames
    // coming).
    const bool releaseWaits = win_.pointer.feed_waits_frame == ImGui::GetFrameCount() &&
                              Mesh().L >= win_.transform.gizmo_wait_loops;
    const bool overlaysWait = !previewing && !releaseWaits && FeedRenderer2D(*this);
    if (win_.view.render_context) win_.view.render_context->EndUploadBatch();
    win_.view.feed_us_total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - feedT0).count();
    DrawCanvasBackground(*this, origin, size);
    win_.view.display_scale = ComputeDisplayScale();
    DrawRendererImage(*this, origin, size,
                      !ImageWaitsForNextFrame(*this, size, !previewing && (releaseWaits || overlaysWait)));
    // The view's first frame readies the import preview's programs (once):
    // the first import's preview would otherwise wait for their first use.
    if (!previewing && win_.view.renderer2d) win_.view.renderer2d->PrimeImportPreview();
    DrawCanvasOverlays(*this, origin, size, hovered);
    if (!win_.view.job_running_frame && win_.transform.modal_transform_mode == 0 && !SpacebarRelaxActive() &&
        !GizmoWaitsForSelection() && !previewing) {
        RefreshGizmoIfStale(*this);
        RenderGizmo(dl, origin);
    }
    if (!previewing) {
        DrawFlippedFaceFocus(origin);
        DrawCanvasToolFeedback(*this, origin, size);
    }
    DrawInfoPanel(*this, origin, size);
    DrawModalTransformHeadsUp(origin, size);
    dl->PopClipRect();
    if (PackRunning()) RenderPackProgressHUD(origin, size);
    if (JobRunning()) RenderComputeProgressHUD(origin, size);
    ImGui::End();
}
