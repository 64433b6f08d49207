// The strip of controls at the top of the 3D view: shading, overlays,
// X-Ray, seams, the 3D texture preview, shading presets, the normal-map
// popup and the active UV set. It collapses to one button (saved at once)
// and fades while the user drags in the view.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/base/stream_hash.h"
#include "core/selection/selection_state.h"
#include "diag/user_paths.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"
#include "ui/theme/ui_icons.h"

namespace {

// Draws the strip anew each frame with ImGui and applies clicks directly to the view, the settings
// or the canvas. The helpers at the top style rows and popups and wrap controls to a new row when
// the window is narrow. DrawToolbar works out the fade, handles collapsing, then compares the
// effective overlay with the last one seen before drawing the groups in order. A popup follows a
// fixed sequence: draw the button, take its anchor, begin the popup, draw rows and end it only if
// it opened. The result hands back the start position and the overlay in force after any click.
ImVec4 Token(const char* name) { return vesk_uv::ui::ThemeManager::Instance().GetColor(name); }

// Replaces the alpha instead of multiplying it, so any transparency in the theme colour is lost.
ImVec4 WithAlpha(ImVec4 c, float a) {
    c.w = a;
    return c;
}

// Clamps each channel, so 0.95 scaled by 1.1 gives 1.0 and not 1.045. The result is opaque
// whatever alpha came in.
ImVec4 Scaled(ImVec4 c, float f) {
    return ImVec4(std::clamp(c.x * f, 0.0f, 1.0f), std::clamp(c.y * f, 0.0f, 1.0f), std::clamp(c.z * f, 0.0f, 1.0f),
                  1.0f);
}

void Tip(const char* title, const char* body) { vesk_uv::AppSettings::DrawRichTooltip(title, body, nullptr, true); }

// Puts the next control on this row when it fits before the window's right
// edge, else lets it start a new row.
bool SameLineIfFits(float gap, float reserve) {
    // The content limit is relative to the window, while item rectangles are in screen
    // coordinates, so the window position is added first.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // The next control has no size yet, so reserve stands in for its width. If the last item ends
    // at 700, a gap of 6 and a reserve of 64 need a right edge of at least 770.
    if (right >= ImGui::GetItemRectMax().x + gap + reserve) {
        ImGui::SameLine(0.0f, gap);
        return true;
    }
    return false;
}

// A "|" between groups, only where it fits; the next control then follows it.
void Separator(float reserve) {
    // The reserve has to cover the bar and the control after it. If they do not fit, no bar is
    // drawn and the next control starts a new row by itself.
    if (!SameLineIfFits(18.0f, reserve)) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("|");
    ImGui::SameLine(0.0f, 6.0f);
}

// Opens below the button that was just drawn each time it appears.
bool BeginToolbarPopup(const char* id, ImVec2 anchor) {
    // The position is set only when the popup appears, so a button that moves while it is open
    // does not drag it along.
    ImGui::SetNextWindowPos(anchor, ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(215.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    // Pushed before BeginPopup, because ImGui reads the window padding when the window begins.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(11.0f, 10.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 5.0f));
    const bool open = ImGui::BeginPopup(id, ImGuiWindowFlags_AlwaysAutoResize);
    // EndToolbarPopup is called only for an open popup, so a closed one must drop its two style
    // values here or they would pile up every frame.
    if (!open) ImGui::PopStyleVar(2);
    return open;
}

// Call this only after BeginToolbarPopup returned true; it closes the popup and then takes off the
// two style values pushed there.
void EndToolbarPopup() {
    ImGui::EndPopup();
    ImGui::PopStyleVar(2);
}

void PopupHeader(const char* text) {
    ImGui::TextColored(Token("text_secondary"), "%s", text);
    ImGui::Separator();
}

// One full-width list row; the hint sits right-aligned inside it.
bool ListRow(const char* label, bool current, const char* hint) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 5.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
    // Both branches push exactly four colours, matching the single pop after the button. A colour
    // added to one branch must be added to the other and to that count.
    if (current) {
        const ImVec4 a = Token("tool_active");
        ImGui::PushStyleColor(ImGuiCol_Button, a);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(a, 1.1f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Scaled(a, 0.9f));
        ImGui::PushStyleColor(ImGuiCol_Text, Token("text_on_accent"));
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, WithAlpha(Token("button_bg"), 0.65f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Token("button_hovered"));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Token("button_active"));
        ImGui::PushStyleColor(ImGuiCol_Text, Token("text_primary"));
    }
    // A tiny negative width makes ImGui stretch the button to the right edge of the content area.
    const bool clicked = ImGui::Button(label, ImVec2(-FLT_MIN, 0.0f));
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    if (hint && hint[0]) {
        // The hint is painted over the finished button through the draw list, so it takes no
        // layout space and the button remains the last item.
        const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
        const ImVec2 ts = ImGui::CalcTextSize(hint);
        const ImVec4 c = current ? WithAlpha(Token("text_on_accent"), 0.8f) : Token("text_secondary");
        // Centres the hint vertically and keeps it 10 pixels from the right edge. A row from 100
        // to 124 with text 14 high puts the text at 105.
        ImGui::GetWindowDrawList()->AddText(ImVec2(mx.x - ts.x - 10.0f, mn.y + (mx.y - mn.y - ts.y) * 0.5f),
                                            vesk_uv::ui::PackRGBA8(c), hint);
    }
    return clicked;
}

// Uses the last drawn item, so it must be called right after the button, before a tooltip or popup
// submits items of its own.
ImVec2 PopupAnchor() {
    return ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 4.0f);
}

}  // namespace

// The three style values pushed near the top are still on the ImGui stack at both returns, so the
// caller has to pop them when it is done with the strip.
Viewport3D::ToolbarResult Viewport3D::DrawToolbar() {
    ToolbarResult r;
    r.start = ImGui::GetCursorScreenPos();
    vesk_uv::AppSettings* s = settings;

    // Fade while the user works in the image, unless the mouse is on the strip.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The rectangle is not computed here; the test uses bounds stored earlier and counts as a miss
    // until they are marked valid.
    const bool overStrip = toolbarRectValid && mouse.x >= toolbarMin.x && mouse.y >= toolbarMin.y &&
                           mouse.x <= toolbarMax.x && mouse.y <= toolbarMax.y;
    // The two flags make ImGui ignore the empty name and report any open popup at any level, so
    // the strip does not fade while a menu is in use.
    const bool anyPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    const float target = (overStrip || !interactionActive || anyPopup) ? 1.0f : 0.38f;
    const ImGuiID alphaId = ImGui::GetID("##vp3d_tb_alpha");
    auto& anim = UiAnim::StateMap();
    const auto it = anim.find(alphaId);
    // The stored alpha is looked up before Smooth runs, to learn the direction. Going from 0.38 to
    // 1 uses the faster rate 4.2; fading out, holding still or having no stored value uses 2.4.
    const float rate = (it != anim.end() && target > it->second) ? 4.2f : 2.4f;
    const float alpha = UiAnim::Smooth(alphaId, target, rate);
    // Multiplied by the current style alpha, so a strip inside a faded parent stays at least as
    // faint as that parent.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha * ImGui::GetStyle().Alpha);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 4.0f));

    auto saveSettings = [s]() {
        if (s) s->SaveToFile(plyra::GetSettingsPathUtf8());
    };

    bool expanded = true;
    // Without settings there is nowhere to keep the collapsed state, so the strip then always
    // takes the expanded branch and its collapse button has no effect.
    if (s && !s->show_3d_toolbar) {
        ImGui::PushStyleColor(ImGuiCol_Button, Token("header_hovered"));
        ImGui::PushStyleColor(ImGuiCol_Text, Token("text_primary"));
        const bool clicked = ImGui::Button("v Toolbar##col_3d_tb");
        ImGui::PopStyleColor(2);
        Tip("Expand 3D Toolbar", "Show the 3D viewport shading, overlay, texture, and navigation controls.");
        // After this click expanded stays true, so the full strip is drawn in the same frame.
        if (clicked) {
            s->show_3d_toolbar = true;
            saveSettings();
        } else {
            expanded = false;
        }
    } else {
        const bool clicked = ImGui::Button("^##col_3d_tb");
        if (clicked && s) {
            s->show_3d_toolbar = false;
            saveSettings();
            // The strip is already collapsed at this point, so the tooltip describes what the
            // button will do next.
            Tip("Expand 3D Toolbar", "Show the 3D viewport shading, overlay, texture, and navigation controls.");
            expanded = false;
        } else {
            Tip("Collapse 3D Toolbar", "Hide the 3D viewport top toolbar to maximize 3D workspace area.");
        }
    }

    // The overlay the view shows; a change from either view refreshes the
    // metrics once.
    int eff = EffectiveOverlay();
    if (eff != lastEffectiveOverlay) {
        lastEffectiveOverlay = eff;
        uvMetricsDirty = true;
    }
    // Returns only after the overlay comparison, so a change made on the canvas marks the metrics
    // stale even while the strip is collapsed.
    if (!expanded) {
        r.effectiveOverlay = eff;
        return r;
    }

    // Shading.
    ImGui::SameLine(0.0f, 6.0f);
    if (UIIcons::IconButton("##shading_btn3d", static_cast<UIIcons::IconType>(3), "Shading v", false))
        ImGui::OpenPopup("UVShading3DPopup");
    // Taken before the tooltip call and the popup, since either could replace the last item whose
    // rectangle is read.
    const ImVec2 shadingAnchor = PopupAnchor();
    Tip("3D Shading Mode", "Switch between Shaded, Shaded + Wireframe, or Wireframe display.");
    if (BeginToolbarPopup("UVShading3DPopup", shadingAnchor)) {
        PopupHeader("3D SHADING MODE");
        struct Row {
            const char *name, *hint, *title, *body;
        };
        // The row index is cast straight to ShadingMode, so the order here must follow that enum's
        // values.
        static constexpr Row kRows[3] = {
            {"Shaded", "Solid", "Shaded Mode", "Render solid 3D surface shading without wireframe lines."},
            {"Shaded+Wire", "Overlay", "Shaded + Wireframe",
             "Render solid surface shading overlaid with mesh wireframe edges."},
            {"Wire", "Edges", "Wireframe Mode", "Render wireframe edges over darkened silhouette faces."},
        };
        for (int i = 0; i < 3; ++i) {
            const bool cur = static_cast<int>(shadingMode) == i;
            char label[96];
            std::snprintf(label, sizeof label, "%s  %s##sh3d_%d", cur ? "*" : " ", kRows[i].name, i);
            if (ListRow(label, cur, kRows[i].hint)) {
                shadingMode = static_cast<vesk_uv::render::ShadingMode>(i);
                ImGui::CloseCurrentPopup();
            }
            Tip(kRows[i].title, kRows[i].body);
        }
        EndToolbarPopup();
    }

    // Overlays.
    SameLineIfFits(6.0f, 46.0f);
    if (UIIcons::IconButton("##ovl_btn3d", static_cast<UIIcons::IconType>(40), "Overlays v", false))
        ImGui::OpenPopup("UVOverlays3DPopup");
    const ImVec2 overlayAnchor = PopupAnchor();
    Tip("3D Diagnostic Overlays",
        "Choose Clay shading or diagnostic heatmaps (Stretch, Texel Density, Winding). Diagnostic overlays "
        "temporarily suppress 3D textures until returning to Clay.");
    if (BeginToolbarPopup("UVOverlays3DPopup", overlayAnchor)) {
        PopupHeader("3D DIAGNOSTIC OVERLAYS");
        struct Row {
            const char *name, *hint, *body;
        };
        // The row index is the overlay number itself: 0 is Clay, 1 Stretch, 2 Texel and 3 Winding.
        // Reordering the rows would change what a click selects.
        static constexpr Row kRows[4] = {
            {"Clay", "Default", "Standard clay/shaded surface. Restores 3D texture display if enabled."},
            {"Stretch", "Distort",
             "UV Stretch/Compression heatmap (Green = isometric, Red = stretch, Blue = compression). Suppresses 3D "
             "textures while active."},
            {"Texel", "Density", "Texel Density heatmap relative to target TD. Suppresses 3D textures while active."},
            {"Winding", "Flipped",
             "UV Winding orientation (Blue = front CCW, Red = flipped/mirrored CW). Suppresses 3D textures while "
             "active."},
        };
        for (int i = 0; i < 4; ++i) {
            const bool cur = eff == i;
            char label[96];
            std::snprintf(label, sizeof label, "%s  %s##ov3d_%d", cur ? "*" : " ", kRows[i].name, i);
            if (ListRow(label, cur, kRows[i].hint)) {
                // Clicking the active heatmap returns to Clay.
                const int c = (i == 0 || i == eff) ? 0 : i;
                // The view's own mode is stored even when the canvas decides, so switching the
                // sync off later keeps the overlay picked here.
                overlayMode = c;
                if (s && s->sync_3d_overlay && canvas) canvas->SetOverlayMode(c);
                // Updating both values lets the controls further along see the new mode in this
                // frame, and keeps the next frame's comparison from taking this click for an
                // outside change.
                eff = lastEffectiveOverlay = c;
                // Metrics are rebuilt at once unless the canvas still has UVs to upload; in that
                // case the flag leaves them for later.
                if (canvas && canvas->UVUploadPending()) {
                    uvMetricsDirty = true;
                } else {
                    uvMetricsDirty = false;
                    SyncUVMetricsNow(true);
                }
                ImGui::CloseCurrentPopup();
            }
            Tip(kRows[i].name, kRows[i].body);
        }
        EndToolbarPopup();
    }

    // X-Ray after the first separator.
    Separator(52.0f);
    // The click may flip xRay between push and pop, so the copy decides both and the colour stack
    // stays balanced.
    const bool xr = xRay;
    if (xr) {
        ImGui::PushStyleColor(ImGuiCol_Button, Token("tool_active"));
        ImGui::PushStyleColor(ImGuiCol_Text, Token("text_on_accent"));
    }
    if (ImGui::Button("X-Ray")) xRay = !xRay;
    if (xr) ImGui::PopStyleColor(2);
    {
        const char* key = s ? s->GetKeyStr(vesk_uv::ToggleXRay).c_str() : "Alt+Z";
        vesk_uv::AppSettings::DrawRichTooltip(
            "X-Ray Mode", "Toggle occlusion culling so backfacing edges and vertices can be seen and selected.",
            key[0] ? key : nullptr, true);
    }

    SameLineIfFits(6.0f, 64.0f);
    ImGui::Checkbox("Seams", &showSeams);
    Tip("Show 3D Seams & Borders", "Toggle visibility of UV seam and island border highlights on the 3D model.");

    if (s) {
        SameLineIfFits(6.0f, 72.0f);
        // While a heatmap is active the button reads OFF whatever show_texture_3d holds. A click
        // turns the texture on and goes back to overlay 0; it never turns the texture off.
        if (eff != 0) {
            ImGui::PushStyleColor(ImGuiCol_Button, WithAlpha(Token("button_bg"), 0.72f));
            ImGui::PushStyleColor(ImGuiCol_Text, WithAlpha(Token("text_disabled"), 0.9f));
            const bool clicked = ImGui::Button("Tex 3D: OFF##tex3d_btn");
            ImGui::PopStyleColor(2);
            if (clicked) {
                overlayMode = 0;
                if (s->sync_3d_overlay && canvas) canvas->SetOverlayMode(0);
                eff = lastEffectiveOverlay = 0;
                s->show_texture_3d = true;
                // Display mode 0 counts as off in the accent test below, so switching on replaces
                // it with 2. Any other mode is kept.
                if (s->texture_display_mode == 0) s->texture_display_mode = 2;
                // Only marks the metrics, unlike the overlay rows, which refresh them directly
                // when no upload is pending.
                uvMetricsDirty = true;
            }
            Tip("3D Texture Temporarily Suppressed",
                "Texture display is automatically disabled while Stretch, Texel, or Winding overlay is active. Click "
                "to switch back to Clay with 3D textures enabled.");
        } else {
            const bool on = s->show_texture_3d;
            // The accent needs both the switch and a display mode above 0, so the button can read
            // ON without being highlighted.
            const bool accent = on && s->texture_display_mode > 0;
            if (accent) {
                ImGui::PushStyleColor(ImGuiCol_Button, Token("tool_active"));
                ImGui::PushStyleColor(ImGuiCol_Text, Token("text_on_accent"));
            }
            const bool clicked = ImGui::Button(on ? "Tex 3D: ON##tex3d_btn" : "Tex 3D: OFF##tex3d_btn");
            if (accent) ImGui::PopStyleColor(2);
            if (clicked) {
                s->show_texture_3d = !s->show_texture_3d;
                if (s->show_texture_3d && s->texture_display_mode == 0) s->texture_display_mode = 2;
                uvMetricsDirty = true;
            }
            s->DrawSmartTooltip("Toggle 3D Viewport Texture / Checker", nullptr,
                                "Enable or disable Texture / UV Checker display on the 3D Mesh independently of the "
                                "2D UV Viewport.",
                                vesk_uv::AppSettings::TooltipDiagram_None);
        }

        // Presets.
        float widest = 0.0f;
        // Sized for the longest of the four names, so the controls after it do not shift when
        // another preset is chosen.
        for (int i = 0; i < 4; ++i) widest = std::max(widest, ImGui::CalcTextSize(ShadingPresetName(i)).x);
        // The width is the text, padding on both sides, a square for the arrow and 10 spare
        // pixels. With text 120 wide, padding 8 and frame height 22 that makes 168.
        const float comboW =
            std::ceil(widest + 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight() + 10.0f);
        SameLineIfFits(6.0f, comboW);
        ImGui::SetNextItemWidth(comboW);
        const int preset = GetShadingPreset();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 9.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 5.0f));
        const bool comboOpen = ImGui::BeginCombo("##sh_preset_3d", ShadingPresetLabel());
        // Popped straight after BeginCombo, so the stack is balanced whether or not the list
        // opened.
        ImGui::PopStyleVar(2);
        if (comboOpen) {
            PopupHeader("VIEWPORT PRESET");
            for (int i = 0; i < 4; ++i) {
                char label[96];
                std::snprintf(label, sizeof label, "%s  %s##sh_pre_%d", i == preset ? "*" : " ",
                              ShadingPresetName(i), i);
                if (ListRow(label, i == preset, nullptr)) {
                    SetShadingPreset(i);
                    ImGui::CloseCurrentPopup();
                }
            }
            ImGui::EndCombo();
        }
        Tip("3D Viewport Shading Preset",
            "Switch between Textured + Normal Map, UV Checker, Stretch/Distortion Heatmap, and Solid Wireframe.");

        // Normal map.
        SameLineIfFits(6.0f, 100.0f);
        // This member and the anchor below are set before DrawNormalMapPopup, which is given no
        // arguments.
        normalMapLoadedThisFrame = renderer && renderer->GetNormalMapTexture() != 0;
        bool accent = false;
        const char* label = "Normal Map v##nm_pop";
        if (normalMapLoadedThisFrame) {
            // The mode shows in the label only once a map is loaded. Then 0 or less reads OFF, 1
            // reads DX and any higher value reads OGL.
            if (s->normal_map_mode <= 0) {
                label = "Normal: OFF v##nm_pop";
            } else {
                accent = true;
                label = s->normal_map_mode == 1 ? "Normal: DX v##nm_pop" : "Normal: OGL v##nm_pop";
            }
        }
        if (accent) {
            ImGui::PushStyleColor(ImGuiCol_Button, Token("tool_active"));
            ImGui::PushStyleColor(ImGuiCol_Text, Token("text_on_accent"));
        }
        if (ImGui::Button(label)) ImGui::OpenPopup("NormalMap3DPopup");
        if (accent) ImGui::PopStyleColor(2);
        normalMapPopupAnchor = PopupAnchor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("3D Tangent-Space Normal Map settings (DirectX -Y / OpenGL +Y)");
        // Called every frame and not only on a click, because an ImGui popup has to be submitted
        // again each frame to stay open.
        DrawNormalMapPopup();
    }

    // UV sets.
    Separator(102.0f);
    // The names are gathered again only when the sets changed: a hash of
    // every set name costs no allocation, the list would every frame.
    vesk_uv::StreamHash names_hash;
    for (const MeshObjectSlice& o : mesh->objects)
        for (const UVChannelData& set : o.uv_sets) {
            // The length goes in before the text so that neighbouring names cannot run together:
            // \"ab\", \"c\" and \"a\", \"bc\" have the same bytes but different lengths.
            names_hash.Value(uint64_t(set.name.size()));
            names_hash.Bytes(set.name.data(), set.name.size());
        }
    const uint64_t h = names_hash.Finish();
    // An empty list is gathered whatever the hash says, which also covers the first draw.
    if (uvSetNames.empty() || h != uvSetNamesHash) {
        uvSetNames = mesh->GetAllUniqueUVSetNames();
        uvSetNamesHash = h;
    }
    const std::vector<std::string>& names = uvSetNames;
    // A copy, so a switch made inside the loop below does not change which row counts as current
    // for the rest of this frame.
    const std::string active = mesh->GetCurrentActiveUVSetName();
    char uvLabel[160];
    // The count shown on the button is at least 1, even when the mesh lists no set names.
    std::snprintf(uvLabel, sizeof uvLabel, "UV: %s (%zu) v##uvch_3d_pop", active.c_str(),
                  std::max<size_t>(names.size(), 1));
    if (ImGui::Button(uvLabel)) ImGui::OpenPopup("UVChannels3DPopup");
    const ImVec2 uvAnchor = PopupAnchor();
    Tip("Active UV Set", "Switch active UV Set / channel across 2D and 3D viewports.");
    if (BeginToolbarPopup("UVChannels3DPopup", uvAnchor)) {
        char header[48];
        std::snprintf(header, sizeof header, "UV SETS (%zu)", names.size());
        PopupHeader(header);
        for (size_t i = 0; i < names.size(); ++i) {
            const bool cur = names[i] == active;
            char label[192];
            // The index after the ## is not displayed but becomes part of the ImGui ID, which
            // tells the rows apart.
            std::snprintf(label, sizeof label, "%s  %s##uvset3d_%u", cur ? "*" : " ", names[i].c_str(),
                          static_cast<unsigned>(i));
            if (ListRow(label, cur, cur ? "Active" : nullptr)) {
                // The canvas switches by name. Without one the index is enough, because
                // SwitchUVChannel looks it up in a list from the same GetAllUniqueUVSetNames call
                // that filled these rows.
                if (canvas)
                    canvas->SwitchUVSetByName(names[i]);
                else
                    SwitchUVChannel(static_cast<uint32_t>(i));
                ImGui::CloseCurrentPopup();
            }
            Tip("Switch UV Set", "Activate this UV Set for editing and 3D preview.");
        }
        EndToolbarPopup();
    }

    // Returns eff as the clicks above left it, so the caller gets a newly chosen overlay in the
    // same frame.
    r.effectiveOverlay = eff;
    return r;
}
