// The 3D view's quick-actions menu: the UV editor's seam commands, element
// modes and shape tools, selection and visibility commands, and the camera
// framing commands, each carried out by the object that owns it.
#include <cfloat>
#include <string>

#include <imgui.h>

#include "core/history/selection_undo_snapshot.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/theme/theme_manager.h"

namespace {

// The colour is looked up at each call, so the menu keeps no copy of the theme.
ImVec4 Token(const char* name) { return vesk_uv::ui::ThemeManager::Instance().GetColor(name); }

}  // namespace

// Draws nothing until the popup with this id has been opened, and must be called in each frame to
// keep it on screen. Items act at once, in the middle of drawing, so later items in the same frame
// already see the changed state.
void Viewport3D::DrawContextMenu() {
    ImGui::SetNextWindowSizeConstraints(ImVec2(240.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopup("3DContextMenuPopup", ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextColored(Token("accent_primary"), "3D Viewport Quick Actions");
    ImGui::Separator();

    // Read once and kept for the whole menu, so the cancel item and the disabled block agree even
    // if a click ends the job halfway through. It is true only with a canvas, which is why the
    // cancel call needs no test of its own.
    const bool jobRunning = canvas && canvas->JobRunning();
    if (jobRunning) {
        ImGui::PushStyleColor(ImGuiCol_Text, Token("status_error"));
        if (ImGui::MenuItem("Cancel Active UV Compute", "Esc")) canvas->CancelAsyncCompute();
        ImGui::PopStyleColor();
        ImGui::Separator();
    }
    // While a job owns the document everything but the camera stays visible
    // and disabled.
    ImGui::BeginDisabled(jobRunning);
    if (canvas) {
        // Only this label follows the user's key binding; the other seam commands show fixed text.
        // ImGui merely displays a shortcut passed to MenuItem and does not react to the key, so
        // the handling of keys lies outside this menu.
        const std::string split = settings ? settings->GetKeyStr(vesk_uv::SplitUVs) : std::string("Alt+Shift+V");
        if (ImGui::MenuItem("Cut Seam", "C")) canvas->CutAction();
        if (ImGui::MenuItem("Split UVs", split.c_str())) canvas->SplitUVSelection();
        // The flag is what separates the two weld items: false for the seam or hovered edge, true
        // for the selected islands.
        if (ImGui::MenuItem("Weld Seam / Hovered", "W")) canvas->WeldAction(false);
        if (ImGui::MenuItem("Weld Selected Islands", "Shift+W")) canvas->WeldAction(true);
        if (ImGui::MenuItem("Magnet Weld (Internal Borders)")) canvas->MagnetWeldAction();
        if (ImGui::MenuItem("Auto Seam (Curvature)", "Shift+S")) canvas->AutoSeam();
        if (ImGui::MenuItem("Complete Seam Loops (Fill Gaps)")) canvas->CompleteSeamLoops();
        ImGui::Separator();
        // Without settings the SLIM relax runs with 30 iterations.
        const int slimIterations = settings ? settings->slim_batch_iterations : 30;
        if (ImGui::MenuItem("Unwrap", "U")) canvas->Unwrap();
        if (ImGui::MenuItem("Draft Pack (Fast, Fill UDIM)", "P")) canvas->PackDraft();
        if (ImGui::MenuItem("Final Pack (High Precision)", "Ctrl+P")) canvas->PackFinal();
        if (ImGui::MenuItem("Relax ARAP Conformal", "Shift+R")) canvas->RelaxARAP(0);
        if (ImGui::MenuItem("Relax SLIM (Both Axes)", "O")) canvas->OptimizeSLIM(slimIterations, false);
        if (ImGui::MenuItem("Rectify to Quad Strip", "E")) canvas->Rectify();
        ImGui::Separator();
    }
    // The mode, shape and selection items need a selection object, while the commands before and
    // after them need the canvas, so each group is left out on its own when its owner is absent.
    if (selection) {
        if (ImGui::BeginMenu("Selection Element Mode")) {
            struct Mode {
                const char *label, *hint;
                SelectionElement mode;
            };
            static constexpr Mode kModes[4] = {{"Vertex Mode", "1", SelectionElement::Vertex},
                                               {"Edge Mode", "2", SelectionElement::Edge},
                                               {"Face Mode", "3", SelectionElement::Face},
                                               {"Island / Shell Mode", "4", SelectionElement::Island}};
            for (const Mode& m : kModes) {
                // The third argument draws the tick beside the current mode. Changing mode or
                // shape refreshes the visuals but, unlike the selection commands below, does not
                // go through step and so records nothing here.
                if (ImGui::MenuItem(m.label, m.hint, selection->element_mode == m.mode)) {
                    selection->SetElementMode(m.mode, true);
                    UpdateSelectionVisuals();
                }
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Selection Shape Tools")) {
            struct Tool {
                const char *label, *hint;
                SelectionShape shape;
            };
            static constexpr Tool kTools[4] = {{"Live Wire (Shortest Path)", "D", SelectionShape::Wire},
                                               {"Box Marquee", "B", SelectionShape::Box},
                                               {"Lasso Selection", "L", SelectionShape::Lasso},
                                               {"Paint Brush", "K", SelectionShape::Paint}};
            for (const Tool& t : kTools) {
                if (ImGui::MenuItem(t.label, t.hint, selection->shape_tool == t.shape)) {
                    selection->SetShapeTool(t.shape);
                    UpdateSelectionVisuals();
                }
            }
            ImGui::EndMenu();
        }
        ImGui::Separator();
        // Each of these is one selection step on the shared timeline.
        auto step = [this](auto&& change) {
            // The snapshot has to be taken before change runs, as it is the state that undo
            // returns to. Without a canvas the selection still changes and is redrawn, but no step
            // is recorded.
            const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(*selection);
            change();
            if (canvas) canvas->RecordSelectionStep(before);
            UpdateSelectionVisuals();
        };
        // The inner lambda runs inside step before it returns, so it holds nothing beyond this
        // frame. Selecting all and inverting need the mesh to know which elements exist;
        // deselecting does not.
        if (ImGui::MenuItem("Select All", "A")) step([this] { selection->SelectAll(*mesh); });
        if (ImGui::MenuItem("Deselect All", "Alt+A")) step([this] { selection->DeselectAll(); });
        if (ImGui::MenuItem("Invert Selection", "Ctrl+I")) step([this] { selection->InvertSelection(*mesh); });
    }
    if (canvas) {
        ImGui::Separator();
        if (ImGui::MenuItem("Isolate Selected", "Shift+H")) canvas->IsolateSelectedAction();
        if (ImGui::MenuItem("Hide Selected", "H")) canvas->HideSelectedAction();
        // The item is greyed out when no polygon is hidden, and also when there is no selection
        // object to hold the count.
        const bool anyHidden = selection && selection->hidden_poly_count > 0;
        if (ImGui::MenuItem("Show All Hidden", "Alt+H", false, anyHidden)) canvas->ShowAllHiddenAction();
    }
    // Must run on every path that reached BeginDisabled, job or not, since ImGui expects the two
    // calls in pairs. The camera items come after it and so stay usable during a job.
    ImGui::EndDisabled();
    ImGui::Separator();

    const std::string center = settings ? settings->GetKeyStr(vesk_uv::CenterOrbit) : std::string("Shift+F");
    if (ImGui::MenuItem("Center Orbit on Mesh", center.c_str())) CenterOrbitOnMesh();
    if (ImGui::MenuItem("Frame Selected", "F")) FrameSelected();
    if (ImGui::MenuItem("Frame View", "Ctrl+F")) FrameAll();
    // The flag is both the tick shown and the value flipped by the click.
    if (ImGui::MenuItem("Toggle X-Ray Mode", "Alt+Z", xRay)) xRay = !xRay;
    ImGui::EndPopup();
}
