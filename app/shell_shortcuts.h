#pragma once
// The application-wide keyboard shortcuts, run once per drawn frame after the
// dock space host and before the panels: per-operator hotkeys, the fixed keys
// (help, search, Escape, full screen, file commands, ...) and the rebindable
// built-in actions. Keys are read through the GUI library's key state by the
// key table of ui/settings/key_codes.h; view-local keys (camera, modal transforms)
// belong to the views.

#include <functional>
#include <string_view>

#include "app/shell_scene.h"

namespace plyra::app {

// What else is on screen this frame, and where commands go.
struct ShortcutContext {
    bool about_or_welcome_open = false;  // Escape is theirs then
    bool search_open = false;            // the operator search window
    // Runs a command by operator id (the shell: RunShellCommand).
    std::function<void(std::string_view op_id)> run;
};

// The three held-Space phases of the hold-to-relax gesture.
enum class SpaceRelaxPhase { Start, Step, End };

// Reads the keyboard of the current GUI frame and runs what it asks for.
// `space_relax_active` is the editor's hold-Space relax state (none without
// the editor); the phases are reported through `ctx.run` as the ids
// "relax_hold_start", "relax_hold_step" and "relax_hold_end".
void RunGlobalShortcuts(ShellScene& scene, const ShortcutContext& ctx, bool space_relax_active = false);

// Runs a hold-Space phase id ("relax_hold_start", "_step", "_end") on the
// main editor; false for any other id.
bool RunSpaceRelaxPhase(ShellScene& scene, std::string_view id);
// Ends a hold-Space relax whose key is no longer down: a release the
// shortcuts did not see (a text field had the keyboard, the window lost
// focus) must not leave the gesture open, or Space would never start again.
void EndOrphanedSpaceRelax(ShellScene& scene);

// The brush radius after one decrease or increase step: the step is 15 % of
// the radius within [2, 30], the result within [5, 300].
float StepBrushRadius(float radius, bool increase);

}  // namespace plyra::app
