// The second half of the 2D window's toolbar: the numbers that tie UV space
// to texture pixels (target resolution, texel density, padding and bleed)
// and the UV-set switcher, then the object-colour toggle and the fill of
// tile 1001. Values live in the settings record and the canvas; the popups
// only edit them. Anything a running job copied is disabled while it runs.

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "diag/user_paths.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/window/texel_padding_rules.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_pages.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_icons.h"
#include "ui/theme/legible_slider.h"

namespace {

ImVec4 Tok(const char* name) { return vesk_uv::ui::ThemeManager::Instance().GetColor(name); }

// Linear mix of all four channels, alpha included: t of 0 gives a and 1 gives b.
ImVec4 Toward(ImVec4 a, ImVec4 b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

void Save(const vesk_uv::AppSettings& s) { s.SaveToFile(plyra::GetSettingsPathUtf8()); }

void Tip(const char* title, const char* body) { vesk_uv::AppSettings::DrawRichTooltip(title, body, nullptr, true); }

// Call this right after the button, before another item replaces the last item's rectangle. The
// position applies to the next window begun and only as it appears, so an open popup is not pulled
// back under its button.
void AnchorUnderLastItem() {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::SetNextWindowPos(ImVec2(min.x, max.y + 4.0f), ImGuiCond_Appearing);
}

using UIIcons::SameLineIfRoom;

// A plain button's width with this label.
float ButtonWidthOf(const char* label) {
    // The true argument leaves out the part after ##, which is not drawn. A 60 px text with 4 px
    // of padding on each side gives 68.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Shared by every canvas: once "Custom" was picked it stays shown.
bool s_td_pop_custom_res = false;
// Kept apart from the flag above, so picking Custom in the padding popup does not switch the
// density popup to it.
bool s_bleed_custom_res = false;

}  // namespace

void UVCanvas::ResetTexelPopupCustomFlags() { s_td_pop_custom_res = s_bleed_custom_res = false; }

// The value is always in texels per centimetre, whatever unit the popup shows. It goes to both the
// canvas and the settings record, which must agree.
void UVCanvas::SetTargetTexelDensityFromPopup(float texelsPerCm) {
    SetTargetTexelDensity(texelsPerCm);
    if (Settings()) Settings()->target_texel_density = texelsPerCm;
    MarkUVsOnlyDirty(false, false);
}

// Each button follows the same order: draw it, open its popup on a click, anchor the popup, push
// the styles, then begin it. The window padding has to be pushed before BeginPopup because it is
// read there, and the pops run whether or not the popup is open.
void UVCanvas::DrawTexelPaddingPopups(bool expanded) {
    vesk_uv::AppSettings* s = Settings();
    // Read once, so all popups in this pass agree on whether a job is running.
    const bool job = JobRunning();
    const ImVec4 clear(0, 0, 0, 0);
    if (expanded) {
        SameLineIfRoom(UIIcons::IconButtonWidth("TD & Pad v"));
        if (UIIcons::IconButton("##td_btn", UIIcons::IconType::TexelDensity, "TD & Pad v", false, ImVec2(0, 0), clear,
                                clear))
            ImGui::OpenPopup("UVTexelPadPopup");
        Tip("Texel Density & Padding",
            "Configure target texture resolution, inspect shell TD labels, and measure or apply Texel Density.");
        AnchorUnderLastItem();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(11, 10));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
        if (ImGui::BeginPopup("UVTexelPadPopup", ImGuiWindowFlags_AlwaysAutoResize)) {
            if (s) DrawTexelDensityPopup(*s, job);
            // EndPopup belongs inside the branch: ImGui allows it only after BeginPopup returned
            // true.
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
    }

    // Padding button.
    char label[64];
    // At least 1, so the label never shows zero padding. A padding of 16 reads "Pad 16px | Bleed
    // 8px".
    const uint32_t pad = std::max<uint32_t>(PaddingPx(*this), 1);
    std::snprintf(label, sizeof(label), "Pad %upx | Bleed %.0fpx", unsigned(pad), double(pad) * 0.5);
    SameLineIfRoom(UIIcons::IconButtonWidth(label));
    if (UIIcons::IconButton("##bleed_pop", UIIcons::IconType::Bleed, label, false, ImVec2(0, 0), clear, clear))
        ImGui::OpenPopup("SmartBleedPopup");
    if (s)
        s->DrawSmartTooltip("UVSet Padding & Bleed Configuration", nullptr,
                            "Configure pixel padding between UV islands (Bleed = Padding / 2) at the active UVSet "
                            "texture resolution.",
                            vesk_uv::AppSettings::TooltipDiagram_BleedHalfPad);
    AnchorUnderLastItem();
    ImGui::SetNextWindowSizeConstraints(ImVec2(340, 0), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    if (ImGui::BeginPopup("SmartBleedPopup", ImGuiWindowFlags_AlwaysAutoResize)) {
        // Disables everything in the padding popup at once, so DrawPaddingPopup does not check for
        // a job itself.
        ImGui::BeginDisabled(job);
        DrawPaddingPopup();
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);

    // UV-set button, after a separator when both fit on the row.
    const SharedMesh& mesh = Mesh();
    const std::string active = ActiveUVSetNameForToolbar();
    const std::vector<std::string> names = mesh.GetAllUniqueUVSetNames();
    char uvLabel[160];
    // With several objects the numbers say how many of them carry the active set, for example 2/3;
    // with fewer than two they give the count of sets instead.
    if (mesh.objects.size() >= 2)
        std::snprintf(uvLabel, sizeof(uvLabel), "UV: %s (%zu/%zu) v##uvch_pop", active.c_str(),
                      ObjectsWithUVSet(active), mesh.objects.size());
    else
        std::snprintf(uvLabel, sizeof(uvLabel), "UV: %s (%zu) v##uvch_pop", active.c_str(), names.size());
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // Width of the separator with the item spacing on both sides. With the row ending at 900, the
    // last item at 700, a bar of 20 and a button of 150, the 200 px left cover the 170 needed.
    // Otherwise SameLine is not called, and the button starts a new row without a separator.
    const float bar = ImGui::CalcTextSize("|").x + 2.0f * ImGui::GetStyle().ItemSpacing.x;
    if (right - ImGui::GetItemRectMax().x >= bar + ButtonWidthOf(uvLabel)) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("|");
        ImGui::SameLine();
    }
    if (ImGui::Button(uvLabel)) {
        // Fills the edit buffer with the active name when the popup opens; snprintf cuts a longer
        // name to fit and still terminates it.
        std::snprintf(win_.view.uv_set_name_edit, sizeof(win_.view.uv_set_name_edit), "%s", active.c_str());
        ImGui::OpenPopup("UVChannelsPopup");
    }
    if (s)
        s->DrawSmartTooltip("UV Channels Manager & Multi-Channel View", nullptr,
                            "Switch active UV set, create new sets, duplicate or delete UV sets across meshes.",
                            vesk_uv::AppSettings::TooltipDiagram_MultiUV);
    AnchorUnderLastItem();
    ImGui::SetNextWindowSizeConstraints(ImVec2(224, 0), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(11, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 5));
    if (ImGui::BeginPopup("UVChannelsPopup", ImGuiWindowFlags_AlwaysAutoResize)) {
        DrawUVSetPopup(names, active, job);
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);

    // Object colours.
    if (mesh.objects.size() >= 2 && s) {
        SameLineIfRoom(ButtonWidthOf("Color: Object##col_obj"));
        // Copied before the click can flip the setting, so the pop below matches the push made
        // here.
        const bool on = s->color_by_object;
        if (on) {
            ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active"));
            ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
        }
        const bool clicked = ImGui::Button("Color: Object##col_obj");
        if (on) ImGui::PopStyleColor(2);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Color UV shells by their source mesh object color in 2D & 3D");
        if (clicked) {
            s->color_by_object = !s->color_by_object;
            // The colours appear in both views, so the 2D renderer is told first and the 3D view,
            // if there is one, refreshes its own.
            MarkRendererReplaced();
            if (View3D()) View3D()->UpdateSelectionVisuals();
        }
    }

    // Fill of tile 1001: a badge, clicking it does nothing.
    const float fill = GetLiveTileCoverage(0, 0) * 100.0f;
    char fillLabel[48];
    // The coverage is a fraction turned into percent above: 0.734 shows as 73.4%.
    std::snprintf(fillLabel, sizeof(fillLabel), "Fill: %.1f%%", double(fill));
    SameLineIfRoom(ButtonWidthOf(fillLabel));
    const ImVec4 badge = Tok("badge_bg");
    // The same colour for the normal, hovered and pressed states keeps the badge from reacting
    // like a button.
    ImGui::PushStyleColor(ImGuiCol_Button, badge);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, badge);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, badge);
    ImGui::Button(fillLabel);
    ImGui::PopStyleColor(3);
    if (ImGui::IsItemHovered()) {
        // The selected area is worked out only while the badge is hovered, and a share of 0.01
        // percent or less is left out of the tooltip.
        const float selected = GetSelectedCoverage() * 100.0f;
        if (selected > 0.01f)
            ImGui::SetTooltip(
                "UDIM 1001 Space Utilization: %.2f%%\nSelected Shells Area: %.2f%%\n(Updates live during manual "
                "transforms)",
                double(fill), double(selected));
        else
            ImGui::SetTooltip("UDIM 1001 Space Utilization: %.2f%%\n(Updates live during manual transforms)",
                              double(fill));
    }
}

// The caller has checked that settings exist, hence the reference. A running job disables the
// resolution, unit and density controls, while the label checkbox and the pivot options stay
// usable.
void UVCanvas::DrawTexelDensityPopup(vesk_uv::AppSettings& s, bool job) {
    ImGui::Checkbox("Show TD Labels", &s.show_shell_td_info);
    Tip("Show TD Labels", "Overlay live per-island texel density numbers in the 2D UV Viewport.");
    ImGui::Separator();
    ImGui::BeginDisabled(job);

    ImGui::TextUnformatted("Resolution:");
    // Entries 0 to 4 index plyra::texel::kPresetResolutions directly, so the two lists must keep
    // the same order; 5 is Custom and has no preset.
    static const char* const kRes[6] = {"512", "1024", "2048", "4096", "8192", "Custom"};
    int res = plyra::texel::ResolutionComboIndex(s.bleed_texture_res, s.bleed_texture_res_y, s_td_pop_custom_res);
    if (ImGui::Combo("##res", &res, kRes, 6)) {
        if (res < 5) {
            s_td_pop_custom_res = false;
            const uint32_t v = plyra::texel::kPresetResolutions[res];
            SetUVSetTextureResolution(v, v);
            Save(s);
        } else {
            // Picking Custom changes only the flag. The resolution stays as it was until one of
            // the fields below is edited.
            s_td_pop_custom_res = true;
        }
    }
    Tip("Target Texture Resolution", "Select reference texture size or choose Custom for custom pixel W x H dimensions.");
    // Worked out again after the combo, so the fields appear in the same frame in which Custom is
    // picked.
    if (plyra::texel::ResolutionComboIndex(s.bleed_texture_res, s.bleed_texture_res_y, s_td_pop_custom_res) == 5) {
        // Local copies take the typed numbers, so nothing reaches the settings before it has been
        // clamped.
        int w = int(s.bleed_texture_res), h = int(s.bleed_texture_res_y);
        ImGui::SetNextItemWidth(74.0f);
        bool edited = ImGui::InputInt("W##td_cw", &w, 0, 0);
        Tip("Custom Texture Width", "Custom texture width in pixels (64 - 16384 px).");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(74.0f);
        // The |= always draws the H field; a short-circuiting || would skip it in any frame where
        // W was edited.
        edited |= ImGui::InputInt("H##td_ch", &h, 0, 0);
        Tip("Custom Texture Height", "Custom texture height in pixels (64 - 16384 px).");
        if (edited) {
            SetUVSetTextureResolution(plyra::texel::ClampTextureSide(w), plyra::texel::ClampTextureSide(h));
            Save(s);
        }
    }

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Unit:");
    // Order of the buttons, given as unit numbers: per metre first, then per centimetre, then per
    // inch. kUnitBodies is indexed by unit number, not by the button's place.
    static const int kUnitOrder[3] = {1, 0, 2};
    static const char* const kUnitBodies[3] = {"Texels per centimeter (tx/cm).", "Texels per meter (tx/m).",
                                               "Texels per inch (tx/in)."};
    for (int i = 0; i < 3; ++i) {
        const int unit = kUnitOrder[i];
        // The first button follows the "Unit:" label at the style's normal spacing, which is what
        // -1 asks for; the others sit 3 px apart.
        ImGui::SameLine(0.0f, i == 0 ? -1.0f : 3.0f);
        const bool current = plyra::texel::ShownUnit(s.td_unit_mode) == unit;
        if (current) {
            ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active"));
            ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
        }
        char id[32];
        std::snprintf(id, sizeof(id), "%s##td_unit_%d", plyra::texel::UnitName(unit), unit);
        const bool clicked = ImGui::SmallButton(id);
        if (current) ImGui::PopStyleColor(2);
        Tip("Texel Density Unit", kUnitBodies[unit]);
        if (clicked) {
            s.td_unit_mode = std::clamp(unit, 0, 2);
            Save(s);
        }
    }

    // Read again after the buttons, so a unit clicked in this frame already applies to the field
    // below.
    const int unit = plyra::texel::ShownUnit(s.td_unit_mode);
    ImGui::Text("TD (%s):", plyra::texel::UnitName(unit));
    // The stored density is multiplied by the unit's factor for display and converted back on
    // edit. With a factor of 100, a stored 10.24 is shown as 1024.
    float shown = TargetTexelDensity() * plyra::texel::UnitFactor(unit);
    if (ImGui::InputFloat("##td_input", &shown, 0.0f, 0.0f, "%.3f"))
        SetTargetTexelDensityFromPopup(plyra::texel::TexelsPerCmFromShown(shown, unit));
    Tip("Target Texel Density", "Target texels-per-unit value for Set TD and the Texel Density heatmap.");

    if (ImGui::Button("Get")) {
        const float measured = MeasureTexelDensity();
        // A result of zero or less leaves the target unchanged, so Get cannot wipe it when there
        // is nothing to measure.
        if (measured > 0.0f) SetTargetTexelDensityFromPopup(measured);
    }
    Tip("Get TD (Measure)", "Measure average texel density of selected faces.");
    ImGui::SameLine();
    // Applies the canvas's target, which a value typed or measured earlier in this same frame has
    // already updated.
    if (ImGui::Button("Set")) ApplyTexelDensity(TargetTexelDensity());
    Tip("Set TD (Apply)", "Scale selected islands or faces to match the target texel density.");
    ImGui::EndDisabled();

    ImGui::SameLine(0.0f, 4.0f);
    const float fh = ImGui::GetFrameHeight();
    if (UIIcons::IconButton("##td_pop_gear", UIIcons::IconType::Settings, nullptr, false, ImVec2(fh, fh)))
        ImGui::OpenPopup("UVTexelPivotOptsPopup");
    Tip("Texel Density Pivot Options",
        s.td_scale_individual_centers
            ? "Current Pivot: Individual Island Centers."
            : "Current Pivot: Selection Bounding Box Center (preserves packed island spacing).");
    if (ImGui::BeginPopup("UVTexelPivotOptsPopup")) {
        ImGui::TextColored(Tok("accent_primary"), "Texel Density Scaling Pivot");
        // The checkbox has already changed the setting when it returns true, so Save writes the
        // new choice.
        if (ImGui::Checkbox("Scale Around Individual Island Centers", &s.td_scale_individual_centers)) Save(s);
        ImGui::EndPopup();
    }
}

// Also works without a settings record: the resolution rows and the closing summary remain, while
// the padding and halo controls drop out.
void UVCanvas::DrawPaddingPopup() {
    vesk_uv::AppSettings* s = Settings();
    ImGui::TextColored(Tok("text_secondary"), "PADDING & BLEED");
    ImGui::Separator();
    // Without settings the texture is taken as square. Both sides are read once, so a resolution
    // picked below reaches the combo's index on the next frame.
    const uint32_t w = s ? s->bleed_texture_res : TextureWidth(*this);
    const uint32_t h = s ? s->bleed_texture_res_y : TextureWidth(*this);
    // Opens a new row, writes the text in the left cell and moves to the right one, giving the
    // next widget its full width. The widget must therefore follow the call at once, and this
    // works only inside a table.
    auto label = [](const char* text) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(Tok("text_primary"), "%s", text);
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-FLT_MIN);
    };
    if (ImGui::BeginTable("##bleed_cfg_tbl", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("##bl_lbl", ImGuiTableColumnFlags_WidthFixed, 112.0f);
        ImGui::TableSetupColumn("##bl_val", ImGuiTableColumnFlags_WidthStretch);
        label("Texture Res");
        static const char* const kRes[6] = {"512 x 512 (Std 4px)",    "1024 x 1024 (Std 8px)",
                                            "2048 x 2048 (Std 16px)", "4096 x 4096 (Std 32px)",
                                            "8192 x 8192 (Std 64px)", "Custom (W x H)"};
        int res = plyra::texel::ResolutionComboIndex(w, h, s_bleed_custom_res);
        if (ImGui::Combo("##bl_tex_res", &res, kRes, 6)) {
            if (res < 5) {
                s_bleed_custom_res = false;
                const uint32_t v = plyra::texel::kPresetResolutions[res];
                SetUVSetTextureResolution(v, v);
            } else {
                s_bleed_custom_res = true;
            }
        }
        Tip("UVSet Texture Resolution",
            "Reference texture resolution used to calculate pixel-accurate island padding and bleed spacing (choose "
            "Custom for arbitrary W x H).");
        if (plyra::texel::ResolutionComboIndex(w, h, s_bleed_custom_res) == 5) {
            label("Custom W x H");
            // A copy for the two-field input. Editing either number sends both, each clamped on
            // its own.
            int wh[2] = {int(w), int(h)};
            if (ImGui::InputInt2("##bl_custom_wh", wh))
                SetUVSetTextureResolution(plyra::texel::ClampTextureSide(wh[0]), plyra::texel::ClampTextureSide(wh[1]));
            Tip("Custom Texture Resolution", "Enter custom texture width and height in pixels (64 to 16384 px).");
        }
        if (s) {
            // The class depends on the first side of the resolution alone, and each class has its
            // own custom padding entry.
            const int cls = vesk_uv::ui::ResolutionClass(s->bleed_texture_res);
            if (s->use_custom_padding_per_res) {
                label("Padding (px)");
                if (ImGui::InputInt("##bl_pad_custom", &s->custom_padding[cls], 1, 4)) {
                    // The typed value is clamped in the record itself, so 900 turns into 512 in
                    // the field too. This has to happen before the next line, which reads the
                    // padding back from the record.
                    s->custom_padding[cls] = std::clamp(s->custom_padding[cls], 1, 512);
                    SetPaddingPx(vesk_uv::ui::ActivePaddingPx(*s));
                }
                Tip("Custom Padding (Pixels)",
                    "Exact pixel gutter width enforced around each UV island for the active texture resolution.");
            } else {
                label("Padding");
                // The chosen index is used directly in plyra::texel::kNominalPaddings, so the
                // texts must stay in that table's order.
                static const char* const kPad[7] = {"2 px (Bleed 1 px)",   "4 px (Bleed 2 px)",
                                                    "8 px (Bleed 4 px)",   "16 px (Bleed 8 px)",
                                                    "32 px (Bleed 16 px)", "64 px (Bleed 32 px)",
                                                    "128 px (Bleed 64 px)"};
                int item = plyra::texel::NominalPaddingComboIndex(s->bleed_padding_px);
                if (ImGui::Combo("##bl_pad_nom", &item, kPad, 7)) {
                    s->bleed_padding_px = plyra::texel::kNominalPaddings[item];
                    SetPaddingPx(vesk_uv::ui::ActivePaddingPx(*s));
                }
                Tip("Nominal Island Padding",
                    "Select the minimum pixel gap maintained between packed islands (gutter bleed = half of "
                    "padding).");
            }
        }
        ImGui::EndTable();
    }
    if (s) {
        // The checkbox flips the flag before ApplyCustomPaddingToggle runs, and that method relies
        // on seeing the new state.
        if (ImGui::Checkbox("Custom Padding per Texture", &s->use_custom_padding_per_res))
            ApplyCustomPaddingToggle();
        Tip("Custom Padding per Resolution",
            "Override the standard nominal padding with a custom pixel value for each texture resolution.");
        ImGui::Spacing();
        ImGui::TextColored(Tok("text_secondary"), "HALO DISPLAY");
        ImGui::Separator();
        if (ImGui::BeginTable("##bleed_halo_tbl", 2, ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn("##bh_lbl", ImGuiTableColumnFlags_WidthFixed, 112.0f);
            ImGui::TableSetupColumn("##bh_val", ImGuiTableColumnFlags_WidthStretch);
            label("Band Opacity");
            vesk_uv::ui::LegibleSliderFloat("##bl_band_op", &s->bleed_fill_opacity, 0.0f, 1.0f, "%.2f");
            Tip("Padding Band Opacity", "Opacity of the translucent gutter margin band drawn around UV island outlines.");
            label("Border Width");
            vesk_uv::ui::LegibleSliderFloat("##bl_line_w", &s->bleed_line_width, 1.0f, 8.0f, "%.1f px");
            Tip("Border Line Width", "Stroke thickness in screen pixels for the outer padding bleed contour.");
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    ImGui::Separator();
    // Read after the controls above, so the summary reflects a change made in the same frame.
    const uint32_t pad = std::max<uint32_t>(PaddingPx(*this), 1);
    // Halved as a double, so an odd padding keeps its half: 5 px gives 2.5.
    const double bleed = double(pad) * 0.5;
    // The UV figure is the bleed divided by the texture width: 8 px on 2048 gives 0.00391. The
    // floor of 64 keeps the divisor from being zero.
    ImGui::TextColored(Tok("text_secondary"), "Padding: %u px  |  Bleed: %.1f px (%.5f UV)", unsigned(pad), bleed,
                       bleed / double(std::max<uint32_t>(TextureWidth(*this), 64)));
}

// Brings the padding in line with a flag that has already changed. Turning custom on takes the
// entry for the current class; turning it off puts the class default in place of any nominal
// padding picked earlier.
void UVCanvas::ApplyCustomPaddingToggle() {
    vesk_uv::AppSettings* s = Settings();
    if (!s) return;
    const int cls = vesk_uv::ui::ResolutionClass(s->bleed_texture_res);
    if (s->use_custom_padding_per_res) {
        // Clamped here too because the entry may never have gone through the popup's field: a
        // stored 0 becomes 1.
        SetPaddingPx(uint32_t(std::clamp(s->custom_padding[cls], 1, 512)));
    } else {
        s->bleed_padding_px = vesk_uv::ui::ClassDefaultPadding(cls);
        SetPaddingPx(s->bleed_padding_px);
    }
    MarkRendererReplaced();
}

// Name of the active object's active set. Either index can be out of range, as with an empty mesh,
// and the result is then "UVMap", so the toolbar always has a text to show.
std::string UVCanvas::ActiveUVSetNameForToolbar() const {
    const SharedMesh& mesh = Mesh();
    if (mesh.active_object >= mesh.objects.size()) return "UVMap";
    const MeshObjectSlice& o = mesh.objects[mesh.active_object];
    if (o.active_uv_set >= o.uv_sets.size()) return "UVMap";
    return o.uv_sets[o.active_uv_set].name;
}

// any_of adds 0 or 1 per object, so an object counts once even if two of its sets share the name.
// For objects with sets {A, B}, {A} and {B}, the name A gives 2. Names must match exactly,
// including case.
size_t UVCanvas::ObjectsWithUVSet(const std::string& name) const {
    size_t n = 0;
    for (const MeshObjectSlice& o : Mesh().objects)
        n += std::any_of(o.uv_sets.begin(), o.uv_sets.end(), [&](const UVChannelData& c) { return c.name == name; });
    return n;
}

// Takes the names and the active set as the toolbar read them earlier in the frame, so a change
// made by a click here appears in the list on the next one. A running job disables every entry and
// action.
void UVCanvas::DrawUVSetPopup(const std::vector<std::string>& names, const std::string& active, bool job) {
    const size_t objects = Mesh().objects.size();
    ImGui::TextColored(Tok("text_secondary"), "UV SETS (%zu)", names.size());
    ImGui::Separator();
    ImGui::BeginDisabled(job);
    for (size_t i = 0; i < names.size(); ++i) {
        const bool current = names[i] == active;
        char label[128];
        // The index after ## is not shown but becomes part of the widget's ID, which keeps the
        // rows distinct.
        std::snprintf(label, sizeof(label), "%s  %s##uvset2d_%zu", current ? "*" : " ", names[i].c_str(), i);
        char tag[48] = "";
        // With several objects each row tells how many carry that set, for example 2/3. With
        // fewer, the tag marks just the active row.
        if (objects >= 2)
            std::snprintf(tag, sizeof(tag), "%zu/%zu", ObjectsWithUVSet(names[i]), objects);
        else if (current)
            std::snprintf(tag, sizeof(tag), "Active");
        const bool clicked = DrawListEntry(label, tag, current);
        Tip("Switch Active UV Set", "Save edits to current UV Set and activate this UV Set in 2D and 3D.");
        if (clicked) {
            // The list is a copy: the switch may rebuild the name cache.
            const std::string name = names[i];
            SwitchUVSetByName(name);
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::Spacing();
    ImGui::TextColored(Tok("text_secondary"), "ACTIONS");
    ImGui::Separator();
    // These two styles cover the action buttons only and are popped together after the last one.
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 5));
    ImVec4 bg = Tok("button_bg");
    bg.w = 0.55f;
    // Both branches push three colours on top of the shared button colour, so one pop of four fits
    // either. A colour added to one branch needs a partner in the other.
    auto action = [&](const char* label, bool danger) {
        ImGui::PushStyleColor(ImGuiCol_Button, bg);
        if (danger) {
            const ImVec4 err = Tok("status_error");
            // Hovering moves the normal colour 45 percent towards the error colour and pressing 60
            // percent, so the warning deepens with the click.
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Toward(Tok("button_hovered"), err, 0.45f));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, Toward(Tok("button_active"), err, 0.60f));
            ImGui::PushStyleColor(ImGuiCol_Text, err);
        } else {
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Tok("button_hovered"));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, Tok("button_active"));
            ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_primary"));
        }
        const bool clicked = ImGui::Button(label, ImVec2(-FLT_MIN, 0));
        ImGui::PopStyleColor(4);
        return clicked;
    };
    if (action("+  New UV Set##uv2d_new", false)) {
        AddNewEmptyUVChannel(nullptr);
        ImGui::CloseCurrentPopup();
    }
    Tip("New UV Set", "Create a new UV Set across all meshes.");
    if (action("Duplicate Active Set##uv2d_dup", false)) {
        AddDuplicateUVChannel(nullptr);
        ImGui::CloseCurrentPopup();
    }
    Tip("Duplicate Active UV Set", "Clone the active UV Set into a new UV Set.");
    // Delete is offered only while at least two names exist, so this popup cannot remove the last
    // set.
    if (names.size() >= 2) {
        if (action("-  Delete Active Set##uv2d_del", true)) {
            RemoveActiveUVChannel();
            ImGui::CloseCurrentPopup();
        }
        Tip("Delete Active UV Set", "Delete the currently active UV Set (requires >1 set).");
    }
    ImGui::PopStyleVar(2);
    ImGui::EndDisabled();
}
