#pragma once
// The operator registry bound to the shell's editor, 3D view and selection:
// built once at start-up, after the views are linked, so the menus, keys,
// top bar and tool shelf all run named commands through one table.

#include <memory>

#include "editor/operators/operator_bindings.h"
#include "editor/operators/operator_canvas_targets.h"
#include "ui/operators/tool_targets.h"

namespace plyra::app {

struct ShellScene;

// The main 3D view for the registry, except that a selection refresh reaches
// every 3D view of the scene (the duplicates share the selection).
class ShellView3DTargets final : public vesk_uv::View3DOperatorTargets {
public:
    explicit ShellView3DTargets(ShellScene& scene);
    void UpdateSelectionVisuals() override;

private:
    ShellScene& scene_;
};

// What the registry's actions act on, owned by the scene for the whole run.
struct ShellOperators {
    explicit ShellOperators(ShellScene& scene);
    // The registry's actions point here: they go with it.
    ~ShellOperators();
    ShellOperators(const ShellOperators&) = delete;
    ShellOperators& operator=(const ShellOperators&) = delete;
    vesk_uv::CanvasOperatorTargets canvas;
    ShellView3DTargets view3d;
    vesk_uv::SelectionOperatorTargets selection;
    // What the tool shelf, the custom shelf and their widgets draw with.
    vesk_uv::ToolTargets tools;
};

// Builds the targets, registers the catalogue on them (normalising the
// stored favourites, top-bar and custom-shelf ids) and installs the shell's
// import and export commands and the tool shelf's mesh and texture
// commands. Needs the scene's settings.
void InitShellOperators(ShellScene& scene);

// The manual host sync asked for by "Sync to DCC": served here, at a frame
// whose compute job is not running, once; the request is cleared either way
// so a missing bridge cannot keep the loop awake.
void ServeManualSyncRequest(ShellScene& scene);

}  // namespace plyra::app
