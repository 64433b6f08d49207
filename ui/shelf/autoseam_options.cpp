// The Auto-Seam Options window, read top-down: placement on first use, the
// body card (strategy, presets, parameters, seam options, post-process,
// advanced), then the footer. Edits go straight into the live settings; a
// finished edit saves the settings file once at the end of the body.
#include "ui/shelf/autoseam_options.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "ui/settings/app_settings.h"
#include "ui/operators/operator_targets.h"
#include "ui/shelf/shelf_internal.h"
#include "ui/shelf/tool_shelf.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/legible_slider.h"

namespace vesk_uv::ToolShelf {

using detail::Mix;
using detail::Scaled;
using detail::Tok;

// Draws the Auto-Seam Options window and holds the rules for changing an AutoSeamConfig.
// RenderAutoSeamOptionsWindow places the window, then draws Body in a child pane and Footer
// beneath it; Body edits st.auto_seam directly and reports finished edits through dirty. The
// functions ahead of the anonymous namespace draw nothing: they switch strategy, apply presets,
// convert the placement and work out the first position. The fields placement, ridgeBias and
// valleyBias describe one setting and have to change together. Choosing a strategy keeps the
// tuning values, except that strategies other than Organic switch cutCylinders on.
void ChooseAutoSeamStrategy(AutoSeamConfig& c, AutoSeamMode mode) {
    c.mode = mode;
    if (mode != AutoSeamMode::Organic) c.cutCylinders = true;
}

// A preset writes just the fields it lists, and the rest stay as the user had them: Character
// chosen after Hard-Surf leaves hardNormals on. An unknown number changes nothing. The case
// numbers have to match the order of the preset buttons in Body, which passes its loop index.
void ApplyAutoSeamPreset(AutoSeamConfig& c, int preset) {
    switch (preset) {
        case 0:  // Character
            c.mode = AutoSeamMode::Organic;
            // Both biases follow from placement by the formula in SetPlacementFromSlider: -0.55
            // gives 5 * 0.45 = 2.25 for the ridge and 5 * 1.55 = 7.75 for the valley. Changing one
            // of the three values means recomputing the others.
            c.ridgeBias = 2.25f;
            c.valleyBias = 7.75f;
            c.placement = -0.55f;
            c.distortionTol = 0.45f;
            c.straightness = 0.7f;
            c.symmetry = true;
            c.cutMaterials = false;
            c.maxIslands = 0;
            c.cutCylinders = true;
            c.snapLoops = true;
            break;
        case 1:  // Sculpt/Rock
            c.mode = AutoSeamMode::Organic;
            // A placement of 0 is the balance point, so both biases are 5. Symmetry is not set in
            // this case, so an earlier choice, or the true left by Character, carries over.
            c.ridgeBias = 5.0f;
            c.valleyBias = 5.0f;
            c.placement = 0.0f;
            c.distortionTol = 0.65f;
            c.straightness = 0.65f;
            c.cutMaterials = false;
            c.maxIslands = 0;
            c.cutCylinders = true;
            c.snapLoops = true;
            break;
        case 2:  // Hard-Surf
            c.mode = AutoSeamMode::HardSurf;
            // Placement 0.2 gives 5 * 1.2 = 6 and 5 * 0.8 = 4. Among the presets, this one alone
            // sets the crease angle, the planar tolerance and hardNormals; it leaves
            // distortionTol, symmetry and cutMaterials alone.
            c.ridgeBias = 6.0f;
            c.valleyBias = 4.0f;
            c.placement = 0.2f;
            c.hardCreaseDeg = 45.0f;
            c.planarTolDeg = 2.0f;
            c.straightness = 0.8f;
            c.hardNormals = true;
            c.cutCylinders = true;
            c.maxIslands = 0;
            c.snapLoops = true;
            break;
        default:
            break;
    }
}

// The slider shows the config's effective bias and not the raw placement field, so it displays
// what the config itself computes.
float ShownPlacement(const AutoSeamConfig& c) { return c.GetEffectivePlacementBias(); }

std::string PlacementFormat(float v) {
    if (v < -0.05f) return "Valley (%.2f)";
    if (v > 0.05f) return "Ridge (+%.2f)";
    return "Balanced (%.2f)";
}

void SetPlacementFromSlider(AutoSeamConfig& c, float value) {
    // NaN from a typed-in value reads as the left end.
    const float v = value >= -1.0f ? std::min(value, 1.0f) : -1.0f;
    c.placement = v;
    // The two biases add up to 10 and meet at 5 when v is 0. A v of 0.4 gives 7 and 3, and the
    // left end gives 0 and 10.
    c.ridgeBias = 5.0f * (1.0f + v);
    c.valleyBias = 5.0f * (1.0f - v);
}

// Keeps the strategy and returns the rest to defaults, checkboxes such as preserveSeams and
// selectedOnly included. The gap limit is passed separately because it lives in AppSettings and
// not in the config.
void ResetAutoSeamOptions(AutoSeamConfig& c, int& complete_seam_max_gap) {
    const AutoSeamMode mode = c.mode;
    const bool hard = mode == AutoSeamMode::HardSurf;
    const AutoSeamConfig d;  // the constructor defaults hold every tuning value
    c = d;
    c.mode = mode;
    c.algorithm = AlgorithmMode::ZidarOZU;
    // These lines replace the constructor defaults with values for the strategy. Strategies other
    // than HardSurf share the second value of each pair. The biases again agree with the
    // placement: 6 and 4 for 0.2, 5 and 5 for 0.
    c.placement = hard ? 0.2f : 0.0f;
    c.straightness = hard ? 0.8f : 0.65f;
    c.ridgeBias = hard ? 6.0f : 5.0f;
    c.valleyBias = hard ? 4.0f : 5.0f;
    c.planarTolDeg = hard ? 2.0f : 4.0f;
    complete_seam_max_gap = 12;
}

// Computes the position and size for the window's first appearance from plain numbers, without
// touching ImGui. The work area is given by x0, y0, w and h, and u is the UI scale. The shelf
// coordinates are read only when shelf_known is true.
FirstPlacement AutoSeamWindowPlacement(float x0, float y0, float w, float h, float u, bool shelf_known,
                                       float shelf_min_x, float shelf_min_y, float shelf_max_x) {
    FirstPlacement p{};
    p.width = std::max(400.0f, 410.0f * u);
    // Leaves 32 pixels of the work area free, but does not go below 280 on a very short one: 720
    // gives 688, and 300 gives 280. The preferred height is then cut to this limit.
    p.max_height = h - 32 > 280 ? h - 32 : 280.0f;
    p.height = std::min(p.max_height, 530.0f * u);
    if (shelf_known) {
        // Tries the right side of the shelf first and moves to the left when the window would
        // cross the work area's right edge. At scale 1 in a 1280 wide area, a shelf ending at 320
        // gives x = 328, while one spanning 900 to 1200 would reach 1618, so x becomes 900 - 8 -
        // 410 = 482.
        p.x = shelf_max_x + 8 * u;
        p.y = shelf_min_y;
        if (x0 + w < p.x + p.width) p.x = shelf_min_x - 8 * u - p.width;
    } else {
        p.x = x0 + 356 * u;
        p.y = y0 + 52 * u;
    }
    // Keeps a margin of 8 inside the work area. The upper bound is raised to the lower one where
    // needed, because std::clamp requires them in order; a window wider than the area then sits at
    // the left margin, with its overflow on the right.
    p.x = std::clamp(p.x, x0 + 8, std::max(x0 + w - p.width - 8, x0 + 8));
    p.y = std::clamp(p.y, y0 + 8, std::max(y0 + h - p.height - 8, y0 + 8));
    return p;
}

namespace {

ImVec4 Alpha(ImVec4 c, float a) {
    c.w = a;
    return c;
}

// A hint of a line or more, wrapped so that a long one stays narrow enough
// to be placed whole beside the pointer.
void Tip(const char* text) {
    // The hover test reads the last submitted item, so a call belongs right after its widget.
    // Disabled widgets count too, which lets the greyed-out options still explain themselves while
    // a job runs.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void Heading(const char* text, bool first) {
    if (!first) ImGui::Spacing();
    // The text goes through %s because TextColored takes a format string, and a percent sign in a
    // heading would otherwise be read as a conversion.
    ImGui::TextColored(Tok("text_secondary"), "%s", text);
    ImGui::PushStyleColor(ImGuiCol_Separator, Alpha(Tok("separator"), 0.65f));
    ImGui::Separator();
    ImGui::PopStyleColor();
}

// The solver's name as the closed combo shows it: whole when it fits, else
// its name before the parenthesis ("Macro VSA"), cut only when even that
// does not fit. The open list shows every name whole.
std::string SolverPreview(const char* name) {
    // Room for text is the combo's width less the square arrow button and the padding on both
    // sides. CalcItemWidth takes the pending next-item width into account, so this has to run
    // after ParamRow and before the combo uses that width up.
    const float room = ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - 2.0f * ImGui::GetStyle().FramePadding.x;
    if (ImGui::CalcTextSize(name).x <= room) return name;
    std::string shortName = name;
    // RizovezAdiz (Yamabe + Weingarten) shortens to RizovezAdiz. A name without a parenthesis,
    // such as Legacy, goes to the fitting step unchanged.
    if (const size_t paren = shortName.find(" ("); paren != std::string::npos) shortName.resize(paren);
    return ui::TextFittingWidth(shortName, room);
}

// Starts a table row: the label with its tooltip, then the value cell with
// the next widget at full width.
void ParamRow(const char* label, const char* tip) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(Tok("text_primary"), "%s", label);
    Tip(tip);
    ImGui::TableSetColumnIndex(1);
    // A tiny negative width makes ImGui stretch the widget to the right edge of the cell, whereas
    // 0 would mean the default width. It applies to the next widget only, so the row's control
    // must be the first one submitted after this call.
    ImGui::SetNextItemWidth(-FLT_MIN);
}

// Pushes four colours and leaves them on the stack, so a caller has to match it with
// PopStyleColor(4) after its button.
void PushActiveButton(float hover, float active) {
    const ImVec4 a = Tok("tool_active");
    ImGui::PushStyleColor(ImGuiCol_Button, Alpha(a, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(a, hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, Scaled(a, active));
    ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
}

void StrategyButton(AutoSeamConfig& c, const char* label, AutoSeamMode mode, const char* tip, float h, bool& dirty) {
    ImGui::TableNextColumn();
    // Read once, before the button, because a click changes c.mode in the middle of this function.
    // Testing the mode again for the pop would then disagree with the push and unbalance the
    // colour stack.
    const bool on = c.mode == mode;
    if (on) PushActiveButton(1.1f, 0.92f);
    if (ImGui::Button(label, ImVec2(ImGui::GetContentRegionAvail().x, h))) {
        ChooseAutoSeamStrategy(c, mode);
        dirty = true;
    }
    if (on) ImGui::PopStyleColor(4);
    Tip(tip);
}

void Checkbox(const char* label, bool* v, const char* tip, bool& dirty) {
    if (ImGui::Checkbox(label, v)) dirty = true;
    Tip(tip);
}

// A slider or combo counts as edited once it is released after a change.
void MarkFinished(bool& dirty) {
    // Tests the last submitted item, so it is called directly after the slider. While a drag is in
    // progress the setting already changes, but dirty stays false until the release, which spares
    // the file a write per frame.
    if (ImGui::IsItemDeactivatedAfterEdit()) dirty = true;
}

// Writes edits into st as they happen and sets dirty once one is worth saving; the caller does the
// saving. dirty is only ever set here, not cleared, so several edits in a frame still lead to one
// save.
void Body(AppSettings& st, float s, bool& dirty) {
    AutoSeamConfig& c = st.auto_seam;
    Heading("Strategy", true);
    if (ImGui::BeginTable("##as_strategy_tbl", 3, ImGuiTableFlags_SizingStretchSame)) {
        const float h = std::max(ImGui::GetFrameHeight(), 22 * s);
        StrategyButton(c, "Smart Auto##as_seg_auto", AutoSeamMode::SmartAuto,
                       "Per-component hybrid dispatch: CAD/bevel primitives on mechanical parts, organic valley flow "
                       "on sculpts.",
                       h, dirty);
        StrategyButton(c, "Organic##as_seg_org", AutoSeamMode::Organic,
                       "Multi-scale signed Weingarten valley/ridge routing with Yamabe developability pelts.", h, dirty);
        StrategyButton(c, "Hard-Surf##as_seg_hs", AutoSeamMode::HardSurf,
                       "Macro planar/cylinder primitive extraction, bevel-centerline seams, and flat sheet protection.",
                       h, dirty);
        ImGui::EndTable();
    }

    Heading("Quick Presets", false);
    if (ImGui::BeginTable("##as_presets_tbl", 3, ImGuiTableFlags_SizingStretchSame)) {
        const struct {
            const char* label;
            const char* tip;
        } presets[3] = {
            {"Character##as_pre_char", "Hide seams inside occluded anatomical folds and joints with bilateral symmetry."},
            {"Sculpt/Rock##as_pre_org",
             "Smooth fracture/valley pelt seams for chiseled rocks, creatures, and high-poly sculpts."},
            {"Hard-Surf##as_pre_hs",
             "Crisp 45 deg bevel/crease seams, split-normal support, planar CAD protection, and cylinder caps."},
        };
        const float h = std::max(ImGui::GetFrameHeight(), 21 * s);
        // The loop index is the preset number given to ApplyAutoSeamPreset, so reordering this
        // array means reordering the cases there.
        for (int i = 0; i < 3; ++i) {
            ImGui::TableNextColumn();
            if (ImGui::Button(presets[i].label, ImVec2(ImGui::GetContentRegionAvail().x, h))) {
                ApplyAutoSeamPreset(c, i);
                dirty = true;
            }
            Tip(presets[i].tip);
        }
        ImGui::EndTable();
    }

    Heading("Parameters", false);
    if (ImGui::BeginTable("##as_params_tbl", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("##lbl", ImGuiTableColumnFlags_WidthStretch, 0.42f);
        ImGui::TableSetupColumn("##val", ImGuiTableColumnFlags_WidthStretch, 0.58f);
        const char* tip = "Negative values route seams into concave valleys; positive values follow salient ridges.";
        ParamRow("Placement", tip);
        // The slider works on a copy, and SetPlacementFromSlider runs only when it reports a
        // change. Merely showing the window therefore leaves the placement and both biases as they
        // are. The Valley, Ridge or Balanced wording is chosen from the value before this frame's
        // edit.
        float v = ShownPlacement(c);
        const std::string fmt = PlacementFormat(v);
        if (vesk_uv::ui::LegibleSliderFloat("##as_placement", &v, -1.0f, 1.0f, fmt.c_str())) SetPlacementFromSlider(c, v);
        MarkFinished(dirty);
        Tip(tip);
        // The remaining sliders need no conversion, so each row points straight at its config
        // field and one loop draws them all. A plain float parameter can be added as another
        // entry, with the array size raised to match.
        const struct {
            const char* label;
            const char* id;
            float* field;
            float lo, hi;
            const char* fmt;
            const char* tip;
        } rows[3] = {
            {"Stretch Tolerance", "##as_stretch_tol", &c.distortionTol, 0.05f, 0.95f, "%.2f",
             "Lower values add relief cuts for minimal stretch; higher values keep larger continuous pelts."},
            {"Seam Straightness", "##as_straight", &c.straightness, 0.0f, 1.0f, "%.2f",
             "Penalizes tangent-plane zig-zags and aligns seams to clean geodesic or quad loops."},
            {"Crease Angle", "##as_crease_deg", &c.hardCreaseDeg, 15.0f, 89.0f, "%.0f deg",
             "Dihedral angle threshold for sharp hard-surface creases and bevels."},
        };
        for (const auto& r : rows) {
            ParamRow(r.label, r.tip);
            vesk_uv::ui::LegibleSliderFloat(r.id, r.field, r.lo, r.hi, r.fmt);
            MarkFinished(dirty);
            Tip(r.tip);
        }
        ImGui::EndTable();
    }

    Heading("Seam Options", false);
    if (ImGui::BeginTable("##as_seam_opts_tbl", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        Checkbox("Symmetry-Aware##as_sym", &c.symmetry,
                 "Detect mirror symmetry planes (including world origin X/Y/Z=0) for balanced seams.", dirty);
        ImGui::TableNextColumn();
        Checkbox("Snap Edge Loops##as_loop", &c.snapLoops,
                 "Align seams along topological quad and virtual-quad edge loops.", dirty);
        ImGui::TableNextColumn();
        Checkbox("Cut Materials##as_mat", &c.cutMaterials, "Separate UV islands across polygon material ID borders.",
                 dirty);
        ImGui::TableNextColumn();
        Checkbox("Preserve Seams##as_pres", &c.preserveSeams,
                 "Keep existing manual seams intact and add auto-seams only where needed.", dirty);
        ImGui::TableNextColumn();
        Checkbox("Selected Only##as_sel", &c.selectedOnly,
                 "Compute auto-seams strictly on currently selected visible faces.", dirty);
        ImGui::EndTable();
    }

    Heading("Post-Process", false);
    if (ImGui::BeginTable("##as_post_opts_tbl", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        Checkbox("Auto-Unwrap##as_unwrap", &c.autoUnwrap,
                 "Automatically run conformal UV unwrap + SLIM relax after generating seams.", dirty);
        ImGui::TableNextColumn();
        // Off with Auto-Unwrap: it keeps its value for when unwrapping returns.
        ImGui::BeginDisabled(!c.autoUnwrap);
        Checkbox("Auto-Pack##as_pack", &c.autoPack,
                 "Automatically pack unwrapped UV islands into the target UDIM tile.", dirty);
        ImGui::EndDisabled();
        ImGui::EndTable();
    }

    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Header, Tok("header_bg"));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, Tok("header_hovered"));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, Tok("header_active"));
    const bool adv = ImGui::CollapsingHeader("Advanced / Solver##as_adv_hdr");
    ImGui::PopStyleColor(3);
    Tip("Solver backend selection, island count limits, CAD tolerances, and loop completion settings.");
    // Leaving here is fine for the ImGui stacks, because the tables above are ended and the header
    // colours popped. Controls that must show with the section closed have to go above this line.
    if (!adv) return;
    ImGui::Spacing();
    if (ImGui::BeginTable("##as_adv_tbl", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("##adv_lbl", ImGuiTableColumnFlags_WidthStretch, 0.42f);
        ImGui::TableSetupColumn("##adv_val", ImGuiTableColumnFlags_WidthStretch, 0.58f);
        const char* solver_tip =
            "Macro VSA is recommended for rocks/blocks/CAD; RizovezAdiz excels on smooth characters.";
        ParamRow("Solver", solver_tip);
        const char* solvers[4] = {"Macro VSA (Block / Rock / CAD)", "RizovezAdiz (Yamabe + Weingarten)", "DeveRadade",
                                  "Legacy"};
        // The value indexes solvers, so a stored number outside 0 to 3 is brought into range
        // first. The names must stay in the order of AlgorithmMode, since a picked index is cast
        // straight back to it.
        int algo = std::clamp(static_cast<int>(c.algorithm), 0, 3);
        if (ImGui::BeginCombo("##as_solver_combo", SolverPreview(solvers[algo]).c_str())) {
            // Choosing the entry that is already current is ignored, so opening the list and
            // clicking the same solver does not cause a save.
            for (int i = 0; i < 4; ++i)
                if (ImGui::Selectable(solvers[i], i == algo) && i != algo) {
                    c.algorithm = static_cast<AlgorithmMode>(i);
                    dirty = true;
                }
            ImGui::EndCombo();
        }
        Tip(solver_tip);

        const char* tip = "0 = automatic distortion-driven island count; > 0 sets a soft target cap.";
        ParamRow("Target Islands", tip);
        // At 0 the format is fixed text with no conversion in it, so the slider reads Auto (0) in
        // place of a bare number that would look like a limit of no islands.
        vesk_uv::ui::LegibleSliderInt("##as_max_islands", &c.maxIslands, 0, 128, c.maxIslands == 0 ? "Auto (0)" : "%d");
        MarkFinished(dirty);
        Tip(tip);
        // The same pointer is reused for each row, so that the label and its slider show the same
        // hint. It has to be reassigned before ParamRow, or the row would show the previous one's
        // text.
        tip = "Minimum polygon count per island; smaller residual slivers are merged.";
        ParamRow("Min Island Polys", tip);
        vesk_uv::ui::LegibleSliderInt("##as_min_polys", &c.minFaces, 1, 128, "%d");
        MarkFinished(dirty);
        Tip(tip);
        tip = "Maximum normal deviation for protecting coplanar CAD sheets from internal cuts.";
        ParamRow("Planar Tolerance", tip);
        vesk_uv::ui::LegibleSliderFloat("##as_planar_tol", &c.planarTolDeg, 0.5f, 10.0f, "%.1f deg");
        MarkFinished(dirty);
        Tip(tip);
        tip = "Maximum normal developability cone angle per chart before splitting.";
        ParamRow("Cone Angle", tip);
        vesk_uv::ui::LegibleSliderFloat("##as_cone_deg", &c.coneDeg, 45.0f, 175.0f, "%.0f deg");
        MarkFinished(dirty);
        Tip(tip);
        tip = "Additional normal diffusion rings for suppressing scan/sculpt high-frequency noise.";
        ParamRow("Smooth Rings", tip);
        vesk_uv::ui::LegibleSliderInt("##as_smooth_rings", &c.smoothRings, 0, 3, "%d");
        MarkFinished(dirty);
        Tip(tip);
        tip = "Maximum open edge gap bridged by Complete Seam Loops.";
        ParamRow("Max Gap Bridge", tip);
        // This limit belongs to AppSettings and not to the config, which is why Body takes the
        // whole settings object and why the reset handles it separately.
        vesk_uv::ui::LegibleSliderInt("##as_max_gap", &st.complete_seam_max_gap, 1, 32, "%d edges");
        MarkFinished(dirty);
        Tip(tip);
        ImGui::EndTable();
    }
    if (ImGui::BeginTable("##as_adv_chk_tbl", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        Checkbox("Hard Normals##as_hnrm", &c.hardNormals,
                 "Detect explicit DCC split-normal hard shading creases in mesh normals.", dirty);
        ImGui::TableNextColumn();
        // The box can switch off what picking a strategy or preset switched on. The choice then
        // holds until another strategy other than Organic, a preset or Reset writes the field
        // again.
        Checkbox("Cut Cylinders##as_cyl", &c.cutCylinders,
                 "Automatically separate cylindrical caps and place one hidden longitudinal seam.", dirty);
        ImGui::TableNextColumn();
        Checkbox("Feature Snap##as_gsnap", &c.featureSnap,
                 "Straighten and snap seam corridors along geodesic and curvature paths.", dirty);
        ImGui::EndTable();
    }
}

void Footer(AppSettings& st, OperatorCanvas& canvas, float s, float F, bool job) {
    ImGui::PushStyleColor(ImGuiCol_Separator, Tok("separator"));
    ImGui::Separator();
    ImGui::PopStyleColor();
    ImGui::Spacing();
    const float W = ImGui::GetContentRegionAvail().x;
    const float s85 = std::clamp(ImGui::GetFontSize() / 16.0f, 0.85f, 2.25f);
    // Reset gets the largest of a quarter of the width, its label with padding, and 72 scaled
    // pixels. With W = 400, a 16 pixel font, s = 1 and a label that needs less than 100, that is
    // 100, and the first button gets 400 - 100 - 6 = 294. A small font is held at the 0.85 scale:
    // 13 / 16 is 0.81, so the last term is 61.2.
    const float R = std::max({std::floor(W / 4), 2 * ImGui::GetStyle().FramePadding.x + 4 + ImGui::CalcTextSize("Reset").x,
                              72 * s85});
    const float first = std::max(W - R - 6 * s, 100.0f);
    // One place holds two buttons: Generate when idle and Cancel while a job runs. Both take the
    // same size, so the footer does not shift when a job starts or ends, and each branch pushes
    // four colours and pops four.
    if (!job) {
        PushActiveButton(1.1f, 0.9f);
        if (ImGui::Button("Generate Seams##as_footer_gen", ImVec2(first, F))) canvas.AutoSeam();
        ImGui::PopStyleColor(4);
        Tip("Run the Auto-Seam pipeline using the current options.");
    } else {
        const ImVec4 err = Tok("status_error");
        ImGui::PushStyleColor(ImGuiCol_Button, Mix(Tok("button_bg"), err, 0.25f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Mix(Tok("button_hovered"), err, 0.35f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Mix(Tok("button_active"), err, 0.45f));
        ImGui::PushStyleColor(ImGuiCol_Border, Alpha(err, 0.7f));
        if (ImGui::Button("Cancel (Esc)##as_footer_cancel", ImVec2(first, F))) canvas.CancelAsyncCompute();
        ImGui::PopStyleColor(4);
        Tip("Cancel the currently running asynchronous Auto-Seam / Unwrap job.");
    }
    ImGui::SameLine(0, 6 * s);
    ImGui::BeginDisabled(job);
    if (ImGui::Button("Reset##as_footer_reset", ImVec2(R, F))) {
        // The body's dirty check has already run by the time the footer is drawn, so Reset has to
        // save for itself.
        ResetAutoSeamOptions(st.auto_seam, st.complete_seam_max_gap);
        detail::Save(st);
    }
    ImGui::EndDisabled();
    Tip("Reset Auto-Seam parameters to clean defaults for the active strategy.");
}

}  // namespace

void RenderAutoSeamOptionsWindow(AppSettings& st, OperatorCanvas& canvas, bool* open) {
    // With no flag from the caller, the window uses its own one in the settings. ImGui clears the
    // chosen flag when the close button is pressed, and the next call then returns at once.
    bool* flag = open != nullptr ? open : &st.show_autoseam_window;
    if (!*flag) return;
    const float u = std::clamp(st.ui_scale, 0.75f, 2.5f);
    const float s = detail::ShelfScale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float x0 = vp != nullptr ? vp->WorkPos.x : 0, y0 = vp != nullptr ? vp->WorkPos.y : 0;
    const float w = vp != nullptr ? vp->WorkSize.x : 1280, h = vp != nullptr ? vp->WorkSize.y : 720;
    float sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
    // The call fills in the rectangle, and && makes sure it has done so before sx1 and sx0 are
    // compared. A shelf 20 pixels wide or less is treated as unknown, and the window then opens at
    // its fixed offset.
    const bool shelf_known = LastShelfWindowRect(sx0, sy0, sx1, sy1) && sx1 > sx0 + 20;
    const FirstPlacement p = AutoSeamWindowPlacement(x0, y0, w, h, u, shelf_known, sx0, sy0, sx1);
    // FirstUseEver applies the computed place and size only while ImGui has no stored ones for
    // this window, so a window the user has moved stays where it was put.
    ImGui::SetNextWindowPos(ImVec2(p.x, p.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(p.width, p.height), ImGuiCond_FirstUseEver);
    // The minimum height is capped at the maximum so that the range cannot turn inside out. At
    // scale 2.5 in a 720 high area, 320 * 2.5 = 800 would exceed the 688 allowed, so both limits
    // become 688.
    ImGui::SetNextWindowSizeConstraints(ImVec2(400 * u, std::min(p.max_height, 320 * u)), ImVec2(640 * u, p.max_height));

    ImGui::PushStyleColor(ImGuiCol_WindowBg, Tok("window_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, Tok("border"));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 9 * s));
    const bool visible = ImGui::Begin("Auto-Seam Options", flag, ImGuiWindowFlags_NoCollapse);
    // Popped straight after Begin, which has already used them, so the early return below leaves
    // the stacks balanced. ImGui wants End called even when Begin returns false.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    if (!visible) {
        ImGui::End();
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 4.5f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * s, 5.5f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding,
                        std::max(u * ui::ThemeManager::Instance().metrics.frame_rounding, 2.0f));
    // Measured after the frame padding is pushed, since GetFrameHeight depends on it. The body's
    // height and both footer buttons use this value.
    const float F = std::max(ImGui::GetFrameHeight(), 26 * s);
    // Sampled once per frame, so the body and the footer agree on whether a job is running even if
    // the button clicked below starts or cancels one.
    const bool job = canvas.IsComputeJobRunning();
    bool dirty = false;

    ImGui::PushStyleColor(ImGuiCol_ChildBg, Tok("panel_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, Alpha(Tok("border"), 0.7f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding,
                        std::max(u * ui::ThemeManager::Instance().metrics.child_rounding, 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * s, 7 * s));
    // Reserves the footer's space: button height, two item gaps and a small extra. With s = 1 and
    // F = 26 that is 26 + 11 + 4 = 41, so 400 available leaves 359 for the body. It reads the item
    // spacing pushed above and has to follow that push.
    const float body_h = ImGui::GetContentRegionAvail().y - (F + 2 * ImGui::GetStyle().ItemSpacing.y + 4 * s);
    if (ImGui::BeginChild("##autoseam_opts_body", ImVec2(0, std::max(body_h, 40.0f)), true)) {
        // Locks the options while a job runs, so they cannot be edited until it ends. Tooltips
        // still work, because Tip allows disabled items.
        ImGui::BeginDisabled(job);
        Body(st, s, dirty);
        ImGui::EndDisabled();
    }
    // EndChild is called whatever BeginChild returned, as ImGui requires, and the child's own
    // colours and sizes are popped only after it.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    // Saved before the footer is drawn, so an edit finished in this frame is in the file before
    // Generate can start a job.
    if (dirty) detail::Save(st);

    Footer(st, canvas, s, F, job);
    ImGui::PopStyleVar(3);
    ImGui::End();
}

}  // namespace vesk_uv::ToolShelf
