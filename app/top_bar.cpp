// The top command bar.
#include "app/top_bar.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/operator_wiring.h"
#include "app/shell_commands.h"
#include "ui/app_settings.h"
#include "ui/custom_ui.h"
#include "ui/operator_registry.h"
#include "app/theme_colors.h"

namespace plyra::app {

const char* const kTbGroupNames[9] = {"Bridge", "Sel Mode", "Sel Tools", "Seams", "Unwrap",
                                      "Pack",   "View",     "History",   "Custom"};

const std::vector<TopBarButtonSpec>& TopBarSectionButtons(int group) {
    static const std::vector<TopBarButtonSpec> groups[9] = {
        {{"##top_auto_sync_toggle", "Auto-Sync", "auto_sync_toggle"},
         {"##top_send_blender", "Sync to DCC", "send_blender"},
         {"##top_send_zbrush", "Send to ZBrush", "goz_send"}},
        {{"##top_el_v", "Verts", "mode_vert"},
         {"##top_el_e", "Edges", "mode_edge"},
         {"##top_el_f", "Faces", "mode_face"},
         {"##top_el_i", "Islands", "mode_island"},
         {"##top_el_o", "Elements", "mode_object"}},
        {{"##top_sh_box", "Box", "tool_box"},
         {"##top_sh_lasso", "Lasso", "tool_lasso"},
         {"##top_sh_paint", "Paint", "tool_paint"},
         {"##top_sh_rbrush", "Relax", "tool_rbrush"},
         {"##top_sh_angle", "Angle", "tool_angle"}},
        {{"##top_cut_seam", "Cut", "cut_seam"},
         {"##top_weld_seam", "Weld", "weld_seam"},
         {"##top_auto_seam", "Auto Seam", "auto_seam"},
         {"##top_complete_seams", "Fill Gaps", "complete_seams"}},
        {{"##top_unwrap", "Unwrap", "unwrap"},
         {"##top_relax", "Relax", "slim_relax"},
         {"##top_live_slim", "Live SLIM", "live_slim"},
         {"##top_rectify", "Rectify", "rectify"}},
        {{"##top_pack_draft", "Draft Pack", "pack_draft"}, {"##top_pack_final", "Final Pack", "pack_final"}},
        {{"##top_isolate_toggle", "Isolate", "isolate_toggle"},
         {"##top_cust_ui", "Customize", "cfg_customize"},
         {"##top_cust_shelf", "Cust Shelf", "win_custom_shelf"},
         {"##top_tool_shelf", "Tool Shelf", "win_tool_shelf"},
         {"##top_uv_sets", "UV Sets", "win_uv_sets"}},
        {{"##top_undo", "Undo", "undo"}, {"##top_redo", "Redo", "redo"}},
        {},
    };
    static const std::vector<TopBarButtonSpec> none;
    return (group >= 0 && group < 9) ? groups[group] : none;
}

SyncButtonTexts SyncButtonTextsFor(bool connected, uint32_t host_kind) {
    if (!connected) return {"Sync to DCC", "connected DCC"};
    if (host_kind == 1) return {"Sync to Maya", "Maya"};
    if (host_kind == 2) return {"Sync to 3ds Max", "3ds Max"};
    return {"Sync to Blender", "Blender"};
}

std::vector<TopBarButtonSpec> TopBarVisibleButtons(const ShellScene& scene, int group) {
    std::vector<TopBarButtonSpec> out;
    if (group == 4 && scene.ComputeBusy()) out.push_back({"##top_cancel_compute", "Cancel (Esc)", "cancel_compute"});
    for (TopBarButtonSpec b : TopBarSectionButtons(group)) {
        const std::string_view op = b.op_id;
        if (op == "goz_send" && scene.goz.records().empty()) continue;
        if (op == "send_blender") {
            const ShmServer* bridge = scene.bridge.get();
            b.label = SyncButtonTextsFor(bridge != nullptr && bridge->connected, bridge ? bridge->host_kind : 0).label;
        }
        out.push_back(b);
    }
    return out;
}

TopBarFlow::TopBarFlow(float scale, float left_edge, float right_edge, float top_edge)
    : s(scale), left(left_edge), right(right_edge), top(top_edge), cursor_x(left_edge), row_y(top_edge),
      row_bottom(top_edge) {}

void TopBarFlow::Place(float needed, float header, float& x, float& y) {
    if (first) {
        first = false;
        x = left;
        y = top;
        return;
    }
    const float fit = std::min(needed, std::max(right - left, 14.0f * s + header));
    if (cursor_x + fit <= right) {
        x = cursor_x;
        y = row_y;
        return;
    }
    x = left;
    y = row_bottom + 5.0f * s;
    row_y = row_bottom = y;
    cursor_x = left;
}

void TopBarFlow::Finish(float x, float y, float width, float height) {
    cursor_x = x + width + 6.0f * s;
    row_bottom = std::max(row_bottom, y + height);
}

float TopBarHeight(float row_bottom, float work_top, float s, float card_height) {
    return std::max(row_bottom - work_top + 5.0f * s, card_height + 10.0f * s);
}

float TopBarButtonWidthFor(int icon_mode, float label_width, float frame_height, float frame_pad_x, float font_size,
                           float s) {
    if (icon_mode == 1) return std::max(frame_height + 4.0f, 28.0f * s);
    float w = label_width + 2.0f * frame_pad_x + 2.0f;
    if (icon_mode == 0) w += std::clamp(0.9f * font_size, 12.0f, 28.0f) + std::clamp(0.38f * font_size, 4.0f, 10.0f);
    return w;
}

bool ApplyTopBarRequests(vesk_uv::AppSettings& st, const TopBarRequests& r) {
    st.EnsureTopBarOrderValid();
    std::vector<int>& order = st.tb_grp_order;
    auto index_of = [&](int g) {
        return static_cast<int>(std::find(order.begin(), order.end(), g) - order.begin());
    };
    auto valid = [](int g) { return g >= 0 && g < 9; };
    bool changed = false;
    if (valid(r.drag_source) && valid(r.drop_target) && r.drag_source != r.drop_target) {
        // A section dragged right lands after its target, one dragged left before it.
        const int target_index = index_of(r.drop_target);
        order.erase(order.begin() + index_of(r.drag_source));
        order.insert(order.begin() + std::min<int>(target_index, static_cast<int>(order.size())), r.drag_source);
        changed = true;
    }
    for (const int dir : {-1, 1}) {
        const int g = dir < 0 ? r.move_left : r.move_right;
        if (!valid(g)) continue;
        const int i = index_of(g);
        for (int j = i + dir; j >= 0 && j < static_cast<int>(order.size()); j += dir) {
            if (!st.tb_grp_vis[order[j]]) continue;
            std::swap(order[i], order[j]);
            changed = true;
            break;
        }
    }
    if (valid(r.remove)) {
        st.tb_grp_vis[r.remove] = false;
        changed = true;
    }
    if (valid(r.toggle_visible)) {
        st.tb_grp_vis[r.toggle_visible] = !st.tb_grp_vis[r.toggle_visible];
        if (st.tb_grp_vis[r.toggle_visible]) st.tb_grp_customized[r.toggle_visible] = true;
        changed = true;
    }
    if (r.reset) {
        st.ResetTopBarLayout();
        changed = true;
    }
    return changed;
}

namespace {

// The Custom section: the user's pinned ids, labelled by the registry or
// the catalogue. The strings live until the next frame rebuilds them.
const std::vector<TopBarButtonSpec>& CustomButtons(const vesk_uv::AppSettings& st) {
    static std::vector<std::string> ids, labels, gui_ids;
    static std::vector<TopBarButtonSpec> out;
    ids.clear();
    labels.clear();
    gui_ids.clear();
    out.clear();
    for (const std::string& raw : st.top_bar_custom_items) {
        const std::string id = vesk_uv::CustomUI::NormalizeId(raw);
        const auto* op = vesk_uv::OperatorSearch::FindOperator(id);
        const auto* w = vesk_uv::CustomUI::FindWidget(id);
        if (op == nullptr && w == nullptr) continue;  // nothing could draw or run it
        ids.push_back(id);
        labels.push_back(w != nullptr ? w->widget->label : op->name);
        gui_ids.push_back("##top_cust_" + id);
    }
    for (size_t i = 0; i < ids.size(); ++i) out.push_back({gui_ids[i].c_str(), labels[i].c_str(), ids[i].c_str()});
    return out;
}

void ShowHideSectionsMenu(const vesk_uv::AppSettings& st, TopBarRequests& req) {
    if (!ImGui::BeginMenu("Show / Hide Sections")) return;
    for (int g = 0; g < 9; ++g)
        if (ImGui::MenuItem(kTbGroupNames[g], nullptr, st.tb_grp_vis[g])) req.toggle_visible = g;
    ImGui::EndMenu();
}

ImVec4 Tok(const char* token, const char* fallback) { return ThemeColorOr(token, fallback); }

}  // namespace

float DrawTopBar(ShellScene& scene, float height) {
    vesk_uv::AppSettings& st = *scene.settings;
    if (!st.show_top_bar) return height;
    const float F = ImGui::GetFontSize();
    const float s = std::clamp(F / 16.0f, 0.78f, 2.25f);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f * s, 5.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f * s, 4.0f * s));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, Tok("toolbar_bg", "panel_bg"));
    const float fh = ImGui::GetFrameHeight();
    const float hF = std::max(0.78f * F, 10.5f);
    const float header_h = 4.0f + hF;
    const float card_h = header_h + 3.0f * s + 4.0f * s + fh + 5.0f * s;
    float new_height = height;
    if (ImGui::Begin("##UnifiedTopCommandBar", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings)) {
        st.EnsureTopBarOrderValid();
        const ImVec2 wp = ImGui::GetWindowPos();
        const float pad_x = ImGui::GetStyle().WindowPadding.x, pad_y = ImGui::GetStyle().WindowPadding.y;
        TopBarFlow flow(s, wp.x + pad_x, wp.x + ImGui::GetWindowContentRegionMax().x, wp.y + pad_y);
        const float fpx = ImGui::GetStyle().FramePadding.x;
        auto button_w = [&](const char* label) {
            return TopBarButtonWidthFor(st.toolbar_icon_mode == 1 ? 1 : 2, ImGui::CalcTextSize(label).x, fh, fpx, F, s);
        };
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const std::vector<int> order = st.tb_grp_order;  // changes apply next frame
        TopBarRequests req;
        for (const int g : order) {
            if (g < 0 || g >= 9 || !st.tb_grp_vis[g]) continue;
            const std::vector<TopBarButtonSpec> buttons = g == 8 ? CustomButtons(st) : TopBarVisibleButtons(scene, g);
            float W = 0;
            for (size_t i = 0; i < buttons.size(); ++i) W += button_w(buttons[i].label) + (i ? 4.0f * s : 0.0f);
            const float header_w = 6.0f * s + 0.75f * hF + ImGui::CalcTextSize(kTbGroupNames[g]).x + 6.0f;
            const bool expanded = st.tb_grp_customized[g];
            const float needed = 14.0f * s + (expanded ? std::max(W, header_w) : header_w);
            float x = 0, y = 0;
            flow.Place(needed, header_w, x, y);
            dl->ChannelsSplit(2);
            dl->ChannelsSetCurrent(1);
            ImGui::PushID(g);
            ImGui::SetCursorScreenPos(ImVec2(x + 7.0f * s, y + 3.0f * s));
            const float hw = std::max(28.0f, expanded ? std::max(W, header_w) : header_w);
            if (ImGui::InvisibleButton("##tb_grp_hdr", ImVec2(hw, expanded ? header_h : card_h - 6.0f * s))) {
                st.tb_grp_customized[g] = !expanded;
                if (scene.save_settings) scene.save_settings();
            }
            const bool hdr_hover = ImGui::IsItemHovered();
            if (hdr_hover)
                ImGui::SetTooltip("%s: Click to %s | Drag to move | Right-click for the section menu",
                                  kTbGroupNames[g], expanded ? "collapse" : "expand");
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                ImGui::SetDragDropPayload("PLYRA_TOPBAR_GRP", &g, sizeof(int));
                ImGui::TextColored(Tok("accent_primary", "accent_primary"), "Move Section: %s", kTbGroupNames[g]);
                ImGui::TextUnformatted("Drop onto another section to reorder");
                ImGui::EndDragDropSource();
            }
            if (ImGui::BeginDragDropTarget()) {
                if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PLYRA_TOPBAR_GRP")) {
                    req.drag_source = *static_cast<const int*>(p->Data);
                    req.drop_target = g;
                }
                ImGui::EndDragDropTarget();
            }
            if (ImGui::BeginPopupContextItem("##tb_grp_ctx")) {
                ImGui::TextColored(Tok("accent_primary", "accent_primary"), "%s Section", kTbGroupNames[g]);
                ImGui::Separator();
                if (ImGui::MenuItem(expanded ? "Collapse Section" : "Expand Section")) {
                    st.tb_grp_customized[g] = !expanded;
                    if (scene.save_settings) scene.save_settings();
                }
                if (ImGui::MenuItem("Move Left")) req.move_left = g;
                if (ImGui::MenuItem("Move Right")) req.move_right = g;
                ImGui::Separator();
                if (ImGui::MenuItem((std::string("Remove '") + kTbGroupNames[g] + "' from Top Bar").c_str()))
                    req.remove = g;
                ImGui::Separator();
                ShowHideSectionsMenu(st, req);
                if (ImGui::MenuItem("Reset Top Bar Layout")) req.reset = true;
                ImGui::EndPopup();
            }
            const ImU32 text_col = ImGui::ColorConvertFloat4ToU32(Tok("text_secondary", "text_secondary"));
            const float tri = 0.75f * hF;
            const ImVec2 hp(x + 7.0f * s, y + 3.0f * s + (header_h - tri) * 0.5f);
            if (expanded)
                dl->AddTriangleFilled(hp, ImVec2(hp.x + tri, hp.y), ImVec2(hp.x + tri * 0.5f, hp.y + tri), text_col);
            else
                dl->AddTriangleFilled(hp, ImVec2(hp.x + tri, hp.y + tri * 0.5f), ImVec2(hp.x, hp.y + tri), text_col);
            dl->AddText(ImGui::GetFont(), hF, ImVec2(hp.x + tri + 6.0f * s, y + 3.0f * s + 2.0f), text_col,
                        kTbGroupNames[g]);
            float content_right = x + 7.0f * s + hw, content_bottom = y + 3.0f * s + header_h;
            if (expanded && !buttons.empty()) {
                const float cx = x + 7.0f * s;
                ImGui::SetCursorScreenPos(ImVec2(cx, y + 3.0f * s + header_h + 4.0f * s));
                ImGui::BeginGroup();
                float line_right = cx;
                for (size_t i = 0; i < buttons.size(); ++i) {
                    const TopBarButtonSpec& b = buttons[i];
                    const float bw = button_w(b.label);
                    // Stays on the line only when it fits before the bar's end.
                    if (i > 0 && flow.right - 7.0f * s >= line_right + 4.0f * s + bw) {
                        ImGui::SameLine(0, 4.0f * s);
                    } else if (i > 0) {
                        line_right = cx;
                    }
                    // Catalogue widgets without a command of their own
                    // (sliders, the auto-sync and display switches) draw
                    // their own control.
                    if (g == 8 && !IsCommandAvailable(b.op_id) && scene.operators) {
                        vesk_uv::CustomUI::RenderWidgetById(b.op_id, st, scene.operators->tools, bw);
                        vesk_uv::OperatorSearch::ShowButtonContextMenu(b.op_id, b.label, st);
                        line_right = ImGui::GetItemRectMax().x;
                        continue;
                    }
                    const bool enabled = IsCommandEnabled(scene, b.op_id);
                    const bool active = IsCommandTicked(scene, b.op_id);
                    if (!enabled) ImGui::BeginDisabled(true);
                    if (active) ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active", "accent_primary"));
                    const std::string label = std::string(st.toolbar_icon_mode == 1 ? "" : b.label) + b.id;
                    if (ImGui::Button(label.c_str(), ImVec2(bw, fh))) RunShellCommand(scene, b.op_id);
                    const bool cancel = std::string_view(b.op_id) == "cancel_compute";
                    if (active) ImGui::PopStyleColor();
                    if (!enabled) ImGui::EndDisabled();
                    if (!cancel) vesk_uv::OperatorSearch::ShowButtonContextMenu(b.op_id, b.label, st);
                    if (cancel && ImGui::IsItemHovered())
                        vesk_uv::AppSettings::DrawRichTooltip(
                            "Cancel Active UV Compute",
                            "Abort the running background UV operation cleanly without modifying existing UVs.", "Esc",
                            false);
                    else if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                        ImGui::SetTooltip("%s%s", CommandLabel(b.op_id).c_str(),
                                          IsCommandAvailable(b.op_id) ? "" : " (not available in this build)");
                    line_right = ImGui::GetItemRectMax().x;
                }
                ImGui::EndGroup();
                content_right = std::max(content_right, ImGui::GetItemRectMax().x);
                content_bottom = std::max(content_bottom, ImGui::GetItemRectMax().y);
            }
            ImGui::PopID();
            const float width = std::min(flow.right - x, std::max(content_right - x + 7.0f * s, 14.0f * s + header_w));
            const float cardh = expanded ? content_bottom - y + 5.0f * s : card_h;
            dl->ChannelsSetCurrent(0);
            ImVec4 bg = Tok("toolbar_card_bg", "frame_bg");
            if (!expanded) bg = ImVec4(bg.x * 0.84f, bg.y * 0.84f, bg.z * 0.84f, bg.w);
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + width, y + cardh), ImGui::ColorConvertFloat4ToU32(bg), 5.0f * s);
            dl->AddRect(ImVec2(x, y), ImVec2(x + width, y + cardh),
                        ImGui::ColorConvertFloat4ToU32(hdr_hover ? Tok("accent_primary", "accent_primary")
                                                                 : Tok("border", "border")),
                        5.0f * s, 0, 1.0f);
            dl->ChannelsMerge();
            flow.Finish(x, y, width, cardh);
        }
        // The bar's background menu.
        if (ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            ImGui::OpenPopup("##tb_bg_ctx");
        if (ImGui::BeginPopup("##tb_bg_ctx")) {
            ImGui::TextColored(Tok("accent_primary", "accent_primary"), "Top Command Bar");
            ImGui::Separator();
            ShowHideSectionsMenu(st, req);
            if (ImGui::MenuItem("Reset Top Bar Layout")) req.reset = true;
            ImGui::EndPopup();
        }
        if (ApplyTopBarRequests(st, req) && scene.save_settings) scene.save_settings();
        ImGui::SetCursorScreenPos(ImVec2(flow.left, flow.row_bottom));
        ImGui::Dummy(ImVec2(1, 1));
        new_height = TopBarHeight(flow.row_bottom, vp->WorkPos.y, s, card_h);
        dl->AddLine(ImVec2(vp->WorkPos.x, vp->WorkPos.y + new_height - 1),
                    ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + new_height - 1),
                    ImGui::ColorConvertFloat4ToU32(Tok("separator", "border")));
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    return new_height;
}

}  // namespace plyra::app
