// The display half of the 2D window's toolbar: the shading, texture and
// overlays buttons with their popups, the texture quick settings, and the
// custom image load that both views show. Every control edits a settings
// key or a canvas flag that the canvas drawing and the 2D renderer read on
// the next frame.

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "diag/user_paths.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "io/file_dialogs.h"
#include "io/image_decode.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_icons.h"
#include "ui/theme/legible_slider.h"

namespace {

ImVec4 Tok(const char* name) { return vesk_uv::ui::ThemeManager::Instance().GetColor(name); }

// Used to derive the hover and pressed shades from one colour. Channels stop at 1, so 0.95 at
// factor 1.1 gives 1 and not 1.045, and the result is opaque whatever alpha came in.
ImVec4 Scaled(ImVec4 c, float f) {
    return ImVec4(std::clamp(c.x * f, 0.0f, 1.0f), std::clamp(c.y * f, 0.0f, 1.0f), std::clamp(c.z * f, 0.0f, 1.0f),
                  1.0f);
}

void Save(const vesk_uv::AppSettings& s) { s.SaveToFile(plyra::GetSettingsPathUtf8()); }

void Tip(const char* title, const char* body) { vesk_uv::AppSettings::DrawRichTooltip(title, body, nullptr, true); }

// Anchors the next popup 4 pixels under the last item's lower-left corner.
void AnchorUnderLastItem() {
    // Reads the rectangle of the item submitted last, so it has to be called right after the
    // button and before another item is added. The position applies only when the popup appears.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::SetNextWindowPos(ImVec2(min.x, max.y + 4.0f), ImGuiCond_Appearing);
}

}  // namespace

// Draws one full-width row of a popup list with a tag at its right edge, and returns whether it
// was clicked. Acting on the click and closing the popup are up to the caller.
bool UVCanvas::DrawListEntry(const char* label, const char* tag, bool current) {
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 5));
    // Both branches push exactly four colours, to match the single PopStyleColor(4) below. A
    // colour added to one branch must be added to the other.
    if (current) {
        const ImVec4 a = Tok("tool_active");
        ImGui::PushStyleColor(ImGuiCol_Button, a);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(a, 1.1f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Scaled(a, 0.9f));
        ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
    } else {
        ImVec4 bg = Tok("button_bg");
        bg.w = 0.65f;
        ImGui::PushStyleColor(ImGuiCol_Button, bg);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Tok("button_hovered"));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Tok("button_active"));
        ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_primary"));
    }
    // A width of -FLT_MIN stretches the button to the right edge of the content area.
    const bool clicked = ImGui::Button(label, ImVec2(-FLT_MIN, 0));
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    if (tag && *tag) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const ImVec2 ts = ImGui::CalcTextSize(tag);
        ImVec4 col = current ? Tok("text_on_accent") : Tok("text_secondary");
        if (current) col.w = float(0xCC) / 255.0f;
        // The tag is painted through the draw list and is no item of its own, so the button
        // remains the last item and a tooltip set by the caller belongs to it. It ends 10 pixels
        // from the right edge and is centred in height: a row from 100 to 126 with 14-pixel text
        // starts it at 106.
        ImGui::GetWindowDrawList()->AddText(ImVec2(max.x - 10.0f - ts.x, 0.5f * (min.y + max.y - ts.y)),
                                            vesk_uv::ui::PackRGBA8(col), tag);
    }
    return clicked;
}

// Asks for an image, decodes it and uploads it to the 2D renderer, then to the 3D one if there is
// one. True means the 2D upload worked. The settings change in memory only, after the last failure
// exit, so a failed load keeps the old display mode; callers do the saving.
bool UVCanvas::LoadCustomTextureDialog() {
    if (!win_.view.renderer2d) return false;
    const std::filesystem::path path = vesk_uv::io::FileDialogs::OpenImageDialog(std::filesystem::path());
    // A cancelled dialog is no error, so it returns without a status message.
    if (path.empty()) return false;
    vesk_uv::render::DecodedImageRGBA8 img;
    // A decoder that reports success but gives no pixels or a zero side is treated as a failure,
    // before the size reaches the upload.
    if (!vesk_uv::render::LoadImageFileRGBA8Path(path, img) || img.pixels.empty() || img.width == 0 ||
        img.height == 0) {
        SetStatus("Error: Failed to decode image file");
        return false;
    }
    const std::string name = img.name.empty() ? std::string("Custom Texture") : img.name;
    if (!win_.view.renderer2d->UploadRGBA8Texture(img.pixels.data(), img.width, img.height, name.c_str())) {
        SetStatus("Error: Failed to upload image texture");
        return false;
    }
    if (vesk_uv::render::IRenderer3D* r3d = View3D() ? View3D()->Renderer3D() : nullptr)
        r3d->UploadAlbedoRGBA8(img.pixels.data(), img.width, img.height, name.c_str(), true);
    if (Settings()) {
        // Mode 3 is the image entry of the list in DrawTexturePopup. The 3D texture is switched on
        // as well, so the image appears in both views.
        Settings()->texture_display_mode = 3;
        Settings()->show_texture_3d = true;
    }
    std::string shown = win_.view.renderer2d->GetCustomTextureName();
    if (shown.empty()) shown = name;
    // The status shows the size the renderer reports, and the decoded size if either side comes
    // back as 0.
    unsigned w = win_.view.renderer2d->GetCustomTextureWidth(), h = win_.view.renderer2d->GetCustomTextureHeight();
    if (w == 0 || h == 0) w = img.width, h = img.height;
    SetStatus("Loaded Texture '%s' (%ux%u)", shown.c_str(), w, h);
    return true;
}

// Puts the checker colours back to those of the active theme template, and scale, opacities and
// background options to fixed values. The display mode and a loaded image are left alone.
void UVCanvas::ResetTextureDefaults() {
    vesk_uv::AppSettings* s = Settings();
    if (!s) return;
    s->checker_repeat = 16.0f;
    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    const vesk_uv::ui::ThemeTemplate* t = theme.FindTemplate(theme.ActiveTemplateName());
    const vesk_uv::ui::ThemePalette fallback{};
    // When the active name matches no template, the colours of a default-built palette are used,
    // so the reset works there too.
    const vesk_uv::ui::ThemePalette& p = t ? t->palette : fallback;
    theme.palette.uv_checker_a = p.uv_checker_a;
    theme.palette.uv_checker_b = p.uv_checker_b;
    // The checker colours live in the theme palette and again in the settings; both are written so
    // that they agree.
    s->col_checker_a = p.uv_checker_a;
    s->col_checker_b = p.uv_checker_b;
    ++theme.version;
    // Runs after the palette has its reset colours, so that the theme does not pass on the old
    // ones.
    theme.SyncToAppSettings(*s);
    s->texture_opacity_2d = 0.78f;
    s->shell_opacity_2d = 0.5f;
    s->texture_on_2d_background = true;
    s->bg_texture_tile_udims = false;
    Save(*s);
}

// Draws the three buttons in a row, and under each one its popup when open. One table and one loop
// keep their layout rules the same; the index i picks the popup's contents, so the order of
// kButtons must match the three tests in the loop.
void UVCanvas::DrawDisplayPopups() {
    vesk_uv::AppSettings* s = Settings();
    const ImVec4 clear(0, 0, 0, 0);
    // A min_width of 0 means that the popup gets no lower size limit.
    struct Button {
        const char* id;
        UIIcons::IconType icon;
        const char* label;
        const char* popup;
        float min_width;
        ImVec2 padding, spacing;
        const char* title;
        const char* body;
    };
    static const Button kButtons[3] = {
        {"##shading_btn", UIIcons::IconType::Face, "Shading v", "UVShadingPopup", 210, {11, 10}, {6, 5},
         "2D UV Shading & Diagnostics",
         "Select Standard Shaded display or Stretch, Texel Density, or Winding diagnostics."},
        {"##tex_btn", UIIcons::IconType::Checker, "Texture v", "UVTexturePopup", 0, {11, 10}, {6, 6},
         "2D Texture & Checker",
         "Choose checker or custom image display mode and adjust quick texture settings."},
        {"##ovl_btn", UIIcons::IconType::Overlays, "Overlays v", "UVOverlaysPopup", 252, {12, 10}, {8, 6},
         "2D Overlays & Guides",
         "Toggle Grid, Wireframe, Island Borders, Overlap Warnings, Bounds Warnings, and Bleed Halos."},
    };
    for (int i = 0; i < 3; ++i) {
        const Button& b = kButtons[i];
        // Keeps the button on the current line only while its width fits; otherwise it starts a
        // new one.
        UIIcons::SameLineIfRoom(UIIcons::IconButtonWidth(b.label));
        // OpenPopup and BeginPopup must be called at the same ID level, because the popup is found
        // by its name within that level. Wrapping only one of them in a PushID would keep the
        // popup from opening.
        if (UIIcons::IconButton(b.id, b.icon, b.label, false, ImVec2(0, 0), clear, clear)) ImGui::OpenPopup(b.popup);
        Tip(b.title, b.body);
        AnchorUnderLastItem();
        // Position and size limits apply to the next window begun. BeginPopup uses them up even
        // when the popup is closed, so they do not reach a later window.
        if (b.min_width > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(b.min_width, 0), ImVec2(FLT_MAX, FLT_MAX));
        // Window padding is read when the window begins, so the styles are pushed before
        // BeginPopup. They are popped outside the open test, since they were pushed on closed
        // frames too.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, b.padding);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, b.spacing);
        const bool open = ImGui::BeginPopup(b.popup, ImGuiWindowFlags_AlwaysAutoResize);
        if (open) {
            if (i == 0) DrawShadingPopup();
            if (i == 1) DrawTexturePopup();
            if (i == 2) DrawOverlaysPopup();
            // EndPopup may only be called when BeginPopup returned true.
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
    }
    (void)s;
}

// The loop index is both the position in the three text arrays and the value stored in
// overlay_mode, so reordering the entries would change what a stored mode means.
void UVCanvas::DrawShadingPopup() {
    static const char* const kLabels[4] = {"Shaded", "Stretch", "Texel", "Winding"};
    static const char* const kTags[4] = {"Default", "Distort", "Density", "Flipped"};
    static const char* const kBodies[4] = {
        "Standard 2D UV shell shading with optional texture overlay.",
        "Distortion heatmap: Green = low distortion, Red = stretch, Blue = compression.",
        "Texel Density heatmap relative to the target pixel density.",
        "UV Winding diagnostic: Blue = front-facing CCW, Red = flipped/mirrored CW.",
    };
    ImGui::TextColored(Tok("text_secondary"), "2D UV SHADING");
    ImGui::Separator();
    for (int mode = 0; mode < 4; ++mode) {
        char label[64];
        // The star marks the current mode and a space holds its place in the other rows. The part
        // from ## on is not displayed.
        std::snprintf(label, sizeof(label), "%s  %s##ov2d_%d", win_.view.overlay_mode == mode ? "*" : " ", kLabels[mode], mode);
        const bool clicked = DrawListEntry(label, kTags[mode], win_.view.overlay_mode == mode);
        Tip(kLabels[mode], kBodies[mode]);
        if (!clicked) continue;
        win_.view.overlay_mode = mode;
        // The 3D view follows only when syncing is switched on. Its mode is set first, so the
        // metrics update that comes next runs with the new one.
        if (Settings() && Settings()->sync_3d_overlay && View3D()) {
            View3D()->SetOverlayMode(mode);
            View3D()->UpdateUVMetrics(true);
        }
        ImGui::CloseCurrentPopup();
    }
}

void UVCanvas::DrawTexturePopup() {
    vesk_uv::AppSettings* s = Settings();
    if (!s) return;
    ImGui::TextUnformatted("Texture Display Mode:");
    static const char* const kModes[4] = {"Tex: Off", "Tex: Checker", "Tex: A1-H8", "Tex: Image"};
    float widest = 0.0f;
    for (const char* m : kModes) widest = std::max(widest, ImGui::CalcTextSize(m).x);
    const ImGuiStyle& st = ImGui::GetStyle();
    // Fits the combo to its longest label: the text, the padding on both sides, the arrow button,
    // which is one frame height wide, and 10 spare pixels. Text of 90 with padding 4 and a frame
    // height of 20 gives 128.
    ImGui::SetNextItemWidth(std::ceil(widest + 2.0f * st.FramePadding.x + ImGui::GetFrameHeight() + 10.0f));
    // The clamp works on a copy, so a stored value outside 0 to 3 cannot read past the four
    // labels, and it stays as stored until the user picks a mode.
    int mode = std::clamp(s->texture_display_mode, 0, 3);
    if (ImGui::Combo("##tex_mode", &mode, kModes, 4)) {
        s->texture_display_mode = mode;
        // The image mode asks for an image when none is loaded; a cancelled
        // dialog keeps the mode, which then shows no image.
        if (mode == 3 && (!win_.view.renderer2d || !win_.view.renderer2d->HasCustomTexture())) LoadCustomTextureDialog();
        s->texture_display_mode = mode;
        Save(*s);
    }
    Tip("Texture Display Mode", "Switch between Off, Procedural Checker, A1-H8 Symbol Checker, or Loaded Image.");
    ImGui::SameLine(0.0f, 4.0f);
    const float fh = ImGui::GetFrameHeight();
    if (UIIcons::IconButton("##tex_settings_btn", UIIcons::IconType::Settings, nullptr, false, ImVec2(fh, fh)))
        ImGui::OpenPopup("UVTextureQuickSettingsPopup");
    Tip("Texture Settings",
        "Open quick settings for checker tiling scale, colors, opacity, UDIM tiling, and custom image.");
    // Begun inside the texture popup, where its button opened it, so it stacks on top and the
    // texture popup stays open beneath.
    if (ImGui::BeginPopup("UVTextureQuickSettingsPopup")) {
        DrawTextureQuickSettings();
        ImGui::EndPopup();
    }
    ImGui::Checkbox("Show in 2D View", &s->show_texture_2d);
    Tip("Show Texture in 2D View", "Toggle displaying the selected checker or image texture inside the 2D UV Viewport.");
}

// Needs settings to exist, as it dereferences them at once. DrawTexturePopup returns early without
// them and is the caller here.
void UVCanvas::DrawTextureQuickSettings() {
    vesk_uv::AppSettings& s = *Settings();
    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    ImGui::TextColored(Tok("accent_primary"), "Texture Quick Settings");
    ImGui::Separator();
    // The value changes on every frame of a drag, so the canvas follows live, but the settings
    // file is written once, when the edit ends. Dragging from 16 to 32 passes many values and
    // saves one.
    auto slider = [&](const char* label, float* v, float lo, float hi, const char* fmt, const char* title,
                      const char* body) {
        ImGui::SetNextItemWidth(185.0f);
        vesk_uv::ui::LegibleSliderFloat(label, v, lo, hi, fmt);
        if (ImGui::IsItemDeactivatedAfterEdit()) Save(s);
        Tip(title, body);
    };
    slider("Checker Scale##qs_chk", &s.checker_repeat, 1.0f, 128.0f, "%.0fx", "Checker Tiling Scale",
           "Controls how many checker/grid repeats fit inside [0, 1] UV space.");
    auto colour = [&](const char* label, ImVec4& token, ImVec4& mirror, const char* title, const char* body) {
        // ColorEdit3 edits three floats starting at token.x, so the colour's alpha is not touched.
        if (ImGui::ColorEdit3(label, &token.x, ImGuiColorEditFlags_NoInputs)) {
            mirror = token;
            // During the drag the settings copy and the theme version move with the palette;
            // syncing the rest and writing the file wait until the edit ends.
            ++theme.version;
        }
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            theme.SyncToAppSettings(s);
            Save(s);
        }
        Tip(title, body);
    };
    colour("Color A##qs_ca", theme.palette.uv_checker_a, s.col_checker_a, "Checker Color A",
           "Primary tile square color for the procedural checker.");
    ImGui::SameLine(0.0f, 8.0f);
    colour("Color B##qs_cb", theme.palette.uv_checker_b, s.col_checker_b, "Checker Color B",
           "Secondary tile square color for the procedural checker.");
    // The lower limit of 0.05 keeps the texture faintly visible; hiding it is left to the display
    // mode and the 2D checkbox.
    slider("Texture Opacity##qs_top", &s.texture_opacity_2d, 0.05f, 1.0f, "%.2f", "Texture Opacity / Brightness",
           "Adjust how strongly the checker or custom texture shows over the 2D canvas and shells.");
    slider("Shell Opacity##qs_sop", &s.shell_opacity_2d, 0.05f, 0.95f, "%.2f", "2D Shell Fill Opacity",
           "Adjust UV face tint opacity over the 2D texture background.");
    if (ImGui::Checkbox("Show on 2D Background##qs_bg", &s.texture_on_2d_background)) Save(s);
    Tip("2D Background Texture", "Display the active texture inside UV tiles behind/beyond shells.");
    if (ImGui::Checkbox("Tile Across UDIMs##qs_udim", &s.bg_texture_tile_udims)) Save(s);
    Tip("Tile Across All UDIMs", "Repeat the background texture/checker across additional UDIM tiles beyond [0, 1].");
    if (ImGui::Checkbox("Show in 3D Viewport##qs_t3d", &s.show_texture_3d)) {
        Save(s);
        // This option concerns the other viewport, so that one is told as well as the settings
        // being saved.
        NotifyViewport3DUVMetricsDirty();
    }
    Tip("Show in 3D View",
        "Enable texture/checker projection onto the 3D mesh (automatically paused while 3D Stretch/Texel/Winding is "
        "active).");
    // The same flag as "Tile Bounds" in the overlays popup, so the two boxes change together. It
    // belongs to the canvas and not to the settings, hence no save.
    ImGui::Checkbox("UV Bounds Warning##qs_bnd", &win_.view.show_bounds_warning);
    Tip("UV Tile Bounds Warning", "Highlight shells or polygons crossing UV tile boundaries.");
    ImGui::Separator();
    // Taken once before the buttons, so on the frame an image is loaded or cleared the Clear
    // button and its tooltip still use the earlier state, and the next frame corrects them.
    const bool hasImage = win_.view.renderer2d && win_.view.renderer2d->HasCustomTexture();
    if (hasImage)
        ImGui::TextColored(Tok("status_success"), "Image: %s (%ux%u)", win_.view.renderer2d->GetCustomTextureName().c_str(),
                           unsigned(win_.view.renderer2d->GetCustomTextureWidth()),
                           unsigned(win_.view.renderer2d->GetCustomTextureHeight()));
    else
        ImGui::TextDisabled("Image: None loaded");
    // The dialog opens only on the press, because && stops before the call otherwise. A successful
    // load also turns the 2D texture on, since the image would stay unseen there with that box
    // off.
    if (ImGui::Button("Load Custom Image...##qs_load_img") && LoadCustomTextureDialog()) {
        s.texture_display_mode = 3;
        s.show_texture_2d = true;
        Save(s);
    }
    Tip("Load Custom Texture Image", "Browse for a PNG, JPG, TGA, or BMP image to preview in the 2D & 3D viewports.");
    ImGui::SameLine();
    const bool job = JobRunning();
    // Clearing also empties texture fields of the shared mesh, and it is not offered while a job
    // runs or when there is no image.
    ImGui::BeginDisabled(!hasImage || job);
    if (ImGui::Button("Clear Image##qs_clr_img")) ClearCustomTexture();
    ImGui::EndDisabled();
    Tip("Clear Custom Texture",
        hasImage ? "Unload the active custom texture image from GPU memory." : "No custom image is currently loaded.");
    if (ImGui::Button("Reset Texture Defaults##qs_rst_tex")) ResetTextureDefaults();
    Tip("Reset Texture Settings", "Restore default checker scale, colors, opacity, and background tiling.");
}

// Drops the image from the 2D renderer together with the copy kept in the shared mesh, pixels,
// size and name alike, so that no part of it outlives the others.
void UVCanvas::ClearCustomTexture() {
    if (win_.view.renderer2d) win_.view.renderer2d->ClearCustomTexture();
    SharedMesh& mesh = Mesh();
    mesh.bridge_texture_rgba.clear();
    mesh.bridge_texture_width = mesh.bridge_texture_height = 0;
    mesh.bridge_texture_name.clear();
    // Only the image mode is changed; off and the two checker modes stay as chosen.
    if (Settings()) {
        // The symbol checker takes the image's place, not an empty view.
        if (Settings()->texture_display_mode == 3) Settings()->texture_display_mode = 2;
        Save(*Settings());
    }
}

// Works without settings too: the grid box and the flipped section are then left out, while the
// remaining boxes edit canvas flags.
void UVCanvas::DrawOverlaysPopup() {
    vesk_uv::AppSettings* s = Settings();
    ImGui::TextColored(Tok("text_secondary"), "VIEWPORT GUIDES");
    ImGui::Separator();
    // When BeginTable returns false the contents and EndTable are both skipped, as ImGui requires.
    if (ImGui::BeginTable("##ovl_guides_tbl", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        if (s) {
            ImGui::Checkbox("Grid", &s->show_grid_2d);
            Tip("2D Grid", "Toggle background UV coordinate grid lines.");
        }
        ImGui::TableSetColumnIndex(1);
        // Wireframe modes 1 and 2 both show as ticked, but ticking always sets 1. Mode 2 switched
        // off and on again therefore comes back as 1.
        bool wire = win_.view.wireframe_mode == 1 || win_.view.wireframe_mode == 2;
        if (ImGui::Checkbox("Wireframe", &wire)) win_.view.wireframe_mode = wire ? 1 : 0;
        Tip("UV Wireframe", "Toggle drawing polygon wireframe edges over 2D UV islands.");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // Borders and halo both draw on the island border table, which BuildIslandCachesBeside
        // prepares only when one of them is on. A change of either therefore calls
        // MarkRendererReplaced, which the other boxes here do not.
        if (ImGui::Checkbox("Borders", &win_.view.show_borders)) MarkRendererReplaced();
        Tip("Island Borders & Holes", "Highlight UV island boundary contours and internal mesh holes.");
        ImGui::TableSetColumnIndex(1);
        if (ImGui::Checkbox("Bleed Halo", &win_.view.show_halo)) MarkRendererReplaced();
        Tip("Bleed Padding Halo", "Visualize pixel padding and bleed margin contours around UV shells.");
        ImGui::EndTable();
    }
    ImGui::Spacing();
    ImGui::TextColored(Tok("text_secondary"), "DIAGNOSTICS");
    ImGui::Separator();
    if (ImGui::BeginTable("##ovl_diag_tbl", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::Checkbox("Overlap", &win_.view.show_overlap);
        Tip("Self-Overlap Warning", "Highlight inverted or self-overlapping UV triangles.");
        ImGui::TableSetColumnIndex(1);
        ImGui::Checkbox("Tile Bounds", &win_.view.show_bounds_warning);
        Tip("Tile Bounds Warning", "Highlight UVs extending outside tile boundaries.");
        ImGui::EndTable();
    }
    // Everything below edits the settings directly, so it cannot be drawn without them.
    if (!s) return;
    ImGui::Spacing();
    ImGui::TextColored(Tok("accent_primary"), "FLIPPED UV OVERLAY");
    ImGui::Separator();
    if (ImGui::Checkbox("Show Flipped UVs", &s->show_flipped_uvs)) Save(*s);
    Tip("Show Flipped UVs", "Highlight inverted (negative-area / clockwise) UV triangles in the 2D UV Viewport.");
    // The slider is greyed out while the overlay is off but keeps its value, so switching the
    // overlay on again restores the same strength.
    ImGui::BeginDisabled(!s->show_flipped_uvs);
    ImGui::SetNextItemWidth(-FLT_MIN);
    vesk_uv::ui::LegibleSliderFloat("##flipped_uv_int", &s->flipped_uv_intensity, 0.0f, 1.0f, "Intensity: %.2f");
    // Saved when the edit ends and not on each step of the drag.
    if (ImGui::IsItemDeactivatedAfterEdit()) Save(*s);
    ImGui::EndDisabled();
    Tip("Flipped Highlight Intensity",
        "Controls the opacity/tint strength of inverted UV face highlighting (default 0.20).");
}
