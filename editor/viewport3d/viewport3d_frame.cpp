// The "3D Viewport" window, one frame: toolbar, the render call, background
// and floor grid under the renderer's image, the input surface, overlays,
// the footer and the quick-actions menu, in that order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <imgui.h>
#include <omp.h>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "render/gl3d/premultiplied_image.h"
#include "render/opengl_context.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace render = vesk_uv::render;
using vesk_uv::ui::PackRGBA8;

namespace {

ImVec4 Token(const char* name) { return vesk_uv::ui::ThemeManager::Instance().GetColor(name); }

ImVec4 WithAlpha(ImVec4 c, float a) {
    c.w = a;
    return c;
}

}  // namespace

float Viewport3DGridStep(float cameraDistance) {
    float d = cameraDistance * 1.4f;
    if (!std::isfinite(d)) d = 4.0f;
    d = std::clamp(d, 4.0f, 80.0f);
    if (d > 32.0f) return 5.0f;
    if (d > 12.0f) return 2.0f;
    if (d < 6.0f) return 0.5f;
    return 1.0f;
}

void ProjectVerticesToScreen(const std::vector<float>& positions, uint32_t V, const Mat4& vp, ImVec2 origin,
                             int width, int height, std::vector<ImVec2>& screen, std::vector<uint8_t>& valid,
                             int threads) {
    if (threads <= 0) threads = std::min(kViewport3DMaxThreads, std::max(1, omp_get_max_threads()));
    const int64_t n = static_cast<int64_t>(std::min<size_t>({size_t(V), screen.size(), valid.size()}));
    const size_t floats = positions.size();
    const float* p = positions.data();
    // Static schedule: contiguous blocks, every entry written by one thread.
    RunViewLoop(threads, n > 4096, [&] {
#pragma omp parallel for schedule(static) num_threads(threads) if (n > 4096)
        for (int64_t i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(i) * 3;
            if (k + 3 > floats) continue;
            ImVec2 s;
            float depth = 0.0f;
            if (Mat4::ProjectWithDepth(p[k], p[k + 1], p[k + 2], vp, origin, width, height, s, depth)) {
                screen[static_cast<size_t>(i)] = s;
                valid[static_cast<size_t>(i)] = 1;
            }
        }
    });
}

void Viewport3D::DrawFloorGrid(const Mat4& vp, ImVec2 origin, ImVec2 size, int width, int height) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), true);
    const float g = Viewport3DGridStep(camera.distance);
    const float h = 10.0f * g;
    const ImVec4 grid = Token("vp3d_floor_grid");
    const float axisAlpha = std::min(grid.w + 0.18f, 0.65f);
    const ImU32 gridCol = PackRGBA8(grid);
    const ImU32 xCol = PackRGBA8(WithAlpha(Token("gizmo_x"), axisAlpha));
    const ImU32 yCol = PackRGBA8(WithAlpha(Token("gizmo_y"), axisAlpha));
    // Lines whose ends do not both project are left out, never clipped at
    // the near plane.
    auto line = [&](float x0, float y0, float x1, float y1, ImU32 col, float thickness) {
        ImVec2 a, b;
        float da = 0.0f, db = 0.0f;
        if (!Mat4::ProjectWithDepth(x0, y0, 0.0f, vp, origin, width, height, a, da)) return;
        if (!Mat4::ProjectWithDepth(x1, y1, 0.0f, vp, origin, width, height, b, db)) return;
        dl->AddLine(a, b, col, thickness);
    };
    for (int k = -10; k <= 10; ++k) {
        const float c = static_cast<float>(k) * g;
        if (k != 0) {
            line(-h, c, h, c, gridCol, 1.0f);
            line(c, -h, c, h, gridCol, 1.0f);
        } else {
            line(-h, 0.0f, h, 0.0f, xCol, 1.4f);
            line(0.0f, -h, 0.0f, h, yCol, 1.4f);
        }
    }
    dl->PopClipRect();
}

bool Viewport3D::WaitsForUVViewImage(int width, int height, int frame) const {
    if (!renderer || !mesh || !canvas || canvas->Renderer2D() == nullptr) return false;
    const uint64_t budget = renderer->FrameTriangleBudget();
    const uint64_t triangles = mesh->L > 2ull * mesh->P ? uint64_t(mesh->L) - 2ull * mesh->P : 0;
    if (budget == 0 || triangles <= budget) return false;
    if (waitedForUVViewFrame == frame - 1 && uvViewWaits >= kMostUVViewWaits) return false;
    if (renderedFrame < 0 || width != frameWidth || height != frameHeight) return false;
    const Mat4 viewProj = Mat4::Multiply(camera.GetViewMatrix(), camera.GetProjMatrix(width, height));
    if (std::memcmp(&viewProj, &frameViewProj, sizeof viewProj) != 0) return false;
    return canvas->Renderer2D()->WasRenderedThisFrame();
}

void Viewport3D::Render(bool* open, const char* title) {
    canvasHovered = false;
    if (open && !*open) return;
    const char* name = (title && title[0]) ? title : "3D Viewport";
    ImGui::Begin(name, open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGuiIO& io = ImGui::GetIO();

    // Toolbar (it leaves three style values pushed) and the effective overlay.
    const ToolbarResult tb = DrawToolbar();
    ImGui::PopStyleVar(3);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    toolbarMin = tb.start;
    toolbarMax = ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x, origin.y);
    toolbarRectValid = toolbarMax.x > toolbarMin.x && toolbarMax.y > toolbarMin.y;
    const int effectiveOverlay = tb.effectiveOverlay;

    // Never an empty target, however small the window.
    ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(avail.x, 50.0f), std::max(avail.y, 50.0f));
    const int width = static_cast<int>(size.x);
    const int height = static_cast<int>(size.y);

    // An import preview shows a mesh the view does not hold yet: nothing of
    // the view's own mesh is synchronised, picked or drawn over it.
    const bool preview = ImportPreviewShown();
    if (!preview) UploadLiveWireLines();
    // A selection change of an earlier frame; one of this frame waits for the next.
    if (!preview && selectionVisualsPendingFrame >= 0 && selectionVisualsPendingFrame < ImGui::GetFrameCount())
        ApplySelectionVisuals();

    float targetTD = 5.12f, texRes = 2048.0f, stretchSens = 1.0f;
    if (settings) {
        targetTD = settings->target_texel_density;
        texRes = static_cast<float>(settings->bleed_texture_res);
        stretchSens = settings->stretch_sensitivity;
    } else if (canvas) {
        targetTD = canvas->TargetTexelDensity();
    }

    if (uvMetricsDirty && !preview) {
        uvMetricsDirty = false;
        SyncUVMetricsNow(!(renderer && renderer->AreSharedUVsFreshThisFrame()));
    }

    const float dpi = Viewport3DDisplayScale(io.DisplayFramebufferScale.x, windowDpiScale);
    frameDisplayScale = dpi;

    StepFlyTo(io.DeltaTime);

    // A mesh bigger than a frame's budget on a renderer that keeps one (the
    // software rasteriser, which draws every image on the CPU): when the UV
    // view drew its image in this frame, this view's image waits for the
    // next, so that a change both views show (a selection, a commit) costs
    // each frame one image, not both. A few frames in a row at most (a
    // commit's UV view draws in three), and never a new camera or size.
    const int frameNow = ImGui::GetFrameCount();
    const bool waitsForUVView = !preview && renderer && WaitsForUVViewImage(width, height, frameNow);
    if (waitsForUVView) {
        uvViewWaits = waitedForUVViewFrame == frameNow - 1 ? uvViewWaits + 1 : 1;
        waitedForUVViewFrame = frameNow;
    }

    if (!waitsForUVView && renderer && renderer->EnsureRenderTarget(width, height)) {
        render::SceneDrawArgs a;
        a.showBordersAndHoles = showSeams;
        a.overlayMode = effectiveOverlay;
        a.targetTexelDensity = targetTD;
        a.textureResolution = texRes;
        a.stretchSensitivity = stretchSens;
        a.xray = xRay;
        a.colMeshHoles = settings ? &settings->col_mesh_holes.x : nullptr;
        a.colIslandBorder = settings ? &settings->col_island_border.x : nullptr;
        a.seamWidth = settings ? settings->seam_line_width : 3.0f;
        a.islandBorderWidth = settings ? settings->island_border_width : 3.0f;
        a.meshHoleWidth = settings ? settings->mesh_hole_width : 3.5f;
        a.selectedEdgeWidth = settings ? settings->selected_edge_width : 3.5f;
        a.liveWireWidth = settings ? settings->live_wire_width : 4.0f;
        a.settings = settings;
        render::RenderTextureHandle tex = 0;
        if (canvas && canvas->Renderer2D()) {
            tex = (settings && settings->texture_display_mode == 2) ? canvas->Renderer2D()->GetSymbolCheckerTexture()
                                                                     : canvas->Renderer2D()->GetCustomTexture();
        }
        a.customTexture = tex;
        a.showSeams = showSeams;
        if (selection) {
            const SelectionElement m = selection->element_mode;
            a.showVertexDots = m == SelectionElement::Vertex;
            // A change that waits for the next frame keeps the dots of the
            // selection the renderer holds: with the new ones this frame
            // would draw an image of the old selection, drawn again in the
            // next (a Select All from nothing at a million triangles).
            if (!SelectionVisualsPending())
                heldSelectedVertexDots =
                    m == SelectionElement::Vertex ||
                    ((m == SelectionElement::Edge || m == SelectionElement::Face) && selection->selected_vert_count > 0);
            a.showSelectedVertexDots = heldSelectedVertexDots;
        }
        a.dpiScale = dpi;
        // A camera move is drawn at once, and the software rasteriser sets
        // up every wire line on this thread: while the camera of a mesh
        // bigger than a frame's budget moves, its frames show the shaded
        // surface alone; once it rests, the wire comes back over the next
        // frames behind that image. A renderer without a budget (a GPU)
        // keeps the wire.
        const Mat4 viewProj = Mat4::Multiply(camera.GetViewMatrix(), camera.GetProjMatrix(width, height));
        const bool cameraMoved = renderedFrame >= 0 && width == frameWidth && height == frameHeight &&
                                 std::memcmp(&viewProj, &frameViewProj, sizeof viewProj) != 0;
        const uint64_t triangles = mesh && mesh->L > 2ull * mesh->P ? uint64_t(mesh->L) - 2ull * mesh->P : 0;
        const uint64_t budget = renderer->FrameTriangleBudget();
        const bool surfaceOnly = cameraMoved && shadingMode == render::ShadingMode::ShadedWireframe && budget > 0 &&
                                 triangles > budget;
        const render::ShadingMode drawn = surfaceOnly ? render::ShadingMode::Shaded : shadingMode;
        if (selection && renderer->SelectionLinesWanted(drawn, a.xray)) renderer->UpdateSelectionLines(*selection, *mesh);
        renderer->RenderScene(camera, drawn, width, height, a);
        renderedFrame = ImGui::GetFrameCount();
    }

    frameViewProj = Mat4::Multiply(camera.GetViewMatrix(), camera.GetProjMatrix(width, height));
    frameOrigin = origin;
    frameWidth = width;
    frameHeight = height;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    const ImU32 bottom = PackRGBA8(Token("vp3d_bg_bottom"));
    if (!settings || settings->show_3d_bg_gradient) {
        const ImU32 top = PackRGBA8(Token("vp3d_bg_top"));
        dl->AddRectFilledMultiColor(origin, end, top, top, bottom, bottom);
    } else {
        dl->AddRectFilled(origin, end, bottom);
    }
    if (!settings || settings->show_3d_floor_grid) DrawFloorGrid(frameViewProj, origin, size, width, height);

    if (renderer) {
        const render::RenderTextureHandle target = renderer->GetRenderTargetTexture();
        auto* gl = dynamic_cast<render::OpenGLContext*>(graphicsContext);
        if (target != 0 && gl) {
            // The OpenGL target holds premultiplied colour.
            render::DrawPremultipliedImage(*gl, target, size);
        } else if (target != 0) {
            float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
            if (graphicsContext) graphicsContext->GetRenderTargetImGuiUVs(u0, v0, u1, v1);
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(target)), size, ImVec2(u0, v0),
                         ImVec2(u1, v1));
        }
    }

    // The input surface over the whole image.
    ImGui::SetCursorScreenPos(origin);
    ImGui::InvisibleButton("canvas_3d_input", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    ImGui::SetItemAllowOverlap();
    const bool hovered = ImGui::IsItemHovered();
    canvasHovered = hovered;
    const bool active = ImGui::IsItemActive();
    frameHovered = hovered;
    if (!preview) {
        RunInputPass(hovered, active);
        dl->PushClipRect(origin, end, true);
        DrawOverlays();
        dl->PopClipRect();
    }

    ImGui::SetCursorScreenPos(ImVec2(origin.x + 10.0f, origin.y + size.y - 24.0f));
    const std::string hint =
        settings ? settings->GetCamera3DHintString() : std::string("MMB: Orbit | Shift+MMB: Pan | Wheel: Zoom");
    const SharedMesh& shown = preview ? *previewMesh : *mesh;
    ImGui::TextColored(WithAlpha(Token("text_secondary"), 0.88f), "Verts: %u | Polys: %u | %s", shown.V, shown.P,
                       hint.c_str());

    if (!preview) DrawContextMenu();
    ImGui::End();
}
