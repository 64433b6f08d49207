#pragma once
// The workspace layout without docking: a binary split tree whose leaves
// hold the panel windows. A split divides its area between two children
// side by side or one above the other at a ratio; a leaf shows one of its
// panels (the active one) and, when it holds several, a tab strip to switch
// between them. Ratios are shares of the area, so a resized window keeps
// the arrangement. The tree is saved in the GUI layout file under its own
// section.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_frame.h"

namespace plyra::app {

struct LayoutNode {
    bool split = false;
    // Split: children one above the other when set, else side by side; the
    // first child takes `ratio` of the area. Children index the tree's nodes.
    bool stacked = false;
    float ratio = 0.5f;
    int first = -1;
    int second = -1;
    // Leaf: panel window names in tab order, and the shown one.
    std::vector<std::string> panels;
    int active = 0;
};

struct LayoutTree {
    std::vector<LayoutNode> nodes;  // nodes[0] is the root
    bool empty() const { return nodes.empty(); }
};

// A split's ratio stays within this range: neither side vanishes by a drag.
inline constexpr float kMinSplitRatio = 0.08f;
inline constexpr float kMaxSplitRatio = 0.92f;
// The gap between two children that the splitter occupies, in pixels.
inline constexpr float kSplitterThickness = 5.0f;

// The tree of a preset (1..5; anything else is 1): 3 splits the area 52/48
// between the 2D view and a leaf of the 3D view with the side panels as
// tabs; the others keep a 26 % side column on the right (the side panels as
// tabs) and split the rest 52/48 (1: 2D left), 46/54 (2: 3D left), or hold
// both views as tabs of one leaf (4: 2D shown, 5: 3D shown).
LayoutTree PresetLayoutTree(int preset);

// The leaf holding `panel` (by its name up to "###"), or -1.
int FindPanelLeaf(const LayoutTree& tree, std::string_view panel);

// The place of every node in `area`. A subtree whose panels are all hidden
// (`shown` false) takes no room: its sibling gets the split's whole area.
// Hidden subtrees get an empty rectangle.
struct LayoutPlaces {
    std::vector<Rect> nodes;
    std::vector<bool> visible;
};
LayoutPlaces ComputeLayoutPlaces(const LayoutTree& tree, const Rect& area,
                                 const std::function<bool(const std::string&)>& shown);
// The splitter between the children of split `node`, given the places.
Rect SplitterRect(const LayoutTree& tree, const LayoutPlaces& places, int node);
// The ratio a splitter dragged to `pointer` (x for side by side, y for
// stacked) gives, clamped.
float DraggedRatio(const LayoutTree& tree, const LayoutPlaces& places, int node, float pointer);

// The text kept in the GUI layout file, one line per node:
// "Node=<i> split <h|v> <ratio> <first> <second>" or
// "Node=<i> leaf <active> <panel>|<panel>..." .
std::string SerializeLayoutTree(const LayoutTree& tree);
// Reads one such line into `tree` (nodes may come in any order).
void ReadLayoutTreeLine(LayoutTree& tree, std::string_view line);
// True for a usable tree: every child index valid and used once, the nodes
// form one tree from the root, ratios within range, leaves non-empty.
bool LayoutTreeIsValid(const LayoutTree& tree);

// The layout the shell runs with (process lifetime, UI thread): the tree,
// and whether it came from the layout file.
struct ShellLayout {
    LayoutTree tree;
    bool loaded = false;
    int dragging = -1;  // the split node whose splitter is held
};
ShellLayout& CurrentLayout();
// Registers the layout's section of the GUI layout file; call after the GUI
// context is made and before its first frame.
void InstallLayoutSettingsHandler();

// The names the right-click menu of a leaf's tab strip offers to spawn, in
// order: the 3D one first when the leaf shows a 3D view.
std::vector<std::string> TabStripSpawnEntries(const std::string& active_panel);

// Draws the splitters and tab strips of the current layout over `area` for
// this frame and returns the places; a splitter drag or a tab click changes
// the tree (and marks the layout file for saving).
LayoutPlaces DrawLayoutChrome(ShellLayout& layout, const Rect& area,
                              const std::function<bool(const std::string&)>& shown, float tab_height);
// Every leaf's menu also opens on a right click on the title bar of the
// panel it shows (a leaf with one panel has no tab strip): call after the
// panels are drawn.
void DrawLeafHeaderMenus(ShellLayout& layout, const std::function<bool(const std::string&)>& shown);
// The content rectangle of a panel: its leaf's place, below the tab strip
// when the leaf shows several panels; false when the panel is not the shown
// one of a visible leaf.
bool PanelPlace(const ShellLayout& layout, const LayoutPlaces& places, const std::string& panel,
                const std::function<bool(const std::string&)>& shown, float tab_height, Rect& out);

}  // namespace plyra::app
