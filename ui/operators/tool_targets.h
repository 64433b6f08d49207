#pragma once
// What the tool shelf, the custom shelf and the catalogue widgets act on and
// read: the editor, the 3D view and the selection through the registry's
// thin interfaces (their commands run through the registry itself), and the
// live bridge's auto-sync state through the shell's callbacks, because the
// bridge server lives above this library.

#include <functional>

#include "core/selection/selection_state.h"
#include "ui/operators/operator_targets.h"

namespace vesk_uv {

struct ToolTargets {
    OperatorCanvas& canvas;
    OperatorView3D& view3d;
    SelectionState& selection;
    // The bridge: empty members mean no bridge (auto-sync reads as off, the
    // host as none).
    std::function<bool()> auto_sync_enabled;
    std::function<void(bool)> set_auto_sync;
    // 0 no host connected, 1 Maya, 2 3ds Max, anything else Blender.
    std::function<int()> connected_host_kind;
};

}  // namespace vesk_uv
