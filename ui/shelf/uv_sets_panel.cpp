// The UV sets panel: one row per set name across the objects, with inline
// rename, reorder, duplicate and delete; with two or more objects also
// colour-by-object, show-all and the scene-objects outliner. It keeps no UV
// data: every change is one request to the editor, which records the undo
// step and keeps the objects' sets consistent. Drawn by the shelf's
// "uv_sets" section and by the "UV Set Editor" window.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "ui/shelf/shelf_internal.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_icons.h"

namespace vesk_uv::ToolShelf {

using detail::Mix;
using detail::Scaled;
using detail::Tok;

// The plural "s" is left off for exactly one set, so (1, 1) gives "1 set" and (0, 0) gives "0
// sets".
std::string UVSetSummary(size_t sets, size_t objects) {
    char buf[64];
    if (objects >= 2)
        std::snprintf(buf, sizeof buf, "%zu sets | %zu objs", sets, objects);
    else
        std::snprintf(buf, sizeof buf, "%zu set%s", sets, sets == 1 ? "" : "s");
    return buf;
}

// `index` counts from zero and is shown from one. `holders` matters only with two or more objects
// and `loops` only below that, so a caller may pass 0 for the one not shown. 999 loops read
// "999L", 1000 read "1.0k" and 12345 read "12.3k".
std::string UVSetBadge(size_t index, size_t holders, size_t objects, uint32_t loops) {
    char buf[64];
    if (objects >= 2)
        std::snprintf(buf, sizeof buf, "#%zu %zu/%zu", index + 1, holders, objects);
    else if (loops < 1000)
        std::snprintf(buf, sizeof buf, "#%zu %uL", index + 1, loops);
    else
        std::snprintf(buf, sizeof buf, "#%zu %.1fk", index + 1, loops / 1000.0);
    return buf;
}

namespace {

// The rename in progress, by set name; it survives frames and is shared by
// the section and the window.
std::string s_renaming_set;
// The text field edits this buffer in place across frames; it holds at most 63 bytes and the
// terminator.
char s_rename_buf[64] = "";
// Set when a rename starts and cleared by the first field drawn afterwards, which takes the
// keyboard.
bool s_focus_rename = false;

// What the rows ask for while they are drawn. An empty string means no request, and `move_up`
// counts only when `move` is filled. The rows just fill this in, and RenderUVSetsSimpleUI carries
// it out after the last row, so the set list does not change halfway through the drawing.
struct Pending {
    std::string switch_to, rename_from, rename_to, move, duplicate, remove;
    bool move_up = false;
};

// Only sets the state: the row whose name equals `s_renaming_set` shows the field the next time it
// is drawn.
void StartRename(const std::string& name) {
    s_renaming_set = name;
    const size_t n = std::min(name.size(), sizeof s_rename_buf - 1);
    std::memcpy(s_rename_buf, name.data(), n);
    s_rename_buf[n] = '\0';
    s_focus_rename = true;
}

// A negative `alpha`, the default, keeps the colour's own alpha; zero or more replaces it.
ImU32 U32(ImVec4 c, float alpha = -1.0f) {
    if (alpha >= 0) c.w = alpha;
    return ImGui::ColorConvertFloat4ToU32(c);
}

void Tip(const char* title, const char* body) { AppSettings::DrawRichTooltip(title, body, nullptr, true); }

// Counts objects, not sets: the inner loop stops at the first match, so an object is counted once
// even if two of its sets share the name.
size_t Holders(const SharedMesh& m, const std::string& name) {
    size_t n = 0;
    for (const MeshObjectSlice& o : m.objects)
        for (const UVChannelData& c : o.uv_sets)
            if (c.name == name) {
                ++n;
                break;
            }
    return n;
}

// Draws one row of width `Wr` and height `R` with icon buttons of side `B`, and notes what was
// clicked in `pend` without touching the mesh. Everything is placed from the row's top left corner
// by absolute position, so the drawing order here is free of the layout order.
void SetRow(size_t i, const std::string& name, bool active, size_t count, bool multi, const SharedMesh& m,
            float Wr, float R, float B, Pending& pend) {
    ImGui::PushID(static_cast<int>(i));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = p.x, y = p.y;
    // Five buttons with four gaps of 2 px. With B = 20 that is 108; in a row 300 px wide the name
    // area `A` is then 300 - 108 - 10 = 182 px and the buttons start at 188, which leaves 4 px
    // after the last one. Very narrow rows still get a name area of 48 px.
    const float S = 5 * B + 8;
    const float A = std::max(Wr - S - 10, 48.0f);
    // Holders walks every object's sets, so it is called only when the badge will show the count.
    const std::string badge = UVSetBadge(i, multi ? Holders(m, name) : 0, m.objects.size(), m.L);
    ImDrawListSplitter split;
    // The background depends on the hover state, which is known only after the row's button has
    // been submitted. The contents therefore go to channel 1 first and the background to channel 0
    // later; Merge puts channel 0 underneath.
    split.Split(dl, 2);
    split.SetCurrentChannel(dl, 1);
    bool hovered = false;
    const bool renaming = name == s_renaming_set;
    if (!renaming) {
        ImGui::SetCursorScreenPos(p);
        const bool clicked = ImGui::InvisibleButton("##uvrow_act", ImVec2(A, R));
        hovered = ImGui::IsItemHovered();
        // The button reports a click on release, so the first half of a double-click already asks
        // for the switch to this set; the second press then opens the rename field.
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            StartRename(name);
        else if (clicked)
            pend.switch_to = name;
        Tip(active ? "Active UV Set" : "Activate UV Set",
            "Click to make this UV Set active in 2D & 3D viewports. Double-click to rename.");
        const ImVec2 mk(x + 11, y + R / 2);
        if (active)
            dl->AddCircleFilled(mk, 3.8f, U32(Tok("accent_primary")), 12);
        else
            dl->AddCircle(mk, 3.4f, U32(Tok("text_disabled"), 199.0f / 255.0f), 12, 1.3f);
        const float tw = ImGui::CalcTextSize(badge.c_str()).x;
        // The badge gives way first: it is shown only if more than 60 px remain for the marker and
        // the name. A badge text 40 px wide needs a name area of more than 100 px.
        const bool show_badge = A > tw + 60;
        if (show_badge) {
            const ImVec2 b0(x + A - tw - 8, y + 3), b1(x + A - 2, y + R - 3);
            const ImVec4 fill = active ? Mix(Tok("badge_bg"), Tok("accent_primary"), 0.25f) : Tok("badge_bg");
            dl->AddRectFilled(b0, b1, U32(fill, active ? 0.85f : 0.8f), 3.0f);
            const ImVec4 text = active ? Mix(Tok("accent_primary"), Tok("text_primary"), 0.35f) : Tok("text_secondary");
            dl->AddText(ImVec2(b0.x + 3, y + (R - ImGui::GetFontSize()) / 2), U32(text), badge.c_str());
        }
        // The name is cut off 4 px before the badge, or near the end of the name area without one.
        // With A = 182 and a badge text of 40 px the limit is x + 130, and the badge starts at x +
        // 134. The lower bound x + 32 keeps at least 12 px of the name, which starts at x + 20.
        const float clip = std::max(x + A - 4 - (show_badge ? tw + 8 : 0), x + 32);
        dl->PushClipRect(ImVec2(x, y), ImVec2(clip, y + R), true);
        dl->AddText(ImVec2(x + 20, y + (R - ImGui::GetFontSize()) / 2),
                    U32(active ? Tok("text_primary") : Tok("text_secondary")), name.c_str());
        dl->PopClipRect();
    } else {
        ImGui::SetCursorScreenPos(ImVec2(x + 6, y + (R - ImGui::GetFrameHeight()) / 2));
        ImGui::SetNextItemWidth(std::max(A - 8, 40.0f));
        // Focus is requested for the next widget and for one frame only; asking again each frame
        // would pull the keyboard back whenever the user clicks elsewhere.
        if (s_focus_rename) {
            ImGui::SetKeyboardFocusHere();
            s_focus_rename = false;
        }
        const bool entered = ImGui::InputText("##uv_inline_ren", s_rename_buf, sizeof s_rename_buf,
                                              ImGuiInputTextFlags_EnterReturnsTrue |
                                                  ImGuiInputTextFlags_AutoSelectAll);
        Tip("Rename UV Set", "Type a new UV Set name and press Enter to confirm, or Escape to cancel.");
        // Escape has to be tested first, because it also ends the editing of the field and could
        // otherwise be taken for a confirmation by the branch below. Leaving the field after an
        // edit confirms just as Enter does.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
            s_renaming_set.clear();
        } else if (entered || ImGui::IsItemDeactivatedAfterEdit()) {
            // An empty or unchanged name files no request; the field closes all the same.
            if (s_rename_buf[0] != '\0' && name != s_rename_buf) {
                pend.rename_from = name;
                pend.rename_to = s_rename_buf;
            }
            s_renaming_set.clear();
        }
    }

    // The five icon buttons.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
    // The order of the entries is tied to the `switch` below and to the two tests of `k`, so an
    // entry cannot be moved alone. `enabled` stops moves past either end and the deletion of the
    // last set. A null `body_disabled` means that `body` serves in both states.
    const struct {
        const char* id;
        int icon;
        bool enabled;
        const char* title;
        const char* body;
        const char* body_disabled;
    } btns[5] = {
        {"##ed", 51, true, "Rename UV Set", "Rename this UV Set across all meshes.", nullptr},
        {"##up", 48, i > 0, "Move Up", "Move this UV Set higher in the list.", "UV Set is already first."},
        {"##dn", 49, i + 1 < count, "Move Down", "Move this UV Set lower in the list.", "UV Set is already last."},
        {"##dup", 50, true, "Duplicate UV Set", "Create a new copy of this UV Set with its UV coordinates preserved.",
         nullptr},
        {"##del", 52, count >= 2, "Delete UV Set", "Delete this UV Set from the mesh (supports Undo).",
         "At least one UV Set must remain."},
    };
    for (int k = 0; k < 5; ++k) {
        ImGui::SetCursorScreenPos(ImVec2(x + Wr - 4 - S + k * (B + 2), y + (R - B) / 2));
        // A disabled button never reports a press, so the cases below need no range checks of
        // their own.
        ImGui::BeginDisabled(!btns[k].enabled);
        // Only the delete button gets the error colour on hover; the pop after the button repeats
        // this condition to keep the colour stack balanced.
        if (k == 4) {
            const ImVec4 e = Tok("status_error");
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(Scaled(e, 0.86f).x, Scaled(e, 0.86f).y,
                                                                 Scaled(e, 0.86f).z, 0.94f));
        }
        const bool active_icon = k == 0 && renaming;
        if (UIIcons::IconButton(btns[k].id, UIIcons::IconType(btns[k].icon), "", active_icon, ImVec2(B, B))) {
            switch (k) {
                case 0:
                    // In the row being renamed this button works as a toggle and closes the field
                    // without filing a request itself.
                    if (renaming)
                        s_renaming_set.clear();
                    else
                        StartRename(name);
                    break;
                case 1:
                    pend.move = name;
                    pend.move_up = true;
                    break;
                case 2:
                    pend.move = name;
                    pend.move_up = false;
                    break;
                case 3:
                    pend.duplicate = name;
                    break;
                default:
                    pend.remove = name;
                    break;
            }
        }
        if (k == 4) ImGui::PopStyleColor();
        ImGui::EndDisabled();
        // A disabled button explains why it is disabled, where the table has a text for that.
        Tip(btns[k].title, btns[k].enabled || btns[k].body_disabled == nullptr ? btns[k].body : btns[k].body_disabled);
    }
    ImGui::PopStyleVar();

    // The row background, under everything drawn above.
    split.SetCurrentChannel(dl, 0);
    const ImVec2 r1(x + Wr, y + R);
    if (active) {
        const ImVec4 fill = Mix(Tok("toolbar_card_bg"), Tok("accent_primary"), hovered ? 0.18f : 0.12f);
        dl->AddRectFilled(p, r1, U32(fill, 240.0f / 255.0f), 4.0f);
        dl->AddRectFilled(p, ImVec2(x + 3.5f, y + R), U32(Tok("accent_primary")), 4.0f, ImDrawFlags_RoundCornersLeft);
        dl->AddRect(p, r1, U32(Tok("accent_primary")), 4.0f, 0, 1.2f);
    } else {
        dl->AddRectFilled(p, r1, U32(hovered ? Tok("header_hovered") : Tok("toolbar_card_bg"), 224.0f / 255.0f), 4.0f);
        dl->AddRect(p, r1, hovered ? U32(Tok("button_hovered")) : U32(Tok("border"), 209.0f / 255.0f), 4.0f, 0, 0.9f);
    }
    // Must come before anything outside the row is drawn, or that would land in the background
    // channel.
    split.Merge(dl);
    // The widgets were placed by hand, so the cursor must be taken below the row by hand too. The
    // empty Dummy submits an item there, which ImGui needs to count the moved position into the
    // content size.
    ImGui::SetCursorScreenPos(ImVec2(x, y + R + 3));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
}

// The part shown for two or more objects. Unlike the set rows it calls the canvas straight from
// each widget, so values needed after such a call are read beforehand.
void ObjectControls(AppSettings& st, ToolTargets& t, const SharedMesh& m, float W, float s, float H22) {
    // The checkbox writes the setting itself; the block runs only in the frame it flips, to have
    // both views follow and to save the settings.
    if (ImGui::Checkbox("Color UVs by Object", &st.color_by_object)) {
        t.canvas.MarkDirty();
        t.view3d.UpdateSelectionVisuals();
        detail::Save(st);
    }
    Tip("Color by Object", "Tint UV shells with each mesh object's pastel color in 2D and 3D viewports.");
    ImGui::SameLine();
    if (ImGui::Button("Show All##obj_show_all")) t.canvas.ShowAllObjects();
    Tip("Show All Objects", "Unhide all mesh objects in 2D and 3D viewports.");
    const size_t N = m.objects.size();
    char title[96];
    // ImGui takes the identity from the part starting at "###", so the node stays open or closed
    // when the count in the visible title changes.
    std::snprintf(title, sizeof title, "Scene Objects Outliner (%zu)###SceneObjOutliner", N);
    ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    if (!ImGui::TreeNode(title)) return;
    // Grows with the number of objects up to 260 px, then scrolls. With a row height of 22 and a
    // spacing of 5, three objects give 91 px and ten would give 280, so they get 260.
    const float h = std::min(static_cast<float>(N) * (ImGui::GetStyle().ItemSpacing.y + H22) + 10, 260.0f);
    ImGui::BeginChild("##outliner_scroll", ImVec2(W, h), true);
    const float Wc = ImGui::GetContentRegionAvail().x;
    const float Bo = std::max(22 * s, ImGui::GetFrameHeight());
    const float s85 = std::clamp(ImGui::GetFontSize() / 16.0f, 0.85f, 2.25f);
    const float Wiso = std::max(ImGui::CalcTextSize("Iso").x + 2 * ImGui::GetStyle().FramePadding.x + 4, 34 * s85);
    // Only the rows in view are submitted, so a scene with many objects costs no more per frame
    // than a screenful. The clipper relies on all rows having the same height.
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(N));
    while (clip.Step()) {
        for (int row = clip.DisplayStart; row < clip.DisplayEnd; ++row) {
            const size_t j = static_cast<size_t>(row);
            const MeshObjectSlice& o = m.objects[j];
            ImGui::PushID(row);
            // Copied before the buttons are drawn: the lock button may change the object, and the
            // colours pushed for a locked row must be popped by the same value.
            const bool visible = o.visible != 0, locked = o.locked != 0;
            if (UIIcons::IconButton("##vis", UIIcons::IconType(visible ? 33 : 34), "", visible, ImVec2(Bo, Bo)))
                t.canvas.SetObjectVisibility(j, !visible);
            Tip("Toggle Object Visibility",
                visible ? "Object is visible. Click to hide from 2D & 3D." : "Object is hidden. Click to show.");
            ImGui::SameLine(0, 2);
            if (locked) {
                const ImVec4 e = Scaled(Tok("status_error"), 0.8f);
                ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(e.x, e.y, e.z, 0.92f));
                ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
            }
            if (ImGui::Button(locked ? "L##lck" : "U##lck", ImVec2(Bo, Bo))) t.canvas.SetObjectLocked(j, !locked);
            if (locked) ImGui::PopStyleColor(2);
            Tip("Toggle Object Lock",
                locked ? "Locked against UV edits. Click to unlock." : "Unlocked for editing. Click to lock.");
            ImGui::SameLine(0, 3);
            ImGui::ColorButton("##obj_col", ImVec4(o.color[0], o.color[1], o.color[2], 1.0f),
                               ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop, ImVec2(12, Bo));
            Tip("Object ID Color", "Color used to identify this mesh object when Color by Object is enabled.");
            ImGui::SameLine(0, 4);
            // The active object is plain text, so only the other rows can be clicked to change it.
            if (j == m.active_object) {
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(Tok("accent_primary"), "%s", o.name.c_str());
            } else if (ImGui::Selectable(o.name.c_str(), false, 0, ImVec2(std::min(0.28f * Wc, 75.0f), H22))) {
                t.canvas.SetActiveObject(static_cast<uint32_t>(j));
            }
            if (!o.name.empty()) Tip(o.name.c_str(), "Click to set as active object.");
            ImGui::SameLine();
            // The per-object set combo: the object's set names, or "UVMap".
            std::vector<const char*> items;
            // The list borrows the names' character data from the object, so it is built anew for
            // each row and must not be used after the switch below.
            for (const UVChannelData& c : o.uv_sets) items.push_back(c.name.c_str());
            if (items.empty()) items.push_back("UVMap");
            int cur = std::clamp(static_cast<int>(o.active_uv_set), 0, static_cast<int>(items.size()) - 1);
            char combo_id[32];
            std::snprintf(combo_id, sizeof combo_id, "##obj_set_%zu", j);
            // Fills the line up to the "Iso" button: with Wc = 360, the cursor at 180 and a button
            // of 34 px the combo gets 140 px, and never less than 54.
            ImGui::SetNextItemWidth(std::max(Wc - ImGui::GetCursorPosX() - Wiso - 6, 54.0f));
            if (ImGui::Combo(combo_id, &cur, items.data(), static_cast<int>(items.size())) && !o.uv_sets.empty())
                t.canvas.SwitchObjectUVChannel(j, static_cast<uint32_t>(cur));
            Tip("Per-Object UV Set", "Switch this mesh object's active UV Set independently.");
            ImGui::SameLine(0, 3);
            if (ImGui::Button("Iso##iso", ImVec2(Wiso, Bo))) t.canvas.IsolateObject(static_cast<uint32_t>(j));
            Tip("Isolate Object", "Isolate this mesh object in both 2D and 3D viewports.");
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    ImGui::TreePop();
}

}  // namespace

namespace detail {

// Draws the heading, the rows, the "+ New UV Set" button and, for several objects, the object
// controls. Row requests are carried out between the rows and the button. Everything is greyed out
// while a compute job runs, and each way out must close that disabled block.
void RenderUVSetsSimpleUI(AppSettings& st, ToolTargets& t) {
    OperatorCanvas& c = t.canvas;
    ImGui::BeginDisabled(c.IsComputeJobRunning());
    const std::vector<std::string> names = c.GetCachedUniqueUVSetNames();  // requests below may change it
    const std::string active = c.GetCachedActiveUVSetName();
    const SharedMesh& m = c.Mesh();
    if (names.empty()) {
        ImGui::EndDisabled();
        return;
    }
    const size_t N = m.objects.size();
    const bool multi = N >= 2;
    const float s = ShelfScale();
    // Sizes follow the shelf scale but never fall below the font's needs: at scale 1 with a frame
    // height of 23 and a font of 13, buttons are 23 px and rows 27 px.
    const float B = std::max(20 * s, ImGui::GetFrameHeight());
    const float R = std::max(ImGui::GetFontSize() + 8, B + 4);
    const float H22 = std::max(22 * s, ImGui::GetFrameHeight());
    const float W = ImGui::GetContentRegionAvail().x;

    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(Tok("accent_primary"), "UV Sets");
    const std::string summary = UVSetSummary(names.size(), N);
    const float sw = ImGui::CalcTextSize(summary.c_str()).x;
    // The summary is right-aligned, and dropped when fewer than 80 px would remain for the
    // heading.
    if (W > sw + 80) {
        ImGui::SameLine(W - sw);
        ImGui::TextDisabled("%s", summary.c_str());
    }

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 3));
    // Up to eight sets are listed in full; from nine on they scroll in a child of at most 224 px.
    const bool scroll = names.size() > 8;
    float Wr = W;
    if (scroll) {
        const float h = std::min(static_cast<float>(names.size()) * (R + 3) + 6, 224.0f);
        ImGui::BeginChild("##uv_sets_scroll", ImVec2(W, h), false);
        // Read again inside the child, where a scroll bar may have taken some of the width.
        Wr = ImGui::GetContentRegionAvail().x;
    }
    Pending pend;
    for (size_t i = 0; i < names.size(); ++i) SetRow(i, names[i], names[i] == active, names.size(), multi, m, Wr, R, B, pend);
    if (scroll) ImGui::EndChild();
    ImGui::PopStyleVar();

    // At most one request a call, the first of this order.
    if (!pend.switch_to.empty())
        c.SwitchUVSetByName(pend.switch_to);
    else if (!pend.rename_from.empty() && !pend.rename_to.empty())
        c.RenameGlobalUVSet(pend.rename_from, pend.rename_to);
    else if (!pend.move.empty())
        c.MoveGlobalUVSet(pend.move, pend.move_up);
    else if (!pend.duplicate.empty())
        c.DuplicateUVSetByName(pend.duplicate);
    else if (!pend.remove.empty())
        c.DeleteUVSetByName(pend.remove);

    // Acts at once instead of through `pend`, as the rows are already finished.
    if (ImGui::Button("+ New UV Set##add_uvset_btn", ImVec2(W, H22))) c.AddNewEmptyUVChannel(nullptr);
    Tip("New UV Set", "Create a new UV Set across all mesh objects, initialized from the active UV layout.");
    if (multi) {
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        // Fetches the mesh again instead of passing `m`, because the requests above have run since
        // that reference was taken.
        ObjectControls(st, t, c.Mesh(), W, s, H22);
    }
    ImGui::EndDisabled();
}

}  // namespace detail

// Wraps the same panel in a window with a bordered card. The styles are pushed after Begin, so
// they shape the card and its contents but not the window's own frame.
void RenderUVSetEditorWindow(AppSettings& st, ToolTargets& t, bool* open) {
    ImGui::SetNextWindowSize(ImVec2(380, 320), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("UV Set Editor###UVSetEditorWindow", open)) {
        // ImGui wants End after every Begin, even when it returns false for a collapsed window.
        ImGui::End();
        return;
    }
    // Paddings use the shelf scale `s`; roundings use the settings' scale held to 0.75..2.5 and
    // are at least 2 px. A theme rounding of 4 at a scale of 0.5 gives 3.
    const float s = detail::ShelfScale(), u = std::clamp(st.ui_scale, 0.75f, 2.5f);
    const auto& metrics = ui::ThemeManager::Instance().metrics;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 4.5f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5.5f * s, 5.5f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, std::max(u * metrics.frame_rounding, 2.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, Tok("panel_bg"));
    ImVec4 border = Tok("border");
    border.w = 0.85f;
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, std::max(u * metrics.child_rounding, 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * s, 8 * s));
    ImGui::BeginChild("##uvset_editor_card", ImVec2(0, 0), true);
    detail::RenderUVSetsSimpleUI(st, t);
    ImGui::EndChild();
    // Six style variables and two colours were pushed above; a push added there must be counted
    // here.
    ImGui::PopStyleVar(6);
    ImGui::PopStyleColor(2);
    ImGui::End();
}

}  // namespace vesk_uv::ToolShelf
