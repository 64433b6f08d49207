#pragma once
// Toolbar icons drawn from draw-list primitives at run time (no images, no
// icon font), so they stay sharp at any scale and take the live theme's
// colours; and the icon buttons built on them. Stroke widths and corner
// roundings are fixed pixels; only positions and radii follow the size.

#include <imgui.h>

namespace UIIcons {

enum class IconType : int {
    None = 0,
    Vertex,
    Edge,
    Face,
    Island,
    Element,
    BoxSelect,
    Lasso,
    PaintSelect,
    LiveWire,
    RelaxBrush,
    WeldTool,
    AutoSeam,
    Cut,
    Weld,
    Unwrap,
    Relax,
    LiveRelax,
    Rectify,
    AlignHV,
    HardPin,
    SoftPin,
    AlignH,
    AlignV,
    FlipU,
    FlipV,
    RotateCW,
    RotateCCW,
    Tile,
    TexelDensity,
    Bleed,
    Checker,
    Cards,
    Visible,
    Hidden,
    Send,
    Settings,
    Undo,
    Redo,
    Grid,
    Overlays,
    Frame,
    SidePanel,
    Pack,
    Stack,
    SelectSimilar,
    MapPin,
    CircleCross,
    ChevronUp,
    ChevronDown,
    Duplicate,
    Edit,
    Close,  // 52, the last icon
};

// Draws the icon centred on `center` into a square of side `size`. `main`
// and `accent` are packed colours; an accent of 0 uses the main colour.
// None and values above Close draw nothing.
void DrawIcon(ImDrawList* dl, ImVec2 center, float size, IconType icon, unsigned main, unsigned accent);

// One button with a centred icon, optionally followed by a label. A size
// component <= 0 is computed; an active colour with alpha <= 0 means the
// theme's `tool_active`; a background with alpha <= 0 keeps the style's.
bool IconButton(const char* id, IconType icon, const char* label, bool active, const ImVec2& size = ImVec2(0, 0),
                const ImVec4& active_color = ImVec4(0, 0, 0, 0), const ImVec4& bg_color = ImVec4(0, 0, 0, 0));
// The width IconButton computes for itself with this label (or none).
float IconButtonWidth(const char* label);
// On the previous item's row when an item `width` pixels wide fits right of
// it, after the item spacing, before the window's content edge; else the
// next item starts a new row. A toolbar's buttons are then whole or on the
// next row, never cut at the edge.
void SameLineIfRoom(float width);

// The toolbar form: mode 0 icon and label, 1 icon only, 2 text only.
bool IconModeButton(const char* id, IconType icon, const char* label, int mode, bool active,
                    const ImVec2& size = ImVec2(0, 0), const ImVec4& active_color = ImVec4(0, 0, 0, 0),
                    const ImVec4& bg_color = ImVec4(0, 0, 0, 0));

}  // namespace UIIcons
