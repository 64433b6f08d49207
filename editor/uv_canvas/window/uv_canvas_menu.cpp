// The canvas context menu of the 2D window: when a right-button release
// opens it, and its entries, each of which calls one editor command or
// switches a tool. The shortcut texts are hints that follow the user's
// bindings; the keys themselves are handled elsewhere.

#include <imgui.h>

#include <cmath>
#include <string>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/theme/theme_manager.h"

namespace {

bool& RightPressSwallowed() {
    // A right press that cancelled a modal transform also owns its release.
    static bool s_rmb_cancelled_modal_2d = false;
    return s_rmb_cancelled_modal_2d;
}

}  // namespace

void UVCanvas::SwallowRightRelease() { RightPressSwallowed() = true; }

bool UVCanvas::LiveWireOwnsRightButton() const {
    if (!Selection()) return false;
    const SelectionElement e = Selection()->element_mode;
    if (Selection()->shape_tool != SelectionShape::Wire ||
        (e != SelectionElement::Vertex && e != SelectionElement::Edge))
        return false;
    return !Selection()->path_solver.confirmed_edges.empty() || win_.pointer.live_wire_grabbed >= 0;
}

bool UVCanvas::RightPressCountsAsCameraDrag() const {
    if (RightDragHappened2D()) return true;
    if (!Settings()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    bool bound = false;
    for (int slot = 6; slot <= 9 && !bound; ++slot) {
        const vesk_uv::MouseBind& b = Settings()->cam_mouse[slot];
        bound = b.Enabled() && b.button == 1 && vesk_uv::ModifiersMatch(io, b.ctrl, b.shift, b.alt);
    }
    if (!bound) return false;
    const float moved = std::hypot(io.MouseDelta.x, io.MouseDelta.y);
    const ImVec2 drag = ImGui::GetMouseDragDelta(1, 3.0f);
    return moved > 0.5f || std::hypot(drag.x, drag.y) > 3.0f;
}

void UVCanvas::HandleContextMenuOpening() {
    if (!ImGui::IsMouseReleased(1)) return;
    const bool cameraDrag = RightPressCountsAsCameraDrag();
    const bool swallowed = RightPressSwallowed();
    if (!swallowed && win_.transform.modal_transform_mode == 0 && !cameraDrag && !LiveWireOwnsRightButton())
        ImGui::OpenPopup("UVContextMenuPopup");
    ResetRightDragHappened2D();
    RightPressSwallowed() = false;
}

void UVCanvas::DrawContextMenu() {
    ImGui::SetNextWindowSizeConstraints(ImVec2(240, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopup("UVContextMenuPopup", ImGuiWindowFlags_AlwaysAutoResize)) return;
    auto& theme = vesk_uv::ui::ThemeManager::Instance();
    const vesk_uv::AppSettings* s = Settings();
    // The hint of a built-in action follows the user's binding; the fixed
    // text stands in without a settings record.
    auto hint = [s](vesk_uv::HotkeyAction action, const char* fallback) -> std::string {
        return s ? s->GetKeyStr(action) : std::string(fallback);
    };
    const int iterations = s ? s->slim_batch_iterations : 30;
    const float tolerance = s ? s->similarity_tolerance : 0.05f;
    const bool pipeline = s ? s->stack_and_group_pipeline : true;
    const int shelfTile = s ? s->shelve_udim_target : 1002;

    ImGui::TextColored(theme.GetColor("accent_primary"), "UV Quick Actions & Constraints");
    ImGui::Separator();
    const bool job = JobRunning();
    if (job) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.GetColor("status_error"));
        if (ImGui::MenuItem("Cancel Active UV Compute", "Esc")) CancelAsyncCompute();
        ImGui::PopStyleColor();
        ImGui::Separator();
    }
    ImGui::BeginDisabled(job);
    auto tip = [](const char* text) {
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
    };
    if (ImGui::MenuItem("Unwrap", "U")) Unwrap();
    tip("Unwrap selected UV islands with Conformal LSCM");
    if (ImGui::MenuItem("Draft Pack (Fast, Fill UDIM)", "P")) PackDraft();
    if (ImGui::MenuItem("Final Pack (High Precision)", "Ctrl+P")) PackFinal();
    tip("Pack UV islands into [0,1] UDIM tile honoring bleed margins");
    if (ImGui::MenuItem("Rectify to Quad Strip", "E")) Rectify();
    tip("Straighten quad patch or curved pipe into an axis-aligned strip");
    if (ImGui::MenuItem("Auto-Align H/V")) AutoAlignIslandBordersHV(AutoAlignThresholdDegrees(*this));
    tip("Orient islands and straighten boundary borders along U and V axes");
    ImGui::Separator();
    if (ImGui::MenuItem("Relax ARAP Conformal (In-Place)", "Shift+R")) RelaxARAP(0);
    tip("Unfolds folded boundaries and flattens shell using As-Rigid-As-Possible cotangent parameterization in "
        "place without packing");
    if (ImGui::MenuItem("Relax SLIM (Both Axes)", "O")) OptimizeSLIM(iterations, false);
    if (ImGui::MenuItem("Relax U Only (Lock V)")) OptimizeSLIMAxis(iterations, true, false);
    if (ImGui::MenuItem("Relax V Only (Lock U)")) OptimizeSLIMAxis(iterations, false, true);
    if (ImGui::MenuItem("Relax & Hold Borders", "Shift+O")) OptimizeSLIM(iterations, true);
    if (ImGui::MenuItem(LiveSlimActive() ? "Stop Live SLIM" : "Start Live SLIM",
                        hint(vesk_uv::ToggleLiveSLIM, "Shift+Space").c_str(), LiveSlimActive()))
        ToggleLiveSlim();
    const bool brush = Selection() && Selection()->shape_tool == SelectionShape::RelaxBrush;
    if (ImGui::MenuItem("Tool: Relax Brush", "Shift+B", brush) && Selection()) {
        Selection()->live_wire_parked = 0;
        Selection()->shape_tool = SelectionShape::RelaxBrush;
    }
    ImGui::Separator();

    if (ImGui::BeginMenu("Flip & Align Shells / Elements")) {
        ImGui::TextDisabled("Flip & Mirror:");
        if (ImGui::MenuItem("Flip Horizontal (U)")) FlipSelectedUV(true, false, false);
        if (ImGui::MenuItem("Flip Vertical (V)")) FlipSelectedUV(false, true, false);
        if (ImGui::MenuItem("Flip & Weld Symmetrical Copy across Seam")) FlipSelectedUV(true, false, true);
        ImGui::Separator();
        ImGui::TextDisabled("Align Shells:");
        if (ImGui::MenuItem("Align Left (Min U)")) AlignShells(0);
        if (ImGui::MenuItem("Align Center Horizontal")) AlignShells(2);
        if (ImGui::MenuItem("Align Right (Max U)")) AlignShells(1);
        if (ImGui::MenuItem("Align Bottom (Min V)")) AlignShells(3);
        if (ImGui::MenuItem("Align Center Vertical")) AlignShells(5);
        if (ImGui::MenuItem("Align Top (Max V)")) AlignShells(4);
        ImGui::Separator();
        ImGui::TextDisabled("Flatten Edges / Vertices:");
        if (ImGui::MenuItem("Flat to Left (Min U)")) AlignElements(0);
        if (ImGui::MenuItem("Flat Vertical Line (Avg U)")) AlignElements(2);
        if (ImGui::MenuItem("Flat to Right (Max U)")) AlignElements(1);
        if (ImGui::MenuItem("Flat to Bottom (Min V)")) AlignElements(3);
        if (ImGui::MenuItem("Flat Horizontal Line (Avg V)")) AlignElements(5);
        if (ImGui::MenuItem("Flat to Top (Max V)")) AlignElements(4);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Constraints & Pins")) {
        if (ImGui::MenuItem("Hard Pin Selected (Lock U,V)", hint(vesk_uv::PinHard, "Shift+P").c_str()))
            ApplyHardPin();
        if (ImGui::MenuItem("Soft Pin Selected")) ApplySoftPin();
        ImGui::Separator();
        if (ImGui::MenuItem("Align Horizontal (V = const)", hint(vesk_uv::AlignHorizontal, "Alt+T").c_str()))
            ApplyAlignHorizontal();
        if (ImGui::MenuItem("Align Vertical (U = const)", hint(vesk_uv::AlignVertical, "Alt+V").c_str()))
            ApplyAlignVertical();
        if (ImGui::MenuItem("Constrain Edge Chain (Auto H/V)", hint(vesk_uv::ConstrainAutoHV, "Alt+Shift+H").c_str()))
            ApplyAlignAutoHV(false);
        if (ImGui::MenuItem("Flip Constraint Orientation (H <-> V)",
                            hint(vesk_uv::FlipConstraintOrientation, "Alt+Shift+X").c_str()))
            FlipConstraintOrientation();
        ImGui::Separator();
        if (ImGui::MenuItem("Unpin Selected", hint(vesk_uv::UnpinSelected, "Alt+P").c_str())) ApplyUnpinSelected();
        if (ImGui::MenuItem("Clear All Constraints")) ApplyClearAllPins();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Isolate / Hide Elements")) {
        if (ImGui::MenuItem("Isolate Selected", "Shift+H")) IsolateSelectedAction();
        if (ImGui::MenuItem("Hide Selected", "H")) HideSelectedAction();
        if (ImGui::MenuItem("Show All Hidden", "Alt+H", false, HasHiddenGeometry())) ShowAllHiddenAction();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Similar, Stack & Bake Offset")) {
        if (ImGui::MenuItem("Select Similar Islands")) SelectSimilarIslands(tolerance);
        if (ImGui::MenuItem("Stack Similar Islands")) StackSimilarIslands(tolerance, pipeline);
        if (ImGui::MenuItem("Match & Fold Mirrored (Flip & Stack)")) MatchAndFoldMirroredGeometry(tolerance, pipeline);
        ImGui::Separator();
        if (ImGui::MenuItem("Snap Topology (Point / Edge)")) SnapTopologyPointEdge();
        if (ImGui::MenuItem("Shared-Edge Modular Stack")) SnapSharedEdgeModularStack();
        ImGui::Separator();
        if (ImGui::MenuItem("Offset Stacked Duplicates (+1 U)")) OffsetStackedDuplicates(1, 0);
        if (ImGui::MenuItem("Restore Bake Offsets", nullptr, false, !BakedIslandOffsets().empty())) RestoreBakedOffsets();
        if (ImGui::MenuItem("Shelve Duplicates to UDIM")) ShelveDuplicatesToUDIM(shelfTile);
        ImGui::Separator();
        if (ImGui::MenuItem("Select Overlapped / Inverted Polygons")) SelectOverlappedPolygons();
        if (ImGui::MenuItem("Lock / Unlock Island Transform & TD")) ToggleLockSelectedIslandsTransformTD();
        if (ImGui::MenuItem("Unlock All Islands Transform & TD")) UnlockAllIslandsTransformTD();
        if (ImGui::MenuItem("Create Stack Group from Selection")) CreateStackGroupFromSelection(nullptr, true, false);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    const std::string split = s ? s->GetActionHotkeyStr("split_uv", "Alt+Shift+V") : std::string("Alt+Shift+V");
    if (ImGui::MenuItem("Split UVs", split.c_str())) SplitUVSelection();
    if (ImGui::MenuItem("Auto Seam (Curvature)", "Shift+S")) AutoSeam();
    if (ImGui::MenuItem("Complete Seam Loops (Fill Gaps)")) CompleteSeamLoops();
    if (ImGui::MenuItem("Cut Seam", "C")) CutAction();
    if (ImGui::MenuItem("Weld Seam / Hovered", "W")) WeldAction(false);
    if (ImGui::MenuItem("Weld Selected Islands", "Shift+W")) WeldAction(true);
    if (ImGui::MenuItem("Magnet Weld (Auto-Snap Internal Borders)")) MagnetWeldAction();
    if (ImGui::MenuItem("Reset UV (Clear Seams & Weld All)")) ResetUV();
    ImGui::EndDisabled();
    ImGui::EndPopup();
}
