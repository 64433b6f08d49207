// The table of built-in keyboard actions.
#include "ui/settings/hotkey_actions.h"

#include "ui/settings/key_codes.h"

namespace vesk_uv {

namespace {

// Holds the built-in actions in two constant tables and answers lookups on them. The first table
// has one row per action, addressed by the enum value, and supplies the stored name, the display
// name and the default binding. The second maps operator ids to actions, with several ids allowed
// for one action. Lookups by action check the range first, so the "no action" value gives an empty
// text or an unbound key instead of reading past the table. The exported name array is derived
// from the first table, so the two cannot disagree on a name.
struct ActionRow {
    const char* name;
    const char* display;
    int key;
    bool ctrl, shift, alt;
};

using namespace keys;

// Row order must equal the enum order, since the enum value is the index; the compiler does not
// check this. The settings reader also addresses bindings by that number in "hotkey_<n>" lines and
// by the first column in "hotkey_name_<name>" lines, so moving a row or changing a name alters
// what existing files mean. Key 0 leaves an action unbound by default, as for SelectEdgeRing.
// Modifiers are matched exactly, so one key can serve several rows: P alone packs a draft, Ctrl+P
// does the final pack, Shift+P pins and Alt+P unpins.
constexpr ActionRow kActions[kHotkeyActionCount] = {
    {"ModeVertex", "Select Mode: Vertex", Key1, false, false, false},
    {"ModeEdge", "Select Mode: Edge", Key2, false, false, false},
    {"ModeFace", "Select Mode: Face", Key3, false, false, false},
    {"ModeIsland", "Select Mode: Island", Key4, false, false, false},
    {"ToolLiveWire", "Tool: Live Wire", D, false, false, false},
    {"ToolBox", "Tool: Box Select", B, false, false, false},
    {"ToolLasso", "Tool: Lasso Select", L, false, false, false},
    {"ToolPaint", "Tool: Paint Select", K, false, false, false},
    {"Unwrap", "Unwrap (Conformal LSCM)", U, false, false, false},
    {"RelaxSLIM", "Relax (SLIM Batch)", O, false, false, false},
    {"ToggleLiveSLIM", "Live SLIM (Continuous)", Space, false, true, false},
    {"Rectify", "Rectify Island / Selection", E, false, false, false},
    {"AutoSeam", "Auto Seam (Curvature Region Grow)", S, false, true, false},
    {"CutSeam", "Cut Seam", C, false, false, false},
    {"WeldSeam", "Weld Seam", W, false, false, false},
    {"PinHard", "Constraint: Hard Pin Selected", P, false, true, false},
    {"UnpinSelected", "Constraint: Unpin Selected", P, false, false, true},
    {"AlignHorizontal", "Constraint: Align Horizontal (V=const)", T, false, false, true},
    {"AlignVertical", "Constraint: Align Vertical (U=const)", V, false, false, true},
    {"SelectAll", "Select All", A, false, false, false},
    {"SelectNone", "Deselect All", A, false, false, true},
    {"SelectInvert", "Invert Selection", I, true, false, false},
    {"FrameView", "Frame View (All)", F, true, false, false},
    {"ToggleXRay", "Toggle 3D X-Ray Mode", Z, false, false, true},
    {"Undo", "Undo", Z, true, false, false},
    {"Redo", "Redo", Y, true, false, false},
    {"OpenSettings", "Open Settings & Hotkeys", Comma, true, false, false},
    {"ResetUV", "Reset UV (Planar Default, No Relax)", Backspace, true, false, false},
    {"WeldIslands", "Weld Connected Islands (Longest Side)", W, false, true, false},
    {"SelectEdgeRing", "Select Edge Ring", 0, false, false, false},
    {"ToolRelaxBrush", "Tool: Relax Brush (2D UV)", B, false, true, false},
    {"RelaxHoldBorders", "Relax & Hold Borders (SLIM)", O, false, true, false},
    {"SendToBlender", "Send Mesh / UVs to Blender", GraveAccent, true, true, false},
    {"PackIslands", "Draft Pack UV Islands (Fast)", P, false, false, false},
    {"ModeObject", "Select Mode: Element (3D Connected)", Key5, false, false, false},
    {"IsolateToggle", "Local View / Toggle Isolate", Q, false, false, true},
    {"FrameSelected", "Frame Selected Element", F, false, false, false},
    {"ViewIso", "Camera 3D: Iso (3/4 View)", Keypad5, false, false, false},
    {"ViewFront", "Camera 3D: Front View", Keypad1, false, false, false},
    {"ViewBack", "Camera 3D: Back View", Keypad1, true, false, false},
    {"ViewRight", "Camera 3D: Right View", Keypad3, false, false, false},
    {"ViewLeft", "Camera 3D: Left View", Keypad3, true, false, false},
    {"ViewTop", "Camera 3D: Top View", Keypad7, false, false, false},
    {"ViewBottom", "Camera 3D: Bottom View", Keypad7, true, false, false},
    {"CenterOrbit", "Camera 3D: Center Orbit on Mesh", F, false, true, false},
    {"ZoomIn", "Camera: Zoom In", KeypadAdd, false, false, false},
    {"ZoomOut", "Camera: Zoom Out", KeypadSubtract, false, false, false},
    {"ResetView2D", "Camera 2D: Reset View (0-1 Tile)", Home, false, false, false},
    {"PackFinal", "Final Pack UV Islands (Optimal)", P, true, false, false},
    {"BrushRadiusDecrease", "Brush: Decrease Radius ([)", LeftBracket, false, false, false},
    {"BrushRadiusIncrease", "Brush: Increase Radius (])", RightBracket, false, false, false},
    {"FlipConstraintOrientation", "Constraints: Flip Orientation (H <-> V)", X, false, true, true},
    {"ConstrainAutoHV", "Constraint: Auto Constrain Line (H/V)", H, false, true, true},
    {"SplitUVs", "Seams: Split UVs / Vertices", V, false, true, true},
    {"CompleteSeamLoops", "Seams: Complete Seam Loops (Fill Gaps)", 0, false, false, false},
};

// One operator id and the action it runs; the view refers to a string literal, so it stays valid
// for the whole run.
struct OpRow {
    std::string_view id;
    HotkeyAction action;
};

// Ids are aliases, not a one-to-one list: "cut" and "cut_seam" both give CutSeam. SelectEdgeRing
// and the two brush radius actions have no id here. Keep ids unique, because the lookup stops at
// the first match and a second row with the same id would never be reached.
constexpr OpRow kOpIds[] = {
    {"mode_vert", ModeVertex}, {"mode_vertex", ModeVertex}, {"mode_edge", ModeEdge}, {"mode_face", ModeFace},
    {"mode_island", ModeIsland}, {"tool_wire", ToolLiveWire}, {"tool_live_wire", ToolLiveWire},
    {"tool_box", ToolBox}, {"tool_box_select", ToolBox}, {"tool_lasso", ToolLasso},
    {"tool_lasso_select", ToolLasso}, {"tool_paint", ToolPaint}, {"tool_paint_select", ToolPaint},
    {"unwrap", Unwrap}, {"relax", RelaxSLIM}, {"slim_relax", RelaxSLIM}, {"live_slim", ToggleLiveSLIM},
    {"rectify", Rectify}, {"autoseam", AutoSeam}, {"auto_seam", AutoSeam}, {"cut", CutSeam},
    {"cut_seam", CutSeam}, {"weld", WeldSeam}, {"weld_seam", WeldSeam}, {"pinhard", PinHard},
    {"hard_pin", PinHard}, {"unpin", UnpinSelected}, {"align_h", AlignHorizontal},
    {"align_v", AlignVertical}, {"select_all", SelectAll}, {"select_none", SelectNone},
    {"select_invert", SelectInvert}, {"frame", FrameView}, {"frame_view", FrameView}, {"xray", ToggleXRay},
    {"toggle_xray", ToggleXRay}, {"view_3d_xray", ToggleXRay}, {"undo", Undo}, {"redo", Redo},
    {"open_settings", OpenSettings}, {"reset_uv", ResetUV}, {"reset_uv_coords", ResetUV},
    {"weld_islands", WeldIslands}, {"tool_rbrush", ToolRelaxBrush}, {"tool_relax_brush", ToolRelaxBrush},
    {"slim_relax_hold", RelaxHoldBorders}, {"relax_hold_borders", RelaxHoldBorders},
    {"send_blender", SendToBlender}, {"send_to_blender", SendToBlender}, {"pack", PackIslands},
    {"pack_draft", PackIslands}, {"mode_obj", ModeObject}, {"mode_object", ModeObject},
    {"isolate_toggle", IsolateToggle}, {"frame_selected", FrameSelected}, {"view_iso", ViewIso},
    {"view_front", ViewFront}, {"view_back", ViewBack}, {"view_right", ViewRight}, {"view_left", ViewLeft},
    {"view_top", ViewTop}, {"view_bottom", ViewBottom}, {"center_orbit", CenterOrbit},
    {"zoom_in", ZoomIn}, {"zoom_out", ZoomOut}, {"reset_uv_view", ResetView2D}, {"pack_final", PackFinal},
    {"flip_constraint", FlipConstraintOrientation}, {"constrain_hv", ConstrainAutoHV},
    {"split_uv", SplitUVs}, {"complete_seams", CompleteSeamLoops},
};
// Adding or removing an id stops the build until this number is changed too, which is also the
// moment to update the count stated in the header.
static_assert(sizeof(kOpIds) / sizeof(kOpIds[0]) == 71);

// Rejects HotkeyAction_Count, which doubles as "no action", and negative values that a cast from
// an integer can produce.
bool InRange(HotkeyAction a) { return a >= 0 && a < kHotkeyActionCount; }

}  // namespace

// Each index is written out, so a new action needs another entry here. A forgotten one compiles
// and leaves a null pointer at the end, which the settings reader would then compare against as a
// string. The values are constant expressions, so the array is ready before any dynamic
// initialisation runs.
const char* const kHotkeyKeyNames[kHotkeyActionCount] = {
#define PLYRA_ROW(i) kActions[i].name
    PLYRA_ROW(0),  PLYRA_ROW(1),  PLYRA_ROW(2),  PLYRA_ROW(3),  PLYRA_ROW(4),  PLYRA_ROW(5),  PLYRA_ROW(6),
    PLYRA_ROW(7),  PLYRA_ROW(8),  PLYRA_ROW(9),  PLYRA_ROW(10), PLYRA_ROW(11), PLYRA_ROW(12), PLYRA_ROW(13),
    PLYRA_ROW(14), PLYRA_ROW(15), PLYRA_ROW(16), PLYRA_ROW(17), PLYRA_ROW(18), PLYRA_ROW(19), PLYRA_ROW(20),
    PLYRA_ROW(21), PLYRA_ROW(22), PLYRA_ROW(23), PLYRA_ROW(24), PLYRA_ROW(25), PLYRA_ROW(26), PLYRA_ROW(27),
    PLYRA_ROW(28), PLYRA_ROW(29), PLYRA_ROW(30), PLYRA_ROW(31), PLYRA_ROW(32), PLYRA_ROW(33), PLYRA_ROW(34),
    PLYRA_ROW(35), PLYRA_ROW(36), PLYRA_ROW(37), PLYRA_ROW(38), PLYRA_ROW(39), PLYRA_ROW(40), PLYRA_ROW(41),
    PLYRA_ROW(42), PLYRA_ROW(43), PLYRA_ROW(44), PLYRA_ROW(45), PLYRA_ROW(46), PLYRA_ROW(47), PLYRA_ROW(48),
    PLYRA_ROW(49), PLYRA_ROW(50), PLYRA_ROW(51), PLYRA_ROW(52), PLYRA_ROW(53), PLYRA_ROW(54),
#undef PLYRA_ROW
};

// Gives an empty string, not null, for an invalid action, so callers can print or compare the
// result without a check.
const char* GetHotkeyActionKeyName(HotkeyAction action) { return InRange(action) ? kActions[action].name : ""; }

const char* GetHotkeyActionDisplayName(HotkeyAction action) {
    return InRange(action) ? kActions[action].display : "";
}

// An invalid action yields a default KeyBind, whose key 0 never triggers and prints as "Unbound".
KeyBind GetDefaultHotkey(HotkeyAction action) {
    if (!InRange(action)) return {};
    const ActionRow& r = kActions[action];
    return KeyBind{r.key, r.ctrl, r.shift, r.alt};
}

// Compares the whole id in a linear scan, so "reset_uv" and "reset_uv_view" stay apart and lead to
// ResetUV and ResetView2D. When nothing matches, `action` keeps the value it had.
bool MapOpIdToHotkeyAction(std::string_view op_id, HotkeyAction& action) {
    for (const OpRow& r : kOpIds) {
        if (r.id == op_id) {
            action = r.action;
            return true;
        }
    }
    return false;
}

// Counts ids including aliases, so the result is larger than the number of actions. It is the
// exclusive upper limit for OperatorIdAt.
int OperatorIdCount() { return static_cast<int>(sizeof(kOpIds) / sizeof(kOpIds[0])); }

// Walks the id table by position. Outside the range it returns an empty view and leaves `*action`
// alone; `action` may be null when just the id is wanted.
std::string_view OperatorIdAt(int i, HotkeyAction* action) {
    if (i < 0 || i >= OperatorIdCount()) return {};
    if (action) *action = kOpIds[i].action;
    return kOpIds[i].id;
}

}  // namespace vesk_uv
