// Imported materials in the 3D view: base colour, albedo and normal map to
// the renderer (the albedo also to the UV editor), tangents for normal
// mapping, and the normal-map popup of the toolbar.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "diag/user_paths.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "io/file_dialogs.h"
#include "io/mesh_asset.h"
#include "io/mesh_finalize.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace render = vesk_uv::render;
using vesk_uv::io::DecodedTexture;
using vesk_uv::io::MaterialAsset;

namespace {

// A slot counts only when its pixels cover its stated size.
bool Usable(const DecodedTexture& t) {
    // The tests on width and height come first so that the division never meets a zero width.
    // Dividing the byte count, rather than multiplying the sides, means a huge stated size cannot
    // overflow and pass. A 4 x 4 image needs 64 bytes: 64 / 4 / 4 = 4 rows, which is enough, while
    // 60 bytes give 15 / 4 = 3 rows and the slot is refused.
    return t.width > 0 && t.height > 0 &&
           t.rgba8.size() / 4 / t.width >= t.height;
}

// Calls to this come straight after the widget they explain, before SameLine or another item is
// submitted; keep that order when adding controls.
void Tip(const char* title, const char* body) { vesk_uv::AppSettings::DrawRichTooltip(title, body, nullptr, true); }

}  // namespace

// Gives the renderer tangents to go with a new normal map. The canvas's mesh is looked at first
// and the view's own mesh stands in when there is none; if the chosen one has no full set,
// tangents are computed from the view's mesh, which must be set by then.
void Viewport3D::UploadTangentsAfterNormalMap() {
    if (!renderer) return;
    // The importer's own tangents win when they cover every loop.
    const SharedMesh* src = (canvas && canvas->MeshPtr()) ? canvas->MeshPtr().get() : mesh.get();
    // Full cover is four values per loop, so 6 loops need exactly 24. L > 0 is tested too, because
    // an empty mesh with no tangents would otherwise match as 0 == 0. The cast widens the product
    // before it is multiplied.
    if (src->L > 0 && src->tangents.size() == size_t(4) * src->L) {
        renderer->UpdateTangents(src->tangents, src->L);
        return;
    }
    // The computed tangents are stored in the mesh itself, replacing whatever partial set it held.
    if (mesh->L > 0 && mesh->P > 0) {
        vesk_uv::io::ComputeMeshTangents(*mesh, mesh->tangents);
        renderer->UpdateTangents(mesh->tangents, mesh->L);
    }
}

// Shows one material, or the neutral look when m is null. Each image slot is either uploaded or
// cleared, so nothing of the previously shown material stays behind. The display settings change
// only when an image is really uploaded; a missing one leaves them as they are.
void Viewport3D::ApplyMaterialAsset(const MaterialAsset* m) {
    if (!renderer) return;
    render::IRenderer2D* r2d = canvas ? canvas->Renderer2D() : nullptr;
    if (!m) {
        renderer->ClearAlbedoTexture();
        renderer->ClearNormalMap();
        // ClearMaterialTextures sets the same colour and flag, so change the two together.
        renderer->SetMaterialBaseColor(0.9f, 0.91f, 0.93f, 1.0f, false);
        if (r2d) r2d->ClearCustomTexture();
        return;
    }
    renderer->SetMaterialBaseColor(m->base_color[0], m->base_color[1], m->base_color[2], m->base_color[3], true);
    if (Usable(m->albedo)) {
        // The pointer refers either to a literal or to the string inside m, so it stays valid for
        // both uploads below.
        const char* name = m->albedo.name.empty() ? "Albedo" : m->albedo.name.c_str();
        renderer->UploadAlbedoRGBA8(m->albedo.rgba8.data(), m->albedo.width, m->albedo.height, name,
                                    m->albedo.color_space == vesk_uv::io::TextureColorSpace::SRGB);
        if (r2d) r2d->UploadRGBA8Texture(m->albedo.rgba8.data(), m->albedo.width, m->albedo.height, name);
        if (settings) {
            settings->show_texture_3d = true;
            settings->texture_display_mode = 3;
        }
    } else {
        renderer->ClearAlbedoTexture();
        if (r2d) r2d->ClearCustomTexture();
    }
    // Leaving here keeps the stored normal-map mode and path unchanged and skips the tangent work,
    // which only a normal map needs.
    if (!Usable(m->normal_map)) {
        renderer->ClearNormalMap();
        return;
    }
    const char* name = m->normal_map.name.empty() ? "Normal Map" : m->normal_map.name.c_str();
    renderer->UploadNormalMapRGBA8(m->normal_map.rgba8.data(), m->normal_map.width, m->normal_map.height, name);
    if (settings) {
        // Only Off (0) is switched, to OpenGL (2). A user who has chosen DirectX (1) keeps it.
        if (settings->normal_map_mode == 0) settings->normal_map_mode = 2;
        settings->normal_map_path = m->normal_map_path;
    }
    UploadTangentsAfterNormalMap();
}

// Uploads the whole material list as a library, then shows one of its materials through
// ApplyMaterialAsset. The status text is emptied before any early return, so a message from an
// earlier import cannot linger.
void Viewport3D::ApplyMaterialAssets(const std::vector<MaterialAsset>& materials, std::string* status) {
    if (status) status->clear();
    if (!renderer) return;
    if (materials.empty()) {
        ClearMaterialTextures();
        return;
    }
    // The first material with any usable image previews; a normal-map-only
    // one earlier in the list wins over a later albedo.
    const MaterialAsset* preview = &materials.front();
    for (const MaterialAsset& m : materials) {
        if (Usable(m.albedo) || Usable(m.normal_map)) {
            preview = &m;
            break;
        }
    }
    bool anyAlbedo = false, anyNormal = false;
    // The entries hold raw pointers to the pixels inside materials, so that list must not change
    // or go away before the upload call has returned.
    std::vector<render::MaterialUploadEntry> entries;
    entries.reserve(materials.size());
    for (const MaterialAsset& m : materials) {
        // A material without usable images still gets an entry with its name and base colour, so
        // entries and materials keep the same order and count.
        render::MaterialUploadEntry e;
        e.name = m.name;
        if (Usable(m.albedo)) {
            anyAlbedo = true;
            e.albedo_path = m.albedo_path;
            e.albedo_rgba = m.albedo.rgba8.data();
            e.albedo_width = m.albedo.width;
            e.albedo_height = m.albedo.height;
            e.albedo_srgb = m.albedo.color_space == vesk_uv::io::TextureColorSpace::SRGB;
        }
        if (Usable(m.normal_map)) {
            anyNormal = true;
            e.normal_path = m.normal_map_path;
            e.normal_rgba = m.normal_map.rgba8.data();
            e.normal_width = m.normal_map.width;
            e.normal_height = m.normal_map.height;
        }
        std::copy(m.base_color.begin(), m.base_color.end(), e.base_color);
        e.use_base_color = true;
        entries.push_back(std::move(e));
    }
    const int maxRes = settings ? settings->texture_preview_max_res : 0;
    renderer->UploadMaterialLibrary(entries, maxRes, status);
    ApplyMaterialAsset(preview);
    // This looks at the whole list, not just the previewed material. If the first material has
    // only a normal map and the second an albedo, ApplyMaterialAsset does not turn textures on,
    // but this does.
    if (anyAlbedo && settings) {
        settings->show_texture_3d = true;
        settings->texture_display_mode = 3;
    }
    // Likewise, tangents are sent when any material has a normal map, even if the previewed one
    // has none.
    if (anyNormal) {
        if (settings && settings->normal_map_mode == 0) settings->normal_map_mode = 2;
        UploadTangentsAfterNormalMap();
    }
}

// Goes further than ApplyMaterialAsset(nullptr) by also emptying the material library. The UV
// editor's texture is cleared outside the renderer test, so that happens even without a 3D
// renderer. Settings are not touched.
void Viewport3D::ClearMaterialTextures() {
    if (renderer) {
        renderer->ClearMaterialLibrary();
        renderer->ClearAlbedoTexture();
        renderer->ClearNormalMap();
        renderer->SetMaterialBaseColor(0.9f, 0.91f, 0.93f, 1.0f, false);
    }
    if (canvas && canvas->Renderer2D()) canvas->Renderer2D()->ClearCustomTexture();
}

// Unlike UploadTangentsAfterNormalMap, this computes afresh every time and overwrites tangents
// already in the mesh, imported ones included. An empty mesh returns early and uploads nothing.
void Viewport3D::RecomputeAndUploadTangents() {
    if (!renderer || mesh->L == 0 || mesh->P == 0) return;
    vesk_uv::io::ComputeMeshTangents(*mesh, mesh->tangents);
    renderer->UpdateTangents(mesh->tangents, mesh->L);
}

void Viewport3D::DrawNormalMapPopup() {
    vesk_uv::AppSettings* s = settings;
    if (!s) return;
    ImGui::SetNextWindowPos(normalMapPopupAnchor, ImGuiCond_Appearing);
    // Pushed before BeginPopup so that the padding applies to the popup window itself. Both ways
    // out must therefore pop the two variables, while EndPopup belongs only to the open one.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 10.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 6.0f));
    const bool open = ImGui::BeginPopup("NormalMap3DPopup", ImGuiWindowFlags_AlwaysAutoResize);
    if (!open) {
        ImGui::PopStyleVar(2);
        return;
    }
    ImGui::TextColored(vesk_uv::ui::ThemeManager::Instance().GetColor("text_secondary"), "3D VIEWPORT NORMAL MAP");
    ImGui::Separator();
    ImGui::TextDisabled("Format:");
    if (ImGui::RadioButton("Off##nm_off", s->normal_map_mode == 0)) s->normal_map_mode = 0;
    Tip("Disable Normal Map", "Render standard smooth vertex normals without tangent-space perturbation.");
    ImGui::SameLine();
    if (ImGui::RadioButton("DirectX (-Y)##nm_dx", s->normal_map_mode == 1)) {
        s->normal_map_mode = 1;
        RecomputeAndUploadTangents();
    }
    Tip("DirectX Normal Format (-Y)", "Interpret the green channel as inverted Y (Unreal / DirectX convention).");
    ImGui::SameLine();
    if (ImGui::RadioButton("OpenGL (+Y)##nm_ogl", s->normal_map_mode == 2)) {
        s->normal_map_mode = 2;
        RecomputeAndUploadTangents();
    }
    Tip("OpenGL Normal Format (+Y)", "Interpret the green channel as positive Y (Blender / OpenGL convention).");
    ImGui::Spacing();
    ImGui::SetNextItemWidth(180.0f);
    ImGui::SliderFloat("Strength##nm_str", &s->normal_map_strength, 0.0f, 3.0f, "%.2fx");
    Tip("Normal Map Strength", "Scale the tangent-space normal perturbation intensity from 0.0x (flat) to 3.0x.");
    ImGui::Separator();
    // The buttons fit the longer label plus padding but never go below 180: a 200 pixel label with
    // 4 pixels of padding gives 200 + 8 + 12 = 220, and a 130 pixel one gives 150, raised to 180.
    const float w = std::max(ImGui::CalcTextSize("Load Normal Map...").x + 2.0f * ImGui::GetStyle().FramePadding.x + 12.0f,
                             180.0f);
    if (normalMapLoadedThisFrame && renderer) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(renderer->GetNormalMapTexture())),
                     ImVec2(56.0f, 56.0f), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
        ImGui::SameLine();
        ImGui::BeginGroup();
        // The name goes through "%s" because a percent sign in it would otherwise be read as a
        // format.
        ImGui::TextDisabled("%s", renderer->GetNormalMapName().c_str());
        ImGui::Text("%u x %u px (Linear UNORM)", renderer->GetNormalMapWidth(), renderer->GetNormalMapHeight());
        ImGui::EndGroup();
        if (ImGui::Button("Clear Normal Map", ImVec2(w, 0.0f))) {
            renderer->ClearNormalMap();
            s->normal_map_path.clear();
        }
        Tip("Clear Normal Map", "Unload the current tangent-space normal map texture from the 3D viewport.");
    } else {
        ImGui::TextDisabled("No normal map loaded.");
    }
    // The button is drawn even without a renderer, but then a click opens no dialog.
    if (ImGui::Button("Load Normal Map...##btn_load_nm", ImVec2(w, 0.0f)) && renderer) {
        const std::filesystem::path chosen = vesk_uv::io::FileDialogs::OpenImageDialog(std::filesystem::path());
        // A cancelled dialog gives an empty path; that or a failed load leaves path, mode and
        // tangents as they were.
        if (!chosen.empty() && renderer->LoadNormalMapFromPath(chosen)) {
            s->normal_map_path = plyra::PathToUtf8(chosen);
            if (s->normal_map_mode == 0) s->normal_map_mode = 2;
            RecomputeAndUploadTangents();
        }
    }
    Tip("Load Normal Map", "Browse for an image file to preview tangent-space normal mapping in the 3D viewport.");
    ImGui::EndPopup();
    ImGui::PopStyleVar(2);
}
