#pragma once
// The built-in keyboard actions: their stored names, display names, default
// bindings and the operator ids that run them.

#include <string_view>

#include "ui/settings/input_bindings.h"

namespace vesk_uv {

enum HotkeyAction : int {
    ModeVertex, ModeEdge, ModeFace, ModeIsland, ToolLiveWire, ToolBox, ToolLasso, ToolPaint, Unwrap,
    RelaxSLIM, ToggleLiveSLIM, Rectify, AutoSeam, CutSeam, WeldSeam, PinHard, UnpinSelected,
    AlignHorizontal, AlignVertical, SelectAll, SelectNone, SelectInvert, FrameView, ToggleXRay, Undo, Redo,
    OpenSettings, ResetUV, WeldIslands, SelectEdgeRing, ToolRelaxBrush, RelaxHoldBorders, SendToBlender,
    PackIslands, ModeObject, IsolateToggle, FrameSelected, ViewIso, ViewFront, ViewBack, ViewRight,
    ViewLeft, ViewTop, ViewBottom, CenterOrbit, ZoomIn, ZoomOut, ResetView2D, PackFinal,
    BrushRadiusDecrease, BrushRadiusIncrease, FlipConstraintOrientation, ConstrainAutoHV, SplitUVs,
    CompleteSeamLoops,
    HotkeyAction_Count  // also "no action"
};

constexpr int kHotkeyActionCount = HotkeyAction_Count;

// The enumerator names, under which the settings file stores each binding.
extern const char* const kHotkeyKeyNames[kHotkeyActionCount];

// The enumerator name of an action; "" outside the 55 actions.
const char* GetHotkeyActionKeyName(HotkeyAction action);
// The human-readable name of an action; "" outside the 55 actions.
const char* GetHotkeyActionDisplayName(HotkeyAction action);
// The factory binding of an action; unbound outside the 55 actions.
KeyBind GetDefaultHotkey(HotkeyAction action);
// The action whose operator id equals `op_id` exactly (71 ids), or false.
bool MapOpIdToHotkeyAction(std::string_view op_id, HotkeyAction& action);
// The number of operator ids that map to actions, and the i-th of them with its action.
int OperatorIdCount();
std::string_view OperatorIdAt(int i, HotkeyAction* action);

}  // namespace vesk_uv
