// The Tools, Bridges and Performance pages of the settings window.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "diag/crash_logger.h"
#include "diag/user_paths.h"
#include "io/export_options.h"
#include "io/fbx_child_read.h"
#include "platform/platform_shell_open.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

// Upper bounds are inclusive and tested in rising order: 2048 gives 2, 2049 gives 3. Only the
// width counts, so a 512 x 4096 texture is class 0. The result stays within 0 to 4 and indexes
// `custom_padding` directly, so a further class would need a longer table there, in `kPadding` and
// in the labels of PackingSection.
int ResolutionClass(uint32_t width) {
    return width <= 512 ? 0 : width <= 1024 ? 1 : width <= 2048 ? 2 : width <= 4096 ? 3 : 4;
}

uint32_t ClassDefaultPadding(int cls) {
    // The clamp keeps the index inside the table for arguments that did not come from
    // ResolutionClass: -1 reads 4 and 9 reads 64. The "Std" figures in PackingSection's combo
    // texts repeat these numbers and have to change with them.
    static const uint32_t kPadding[5] = {4, 8, 16, 32, 64};
    return kPadding[std::clamp(cls, 0, 4)];
}

// Custom values are clamped again when read, because the stored number may never have passed
// through the input field: a 1024 wide texture with `custom_padding[1]` at 0 yields 1 px. The
// nominal value is returned unclamped, with 0 meaning the class default: a 2048 wide texture with
// 0 yields 16 px.
uint32_t ActivePaddingPx(const AppSettings& s) {
    const int cls = ResolutionClass(s.bleed_texture_res);
    if (s.use_custom_padding_per_res) return static_cast<uint32_t>(std::clamp(s.custom_padding[cls], 1, 512));
    return s.bleed_padding_px != 0 ? s.bleed_padding_px : ClassDefaultPadding(cls);
}

namespace {

// Remembers that "Custom" was picked. A size of 1024 x 1024 alone cannot tell the preset from a
// custom size with the same numbers, so without the flag the combo would jump back to the preset.
// It is not part of AppSettings and starts false in each run.
bool s_cfg_custom_res = false;
// Result line of the diagnostics buttons, kept between frames because a click lasts one frame
// only. It stays until another result replaces it, and an empty string draws no line. Each place
// that sets the text sets `s_diag_is_err` with it, which picks the colour.
std::string s_diag_status;
bool s_diag_is_err = false;
// Cached because the page is drawn every frame. Only QueryGoZ writes it, so the status lines can
// lag behind the disk until the next install or refresh.
GoZPageStatus s_goz_status;
bool s_goz_inited = false;

// Scales the colour channels only and forces alpha to 1, so a translucent theme colour still gives
// an opaque button. A red of 0.9 with a factor of 0.72 becomes 0.648; factors above 1 saturate at
// 1.
ImVec4 Scaled(const ImVec4& c, float k) {
    return ImVec4(std::clamp(c.x * k, 0.0f, 1.0f), std::clamp(c.y * k, 0.0f, 1.0f), std::clamp(c.z * k, 0.0f, 1.0f),
                  1.0f);
}

// Both the table and its single entry may be absent; the choice then lives in the settings record
// alone. The value is passed on as it is, so callers bring custom paddings into 1..512 beforehand.
void SetPackingPadding(const SettingsBridgeHooks* hooks, uint32_t px) {
    if (hooks != nullptr && hooks->set_packing_padding) hooks->set_packing_padding(px);
}

// The texture size the padding and bleed are measured in. The record
// follows at once (the editor does the same when it has one); the padding
// of the new class replaces the old one unless the user set custom ones.
void SetTextureResolution(AppSettings& s, const SettingsBridgeHooks* hooks, int w, int h) {
    // Clamped while still signed: a typed -5 becomes 64, whereas converting first would turn it
    // into a huge number that clamps to the top. 20000 becomes 16384.
    const uint32_t W = static_cast<uint32_t>(std::clamp(w, 64, 16384));
    const uint32_t H = static_cast<uint32_t>(std::clamp(h, 64, 16384));
    s.bleed_texture_res = W;
    s.bleed_texture_res_y = H;
    // The class comes from the width alone, so 1024 x 4096 gets 8 px. A padding picked by hand in
    // the "Island Padding" combo is replaced too: 128 px chosen at 2048 turns into 8 px on
    // switching to 1024.
    if (!s.use_custom_padding_per_res) s.bleed_padding_px = ClassDefaultPadding(ResolutionClass(W));
    if (hooks != nullptr && hooks->set_texture_resolution) hooks->set_texture_resolution(W, H);
}

// The order of the controls matters. The resolution combo may change the record, so the class is
// worked out after it, and the "Active Padding" line comes after all padding controls so that it
// shows edits made in the same frame.
void PackingSection(AppSettings& s, const SettingsBridgeHooks* hooks) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    static const char* const kRes[6] = {"512 x 512 (Std 4px)",    "1024 x 1024 (Std 8px)", "2048 x 2048 (Std 16px)",
                                        "4096 x 4096 (Std 32px)", "8192 x 8192 (Std 64px)", "Custom (W x H)"};
    // Runs parallel to the first five entries of `kRes`. The sixth entry, "Custom", has no value
    // here, which is why the loop below handles index 5 separately.
    static const int kResValues[5] = {512, 1024, 2048, 4096, 8192};
    // Starts as "Custom" and turns into a preset only if the flag is off, the size is square and
    // the width is in the table. 2048 x 1024 therefore shows "Custom" even when the flag is false,
    // as after a restart.
    int shown = 5;
    if (!s_cfg_custom_res && s.bleed_texture_res == s.bleed_texture_res_y)
        for (int i = 0; i < 5; ++i)
            if (s.bleed_texture_res == static_cast<uint32_t>(kResValues[i])) shown = i;
    ImGui::SetNextItemWidth(240);
    if (ImGui::BeginCombo("Target Texture Resolution##cfg_res", kRes[shown])) {
        for (int i = 0; i < 6; ++i) {
            if (!ImGui::Selectable(kRes[i], i == shown)) continue;
            if (i < 5) {
                s_cfg_custom_res = false;
                SetTextureResolution(s, hooks, kResValues[i], kResValues[i]);
                SaveSettingsFile(s);
            } else {
                // Choosing "Custom" changes neither the size nor the settings file; it only opens
                // the size fields, which start from the current resolution.
                s_cfg_custom_res = true;
            }
            // Updated at once so that the size fields below appear or vanish in the frame of the
            // click, not one frame later.
            shown = i;
        }
        ImGui::EndCombo();
    }
    PlainTooltip("Reference texture resolution used for packing padding, bleed preview, and texel density.");
    if (shown == 5) {
        // The record holds unsigned values while InputInt2 edits signed ones, so the fields work
        // on a copy. Typed numbers reach the record through SetTextureResolution, which brings
        // them into 64..16384.
        int res[2] = {static_cast<int>(s.bleed_texture_res), static_cast<int>(s.bleed_texture_res_y)};
        ImGui::SetNextItemWidth(200);
        if (ImGui::InputInt2("Custom Size (W x H px)##cfg_cust_res", res)) {
            SetTextureResolution(s, hooks, res[0], res[1]);
            SaveSettingsFile(s);
        }
        PlainTooltip("Non-square or custom target texture dimensions (64 to 16384 px).");
    }
    // Taken after the resolution controls, so a size changed in this frame already selects its own
    // class for the padding sent below.
    const int cls = ResolutionClass(s.bleed_texture_res);
    if (ImGui::Checkbox("Custom Padding per Resolution##cfg_cust_pad", &s.use_custom_padding_per_res)) {
        // The checkbox has already flipped the flag here. Turning it on sends the current class's
        // custom padding and leaves `bleed_padding_px` alone. Turning it off resets the nominal
        // padding to the class default instead of restoring an earlier pick: at 1024, a nominal 32
        // px is 8 px after switching on and off again.
        if (s.use_custom_padding_per_res) {
            SetPackingPadding(hooks, static_cast<uint32_t>(std::clamp(s.custom_padding[cls], 1, 512)));
        } else {
            s.bleed_padding_px = ClassDefaultPadding(cls);
            SetPackingPadding(hooks, s.bleed_padding_px);
        }
        SaveSettingsFile(s);
    }
    PlainTooltip("Specify a custom pixel padding for each standard texture size instead of a single nominal value.");
    if (s.use_custom_padding_per_res) {
        static const char* const kClassLabels[5] = {"512 px", "1024 px", "2048 px", "4096 px", "8192 px"};
        ImGui::Indent(10);
        for (int c = 0; c < 5; ++c) {
            ImGui::SetNextItemWidth(110);
            if (ImGui::InputInt(kClassLabels[c], &s.custom_padding[c], 1, 4)) {
                // The field writes straight into the record, so the value is brought into range
                // before it is sent or saved. What is sent is the padding of the class in use, not
                // of the edited row: editing "4096 px" while the target is 1024 sends the 1024
                // padding again.
                s.custom_padding[c] = std::clamp(s.custom_padding[c], 1, 512);
                SetPackingPadding(hooks, static_cast<uint32_t>(std::clamp(s.custom_padding[cls], 1, 512)));
                SaveSettingsFile(s);
            }
            ImGui::SameLine();
            // Bleed is half the padding, since two neighbouring islands share the gap between
            // them. An odd padding gives a fraction: 5 px shows 2.5 px.
            ImGui::TextDisabled("(Bleed: %.1f px)", s.custom_padding[c] * 0.5f);
        }
        ImGui::Unindent(10);
    } else {
        static const char* const kPad[7] = {"2 px (Bleed: 1 px)",
                                            "4 px (Bleed: 2 px) - 512 Std",
                                            "8 px (Bleed: 4 px) - 1024 Std",
                                            "16 px (Bleed: 8 px) - 2048 Std",
                                            "32 px (Bleed: 16 px) - 4096 Std",
                                            "64 px (Bleed: 32 px) - 8192 Std",
                                            "128 px (Bleed: 64 px)"};
        static const uint32_t kPadValues[7] = {2, 4, 8, 16, 32, 64, 128};
        // This affects the display only. A stored 24 shows the 16 px item but stays 24 until the
        // user picks something, and the "Active Padding" line below still reports 24.
        int item = 3;  // any other value shows the 16 px item
        for (int i = 0; i < 7; ++i)
            if (s.bleed_padding_px == kPadValues[i]) item = i;
        ImGui::SetNextItemWidth(240);
        if (ImGui::Combo("Island Padding (px)##cfg_nom_pad", &item, kPad, 7)) {
            s.bleed_padding_px = kPadValues[std::clamp(item, 0, 6)];
            SetPackingPadding(hooks, s.bleed_padding_px);
            SaveSettingsFile(s);
        }
        PlainTooltip("Minimum pixel spacing maintained between packed UV islands.");
    }
    // Goes through ActivePaddingPx instead of reading `bleed_padding_px`, so the line is also
    // right in custom mode and when the stored padding is 0.
    const uint32_t P = ActivePaddingPx(s);
    ImGui::TextColored(pal.accent_secondary, "Active Padding: %u px  |  Per-Island Bleed: %.1f px", P, P * 0.5f);
    ImGui::Spacing();

    const char* modes[] = {"Draft Pack (Instant)", "Final Pack (High Precision)"};
    ImGui::SetNextItemWidth(240);
    // The combo stores the index itself, so the order of the texts defines what a saved number
    // means. Reordering or inserting entries would change the meaning of existing settings files;
    // the same holds for the rotation list below.
    if (ImGui::Combo("Default Pack Mode##cfg_pk_mode", &s.pack_mode, modes, 2)) {
        s.pack_mode = std::clamp(s.pack_mode, 0, 1);
        SaveSettingsFile(s);
    }
    PlainTooltip("Default packing preset used when triggering Pack.");
    const char* rotations[] = {"90 deg (4 steps - Hard Surface)", "45 deg (8 steps)", "15 deg (24 steps - Organic)",
                               "Fixed (0 deg - No rotation)"};
    ImGui::SetNextItemWidth(240);
    if (ImGui::Combo("Rotation Steps##cfg_pk_rot", &s.pack_rotation_mode, rotations, 4)) {
        s.pack_rotation_mode = std::clamp(s.pack_rotation_mode, 0, 3);
        SaveSettingsFile(s);
    }
    PlainTooltip("Allowed island rotation increments during UV packing.");
    // The five packing checkboxes from here on use `SaveOn::Never`: a click changes the record in
    // memory without writing the file. The value reaches the disk when some later SaveSettingsFile
    // call is given the record.
    PageCheckbox("Nest Inside Holes & Concavities##cfg_pk_holes", &s.pack_allow_holes,
                 "Place smaller islands inside empty cavities of larger islands.", s, SaveOn::Never);
    PageCheckbox("Maximize Tile Fill##cfg_pk_fill", &s.pack_maximize_fill,
                 "Scale packed layout uniformly to maximize UDIM tile utilization.", s, SaveOn::Never);
    PageSameLine();
    PageCheckbox("Normalize Texel Density##cfg_pk_td", &s.pack_normalize_td,
                 "Equalize texel density across islands before packing.", s, SaveOn::Never);
    PageCheckbox("Multi-UDIM Overflow##cfg_pk_udim", &s.pack_multi_udim,
                 "Automatically spill islands into UDIM 1002+ when they do not fit in 1001.", s, SaveOn::Never);
    PageSameLine();
    PageCheckbox("Pack Active UV Set Only##cfg_pk_set", &s.pack_only_active_set,
                 "Restrict packing to meshes belonging to the currently active UV set.", s, SaveOn::Never);
}

void SelectionSection(AppSettings& s) {
    // Whole degrees are enforced after the slider has changed the value: 22.6 becomes 23. The
    // "%.0f" format would show 23 either way, so without the rounding the stored angle could
    // differ from the one on screen.
    if (PageSliderFloat("2D Gizmo Rotate Snap (Shift)##cfg_gz_snap", &s.gizmo_snap_angle_deg, 1.0f, 90.0f,
                        "%.0f deg",
                        "Angle increment when holding Shift while rotating with the 2D UV Gizmo (default: 15 deg).", s,
                        220))
        s.gizmo_snap_angle_deg = std::clamp(std::round(s.gizmo_snap_angle_deg), 1.0f, 90.0f);
    PageCheckbox("Shortest Path Edge Selection##cfg_sp", &s.edge_shortest_path_mode,
                 "Hold Shift while clicking edges to select the shortest path between selections.", s);
    PageCheckbox("Magnetic Snap to Seams & Endpoints##cfg_s2s", &s.snap_to_seams,
                 "Snap Live Wire waypoints and cursor picks to existing seam endpoints.", s);
    PageCheckbox("Triangle-Aware Edge Loops##cfg_tri_loop", &s.edge_loop_triangle_aware,
                 "Allow edge loop propagation to flow across triangulated quad diagonals.", s);
    PageCheckbox("Edge Ring Selection Mode##cfg_edge_ring", &s.edge_selection_ring_mode,
                 "Switch Alt+Click edge selection between Edge Loops and parallel Edge Rings.", s);
    PageSliderFloat("Planar Angle Threshold##cfg_pl_ang", &s.planar_angle_threshold, 1.0f, 90.0f, "%.1f deg",
                    "Maximum dihedral angle between adjacent faces for Angle Selection.", s, 220);
    PageSliderInt("Angle Selection Fill Holes##cfg_ang_holes", &s.angle_fill_holes_threshold, 0, 50, "%d faces",
                  "Automatically include small enclosed face gaps inside Angle Selection.", s, 220);
}

// Apart from the boost slider, the sliders here use the default `SaveOn::Release`, so dragging one
// does not write the settings file at every step. The checkboxes save with the click.
void SolverSection(AppSettings& s) {
    PageSliderInt("SLIM Batch Iterations##cfg_slim_it", &s.slim_batch_iterations, 5, 150, "%d iters",
                  "Number of Symmetric Dirichlet (SLIM) optimization iterations per Relax click.", s, 220);
    PageSliderInt("Rectify SLIM Iterations##cfg_rect_it", &s.rectify_slim_iterations, 4, 80, "%d iters",
                  "Relaxation passes executed after straightening a quad strip.", s, 220);
    PageCheckbox("Keep Constraints After Rectify##cfg_rect_keep", &s.rectify_keep_constraints,
                 "Retain generated 1D H/V alignment constraints after Rectify finishes.", s);
    PageCheckbox("Prevent Self-Overlaps in Unwrap/Relax##cfg_no_ovl", &s.prevent_self_overlaps,
                 "Enforce bijective border constraints to prevent island self-intersections.", s);
    PageCheckbox("Auto-Unflip Inverted Islands on Relax##cfg_unflip", &s.relax_auto_unflip,
                 "Automatically flip negative-area UV shells right-side-up during Relax.", s);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    PageSliderFloat("Final Pack Time Limit##cfg_pk_time", &s.pack_time_limit_sec, 1.0f, 240.0f, "%.1f s",
                    "Maximum simulated annealing optimization duration for Final Pack.", s, 220);
    PageCheckbox("Pre-Align Islands (OBB)##cfg_pk_obb", &s.pack_pre_align_obb,
                 "Orient islands to their minimum-area bounding box before packing.", s);
    PageSameLine();
    PageCheckbox("Post-Pack Squeeze##cfg_pk_sqz", &s.pack_enable_squeeze,
                 "Run directional compaction after initial island placement.", s);
    PageCheckbox("Allow Individual Shell Scale Boost##cfg_pk_ind", &s.pack_individual_scaling,
                 "Expand individual islands into residual gaps up to the configured boost cap.", s);
    if (s.pack_individual_scaling) {
        // Shown as the percentage above 1, kept as the factor.
        float p = std::clamp((s.pack_max_individual_scale - 1.0f) * 100.0f, 0.0f, 100.0f);
        // std::clamp already turns infinities into 0 or 100, but a NaN passes through it because
        // every comparison with it is false. Such a factor is shown as 0%, and the record keeps it
        // until the slider is moved.
        if (!std::isfinite(p)) p = 0.0f;
        // The slider edits the local percentage, and the factor is written back only after it
        // returns: 35 becomes 1.35. Saving is switched off in the helper because it would run
        // before that conversion and write the previous factor.
        if (PageSliderFloat("Max Scale Boost##cfg_pk_boost", &p, 0.0f, 100.0f, "+%.0f%%",
                            "Maximum percentage an island may grow into leftover tile voids.", s, 220, SaveOn::Never))
            s.pack_max_individual_scale = 1.0f + p * 0.01f;
        // Does the save on release that the helper was told to skip. The query refers to the last
        // item drawn, so no other control may be placed between it and the slider.
        if (ImGui::IsItemDeactivatedAfterEdit()) SaveSettingsFile(s);
    }
    PageSliderFloat("Stack Similarity Tolerance##cfg_sim_tol", &s.similarity_tolerance, 0.005f, 0.25f, "%.3f",
                    "Topological/geometric matching tolerance for Similar Island Stacking.", s, 220);
    PageCheckbox("Auto-Group Stacked Shells##cfg_stk_grp", &s.stack_and_group_pipeline,
                 "Automatically link stacked duplicate shells into a synchronized stack group.", s);
    ImGui::SetNextItemWidth(140);
    // The buttons step by 1, or by 100 with Ctrl held, and any entry ends up within 1001..1099:
    // typing 5 gives 1001 and 1200 gives 1099. In UDIM numbering, which counts ten tiles to a row,
    // that covers rows 0 to 9 except the last tile, 1100.
    if (ImGui::InputInt("Shelve Duplicates UDIM##cfg_shlv", &s.shelve_udim_target, 1, 100)) {
        s.shelve_udim_target = std::clamp(s.shelve_udim_target, 1001, 1099);
        SaveSettingsFile(s);
    }
    PlainTooltip("Target UDIM tile used when shelving duplicate stacked islands for baking.");
    PageSliderInt("Complete Seam Loop Max Gap##cfg_sm_gap", &s.complete_seam_max_gap, 1, 64, "%d edges",
                  "Maximum number of edges bridged per dangling seam end when running Fill Gaps.", s, 220);
}

}  // namespace

// Each body ends with its own `Unindent(6)` inside the condition. Moved outside, it would also run
// for sections that are closed or filtered out and would push everything after them to the left.
void RenderCategoryTools(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    if (BeginCollapsibleSection("Packing & Padding Defaults",
                                "texture resolution padding bleed pack mode draft final rotation holes maximize fill "
                                "normalize td multi udim",
                                true, searching, filter)) {
        PackingSection(s, hooks);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Selection & Gizmo Behavior",
                                "gizmo snap rotation angle degrees shortest path seam triangle edge loop ring planar "
                                "threshold fill holes",
                                true, searching, filter)) {
        SelectionSection(s);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Solver & Advanced Parameters",
                                "slim batch iterations rectify constraints overlap auto unflip packing time limit obb "
                                "squeeze scale boost similarity stack shelve udim seam gap",
                                false, searching, filter)) {
        SolverSection(s);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

namespace {

// Without a hook the status is a default one, and it still counts as queried. This keeps
// BridgesSection from asking again in every frame; a new attempt comes only from the install and
// refresh buttons.
void QueryGoZ(const SettingsBridgeHooks* hooks) {
    s_goz_status = hooks != nullptr && hooks->query_goz_status ? hooks->query_goz_status() : GoZPageStatus{};
    s_goz_inited = true;
}

// The bridge scripts ship in "bridges" beside the executable or two folders
// up (a build tree); else the executable's own folder opens.
void OpenBridgesFolder() {
    namespace fs = std::filesystem;
    // The overload with an error code returns an empty path on failure instead of throwing, which
    // would otherwise unwind out of a half-drawn frame.
    std::error_code ec;
    fs::path exe_dir = plyra::GetExecutableDir();
    if (exe_dir.empty()) exe_dir = fs::current_path(ec);
    fs::path target = exe_dir;
    // The folder beside the executable wins over the one further up. For an executable in
    // /work/app/build/bin the order is /work/app/build/bin/bridges, then /work/app/bridges.
    for (const fs::path& p : {exe_dir / "bridges", exe_dir.parent_path().parent_path() / "bridges"}) {
        std::error_code e2;
        // The error code makes a missing or unreadable folder count as "not a directory", so the
        // loop goes on to the next candidate and no exception leaves it.
        if (fs::is_directory(p, e2)) {
            target = p;
            break;
        }
    }
    plyra::platform::OpenWithDesktop(plyra::PathToUtf8(target));
}

void BridgesSection(AppSettings& s, const SettingsBridgeHooks* hooks) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    ImGui::TextColored(pal.accent_primary, "Blender / Maya / 3ds Max (Shared-Memory v5 Bridge)");
    if (hooks != nullptr && hooks->bridge_status) {
        // Read once per frame into a copy, so the connected flag and the host name below come from
        // the same answer.
        const BridgeLinkStatus link = hooks->bridge_status();
        if (link.connected) {
            // Only 1 and 2 are told apart; any other kind, including 0, is shown as Blender. A new
            // host kind needs its own case here or it will appear under that name.
            const char* host = link.host_kind == 1 ? "Maya" : link.host_kind == 2 ? "3ds Max" : "Blender";
            ImGui::TextColored(pal.status_success, "Live Connection: %s", host);
        } else {
            ImGui::TextColored(pal.text_secondary, "Live Connection: %s", "Waiting for DCC client...");
        }
        // The hook's value is preferred to the stored one, so the box shows what the running
        // bridge does even if the record differs. The checkbox edits a local copy, and a click
        // then writes the new value to both, which brings them back together.
        bool on = hooks->get_bridge_auto_sync ? hooks->get_bridge_auto_sync() : s.bridge_auto_sync_enabled;
        if (ImGui::Checkbox("Global Auto-Sync with Connected DCC##cfg_auto_sync", &on)) {
            if (hooks->set_bridge_auto_sync) hooks->set_bridge_auto_sync(on);
            s.bridge_auto_sync_enabled = on;
            SaveSettingsFile(s);
        }
        PlainTooltip("Automatically push UV changes back to Blender, Maya, or 3ds Max after each edit. Turn OFF on "
                     "multi-million-poly meshes to push manually.");
    } else {
        // When the bridge offers no status hook, only the setting is changed and saved; no
        // auto-sync hook is called on this path.
        PageCheckbox("Global Auto-Sync with Connected DCC##cfg_auto_sync", &s.bridge_auto_sync_enabled,
                     "Automatically push UV changes back to connected DCC apps.", s);
    }
    if (ImGui::Button("Open Bridges Folder##cfg_open_bridges")) OpenBridgesFolder();
    PlainTooltip("Open the Plyra bridges directory containing Blender, Maya, and 3ds Max bridge scripts.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    // The first drawing of the section asks once; the frames after it reuse the cached answer.
    if (!s_goz_inited) QueryGoZ(hooks);
    ImGui::TextColored(pal.accent_primary, "ZBrush GoZ Native Bridge");
    if (s_goz_status.gozbrush_found) {
        ImGui::TextColored(pal.status_success, "ZBrush GoZ: Ready (GoZBrushFromApp.exe detected)");
    } else if (!s_goz_status.gozbrush_dir.empty()) {
        ImGui::TextColored(pal.status_warning, "ZBrush GoZ: Not found (%s)", s_goz_status.gozbrush_dir.c_str());
    } else {
        ImGui::TextColored(pal.status_warning, "ZBrush GoZ: Not found");
    }
    if (s_goz_status.app_registered)
        ImGui::TextColored(pal.status_success, "Plyra Registration: Installed (GoZApps/Plyra)");
    else
        ImGui::TextColored(pal.text_secondary, "Plyra Registration: Not Installed");
    if (ImGui::Button("Install ZBrush Bridge##cfg_goz_inst")) {
        // The hook's outcome is not examined here. The new query finds out whether the
        // registration took effect, and since the status lines above are already drawn, the answer
        // shows in the next frame.
        if (hooks != nullptr && hooks->on_install_goz) hooks->on_install_goz();
        QueryGoZ(hooks);
    }
    PlainTooltip("Register Plyra in Pixologic/GoZApps/Plyra for 1-click ZBrush round-tripping.");
    ImGui::SameLine();
    if (ImGui::Button("Refresh Status##cfg_goz_ref")) QueryGoZ(hooks);
    PlainTooltip("Recheck ZBrush GoZ installation paths.");
    PageCheckbox("Convert ZBrush PolyGroups -> UV Seams##cfg_goz_pg", &s.goz_polygroups_to_seams,
                 "Automatically mark ZBrush PolyGroup borders as UV seams when importing SubTools without existing "
                 "seams.",
                 s);
    // The button has to stand first in the condition: it is drawn by being evaluated. With the
    // hook tests in front, it would disappear whenever a hook is absent instead of doing nothing.
    if (ImGui::Button("Import from ZBrush##cfg_goz_imp") && hooks != nullptr && hooks->on_import_goz)
        hooks->on_import_goz();
    PlainTooltip("Import active .GoZ SubTools from ZBrush.");
    ImGui::SameLine();
    // A count above 0 proves that `hooks` is not null. The send button depends on this: with 0
    // subtools it is disabled and returns false, so the dereference after it is never reached.
    // Removing BeginDisabled would require a null test there.
    const size_t subtools = hooks != nullptr && hooks->goz_subtool_count ? hooks->goz_subtool_count() : 0;
    ImGui::BeginDisabled(subtools == 0);
    if (ImGui::Button("Send to ZBrush##cfg_goz_snd") && hooks->on_send_to_zbrush) hooks->on_send_to_zbrush();
    ImGui::EndDisabled();
    PlainTooltip("Patch updated UVs back into the active ZBrush .GoZ SubTools losslessly.");
    if (subtools > 0) {
        ImGui::SameLine();
        ImGui::TextDisabled("(%zu SubTool%s active)", subtools, subtools == 1 ? "" : "s");
    }
}

void TexturesSection(AppSettings& s, bool* texture_cap_changed) {
    static const char* const kItems[6] = {"Auto (VRAM Safe <= 45%)", "512 px",  "1024 px",
                                          "2048 px",                 "4096 px", "Unlimited (Native)"};
    // Matches `kItems` entry by entry: 0 stands for "Auto" and -1 for "Unlimited", the rest are
    // sizes in pixels. Code that reads the setting has to treat these two as modes, not as sizes.
    static const int kValues[6] = {0, 512, 1024, 2048, 4096, -1};
    int item = 0;  // any other stored value shows Auto
    for (int i = 0; i < 6; ++i)
        if (s.texture_preview_max_res == kValues[i]) item = i;
    ImGui::SetNextItemWidth(240);
    if (ImGui::Combo("Texture Preview Max Res##cfg_tex_cap", &item, kItems, 6)) {
        s.texture_preview_max_res = kValues[std::clamp(item, 0, 5)];
        SaveSettingsFile(s);
        // Only ever raised here, never lowered. A caller that wants to know about the current
        // frame has to clear it before drawing the page.
        if (texture_cap_changed != nullptr) *texture_cap_changed = true;
    }
    PlainTooltip("Caps GPU preview resolution for multi-material texture sets. Auto dynamically scales textures to "
                 "stay safely within free GPU VRAM.");
}

// The FBX reader runs in a child process of its own within these bounds;
// a file that needs more fails with the bound it hit in its message.
void FbxReaderLimitsSection(AppSettings& s) {
    // The shift turns bytes into whole GiB and drops the remainder, so a default limit of 15.6 GiB
    // is labelled 15.
    const int automatic_gb = static_cast<int>(io::DefaultFbxReaderMemoryLimit() >> 30);
    // Capped while still unsigned, so a huge stored number cannot turn negative in the conversion
    // to int.
    int gb = static_cast<int>(std::min<uint32_t>(s.fbx_reader_memory_limit_gb, 1024));
    const std::string automatic = "Automatic (" + std::to_string(automatic_gb) + " GB)";
    // The range reaches at least 64 GB and grows with the machine: an automatic limit of 16 keeps
    // 64, one of 48 gives 96. At 0 the "Automatic" text itself serves as the slider's format, so
    // it must not contain a percent sign.
    if (PageSliderInt("FBX Reader Memory Limit##cfg_fbx_mem", &gb, 0, std::max(64, 2 * automatic_gb),
                      gb == 0 ? automatic.c_str() : "%d GB",
                      "The most memory the FBX reader may take. A file that needs more fails to import with a "
                      "message; the program and the rest of the machine keep the remainder. 0 is automatic: half "
                      "of this machine's memory.",
                      s, 260))
        s.fbx_reader_memory_limit_gb = static_cast<uint32_t>(gb);
    // An out-of-range value is corrected for display only: a stored 0 shows 5 s, and the record
    // changes once the slider is moved.
    int seconds = static_cast<int>(std::clamp<uint32_t>(s.fbx_reader_time_limit_s, 5, 3600));
    if (PageSliderInt("FBX Reader Time Limit##cfg_fbx_time", &seconds, 5, 3600, "%d s",
                      "How long the FBX reader may take before the import is given up. Esc cancels a read "
                      "at any time.",
                      s, 260))
        s.fbx_reader_time_limit_s = static_cast<uint32_t>(seconds);
}

// Edits go directly into the options object the caller supplied. Neither AppSettings nor the
// settings file is touched here, so keeping these choices is up to the object's owner.
void ExportSection(io::ExportOptions& o) {
    static const char* const kFormats[4] = {"Auto from Extension", "FBX Binary (.fbx)", "FBX ASCII (.fbx)",
                                            "Wavefront OBJ (.obj + .mtl)"};
    // The enum's numbers serve as combo indices, so `kFormats` has to follow the order of
    // io::MeshExportFormat. A number above 3 shows the last entry and is left unchanged until a
    // format is picked.
    int format = std::min(static_cast<int>(o.format), 3);
    ImGui::SetNextItemWidth(260);
    if (ImGui::Combo("Export Format##cfg_exp_fmt", &format, kFormats, 4))
        o.format = static_cast<io::MeshExportFormat>(std::clamp(format, 0, 3));
    PlainTooltip("Target format used by File -> Export Mesh / Export Mesh As.");
    ImGui::Checkbox("All UV Channels##cfg_exp_all_uv", &o.all_uv_channels);
    PageSameLine();
    ImGui::Checkbox("Preserve Polygons##cfg_exp_polys", &o.preserve_polygons);
    ImGui::Checkbox("Normals##cfg_exp_nrm", &o.normals);
    PageSameLine();
    ImGui::Checkbox("Tangents##cfg_exp_tan", &o.tangents);
    PageSameLine();
    ImGui::Checkbox("Materials##cfg_exp_mat", &o.materials);
}

}  // namespace

void RenderCategoryBridges(AppSettings& s, const SettingsBridgeHooks* hooks, bool* texture_cap_changed,
                           bool searching, std::string_view filter) {
    if (BeginCollapsibleSection("DCC Bridges & Sync",
                                "blender maya 3ds max zbrush goz bridge shm auto sync install import send polygroups "
                                "seams",
                                true, searching, filter)) {
        BridgesSection(s, hooks);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Textures & VRAM Protection",
                                "texture preview max resolution vram cap gpu memory material", true, searching,
                                filter)) {
        TexturesSection(s, texture_cap_changed);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("FBX Import Limits", "fbx import reader memory limit time limit gb seconds child",
                                true, searching, filter)) {
        FbxReaderLimitsSection(s);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    // The pointer tests come before the section call, so without export options not even the
    // heading is drawn, and the dereference inside always has an object.
    if (hooks != nullptr && hooks->export_options != nullptr &&
        BeginCollapsibleSection("Export Settings",
                                "export format fbx binary ascii obj mtl uv channels preserve polygons normals tangents "
                                "materials",
                                true, searching, filter)) {
        ExportSection(*hooks->export_options);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

namespace {

void SetComputeMode(const SettingsBridgeHooks* hooks, int mode) {
    if (hooks != nullptr && hooks->set_compute_backend_mode) hooks->set_compute_backend_mode(mode);
}

void BackendsSection(AppSettings& s, const SettingsBridgeHooks* hooks) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    const char* compute[] = {"Auto (CUDA -> OpenGL)", "Force NVIDIA CUDA", "Force OpenGL Compute"};
    ImGui::SetNextItemWidth(260);
    if (ImGui::Combo("Compute Backend##cfg_compute_backend", &s.compute_backend_mode, compute, 3)) {
        // The compute choice is handed to the hook at once, so it can apply while the program
        // runs. The renderer choice further down is only stored, which is why that one comes with
        // a restart notice.
        s.compute_backend_mode = std::clamp(s.compute_backend_mode, 0, 2);
        SetComputeMode(hooks, s.compute_backend_mode);
        SaveSettingsFile(s);
    }
    PlainTooltip("Select the GPU compute solver for SLIM / LSCM / UV Pack. Auto prefers NVIDIA CUDA and falls back to "
                 "OpenGL 4.5 Compute.");
    // The name may be null or empty; both show "Unknown", and a null pointer never reaches the
    // "%s".
    const char* engine = hooks != nullptr && hooks->compute_backend_name ? hooks->compute_backend_name() : nullptr;
    ImGui::TextDisabled("Active Compute Engine: %s", engine != nullptr && engine[0] != '\0' ? engine : "Unknown");
    ImGui::Spacing();
    ImGui::SetNextItemWidth(260);
    const char* renderers[] = {"Auto (Match Compute)", "Force DirectX 12", "Force OpenGL 4.5 Core"};
    // An unknown stored mode becomes -1, which gives an empty preview and no highlighted entry.
    // The setting is not corrected, unlike the compute mode, and keeps its value until the user
    // picks an entry.
    const int current = s.renderer_backend_mode >= 0 && s.renderer_backend_mode <= 2 ? s.renderer_backend_mode : -1;
    if (ImGui::BeginCombo("Renderer Backend##cfg_renderer_backend", current >= 0 ? renderers[current] : "")) {
        for (int i = 0; i < 3; ++i) {
            // Direct3D 12 does not exist on this platform.
            const bool unavailable = i == 1;
            const std::string label =
                unavailable ? std::string(renderers[i]) + " (not available on this platform)" : renderers[i];
            // A disabled entry never reports a click, so mode 1 cannot be chosen here. A settings
            // file that already holds 1 still shows it in the preview.
            if (ImGui::Selectable(label.c_str(), i == current,
                                  unavailable ? ImGuiSelectableFlags_Disabled : ImGuiSelectableFlags_None)) {
                s.renderer_backend_mode = i;
                SaveSettingsFile(s);
            }
        }
        ImGui::EndCombo();
    }
    PlainTooltip("Select graphics renderer for UI and 2D/3D viewports. Takes effect on next launch.");
    const char* name = hooks != nullptr && hooks->renderer_name ? hooks->renderer_name() : nullptr;
    ImGui::TextDisabled("Active Renderer: %s", name != nullptr && name[0] != '\0' ? name : "Unknown");
    // Compares with the mode the program started with, not with the last choice, so the notice
    // disappears again when the user returns to the original entry. Without that pointer no notice
    // is shown.
    if (hooks != nullptr && hooks->startup_renderer_mode != nullptr &&
        *hooks->startup_renderer_mode != s.renderer_backend_mode)
        ImGui::TextColored(pal.status_warning, "Restart Plyra to apply the new renderer backend.");
    ImGui::Spacing();
    PageCheckbox("Enable Idle Frame Throttling (Save GPU Power)##cfg_idle_thr", &s.idle_throttle_enabled,
                 "Sleep on OS events when viewports and input are idle to keep GPU usage near 0%.", s);
}

// The defaults are written into the record first, because every later step reads from it. The
// hooks are then told explicitly: the auto-sync box, for one, shows the bridge's own value and
// would stay as it was if only the record changed. The file is written last.
void ResetEverything(AppSettings& s, const SettingsBridgeHooks* hooks) {
    for (int c = 0; c < kSettingsCategoryCount; ++c) s.ResetCategoryDefaults(c);
    SyncPendingScaleFont(s);
    if (hooks != nullptr && hooks->set_bridge_auto_sync) hooks->set_bridge_auto_sync(s.bridge_auto_sync_enabled);
    SetComputeMode(hooks, s.compute_backend_mode);
    ApplySettingsToEditor(s, hooks);
    ThemeManager::Instance().ApplyToImGuiStyle(s.ui_scale, s.font_size);
    SaveSettingsFile(s);
}

void DiagnosticsSection(AppSettings& s, const SettingsBridgeHooks* hooks, int category) {
    using diag::CrashLogger;
    const ThemePalette& pal = ThemeManager::Instance().palette;
    PageCheckbox("Show FPS & Frame Time in Status Bar##cfg_perf_diag", &s.show_perf_diagnostics,
                 "Append live frame rate and frame-time telemetry to the bottom status bar.", s);
    // The guard after this avoids dividing by zero while no frame rate is known: 60 FPS shows
    // 16.67 ms, 0 FPS shows 0.00 ms.
    const float fps = ImGui::GetIO().Framerate;
    ImGui::TextColored(pal.text_secondary, "Current UI Loop: %.1f FPS (%.2f ms/frame)", fps,
                       fps > 0.001f ? 1000.0f / fps : 0.0f);
    ImGui::Spacing();
    if (ImGui::Button("Save Diagnostic Snapshot##cfg_save_diag_snap")) {
        char path[512] = {};
        // `path` is an output buffer and is used only on success; a failure shows a fixed text
        // instead.
        if (CrashLogger::SaveDiagnosticSnapshot(path, sizeof path)) {
            s_diag_status = std::string("Saved snapshot: ") + path;
            s_diag_is_err = false;
        } else {
            s_diag_status = "Failed to save diagnostic snapshot.";
            s_diag_is_err = true;
        }
    }
    PlainTooltip("Save system, GPU/CUDA, scene stats, recent breadcrumbs, and session log into snapshot_*.txt for bug "
                 "reports.");
    ImGui::SameLine();
    // The folder is opened only when the button was clicked, since the second operand runs after
    // the first is true. Success sets no text, so an earlier result stays visible.
    if (ImGui::Button("Open Logs Folder##cfg_open_logs_dir") && !CrashLogger::OpenLogsFolder()) {
        s_diag_status = "Could not open logs folder.";
        s_diag_is_err = true;
    }
    // Refers to the button just drawn and must stay directly behind it. The tooltip is built here
    // because it contains the folder's path.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Open %s in the file manager.", CrashLogger::GetLogsDirectoryUtf8());
    ImGui::SameLine();
    if (ImGui::Button("Clean Old Logs##cfg_clean_logs")) {
        uint32_t count = 0;
        uint64_t bytes = 0;
        if (CrashLogger::CleanOldLogs(&count, &bytes)) {
            s_diag_status = CleanedLogsStatus(count, bytes);
            s_diag_is_err = false;
        } else {
            s_diag_status = "Failed to clean old logs.";
            s_diag_is_err = true;
        }
    }
    PlainTooltip("Delete old session logs, crash reports/dumps, GPU fault reports, and snapshots while keeping the "
                 "active session log. Old logs are also auto-pruned on startup (max 10 sessions, 20 crash bundles, 30 "
                 "days / 100 MiB cap).");
    // The text goes through "%s" because it can contain a file path, and a percent sign in that
    // path would otherwise be read as a format.
    if (!s_diag_status.empty())
        ImGui::TextColored(s_diag_is_err ? pal.status_error : pal.status_success, "%s", s_diag_status.c_str());
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button("Reset Current Category##cfg_rst_cat_adv")) {
        // The record is reset before anything else because the following calls take their values
        // from it. The style is applied here, before the red button's colours are pushed, so
        // popping those cannot undo it.
        s.ResetCategoryDefaults(category);
        SyncPendingScaleFont(s);
        ApplySettingsToEditor(s, hooks);
        ThemeManager::Instance().ApplyToImGuiStyle(s.ui_scale, s.font_size);
        SaveSettingsFile(s);
    }
    PlainTooltip("Reset only the settings belonging to the currently selected category back to factory defaults.");
    ImGui::SameLine();
    const ImVec4 e = pal.status_error;
    // The three pushes are matched by the PopStyleColor(3) below, which stands outside the
    // button's condition so that it runs in every frame, clicked or not.
    ImGui::PushStyleColor(ImGuiCol_Button, Scaled(e, 0.72f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, e);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, Scaled(e, 0.6f));
    if (ImGui::Button("Reset All Settings...##cfg_rst_all"))
        ImGui::OpenPopup("Confirm Reset All Settings##cfg_rst_all_modal");
    ImGui::PopStyleColor(3);
    PlainTooltip("Restore every setting, hotkey, navigation binding, and theme back to Plyra factory defaults.");
    // Called in every frame, not just on the click, because ImGui keeps the popup open between
    // frames. Its name must equal the one given to OpenPopup, and both calls must be made at the
    // same ID level, or the dialog never appears. EndPopup belongs only to the branch where this
    // returned true.
    if (ImGui::BeginPopupModal("Confirm Reset All Settings##cfg_rst_all_modal", nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextColored(pal.status_warning, "Reset ALL Plyra Settings to Factory Defaults?");
        ImGui::TextDisabled("This resets navigation, hotkeys, theme (Plyra Dark), viewport display, tools, bridges, "
                            "and performance options.");
        ImGui::TextDisabled("Your saved custom .ini files in themes/ will NOT be deleted.");
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Button, Scaled(e, 0.78f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, e);
        // The click is kept in a variable so that the colours are popped before the reset runs.
        // ResetEverything rewrites the ImGui style, and a pop after it would put the old theme's
        // button colours back over the new ones.
        const bool reset = ImGui::Button("Reset Everything", ImVec2(140, 0));
        ImGui::PopStyleColor(2);
        if (reset) {
            ResetEverything(s, hooks);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace

// 1 file and 1572864 bytes give "Cleaned 1 old log file (1.50 MiB freed)."; a count of 0 takes the
// plural. Even the largest values of both arguments fit the buffer, and snprintf would cut a
// longer text instead of overrunning it.
std::string CleanedLogsStatus(uint32_t count, uint64_t bytes) {
    char text[128];
    std::snprintf(text, sizeof text, "Cleaned %u old log file%s (%.2f MiB freed).", count, count == 1 ? "" : "s",
                  static_cast<double>(bytes) / 1048576.0);
    return text;
}

// `category` matters only for the "Reset Current Category" button and is handed through to
// DiagnosticsSection; it has no influence on which sections are drawn.
void RenderCategoryPerformance(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching,
                               std::string_view filter, int category) {
    if (BeginCollapsibleSection("GPU Backends & Throttling",
                                "gpu compute cuda opengl directx 12 dx12 renderer backend idle throttle fps power", true,
                                searching, filter)) {
        BackendsSection(s, hooks);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Diagnostics & Reset",
                                "fps frame time diagnostics telemetry status bar reset current category reset all "
                                "factory defaults",
                                true, searching, filter)) {
        DiagnosticsSection(s, hooks, category);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

}  // namespace vesk_uv::ui
